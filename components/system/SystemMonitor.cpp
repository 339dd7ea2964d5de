/*
 * Compares readings of input voltage, SD card, RAM, mainboard temperature and error logs with the
 * last ones kept, and tells of changes through named events, log lines and notifications. The
 * power, drive and temperature checks take their reading without m_Lock, then compare and store it
 * under the lock while gathering messages in an Outcome. Finish logs and posts those once the lock
 * is released, so a slow log or poster never holds up the getters, which hand out the last kept
 * reading. The memory log has a lock of its own, and its header and lines share one program list.
 */
#include "components/system/SystemMonitor.h"

#include <cmath>
#include <cstring>

#include "common/FileUtils.h"
#include "common/VarClass.h"
#include "platform/runtime/toolhelp.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace {

constexpr int kInfo = ERRORLOG_LEVEL_INFO, kWarning = ERRORLOG_LEVEL_WARNING, kDeepError = ERRORLOG_LEVEL_DEEP_ERROR;

// One notification kind: its ID and title, the texts of status 0..3 (NULL: the unknown text) and
// the descriptions of its values after the status.
struct NotificationKind {
    // The id and descr are the same for every status of a kind. The index into texts is the status
    // itself, so a status without a text needs a nullptr to keep the later ones in place.
    LONG id;
    const char* descr;
    const char* texts[4];
    const char* unknown;
};
constexpr NotificationKind kPowerKind{421, "Input Voltage Status Changed",
                                      {"Input voltage OK", "Input voltage low", "Input voltage high", nullptr},
                                      "Unknown status"};
constexpr NotificationKind kSDKind{401, "SD Card Status Changed",
                                   {"SD Card OK", "SD Card removed", "SD Card low memory", "SD Card full"},
                                   "SD Card status unknown"};
// RAM has no text for status 1, so a RAM status of 1 goes out as "RAM status unknown".
constexpr NotificationKind kRAMKind{410, "RAM Status Changed", {"RAM OK", nullptr, "RAM low memory", "RAM full"},
                                    "RAM status unknown"};
constexpr NotificationKind kTemperatureKind{
    430, "System Temperature Status Changed",
    {"System temperature OK", "Sytem temperature low", "Sytem temperature high", nullptr}, "Unknown status"};

std::unique_ptr<CXmlNotification> MakeNotification(const NotificationKind& kind, int status) {
    const char* text = status >= 0 && status <= 3 ? kind.texts[status] : nullptr;
    // The level is 10 for status 0, 20 for 1 and 2, and 30 for 3. A status without a text also
    // gets 30, whatever its number: temperature status 3 has a nullptr and so goes out as "Unknown
    // status" at level 30.
    const LONG level = text == nullptr ? 30 : status == 0 ? 10 : status == 3 ? 30 : 20;
    auto n = std::make_unique<CXmlNotification>(kind.id, CSystemTime::GetCurrentTime(), kind.descr,
                                                text != nullptr ? text : kind.unknown, level);
    CString value;
    value.Format("%d", status);
    // The status takes value ID 0, so the values that the callers add start at 1.
    n->AddValue(new CXmlNotificationValue(0, "VT_I4", "Status", value));
    return n;
}

void AddValue(CXmlNotification& n, LONG id, const char* type, const char* descr, const CString& value) {
    n.AddValue(new CXmlNotificationValue(id, type, descr, value));
}

CString FloatText(float f) {
    CString s;
    s.Format("%f", static_cast<double>(f));
    return s;
}

CString IntText(int i) {
    CString s;
    s.Format("%d", i);
    return s;
}

// Copies the float out of the raw bytes, since a cast pointer into the buffer could break the
// alignment and aliasing rules. The block must be at least 68 bytes long; a zero-filled block
// gives 0 V.
float LastInputVoltage(const std::vector<BYTE>& block) {
    float v = 0.0f;
    std::memcpy(&v, block.data() + 64, sizeof v);
    return v;
}

// The count is read from bytes 148 to 151, so the block must be at least 152 bytes long.
// CheckPowerStatus uses it both to refuse a block without samples and to notice that the count has
// gone down.
LONG SampleCount(const std::vector<BYTE>& block) {
    LONG n = 0;
    std::memcpy(&n, block.data() + 148, sizeof n);
    return n;
}

