/*
 * Builds the element tree that describes sensors: identity, service dates, parameters and the
 * dependencies between sensors. A CXmlSensorInformation holds the sensors as children and the
 * dependency list as a member of its own, and its WriteChildren and Serialize take the sensors
 * first and the dependencies after them. One CXmlSensorInfo has two text forms, a declaration
 * (WriteSensorInfo) and a data record (WriteSensorData), which share GetAttributes. The sensor and
 * dependency lists keep a map by ID beside the child array, so their add, remove and clear methods
 * change both together. The archive form is positional: what the storing branch writes, the
 * loading branch must read in the same order.
 */
#include "xmlmodel/XmlSensorInformation.h"

#include <memory>
#include <string>
#include <vector>

#include "common/SystemTime.h"
#include "xmlmodel/XmlTextSupport.h"

using namespace xmltext;

namespace {

// The smallest archive forms, used to bound counts read from an archive.
// A dependency: version word, ID, version word, the Descr element's two texts, empty Sensors.
constexpr size_t kMinDependencyBytes = 4 + 1 + 4 + 2 + 8;

// The removed range of a RemoveChildren call, when the call will succeed.
std::vector<CXmlElement*> RangeOf(const CXmlChildArray& children, int start, int count) {
    std::vector<CXmlElement*> range;
    // The sum is taken in long long, because start + count could overflow an int. With five
    // children, start 3 and count 2 give 5 <= 5 and the range is copied; count 3 gives 6 and the
    // result stays empty.
    if (start >= 0 && count > 0 && static_cast<long long>(start) + count <= static_cast<long long>(children.size()))
        range.assign(children.begin() + start, children.begin() + start + count);
    return range;
}

// Searches by pointer and not by ID: the key is the ID at the time of adding, and ParseAttribute
// can change a sensor's ID later. The element is compared by address, never read. A child that is
// not in the map leaves it unchanged.
template <class Map>
void ForgetValue(Map& map, const CXmlElement* element) {
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->second == element) {
            // The erase invalidates the iterator, so the loop must end here.
            map.erase(it);
            return;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlServiceInfo

CXmlServiceInfo::CXmlServiceInfo()
    : CXmlStructElement("ServiceInfo"), m_ProductionDate("ProductionDate"), m_LastService("LastService"),
      m_LastCalibration("LastCalibration"), m_CalibrationInterval("CalibrationInterval") {
    // GetContentType and WriteChildren walk the registered members, so a date added to the class
    // takes part in both once it is registered here.
    AddMember(&m_ProductionDate);
    AddMember(&m_LastService);
    AddMember(&m_LastCalibration);
    AddMember(&m_CalibrationInterval);
}

CXmlServiceInfo::~CXmlServiceInfo() = default;

// Must agree with WriteChildren, which skips members without a value: one filled member is enough
// for XML_CONTENT_CHILDREN, and with none there is nothing to write between the tags.
int CXmlServiceInfo::GetContentType() const {
    for (CXmlElement* member : m_arrMembers)
        if (!member->GetValue().IsEmpty()) return XML_CONTENT_CHILDREN;
    return XML_CONTENT_EMPTY;
}

int CXmlServiceInfo::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    bool written = false;
    for (CXmlElement* member : m_arrMembers) {
        if (member->GetValue().IsEmpty()) continue;
        // The line break goes between written members, not after each of them. With ProductionDate
        // and LastCalibration set, one break is written although LastService between them is
        // skipped.
        if (written) AppendText(out, "\r\n", 2);
        member->Write(out, flags, indent);
        written = true;
    }
    return out.GetLength() - before;
}

// ---------------------------------------------------------------------------------------------
// CXmlSensorInfo

CXmlSensorInfo::CXmlSensorInfo()
    : CXmlStructElement("SensorInfo"), m_ProcessingTime("ProcessingTime", 0), m_StatusCode("StatusCode", 0),
      m_TimeOffset("TimeOffset", 0.0), m_Parameters("Parameters"), m_bIsVirtual(FALSE), m_lNodeTypeID(-1),
      m_strProtocolVer("6") {
    RegisterMembers();
}

// The product name comes before the product number here, while the attributes and the archive have
// the number first. Both are CStrings, so the compiler does not notice swapped arguments.
CXmlSensorInfo::CXmlSensorInfo(const CString& id, const CString& descr, const CString& prodName,
                               const CString& prodNo, const CString& serialNo, const CString& geoPosition,
                               const CString& verticalPosition, LONG nodeTypeID, BOOL isVirtual)
    : CXmlStructElement("SensorInfo"), m_ProcessingTime("ProcessingTime", 0), m_StatusCode("StatusCode", 0),
      m_TimeOffset("TimeOffset", 0.0), m_Parameters("Parameters"), m_strID(id), m_strDescr(descr),
      m_strProdNo(prodNo), m_strProdName(prodName), m_strSerialNo(serialNo), m_bIsVirtual(isVirtual ? TRUE : FALSE),
      m_strGeoPosition(geoPosition), m_strVerticalPosition(verticalPosition), m_lNodeTypeID(nodeTypeID),
      m_strProtocolVer("6") {
    RegisterMembers();
}

CXmlSensorInfo::~CXmlSensorInfo() = default;

// Shared by both constructors, so that a sensor has the same members in the same order however it
// was made.
void CXmlSensorInfo::RegisterMembers() {
    AddMember(&m_ProcessingTime);
    AddMember(&m_StatusCode);
    AddMember(&m_TimeOffset);
    AddMember(&m_Parameters);
    AddMember(&m_VersionInformation);
    AddMember(&m_ServiceInfo);
    AddMember(&m_InputParameters);
}

// The text starts without a blank, since the callers write one after the tag name; the later items
// bring their own. The short form ends after the ID, which is written even when it is empty.
CString CXmlSensorInfo::GetAttributes(BOOL shortForm) const {
    CString text("ID=\"");
    XmlAppendEscapedAttribute(text, m_strID);
    text += '"';
    if (shortForm) return text;
    AppendItemIfSet(text, "Descr", m_strDescr);
    AppendItemIfSet(text, "ProdNo", m_strProdNo);
    AppendItemIfSet(text, "ProdName", m_strProdName);
    AppendItemIfSet(text, "SerialNo", m_strSerialNo);
    // The written text carries this constant whatever m_strProtocolVer holds; the held value goes
    // to the archive.
    text += " ProtocolVer=\"6\"";
    AppendItemIfSet(text, "GeoPosition", m_strGeoPosition);
    AppendItemIfSet(text, "VerticalPosition", m_strVerticalPosition);
    // A negative ID means that the sensor has no node type, as with the default -1. Zero is a real
    // ID and is written.
    if (m_lNodeTypeID >= 0) {
        text += " NodeTypeID=\"";
        AppendDecimal(text, m_lNodeTypeID);
        text += '"';
    }
    if (m_bIsVirtual) text += " IsVirtual=\"true\"";
    return text;
}

// The reverse of GetAttributes. The text attributes differ only in their target, so the chain
// picks the field and one assignment serves them all; FALSE means that the name is not known here.
BOOL CXmlSensorInfo::ParseAttribute(const CString& name, const CString& value) {
    CString* text = nullptr;
    if (name == "ID") text = &m_strID;
    else if (name == "Descr") text = &m_strDescr;
    else if (name == "ProdName") text = &m_strProdName;
    else if (name == "ProdNo") text = &m_strProdNo;
    else if (name == "SerialNo") text = &m_strSerialNo;
    else if (name == "ProtocolVer") text = &m_strProtocolVer;
    else if (name == "GeoPosition") text = &m_strGeoPosition;
    else if (name == "VerticalPosition") text = &m_strVerticalPosition;
    if (text != nullptr) {
        *text = value;
        return TRUE;
    }
    if (name == "NodeTypeID") {
        m_lNodeTypeID = XmlTextToInt(value.GetString());
        return TRUE;
    }
    if (name == "IsVirtual") {
        // Only the text "true" sets the flag, which is the form GetAttributes writes; another
        // value, such as "1", clears it.
        m_bIsVirtual = value == "true" ? TRUE : FALSE;
        return TRUE;
    }
    return FALSE;
}

// No version word precedes these fields, so a reader cannot tell one layout from another. Adding,
// removing or moving a field changes the form for existing archives, and both branches must change
// alike.
void CXmlSensorInfo::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_strID << m_strDescr << m_strProdNo << m_strProdName << m_strSerialNo << m_bIsVirtual
           << m_strGeoPosition << m_strVerticalPosition << m_lNodeTypeID << m_lSettingA << m_lSettingB
           << m_strProtocolVer << m_bHasTimeOffset << m_lSettingC << m_lSettingD;
    } else {
        ar >> m_strID >> m_strDescr >> m_strProdNo >> m_strProdName >> m_strSerialNo >> m_bIsVirtual >>
            m_strGeoPosition >> m_strVerticalPosition >> m_lNodeTypeID >> m_lSettingA >> m_lSettingB >>
            m_strProtocolVer >> m_bHasTimeOffset >> m_lSettingC >> m_lSettingD;
        // The archive may hold any number for a BOOL; both flags are brought back to exactly TRUE
        // or FALSE.
        m_bIsVirtual = m_bIsVirtual ? TRUE : FALSE;
        m_bHasTimeOffset = m_bHasTimeOffset ? TRUE : FALSE;
    }
    CXmlStructElement::Serialize(ar);
}

