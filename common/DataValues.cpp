/*
 * Stores and loads the tree of measured values, and turns single values into text and XML.
 * Serialize runs from the group down through sensors, parameters and profile maps, and each level
 * writes its own fields before handing the same archive to its children, so reads must keep the
 * order of writes. Counts read back are checked against smallest entry sizes before objects are
 * created. Each parameter owns its VARIANT, the maps own their entries and the group owns its
 * sensors. Only the group takes a lock; the objects below it have none of their own.
 */
#include "common/DataValues.h"

#include "common/XmlEscape.h"

#include <cstring>

namespace {

// Smallest archive forms, used to check counts read from an archive before creating objects.
constexpr size_t kMinParameterValueBytes = 4 + 1 + 8 + 4 + 2;        // id, status, offset, VARIANT
// 4 + 19 = 23 bytes, so a claimed count of 100 parameters needs at least 2300 bytes. These minima
// follow the Serialize methods below: a field added or removed there changes the sum here.
constexpr size_t kMinKeyedParameterBytes = 4 + kMinParameterValueBytes;
constexpr size_t kMinKeyedMapBytes = 4 + 4;                          // key and an empty count
// 18 bytes: an empty ID counts as one byte, and both maps as a bare zero count.
constexpr size_t kMinSensorBytes = 1 + 1 + 8 + 4 + 4;                // id, status, value, two counts

// One element of an array of type vt at p, in the text form of a single value.
void AppendElement(CString& text, VARTYPE vt, const BYTE* p)
{
    // Elements are copied out with memcpy because p is a plain byte pointer, which promises
    // neither alignment nor type. The formats must stay equal to those in VariantToString, so that
    // an element reads like the same value on its own.
    switch (vt) {
    case VT_I2: {
        SHORT v;
        std::memcpy(&v, p, sizeof v);
        text.AppendFormat("%i", static_cast<int>(v));
        break;
    }
    case VT_I4: {
        LONG v;
        std::memcpy(&v, p, sizeof v);
        text.AppendFormat("%i", static_cast<int>(v));
        break;
    }
    case VT_UI1:
        text.AppendFormat("%i", static_cast<int>(*p));
        break;
    case VT_R4: {
        float v;
        std::memcpy(&v, p, sizeof v);
        text.AppendFormat("%.8g", static_cast<double>(v));
        break;
    }
    case VT_R8: {
        double v;
        std::memcpy(&v, p, sizeof v);
        text.AppendFormat("%.16g", v);
        break;
    }
    case VT_BOOL: {
        VARIANT_BOOL v;
        std::memcpy(&v, p, sizeof v);
        text += v != 0 ? "true" : "false";
        break;
    }
    default:
        break;
    }
}

// Checks the element type and bounds before touching the data, then joins the elements: a VT_I4
// vector 3, 5, 8 has bounds 0..2, count 3, and gives "3;5;8".
CString ArrayToString(SAFEARRAY* psa)
{
    VARTYPE vt = VT_EMPTY;
    if (psa == nullptr || FAILED(SafeArrayGetVartype(psa, &vt))) return CString("not a valid array");
    if (vt != VT_I2 && vt != VT_I4 && vt != VT_R4 && vt != VT_R8 && vt != VT_BOOL && vt != VT_UI1)
        return CString("not a valid array");
    LONG lower = 0, upper = -1;
    if (SafeArrayGetDim(psa) < 1 || FAILED(SafeArrayGetLBound(psa, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(psa, 1, &upper)))
        return CString("not a valid array");
    // Widened before subtracting, since the span of two LONG bounds can exceed a LONG. An empty
    // vector has bounds 0..-1 and gives 0.
    const LONGLONG count = static_cast<LONGLONG>(upper) - lower + 1;
    const UINT size = SafeArrayGetElemsize(psa);
    CString text;
    void* data = nullptr;
    // An empty array gives empty text, not the error text. The count is tested first, so the array
    // is not locked on this way out.
    if (count <= 0 || FAILED(SafeArrayAccessData(psa, &data))) return text;
    // The first dimension varies fastest: its elements are the first count in the block.
    const BYTE* p = static_cast<const BYTE*>(data);
    for (LONGLONG i = 0; i < count; ++i) {
        if (i > 0) text += ";";
        AppendElement(text, vt, p + i * size);
    }
    // Pairs with SafeArrayAccessData; an array left locked cannot be destroyed, so a later
    // VariantClear on it would fail.
    SafeArrayUnaccessData(psa);
    return text;
}

}  // namespace

// ---- CParameterValue ----

CParameterValue::CParameterValue()
{
    // VariantClear and VariantCopy read the old type of their target, so it must be initialised
    // before either sees it.
    VariantInit(&m_vValue);
}

CParameterValue::CParameterValue(const CParameterValue& other)
    : m_lParameterID(other.m_lParameterID), m_bStatusCode(other.m_bStatusCode), m_dTimeOffset(other.m_dTimeOffset)
{
    VariantInit(&m_vValue);
    VariantCopy(&m_vValue, &other.m_vValue);
}

CParameterValue& CParameterValue::operator=(const CParameterValue& other)
{
    if (this != &other) SetValue(other.m_lParameterID, &other.m_vValue, other.m_bStatusCode, other.m_dTimeOffset);
    return *this;
}

CParameterValue::~CParameterValue()
{
    // Frees the string or array that the value owns.
    VariantClear(&m_vValue);
}

void CParameterValue::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << m_lParameterID << m_bStatusCode << m_dTimeOffset;
        StoreVariant(ar, &m_vValue);
    } else {
        ar >> m_lParameterID >> m_bStatusCode >> m_dTimeOffset;
        LoadVariant(ar, &m_vValue);
    }
}

