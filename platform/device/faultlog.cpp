/*
 * Turns a fault into one tab-separated log line and hands it to the "ERL1:" driver.
 * LogPlatformFault opens the driver, has FormatErrorLogLine build the text, sends it with a single
 * control call and closes the handle again, so no handle stays open between calls.
 */
#include "platform/device/faultlog.h"

#include <cstdio>

#include "platform/device/device.h"
#include "platform/board/drivers.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"

namespace platform {

namespace {

constexpr DWORD kWriteLineCode = 0x42001;  // "ERL1:": write one line

// A null text counts as empty. Trailing line ends go first, so "lost\r\n" becomes "lost" without
// two blanks behind it.
std::string CleanField(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    for (char& c : s) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return s;
}

}  // namespace

std::string FormatErrorLogLine(int level, const char* component, const char* className, const char* method,
                               const char* category, const char* text) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    // With a four-digit year and a three-digit level the head takes 51 characters plus the
    // terminator.
    char head[96];
    std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\t%03d\t0x%08X\t0x%08X\t", now.wYear,
                  now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, level,
                  static_cast<unsigned>(GetCurrentThreadId()), static_cast<unsigned>(GetTickCount()));
    return head + CleanField(component) + '\t' + CleanField(className) + '\t' + CleanField(method) + '\t' +
           CleanField(category) + '\t' + CleanField(text) + "\r\n";
}

bool LogPlatformFault(int level, const char* className, const char* method, const char* text) {
    HANDLE h = CreateFile("ERL1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::string line = FormatErrorLogLine(level, "Platform", className, method, "Error", text);
    DWORD answer = 0, returned = 0;
    // The length leaves out the terminating null. Only the call's success counts; answer and
    // returned are not read.
    BOOL ok = DeviceIoControl(h, kWriteLineCode, line.data(), static_cast<DWORD>(line.size()), &answer,
                              sizeof answer, &returned, nullptr);
    CloseHandle(h);
    return ok != FALSE;
}

}  // namespace platform
