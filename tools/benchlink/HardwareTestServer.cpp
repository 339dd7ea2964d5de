/*
 * Turns a test request into a response by table lookup: the request's text is parsed, its TestID
 * is matched against a constant table, and the matching member function runs with the arguments
 * and writes into the response. The response then becomes the XML payload to send. Handlers fetch
 * their inputs through the argument helpers, which report a missing or unreadable value by
 * returning FALSE. They pause through Wait, which shares one stop event with AbortWaits; once that
 * event is set, later waits end at once too, so the object can't run timed tests again.
 */
#include "tools/benchlink/HardwareTestServer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/SystemTime.h"
#include "platform/threads/sync.h"

// ---------------------------------------------------------------------------------------------
// The test table: every TestID the test box may send, with its handler. Any other number is
// answered "Not supported".

#define BENCHLINK_TEST(id, handler) {id, &CHardwareTestServer::handler}

// The dispatcher takes the first row with a matching number, so a second row for the same number
// would have no effect. A handler that serves several numbers receives the number as lTestID and
// tells its cases apart by it: 1401 to 1404 all reach TestSetLine. A new number therefore needs a
// row here and support in its handler.
const CHardwareTestServer::TestRow CHardwareTestServer::s_TestTable[] = {
    BENCHLINK_TEST(1000, TestLeds),
    BENCHLINK_TEST(1010, TestReadIdentification),
    BENCHLINK_TEST(1011, TestWriteIdentification),
    BENCHLINK_TEST(1020, TestVersions),
    BENCHLINK_TEST(1100, TestSetRegisterBits),
    BENCHLINK_TEST(1110, TestSetRegisterBits),
    BENCHLINK_TEST(1200, TestKernelSwitch),
    BENCHLINK_TEST(1210, TestKernelSwitch),
    BENCHLINK_TEST(1220, TestSetTime),
    BENCHLINK_TEST(1221, TestReadTime),
    BENCHLINK_TEST(1232, TestFiles),
    BENCHLINK_TEST(1233, TestFiles),
    BENCHLINK_TEST(1234, TestFram),
    BENCHLINK_TEST(1235, TestFiles),
    BENCHLINK_TEST(1236, TestGplInput),
    BENCHLINK_TEST(1240, TestWakeupAndSleep),
    BENCHLINK_TEST(1250, TestNotImplemented),
    BENCHLINK_TEST(1260, TestSupplies),
    BENCHLINK_TEST(1300, TestStartKeys),
    BENCHLINK_TEST(1301, TestKeyResult),
    BENCHLINK_TEST(1400, TestSetRegisterBits),
    BENCHLINK_TEST(1401, TestSetLine),
    BENCHLINK_TEST(1402, TestSetLine),
    BENCHLINK_TEST(1403, TestSetLine),
    BENCHLINK_TEST(1404, TestSetLine),
    BENCHLINK_TEST(1405, TestReadLine),
    BENCHLINK_TEST(1406, TestReadLine),
    BENCHLINK_TEST(1407, TestReadLine),
    BENCHLINK_TEST(1408, TestReadLine),
    BENCHLINK_TEST(1409, TestReadRegisterBits),
    BENCHLINK_TEST(1410, TestSetRegisterBits),
    BENCHLINK_TEST(1411, TestSetRegisterBits),
    BENCHLINK_TEST(1412, TestLoopback),
    BENCHLINK_TEST(1413, TestReadRegisterBits),
    BENCHLINK_TEST(1414, TestSetRegisterBits),
    BENCHLINK_TEST(1500, TestSetRegisterBits),
    BENCHLINK_TEST(1510, TestSetRegisterBits),
    BENCHLINK_TEST(1511, TestLoopback),
    BENCHLINK_TEST(1512, TestLoopback),
    BENCHLINK_TEST(1513, TestSetLine),
    BENCHLINK_TEST(1514, TestSetLine),
    BENCHLINK_TEST(1515, TestSetLine),
    BENCHLINK_TEST(1516, TestSetLine),
    BENCHLINK_TEST(1517, TestReadRegisterBits),
    BENCHLINK_TEST(1520, TestSetRegisterBits),
    BENCHLINK_TEST(1521, TestSetRegisterBits),
    BENCHLINK_TEST(1522, TestLoopback),
    BENCHLINK_TEST(1523, TestLoopback),
    BENCHLINK_TEST(1524, TestSetRegisterBits),
    BENCHLINK_TEST(1525, TestReadRegisterBits),
    BENCHLINK_TEST(1530, TestSetRegisterBits),
    BENCHLINK_TEST(1531, TestSetRegisterBits),
    BENCHLINK_TEST(1532, TestLoopback),
    BENCHLINK_TEST(1533, TestLoopback),
    BENCHLINK_TEST(1534, TestSetRegisterBits),
    BENCHLINK_TEST(1535, TestReadRegisterBits),
    BENCHLINK_TEST(1600, TestSetRegisterBits),
    BENCHLINK_TEST(1610, TestUartBt),
    BENCHLINK_TEST(1620, TestPulseSensor),
    BENCHLINK_TEST(1630, TestReadRegisterBits),
    BENCHLINK_TEST(1650, TestComPortPower),
    BENCHLINK_TEST(1651, TestComPortPower),
    BENCHLINK_TEST(1700, TestSetRegisterBits),
    BENCHLINK_TEST(1701, TestLan),
    BENCHLINK_TEST(1702, TestSetInstrumentFlag),
    BENCHLINK_TEST(1703, TestReadInstrumentFlag),
    BENCHLINK_TEST(1800, TestSetTestProperty),
    BENCHLINK_TEST(1801, TestSetTestProperty),
    BENCHLINK_TEST(1802, TestSetTestProperty),
    BENCHLINK_TEST(1810, TestAnalogInputs),
    BENCHLINK_TEST(1900, TestSetTestProperty),
    BENCHLINK_TEST(1901, TestSetTestProperty),
    BENCHLINK_TEST(1910, TestAnalogInputs),
    BENCHLINK_TEST(2000, TestDigitalLogic),
    BENCHLINK_TEST(2001, TestFrequency),
    BENCHLINK_TEST(2010, TestDigitalLogic),
    BENCHLINK_TEST(2011, TestFrequency),
    BENCHLINK_TEST(2100, TestDigitalLogic),
    BENCHLINK_TEST(2101, TestFrequency),
    BENCHLINK_TEST(2110, TestDigitalLogic),
    BENCHLINK_TEST(2111, TestFrequency),
    BENCHLINK_TEST(2210, TestCanSensor),
    BENCHLINK_TEST(2300, TestControlledPower),
    BENCHLINK_TEST(2301, TestControlledPower),
    BENCHLINK_TEST(2302, TestAnalogPower),
    BENCHLINK_TEST(2303, TestAnalogPower),
    BENCHLINK_TEST(2304, TestAnalogPower),
    BENCHLINK_TEST(2310, TestSetRegisterBits),
    BENCHLINK_TEST(2311, TestSetRegisterBits),
    BENCHLINK_TEST(2320, TestComPortPower),
    BENCHLINK_TEST(2321, TestComPortPower),
    BENCHLINK_TEST(2330, TestComPortPower),
    BENCHLINK_TEST(2331, TestComPortPower),
    BENCHLINK_TEST(2332, TestComPortPower),
    BENCHLINK_TEST(2400, TestControlledPower),
    BENCHLINK_TEST(2401, TestControlledPower),
    BENCHLINK_TEST(2402, TestAnalogPower),
    BENCHLINK_TEST(2403, TestAnalogPower),
    BENCHLINK_TEST(2404, TestAnalogPower),
    BENCHLINK_TEST(2410, TestComPortPower),
    BENCHLINK_TEST(2411, TestComPortPower),
    BENCHLINK_TEST(2420, TestComPortPower),
    BENCHLINK_TEST(2421, TestComPortPower),
    BENCHLINK_TEST(2430, TestComPortPower),
    BENCHLINK_TEST(2431, TestComPortPower),
    BENCHLINK_TEST(2440, TestComPortPower),
    BENCHLINK_TEST(2441, TestComPortPower),
    BENCHLINK_TEST(2500, TestRegisterBit3),
    BENCHLINK_TEST(2600, TestDisplay),
};

