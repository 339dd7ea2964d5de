/*
 * Runs numbered hardware tests on a board and writes the outcome into an XML test response.
 * ProcessTestRequest turns the ID text into a number, and RunTest finds a method for it, first in
 * a table of ID ranges and then in the tables of fixed test data below. The chosen method works
 * through the kernel I/O driver, the MSP driver, serial ports, sockets or Win32-style calls. It
 * returns FALSE with an info text when the test could not be carried out, while a checked
 * condition usually travels as a boolean return value. Test property words, key flags and the LAN
 * socket live in the handler and carry over from one request to the next.
 */
#include "components/communication/handlers/HardwareTestHandler.h"

#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/SerialPort.h"
#include "common/SocketBase.h"
#include "platform/comms/winsock.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/board/display.h"
#include "platform/runtime/process.h"
#include "platform/threads/sync.h"

// The handler's own LAN listener of test 1701: it accepts a client and discards what it sends.
class CTestLanSocket : public CSocketBase {
public:
    // Stopping in this destructor keeps the override below in place while the socket shuts down;
    // once the base destructor runs, a virtual call no longer reaches this class.
    ~CTestLanSocket() override { Stop(); }
    void OnDataReceived(const CString&) override {}
    BOOL m_bStarted = FALSE;
};

namespace {

// Driver blocks are plain byte arrays, so the word is copied out with memcpy, which works at any
// alignment and takes the bytes in the processor's own order. The offset is not checked: the
// caller must keep offset plus the size of a DWORD within the block.
DWORD GetWordAt(const BYTE* block, size_t offset) {
    DWORD value = 0;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

// Counterpart of GetWordAt with the same precondition; bytes around the word keep their values,
// which the read-modify-write tests depend on.
void PutWordAt(BYTE* block, size_t offset, DWORD value) { std::memcpy(block + offset, &value, sizeof value); }

// Takes the stored bit pattern as a float; reading the word with GetWordAt and casting it would
// convert the number instead.
float GetFloatAt(const BYTE* block, size_t offset) {
    float value = 0;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

void PutFloatAt(BYTE* block, size_t offset, float value) { std::memcpy(block + offset, &value, sizeof value); }

// The format must hold exactly three %d. Words are printed as signed numbers, so 1, 2 and 3 give
// "1.2.3", but a word above 0x7FFFFFFF would come out negative.
CString FormatThreeWords(const char* format, DWORD a, DWORD b, DWORD c) {
    CString text;
    text.Format(format, static_cast<int>(a), static_cast<int>(b), static_cast<int>(c));
    return text;
}

// The system's message for an error code, as the file test reports it.
CString SystemMessage(DWORD error) {
    // Codes without a text of their own leave the switch and are reported by number: 1450 becomes
    // "System error 1450."
    switch (error) {
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_SHARING_VIOLATION: return "The process cannot access the file because it is being used by another process.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    default: break;
    }
    CString text;
    text.Format("System error %u.", static_cast<unsigned>(error));
    return text;
}

// ---- the board tests' fixed data ----

struct RegisterWrite {
    DWORD dwRegister;
    // The two masks go to SetValue as its second and third argument; a row that touches bits in
    // one direction leaves the other mask 0.
    BYTE set;
    BYTE clear;
};
// A row with bArgument FALSE uses whenTrue and leaves whenFalse empty. With bArgument TRUE the
// request must carry argument 0.
struct RegisterWriteTest {
    LONG lTestID;
    BOOL bArgument;  // argument 0 chooses between the two lists
    std::vector<RegisterWrite> whenTrue;
    std::vector<RegisterWrite> whenFalse;
};
// The writes of a list go out in the order given. Test 1110 with "true" sends 0x02 and then 0x01
// to register 0x400000 as two separate writes; with any other text it sends one write that clears
// 0x01.
const RegisterWriteTest kRegisterWriteTests[] = {
    {1100, TRUE, {{0x500000, 0x02, 0}}, {{0x500000, 0, 0x02}}},
    {1110, TRUE, {{0x400000, 0x02, 0}, {0x400000, 0x01, 0}}, {{0x400000, 0, 0x01}}},
    {1400, FALSE, {{0x800000, 0xF8, 0}}, {}},
    {1410, FALSE, {{0x200000, 0x02, 0}}, {}},
    {1411, FALSE, {{0x800000, 0x01, 0}}, {}},
    {1414, FALSE, {{0x200000, 0, 0x02}}, {}},
    {1500, TRUE, {{0x200000, 0, 0x40}}, {{0x200000, 0x40, 0}}},
    {1510, FALSE, {{0xB00000, 0x0F, 0}}, {}},
    {1520, FALSE, {{0xB00000, 0x10, 0}, {0x800000, 0x01, 0}}, {}},
    {1521, FALSE, {{0x200000, 0, 0x02}, {0x300000, 0, 0x04}}, {}},
    {1524, FALSE, {{0x200000, 0x02, 0}, {0x300000, 0x04, 0}}, {}},
    {1530, FALSE, {{0xB00000, 0x20, 0}}, {}},
    {1531, FALSE, {{0x200000, 0, 0x02}, {0x300000, 0, 0x20}}, {}},
    {1534, FALSE, {{0x200000, 0x02, 0}, {0x300000, 0x20, 0}}, {}},
    {1600, FALSE, {{0x800000, 0x06, 0}}, {}},
    {1700, TRUE, {{0x300000, 0x80, 0}}, {{0x300000, 0, 0x80}}},
};

// One row describes one bit to report, and a test may own several rows. Keep rows of one test that
// share a register next to each other, because RegisterReads reads again whenever the register
// changes from row to row.
struct RegisterBit {
    LONG lTestID;
    DWORD dwRegister;
    // ID of the return value in the response, counted from 0 within a test.
    LONG lValueID;
    const char* descr;
    BYTE bit;
};
// Test 1525 draws on two registers: value 0 comes from 0xA00000 and value 1 from 0x700000.
const RegisterBit kRegisterBits[] = {
    {1409, 0x700000, 0, "RX Flag", 0x08},     {1409, 0x700000, 1, "CTS Flag", 0x10},
    {1409, 0x700000, 2, "DSR Flag", 0x20},    {1409, 0x700000, 3, "DCD Flag", 0x40},
    {1409, 0x700000, 4, "RI Flag", 0x80},     {1413, 0x700000, 0, "RX Flag", 0x01},
    {1517, 0xA00000, 0, "U_A RX Flag", 0x01}, {1517, 0xA00000, 1, "U_A CTS Flag", 0x02},
    {1517, 0xA00000, 2, "U_B RX Flag", 0x04}, {1517, 0xA00000, 3, "U_B CTS Flag", 0x08},
    {1525, 0xA00000, 0, "U_C RX Flag", 0x10}, {1525, 0x700000, 1, "U_IR RX Flag", 0x01},
    {1535, 0xA00000, 0, "RX Flag", 0x20},     {1630, 0x700000, 0, "RX Flag", 0x02},
    {3001, 0x400000, 0, "Oxbel Power", 0x01},
};

enum Line { kRts, kDtr };
// SerialLineSet drives the line on setPort and then looks for the modem status bit on checkPort.
// Equal ports mean that the port sees its own output come back.
struct LineSetTest {
    LONG lTestID;
    long setPort;
    Line line;
    long checkPort;
    DWORD bit;
    // Serves twice: it is the level to drive and also the level that the status bit must then
    // show.
    BOOL expected;
};
// Ports 5 and 6 are checked in both directions: 1513 raises RTS on 5 and expects CTS on 6, 1515
// does the reverse. Each raising test has a partner that lowers the same line.
const LineSetTest kLineSetTests[] = {
    {1401, 2, kRts, 2, MS_CTS_ON, TRUE},  {1402, 2, kRts, 2, MS_CTS_ON, FALSE}, {1403, 2, kDtr, 2, MS_DSR_ON, TRUE},
    {1404, 2, kDtr, 2, MS_DSR_ON, FALSE}, {1513, 5, kRts, 6, MS_CTS_ON, TRUE},  {1514, 5, kRts, 6, MS_CTS_ON, FALSE},
    {1515, 6, kRts, 5, MS_CTS_ON, TRUE},  {1516, 6, kRts, 5, MS_CTS_ON, FALSE},
};

// Nothing is driven in these tests; the bit is read as it stands, so the level has to be applied
// from outside before the request.
struct LineCheckTest {
    LONG lTestID;
    long port;
    DWORD bit;
    BOOL expected;
};
const LineCheckTest kLineCheckTests[] = {
    {1405, 2, MS_RLSD_ON, TRUE}, {1406, 2, MS_RLSD_ON, FALSE}, {1407, 2, MS_RING_ON, TRUE}, {1408, 2, MS_RING_ON, FALSE},
};

// Equal port numbers make a port receive its own text; different ones need both ports open at the
// same time.
struct LoopBackTest {
    LONG lTestID;
    long sendPort;
    long receivePort;
};
const LoopBackTest kLoopBackTests[] = {
    {1412, 1, 1}, {1511, 5, 6}, {1512, 6, 5}, {1522, 7, 1}, {1523, 1, 7}, {1532, 8, 1}, {1533, 1, 8},
};
const char kLoopBackText[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVXYZabcdefghijklmnopqrstuvwxyz";

// The port here is the MSP driver's index, the kind of number ComPortToMspIndex returns, and not a
// COM port number. The two words are passed on to WriteValue.
struct PortPowerTest {
    LONG lTestID;
    BYTE port;
    DWORD softStart;
    DWORD unregulated;
};
// Each port index has a row with soft start 0 and one with 2000. Index 1 also has test 2330, the
// one row with the unregulated word set.
const PortPowerTest kPortPowerTests[] = {
    {1650, 2, 0, 0}, {1651, 2, 2000, 0}, {2320, 0, 0, 0}, {2321, 0, 2000, 0}, {2330, 1, 0, 1},
    {2331, 1, 0, 0}, {2332, 1, 2000, 0}, {2410, 3, 0, 0}, {2411, 3, 2000, 0}, {2420, 4, 0, 0},
    {2421, 4, 2000, 0}, {2430, 5, 0, 0}, {2431, 5, 2000, 0}, {2440, 6, 0, 0}, {2441, 6, 2000, 0},
};

// What the channel selects depends on the table: a controlled power output, an analog channel, an
// input channel, or an index into the test property words.
struct ChannelTest {
    LONG lTestID;
    LONG channel;
};
const ChannelTest kControlledPowerTests[] = {{2300, 0}, {2301, 1}, {2400, 2}, {2401, 3}};
const ChannelTest kAnalogExcitationTests[] = {{2302, 0}, {2303, 1}, {2304, 2}, {2402, 3}, {2403, 4}, {2404, 5}};
// Each channel is listed twice because DigitalOrFrequency chooses the kind of measurement by the
// parity of the ID: even is digital, odd is frequency.
const ChannelTest kInputTests[] = {{2000, 0}, {2001, 0}, {2010, 1}, {2011, 1}, {2100, 2}, {2101, 2}, {2110, 3}, {2111, 3}};
// Here the channel is a word index in m_dwTestProperties. Tests 1801 and 1900 both switch word 7.
const ChannelTest kTestPropertyTests[] = {{1800, 6}, {1801, 7}, {1802, 8}, {1900, 7}, {1901, 9}};

// Works for any table whose rows have an lTestID, with the length deduced from the array. It
// returns the first matching row, so in a table with several rows per ID the result shows only
// that the ID exists, and null when there is none.
template <class Row, size_t N>
const Row* FindRow(const Row (&rows)[N], LONG id) {
    for (const Row& row : rows)
        if (row.lTestID == id) return &row;
    return nullptr;
}

// The analog configuration of the input tests (excitation FALSE) and of the power outputs (TRUE).
void MakeAnalogConfig(BYTE (&config)[MSP_ANALOG_CONFIG_SIZE], BOOL bExcitation) {
    // The parameter is a reference to an array, so sizeof covers the whole block; every byte not
    // written below is 0.
    std::memset(config, 0, sizeof config);
    // Only the words at 0 and 64 differ between the two uses: 1 and 0 for a power output, 0 and 1
    // for an input test.
    PutWordAt(config, 0, bExcitation ? 1 : 0);
    PutWordAt(config, 4, 1);
    PutFloatAt(config, 28, 1.0f);
    PutWordAt(config, 56, 1);
    PutWordAt(config, 64, bExcitation ? 0 : 1);
}

// The supply monitor's parameters in the order they are checked: voltage (TRUE) or current
// record, its index, the return value's ID and the name in the failure text.
struct SupplyParameter {
    BOOL bVoltage;
    // Position within the voltage or current block, counted in records: record 7 starts at byte 7
    // * 36 = 252.
    int record;
    LONG lValueID;
    const char* name;
};
// The value IDs run from 0 to 4 and from 7 to 11, so they cannot be replaced by the row's
// position. The row order is also the order of the values in the response.
const SupplyParameter kSupplyParameters[] = {
    {TRUE, 0, 0, "Input_PWR"},           {TRUE, 3, 1, "PXA_3_3V"},           {TRUE, 4, 2, "fPXA1v25Max"},
    {TRUE, 2, 3, "fOxbelPWRMax"},        {TRUE, 1, 4, "fSensorPWRMax"},      {TRUE, 7, 7, "fAnalog5v1Max"},
    {FALSE, 0, 8, "fPXA3v3CurrentMax"},  {FALSE, 1, 9, "fUartFFCurrentMax"}, {FALSE, 2, 10, "fOxbelCurrentMax"},
    {FALSE, 3, 11, "fSensorCurrentMax"},
};
// Voltage and current records share this stride. SupplyLimits uses the status byte at 24 and the
// float at 32, which ends exactly at the record's last byte.
constexpr size_t kSupplyRecordSize = 36;

// A serial port of the tests: 115200 baud, 8N1, no flow control; what arrives is kept until taken.
class CTestSerialPort : public CSerialPort {
public:
    // The members are destroyed right after this body, so the port must be closed first; text
    // delivered later would reach a dead lock and a dead string.
    ~CTestSerialPort() override { Close(); }
    BOOL OpenPort(long port) {
        return Open(port, 115200, 8, ONESTOPBIT, NOPARITY, 0, FALSE);
    }
    // A transmission can arrive in several pieces, hence the append. The lock lets the delivering
    // thread and the test's thread share the buffer.
    void OnReceiveText(const CString& text) override {
        CSingleLock lock(&m_ReceivedLock, TRUE);
        m_strReceived += text;
    }
    // Copying and emptying happen under one lock, so text that arrives meanwhile is neither lost
    // nor returned twice.
    CString TakeReceived() {
        CSingleLock lock(&m_ReceivedLock, TRUE);
        CString text = m_strReceived;
        m_strReceived.Empty();
        return text;
    }

private:
    CCriticalSection m_ReceivedLock;
    CString m_strReceived;
};

}  // namespace

// The request being run and its response.
struct CTestMessageHandler::Context {
    // Both members are references to the caller's objects, so a Context must not outlive the
    // RunTest call that creates it.
    const CXmlTestArguments& arguments;
    CXmlTestResponse& response;

    // Null when the request has no argument with this ID; the accessors below test for that and
    // fall back to a default.
    const CXmlArgument* Arg(LONG id) const { return arguments.GetArgument(id); }
    BOOL Has(LONG id) const { return Arg(id) != nullptr; }
    // A missing argument and an empty one both give an empty text, so tests that require an
    // argument ask Has first.
    CString Text(LONG id) const { return Has(id) ? Arg(id)->GetValue() : CString(); }
    // TRUE only for exactly "true".
    BOOL Bool(LONG id) const { return Has(id) && Arg(id)->GetValue() == "true" ? TRUE : FALSE; }
    // A missing argument gives 0, which cannot be told from a real 0 without Has.
    LONG Int(LONG id) const { return Has(id) ? XmlTextToInt(Arg(id)->GetValue().GetString()) : 0; }
    // Returning FALSE lets a test store its failure text and leave in one statement. A test that
    // returns a bare FALSE keeps the text ProcessTestRequest stored beforehand.
    BOOL Fail(const CString& info) {
        response.SetInfo(info);
        return FALSE;
    }
    // Callers pass a freshly allocated value and keep no pointer to it; nothing in the tests
    // deletes one.
    void Add(CXmlTestReturnValue* value) { response.AddReturnValue(value); }
    // The value is reduced to 1 or 0 first, because a BOOL may be any nonzero number. The trailing
    // TRUE tells it apart from plain numbers, which go through the same constructor with FALSE.
    void AddBool(LONG id, const char* descr, BOOL value, const CString& info = CString()) {
        Add(new CXmlTestReturnValue(id, descr, info, static_cast<LONG>(value ? 1 : 0), TRUE));
    }
};

// Both ends of a range belong to it. RunTest does not stop at the first hit, so if ranges
// overlapped the later row would win. Methods listed for more than one ID receive the ID and
// branch on it where the tests differ.
const CTestMessageHandler::TestRow CTestMessageHandler::s_Tests[] = {
    {1000, 1000, &CTestMessageHandler::Leds},
    {1010, 1010, &CTestMessageHandler::ReadBoardIdentity},
    {1011, 1011, &CTestMessageHandler::WriteBoardIdentity},
    {1020, 1020, &CTestMessageHandler::ReadVersions},
    {1200, 1200, &CTestMessageHandler::KernelControl},
    {1210, 1210, &CTestMessageHandler::KernelControl},
    {1220, 1220, &CTestMessageHandler::SetTime},
    {1221, 1221, &CTestMessageHandler::ReadTime},
    {1232, 1233, &CTestMessageHandler::FileTest},
    {1235, 1235, &CTestMessageHandler::FileTest},
    {1234, 1234, &CTestMessageHandler::ModuleBlock},
    {1236, 1236, &CTestMessageHandler::GpioLevel},
    {1240, 1240, &CTestMessageHandler::WakeupSource},
    {1250, 1250, &CTestMessageHandler::NotImplemented},
    {1260, 1260, &CTestMessageHandler::SupplyLimits},
    {1300, 1300, &CTestMessageHandler::ClearKeys},
    {1301, 1301, &CTestMessageHandler::ReportKeys},
    {1620, 1620, &CTestMessageHandler::Unsupported},
    {2210, 2210, &CTestMessageHandler::Unsupported},
    {1701, 1701, &CTestMessageHandler::LanAddress},
    {1702, 1702, &CTestMessageHandler::SetInstrumentFlag},
    {1703, 1703, &CTestMessageHandler::ReadInstrumentFlag},
    {2600, 2600, &CTestMessageHandler::DisplayPower},
    {4000, 4000, &CTestMessageHandler::StartProgram},
    {2310, 2311, &CTestMessageHandler::PowerPulse},
    {2500, 2500, &CTestMessageHandler::RegisterBit3},
    {1610, 1610, &CTestMessageHandler::BluetoothPower},
    {1810, 1810, &CTestMessageHandler::AnalogInputs},
    {1910, 1910, &CTestMessageHandler::AnalogInputs},
    {3000, 3000, &CTestMessageHandler::PortPowerState},
    {3010, 3010, &CTestMessageHandler::PortPowerSwitch},
};

// Binds the driver references to the handler's own objects, which Init has to open before tests
// can use them.
CTestMessageHandler::CTestMessageHandler() : m_KernelIO(m_OwnKernelIO), m_Msp(m_OwnMsp) {}

// Works with drivers and test property words that belong to the caller, so they must outlive the
// handler. Changes to the words made by tests are visible to the caller.
CTestMessageHandler::CTestMessageHandler(CKernelIOProxy& kernelIO, CMSPDriverWrapper& msp,
                                         DWORD (&testProperties)[kTestPropertyWords])
    : m_KernelIO(kernelIO), m_Msp(msp), m_dwTestProperties(testProperties) {
    // Init is not needed on this path: the caller is expected to pass drivers that are ready for
    // use.
    m_bInitialised = TRUE;
}

// Closes the handler's own objects by name and not through the m_Msp and m_KernelIO references, so
// borrowed drivers stay open for their owner.
CTestMessageHandler::~CTestMessageHandler() {
    m_OwnMsp.Close();
    m_SleepControl.Close();
    m_OwnKernelIO.Close();
    CloseLanSocket();
}

// Drops the text and reports success; no caller here looks at the result.
BOOL CTestMessageHandler::Log(const CString& /*text*/, BOOL /*flag*/) { return TRUE; }

// The tests' fixed settling delays pass through this one method. It blocks the calling thread, so
// a request takes at least as long as its waits.
void CTestMessageHandler::Wait(DWORD ms) { Sleep(ms); }

// Both drivers are tried even if the first one fails, so the log names each that could not be
// opened. One failure is enough to make later requests answer "Test program failed to init".
BOOL CTestMessageHandler::Init() {
    m_bInitialised = TRUE;
    Log("Init\r\n", TRUE);
    if (!m_KernelIO.Open()) {
        Log("Failed to open KernelIOProxy driver\r\n", TRUE);
        m_bInitialised = FALSE;
    }
    if (!m_Msp.Open()) {
        Log("Failed to open MSP driver\r\n", TRUE);
        m_bInitialised = FALSE;
    }
    // Sleep control is optional: its failure is logged but does not change the result.
    if (!m_SleepControl.Open()) Log("Failed to create SleepControl", TRUE);
    return m_bInitialised;
}

// LanAddress stores the socket only after its server has started, so a non-null pointer means that
// a listener was set up.
BOOL CTestMessageHandler::IsLanSocketOpen() const { return m_pLanSocket != nullptr; }

// Destroying the socket stops it through its destructor; with no socket this does nothing.
void CTestMessageHandler::CloseLanSocket() { m_pLanSocket.reset(); }

// Runs one request and fills in the response. The return value equals the success flag stored
// there; if either pointer is null it returns FALSE and touches nothing.
BOOL CTestMessageHandler::ProcessTestRequest(CXmlTestRequest* pRequest, CXmlTestResponse* pResponse) {
    if (pRequest == nullptr || pResponse == nullptr) return FALSE;
    const CString idText = pRequest->GetTestIDText();
    // A request without ID text becomes test -1, which matches no table and so ends as "Not
    // supported".
    const LONG testID = idText.IsEmpty() ? -1 : XmlTextToInt(idText.GetString());
    CString line;
    line.Format("Test %d\r\n", static_cast<int>(testID));
    Log(line, FALSE);
    BOOL result = FALSE;
    if (!m_bInitialised) {
        pResponse->SetInfo("Test program failed to init");
    } else {
        // Stored before the run so that it stands when no method matches or a method returns FALSE
        // without a text of its own. Success replaces it with "OK" below.
        pResponse->SetInfo("Not supported");
        result = RunTest(testID, pRequest->GetArguments(), *pResponse);
        if (!result) {
            line.Format("Error: %s\r\n", pResponse->GetInfo().GetString());
            Log(line, TRUE);
        } else {
            pResponse->SetInfo("OK");
            Log("OK\r\n", TRUE);
        }
    }
    // Reached on every path after the null check, so a refused or failed test can still be matched
    // to its request. This is the request's own ID, not the test number.
    pResponse->SetID(pRequest->GetID());
    pResponse->SetTime(CSystemTime::GetCurrentTime());
    pResponse->SetSuccess(result);
    return result;
}

// Dispatches in two stages: explicit ranges first, then the data tables, whose rows imply the
// method that interprets them.
BOOL CTestMessageHandler::RunTest(LONG testID, const CXmlTestArguments& arguments, CXmlTestResponse& response) {
    Context context{arguments, response};
    TestFunction function = nullptr;
    for (const TestRow& row : s_Tests)
        if (testID >= row.lFirst && testID <= row.lLast) function = row.pFunction;
    // A method chosen here looks up its row again by the same ID and uses it without a null check.
    // Each table must therefore stay paired with the method that searches it.
    if (function == nullptr) {
        if (FindRow(kRegisterWriteTests, testID)) function = &CTestMessageHandler::RegisterWrites;
        else if (FindRow(kRegisterBits, testID)) function = &CTestMessageHandler::RegisterReads;
        else if (FindRow(kLineSetTests, testID)) function = &CTestMessageHandler::SerialLineSet;
        else if (FindRow(kLineCheckTests, testID)) function = &CTestMessageHandler::SerialLineCheck;
        else if (FindRow(kLoopBackTests, testID)) function = &CTestMessageHandler::SerialLoopBack;
        else if (FindRow(kPortPowerTests, testID)) function = &CTestMessageHandler::PortPowerOutput;
        else if (FindRow(kControlledPowerTests, testID)) function = &CTestMessageHandler::ControlledPower;
        else if (FindRow(kAnalogExcitationTests, testID)) function = &CTestMessageHandler::AnalogExcitation;
        else if (FindRow(kInputTests, testID)) function = &CTestMessageHandler::DigitalOrFrequency;
        else if (FindRow(kTestPropertyTests, testID)) function = &CTestMessageHandler::TestProperties;
    }
    // An unknown ID returns FALSE without touching the response.
    return function != nullptr ? (this->*function)(context, testID) : FALSE;
}

// ---------------------------------------------------------------------------------------------
// Identity, versions, kernel calls, clock

BOOL CTestMessageHandler::ReadBoardIdentity(Context& c, LONG) {
    // Both blocks are fetched before the first value is added, so a driver failure leaves no
    // partial list in the response.
    BYTE module[KIP_SETTINGS_BLOCK_SIZE] = {};
    BYTE lan[KIP_LAN_SETTINGS_SIZE] = {};
    if (!m_KernelIO.GetMainBoardModule(module)) return c.Fail("GetMainBoardModule failed");
    if (!m_KernelIO.GetLANSettings(lan)) return c.Fail("GetLANSettings failed");
    c.Add(new CXmlTestReturnValue(0, "Serial number", CString(), static_cast<LONG>(GetWordAt(module, 128)), FALSE));
    // One element more than is copied: the last stays 0 and ends the text even if the stored field
    // has no terminator.
    char16_t batch[32] = {};
    std::memcpy(batch, module + 260, 31 * sizeof(char16_t));
    c.Add(new CXmlTestReturnValue(1, "Batch number", CString(), CString(batch)));
    SYSTEMTIME date{};
    // The date follows the batch field directly, 260 + 32 * 2 = 324, and is stored as a raw
    // SYSTEMTIME.
    std::memcpy(&date, module + 324, sizeof date);
    c.Add(new CXmlTestReturnValue(2, "Production date", CString(), CSystemTime(date).FormatISO8601(TRUE)));
    // The LAN block holds two addresses of 8 bytes each, and a nonzero word at 16 selects the
    // second. Six of the eight bytes are shown.
    const BYTE* mac = GetWordAt(lan, 16) != 0 ? lan + 8 : lan;
    CString text;
    text.Format("0x%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    c.Add(new CXmlTestReturnValue(3, "MAC Address", CString(), text));
    return TRUE;
}

BOOL CTestMessageHandler::WriteBoardIdentity(Context& c, LONG) {
    // Arguments are checked and parsed before the first Set call, so bad input changes nothing on
    // the board. A driver failure further down leaves the writes that preceded it in place.
    if (!c.Has(0) || !c.Has(1) || !c.Has(2) || !c.Has(3)) return c.Fail("Missing argument(s)");
    BYTE module[KIP_SETTINGS_BLOCK_SIZE] = {};
    BYTE lan[KIP_LAN_SETTINGS_SIZE] = {};
    // The current blocks are read first because they are written back whole; settings this test
    // does not cover must return unchanged.
    if (!m_KernelIO.GetMainBoardModule(module)) return c.Fail("Read FRAM failed");
    if (!m_KernelIO.GetLANSettings(lan)) return c.Fail("GetLANSettings failed");
    PutWordAt(module, 128, static_cast<DWORD>(c.Int(0)));
    const std::u16string batch = c.Text(1).ToUtf16();
    // The field has 32 UTF-16 units and one is kept for the terminator. The length counts units,
    // so a character outside the basic plane takes two.
    if (batch.size() > 31) return c.Fail("batch number out of range");
    // Clearing the whole field keeps the tail of a longer old batch number from showing behind a
    // shorter new one.
    std::memset(module + 260, 0, 32 * sizeof(char16_t));
    std::memcpy(module + 260, batch.data(), batch.size() * sizeof(char16_t));
    CSystemTime date;
    // 24 characters is the length of the ISO 8601 form YYYY-MM-DDThh:mm:ss.mmmZ; shorter variants
    // are refused before they are parsed.
    if (c.Text(2).GetLength() != 24 || !date.ParseISO8601(c.Text(2))) return c.Fail("Failed to parse production date");
    std::memcpy(module + 324, &date.GetSystemTime(), sizeof(SYSTEMTIME));
    BYTE address[8] = {};
    if (!ParseMACAddress(c.Text(3), address)) return c.Fail("ParseMACAddress failed");
    // Replaces the full 8-byte slot. ParseMACAddress fills at most the first six bytes, so the
    // last two become 0.
    std::memcpy(lan, address, 8);
    if (!m_KernelIO.SetMainBoardModule(module)) return c.Fail("SetMainBoardModule failed");
    if (!m_KernelIO.SetLANSettings(lan)) return c.Fail("SetLANSettings failed");
    // The two time counters are reset only once both blocks have been stored.
    if (!m_KernelIO.SetOperatingTime(0)) return c.Fail("SetOperatingTime failed");
    if (!m_KernelIO.SetRecordingTime(0)) return c.Fail("SetRecordingTime failed");
    return TRUE;
}

BOOL CTestMessageHandler::ParseMACAddress(const CString& text, BYTE (&address)[8]) {
    // Clearing first gives two guarantees: a refused text leaves an all-zero address, and a short
    // number has zeros in front.
    std::memset(address, 0, sizeof address);
    // "0x" and 1 to 12 hexadecimal digits; an odd count is read with a leading 0.
    BOOL valid = text.GetLength() >= 3 && text.GetLength() <= 14 && text.Left(2) == "0x";
    // The prefix is case-sensitive, so "0X12" is refused. The lower length limit ensures at least
    // one digit after it.
    CString digits = valid ? text.Mid(2) : CString();
    for (int i = 0; valid && i < digits.GetLength(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(digits[i]))) valid = FALSE;
    if (!valid) return FALSE;
    if (digits.GetLength() % 2 != 0) digits = CString("0") + digits;
    // The number is right-aligned in the first six bytes. "0x1A2B3" has five digits, becomes
    // "01A2B3" and gives count 3, so bytes 3, 4 and 5 receive 01, A2 and B3.
    const int count = digits.GetLength() / 2;
    for (int i = 0; i < count; ++i)
        address[6 - count + i] = static_cast<BYTE>(std::strtoul(digits.Mid(i * 2, 2).GetString(), nullptr, 16));
    return TRUE;
}

BOOL CTestMessageHandler::ReadVersions(Context& c, LONG) {
    // All four versions are fetched before a value is added, so the response holds either the full
    // set or none.
    BYTE msp[MSP_VERSION_SIZE] = {};
    BYTE image[KIP_IMAGE_VERSION_SIZE] = {};
    BYTE boot[KIP_BOOTLOADER_VERSION_SIZE] = {};
    BYTE xilinx = 0;
    if (!m_Msp.GetVersion(msp)) return c.Fail("GetVersionInfo failed");
    if (!m_KernelIO.GetImageVersion(image)) return c.Fail("GetImageVersion failed");
    if (!m_KernelIO.GetBootLoaderVersion(boot)) return c.Fail("GetBootLoaderVersion failed");
    if (!m_KernelIO.GetXilinxVersion(&xilinx)) return c.Fail("GetXilinxVersion failed");
    // The image version's three numbers start at byte 64 of its block; those of the boot loader
    // and the MSP start at byte 0 of theirs.
    c.Add(new CXmlTestReturnValue(0, "Image_Version", CString(),
                                  FormatThreeWords("%d.%d.%d", GetWordAt(image, 64), GetWordAt(image, 68), GetWordAt(image, 72))));
    c.Add(new CXmlTestReturnValue(1, "Bootloader_Version", CString(),
                                  FormatThreeWords("%d.%d.%d", GetWordAt(boot, 0), GetWordAt(boot, 4), GetWordAt(boot, 8))));
    CString text;
    text.Format("%d", static_cast<int>(xilinx));
    c.Add(new CXmlTestReturnValue(2, "Xilinx_Version", CString(), text));
    c.Add(new CXmlTestReturnValue(3, "MSP_Version", CString(),
                                  FormatThreeWords("%d.%d.%d", GetWordAt(msp, 0), GetWordAt(msp, 4), GetWordAt(msp, 8))));
    // Four single bytes in two-digit hexadecimal: 1, 2, 10 and 16 appear as "01.02.0A.10".
    text.Format("%02X.%02X.%02X.%02X", msp[40], msp[41], msp[42], msp[43]);
    c.Add(new CXmlTestReturnValue(4, "MSP_BSL_Version", CString(), text));
    return TRUE;
}

BOOL CTestMessageHandler::KernelControl(Context& c, LONG id) {
    if (!c.Has(0)) return c.Fail("Missing argument");
    const DWORD value = c.Bool(0) ? 1 : 0;
    // Tests 1200 and 1210 share this method and differ only in the driver call: 1200 uses
    // Control803, 1210 uses Control808.
    const BOOL done = id == 1200 ? m_KernelIO.Control803(value) : m_KernelIO.Control808(value);
    return done ? TRUE : c.Fail("Driver call failed");
}

BOOL CTestMessageHandler::SetTime(Context& c, LONG) {
    if (!c.Has(0)) return c.Fail("Missing argument");
    CSystemTime target;
    if (!target.ParseISO8601(c.Text(0)) || !target.IsValid()) return c.Fail("Parse time failed");
    // The adjuster is optional; without one the test fails before an event is created.
    if (!m_TimeAdjuster) return c.Fail("SetSystemTime failed");
    // The time manager sets the event whenever it has handled a request; a stale signal goes first.
    HANDLE handled = CreateEvent(nullptr, FALSE, FALSE, "__EvTimeRequestIsHandled__");
    if (handled == nullptr) return c.Fail("SetSystemTime failed");
    // CreateEvent opens an existing event of this name with whatever state it has, so the reset is
    // needed. It must come before the request, or it could erase the very signal that is waited
    // for.
    ResetEvent(handled);
    BOOL accepted = FALSE;
    // The adjuster gets a difference in milliseconds, not a clock time. It is computed in the call
    // itself because the current time keeps moving.
    const LONG code = m_TimeAdjuster(target.DiffMs(CSystemTime::GetCurrentTime()), &accepted);
    // The wait comes last in the chain, so a refused request fails at once and does not sit out
    // the timeout.
    const BOOL done = code == 0 && accepted && WaitForSingleObject(handled, kTimeRequestWaitMs) == WAIT_OBJECT_0;
    CloseHandle(handled);
    return done ? TRUE : c.Fail("SetSystemTime failed");
}

BOOL CTestMessageHandler::ReadTime(Context& c, LONG) {
    c.Add(new CXmlTestReturnValue(0, "Time", "ISO8601", CString(), CSystemTime::GetCurrentTime().FormatISO8601(TRUE)));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Files, module block, GPIO, wake-up, keys

// Write, copy, read back. The first failing step ends the sequence: nothing after it runs but the
// clean-up, which deletes the files this run made (a file that could not be created is not ours).
// A failing delete's text replaces an earlier one; otherwise the Result carries the first failure.
BOOL CTestMessageHandler::FileTest(Context& c, LONG id) {
    // 1235 is the remaining ID routed here and gets the SD card.
    const CString volume = id == 1232 ? "S-Flash" : id == 1233 ? "S8F" : "SD Card";
    const CString first = volume + "\\TestFile1.dat";
    const CString second = volume + "\\TestFile2.dat";
    CString message;
    BYTE pattern[255];
    // Bytes 0 to 254, each different, so a shifted or repeated byte shows up in the comparison.
    for (int i = 0; i < 255; ++i) pattern[i] = static_cast<BYTE>(i);

    BOOL madeFirst = FALSE;
    BOOL madeSecond = FALSE;
    // CREATE_ALWAYS truncates a file left by an earlier run, and share mode 0 keeps others out
    // while it is written.
    HANDLE file = CreateFile(first, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        message = CString("File open write failed, ") + SystemMessage(GetLastError());
    } else {
        // Set as soon as the file exists, so it is deleted even if the write below fails.
        madeFirst = TRUE;
        DWORD written = 0;
        BOOL wrote = WriteFile(file, pattern, sizeof pattern, &written, nullptr) && written == sizeof pattern;
        // Saved before CloseHandle, which may overwrite the thread's last error.
        DWORD error = GetLastError();
        // Closing counts as part of the write, since delayed data may fail only here. If the write
        // had already failed, its own error is kept.
        if (!CloseHandle(file) && wrote) {
            wrote = FALSE;
            error = GetLastError();
        }
        if (!wrote) message = CString("File open write failed, ") + SystemMessage(error);
    }
    // An empty message means that no step has failed so far; each later step is guarded this way.
    if (message.IsEmpty()) {
        // The FALSE allows an existing second file to be overwritten, so a leftover does not fail
        // the copy.
        if (CopyFile(first, second, FALSE)) madeSecond = TRUE;
        else message = CString("Copy file failed, ") + SystemMessage(GetLastError());
    }
    if (message.IsEmpty()) {
        HANDLE copy = CreateFile(second, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (copy == INVALID_HANDLE_VALUE) {
            message = CString("File open read failed, ") + SystemMessage(GetLastError());
        } else {
            BYTE read[255] = {};
            DWORD got = 0;
            const BOOL readDone = ReadFile(copy, read, sizeof read, &got, nullptr);
            CloseHandle(copy);
            // A short read is reported as a size problem before the contents are compared, since
            // the rest of the buffer is still zero.
            if (!readDone || got != sizeof read) message = "File read invalid size";
            else if (std::memcmp(read, pattern, sizeof read) != 0) message = "File read invalid content";
        }
    }
    if (madeSecond && !DeleteFile(second)) message = CString("File delete failed, ") + SystemMessage(GetLastError());
    if (madeFirst && !DeleteFile(first)) message = CString("File delete failed, ") + SystemMessage(GetLastError());
    // The request counts as carried out even when a file step failed; the outcome and its text are
    // in this value.
    c.AddBool(0, "Result", message.IsEmpty(), message);
    return TRUE;
}

BOOL CTestMessageHandler::ModuleBlock(Context& c, LONG) {
    // A round trip: the block is written back exactly as read, which exercises both directions and
    // leaves the contents the same.
    BYTE module[KIP_SETTINGS_BLOCK_SIZE] = {};
    if (!m_KernelIO.GetMainBoardModule(module)) {
        c.AddBool(0, "Result", FALSE, "Failed to read FRAM");
        return TRUE;
    }
    if (!m_KernelIO.SetMainBoardModule(module)) {
        c.AddBool(0, "Result", FALSE, "Failed to write FRAM");
        return FALSE;
    }
    c.AddBool(0, "Result", TRUE);
    return TRUE;
}

BOOL CTestMessageHandler::GpioLevel(Context& c, LONG) {
    DWORD levels = 0;
    if (!m_KernelIO.GetGPLRx(&levels)) return c.Fail("GetGPLRx failed");
    // The level is active low: the Result is TRUE while bit 14, mask 0x4000, is clear.
    c.AddBool(0, "Result", (levels & (1u << 14)) == 0);
    return TRUE;
}

BOOL CTestMessageHandler::WakeupSource(Context& c, LONG) {
    return m_KernelIO.SetValue(0x600000, 0x08, 0) ? TRUE : c.Fail("Failed to set wakeup");
}

BOOL CTestMessageHandler::NotImplemented(Context& c, LONG) {
    // Answers as a completed test with a negative Result, whereas Unsupported makes the request
    // itself fail.
    c.AddBool(0, "Result", FALSE, "Not implemented");
    return TRUE;
}

BOOL CTestMessageHandler::ClearKeys(Context&, LONG) {
    // Starts a new key test. The flags stay in the handler until ReportKeys is requested, and this
    // is where the sequence error is taken back.
    for (BOOL& key : m_bKeys) key = FALSE;
    m_bKeySequenceError = FALSE;
    return TRUE;
}

BOOL CTestMessageHandler::ReportKeys(Context& c, LONG) {
    // A key that was not seen counts as a sequence error. The flag persists, so reporting too
    // early makes later reports show the error as well, until ClearKeys runs.
    for (BOOL key : m_bKeys)
        if (!key) m_bKeySequenceError = TRUE;
    c.AddBool(0, "Right key", m_bKeys[kKeyRight]);
    c.AddBool(1, "Left key", m_bKeys[kKeyLeft]);
    c.AddBool(2, "Up key", m_bKeys[kKeyUp]);
    c.AddBool(3, "Down key", m_bKeys[kKeyDown]);
    c.AddBool(4, "Enter key", m_bKeys[kKeyEnter]);
    c.AddBool(5, "Esc key", m_bKeys[kKeyEscape]);
    // Inverted, so that TRUE means a good result here as it does for the keys.
    c.AddBool(6, "Key Sequence", !m_bKeySequenceError);
    return TRUE;
}

BOOL CTestMessageHandler::Unsupported(Context& c, LONG) { return c.Fail("Not supported"); }

// ---------------------------------------------------------------------------------------------
// LAN, instrument flag, display, programs

BOOL CTestMessageHandler::HostAddress(CString& address, CString& failure) {
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        failure = "WSAStartup failed";
        return FALSE;
    }
    // Its destructor balances the successful WSAStartup on every return below, failures included.
    struct Cleanup {
        ~Cleanup() { WSACleanup(); }
    } cleanup;
    // Zero-filled and passed with one byte less, so the name ends in a 0 even if gethostname cuts
    // it off.
    char name[128] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        failure = "gethostname failed";
        return FALSE;
    }
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        failure = "gethostbyname failed";
        return FALSE;
    }
    // Large enough for any dotted IPv4 text. Only the first address found is converted, even if
    // the host has several.
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, dotted, sizeof dotted);
    ::freeaddrinfo(found);
    address = dotted;
    return TRUE;
}

BOOL CTestMessageHandler::LanAddress(Context& c, LONG) {
    CString address, failure;
    if (!HostAddress(address, failure)) return c.Fail(failure);
    // Added before the listener is started, so the address is in the response even when opening
    // the socket fails.
    c.Add(new CXmlTestReturnValue(0, "IP Address", CString(), address));
    // The engine's LAN server channel already serves the port: its listener is the test's.
    if (m_LanServerProbe && m_LanServerProbe()) return TRUE;
    // The previous listener has to go first, because it would still hold the same port.
    CloseLanSocket();
    // Held locally until the server runs. If the start fails, the socket is destroyed on return
    // and IsLanSocketOpen stays FALSE.
    auto socket = std::make_unique<CTestLanSocket>();
    if (!socket->StartServer(kLanTestPort, -1)) return c.Fail("Open LAN socket failed");
    m_pLanSocket = std::move(socket);
    return TRUE;
}

BOOL CTestMessageHandler::SetInstrumentFlag(Context& c, LONG) {
    if (!c.Has(0)) return c.Fail("Missing argument");
    BYTE settings[KIP_SETTINGS_BLOCK_SIZE] = {};
    // The whole block is read and written back so that only the word at 284 changes.
    if (!m_KernelIO.GetInstrumentSettings(settings)) return c.Fail("GetInstrumentSettings failed");
    PutWordAt(settings, 284, c.Bool(0) ? 1 : 0);
    return m_KernelIO.SetInstrumentSettings(settings) ? TRUE : c.Fail("SetInstrumentSettings failed");
}

BOOL CTestMessageHandler::ReadInstrumentFlag(Context& c, LONG) {
    BYTE settings[KIP_SETTINGS_BLOCK_SIZE] = {};
    if (!m_KernelIO.GetInstrumentSettings(settings)) return c.Fail("GetInstrumentSettings failed");
    // Any nonzero word counts as set, although SetInstrumentFlag writes just 1 or 0.
    c.AddBool(0, "Result", GetWordAt(settings, 284) != 0);
    return TRUE;
}

BOOL CTestMessageHandler::DisplayPower(Context& c, LONG) {
    if (!c.Has(0)) return c.Fail("Missing argument");
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) return c.Fail("GetDC failed");
    // The escape expects the structure's own size first, then the version and the wanted power
    // state.
    VIDEO_POWER_MANAGEMENT power{sizeof(VIDEO_POWER_MANAGEMENT), 1,
                                 static_cast<ULONG>(c.Bool(0) ? VideoPowerOn : VideoPowerOff)};
    // ExtEscape returns a positive number on success, 0 if the escape is not supported and a
    // negative one on error. The device context is released before the result is judged.
    const int done = ExtEscape(dc, SETPOWERMANAGEMENT, sizeof power, reinterpret_cast<LPCSTR>(&power), 0, nullptr);
    ReleaseDC(nullptr, dc);
    return done > 0 ? TRUE : c.Fail("ExtEscape failed");
}

BOOL CTestMessageHandler::StartProgram(Context& c, LONG) {
    if (!c.Has(0)) return c.Fail("Missing application path");
    // Only a program of the system folder, named "\Windows\<name>.exe", is started.
    CString path = c.Text(0);
    // Both spellings are brought into one form before the check: "Windows/a.exe" becomes
    // "\Windows\a.exe".
    path.Replace('/', '\\');
    if (!path.IsEmpty() && path[0] != '\\') path = CString("\\") + path;
    // An empty path has no backslash, so this is -1; the name is then empty and fails the length
    // test below.
    const int slash = path.ReverseFind('\\');
    const CString folder = path.Left(slash);
    const CString name = path.Mid(slash + 1);
    // The folder must match as a whole, so "\Windows\sub\a.exe" is refused because its folder is
    // "\Windows\sub". A length above 4 demands something in front of ".exe".
    BOOL valid = folder.CompareNoCase("\\Windows") == 0 && name.GetLength() > 4 &&
                 name.Right(4).CompareNoCase(".exe") == 0 && name.FindOneOf("*?:") < 0 && name != ".." && name != ".";
    for (int i = 0; valid && i < name.GetLength(); ++i)
        if (static_cast<unsigned char>(name[i]) < 0x20) valid = FALSE;
    // The lookup is made only for an accepted path; a refused one leaves an empty string and ends
    // as "File not found".
    const std::string program = valid ? platform::ResolveProgram(path) : std::string();
    struct stat st;
    // It must be a regular file, so a directory whose name ends in .exe is refused.
    if (program.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return c.Fail("File not found");
    // Without argument 1 the program still gets one parameter, the literal word "null".
    const CString argument = c.Has(1) ? c.Text(1) : CString("null");
    HANDLE process = platform::StartProgram(path, {argument}, nullptr, platform::ProgramStart::Detached);
    if (process == nullptr) return c.Fail("Failed to start application");
    // Closing the handle does not end the program. The test does not wait for it, so success means
    // started, not finished.
    CloseHandle(process);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Board registers

BOOL CTestMessageHandler::RegisterWrites(Context& c, LONG id) {
    // RunTest chose this method because the ID is in this table, so the row exists.
    const RegisterWriteTest* test = FindRow(kRegisterWriteTests, id);
    if (test->bArgument && !c.Has(0)) return c.Fail("Missing argument 0");
    // The negation binds first: a test without an argument takes whenTrue, otherwise argument 0
    // decides.
    const std::vector<RegisterWrite>& writes = !test->bArgument || c.Bool(0) ? test->whenTrue : test->whenFalse;
    // The first failing write ends the test; writes already made stay in effect.
    for (const RegisterWrite& write : writes)
        if (!m_KernelIO.SetValue(static_cast<LONG>(write.dwRegister), write.set, write.clear))
            return c.Fail("Modify Xilinx register failed");
    return TRUE;
}

BOOL CTestMessageHandler::PowerPulse(Context& c, LONG id) {
    // Bit 0x01 is cleared before bit 0x02 changes, so the choice between the two tests is made
    // while it is off: 2310 sets 0x02 and 2311 clears it.
    m_KernelIO.SetValue(0x400000, 0, 0x01);
    const BOOL second = id == 2310 ? m_KernelIO.SetValue(0x400000, 0x02, 0) : m_KernelIO.SetValue(0x400000, 0, 0x02);
    Wait(1);
    const BOOL on = m_KernelIO.SetValue(0x400000, 0x01, 0);
    Wait(1500);
    // Executed even if an earlier write failed, so bit 0x01 is not left set. The three results are
    // combined only afterwards.
    const BOOL off = m_KernelIO.SetValue(0x400000, 0, 0x01);
    return second && on && off;
}

BOOL CTestMessageHandler::RegisterBit3(Context& c, LONG) {
    if (!c.Has(0)) return c.Fail("Missing argument");
    const BOOL done = c.Bool(0) ? m_KernelIO.SetValue(0x400000, 0x08, 0) : m_KernelIO.SetValue(0x400000, 0, 0x08);
    return done ? TRUE : c.Fail("ModifyXilinxRegister failed");
}

BOOL CTestMessageHandler::RegisterReads(Context& c, LONG id) {
    // 0 stands for no register read yet, which works because no row uses register 0. Consecutive
    // rows with the same register share one read and so report a single moment; test 1409 gets its
    // five flags from one byte.
    DWORD current = 0;
    BYTE value = 0;
    for (const RegisterBit& bit : kRegisterBits) {
        if (bit.lTestID != id) continue;
        if (current != bit.dwRegister) {
            if (!m_KernelIO.ReadByte(bit.dwRegister, &value)) return c.Fail("Get Xilinx register failed");
            current = bit.dwRegister;
        }
        c.AddBool(bit.lValueID, bit.descr, (value & bit.bit) != 0);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Serial lines

BOOL CTestMessageHandler::CheckLine(Context& c, long port, DWORD bit, BOOL expected, const char* openFailure) {
    CTestSerialPort serial;
    // The program may already have this port open, in which case its object is used. ProgramPort
    // can return null, and then the test opens the port itself.
    CSerialPort* program = port == kOwnSerialPort ? ProgramPort() : nullptr;
    if (program == nullptr && !serial.OpenPort(port)) return c.Fail(openFailure);
    BOOL set = FALSE;
    if (!(program != nullptr ? program : &serial)->GetModemStatus(bit, set)) return c.Fail("Get line status failed");
    // The status is reduced to 1 or 0 before the comparison, as a BOOL may be any nonzero number.
    // The Result tells whether the level matched, not what it was: test 1406 reports TRUE when the
    // bit is off.
    c.AddBool(0, "Result", (set ? TRUE : FALSE) == expected);
    return TRUE;
}

BOOL CTestMessageHandler::SerialLineSet(Context& c, LONG id) {
    const LineSetTest* test = FindRow(kLineSetTests, id);
    // Lives until the method returns, so the port stays open and keeps driving the line while
    // CheckLine reads the other port.
    CTestSerialPort opened;
    CSerialPort* serial = test->setPort == kOwnSerialPort ? ProgramPort() : nullptr;
    if (serial == nullptr) {
        if (!opened.OpenPort(test->setPort)) return c.Fail("Open set port failed");
        serial = &opened;
    }
    if (test->line == kRts && !serial->SetRts(test->expected)) return c.Fail("Set RTS failed");
    if (test->line == kDtr && !serial->SetDtr(test->expected)) return c.Fail("Set DTR failed");
    // Gives the line time to settle at the far end before it is read.
    Wait(500);
    // A different port is opened and read by CheckLine. The same port is read through the object
    // that already has it open.
    if (test->checkPort != test->setPort)
        return CheckLine(c, test->checkPort, test->bit, test->expected, "Open read port failed");
    BOOL set = FALSE;
    if (!serial->GetModemStatus(test->bit, set)) return c.Fail("Get line status failed");
    c.AddBool(0, "Result", (set ? TRUE : FALSE) == test->expected);
    return TRUE;
}

BOOL CTestMessageHandler::SerialLineCheck(Context& c, LONG id) {
    const LineCheckTest* test = FindRow(kLineCheckTests, id);
    // Shares CheckLine with the set tests; here no line has been driven beforehand.
    return CheckLine(c, test->port, test->bit, test->expected, "Open read port failed");
}

BOOL CTestMessageHandler::SerialLoopBack(Context& c, LONG id) {
    const LoopBackTest* test = FindRow(kLoopBackTests, id);
    // On the program's own port the text would be delivered to the program's object and not to the
    // buffers used here.
    if (test->sendPort == kOwnSerialPort || test->receivePort == kOwnSerialPort)
        return c.Fail("COM port is in use by program");
    CTestSerialPort send;
    CTestSerialPort receive;
    if (!send.OpenPort(test->sendPort)) return c.Fail("Open send port failed");
    // With one port, a second open is skipped and the text is collected from the sending object.
    // With two, both are open before anything is sent, so the start is not missed.
    const BOOL separate = test->receivePort != test->sendPort;
    if (separate && !receive.OpenPort(test->receivePort)) return c.Fail("Open receive port failed");
    if (!send.Transmit(kLoopBackText)) return c.Fail("Transmit failed");
    // The text has 61 characters of 10 bits each in 8N1, about 5.3 ms at 115200 baud; the rest of
    // the second is margin for delivery.
    Wait(1000);
    const CString received = separate ? receive.TakeReceived() : send.TakeReceived();
    send.Close();
    receive.Close();
    Log("\r\n\tTransmitted: ", TRUE);
    Log(kLoopBackText, TRUE);
    Log("\r\n\tReceived: ", TRUE);
    Log(received, TRUE);
    Log("\r\n", TRUE);
    const BOOL equal = received == kLoopBackText;
    // A mismatch is a negative Result with a text, while the request itself still succeeds.
    c.AddBool(0, "Result", equal, equal ? CString() : CString("Received data is not equal to transmitted data"));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// LEDs, test properties, inputs, supplies

BOOL CTestMessageHandler::SendTestProperties() {
    // The whole set is sent each time, so a test that changes one word also repeats the others as
    // earlier tests left them. Word i goes to byte i * 4: word 7 lands at byte 28.
    BYTE block[MSP_TEST_PROPERTIES_SIZE] = {};
    for (int i = 0; i < kTestPropertyWords; ++i) PutWordAt(block, static_cast<size_t>(i) * 4, m_dwTestProperties[i]);
    return m_Msp.SetTestProperties(block);
}

BOOL CTestMessageHandler::Leds(Context& c, LONG) {
    if (!c.Has(0)) return c.Fail("Missing argument ID 0");
    const BOOL on = c.Bool(0);
    // The words are changed before the LED calls. If one of those fails they are not sent now, but
    // the next SendTestProperties carries them.
    for (int word : {3, 4, 5, 0}) m_dwTestProperties[word] = on ? 1 : 0;
    if (on) {
        if (!m_KernelIO.SetRedLed(TRUE)) return c.Fail("Failed Kernel IO enable red led");
        if (!m_KernelIO.SetYellowLed(TRUE)) return c.Fail("Failed Kernel IO enable yellow led");
        if (!m_KernelIO.SetGreenLed(TRUE)) return c.Fail("Failed Kernel IO enable green led");
        if (!m_KernelIO.SetLANTestLeds(TRUE)) return c.Fail("Failed Kernel IO enable LAN test leds");
    } else {
        if (!m_KernelIO.SetRedLed(FALSE)) return c.Fail("Failed Kernel IO disable red led");
        if (!m_KernelIO.SetYellowLed(FALSE)) return c.Fail("Failed Kernel IO disable yellow led");
        if (!m_KernelIO.SetGreenLed(FALSE)) return c.Fail("Failed Kernel IO disable green led");
        // The two status LEDs are only switched off here; the branch for on does not touch them.
        if (!m_KernelIO.Control820(0)) return c.Fail("Failed Kernel IO disable status led 1");
        if (!m_KernelIO.Control821(0)) return c.Fail("Failed Kernel IO disable status led 2");
        if (!m_KernelIO.SetLANTestLeds(FALSE)) return c.Fail("Failed Kernel IO disable LAN test leds");
    }
    return SendTestProperties() ? TRUE : c.Fail("MSPDriver set test properties failed");
}

BOOL CTestMessageHandler::TestProperties(Context& c, LONG id) {
    if (!c.Has(0)) return c.Fail("Missing argument ID 0");
    m_dwTestProperties[FindRow(kTestPropertyTests, id)->channel] = c.Bool(0) ? 1 : 0;
    return SendTestProperties() ? TRUE : c.Fail("MSPDriver set test properties failed");
}

BOOL CTestMessageHandler::AnalogInputs(Context& c, LONG id) {
    // Test 1810 covers channels 0 to 2, and 1910 covers 3 to 5.
    const LONG first = id == 1810 ? 0 : 3;
    // Words 7 and 6 are sent separately, 1 ms apart, so that they take effect in this order. Both
    // remain 1 after the test.
    m_dwTestProperties[7] = 1;
    if (!SendTestProperties()) return FALSE;
    Wait(1);
    m_dwTestProperties[6] = 1;
    if (!SendTestProperties()) return FALSE;
    Wait(1);
    BYTE config[MSP_ANALOG_CONFIG_SIZE];
    // One configuration serves three channels, and all of them are configured before the first
    // measurement is requested.
    MakeAnalogConfig(config, FALSE);
    for (LONG channel = first; channel < first + 3; ++channel)
        if (!m_Msp.SetAnalogConfig(channel, config)) return c.Fail("Set analog config failed");
    for (LONG channel = first; channel < first + 3; ++channel)
        if (!m_Msp.RequestAnalogMeasurement(channel, 2000)) return c.Fail("Request analog measurement failed");
    Wait(2500);
    // Results are collected and the measurements cancelled before validity is checked, so a bad
    // reading does not leave them running.
    BYTE results[3][MSP_ANALOG_RESULT_SIZE] = {};
    for (LONG i = 0; i < 3; ++i)
        if (!m_Msp.GetAnalogMeasurements(first + i, results[i])) return c.Fail("Get analog measurements failed");
    for (LONG channel = first; channel < first + 3; ++channel)
        if (!m_Msp.CancelAnalogMeasurement(channel)) return c.Fail("Cancel analog failed");
    for (const auto& result : results)
        if (result[12] != 0) return c.Fail("Analog data not valid");
    // The values are numbered 0 to 2 in both tests, so channel 3 appears as value 0 in test 1910.
    for (LONG i = 0; i < 3; ++i)
        c.Add(new CXmlTestReturnValue(i, CString(), CString(), static_cast<double>(GetFloatAt(results[i], 20))));
    return TRUE;
}

BOOL CTestMessageHandler::SupplyLimits(Context& c, LONG) {
    // Voltages and currents are requested together and share a single wait.
    if (!m_Msp.RequestSystemVoltage(1000)) return c.Fail("Request system voltage failed");
    if (!m_Msp.RequestSystemCurrent(1000)) return c.Fail("Request system current failed");
    Wait(1500);
    BYTE voltages[MSP_SYSTEM_VOLTAGE_SIZE] = {};
    BYTE currents[MSP_SYSTEM_CURRENT_SIZE] = {};
    if (!m_Msp.GetSystemVoltage(voltages)) return c.Fail("Get system voltage failed");
    if (!m_Msp.GetSystemCurrent(currents)) return c.Fail("Get system current failed");
    // Statuses are checked in a pass of their own, so a bad one leaves no values in the response.
    // The first bad record in table order is named.
    for (const SupplyParameter& p : kSupplyParameters) {
        const BYTE* record = (p.bVoltage ? voltages : currents) + p.record * kSupplyRecordSize;
        if (record[24] != 0) return c.Fail(CString("Parameter ") + p.name + " status not OK");
    }
    for (const SupplyParameter& p : kSupplyParameters) {
        // For the voltage record 7 the status is at 252 + 24 = 276 and the value at 252 + 32 =
        // 284. The values are reported as read, without comparison against a limit.
        const BYTE* record = (p.bVoltage ? voltages : currents) + p.record * kSupplyRecordSize;
        c.Add(new CXmlTestReturnValue(p.lValueID, CString(), CString(), static_cast<double>(GetFloatAt(record, 32))));
    }
    return TRUE;
}

BOOL CTestMessageHandler::DigitalOrFrequency(Context& c, LONG id) {
    const LONG channel = FindRow(kInputTests, id)->channel;
    // Tests 2010 and 2011 both use channel 1; the even one reads the logic level and the odd one
    // the frequency.
    if (id % 2 == 0) {
        BYTE result[MSP_DIGITAL_RESULT_SIZE] = {};
        if (!m_Msp.RequestDigitalLogic(channel, 0)) return c.Fail("Digital logic request measurement failed");
        if (!m_Msp.GetDigitalLogic(channel, result)) return c.Fail("Digital logic get measurement failed");
        if (!m_Msp.CancelDigitalLogic(channel)) return c.Fail("Digital logic cancel measurement failed");
        // Judged after the cancel, so a bad status does not leave the request pending. Digital
        // results have their status at 24 and value at 32, frequency results at 12 and 20.
        if (result[24] != 0) return c.Fail("Digital logic value status not OK");
        c.AddBool(0, "", GetWordAt(result, 32) != 0);
        return TRUE;
    }
    // The frequency configuration: the second word 1, all others 0.
    BYTE config[32] = {};
    PutWordAt(config, 4, 1);
    BYTE result[MSP_FREQUENCY_RESULT_SIZE] = {};
    if (!m_Msp.SetFrequencyConfig(channel, config)) return c.Fail("Frequency set config failed");
    if (!m_Msp.RequestFrequencyMeasurement(channel, 1000, 0, 0)) return c.Fail("Frequency request measurement failed");
    // The request was made with 1000, and the result is not fetched until a second has passed.
    Wait(1000);
    if (!m_Msp.GetFrequencyMeasurement(channel, result)) return c.Fail("Frequency get measurement failed");
    if (!m_Msp.CancelFrequencyMeasurement(channel)) return c.Fail("Frequency cancel measurement failed");
    if (result[12] != 0) return c.Fail("Frequency value status not OK");
    c.Add(new CXmlTestReturnValue(0, CString(), CString(), static_cast<double>(GetFloatAt(result, 20))));
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Power outputs and COM-port power

BOOL CTestMessageHandler::PortPowerOutput(Context&, LONG id) {
    const PortPowerTest* test = FindRow(kPortPowerTests, id);
    // The output's parameters are written before SetPortMode is called. After 1.5 seconds
    // SelectPort ends the test, the same call BluetoothPower makes when its argument is not
    // "true".
    if (!m_Msp.WriteValue(test->port, test->softStart, test->unregulated)) return FALSE;
    if (!m_Msp.SetPortMode(test->port, 0, 1)) return FALSE;
    Wait(1500);
    return m_Msp.SelectPort(test->port);
}

BOOL CTestMessageHandler::ControlledPower(Context&, LONG id) {
    const LONG output = FindRow(kControlledPowerTests, id)->channel;
    // The output is requested, held for 1.5 seconds and then cancelled; the result of the cancel
    // is the result of the test.
    if (!m_Msp.RequestControlledPower(output, 0)) return FALSE;
    Wait(1500);
    return m_Msp.CancelControlledPower(output);
}

BOOL CTestMessageHandler::AnalogExcitation(Context&, LONG id) {
    const LONG channel = FindRow(kAnalogExcitationTests, id)->channel;
    BYTE config[MSP_ANALOG_CONFIG_SIZE];
    // Power outputs are driven through the analog measurement calls, with the excitation form of
    // the configuration.
    MakeAnalogConfig(config, TRUE);
    m_Msp.SetAnalogConfig(channel, config);
    if (!m_Msp.RequestAnalogMeasurement(channel, 0)) return FALSE;
    Wait(1500);
    return m_Msp.CancelAnalogMeasurement(channel);
}

BOOL CTestMessageHandler::BluetoothPower(Context& c, LONG) {
    if (!c.Has(0)) return c.Fail("Missing argument 0");
    // Works on port index 0 and does not wait: the state chosen stays until another request
    // changes it. The mode is set only if the parameters were accepted.
    BOOL done = FALSE;
    if (c.Bool(0))
        done = m_Msp.WriteValue(0, 0, 0) && m_Msp.SetPortMode(0, 0, 1);
    else
        done = m_Msp.SelectPort(0);
    return done ? TRUE : c.Fail("Toggle UART BT MSP call failed");
}

BOOL CTestMessageHandler::PortPowerState(Context& c, LONG) {
    if (!c.Has(0)) return c.Fail("Missing argument");
    const long port = c.Int(0);
    const long index = ComPortToMspIndex(port);
    CString line;
    line.Format("Comport: %d -> Index: %d\r\n", static_cast<int>(port), static_cast<int>(index));
    // Logged before the index is checked, so a COM port without an MSP index can be recognised in
    // the log.
    Log(line, TRUE);
    if (index < 0) return c.Fail("Invalid COM port");
    BYTE state[MSP_PORT_POWER_STATE_SIZE] = {};
    if (!m_Msp.GetComPortPowerState(index, state)) return FALSE;
    c.Add(new CXmlTestReturnValue(0, "State", CString(), static_cast<LONG>(GetWordAt(state, 0)), FALSE));
    c.Add(new CXmlTestReturnValue(1, "Soft Time", CString(), static_cast<LONG>(GetWordAt(state, 4)), FALSE));
    c.AddBool(2, "Dir Voltage On", GetWordAt(state, 8) != 0);
    return TRUE;
}

BOOL CTestMessageHandler::PortPowerSwitch(Context& c, LONG) {
    // Argument 2 is optional: if it is missing, Bool gives FALSE and the third word passed to
    // WriteValue is 0.
    if (!c.Has(0) || !c.Has(1)) return c.Fail("Missing argument(s)");
    const long index = ComPortToMspIndex(c.Int(0));
    if (index < 0) return c.Fail("Invalid COM port");
    // Narrowed only after the negative check, since -1 as a BYTE would become 255 and look like a
    // port.
    const BYTE port = static_cast<BYTE>(index);
    if (c.Bool(1)) {
        m_Msp.WriteValue(port, 0, c.Bool(2) ? 1 : 0);
        m_Msp.SetPortMode(port, 0, 1);
    } else {
        // Switching off takes two calls, SelectPort and then SetPortOff for the same port.
        m_Msp.SelectPort(port);
        m_Msp.SetPortOff(port);
    }
    return TRUE;
}
