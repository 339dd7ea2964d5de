/*
 * Collects error lines in a bounded memory queue and lets a background thread append them to a
 * file, so that reporting does not wait for the card. Report fills the queue, Run takes all of it
 * at once and writes it through AppendSdFile, and Flush waits for both to be done. One mutex
 * guards the queue, flags and counters, and one condition variable carries both "there is work"
 * and "work is finished".
 */
#include "tools/boardcheck/PageLogWriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/FileUtils.h"
#include "platform/device/device.h"
#include "platform/runtime/registry.h"
#include "platform/types/cstring.h"

namespace boardcheck {

std::string UtcStamp() {
    SYSTEMTIME st{};
    GetSystemTime(&st);
    char text[40];
    std::snprintf(text, sizeof text, "%.4d/%.2d/%.2d %.2d:%.2d:%.2d", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

bool ErrorLogEnabledInRegistry() {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Drivers\\BuiltIn\\MSP430", 0, 0, &key) != ERROR_SUCCESS) return false;
    // size goes in as the room available and comes back as the bytes stored, so it must be set
    // before the query.
    DWORD type = 0, value = 0, size = sizeof value;
    const LONG rc = RegQueryValueEx(key, "EnableErrorLog", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value == 1;
}

bool AppendSdFile(const std::string& fileName, const std::string& text, int maxBytes, const std::string& header) {
    const CString folder(kSdFolder);
    CString path = folder + "\\" + fileName.c_str();
    std::string whole = text;
    if (!header.empty()) {
        // The header counts towards the sum because it would be part of the append. With a limit
        // of 4194304, a file of 4194200 bytes and 150 bytes of header and text exceed it, so the
        // header goes in front.
        const LONGLONG length = GetFileLength(path);
        // A missing file, or one that this append restarts, begins with the header.
        if (length <= 0 || length + static_cast<LONGLONG>(header.size() + text.size()) > maxBytes) whole = header + text;
    }
    return WriteRotatingLog(folder, CString(fileName.c_str()), CString(whole.c_str()), FALSE, maxBytes) != FALSE;
}

CPageLogWriter::CPageLogWriter(std::string fileName, bool enabled, bool startWriter)
    : m_fileName(std::move(fileName)), m_enabled(enabled) {
    m_lastTick = GetTickCount();
    if (startWriter) StartWriter();
}

void CPageLogWriter::StartWriter() {
    // The joinable test makes a second call do nothing; assigning to a running std::thread would
    // end the program.
    if (m_enabled && !m_thread.joinable()) m_thread = std::thread([this] { Run(); });
}

CPageLogWriter::~CPageLogWriter() {
    {
        // The inner scope releases the mutex before the join; Run needs it to finish, so holding
        // it would deadlock. Lines still queued are written first if the thread was started.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

unsigned CPageLogWriter::WriteFailures() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writeFailures;
}

void CPageLogWriter::Report(const char* format, ...) {
    if (!m_enabled || format == nullptr || std::strlen(format) > 200) return;
    char message[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    const std::string stamp = UtcStamp();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the lock so elapsed times follow queue order. The unsigned difference survives
    // the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32.
    const DWORD now = GetTickCount();
    char line[256];
    // Cut at the line limit on purpose (below): the count it would have had is not needed.
    if (std::snprintf(line, sizeof line, "%s\t%u\t#MissingMsg:\t%u\tError:\t%s", stamp.c_str(),
                      static_cast<unsigned>(now - m_lastTick), m_missing, message) < 0)
        return;
    size_t length = std::strlen(line);
    // A line cut at the limit still ends its line.
    if (length == sizeof line - 1 && std::strcmp(line + length - 2, "\r\n") != 0) {
        // At length 255 the last two characters, at 253 and 254, are replaced.
        line[length - 2] = '\r';
        line[length - 1] = '\n';
    }
    // With 4000 bytes queued, a line of 120 is lost. m_lastTick stays, so the next accepted line's
    // time spans the lost ones.
    if (m_queue.size() + length > kErrorQueueBytes) {
        ++m_missing;
        return;
    }
    m_lastTick = now;
    m_missing = 0;
    m_queue.append(line, length);
    m_changed.notify_all();
}

void CPageLogWriter::Flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Without a thread nothing would empty the queue, so waiting could not end.
    if (!m_thread.joinable()) return;
    m_changed.wait(lock, [this] { return m_stop || (m_queue.empty() && !m_writing); });
}

void CPageLogWriter::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        // An empty queue here means the wait ended because of m_stop.
        if (m_queue.empty()) break;
        std::string text;
        text.swap(m_queue);
        // Set before unlocking: the queue is already empty, and Flush would otherwise return
        // during the write.
        m_writing = true;
        lock.unlock();
        const bool written = AppendSdFile(m_fileName, text, kErrorFileLimit);
        lock.lock();
        m_writing = false;
        if (!written) ++m_writeFailures;
        m_changed.notify_all();
        if (m_stop && m_queue.empty()) break;
    }
}

}  // namespace boardcheck