// Writes the declaration of the sensor and returns the number of bytes added. The attributes are
// made from the caller's flags, before these are widened for the members.
int CXmlSensorInfo::WriteSensorInfo(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    AppendTabs(out, indent);
    Append(out, "<SensorInfo ");
    Append(out, GetAttributes(flags & XML_WRITE_SHORT_ATTRIBUTES));
    Append(out, ">\r\n");
    // Declarations: no values, no zero status codes, no cells.
    flags |= XML_WRITE_STRUCTURE_ONLY | XML_WRITE_OMIT_ZERO_STATUS | XML_WRITE_NO_CELLS;
    m_ProcessingTime.Write(out, flags, indent + 1);
    // An empty parameter list is left out together with its line break, so no blank line remains.
    // WriteSensorData writes its list without this test.
    if (m_Parameters.GetParameterCount() > 0) {
        Append(out, "\r\n");
        m_Parameters.Write(out, flags, indent + 1);
    }
    Append(out, "\r\n");
    m_ServiceInfo.Write(out, flags, indent + 1);
    Append(out, "\r\n");
    m_VersionInformation.Write(out, flags, indent + 1);
    Append(out, "\r\n");
    m_InputParameters.Write(out, flags, indent + 1);
    Append(out, "\r\n");
    AppendTabs(out, indent);
    Append(out, "</SensorInfo>");
    // Only an outermost element ends its own line; a nested one leaves the line break to its
    // caller.
    if (indent == 0) Append(out, "\r\n");
    return out.GetLength() - before;
}

