// Measured values: the tree of value objects in which a group record travels from the sensor
// services to the sensor manager, the storage manager, the communication server and the GUI.
//
//   CGroupDataValues            one record of one recording group
//     CSensorDataValues         the values of one sensor (and optionally the system parameters)
//       CParameterValue         one parameter
//       CProfileDataValues      profile data: column index -> CColumnDataValues
//         CColumnDataValues     cell index -> CCellDataValues
//           CCellDataValues     parameter ID -> CParameterValue
//
// Collections keyed by a number are ordered maps: a hash map plus the keys in the order of first
// insertion. Archives and texts follow that order.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

// A map from a 32-bit key to an owned object, iterated in the order in which keys were first set.
// Setting an existing key replaces (and deletes) its object and keeps the key's place.
//
// The entries lie in an array in key order of insertion; a hash index from key to position is
// kept once the map outgrows a few entries (small maps, the usual case, are searched directly).
template <class T>
class COrderedMap {
public:
    COrderedMap() = default;
    virtual ~COrderedMap() = default;
    COrderedMap(const COrderedMap&) = delete;
    COrderedMap& operator=(const COrderedMap&) = delete;

    // Takes ownership of pValue. FALSE (and nothing changes) for NULL.
    BOOL SetAt(LONG key, T* pValue)
    {
        if (pValue == nullptr) return FALSE;
        const int index = Find(key);
        if (index >= 0) {
            if (m_Entries[index].value.get() != pValue) m_Entries[index].value.reset(pValue);
            return TRUE;
        }
        m_Entries.push_back(Entry{key, std::unique_ptr<T>(pValue)});
        if (!m_Index.empty()) {
            m_Index.emplace(key, GetCount() - 1);
        } else if (m_Entries.size() > kLinearLimit) {
            for (int i = 0; i < GetCount(); ++i) m_Index.emplace(m_Entries[i].key, i);
        }
        return TRUE;
    }
    // The object set under key, or NULL.
    T* Lookup(LONG key) const
    {
        const int index = Find(key);
        return index >= 0 ? m_Entries[index].value.get() : nullptr;
    }
    int GetCount() const { return static_cast<int>(m_Entries.size()); }
    // The key at index in insertion order (0 outside 0..count-1).
    LONG GetKeyAt(int index) const { return index >= 0 && index < GetCount() ? m_Entries[index].key : 0; }
    // The object at index in insertion order, or NULL outside 0..count-1.
    T* GetValueAt(int index) const { return index >= 0 && index < GetCount() ? m_Entries[index].value.get() : nullptr; }
    // Deletes every object and forgets every key.
    void RemoveAll()
    {
        m_Index.clear();
        m_Entries.clear();
    }
    // Exchanges the entries (objects, keys and order) of the two maps.
    void Swap(COrderedMap& other) noexcept
    {
        m_Entries.swap(other.m_Entries);
        m_Index.swap(other.m_Index);
    }

protected:
    // Stores LONG count, then for each key in order: LONG key and the object's form.
    void StoreEntries(CArchive& ar) const
    {
        ar << static_cast<LONG>(GetCount());
        for (const Entry& entry : m_Entries) {
            ar << entry.key;
            entry.value->Serialize(ar);
        }
    }
    // Loads what StoreEntries stores, after removing all entries. minEntryBytes is the smallest
    // form of one key with its object.
    void LoadEntries(CArchive& ar, size_t minEntryBytes)
    {
        RemoveAll();
        LONG count = 0;
        ar >> count;
        ar.CheckCount(count, minEntryBytes);  // bounds count by what the archive can hold
        m_Entries.reserve(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) {
            LONG key = 0;
            ar >> key;
            auto value = std::make_unique<T>();
            value->Serialize(ar);
            SetAt(key, value.release());
        }
    }

private:
    struct Entry {
        LONG key;
        std::unique_ptr<T> value;
    };
    static constexpr size_t kLinearLimit = 16;

    int Find(LONG key) const
    {
        if (m_Index.empty()) {
            for (int i = 0; i < GetCount(); ++i)
                if (m_Entries[i].key == key) return i;
            return -1;
        }
        auto it = m_Index.find(key);
        return it == m_Index.end() ? -1 : it->second;
    }

    std::vector<Entry> m_Entries;
    std::unordered_map<LONG, int> m_Index;
};

