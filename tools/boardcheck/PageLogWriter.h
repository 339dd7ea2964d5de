// The error file of one test page: "\SD CARD\" + its file name, written only while the registry
// value "EnableErrorLog" (DWORD) under HKEY_LOCAL_MACHINE "Drivers\BuiltIn\MSP430" is 1.
//
// Report builds one line (UTC time, ms since the previous line, the count of lines lost because the
// queue was full, the message), cut at 256 bytes, and queues it; a writer thread appends the queued
// lines to the file. The queue holds 4096 bytes: a line that does not fit is counted as lost and the
// next line that fits carries the count in its "#MissingMsg:" field. The file is bounded: past
// kErrorFileLimit bytes it is restarted and the previous one kept as "_old_" + its name. A write that
// fails (a full or missing card) is counted, not retried.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/types/wintypes.h"

namespace boardcheck {

constexpr char kSdFolder[] = "\\SD CARD";
constexpr int kErrorFileLimit = 1024 * 1024;
constexpr size_t kErrorQueueBytes = 4096;

// "%.4d/%.2d/%.2d %.2d:%.2d:%.2d" of the device clock's UTC time.
std::string UtcStamp();
// Whether the registry switch asks for error files.
bool ErrorLogEnabledInRegistry();

class CPageLogWriter {
public:
    // enabled: the registry switch, read once by the caller (ErrorLogEnabledInRegistry). Without
    // startWriter the lines stay queued until StartWriter.
    CPageLogWriter(std::string fileName, bool enabled, bool startWriter = true);
    void StartWriter();
    ~CPageLogWriter();
    CPageLogWriter(const CPageLogWriter&) = delete;
    CPageLogWriter& operator=(const CPageLogWriter&) = delete;

    // Queues one error line; nothing when disabled or when the format is longer than 200 characters.
    void Report(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Waits until the writer has written (or failed to write) everything queued so far.
    void Flush();

    bool Enabled() const { return m_enabled; }
    const std::string& FileName() const { return m_fileName; }
    unsigned WriteFailures() const;

private:
    void Run();

    const std::string m_fileName;
    const bool m_enabled;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_queue;
    bool m_stop = false;
    bool m_writing = false;
    unsigned m_missing = 0;
    unsigned m_writeFailures = 0;
    DWORD m_lastTick = 0;
    std::thread m_thread;
};

// Appends text to "\SD CARD\" + fileName, bounded at maxBytes (the older part kept as "_old_" +
// name). header is written first when the file is new or restarted. FALSE when nothing was written.
bool AppendSdFile(const std::string& fileName, const std::string& text, int maxBytes,
                  const std::string& header = std::string());

}  // namespace boardcheck
