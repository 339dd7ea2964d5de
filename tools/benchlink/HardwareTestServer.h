// CHardwareTestServer: the test-box server's dispatcher. ProcessTestRequest runs the test that a
// request's TestID selects (one row of the test table per number) and fills the response. The
// handler families live in their own files: system, storage and operator tests
// (HwTestsSystem.cpp), LEDs, registers, supplies and power outputs (HwTestsPower.cpp), serial lines
// and loopbacks (HwTestsSerial.cpp), input measurements and sensors (HwTestsInputs.cpp).
//
// Every handler has the same form: it reads its arguments, writes a failure text with SetInfo and
// returns FALSE, or adds return values and returns TRUE. The dispatcher then sets Info "OK" on
// TRUE; a handler that returns FALSE without a text leaves "Not supported".
//
// Threads: only the engine's worker calls ProcessTestRequest and the handlers. The dialog's thread
// records keys (OnKeyEvent) and drives the LED blinking (OnTimer); the flags they share with the
// worker are atomics. Waits inside tests go through Wait, which ends early when the engine stops.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "clients/SensorServiceComponent.h"
#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "common/SleepControl.h"
#include "components/communication/channels/SerialChannel.h"
#include "components/communication/channels/SocketChannel.h"
#include "tools/benchlink/TestMessages.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CHardwareTestServer {
public:
    // The program's own serial port: the request channel. Loopback tests refuse it, line tests use
    // the channel's port.
    static constexpr long kProgramComPort = 2;
    static constexpr long kLanServerPort = 61234;
    static constexpr int kTestPropertyWords = 10;  // 40 bytes

    // Virtual key codes the key test records.
    static constexpr UINT kKeyLeft = 0x25;
    static constexpr UINT kKeyUp = 0x26;
    static constexpr UINT kKeyRight = 0x27;
    static constexpr UINT kKeyDown = 0x28;
    static constexpr UINT kKeyReturn = 0x0D;
    static constexpr UINT kKeyEscape = 0x1B;
    // The key test's order: Right, Left, Up, Down, Enter, Esc.
    enum KeyIndex { kKeyIndexRight, kKeyIndexLeft, kKeyIndexUp, kKeyIndexDown, kKeyIndexEnter, kKeyIndexEsc, kKeyIndexCount };

    // The channels are built closed, with their constructor defaults ("COM2 Port" on port 2, mode
    // 0; "LAN Server" on 61234); no driver is opened here.
    CHardwareTestServer();
    virtual ~CHardwareTestServer();
    CHardwareTestServer(const CHardwareTestServer&) = delete;
    CHardwareTestServer& operator=(const CHardwareTestServer&) = delete;

    // The dialog's debug text: bAppend FALSE replaces it. FALSE when there is nobody to show it.
    virtual BOOL AddDebugMessage(const CString& text, BOOL bAppend) = 0;
    // Writes the text to the test log "SD Card\CommunicationTest.txt" (emptied first when
    // bTruncate); FALSE when the file cannot be written. Nothing here (the engine writes it).
    virtual BOOL WriteTestLog(const CString& text, BOOL bTruncate);

    // Runs the request's test into the response: ID, Time (UTC, "Z"), Success, Info and the return
    // values. The test's result; FALSE, touching nothing, when either pointer is NULL.
    BOOL ProcessTestRequest(CXmlTestRequest* pRequest, CXmlTestResponse* pResponse);
    // TRUE when the TestID has a row in the test table.
    static BOOL IsKnownTest(LONG lTestID);
    // Every TestID of the table, in table order.
    static std::vector<LONG> GetKnownTests();

    // Dialog thread: a key-down (bDown TRUE) or key-up of the arrows, Return or Escape.
    void OnKeyEvent(UINT nVirtualKey, BOOL bDown);
    // Dialog thread, every 1000 ms: one step of the status-LED alternation while blinking.
    void OnTimer();

    BOOL IsInitialised() const { return m_bInitialised.load() ? TRUE : FALSE; }
    // Set by test 1240; the engine takes it after the response went out.
    BOOL TakeSleepRequest() { return m_bSleepRequested.exchange(FALSE) ? TRUE : FALSE; }
    BOOL IsBlinking() const { return m_bBlinking.load() ? TRUE : FALSE; }
    DWORD GetTestProperty(int word) const {
        return word >= 0 && word < kTestPropertyWords ? m_dwTestProperties[word] : 0;
    }

    // ---- argument access (argument n is the Argument whose ID is n) ----
    // FALSE when the argument is missing; a boolean is TRUE exactly for the text "true".
    static BOOL GetBoolArgument(CXmlTestArguments* pArguments, LONG lID, BOOL& bValue);
    // FALSE when the argument is missing or its text is not a whole decimal number in 32-bit range.
    static BOOL GetLongArgument(CXmlTestArguments* pArguments, LONG lID, LONG& lValue);
    // FALSE when the argument is missing.
    static BOOL GetTextArgument(CXmlTestArguments* pArguments, LONG lID, CString& strValue);

    // Test 1011's MAC text: "0x" and 1 to 12 hexadecimal digits, stored right-aligned in the first
    // six of the eight bytes (which are cleared first). FALSE for any other text.
    static BOOL ParseMACAddress(const CString& text, BYTE (&address)[8]);

    // Ends every Wait at once and for good (the engine stops).
    void AbortWaits();

