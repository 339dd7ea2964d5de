/*
 * Turns documents received from a PC program into element trees, and writes only the members that
 * hold something. While a child is active, a struct or a list passes the parser's events on to it;
 * with none active it decides itself whether a start tag opens a member, a new child or the
 * skipper. A tag that nothing claims makes m_Skipped the active child, which swallows the subtree
 * by counting its depth. Each container has one m_Skipped, so it is reset before every use.
 */
#include "components/communication/messages/MessageElements.h"

#include "xmlmodel/XmlSaxHandler.h"

BOOL ParseRemoteMessage(CXmlElement* root, const void* data, size_t length) {
    CXmlSaxHandler handler;
    // Has to be set before Parse, which reads the whole document in one call.
    handler.SetRefuseDocumentType(TRUE);
    return handler.Parse(root, data, length);
}

BOOL ParseRemoteMessage(CXmlElement* root, const CString& text) {
    // Goes through the overload above, so a text gets the same document type refusal as raw bytes.
    return ParseRemoteMessage(root, text.GetString(), static_cast<size_t>(text.GetLength()));
}

CString FormatIDAttribute(const CString& id, BOOL omitWhenEmpty) {
    CString text;
    // Escaping keeps a quote inside the ID from ending the attribute value early. With
    // omitWhenEmpty FALSE an empty ID still yields ID="".
    if (!omitWhenEmpty || !id.IsEmpty()) text.Format("ID=\"%s\"", XmlEscapeAttribute(id).GetString());
    return text;
}

BOOL ParseIDAttribute(const CString& name, const CString& value, CString& id) {
    // For any other name id stays as it was, so a caller can try its own attributes first and fall
    // back to this function.
    if (name != "ID") return FALSE;
    id = value;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlSkippedElement

CXmlSkippedElement::CXmlSkippedElement() : CXmlElement(CString()) {}

CXmlSkippedElement::~CXmlSkippedElement() = default;

BOOL CXmlSkippedElement::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    // The first start tag is the skipped element itself, at depth 1; each tag nested in it adds a
    // level. For an unknown A holding one B the depth runs 1, 2, 1, 0.
    if (!m_bInside) {
        m_bInside = TRUE;
        m_nDepth = 1;
    } else {
        ++m_nDepth;
    }
    return TRUE;
}

BOOL CXmlSkippedElement::OnEndElement(const CString& name) {
    if (!m_bInside) return FALSE;
    // The end tag is matched by count alone, the name is not compared. At 0 the element is closed
    // and can be used for the next unknown tag.
    if (--m_nDepth <= 0) {
        m_nDepth = 0;
        m_bInside = FALSE;
    }
    return TRUE;
}

BOOL CXmlSkippedElement::OnCharacters(const CString& text) { return TRUE; }

// ---------------------------------------------------------------------------------------------
// CXmlMessageStruct

CXmlMessageStruct::CXmlMessageStruct(const CString& name) : CXmlStructElement(name) {}

CXmlMessageStruct::~CXmlMessageStruct() = default;

BOOL CXmlMessageStruct::SkipElement(const CString& name, const CXmlAttributes& attributes) {
    m_Skipped.Clear();  // a parse that stopped inside a skipped subtree leaves it open
    m_pActiveChild = &m_Skipped;
    return m_Skipped.OnStartElement(name, attributes);
}

BOOL CXmlMessageStruct::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    // The base class routes the struct's own start tag and everything below an open child. Only a
    // tag directly inside the struct is compared with the members.
    if (!m_bInside || m_pActiveChild != nullptr) return CXmlStructElement::OnStartElement(name, attributes);
    for (CXmlElement* member : m_arrMembers) {
        if (member->GetName() == name) return CXmlStructElement::OnStartElement(name, attributes);
    }
    return SkipElement(name, attributes);
}

BOOL CXmlMessageStruct::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    return TRUE;  // the layout text between members
}

// Uses the same test as WriteMembersWithContent, so an element reported as empty has no member
// that would be written.
int CXmlMessageStruct::GetContentTypeOfMembersWithContent() const {
    for (const CXmlElement* member : m_arrMembers) {
        if (HasContent(*member)) return XML_CONTENT_CHILDREN;
    }
    return XML_CONTENT_EMPTY;
}

int CXmlMessageStruct::WriteMembersWithContent(CByteBuffer& out, int flags, int indent, CXmlElement* const* members,
                                               int count) {
    const int before = out.GetLength();
    // The separator goes in front of every written member but the first, so a left-out member
    // leaves no blank line: with only the first and third filled, the output is first, CR LF,
    // third.
    bool written = false;
    for (int i = 0; i < count; ++i) {
        if (!HasContent(*members[i])) continue;
        if (written) AppendText(out, "\r\n", 2);
        members[i]->Write(out, flags, indent);
        written = true;
    }
    return out.GetLength() - before;
}

// ---------------------------------------------------------------------------------------------
// CXmlNumberedTextStruct

CXmlNumberedTextStruct::CXmlNumberedTextStruct(const CString& name, const CString& memberName, LONG id,
                                               const CString& text)
    : CXmlMessageStruct(name), m_lID(id), m_Text(memberName, text) {
    AddMember(&m_Text);
}

CXmlNumberedTextStruct::~CXmlNumberedTextStruct() = default;

CString CXmlNumberedTextStruct::GetAttributes(BOOL shortForm) const {
    CString text;
    text.Format("ID=\"%d\"", static_cast<int>(m_lID));
    return text;
}

BOOL CXmlNumberedTextStruct::ParseAttribute(const CString& name, const CString& value) {
    if (name != "ID") return FALSE;
    m_lID = XmlTextToInt(value.GetString());
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlMessageList

CXmlMessageList::CXmlMessageList(const CString& name, const CString& childTag)
    : CXmlElement(name), m_strChildTag(childTag) {}

// A derived list's part is already destroyed when this runs, so the call does not reach
// CXmlIndexedListOf::DeleteChildren, whose map no longer exists.
CXmlMessageList::~CXmlMessageList() { DeleteChildren(TRUE); }

BOOL CXmlMessageList::SkipElement(const CString& name, const CXmlAttributes& attributes) {
    m_Skipped.Clear();  // a parse that stopped inside a skipped subtree leaves it open
    m_pActiveChild = &m_Skipped;
    return m_Skipped.OnStartElement(name, attributes);
}

BOOL CXmlMessageList::AcceptParsedChild(CXmlElement* child) { return AddChild(child) >= 0; }

BOOL CXmlMessageList::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    if (!m_bInside || m_pActiveChild != nullptr) return CXmlElement::OnStartElement(name, attributes);
    if (name != m_strChildTag) return SkipElement(name, attributes);
    CXmlElement* child = CreateChild();
    // The child reads its attributes before it is offered to the list, because an indexed list
    // decides by the child's ID.
    child->OnStartElement(name, attributes);
    if (!AcceptParsedChild(child)) {
        // A refused child is not owned by the list, so it is freed here. The same start tag then
        // goes to the skipper, which consumes the rest of the subtree.
        delete child;
        return SkipElement(name, attributes);
    }
    // Set only after acceptance, so that it cannot point to a child that was just deleted.
    m_pActiveChild = child;
    return TRUE;
}

BOOL CXmlMessageList::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    return TRUE;  // the layout text between children
}
