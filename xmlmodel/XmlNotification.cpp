/*
 * Builds notification messages as XML text and moves them through a CArchive. For the XML,
 * GetAttributes supplies the start tag's attributes and WriteChildren the content, in the fixed
 * order Info, Level, value list. Serialize serves both archive directions without field names, so
 * its storing and loading halves must keep the same order and change together. The values sit in
 * the m_Values list, which AddValue and the loading half fill and the destructor empties.
 */
#include "xmlmodel/XmlNotification.h"

namespace {

// Smallest archive form of one value: ID and three empty texts (a length byte each).
constexpr size_t kMinArchivedValueSize = 4 + 3;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlDescribedValue

CXmlDescribedValue::CXmlDescribedValue(const CString& name, LONG id, const CString& type, const CString& descr,
                                       const CString& value, BOOL bReducedToID)
    : CXmlElement(name), m_lID(id), m_strType(type), m_strDescr(descr), m_bReducedToID(bReducedToID) {
    // The value text is an inherited member, which an initializer list of this class cannot name,
    // so it is assigned in the body.
    m_strValue = value;
}

CXmlDescribedValue::~CXmlDescribedValue() = default;

CString CXmlDescribedValue::GetAttributes(BOOL shortForm) const {
    CString text;
    // The short form needs both the caller's request and the element's own consent. A
    // CXmlNotificationValue passes FALSE for bReducedToID and so writes all three attributes even
    // when shortForm is set.
    if (shortForm && m_bReducedToID) {
        text.Format("ID=\"%d\"", static_cast<int>(m_lID));
    } else {
        text.Format("ID=\"%d\" Type=\"%s\" Descr=\"%s\"", static_cast<int>(m_lID),
                    XmlEscapeAttribute(m_strType).GetString(), XmlEscapeAttribute(m_strDescr).GetString());
    }
    return text;
}

// FALSE means the name is none of the three, and the element is left unchanged.
BOOL CXmlDescribedValue::ParseAttribute(const CString& name, const CString& value) {
    if (name == "ID") {
        m_lID = XmlTextToInt(value.GetString());
    } else if (name == "Type") {
        m_strType = value;
    } else if (name == "Descr") {
        m_strDescr = value;
    } else {
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlNotificationValue

CXmlNotificationValue::CXmlNotificationValue() : CXmlNotificationValue(0, CString(), CString(), CString()) {}

CXmlNotificationValue::CXmlNotificationValue(LONG id, const CString& type, const CString& descr, const CString& value)
    : CXmlDescribedValue("NotificationValue", id, type, descr, value, FALSE) {}

CXmlNotificationValue::~CXmlNotificationValue() = default;

// The value has no length or version in front, so a reader depends on this exact order.
// kMinArchivedValueSize is derived from it: 4 bytes of ID and three length bytes make 7. A field
// added here changes that minimum too.
void CXmlNotificationValue::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_lID << m_strType << m_strDescr << m_strValue;
    } else {
        ar >> m_lID >> m_strType >> m_strDescr >> m_strValue;
    }
}

// ---------------------------------------------------------------------------------------------
// CXmlNotification

CXmlNotification::CXmlNotification()
    : CXmlElement("Notification"), m_Time(CSystemTime::GetCurrentTime()), m_Info("Info"), m_Level("Level"),
      m_Values("NotificationValues") {}

CXmlNotification::CXmlNotification(LONG id, const CSystemTime& time, const CString& descr, const CString& info,
                                   LONG level)
    : CXmlElement("Notification"), m_lID(id), m_Time(time), m_strDescr(descr), m_Info("Info", info),
      m_Level("Level", level), m_Values("NotificationValues") {}

CXmlNotification::~CXmlNotification() {
    m_Values.DeleteChildren(TRUE);
    DeleteChildren(TRUE);
}

int CXmlNotification::AddValue(CXmlNotificationValue* value) { return m_Values.AddChild(value); }

// The cast relies on m_Values holding nothing but CXmlNotificationValue objects. The list is
// private, and AddValue and Serialize are the two places that add to it.
CXmlNotificationValue* CXmlNotification::GetValue(int index) const {
    return static_cast<CXmlNotificationValue*>(m_Values.GetChild(index));
}

CString CXmlNotification::GetAttributes(BOOL shortForm) const {
    CString text;
    const CString time = m_Time.FormatISO8601(TRUE);
    if (shortForm) {
        text.Format("ID=\"%d\" Time=\"%s\"", static_cast<int>(m_lID), XmlEscapeAttribute(time).GetString());
    } else {
        text.Format("ID=\"%d\" Time=\"%s\" Descr=\"%s\"", static_cast<int>(m_lID), XmlEscapeAttribute(time).GetString(),
                    XmlEscapeAttribute(m_strDescr).GetString());
    }
    return text;
}

// Level is written even when Info and the value list are empty, so the element has children in
// every case.
int CXmlNotification::GetContentType() const { return XML_CONTENT_CHILDREN; }

void CXmlNotification::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_lID;
        // The time, Info and Level members look at the archive's direction themselves, which is
        // why the same calls stand in the loading half.
        m_Time.Serialize(ar);
        ar << m_strDescr;
        m_Info.Serialize(ar);
        m_Level.Serialize(ar);
        ar << static_cast<LONG>(m_Values.GetChildCount());
        for (int i = 0; i < m_Values.GetChildCount(); ++i) m_Values.GetChild(i)->Serialize(ar);
        return;
    }
    ar >> m_lID;
    m_Time.Serialize(ar);
    ar >> m_strDescr;
    m_Info.Serialize(ar);
    m_Level.Serialize(ar);
    LONG count = 0;
    ar >> count;
    // Loading replaces the list: without this, values from an earlier use would stay in front of
    // the loaded ones.
    m_Values.DeleteChildren(TRUE);
    // The count comes from the archive, so it is checked before the loop makes any object. With 7
    // bytes as the least per value, a count of 1000 needs at least 7000 bytes.
    ar.CheckCount(count, kMinArchivedValueSize);
    for (LONG i = 0; i < count; ++i) {
        // Taken into the list before it is read, so that a malformed archive leaks nothing.
        auto* value = new CXmlNotificationValue();
        m_Values.AddChild(value);
        value->Serialize(ar);
    }
}

int CXmlNotification::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    // Line breaks stand between the children, not after the last one. Info brings the break that
    // follows it and the value list the break before it, so a notification with Level alone gets
    // none.
    if (m_Info.GetContentType() != XML_CONTENT_EMPTY) {
        m_Info.Write(out, flags, indent);
        AppendText(out, "\r\n", 2);
    }
    m_Level.Write(out, flags, indent);
    if (m_Values.GetChildCount() > 0) {
        AppendText(out, "\r\n", 2);
        m_Values.Write(out, flags, indent);
    }
    return out.GetLength() - before;
}

// ---------------------------------------------------------------------------------------------
// CXmlNotifications

CXmlNotifications::CXmlNotifications() : CXmlElement("Notifications") {}

CXmlNotifications::~CXmlNotifications() { DeleteChildren(TRUE); }
