// Starting, arming and stopping recording groups, and the recorder's side of a time adjustment.
#include "components/recorder/GroupRecorderImplement.h"

#include "common/VarClass.h"
#include "platform/device/device.h"
#include "platform/threads/thread.h"

namespace {

const char* const kPrepareIndexForm = "PrepareGroupStart(long, BOOL, CSystemTime, float, BOOL)";

// -87 wins over -1: the caller can tell the operator to look at the card.
void NoteFailure(LONG& result, LONG code) {
    // Once result is -87 it stays; any other failure becomes -1. Failures of -1, -87 and -1 in
    // turn leave -87.
    if (result != RECORDER_SD_CARD_ERROR) result = code == RECORDER_SD_CARD_ERROR ? code : RECORDER_START_FAILED;
}

}  // namespace

// Refusals come first and leave the schedule untouched; only after the last check does
// PrepareStart overwrite its plan. This method neither saves the status nor wakes the timer
// thread, so a caller that starts groups must follow up with FinishStateChange.
BOOL CGroupRecorderImplement::PrepareGroupStart(LONG lGroupIndex, BOOL bArm, const CSystemTime& start, float fInterval,
                                                BOOL bAbortOnSDError, LONG* plCode) {
    // Set up front so that every refusal below can simply return FALSE with -1 already in place.
    if (plCode != nullptr) *plCode = RECORDER_START_FAILED;
    // The shared pointer keeps this group set alive through the call, and schedule and setup are
    // both taken from the same set even if a new one is put in place meanwhile.
    const std::shared_ptr<const CRecorderGroups> groups = GetGroups();
    CGroupSchedule* schedule = groups->GetSchedule(lGroupIndex);
    CRecorderGroupSetup* setup = groups->GetSetup(lGroupIndex);
    if (schedule == nullptr || setup == nullptr) {
        m_ErrorLog.LogDeepError(kPrepareIndexForm, "NULL argument", "pGroupSchedule is NULL");
        return FALSE;
    }
    // Must come before PrepareStart, which clears the armed and running flags: a running group
    // would otherwise lose its state while its recording session stayed open.
    if (!schedule->IsStopped()) {
        m_ErrorLog.LogDeepError(kPrepareIndexForm, "Logical", "Group is allready armed or running");
        return FALSE;
    }
    if (!setup->GetEnabled()) {
        m_ErrorLog.LogDeepError(kPrepareIndexForm, "Logical", "Group is not enabled");
        return FALSE;
    }
    // A group without sensors may still start when it records the system parameters.
    if (setup->GetNoOfSensors() == 0 && !setup->GetIncludeSystemParameters()) {
        m_ErrorLog.LogDeepError(kPrepareIndexForm, "Logical", "No sensors in group");
        return FALSE;
    }
    float interval = 0.0f;
    // Method 0 uses the setup's own interval and ignores fInterval; method 2 uses the caller's.
    // With method 0, a setup of 60 s and a call with 10 s, the group records every 60 s.
    switch (setup->GetTimingMethod()) {
    case 0: interval = setup->GetInterval(); break;
    case 2: interval = fInterval; break;
    default:
        m_ErrorLog.LogDeepError(kPrepareIndexForm, "Logical", "Invalid timing method");
        return FALSE;
    }
    // An interval that cannot move a schedule on (0 or below, NaN, infinite, below a millisecond)
    // starts nothing, whether it came from a call, start arguments or a status file.
    if (!CGroupSchedule::IsValidInterval(interval)) {
        m_ErrorLog.LogDeepError(kPrepareIndexForm, "Logical", "Invalid interval");
        return FALSE;
    }
    // The setup's limit goes in as the minimum processing time, and its version 2 word as the
    // alignment, where any nonzero value turns alignment on.
    schedule->PrepareStart(start, interval, setup->GetLimit(), setup->GetVersion2Word(), setup->GetIntervalOffset());
    // An armed group has no session yet, so the sensor manager is not called here; that waits
    // until the timer thread reaches the start event.
    if (bArm) {
        schedule->SetArmed();
        if (plCode != nullptr) *plCode = 0;
        return TRUE;
    }
    // Read back from the schedule because alignment, the offset or a start that has already passed
    // may have moved the first event away from start.
    CSystemTime next = schedule->GetNextEventTime();
    const LONG code = m_SensorCall([&](CSensorManagerClient& sensors) {
        return sensors.StartRecordingSession(lGroupIndex, schedule->GetInterval(), next, bAbortOnSDError);
    });
    // A card failure counts as a start when the caller chose not to abort on it, and *plCode is
    // then 0. The group is marked running only after the answer, so IsDue stays FALSE while the
    // session is being opened.
    if (code == 0 || (code == RECORDER_SD_CARD_ERROR && !bAbortOnSDError)) {
        schedule->SetRunning();
        if (plCode != nullptr) *plCode = 0;
        return TRUE;
    }
    // The group stays stopped here, as PrepareStart cleared its flags, but its schedule keeps the
    // new interval and times.
    if (plCode != nullptr) *plCode = code == RECORDER_SD_CARD_ERROR ? code : RECORDER_START_FAILED;
    return FALSE;
}