// Writes the values of the sensor under the same attributes as the declaration. Unlike
// WriteSensorInfo it adds no flags, so the caller decides whether values, cells and a zero status
// appear.
int CXmlSensorInfo::WriteSensorData(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    AppendTabs(out, indent);
    Append(out, "<SensorData ");
    Append(out, GetAttributes(flags & XML_WRITE_SHORT_ATTRIBUTES));
    Append(out, ">");
    // A status of 5 is written in any case; a status of 0 is written unless the caller set
    // XML_WRITE_OMIT_ZERO_STATUS.
    if (m_StatusCode.GetInt() != 0 || !(flags & XML_WRITE_OMIT_ZERO_STATUS)) {
        Append(out, "\r\n");
        m_StatusCode.Write(out, flags, indent + 1);
    }
    if (m_bHasTimeOffset) {
        Append(out, "\r\n");
        m_TimeOffset.Write(out, flags, indent + 1);
    }
    Append(out, "\r\n");
    m_Parameters.Write(out, flags, indent + 1);
    Append(out, "\r\n");
    AppendTabs(out, indent);
    Append(out, "</SensorData>");
    if (indent == 0) Append(out, "\r\n");
    return out.GetLength() - before;
}

// ---------------------------------------------------------------------------------------------
// CXmlDependencySensors

CXmlDependencySensors::CXmlDependencySensors() : CXmlElement("Sensors") {}

CXmlDependencySensors::~CXmlDependencySensors() { DeleteChildren(TRUE); }

int CXmlDependencySensors::AddSensorID(const CString& sensorID) {
    auto entry = std::make_unique<CXmlElement>("SensorID");
    entry->SetValue(sensorID);
    const int index = AddChild(entry.get());
    // The list owns the entry once AddChild has taken it. On a negative index the unique_ptr keeps
    // it and frees it on return.
    if (index >= 0) entry.release();
    return index;
}

CString CXmlDependencySensors::GetSensorID(int index) const {
    const CXmlElement* entry = GetChild(index);
    return entry != nullptr ? entry->GetValue() : CString();
}

int CXmlDependencySensors::GetContentType() const {
    return GetChildCount() > 0 ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY;
}

void CXmlDependencySensors::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1) << static_cast<LONG>(GetChildCount());
        for (int i = 0; i < GetChildCount(); ++i) ar << GetSensorID(i);
        return;
    }
    LONG version = 0;
    LONG count = 0;
    ar >> version >> count;
    // Loading replaces the present IDs; without this the archive's IDs would be added behind them.
    DeleteChildren(TRUE);
    // An ID takes at least one byte in the archive, so the count is checked against that size
    // before the loop relies on it.
    ar.CheckCount(count, 1);
    for (LONG i = 0; i < count; ++i) {
        CString sensorID;
        ar >> sensorID;
        AddSensorID(sensorID);
    }
}