void CParameterValue::SetValue(LONG id, const VARIANT* pValue, BYTE status, double timeOffset)
{
    m_lParameterID = id;
    m_bStatusCode = status;
    m_dTimeOffset = timeOffset;
    // A caller may pass this object's own GetValue(). Clearing first would destroy the source, so
    // the value stays and just the other three fields change.
    if (pValue == &m_vValue) return;
    // Leaves VT_EMPTY, which is also the result for a NULL value.
    VariantClear(&m_vValue);
    if (pValue != nullptr) VariantCopy(&m_vValue, pValue);
}

CString CParameterValue::VariantToString(const VARIANT* pValue)
{
    CString text;
    if (pValue == nullptr) return text;
    const VARTYPE vt = pValue->vt;
    // Tested before the switch because an array type is a combination: VT_ARRAY | VT_R4 is 0x2004
    // and matches no case below.
    if (vt & VT_ARRAY) {
        // A by-reference array holds a pointer to the array pointer, so parray must not be read
        // from it.
        if (vt & VT_BYREF) return CString("Invalid type");
        return ArrayToString(pValue->parray);
    }
    switch (vt) {
    case VT_EMPTY:
        break;
    case VT_I2:
        text.Format("%i", static_cast<int>(pValue->iVal));
        break;
    case VT_I4:
        text.Format("%i", static_cast<int>(pValue->lVal));
        break;
    case VT_UI1:
        text.Format("%i", static_cast<int>(pValue->bVal));
        break;
    case VT_R4:
        // Eight digits hide the float's rounding error: 0.1f widened to double is
        // 0.10000000149..., which prints as 0.1.
        text.Format("%.8g", static_cast<double>(pValue->fltVal));
        break;
    case VT_R8:
        text.Format("%.16g", pValue->dblVal);
        break;
    case VT_BSTR:
        text = BSTRToCString(pValue->bstrVal);
        break;
    case VT_BOOL:
        text = pValue->boolVal != 0 ? "true" : "false";
        break;
    default:
        text = "Invalid type";
        break;
    }
    return text;
}

