/*
 * Builds measurement records and the device element around them, and puts them out in two forms:
 * XML text through WriteChildren and a binary archive through Serialize. A CXmlData keeps its
 * sensors twice, as children in order and in m_mapSensors for lookup by ID, while time, record
 * number, intervals and system data are plain fields that its methods handle one by one. A
 * CXmlDevice holds its parts as bare pointers in numbered slots and does not own them. In each
 * Serialize the storing and loading sides must name the same fields in the same order.
 */
#include "xmlmodel/XmlData.h"

#include <memory>
#include <vector>

namespace {

// Exactly two bytes are passed, so the literal's closing zero does not reach the output.
void AppendCrLf(CByteBuffer& out) { out.Append(reinterpret_cast<const BYTE*>("\r\n"), 2); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlSystemData

CXmlSystemData::CXmlSystemData(const CString& id, const CString& descr)
    : CXmlStructElement("SystemData"), m_StatusCode("StatusCode", 0), m_TimeOffset("TimeOffset", 0.0),
      m_Parameters("Parameters"), m_strID(id), m_strDescr(descr) {
    // The members are registered by address but remain fields of this object and live exactly as
    // long as it does.
    AddMember(&m_StatusCode);
    AddMember(&m_TimeOffset);
    AddMember(&m_Parameters);
}

CXmlSystemData::~CXmlSystemData() = default;

CString CXmlSystemData::GetAttributes(BOOL shortForm) const {
    CString text;
    text.Format("ID=\"%s\"", XmlEscapeAttribute(m_strID).GetString());
    // Descr is left out of the short form and also when empty, whereas ID is written even if it is
    // empty.
    if (!shortForm && !m_strDescr.IsEmpty()) text.AppendFormat(" Descr=\"%s\"", XmlEscapeAttribute(m_strDescr).GetString());
    return text;
}

BOOL CXmlSystemData::ParseAttribute(const CString& name, const CString& value) {
    if (name == "ID") {
        m_strID = value;
        return TRUE;
    }
    if (name == "Descr") {
        m_strDescr = value;
        return TRUE;
    }
    return FALSE;
}

void CXmlSystemData::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_strID << m_strDescr << m_bHasTimeOffset;
    } else {
        ar >> m_strID >> m_strDescr >> m_bHasTimeOffset;
        // Any nonzero number found in the archive becomes TRUE, so the flag holds one of two
        // values.
        m_bHasTimeOffset = m_bHasTimeOffset ? TRUE : FALSE;
    }
    CXmlStructElement::Serialize(ar);
}

int CXmlSystemData::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    bool written = false;
    // The line break goes in front of every item but the first, because the first one varies. With
    // a zero status omitted and no time offset, Parameters stands alone without a blank line
    // before it.
    auto item = [&](CXmlElement& member) {
        if (written) AppendCrLf(out);
        member.Write(out, flags, indent);
        written = true;
    };
    // A nonzero status is written whatever the flags say; a zero one drops out when the caller
    // asks for it.
    if (m_StatusCode.GetInt() != 0 || !(flags & XML_WRITE_OMIT_ZERO_STATUS)) item(m_StatusCode);
    if (m_bHasTimeOffset) item(m_TimeOffset);
    item(m_Parameters);
    return out.GetLength() - before;
}

// ---------------------------------------------------------------------------------------------
// CXmlData

CXmlData::CXmlData(const CString& sessionID, const CString& groupID, const CString& groupDescr)
    : CXmlElement("Data"), m_Time("Time"), m_RecordNumber("RecordNumber", 0),
      m_RecordsDenominator("RecordsDenominator", 0), m_SpecifiedInterval("SpecifiedInterval", 0.0),
      m_ActualInterval("ActualInterval", 0.0), m_SystemData("SYSDATA-0", "System Parameters"),
      m_strSessionID(sessionID), m_strGroupID(groupID), m_strGroupDescr(groupDescr) {}

// Done here, while m_mapSensors still exists and virtual calls still reach this class's overrides;
// in the base destructor they no longer would.
CXmlData::~CXmlData() { DeleteChildren(TRUE); }

// Returns -1 for null and for an ID already in the map; the caller then still owns the sensor, as
// the loading loop in Serialize relies on. After success the record owns it.
int CXmlData::AddSensorData(CXmlSensorInfo* sensor) {
    if (sensor == nullptr) return -1;
    if (m_mapSensors.find(sensor->GetID()) != m_mapSensors.end()) return -1;
    m_mapSensors.emplace(sensor->GetID(), sensor);
    return AddChild(sensor);
}

// A child of another type comes back as null, which is why the loops in Serialize and
// WriteChildren test the result.
CXmlSensorInfo* CXmlData::GetSensorData(int index) const { return dynamic_cast<CXmlSensorInfo*>(GetChild(index)); }

CXmlSensorInfo* CXmlData::FindSensorData(const CString& sensorID) const {
    auto it = m_mapSensors.find(sensorID);
    return it != m_mapSensors.end() ? it->second : nullptr;
}