BOOL CGroupRecorderImplement::PrepareGroupStart(CGroupStartArgument* pArgument, BOOL bAbortOnSDError, LONG* plCode) {
    if (pArgument == nullptr) {
        m_ErrorLog.LogDeepError("PrepareGroupStart(long, long, BOOL)", "NULL argument", "pGroupStartArguments is NULL");
        if (plCode != nullptr) *plCode = RECORDER_START_FAILED;
        return FALSE;
    }
    const CSystemTime now = Now();
    // Only mode 1 with a start time still ahead arms the group. A start set for 10:00 and handled
    // at 10:05 begins at once, with 10:05 as its start time.
    if (pArgument->GetStartMode() == 1 && pArgument->GetStartTime().DiffMs(now) > 0)
        return PrepareGroupStart(pArgument->GetGroup(), TRUE, pArgument->GetStartTime(), pArgument->GetInterval(),
                                 bAbortOnSDError, plCode);
    return PrepareGroupStart(pArgument->GetGroup(), FALSE, now, pArgument->GetInterval(), bAbortOnSDError, plCode);
}

// The common end of a successful start. It runs after the schedules have changed, so that the
// timer thread, the listeners and the saved status all meet the new states.
void CGroupRecorderImplement::FinishStateChange(BOOL bNoGroupRanBefore, BOOL bSave) {
    // Only the step from no active group to some is reported; a further group joining changes
    // nothing for the board.
    if (bNoGroupRanBefore) ReportRecorderState(RECORDER_BOARD_SCHEDULED);
    UpdateRecordingTimeCounting();
    Wakeup();
    SetListenerEvents();
    if (bSave) SaveCurrentStatus();
}

LONG CGroupRecorderImplement::StartGroup(LONG lGroupIndex, float fInterval, BOOL bAbortOnSDError) {
    // Must be read before the start: afterwards the new group itself would count as armed or
    // running.
    const BOOL noneBefore = !GetGroups()->AnyArmedOrRunning();
    CString text;
    text.Format("Starting recording group %d", static_cast<int>(lGroupIndex));
    m_ErrorLog.LogInfo("StartGroup(long, float, BOOL)", "Info", text);
    LONG code = 0;
    // A failed start returns without FinishStateChange, so nothing is saved, woken or notified.
    if (!PrepareGroupStart(lGroupIndex, FALSE, Now(), fInterval, bAbortOnSDError, &code)) {
        text.Format("Failed to start Group %d", static_cast<int>(lGroupIndex));
        m_ErrorLog.LogError("StartGroup(long, float, BOOL)", "Error", text);
        return code == RECORDER_SD_CARD_ERROR ? code : RECORDER_START_FAILED;
    }
    FinishStateChange(noneBefore, TRUE);
    return 0;
}