// The names of the board's counters by word (NULL: not reported one by one).
constexpr const char* kMspCounterNames[31] = {
    "LastSYSRSTIV", nullptr, "LastSYSUNIV", "ExtADSampleTooManyEvents", "ExtADInitFails", "ExtADTimeouts",
    "UartFFDVFaults", "UartFF10VFaults", "FreqTooLowIntervalEvents", "ActiveAlarmsOverWritten", nullptr, nullptr,
    "AlarmsDelayed", "ArchiveNotFoundEvents", "BrownoutResetNr", "ExternalResetNr", "SecurityViolationResetNr",
    "UnusedResetNr", "SWPORResetNr", "WatchdogResetNr", "WDTKEYResetNr", "FlashKEYResetNr", "PLLULResetNr",
    "PERFetchResetNr", "PMMKEYResetNr", "OscillatorFaultNr", "FlashAccessViolationNr", "VacantMemoryAccessNr",
    "MainCreateZeroPointerErrorNr", "ArchiveConstructorZeroPointerErrorNr", "ArchiveAddUCharZeroPointerErrorNr"};

const char* SchedulerDevice(unsigned code) {
    static const char* const kDevices[] = {"Analog", "CtrlPwr", "UartPwr", "Digital", "Pulse", "Frequency"};
    // The device is in the top four bits of the 16-bit code and counts from 1: 0x2134 gives 2,
    // which is "CtrlPwr". Device 0 and devices 7 to 15 have no name.
    const unsigned device = (code >> 12) & 15;
    return device >= 1 && device <= 6 ? kDevices[device - 1] : "Unknown device";
}

}  // namespace

// The voltage is sent as the reading that caused the change, not as the limit it crossed.
std::unique_ptr<CXmlNotification> CSystemMonitor::MakePowerNotification(int status, float voltage) {
    auto n = MakeNotification(kPowerKind, status);
    AddValue(*n, 1, "VT_R4", "Voltage(V)", FloatText(voltage));
    return n;
}

std::unique_ptr<CXmlNotification> CSystemMonitor::MakeSDNotification(int status, int totalKB, int availableKB) {
    auto n = MakeNotification(kSDKind, status);
    // A negative size is sent as 0, so a receiver never sees a negative size.
    AddValue(*n, 1, "VT_I4", "Total size(kB)", IntText(totalKB < 0 ? 0 : totalKB));
    AddValue(*n, 2, "VT_I4", "Available size(kB)", IntText(availableKB < 0 ? 0 : availableKB));
    return n;
}

std::unique_ptr<CXmlNotification> CSystemMonitor::MakeRAMNotification(int status, int totalKB, int availableKB) {
    auto n = MakeNotification(kRAMKind, status);
    AddValue(*n, 1, "VT_I4", "Total size(kB)", IntText(totalKB < 0 ? 0 : totalKB));
    AddValue(*n, 2, "VT_I4", "Available size(kB)", IntText(availableKB < 0 ? 0 : availableKB));
    return n;
}

std::unique_ptr<CXmlNotification> CSystemMonitor::MakeTemperatureNotification(int status, float temperature) {
    auto n = MakeNotification(kTemperatureKind, status);
    AddValue(*n, 1, "VT_R4", "Temperature(DegC)", FloatText(temperature));
    return n;
}