#undef BENCHLINK_TEST

// The header declares the table without a size, so the count can be computed only here, after the
// full definition; it follows the table when rows are added.
const int CHardwareTestServer::s_nTestTableRows = static_cast<int>(sizeof s_TestTable / sizeof s_TestTable[0]);

namespace {

// A whole decimal number in LONG range, blanks around it allowed; FALSE for anything else.
BOOL ParseWholeDecimal(CString text, LONG& value) {
    // Trimming comes first because strtoll would skip leading blanks but stop at trailing ones,
    // and the end check below would then refuse "12 ".
    text.Trim();
    // Without this test an empty text would pass as 0: strtoll reads nothing and leaves end on the
    // terminator.
    if (text.IsEmpty()) return FALSE;
    // strtoll sets errno on overflow but doesn't clear it on success, so an old error would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.GetString(), &end, 10);
    // The end check refuses trailing text: "12a" stops at 'a' and "0x10" at 'x'. The range check
    // is separate because 2147483648 fits a long long without error but is one above INT_MAX. On
    // failure value keeps what the caller put there.
    if (errno != 0 || end == nullptr || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return FALSE;
    value = static_cast<LONG>(parsed);
    return TRUE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CHardwareTestServer::CHardwareTestServer()
    : m_COM2Channel("COM2 Port", -1, kProgramComPort, 0) {
    // Manual reset, not signalled at first: one SetEvent releases every waiter and stays in force
    // for later waits. An auto-reset event would release one wait and let the next run its full
    // time.
    m_hAbortWaits = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CHardwareTestServer::~CHardwareTestServer() {
    AbortWaits();
    // The channels' threads end with the channels (the engine closes them before this runs).
    m_COM2Channel.Close();
    m_LanServerChannel.Close();
    // The event goes last, because Wait and AbortWaits use this handle without a lock.
    if (m_hAbortWaits != nullptr) CloseHandle(m_hAbortWaits);
}

BOOL CHardwareTestServer::WriteTestLog(const CString&, BOOL) { return FALSE; }

void CHardwareTestServer::AbortWaits() {
    if (m_hAbortWaits != nullptr) SetEvent(m_hAbortWaits);
}

// The sense is inverted: running into the timeout is the good case, and a signalled event or a
// failed wait gives FALSE. Wait(0) thus just asks whether the stop has been signalled. With no
// event there is no pause at all, and the test ends as if the engine were stopping.
BOOL CHardwareTestServer::Wait(DWORD ms) {
    if (m_hAbortWaits == nullptr) return FALSE;
    return WaitForSingleObject(m_hAbortWaits, ms) == WAIT_TIMEOUT ? TRUE : FALSE;
}

// Tells only that a row exists, not that the test can pass: 1250 is known, though its handler is
// TestNotImplemented.
BOOL CHardwareTestServer::IsKnownTest(LONG lTestID) {
    for (int i = 0; i < s_nTestTableRows; ++i)
        if (s_TestTable[i].lTestID == lTestID) return TRUE;
    return FALSE;
}

std::vector<LONG> CHardwareTestServer::GetKnownTests() {
    std::vector<LONG> ids;
    for (int i = 0; i < s_nTestTableRows; ++i) ids.push_back(s_TestTable[i].lTestID);
    return ids;
}

// A response is filled in on every path past the pointer check, so a refused or unknown test still
// gets an answer with its ID, time and result. For TestID " 1405 " the number becomes 1405, the
// row gives TestReadLine, and its return value decides both Success and the Info text.
BOOL CHardwareTestServer::ProcessTestRequest(CXmlTestRequest* pRequest, CXmlTestResponse* pResponse) {
    if (pRequest == nullptr || pResponse == nullptr) return FALSE;
    // A missing number or one that can't be read becomes -1, which has no row, so it is answered
    // like an unknown test.
    const LONG testID = GetRequestTestID(*pRequest);
    CString line;
    line.Format("Test %d: ", static_cast<int>(testID));
    AddDebugMessage(line, FALSE);
    BOOL result = FALSE;
    // One failed driver open or service start during initialisation blocks all tests here,
    // including those that don't use the failed part.
    if (!IsInitialised()) {
        pResponse->SetInfo("Test program failed to init");
    } else {
        // Has to come before the handler call: set afterwards, it would overwrite the handler's
        // own failure text.
        pResponse->SetInfo("Not supported");
        // The row is found first and called through its own pointer: GCC 12 with the bounds
        // sanitizer miscompiles a call through table[i].member (it re-reads a clobbered index).
        const TestRow* row = nullptr;
        for (const TestRow& candidate : s_TestTable) {
            if (candidate.lTestID == testID) {
                row = &candidate;
                break;
            }
        }
        if (row != nullptr) result = (this->*(row->pHandler))(testID, &pRequest->GetArguments(), pResponse);
        if (result) {
            // Replaces whatever Info text the handler left, so a successful handler can report
            // details only through return values.
            pResponse->SetInfo("OK");
            AddDebugMessage("OK\r\n", TRUE);
        } else {
            line.Format("Error: %s\r\n", pResponse->GetInfo().GetString());
            AddDebugMessage(line, TRUE);
        }
    }
    // Set after the test has run, so the time below marks the end of the test, not the arrival of
    // the request.
    pResponse->SetID(pRequest->GetID());
    // The response's time carries "Z": it is the UTC time.
    pResponse->SetTime(CSystemTime::GetCurrentTime());
    pResponse->SetSuccess(result);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Arguments

BOOL CHardwareTestServer::GetTextArgument(CXmlTestArguments* pArguments, LONG lID, CString& strValue) {
    // An argument that is present with an empty text counts as found. When it is missing, strValue
    // stays unchanged.
    if (pArguments == nullptr) return FALSE;
    const CXmlTestArgument* argument = pArguments->GetArgument(lID);
    if (argument == nullptr) return FALSE;
    strValue = argument->GetValue();
    return TRUE;
}

BOOL CHardwareTestServer::GetBoolArgument(CXmlTestArguments* pArguments, LONG lID, BOOL& bValue) {
    CString text;
    if (!GetTextArgument(pArguments, lID, text)) return FALSE;
    // The comparison is exact and the text isn't trimmed, so "TRUE", "1" and " true" all give
    // FALSE in bValue while the function still returns TRUE. The return value speaks only of
    // presence.
    bValue = text == "true" ? TRUE : FALSE;
    return TRUE;
}

BOOL CHardwareTestServer::GetLongArgument(CXmlTestArguments* pArguments, LONG lID, LONG& lValue) {
    CString text;
    // The text is parsed only if the argument exists. Callers can't tell a missing argument from a
    // malformed one, and in both cases lValue keeps its earlier value.
    return GetTextArgument(pArguments, lID, text) && ParseWholeDecimal(text, lValue) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// Messages

LONG GetRequestTestID(const CXmlTestRequest& request) {
    LONG id = -1;
    return ParseWholeDecimal(request.GetTestIDText(), id) ? id : -1;
}

BOOL ParseTestRequest(CXmlTestRequest& request, const CString& text) {
    // Clearing first keeps values of an earlier message out when the same request object is used
    // again.
    request.Clear();
    return ParseRemoteMessage(&request, text);
}

CString BuildTestResponsePayload(CXmlTestResponse& response) {
    // The test box reads Info and ReturnValues each on its own: only an empty one is left out.
    response.SetEmptyInfoEndsMembers(FALSE);
    CByteBuffer xml(1024);
    response.Write(xml, 0, 0);
    // The "11" stands directly before the XML declaration, so the payload as a whole is not an XML
    // document; a reader must step past those two characters first.
    CString payload("11<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    // The length is passed explicitly, so the copy doesn't depend on a terminating zero in the
    // buffer.
    payload.Append(reinterpret_cast<const char*>(xml.GetData()), static_cast<int>(xml.GetLength()));
    return payload;
}
