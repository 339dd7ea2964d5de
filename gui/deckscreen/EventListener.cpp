/*
 * Turns named system events into window messages on a thread of its own. Start stores the target
 * and the clients and launches Run, which creates the events, announces some of the names to the
 * components and then waits until the stop event is set. The table is shared with the dialog,
 * which uses it to recognise these messages. Run signals the ended event as it leaves its loop,
 * and Stop waits for that before it joins.
 */
#include "gui/deckscreen/EventListener.h"

#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/StorageManagerClient.h"
#include "gui/shell/ShellMessages.h"
#include "platform/runtime/com.h"
#include "platform/types/handle.h"
#include "platform/threads/sync.h"

namespace {

// Indices of the table rows whose names are handed to a component.
constexpr int kRecorderListenerRow = 0;       // "__EvGUIRecorderStatusChanged__"
// The three rows from here on must stay adjacent and in group order, because Run derives the group
// from the row: row 14 is group 14 - 13 = 1.
constexpr int kFirstRecordListenerRow = 13;   // "__EvGUINewRecordAdded(0)__" to "(2)__"
constexpr int kConfigListenerRow = 19;        // "__EvGUIConfigChanged__"

ListenerEvent g_listenerTable[CEventListener::kEventCount];

// The row order is part of the contract: the row constants above point into it, so inserting a row
// means adjusting them and kEventCount.
void FillListenerTable() {
    const ListenerEvent rows[CEventListener::kEventCount] = {
        {"__EvGUIRecorderStatusChanged__", gui::WMU_RECORDER_STATUS_CHANGED, 0},
        {"__EvRecorderCollectionStart__", gui::WMU_RECORDER_COLLECTION_START, 0},
        {"__EvRecorderCollectionEnd__", gui::WMU_RECORDER_COLLECTION_END, 0},
        {"__EvGroup(0)StatusChanged__", gui::WMU_RECORDER_GROUP_STATUS_CHANGED, 0},
        {"__EvGroup(1)StatusChanged__", gui::WMU_RECORDER_GROUP_STATUS_CHANGED, 1},
        {"__EvGroup(2)StatusChanged__", gui::WMU_RECORDER_GROUP_STATUS_CHANGED, 2},
        {"__EvGroup(0)ProcessingStart__", gui::WMU_RECORDER_GROUP_COLLECTION_START, 0},
        {"__EvGroup(1)ProcessingStart__", gui::WMU_RECORDER_GROUP_COLLECTION_START, 1},
        {"__EvGroup(2)ProcessingStart__", gui::WMU_RECORDER_GROUP_COLLECTION_START, 2},
        {"__EvGroup(0)ProcessingDone__", gui::WMU_RECORDER_GROUP_COLLECTION_END, 0},
        {"__EvGroup(1)ProcessingDone__", gui::WMU_RECORDER_GROUP_COLLECTION_END, 1},
        {"__EvGroup(2)ProcessingDone__", gui::WMU_RECORDER_GROUP_COLLECTION_END, 2},
        {"__StorageRecordsChanged__", gui::WMU_STORAGE_RECORD_CHANGED, 0},
        {"__EvGUINewRecordAdded(0)__", gui::WMU_STORAGE_GROUP_RECORD_ADDED, 0},
        {"__EvGUINewRecordAdded(1)__", gui::WMU_STORAGE_GROUP_RECORD_ADDED, 1},
        {"__EvGUINewRecordAdded(2)__", gui::WMU_STORAGE_GROUP_RECORD_ADDED, 2},
        {"__EvToGUIRecorderSetupChanged__", gui::WMU_RECORDER_SETUP_CHANGED, 0},
        {"__EvComStatusChanged__", gui::WMU_COMSTATUS_CHANGED, 0},
        {"__EvConnectionStatusChanged__", gui::WMU_CONNECTION_STATUS_CHANGED, 0},
        {"__EvGUIConfigChanged__", gui::WMU_CONFIG_CHANGED, 0},
        {"__EvErrorLogStatusChanged__", gui::WMU_ERROR_LOG_CHANGED, 0},
        {"__EvPowerStatusChanged__", gui::WMU_POWER_STATUS_CHANGED, 0},
        {"__EvSDStatusChanged__", gui::WMU_SD_STATUS_CHANGED, 0},
        {"__EvMemoryStatusChanged__", gui::WMU_MEMORY_STATUS_CHANGED, 0},
        {"__TemperatureChanged__", gui::WMU_TEMPERATURE_CHANGED, 0},
        {"__ModemStatusChanged__", gui::WMU_MODEMSTATUS_CHANGED, 0},
    };
    for (int i = 0; i < CEventListener::kEventCount; ++i) g_listenerTable[i] = rows[i];
}

}  // namespace

const ListenerEvent* CEventListener::EventTable() {
    // A function-local static is initialised once even when the GUI thread and the listener thread
    // get here together, so neither sees a half-filled table.
    static const bool filled = (FillListenerTable(), true);
    (void)filled;
    return g_listenerTable;
}

