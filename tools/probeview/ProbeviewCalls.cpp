/*
 * Runs the main dialog's sensor-manager calls as jobs on the worker thread and turns their answers
 * into completions. A job connects if needed, works through m_calls and returns a completion that
 * holds the answer until done has had it. The log, the client and m_calls are made, used and
 * released on that thread alone, so they need no lock.
 */
#include "tools/probeview/ProbeviewCalls.h"

#include "common/SystemTime.h"

namespace probeview {

CProbeviewCalls::CProbeviewCalls() : CCallWorker("Sensor manager") {}

CProbeviewCalls::~CProbeviewCalls() {
    // Stopped here rather than left to the base class: once its destructor runs, this class's
    // members and its OnThreadEnd are gone.
    Stop();
}

void CProbeviewCalls::OnThreadStart() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

void CProbeviewCalls::OnThreadEnd() {
    // Letting the client go is a call on the host too: bounded like the others.
    platform::CallTimeoutScope bound(gui::GuiCallLimitMs());
    // Reverse order of making: m_calls works on the client and the log, and the client was given
    // the log's handle. COM goes last, as releasing the client needs it.
    m_calls.reset();
    m_client.reset();
    m_log.reset();
    CoUninitialize();
}

BOOL CProbeviewCalls::Connect() {
    // m_calls is set last and so marks a complete connection. When Create fails, the log and the
    // client stay and the next job tries again.
    if (m_calls) return TRUE;
    if (!m_log) {
        m_log = std::make_unique<CErrorLog>(CString(""), CString("CSensorManagerClient"));
        m_log->Open(m_hErrorLog);
    }
    if (!m_client) m_client = std::make_unique<CSensorManagerClient>(CString(""));
    platform::CallTimeoutScope bound(gui::GuiCallLimitMs());
    if (!m_client->Create(TRUE, m_log->GetHandle())) return FALSE;
    m_calls = std::make_unique<Calls>(*m_client, *m_log, "Sensor manager", "CSensorMonitorDlg");
    return TRUE;
}

template <class Result>
BOOL CProbeviewCalls::Run(HWND target, const char* key, std::function<void(Calls&, Result&)> work,
                          std::function<void(Result&)> done) {
    return Post(target, CString(key), [this, work = std::move(work), done = std::move(done)]() -> CallCompletion {
        // Shared, as the job is over before the completion runs.
        auto result = std::make_shared<Result>();
        if (Connect()) {
            platform::CallTimeoutScope bound(gui::GuiCallLimitMs());
            work(*m_calls, *result);
        } else {
            // work is skipped but done still runs, so it must look at lResult before using the
            // answer.
            result->lResult = RESULT_COM_CREATE_FAILED;
        }
        if (!done) return CallCompletion();
        return [result, done]() { done(*result); };
    });
}

// Not done through Run() because the answer also carries bCreated. done must not be empty here: it
// is called without the test that Run() makes.
BOOL CProbeviewCalls::LoadSensors(HWND target, std::function<void(SensorsAnswer&)> done) {
    return Post(target, CString("sensors"), [this, done = std::move(done)]() -> CallCompletion {
        auto answer = std::make_shared<SensorsAnswer>();
        answer->bCreated = Connect();
        if (answer->bCreated) {
            platform::CallTimeoutScope bound(gui::GuiCallLimitMs());
            CXmlSensorInformation* info = answer->info.get();
            answer->lResult = (*m_calls)([info](CSensorManagerClient& c) { return c.GetSensorInformationObject(info); });
        } else {
            answer->lResult = RESULT_COM_CREATE_FAILED;
        }
        return [answer, done]() { done(*answer); };
    });
}

BOOL CProbeviewCalls::LoadGroupsSetup(HWND target, std::function<void(GroupsAnswer&)> done) {
    return Run<GroupsAnswer>(
        target, "groups",
        [](Calls& calls, GroupsAnswer& a) {
            CRecorderSetup* setup = a.setup.get();
            a.lResult = calls([setup](CSensorManagerClient& c) { return c.GetGroupsSetupObject(setup); });
        },
        std::move(done));
}

namespace calls {
// For calls with no answer but a code; Run() itself needs just lResult.
struct Plain {
    LONG lResult = RESULT_UNKNOWN_ERROR;
};
}  // namespace calls

// The test buttons have only 50000 and 5000 for these calls: a session of group 0 at an interval
// of 50 s starting 5 s from now (recording on the SD card not aborting it), and a collection of the
// values measured 5 s from now.
BOOL CProbeviewCalls::StartRecordingSession(HWND target) {
    return Run<calls::Plain>(
        target, "",
        [](Calls& calls, calls::Plain& a) {
            a.lResult = calls([](CSensorManagerClient& c) {
                // Read on the worker when the call is made, so time spent waiting for the thread
                // does not use up the 5 s.
                CSystemTime at = CSystemTime::GetCurrentTime().Plus(5000);
                return c.StartRecordingSession(0, 50000.0f / 1000.0f, at, FALSE);
            });
        },
        {});
}

BOOL CProbeviewCalls::EndRecordingSession(HWND target) {
    return Run<calls::Plain>(
        target, "",
        [](Calls& calls, calls::Plain& a) {
            a.lResult = calls([](CSensorManagerClient& c) { return c.EndRecordingSession(0); });
        },
        {});
}

BOOL CProbeviewCalls::CollectMeasuredData(HWND target) {
    return Run<calls::Plain>(
        target, "",
        [](Calls& calls, calls::Plain& a) {
            a.lResult = calls([](CSensorManagerClient& c) {
                CSystemTime at = CSystemTime::GetCurrentTime().Plus(5000);
                return c.CollectMeasuredData(0, at);
            });
        },
        {});
}

}  // namespace probeview
