// Further value objects that cross component interfaces through VARClass: the file-transfer
// counters of the communication server, the storage session status and file summary of the
// storage manager, the modem statuses and the power-monitor data of the system manager.
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// Counters of the file transfers of the communication server, shared between the file-transfer
// handler and the thread that hands them out. Every accessor, Reset and Serialize hold the lock.
//
// Archive form: LONG version 1; start time; commands received; files received; files transmitted;
// files pending receive; files pending transmit; bytes received (64-bit); bytes transmitted
// (64-bit); receive errors; transmit errors. Loading ignores the version.
class CFTPStatistics {
public:
    // Starts with all counters 0 and the start time now.
    CFTPStatistics();
    virtual ~CFTPStatistics();
    CFTPStatistics(const CFTPStatistics&) = delete;
    CFTPStatistics& operator=(const CFTPStatistics&) = delete;

    void Serialize(CArchive& ar);
    // Start time = now, all nine counters 0.
    void Reset();

    CSystemTime GetStartTime();
    LONG GetCommandsReceived() { return Get(m_lCommandsReceived); }
    LONG GetFilesReceived() { return Get(m_lFilesReceived); }
    LONG GetFilesPendingReceive() { return Get(m_lFilesPendingReceive); }
    LONGLONG GetBytesReceived() { return Get(m_llBytesReceived); }
    LONG GetReceiveErrors() { return Get(m_lReceiveErrors); }
    LONG GetFilesTransmitted() { return Get(m_lFilesTransmitted); }
    LONG GetFilesPendingTransmit() { return Get(m_lFilesPendingTransmit); }
    LONGLONG GetBytesTransmitted() { return Get(m_llBytesTransmitted); }
    LONG GetTransmitErrors() { return Get(m_lTransmitErrors); }

    // Add to a counter (a negative n takes away, for the pending counts).
    void AddCommandsReceived(LONG n = 1) { Add(m_lCommandsReceived, n); }
    void AddFilesReceived(LONG n = 1) { Add(m_lFilesReceived, n); }
    void AddFilesPendingReceive(LONG n = 1) { Add(m_lFilesPendingReceive, n); }
    void AddBytesReceived(LONGLONG n) { Add(m_llBytesReceived, n); }
    void AddReceiveErrors(LONG n = 1) { Add(m_lReceiveErrors, n); }
    void AddFilesTransmitted(LONG n = 1) { Add(m_lFilesTransmitted, n); }
    void AddFilesPendingTransmit(LONG n = 1) { Add(m_lFilesPendingTransmit, n); }
    void AddBytesTransmitted(LONGLONG n) { Add(m_llBytesTransmitted, n); }
    void AddTransmitErrors(LONG n = 1) { Add(m_lTransmitErrors, n); }

    // The lock the file-transfer handler holds while it updates several counters as one step.
    CCriticalSection& GetLock() { return m_Lock; }

private:
    template <class T>
    T Get(const T& counter) {
        CSingleLock lock(&m_Lock, TRUE);
        return counter;
    }
    template <class T>
    void Add(T& counter, T n) {
        CSingleLock lock(&m_Lock, TRUE);
        using U = std::make_unsigned_t<T>;
        counter = static_cast<T>(static_cast<U>(counter) + static_cast<U>(n));  // wraps, never overflows
    }

    CCriticalSection m_Lock;
    LONG m_lCommandsReceived = 0;
    CSystemTime m_StartTime;
    LONG m_lFilesReceived = 0;
    LONG m_lFilesPendingReceive = 0;
    LONGLONG m_llBytesReceived = 0;
    LONG m_lReceiveErrors = 0;
    LONG m_lFilesTransmitted = 0;
    LONG m_lFilesPendingTransmit = 0;
    LONGLONG m_llBytesTransmitted = 0;
    LONG m_lTransmitErrors = 0;
};

// The status of one group's storage session, as the storage manager's GetSessionStatus hands it
// out.
//
// Archive form: LONG version 1 (ignored on loading); session ID, group ID, group description;
// active, history size, history count, newest record number (LONG each); session start and newest
// record time (16 bytes each).
class CFileStorageInfo {
public:
    // Empty texts, numbers 0, both times the default time.
    CFileStorageInfo();
    virtual ~CFileStorageInfo();
    void Serialize(CArchive& ar);

