// The system monitor of the system manager: supply voltage, board temperature, SD card, RAM, the
// board's error and reset counters and the component error log. Each check compares a new reading
// with the kept one; a change is logged, signals its named event and, when enabled for its kind,
// becomes a notification for the communication server (handed to the poster given, never sent
// from here). The lock guards the kept readings only: the drivers are read, the log written and
// the notifications handed over outside it, so the getters always answer at once.
//
// The memory log, while it runs, adds a line to "MemoryLog.txt" on every change of the free RAM:
// the time, the total and available physical memory in bytes and the resident memory (VmRSS, kB)
// of each of the logger's programs that ran when the log was switched on (0 once one has ended).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/ComponentStatus.h"
#include "common/ErrorLog.h"
#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "common/StorageObjects.h"
#include "platform/threads/critsec.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlNotification.h"

class CSystemMonitor {
public:
    // Where the notifications go (the system manager's poster); may be empty.
    using PostFunction = std::function<void(std::unique_ptr<CXmlNotification>)>;

    CSystemMonitor();
    virtual ~CSystemMonitor();
    CSystemMonitor(const CSystemMonitor&) = delete;
    CSystemMonitor& operator=(const CSystemMonitor&) = delete;

    void SetPoster(PostFunction post);
    void SetMonitorSettings(LONG sdLowLimitKB, BOOL notifySD, LONG ramLowLimitKB, BOOL notifyRAM, float lowVoltage,
                            float highVoltage, BOOL notifyPower, float highTemperature, BOOL notifyTemperature);
    void CheckSystemStatus();
    BOOL GetPowerMonitorData(VARIANT* pv);
    BOOL GetSDStatus(VARIANT* pv);
    BOOL GetRAMStatus(VARIANT* pv);
    double GetTemperature();
    // Switched on while it is off: lists the logger's running programs and begins a new file with
    // the header "Time\tTotalPhys\tAvailPhys" and a column per program. Switched off: no more
    // lines, the file stays. maxSize (bytes; 0 or less: no limit) is kept either way.
    void EnableMemoryLog(BOOL enable, LONG maxSize);
    // Adds one line to the memory log when it runs. A line that would take the file past its limit
    // begins a new file (the previous one kept as "_old_MemoryLog.txt"); a file that is missing or
    // empty (its header could not be written) gets the header first. FALSE when the log is off or
    // the write failed; the next line tries again.
    BOOL WriteMemoryLog();

    // The checks, one by one (CheckSystemStatus runs them in this order); TRUE on a change.
    BOOL CheckPowerStatus();
    BOOL CheckMemoryStatus();
    BOOL CheckSDStatus();
    BOOL CheckMSPErrorLog();
    BOOL CheckErrorLogStatus();
    BOOL CheckMainBoardTemperature();

    // The four notifications (status and value texts of their kind), handed to the poster when
    // their switch is on.
    static std::unique_ptr<CXmlNotification> MakePowerNotification(int status, float voltage);
    static std::unique_ptr<CXmlNotification> MakeSDNotification(int status, int totalKB, int availableKB);
    static std::unique_ptr<CXmlNotification> MakeRAMNotification(int status, int totalKB, int availableKB);
    static std::unique_ptr<CXmlNotification> MakeTemperatureNotification(int status, float temperature);

    // The names of the five events.
    static constexpr const char* kErrorLogEvent = "__EvErrorLogStatusChanged__";
    static constexpr const char* kPowerEvent = "__EvPowerStatusChanged__";
    static constexpr const char* kSDEvent = "__EvSDStatusChanged__";
    static constexpr const char* kMemoryEvent = "__EvMemoryStatusChanged__";
    static constexpr const char* kTemperatureEvent = "__TemperatureChanged__";
    // Where the system manager keeps its logs, and the memory log's file.
    static constexpr const char* kLogFolder = "\\SD Card\\Logs\\SystemManager";
    static constexpr const char* kMemoryLogFile = "MemoryLog.txt";

private:
    // What a check found, done after the lock is released.
    struct Outcome {
        struct Line {
            int level;
            const char* method;
            const char* category;
            CString text;
        };
        std::vector<Line> lines;
        std::vector<std::unique_ptr<CXmlNotification>> notifications;
    };
    void Finish(Outcome& outcome);
    // The SD or RAM check: reads the drive, logs and notifies a change of its status.
    template <class Drive>
    BOOL CheckDrive(Drive& kept, LONG& lastStatus, const BOOL& notify, bool sd);

    CCriticalSection m_Lock;
    HANDLE m_hErrorLogEvent, m_hPowerEvent, m_hSDEvent, m_hMemoryEvent, m_hTemperatureEvent;
    PostFunction m_Post;
    CMSPDriverWrapper m_Msp;
    CErrorLog m_Log;
    CKernelIOProxy m_Kip;
    CPowerMonitorData m_PowerData;
    std::vector<BYTE> m_PowerBlock;  // the kept 152-byte block
    CSDCardDriveData m_SDData;
    CRAMDriveData m_RAMData;
    std::vector<BYTE> m_ErrorLogProperties;
    double m_dLastTemperature = 0.0;
    LONG m_lLastSDStatus = 0;
    LONG m_lLastRAMStatus = 0;
    BOOL m_bLowVoltage = FALSE;
    BOOL m_bHighVoltage = FALSE;
    BOOL m_bHighTemperature = FALSE;
    BOOL m_bNotifySD = TRUE;
    BOOL m_bNotifyRAM = TRUE;
    BOOL m_bNotifyPower = TRUE;
    // In force until the first complete settings read.
    BOOL m_bNotifyTemperature = TRUE;
    float m_fHighTemperatureThreshold = 80.0f;

    // The memory log's state and its file writes, under a lock of their own (never the one the
    // getters take).
    struct LoggedProgram {
        DWORD id;
        CString exeFile;
    };
    CCriticalSection m_MemoryLogLock;
    BOOL m_bMemoryLogEnabled = FALSE;
    CString m_strMemoryLogHeader;
    LONG m_lMemoryLogMaxSize = -1;
    std::vector<LoggedProgram> m_Programs;
};
