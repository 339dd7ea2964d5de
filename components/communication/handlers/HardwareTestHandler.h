// The hardware test handler: runs one "TestRequest" of a production or service PC program (LEDs,
// logic registers, serial lines, inputs, supplies, power outputs, identity, clock, files, display)
// on the board and fills the "TestResponse" with Success, Info and typed return values. The engine
// lets only the master channel at level 3 reach it, calls ProcessTestRequest on its worker thread,
// writes the response and sends it.
//
// Tests block the worker for their waits (at most 2.5 s each); they stop at their first failure
// and leave outputs and registers as they were switched up to then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "common/SleepControl.h"
#include "components/communication/messages/HardwareTestMessages.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CSerialPort;
class CTestLanSocket;

class CTestMessageHandler {
public:
    // The serial port the program itself uses: no loop-back test may take it.
    static constexpr long kOwnSerialPort = 2;
    static constexpr long kLanTestPort = 61234;
    // How long test 1220 waits for the time manager to handle its request.
    static constexpr DWORD kTimeRequestWaitMs = 10000;
    static constexpr int kTestPropertyWords = 10;

    CTestMessageHandler();
    // A handler on drivers its owner opened and keeps, and on the owner's test-properties record
    // (the owner's own init check decides whether tests run): Init is not called, every test
    // counts as initialised.
    CTestMessageHandler(CKernelIOProxy& kernelIO, CMSPDriverWrapper& msp, DWORD (&testProperties)[kTestPropertyWords]);
    virtual ~CTestMessageHandler();
    CTestMessageHandler(const CTestMessageHandler&) = delete;
    CTestMessageHandler& operator=(const CTestMessageHandler&) = delete;

    // Progress texts of the tests; here they are discarded (TRUE).
    virtual BOOL Log(const CString& text, BOOL flag);

    // Opens the kernel I/O proxy, the board microcontroller and sleep control; FALSE when either
    // of the first two cannot be opened (every request then answers "Test program failed to init").
    BOOL Init();
    // Runs the request's test into the response (ID, Time, Success, Info, return values); the
    // test's result. FALSE, touching nothing, when either argument is NULL.
    BOOL ProcessTestRequest(CXmlTestRequest* pRequest, CXmlTestResponse* pResponse);
    // Runs only the test of that number (no init check, no ID, Time, Success or final Info): its
    // result, FALSE for a number no test has. A failing test leaves its text in Info.
    BOOL RunTest(LONG testID, const CXmlTestArguments& arguments, CXmlTestResponse& response);

    // The engine's ways to the time manager and to its LAN server channel.
    // Asks the time manager to move the clock by ms: the call's result code and whether it was
    // accepted.
    using TimeAdjuster = std::function<LONG(LONGLONG ms, BOOL* accepted)>;
    void SetTimeAdjuster(TimeAdjuster adjuster) { m_TimeAdjuster = std::move(adjuster); }
    // TRUE while the engine's LAN server channel listens on the test port.
    using LanServerProbe = std::function<BOOL()>;
    void SetLanServerProbe(LanServerProbe probe) { m_LanServerProbe = std::move(probe); }

    // Test 1011's MAC text: "0x" and 1 to 12 hexadecimal digits (an odd count read with a leading
    // 0), stored right-aligned in the first six of the eight bytes, which are cleared first. FALSE
    // for any other text.
    static BOOL ParseMACAddress(const CString& text, BYTE (&address)[8]);
    // Test 1701's address: the first IPv4 address of the host's name in dotted form; FALSE with the
    // failing step's text ("WSAStartup failed", "gethostname failed", "gethostbyname failed").
    static BOOL HostAddress(CString& address, CString& failure);