// One measured parameter.
// Archive form: parameter ID (LONG), status code (BYTE), time offset (double), value (the VARIANT
// form with its version word). No version word of its own.
class CParameterValue {
public:
    // Parameter ID -1, status 0, time offset 0, VT_EMPTY.
    CParameterValue();
    CParameterValue(const CParameterValue& other);
    CParameterValue& operator=(const CParameterValue& other);
    virtual ~CParameterValue();
    virtual void Serialize(CArchive& ar);

    // Stores the four fields; the value is copied (VariantCopy). A NULL value gives VT_EMPTY.
    void SetValue(LONG id, const VARIANT* pValue, BYTE status, double timeOffset);

    LONG GetParameterID() const { return m_lParameterID; }
    BYTE GetStatusCode() const { return m_bStatusCode; }
    double GetTimeOffset() const { return m_dTimeOffset; }
    const VARIANT* GetValue() const { return &m_vValue; }
    void SetParameterID(LONG id) { m_lParameterID = id; }
    void SetStatusCode(BYTE status) { m_bStatusCode = status; }
    void SetTimeOffset(double timeOffset) { m_dTimeOffset = timeOffset; }

    // The value's text form: "" for NULL or VT_EMPTY; VT_I2, VT_I4, VT_UI1 "%i"; VT_R4 "%.8g";
    // VT_R8 "%.16g"; VT_BSTR the text; VT_BOOL "true"/"false"; an array of VT_I2, VT_I4, VT_R4,
    // VT_R8, VT_BOOL or VT_UI1 its first dimension joined with ";" ("not a valid array" for other
    // element types); any other type "Invalid type".
    static CString VariantToString(const VARIANT* pValue);
    // "\r\n<indent><StatusCode>n</StatusCode>" (left out when bOmitZeroStatus and the status is 0),
    // then "\r\n<indent><Value>text</Value>", or "\r\n<indent><Value/>" for an empty text.
    CString WriteXml(const CString& indent, BOOL bOmitZeroStatus) const;

private:
    LONG m_lParameterID = -1;
    BYTE m_bStatusCode = 0;
    double m_dTimeOffset = 0.0;
    VARIANT m_vValue;
};

// The values of one cell (or any plain set of parameters): parameter ID -> CParameterValue.
// Archive form: LONG count, then per key in order: LONG key, the CParameterValue form.
class CCellDataValues : public COrderedMap<CParameterValue> {
public:
    virtual void Serialize(CArchive& ar);
};

// Cell index -> CCellDataValues. Archive form: LONG count, then per key: LONG key, the cell form.
class CColumnDataValues : public COrderedMap<CCellDataValues> {
public:
    virtual void Serialize(CArchive& ar);
};

// Column index -> CColumnDataValues. Archive form: LONG count, then per key: LONG key, the column
// form.
class CProfileDataValues : public COrderedMap<CColumnDataValues> {
public:
    virtual void Serialize(CArchive& ar);
};

// The profile map of a sensor: profile ID -> CProfileDataValues. Same form as the levels above.
class CProfileValueMap : public COrderedMap<CProfileDataValues> {
public:
    void Serialize(CArchive& ar);
};

// The values of one sensor in one measurement.
// Archive form: sensor ID (CString), status (BYTE), value (double), LONG count of parameters and
// per key: LONG key, CParameterValue form; LONG count of profiles and per key: LONG key,
// CProfileDataValues form. No version word. Loading first removes all parameters and profiles.
class CSensorDataValues {
public:
    CSensorDataValues();
    CSensorDataValues(const CString& sensorID, BYTE status, double value);
    virtual ~CSensorDataValues();
    CSensorDataValues(const CSensorDataValues&) = delete;
    CSensorDataValues& operator=(const CSensorDataValues&) = delete;
    virtual void Serialize(CArchive& ar);

    // Sets the parameter's value, creating it at the end of the order when it is new.
    void SetParameterValue(const VARIANT* pValue, LONG id, BYTE status, double timeOffset);
    void SetParameterFloat(float value, LONG id, BYTE status, double timeOffset);
    void SetParameterDouble(double value, LONG id, BYTE status, double timeOffset);
    void SetParameterLong(LONG value, LONG id, BYTE status, double timeOffset);
    // A one-dimensional VT_R4 array of count elements (lower bound 0).
    void SetParameterFloatArray(const float* values, int count, LONG id, BYTE status, double timeOffset);

