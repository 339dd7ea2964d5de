// The writers of the common error log.
//
// Every component, client wrapper and program writes its failures and notes as lines to the
// error-log driver "ERL1:", which stores them and counts them per level. A line is nine fields
// separated by tabs and ended by CR LF:
//   UTC time with milliseconds, level ("%03d"), thread id and tick count ("0x%08X"),
//   component, class, method signature, category, text.
// Levels: 0 deep error, 1 warning, 2 info, 3 debug, 4 error.
//
// Text is UTF-8 throughout, so a line is sent whole whatever characters it holds. A tab, CR or LF
// inside a field would break the line format for every reader of the log: a field's trailing CR
// and LF are dropped, and any other tab, CR or LF in it becomes a blank.
#pragma once

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// Control codes of "ERL1:".
enum : DWORD {
    ERL_IOCTL_WRITE_LINE = 0x42001,
    ERL_IOCTL_GET_STATISTICS = 0x42005,
    ERL_IOCTL_GET_PROPERTIES = 0x4200D,
};

enum : int {
    ERRORLOG_LEVEL_DEEP_ERROR = 0,
    ERRORLOG_LEVEL_WARNING = 1,
    ERRORLOG_LEVEL_INFO = 2,
    ERRORLOG_LEVEL_DEBUG = 3,
    ERRORLOG_LEVEL_ERROR = 4,
};

// Sizes of the driver's statistics block (five 32-bit words, then the UTF-16 paths of the log file
// on the SD card at byte 20 and in RAM at byte 120, 50 characters each with the terminating zero)
// and of its properties block (32-bit words; word n counts the lines of level n).
constexpr DWORD ERRORLOG_STATISTICS_SIZE = 220;
constexpr DWORD ERRORLOG_PROPERTIES_SIZE = 60;

class CErrorLog {
public:
    // hDevice: an "ERL1:" handle another object opened (not owned), or NULL (the rule).
    CErrorLog(const CString& componentName, const CString& className, HANDLE hDevice = nullptr);
    virtual ~CErrorLog();
    CErrorLog(const CErrorLog&) = delete;
    CErrorLog& operator=(const CErrorLog&) = delete;

    // TRUE at once when a handle is held. Uses hShared when given (not owned); otherwise opens
    // "ERL1:" itself and owns that handle. FALSE, with no handle, when the device cannot be opened.
    BOOL Open(HANDLE hShared = nullptr);
    // The handle in use (NULL when not open), to share with client wrappers and helper objects.
    HANDLE GetHandle() const { return m_hDevice; }
    // Objects that share one writer through a base class name themselves after construction.
    void SetClassName(const CString& className) { m_className = className; }
    const CString& GetClassName() const { return m_className; }
    const CString& GetComponentName() const { return m_componentName; }

    // One line of level 0, 1, 2, 3 and 4. Each returns the driver's 32-bit answer, 0 when nothing
    // was written (no handle, or the driver call failed).
    DWORD LogDeepError(const CString& methodSignature, const CString& category, const CString& text);
    DWORD LogWarning(const CString& methodSignature, const CString& category, const CString& text);
    DWORD LogInfo(const CString& methodSignature, const CString& category, const CString& text);
    DWORD LogDebug(const CString& methodSignature, const CString& category, const CString& text);
    DWORD LogError(const CString& methodSignature, const CString& category, const CString& text);

    // The driver's statistics block (ERRORLOG_STATISTICS_SIZE bytes); TRUE only when all of it came.
    BOOL GetStatistics(void* block);
    // The driver's properties block (ERRORLOG_PROPERTIES_SIZE bytes); TRUE only when all of it came.
    BOOL GetProperties(void* block);

private:
    DWORD Write(int level, const CString& methodSignature, const CString& category, const CString& text);

    HANDLE m_hDevice = nullptr;
    CString m_componentName;
    CString m_className;
    BOOL m_bOwnsHandle = FALSE;
};

// The writer for code that works with 8-bit strings. It always opens its own handle.
class CErrorLogA {
public:
    CErrorLogA() = default;
    virtual ~CErrorLogA();
    CErrorLogA(const CErrorLogA&) = delete;
    CErrorLogA& operator=(const CErrorLogA&) = delete;

    // Opens "ERL1:" (TRUE at once when already open); FALSE when it cannot be opened.
    BOOL Open();
    // One line of level 2. A NULL text counts as empty. Returns the driver's answer, 0 on failure.
    DWORD LogInfo(const char* component, const char* className, const char* method, const char* category,
                  const char* text);

private:
    HANDLE m_hDevice = nullptr;
};

namespace errorlog_detail {
// Builds one complete line (with its CR LF) in the line format; the fields are cleaned as above.
CString FormatLine(int level, const char* component, const char* className, const char* method,
                   const char* category, const char* text);
// Sends one line to the driver; the driver's answer when exactly 4 bytes came back, else 0.
DWORD SendLine(HANDLE hDevice, const CString& line);
// Opens "ERL1:" as the writers do; NULL when it cannot be opened.
HANDLE OpenDevice();
}  // namespace errorlog_detail