    const CString& GetSessionID() const { return m_strSessionID; }
    const CString& GetGroupID() const { return m_strGroupID; }
    const CString& GetGroupDescription() const { return m_strGroupDescription; }
    // 1 while the session is active.
    LONG GetActive() const { return m_lActive; }
    // How many records the session's history keeps.
    LONG GetHistorySize() const { return m_lHistorySize; }
    // How many records the history holds now.
    LONG GetHistoryCount() const { return m_lHistoryCount; }
    // Record number of the newest record, 0 when there is none.
    LONG GetNewestRecordNumber() const { return m_lNewestRecordNumber; }
    const CSystemTime& GetSessionStart() const { return m_SessionStart; }
    // The default time when there is no record.
    const CSystemTime& GetNewestRecordTime() const { return m_NewestRecordTime; }

    void SetSessionID(const CString& id) { m_strSessionID = id; }
    void SetGroupID(const CString& id) { m_strGroupID = id; }
    void SetGroupDescription(const CString& text) { m_strGroupDescription = text; }
    void SetActive(LONG active) { m_lActive = active; }
    void SetHistorySize(LONG size) { m_lHistorySize = size; }
    void SetHistoryCount(LONG count) { m_lHistoryCount = count; }
    void SetNewestRecordNumber(LONG number) { m_lNewestRecordNumber = number; }
    void SetSessionStart(const CSystemTime& time) { m_SessionStart.SetTime(time); }
    void SetNewestRecordTime(const CSystemTime& time) { m_NewestRecordTime.SetTime(time); }

private:
    CString m_strSessionID;
    CString m_strGroupID;
    CString m_strGroupDescription;
    LONG m_lActive = 0;
    LONG m_lHistorySize = 0;
    LONG m_lHistoryCount = 0;
    LONG m_lNewestRecordNumber = 0;
    CSystemTime m_SessionStart;
    CSystemTime m_NewestRecordTime;
};

// The data file information of one storage session, as the storage manager's GetSessionFileInfo
// hands it out.
//
// Archive form: LONG version 1 (ignored on loading); active; store to file; prefix; extension;
// folder; file number; records stored; records pending; records lost.
class CStorageSessionSummary {
public:
    // Empty texts, numbers 0.
    CStorageSessionSummary();
    virtual ~CStorageSessionSummary();
    virtual void Serialize(CArchive& ar);

    // "<folder>\<prefix><file number, at least three digits><extension>", e.g. F\Data007.bin.
    void GetFileName(CString& strFileName) const;

    const CString& GetPrefix() const { return m_strPrefix; }
    const CString& GetExtension() const { return m_strExtension; }
    const CString& GetFolder() const { return m_strFolder; }
    LONG GetFileNumber() const { return m_lFileNumber; }
    LONG GetStoreToFile() const { return m_lStoreToFile; }
    LONG GetActive() const { return m_lActive; }
    LONG GetRecordsStored() const { return m_lRecordsStored; }
    LONG GetRecordsPending() const { return m_lRecordsPending; }
    LONG GetRecordsLost() const { return m_lRecordsLost; }

    void SetPrefix(const CString& prefix) { m_strPrefix = prefix; }
    void SetExtension(const CString& extension) { m_strExtension = extension; }
    void SetFolder(const CString& folder) { m_strFolder = folder; }
    void SetFileNumber(LONG number) { m_lFileNumber = number; }
    void SetStoreToFile(LONG storeToFile) { m_lStoreToFile = storeToFile; }
    void SetActive(LONG active) { m_lActive = active; }
    void SetRecordsStored(LONG count) { m_lRecordsStored = count; }
    void SetRecordsPending(LONG count) { m_lRecordsPending = count; }
    void SetRecordsLost(LONG count) { m_lRecordsLost = count; }

private:
    CString m_strPrefix;
    CString m_strExtension;
    CString m_strFolder;
    LONG m_lFileNumber = 0;
    LONG m_lStoreToFile = 0;
    LONG m_lActive = 0;
    LONG m_lRecordsStored = 0;
    LONG m_lRecordsPending = 0;
    LONG m_lRecordsLost = 0;
};

// One status line of a modem. Archive form: name; value.
class CModemStatusItem {
public:
    CModemStatusItem();
    CModemStatusItem(const CString& name, const CString& value);
    virtual ~CModemStatusItem();
    void Serialize(CArchive& ar);

    const CString& GetName() const { return m_strName; }
    const CString& GetValue() const { return m_strValue; }
    void SetName(const CString& name) { m_strName = name; }
    void SetValue(const CString& value) { m_strValue = value; }

private:
    CString m_strName;
    CString m_strValue;
};

// The status of one modem; owns its status lines.
// Archive form: LONG version 1 (ignored on loading); name; state; LONG count; each item's form.
// The time is not archived.
class CModemStatus {
public:
    CModemStatus();
    virtual ~CModemStatus();
    CModemStatus(const CModemStatus&) = delete;
    CModemStatus& operator=(const CModemStatus&) = delete;
    void Serialize(CArchive& ar);

