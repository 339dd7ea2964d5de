// The file-transfer handler: runs one "FTPCommand" of a PC program on the logger's volumes (list,
// information, get a part, put a part, make a folder, delete, move) and fills the "FTPResponse".
// The engine parses the request, checks that the channel holds device control, gives the response
// the request's ID, calls Dispatch on its worker thread with the channel's access level, stamps
// the response's Time and sends it.
//
// Paths are device paths whose first name is a volume: "SD Card", or, with "Enable FTP Full
// Access", "S-Flash", "S8F" and "Windows". A path is taken only when every name is a plain name
// (no ".", "..", control characters, wildcards, drive marks or temporaries of atomic writes) and
// the folder it lies in, links resolved, stays inside its volume; a final link is never followed.
// "\" lists the volumes only. Listing, information and download need access level 2; upload, new
// folder, delete and move, and every volume other than "SD Card", level 3.
//
// Uploads are atomic: a file's parts go to a temporary beside it (for command 22 starting as a copy
// of it), which replaces the file at the part with EOF. At most kMaxUploads run at once; one idle
// for kUploadIdleMs is dropped. Parts hold at most kMaxPartSize bytes.
//
// While "Protect Data Folder on FTP" is on and a recording session runs, every command at or below
// the data root is refused, except listing the root itself (one placeholder entry).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ChannelFrame.h"
#include "common/StorageObjects.h"
#include "components/communication/messages/FileTransferMessages.h"
#include "platform/files/files.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CStorageManagerClient;

class CFTPMessageHandler {
public:
    enum : LONG {
        FTP_LIST = 10,
        FTP_INFO = 11,
        FTP_GET = 20,
        FTP_PUT_NEW = 21,
        FTP_PUT_APPEND = 22,
        FTP_MAKE_FOLDER = 30,
        FTP_DELETE = 31,
        FTP_MOVE = 32,
    };
    // The largest part of a download, and the largest decoded or inflated part of an upload.
    static constexpr size_t kMaxPartSize = 256 * 1024;
    static constexpr size_t kMaxUploads = 4;
    static constexpr DWORD kUploadIdleMs = 10 * 60 * 1000;
    // A listing stops before its response would pass this size (the frame's payload limit less
    // room for the Time stamp and the XML declaration the engine adds).
    static constexpr size_t kMaxListingSize = ChannelFrame::kMaxPayload - 4096;

    CFTPMessageHandler();
    virtual ~CFTPMessageHandler();
    CFTPMessageHandler(const CFTPMessageHandler&) = delete;
    CFTPMessageHandler& operator=(const CFTPMessageHandler&) = delete;

    // The engine's storage-manager client (not owned); NULL: no recording session is ever seen.
    // Removes the leftover temporaries of uploads a handler before this one did not finish (its
    // process ended mid-upload) from the volumes.
    void Init(CStorageManagerClient* pStorageManager);
    // The millisecond tick the idle time of uploads is measured on (GetTickCount unless set).
    void SetTickSource(std::function<DWORD()> tick);
    // The settings, copied at every settings refresh: file parts are compressed by the handler only
    // when the engine does not compress whole frames.
    void SetSettings(BOOL bFullAccess, BOOL bProtectDataFolder, BOOL bEnableCompression);

    // Runs the request's command for a channel at accessLevel into the response; Success and, on
    // failure, Descr are always set. FALSE (nothing done) when either argument is NULL.
    BOOL Dispatch(CXmlFTPCommand* pCommand, CXmlFTPResponse* pResponse, long accessLevel);

    CFTPStatistics& GetStatistics() { return m_Statistics; }
    // The uploads under way.
    size_t GetUploadCount() const { return m_Uploads.size(); }
    // Ends every upload under way (their temporaries removed).
    void AbandonUploads();

    // A path argument split into its names; volume is the index of its volume (-1 for "\").
    struct DevicePath {
        std::vector<CString> names;
        CString text;  // "\name\name..." (names as given)
        CString key;   // the text in lower case: one upload per file however the PC spells it
        BOOL IsRoot() const { return names.empty(); }
        BOOL IsVolumeRoot() const { return names.size() == 1; }
    };
    // Splits text at either separator; FALSE for a name that is ".", "..", empty between
    // separators, longer than 255 bytes, or holds a control character, a wildcard, ':' or the
    // temporaries' name start.
    static BOOL ParsePath(const CString& text, DevicePath& path);

private:
    struct Upload {
        platform::ReplacementFile file;
        long lLastPart = -1;
        DWORD dwLastUse = 0;
    };
    struct Request;

    void List(Request& request);
    void Info(Request& request);
    void Get(Request& request);
    void Put(Request& request, BOOL bAppend);
    void MakeFolder(Request& request);
    void Delete(Request& request);
    void Move(Request& request);

    // The checks every path passes: valid, a volume the channel may reach, inside its volume,
    // not locked by the recorder. FALSE with the response answered.
    BOOL CheckPath(Request& request, const DevicePath& path, BOOL bRelatedLocks);
    // TRUE when the path's folder, links resolved, lies in its volume and the path itself is no
    // link.
    static BOOL IsConfined(const DevicePath& path);
    // The data root and whether a recording session runs (locked).
    void ReadDataRoot(DevicePath& root, BOOL& bLocked);
    void RemoveUpload(const CString& key);
    void DropIdleUploads();

    std::function<DWORD()> m_Tick;
    CStorageManagerClient* m_pStorageManager = nullptr;
    BOOL m_bFullAccess = FALSE;
    BOOL m_bProtectDataFolder = TRUE;
    BOOL m_bCompressContent = FALSE;
    CFTPStatistics m_Statistics;
    std::map<CString, std::unique_ptr<Upload>> m_Uploads;
    // A part's bytes (read for a download, decoded for an upload), kept between commands.
    std::vector<BYTE> m_Part;
};
