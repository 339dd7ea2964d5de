// Small value objects that components hand to the GUI and to each other through VARClass:
// the status of a component, the counters of a communication channel, the connection list of the
// communication server and the status of the SD card and of RAM.
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// What a component reports from GetComponentStatus.
// Archive form: name, status, value, time (16 bytes); no version word.
class CComComponentStatus {
public:
    // Empty name, status and value 0, the default time.
    CComComponentStatus();
    CComComponentStatus(const CString& name, LONG status, LONG value, const CSystemTime& time);
    virtual ~CComComponentStatus();
    virtual void Serialize(CArchive& ar);

    const CString& GetName() const { return m_strName; }
    LONG GetStatus() const { return m_lStatus; }
    LONG GetValue() const { return m_lValue; }
    const CSystemTime& GetTime() const { return m_Time; }
    void SetName(const CString& name) { m_strName = name; }
    void SetStatus(LONG status) { m_lStatus = status; }
    void SetValue(LONG value) { m_lValue = value; }
    void SetTime(const CSystemTime& time) { m_Time.SetTime(time); }

private:
    CString m_strName;
    LONG m_lStatus = 0;
    LONG m_lValue = 0;
    CSystemTime m_Time;
};

// The counters of one communication channel, shared between the channel threads that add to them
// and the thread that hands them out. Every accessor, Reset and Serialize hold the object's lock.
//
// Archive form: LONG version 1; start time; received, transmitted, compressed, compressed
// transmitted and failed-to-transmit bytes (64-bit each); received frames, framing errors, system,
// XML, compressed, FTP and TestCalib received, retransmission requests, time sync and ping
// received, retransmissions transmitted, retransmission failures (LONG each); transmit dropped
// bytes (64-bit). Loading ignores the version.
class CChannelStatistics {
public:
    // Starts with all counters 0 and the start time now.
    CChannelStatistics();
    virtual ~CChannelStatistics();
    CChannelStatistics(const CChannelStatistics&) = delete;
    CChannelStatistics& operator=(const CChannelStatistics&) = delete;

    void Serialize(CArchive& ar);
    // Start time = now, every counter 0.
    void Reset();

    CSystemTime GetStartTime();
    LONGLONG GetReceivedBytes() { return Get(m_llReceivedBytes); }
    LONGLONG GetTransmittedBytes() { return Get(m_llTransmittedBytes); }
    LONGLONG GetCompressedBytes() { return Get(m_llCompressedBytes); }
    LONGLONG GetCompressedTransmitted() { return Get(m_llCompressedTransmitted); }
    LONGLONG GetFailedToTransmitBytes() { return Get(m_llFailedToTransmitBytes); }
    LONG GetReceivedFrames() { return Get(m_lReceivedFrames); }
    LONG GetFramingErrors() { return Get(m_lFramingErrors); }
    LONG GetSystemReceived() { return Get(m_lSystemReceived); }
    LONG GetXmlReceived() { return Get(m_lXmlReceived); }
    LONG GetCompressedReceived() { return Get(m_lCompressedReceived); }
    LONG GetFtpReceived() { return Get(m_lFtpReceived); }
    LONG GetTestCalibReceived() { return Get(m_lTestCalibReceived); }
    LONG GetRetransRequests() { return Get(m_lRetransRequests); }
    LONG GetTimesyncReceived() { return Get(m_lTimesyncReceived); }
    LONG GetPingReceived() { return Get(m_lPingReceived); }
    LONG GetRetransTransmitted() { return Get(m_lRetransTransmitted); }
    LONG GetRetransFailures() { return Get(m_lRetransFailures); }
    LONGLONG GetTransmitDroppedBytes() { return Get(m_llTransmitDroppedBytes); }

    void AddReceivedBytes(LONGLONG n) { Add(m_llReceivedBytes, n); }
    void AddTransmittedBytes(LONGLONG n) { Add(m_llTransmittedBytes, n); }
    void AddCompressedBytes(LONGLONG n) { Add(m_llCompressedBytes, n); }
    void AddCompressedTransmitted(LONGLONG n) { Add(m_llCompressedTransmitted, n); }
    void AddFailedToTransmitBytes(LONGLONG n) { Add(m_llFailedToTransmitBytes, n); }
    void AddReceivedFrames(LONG n = 1) { Add(m_lReceivedFrames, n); }
    void AddFramingErrors(LONG n = 1) { Add(m_lFramingErrors, n); }
    void AddSystemReceived(LONG n = 1) { Add(m_lSystemReceived, n); }
    void AddXmlReceived(LONG n = 1) { Add(m_lXmlReceived, n); }
    void AddCompressedReceived(LONG n = 1) { Add(m_lCompressedReceived, n); }
    void AddFtpReceived(LONG n = 1) { Add(m_lFtpReceived, n); }
    void AddTestCalibReceived(LONG n = 1) { Add(m_lTestCalibReceived, n); }
    void AddRetransRequests(LONG n = 1) { Add(m_lRetransRequests, n); }
    void AddTimesyncReceived(LONG n = 1) { Add(m_lTimesyncReceived, n); }
    void AddPingReceived(LONG n = 1) { Add(m_lPingReceived, n); }
    void AddRetransTransmitted(LONG n = 1) { Add(m_lRetransTransmitted, n); }
    void AddRetransFailures(LONG n = 1) { Add(m_lRetransFailures, n); }
    void AddTransmitDroppedBytes(LONGLONG n) { Add(m_llTransmitDroppedBytes, n); }

