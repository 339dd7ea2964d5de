/*
 * Holds the recorder's group setups, group states and start arguments, and reads and writes them
 * as archives. Each of the three list classes owns its objects through unique_ptr and passes its
 * Serialize to the templates of ObjectArrayArchive.h, which call the Serialize of each object.
 * Storing and loading have to name the members in the same order, because the archive carries no
 * field names. The setup and status lists also render one value per group as texts joined by ";".
 */
#include "common/RecorderObjects.h"

#include "common/ObjectArrayArchive.h"

namespace {

// Smallest archive forms, used to check counts read from an archive.
constexpr size_t kMinGroupSetupBytes = 4 + 1 + 8 * 4 + 4;        // version, name, eight numbers, count
// Both this and the setup size count the version 1 form, because version 2 only adds members: 44
// bytes here, 48 with the flag of version 2. A larger minimum could refuse valid old archives.
constexpr size_t kMinGroupStatusBytes = 4 + 4 + 4 + 16 + 16;     // version 1 form
// Group, start mode, time (16), first reserved word, interval and second reserved word: 36 bytes,
// with no version word.
constexpr size_t kMinStartArgumentBytes = 4 + 4 + 16 + 4 + 4 + 4;

}  // namespace

// ---- CRecorderGroupSetup ----

CRecorderGroupSetup::CRecorderGroupSetup() = default;

// The sensor list starts empty and is filled separately. m_lVersion2Word gets 1, the same value
// that loading a version 1 archive gives.
CRecorderGroupSetup::CRecorderGroupSetup(const CString& name, LONG enabled, LONG timingMethod, float interval,
                                         LONG reserved, float intervalOffset, LONG limit, LONG storeToSD,
                                         LONG realTimeOutput, LONG startWhenPoweredUp, LONG includeSystemParameters)
    : m_strName(name),
      m_fInterval(interval),
      m_lTimingMethod(timingMethod),
      m_lVersion2Word(1),
      m_fIntervalOffset(intervalOffset),
      m_lLimit(limit),
      m_lEnabled(enabled),
      m_lStoreToSD(storeToSD),
      m_lRealTimeOutput(realTimeOutput),
      m_lStartWhenPoweredUp(startWhenPoweredUp),
      m_lIncludeSystemParameters(includeSystemParameters)
{
}

CRecorderGroupSetup::~CRecorderGroupSetup() = default;

BOOL CRecorderGroupSetup::HasSensor(const CString& id) const
{
    for (const CString& sensor : m_Sensors)
        if (sensor == id) return TRUE;
    return FALSE;
}

// Storing writes version 2 whatever was loaded, so an old setup is upgraded when it is saved
// again. The two members of version 2 stand between the numbers and the sensor count, and loading
// has to skip or read them exactly there.
void CRecorderGroupSetup::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(2) << m_strName << m_lEnabled << m_lTimingMethod << m_fInterval << m_lLimit
           << m_lStoreToSD << m_lRealTimeOutput << m_lStartWhenPoweredUp << m_lIncludeSystemParameters;
        ar << m_lVersion2Word << m_fIntervalOffset;
        ar << static_cast<LONG>(m_Sensors.GetSize());
        for (const CString& sensor : m_Sensors) ar << sensor;
    } else {
        LONG version = 0;
        ar >> version >> m_strName >> m_lEnabled >> m_lTimingMethod >> m_fInterval >> m_lLimit >> m_lStoreToSD >>
            m_lRealTimeOutput >> m_lStartWhenPoweredUp >> m_lIncludeSystemParameters;
        if (version >= 2) {
            ar >> m_lVersion2Word >> m_fIntervalOffset;
        } else {
            // Set explicitly, since the object may hold values from before the load.
            m_lVersion2Word = 1;
            m_fIntervalOffset = 0.0f;
        }
        // Loading replaces the sensors; without this they would be appended to the old ones.
        m_Sensors.RemoveAll();
        LONG count = 0;
        ar >> count;
        // Checks the count before the loop relies on it; a stored string takes at least one byte,
        // even an empty one.
        ar.CheckCount(count, 1);
        for (LONG i = 0; i < count; ++i) {
            CString sensor;
            ar >> sensor;
            m_Sensors.Add(sensor);
        }
    }
}

