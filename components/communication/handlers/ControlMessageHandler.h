// The control message handler: runs the commands of a "Control" request from a PC program and
// fills the reply's "Response". It owns the rules of the control protocol: the command table,
// which channel holds device control (the master channel), the access level each channel was
// granted, passwords, and the flags that tell the communication engine what to do after the reply.
//
// The communication engine derives from this class and supplies what the handler cannot do itself:
// queueing notifications, reacting to the flash worker, naming channels and keeping each channel's
// access level. The commands that drive the recorder, the configuration and the storage live in
// ControlCommands.cpp; the short ones and the shared rules in ControlMessageHandler.cpp.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/ReconnectingCall.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "common/ErrorLog.h"
#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "common/RecorderObjects.h"
#include "common/SystemTime.h"
#include "components/communication/messages/ControlMessages.h"
#include "platform/threads/critsec.h"
#include "platform/threads/sync.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlNotification.h"
#include "xmlmodel/XmlSensorInformation.h"

// The reply slots the handler attaches its cached documents to (written after the StatusCode in
// this order; the engine clears every slot after sending).
constexpr int kReplySlotConfig = XML_DEVICE_SLOT7;
constexpr int kReplySlotSensorInformation = XML_DEVICE_SLOT9;
constexpr int kReplySlotLayout = XML_DEVICE_SLOT10;

// A request with more commands than this is not run: ProcessControlMessage returns FALSE and the
// engine answers StatusCode 41, as for a request that does not parse.
constexpr int kMaxControlCommands = 100;
// A list argument with more items than this is a parse error.
constexpr int kMaxControlListItems = 64;
// Channels that may take device control with command 301.
constexpr int kMaxControlChannel = 3;
// Granted access levels are kept within what the configuration writer can carry (4 bits).
constexpr long kMaxAccessLevel = 15;

// Notification targets besides a channel index.
constexpr int kNotifyAnyChannel = -1;          // every ready channel that wants them, and the master
constexpr int kNotifyAnyButMasterChannel = -2;

// Everything a command operation works on: the channel it came on (and whether that channel holds
// device control), the request, the command, its Return and the reply document.
struct CControlCommandContext {
    int nChannel = -1;
    BOOL bIsMaster = FALSE;
    CXmlControl* pRequest = nullptr;
    CXmlCommand* pCommand = nullptr;
    CXmlReturn* pReturn = nullptr;
    CXmlDevice* pReply = nullptr;
};

class CControlMessageHandler {
public:
    CControlMessageHandler();
    virtual ~CControlMessageHandler();
    CControlMessageHandler(const CControlMessageHandler&) = delete;
    CControlMessageHandler& operator=(const CControlMessageHandler&) = delete;

    // --- Supplied by the engine (slot order) ---
    // Takes the notification and queues it for that channel or for target -1 / -2.
    virtual BOOL AddNotification(CXmlNotification* pNotification, int nChannel) = 0;
    // TRUE when the flash worker starts, FALSE when it ends (the engine then applies a pending
    // settings refresh and checks the drives).
    virtual void SetFlashInProgress(BOOL bInProgress) = 0;
    // The channel's name; "No Info" when the index names no channel.
    virtual CString GetChannelName(int nChannel) = 0;
    // The access level granted on that channel (0 when nothing was granted or there is no such
    // channel), and its change by command 110. Kept by the channel, so it is reset when the peer goes.
    virtual long GetChannelAccessLevel(int nChannel) = 0;
    virtual void SetChannelAccessLevel(int nChannel, long lLevel) = 0;

    // Runs every command of the request in document order and fills the reply: the handler's own
    // "To" and "Response" elements are emptied, filled and attached to the reply's slots, and its
    // "Time" is set. FALSE (and no command run) when the request holds more than
    // kMaxControlCommands commands: the engine answers it with StatusCode 41. The engine detaches
    // the slots after sending (ClearAttachments).
    BOOL ProcessControlMessage(int nChannel, CXmlControl* pRequest, CXmlDevice* pReply);
    // Runs the command at that position and adds its Return to the Response attached to the
    // reply; FALSE when there is no command at that position or the reply has no Response.
    BOOL ProcessControlCommand(int nChannel, CXmlControl* pRequest, int nPosition, CXmlDevice* pReply);

    // The channel that holds device control (-1: none); read and written under the handler's lock.
    long GetMasterChannel();
    void SetMasterChannel(long lChannel);

    // The level-4 password; the engine sets the instrument's own when it loads its settings.
    void SetLevel4Password(const CString& strPassword);