// The events are auto-reset and start unset, so one SetEvent releases one waiter and a set event
// stays set until someone waits for it. A driver that fails to open is only logged: construction
// goes on, and the checks test the result of each driver read themselves.
CSystemMonitor::CSystemMonitor()
    : m_hErrorLogEvent(CreateEvent(nullptr, FALSE, FALSE, kErrorLogEvent)),
      m_hPowerEvent(CreateEvent(nullptr, FALSE, FALSE, kPowerEvent)),
      m_hSDEvent(CreateEvent(nullptr, FALSE, FALSE, kSDEvent)),
      m_hMemoryEvent(CreateEvent(nullptr, FALSE, FALSE, kMemoryEvent)),
      m_hTemperatureEvent(CreateEvent(nullptr, FALSE, FALSE, kTemperatureEvent)),
      m_Log("hostwatch.dll", "CSystemMonitor"),
      m_PowerBlock(MSP_SYSTEM_MONITOR_SIZE, 0),
      m_ErrorLogProperties(ERRORLOG_PROPERTIES_SIZE, 0) {
    m_Log.Open();
    if (!m_Msp.Open()) m_Log.LogError("CSystemMonitor()", "Driver Error", "Failed to create MSP driver");
    if (!m_Kip.Open()) m_Log.LogError("CSystemMonitor()", "Driver Error", "Failed to create KernelIOProxy driver");
    // Counts from before the system manager started are never reported; they are logged once,
    // though, so that nothing the board recorded is lost without a trace.
    CheckMSPErrorLog();
}

CSystemMonitor::~CSystemMonitor() {
    for (HANDLE h : {m_hErrorLogEvent, m_hPowerEvent, m_hSDEvent, m_hMemoryEvent, m_hTemperatureEvent})
        if (h != nullptr) CloseHandle(h);
}

// May be called while checks run. Finish works on its own copy, so a check that is already
// finishing can still post to the previous function after this returns.
void CSystemMonitor::SetPoster(PostFunction post) {
    CSingleLock lock(&m_Lock, TRUE);
    m_Post = std::move(post);
}

// Call this after m_Lock is released, because it writes to the log, takes the lock to copy the
// poster and then calls out. The log lines go first. With no poster set the notifications are
// dropped, but the lines are still written. The outcome is emptied at the end, so a second call
// would repeat nothing.
void CSystemMonitor::Finish(Outcome& outcome) {
    for (const Outcome::Line& l : outcome.lines) {
        if (l.level == kInfo) {
            m_Log.LogInfo(l.method, l.category, l.text);
        } else if (l.level == kWarning) {
            m_Log.LogWarning(l.method, l.category, l.text);
        } else {
            m_Log.LogDeepError(l.method, l.category, l.text);
        }
    }
    PostFunction post;
    {
        CSingleLock lock(&m_Lock, TRUE);
        post = m_Post;
    }
    for (auto& n : outcome.notifications)
        if (post) post(std::move(n));
    outcome = Outcome();
}

void CSystemMonitor::SetMonitorSettings(LONG sdLowLimitKB, BOOL notifySD, LONG ramLowLimitKB, BOOL notifyRAM,
                                        float lowVoltage, float highVoltage, BOOL notifyPower, float highTemperature,
                                        BOOL notifyTemperature) {
    bool sd = false, ram = false, power = false, temperature = false;
    {
        // All new values are stored under one lock, and the notify flags come first, so the
        // re-checks below already follow the new flags. The re-checks must wait until the lock is
        // released, since they read drivers and write logs.
        CSingleLock lock(&m_Lock, TRUE);
        m_bNotifySD = notifySD;
        m_bNotifyRAM = notifyRAM;
        m_bNotifyPower = notifyPower;
        m_bNotifyTemperature = notifyTemperature;
        sd = m_SDData.SetLowLimit(sdLowLimitKB) != FALSE;
        ram = m_RAMData.SetLowLimit(ramLowLimitKB) != FALSE;
        power = m_PowerData.SetThresholds(lowVoltage, highVoltage) != FALSE;
        // A threshold that is no number is ignored and the old one stays. Every comparison with
        // NaN is false, so storing it would end both the warning and the recovery, and as NaN
        // differs from everything each later call would re-check.
        if (std::isfinite(highTemperature) && highTemperature != m_fHighTemperatureThreshold) {
            m_fHighTemperatureThreshold = highTemperature;
            temperature = true;
        }
    }
    // The event follows every re-check, whatever it found.
    if (sd) {
        CheckSDStatus();
        SetEvent(m_hSDEvent);
    }
    if (ram) {
        CheckMemoryStatus();
        SetEvent(m_hMemoryEvent);
    }
    if (power) {
        CheckPowerStatus();
        SetEvent(m_hPowerEvent);
    }
    if (temperature) {
        CheckMainBoardTemperature();
        SetEvent(m_hTemperatureEvent);
    }
}