CEventListener::CEventListener(CErrorLog& errorLog) : m_ErrorLog(errorLog) {}

CEventListener::~CEventListener() {
    // The thread waits on the stop event, so it has to be joined before the handles are closed.
    Stop();
    if (m_hStopEvent != nullptr) CloseHandle(m_hStopEvent);
    if (m_hEndedEvent != nullptr) CloseHandle(m_hEndedEvent);
}

BOOL CEventListener::Start(HWND hTarget, CGroupRecorderClient* pRecorder, CStorageManagerClient* pStorage,
                           CConfigManagerClient* pConfig) {
    // A thread that has ended by itself still counts as running until Stop has joined it.
    if (m_thread.joinable()) return FALSE;
    if (m_hStopEvent == nullptr) m_hStopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (m_hEndedEvent == nullptr) m_hEndedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (m_hStopEvent == nullptr || m_hEndedEvent == nullptr) return FALSE;
    // The handles are reused by a later start; a signal left from the previous run would end the
    // new thread at once or cut short the wait in Stop.
    ResetEvent(m_hStopEvent);
    ResetEvent(m_hEndedEvent);
    EventTable();  // registers the messages before the thread needs them
    m_hTarget = hTarget;
    m_pRecorder = pRecorder;
    m_pStorage = pStorage;
    m_pConfig = pConfig;
    m_bListening = false;
    // The members above are written before the thread exists, which is why Run can read them
    // without a lock. The thread enters the multithreaded apartment itself, as it calls components
    // while registering.
    m_thread = std::thread([this] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        Run();
        CoUninitialize();
    });
    return TRUE;
}

void CEventListener::Stop() {
    if (!m_thread.joinable()) return;
    SetEvent(m_hStopEvent);
    WaitForSingleObject(m_hEndedEvent, 5000);
    // After the join the thread is no longer joinable, so IsRunning turns false and Start is
    // possible again.
    m_thread.join();
    m_bListening = false;
}

void CEventListener::Run() {
    const ListenerEvent* table = EventTable();
    HANDLE events[kEventCount] = {};
    for (int i = 0; i < kEventCount; ++i) {
        // CreateEvent opens the event if the name already exists, so it does not matter whether
        // the listener or a component comes first.
        events[i] = CreateEvent(nullptr, FALSE, FALSE, table[i].eventName);
        if (events[i] == nullptr) {
            CString text;
            text.Format("Failed to create event %s", table[i].eventName);
            m_ErrorLog.LogError("EventListenerThread(LPVOID)", "Error", text);
            continue;
        }
        // Each listener name exists before its component is told about it.
        if (i == kRecorderListenerRow && m_pRecorder != nullptr) {
            CString name = table[i].eventName;
            m_pRecorder->RegisterRecorderChangedListener(name);
        } else if (i >= kFirstRecordListenerRow && i < kFirstRecordListenerRow + 3 && m_pStorage != nullptr) {
            m_pStorage->RegisterRecordListener(i - kFirstRecordListenerRow, CString(table[i].eventName));
        } else if (i == kConfigListenerRow && m_pConfig != nullptr) {
            CString name = table[i].eventName;
            m_pConfig->RegisterConfigChangedListener(name);
        }
    }

    // The wait array: the stop event, then every event that could be created (an event that could
    // not be made is left out, so the wait neither fails at once nor ignores the others). The stop
    // event is not reset here: a stop asked for while the thread was starting must still end it.
    HANDLE waits[kEventCount + 1] = {m_hStopEvent};
    // Maps a wait slot back to its table row, as the two drift apart when an event is missing:
    // without row 5, slot 6 holds row 6 instead of row 5.
    int rowOf[kEventCount + 1] = {-1};
    DWORD count = 1;
    for (int i = 0; i < kEventCount; ++i) {
        if (events[i] == nullptr) continue;
        // Settings made before this point are dropped; messages stand for changes from here on.
        ResetEvent(events[i]);
        rowOf[count] = i;
        waits[count++] = events[i];
    }

    m_bListening = true;
    for (;;) {
        // When several handles are signalled the lowest index is returned, so the stop event in
        // slot 0 goes before pending changes.
        const DWORD result = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) break;
        if (result == WAIT_FAILED) {
            // Not expected with valid handles; a failing wait must not spin.
            if (WaitForSingleObject(m_hStopEvent, 100) == WAIT_OBJECT_0) break;
            continue;
        }
        // Lets only slots 1 to count - 1 through, the ones for which rowOf holds a row.
        if (result <= WAIT_OBJECT_0 || result >= WAIT_OBJECT_0 + count) continue;
        const ListenerEvent& row = table[rowOf[result - WAIT_OBJECT_0]];
        // Posting does not wait for the dialog, so the GUI thread can block in Stop without a
        // deadlock.
        PostMessage(m_hTarget, row.message, row.wParam, 0);
    }

    m_bListening = false;
    // Signalled before the events are closed; the join in Stop covers the rest of the clean-up.
    SetEvent(m_hEndedEvent);
    for (HANDLE h : events)
        if (h != nullptr) CloseHandle(h);
}
