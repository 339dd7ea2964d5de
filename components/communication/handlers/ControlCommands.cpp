// The control commands that act on the recorder, the configuration and the storage: the system
// status (101), the format of a flash drive (105), a whole configuration with the flash of its
// nodes (111), the hardware layout (121) and the recording groups (221 to 225).
#include "components/communication/handlers/ControlMessageHandler.h"

#include <cstring>
#include <limits>

#include "common/AccessCodes.h"
#include "common/ResultCodes.h"
#include "platform/files/files.h"
#include "platform/runtime/com.h"
#include "platform/runtime/marshal.h"

namespace control_commands {

// The flash of one node is bounded like the engine worker's component calls: a configuration
// manager that stops answering ends the flash of that node as a failure, never the worker.
constexpr DWORD kFlashCallTimeoutMs = 30000;
// What "SD Free (MB)" keeps back from the space available on the card, in kilobytes.
constexpr ULONGLONG kSdReserveKb = 500;
// The battery voltage in the board controller's system monitor data: a 32-bit float in volts.
constexpr size_t kBatteryVoltageOffset = 64;
// The error log's line counts in its properties block: deep errors, warnings, errors.
constexpr size_t kDeepErrorCountOffset = 0;
constexpr size_t kWarningCountOffset = 4;
constexpr size_t kErrorCountOffset = 16;

// The start of groups failed on the SD card (the group recorder's -87).
constexpr LONG kStartErrorSdCard = -87;

constexpr const char* kPlatformNodeID = "TLX500-0";
constexpr const char* kSetConfigMethod = "SetSystemConfig(CXmlCommand*, CXmlConfig*, CXmlDevice*)";
constexpr const char* kRefreshMethod = "SetSystemConfig(CXmlCommand*, CXmlConfig*, CXmlReturn*)";
constexpr const char* kIsSensorMethod = "CXmlCommand*, CXmlConfig*, CXmlReturn*)";

// The answer types of the lists (a blank on each side of the bar, unlike the argument types).
constexpr const char* kIntegerListType = "VT_ARRAY | VT_I4";
constexpr const char* kTimeListType = "VT_ARRAY | VT_DATE";
constexpr const char* kFloatListType = "VT_ARRAY | VT_R4";
constexpr const char* kTextListType = "VT_ARRAY | VT_BSTR";

constexpr const char* kIntervalEnum =
    "2 sec=2;5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;5 min=300;6 min=360;"
    "10 min=600;15 min=900;20 min=1200;30 min=1800;1 hour=3600;2 hours=7200";

void AddValue(CXmlReturn* ret, LONG id, const char* type, const char* descr, const CString& value) {
    ret->AddReturnValue(new CXmlControlReturnValue(id, type, descr, value));
}

CString Formatted(const char* format, double value) {
    CString text;
    text.Format(format, value);
    return text;
}

CString Formatted(const char* format, long value) {
    CString text;
    text.Format(format, value);
    return text;
}

// A count that a "VT_I4" value carries: larger amounts are shown as the largest it holds.
long AsI4(ULONGLONG value) {
    const ULONGLONG largest = static_cast<ULONGLONG>(std::numeric_limits<LONG>::max());
    return static_cast<long>(value > largest ? largest : value);
}

DWORD Word(const BYTE* block, size_t offset) {
    DWORD value = 0;
    std::memcpy(&value, block + offset, sizeof(value));
    return value;
}

// Per status entry the group's state, or 2 for a group with nothing to record: none in the setup,
// or no sensors without being the group that records the system parameters.
CString GroupStatuses(const CRecorderStatus& status, const CRecorderSetup& setup) {
    CString text;
    bool first = true;
    for (int i = 0; i < status.GetCount(); ++i) {
        const CRecorderGroupStatus* entry = status.GetAt(i);
        if (entry == nullptr) continue;
        const CRecorderGroupSetup* group = setup.GetAt(i);
        const bool idle =
            group == nullptr || (group->GetNoOfSensors() == 0 && group->GetIncludeSystemParameters() == 0);
        text.AppendFormat(first ? "%d" : ";%d", idle ? 2 : static_cast<int>(entry->GetState()));
        first = false;
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// What command 111 changes, measured against the configuration the handler holds

// The value texts of a property's instances.
bool SameValues(const CXmlProperty& sent, const CXmlProperty* held) {
    if (held == nullptr || held->GetInstanceCount() != sent.GetInstanceCount()) return false;
    for (int k = 0; k < sent.GetInstanceCount(); ++k) {
        const CXmlPropertyInstance* a = sent.GetInstance(k);
        const CXmlPropertyInstance* b = held->GetInstance(k);
        if (a == nullptr || b == nullptr || a->ValueToString() != b->ValueToString()) return false;
    }
    return true;
}

// The highest write level among the items of `sent` that differ from `held`: properties whose
// values differ and instance counts that differ. The write level is the held document's (the
// running configuration's), as the configuration manager decides by it; an item the held document
// does not have is judged by its own. Items that nobody may write (level below 1) are skipped by
// the manager and need nothing. 0 when nothing writable changes.
LONG HighestChangedWriteLevel(const CXmlConfig& sent, const CXmlConfig& held) {
    LONG highest = 0;
    const auto need = [&highest](LONG writeLevel) {
        if (writeLevel >= 1 && writeLevel > highest) highest = writeLevel;
    };
    for (int n = 0; n < sent.GetChildCount(); ++n) {
        const CXmlNodeConfig* node = sent.GetNodeConfigAt(n);
        if (node == nullptr) continue;
        const CXmlNodeConfig* heldNode = held.GetNodeConfig(node->GetNodeID());
        for (int c = 0; c < node->GetChildCount(); ++c) {
            const CXmlConfigCategory* category = node->GetConfigCategory(c);
            if (category == nullptr) continue;
            for (int pc = 0; pc < category->GetChildCount(); ++pc) {
                const CXmlPropertyCategory* propertyCategory = category->GetPropertyCategory(pc);
                if (propertyCategory == nullptr) continue;
                const CXmlInstanceCount* count = propertyCategory->GetInstanceCountElement();
                if (count != nullptr && count->IsChanged()) {
                    const auto* heldCategory =
                        heldNode != nullptr ? dynamic_cast<const CXmlConfigCategory*>(heldNode->GetChildByID(category->GetID()))
                                            : nullptr;
                    const auto* heldPropertyCategory =
                        heldCategory != nullptr
                            ? dynamic_cast<const CXmlPropertyCategory*>(heldCategory->GetChildByID(propertyCategory->GetID()))
                            : nullptr;
                    const CXmlInstanceCount* heldCount =
                        heldPropertyCategory != nullptr ? heldPropertyCategory->GetInstanceCountElement() : nullptr;
                    if (heldCount == nullptr || heldCount->GetCount() != count->GetCount())
                        need(heldCount != nullptr ? heldCount->GetWriteLevel() : count->GetWriteLevel());
                }
                for (int p = 0; p < propertyCategory->GetChildCount(); ++p) {
                    const CXmlProperty* property = propertyCategory->GetProperty(p);
                    if (property == nullptr) continue;
                    const CXmlProperty* heldProperty =
                        heldNode != nullptr
                            ? heldNode->GetPropertyByIDs(category->GetID(), propertyCategory->GetID(), property->GetID())
                            : nullptr;
                    if (SameValues(*property, heldProperty)) continue;
                    need(heldProperty != nullptr ? heldProperty->GetWriteLevel() : property->GetWriteLevel());
                }
            }
        }
    }
    return highest;
}

// Answers "OK" with the status values of that form, or the failure to get them.
void AnswerRecorderStatus(CControlMessageHandler& handler, CXmlReturn* ret, BOOL isMaster, BOOL shortForm,
                          BOOL extended) {
    const LONG result = handler.BuildRecorderStatus(ret, isMaster, shortForm, extended);
    if (result != RESULT_OK)
        CControlMessageHandler::Answer(ret, FALSE,
                                       Formatted("Failed to get Recorder status(Error %ld)", static_cast<long>(result)));
    else
        CControlMessageHandler::Answer(ret, TRUE, "OK");
}

// Answers a failed start of groups (TRUE); FALSE when they started. The recorder answers for the
// whole list without naming a group, so the first group of the request is named.
BOOL AnswerStartFailure(CXmlReturn* ret, LONG result, LONG firstGroup) {
    if (result == RESULT_OK) return FALSE;
    if (result == kStartErrorSdCard) {
        CControlMessageHandler::Answer(ret, FALSE, "Start error, check SD Card");
    } else {
        CString text;
        text.Format("Failed to start group(%ld), error(%ld)", static_cast<long>(firstGroup), static_cast<long>(result));
        CControlMessageHandler::Answer(ret, FALSE, text);
    }
    return TRUE;
}

}  // namespace control_commands

using namespace control_commands;

// ---------------------------------------------------------------------------------------------
// 101: system status

void CControlMessageHandler::GetSystemStatus(const CControlCommandContext& ctx) {
    CXmlReturn* ret = ctx.pReturn;
    if (ctx.pCommand->GetArgumentCount() != 0) {
        Answer(ret, FALSE, "Unexpected argument(s)");
        return;
    }
    AddValue(ret, 0, "VT_DATE", "System DateTime", CSystemTime::GetCurrentTime().FormatISO8601(TRUE));
    AddValue(ret, 1, "VT_I2", "Operator Status", "0");

    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceEx("\\SD Card", &available, &total, &free)) {
        available.QuadPart = 0;
        total.QuadPart = 0;
    }
    const ULONGLONG totalKb = total.QuadPart >> 10;
    const ULONGLONG availableKb = available.QuadPart >> 10;
    const ULONGLONG freeKb = availableKb > kSdReserveKb ? availableKb - kSdReserveKb : 0;
    AddValue(ret, 2, "VT_R8", "SD Total (MB)", Formatted("%0.3f", static_cast<double>(totalKb) / 1024.0));
    AddValue(ret, 3, "VT_R8", "SD Free (MB)", Formatted("%0.3f", static_cast<double>(freeKb) / 1024.0));

    MEMORYSTATUS memory{};
    memory.dwLength = sizeof(memory);
    GlobalMemoryStatus(&memory);
    AddValue(ret, 4, "VT_I4", "Physical Total (Bytes)", Formatted("%ld", AsI4(memory.dwTotalPhys)));
    AddValue(ret, 5, "VT_I4", "Physical Free (Bytes)", Formatted("%ld", AsI4(memory.dwAvailPhys)));

    BYTE monitor[MSP_SYSTEM_MONITOR_SIZE] = {};
    if (m_MSPDriver.GetSystemMonitorData(monitor)) {
        float volts = 0.0f;
        std::memcpy(&volts, monitor + kBatteryVoltageOffset, sizeof(volts));
        AddValue(ret, 6, "VT_R8", "Battery Voltage (V)", Formatted("%0.3f", static_cast<double>(volts)));
    }
    double celsius = 0.0;
    if (m_KernelIO.GetTemperature(&celsius))
        AddValue(ret, 20, "VT_R8", "Mainboard Temperatur (DegC)", Formatted("%0.1f", celsius));

    BYTE properties[ERRORLOG_PROPERTIES_SIZE] = {};
    if (m_ErrorLog.GetProperties(properties)) {
        AddValue(ret, 30, "VT_I4", "Number of Errors", Formatted("%ld", AsI4(Word(properties, kErrorCountOffset))));
        AddValue(ret, 31, "VT_I4", "Number of Deep Errors",
                 Formatted("%ld", AsI4(Word(properties, kDeepErrorCountOffset))));
        AddValue(ret, 32, "VT_I4", "Number of Warnings", Formatted("%ld", AsI4(Word(properties, kWarningCountOffset))));
    }
    AddValue(ret, 40, "VT_BSTR", "Master Channel", GetChannelName(static_cast<int>(GetMasterChannel())));
    Answer(ret, TRUE, "OK");
}

// ---------------------------------------------------------------------------------------------
// 105: format a flash drive

void CControlMessageHandler::FormatDrive(const CControlCommandContext& ctx) {
    CXmlReturn* ret = ctx.pReturn;
    if (ctx.pCommand->GetArgumentCount() != 1) {
        Answer(ret, FALSE, "Unexpected argument(s)");
        return;
    }
    const CXmlArgument* drive = ctx.pCommand->GetArgument(0);
    if (drive == nullptr) {  // the one argument has another ID: nothing to format
        Answer(ret, TRUE, "OK");
        return;
    }
    if (drive->GetType() != kArgTypeBstr) {
        Answer(ret, FALSE, "FormatDisk argument type error");
        return;
    }
    struct Drive {
        const char* name;
        LONG disk;
        const char* failure;
    };
    static const Drive kDrives[] = {{"S-Flash", 1, "Failed to format S-Flash"}, {"S8F", 2, "Failed to format S8F"}};
    for (const Drive& d : kDrives) {
        if (drive->GetValue() != d.name) continue;
        const LONG result = m_StorageCall([&](CStorageManagerClient& storage) { return storage.FormatDisk(d.disk); });
        Answer(ret, result == RESULT_OK, result == RESULT_OK ? CString("OK") : CString(d.failure));
        return;
    }
    Answer(ret, TRUE, "OK");  // another drive: nothing is formatted
}

// ---------------------------------------------------------------------------------------------
// 111: a whole configuration, and the flash of its nodes

void CControlMessageHandler::SetSystemConfig(const CControlCommandContext& ctx) {
    CXmlReturn* ret = ctx.pReturn;
    // The node list and the configuration client belong to the flash worker while it runs.
    if (IsFlashRunning()) {
        Answer(ret, FALSE, "Flash in progress");
        return;
    }
    LONG level = 0;
    const CXmlArgument* password = nullptr;
    if (!CheckAccessArguments(ctx.pCommand, ret, level, &password)) return;
    const CXmlArgument* flash = ctx.pCommand->GetArgument(2);
    if (flash != nullptr && flash->GetType() != kArgTypeBool) {
        Answer(ret, FALSE, "Flash argument type error");
        return;
    }
    const BOOL flashRequested = flash != nullptr && flash->GetValue() == "true";
    if (!CheckPasswordForLevel(level, password, ret)) return;

    CXmlConfig& sent = ctx.pRequest->GetConfig();
    if (sent.GetID() != m_Config.GetID() && !IsBypassWord(sent.GetID())) {
        Answer(ret, FALSE, "Invalid Config ID");
        return;
    }
    // A node the held configuration does not know (added since it was loaded) is judged by the
    // manager's configuration as it is now, never by the access levels the request carries.
    for (int n = 0; n < sent.GetChildCount(); ++n) {
        const CXmlNodeConfig* node = sent.GetNodeConfigAt(n);
        if (node == nullptr || m_Config.GetNodeConfig(node->GetNodeID()) != nullptr) continue;
        m_ConfigCall([this](CConfigManagerClient& config) { return config.GetConfigObject(&m_Config); });
        break;
    }
    // Nothing is applied when one change needs more than the level the arguments granted.
    const LONG needed = HighestChangedWriteLevel(sent, m_Config);
    if (needed > level) {
        Answer(ret, FALSE, Formatted("Access denied, level %ld required", static_cast<long>(needed)));
        return;
    }

    CString newID, newTime, description;
    const LONG result = m_ConfigCall(
        [&](CConfigManagerClient& config) { return config.SetConfigObject(&sent, newID, newTime); });
    if (m_ConfigCall([&](CConfigManagerClient& config) { return config.GetPlatformDescription(description); }) !=
        RESULT_OK) {
        description.Empty();
        m_ErrorLog.LogError(kSetConfigMethod, "Error", "GetPlatformDescription failed");
    }
    if (result != RESULT_OK) {
        Answer(ret, FALSE, Formatted("Error(%ld) Failed to Set Config", static_cast<long>(result)));
        return;
    }

    CXmlDevice* reply = ctx.pReply;
    reply->SetDeviceInfo(reply->GetID(), reply->GetProdName(), reply->GetProdNo(), reply->GetSerialNo(), description,
                         newID, reply->GetXmlns());
    AddValue(ret, 0, "VT_BSTR", "Configuration ID", newID);
    AddValue(ret, 1, "VT_DATE", "Configuration Time", newTime);
    Answer(ret, TRUE, "OK");

    m_NodeList.clear();
    for (int n = 0; n < sent.GetChildCount(); ++n) {
        const CXmlNodeConfig* node = sent.GetNodeConfigAt(n);
        if (node != nullptr) m_NodeList.push_back(node->GetNodeID());
    }

    // Failures from here on are logged only: the configuration is applied.
    BOOL reload = FALSE;
    for (const CString& nodeID : m_NodeList) {
        if (nodeID == kPlatformNodeID) reload = TRUE;
        BOOL sensor = FALSE;
        const LONG isSensor =
            m_ConfigCall([&](CConfigManagerClient& config) { return config.IsSensor(nodeID, &sensor); });
        if (isSensor != RESULT_OK) {
            CString text;
            text.Format("GetNodeConfigObject(%s) returned %ld", nodeID.GetString(), static_cast<long>(isSensor));
            m_ErrorLog.LogError(kIsSensorMethod, "COM Call", text);
            continue;
        }
        if (!sensor) continue;
        reload = TRUE;
        const LONG refreshed =
            m_SensorCall([&](CSensorManagerClient& sensors) { return sensors.RefreshSensor(nodeID); });
        if (refreshed != RESULT_OK) {
            CString text;
            text.Format("RefreshSensor(%s) returned %ld", nodeID.GetString(), static_cast<long>(refreshed));
            m_ErrorLog.LogError(kRefreshMethod, "COM Call", text);
        }
    }
    if (reload) {
        m_SensorCall([](CSensorManagerClient& sensors) { return sensors.RefreshConfig(); });
        m_RecorderCall([](CGroupRecorderClient& recorder) { return recorder.ReloadConfig(); });
        m_SensorCall([this](CSensorManagerClient& sensors) { return sensors.GetGroupsSetupObject(&m_RecorderSetup); });
        m_RecorderSetupChangedEvent.SetEvent();
    }
    m_ConfigCall([this](CConfigManagerClient& config) { return config.GetConfigObject(&m_Config); });
    m_SensorCall(
        [this](CSensorManagerClient& sensors) { return sensors.GetSensorInformationObject(&m_SensorInformation); });
    reply->SetAttachment(kReplySlotSensorInformation, &m_SensorInformation);

    if (flashRequested) {
        // The settings are read again once the nodes are flashed, not after this reply.
        m_bRefreshAfterReply.store(false);
        m_bRefreshAfterFlash.store(true);
        if (!StartFlashWorker()) {
            m_ErrorLog.LogError(kSetConfigMethod, "Error", "Failed to start the flash worker");
            m_bRefreshAfterFlash.store(false);
            m_bRefreshAfterReply.store(true);
        }
    } else {
        m_bRefreshAfterFlash.store(false);
        m_bRefreshAfterReply.store(true);
    }
}

void CControlMessageHandler::FlashThread() {
    // The worker's own apartment for its calls to the configuration manager.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    platform::CallTimeoutScope bound(kFlashCallTimeoutMs);
    const auto notify = [this](LONG id, const char* descr, const CString& nodeID) {
        auto* notification = new CXmlNotification(id, CSystemTime::GetCurrentTime(), descr, CString(), 0);
        if (!nodeID.IsEmpty()) notification->AddValue(new CXmlNotificationValue(0, "VT_BSTR", "NodeID", nodeID));
        AddNotification(notification, kNotifyAnyChannel);
    };
    // A stop request (the engine going away) ends the worker without another call to the engine.
    bool stopped = m_bStopFlash.load();
    if (!stopped) {
        SetFlashInProgress(TRUE);
        notify(302, "Flash Process Started", CString());
    }
    bool allFlashed = true;
    for (size_t i = 0; !stopped && i < m_NodeList.size(); ++i) {
        const CString nodeID = m_NodeList[i];
        const LONG result = m_ConfigCall([&](CConfigManagerClient& config) { return config.FlashNodeConfig(nodeID); });
        stopped = m_bStopFlash.load();
        if (stopped) break;
        if (result != RESULT_OK) {
            allFlashed = false;  // the other nodes are flashed all the same
            continue;
        }
        notify(303, "Node Flashed", nodeID);
    }
    m_NodeList.clear();
    if (!stopped) {
        if (allFlashed)
            notify(304, "Flash Process Completed", CString());
        else
            notify(305, "Flash Process Failed", CString());
        SetFlashInProgress(FALSE);
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

// ---------------------------------------------------------------------------------------------
// 121: the hardware layout

void CControlMessageHandler::SetLayout(const CControlCommandContext& ctx) {
    CXmlReturn* ret = ctx.pReturn;
    if (!CheckLayoutPassword(ctx.pCommand, ret)) return;
    CXmlLayout& sent = ctx.pRequest->GetLayout();
    if (sent.GetID() != m_Layout.GetID()) {
        Answer(ret, FALSE, "Invalid Layout ID");
        return;
    }
    const CXmlArgument* restart = ctx.pCommand->GetArgument(1);
    if (restart != nullptr) {
        if (restart->GetType() != kArgTypeBool) {
            Answer(ret, FALSE, "AutomaticRestart argument type error");
            return;
        }
        m_bResetRequested.store(restart->GetValue() == "true");
    }
    const LONG result = m_LayoutCall([&](CLayoutManagerClient& layout) { return layout.SetLayoutObject(&sent); });
    if (result != RESULT_OK)
        Answer(ret, FALSE, Formatted("Error(%ld) Failed to set Layout", static_cast<long>(result)));
    else
        Answer(ret, TRUE, "OK");
    AddValue(ret, 0, "VT_BSTR", "Layout ID", m_Layout.GetID());
    AddValue(ret, 1, "VT_DATE", "Layout Timestamp", m_Layout.GetTime().FormatISO8601(TRUE));
    ctx.pReply->SetAttachment(kReplySlotSensorInformation, &m_SensorInformation);
}

// ---------------------------------------------------------------------------------------------
// 221 to 225: the recording groups

LONG CControlMessageHandler::BuildRecorderStatus(CXmlReturn* pReturn, BOOL bIsMaster, BOOL bShortForm,
                                                 BOOL bExtended) {
    CRecorderStatus status;
    const LONG result = m_RecorderCall([&](CGroupRecorderClient& recorder) { return recorder.GetStatus(&status); });
    if (result != RESULT_OK) return result;
    AddValue(pReturn, 0, "VT_I4", "RecorderStatus", Formatted("%ld", static_cast<long>(status.GetOverallStatus())));
    AddValue(pReturn, 1, kIntegerListType, "GroupStatuses", GroupStatuses(status, m_RecorderSetup));
    AddValue(pReturn, 2, kTimeListType, "GroupStartTimes", status.GetGroupStartTimes());
    if (bShortForm) return RESULT_OK;
    AddValue(pReturn, 4, kFloatListType, "GroupIntervals", status.GetGroupIntervals());
    AddValue(pReturn, 3, kTextListType, "GroupNames", m_RecorderSetup.GetGroupNames());
    AddValue(pReturn, 5, kFloatListType, "GroupLimits", m_RecorderSetup.GetGroupLimits());
    AddValue(pReturn, 6, kIntegerListType, "GroupSensorCount", m_RecorderSetup.GetGroupSensorCounts());
    AddValue(pReturn, 7, "VT_BSTR", "IntervalEnum", kIntervalEnum);
    AddValue(pReturn, 10, "VT_BOOL", "ControlDisabled", bIsMaster ? "false" : "true");
    AddValue(pReturn, 11, kIntegerListType, "GroupTimingMethods", m_RecorderSetup.GetGroupTimingMethods());
    if (bExtended) {
        AddValue(pReturn, 12, "VT_BSTR", "ScriptList", "Script1;Script2;Script3;Script4");
        AddValue(pReturn, 13, kIntegerListType, "GroupScriptIndexes", "0;1;-1");
    } else {
        AddValue(pReturn, 9, "VT_BSTR", "Notification", "Update Seadesk to latest version to get extended recorder panel");
    }
    return RESULT_OK;
}

void CControlMessageHandler::GetRecorderStatus(const CControlCommandContext& ctx) {
    if (ctx.pCommand->GetArgumentCount() != 0) {
        Answer(ctx.pReturn, FALSE, "Unexpected argument(s)");
        return;
    }
    AnswerRecorderStatus(*this, ctx.pReturn, ctx.bIsMaster, FALSE, FALSE);
}

void CControlMessageHandler::GetRecorderStatusEx(const CControlCommandContext& ctx) {
    if (ctx.pCommand->GetArgumentCount() != 0) {
        Answer(ctx.pReturn, FALSE, "Unexpected argument(s)");
        return;
    }
    AnswerRecorderStatus(*this, ctx.pReturn, ctx.bIsMaster, FALSE, TRUE);
}

void CControlMessageHandler::StartGroups(const CControlCommandContext& ctx) {
    CXmlReturn* ret = ctx.pReturn;
    if (ctx.pCommand->GetArgumentCount() != 2) {
        Answer(ret, FALSE, "Unexpected number of arguments");
        return;
    }
    std::vector<LONG> groups;
    std::vector<float> intervals;
    CString error;
    if (!ReadIntegerListArgument(ctx.pCommand, 0, groups, error) ||
        !ReadFloatListArgument(ctx.pCommand, 1, intervals, error)) {
        Answer(ret, FALSE, error);
        return;
    }
    if (groups.size() != intervals.size()) {
        Answer(ret, FALSE, "argument arrys missmatch");
        return;
    }
    CRecorderStartArguments starts;
    for (size_t i = 0; i < groups.size(); ++i)
        starts.Add(new CGroupStartArgument(groups[i], 0, CSystemTime::GetDefaultTime(), 0, intervals[i], -1));
    const LONG result = m_RecorderCall([&](CGroupRecorderClient& recorder) { return recorder.StartAllEx(&starts); });
    if (AnswerStartFailure(ret, result, groups.front())) return;
    // The groups were started: the next status change is the remote command's, whatever follows.
    m_bRecorderChangedByRemote.store(true);
    AnswerRecorderStatus(*this, ret, TRUE, FALSE, FALSE);
}

void CControlMessageHandler::StartGroupsEx(const CControlCommandContext& ctx) {
    CXmlReturn* ret = ctx.pReturn;
    if (ctx.pCommand->GetArgumentCount() != 6) {
        Answer(ret, FALSE, "Unexpected number of arguments");
        return;
    }
    std::vector<LONG> groups, startMethods, timingMethods, scripts;
    std::vector<float> intervals;
    std::vector<CSystemTime> startTimes;
    CString error;
    if (!ReadIntegerListArgument(ctx.pCommand, 0, groups, error) ||
        !ReadFloatListArgument(ctx.pCommand, 1, intervals, error) ||
        !ReadIntegerListArgument(ctx.pCommand, 2, startMethods, error) ||
        !ReadTimeListArgument(ctx.pCommand, 3, startTimes, error) ||
        !ReadIntegerListArgument(ctx.pCommand, 4, timingMethods, error) ||
        !ReadIntegerListArgument(ctx.pCommand, 5, scripts, error)) {
        Answer(ret, FALSE, error);
        return;
    }
    const size_t count = groups.size();
    if (intervals.size() != count || startMethods.size() != count || startTimes.size() != count ||
        timingMethods.size() != count || scripts.size() != count) {
        Answer(ret, FALSE, "argument arrys missmatch");
        return;
    }
    CRecorderStartArguments starts;
    for (size_t i = 0; i < count; ++i)
        starts.Add(new CGroupStartArgument(groups[i], startMethods[i], startTimes[i], timingMethods[i], intervals[i],
                                           scripts[i]));
    const LONG result = m_RecorderCall([&](CGroupRecorderClient& recorder) { return recorder.StartAllEx(&starts); });
    if (AnswerStartFailure(ret, result, groups.front())) return;
    m_bRecorderChangedByRemote.store(true);
    AnswerRecorderStatus(*this, ret, TRUE, FALSE, TRUE);
}

void CControlMessageHandler::StopGroups(const CControlCommandContext& ctx) {
    CXmlReturn* ret = ctx.pReturn;
    if (ctx.pCommand->GetArgumentCount() != 1) {
        Answer(ret, FALSE, "Unexpected number of arguments");
        return;
    }
    const CXmlArgument* argument = ctx.pCommand->GetArgument(0);
    if (argument == nullptr) {
        Answer(ret, FALSE, "Group index argument missing");
        return;
    }
    if (argument->GetType() != kArgTypeIntList) {
        Answer(ret, FALSE, "Group index argument type error");
        return;
    }
    std::vector<LONG> groups;
    if (!argument->GetValue().IsEmpty() && !ParseIntegerListText(argument->GetValue(), groups)) {
        Answer(ret, FALSE, "argument(0) parse error");
        return;
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        const LONG result =
            m_RecorderCall([&](CGroupRecorderClient& recorder) { return recorder.StopGroup(groups[i]); });
        if (result != RESULT_OK) {
            CString text;
            text.Format("Failed to stop group(%ld), error(%ld)", static_cast<long>(i), static_cast<long>(result));
            Answer(ret, FALSE, text);
            return;
        }
        m_bRecorderChangedByRemote.store(true);
    }
    AnswerRecorderStatus(*this, ret, TRUE, TRUE, FALSE);
}
