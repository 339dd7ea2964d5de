/*
 * Serves test requests from a serial channel on one worker thread. The channel and the GUI only
 * set events; the worker takes a queued request, runs it, sends the response and, if a test asked
 * for it, puts the device to sleep afterwards. Init opens drivers and services, connects the
 * events, starts the worker and opens the port last, while Stop ends the worker before it closes
 * the channels. Most failures in Init only lower m_bInitialised and let it go on, so that requests
 * can still be answered.
 */
#include "tools/benchlink/CommunicationEngine.h"

#include "common/FileUtils.h"
#include "platform/files/files.h"
#include "platform/threads/sync.h"

namespace benchlink {

namespace {

// Board addresses the engine writes through the kernel I/O proxy.
constexpr LONG kOxbelPowerRegister = 0x400000;
constexpr BYTE kOxbelPowerBit = 0x01;
constexpr LONG kSleepRegisterA = 0x800000;
constexpr LONG kSleepRegisterB = 0xB00000;

}  // namespace

CCommunicationEngine::CCommunicationEngine() : m_ErrorLog("benchlink.exe", "CCommunicationEngine") {
    m_ErrorLog.Open();
    for (int i = 0; i < kEventCount; ++i) {
        const char* name = i == kEventIdle ? "__EvCommunicationIdle__" : i == kEventComStatus ? "__EvComStatusChanged__" : nullptr;
        // Auto-reset and initially not set: one wait consumes the signal, and several SetEvent
        // calls before that wait count as one. Only the idle and status events have names, by
        // which other processes can open them.
        m_hEvents[i] = CreateEvent(nullptr, FALSE, FALSE, name);
    }
}

CCommunicationEngine::~CCommunicationEngine() {
    // The worker waits on these handles and the channel sets them, so both have to end before the
    // handles are closed.
    Stop();
    for (HANDLE& event : m_hEvents) {
        if (event != nullptr) CloseHandle(event);
        event = nullptr;
    }
}

// May be called more than once: the dialog calls it and the destructor calls it again, when there
// is no thread left to join. It must not run on the worker itself, which it waits for.
void CCommunicationEngine::Stop() {
    if (m_hEvents[kEventStop] != nullptr) SetEvent(m_hEvents[kEventStop]);
    // The stop event is only seen between two jobs; this ends the waits inside a running one, so
    // that the join does not have to sit them out.
    AbortWaits();
    if (m_Worker.joinable()) m_Worker.join();
    // The channel's receiver sets the engine's events: it ends before they go.
    m_bPortOpen.store(FALSE);
    m_COM2Channel.Close();
    m_COM2Channel.SetChannelEvents(nullptr, nullptr);
    m_LanServerChannel.Close();
}

void CCommunicationEngine::Report(const CString& text) { AddDebugMessage(text, TRUE); }

BOOL CCommunicationEngine::AddDebugMessage(const CString& text, BOOL bAppend) {
    // Without a sink the text is dropped. The sink is called on the reporting thread, which is the
    // worker's for texts about requests.
    if (!m_DebugSink) return FALSE;
    return m_DebugSink(text, bAppend);
}

BOOL CCommunicationEngine::WriteTestLog(const CString& text, BOOL bTruncate) {
    // Starting a new log replaces the file as a whole, so a reader finds the old or the new
    // content but no half-written one. Appending below works on the existing file.
    if (bTruncate) return platform::WriteFileAtomically(kTestLogPath, text.GetString(), static_cast<size_t>(text.GetLength()));
    CFile file;
    if (!OpenFileWithRetry(file, kTestLogPath,
                           CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::shareDenyWrite | CFile::typeBinary,
                           0, 200))
        return FALSE;
    if (file.SeekToEnd() == CFile::kFailed || !file.Write(text.GetString(), static_cast<UINT>(text.GetLength()))) {
        file.Abort();
        return FALSE;
    }
    // Closing can fail too, so its answer decides whether the text counts as written.
    return file.Close();
}

CString CCommunicationEngine::FormatFeatureMessage() {
    CString text;
    // The 22 values must match the keys in order and type: %0.1f needs a double, so key 11 gets
    // 5.0 and reads "11=5.0". The last value is empty and the text ends with "80=".
    text.Format("360=%s;1=%s;2=%s;3=%s;4=%s;5=%s;6=%d;7=%d;10=%d;11=%0.1f;20=%s;21=%0.1f;30=%d;40=%s;41=%0.1f;"
                "50=%d;51=%d;52=%d;60=%s;61=%0.1f;70=%d;80=%s",
                "4826-48", "4826", "48", "KELPSTREAM", "KELPSTREAM Platform", "KELP", 1, 2, 1, 5.0, "1", 3.0, 0, "0",
                0.0, 1, 1, 0, "0", 0.0, 1, "");
    return text;
}

BOOL CCommunicationEngine::Init() {
    // A second call opens nothing again and reports the state the first one left.
    if (m_bInitCalled) return IsInitialised();
    m_bInitCalled = TRUE;
    // Starts as TRUE and is only lowered from here on, so one failed step is enough and later
    // successes cannot hide it.
    m_bInitialised.store(TRUE);
    Report("Init\r\n");

    if (!m_KernelIOProxy.Open()) {
        Report("Failed to open KernelIOProxy driver\r\n");
        m_bInitialised.store(FALSE);
    }
    m_KernelIOProxy.EnableWatchDog(FALSE);
    if (!m_MSPDriver.Open()) {
        Report("Failed to open MSP driver\r\n");
        m_bInitialised.store(FALSE);
    } else {
        m_MSPDriver.InitDriver();
    }
    // Reported only: without sleep control the engine still counts as initialised.
    if (!m_SleepControl.Open()) Report("Failed to create SleepControl");

    CString line;
    auto oxbel = std::make_unique<CSensorServiceComponent>("busprobe");
    if (oxbel->CreateInstance(kOxbelProgID, IID_ISensorService, FALSE)) {
        const LONG result = oxbel->Init();
        if (result != 0) {
            line.Format("Oxbel Init Failed (%d)\r\n", static_cast<int>(result));
            Report(line);
            m_bInitialised.store(FALSE);
        }
        // The bus stays unpowered until test 2210 switches it on.
        if (!m_KernelIOProxy.SetValue(kOxbelPowerRegister, 0, kOxbelPowerBit)) Report("Failed to set Oxbel Power\r\n");
        // The service is kept even when its Init failed; the failure shows in m_bInitialised.
        m_pOxbelService = std::move(oxbel);
    } else {
        Report("Failed to create Oxbel sensor service\r\n");
        m_bInitialised.store(FALSE);
    }

    auto pulse = std::make_unique<CSensorServiceComponent>("pulseprobe");
    if (pulse->CreateInstance(kPulseProgID, IID_ISensorService, FALSE)) {
        VARIANT parameters;
        VariantInit(&parameters);
        const LONG result = pulse->InitTestMode(&parameters);
        // Frees whatever the call may have left in the variant, also when it failed.
        VariantClear(&parameters);
        if (result != 0) {
            line.Format("QD40KM73 Init Failed (%d)\r\n", static_cast<int>(result));
            Report(line);
            m_bInitialised.store(FALSE);
        }
        m_pPulseService = std::move(pulse);
    } else {
        Report("Failed to create CoQD40KM73 sensor service\r\n");
        m_bInitialised.store(FALSE);
    }

    // The channel's notifications: status, feature request, test request and retransmission; the
    // others give none.
    HANDLE channelEvents[kChannelEventCount] = {};
    channelEvents[kChannelEventFeatureRequest] = m_hEvents[kEventFeature];
    channelEvents[kChannelEventTestQueued] = m_hEvents[kEventXmlRequest];
    channelEvents[kChannelEventRetransmit] = m_hEvents[kEventRetransmit];
    m_COM2Channel.SetChannelEvents(channelEvents, m_hEvents[kEventComStatus]);

    // Comes after the services and events are set up, since the worker uses them, and before the
    // port opens, so that a request arriving at once finds it waiting.
    m_Worker = std::thread([this] { WorkerProc(); });

    // The only failure that ends Init early: without a port there is nobody to send the feature
    // message to.
    if (!OpenComPort()) {
        Report("Failed to open comport\r\n");
        m_bInitialised.store(FALSE);
        return FALSE;
    }
    Report("Comport is open\r\n");
    // The first feature message goes out through the worker, like the requested ones.
    SetEvent(m_hEvents[kEventFeature]);
    return IsInitialised();
}

BOOL CCommunicationEngine::OpenComPort() {
    const BOOL open = m_COM2Channel.Open();
    m_bPortOpen.store(open);
    return open;
}

void CCommunicationEngine::RequestFeature() { SetEvent(m_hEvents[kEventFeature]); }

BOOL CCommunicationEngine::SendMessage(const CString& payload, int type, BOOL bCompress) {
    if (!IsPortOpen()) return FALSE;
    return m_COM2Channel.TransmitText(payload, type, bCompress);
}

void CCommunicationEngine::WorkerProc() {
    const HANDLE waits[5] = {m_hEvents[kEventStop], m_hEvents[kEventFeature], m_hEvents[kEventXmlRequest],
                             m_hEvents[kEventRetransmit], m_hEvents[kEventLanTest]};
    for (;;) {
        // If several events are set, the lowest index wins. Stop is index 0, so it goes ahead of
        // pending requests.
        const DWORD which = WaitForMultipleObjects(5, waits, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 + 1) {
            SendMessage(FormatFeatureMessage(), kSystemMessage, FALSE);
        } else if (which == WAIT_OBJECT_0 + 2) {
            ProcessXmlRequest();
        } else if (which == WAIT_OBJECT_0 + 3) {
            // Retransmission requests are accepted by the channel; nothing is sent again.
        } else if (which == WAIT_OBJECT_0 + 4) {
            // The button's test has no request to answer, so its response is filled in and thrown
            // away.
            CXmlTestResponse scratch;
            TestLan(1701, nullptr, &scratch);
        } else {
            return;  // stop, or the wait itself failed
        }
    }
}

BOOL CCommunicationEngine::ProcessXmlRequest() {
    CString text;
    const int left = m_COM2Channel.GetTestMessage(text);
    if (left < 0) return FALSE;
    // Several arrivals may have woken the worker only once, so it wakes itself while messages
    // remain. With three queued, the first pass leaves 2 and sets the event, the last leaves 0 and
    // does not. Stop and feature requests get their turn in between.
    if (left > 0) SetEvent(m_hEvents[kEventXmlRequest]);

    CXmlTestRequest request;
    CXmlTestResponse response;
    if (ParseTestRequest(request, text)) {
        ProcessTestRequest(&request, &response);
    } else {
        // A request that does not parse still gets a whole response that says why.
        response.SetTime(CSystemTime::GetCurrentTime());
        response.SetSuccess(FALSE);
        response.SetInfo("Parser error");
        Report("Error: Parser error\r\n");
    }
    SendMessage(BuildTestResponsePayload(response), kXmlMessage, m_bCompressResponses);
    // Sleep only after the response has been handed to the port.
    if (TakeSleepRequest()) EnterSleep();
    return TRUE;
}

void CCommunicationEngine::EnterSleep() {
    CString line;
    // If the query fails without setting a count, the log shows -1. Any count other than 0 cancels
    // the sleep.
    DWORD count = static_cast<DWORD>(-1);
    if (!m_SleepControl.GetSleeplessCount(&count) || count != 0) {
        line.Format("Cancel sleep, Sleepless count: %d", static_cast<int>(count));
        Report(line);
        WriteTestLog(line, FALSE);
        return;
    }
    m_KernelIOProxy.SetValue(kSleepRegisterA, 0xFF, 0);
    m_KernelIOProxy.SetValue(kSleepRegisterB, 0xFF, 0);
    DWORD granted = TRUE;
    // The return value tells whether the request could be made, granted whether it was allowed;
    // both have to be true for the quiet return below.
    if (!m_SleepControl.RequestSleep(&granted)) {
        line = "Cancel sleep, RequestSleep returned FALSE\r\n";
    } else if (!granted) {
        line = "Cancel sleep, RequestSleep was denied\r\n";
    } else {
        return;
    }
    Report(line);
    WriteTestLog(line, FALSE);
}

// The test runs on the worker, after any request it is busy with. Pressing the button twice before
// it starts gives one run.
void CCommunicationEngine::RunLanTest() { SetEvent(m_hEvents[kEventLanTest]); }

}  // namespace benchlink