// ---------------------------------------------------------------------------------------------
// CXmlSensorDependency

CXmlSensorDependency::CXmlSensorDependency(const CString& id, const CString& descr)
    : CXmlStructElement("SensorDependency"), m_Descr("Descr"), m_strID(id) {
    m_Descr.SetValue(descr);
    AddMember(&m_Descr);
    AddMember(&m_Sensors);
}

CXmlSensorDependency::~CXmlSensorDependency() = default;

// The ID is the sole attribute, so the short form is no different. It is escaped because it stands
// between quotes.
CString CXmlSensorDependency::GetAttributes(BOOL /*shortForm*/) const {
    CString text;
    text.Format("ID=\"%s\"", XmlEscapeAttribute(m_strID).GetString());
    return text;
}

void CXmlSensorDependency::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1) << m_strID;
    } else {
        LONG version = 0;
        ar >> version >> m_strID;
    }
    CXmlStructElement::Serialize(ar);
}

// ---------------------------------------------------------------------------------------------
// CXmlSensorDependencies

CXmlSensorDependencies::CXmlSensorDependencies() : CXmlElement("SensorDependencies") {}

CXmlSensorDependencies::~CXmlSensorDependencies() { DeleteChildren(TRUE); }

// Returns -1 for a null pointer or an ID already present; the list is then unchanged and the
// caller still owns the dependency. The map copies the ID, so it must be set before this call: a
// later change is not seen by FindSensorDependency.
int CXmlSensorDependencies::AddSensorDependency(CXmlSensorDependency* dependency) {
    if (dependency == nullptr) return -1;
    if (m_mapDependencies.find(dependency->GetID()) != m_mapDependencies.end()) return -1;
    m_mapDependencies.emplace(dependency->GetID(), dependency);
    return AddChild(dependency);
}

CXmlSensorDependency* CXmlSensorDependencies::GetSensorDependency(int index) const {
    // The cast gives null for a child of another class, so callers that walk the children must
    // test the result.
    return dynamic_cast<CXmlSensorDependency*>(GetChild(index));
}

CXmlSensorDependency* CXmlSensorDependencies::FindSensorDependency(const CString& id) const {
    auto it = m_mapDependencies.find(id);
    return it != m_mapDependencies.end() ? it->second : nullptr;
}

BOOL CXmlSensorDependencies::RemoveChildren(int start, int count) {
    // The pointers are copied first, because after the base call the range no longer stands in the
    // child array. If the base refuses the range, the map is left alone.
    const std::vector<CXmlElement*> leaving = RangeOf(m_arrChildren, start, count);
    if (!CXmlElement::RemoveChildren(start, count)) return FALSE;
    for (CXmlElement* child : leaving) ForgetValue(m_mapDependencies, child);
    return TRUE;
}

void CXmlSensorDependencies::RemoveAllChildren() {
    CXmlElement::RemoveAllChildren();
    m_mapDependencies.clear();
}

int CXmlSensorDependencies::GetContentType() const {
    return GetChildCount() > 0 ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY;
}

void CXmlSensorDependencies::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The count covers exactly the children the second loop stores. With three children, one
        // of them of another class, it is 2; storing 3 would make the loader read past the last
        // dependency.
        LONG count = 0;
        for (int i = 0; i < GetChildCount(); ++i)
            if (GetSensorDependency(i) != nullptr) ++count;
        ar << static_cast<LONG>(1) << count;
        for (int i = 0; i < GetChildCount(); ++i)
            if (CXmlSensorDependency* dependency = GetSensorDependency(i)) dependency->Serialize(ar);
        return;
    }
    LONG version = 0;
    LONG count = 0;
    ar >> version >> count;
    DeleteChildren(TRUE);
    ar.CheckCount(count, kMinDependencyBytes);
    for (LONG i = 0; i < count; ++i) {
        auto dependency = std::make_unique<CXmlSensorDependency>();
        dependency->Serialize(ar);
        // A dependency whose ID is already loaded is turned down and freed by the unique_ptr, so
        // the first one stays. Its bytes have been read all the same, and the next record starts
        // at the right place.
        if (AddSensorDependency(dependency.get()) >= 0) dependency.release();
    }
}

// ---------------------------------------------------------------------------------------------
// CXmlSensorInformation

CXmlSensorInformation::CXmlSensorInformation() : CXmlElement("SensorInformation") {
    SetTime(CSystemTime::GetCurrentTime());
}

CXmlSensorInformation::~CXmlSensorInformation() { DeleteChildren(TRUE); }

