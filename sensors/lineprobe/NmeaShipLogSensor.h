// CNmeaShipLogSensor: a ship's NMEA 0183 navigation feed (format "NMEA_SHIP_LOG"): true heading
// (HDT), position, speed and track over ground (RMC) and the Seapath attitude sentence PSXN,23
// (roll, pitch, heading, heave). Its values are typically the heading and vessel inputs of the
// wind models.
//
// Unlike the wind models it follows the framework's measurement cycle: sentences are read only in
// the receive phase. With "Use Data" First the phase ends once every enabled sentence type was
// accepted (the first of each type stays); with Last the receive window decides and the last of
// each type wins. A sentence whose frame or checksum is wrong, or whose fields do not parse, is
// written to the timing log only. Values are stored as the sensor sends them, with status 0.
#pragma once

#include "sensors/lineprobe/SerialSensor.h"

class CNmeaShipLogConfig : public CSerialSensorConfig {
public:
    // "NMEA Standard": "Enable HDT", "Enable RMC"; "NMEA Proprietary": "Enable Seapath PSXN23"
    // (configuration category 2).
    BOOL GetOutputSettings(BOOL* pHDT, BOOL* pRMC, BOOL* pPSXN23);
};

enum : LONG {
    SHIPLOG_PARAM_HDT_HEADING = 0,
    SHIPLOG_PARAM_RMC_LATITUDE = 1,
    SHIPLOG_PARAM_RMC_LONGITUDE = 2,
    SHIPLOG_PARAM_RMC_SPEED = 3,
    SHIPLOG_PARAM_RMC_TRACK = 4,
    SHIPLOG_PARAM_PSXN_ROLL = 5,
    SHIPLOG_PARAM_PSXN_PITCH = 6,
    SHIPLOG_PARAM_PSXN_HEADING = 7,
    SHIPLOG_PARAM_PSXN_HEAVE = 8,
};

class CNmeaShipLogSensor : public CSerialSensor {
public:
    CNmeaShipLogSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                       CConfigManagerClient* pConfigManager, HANDLE hErrorLog);
    ~CNmeaShipLogSensor() override;

    BOOL SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID) override;
    BOOL RefreshParameterAttributes() override;
    BOOL ParseDataLine(const CString& line) override;
    void OnReadDataStarted() override;
    void OnReadDataDone() override;

private:
    // Stores one value into the working result (under the data lock) with status 0.
    void StoreShipLogValue(LONG id, double value, BOOL bDouble, double offset);
    BOOL ParseHdt(const CStringArray& fields, const CString& line, double offset);
    BOOL ParseRmc(const CStringArray& fields, const CString& line, double offset);
    BOOL ParsePsxn(const CStringArray& fields, const CString& line, double offset);

    CErrorLog m_ShipLog;
    BOOL m_bEnableHDT = FALSE;
    BOOL m_bEnableRMC = FALSE;
    BOOL m_bEnablePSXN23 = FALSE;
    BOOL m_bHDTReceived = FALSE;
    BOOL m_bRMCReceived = FALSE;
    BOOL m_bPSXN23Received = FALSE;
};
