/*
 * Reads, writes and archives the component versions of a sensor, and builds typed result values. A
 * version entry registers its three text elements with the struct base class, which handles them,
 * while the entry itself adds only its two attributes. The list creates entries from child tags or
 * from an archive and owns them, and it passes nested tags on to the entry being read. A result
 * value turns its input into text once, at construction, and afterwards only formats its
 * attributes.
 */
#include "xmlmodel/XmlVersion.h"

#include <memory>

namespace {

// The smallest archive form of one VersionInfo: CategoryID, IsMain, the version word and three
// members of two (empty) texts each.
constexpr size_t kMinVersionInfoBytes = 4 + 4 + 4 + 3 * 2;

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlVersionInfo

CXmlVersionInfo::CXmlVersionInfo()
    : CXmlStructElement("VersionInfo"), m_ComponentID("ComponentID"), m_Version("Version"),
      m_Description("Description") {
    RegisterMembers();
}

CXmlVersionInfo::CXmlVersionInfo(const CString& componentID, const CString& version, const CString& description,
                                 LONG categoryID, BOOL isMain)
    : CXmlStructElement("VersionInfo"), m_ComponentID("ComponentID"), m_Version("Version"),
      m_Description("Description"), m_lCategoryID(categoryID), m_bIsMain(isMain ? TRUE : FALSE) {
    RegisterMembers();
    m_ComponentID.SetValue(componentID);
    m_Version.SetValue(version);
    m_Description.SetValue(description);
}

CXmlVersionInfo::~CXmlVersionInfo() = default;

void CXmlVersionInfo::RegisterMembers() {
    // The order of these calls is the member order of the document and the archive, so changing it
    // changes both formats.
    AddMember(&m_ComponentID);
    AddMember(&m_Version);
    AddMember(&m_Description);
}

CString CXmlVersionInfo::GetAttributes(BOOL /*shortForm*/) const {
    CString text;
    text.Format("CategoryID=\"%d\"", m_lCategoryID);
    // The leading blank separates the two items, as in CategoryID="3" IsMain="true". A FALSE flag
    // leaves the item out instead of writing "false".
    if (m_bIsMain) text += " IsMain=\"true\"";
    return text;
}

BOOL CXmlVersionInfo::ParseAttribute(const CString& name, const CString& value) {
    if (name == "CategoryID") {
        m_lCategoryID = XmlTextToInt(value.GetString());
        return TRUE;
    }
    if (name == "IsMain") {
        // The comparison is exact, so "1" or "True" gives FALSE, and the attribute still counts as
        // known.
        m_bIsMain = value == "true" ? TRUE : FALSE;
        return TRUE;
    }
    return FALSE;
}

void CXmlVersionInfo::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_lCategoryID << m_bIsMain;
    } else {
        ar >> m_lCategoryID >> m_bIsMain;
        // The archive holds a 32-bit number; any nonzero value, such as 5, becomes TRUE.
        m_bIsMain = m_bIsMain ? TRUE : FALSE;
    }
    CXmlStructElement::Serialize(ar);
}

// ---------------------------------------------------------------------------------------------
// CXmlVersionInformation

CXmlVersionInformation::CXmlVersionInformation() : CXmlElement("VersionInformation") {}

CXmlVersionInformation::~CXmlVersionInformation() { DeleteChildren(TRUE); }

CXmlVersionInfo* CXmlVersionInformation::GetVersionInfo(int index) const {
    // The cast gives NULL for a child of another type as well as for a missing one, and the
    // archive code relies on that to skip such children.
    return dynamic_cast<CXmlVersionInfo*>(GetChild(index));
}

// The entries, or an empty-element tag; the line breaks read between the entries are not content.
int CXmlVersionInformation::GetContentType() const {
    return GetChildCount() > 0 ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY;
}