// One pass over all checks, where each event is set only if its own check reports a change. The
// memory log therefore gets a line only when the RAM check reports one, and the line is written
// before the event so that a woken reader can find it. The board's counts are logged before the
// error log is checked, so those lines can already show up in the same pass.
void CSystemMonitor::CheckSystemStatus() {
    if (CheckPowerStatus()) SetEvent(m_hPowerEvent);
    if (CheckMemoryStatus()) {
        WriteMemoryLog();  // a failed write is tried again with the next line
        SetEvent(m_hMemoryEvent);
    }
    if (CheckSDStatus()) SetEvent(m_hSDEvent);
    CheckMSPErrorLog();
    if (CheckErrorLogStatus()) SetEvent(m_hErrorLogEvent);
    if (CheckMainBoardTemperature()) SetEvent(m_hTemperatureEvent);
}

// Returns TRUE when the voltage moved by more than 0.1 V since the previous reading. This is
// separate from the warnings, which depend on the limits. A failed read, a block without samples
// or a value that is no number returns before any kept state is touched.
BOOL CSystemMonitor::CheckPowerStatus() {
    std::vector<BYTE> block(MSP_SYSTEM_MONITOR_SIZE, 0);
    if (!m_Msp.GetSystemMonitorData(block.data()) || SampleCount(block) < 1) return FALSE;
    const float v = LastInputVoltage(block);
    if (!std::isfinite(v)) return FALSE;  // a reading that is no number changes nothing
    constexpr const char* kMethod = "CheckPowerStatus()";
    Outcome out;
    BOOL changed = FALSE;
    {
        CSingleLock lock(&m_Lock, TRUE);
        const CSystemTime now = CSystemTime::GetCurrentTime();
        m_PowerData.SetFirstTime(now);
        // The kept block starts as zeros, so the first reading above 0.1 V counts as a change.
        changed = std::fabs(v - LastInputVoltage(m_PowerBlock)) > 0.1f ? TRUE : FALSE;
        const float low = m_PowerData.GetLowInputVoltageLimit(), high = m_PowerData.GetHighInputVoltageLimit();
        CString text;
        // Only gathers the messages, as the lock is held here. The log line is kept even when
        // notifications are switched off.
        const auto report = [&](int level, const char* format, int status) {
            text.Format(format, static_cast<double>(v));
            out.lines.push_back({level, kMethod, level == kInfo ? "Info" : "Warning", text});
            if (m_bNotifyPower) out.notifications.push_back(MakePowerNotification(status, v));
        };
        // The warning starts at the limit but ends only more than 0.5 V above it, so a voltage
        // hovering at the limit does not report over and over. With a low limit of 1.0 V, 1.0
        // warns, 1.4 keeps the state and 1.6 reports OK.
        if (m_bLowVoltage && v - low > 0.5f) {
            report(kInfo, "Voltage Ok: %0.1f V", 0);
            m_bLowVoltage = m_bHighVoltage = FALSE;
        } else if (!m_bLowVoltage && v <= low) {
            report(kWarning, "Low voltage: %0.1f V", 1);
            m_bLowVoltage = TRUE;
            m_bHighVoltage = FALSE;
        }
        // Runs after the low test on purpose, as that test may just have changed the flags. A jump
        // from low to 31 V with limits of 1 and 30 first reports OK and then high in the same
        // pass. A drop from high straight to low reports only the low warning, because the low
        // branch has already cleared the high flag.
        if (m_bHighVoltage && high - v > 0.5f) {
            report(kInfo, "Voltage Ok: %0.1f V", 0);
            m_bLowVoltage = m_bHighVoltage = FALSE;
        } else if (!m_bHighVoltage && v >= high) {
            report(kWarning, "High voltage: %0.1f V", 2);
            m_bLowVoltage = FALSE;
            m_bHighVoltage = TRUE;
        }
        // A sample count below the kept one means the count began again. This must be tested
        // before the new block replaces the kept one in the next line.
        if (SampleCount(block) < SampleCount(m_PowerBlock)) m_PowerData.SetSecondTime(now);
        m_PowerBlock = block;
        m_PowerData.SetBlock(block.data());
    }
    Finish(out);
    return changed;
}

