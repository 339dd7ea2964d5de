/*
 * Provides the common behaviour of layout elements: structs with a fixed set of registered
 * members, lists that create their children while reading, and structs identified by one text or
 * number attribute. Structs write their members in registration order and let IsMemberWritten
 * leave some out. Lists own their children and build them through CreateChild, both from XML start
 * tags and from an archive. Archive data opens with a version word that is read but not checked,
 * so loading depends on reading the same sequence that storing wrote.
 */
#include "xmlmodel/XmlLayoutCommon.h"

#include <memory>

// ---------------------------------------------------------------------------------------------
// CXmlLayoutStruct

CXmlLayoutStruct::CXmlLayoutStruct(const CString& name) : CXmlStructElement(name) {}

CXmlLayoutStruct::~CXmlLayoutStruct() = default;

// Both GetContentType and WriteChildren ask this, so a struct reports child content exactly when
// WriteChildren has a member to write.
BOOL CXmlLayoutStruct::IsMemberWritten(const CXmlElement* member) const { return TRUE; }

int CXmlLayoutStruct::GetContentType() const {
    for (const CXmlElement* member : m_arrMembers) {
        if (IsMemberWritten(member)) return XML_CONTENT_CHILDREN;
    }
    return XML_CONTENT_EMPTY;
}

// Returns the number of bytes added, line breaks included. The break goes before every written
// member except the first, so none trails: with three members and the middle one left out, a
// single break separates the first from the third.
int CXmlLayoutStruct::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    bool anyWritten = false;
    for (CXmlElement* member : m_arrMembers) {
        if (!IsMemberWritten(member)) continue;
        if (anyWritten) AppendText(out, "\r\n", 2);
        member->Write(out, flags, indent);
        anyWritten = true;
    }
    return out.GetLength() - before;
}

void CXmlLayoutStruct::SerializeVersion(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1);
    } else {
        // The word must be consumed even though its value is ignored, or the next read would start
        // four bytes early.
        LONG version = 0;
        ar >> version;  // not compared
    }
}

// ---------------------------------------------------------------------------------------------
// CXmlLayoutList

CXmlLayoutList::CXmlLayoutList(const CString& name, const CString& childTag)
    : CXmlElement(name), m_strChildTag(childTag) {}

// Children are separate heap objects, so the list has to dispose of them itself.
CXmlLayoutList::~CXmlLayoutList() { DeleteChildren(TRUE); }

int CXmlLayoutList::GetContentType() const {
    return GetChildCount() > 0 ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY;
}

// Routes a start tag by reading state. For a list with child tag Part, the list's own tag goes to
// the base class, a Part tag creates a child, and tags nested in that Part go to the active child.
// Any other tag directly inside the list is refused with FALSE.
BOOL CXmlLayoutList::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    if (!m_bInside) return CXmlElement::OnStartElement(name, attributes);
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnStartElement(name, attributes);
    if (name != m_strChildTag) return FALSE;
    CXmlElement* child = CreateChild();
    // The child joins the list before its attributes are parsed, so it still has the state
    // CreateChild gave it. If refused, it has no owner and is deleted here.
    if (AddChild(child) < 0) {
        delete child;
        return FALSE;
    }
    m_pActiveChild = child;
    return child->OnStartElement(name, attributes);
}

// An override must return a negative value when it does not keep the child, because Serialize then
// deletes it.
int CXmlLayoutList::AppendLoadedChild(CXmlElement* child) { return AddChild(child); }

void CXmlLayoutList::SerializeChild(CArchive& ar, CXmlElement* child) { child->Serialize(ar); }

void CXmlLayoutList::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1) << static_cast<LONG>(GetChildCount());
        for (int i = 0; i < GetChildCount(); ++i) SerializeChild(ar, GetChild(i));
        return;
    }
    LONG version = 0;
    LONG count = 0;
    ar >> version >> count;  // version not compared
    // Loading replaces the old content. The count is checked before the first child is created,
    // and a count of zero leaves the list empty.
    RemoveAll();
    ar.CheckCount(count, GetMinArchivedChildSize());
    for (LONG i = 0; i < count; ++i) {
        // The pointer owns the child until the list accepts it, so a refused child, or one whose
        // reading throws, is freed.
        std::unique_ptr<CXmlElement> child(CreateChild());
        SerializeChild(ar, child.get());
        if (AppendLoadedChild(child.get()) >= 0) child.release();
    }
}

