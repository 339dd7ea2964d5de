/*
 * Turns each log call into one text line and hands it to the driver in a single device call;
 * nothing is queued here. Both writer classes share the same helpers: format the line, send it,
 * return the driver's 32-bit answer. The device handle is the state everything depends on, so a
 * log call before a successful Open returns 0 and has no other effect, unless the constructor was
 * given a handle. CErrorLog may borrow a handle and closes only one it opened itself, while
 * CErrorLogA closes whatever it holds.
 */
#include "common/ErrorLog.h"

#include <string>

#include "platform/device/device.h"
#include "platform/board/drivers.h"
#include "platform/device/faultlog.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"

namespace errorlog_detail {

CString FormatLine(int level, const char* component, const char* className, const char* method,
                   const char* category, const char* text) {
    return CString(platform::FormatErrorLogLine(level, component, className, method, category, text).c_str());
}

// The length passed is that of the text alone, so the terminating zero is not sent. A driver
// answer of 0 looks the same to the caller as a failed write.
DWORD SendLine(HANDLE hDevice, const CString& line) {
    if (hDevice == nullptr || hDevice == INVALID_HANDLE_VALUE) return 0;
    DWORD answer = 0;
    DWORD returned = 0;
    if (!DeviceIoControl(hDevice, ERL_IOCTL_WRITE_LINE, const_cast<char*>(line.GetString()),
                         static_cast<DWORD>(line.GetLength()), &answer, sizeof(answer), &returned, nullptr)) {
        return 0;  // no retry: the caller sees 0 and GetLastError() tells why
    }
    // A short answer, say 2 of the 4 bytes, is reported as 0 rather than as a half-filled number.
    return returned == sizeof(answer) ? answer : 0;
}

// Turns INVALID_HANDLE_VALUE into null, so the writers need to test for one "no handle" value
// only.
HANDLE OpenDevice() {
    HANDLE h = CreateFile("ERL1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    return h;
}

}  // namespace errorlog_detail

// ---- CErrorLog ----

CErrorLog::CErrorLog(const CString& componentName, const CString& className, HANDLE hDevice)
    : m_hDevice(hDevice == INVALID_HANDLE_VALUE ? nullptr : hDevice),
      m_componentName(componentName),
      m_className(className) {}

// A borrowed handle stays open here. Its lender must keep it open for as long as this object
// writes.
CErrorLog::~CErrorLog() {
    if (m_bOwnsHandle && m_hDevice != nullptr) CloseHandle(m_hDevice);
}

// The first handle wins: an hShared passed while one is already held is ignored, and ownership
// stays as it was.
BOOL CErrorLog::Open(HANDLE hShared) {
    if (m_hDevice != nullptr) return TRUE;
    if (hShared != nullptr && hShared != INVALID_HANDLE_VALUE) {
        m_hDevice = hShared;
        m_bOwnsHandle = FALSE;
        return TRUE;
    }
    m_hDevice = errorlog_detail::OpenDevice();
    if (m_hDevice == nullptr) return FALSE;
    m_bOwnsHandle = TRUE;
    return TRUE;
}

// Common path of the five level methods. The class name is read at the time of the call, so
// SetClassName affects later lines only.
DWORD CErrorLog::Write(int level, const CString& methodSignature, const CString& category, const CString& text) {
    if (m_hDevice == nullptr) return 0;
    CString line = errorlog_detail::FormatLine(level, m_componentName.GetString(), m_className.GetString(),
                                               methodSignature.GetString(), category.GetString(), text.GetString());
    return errorlog_detail::SendLine(m_hDevice, line);
}

DWORD CErrorLog::LogDeepError(const CString& methodSignature, const CString& category, const CString& text) {
    return Write(ERRORLOG_LEVEL_DEEP_ERROR, methodSignature, category, text);
}

DWORD CErrorLog::LogWarning(const CString& methodSignature, const CString& category, const CString& text) {
    return Write(ERRORLOG_LEVEL_WARNING, methodSignature, category, text);
}

DWORD CErrorLog::LogInfo(const CString& methodSignature, const CString& category, const CString& text) {
    return Write(ERRORLOG_LEVEL_INFO, methodSignature, category, text);
}

DWORD CErrorLog::LogDebug(const CString& methodSignature, const CString& category, const CString& text) {
    return Write(ERRORLOG_LEVEL_DEBUG, methodSignature, category, text);
}

DWORD CErrorLog::LogError(const CString& methodSignature, const CString& category, const CString& text) {
    return Write(ERRORLOG_LEVEL_ERROR, methodSignature, category, text);
}

namespace {

// The block must have room for size bytes, which cannot be checked here. Fewer bytes than that,
// such as 60 of 220, give FALSE, and the block may then be partly filled.
BOOL ReadBlock(HANDLE hDevice, DWORD code, void* block, DWORD size) {
    if (hDevice == nullptr || block == nullptr) return FALSE;
    DWORD returned = 0;
    if (!DeviceIoControl(hDevice, code, nullptr, 0, block, size, &returned, nullptr)) return FALSE;
    return returned == size ? TRUE : FALSE;
}

}  // namespace

BOOL CErrorLog::GetStatistics(void* block) {
    return ReadBlock(m_hDevice, ERL_IOCTL_GET_STATISTICS, block, ERRORLOG_STATISTICS_SIZE);
}

BOOL CErrorLog::GetProperties(void* block) {
    return ReadBlock(m_hDevice, ERL_IOCTL_GET_PROPERTIES, block, ERRORLOG_PROPERTIES_SIZE);
}

// ---- CErrorLogA ----

CErrorLogA::~CErrorLogA() {
    if (m_hDevice != nullptr) CloseHandle(m_hDevice);
}

// The early return keeps a second call from overwriting, and so leaking, the open handle.
BOOL CErrorLogA::Open() {
    if (m_hDevice != nullptr) return TRUE;
    m_hDevice = errorlog_detail::OpenDevice();
    return m_hDevice != nullptr ? TRUE : FALSE;
}

// The component and class come with each call because this class stores neither.
DWORD CErrorLogA::LogInfo(const char* component, const char* className, const char* method, const char* category,
                          const char* text) {
    if (m_hDevice == nullptr) return 0;
    CString line = errorlog_detail::FormatLine(ERRORLOG_LEVEL_INFO, component, className, method, category, text);
    return errorlog_detail::SendLine(m_hDevice, line);
}
