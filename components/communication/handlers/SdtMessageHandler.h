// The data-transfer handler: answers a PC program's "SdtCommand" (list the sessions, load one,
// hand out its definition, lookup table, metadata and records) from the session folders under the
// data root, read through the session reader. The communication engine parses the request, gives
// the response the request's ID, calls Dispatch on its worker thread, stamps the response's Time
// and sends it.
//
// Every answer fits one frame: range and list answers stop short of the frame's payload limit
// (lists keep the newest sessions), and an answer of one item that cannot fit is refused. The
// bound is the response as the engine writes it (Write(out, 0, 0)) plus kResponseReserve bytes for
// what is added after Dispatch (the Time stamp, an XML declaration).
#pragma once

#include <cstddef>
#include <vector>

#include "common/ChannelFrame.h"
#include "components/communication/handlers/SessionReader.h"
#include "components/communication/messages/SdtMessages.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CStorageManagerClient;

class CSdtMessageHandler {
public:
    // The commands of the data-transfer protocol.
    enum : LONG {
        SDT_LIST_SESSIONS = 10,
        SDT_LOAD_SESSION = 20,
        SDT_SESSION_DEFINITION = 30,
        SDT_XML_DEFINITION = 31,
        SDT_LOOKUP_TABLE = 32,
        SDT_METADATA = 40,
        SDT_RECORD = 50,
        SDT_RECORD_RANGE = 60,
    };

    // Bytes kept free below the frame's payload limit for what the engine adds to a response after
    // Dispatch.
    static constexpr size_t kResponseReserve = 1024;
    // The largest response Dispatch builds, as written by Write(out, 0, 0).
    static constexpr size_t kMaxResponseSize = ChannelFrame::kMaxPayload - kResponseReserve;

    CSdtMessageHandler();
    virtual ~CSdtMessageHandler();
    CSdtMessageHandler(const CSdtMessageHandler&) = delete;
    CSdtMessageHandler& operator=(const CSdtMessageHandler&) = delete;

    // The engine's storage-manager client (not owned; it outlives the handler's use of it). NULL:
    // the data root is "SD Card\Data" and no data file counts as active.
    void Init(CStorageManagerClient* pStorageManager);

    // Runs the command named by the request's Command value into the response; TRUE. FALSE when
    // either argument is NULL.
    BOOL Dispatch(CXmlSdtCommand* pCommand, CXmlSdtResponse* pResponse);

private:
    struct Request;
    using CommandFunction = void (CSdtMessageHandler::*)(const Request&, CXmlSdtResponse&);
    struct CommandRow {
        LONG lCommand;
        CommandFunction pFunction;
        BOOL bSizedByItself;  // keeps its answer within a frame while building it
    };
    static const CommandRow s_Commands[];

    void ListSessions(const Request& request, CXmlSdtResponse& response);
    void LoadSession(const Request& request, CXmlSdtResponse& response);
    void GetSessionDefinition(const Request& request, CXmlSdtResponse& response);
    void GetXmlDefinition(const Request& request, CXmlSdtResponse& response);
    void GetLookupTable(const Request& request, CXmlSdtResponse& response);
    void GetMetadata(const Request& request, CXmlSdtResponse& response);
    void GetRecord(const Request& request, CXmlSdtResponse& response);
    void GetRecordRange(const Request& request, CXmlSdtResponse& response);

    // Attaches a SessionContent for the request's session and loads the session in full into
    // index: the content, or NULL when it does not load (answered "Failed to load file" with
    // Success bLoadFailureSucceeds).
    CXmlSessionContent* LoadForContent(const Request& request, CXmlSdtResponse& response, CSessionIndex& index,
                                       BOOL bLoadFailureSucceeds);
    // Commands 31 and 32: one section of the first data file into the content.
    void GetSection(const Request& request, CXmlSdtResponse& response, BOOL (CSessionIndex::*read)(CString&),
                    void (CXmlSessionContent::*fill)(const CString&));

    // "SD Card\Data", or the storage manager's root folder.
    CString GetDataRoot();
    // The data files the storage manager is writing now (it may hold them open).
    std::vector<CString> GetActiveDataFiles();

    CStorageManagerClient* m_pStorageManager = nullptr;
    // The index of command 60, kept between requests.
    CSessionIndex m_CachedIndex;
};
