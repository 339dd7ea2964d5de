// The test-box server's engine: opens the drivers and the two sensor services the tests need,
// receives hardware test requests on the COM2 channel, hands each to the dispatcher and sends the
// response back; sends the feature message at start-up and on request.
//
// Threads: the worker (feature sends, requests, sleep) and the channel's own receiver and idle
// watch; the dialog's thread only sets the feature event and records keys. The worker reaches the
// dialog only through the debug sink, which posts to the dialog's window.
//
// The class sits in namespace benchlink: the communication server has an engine of the same name.
#pragma once

#include <functional>
#include <thread>

#include "common/ErrorLog.h"
#include "tools/benchlink/HardwareTestServer.h"

namespace benchlink {

class CCommunicationEngine : public CHardwareTestServer {
public:
    // The engine's events (auto-reset, not signalled at first).
    enum EventIndex : int {
        kEventRetransmit = 0,
        kEventXmlRequest = 1,
        kEventStop = 2,
        kEventIdle = 3,           // "__EvCommunicationIdle__", never set
        kEventComStatus = 4,      // "__EvComStatusChanged__", the channel's status event
        kEventFeature = 5,
        kEventLanTest = 6,        // the hidden "Test" button
        kEventCount = 8,          // 7 is not used
    };
    // The message types of the replies.
    static constexpr int kSystemMessage = 0;
    static constexpr int kXmlMessage = 4;
    // The sensor services' ProgIDs.
    static constexpr const char* kOxbelProgID = "busprobe.SensorService";
    static constexpr const char* kPulseProgID = "pulseprobe.SensorService";
    // The test log.
    static constexpr const char* kTestLogPath = "\\SD Card\\CommunicationTest.txt";

    CCommunicationEngine();
    // Stop(), then the events go.
    ~CCommunicationEngine() override;

    // Receives the debug messages (text, bAppend): the dialog posts them to its window. Set before
    // Init; without one, AddDebugMessage answers FALSE.
    using DebugSink = std::function<BOOL(const CString& text, BOOL bAppend)>;
    void SetDebugSink(DebugSink sink) { m_DebugSink = std::move(sink); }

    // Opens the drivers, starts the services and the worker, opens COM2 and schedules the feature
    // message; the initialised flag. Runs once (a second call answers the flag again).
    BOOL Init();
    // The button "Feature": the feature message goes out again.
    void RequestFeature();
    // Sets the stop event, ends every wait of a running test, joins the worker and closes both
    // channels. Safe to call more than once.
    void Stop();

    BOOL AddDebugMessage(const CString& text, BOOL bAppend) override;
    BOOL WriteTestLog(const CString& text, BOOL bTruncate) override;

    // Frames and sends one message on COM2; FALSE while the port is not open or the write failed.
    BOOL SendMessage(const CString& payload, int type, BOOL bCompress);
    BOOL IsPortOpen() const { return m_bPortOpen.load() ? TRUE : FALSE; }
    // The fixed feature text.
    static CString FormatFeatureMessage();

    // The hidden "Test" button: the worker runs the LAN test into a scratch response (the tests
    // run only on the worker, and the dialog never waits on the network).
    void RunLanTest();

    CChannelBase& GetRequestChannel() { return m_COM2Channel; }

    // Processes one queued request now, on the calling thread (the worker does this on its event;
    // the benchmark calls it directly). FALSE when nothing was queued.
    BOOL ProcessXmlRequest();

protected:
    // Opens the COM2 channel; messages go out while it is open.
    BOOL OpenComPort();

private:
    void WorkerProc();
    // After test 1240's response went out: asks sleep control for sleep, unless something holds it.
    void EnterSleep();
    void Report(const CString& text);

    CErrorLog m_ErrorLog;
    HANDLE m_hEvents[kEventCount] = {};
    std::atomic<BOOL> m_bPortOpen{FALSE};
    const BOOL m_bCompressResponses = FALSE;
    DebugSink m_DebugSink;
    std::thread m_Worker;
    BOOL m_bInitCalled = FALSE;
    BOOL m_bStopped = FALSE;
};

}  // namespace benchlink
