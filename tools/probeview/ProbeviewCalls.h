// The main dialog's calls on the sensor manager, run on a call worker (gui/shell/CallWorker.h) so
// that the GUI thread never waits on probehubd: the worker makes the program's client (the local
// server "probehubd.SensorManager") on its own thread at its first request, bounds every call by
// the GUI call limit and connects afresh after a call that failed as a call.
#pragma once

#include <functional>
#include <memory>

#include "clients/ReconnectingCall.h"
#include "clients/SensorManagerClient.h"
#include "common/RecorderObjects.h"
#include "gui/shell/CallWorker.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace probeview {

struct SensorsAnswer {
    BOOL bCreated = FALSE;
    LONG lResult = RESULT_UNKNOWN_ERROR;
    std::shared_ptr<CXmlSensorInformation> info = std::make_shared<CXmlSensorInformation>();
};

struct GroupsAnswer {
    LONG lResult = RESULT_UNKNOWN_ERROR;
    std::shared_ptr<CRecorderSetup> setup = std::make_shared<CRecorderSetup>();
};

class CProbeviewCalls : public CCallWorker {
public:
    using Calls = CReconnectingCall<CSensorManagerClient>;
    CProbeviewCalls();
    ~CProbeviewCalls() override;

    // The error log the client writes to; call before Start().
    void Setup(HANDLE hErrorLog) { m_hErrorLog = hErrorLog; }

    BOOL LoadSensors(HWND target, std::function<void(SensorsAnswer&)> done);
    BOOL LoadGroupsSetup(HWND target, std::function<void(GroupsAnswer&)> done);
    // The test buttons: group 0's recording session; the results are only logged (by the client).
    BOOL StartRecordingSession(HWND target);
    BOOL EndRecordingSession(HWND target);
    BOOL CollectMeasuredData(HWND target);

protected:
    void OnThreadStart() override;
    void OnThreadEnd() override;

private:
    // On the worker thread: the client, created at the first call; FALSE when it cannot be.
    BOOL Connect();
    template <class Result>
    BOOL Run(HWND target, const char* key, std::function<void(Calls&, Result&)> work,
             std::function<void(Result&)> done);

    HANDLE m_hErrorLog = nullptr;
    std::unique_ptr<CErrorLog> m_log;
    std::unique_ptr<CSensorManagerClient> m_client;
    std::unique_ptr<Calls> m_calls;
};

}  // namespace probeview