// ---- CRecorderSetup ----

CRecorderSetup::CRecorderSetup() = default;

CRecorderSetup::~CRecorderSetup() = default;

// Takes ownership: the object must come from new and must not be added twice or deleted by the
// caller. A null pointer is accepted and occupies an index.
int CRecorderSetup::AddGroupSetup(CRecorderGroupSetup* pGroupSetup)
{
    m_Groups.emplace_back(pGroupSetup);
    return GetCount() - 1;
}

// Deletes the groups, so pointers obtained from GetAt are invalid afterwards. Loading through
// Serialize has the same effect.
void CRecorderSetup::RemoveAll()
{
    m_Groups.clear();
}

// The list keeps ownership of the returned object. Null means an index out of range or an empty
// slot.
CRecorderGroupSetup* CRecorderSetup::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_Groups[index].get() : nullptr;
}

void CRecorderSetup::Serialize(CArchive& ar)
{
    SerializeVersionedObjectArray(ar, m_Groups, kMinGroupSetupBytes);
}

// Null slots are left out together with their separator, which is why a flag and not the index
// decides about the ";": A, null, B gives "A;B". The other group texts skip the same slots, so
// their entries line up.
CString CRecorderSetup::GetGroupNames() const
{
    CString text;
    bool first = true;
    for (const auto& group : m_Groups) {
        if (!group) continue;
        if (!first) text += ";";
        text += group->GetName();
        first = false;
    }
    return text;
}

CString CRecorderSetup::GetGroupTimingMethods() const
{
    CString text;
    bool first = true;
    for (const auto& group : m_Groups) {
        if (!group) continue;
        text.AppendFormat(first ? "%d" : ";%d", static_cast<int>(group->GetTimingMethod()));
        first = false;
    }
    return text;
}

CString CRecorderSetup::GetGroupLimits() const
{
    CString text;
    bool first = true;
    for (const auto& group : m_Groups) {
        if (!group) continue;
        // Scales by 1/1000 and prints up to six significant digits: 1500 gives "1.5", and 1234567
        // gives "1234.57".
        text.AppendFormat(first ? "%g" : ";%g", static_cast<float>(group->GetLimit()) * 0.001);
        first = false;
    }
    return text;
}

CString CRecorderSetup::GetGroupSensorCounts() const
{
    CString text;
    bool first = true;
    for (const auto& group : m_Groups) {
        if (!group) continue;
        text.AppendFormat(first ? "%d" : ";%d", group->GetNoOfSensors());
        first = false;
    }
    return text;
}

// ---- CRecorderGroupStatus ----

CRecorderGroupStatus::CRecorderGroupStatus()
    : m_StartTime(CSystemTime::GetDefaultTime()), m_NextEventTime(CSystemTime::GetDefaultTime())
{
}

CRecorderGroupStatus::CRecorderGroupStatus(LONG state, float interval, const CSystemTime& startTime,
                                           const CSystemTime& nextEventTime, LONG systemParametersFlag)
    : m_lState(state),
      m_fInterval(interval),
      m_StartTime(startTime),
      m_NextEventTime(nextEventTime),
      m_lSystemParametersFlag(systemParametersFlag)
{
}

CRecorderGroupStatus::~CRecorderGroupStatus() = default;

// CSystemTime::Serialize handles both directions, so the two times are called alike in both
// branches, between the interval and the flag.
void CRecorderGroupStatus::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(2) << m_lState << m_fInterval;
        m_StartTime.Serialize(ar);
        m_NextEventTime.Serialize(ar);
        ar << m_lSystemParametersFlag;
    } else {
        LONG version = 0;
        ar >> version >> m_lState >> m_fInterval;
        m_StartTime.Serialize(ar);
        m_NextEventTime.Serialize(ar);
        // The flag is the last member, so a version 1 record simply ends before it; 0 replaces any
        // earlier value.
        if (version >= 2)
            ar >> m_lSystemParametersFlag;
        else
            m_lSystemParametersFlag = 0;
    }
}

