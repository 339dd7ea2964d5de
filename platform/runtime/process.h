// Programs: started by device path, waited for through their process handles.
//
// "X.exe" in the system folder "\Windows" is the built program X: it is looked for in
// $KELPSTREAM_BIN, then next to the running program, then in the build's bin folder (beside the
// folder of the platform library). Any other device path names an executable file in the device
// folder. The new program inherits the environment, so it works on the same device folder.
//
// A process handle is waitable (platform/threads/sync.h): it is signalled when the program has ended, and
// GetExitCodeProcess then gives its exit code (STILL_ACTIVE before). A program killed by a signal
// ends with 128 + the signal number, unless TerminateProcess gave the code.
#pragma once

#include <string>
#include <vector>

#include "platform/types/cstring.h"
#include "platform/threads/sync.h"
#include "platform/threads/thread.h"  // STILL_ACTIVE, CREATE_SUSPENDED
#include "platform/types/wintypes.h"

struct STARTUPINFO {  // accepted and ignored
    DWORD cb;
    DWORD dwFlags;
    WORD wShowWindow;
};
typedef STARTUPINFO* LPSTARTUPINFO;

struct PROCESS_INFORMATION {
    HANDLE hProcess;  // the process
    HANDLE hThread;   // its main thread: a second handle that is signalled when the process ends
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

#define CREATE_NEW_CONSOLE 0x00000010u
#define DETACHED_PROCESS 0x00000008u

// Starts the program lpApplicationName (a device path) with the arguments in lpCommandLine (the
// board's form: arguments only; words are split at blanks, double quotes group). With
// lpApplicationName NULL the first word of the command line is the program. Security attributes,
// handle inheritance, environment, current directory, start-up information and creation flags
// other than CREATE_SUSPENDED are accepted and ignored; CREATE_SUSPENDED fails with
// ERROR_NOT_SUPPORTED. FALSE with ERROR_FILE_NOT_FOUND when there is no such program.
// The caller closes both handles of *lpProcessInformation.
BOOL CreateProcess(LPCTSTR lpApplicationName, LPTSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                   LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                   LPVOID lpEnvironment, LPCTSTR lpCurrentDirectory, LPSTARTUPINFO lpStartupInfo,
                   LPPROCESS_INFORMATION lpProcessInformation);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Ends the program at once (SIGKILL); its exit code becomes uExitCode. TRUE also when it had
// already ended.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// The process id behind a process handle, 0 with ERROR_INVALID_HANDLE.
DWORD GetProcessId(HANDLE hProcess);

namespace platform {

// The host path of the program a device path names, "" when there is none (see above).
std::string ResolveProgram(const CString& devicePath);

// How a started program stands to the one that starts it.
enum class ProgramStart {
    // It shares this program's standard input, output and error, its session and process group.
    Attached,
    // Standard input, output and error are /dev/null, and it runs in a session (and process group)
    // of its own: a program that may outlive its starter (a local-server host started by
    // activation) neither keeps the starter's output pipes open nor gets its terminal's signals.
    Detached,
};

// Starts a program by device path with the given arguments; the process handle (close it with
// CloseHandle), or NULL with GetLastError() set (ERROR_FILE_NOT_FOUND, ERROR_NOT_ENOUGH_MEMORY,...).
HANDLE StartProgram(const CString& devicePath, const std::vector<CString>& args = {}, DWORD* processId = nullptr,
                    ProgramStart how = ProgramStart::Attached);

// Splits a command line into words: blanks separate, double quotes group (and are removed).
std::vector<CString> SplitCommandLine(const CString& commandLine);

}  // namespace platform