// Shared by the SD card and RAM checks. A changed status is logged, and returns TRUE even if
// Update reported no change; otherwise the result of Update is passed on. The notify flag comes by
// reference so that it is read under the lock, and not earlier at the call.
template <class Drive>
BOOL CSystemMonitor::CheckDrive(Drive& kept, LONG& lastStatus, const BOOL& notify, bool sd) {
    // The drive is read on a copy, outside the lock; the copy then replaces the kept reading.
    Drive fresh;
    {
        CSingleLock lock(&m_Lock, TRUE);
        fresh = kept;
    }
    const BOOL updated = fresh.Update();
    Outcome out;
    {
        CSingleLock lock(&m_Lock, TRUE);
        // Without this, storing the copy would put back the old limit and undo a
        // SetMonitorSettings call made during the read. It also comes before GetStatus, so the
        // status is asked for with the current limit in place.
        fresh.SetLowLimit(kept.GetLimit());  // a limit set while the drive was read
        kept = fresh;
        const LONG status = fresh.GetStatus();
        // A status that stays the same is not reported again, so a card that stays full gives one
        // message and not one per pass.
        if (status == lastStatus) return updated;
        const LONG freeKb = fresh.GetAvailableAboveReserve(), totalKb = fresh.GetTotal() < 0 ? 0 : fresh.GetTotal();
        static const char* const kSDTexts[] = {"SD Card OK: %d kB free, %d kB total",
                                               "SD Card Removed: %d kB free, %d kB total",
                                               "SD Card low memory: %d kB free, %d kB total",
                                               "SD Card full: %d kB free, %d kB total"};
        static const char* const kRAMTexts[] = {"RAM memory OK: %d kB free, %d kB total", nullptr,
                                                "RAM low memory: %d kB free, %d kB total",
                                                "RAM memory full: %d kB free, %d kB total"};
        // Status 1 for RAM finds a nullptr and a status outside 0 to 3 finds no entry; both are
        // logged as unknown, at the deep error level.
        const char* format = status >= 0 && status <= 3 ? (sd ? kSDTexts : kRAMTexts)[status] : nullptr;
        CString text;
        int level = kDeepError;
        if (format != nullptr) {
            text.Format(format, static_cast<int>(freeKb), static_cast<int>(totalKb));
            level = status == 0 ? kInfo : status == 3 ? kDeepError : kWarning;
        } else {
            text.Format(sd ? "Unknown SD Card status: %d" : "Unknown RAM status: %d", static_cast<int>(status));
        }
        out.lines.push_back({level, sd ? "CheckSDStatus()" : "CheckMemoryStatus()", sd ? "SD Card" : "RAM", text});
        if (notify)
            out.notifications.push_back(sd ? MakeSDNotification(status, totalKb, freeKb)
                                           : MakeRAMNotification(status, totalKb, freeKb));
        // Set under the same lock as the comparison, so two checks running at once cannot both
        // report the same change.
        lastStatus = status;
    }
    Finish(out);
    return TRUE;
}

BOOL CSystemMonitor::CheckMemoryStatus() { return CheckDrive(m_RAMData, m_lLastRAMStatus, m_bNotifyRAM, false); }

BOOL CSystemMonitor::CheckSDStatus() { return CheckDrive(m_SDData, m_lLastSDStatus, m_bNotifySD, true); }