void CXmlVersionInformation::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        LONG count = 0;
        // Counts just the children that the second loop writes, because the loader reads exactly
        // that many entries. With three children, one of another type, the count is 2.
        for (int i = 0; i < GetChildCount(); ++i)
            if (GetVersionInfo(i) != nullptr) ++count;
        ar << static_cast<LONG>(1) << count;
        for (int i = 0; i < GetChildCount(); ++i)
            if (CXmlVersionInfo* info = GetVersionInfo(i)) info->Serialize(ar);
        return;
    }
    LONG version = 0;
    LONG count = 0;
    ar >> version >> count;
    DeleteChildren(TRUE);
    // The count comes from the archive, so it is checked against the smallest entry size, 4 + 4 +
    // 4 + 3 * 2 = 18 bytes, before any entry is made.
    ar.CheckCount(count, kMinVersionInfoBytes);
    for (LONG i = 0; i < count; ++i) {
        auto info = std::make_unique<CXmlVersionInfo>();
        info->Serialize(ar);
        // Until this release the unique_ptr owns the entry, so an exception while loading it does
        // not leak it.
        AddChild(info.release());
    }
}

BOOL CXmlVersionInformation::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    if (!m_bInside) return CXmlElement::OnStartElement(name, attributes);
    // While an entry is being read, tags such as "Version" belong to it and must not be matched
    // against the list's own child name.
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnStartElement(name, attributes);
    if (name != "VersionInfo") return FALSE;
    auto info = std::make_unique<CXmlVersionInfo>();
    CXmlVersionInfo* entry = info.get();
    m_pActiveChild = entry;
    const BOOL result = entry->OnStartElement(name, attributes);
    // Added whatever the result was, since m_pActiveChild already points to the entry and it must
    // stay alive for the tags that follow.
    AddChild(info.release());
    return result;
}

// ---------------------------------------------------------------------------------------------
// CXmlReturnValue

CXmlReturnValue::CXmlReturnValue(LONG id, const CString& descr, const CString& info, const CString& value)
    : CXmlElement("ReturnValue"), m_lID(id), m_strDescr(descr), m_strType("string"), m_strInfo(info) {
    m_strValue = value;
}

CXmlReturnValue::CXmlReturnValue(LONG id, const CString& descr, const CString& info, double value)
    : CXmlElement("ReturnValue"), m_lID(id), m_strDescr(descr), m_strType("double"), m_strInfo(info) {
    // "%g" keeps six significant digits, so 1234567.0 becomes "1.23457e+06".
    m_strValue.Format("%g", value);
}

CXmlReturnValue::CXmlReturnValue(LONG id, const CString& descr, const CString& info, LONG value, BOOL asBool)
    : CXmlElement("ReturnValue"), m_lID(id), m_strDescr(descr), m_strInfo(info) {
    // A value of 2 gives "true" of type "bool" when asBool is set, and otherwise "2" of type
    // "int32".
    if (asBool) {
        m_strType = "bool";
        m_strValue = value != 0 ? "true" : "false";
    } else {
        m_strType = "int32";
        m_strValue.Format("%i", value);
    }
}

// Here the type comes before the description, unlike in the other constructors, where the
// description follows the ID directly.
CXmlReturnValue::CXmlReturnValue(LONG id, const CString& type, const CString& descr, const CString& /*unused*/,
                                 const CString& value)
    : CXmlElement("ReturnValue"), m_lID(id), m_strDescr(descr), m_strType(type) {
    m_strValue = value;
}

CXmlReturnValue::~CXmlReturnValue() = default;

CString CXmlReturnValue::GetAttributes(BOOL shortForm) const {
    CString text;
    if (shortForm) {
        text.Format("ID=\"%d\"", m_lID);
    } else {
        // The texts are escaped because a quote in one of them would end its attribute early; the
        // numeric ID needs no escaping.
        text.Format("ID=\"%d\" Type=\"%s\" Descr=\"%s\" Info=\"%s\"", m_lID, XmlEscapeAttribute(m_strType).GetString(),
                    XmlEscapeAttribute(m_strDescr).GetString(), XmlEscapeAttribute(m_strInfo).GetString());
    }
    return text;
}
