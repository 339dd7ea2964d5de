// CGroupRecorderImplement: the working object of the group recorder (cyclerun).
//
// It runs the recording groups the sensor manager sets up: it arms and starts them, keeps one
// schedule per group, and its timer thread (CTimerThread) wakes at each group's next event and
// asks the sensor manager to start the group's recording session or to collect its measured data.
// It keeps the recorder status in three copies (the serial flash, its backup folder and the SD
// card) after every change of group states, restarts the groups after a power-up and around a
// change of the system clock, reports its state to the board controller, counts the recording time
// in the board's counter and sets its listeners' named events after every change.
//
// The COM object (GroupRecorder.h) serialises the interface methods with its component lock; the
// timer thread runs beside them without it, on the schedules' own locks.
//
// Code spread by concern:
//   GroupRecorderImplement.cpp  construction, Init, group setups, listeners, component status,
//                               the timer event, recorder state and recording time
//   GroupRecorderStart.cpp      starting, arming and stopping groups, time adjustment
//   RecorderStatusFile.cpp      the status object, the status files, power-up recovery
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ErrorLog.h"
#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "common/RecorderObjects.h"
#include "common/SystemTime.h"
#include "clients/ReconnectingCall.h"
#include "clients/SensorManagerClient.h"
#include "components/recorder/RecorderClock.h"
#include "components/recorder/TimerThread.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

// Result codes of the group recorder beyond the shared ones.
enum : LONG {
    RECORDER_START_FAILED = -1,
    RECORDER_NULL_ARGUMENT = -2,
    RECORDER_BUSY = -5,
    RECORDER_VARCLASS_ERROR = -6,
    RECORDER_SENSORMANAGER_CREATE_FAILED = -7,
    RECORDER_SENSORMANAGER_CALL_FAILED = -8,
    RECORDER_ALREADY_INITIALIZED = -9,
    RECORDER_DRIVER_FAILED = -11,
    RECORDER_FOLDER_FAILED = -12,
    RECORDER_DUPLICATE_OR_NO_SCHEDULE = -13,
    RECORDER_SETUP_FAILED = -40,
    RECORDER_ALREADY_STOPPED = -43,
    RECORDER_STATUS_FAILED = -46,
    // The storage manager's code for an SD card that is missing or full while storing is on.
    RECORDER_SD_CARD_ERROR = -87,
};

// States of a group in the recorder status.
enum : LONG {
    RECORDER_GROUP_RUNNING = 0,
    RECORDER_GROUP_STOPPED = 1,
    RECORDER_GROUP_NOT_ENABLED = 2,
    RECORDER_GROUP_ARMED = 3,
};

// The recorder's state as the board controller is told it.
enum : LONG {
    RECORDER_BOARD_IDLE = 0,
    RECORDER_BOARD_SCHEDULED = 1,
    RECORDER_BOARD_PROCESSING = 4,
};

class CGroupRecorderImplement : public CTimerThread {
public:
    // The wake threshold of the timer thread (ms).
    static constexpr LONG kWakeThresholdMs = 2000;
    // The status file: 8 header bytes, one entry per group, 2 CRC bytes; at most this many groups.
    // An entry is 48 bytes from entry version 2 on, 44 bytes (no system-parameters flag) before.
    static constexpr int kMaxStatusEntries = 64;
    static constexpr size_t kStatusHeaderBytes = 8;
    static constexpr size_t kStatusEntryBytes = 48;
    static constexpr size_t kStatusEntryBytesVersion1 = 44;
    static constexpr const char* kStatusFileName = "\\RecorderStatus.bin";

    CGroupRecorderImplement();
    ~CGroupRecorderImplement() override;
    CGroupRecorderImplement(const CGroupRecorderImplement&) = delete;
    CGroupRecorderImplement& operator=(const CGroupRecorderImplement&) = delete;

    // Tests: the clock the schedules plan by (before Init; the device clock otherwise).
    void SetClock(std::shared_ptr<const CRecorderClock> clock) { m_Clock = std::move(clock); }
    CSystemTime Now() const { return m_Clock->Now(); }

    // ---- Bodies of the interface methods (the caller holds the component lock and has checked
    // ---- the NULL pointers). Each returns the result code.

