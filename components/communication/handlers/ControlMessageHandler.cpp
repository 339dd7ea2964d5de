/*
 * Runs the commands of one control request and collects their answers in the reply.
 * ProcessControlMessage attaches the handler's own To and Response elements, then hands each
 * position to ProcessControlCommand, which adds a Return, looks the ID up in the table, checks
 * device control and access level, and calls the row's operation. Operations validate their
 * arguments through the shared readers and password checks, answer into that Return and may attach
 * cached documents to the reply. The master channel and the level 4 password are shared under
 * m_MasterLock, while resets and flashing are signalled through atomic flags. One reply must be
 * sent before the next request is processed, because both use the same elements.
 */
#include "components/communication/handlers/ControlMessageHandler.h"

#include <cmath>
#include <limits>

#include "common/AccessCodes.h"
#include "common/IntegerText.h"
#include "common/TextConversions.h"

namespace {

// Passed to every component client and to the error log as the calling component's name.
constexpr const char* kComponentName = "linkhub.dll";
constexpr const char* kCommandMethod = "ProcessControlCommand(CXmlControl*, int, CXmlDevice*";

// The command table: ID, master channel only, access level needed, operation. Groups are started
// and stopped only after a login (level 2); a reset and a format need level 3. 120, 121, 111 and
// 301 ask for their own passwords.
const CControlMessageHandler::CommandRow kCommandTable[] = {
    {101, FALSE, 0, &CControlMessageHandler::GetSystemStatus},
    {102, TRUE, 3, &CControlMessageHandler::RequestReset},
    {105, TRUE, 3, &CControlMessageHandler::FormatDrive},
    {110, FALSE, 0, &CControlMessageHandler::SetAccessLevel},
    {111, TRUE, 0, &CControlMessageHandler::SetSystemConfig},
    {112, FALSE, 0, &CControlMessageHandler::NoOperation},
    {120, FALSE, 0, &CControlMessageHandler::GetLayout},
    {121, TRUE, 0, &CControlMessageHandler::SetLayout},
    {140, FALSE, 0, &CControlMessageHandler::GetSensorInformation},
    {221, FALSE, 0, &CControlMessageHandler::GetRecorderStatus},
    {222, TRUE, 2, &CControlMessageHandler::StartGroups},
    {223, TRUE, 2, &CControlMessageHandler::StopGroups},
    {224, FALSE, 0, &CControlMessageHandler::GetRecorderStatusEx},
    {225, TRUE, 2, &CControlMessageHandler::StartGroupsEx},
    {301, FALSE, 0, &CControlMessageHandler::MoveDeviceControl},
};

// The decimal value of a text, 0 when it is not a number.
LONG NumberOrZero(const CString& text) {
    long value = 0;
    // The caller cannot tell "0" from a text that does not parse. A command ID such as "abc"
    // therefore becomes 0, which has no row in the table and ends as an unknown command.
    return ParseInteger(text, &value) ? static_cast<LONG>(value) : 0;
}

// The form must hold exactly one %d: the argument is cast to int so that it matches that specifier
// whatever the width of LONG.
CString ArgumentText(const char* form, LONG argument) {
    CString text;
    text.Format(form, static_cast<int>(argument));
    return text;
}

// The argument of that ID with that type; on a failure strError holds the reader's text.
const CXmlArgument* TypedListArgument(const CXmlCommand* pCommand, LONG lArgument, const char* type,
                                      CString& strError) {
    // A null command is treated like an absent argument, so callers get the "is Missing" text
    // instead of having to test the pointer themselves.
    const CXmlArgument* argument = pCommand != nullptr ? pCommand->GetArgument(lArgument) : nullptr;
    if (argument == nullptr) {
        strError = ArgumentText("argument(%d) is Missing", lArgument);
        return nullptr;
    }
    if (argument->GetType() != type) {
        strError = ArgumentText("argument(%d) type error", lArgument);
        return nullptr;
    }
    return argument;
}

// A list argument of that type whose items parseItem(item, value) reads; the first item it refuses
// makes the whole list a parse error.
template <class T, class ParseItem>
BOOL ReadListArgument(const CXmlCommand* pCommand, LONG lArgument, const char* type, std::vector<T>& values,
                      CString& strError, ParseItem parseItem) {
    // Emptied before any check, so a failed read never leaves values from an earlier call in the
    // caller's vector.
    values.clear();
    const CXmlArgument* argument = TypedListArgument(pCommand, lArgument, type, strError);
    if (argument == nullptr) return FALSE;
    std::vector<CString> items;
    bool parsed = CControlMessageHandler::SplitListText(argument->GetValue(), items) != FALSE;
    for (size_t i = 0; parsed && i < items.size(); ++i) {
        T value{};
        // The refused item is still pushed, but the loop condition then ends the loop and the
        // failure branch empties the vector, so the caller sees either the whole list or nothing.
        parsed = parseItem(items[i], value);
        values.push_back(value);
    }
    if (!parsed) {
        values.clear();
        strError = ArgumentText("argument(%d) parse error", lArgument);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Members are built in the order the header declares them, not in the order written here. The
// reconnecting calls refer to the clients and to m_ErrorLog, so those must stay declared ahead of
// them.
CControlMessageHandler::CControlMessageHandler()
    : m_LayoutManager(kComponentName),
      m_TimeManager(kComponentName),
      m_ConfigManager(kComponentName),
      m_StorageManager(kComponentName),
      m_SensorManager(kComponentName),
      m_GroupRecorder(kComponentName),
      m_RecorderSetupChangedEvent(FALSE, FALSE, "__EvToGUIRecorderSetupChanged__"),
      m_strLevel4Password("8465"),
      m_ErrorLog(kComponentName, "CControlMessageHandler"),
      m_LayoutCall(m_LayoutManager, m_ErrorLog, "Layout manager", "CControlMessageHandler"),
      m_ConfigCall(m_ConfigManager, m_ErrorLog, "Configuration manager", "CControlMessageHandler"),
      m_StorageCall(m_StorageManager, m_ErrorLog, "Storage manager", "CControlMessageHandler"),
      m_SensorCall(m_SensorManager, m_ErrorLog, "Sensor manager", "CControlMessageHandler"),
      m_RecorderCall(m_GroupRecorder, m_ErrorLog, "Group recorder", "CControlMessageHandler") {
    m_ErrorLog.Open();
}

CControlMessageHandler::~CControlMessageHandler() {
    // Destroying a std::thread that is still joinable ends the process, so the worker is joined
    // before the members go. A derived class has already been torn down by now, which is why it
    // has to join earlier itself if the worker uses anything of its own.
    JoinFlashWorker();
}

// ---------------------------------------------------------------------------------------------
// Requests and commands

BOOL CControlMessageHandler::ProcessControlMessage(int nChannel, CXmlControl* pRequest, CXmlDevice* pReply) {
    // Refused before the reply is touched, so on this path neither the slots nor the time are set.
    if (pRequest == nullptr || pReply == nullptr) return FALSE;
    m_ReplyTo.Clear();
    m_ReplyTo.SetValue(pRequest->GetFrom());
    // The Response is a member reused for each request. Without this clearing, the Returns of the
    // previous request would be sent again under the new ID.
    m_ReplyResponse.Clear();
    m_ReplyResponse.SetID(pRequest->GetID());
    pReply->SetAttachment(XML_DEVICE_TO, &m_ReplyTo);
    pReply->SetAttachment(XML_DEVICE_RESPONSE, &m_ReplyResponse);

    BOOL result = TRUE;
    const int count = pRequest->GetCommandCount();
    // Exactly 100 commands still run, 101 refuse the whole request. The reply then keeps its
    // addressee, an empty Response and its time, and only the FALSE result tells the caller.
    if (count > kMaxControlCommands) {
        CString text;
        text.Format("Request with %d commands refused, at most %d", count, kMaxControlCommands);
        m_ErrorLog.LogWarning("ProcessControlMessage(int, CXmlControl*, CXmlDevice*)", "Remote", text);
        result = FALSE;
    } else {
        // The result of a single command is not looked at: a denied or failed command does not
        // stop the ones after it, and the function still returns TRUE.
        for (int i = 0; i < count; ++i) ProcessControlCommand(nChannel, pRequest, i, pReply);
    }
    pReply->SetTimeText(CSystemTime::GetCurrentTime().FormatISO8601(TRUE));
    return result;
}

// The returned pointer refers to the constant table, so it stays valid for the whole run and must
// not be deleted.
const CControlMessageHandler::CommandRow* CControlMessageHandler::FindCommand(int nID) {
    for (const CommandRow& row : kCommandTable)
        if (row.nID == nID) return &row;
    return nullptr;
}

// TRUE means that a Return was added, not that the command succeeded; success or refusal is only
// in the Return. When called directly, the reply must already have a Response attached, as
// ProcessControlMessage does.
BOOL CControlMessageHandler::ProcessControlCommand(int nChannel, CXmlControl* pRequest, int nPosition,
                                                   CXmlDevice* pReply) {
    if (pRequest == nullptr || pReply == nullptr) return FALSE;
    CXmlCommand* command = pRequest->GetCommand(nPosition);
    if (command == nullptr) return FALSE;
    const int id = static_cast<int>(NumberOrZero(command->GetID()));

    auto* response = dynamic_cast<CXmlResponse*>(pReply->GetAttachment(XML_DEVICE_RESPONSE));
    if (response == nullptr) return FALSE;  // nowhere to answer: the command is not run
    // The Return carries the ID text as it was received, even when that is no number, so the
    // sender can match it to its command. It is added before the operation runs so that refusals
    // are reported in it as well.
    auto* ret = new CXmlReturn(command->GetID());
    response->Add(ret);

    CControlCommandContext ctx;
    ctx.nChannel = nChannel;
    // Worked out anew for each command. After a successful 301, a later 222 in the same request
    // already counts as coming from the master channel.
    ctx.bIsMaster = (static_cast<long>(nChannel) == GetMasterChannel()) ? TRUE : FALSE;
    ctx.pRequest = pRequest;
    ctx.pCommand = command;
    ctx.pReturn = ret;
    ctx.pReply = pReply;

    // The checks go from unknown ID to device control to access level, and the first that fails
    // gives the answer. For 222 on a channel of level 0, a channel without control hears that
    // control is elsewhere; the master channel hears "Access denied, level 2 required".
    const CommandRow* row = FindCommand(id);
    if (row == nullptr) {
        CString text;
        text.Format("Unknown command, command ID %d", id);
        m_ErrorLog.LogError(kCommandMethod, "Remote command", text);
        Answer(ret, FALSE, "Unknown command");
    } else if (row->bMasterOnly && !ctx.bIsMaster) {
        Answer(ret, FALSE, "Command was denied, control is on another channel");
    } else if (GetChannelAccessLevel(nChannel) < row->lRequiredLevel) {
        CString text;
        text.Format("Access denied, level %d required", static_cast<int>(row->lRequiredLevel));
        Answer(ret, FALSE, text);
    } else {
        (this->*(row->pOperation))(ctx);
    }

    // Refusals made here and failures answered by the operation are both logged at this one place,
    // so operations need not log their own refusals. An unknown command gets this warning in
    // addition to its error entry.
    if (!ret->IsSuccess()) {
        CString text;
        text.Format("Command(%d): %s", id, ret->GetInfo().GetString());
        m_ErrorLog.LogWarning(kCommandMethod, "Remote", text);
    }
    return TRUE;
}

long CControlMessageHandler::GetMasterChannel() {
    // The lock covers only this read. Code that must read and replace the master as one step has
    // to hold the lock over both, as MoveDeviceControl does.
    CSingleLock lock(&m_MasterLock, TRUE);
    return m_lMasterChannel;
}

void CControlMessageHandler::SetMasterChannel(long lChannel) {
    // No range check is made here: the limit of kMaxControlChannel applies only to command 301,
    // and -1 releases control.
    CSingleLock lock(&m_MasterLock, TRUE);
    m_lMasterChannel = lChannel;
}

void CControlMessageHandler::SetLevel4Password(const CString& strPassword) {
    CSingleLock lock(&m_MasterLock, TRUE);
    m_strLevel4Password = strPassword;
}

// ---------------------------------------------------------------------------------------------
// Shared rules

void CControlMessageHandler::Answer(CXmlReturn* pReturn, BOOL bSuccess, const CString& strInfo) {
    // The null check lets the argument and password checks run without a Return. Answering twice
    // is allowed, and the later answer replaces the earlier one.
    if (pReturn == nullptr) return;
    pReturn->SetSuccess(bSuccess);
    pReturn->SetInfo(strInfo);
}

BOOL CControlMessageHandler::SplitListText(const CString& strText, std::vector<CString>& items) {
    items.clear();
    if (strText.IsEmpty()) return FALSE;
    const std::string text(strText.GetString());
    size_t start = 0;
    // "1;;3;" gives "1", "" and "3": after the last separator start equals the text size and the
    // loop ends without a fourth item. A lone ";" gives one empty item.
    while (start < text.size()) {
        const size_t separator = text.find(';', start);
        if (separator == std::string::npos) {
            items.emplace_back(text.substr(start).c_str());
            break;
        }
        items.emplace_back(text.substr(start, separator - start).c_str());
        start = separator + 1;
        // Stops at the 65th item, so an overlong text is not split to its end. 64 items followed
        // by a closing ";" are still accepted, since no further item is added.
        if (static_cast<int>(items.size()) > kMaxControlListItems) break;
    }
    if (static_cast<int>(items.size()) > kMaxControlListItems) {
        items.clear();
        return FALSE;
    }
    return TRUE;
}

BOOL CControlMessageHandler::ParseIntegerListText(const CString& strText, std::vector<LONG>& values) {
    values.clear();
    std::vector<CString> items;
    if (!SplitListText(strText, items)) return FALSE;
    // "7;x;9" gives 7, 0 and 9, so positions in the result match positions in the text.
    for (const CString& item : items) values.push_back(NumberOrZero(item));
    return TRUE;
}

BOOL CControlMessageHandler::ReadIntegerListArgument(const CXmlCommand* pCommand, LONG lArgument,
                                                     std::vector<LONG>& values, CString& strError) {
    return ReadListArgument(pCommand, lArgument, kArgTypeIntList, values, strError,
                            [](const CString& item, LONG& value) {
                                // No item is ever refused here, so for integers a parse error
                                // means only an empty text or too many items.
                                value = NumberOrZero(item);
                                return true;
                            });
}

BOOL CControlMessageHandler::ReadFloatListArgument(const CXmlCommand* pCommand, LONG lArgument,
                                                   std::vector<float>& values, CString& strError) {
    return ReadListArgument(pCommand, lArgument, kArgTypeFloatList, values, strError,
                            [](const CString& item, float& value) {
                                double number = 0.0;
                                // An empty item skips the conversion and stays 0, so "1;;2.5"
                                // gives 1, 0 and 2.5. An item such as "1e39", above the largest
                                // float of about 3.4e38, makes the whole list a parse error.
                                if (!item.IsEmpty()) StringToDouble(item, &number);
                                value = static_cast<float>(number);
                                // A value no 32-bit float holds (or no number at all) is refused,
                                // not stored as an infinity.
                                return std::isfinite(number) && std::fabs(number) <= std::numeric_limits<float>::max();
                            });
}

BOOL CControlMessageHandler::ReadTimeListArgument(const CXmlCommand* pCommand, LONG lArgument,
                                                  std::vector<CSystemTime>& values, CString& strError) {
    return ReadListArgument(pCommand, lArgument, kArgTypeTimeList, values, strError,
                            [](const CString& item, CSystemTime& value) {
                                value = CSystemTime::GetDefaultTime();
                                // The length is tested first, so ISO 8601 forms of any other
                                // length are refused without being parsed. An empty item is
                                // refused too, unlike in the integer and float lists.
                                return item.GetLength() == 24 && value.ParseISO8601(item);
                            });
}

BOOL CControlMessageHandler::CheckAccessArguments(const CXmlCommand* pCommand, CXmlReturn* pReturn, LONG& lLevel,
                                                  const CXmlArgument** ppPassword, BOOL bPasswordAlwaysNeeded) {
    // Cleared first, so the caller holds NULL after any failure and not a pointer from before.
    if (ppPassword != nullptr) *ppPassword = nullptr;
    const CXmlArgument* level = pCommand != nullptr ? pCommand->GetArgument(0) : nullptr;
    if (level == nullptr) {
        Answer(pReturn, FALSE, "AccessLevel is missing");
        return FALSE;
    }
    if (level->GetType() != kArgTypeI2) {
        Answer(pReturn, FALSE, "AccessLevel argument type error");
        return FALSE;
    }
    // Written before the password is examined, so lLevel may have changed even when the result is
    // FALSE. A text that is no number asks for level 0.
    lLevel = NumberOrZero(level->GetValue());
    // pCommand cannot be null here, because a null one left level null and returned above.
    const CXmlArgument* password = pCommand->GetArgument(1);
    if (password != nullptr && password->GetType() != kArgTypeBstr) {
        Answer(pReturn, FALSE, "Password argument type error");
        return FALSE;
    }
    // Level 2 without a password passes and level 3 without one is refused. A password of the
    // wrong type was already refused above, even at levels that need none.
    if (password == nullptr && (lLevel > 2 || bPasswordAlwaysNeeded)) {
        Answer(pReturn, FALSE, "Password is missing");
        return FALSE;
    }
    if (ppPassword != nullptr) *ppPassword = password;
    return TRUE;
}

BOOL CControlMessageHandler::CheckPasswordForLevel(LONG lLevel, const CXmlArgument* pPassword, CXmlReturn* pReturn) {
    if (lLevel <= 2) return TRUE;
    CString expected;
    if (lLevel == 3) {
        expected = GetLevel3Password();
    } else {
        // Copied under the lock because SetLevel4Password may replace the text from another
        // thread; the comparison then works on the local copy.
        CSingleLock lock(&m_MasterLock, TRUE);
        expected = m_strLevel4Password;
    }
    // An empty expected password never matches: it would open the level to an empty argument.
    if (pPassword == nullptr || expected.IsEmpty() || pPassword->GetValue() != expected) {
        Answer(pReturn, FALSE, "Invalid Password");
        return FALSE;
    }
    return TRUE;
}

BOOL CControlMessageHandler::CheckLayoutPassword(const CXmlCommand* pCommand, CXmlReturn* pReturn) {
    const CXmlArgument* password = pCommand != nullptr ? pCommand->GetArgument(0) : nullptr;
    if (password != nullptr && password->GetType() != kArgTypeBstr) {
        Answer(pReturn, FALSE, "Password argument type error");
        return FALSE;
    }
    if (password == nullptr) {
        Answer(pReturn, FALSE, "Password is missing");
        return FALSE;
    }
    if (password->GetValue() != GetLevel3Password()) {
        Answer(pReturn, FALSE, "Invalid Password");
        return FALSE;
    }
    return TRUE;
}

CString CControlMessageHandler::GetInstrumentID() const {
    const CXmlLayoutInstrument& instrument = m_Layout.m_HardwareLayout.m_Instrument;
    const CString product = instrument.m_ProductNumber.GetValue();
    const CString serial = instrument.m_SerialNumber.GetValue();
    // With one part missing the text would be "-123" or "ABC-", which is no usable ID. The empty
    // result lets MoveDeviceControl refuse with its own message.
    if (product.IsEmpty() || serial.IsEmpty()) return CString();
    CString id;
    id.Format("%s-%s", product.GetString(), serial.GetString());
    return id;
}

// ---------------------------------------------------------------------------------------------
// The short commands

void CControlMessageHandler::RequestReset(const CControlCommandContext& ctx) {
    if (ctx.pCommand->GetArgumentCount() != 0) {
        Answer(ctx.pReturn, FALSE, "Unexpected argument(s)");
        return;
    }
    // Only records the wish. The reset itself waits until the engine reads the flag after the
    // reply, so the sender still receives its "OK".
    m_bResetRequested.store(true);
    Answer(ctx.pReturn, TRUE, "OK");
}

void CControlMessageHandler::SetAccessLevel(const CControlCommandContext& ctx) {
    LONG level = 0;
    const CXmlArgument* password = nullptr;
    if (!CheckAccessArguments(ctx.pCommand, ctx.pReturn, level, &password)) return;
    // Compared with the level as requested, before it is limited: 20 needs the level 4 password
    // and is then stored as 15, while -5 needs none and becomes 0.
    if (!CheckPasswordForLevel(level, password, ctx.pReturn)) return;
    // Kept within what a channel and the configuration writer carry.
    if (level < 0) level = 0;
    if (level > kMaxAccessLevel) level = kMaxAccessLevel;
    m_lAccessLevel = level;
    // This is the value ProcessControlCommand checks for later commands, including those that
    // follow in the same request; m_lAccessLevel takes no part in that check.
    SetChannelAccessLevel(ctx.nChannel, level);
    // The configuration goes out as far as the granted level may read it.
    m_Config.SetAccessLevel(level);
    Answer(ctx.pReturn, TRUE, "OK");
    ctx.pReply->SetAttachment(kReplySlotSensorInformation, &m_SensorInformation);
    ctx.pReply->SetAttachment(kReplySlotConfig, &m_Config);
}

void CControlMessageHandler::NoOperation(const CControlCommandContext& /*ctx*/) {}

void CControlMessageHandler::GetLayout(const CControlCommandContext& ctx) {
    // A refusal has already been answered by the check, so returning is enough and the layout is
    // not attached.
    if (!CheckLayoutPassword(ctx.pCommand, ctx.pReturn)) return;
    Answer(ctx.pReturn, TRUE, "OK");
    ctx.pReply->SetAttachment(kReplySlotLayout, &m_Layout);
}

void CControlMessageHandler::GetSensorInformation(const CControlCommandContext& ctx) {
    Answer(ctx.pReturn, TRUE, "OK");
    ctx.pReply->SetAttachment(kReplySlotSensorInformation, &m_SensorInformation);
}

void CControlMessageHandler::MoveDeviceControl(const CControlCommandContext& ctx) {
    const CXmlCommand* command = ctx.pCommand;
    if (command->GetArgumentCount() != 2) {
        Answer(ctx.pReturn, FALSE, "Unexpected argument(s)");
        return;
    }
    // The level is checked but not used: control moves by the instrument's own password.
    LONG level = 0;
    const CXmlArgument* password = nullptr;
    // With TRUE as the last argument a missing password is refused at every level, so password is
    // not null in the comparison below.
    if (!CheckAccessArguments(command, ctx.pReturn, level, &password, TRUE)) return;
    const CString instrumentID = GetInstrumentID();
    if (instrumentID.IsEmpty()) {
        Answer(ctx.pReturn, FALSE, "Instrument ID Not found");
        return;
    }
    if (password->GetValue() != instrumentID && !IsBypassWord(password->GetValue())) {
        Answer(ctx.pReturn, FALSE, "Invalid Password");
        return;
    }
    if (ctx.nChannel < 0 || ctx.nChannel > kMaxControlChannel) {
        Answer(ctx.pReturn, FALSE, "Invalid channel request");
        return;
    }
    long oldMaster = -1;
    {
        // Old and new master are exchanged under one lock, so no other change can fall between
        // them and the notification names the channel that really lost control.
        CSingleLock lock(&m_MasterLock, TRUE);
        oldMaster = m_lMasterChannel;
        m_lMasterChannel = ctx.nChannel;
    }
    // The names are asked for outside the lock: the engine takes its own locks for them.
    CString info;
    info.Format("Device control moved from %s to %s", GetChannelName(static_cast<int>(oldMaster)).GetString(),
                GetChannelName(ctx.nChannel).GetString());
    // Addressed to the channel that lost control. If none held it, oldMaster is -1, which equals
    // kNotifyAnyChannel, so the notification goes to every ready channel that wants it.
    AddNotification(new CXmlNotification(502, CSystemTime::GetCurrentTime(), "Device control has been moved", info, 20),
                    static_cast<int>(oldMaster));
    Answer(ctx.pReturn, TRUE, "OK");
}

// ---------------------------------------------------------------------------------------------
// The flash worker

BOOL CControlMessageHandler::StartFlashWorker() {
    if (m_bFlashRunning.load()) return FALSE;
    // A finished thread stays joinable until it is joined, and assigning a new std::thread over a
    // joinable one ends the process.
    if (m_FlashThread.joinable()) m_FlashThread.join();  // the last one has ended
    // JoinFlashWorker leaves the stop request set, so it must be withdrawn before a new worker
    // starts.
    m_bStopFlash.store(false);
    // Set before the thread exists: if it were set afterwards, a quickly finished worker could
    // clear the flag first and it would then stay TRUE with nothing running.
    m_bFlashRunning.store(true);
    try {
        m_FlashThread = std::thread([this] {
            FlashThread();
            m_bFlashRunning.store(false);
        });
    } catch (...) {
        // The std::thread constructor throws when no thread can be created. The flag is taken back
        // so that a later start is not refused as already running.
        m_bFlashRunning.store(false);
        return FALSE;
    }
    return TRUE;
}

void CControlMessageHandler::JoinFlashWorker() {
    // The request must come before the join, or the wait would last until the worker had finished
    // all its work. Calling this again, or with no worker started, does nothing more than set the
    // flag.
    m_bStopFlash.store(true);
    if (m_FlashThread.joinable()) m_FlashThread.join();
}
