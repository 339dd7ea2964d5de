// The settings objects of the modems: every modem reads its node configuration through one
// object derived from CModemSettings, which knows the node ID and COM port and reads the
// properties all modem types share; the data-output format reads its own categories through the
// same object.
#pragma once

#include "clients/NodeConfigReader.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CModemSettings : public CNodeConfigReader {
public:
    CModemSettings();
    ~CModemSettings() override;

    // Stores the node ID and the COM port, then takes the configuration manager's interface.
    // Always TRUE.
    BOOL Attach(const CComInterfacePtr<IConfigManager>& configManager, CString strNodeID, LONG lComPort);
    // Loads the node and reads the shared settings: 0 when all eight reads of config category 1
    // succeeded, -1 when one failed (the others are still taken), the load's code when the node
    // could not be loaded (nothing changes).
    virtual LONG LoadConfig();
    // The reads of LoadConfig on the content already loaded: TRUE when all eight succeeded.
    BOOL ReadSharedSettings();

    CString m_strNodeID;
    CString m_strNodeDescription;
    LONG m_lBaudRate = 9600;
    LONG m_lDataBits = 8;
    LONG m_lStopBits = 1;
    LONG m_lParity = 0;
    LONG m_lFlowControl = 1;
    BOOL m_bDebugLogEnabled = FALSE;
    LONG m_lLogFilesMaxSize = -1;
    LONG m_lRecorderGroupIndex = -2;
    BOOL m_bLimitRecordFrequency = FALSE;
    LONG m_lRecordsDenominator = 2;
    BOOL m_bWakeUpFromSleep = FALSE;
    LONG m_lComPort = -1;
};

// The settings of the GPS-capable modems.
class CGpsSettings : public CModemSettings {
public:
    CGpsSettings();
    ~CGpsSettings() override;
    LONG LoadConfig() override;
    // The power and wake-up properties on the content already loaded. A negative warm-up time
    // keeps its default and is named in m_strRangeErrors.
    BOOL ReadGpsSettings();

    BOOL m_bPowerControlEnabled = TRUE;
    BOOL m_bUnregulatedPower = FALSE;
    BOOL m_bContinuousPower = TRUE;
    LONG m_lWarmUpTime = 10;
    LONG m_lPowerMode = 2;
    BOOL m_bWakeupForGpsAndTimeSync = TRUE;
    CString m_strRangeErrors;  // the properties found out of range by the last read
};

// The settings of the GOES GTX transmitter, model "1.0" or "2.0" (the model names the property
// category and some property names). A negative value or one outside the node's range keeps its
// default and is named in m_strRangeErrors.
class CGtxSettings : public CModemSettings {
public:
    explicit CGtxSettings(const CString& strModel);
    ~CGtxSettings() override;
    // The shared settings, then the transmitter's: 0, or -1 when one read failed.
    LONG LoadConfig() override;
    BOOL ReadGtxSettings();
    BOOL IsModel1() const { return m_strModel == "1.0" ? TRUE : FALSE; }

    CString m_strModel;
    BOOL m_bConfigureTransmitter = FALSE;
    BOOL m_bSaveToFlash = FALSE;
    CString m_strPlatformID;
    LONG m_lChannelNumber = 0;
    LONG m_lBitRate = 0;
    LONG m_lTimedTxInterval = 0;
    LONG m_lFirstTimedTx = 0;
    LONG m_lTimedWindowLength = 0;
    LONG m_lTimedWindowPosition = 0;
    LONG m_lTimedPreamble = 0;
    LONG m_lTimedInterleaver = 0;
    LONG m_lTimedDataFormat = 0;
    float m_fTxPower = 6.0f;
    LONG m_lTxPerGpsSync = 1;
    LONG m_lTcxoCalInterval = 30;
    LONG m_lOcxoCalInterval = 30;
    LONG m_lGpsTimeSyncTimeOut = 15;
    BOOL m_bPowerUpEnable = TRUE;
    LONG m_lTimeMarginBeforeTx = 120;
    BOOL m_bGpsReadEnabled = FALSE;
    LONG m_lGpsWarmUpTime = 60;
    BOOL m_bPowerOffGpsAfterRead = TRUE;
    CString m_strRangeErrors;
};

// The settings of the GPS receiver with AIS session (modem type 30).
class CGpsAisSettings : public CGpsSettings {
public:
    CGpsAisSettings();
    ~CGpsAisSettings() override;
    // The shared settings, then "Enable Power", "Limit Record Frequency" and "Records Denominator".
    LONG LoadConfig() override;
    BOOL ReadGpsAisSettings();

    BOOL m_bPowerEnabled = FALSE;
};

// The settings of the AIS unit with broadcast acknowledgement (modem type 31): only the shared
// settings are read, and its port is never power-switched.
class CAisHaxSettings : public CGpsSettings {
public:
    CAisHaxSettings();
    ~CAisHaxSettings() override;
    LONG LoadConfig() override;
};

// The settings of the AIS transponder (modem type 33): the shared settings, "Enable Wakeup for GPS
// and Time Sync" and "Transmit Schedule"; its port is never power-switched.
class CAisTransponderSettings : public CGpsSettings {
public:
    CAisTransponderSettings();
    ~CAisTransponderSettings() override;
    LONG LoadConfig() override;

    // 0: each message at once; 1: the latest one after the next valid fix; other: dropped.
    LONG m_lTransmitSchedule = 1;
};
