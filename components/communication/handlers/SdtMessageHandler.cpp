#include "components/communication/handlers/SdtMessageHandler.h"

#include <algorithm>
#include <memory>

#include "clients/StorageManagerClient.h"
#include "common/ByteBuffer.h"
#include "common/FileUtils.h"
#include "common/IntegerText.h"
#include "common/StorageObjects.h"
#include "platform/files/files.h"

namespace {

const char kDefaultDataRoot[] = "SD Card\\Data";
const char kFailedToLoadFile[] = "Failed to load file";

// The storage manager keeps one session per recording group; a count beyond this is not one of its
// answers, and asking for each would keep the worker busy for nothing.
constexpr LONG kMaxStorageSessions = 64;

// Depths at which the response writes its parts (Write(out, 0, 0)): the attachments at 1, their
// Session and Record elements at 2 and 3.
constexpr int kSessionIndent = 2;
constexpr int kRecordIndent = 3;
// The line break written between two children.
constexpr size_t kLineBreak = 2;
// Room for what a list or range answer may still grow by after its items are counted: the tags of
// the list element that appears with its first item, and a Descr text.
constexpr size_t kAnswerSlack = 256;

// A number argument: a decimal integer, 0 for any other text.
LONG NumberArgument(const CString& text) {
    long value = 0;
    return ParseInteger(text, &value) ? static_cast<LONG>(value) : 0;
}

size_t WrittenSize(CXmlElement& element, int indent) {
    CByteBuffer out;
    element.Write(out, 0, indent);
    return static_cast<size_t>(out.GetLength());
}

// The Session element of a loaded index.
std::unique_ptr<CXmlSdtSession> MakeSession(const CSessionIndex& index) {
    auto session = std::make_unique<CXmlSdtSession>(index.GetSessionName(), index.IsActive());
    session->SetFormatVersion(index.GetFormatVersion());
    session->SetDateCreated(index.GetDateCreated());
    for (int i = 0; i < index.GetMetadataCount(); ++i) {
        LONG id = 0;
        CString name;
        if (index.GetMetadataInfo(i, id, name)) session->AddMetadataRecordInfo(new CXmlMetadataRecordInfo(id, name));
    }
    session->SetTotalRecordsSize(index.GetTotalRecordsSize());
    session->SetFirstRecord(index.GetFirstRecordNumber(), index.GetFirstRecordTime());
    session->SetLastRecord(index.GetLastRecordNumber(), index.GetLastRecordTime());
    return session;
}

void Answer(CXmlSdtResponse& response, BOOL success, const char* descr = nullptr) {
    response.SetSuccess(success);
    if (descr != nullptr) response.SetDescr(CString(descr));
}

}  // namespace

struct CSdtMessageHandler::Request {
    CString strSession;  // Arg1
    LONG lArg2 = 0;
    LONG lArg3 = 0;
};

// Commands not sized by themselves answer one item each, which Dispatch checks afterwards.
const CSdtMessageHandler::CommandRow CSdtMessageHandler::s_Commands[] = {
    {SDT_LIST_SESSIONS, &CSdtMessageHandler::ListSessions, TRUE},
    {SDT_LOAD_SESSION, &CSdtMessageHandler::LoadSession, FALSE},
    {SDT_SESSION_DEFINITION, &CSdtMessageHandler::GetSessionDefinition, FALSE},
    {SDT_XML_DEFINITION, &CSdtMessageHandler::GetXmlDefinition, FALSE},
    {SDT_LOOKUP_TABLE, &CSdtMessageHandler::GetLookupTable, FALSE},
    {SDT_METADATA, &CSdtMessageHandler::GetMetadata, FALSE},
    {SDT_RECORD, &CSdtMessageHandler::GetRecord, FALSE},
    {SDT_RECORD_RANGE, &CSdtMessageHandler::GetRecordRange, TRUE},
};

CSdtMessageHandler::CSdtMessageHandler() : m_CachedIndex(CString(), CString()) {}

CSdtMessageHandler::~CSdtMessageHandler() = default;

void CSdtMessageHandler::Init(CStorageManagerClient* pStorageManager) { m_pStorageManager = pStorageManager; }

BOOL CSdtMessageHandler::Dispatch(CXmlSdtCommand* pCommand, CXmlSdtResponse* pResponse) {
    if (pCommand == nullptr || pResponse == nullptr) return FALSE;
    Request request;
    request.strSession = pCommand->GetArg(1);
    request.lArg2 = NumberArgument(pCommand->GetArg(2));
    request.lArg3 = NumberArgument(pCommand->GetArg(3));

    const LONG command = pCommand->GetCommand();
    const auto row = std::find_if(std::begin(s_Commands), std::end(s_Commands),
                                  [command](const CommandRow& r) { return r.lCommand == command; });
    if (row == std::end(s_Commands)) {
        Answer(*pResponse, FALSE, "Unknown Command");
        return TRUE;
    }
    (this->*row->pFunction)(request, *pResponse);

    // One item too large for a frame (a huge metadata file or record) would never be sent, and
    // the PC program would wait for an answer in vain: it gets a refusal instead.
    if (!row->bSizedByItself && WrittenSize(*pResponse, 0) > kMaxResponseSize) {
        if (pResponse->GetSessions() != nullptr) pResponse->SetSessions(new CXmlSdtSessions());
        if (pResponse->GetSessionContent() != nullptr)
            pResponse->SetSessionContent(new CXmlSessionContent(request.strSession, FALSE));
        Answer(*pResponse, FALSE, "Answer exceeds the frame size");
    }
    return TRUE;
}