void CXmlData::SetSessionInfo(const CString& sessionID, const CString& groupID, const CString& groupDescr) {
    m_strSessionID = sessionID;
    m_strGroupID = groupID;
    m_strGroupDescr = groupDescr;
}

// Sets just these three values. Sensors, system data and the specified interval stay, so one
// object can serve for record after record.
void CXmlData::SetRecordInfo(LONG recordNumber, const CSystemTime& time, double actualInterval) {
    m_RecordNumber.SetInt(recordNumber);
    m_Time.SetTime(time);
    m_ActualInterval.SetDouble(actualInterval);
}

CString CXmlData::GetAttributes(BOOL /*shortForm*/) const {
    CString text;
    text.Format(" SessionID=\"%s\" GroupID=\"%s\" GroupDescr=\"%s\"", XmlEscapeAttribute(m_strSessionID).GetString(),
                XmlEscapeAttribute(m_strGroupID).GetString(), XmlEscapeAttribute(m_strGroupDescr).GetString());
    return text;
}

BOOL CXmlData::RemoveChildren(int start, int count) {
    std::vector<CXmlElement*> leaving;
    // The pointers are noted before the base call, which closes the gap in the array. With 4
    // children, start 2 and count 2 fit (4 <= 4); a range that does not fit notes nothing and is
    // left to the base class to judge.
    if (start >= 0 && count > 0 && static_cast<long long>(start) + count <= GetChildCount())
        leaving.assign(m_arrChildren.begin() + start, m_arrChildren.begin() + start + count);
    if (!CXmlElement::RemoveChildren(start, count)) return FALSE;
    for (CXmlElement* child : leaving) {
        for (auto it = m_mapSensors.begin(); it != m_mapSensors.end(); ++it) {
            // Compares addresses and not IDs, so the entry is found whatever ID the sensor holds
            // now. The loop has to stop after erase, which invalidates the iterator.
            if (it->second == child) {
                m_mapSensors.erase(it);
                break;
            }
        }
    }
    return TRUE;
}

void CXmlData::RemoveAllChildren() {
    CXmlElement::RemoveAllChildren();
    m_mapSensors.clear();
}

// Holds even without sensors, since WriteChildren puts out the time, the record number and both
// intervals regardless.
int CXmlData::GetContentType() const { return XML_CONTENT_CHILDREN; }

void CXmlData::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        LONG count = 0;
        // Counts sensors rather than children: the loader reads exactly this many, and a skipped
        // child would otherwise shift everything behind it.
        for (int i = 0; i < GetChildCount(); ++i)
            if (GetSensorData(i) != nullptr) ++count;
        ar << m_strSessionID << m_strGroupID << m_strGroupDescr << count;
        for (int i = 0; i < GetChildCount(); ++i)
            if (CXmlSensorInfo* sensor = GetSensorData(i)) sensor->Serialize(ar);
    } else {
        LONG count = 0;
        ar >> m_strSessionID >> m_strGroupID >> m_strGroupDescr >> count;
        // The old sensors go first, or their IDs would make AddSensorData refuse loaded sensors
        // with the same IDs.
        DeleteChildren(TRUE);
        // The count comes from the archive, so it is checked against the smallest size of a sensor
        // before the loop trusts it.
        ar.CheckCount(count, CXmlSensorInfo::kMinArchiveBytes);
        for (LONG i = 0; i < count; ++i) {
            auto sensor = std::make_unique<CXmlSensorInfo>();
            // Loaded before it is added, because the ID serves as the map key. A sensor with a
            // repeated ID has thus been read in full, which keeps the archive in step, and is then
            // freed by the unique_ptr.
            sensor->Serialize(ar);
            if (AddSensorData(sensor.get()) >= 0) sensor.release();
        }
    }
    m_RecordNumber.Serialize(ar);
    m_Time.Serialize(ar);
    m_SpecifiedInterval.Serialize(ar);
    m_ActualInterval.Serialize(ar);
    m_SystemData.Serialize(ar);
}

int CXmlData::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    flags |= XML_WRITE_OMIT_DISABLED;  // a record never carries disabled parameters
    // flags is a copy, so the extra bits reach the elements written below but not the caller.
    if (m_bOmitZeroStatus) flags |= XML_WRITE_OMIT_ZERO_STATUS;
    m_Time.Write(out, flags, indent);
    AppendCrLf(out);
    m_RecordNumber.Write(out, flags, indent);
    AppendCrLf(out);
    // Here the line break follows each item, unlike in the other two WriteChildren, so the text
    // ends with one and a skipped child leaves no gap.
    for (int i = 0; i < GetChildCount(); ++i) {
        CXmlSensorInfo* sensor = GetSensorData(i);
        if (sensor == nullptr) continue;
        sensor->WriteSensorData(out, flags, indent);
        AppendCrLf(out);
    }
    // The parameters alone decide: a status code or time offset without any parameter does not
    // bring the element out.
    if (m_SystemData.GetParameters().GetParameterCount() > 0) {
        m_SystemData.Write(out, flags, indent);
        AppendCrLf(out);
    }
    m_SpecifiedInterval.Write(out, flags, indent);
    AppendCrLf(out);
    m_ActualInterval.Write(out, flags, indent);
    AppendCrLf(out);
    // The constructor sets 0, so the element is absent until a positive value is set.
    if (m_RecordsDenominator.GetInt() > 0) {
        m_RecordsDenominator.Write(out, flags, indent);
        AppendCrLf(out);
    }
    return out.GetLength() - before;
}

