// CSerialChannel: a channel on a COM port: the two modem channels ("Modem%d") and, when the USB
// function is a virtual COM port, the USB link on COM port 4 (mode 4). Adds the line settings, the
// wake-up character, the port power and a power schedule that switches the attached modem off
// between the recorder's schedules.
//
// The channel holds its CSerialPort rather than deriving from it: both have a virtual Close, and a
// channel's Close answers BOOL where the port's answers nothing.
#pragma once

#include "common/SerialPort.h"
#include "common/SystemTime.h"
#include "components/communication/channels/ChannelBase.h"

class CGroupRecorderClient;
class CRecorderSetup;

class CSerialChannel : public CChannelBase {
public:
    // The port mode of the USB link.
    static constexpr long kUsbPortMode = 4;

    // index: 0 or 1 for the modems, -1 for the USB link; comPort and portMode from the layout
    // ("ComPortModeID": 2 full function with the DTR handshake, 3 RS-422; 4 the USB link). The
    // group-recorder client and the recording-group setup are the engine's (may be NULL).
    CSerialChannel(const CString& name, int index, long comPort, long portMode,
                   CGroupRecorderClient* pGroupRecorder = nullptr, CRecorderSetup* pRecorderSetup = nullptr);
    ~CSerialChannel() override;

    long Write(const BYTE* bytes, long length) override;
    BOOL Open() override;
    BOOL Close() override;
    BOOL LoadConfig(CNodeConfigReader* pNode) override;
    BOOL SettingsChanged() override { return TRUE; }
    CString GetName() override;
    // The power-off step.
    void OnIdle() override;
    // The USB link: connected; a modem: open.
    BOOL IsReady() override;
    // Marks the channel connected, then checks and dispatches.
    void OnNewFrame(std::string_view content) override;

    // Re-evaluates the port power; afterTransmission: a transmission has just ended.
    void UpdatePortPower(BOOL afterTransmission);
    // The earliest next event of the recorder's running or armed groups that this channel forwards;
    // FALSE when there is none (or a stopped group with sensors means no schedule).
    BOOL GetNextRecorderSchedule(CSystemTime& next);
    BOOL PrepareForSleep() { return TRUE; }
    BOOL RecoverFromSleep() { return TRUE; }

    int GetIndex() const { return m_nIndex; }
    long GetComPort() const { return m_lComPort; }
    long GetPortMode() const { return m_lPortMode; }
    BOOL IsUsbLink() const { return m_lPortMode == kUsbPortMode; }
    BOOL IsPowerOffPending();
    CSerialPort& GetPort() { return m_Port; }
    CSystemTime GetNextPowerOnTime();

    // Settings (defaults at construction).
    LONG m_lBaudRate = 115200;
    LONG m_lDataBits = 8;
    LONG m_lStopBits = 1;
    LONG m_lParity = 0;
    LONG m_lFlowControl = 1;
    BOOL m_bUseUnregulatedPower = FALSE;
    BOOL m_bEnableSoftStart = FALSE;
    LONG m_lSoftStartTime = 1000;
    LONG m_lStartupTime = 0;
    LONG m_lMinimumOffTime = 0;
    LONG m_lTxIdleTime = 0;
    BOOL m_bEnablePowerControl = FALSE;
    BOOL m_bContinuousPower = FALSE;
    BOOL m_bEnableWakeupFromSleep = FALSE;
    BOOL m_bSendWakeupChar = FALSE;
    BYTE m_byWakeupChar = 0;
    LONG m_lWakeupCharDelay = 0;

private:
    // The COM port: received text goes to the channel's frame protocol; NUL bytes mean nothing.
    class CChannelPort : public CSerialPort {
    public:
        explicit CChannelPort(CSerialChannel& owner) : m_Owner(owner) {}
        ~CChannelPort() override { Close(); }
        void OnReceiveText(const CString& text) override { m_Owner.OnReceive(text); }
        void OnNullReceived() override {}
        // The port's power settings on the board (power index, soft-start time, unregulated power).
        BOOL WritePowerSettings(BYTE index, DWORD softStartMs, DWORD unregulated) {
            return m_mspDriver.WriteValue(index, softStartMs, unregulated);
        }

    private:
        CSerialChannel& m_Owner;
    };

    CChannelPort m_Port{*this};
    int m_nIndex;
    long m_lComPort;
    long m_lPortMode;
    CGroupRecorderClient* m_pGroupRecorder;
    CRecorderSetup* m_pRecorderSetup;

    CCriticalSection m_PowerLock;
    BOOL m_bPowerOffPending = FALSE;
    CSystemTime m_NextPowerOnTime;
};
