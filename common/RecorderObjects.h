// The recording groups between the sensor manager, the group recorder, the communication server
// and the GUI: the setup of all groups, the recorder status and the start arguments.
#pragma once

#include <memory>
#include <vector>

#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// The setup of one recording group.
//
// Archive form: LONG version (2 when writing); name; enabled; timing method; interval (float);
// limit; store to SD card; real-time output; start when powered up; include system parameters;
// from version 2 on the version-2 word (LONG) and the interval offset (float); then LONG count
// and the sensor IDs. Version 1 data reads with interval offset 0 and version-2 word 1.
class CRecorderGroupSetup {
public:
    // Empty name, every number 0, version-2 word 1.
    CRecorderGroupSetup();
    // The version-2 word is set to 1 whatever reserved is.
    CRecorderGroupSetup(const CString& name, LONG enabled, LONG timingMethod, float interval, LONG reserved,
                        float intervalOffset, LONG limit, LONG storeToSD, LONG realTimeOutput,
                        LONG startWhenPoweredUp, LONG includeSystemParameters);
    virtual ~CRecorderGroupSetup();
    virtual void Serialize(CArchive& ar);

    int GetNoOfSensors() const { return m_Sensors.GetSize(); }
    // The sensor ID at index, or "" outside 0..count-1.
    CString GetSensorID(int index) const { return m_Sensors.GetAt(index); }
    int AddSensor(const CString& id) { return m_Sensors.Add(id); }
    // TRUE when the list holds the ID (case-sensitive).
    BOOL HasSensor(const CString& id) const;
    const CStringArray& GetSensors() const { return m_Sensors; }

    const CString& GetName() const { return m_strName; }
    float GetInterval() const { return m_fInterval; }
    LONG GetTimingMethod() const { return m_lTimingMethod; }
    LONG GetVersion2Word() const { return m_lVersion2Word; }
    float GetIntervalOffset() const { return m_fIntervalOffset; }
    // A time limit in milliseconds (the minimum processing time).
    LONG GetLimit() const { return m_lLimit; }
    LONG GetEnabled() const { return m_lEnabled; }
    LONG GetStoreToSD() const { return m_lStoreToSD; }
    LONG GetRealTimeOutput() const { return m_lRealTimeOutput; }
    LONG GetStartWhenPoweredUp() const { return m_lStartWhenPoweredUp; }
    LONG GetIncludeSystemParameters() const { return m_lIncludeSystemParameters; }

    void SetName(const CString& name) { m_strName = name; }
    void SetInterval(float interval) { m_fInterval = interval; }
    void SetTimingMethod(LONG timingMethod) { m_lTimingMethod = timingMethod; }
    void SetIntervalOffset(float offset) { m_fIntervalOffset = offset; }
    void SetLimit(LONG limit) { m_lLimit = limit; }
    void SetEnabled(LONG enabled) { m_lEnabled = enabled; }
    void SetStoreToSD(LONG storeToSD) { m_lStoreToSD = storeToSD; }
    void SetRealTimeOutput(LONG realTimeOutput) { m_lRealTimeOutput = realTimeOutput; }
    void SetStartWhenPoweredUp(LONG startWhenPoweredUp) { m_lStartWhenPoweredUp = startWhenPoweredUp; }
    void SetIncludeSystemParameters(LONG include) { m_lIncludeSystemParameters = include; }

private:
    CString m_strName;
    float m_fInterval = 0.0f;
    LONG m_lTimingMethod = 0;
    LONG m_lVersion2Word = 1;
    float m_fIntervalOffset = 0.0f;
    LONG m_lLimit = 0;
    LONG m_lEnabled = 0;
    LONG m_lStoreToSD = 0;
    LONG m_lRealTimeOutput = 0;
    LONG m_lStartWhenPoweredUp = 0;
    LONG m_lIncludeSystemParameters = 0;
    CStringArray m_Sensors;
};

// The setup of all recording groups; owns its group setups.
// Archive form: LONG version 1; LONG count; each group setup's form. An absent (NULL) group setup
// is archived as a fresh one.
class CRecorderSetup {
public:
    CRecorderSetup();
    virtual ~CRecorderSetup();
    CRecorderSetup(const CRecorderSetup&) = delete;
    CRecorderSetup& operator=(const CRecorderSetup&) = delete;
    virtual void Serialize(CArchive& ar);

    // Takes ownership; returns the index.
    int AddGroupSetup(CRecorderGroupSetup* pGroupSetup);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_Groups.size()); }
    // NULL outside 0..count-1.
    CRecorderGroupSetup* GetAt(int index) const;

    // The groups' items joined with ";", skipping absent groups; "" for no groups.
    CString GetGroupNames() const;
    CString GetGroupTimingMethods() const;  // "%d"
    CString GetGroupLimits() const;         // "%g" of the limit in seconds
    CString GetGroupSensorCounts() const;   // "%d"

private:
    std::vector<std::unique_ptr<CRecorderGroupSetup>> m_Groups;
};

