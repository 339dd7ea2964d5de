// The AIS binary broadcast messages (message 8) for meteorological and hydrographic data, sent as
// one BBM sentence: DAC 1 / FI 31 (data protocol 40) and the regional DAC 9 / FI 13 (data protocol
// 41) with solar radiation, precipitation, rain level, water pressure, tilt and conductivity, a
// time stamp in a configured time zone and a position that may come from the transponder's GPS.
//
// Every field that has no usable value carries its not-available code; directions are sent in
// 0 to 359 degrees; the trend fields compare with the previous value of the same format object.
#pragma once

#include "components/modem/formats/ModemFormatNmeaBase.h"

class CModemFormatAisMetHydro : public CModemFormatNmeaBase {
public:
    // The 54 six-bit units (324 bits) that carry one 320-bit message.
    static constexpr int kPayloadChars = 54;

    explicit CModemFormatAisMetHydro(CStorageManagerClient* pStorageClient);
    ~CModemFormatAisMetHydro() override;

    // Forgets the previous air pressure and water level.
    void Reset() override;
    BOOL GetDataString(int nGroup, CString& strText) override;
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    // Takes the fixed position from the geographic position text ("lat, lon" or "lat lon").
    BOOL SetDeviceInfo(CString strConfigID, CString strProductNumber, CString strSerialNumber,
                       CString strProductName, CString strDescription, CString strGeographicPosition,
                       CString strLocation, CString strOwner, CString strReference,
                       CString strVerticalPosition) override;
    BOOL BuildSentence(CString& strText) override;

    // Writes the low `width` bits of value (width above 32 counts as 32) MSB first from bit
    // position pos into the six-bit units; returns the new position.
    static int AppendBits(DWORD value, BYTE* buffer, int pos, int width);
    // The AIS six-bit character of each unit.
    static CString ArmourSixBit(const BYTE* buffer, int count);

    BOOL IsFixedPositionValid() const { return m_bFixedPositionValid; }
    double GetFixedLatitude() const { return m_dFixedLatitude; }
    double GetFixedLongitude() const { return m_dFixedLongitude; }

protected:
    // Field encoders shared by both messages.
    LONG EncodeSpeedKnots7(CMappedParameter* p) const;
    LONG EncodeDirection(CMappedParameter* p) const;
    LONG EncodeAirTemperature(CMappedParameter* p) const;
    LONG EncodeHumidity(CMappedParameter* p) const;
    LONG EncodeDewPoint(CMappedParameter* p) const;
    LONG EncodeAirPressure(CMappedParameter* p) const;
    LONG EncodeVisibility(CMappedParameter* p) const;
    LONG EncodeWaterLevel(CMappedParameter* p) const;
    LONG EncodeSpeedOrHeight8(CMappedParameter* p, bool speed) const;
    LONG EncodeMeasuringLevel(LONG level, CMappedParameter* speed, CMappedParameter* direction) const;
    LONG EncodePeriod(CMappedParameter* p) const;
    LONG EncodeWaterTemperature(CMappedParameter* p) const;
    LONG EncodeSalinity(CMappedParameter* p) const;
    // A trend: 0 steady, 1 decreasing, 2 increasing, 3 not available. A usable value becomes the
    // previous value.
    static LONG EncodeTrend(BOOL haveValue, double value, BOOL& havePrevious, double& previous, double threshold);
    // Longitude and latitude codes by the position source; clockOffsetMs is set by the GPS of the
    // transponder (source 3) only.
    virtual void EncodePosition(LONG& longitude, LONG& latitude, LONGLONG& clockOffsetMs);
    void EncodeFixedOrSystemPosition(LONG& longitude, LONG& latitude);
    // Maps the sensor fields of the DAC 1 message (all mapping pointers reset first).
    BOOL ReadBaseConfig(CNodeConfigReader* pConfig);
    // The fields both messages carry in the same order: position, accuracy, day, hour and minute,
    // then the wind, air temperature, humidity, dew point and air pressure fields. Returns the new
    // bit position.
    int AppendPositionAndWeather(BYTE* buffer, int pos, LONG longitude, LONG latitude, const SYSTEMTIME& t) const;
    // The three current speed and direction fields with the measuring levels of the second and third.
    int AppendCurrents(BYTE* buffer, int pos) const;