CString CSdtMessageHandler::GetDataRoot() {
    if (m_pStorageManager != nullptr) {
        CString folder;
        BOOL locked = FALSE;
        if (m_pStorageManager->GetRootFolder(folder, locked) == 0) return folder;
    }
    return CString(kDefaultDataRoot);
}

std::vector<CString> CSdtMessageHandler::GetActiveDataFiles() {
    std::vector<CString> files;
    if (m_pStorageManager == nullptr) return files;
    LONG count = 0;
    if (m_pStorageManager->GetNoOfSessions(&count) != 0) return files;
    count = std::min(count, kMaxStorageSessions);
    for (LONG i = 0; i < count; ++i) {
        CStorageSessionSummary summary;
        if (m_pStorageManager->GetSessionFileInfo(i, &summary) != 0) continue;  // that session is left out
        if (summary.GetActive() == 0 || summary.GetStoreToFile() == 0) continue;
        CString path;
        summary.GetFileName(path);
        files.push_back(path);
    }
    return files;
}

void CSdtMessageHandler::ListSessions(const Request&, CXmlSdtResponse& response) {
    const std::vector<CString> active = GetActiveDataFiles();
    const CString root = GetDataRoot();

    WIN32_FIND_DATA data;
    HANDLE find = FindFirstFile(root + "\\*.*", &data);
    if (find == INVALID_HANDLE_VALUE) {
        Answer(response, TRUE);
        return;
    }
    CFileList folders;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            folders.Add(CString(data.cFileName), data.ftCreationTime, data.dwFileAttributes);
    } while (FindNextFile(find, &data));
    FindClose(find);
    folders.SortByTime();
    auto* attached = new CXmlSdtSessions();
    response.SetSessions(attached);

    std::vector<std::unique_ptr<CXmlSdtSession>> found;
    for (int i = 0; i < folders.GetCount(); ++i) {
        CSessionIndex index(root, folders.GetAt(i)->name);
        if (index.Load(active, TRUE)) found.push_back(MakeSession(index));
    }

    // The newest sessions that fit one frame, still oldest first.
    size_t size = WrittenSize(response, 0) + kAnswerSlack;
    size_t keepFrom = found.size();
    while (keepFrom > 0) {
        const size_t item = WrittenSize(*found[keepFrom - 1], kSessionIndent) + kLineBreak;
        if (size + item > kMaxResponseSize) break;
        size += item;
        --keepFrom;
    }
    for (size_t i = keepFrom; i < found.size(); ++i) attached->AddSession(found[i].release());
    if (keepFrom > 0) {
        CString text;
        text.Format("Session list limited by the frame size: %d of %d sessions", static_cast<int>(found.size() - keepFrom),
                    static_cast<int>(found.size()));
        response.SetDescr(text);
    }
    Answer(response, TRUE);
}

void CSdtMessageHandler::LoadSession(const Request& request, CXmlSdtResponse& response) {
    auto* sessions = new CXmlSdtSessions();
    response.SetSessions(sessions);
    CSessionIndex index(GetDataRoot(), request.strSession);
    if (index.Load(GetActiveDataFiles(), FALSE))
        sessions->AddSession(MakeSession(index).release());
    else
        response.SetDescr(CString(kFailedToLoadFile));
    Answer(response, TRUE);
}

CXmlSessionContent* CSdtMessageHandler::LoadForContent(const Request& request, CXmlSdtResponse& response,
                                                       CSessionIndex& index, BOOL bLoadFailureSucceeds) {
    auto* content = new CXmlSessionContent(request.strSession, FALSE);
    response.SetSessionContent(content);
    index.Init(GetDataRoot(), request.strSession);
    if (index.Load(GetActiveDataFiles(), FALSE)) return content;
    Answer(response, bLoadFailureSucceeds, kFailedToLoadFile);
    return nullptr;
}

void CSdtMessageHandler::GetSessionDefinition(const Request& request, CXmlSdtResponse& response) {
    CSessionIndex index;
    CXmlSessionContent* content = LoadForContent(request, response, index, TRUE);
    if (content == nullptr) return;
    CString text;
    if (!index.GetXmlDefinition(text)) {
        Answer(response, FALSE, "Failed to read XML Definition from file");
        return;
    }
    content->SetXmlDefinition(text);
    if (!index.GetLookupTable(text)) {
        Answer(response, FALSE, "Failed to read Lookup Table from file");
        return;
    }
    content->SetLookupTable(text);
    Answer(response, TRUE);
}