    // The key flags (nothing here sets them; tests of the handler may).
    enum Key { kKeyRight, kKeyLeft, kKeyUp, kKeyDown, kKeyEnter, kKeyEscape, kKeyCount };
    void SetKeyPressed(Key key, BOOL pressed) { m_bKeys[key] = pressed ? TRUE : FALSE; }
    // The test properties block as last sent.
    DWORD GetTestProperty(int word) const { return word >= 0 && word < kTestPropertyWords ? m_dwTestProperties[word] : 0; }
    // TRUE while the handler's own LAN listener (test 1701) is open.
    BOOL IsLanSocketOpen() const;
    // Closes the handler's own LAN listener (the engine does so before it goes).
    void CloseLanSocket();

protected:
    // The pauses of the tests; tests of the handler may record them instead of waiting.
    virtual void Wait(DWORD ms);
    // The program's own open port on kOwnSerialPort, which the line tests use as it is (never
    // reopened or closed); NULL (here) makes them open the port like any other.
    virtual CSerialPort* ProgramPort() { return nullptr; }

    struct Context;
    using TestFunction = BOOL (CTestMessageHandler::*)(Context&, LONG);
    struct TestRow {
        LONG lFirst;
        LONG lLast;
        TestFunction pFunction;
    };
    static const TestRow s_Tests[];

    // Tests of the system, files, identity and display.
    BOOL ReadBoardIdentity(Context& c, LONG id);
    BOOL WriteBoardIdentity(Context& c, LONG id);
    BOOL ReadVersions(Context& c, LONG id);
    BOOL KernelControl(Context& c, LONG id);
    BOOL SetTime(Context& c, LONG id);
    BOOL ReadTime(Context& c, LONG id);
    BOOL FileTest(Context& c, LONG id);
    BOOL ModuleBlock(Context& c, LONG id);
    BOOL GpioLevel(Context& c, LONG id);
    BOOL WakeupSource(Context& c, LONG id);
    BOOL NotImplemented(Context& c, LONG id);
    BOOL ClearKeys(Context& c, LONG id);
    BOOL ReportKeys(Context& c, LONG id);
    BOOL Unsupported(Context& c, LONG id);
    BOOL LanAddress(Context& c, LONG id);
    BOOL SetInstrumentFlag(Context& c, LONG id);
    BOOL ReadInstrumentFlag(Context& c, LONG id);
    BOOL DisplayPower(Context& c, LONG id);
    BOOL StartProgram(Context& c, LONG id);
    // Board input and output tests.
    BOOL Leds(Context& c, LONG id);
    BOOL RegisterWrites(Context& c, LONG id);
    BOOL PowerPulse(Context& c, LONG id);
    BOOL RegisterBit3(Context& c, LONG id);
    BOOL RegisterReads(Context& c, LONG id);
    BOOL SerialLineSet(Context& c, LONG id);
    BOOL SerialLineCheck(Context& c, LONG id);
    BOOL SerialLoopBack(Context& c, LONG id);
    BOOL BluetoothPower(Context& c, LONG id);
    BOOL TestProperties(Context& c, LONG id);
    BOOL AnalogInputs(Context& c, LONG id);
    BOOL SupplyLimits(Context& c, LONG id);
    BOOL DigitalOrFrequency(Context& c, LONG id);
    BOOL PortPowerOutput(Context& c, LONG id);
    BOOL ControlledPower(Context& c, LONG id);
    BOOL AnalogExcitation(Context& c, LONG id);
    BOOL PortPowerState(Context& c, LONG id);
    BOOL PortPowerSwitch(Context& c, LONG id);

    // Sends the test properties block; FALSE when the call failed.
    BOOL SendTestProperties();
    // One line of a serial port's modem status into return value 0 "Result".
    BOOL CheckLine(Context& c, long port, DWORD bit, BOOL expected, const char* openFailure);

    CKernelIOProxy m_OwnKernelIO;
    CMSPDriverWrapper m_OwnMsp;
    // The drivers the tests use: the handler's own, or its owner's.
    CKernelIOProxy& m_KernelIO;
    CMSPDriverWrapper& m_Msp;
    CSleepControl m_SleepControl;
    BOOL m_bInitialised = FALSE;
    BOOL m_bKeys[kKeyCount] = {};
    BOOL m_bKeySequenceError = FALSE;
    DWORD m_dwOwnTestProperties[kTestPropertyWords] = {};
    // The record the tests change and send: the handler's own, or its owner's.
    DWORD* m_dwTestProperties = m_dwOwnTestProperties;
    std::unique_ptr<CTestLanSocket> m_pLanSocket;
    TimeAdjuster m_TimeAdjuster;
    LanServerProbe m_LanServerProbe;
};
