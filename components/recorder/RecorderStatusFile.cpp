// The recorder status, its three files and the recovery after a power-up.
#include "components/recorder/GroupRecorderImplement.h"

#include <vector>

#include "common/FileUtils.h"
#include "common/Crc16.h"
#include "platform/types/archive.h"
#include "platform/files/files.h"

namespace {

// The three names head the log entries of their methods; the signature in the text need not match
// the C++ one, as with RecoverFromPowerUp, which takes a LONG here.
const char* const kLoadStatusMethod = "LoadStatus(CRecorderStatus*, CString)";
const char* const kSaveStatusMethod = "SaveStatus(CRecorderStatus*, CString)";
const char* const kRecoverMethod = "RecoverFromPowerUp(VARIANT_BOOL)";

// Reads a whole file of at most maxBytes; FALSE when it cannot be opened or read, or is larger.
BOOL ReadStatusFileBytes(const CString& path, size_t maxBytes, std::vector<BYTE>& bytes, bool& tooLarge) {
    // A file over the limit is told apart from one that cannot be read only for the log text in
    // LoadStatus; both make the load fail.
    const FileReadResult read = ReadWholeFile(path, maxBytes, &bytes);
    tooLarge = read == FileReadResult::TooLarge;
    return read == FileReadResult::Ok ? TRUE : FALSE;
}

// Puts four bytes together with the lowest first: 02 01 00 00 gives 258, and FF FF FF FF gives -1.
// It checks no bounds, so the caller must know that offset + 4 lies within the vector.
LONG LongAt(const std::vector<BYTE>& bytes, size_t offset) {
    DWORD v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<DWORD>(bytes[offset + i]) << (8 * i);
    return static_cast<LONG>(v);
}

// TRUE when count entries, each as long as its version word says, end exactly at the CRC.
bool EntriesFillStatusFile(const std::vector<BYTE>& bytes, LONG count) {
    if (count < 0 || count > CGroupRecorderImplement::kMaxStatusEntries) return false;
    // Needs at least two bytes, or the subtraction would wrap round to a huge size; LoadStatus
    // checks the size before it calls.
    const size_t end = bytes.size() - 2;
    size_t at = CGroupRecorderImplement::kStatusHeaderBytes;
    for (LONG i = 0; i < count; ++i) {
        // Makes sure the version word can be read before LongAt touches it. An entry that itself
        // runs past the end is caught by this test on the next turn or, for the last entry, by the
        // comparison after the loop.
        if (at + 4 > end) return false;
        at += LongAt(bytes, at) >= 2 ? CGroupRecorderImplement::kStatusEntryBytes
                                      : CGroupRecorderImplement::kStatusEntryBytesVersion1;
    }
    return at == end;
}

}  // namespace

// Adds one entry per schedule, in index order and also for groups that are not enabled, because
// RecoverFromPowerUp matches saved entries to groups by position alone. After FALSE the status may
// hold only the entries before the missing schedule.
BOOL CGroupRecorderImplement::GetStatus(CRecorderStatus* pStatus) {
    pStatus->RemoveAll();
    const std::shared_ptr<const CRecorderGroups> groups = GetGroups();
    BOOL systemParametersTaken = FALSE;
    for (int i = 0; i < groups->GetScheduleCount(); ++i) {
        CGroupSchedule* schedule = groups->GetSchedule(i);
        if (schedule == nullptr) {
            m_ErrorLog.LogDeepError("GetStatus(CRecorderStatus*)", "NULL argument", "pGroupSchedule is NULL");
            return FALSE;
        }
        const CRecorderGroupSetup* setup = groups->GetSetup(i);
        const CSystemTime never = CSystemTime::GetDefaultTime();
        if (setup != nullptr && setup->GetEnabled()) {
            LONG flag = 0;
            // Only the first enabled group that includes the system parameters gets the flag,
            // whether it runs or not. If groups 1 and 2 of three both include them, the flags are
            // 0, 1, 0.
            if (setup->GetIncludeSystemParameters() && !systemParametersTaken) {
                flag = 1;
                systemParametersTaken = TRUE;
            }
            if (schedule->IsRunning())
                pStatus->Add(new CRecorderGroupStatus(RECORDER_GROUP_RUNNING, schedule->GetInterval(),
                                                      schedule->GetStartTime(), schedule->GetNextEventTime(), flag));
            else if (schedule->IsArmed())
                pStatus->Add(new CRecorderGroupStatus(RECORDER_GROUP_ARMED, schedule->GetInterval(),
                                                      schedule->GetStartTime(), schedule->GetNextEventTime(), flag));
            else
                pStatus->Add(new CRecorderGroupStatus(RECORDER_GROUP_STOPPED, schedule->GetInterval(), never, never, flag));
        } else {
            pStatus->Add(new CRecorderGroupStatus(RECORDER_GROUP_NOT_ENABLED, schedule->GetInterval(), never, never, 0));
        }
    }
    return TRUE;
}