protected:
    // Pauses a test for ms; FALSE when the engine stops (the test then ends with its failure).
    virtual BOOL Wait(DWORD ms);

    // One handler per family; lTestID selects the row of the family's own table.
    using TestHandler = BOOL (CHardwareTestServer::*)(LONG lTestID, CXmlTestArguments* pArguments,
                                                      CXmlTestResponse* pResponse);
    struct TestRow {
        LONG lTestID;
        TestHandler pHandler;
    };
    static const TestRow s_TestTable[];
    static const int s_nTestTableRows;

    // Runs a board test whose body benchlink shares with the communication server's test handler,
    // on this server's drivers and test-properties record (HwTestsShared.cpp).
    BOOL RunBoardTest(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);

    // ---- system, storage and operator tests (HwTestsSystem.cpp) ----
    BOOL TestReadIdentification(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);   // 1010
    BOOL TestWriteIdentification(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);  // 1011
    BOOL TestVersions(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);             // 1020
    BOOL TestSetTime(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);              // 1220
    BOOL TestReadTime(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);             // 1221
    BOOL TestFiles(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);                // 1232, 1233, 1235
    BOOL TestFram(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);                 // 1234
    BOOL TestWakeupAndSleep(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);       // 1240
    BOOL TestNotImplemented(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);       // 1250
    BOOL TestStartKeys(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);            // 1300
    BOOL TestKeyResult(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);            // 1301
    BOOL TestLan(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);                  // 1701
    BOOL TestSetInstrumentFlag(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);    // 1702
    BOOL TestReadInstrumentFlag(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);   // 1703
    BOOL TestDisplay(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);              // 2600

    // ---- LED, register, supply and power-output tests (HwTestsPower.cpp) ----
    BOOL TestLeds(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);                 // 1000
    BOOL TestSetRegisterBits(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);      // 1100 .. 2311
    BOOL TestKernelSwitch(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);         // 1200, 1210
    BOOL TestReadRegisterBits(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);     // 1409 .. 1630
    BOOL TestGplInput(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);             // 1236
    BOOL TestSupplies(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);             // 1260
    BOOL TestComPortPower(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);         // 1650 .. 2441
    BOOL TestControlledPower(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);      // 2300, 2301, 2400, 2401
    BOOL TestAnalogPower(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);          // 2302 .. 2404
    BOOL TestSetTestProperty(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);      // 1800 .. 1901
    BOOL TestRegisterBit3(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);         // 2500
    // Sends the 40-byte test-properties record; FALSE when the call failed.
    BOOL SendTestProperties();

    // ---- serial line and loopback tests (HwTestsSerial.cpp) ----
    BOOL TestSetLine(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);              // 1401 .. 1404, 1513 .. 1516
    BOOL TestReadLine(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);             // 1405 .. 1408
    BOOL TestLoopback(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);             // 1412, 1511, 1512, 1522, 1523, 1532, 1533
    BOOL TestUartBt(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);               // 1610

    // ---- input measurement and sensor tests (HwTestsInputs.cpp) ----
    BOOL TestAnalogInputs(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);         // 1810, 1910
    BOOL TestDigitalLogic(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);         // 2000, 2010, 2100, 2110
    BOOL TestFrequency(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);            // 2001, 2011, 2101, 2111
    BOOL TestPulseSensor(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);          // 1620
    BOOL TestCanSensor(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse);            // 2210

    // ---- members ----
    // The request channel on COM2 and the LAN server channel (opened only by test 1701).
    CSerialChannel m_COM2Channel;
    CSocketServerChannel m_LanServerChannel;

    // Driver clients: kernel I/O proxy "KIP1:", sleep control "SLP1:", board microcontroller "MSP1:".
    CKernelIOProxy m_KernelIOProxy;
    CSleepControl m_SleepControl;
    CMSPDriverWrapper m_MSPDriver;
    // The CAN-bus sensor service ("busprobe.SensorService") and the pulse-format sensor service
    // ("pulseprobe.SensorService"), created in process by the engine; NULL when not created.
    std::unique_ptr<CSensorServiceComponent> m_pOxbelService;
    std::unique_ptr<CSensorServiceComponent> m_pPulseService;

    // TRUE at the start of Init, FALSE after any failed driver open or service start.
    std::atomic<BOOL> m_bInitialised{FALSE};
    std::atomic<BOOL> m_bSleepRequested{FALSE};
    // Key test: the six pressed flags (KeyIndex order) and the out-of-order flag.
    std::atomic<BOOL> m_bKeyPressed[kKeyIndexCount] = {};
    std::atomic<BOOL> m_bKeySequenceError{FALSE};
    // LED test: blinking on, and the phase of the status-LED alternation.
    std::atomic<BOOL> m_bBlinking{FALSE};
    std::atomic<BOOL> m_bBlinkPhase{FALSE};
    // The test-properties record as last sent (worker thread only).
    DWORD m_dwTestProperties[kTestPropertyWords] = {};

private:
    HANDLE m_hAbortWaits = nullptr;
};
