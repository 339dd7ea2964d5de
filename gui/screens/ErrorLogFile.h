// The error-log text files as the error-log viewer reads them: one line per entry, nine or more
// tab-separated fields (time, level, thread, tick count, module, class, method, category,
// message), lines ended by CR LF.
//
// Reading is bounded: at most the last kErrorLogReadLimit bytes of the file as it measured when it
// was opened, even while the log grows; the first (usually partial) line of a cut file is dropped.
// A line without CR LF at the end of what is read ends the file; an empty line is skipped.
#pragma once

#include <memory>
#include <vector>

#include "common/SystemTime.h"
#include "platform/types/cstring.h"

constexpr DWORD kErrorLogReadLimit = 20480;

// One parsed line.
class CErrorLogLine {
public:
    CErrorLogLine();
    // Fills the entry from a line; TRUE when nine fields were accepted (more are ignored). Field 0
    // must be a time of exactly 24 characters, field 1 a non-empty number.
    BOOL Parse(const CString& line);
    // Field n of a line; FALSE for n above 8 or a field that is refused.
    BOOL SetField(int n, const CString& text);

    CSystemTime m_time;
    LONG m_lLevel = 0;
    CString m_module;
    CString m_method;
    CString m_message;
};

struct ErrorLogLoad {
    BOOL bOpened = FALSE;
    std::vector<std::unique_ptr<CErrorLogLine>> entries;
    LONG lErrors = 0;
    LONG lWarnings = 0;
    LONG lInfos = 0;
};

// Reads the file at a device path: entries of level 1, 2 and 4 in file order, counted by level.
// A cut file ends with the viewer's warning entry about the partial load. Only regular files are
// read; bOpened FALSE when the file cannot be opened (missing, gone, a folder or a driver).
ErrorLogLoad LoadErrorLogFile(const CString& devicePath);

// The viewer's own note entry (current UTC time, module "deckscreen").
std::unique_ptr<CErrorLogLine> MakeViewerEntry(LONG level, const char* method, const CString& message);

// TRUE for a path the viewer may load from the file chooser: a file directly inside
// "SD Card\Logs" whose name begins with "Error Log".
BOOL IsChoosableLogPath(const CString& devicePath);