// ---------------------------------------------------------------------------------------------
// CXmlDevice

CXmlDevice::CXmlDevice()
    : CXmlElement("Device"), m_Time("Time"), m_strSerialNo("0"), m_strProtocolVer("6"), m_strDeviceType("Instrument") {}

CXmlDevice::~CXmlDevice() = default;

void CXmlDevice::SetDeviceInfo(const CString& id, const CString& prodName, const CString& prodNo,
                               const CString& serialNo, const CString& descr, const CString& sessionID,
                               const CString& xmlns) {
    m_strID = id;
    m_strProdName = prodName;
    m_strProdNo = prodNo;
    m_strSerialNo = serialNo;
    m_strDescr = descr;
    m_strSessionID = sessionID;
    m_strXmlns = xmlns;
}

// Stores the bare pointer; a previous one is overwritten without being deleted. The element must
// stay alive until it is replaced, cleared or no longer written. A slot out of range is ignored.
void CXmlDevice::SetAttachment(int slot, CXmlElement* element) {
    if (slot >= 0 && slot < XML_DEVICE_SLOT_COUNT) m_pAttachments[slot] = element;
}

CXmlElement* CXmlDevice::GetAttachment(int slot) const {
    // Null means either an empty slot or a number out of range.
    return slot >= 0 && slot < XML_DEVICE_SLOT_COUNT ? m_pAttachments[slot] : nullptr;
}

void CXmlDevice::ClearAttachments() {
    for (CXmlElement*& attachment : m_pAttachments) attachment = nullptr;
}

CString CXmlDevice::GetAttributes(BOOL shortForm) const {
    CString text;
    if (shortForm) {
        // The escaped texts are temporaries that last until the end of this statement, which is
        // long enough for Format. Arguments must match the placeholders in number and order.
        text.Format("ID=\"%s\" SessionID=\"%s\" xmlns=\"%s\" ProtocolVer=\"%s\"", XmlEscapeAttribute(m_strID).GetString(),
                    XmlEscapeAttribute(m_strSessionID).GetString(), XmlEscapeAttribute(m_strXmlns).GetString(),
                    XmlEscapeAttribute(m_strProtocolVer).GetString());
    } else {
        text.Format("ID=\"%s\" ProdName=\"%s\" ProdNo=\"%s\" SerialNo=\"%s\" Descr=\"%s\" DeviceType=\"%s\" "
                    "SessionID=\"%s\" xmlns=\"%s\" ProtocolVer=\"%s\"",
                    XmlEscapeAttribute(m_strID).GetString(), XmlEscapeAttribute(m_strProdName).GetString(),
                    XmlEscapeAttribute(m_strProdNo).GetString(), XmlEscapeAttribute(m_strSerialNo).GetString(),
                    XmlEscapeAttribute(m_strDescr).GetString(), XmlEscapeAttribute(m_strDeviceType).GetString(),
                    XmlEscapeAttribute(m_strSessionID).GetString(), XmlEscapeAttribute(m_strXmlns).GetString(),
                    XmlEscapeAttribute(m_strProtocolVer).GetString());
    }
    return text;
}

int CXmlDevice::GetContentType() const { return XML_CONTENT_CHILDREN; }

void CXmlDevice::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        // The leading 1 is read back into version, on which no branch depends. Attachments are not
        // archived and keep their pointers on loading.
        ar << static_cast<LONG>(1) << m_strID << m_strDescr << m_strProdName << m_strProdNo << m_strSerialNo
           << m_strProtocolVer << m_strDeviceType << m_strXmlns << m_strSessionID;
    } else {
        LONG version = 0;
        ar >> version >> m_strID >> m_strDescr >> m_strProdName >> m_strProdNo >> m_strSerialNo >> m_strProtocolVer >>
            m_strDeviceType >> m_strXmlns >> m_strSessionID;
    }
    m_Time.Serialize(ar);
}

int CXmlDevice::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    bool written = false;
    auto item = [&](CXmlElement* element) {
        if (element == nullptr) return;
        if (written) AppendCrLf(out);
        element->Write(out, flags, indent);
        written = true;
    };
    CXmlElement* to = m_pAttachments[XML_DEVICE_TO];
    // An addressee without content is left out altogether instead of appearing as an empty tag.
    if (to != nullptr && to->GetContentType() != XML_CONTENT_EMPTY) item(to);
    item(m_pAttachments[XML_DEVICE_RESPONSE]);
    item(&m_Time);
    // The remaining slots come out in numerical order, so a slot numbered behind
    // XML_DEVICE_STATUS_CODE needs no code here. The two slots written above must have lower
    // numbers, or they would appear twice.
    for (int slot = XML_DEVICE_STATUS_CODE; slot < XML_DEVICE_SLOT_COUNT; ++slot) item(m_pAttachments[slot]);
    return out.GetLength() - before;
}