    // Appends a new line; returns its index.
    int AddStatusItem(const CString& strName, const CString& strValue);
    // NULL when nIndex is below 0 or not below the count.
    CModemStatusItem* GetStatusItem(int nIndex) const;
    int GetStatusItemCount() const { return static_cast<int>(m_Items.size()); }
    void RemoveAll();

    const CString& GetName() const { return m_strName; }
    const CString& GetState() const { return m_strState; }
    const CSystemTime& GetTime() const { return m_Time; }
    void SetName(const CString& name) { m_strName = name; }
    void SetState(const CString& state) { m_strState = state; }
    void SetTime(const CSystemTime& time) { m_Time.SetTime(time); }

private:
    CString m_strName;
    CString m_strState;
    CSystemTime m_Time;
    std::vector<std::unique_ptr<CModemStatusItem>> m_Items;
};

// The statuses of all modems, in the modem manager's order; owns them.
// Archive form: LONG version 1 (ignored on loading); LONG count; each status's form.
class CModemStatuses {
public:
    CModemStatuses();
    virtual ~CModemStatuses();
    CModemStatuses(const CModemStatuses&) = delete;
    CModemStatuses& operator=(const CModemStatuses&) = delete;
    void Serialize(CArchive& ar);

    // Takes ownership; returns the new index. An absent (NULL) status is archived as a fresh one.
    int Add(CModemStatus* pStatus);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_Statuses.size()); }
    // NULL outside 0..count-1.
    CModemStatus* GetAt(int index) const;

private:
    std::vector<std::unique_ptr<CModemStatus>> m_Statuses;
};

// The power statistics of the system manager.
// Archive form (192 bytes, no version word): first time; second time; the nine channel records in
// index order (last, minimum, maximum, average as floats); low limit; high limit; core active
// (float); samples (LONG).
class CPowerMonitorData {
public:
    enum Channel {
        MainboardCurrent = 0,   // "Mainboard Current(mA)"
        Com2Current = 1,        // "COM2 Current(mA)"
        OxbelCurrent = 2,       // "Oxbel Current(mA)"
        SensorCurrent = 3,      // "Sensor Current(mA)"
        InputPowerVoltage = 4,  // "Input Power Voltage(V)"
        SensorVoltage = 5,      // "Sensor Voltage(V)"
        OxbelVoltage = 6,       // "Oxbel Voltage(V)"
        MainboardVoltage = 7,   // "Mainboard Voltage(V)"
        CpuCoreVoltage = 8,     // "CPU Core Voltage(V)"
        ChannelCount = 9
    };
    struct ChannelRecord {
        float last = 0.0f;
        float minimum = 0.0f;
        float maximum = 0.0f;
        float average = 0.0f;
    };

    // Both times now, all channel values, core active and samples 0, limits 11.0 and 30.0 V.
    CPowerMonitorData();
    virtual ~CPowerMonitorData();
    void Serialize(CArchive& ar);

    // The record of a channel; index outside 0..8 gives a record of zeros.
    ChannelRecord GetChannel(int index) const;
    // FALSE for an index outside 0..8.
    BOOL SetChannel(int index, const ChannelRecord& record);

    const CSystemTime& GetFirstTime() const { return m_FirstTime; }
    const CSystemTime& GetSecondTime() const { return m_SecondTime; }
    float GetCoreActive() const { return m_fCoreActive; }
    LONG GetSamples() const { return m_lSamples; }
    float GetLowInputVoltageLimit() const { return m_fLowLimit; }
    float GetHighInputVoltageLimit() const { return m_fHighLimit; }
    void SetFirstTime(const CSystemTime& time) { m_FirstTime.SetTime(time); }
    void SetSecondTime(const CSystemTime& time) { m_SecondTime.SetTime(time); }
    void SetCoreActive(float percent) { m_fCoreActive = percent; }
    void SetSamples(LONG samples) { m_lSamples = samples; }
    void SetLowInputVoltageLimit(float volts) { m_fLowLimit = volts; }
    void SetHighInputVoltageLimit(float volts) { m_fHighLimit = volts; }
    // Stores both input-voltage limits; TRUE when either differs from the stored one.
    BOOL SetThresholds(float low, float high);
    // Takes the channel records, core active share and sample count of the board's 152-byte
    // system-monitor block (nine records of last, minimum, maximum, average; active share; count).
    void SetBlock(const BYTE* block);

private:
    CSystemTime m_FirstTime;
    CSystemTime m_SecondTime;
    ChannelRecord m_Channels[ChannelCount];
    float m_fCoreActive = 0.0f;
    LONG m_lSamples = 0;
    float m_fLowLimit = 11.0f;
    float m_fHighLimit = 30.0f;
};