// ---------------------------------------------------------------------------------------------
// CXmlLayoutIntList

CXmlLayoutIntList::CXmlLayoutIntList(const CString& name, const CString& childTag)
    : CXmlLayoutList(name, childTag) {}

CXmlLayoutIntList::~CXmlLayoutIntList() = default;

CXmlElement* CXmlLayoutIntList::CreateChild() const { return new CXmlElementInt(GetChildTag(), 0); }

int CXmlLayoutIntList::AddValue(LONG value) { return AddChild(new CXmlElementInt(GetChildTag(), value)); }

LONG CXmlLayoutIntList::GetValueAt(int index, LONG missing) const {
    // The cast gives null for a null child as well as for one of another type, so both cases
    // return missing.
    const CXmlElementInt* leaf = dynamic_cast<const CXmlElementInt*>(GetChild(index));
    return leaf != nullptr ? leaf->GetInt() : missing;
}

// Stores the bare number without a version per child: values 5 and 7 give 1, 2, 5, 7, the first
// two being the list's version and count. A child that is not an integer is stored as -1, which
// keeps the number of entries equal to the count.
void CXmlLayoutIntList::SerializeChild(CArchive& ar, CXmlElement* child) {
    CXmlElementInt* leaf = dynamic_cast<CXmlElementInt*>(child);
    if (ar.IsStoring()) {
        ar << (leaf != nullptr ? leaf->GetInt() : static_cast<LONG>(-1));
    } else if (leaf != nullptr) {
        leaf->Serialize(ar);
    } else {
        LONG value = 0;
        ar >> value;
    }
}

// ---------------------------------------------------------------------------------------------
// CXmlLayoutTextIDStruct

CXmlLayoutTextIDStruct::CXmlLayoutTextIDStruct(const CString& name, const CString& id, const char* attributeName)
    : CXmlLayoutStruct(name), m_strID(id), m_pszAttributeName(attributeName) {}

CXmlLayoutTextIDStruct::~CXmlLayoutTextIDStruct() = default;

// An empty ID still yields the attribute, for example Descr="".
CString CXmlLayoutTextIDStruct::GetAttributes(BOOL shortForm) const {
    CString text;
    text.Format("%s=\"%s\"", m_pszAttributeName, XmlEscapeAttribute(m_strID).GetString());
    return text;
}

BOOL CXmlLayoutTextIDStruct::ParseAttribute(const CString& name, const CString& value) {
    if (name == m_pszAttributeName) {
        m_strID = value;
        return TRUE;
    }
    return FALSE;
}

void CXmlLayoutTextIDStruct::Serialize(CArchive& ar) {
    SerializeVersion(ar);
    if (ar.IsStoring())
        ar << m_strID;
    else
        ar >> m_strID;
    CXmlLayoutStruct::Serialize(ar);
}

// The ID is not a registered member, so the base call does not reach it.
void CXmlLayoutTextIDStruct::Clear() {
    CXmlLayoutStruct::Clear();
    m_strID.Empty();
}

// ---------------------------------------------------------------------------------------------
// CXmlLayoutNumberedStruct

CXmlLayoutNumberedStruct::CXmlLayoutNumberedStruct(const CString& name, const char* attributeName, LONG number)
    : CXmlLayoutStruct(name), m_lNumber(number), m_pszAttributeName(attributeName) {}

CXmlLayoutNumberedStruct::~CXmlLayoutNumberedStruct() = default;

CString CXmlLayoutNumberedStruct::GetAttributes(BOOL shortForm) const {
    CString text;
    // %d fits because LONG is 32 bits on Windows, and a number needs no escaping.
    text.Format("%s=\"%d\"", m_pszAttributeName, m_lNumber);
    return text;
}

BOOL CXmlLayoutNumberedStruct::ParseAttribute(const CString& name, const CString& value) {
    if (name == m_pszAttributeName) {
        // XML input goes through SetNumber, while archive loading below writes the field directly.
        SetNumber(XmlTextToInt(value));
        return TRUE;
    }
    return FALSE;
}

void CXmlLayoutNumberedStruct::Serialize(CArchive& ar) {
    SerializeVersion(ar);
    if (ar.IsStoring())
        ar << m_lNumber;
    else
        ar >> m_lNumber;
    CXmlLayoutStruct::Serialize(ar);
}