    LONG Init();
    LONG StartGroup(LONG lGroupIndex, float fInterval, BOOL bAbortOnSDError);
    LONG StopGroup(LONG lGroupIndex);
    LONG StartAll(float fInterval0, float fInterval1, float fInterval2);
    LONG StopAll();
    LONG GetStatus(VARIANT* pvStatus);
    LONG ReloadConfig();
    LONG RecoverFromPowerUp(LONG lPowerUpReason);
    LONG GetComponentStatus(VARIANT* pvComponentStatus);
    LONG RecoverFromSleep();
    LONG RegisterRecorderChangedListener(const CString& strEventName);
    LONG PrepareForTimeAdjustment(LONGLONG i64AdjustMs);
    LONG TimeAdjustmentCommmitted(LONGLONG i64AdjustMs);
    LONG StartAllEx(VARIANT* pvRecorderStartArguments);
    // 0, -1 when an entry failed, -87 when a failure was the SD card's.
    LONG StartAllEx(CRecorderStartArguments* pArguments);

    // ---- Groups

    // Reads the group setups from the sensor manager and puts a new set of stopped schedules in
    // place. FALSE (and no groups) when the setups cannot be read.
    BOOL SetupRecorderGroups();
    // Arms the group for the start time, or starts it now. FALSE when it was refused or the
    // sensor manager failed; *plCode (when given) then gets -87 for the SD card's failure, else -1.
    BOOL PrepareGroupStart(LONG lGroupIndex, BOOL bArm, const CSystemTime& start, float fInterval,
                           BOOL bAbortOnSDError, LONG* plCode = nullptr);
    BOOL PrepareGroupStart(CGroupStartArgument* pArgument, BOOL bAbortOnSDError, LONG* plCode = nullptr);

    // ---- Status (RecorderStatusFile.cpp)

    BOOL GetStatus(CRecorderStatus* pStatus);
    BOOL SaveCurrentStatus();
    BOOL SaveStatus(CRecorderStatus* pStatus, const CString& strPath, BOOL bLogErrors);
    BOOL LoadStatus(CRecorderStatus* pStatus, const CString& strPath);
    // The three copies, in the order they are written and read.
    CString GetPrimaryStatusPath() const { return m_strStatusFolder + kStatusFileName; }
    CString GetBackupStatusPath() const { return m_strBackupFolder + kStatusFileName; }
    CString GetSDCardStatusPath() const { return m_strSDCardBackupFolder + kStatusFileName; }

    // ---- Board and notification

    // Tells the board controller the recorder's state (no-op without the driver).
    void ReportRecorderState(LONG lState);
    // Adds the whole minutes that groups have run since the last registration to the board's
    // recording-time counter; the rest of a minute is carried to the next registration.
    BOOL RegisterRecordingTime();
    // Starts or ends the counting of recording time as some group runs or none does any more.
    void UpdateRecordingTimeCounting();
    void SetListenerEvents();

    CErrorLog& GetErrorLog() { return m_ErrorLog; }
    CSensorManagerClient& GetSensorManager() { return m_SensorManager; }

protected:
    void OnTimerEvent(const CRecorderGroups& groups) override;

private:
    // Starting from a status entry after a power-up (RecoverFromPowerUp).
    BOOL RecoverGroup(const CRecorderGroups& groups, int index, const CRecorderGroupStatus* pLast, LONG lReason);
    void FinishStateChange(BOOL bNoGroupRanBefore, BOOL bSave);

    CRecorderStatus m_SavedStatus;
    CErrorLog m_ErrorLog;
    BOOL m_bInitialized = FALSE;
    std::shared_ptr<const CRecorderClock> m_Clock;
    CSensorManagerClient m_SensorManager;
    // Every recording call to the sensor manager goes through here: one lost answer (the timer
    // thread's calls are bounded) never stops the recording events that follow.
    CReconnectingCall<CSensorManagerClient> m_SensorCall{m_SensorManager, m_ErrorLog, "Sensor manager",
                                                          "CallSensorManager()"};

    // Recording time: counted while some group runs, registered in whole minutes.
    CCriticalSection m_RecordingTimeLock;
    CSystemTime m_LastRecordingRegistration;
    BOOL m_bCountingRecordingTime = FALSE;

    CCriticalSection m_CollectionLock;
    BOOL m_bCollecting = FALSE;

    CString m_strStatusFolder;
    CString m_strBackupFolder;
    CString m_strSDCardBackupFolder;
    // One writer of the status files at a time (interface calls and the timer thread).
    CCriticalSection m_StatusFileLock;

    HANDLE m_hCollectionStart = nullptr;
    HANDLE m_hCollectionEnd = nullptr;
    CMSPDriverWrapper m_MSPDriver;
    CKernelIOProxy m_KernelIOProxy;

    CCriticalSection m_ListenerLock;
    std::vector<HANDLE> m_ListenerEvents;
    std::set<std::string> m_ListenerNames;
};