// Returns TRUE when at least one named counter was above zero. A failed read returns before the
// reset, so the board keeps its counts for the next try.
BOOL CSystemMonitor::CheckMSPErrorLog() {
    // The block read is logged before the board's log is cleared, so no count is lost between.
    std::vector<BYTE> block(MSP_ERROR_LOG_SIZE, 0);
    if (!m_Msp.GetErrorLog(block.data())) return FALSE;
    const auto word = [&](int i) {
        LONG w = 0;
        std::memcpy(&w, block.data() + i * 4, 4);
        return w;
    };
    BOOL any = FALSE;
    CString text;
    for (int i = 0; i < 31; ++i) {
        // Words 10 and 11 hold two 16-bit alarm codes each and are logged just before word 12, the
        // count of delayed alarms. Word 11 goes before word 10, and the upper half before the
        // lower.
        if (i == 12) {
            for (int w : {11, 10}) {
                // The cast to unsigned keeps the shift from copying the sign bit, so the upper
                // half stays within 16 bits.
                const auto value = static_cast<unsigned>(word(w));
                for (unsigned code : {value >> 16, value & 0xFFFF}) {
                    // A zero half holds no alarm. The code 0x2134 is logged as device CtrlPwr,
                    // (8500), command 1, task 3, channel 4.
                    if (code == 0) continue;
                    text.Format("Scheduler alarm %s: (%d) Command: %d, Task:%d, Channel: %d", SchedulerDevice(code),
                                static_cast<int>(code), static_cast<int>((code >> 8) & 15),
                                static_cast<int>((code >> 4) & 15), static_cast<int>(code & 15));
                    m_Log.LogDeepError("CheckMSPErrorLog", "MSP Error", text);
                }
            }
        }
        // Skips the words without a name, and the counters that are zero or negative.
        if (kMspCounterNames[i] == nullptr || word(i) <= 0) continue;
        text.Format("%s is %d", kMspCounterNames[i], static_cast<int>(word(i)));
        m_Log.LogDeepError("AddMSPErrorMessage(CString, long)", "MSP Error", text);
        any = TRUE;
    }
    m_Msp.ResetErrorLog();
    return any;
}

BOOL CSystemMonitor::CheckErrorLogStatus() {
    std::vector<BYTE> block(ERRORLOG_PROPERTIES_SIZE, 0);
    if (!m_Log.GetProperties(block.data())) return FALSE;  // nothing read: no change
    CSingleLock lock(&m_Lock, TRUE);
    BOOL changed = FALSE;
    // Only these three words decide whether the log changed. The whole block is kept all the same,
    // so differences in other words are taken over silently. The kept block starts as zeros, so
    // the first read signals if one of the three is not zero.
    for (int w : {4, 1, 2})
        if (std::memcmp(block.data() + w * 4, m_ErrorLogProperties.data() + w * 4, 4) != 0) changed = TRUE;
    m_ErrorLogProperties = block;
    return changed;
}

// Works like the voltage check but with an upper limit only. A failed or unusable reading logs an
// error and keeps the last temperature and the warning state.
BOOL CSystemMonitor::CheckMainBoardTemperature() {
    constexpr const char* kMethod = "CheckMainBoardTemperature()";
    double t = 0.0;
    if (!m_Kip.GetTemperature(&t) || !std::isfinite(t)) {
        m_Log.LogError(kMethod, "Error", "Failed to get mainboard tempeterature");
        return FALSE;
    }
    Outcome out;
    BOOL changed = FALSE;
    {
        CSingleLock lock(&m_Lock, TRUE);
        // The change is measured from the previous reading, not from the last one signalled, so a
        // slow drift in steps of up to 0.1 degrees sets no event.
        changed = std::fabs(t - m_dLastTemperature) > 0.1 ? TRUE : FALSE;
        m_dLastTemperature = t;
        CString text;
        // The warning ends only when the temperature is more than 0.5 degrees below the threshold.
        // With a threshold of 80, 80.0 warns, 79.6 keeps the warning and 79.4 reports OK.
        if (m_bHighTemperature && m_fHighTemperatureThreshold - t > 0.5) {
            text.Format("Mainboard Temperature Ok: %0.1f DegC", t);
            out.lines.push_back({kInfo, kMethod, "Info", text});
            if (m_bNotifyTemperature) out.notifications.push_back(MakeTemperatureNotification(0, static_cast<float>(t)));
            m_bHighTemperature = FALSE;
        } else if (!m_bHighTemperature && t >= m_fHighTemperatureThreshold) {
            text.Format("Mainboard temperature high: %0.1f DegC", t);
            out.lines.push_back({kWarning, kMethod, "Warning", text});
            if (m_bNotifyTemperature) out.notifications.push_back(MakeTemperatureNotification(2, static_cast<float>(t)));
            m_bHighTemperature = TRUE;
        }
    }
    Finish(out);
    return changed;
}