// ---- CRecorderStatus ----

CRecorderStatus::CRecorderStatus() = default;

CRecorderStatus::~CRecorderStatus() = default;

// The list becomes the owner and deletes the object later; the returned index holds until the list
// is emptied or loaded.
int CRecorderStatus::Add(CRecorderGroupStatus* pStatus)
{
    m_Groups.emplace_back(pStatus);
    return GetCount() - 1;
}

void CRecorderStatus::RemoveAll()
{
    m_Groups.clear();
}

CRecorderGroupStatus* CRecorderStatus::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_Groups[index].get() : nullptr;
}

void CRecorderStatus::Serialize(CArchive& ar)
{
    SerializeVersionedObjectArray(ar, m_Groups, kMinGroupStatusBytes);
}

// State 0 in one group outweighs everything and ends the search; otherwise 3 outweighs the rest.
// States 3 and 0 give 0, 1 and 3 give 3, and 1 and 2 give 1. An empty list also gives 1.
LONG CRecorderStatus::GetOverallStatus() const
{
    bool any3 = false;
    for (const auto& group : m_Groups) {
        if (!group) continue;
        if (group->GetState() == 0) return 0;
        if (group->GetState() == 3) any3 = true;
    }
    return any3 ? 3 : 1;
}

CString CRecorderStatus::GetGroupStartTimes() const
{
    CString text;
    bool first = true;
    for (const auto& group : m_Groups) {
        if (!group) continue;
        if (!first) text += ";";
        text += group->GetStartTime().FormatISO8601(TRUE);
        first = false;
    }
    return text;
}

CString CRecorderStatus::GetGroupIntervals() const
{
    CString text;
    bool first = true;
    for (const auto& group : m_Groups) {
        if (!group) continue;
        // Rounds to one decimal, so an interval of 0.04 appears as "0.0".
        text.AppendFormat(first ? "%0.1f" : ";%0.1f", static_cast<double>(group->GetInterval()));
        first = false;
    }
    return text;
}

// ---- CGroupStartArgument ----

CGroupStartArgument::CGroupStartArgument() : m_StartTime(CSystemTime::GetDefaultTime()) {}

CGroupStartArgument::CGroupStartArgument(LONG group, LONG startMode, const CSystemTime& startTime, LONG reservedA,
                                         float interval, LONG reservedB)
    : m_lGroup(group),
      m_lStartMode(startMode),
      m_StartTime(startTime),
      m_lReservedA(reservedA),
      m_fInterval(interval),
      m_lReservedB(reservedB)
{
}

CGroupStartArgument::~CGroupStartArgument() = default;

// There is no version word in this form, so a loader can't tell layouts apart: adding or moving a
// member makes existing data unreadable.
void CGroupStartArgument::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << m_lGroup << m_lStartMode;
        m_StartTime.Serialize(ar);
        ar << m_lReservedA << m_fInterval << m_lReservedB;
    } else {
        ar >> m_lGroup >> m_lStartMode;
        m_StartTime.Serialize(ar);
        ar >> m_lReservedA >> m_fInterval >> m_lReservedB;
    }
}

// ---- CRecorderStartArguments ----

CRecorderStartArguments::CRecorderStartArguments() = default;

CRecorderStartArguments::~CRecorderStartArguments() = default;

// Ownership passes to the list, as with the group lists.
int CRecorderStartArguments::Add(CGroupStartArgument* pArgument)
{
    m_Arguments.emplace_back(pArgument);
    return GetCount() - 1;
}

void CRecorderStartArguments::RemoveAll()
{
    m_Arguments.clear();
}

CGroupStartArgument* CRecorderStartArguments::GetAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_Arguments[index].get() : nullptr;
}

// Starts directly with the count, without the version word that the setup and status lists write,
// so the two forms are not interchangeable.
void CRecorderStartArguments::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        StoreObjectArray(ar, m_Arguments);
    else
        LoadObjectArray(ar, m_Arguments, kMinStartArgumentBytes);
}