CString CParameterValue::WriteXml(const CString& indent, BOOL bOmitZeroStatus) const
{
    CString xml;
    if (!bOmitZeroStatus || m_bStatusCode != 0)
        xml.AppendFormat("\r\n%s<StatusCode>%d</StatusCode>", indent.GetString(), static_cast<int>(m_bStatusCode));
    const CString value = VariantToString(&m_vValue);
    // The choice rests on the text, not the type: an empty string or empty array is written like
    // VT_EMPTY. Escaping is needed because a VT_BSTR may contain markup characters.
    if (!value.IsEmpty())
        xml.AppendFormat("\r\n%s<Value>%s</Value>", indent.GetString(), XmlEscapeText(value).GetString());
    else
        xml.AppendFormat("\r\n%s<Value/>", indent.GetString());
    return xml;
}

// ---- Ordered maps ----

void CCellDataValues::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        StoreEntries(ar);
    else
        LoadEntries(ar, kMinKeyedParameterBytes);
}

// A cell without parameters is still a valid entry of 8 bytes, its key and a zero count. The
// cell's own Serialize then checks its count in turn.
void CColumnDataValues::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        StoreEntries(ar);
    else
        LoadEntries(ar, kMinKeyedMapBytes);
}

void CProfileDataValues::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        StoreEntries(ar);
    else
        LoadEntries(ar, kMinKeyedMapBytes);
}

void CProfileValueMap::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
        StoreEntries(ar);
    else
        LoadEntries(ar, kMinKeyedMapBytes);
}

// ---- CSensorDataValues ----

CSensorDataValues::CSensorDataValues() = default;

CSensorDataValues::CSensorDataValues(const CString& sensorID, BYTE status, double value)
    : m_strSensorID(sensorID), m_bStatus(status), m_dValue(value)
{
}

CSensorDataValues::~CSensorDataValues() = default;

void CSensorDataValues::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << m_strSensorID << m_bStatus << m_dValue;
    } else {
        // Clears both maps before the new ID is read, so old profiles do not stand beside it while
        // the parameters load.
        RemoveAll();
        ar >> m_strSensorID >> m_bStatus >> m_dValue;
    }
    m_Parameters.Serialize(ar);
    m_Profiles.Serialize(ar);
}

void CSensorDataValues::SetParameterValue(const VARIANT* pValue, LONG id, BYTE status, double timeOffset)
{
    // An existing parameter is updated in place, so it keeps its position and pointers to it stay
    // valid. A new one belongs to the map from SetAt on. The sensor status is not recalculated
    // here; that takes a call to EvaluateStatus.
    CParameterValue* pParameter = m_Parameters.Lookup(id);
    if (pParameter == nullptr) {
        pParameter = new CParameterValue();
        m_Parameters.SetAt(id, pParameter);
    }
    pParameter->SetValue(id, pValue, status, timeOffset);
}

// The temporary VARIANT holds a plain number and owns no memory, so it needs no VariantClear,
// unlike the array version below.
void CSensorDataValues::SetParameterFloat(float value, LONG id, BYTE status, double timeOffset)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = value;
    SetParameterValue(&v, id, status, timeOffset);
}

void CSensorDataValues::SetParameterDouble(double value, LONG id, BYTE status, double timeOffset)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    SetParameterValue(&v, id, status, timeOffset);
}

void CSensorDataValues::SetParameterLong(LONG value, LONG id, BYTE status, double timeOffset)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    SetParameterValue(&v, id, status, timeOffset);
}

void CSensorDataValues::SetParameterFloatArray(const float* values, int count, LONG id, BYTE status,
                                               double timeOffset)
{
    // A negative count, or NULL with a positive count, becomes an empty array; the parameter is
    // still set.
    if (count < 0 || (values == nullptr && count > 0)) count = 0;
    VARIANT v;
    VariantInit(&v);
    // If creation fails, v stays VT_EMPTY and the parameter is set with that value and the given
    // status.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
    if (psa != nullptr) {
        void* data = nullptr;
        if (count > 0 && SUCCEEDED(SafeArrayAccessData(psa, &data))) {
            std::memcpy(data, values, static_cast<size_t>(count) * sizeof(float));
            SafeArrayUnaccessData(psa);
        }
        // From here v owns the array. SetParameterValue stores a copy, and the VariantClear at the
        // end destroys this one.
        v.vt = VT_ARRAY | VT_R4;
        v.parray = psa;
    }
    SetParameterValue(&v, id, status, timeOffset);
    VariantClear(&v);
}