void CSdtMessageHandler::GetXmlDefinition(const Request& request, CXmlSdtResponse& response) {
    GetSection(request, response, &CSessionIndex::GetXmlDefinition, &CXmlSessionContent::SetXmlDefinition);
}

void CSdtMessageHandler::GetLookupTable(const Request& request, CXmlSdtResponse& response) {
    GetSection(request, response, &CSessionIndex::GetLookupTable, &CXmlSessionContent::SetLookupTable);
}

void CSdtMessageHandler::GetSection(const Request& request, CXmlSdtResponse& response,
                                    BOOL (CSessionIndex::*read)(CString&), void (CXmlSessionContent::*fill)(const CString&)) {
    CSessionIndex index;
    CXmlSessionContent* content = LoadForContent(request, response, index, FALSE);
    if (content == nullptr) return;
    CString text;
    if (!(index.*read)(text)) {
        Answer(response, FALSE, "Failed to read data from file");
        return;
    }
    (content->*fill)(text);
    Answer(response, TRUE);
}

void CSdtMessageHandler::GetMetadata(const Request& request, CXmlSdtResponse& response) {
    CSessionIndex index;
    CXmlSessionContent* content = LoadForContent(request, response, index, FALSE);
    if (content == nullptr) return;
    CString packed;
    if (!index.GetMetadata(request.lArg2, packed)) {
        Answer(response, FALSE, "Failed to get metadata");
        return;
    }
    content->AddMetadataRecord(new CXmlMetadataRecord(request.lArg2, packed));
    Answer(response, TRUE);
}

void CSdtMessageHandler::GetRecord(const Request& request, CXmlSdtResponse& response) {
    CSessionIndex index;
    CXmlSessionContent* content = LoadForContent(request, response, index, FALSE);
    if (content == nullptr) return;
    const LONG number = request.lArg2;
    if (number < index.GetFirstRecordNumber() || number > index.GetLastRecordNumber()) {
        Answer(response, FALSE, "Invalid Record Number");
        return;
    }
    CSystemTime time;
    CString value;
    if (!index.GetRecord(number, time, value)) {
        Answer(response, FALSE, "Record is missing");
        return;
    }
    content->AddRecord(new CXmlSdtRecord(number, time, value));
    Answer(response, TRUE);
}

void CSdtMessageHandler::GetRecordRange(const Request& request, CXmlSdtResponse& response) {
    auto* content = new CXmlSessionContent(request.strSession, FALSE);
    response.SetSessionContent(content);
    LONG first = request.lArg2;
    LONG last = request.lArg3;

    // The cached index is loaded again for another session, for records beyond the ones it saw
    // (a session still recording), and when it holds nothing (its last load failed) or was made
    // for another data root.
    const CString root = GetDataRoot();
    if (m_CachedIndex.GetSessionName() != request.strSession || last > m_CachedIndex.GetLastRecordNumber() ||
        !m_CachedIndex.HasData() || m_CachedIndex.GetRootFolder() != root) {
        m_CachedIndex.Init(root, request.strSession);
        if (!m_CachedIndex.Load(GetActiveDataFiles(), FALSE)) {
            Answer(response, FALSE, kFailedToLoadFile);
            return;
        }
    }

    const LONG validFirst = m_CachedIndex.GetFirstRecordNumber();
    const LONG validLast = m_CachedIndex.GetLastRecordNumber();
    if (first < validFirst || last > validLast) {
        CString text;
        text.Format("Invalid Record Range: (%d, %d) (Valid range: (%d, %d))", static_cast<int>(first),
                    static_cast<int>(last), static_cast<int>(validFirst), static_cast<int>(validLast));
        response.SetDescr(text);
        first = std::max(first, validFirst);
        last = std::min(last, validLast);
    }

    // Records are added while the answer stays within one frame; the PC program asks again from
    // the first record it did not get.
    const size_t empty = WrittenSize(response, 0) + kAnswerSlack;
    size_t size = empty;
    for (LONGLONG number = first; number <= last; ++number) {
        const LONG n = static_cast<LONG>(number);
        CSystemTime time = CSystemTime::GetDefaultTime();
        CString value;
        if (!m_CachedIndex.GetRecord(n, time, value)) {
            time = CSystemTime::GetDefaultTime();
            value.Empty();
        }
        auto record = std::make_unique<CXmlSdtRecord>(n, time, value);
        size_t item = WrittenSize(*record, kRecordIndent) + kLineBreak;
        if (empty + item > kMaxResponseSize) {
            // A record that no answer could carry is answered as one that cannot be read, so that
            // a PC program fetching range by range gets past it.
            record = std::make_unique<CXmlSdtRecord>(n, CSystemTime::GetDefaultTime(), CString());
            item = WrittenSize(*record, kRecordIndent) + kLineBreak;
        }
        if (size + item > kMaxResponseSize) {
            if (response.GetDescr().IsEmpty()) {
                CString text;
                text.Format("Record Range limited by the frame size: (%d, %d)", static_cast<int>(first), n - 1);
                response.SetDescr(text);
            }
            break;
        }
        size += item;
        content->AddRecord(record.release());
    }
    Answer(response, TRUE);
}
