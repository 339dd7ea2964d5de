// CSerialSensorConfig: a serial sensor's node configuration with the readers of its settings
// (configuration category 1). Each reader fills its outputs from the properties it finds (0, FALSE
// or an empty text for a property missing from an existing category) and answers TRUE only when it
// read them all; a missing category leaves the outputs unchanged and answers FALSE, except for
// "Format Settings", whose absence keeps the defaults and is no failure. Sensor models may replace
// any reader with fixed values of their own.
#pragma once

#include "xmlmodel/XmlConfig.h"

class CSerialSensorConfig : public CXmlNodeConfig {
public:
    CSerialSensorConfig();
    ~CSerialSensorConfig() override;

    // "Port Settings": "Baud Rate", "Data Bits", "Stop Bits", "Parity", "Flow Control".
    virtual BOOL GetPortSettings(long* pBaud, long* pDataBits, long* pStopBits, long* pParity, long* pFlowControl);
    // "Power Settings": "Enable Power Control", "Continuous Power", "Warm up Time", "Minimum Power
    // off Time", "Enable Soft Start", "Soft Start Time", "Auto Reset on Error".
    virtual BOOL GetPowerSettings(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff,
                                  BOOL* pSoftStart, long* pSoftStartTime, BOOL* pAutoReset);
    // The same and "Use Unregulated Power" (the reader for COM port 2).
    virtual BOOL GetPowerSettingsEx(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff,
                                    BOOL* pSoftStart, long* pSoftStartTime, BOOL* pAutoReset, BOOL* pUnregulated);
    // "Wake up Settings": the character delay is always 0; "Enable Wake up Control", "Wake up
    // Char", "Wake up Char Delay".
    virtual BOOL GetTransmitSettings(long* pCharDelay, BOOL* pWakeupEnabled, BYTE* pWakeupChar, long* pWakeupDelay);
    // "Sensor Session Settings": without "Enable Session Control" both commands are empty and both
    // times 0.
    virtual BOOL GetSensorSessionSettings(CString* pStartup, long* pStartupTime, CString* pShutdown,
                                          long* pShutdownTime);
    // "Poll Data Settings": likewise with "Enable Poll Data Control"; the data-off time is always 0.
    virtual BOOL GetPollDataSettings(CString* pPoll, long* pInhibit, CString* pDataOff, long* pDataOffTime);
    // "Data Receive Settings": "Data Receive Window", "Use Data".
    virtual BOOL GetDataReceiveSettings(long* pReceiveWindow, long* pUseData);
    // "Format Settings": "Command String Termination", "Enable Command Escape Sequences", "Allow
    // Invalid Data Values", "Trim Start of Line".
    virtual BOOL GetFormatSettings(BOOL* pEscapes, BOOL* pInvalidValues, long* pTermination, BOOL* pTrim);
    // "Debug Settings": "Enable Timing Log", "Enable State Machine Log", "Enable COM Port Log",
    // "Log Files Max Size", "Disable MSP Scheduler".
    BOOL GetDebugSettings(BOOL* pTimingLog, BOOL* pStateLog, BOOL* pComportLog, long* pMaxSize,
                          BOOL* pMspSchedulerDisabled);
};

// The settings of a model that sends its own fixed commands, or none: no wake-up character, no
// session commands, the model's poll command (empty: none) with no inhibit time and no data-off
// command, the model's receive window with "Use Data" 0, and never unregulated power (the power
// settings as GetPowerSettings reads them).
class CFixedCommandSensorConfig : public CSerialSensorConfig {
public:
    explicit CFixedCommandSensorConfig(const CString& strPollCommand = CString(), long lReceiveWindow = 0);

    BOOL GetPowerSettingsEx(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff,
                            BOOL* pSoftStart, long* pSoftStartTime, BOOL* pAutoReset, BOOL* pUnregulated) override;
    BOOL GetTransmitSettings(long* pCharDelay, BOOL* pWakeupEnabled, BYTE* pWakeupChar, long* pWakeupDelay) override;
    BOOL GetSensorSessionSettings(CString* pStartup, long* pStartupTime, CString* pShutdown,
                                  long* pShutdownTime) override;
    BOOL GetPollDataSettings(CString* pPoll, long* pInhibit, CString* pDataOff, long* pDataOffTime) override;
    BOOL GetDataReceiveSettings(long* pReceiveWindow, long* pUseData) override;

private:
    CString m_strPollCommand;
    long m_lReceiveWindow;
};
