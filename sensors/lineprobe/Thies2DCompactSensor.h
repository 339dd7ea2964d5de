// CThies2DCompactSensor: the ultrasonic anemometer that streams space-separated telegrams ending
// in a carriage return (format "THIES_2D_COMPACT"). Everything but the line grammar is the
// WindSonic's (listen-only operation, inputs and corrections, sample buffer, statistics,
// parameters 0 to 12); it adds the mean of the telegrams' temperatures (13) and the OR of their
// status words (14) between two measurements.
//
// Telegram: speed, direction, temperature, "status*checksum" (hexadecimal). Leading letters of a
// field are cut off; a sign directly in front of the number is kept (-5.3 degrees is -5.3).
//
// The accumulators start at "no telegram" (status -1, nothing summed) and return there after every
// measurement, so an interval without telegrams reports 68 for both, also the first one.
#pragma once

#include "sensors/lineprobe/GillWindSonicSensor.h"

enum : LONG {
    THIES_PARAM_TEMPERATURE = 13,
    THIES_PARAM_STATUS = 14,
};

class CThies2DCompactSensor : public CGillWindSonicSensor {
public:
    CThies2DCompactSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                          CConfigManagerClient* pConfigManager, HANDLE hErrorLog);
    ~CThies2DCompactSensor() override;

    BOOL SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID) override;
    BOOL RefreshParameterAttributes() override;
    BOOL ParseDataLine(const CString& line) override;
    using CGillWindSonicSensor::OnReadDataDone;
    void OnReadDataDone(CSensorDataValues* pResult) override;

    // The field as the telegram parser reads it: from its first digit or '.', with a sign that
    // stands directly in front; empty when it has no digit or '.'.
    static CString CutToNumber(const CString& field);

private:
    CCriticalSection m_ThiesLock;
    float m_fTemperatureSum = 0.0f;
    long m_lTemperatureCount = 0;
    long m_lAccumulatedStatus = -1;
    BOOL m_bEnableTemperature = TRUE;
    BOOL m_bEnableStatusBits = TRUE;
};