LONG CGroupRecorderImplement::StartAll(float fInterval0, float fInterval1, float fInterval2) {
    const BOOL noneBefore = !GetGroups()->AnyArmedOrRunning();
    m_ErrorLog.LogInfo("StartAll(float, float, float)", "Info", "Starting all recording groups");
    const float intervals[3] = {fInterval0, fInterval1, fInterval2};
    LONG result = 0;
    int started = 0;
    for (int i = 0; i < 3; ++i) {
        // Zero, a negative value or NaN leaves the group alone and is no failure: StartAll(5, 0,
        // 30) tries groups 0 and 2 only. For a group with timing method 0 the value is merely a
        // switch, since the setup's interval is used.
        if (!(intervals[i] > 0.0f)) continue;
        LONG code = 0;
        if (PrepareGroupStart(i, FALSE, Now(), intervals[i], TRUE, &code)) {
            ++started;
        } else {
            CString text;
            text.Format("Failed to start Group %d", i + 1);
            m_ErrorLog.LogError("StartAll(float, float, float)", "Error", text);
            NoteFailure(result, code);
        }
    }
    // With nothing started there is no change to announce, but the status files are still written.
    if (started == 0) {
        SaveCurrentStatus();
        return result;
    }
    FinishStateChange(noneBefore, TRUE);
    return result;
}

LONG CGroupRecorderImplement::StartAllEx(VARIANT* pvRecorderStartArguments) {
    m_ErrorLog.LogInfo("StartAllEx(VARIANT*)", "Info", "Starting all recording groups");
    CRecorderStartArguments arguments;
    if (!RetrieveVARClass(&arguments, pvRecorderStartArguments)) {
        m_ErrorLog.LogDeepError("StartAllEx((VARIANT*)", "VARClass error", "Failed to retrive status");
        return RECORDER_VARCLASS_ERROR;
    }
    return StartAllEx(&arguments);
}

// Each entry is tried even after another failed. A second entry for the same group is refused,
// because the first has already armed or started it. A NULL list starts nothing, saves the status
// and returns 0.
LONG CGroupRecorderImplement::StartAllEx(CRecorderStartArguments* pArguments) {
    const BOOL noneBefore = !GetGroups()->AnyArmedOrRunning();
    LONG result = 0;
    int started = 0;
    for (int i = 0; pArguments != nullptr && i < pArguments->GetCount(); ++i) {
        LONG code = 0;
        if (PrepareGroupStart(pArguments->GetAt(i), TRUE, &code)) {
            ++started;
        } else {
            CString text;
            text.Format("Failed to start Group %d", i);
            m_ErrorLog.LogError("StartAllEx(CRecorderStartArguments*)", "Error", text);
            NoteFailure(result, code);
        }
    }
    // Told not to save, because the save below runs in either case and would otherwise write the
    // files twice.
    if (started > 0)
        FinishStateChange(noneBefore, FALSE);
    SaveCurrentStatus();
    return result;
}

LONG CGroupRecorderImplement::StopGroup(LONG lGroupIndex) {
    CString text;
    text.Format("Stopping recording group %d", static_cast<int>(lGroupIndex));
    m_ErrorLog.LogInfo("StopGroup(long)", "Info", text);
    const std::shared_ptr<const CRecorderGroups> groups = GetGroups();
    CGroupSchedule* schedule = groups->GetSchedule(lGroupIndex);
    if (schedule == nullptr) {
        m_ErrorLog.LogDeepError("StopGroup(long)", "NULL argument", "pGroupSchedule is NULL");
        return RECORDER_DUPLICATE_OR_NO_SCHEDULE;
    }
    LONG result = 0;
    // Only a running group has a session to end. If ending it fails, the group is stopped all the
    // same and the code is returned at the end.
    if (schedule->IsRunning())
        result = m_SensorCall([&](CSensorManagerClient& sensors) { return sensors.EndRecordingSession(lGroupIndex); });
    // SetStopped does the check and the change under one lock; FALSE means the group was neither
    // armed nor running.
    if (!schedule->SetStopped()) {
        m_ErrorLog.LogDeepError("StopGroup(long)", "Logical", "Group is allready stoped");
        return RECORDER_ALREADY_STOPPED;
    }
    Wakeup();
    SetListenerEvents();
    UpdateRecordingTimeCounting();
    // The board is told idle only when no other group is still armed or running.
    if (!groups->AnyArmedOrRunning()) ReportRecorderState(RECORDER_BOARD_IDLE);
    SaveCurrentStatus();
    return result;
}