    // The lock the channels hold while they update several counters as one step.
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
        // Counters wrap instead of overflowing.
        using U = std::make_unsigned_t<T>;
        counter = static_cast<T>(static_cast<U>(counter) + static_cast<U>(n));
    }

    CCriticalSection m_Lock;
    CSystemTime m_StartTime;
    LONGLONG m_llReceivedBytes = 0;
    LONGLONG m_llTransmittedBytes = 0;
    LONGLONG m_llCompressedBytes = 0;
    LONGLONG m_llCompressedTransmitted = 0;
    LONGLONG m_llFailedToTransmitBytes = 0;
    LONG m_lReceivedFrames = 0;
    LONG m_lFramingErrors = 0;
    LONG m_lSystemReceived = 0;
    LONG m_lXmlReceived = 0;
    LONG m_lCompressedReceived = 0;
    LONG m_lFtpReceived = 0;
    LONG m_lTestCalibReceived = 0;
    LONG m_lRetransRequests = 0;
    LONG m_lTimesyncReceived = 0;
    LONG m_lPingReceived = 0;
    LONG m_lRetransTransmitted = 0;
    LONG m_lRetransFailures = 0;
    LONGLONG m_llTransmitDroppedBytes = 0;
};

// One channel of the communication server's connection list.
// Archive form: channel, name, state, master.
class CConnectionStatusEntry {
public:
    enum State { Disabled = 0, Closed = 1, Open = 2, Connected = 3 };

    // Channel -1, empty name, state 0, master 0.
    CConnectionStatusEntry();
    CConnectionStatusEntry(LONG channel, const CString& name, LONG state, LONG master);
    virtual ~CConnectionStatusEntry();
    virtual void Serialize(CArchive& ar);

    LONG GetChannel() const { return m_lChannel; }
    const CString& GetName() const { return m_strName; }
    LONG GetState() const { return m_lState; }
    LONG GetMaster() const { return m_lMaster; }
    void SetChannel(LONG channel) { m_lChannel = channel; }
    void SetName(const CString& name) { m_strName = name; }
    void SetState(LONG state) { m_lState = state; }
    void SetMaster(LONG master) { m_lMaster = master; }

private:
    CString m_strName;
    LONG m_lState = 0;
    LONG m_lMaster = 0;
    LONG m_lChannel = -1;
};

// The connection list of the communication server; owns its entries.
// Archive form: LONG count, then each entry's form. Loading deletes the old entries first.
class CConnectionStatus {
public:
    CConnectionStatus();
    virtual ~CConnectionStatus();
    CConnectionStatus(const CConnectionStatus&) = delete;
    CConnectionStatus& operator=(const CConnectionStatus&) = delete;
    virtual void Serialize(CArchive& ar);

    // Takes ownership and returns the new index. A NULL entry is kept as an absent one and is
    // archived as a fresh entry.
    int AddEntry(CConnectionStatusEntry* pEntry);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_Entries.size()); }
    // NULL outside 0..count-1.
    CConnectionStatusEntry* GetAt(int index) const;

private:
    std::vector<std::unique_ptr<CConnectionStatusEntry>> m_Entries;
};

// Status of a drive (the SD card, or RAM), handed out by the system manager.
// Archive form: available, total, free, valid, limit, reserve (LONG each, kB); no version word.
class CSDDriveData {
public:
    CSDDriveData(LONG limit, LONG reserve);
    virtual ~CSDDriveData();
    // Reads the drive again; TRUE when the values changed (what counts as a change is the
    // subclass's).
    virtual BOOL Update() = 0;
    void Serialize(CArchive& ar);

    // Available minus reserve; 0 when available (a negative one taken as 0) is not above it.
    LONG GetAvailableAboveReserve() const;

    LONG GetAvailable() const { return m_lAvailable; }
    LONG GetTotal() const { return m_lTotal; }
    LONG GetFree() const { return m_lFree; }
    LONG GetValid() const { return m_lValid; }
    LONG GetLimit() const { return m_lLimit; }
    LONG GetReserve() const { return m_lReserve; }
    // TRUE once an archive load filled the object.
    BOOL IsLoaded() const { return m_bLoaded; }
    // Stores the low limit (kB); TRUE when it differs from the previous one.
    BOOL SetLowLimit(LONG limitKb);
    // 1 (removed) when not valid; else 3 (full) when nothing is available above the reserve, 0
    // (OK) when that is above the low limit, 2 (low) otherwise.
    LONG GetStatus() const;

protected:
    // Bytes to kB, held in a LONG.
    static LONG BytesToKb(ULONGLONG bytes);

    LONG m_lAvailable = 0;
    LONG m_lTotal = 0;
    LONG m_lFree = 0;
    LONG m_lValid = 0;
    LONG m_lLimit = 0;
    LONG m_lReserve = 0;
    BOOL m_bLoaded = FALSE;
};

// The SD card ("SD Card"): limit 10000 kB, reserve 500 kB.
class CSDCardDriveData : public CSDDriveData {
public:
    CSDCardDriveData();
    // Free space of "SD Card". TRUE when the validity or the available amount changed; when the
    // query fails, available, total, free and valid become 0 and the result is TRUE when the card
    // was valid before.
    BOOL Update() override;
};

// RAM: limit 2000 kB, reserve 0; valid from construction.
class CRAMDriveData : public CSDDriveData {
public:
    CRAMDriveData();
    // Physical memory: available = free = available memory, total = total memory (kB). TRUE when
    // the available amount changed.
    BOOL Update() override;
};