// An error outranks a warning wherever it stands: statuses 82, 66, 83 first set 18, then 6, and
// the return keeps 83 from putting 18 back. Profile values are not examined, and an earlier status
// is not reset when nothing matches.
void CSensorDataValues::EvaluateStatus()
{
    for (int i = 0; i < m_Parameters.GetCount(); ++i) {
        const CParameterValue* pParameter = m_Parameters.GetValueAt(i);
        if (pParameter == nullptr) continue;
        const BYTE status = pParameter->GetStatusCode();
        if (status >= 81 && status <= 85) {
            m_bStatus = kParameterWarningStatus;
        } else if (status >= 65 && status <= 69) {
            m_bStatus = kParameterErrorStatus;
            return;
        }
    }
}

// The sensor's ID, status and value stay as they are.
void CSensorDataValues::RemoveAll()
{
    m_Parameters.RemoveAll();
    m_Profiles.RemoveAll();
}

// ---- CGroupDataValues ----

CGroupDataValues::CGroupDataValues()
    : m_RecordTime(CSystemTime::GetDefaultTime()), m_PrevRecordTime(CSystemTime::GetCurrentTime())
{
}

CGroupDataValues::~CGroupDataValues() = default;

int CGroupDataValues::Add(CSensorDataValues* pSensor)
{
    if (pSensor == nullptr) return -1;
    CSingleLock lock(&m_Lock, TRUE);
    m_Sensors.emplace_back(pSensor);
    // The index does not own the sensor and uses the ID it has now; a later SetSensorID does not
    // move the key.
    m_SensorsByID[pSensor->GetSensorID()] = pSensor;
    return static_cast<int>(m_Sensors.size()) - 1;
}

// The lock covers just the search. The sensor still belongs to the group, and the pointer ends
// with RemoveAll, a load or the group's destruction; hold GetLock() while using it if another
// thread may do one of these.
CSensorDataValues* CGroupDataValues::Lookup(const CString& sensorID)
{
    CSingleLock lock(&m_Lock, TRUE);
    auto it = m_SensorsByID.find(sensorID);
    return it == m_SensorsByID.end() ? nullptr : it->second;
}

int CGroupDataValues::GetCount()
{
    CSingleLock lock(&m_Lock, TRUE);
    return static_cast<int>(m_Sensors.size());
}

CSensorDataValues* CGroupDataValues::GetAt(int index)
{
    CSingleLock lock(&m_Lock, TRUE);
    return index >= 0 && index < static_cast<int>(m_Sensors.size()) ? m_Sensors[index].get() : nullptr;
}

void CGroupDataValues::RemoveAll()
{
    CSingleLock lock(&m_Lock, TRUE);
    // The index goes first, so that it never points to deleted sensors. The system parameters are
    // kept.
    m_SensorsByID.clear();
    m_Sensors.clear();
}

void CGroupDataValues::SetSystemParameters(CSensorDataValues* pSystemParameters)
{
    CSingleLock lock(&m_Lock, TRUE);
    // Resetting a unique_ptr to the pointer it already holds would delete the object and keep the
    // dead pointer.
    if (m_pSystemParameters.get() != pSystemParameters) m_pSystemParameters.reset(pSystemParameters);
}

CSensorDataValues* CGroupDataValues::GetSystemParameters()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_pSystemParameters.get();
}

void CGroupDataValues::DeleteSystemParameters()
{
    CSingleLock lock(&m_Lock, TRUE);
    m_pSystemParameters.reset();
}

void CGroupDataValues::SetRecordTime(const CSystemTime* pTime)
{
    const CSystemTime time = pTime != nullptr ? *pTime : CSystemTime::GetCurrentTime();
    CSingleLock lock(&m_Lock, TRUE);
    // Must come before the previous time is overwritten, or the difference would be zero. A record
    // 2500 ms after the previous one gives 2.5; the first call measures from construction unless
    // SetPreviousRecordTime came before.
    m_dElapsed = static_cast<double>(time.DiffMs(m_PrevRecordTime)) * 0.001;
    m_PrevRecordTime.SetTime(time);
}

