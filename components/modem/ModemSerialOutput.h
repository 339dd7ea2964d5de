// CModemSerialOutput (ModemTypeID 0): a plain serial line that carries the real-time records in the
// format of the layout's data protocol and takes ASCII commands from an attached PC or terminal.
// Beyond the modem base it powers the attached device through the port's switchable supply (soft
// start, and a power-down planned between records when the next group event is far enough
// ahead), sends an optional wake-up character before each record and the optional notices
// "Interface ready", "Going to sleep" and "Awake".
#pragma once

#include "components/modem/modems/ModemComPort.h"

class CGroupRecorderClient;
class CRecorderSetup;

// The settings of the plain serial output: the shared modem settings, then "ASCII Commands" and
// "Notifications" (category 1) and "Data Output" (category 2).
class CSerialOutputSettings : public CModemSettings {
public:
    LONG LoadConfig() override;

    BOOL m_bEnableCommands = FALSE;
    BOOL m_bEnableSleepAwakeMessages = FALSE;
    BOOL m_bEnableStartupMessage = FALSE;
};

class CModemSerialOutput : public CModemComPort {
public:
    explicit CModemSerialOutput(const CString& strModuleName, HANDLE hErrorLog = nullptr);
    ~CModemSerialOutput() override;

    // The manager's recorder client and groups setup (not owned) and the lock that guards the
    // setup while the manager refreshes it.
    void SetRecorderContext(CGroupRecorderClient* pRecorder, CRecorderSetup* pGroupsSetup, CCriticalSection* pSetupLock);

    BOOL DeliverModemData(const CString& strText) override;
    BOOL InitializeModule() override;
    BOOL LoadConfig(CXmlSensorInformation* pSensorInfo) override;
    BOOL SendCommandAnswer(LONG lResult, const CString& strCommand, const CString& strAnswer) override;
    void PrepareForSleep() override;
    void RecoverFromSleep() override;
    void OnNewFrame(const CString& strLine) override;
    CModemSettings* CreateSettings() override;

    // The power plan after a transmission (TRUE) or a reconfiguration (FALSE).
    void PlanPower(BOOL bAfterTransmit);
    // For tests: whether a power-down is planned, and for when the supply is planned on again.
    BOOL IsPowerDownPlanned(CSystemTime* pPowerOn = nullptr);
    // The earliest next event of the selected groups; FALSE when there is none or a selected
    // group may be started at any moment.
    BOOL GetNextGroupEvent(CSystemTime& next);

private:
    std::shared_ptr<CSerialOutputSettings> OwnSettings();
    void SwitchSupply(BOOL bOn);

    BOOL m_bUseUnregulatedPower = FALSE;
    BOOL m_bSoftStartEnabled = FALSE;
    LONG m_lSoftStartTime = 1000;
    LONG m_lStartupTime = 0;
    LONG m_lMinimumOffTime = 0;
    BOOL m_bPowerDownPlanned = FALSE;
    BOOL m_bPowerControlEnabled = FALSE;
    BOOL m_bContinuousPower = FALSE;
    BOOL m_bSendWakeUpChar = FALSE;
    BYTE m_cWakeUpChar = 0;
    LONG m_lWakeUpCharDelay = 0;
    CSystemTime m_PlannedPowerOn;
    CCriticalSection m_PowerLock;
    LONG m_lGroupSelection = -1;
    CGroupRecorderClient* m_pRecorder = nullptr;
    CRecorderSetup* m_pGroupsSetup = nullptr;
    CCriticalSection* m_pSetupLock = nullptr;
};