    // Derives the sensor status from the parameters in order: a parameter status 81..85 sets 18
    // and goes on; 65..69 sets 6 and stops. Otherwise the status is unchanged.
    void EvaluateStatus();
    // Deletes all parameters and profiles.
    void RemoveAll();
    // Exchanges the parameters (with their order) of the two objects; nothing else changes.
    void SwapParameters(CSensorDataValues& other) noexcept { m_Parameters.Swap(other.m_Parameters); }

    const CString& GetSensorID() const { return m_strSensorID; }
    void SetSensorID(const CString& id) { m_strSensorID = id; }
    BYTE GetStatus() const { return m_bStatus; }
    void SetStatus(BYTE status) { m_bStatus = status; }
    double GetValue() const { return m_dValue; }
    void SetValue(double value) { m_dValue = value; }

    CCellDataValues& GetParameters() { return m_Parameters; }
    const CCellDataValues& GetParameters() const { return m_Parameters; }
    CProfileValueMap& GetProfiles() { return m_Profiles; }
    const CProfileValueMap& GetProfiles() const { return m_Profiles; }
    // The parameter with this ID, or NULL.
    CParameterValue* LookupParameter(LONG id) const { return m_Parameters.Lookup(id); }

    // Parameter statuses the sensor services use.
    static constexpr BYTE kParameterErrorStatus = 6;
    static constexpr BYTE kParameterWarningStatus = 18;

private:
    CString m_strSensorID;
    BYTE m_bStatus = 0;
    double m_dValue = 0.0;
    CCellDataValues m_Parameters;
    CProfileValueMap m_Profiles;
};

// One record of one recording group. Filled by the sensor manager's worker threads while other
// threads archive it: every operation holds the object's lock.
//
// Archive form: LONG version 1; record number; record time (16 bytes); status; interval (double);
// elapsed (double); LONG count of sensors and each sensor's form in order; LONG flag 1 or 0; the
// system parameters' form when the flag is 1. Loading ignores the version.
class CGroupDataValues {
public:
    // Record time the default time, previous record time now, numbers 0, no sensors.
    CGroupDataValues();
    virtual ~CGroupDataValues();
    CGroupDataValues(const CGroupDataValues&) = delete;
    CGroupDataValues& operator=(const CGroupDataValues&) = delete;
    virtual void Serialize(CArchive& ar);

    // Takes ownership, appends and keys the sensor by its ID (a later sensor with the same ID
    // takes over the key; both stay in the list). Returns the index, -1 for NULL.
    int Add(CSensorDataValues* pSensor);
    // The sensor keyed by this ID, or NULL.
    CSensorDataValues* Lookup(const CString& sensorID);
    int GetCount();
    // NULL outside 0..count-1.
    CSensorDataValues* GetAt(int index);
    // Calls visit(CSensorDataValues&) for each sensor in order, with the lock taken once.
    template <class F>
    void ForEachSensor(F&& visit)
    {
        CSingleLock lock(&m_Lock, TRUE);
        for (const auto& sensor : m_Sensors) {
            if (sensor) visit(*sensor);
        }
    }
    void RemoveAll();

    // Takes ownership of the system parameters (NULL for none), deleting the old ones.
    void SetSystemParameters(CSensorDataValues* pSystemParameters);
    CSensorDataValues* GetSystemParameters();
    void DeleteSystemParameters();

    // Elapsed = (time - previous record time) in seconds, then previous record time = time.
    // pTime NULL takes the current time. The record time itself is set with SetTimeStamp.
    void SetRecordTime(const CSystemTime* pTime);

    // The record's time stamp (the archived record time).
    CSystemTime GetTimeStamp();
    void SetTimeStamp(const CSystemTime& time);
    CSystemTime GetPreviousRecordTime();
    void SetPreviousRecordTime(const CSystemTime& time);
    LONG GetStatus();
    void SetStatus(LONG status);
    LONG GetRecordNumber();
    void SetRecordNumber(LONG recordNumber);
    double GetInterval();
    void SetInterval(double interval);
    double GetElapsed();
    void SetElapsed(double elapsed);

    CCriticalSection& GetLock() { return m_Lock; }

private:
    CSystemTime m_RecordTime;
    CSystemTime m_PrevRecordTime;
    LONG m_lStatus = 0;
    LONG m_lRecordNumber = 0;
    double m_dInterval = 0.0;
    double m_dElapsed = 0.0;
    CCriticalSection m_Lock;
    std::vector<std::unique_ptr<CSensorDataValues>> m_Sensors;
    std::unordered_map<CString, CSensorDataValues*> m_SensorsByID;
    std::unique_ptr<CSensorDataValues> m_pSystemParameters;
};