CSystemTime CGroupDataValues::GetTimeStamp()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_RecordTime;
}

void CGroupDataValues::SetTimeStamp(const CSystemTime& time)
{
    CSingleLock lock(&m_Lock, TRUE);
    m_RecordTime.SetTime(time);
}

CSystemTime CGroupDataValues::GetPreviousRecordTime()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_PrevRecordTime;
}

// Moves the starting point for the next SetRecordTime; the elapsed time already stored is
// unchanged.
void CGroupDataValues::SetPreviousRecordTime(const CSystemTime& time)
{
    CSingleLock lock(&m_Lock, TRUE);
    m_PrevRecordTime.SetTime(time);
}

// Each accessor locks for itself, so a series of calls can see changes in between. Hold GetLock()
// across them for a consistent set; the lock can be taken again by the same thread.
LONG CGroupDataValues::GetStatus()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_lStatus;
}

void CGroupDataValues::SetStatus(LONG status)
{
    CSingleLock lock(&m_Lock, TRUE);
    m_lStatus = status;
}

LONG CGroupDataValues::GetRecordNumber()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_lRecordNumber;
}

void CGroupDataValues::SetRecordNumber(LONG recordNumber)
{
    CSingleLock lock(&m_Lock, TRUE);
    m_lRecordNumber = recordNumber;
}

double CGroupDataValues::GetInterval()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_dInterval;
}

void CGroupDataValues::SetInterval(double interval)
{
    CSingleLock lock(&m_Lock, TRUE);
    m_dInterval = interval;
}

double CGroupDataValues::GetElapsed()
{
    CSingleLock lock(&m_Lock, TRUE);
    return m_dElapsed;
}

// Holds until the next SetRecordTime, which calculates the value anew.
void CGroupDataValues::SetElapsed(double elapsed)
{
    CSingleLock lock(&m_Lock, TRUE);
    m_dElapsed = elapsed;
}

void CGroupDataValues::Serialize(CArchive& ar)
{
    // Held for the whole record, so its sensor list cannot change halfway. RemoveAll, Add and
    // DeleteSystemParameters lock again inside, which works because a critical section is
    // re-entrant. The previous record time is not archived and a load leaves it alone.
    CSingleLock lock(&m_Lock, TRUE);
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1) << m_lRecordNumber;
        m_RecordTime.Serialize(ar);
        ar << m_lStatus << m_dInterval << m_dElapsed;
        ar << static_cast<LONG>(m_Sensors.size());
        // Follows the list, not the index, so sensors sharing an ID are all stored. Loading adds
        // them in the same order, and the last again takes the key.
        for (const auto& sensor : m_Sensors) sensor->Serialize(ar);
        if (m_pSystemParameters) {
            ar << static_cast<LONG>(1);
            m_pSystemParameters->Serialize(ar);
        } else {
            ar << static_cast<LONG>(0);
        }
    } else {
        LONG version = 0;
        ar >> version >> m_lRecordNumber;
        m_RecordTime.Serialize(ar);
        ar >> m_lStatus >> m_dInterval >> m_dElapsed;
        RemoveAll();
        LONG count = 0;
        ar >> count;
        ar.CheckCount(count, kMinSensorBytes);
        for (LONG i = 0; i < count; ++i) {
            auto sensor = std::make_unique<CSensorDataValues>();
            // Must precede Add, which keys the sensor by the ID loaded here. Until release, the
            // unique_ptr frees the sensor if loading throws.
            sensor->Serialize(ar);
            Add(sensor.release());
        }
        // Removes the old system parameters before the flag is read, so a record without any
        // leaves none behind.
        DeleteSystemParameters();
        LONG flag = 0;
        ar >> flag;
        if (flag == 1) {
            auto systemParameters = std::make_unique<CSensorDataValues>();
            systemParameters->Serialize(ar);
            // Assigned after loading has finished, so a half-loaded object is never installed.
            m_pSystemParameters = std::move(systemParameters);
        }
    }
}
