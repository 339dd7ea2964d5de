// Process snapshots: the logger's own running programs, and their resident memory.
//
// A snapshot lists the processes whose executable lies in one of the folders where the logger's
// programs are found (platform::ProgramFolders): the hosts, deckscreen and the tools, not the rest
// of the machine. Entries come in ascending process id order.
#pragma once

#include <string>
#include <vector>

#include "platform/files/files.h"  // MAX_PATH, ERROR_NO_MORE_FILES
#include "platform/types/wintypes.h"

#define TH32CS_SNAPPROCESS 0x00000002u

struct PROCESSENTRY32 {
    DWORD dwSize;            // set by the caller to sizeof(PROCESSENTRY32)
    DWORD th32ProcessID;
    char szExeFile[MAX_PATH];  // the executable's file name, zero-terminated
};
typedef PROCESSENTRY32* LPPROCESSENTRY32;

// Takes a snapshot of the processes (only TH32CS_SNAPPROCESS is served; th32ProcessID is
// ignored). INVALID_HANDLE_VALUE with ERROR_INVALID_PARAMETER for other flags, or with
// ERROR_GEN_FAILURE when the process list cannot be read.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
// The first or the next entry of the snapshot. FALSE with ERROR_NO_MORE_FILES after the last one,
// ERROR_INVALID_PARAMETER when lppe is NULL or its dwSize is too small, ERROR_INVALID_HANDLE for a
// handle that is not a snapshot.
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
// Closes a snapshot (CloseHandle does the same).
BOOL CloseToolhelp32Snapshot(HANDLE hSnapshot);

namespace platform {

// Where built programs are looked for, in this order: $KELPSTREAM_BIN, the running program's
// folder, and the bin folder beside the platform library's folder.
std::vector<std::string> ProgramFolders();

// The resident memory (VmRSS) of a running process in kB, or -1 when no process of that id runs
// the executable named exeFile (it has ended, or its id now belongs to another program).
long ProcessResidentKB(DWORD processId, const char* exeFile);

}  // namespace platform
