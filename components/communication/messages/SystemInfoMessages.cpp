/*
 * Turns one information item into an XML element and back, with the metadata as attributes and the
 * value as element text, and updates the value of an item found by ID in the list. Writing and
 * parsing keep separate tables of the same attribute names, so a name changed in one of them alone
 * no longer survives a round trip. An empty text leaves no attribute behind and so reads back as
 * the empty default.
 */
#include "components/communication/messages/SystemInfoMessages.h"

// ---------------------------------------------------------------------------------------------
// CXmlSystemInfo

CXmlSystemInfo::CXmlSystemInfo() : CXmlElement("SystemInfo") {}

CXmlSystemInfo::CXmlSystemInfo(LONG id, const CString& descr, const CString& type, const CString& unit,
                               const CString& format, const CString& rangeMin, const CString& rangeMax)
    : CXmlElement("SystemInfo"), m_lID(id), m_strDescr(descr), m_strType(type), m_strUnit(unit), m_strFormat(format),
      m_strRangeMin(rangeMin), m_strRangeMax(rangeMax) {}

CXmlSystemInfo::~CXmlSystemInfo() = default;

CString CXmlSystemInfo::GetAttributes(BOOL shortForm) const {
    CString text;
    text.Format("ID=\"%d\"", static_cast<int>(m_lID));
    if (shortForm) return text;
    // The table refers to the members instead of copying them, and its order is the order of the
    // attributes in the output.
    const struct {
        const char* name;
        const CString& value;
    } optional[] = {{"Descr", m_strDescr},   {"Type", m_strType},         {"Unit", m_strUnit},
                    {"Format", m_strFormat}, {"RangeMin", m_strRangeMin}, {"RangeMax", m_strRangeMax}};
    for (const auto& attribute : optional) {
        if (attribute.value.IsEmpty()) continue;
        text += " ";
        text += attribute.name;
        text += "=\"";
        XmlAppendEscapedAttribute(text, attribute.value);
        text += "\"";
    }
    return text;
}

BOOL CXmlSystemInfo::ParseAttribute(const CString& name, const CString& value) {
    if (name == "ID") {
        m_lID = XmlTextToInt(value.GetString());
        return TRUE;
    }
    CString* const fields[] = {&m_strDescr, &m_strType, &m_strUnit, &m_strFormat, &m_strRangeMin, &m_strRangeMax};
    const char* const names[] = {"Descr", "Type", "Unit", "Format", "RangeMin", "RangeMax"};
    // names[i] belongs to fields[i], and 6 is the length of both arrays. A new attribute needs an
    // entry at the same position in each and a higher bound.
    for (int i = 0; i < 6; ++i) {
        if (name == names[i]) {
            *fields[i] = value;
            return TRUE;
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// CXmlSystemInformation

CXmlSystemInformation::CXmlSystemInformation()
    : CXmlIndexedListOf<CXmlSystemInfo, LONG, true>("SystemInformation", "SystemInfo") {}

CXmlSystemInformation::~CXmlSystemInformation() = default;

// The item is changed in place and stays in the list, so a pointer obtained earlier from
// GetSystemInfo sees the new text.
BOOL CXmlSystemInformation::SetSystemInfoValue(LONG id, const CString& value) {
    CXmlSystemInfo* info = GetSystemInfo(id);
    if (info == nullptr) return FALSE;
    info->SetValue(value);
    return TRUE;
}