// The status of one recording group.
// Archive form: LONG version (2 when writing); state; interval (float); start time; next event
// time; from version 2 on the system parameters flag (version 1 data reads it as 0).
class CRecorderGroupStatus {
public:
    // State 1, interval 60.0, both times the default time, flag 0.
    CRecorderGroupStatus();
    CRecorderGroupStatus(LONG state, float interval, const CSystemTime& startTime, const CSystemTime& nextEventTime,
                         LONG systemParametersFlag);
    virtual ~CRecorderGroupStatus();
    virtual void Serialize(CArchive& ar);

    // 1: not started; 0 and 3: the two states of a started group.
    LONG GetState() const { return m_lState; }
    float GetInterval() const { return m_fInterval; }
    const CSystemTime& GetStartTime() const { return m_StartTime; }
    const CSystemTime& GetNextEventTime() const { return m_NextEventTime; }
    LONG GetSystemParametersFlag() const { return m_lSystemParametersFlag; }
    void SetState(LONG state) { m_lState = state; }
    void SetInterval(float interval) { m_fInterval = interval; }
    void SetStartTime(const CSystemTime& time) { m_StartTime.SetTime(time); }
    void SetNextEventTime(const CSystemTime& time) { m_NextEventTime.SetTime(time); }
    void SetSystemParametersFlag(LONG flag) { m_lSystemParametersFlag = flag; }

private:
    LONG m_lState = 1;
    float m_fInterval = 60.0f;
    CSystemTime m_StartTime;
    CSystemTime m_NextEventTime;
    LONG m_lSystemParametersFlag = 0;
};

// The recorder status: one entry per group in group order; owns its entries.
// Archive form: LONG version 1; LONG count; each entry's form (an absent entry as a fresh one).
class CRecorderStatus {
public:
    CRecorderStatus();
    virtual ~CRecorderStatus();
    CRecorderStatus(const CRecorderStatus&) = delete;
    CRecorderStatus& operator=(const CRecorderStatus&) = delete;
    virtual void Serialize(CArchive& ar);

    // Takes ownership; returns the index.
    int Add(CRecorderGroupStatus* pStatus);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_Groups.size()); }
    // NULL outside 0..count-1.
    CRecorderGroupStatus* GetAt(int index) const;

    // 0 when any group's state is 0, else 3 when any is 3, else 1 (also for no groups).
    LONG GetOverallStatus() const;
    // The start times as ISO 8601 with milliseconds, joined with ";".
    CString GetGroupStartTimes() const;
    // The intervals as "%0.1f", joined with ";".
    CString GetGroupIntervals() const;

private:
    std::vector<std::unique_ptr<CRecorderGroupStatus>> m_Groups;
};

// The start of one group.
// Archive form: group; start mode; start time; reserved A; interval (float); reserved B. No version.
class CGroupStartArgument {
public:
    // Group -1, start mode 0, the default time, reserved A 0, interval -1.0, reserved B -1.
    CGroupStartArgument();
    CGroupStartArgument(LONG group, LONG startMode, const CSystemTime& startTime, LONG reservedA, float interval,
                        LONG reservedB);
    virtual ~CGroupStartArgument();
    virtual void Serialize(CArchive& ar);

    LONG GetGroup() const { return m_lGroup; }
    // 1: start at the start time when it lies in the future; otherwise start now.
    LONG GetStartMode() const { return m_lStartMode; }
    const CSystemTime& GetStartTime() const { return m_StartTime; }
    LONG GetReservedA() const { return m_lReservedA; }
    float GetInterval() const { return m_fInterval; }
    LONG GetReservedB() const { return m_lReservedB; }
    void SetGroup(LONG group) { m_lGroup = group; }
    void SetStartMode(LONG startMode) { m_lStartMode = startMode; }
    void SetStartTime(const CSystemTime& time) { m_StartTime.SetTime(time); }
    void SetReservedA(LONG value) { m_lReservedA = value; }
    void SetInterval(float interval) { m_fInterval = interval; }
    void SetReservedB(LONG value) { m_lReservedB = value; }

private:
    LONG m_lGroup = -1;
    LONG m_lStartMode = 0;
    CSystemTime m_StartTime;
    LONG m_lReservedA = 0;
    float m_fInterval = -1.0f;
    LONG m_lReservedB = -1;
};

// The arguments of a start of several groups; owns them.
// Archive form: LONG count, then each argument's form (an absent one as a fresh one); no version.
class CRecorderStartArguments {
public:
    CRecorderStartArguments();
    virtual ~CRecorderStartArguments();
    CRecorderStartArguments(const CRecorderStartArguments&) = delete;
    CRecorderStartArguments& operator=(const CRecorderStartArguments&) = delete;
    virtual void Serialize(CArchive& ar);

    // Takes ownership; returns the index.
    int Add(CGroupStartArgument* pArgument);
    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_Arguments.size()); }
    // NULL outside 0..count-1.
    CGroupStartArgument* GetAt(int index) const;

private:
    std::vector<std::unique_ptr<CGroupStartArgument>> m_Arguments;
};
