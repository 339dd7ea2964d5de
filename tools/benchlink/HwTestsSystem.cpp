// System, storage and operator tests of the test-box server: identification, versions, clock,
// files, FRAM, wake-up and sleep, keys, LAN, the instrument-settings flag and the display.
//
// The board-facing bodies are the communication server's test handler's (RunBoardTest); what is
// benchlink's own is here: the clock set directly, the sleep request after the wake-up source,
// the key recorder of the dialog and the LAN server channel.
#include "common/SystemTime.h"
#include "platform/device/device.h"
#include "tools/benchlink/HardwareTestServer.h"

namespace {

// The key test's expected order is the order of CHardwareTestServer::KeyIndex.
int KeyIndexOf(UINT nVirtualKey) {
    switch (nVirtualKey) {
    case CHardwareTestServer::kKeyRight: return CHardwareTestServer::kKeyIndexRight;
    case CHardwareTestServer::kKeyLeft: return CHardwareTestServer::kKeyIndexLeft;
    case CHardwareTestServer::kKeyUp: return CHardwareTestServer::kKeyIndexUp;
    case CHardwareTestServer::kKeyDown: return CHardwareTestServer::kKeyIndexDown;
    case CHardwareTestServer::kKeyReturn: return CHardwareTestServer::kKeyIndexEnter;
    case CHardwareTestServer::kKeyEscape: return CHardwareTestServer::kKeyIndexEsc;
    default: return -1;
    }
}

}  // namespace

BOOL CHardwareTestServer::TestReadIdentification(LONG lTestID, CXmlTestArguments* pArguments,
                                                 CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestWriteIdentification(LONG lTestID, CXmlTestArguments* pArguments,
                                                  CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestVersions(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestSetTime(LONG, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    CString text;
    if (!GetTextArgument(pArguments, 0, text)) {
        pResponse->SetInfo("Missing argument");
        return FALSE;
    }
    // Only a real calendar time reaches the clock: a date like 2026-02-31 is refused, not rolled.
    CSystemTime time;
    if (!time.ParseISO8601(text) || !time.IsValid()) {
        pResponse->SetInfo("Parse time failed");
        return FALSE;
    }
    if (!SetSystemTime(&time.GetSystemTime())) {
        pResponse->SetInfo("SetSystemTime failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CHardwareTestServer::TestReadTime(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestFiles(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestFram(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestWakeupAndSleep(LONG lTestID, CXmlTestArguments* pArguments,
                                             CXmlTestResponse* pResponse) {
    // Only the request is set here: the engine sends the response first and then asks for sleep.
    if (!RunBoardTest(lTestID, pArguments, pResponse)) return FALSE;
    m_bSleepRequested = TRUE;
    return TRUE;
}

BOOL CHardwareTestServer::TestNotImplemented(LONG lTestID, CXmlTestArguments* pArguments,
                                             CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestStartKeys(LONG, CXmlTestArguments*, CXmlTestResponse*) {
    for (auto& pressed : m_bKeyPressed) pressed = FALSE;
    m_bKeySequenceError = FALSE;
    return TRUE;
}

BOOL CHardwareTestServer::TestKeyResult(LONG, CXmlTestArguments*, CXmlTestResponse* pResponse) {
    static const char* const kNames[kKeyIndexCount] = {"Right key", "Left key", "Up key",
                                                       "Down key",  "Enter key", "Esc key"};
    for (const auto& pressed : m_bKeyPressed)
        if (!pressed) m_bKeySequenceError = TRUE;
    for (int key = 0; key < kKeyIndexCount; ++key)
        pResponse->AddReturnValue(
            new CXmlTestReturnValue(key, kNames[key], CString(), m_bKeyPressed[key].load() ? 1L : 0L, TRUE));
    pResponse->AddReturnValue(
        new CXmlTestReturnValue(kKeyIndexCount, "Key Sequence", CString(), m_bKeySequenceError.load() ? 0L : 1L, TRUE));
    return TRUE;
}

void CHardwareTestServer::OnKeyEvent(UINT nVirtualKey, BOOL bDown) {
    if (!bDown) return;
    const int key = KeyIndexOf(nVirtualKey);
    if (key < 0) return;
    // In order: every key before it pressed, it and every key after it not yet.
    BOOL inOrder = TRUE;
    for (int k = 0; k < kKeyIndexCount; ++k)
        if ((k < key) != (m_bKeyPressed[k].load() != FALSE)) inOrder = FALSE;
    m_bKeyPressed[key] = TRUE;
    if (!inOrder) m_bKeySequenceError = TRUE;
}

BOOL CHardwareTestServer::TestLan(LONG, CXmlTestArguments*, CXmlTestResponse* pResponse) {
    CString address, failure;
    if (!CTestMessageHandler::HostAddress(address, failure)) {
        pResponse->SetInfo(failure);
        return FALSE;
    }
    pResponse->AddReturnValue(new CXmlTestReturnValue(0, "IP Address", CString(), address));
    // The LAN server channel starts anew as TCP server on the test port, without keep-alive.
    if (m_LanServerChannel.IsOpen()) m_LanServerChannel.Close();
    m_LanServerChannel.m_lPort = kLanServerPort;
    m_LanServerChannel.m_bKeepAliveDetect = FALSE;
    if (!m_LanServerChannel.Open()) {
        pResponse->SetInfo("Open LAN socket failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CHardwareTestServer::TestSetInstrumentFlag(LONG lTestID, CXmlTestArguments* pArguments,
                                                CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestReadInstrumentFlag(LONG lTestID, CXmlTestArguments* pArguments,
                                                 CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestDisplay(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::ParseMACAddress(const CString& text, BYTE (&address)[8]) {
    return CTestMessageHandler::ParseMACAddress(text, address);
}
