/*
 * Writes time-stamped log lines and keeps track of when a line is receiving, sending or idle.
 * Incoming data opens the receiving state through RxStart, but no data closes it. For that, a
 * polling thread calls the owner's check, which can ask ReceivingButSilentFor and then end the
 * state. The owner connects the two classes: Start comes first, Wake follows when reception
 * begins, and Stop must come before anything the check uses is destroyed.
 */
#include "components/communication/channels/ChannelSupport.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "common/FileUtils.h"
#include "common/SystemTime.h"
#include "platform/device/device.h"

namespace {
const char kLogFolder[] = "SD Card\\Logs\\CommunicationManager";
constexpr DWORD kLogLockMs = 2000;
}  // namespace

CChannelTextLog::CChannelTextLog(const CString& fileName) : m_strFileName(fileName) {}

void CChannelTextLog::Set(BOOL enabled, const CString& fileName, long maxSize) {
    CSingleLock lock(&m_Lock, TRUE);
    m_bEnabled = enabled;
    m_strFileName = fileName;
    m_lMaxSize = maxSize;
}

BOOL CChannelTextLog::IsEnabled() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_bEnabled;
}

CString CChannelTextLog::GetFileName() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_strFileName;
}

long CChannelTextLog::GetMaxSize() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_lMaxSize;
}

void CChannelTextLog::Write(const CString& text, BOOL restart) {
    if (!m_Lock.Lock(kLogLockMs)) return;
    // Tested again although Writef has asked already, since the setting may have changed after
    // that lock was released.
    if (m_bEnabled) {
        const CString line = CSystemTime::GetCurrentTime().FormatISO8601(TRUE) + "\t" + text;
        WriteRotatingLog(kLogFolder, m_strFileName, line, restart, static_cast<int>(m_lMaxSize));
    }
    m_Lock.Unlock();
}

void CChannelTextLog::Writef(const char* format, ...) {
    if (!IsEnabled()) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves `args` for
    // the real formatting.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        va_end(args);
        return;
    }
    std::vector<char> text(static_cast<size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    Write(CString(text.data(), needed));
}

CActivityState::CActivityState() {
    // Idle times count from construction until the first real transfer ends.
    const DWORD now = GetTickCount();
    m_dwLastReceiveTick = now;
    m_dwTransmitEndTick = now;
    m_dwReceiveEndTick = now;
}

bool CActivityState::RxStart() {
    // Set before the quick return, so that data arriving during reception is noted without taking
    // the lock.
    m_bDataCame.store(true, std::memory_order_relaxed);
    if (m_bReceiving.load()) return false;
    std::lock_guard<std::mutex> g(m_Lock);
    // Asked again under the lock, because another thread may have started reception since the
    // first look.
    if (m_bReceiving) return false;
    m_bReceiving = true;
    m_dwLastReceiveTick = GetTickCount();
    // The tick above already covers this data; a mark left standing would make the first poll
    // count it as newer.
    m_bDataCame.store(false, std::memory_order_relaxed);
    return true;
}

bool CActivityState::RxEnd() {
    std::lock_guard<std::mutex> g(m_Lock);
    if (!m_bReceiving) return false;
    m_bReceiving = false;
    m_dwReceiveEndTick = GetTickCount();
    return true;
}

bool CActivityState::TxStart() {
    std::lock_guard<std::mutex> g(m_Lock);
    const bool changed = !m_bTransmitting;
    m_bTransmitting = true;
    return changed;
}

bool CActivityState::TxEnd() {
    std::lock_guard<std::mutex> g(m_Lock);
    if (!m_bTransmitting) return false;
    m_bTransmitting = false;
    m_dwTransmitEndTick = GetTickCount();
    return true;
}

bool CActivityState::IsReceiving() {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_bReceiving;
}

bool CActivityState::IsTransmitting() {
    std::lock_guard<std::mutex> g(m_Lock);
    return m_bTransmitting;
}

bool CActivityState::ReceivingButSilentFor(DWORD silenceMs) {
    std::lock_guard<std::mutex> g(m_Lock);
    if (!m_bReceiving) return false;
    const DWORD now = GetTickCount();
    if (m_bDataCame.exchange(false, std::memory_order_relaxed)) m_dwLastReceiveTick = now;
    // With 501 ms asked for and data last seen by the poll at 1000, the polls at 1200 and 1400
    // answer false and the one at 1600 true. Unsigned subtraction stays right when the tick count
    // wraps.
    return now - m_dwLastReceiveTick >= silenceMs;
}

BOOL CActivityState::GetIdleTimes(DWORD& transmitIdleMs, DWORD& receiveIdleMs) {
    std::lock_guard<std::mutex> g(m_Lock);
    if (m_bReceiving || m_bTransmitting) return FALSE;
    const DWORD now = GetTickCount();
    transmitIdleMs = now - m_dwTransmitEndTick;
    receiveIdleMs = now - m_dwReceiveEndTick;
    return TRUE;
}

CIdleWatch::~CIdleWatch() { Stop(); }

void CIdleWatch::Start(std::function<BOOL()> check) {
    // An earlier thread must be joined first: assigning to a std::thread that is still joinable
    // ends the program.
    Stop();
    std::lock_guard<std::mutex> g(m_Lock);
    m_Check = std::move(check);
    m_bStop = false;
    m_bWoken = false;
    m_Thread = std::thread([this] { Run(); });
}

void CIdleWatch::Wake() {
    {
        std::lock_guard<std::mutex> g(m_Lock);
        // The flag outlasts the notification, so a wake that comes during polling starts another
        // round afterwards.
        m_bWoken = true;
    }
    m_Changed.notify_all();
}

void CIdleWatch::Stop() {
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_bStop = true;
    }
    m_Changed.notify_all();
    // Joined without the lock, which Run needs in order to see m_bStop. The check itself must not
    // call Stop, as a thread cannot join itself.
    if (m_Thread.joinable()) m_Thread.join();
}

void CIdleWatch::Run() {
    std::unique_lock<std::mutex> g(m_Lock);
    for (;;) {
        m_Changed.wait(g, [this] { return m_bStop || m_bWoken; });
        if (m_bStop) return;
        m_bWoken = false;
        for (;;) {
            // Only a stop ends this wait early; a wake does not shorten the poll interval.
            if (m_Changed.wait_for(g, std::chrono::milliseconds(kPollMs), [this] { return m_bStop; })) return;
            // The check takes the owner's locks: never under ours.
            g.unlock();
            const BOOL ended = m_Check();
            g.lock();
            if (ended) break;
        }
    }
}