// Stores the result of the last check and does not ask the driver. The lock keeps a check from
// replacing the data halfway through; the SD and RAM getters work the same way.
BOOL CSystemMonitor::GetPowerMonitorData(VARIANT* pv) {
    CSingleLock lock(&m_Lock, TRUE);
    return StoreVARClass(&m_PowerData, pv);
}

BOOL CSystemMonitor::GetSDStatus(VARIANT* pv) {
    CSingleLock lock(&m_Lock, TRUE);
    return StoreVARClass(&m_SDData, pv);
}

BOOL CSystemMonitor::GetRAMStatus(VARIANT* pv) {
    CSingleLock lock(&m_Lock, TRUE);
    return StoreVARClass(&m_RAMData, pv);
}

double CSystemMonitor::GetTemperature() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_dLastTemperature;
}

// Only the step from off to on lists the programs and writes a header. A call while the log is on
// just changes the size limit, and so leaves the columns as they are.
void CSystemMonitor::EnableMemoryLog(BOOL enable, LONG maxSize) {
    CSingleLock lock(&m_MemoryLogLock, TRUE);
    if (enable && !m_bMemoryLogEnabled) {
        // The programs are listed once; a program started later gets no column until the next start.
        m_Programs.clear();
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        // If no snapshot can be taken the list stays empty, and the log has just the time and the
        // two memory columns.
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32 entry{};
            // Process32First fails unless the size is set beforehand.
            entry.dwSize = sizeof entry;
            for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
                m_Programs.push_back({entry.th32ProcessID, CString(entry.szExeFile)});
            CloseToolhelp32Snapshot(snapshot);
        }
        m_strMemoryLogHeader = "Time\tTotalPhys\tAvailPhys";
        // The columns follow the order of m_Programs, and WriteMemoryLog walks the same list, so
        // the list must not change without a new header.
        for (const LoggedProgram& p : m_Programs) m_strMemoryLogHeader += "\t" + p.exeFile;
        m_strMemoryLogHeader += "\r\n";
        WriteRotatingLog(kLogFolder, kMemoryLogFile, m_strMemoryLogHeader, TRUE, 0);
    }
    m_lMemoryLogMaxSize = maxSize;
    m_bMemoryLogEnabled = enable;
}

BOOL CSystemMonitor::WriteMemoryLog() {
    CSingleLock lock(&m_MemoryLogLock, TRUE);
    if (!m_bMemoryLogEnabled) return FALSE;
    MEMORYSTATUS status{};
    status.dwLength = sizeof status;
    GlobalMemoryStatus(&status);
    CString line;
    line.Format("%s\t%u\t%u", CSystemTime::GetCurrentTime().FormatISO8601(FALSE).GetString(), status.dwTotalPhys,
                status.dwAvailPhys);
    for (const LoggedProgram& p : m_Programs) {
        // A negative result is written as 0 and not left out, since a missing field would move all
        // later columns of the line to the left.
        const long kb = platform::ProcessResidentKB(p.id, p.exeFile.GetString());
        line.AppendFormat("\t%ld", kb < 0 ? 0L : kb);
    }
    line += "\r\n";
    const LONGLONG length = GetFileLength(CString(kLogFolder) + "\\" + kMemoryLogFile);
    // A missing or empty file lost its header (a failed write): it is written before the line.
    if (length <= 0) return WriteRotatingLog(kLogFolder, kMemoryLogFile, m_strMemoryLogHeader + line, FALSE, 0);
    // The size is tested with the new line included: with a limit of 1000 and a file of 950 bytes,
    // a line of 50 is still appended, while one of 60 goes out with the header repeated in front
    // of it. A limit of 0 or less means no limit.
    const BOOL full = m_lMemoryLogMaxSize > 0 && length + line.GetLength() > m_lMemoryLogMaxSize ? TRUE : FALSE;
    return WriteRotatingLog(kLogFolder, kMemoryLogFile, full ? m_strMemoryLogHeader + line : line, full, 0);
}
