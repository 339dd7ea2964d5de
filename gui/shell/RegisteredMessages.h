// The registered window messages of the touch GUI: every name is registered with
// RegisterWindowMessage, so each part of the program that uses a message gets the same identifier
// for it. The GUID parts belong to the names and are written exactly so (also "{REPLACE_GUID}" and
// the short GUID of the end-menu message).
//
// wParam: the group index 0 to 2 for the group messages, the line 0 to 2 for WMU_ADD_DEBUG_MESSAGE,
// else 0. lParam is 0 except for WMU_ADD_DEBUG_MESSAGE, whose lParam is a heap CString that the
// receiver frees (or the sender, when the post failed).
#pragma once

#include "platform/winmsg.h"

#define WMU_END_MENU_NAME "WMU_END_MENU-{43123AF3-A322-BA1B-BC-C345234AA123}"
#define WMU_RECORDER_COLLECTION_START_NAME "WMU_RECORDER_COLLECTION_START-{REPLACE_GUID}"
#define WMU_RECORDER_COLLECTION_END_NAME "WMU_RECORDER_COLLECTION_END-{REPLACE_GUID}"
#define WMU_RECORDER_STATUS_CHANGED_NAME "WMU_RECORDER_STATUS_CHANGED-{REPLACE_GUID}"
#define WMU_RECORDER_GROUP_STATUS_CHANGED_NAME "WMU_RECORDER_GROUP_STATUS_CHANGED-{REPLACE_GUID}"
#define WMU_RECORDER_GROUP_COLLECTION_START_NAME "WMU_RECORDER_GROUP_COLLECTION_START-{REPLACE_GUID}"
#define WMU_RECORDER_GROUP_COLLECTION_END_NAME "WMU_RECORDER_GROUP_COLLECTION_END-{REPLACE_GUID}"
#define WMU_STORAGE_RECORD_CHANGED_NAME "WMU_STORAGE_RECORD_CHANGED-{REPLACE_GUID}"
#define WMU_STORAGE_GROUP_RECORD_ADDED_NAME "WMU_STORAGE_GROUP_RECORD_ADDED-{REPLACE_GUID}"
#define WMU_RECORDER_SETUP_CHANGED_NAME "WMU_RECORDER_SETUP_CHANGED-{REPLACE_GUID}"
#define WMU_COMSTATUS_CHANGED_NAME "WMU_COMSTATUS_CHANGED-{4527CAF3-2372-67BB-67EA-CD41253AFF51}"
#define WMU_CONNECTION_STATUS_CHANGED_NAME "WMU_CONNECTION_STATUS_CHANGED-{REPLACE_GUID}"
#define WMU_CONFIG_CHANGED_NAME "WMU_CONFIG_CHANGED-{REPLACE_GUID}"
#define WMU_POWER_STATUS_CHANGED_NAME "WMU_POWER_STATUS_CHANGED-{REPLACE_GUID}"
#define WMU_ERROR_LOG_CHANGED_NAME "WMU_ERROR_LOG_CHANGED-{REPLACE_GUID}"
#define WMU_SD_STATUS_CHANGED_NAME "WMU_SD_STATUS_CHANGED-{REPLACE_GUID}"
#define WMU_MEMORY_STATUS_CHANGED_NAME "WMU_MEMORY_STATUS_CHANGED-{REPLACE_GUID}"
#define WMU_TEMPERATURE_CHANGED_NAME "WMU_TEMPERATURE_CHANGED-{REPLACE_GUID}"
#define WMU_MODEMSTATUS_CHANGED_NAME "WMU_MODEMSTATUS_CHANGED-{REPLACE_GUID}"
#define WMU_ADD_DEBUG_MESSAGE_NAME "WMU_ADD_DEBUG_MESSAGE-{F842101C-906B-4a90-AC62-E47B237EDD5E}"
#define WMU_CLEAR_DEBUG_NAME "WMU_CLEAR_DEBUG-{F3D214F0-D1AF-479a-A372-F1BCA134000D}"
#define WMU_INIT_DONE_NAME "WMU_INIT_DONE-{9440AB3D-EEB3-454b-92F2-D2091C747813}"
#define WMU_HAS_FOCUS_NAME "WMU_HAS_FOCUS-{:GUID:}"

// The identifiers, registered on first use (the same values everywhere in the program).
struct CRegisteredMessages {
    UINT EndMenu = RegisterWindowMessage(WMU_END_MENU_NAME);
    UINT RecorderCollectionStart = RegisterWindowMessage(WMU_RECORDER_COLLECTION_START_NAME);
    UINT RecorderCollectionEnd = RegisterWindowMessage(WMU_RECORDER_COLLECTION_END_NAME);
    UINT RecorderStatusChanged = RegisterWindowMessage(WMU_RECORDER_STATUS_CHANGED_NAME);
    UINT RecorderGroupStatusChanged = RegisterWindowMessage(WMU_RECORDER_GROUP_STATUS_CHANGED_NAME);
    UINT RecorderGroupCollectionStart = RegisterWindowMessage(WMU_RECORDER_GROUP_COLLECTION_START_NAME);
    UINT RecorderGroupCollectionEnd = RegisterWindowMessage(WMU_RECORDER_GROUP_COLLECTION_END_NAME);
    UINT StorageRecordChanged = RegisterWindowMessage(WMU_STORAGE_RECORD_CHANGED_NAME);
    UINT StorageGroupRecordAdded = RegisterWindowMessage(WMU_STORAGE_GROUP_RECORD_ADDED_NAME);
    UINT RecorderSetupChanged = RegisterWindowMessage(WMU_RECORDER_SETUP_CHANGED_NAME);
    UINT ComStatusChanged = RegisterWindowMessage(WMU_COMSTATUS_CHANGED_NAME);
    UINT ConnectionStatusChanged = RegisterWindowMessage(WMU_CONNECTION_STATUS_CHANGED_NAME);
    UINT ConfigChanged = RegisterWindowMessage(WMU_CONFIG_CHANGED_NAME);
    UINT PowerStatusChanged = RegisterWindowMessage(WMU_POWER_STATUS_CHANGED_NAME);
    UINT ErrorLogChanged = RegisterWindowMessage(WMU_ERROR_LOG_CHANGED_NAME);
    UINT SDStatusChanged = RegisterWindowMessage(WMU_SD_STATUS_CHANGED_NAME);
    UINT MemoryStatusChanged = RegisterWindowMessage(WMU_MEMORY_STATUS_CHANGED_NAME);
    UINT TemperatureChanged = RegisterWindowMessage(WMU_TEMPERATURE_CHANGED_NAME);
    UINT ModemStatusChanged = RegisterWindowMessage(WMU_MODEMSTATUS_CHANGED_NAME);
    UINT AddDebugMessage = RegisterWindowMessage(WMU_ADD_DEBUG_MESSAGE_NAME);
    UINT ClearDebug = RegisterWindowMessage(WMU_CLEAR_DEBUG_NAME);
    UINT InitDone = RegisterWindowMessage(WMU_INIT_DONE_NAME);
    UINT HasFocus = RegisterWindowMessage(WMU_HAS_FOCUS_NAME);
};

inline const CRegisteredMessages& RegisteredMessages() {
    static const CRegisteredMessages messages;
    return messages;
}
