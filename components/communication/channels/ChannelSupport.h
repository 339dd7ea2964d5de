// What channels and routed COM ports share: their text log and their idle watch.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// A channel's or routed port's text log in "SD Card\Logs\CommunicationManager": every line begins
// with the UTC time (ISO 8601 with milliseconds) and a tab; the file is size-limited by the
// rotating writer. A line is dropped when the log is off or its lock is not had within 2000 ms.
class CChannelTextLog {
public:
    explicit CChannelTextLog(const CString& fileName);

    // enabled, file name and maximum size (below 1: no limit) together.
    void Set(BOOL enabled, const CString& fileName, long maxSize);
    BOOL IsEnabled();
    CString GetFileName();
    long GetMaxSize();
    // One line; restart starts the file anew (the old one kept aside).
    void Write(const CString& text, BOOL restart = FALSE);
    void Writef(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    CCriticalSection m_Lock;
    BOOL m_bEnabled = FALSE;
    long m_lMaxSize = -1;
    CString m_strFileName;
};

// The receiving and transmitting state of a channel or routed port, with the tick counts of the
// last received data and of the ends of the last transmission and reception. Each step answers
// whether the state changed, so that the owner signals only changes.
//
// Data that comes while receiving only marks that it came (a slow line hands over a frame in
// thousands of pieces, and reading the clock for each cost more than scanning them); the idle
// watch's poll stamps the time it finds the mark. So silence counts from the last poll that saw
// data, never from before the data.
class CActivityState {
public:
    CActivityState();

    bool RxStart();  // receiving; data came now
    bool RxEnd();    // not receiving; the end of reception is now (when it changed)
    bool TxStart();
    bool TxEnd();    // not transmitting; the end of transmission is now (when it changed)
    bool IsReceiving();
    bool IsTransmitting();
    // Receiving, with nothing received for `silenceMs` (the idle watch's poll).
    bool ReceivingButSilentFor(DWORD silenceMs);
    // FALSE while receiving or transmitting; else the milliseconds since the ends of the last
    // transmission and reception.
    BOOL GetIdleTimes(DWORD& transmitIdleMs, DWORD& receiveIdleMs);

private:
    std::mutex m_Lock;
    std::atomic<bool> m_bDataCame{false};
    std::atomic<bool> m_bReceiving{false};  // changed under the lock, read without it by RxStart
    bool m_bTransmitting = false;
    DWORD m_dwLastReceiveTick;
    DWORD m_dwTransmitEndTick;
    DWORD m_dwReceiveEndTick;
};

// The thread that ends a receiving state after silence: woken when reception starts, it calls
// `check` every 200 ms until `check` answers TRUE (reception ended), then sleeps until the next wake.
class CIdleWatch {
public:
    static constexpr DWORD kPollMs = 200;
    // Reception ends after this much silence.
    static constexpr DWORD kSilenceMs = 501;

    CIdleWatch() = default;
    ~CIdleWatch();
    CIdleWatch(const CIdleWatch&) = delete;
    CIdleWatch& operator=(const CIdleWatch&) = delete;

    void Start(std::function<BOOL()> check);
    void Wake();
    // Ends and joins the thread; the owner calls it before what `check` uses goes.
    void Stop();

private:
    void Run();

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bWoken = false;
    bool m_bStop = false;
    std::function<BOOL()> m_Check;
    std::thread m_Thread;
};