    LONG m_lSequence = 0;
    LONG m_lAisChannel = 0;
    BOOL m_bFixedPositionValid = FALSE;
    double m_dFixedLongitude = 0.0;
    double m_dFixedLatitude = 0.0;
    LONG m_lCurrentLevel2 = 0;
    LONG m_lCurrentLevel3 = 0;
    LONG m_lPositionSource = 0;
    LONG m_lPositionAccuracy = 0;
    BOOL m_bHavePreviousAirPressure = FALSE;
    double m_dPreviousAirPressure = 0.0;
    BOOL m_bHavePreviousWaterLevel = FALSE;
    double m_dPreviousWaterLevel = 0.0;
    double m_dAirPressureThreshold = 1.0;
    double m_dWaterLevelThreshold = 0.01;
    BOOL m_bSequentialIdentifier = FALSE;

    CMappedParameter* m_pWindSpeed = nullptr;
    CMappedParameter* m_pWindGust = nullptr;
    CMappedParameter* m_pWindDirection = nullptr;
    CMappedParameter* m_pWindGustDirection = nullptr;
    CMappedParameter* m_pAirTemperature = nullptr;
    CMappedParameter* m_pRelativeHumidity = nullptr;
    CMappedParameter* m_pDewPoint = nullptr;
    CMappedParameter* m_pAirPressure = nullptr;
    CMappedParameter* m_pVisibility = nullptr;
    CMappedParameter* m_pWaterLevel = nullptr;
    CMappedParameter* m_pCurrentSpeed1 = nullptr;
    CMappedParameter* m_pCurrentDirection1 = nullptr;
    CMappedParameter* m_pCurrentSpeed2 = nullptr;
    CMappedParameter* m_pCurrentDirection2 = nullptr;
    CMappedParameter* m_pCurrentSpeed3 = nullptr;
    CMappedParameter* m_pCurrentDirection3 = nullptr;
    CMappedParameter* m_pWaveHeight = nullptr;
    CMappedParameter* m_pWavePeriod = nullptr;
    CMappedParameter* m_pWaveDirection = nullptr;
    CMappedParameter* m_pSwellHeight = nullptr;
    CMappedParameter* m_pSwellPeriod = nullptr;
    CMappedParameter* m_pSwellDirection = nullptr;
    CMappedParameter* m_pWaterTemperature = nullptr;
    CMappedParameter* m_pSalinity = nullptr;
    CMappedParameter* m_pGpsLongitude = nullptr;
    CMappedParameter* m_pGpsLatitude = nullptr;

    // The next BBM sequential message identifier text ("" when off).
    CString NextSequenceText();
    CString FinishSentence(const BYTE* buffer, const CString& sequence) const;
};

class CModemFormatAisMetHydroExt : public CModemFormatAisMetHydro {
public:
    explicit CModemFormatAisMetHydroExt(CStorageManagerClient* pStorageClient);
    ~CModemFormatAisMetHydroExt() override;

    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    BOOL BuildSentence(CString& strText) override;

protected:
    void EncodePosition(LONG& longitude, LONG& latitude, LONGLONG& clockOffsetMs) override;

    float m_fTimeZoneOffset = 0.0f;
    CMappedParameter* m_pWaterPressure = nullptr;
    CMappedParameter* m_pTiltX = nullptr;
    CMappedParameter* m_pTiltY = nullptr;
    CMappedParameter* m_pSolarRadiation = nullptr;
    CMappedParameter* m_pConductivity = nullptr;
    CMappedParameter* m_pPrecipitation = nullptr;
    CMappedParameter* m_pRainLevel = nullptr;
};