    // The flags the engine acts on after the reply (see the members below).
    BOOL IsResetRequested() const { return m_bResetRequested.load() ? TRUE : FALSE; }
    // The engine clears the request once it has set "__EvRequestReset__".
    void ClearResetRequested() { m_bResetRequested.store(false); }
    BOOL IsRefreshAfterReply() const { return m_bRefreshAfterReply.load() ? TRUE : FALSE; }
    void ClearRefreshAfterReply() { m_bRefreshAfterReply.store(false); }
    BOOL IsRefreshAfterFlash() const { return m_bRefreshAfterFlash.load() ? TRUE : FALSE; }
    void ClearRefreshAfterFlash() { m_bRefreshAfterFlash.store(false); }
    // Read and cleared in one step when the engine forwards the next recorder-status change.
    BOOL TakeRecorderChangedByRemote() { return m_bRecorderChangedByRemote.exchange(false) ? TRUE : FALSE; }
    BOOL IsFlashRunning() const { return m_bFlashRunning.load() ? TRUE : FALSE; }

    // The cached documents (the engine loads them in its Init) and the reply document.
    CXmlSensorInformation& GetCachedSensorInformation() { return m_SensorInformation; }
    CXmlConfig& GetCachedConfig() { return m_Config; }
    CXmlLayout& GetCachedLayout() { return m_Layout; }
    CRecorderSetup& GetCachedRecorderSetup() { return m_RecorderSetup; }
    CXmlDevice& GetReplyDevice() { return m_ReplyDevice; }

    // Joins the flash worker (asking it to stop after the node it is flashing). The engine calls it
    // in its destructor, before what the worker uses is gone; the handler's destructor does too.
    void JoinFlashWorker();

    // --- The commands (each answers into ctx.pReturn) ---
    void GetSystemStatus(const CControlCommandContext& ctx);       // 101
    void RequestReset(const CControlCommandContext& ctx);          // 102
    void FormatDrive(const CControlCommandContext& ctx);           // 105
    void SetAccessLevel(const CControlCommandContext& ctx);        // 110
    void SetSystemConfig(const CControlCommandContext& ctx);       // 111
    void NoOperation(const CControlCommandContext& ctx);           // 112
    void GetLayout(const CControlCommandContext& ctx);             // 120
    void SetLayout(const CControlCommandContext& ctx);             // 121
    void GetSensorInformation(const CControlCommandContext& ctx);  // 140
    void GetRecorderStatus(const CControlCommandContext& ctx);     // 221
    void StartGroups(const CControlCommandContext& ctx);           // 222
    void StopGroups(const CControlCommandContext& ctx);            // 223
    void GetRecorderStatusEx(const CControlCommandContext& ctx);   // 224
    void StartGroupsEx(const CControlCommandContext& ctx);         // 225
    void MoveDeviceControl(const CControlCommandContext& ctx);     // 301

    // Adds the recorder status values to the Return (short form: values 0, 1 and 2 only; extended
    // form: the script values instead of the update note); the result code of GetStatus, 0 on
    // success (nothing is added on a failure).
    LONG BuildRecorderStatus(CXmlReturn* pReturn, BOOL bIsMaster, BOOL bShortForm, BOOL bExtended);

    // One row of the command table.
    struct CommandRow {
        int nID;
        BOOL bMasterOnly;
        long lRequiredLevel;  // the channel's access level the command needs
        void (CControlMessageHandler::*pOperation)(const CControlCommandContext&);
    };
    // The row of a command ID; NULL for an ID outside the table.
    static const CommandRow* FindCommand(int nID);

    // --- Shared rules for arguments, passwords and answers ---
    // Success "true" / "false" and the Info text.
    static void Answer(CXmlReturn* pReturn, BOOL bSuccess, const CString& strInfo);
    // Splits a list text at ";": an empty item before a separator counts, an empty text after the
    // last separator is ignored. FALSE for a wholly empty text or more than kMaxControlListItems items.
    static BOOL SplitListText(const CString& strText, std::vector<CString>& items);
    // Integer items (a non-number gives 0); FALSE as SplitListText.
    static BOOL ParseIntegerListText(const CString& strText, std::vector<LONG>& values);
    // The list arguments: the argument of that ID must be present ("argument(%d) is Missing"), of
    // the list type ("argument(%d) type error") and parse ("argument(%d) parse error"); on a failure
    // strError holds that text and the result is FALSE.
    static BOOL ReadIntegerListArgument(const CXmlCommand* pCommand, LONG lArgument, std::vector<LONG>& values,
                                        CString& strError);
    static BOOL ReadFloatListArgument(const CXmlCommand* pCommand, LONG lArgument, std::vector<float>& values,
                                      CString& strError);
    static BOOL ReadTimeListArgument(const CXmlCommand* pCommand, LONG lArgument, std::vector<CSystemTime>& values,
                                     CString& strError);
    // Commands 110 and 111 up to the password comparison: AccessLevel (argument 0) present and
    // "VT_I2", Password (argument 1) "VT_BSTR" when present and present above level 2. On a failure
    // the Return is answered and the result is FALSE. ppPassword is NULL when no password was given.
    // With bPasswordAlwaysNeeded (command 301) the Password is needed at every level.
    static BOOL CheckAccessArguments(const CXmlCommand* pCommand, CXmlReturn* pReturn, LONG& lLevel,
                                     const CXmlArgument** ppPassword, BOOL bPasswordAlwaysNeeded = FALSE);
    // The comparison for the level: level 3 the level-3 password, level 4 and above the level-4
    // password, 2 and below nothing. "Invalid Password" answered on a mismatch (FALSE).
    BOOL CheckPasswordForLevel(LONG lLevel, const CXmlArgument* pPassword, CXmlReturn* pReturn);
    // Commands 120 and 121: argument 0 a "VT_BSTR" present and equal to the level-3 password.
    static BOOL CheckLayoutPassword(const CXmlCommand* pCommand, CXmlReturn* pReturn);
    // The instrument ID of the cached layout ("<product number>-<serial number>"); empty when
    // either part is missing.
    CString GetInstrumentID() const;