// Follows the rules of AddSensorDependency: -1 for null or a known ID, with ownership left to the
// caller, and the map entry made under the ID the sensor has now.
int CXmlSensorInformation::AddSensorInfo(CXmlSensorInfo* sensor) {
    if (sensor == nullptr) return -1;
    if (m_mapSensors.find(sensor->GetID()) != m_mapSensors.end()) return -1;
    m_mapSensors.emplace(sensor->GetID(), sensor);
    return AddChild(sensor);
}

CXmlSensorInfo* CXmlSensorInformation::GetSensorInfo(int index) const {
    return dynamic_cast<CXmlSensorInfo*>(GetChild(index));
}

CXmlSensorInfo* CXmlSensorInformation::FindSensorInfo(const CString& sensorID) const {
    auto it = m_mapSensors.find(sensorID);
    return it != m_mapSensors.end() ? it->second : nullptr;
}

// Value and status change together. A time that cannot be converted leaves 0.0 with TIME_INVALID,
// and GetAttributes goes by the status, so that 0.0 is not written as a date.
void CXmlSensorInformation::SetTime(const CSystemTime& time) {
    DATE date = 0.0;
    if (SystemTimeToVariantTime(&time.GetSystemTime(), &date)) {
        m_dtTime = date;
        m_lTimeStatus = TIME_VALID;
    } else {
        m_dtTime = 0.0;
        m_lTimeStatus = TIME_INVALID;
    }
}

CString CXmlSensorInformation::GetAttributes(BOOL /*shortForm*/) const {
    SYSTEMTIME st{};
    // A time that is not valid (possible only from an archive) is written as the default time.
    if (m_lTimeStatus != TIME_VALID || !VariantTimeToSystemTime(m_dtTime, &st))
        st = CSystemTime::GetDefaultTime().GetSystemTime();
    CString text;
    // The fields are padded to a fixed width, so month 3 and day 5 become 03-05. The Z is appended
    // to the time as held, with no zone conversion, and milliseconds are dropped.
    text.Format("Time=\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
    return text;
}

BOOL CXmlSensorInformation::RemoveChildren(int start, int count) {
    // Taken before the base call for the same reason as in CXmlSensorDependencies: the map entries
    // of the leaving sensors must go too, or FindSensorInfo would still return them.
    const std::vector<CXmlElement*> leaving = RangeOf(m_arrChildren, start, count);
    if (!CXmlElement::RemoveChildren(start, count)) return FALSE;
    for (CXmlElement* child : leaving) ForgetValue(m_mapSensors, child);
    return TRUE;
}

void CXmlSensorInformation::RemoveAllChildren() {
    CXmlElement::RemoveAllChildren();
    m_mapSensors.clear();
}

int CXmlSensorInformation::GetContentType() const {
    // The dependencies are a member and not among the children, so they are asked separately; a
    // document with dependencies but no sensors still has content.
    return GetChildCount() > 0 || m_Dependencies.GetChildCount() > 0 ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY;
}

void CXmlSensorInformation::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        LONG count = 0;
        for (int i = 0; i < GetChildCount(); ++i)
            if (GetSensorInfo(i) != nullptr) ++count;
        ar << m_lTimeStatus << m_dtTime << count;
        for (int i = 0; i < GetChildCount(); ++i)
            if (CXmlSensorInfo* sensor = GetSensorInfo(i)) sensor->Serialize(ar);
    } else {
        LONG count = 0;
        ar >> m_lTimeStatus >> m_dtTime >> count;
        DeleteChildren(TRUE);
        ar.CheckCount(count, CXmlSensorInfo::kMinArchiveBytes);
        for (LONG i = 0; i < count; ++i) {
            auto sensor = std::make_unique<CXmlSensorInfo>();
            sensor->Serialize(ar);
            // A sensor with an ID already loaded is not added and is freed at the end of this
            // pass.
            if (AddSensorInfo(sensor.get()) >= 0) sensor.release();
        }
    }
    // Stands after both branches, so the dependencies follow the last sensor in storing and
    // loading alike.
    m_Dependencies.Serialize(ar);
}

// Writes the sensors as declarations, one after another, then the dependency list. The line break
// after each sensor lets the next element start on a line of its own.
int CXmlSensorInformation::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    flags |= XML_WRITE_OMIT_ZERO_STATUS | XML_WRITE_NO_CELLS;
    for (int i = 0; i < GetChildCount(); ++i) {
        CXmlSensorInfo* sensor = GetSensorInfo(i);
        if (sensor == nullptr) continue;  // elements of a read document that are no sensors
        sensor->WriteSensorInfo(out, flags, indent);
        Append(out, "\r\n");
    }
    m_Dependencies.Write(out, flags, indent);
    return out.GetLength() - before;
}