// Carries on past failures so that one bad answer does not keep the remaining groups running.
LONG CGroupRecorderImplement::StopAll() {
    m_ErrorLog.LogInfo("StopAll()", "Info", "Stopping all recording groups");
    const std::shared_ptr<const CRecorderGroups> groups = GetGroups();
    LONG result = 0;
    for (int i = 0; i < groups->GetScheduleCount(); ++i) {
        CGroupSchedule* schedule = groups->GetSchedule(i);
        if (schedule == nullptr) {
            m_ErrorLog.LogDeepError("StopAll()", "NULL argument", "pGroupSchedule is NULL");
            result = RECORDER_DUPLICATE_OR_NO_SCHEDULE;
            continue;
        }
        if (schedule->IsRunning()) {
            const LONG code = m_SensorCall([&](CSensorManagerClient& sensors) { return sensors.EndRecordingSession(i); });
            if (code != 0) {
                m_ErrorLog.LogDeepError("StopAll()", "Error", "EndRecordingSession Failed");
                // Keeps the first sensor manager code; later ones are only logged.
                if (result == 0) result = code;
            }
        }
        schedule->SetStopped();
    }
    Wakeup();
    SetListenerEvents();
    UpdateRecordingTimeCounting();
    ReportRecorderState(RECORDER_BOARD_IDLE);
    SaveCurrentStatus();
    return result;
}

// ---- Time adjustment

LONG CGroupRecorderImplement::PrepareForTimeAdjustment(LONGLONG) {
    m_ErrorLog.LogInfo("PrepareForTimeAdjustment(__int64)", "Info", "Stopping any running group");
    // The states must be copied before StopAll clears them, as TimeAdjustmentCommmitted restarts
    // the groups from this copy. Failures here are logged and the result is still 0.
    if (!GetStatus(&m_SavedStatus)) {
        m_ErrorLog.LogError("PrepareForTimeAdjustment(__int64)", "Error", "GetStatus failed");
        return 0;
    }
    if (m_SavedStatus.GetOverallStatus() == RECORDER_GROUP_STOPPED) return 0;
    if (StopAll() != 0) m_ErrorLog.LogError("PrepareForTimeAdjustment(__int64)", "Error", "StopAll failed");
    return 0;
}

LONG CGroupRecorderImplement::TimeAdjustmentCommmitted(LONGLONG) {
    CString text;
    text.Format("%s - re-starting any groups 1", Now().FormatISO8601(TRUE).GetString());
    m_ErrorLog.LogInfo("TimeAdjustmentCommmitted(__int64)", "Info", text);
    Sleep(1000);
    // Read again after the pause, so that the restarted groups get a start time from after it, on
    // the adjusted clock.
    const CSystemTime now = Now();
    text.Format("%s - re-starting any groups 2", now.FormatISO8601(TRUE).GetString());
    m_ErrorLog.LogInfo("TimeAdjustmentCommmitted(__int64)", "Info", text);
    CRecorderStartArguments arguments;
    for (int i = 0; i < m_SavedStatus.GetCount(); ++i) {
        const CRecorderGroupStatus* entry = m_SavedStatus.GetAt(i);
        if (entry == nullptr) continue;
        // An armed group keeps its planned start time. If the clock jumped from 11:50 to 12:10, a
        // start set for 12:00 has passed and StartAllEx starts the group at once. Groups that were
        // running restart from now, and stopped ones are left out.
        if (entry->GetState() == RECORDER_GROUP_ARMED)
            arguments.Add(new CGroupStartArgument(i, 1, entry->GetStartTime(), -1, entry->GetInterval(), -1));
        else if (entry->GetState() == RECORDER_GROUP_RUNNING)
            arguments.Add(new CGroupStartArgument(i, 0, now, -1, entry->GetInterval(), -1));
    }
    if (arguments.GetCount() > 0) StartAllEx(&arguments);
    // Emptied so that a second call without a new PrepareForTimeAdjustment restarts nothing.
    m_SavedStatus.RemoveAll();
    return 0;
}