BOOL CGroupRecorderImplement::SaveCurrentStatus() {
    CRecorderStatus status;
    // Without a full status nothing is written, so the files keep what they last held.
    if (!GetStatus(&status)) {
        m_ErrorLog.LogError("SaveCurrentStatus()", "Error", "Get Status Failed");
        return FALSE;
    }
    // One writer at a time: the copies are written in order, each only after the one before it.
    CSingleLock lock(&m_StatusFileLock, TRUE);
    // A failure here ends the chain, so the backup is not touched while the primary copy is in
    // doubt. LoadStatus is tried on the copies in this same order.
    BOOL saved = SaveStatus(&status, GetPrimaryStatusPath(), TRUE);
    // A format of the backup's flash volume takes the backup folder with it: it is made again (the
    // volume itself never), as at a first start.
    if (saved) CreateDirectory(m_strBackupFolder, nullptr);
    if (saved) saved = SaveStatus(&status, GetBackupStatusPath(), TRUE);
    // The result is dropped and errors are not logged: a card that is absent or full does not make
    // the save fail.
    if (saved) SaveStatus(&status, GetSDCardStatusPath(), FALSE);
    if (!saved) {
        m_ErrorLog.LogError("SaveCurrentStatus()", "Error", "Save Status Failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CGroupRecorderImplement::SaveStatus(CRecorderStatus* pStatus, const CString& strPath, BOOL bLogErrors) {
    std::vector<BYTE> bytes;
    try {
        CArchive ar(4096);
        pStatus->Serialize(ar);
        bytes = ar.Detach();
    } catch (const CArchiveException&) {
        bytes.clear();
    }
    // The CRC takes the last two bytes of the file, which LoadStatus leaves out again when it
    // reads the entries.
    if (!AddFileCrc(bytes)) {
        if (bLogErrors) m_ErrorLog.LogDeepError(kSaveStatusMethod, "Error", "Failed to add CRC " + strPath);
        return FALSE;
    }
    // Written whole under a temporary name and renamed: a power cut leaves the old copy or the new.
    if (!platform::WriteFileAtomically(strPath, bytes.data(), bytes.size())) {
        if (bLogErrors) m_ErrorLog.LogDeepError(kSaveStatusMethod, "Error", "Failed to open file " + strPath);
        return FALSE;
    }
    return TRUE;
}

// Checks the file from the outside in, each test making the next one possible: size, version,
// entry count, CRC, then content. pStatus is changed only after all have passed, so
// RecoverFromPowerUp can offer the same object to the next copy after a failure.
BOOL CGroupRecorderImplement::LoadStatus(CRecorderStatus* pStatus, const CString& strPath) {
    // The largest file that can be valid: the header, the greatest number of entries at full size
    // and the CRC. It limits the read before the count in the file is known.
    constexpr size_t kMaxBytes = kStatusHeaderBytes + kStatusEntryBytes * kMaxStatusEntries + 2;
    std::vector<BYTE> bytes;
    bool tooLarge = false;
    if (!ReadStatusFileBytes(strPath, kMaxBytes, bytes, tooLarge)) {
        m_ErrorLog.LogDeepError(kLoadStatusMethod, "Error",
                                (tooLarge ? "Invalid file size " : "Failed to open file ") + strPath);
        return FALSE;
    }
    // Header, whole entries and the CRC, with the count the header gives; each entry's size
    // follows its own version word (version 1 entries lack the system-parameters flag).
    const size_t size = bytes.size();
    if (size <= 4 || size < kStatusHeaderBytes + 2) {
        m_ErrorLog.LogDeepError(kLoadStatusMethod, "Error", "Invalid file size " + strPath);
        return FALSE;
    }
    // Zero and negative versions are refused; higher ones pass, as the layout is judged by the
    // version word of each entry.
    if (LongAt(bytes, 0) < 1) {
        m_ErrorLog.LogDeepError(kLoadStatusMethod, "Error", "Invalid file version " + strPath);
        return FALSE;
    }
    const LONG count = LongAt(bytes, 4);
    if (!EntriesFillStatusFile(bytes, count)) {
        m_ErrorLog.LogDeepError(kLoadStatusMethod, "Error", "Invalid file size " + strPath);
        return FALSE;
    }
    // The CRC is checked whatever the version word says.
    if (!CheckFileCrc(bytes.data(), size)) {
        m_ErrorLog.LogDeepError(kLoadStatusMethod, "Error", "Invalid file CRC " + strPath);
        return FALSE;
    }
    CRecorderStatus loaded;
    try {
        // The archive ends before the CRC, so that IsAtEnd below means all entry bytes were used
        // and none are left over.
        CArchive ar(bytes.data(), size - 2);
        loaded.Serialize(ar);
        if (!ar.IsAtEnd()) throw CArchiveException(CArchiveException::badSchema);
    } catch (const CArchiveException&) {
        m_ErrorLog.LogDeepError(kLoadStatusMethod, "Error", "Invalid file content " + strPath);
        return FALSE;
    }
    // The entries are copied into new objects because loaded ends with this method. A null entry
    // becomes a default one instead of being skipped, or every later entry would move to the wrong
    // group.
    pStatus->RemoveAll();
    for (int i = 0; i < loaded.GetCount(); ++i) {
        const CRecorderGroupStatus* entry = loaded.GetAt(i);
        pStatus->Add(entry == nullptr ? new CRecorderGroupStatus()
                                      : new CRecorderGroupStatus(entry->GetState(), entry->GetInterval(),
                                                                 entry->GetStartTime(), entry->GetNextEventTime(),
                                                                 entry->GetSystemParametersFlag()));
    }
    return TRUE;
}

// TRUE means that a start was prepared. FALSE is also the normal answer for a group that is to
// stay stopped, so the caller counts the TRUEs and does not take FALSE as an error.
BOOL CGroupRecorderImplement::RecoverGroup(const CRecorderGroups& groups, int index, const CRecorderGroupStatus* pLast,
                                           LONG lReason) {
    CRecorderGroupSetup* setup = groups.GetSetup(index);
    CGroupSchedule* schedule = groups.GetSchedule(index);
    CString text;
    // Also reached when the file holds more entries than there are groups now: GetSchedule gives
    // null for the surplus index, and that entry is logged and passed over.
    if (pLast == nullptr || setup == nullptr || schedule == nullptr) {
        text.Format("pGroupSetup, pLastGroupStatus or pGroupSchedule is null on group(%d)", index);
        m_ErrorLog.LogError(kRecoverMethod, "NULL argument", text);
        return FALSE;
    }
    const float interval = pLast->GetInterval();
    if (!CGroupSchedule::IsValidInterval(interval)) {
        // Nothing of a saved entry that cannot run is taken over.
        text.Format("Invalid interval on group(%d)", index);
        m_ErrorLog.LogError(kRecoverMethod, "Error", text);
        return FALSE;
    }
    // Only the interval comes from the saved entry; the other settings come from the current
    // setup. This stands before the early returns so that a group that stays stopped keeps its
    // saved interval too, and the save at the end of the recovery writes it back.
    schedule->SetupSchedule(interval, setup->GetLimit(), setup->GetVersion2Word(), setup->GetIntervalOffset());
    if (lReason == 1) return FALSE;
    if (setup->GetNoOfSensors() == 0 && !setup->GetIncludeSystemParameters()) return FALSE;
    // These two reasons only add a log line; the group is then handled like any other.
    if (lReason == 2 || lReason == 3) {
        text.Format("Recovering group(%d) from watch dog", index);
        m_ErrorLog.LogInfo(kRecoverMethod, "Error", text);
    }
    // Read once, so that the test for a passed start and the new start use the same moment.
    const CSystemTime now = Now();
    BOOL arm = FALSE;
    CSystemTime start = now;
    switch (pLast->GetState()) {
    case RECORDER_GROUP_ARMED:
        // With a saved start of 10:00, a recovery at 09:50 arms the group for 10:00 again, while
        // one at 10:05 leaves arm FALSE and starts from 10:05. A start equal to now counts as
        // passed.
        if (pLast->GetStartTime().DiffMs(now) > 0) {
            arm = TRUE;
            start = pLast->GetStartTime();
        }
        break;
    // Starts afresh from now; the saved start and next event times are not used.
    case RECORDER_GROUP_RUNNING: break;
    case RECORDER_GROUP_STOPPED:
    case RECORDER_GROUP_NOT_ENABLED:
        if (!setup->GetEnabled() || !setup->GetStartWhenPoweredUp()) return FALSE;
        break;
    default: return FALSE;
    }
    if (!PrepareGroupStart(index, arm, start, interval, FALSE)) {
        text.Format("StartGroup(%d) failed", index);
        m_ErrorLog.LogError(kRecoverMethod, "Error", text);
        return FALSE;
    }
    return TRUE;
}

LONG CGroupRecorderImplement::RecoverFromPowerUp(LONG lPowerUpReason) {
    CRecorderStatus last;
    BOOL loaded = LoadStatus(&last, GetPrimaryStatusPath());
    if (!loaded) {
        m_ErrorLog.LogWarning(kRecoverMethod, "Logical", "Failed to load last recorder status, using backup");
        loaded = LoadStatus(&last, GetBackupStatusPath());
    }
    if (!loaded) {
        m_ErrorLog.LogWarning(kRecoverMethod, "Logical", "Failed to load last recorder status, using SD Card backup");
        loaded = LoadStatus(&last, GetSDCardStatusPath());
    }
    // Taken once, so all entries are applied to one list even if a reload replaces the groups
    // meanwhile.
    const std::shared_ptr<const CRecorderGroups> groups = GetGroups();
    int recovered = 0;
    if (loaded) {
        for (int i = 0; i < last.GetCount(); ++i)
            if (RecoverGroup(*groups, i, last.GetAt(i), lPowerUpReason)) ++recovered;
    } else {
        // Nothing known of the last run: every group stays stopped, also those set to start when
        // powered up (recovery walks the saved entries, and there are none).
        m_ErrorLog.LogError(kRecoverMethod, "Logical", "Failed to load last recorder status from backups");
    }
    if (recovered > 0) {
        ReportRecorderState(RECORDER_BOARD_SCHEDULED);
        UpdateRecordingTimeCounting();
        // The timer thread waits without a time limit while it knows of no waiting group, so
        // without this call the recovered groups would not be noticed. It must follow the recovery
        // loop, which sets the schedules the thread then reads.
        Wakeup();
        SetListenerEvents();
    }
    // Runs even when nothing was loaded or recovered, so that the files again match the schedules
    // as they now stand.
    SaveCurrentStatus();
    return 0;
}
