// Small file helpers shared by the components, and the size-limited text log writer.
//
// Paths are device paths ("SD Card\Logs\CommunicationManager"). Text is UTF-8: lengths and size
// limits count bytes.
#pragma once

#include <string>
#include <vector>

#include "platform/types/cstring.h"
#include "platform/files/files.h"
#include "platform/types/wintypes.h"

// A name that stays inside its folder: not empty, no separator ('\\' or '/'), no zero character,
// not "." or "..". Names built from outside text (sensor IDs, session names asked for by a PC
// program) pass through here before they are joined to a folder.
bool IsPlainFileName(const CString& name);

// TRUE when the path exists and is not a folder.
BOOL FileExists(CString path);

// Makes a folder and every missing parent. TRUE when the path is (now) a folder; FALSE when it is a
// file, when a level cannot be made, or when the path has no backslash (or only a leading one) and
// does not exist.
BOOL CreateDirectoryPath(CString path);

// Opens `file`; while the open fails with a sharing violation (another writer holds the file),
// sleeps delayMs and tries again, at most `retries` more times. Any other failure ends at once.
// pError (optional) receives why the last attempt failed.
BOOL OpenFileWithRetry(CFile& file, CString path, UINT openFlags, int retries, int delayMs,
                       CFileException* pError = nullptr);

// Reads a whole small file (a stored block, a status or hash file) into `bytes`: Ok; CannotOpen
// when it cannot be opened for reading; TooLarge when it is longer than maxBytes; ReadFailed when
// a read ends before the file's length. Only Ok leaves anything in `bytes`.
enum class FileReadResult { Ok, CannotOpen, TooLarge, ReadFailed };
FileReadResult ReadWholeFile(const CString& path, size_t maxBytes, std::vector<BYTE>* bytes);

// The file's length in bytes, or -1 when it cannot be opened for reading (one attempt).
LONGLONG GetFileLength(CString path);

// Appends `text` to folder + "\" + fileName, making the folder when missing. When bRestart is TRUE,
// or when maxSize > 0 and the file (of at least one byte) plus the text would be longer than
// maxSize, the file is first copied to folder + "\_old_" + fileName (replacing an older copy) and
// started anew, so that at most two generations exist. The copy is on the medium (flushed, renamed
// into place, its folder flushed) before the file is emptied: after a power cut at any moment, the
// lines the file held on the medium are still in it or whole in the copy. A failed copy does not stop the new start. A file name that
// is not a plain name (it holds '\' or '/', is empty, "." or "..") is refused. FALSE when nothing
// could be written.
BOOL WriteRotatingLog(CString folder, CString fileName, const CString& text, BOOL bRestart, int maxSize);

// Copies every file of one folder, and its sub-folders with their files, into another folder
// (made when missing), replacing files of the same names. FALSE when the source is not a folder or
// any item could not be copied (the others are still copied).
BOOL CopyFolder(const CString& from, const CString& to);

// Copies as CopyFolder does, but so that a power cut at any moment leaves every target file with its
// old or its new content, never empty or torn: each file is read whole (at most
// kMaxAtomicCopyBytes) and written with platform::WriteFileAtomically (a flushed temporary renamed
// over the target, the folder flushed), and each folder the copy makes is flushed into its parent.
// Copying the same folder again after a cut completes the copy. FALSE when the source is not a
// folder or any item could not be copied (the others are still copied).
inline constexpr size_t kMaxAtomicCopyBytes = 16u * 1024u * 1024u;
BOOL CopyFolderAtomically(const CString& from, const CString& to);

// The resolved host path of an existing device path (links followed); empty when it cannot be
// resolved.
std::string ResolvedHostPath(const CString& devicePath);
// TRUE when the existing path lies inside the existing folder, both resolved (so a link that leads
// out of the folder is outside).
BOOL IsInsideFolder(const CString& path, const CString& folder);

// Deletes every file and folder inside the folder, then the folder itself, never following a link
// out of it. FALSE at the first entry that cannot be deleted (the rest stays).
BOOL DeleteFolderTree(const CString& folder);

// One entry of a folder listing.
struct CFileListEntry {
    CString name;    // file or folder name (callers may store the full path)
    FILETIME time;   // the time to sort by (callers store the creation time)
    DWORD flags;     // callers store the directory attribute bit
};

// Entries collected from a folder listing.
class CFileList {
public:
    int Add(const CString& name, const FILETIME& time, DWORD flags);
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    int GetSize() const { return GetCount(); }
    // NULL outside 0 .. count - 1.
    const CFileListEntry* GetAt(int index) const;
    void RemoveAll() { m_entries.clear(); }
    // Ascending time; equal times in ascending name order, compared as UTF-16 code units.
    BOOL SortByTime();

private:
    std::vector<CFileListEntry> m_entries;
};