    static constexpr const char* kArgTypeI2 = "VT_I2";
    static constexpr const char* kArgTypeBstr = "VT_BSTR";
    static constexpr const char* kArgTypeBool = "VT_BOOL";
    static constexpr const char* kArgTypeIntList = "VT_ARRAY|VT_I4";
    static constexpr const char* kArgTypeFloatList = "VT_ARRAY|VT_R4";
    static constexpr const char* kArgTypeTimeList = "VT_ARRAY|VT_DATE";

protected:
    // The flash worker (started by command 111 with the flash request): flashes the node list.
    void FlashThread();
    // Starts FlashThread on its own thread unless one is running; FALSE when it could not start.
    BOOL StartFlashWorker();

    // Component clients; the engine creates their instances in its Init, the handler only calls them.
    CLayoutManagerClient m_LayoutManager;
    CTimeManagerClient m_TimeManager;
    CConfigManagerClient m_ConfigManager;
    CStorageManagerClient m_StorageManager;
    CSensorManagerClient m_SensorManager;
    CGroupRecorderClient m_GroupRecorder;
    // Driver wrappers, opened by the engine.
    CKernelIOProxy m_KernelIO;
    CMSPDriverWrapper m_MSPDriver;
    // Cached documents, loaded by the engine's Init and refreshed by commands 111 and 121.
    CXmlSensorInformation m_SensorInformation;
    CXmlConfig m_Config;
    long m_lAccessLevel = 0;  // the last level granted by command 110 (recorded only)
    CXmlLayout m_Layout;
    CRecorderSetup m_RecorderSetup;
    // The reply document: the engine sets its header, the handler its To, Response, Time and slots.
    CXmlDevice m_ReplyDevice;
    // The per-request elements of the reply, attached by ProcessControlMessage.
    CXmlElementString m_ReplyTo{"To"};
    CXmlResponse m_ReplyResponse;
    // The node IDs the flash worker flashes; it belongs to the worker while one runs.
    std::vector<CString> m_NodeList;
    // Reset requested (102, 121): the engine sets "__EvRequestReset__" after the reply.
    std::atomic<bool> m_bResetRequested{false};
    // Re-read the communication settings right after the reply (111 without flash).
    std::atomic<bool> m_bRefreshAfterReply{false};
    // Re-read them when the flash worker has ended (111 with flash).
    std::atomic<bool> m_bRefreshAfterFlash{false};
    // A group was started or stopped by 222, 223 or 225.
    std::atomic<bool> m_bRecorderChangedByRemote{false};
    // "__EvToGUIRecorderSetupChanged__": set when a configuration change reloaded the group setup.
    CEvent m_RecorderSetupChangedEvent;
    // -1: no channel holds device control. Guarded by m_MasterLock.
    long m_lMasterChannel = -1;
    CString m_strLevel4Password;
    CCriticalSection m_MasterLock;
    CErrorLog m_ErrorLog;

    // Calls to the components from the engine's worker: a call that failed as a call makes the
    // next one connect again.
    CReconnectingCall<CLayoutManagerClient> m_LayoutCall;
    CReconnectingCall<CConfigManagerClient> m_ConfigCall;
    CReconnectingCall<CStorageManagerClient> m_StorageCall;
    CReconnectingCall<CSensorManagerClient> m_SensorCall;
    CReconnectingCall<CGroupRecorderClient> m_RecorderCall;

    // The flash worker thread, its running flag and its stop request (checked between nodes).
    std::thread m_FlashThread;
    std::atomic<bool> m_bFlashRunning{false};
    std::atomic<bool> m_bStopFlash{false};
};
