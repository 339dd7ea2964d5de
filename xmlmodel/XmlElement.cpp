/*
 * Holds an XML element tree in memory and moves it between three forms: parser events, indented
 * text and an archive. A start tag opens an element by setting m_bInside; each later event goes
 * down the m_pActiveChild links to the innermost open element, and an end tag undoes one link.
 * Writing walks the same tree top down, with GetContentType choosing the layout of each element
 * and the text collecting in one CByteBuffer. Typed leaves convert between text and a typed value
 * at the edges, while CXmlStructElement routes tags to registered member objects instead of
 * creating children. Events must arrive in document order, because the open state and the active
 * child are all that is remembered between them.
 */
#include "xmlmodel/XmlElement.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <stdexcept>
#include <string>
#include "xmlmodel/XmlTextSupport.h"

using namespace xmltext;

namespace {


// ---------------------------------------------------------------------------------------------
// Names

// The C locale for number parsing, made once.
locale_t CLocale() {
    // A function-local static is initialised once even when several threads arrive together. The
    // locale is kept for the life of the process. A null result is kept too, so callers must test
    // for it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}


const char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

}  // namespace

const char* const XML_NAMESPACE_HOST = "http://www.kelpstream.org";

CString XmlNamespaceURI(const char* schemaName) {
    return CString(XML_NAMESPACE_HOST) + "/" + CString(schemaName);
}

// ---------------------------------------------------------------------------------------------
// Text helpers




BOOL IsSafeNumericFormat(const CString& fmt, BOOL forInteger) {
    // Walks the format once. For "%5.2f" the width takes one digit, the precision one digit, and
    // 'f' counts as the single conversion, so it passes when forInteger is FALSE. "%ld" and "%*d"
    // fail, since 'l' and '*' are not in the allowed set; they would make printf read an argument
    // of another size or one more argument.
    const char* p = fmt.GetString();
    const char* end = p + fmt.GetLength();
    int conversions = 0;
    while (p < end) {
        if (*p == '\0') return FALSE;  // an embedded zero would cut the format short
        if (*p != '%') {
            ++p;
            continue;
        }
        ++p;
        // A doubled percent prints one percent and takes no argument, so it is stepped over
        // uncounted: "%d%%" still has one conversion.
        if (p < end && *p == '%') {
            ++p;
            continue;
        }
        while (p < end && std::strchr("-+ #0", *p) != nullptr && *p != '\0') ++p;
        int digits = 0;
        while (p < end && *p >= '0' && *p <= '9') {
            ++p;
            // The third digit refuses the format, so a width or precision cannot exceed 99 and the
            // output stays short. "%100d" fails here. Leading zeros do not count, because the flag
            // loop has already taken them.
            if (++digits > 2) return FALSE;
        }
        if (p < end && *p == '.') {
            ++p;
            digits = 0;
            while (p < end && *p >= '0' && *p <= '9') {
                ++p;
                if (++digits > 2) return FALSE;
            }
        }
        // The zero test must come before the strchr below: strchr also finds the terminator of its
        // string, so a zero byte would pass as an allowed conversion.
        if (p >= end || *p == '\0') return FALSE;
        const char* allowed = forInteger ? "diuxX" : "feEgG";
        if (std::strchr(allowed, *p) == nullptr) return FALSE;
        ++p;
        ++conversions;
    }
    // With no conversion the value would be missing from the text; with two, printf would read an
    // argument that was never passed.
    return conversions == 1 ? TRUE : FALSE;
}

BOOL IsXmlName(const CString& text) {
    // The logger's own names are ASCII; accepting only ASCII names keeps every written document
    // readable by any XML parser, whatever version of the naming rules it follows.
    const char* p = text.GetString();
    const int n = text.GetLength();
    if (n == 0) return FALSE;
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        // The first character must be a letter or underscore, so "a-1" passes and "1a" fails. A
        // colon is refused everywhere, which rules out prefixed names.
        if (i == 0 ? !letter : !(letter || other)) return FALSE;
    }
    return TRUE;
}

LONG XmlTextToInt(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (IsCSpace(*p)) ++p;
    bool negative = false;
    // One sign at most is consumed. In "--5" the second minus is not a digit, so the result is 0.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        // Digits are added only while the value is at most 2147483648, so the largest possible
        // result is 21474836489 and the 64-bit sum cannot overflow. Later digits are skipped,
        // since the value is already out of range: "99999999999" stops growing at 9999999999 and
        // is clamped to 2147483647 below. "-2147483648" still comes out exact, because the sign is
        // applied before the clamp.
        if (value <= 0x80000000LL) value = value * 10 + (*p - '0');
        ++p;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<LONG>(value);
}

double XmlTextToDouble(const char* text) {
    if (text == nullptr || *text == '\0') return 0.0;
    const locale_t locale = CLocale();
    // Without the C locale the number is read by the current locale, whose decimal sign may not be
    // a point.
    if (locale == static_cast<locale_t>(0)) return std::strtod(text, nullptr);
    return strtod_l(text, nullptr, locale);
}

// ---------------------------------------------------------------------------------------------
// CXmlAttributes

CXmlAttributes& CXmlAttributes::operator=(const CXmlAttributes& other) {
    // Reset would empty the source as well if both were the same list, leaving nothing to copy.
    if (this == &other) return *this;
    Reset();
    for (int i = 0; i < other.m_count; ++i) {
        // Taken as views, so copying does not make strings in the source list. Add then stores the
        // text in the new slot, which lets the copy outlive the buffers that the source refers to.
        const std::string_view name = other.GetLocalNameView(i);
        const std::string_view value = other.GetValueView(i);
        Add(name.data(), static_cast<int>(name.size()), value.data(), static_cast<int>(value.size()));
    }
    return *this;
}

namespace {

// The string of a text of an attribute slot, made from the referenced text the first time it is
// asked for.
const CString& MadeText(bool referenced, std::string_view view, bool& made, CString& text) {
    // A slot filled by Add already holds its text and is returned as it is. A referenced slot is
    // copied on the first request only; entering a new reference clears the made flag, so a reused
    // slot does not return the text of an earlier tag.
    if (referenced && !made) {
        text.str().assign(view.data(), view.size());
        made = true;
    }
    return text;
}

}  // namespace

const CString& CXmlAttributes::GetLocalName(int index) const {
    static const CString empty;
    if (index < 0 || index >= m_count) return empty;
    // The slot vector is mutable, so even this const call may write to it. The returned reference
    // holds only until the slot is filled again or the vector grows.
    Slot& slot = m_slots[index];
    return MadeText(slot.referenced, slot.name, slot.nameMade, slot.nameText);
}

const CString& CXmlAttributes::GetValue(int index) const {
    static const CString empty;
    if (index < 0 || index >= m_count) return empty;
    Slot& slot = m_slots[index];
    return MadeText(slot.referenced, slot.value, slot.valueMade, slot.valueText);
}

void CXmlAttributes::Add(const char* localName, int nameLength, const char* value, int valueLength) {
    // The slot may be left over from an earlier tag, and its strings are assigned over so that
    // their storage can be reused. The count goes up last, once the slot is filled.
    Slot& slot = NextSlot();
    // A null pointer or a length of zero or less gives an empty text.
    slot.nameText.str().assign(localName ? localName : "", localName && nameLength > 0 ? nameLength : 0);
    slot.valueText.str().assign(value ? value : "", value && valueLength > 0 ? valueLength : 0);
    // Must be cleared on a reused slot, or the getters would return the old views instead of these
    // texts.
    slot.referenced = false;
    ++m_count;
}


// ---------------------------------------------------------------------------------------------
// CXmlChildArray

void CXmlChildArray::ReleaseStorage() {
    // The inline slot is part of this object and must not be given to delete[]. A null pointer, as
    // in an array that never had room, is harmless there.
    if (m_data != &m_inline) delete[] m_data;
    m_data = nullptr;
    m_capacity = 0;
}

void CXmlChildArray::reserve(size_t count) {
    if (count <= m_capacity) return;
    // A count of 1 gets past the first test only when the capacity is 0, so no stored child can be
    // lost here.
    if (count == 1) {  // an empty array without room: the inline slot
        m_data = &m_inline;
        m_capacity = 1;
        return;
    }
    // Size and capacity are kept in 32 bits; a larger count would be cut short in the cast below.
    if (count > UINT32_MAX) throw std::length_error("child array too long");
    // Allocated before anything is released, so an allocation that throws leaves the array as it
    // was. The copy must also precede ReleaseStorage, which frees the old block.
    CXmlElement** grown = new CXmlElement*[count];
    if (m_size > 0) std::memcpy(grown, m_data, m_size * sizeof(CXmlElement*));
    const uint32_t size = m_size;
    ReleaseStorage();
    m_data = grown;
    m_size = size;
    m_capacity = static_cast<uint32_t>(count);
}

CXmlChildArray::iterator CXmlChildArray::erase(iterator first, iterator last) {
    const size_t count = static_cast<size_t>(last - first);
    if (count == 0) return first;
    // Source and target may overlap, hence memmove. Erasing b and c from a, b, c, d moves d into
    // the second place and leaves a size of 2. The objects pointed to are not touched.
    std::memmove(first, last, static_cast<size_t>(end() - last) * sizeof(CXmlElement*));
    m_size -= static_cast<uint32_t>(count);
    return first;
}

// ---------------------------------------------------------------------------------------------
// CXmlElement

CXmlElement::CXmlElement(const CString& name) : m_strName(name) {}

CXmlElement::~CXmlElement() {
    // Generic children made for the tags of a document belong to nobody else.
    for (CXmlElement* child : m_arrChildren) {
        // Every pointer still in the array is read here, including those of children this element
        // does not own. Whoever destroys such a child earlier must first take it out of the array
        // or set its slot to null.
        if (child != nullptr && child->m_bCreatedByParser) delete child;
    }
}

const CString& CXmlElement::GetName() const { return m_strName; }

// Copies the tab string in pieces as long as it allows, so any depth works. An indent of zero or
// less appends nothing.
void CXmlElement::AppendTabs(CByteBuffer& out, int indent) {
    const int chunk = static_cast<int>(sizeof(kTabs) - 1);
    while (indent > 0) {
        const int n = std::min(indent, chunk);
        out.Append(reinterpret_cast<const BYTE*>(kTabs), n);
        indent -= n;
    }
}

void CXmlElement::AppendText(CByteBuffer& out, const char* text, int length) {
    out.Append(reinterpret_cast<const BYTE*>(text), length);
}

void CXmlElement::AppendText(CByteBuffer& out, const char* text) {
    if (text != nullptr) AppendText(out, text, static_cast<int>(std::strlen(text)));
}

// Leaves the tag without its closing bracket, because only the caller knows whether ">" or " />"
// follows.
void CXmlElement::AppendStartTagOpen(CByteBuffer& out, int flags, int indent) const {
    AppendTabs(out, indent);
    AppendText(out, "<", 1);
    AppendText(out, GetName());
    const CString attributes = GetAttributes(flags & XML_WRITE_SHORT_ATTRIBUTES);
    if (!attributes.IsEmpty()) {
        AppendText(out, " ", 1);
        AppendText(out, attributes);
    }
}

void CXmlElement::AppendEndTagLine(CByteBuffer& out, int indent) const {
    AppendText(out, "\r\n", 2);
    AppendTabs(out, indent);
    AppendText(out, "</", 2);
    AppendText(out, GetName());
    AppendText(out, ">", 1);
}

int CXmlElement::Write(CByteBuffer& out, int flags, int indent) {
    // The result is the growth of the buffer, so it covers everything that nested calls append.
    const int before = out.GetLength();
    AppendStartTagOpen(out, flags, indent);
    switch (GetContentType()) {
    case XML_CONTENT_CHILDREN:
        AppendText(out, ">\r\n", 3);
        WriteChildren(out, flags, indent + 1);
        AppendEndTagLine(out, indent);
        break;
    case XML_CONTENT_VALUE:
        AppendText(out, ">", 1);
        AppendEscapedValue(out);
        AppendText(out, "</", 2);
        AppendText(out, GetName());
        AppendText(out, ">", 1);
        break;
    case XML_CONTENT_VALUE_AND_CHILDREN:
        AppendText(out, ">", 1);
        AppendEscapedValue(out);
        AppendText(out, "\r\n", 2);
        WriteChildren(out, flags, indent + 1);
        AppendEndTagLine(out, indent);
        break;
    // XML_CONTENT_EMPTY comes here, as would any value outside the four content types.
    default:
        AppendText(out, " />", 3);
        break;
    }
    // Only an element written at indent 0 ends its own line. Breaks between nested elements come
    // from WriteChildren, and the one before an end tag from AppendEndTagLine.
    if (indent == 0) AppendText(out, "\r\n", 2);
    return out.GetLength() - before;
}

void CXmlElement::AppendEscapedValue(CByteBuffer& out) const {
    const CString value = GetValue();
    XmlAppendEscapedText(out, value.GetString(), value.GetLength());
}

BOOL CXmlElement::SetValue(const CString& value) {
    m_strValue = value;
    return TRUE;
}

CString CXmlElement::GetValue() const { return m_strValue; }

CString CXmlElement::GetAttributes(BOOL shortForm) const { return CString(); }

void CXmlElement::AppendChildPointer(CXmlElement* child) {
    const size_t size = m_arrChildren.size();
    // Room is made before push_back, so its own doubling does not come into play. A full array of
    // 0 grows to 4, one of 64 to 72, and from 8192 on each step adds 1024, which limits unused
    // room in long lists.
    if (size == m_arrChildren.capacity()) {
        const size_t grow = std::max<size_t>(4, std::min<size_t>(1024, size / 8));
        m_arrChildren.reserve(size + grow);
    }
    m_arrChildren.push_back(child);
}

int CXmlElement::AddChild(CXmlElement* child) {
    if (child == nullptr) return -1;
    // An element may stand in only one slot of a tree: DeleteChildren deletes what each slot
    // points to, so a second entry would be deleted twice.
    AppendChildPointer(child);
    child->m_pParent = this;
    return GetChildCount() - 1;
}

BOOL CXmlElement::RemoveChildren(int start, int count) {
    if (start < 0 || count < 0) return FALSE;
    // Computed in 64 bits, since start + count could overflow an int. With 4 children, start 2 and
    // count 2 gives 3 and passes; count 3 gives 4 and is refused.
    if (static_cast<long long>(start) + count - 1 >= GetChildCount()) return FALSE;
    if (count == 0) return TRUE;
    const auto first = m_arrChildren.begin() + start;
    // Events must not go on to an element that has left the array, as its owner may delete it.
    // Removed children keep their parent pointer.
    if (m_pActiveChild != nullptr && std::find(first, first + count, m_pActiveChild) != first + count)
        m_pActiveChild = nullptr;
    m_arrChildren.erase(first, first + count);
    return TRUE;
}

void CXmlElement::RemoveAllChildren() {
    // The active child is dropped only when it is in the array. In a CXmlStructElement it can be a
    // member, which stays valid when the children go.
    if (m_pActiveChild != nullptr &&
        std::find(m_arrChildren.begin(), m_arrChildren.end(), m_pActiveChild) != m_arrChildren.end())
        m_pActiveChild = nullptr;
    m_arrChildren.clear();
}

void CXmlElement::DeleteChildren(BOOL recursive) {
    for (size_t i = 0; i < m_arrChildren.size(); ++i) {
        CXmlElement* child = m_arrChildren[i];
        if (child == nullptr) continue;
        // Needed because the base destructor leaves alone the children that were added with
        // AddChild. With recursive FALSE those grandchildren live on and remain their owner's
        // concern.
        if (recursive) child->DeleteChildren(TRUE);
        if (child == m_pActiveChild) m_pActiveChild = nullptr;
        // Cleared before the delete, so the array does not hold a pointer to a destroyed object
        // while the child's destructor runs.
        m_arrChildren[i] = nullptr;
        delete child;
    }
    RemoveAllChildren();
}

int CXmlElement::GetContentType() const {
    const bool hasValue = !GetValue().IsEmpty();
    const bool hasChildren = !m_arrChildren.empty();
    if (hasValue) return hasChildren ? XML_CONTENT_VALUE_AND_CHILDREN : XML_CONTENT_VALUE;
    return hasChildren ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY;
}

void CXmlElement::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_strName << m_strValue;
        return;
    }
    // Read into locals, so the element's own name and value are replaced only after the name
    // check. The read order must match the write order above.
    CString name;
    CString value;
    ar >> name >> value;
    // The name is written as a tag later on: take only what can be one (or what this element
    // already is called, which is how it was built).
    if (name != m_strName && !IsXmlName(name)) CArchive::ThrowMalformed("element name is not an XML name");
    m_strName = std::move(name);
    m_strValue = std::move(value);
}

void CXmlElement::Clear() {
    m_bInside = FALSE;
    // Dropped before the children are deleted, so no link to a deleted one remains.
    m_pActiveChild = nullptr;
    SetValue(CString());
    DeleteChildren(TRUE);
}

// For the end of B in an open A, the event enters at A, passes to B, B closes, and A lets go of
// it. The end of A then finds no active child, matches A's own name and closes it. A name that
// does not match returns FALSE and leaves the element open.
BOOL CXmlElement::OnEndElement(const CString& name) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) {
        CXmlElement* child = m_pActiveChild;
        const BOOL result = child->OnEndElement(name);
        // Tested after the call, because the end tag may have closed only a deeper descendant;
        // this child then stays active.
        if (!child->m_bInside) m_pActiveChild = nullptr;
        return result;
    }
    if (name == m_strName) {
        m_bInside = FALSE;
        return TRUE;
    }
    return FALSE;
}

BOOL CXmlElement::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    // While closed, the element accepts only its own start tag. A parent relies on this: it passes
    // the same event to the chosen child, which opens itself.
    if (!m_bInside) {
        if (name != m_strName) return FALSE;
        m_pActiveChild = nullptr;
        m_bInside = TRUE;
        // FALSE here means that some attribute was not accepted. The element is open all the same,
        // and its content and end tag are still handled.
        return ParseAttributes(attributes);
    }
    if (m_pActiveChild == nullptr) {
        CXmlElement* child = new CXmlElement(name);
        // Marks the child as owned by this element, so the destructor deletes it if it is still in
        // the array then.
        child->m_bCreatedByParser = true;
        if (AddChild(child) < 0) {
            // Not taken into the array (a derived AddChild refused it): nobody would own it.
            delete child;
            return FALSE;
        }
        m_pActiveChild = child;
    }
    return m_pActiveChild->OnStartElement(name, attributes);
}

BOOL CXmlElement::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    SetValue(text);
    return TRUE;
}

BOOL CXmlElement::ParseAttributes(const CXmlAttributes& attributes) {
    BOOL result = TRUE;
    const int count = attributes.GetLength();
    for (int i = 0; i < count; ++i) {
        // Keeps going after a refusal, so one unknown attribute does not keep later ones from
        // being read.
        if (!ParseAttribute(attributes.GetLocalName(i), attributes.GetValue(i))) result = FALSE;
    }
    return result;
}

BOOL CXmlElement::ParseAttribute(const CString& name, const CString& value) { return FALSE; }

int CXmlElement::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    bool anyWritten = false;
    for (size_t i = 0; i < m_arrChildren.size(); ++i) {
        CXmlElement* child = m_arrChildren[i];
        if (child == nullptr) continue;
        // Whether a break is needed is known only after the child has written, so its start is
        // remembered. If the first and third of three children write and the second does not, one
        // break goes in where the third began.
        const int at = out.GetLength();
        const int written = child->Write(out, flags, indent);
        if (written <= 0) continue;  // a child that writes nothing leaves no empty line
        if (anyWritten) InsertLineBreak(out, at);
        anyWritten = true;
    }
    return out.GetLength() - before;
}

void CXmlElement::InsertLineBreak(CByteBuffer& out, int position) {
    const int length = out.GetLength();
    if (position < 0 || position > length) return;
    // Appended only to make the buffer two bytes longer; the bytes themselves are overwritten
    // below. The data pointer is fetched afterwards, since growing may move the buffer.
    if (!out.Append(reinterpret_cast<const BYTE*>("\r\n"), 2)) return;
    BYTE* data = out.GetData();
    // With length 10 and position 6, bytes 6 to 9 move to 8 to 11, and CR LF takes 6 and 7. The
    // ranges overlap, hence memmove.
    std::memmove(data + position + 2, data + position, static_cast<size_t>(length - position));
    data[position] = '\r';
    data[position + 1] = '\n';
}

CXmlElement* CXmlElement::GetChild(int index) const {
    if (index < 0 || index >= GetChildCount()) return nullptr;
    return m_arrChildren[index];
}

// ---------------------------------------------------------------------------------------------
// CXmlElementBool

CXmlElementBool::CXmlElementBool(const CString& name, BOOL value) : CXmlElement(name), m_bValue(value ? TRUE : FALSE) {}

CXmlElementBool::~CXmlElementBool() = default;

CString CXmlElementBool::GetValue() const { return CString(m_bValue ? "true" : "false"); }

int CXmlElementBool::GetContentType() const { return XML_CONTENT_VALUE; }

void CXmlElementBool::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<int>(m_bValue);
    } else {
        int value = 0;
        ar >> value;
        m_bValue = value;
    }
}

void CXmlElementBool::Clear() {
    // The base call empties only the stored text and the parse state. The typed value is a
    // separate field, so each typed leaf resets its own as well.
    CXmlElement::Clear();
    m_bValue = FALSE;
}

BOOL CXmlElementBool::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    // The match is exact and case-sensitive: "TRUE", "1" and " true" all give FALSE.
    m_bValue = text == "true" ? TRUE : FALSE;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlElementDouble

CXmlElementDouble::CXmlElementDouble(const CString& name, double value)
    : CXmlElement(name), m_dValue(value), m_strFormat("%g") {}

CXmlElementDouble::~CXmlElementDouble() = default;

CString CXmlElementDouble::GetValue() const {
    const char* format = "%g";
    // Checked at each use because SetFormat accepts any text, and a wrong format would make printf
    // misread the double. The chosen pointer refers to the stored format string, which must stay
    // unchanged until Format returns.
    if (!m_strFormat.IsEmpty() && IsSafeNumericFormat(m_strFormat, FALSE)) format = m_strFormat.GetString();
    CString text;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    text.Format(format, m_dValue);
#pragma GCC diagnostic pop
    return text;
}

int CXmlElementDouble::GetContentType() const { return XML_CONTENT_VALUE; }

// The format is not archived; a loading element keeps the one it has.
void CXmlElementDouble::Serialize(CArchive& ar) {
    if (ar.IsStoring())
        ar << m_dValue;
    else
        ar >> m_dValue;
}

void CXmlElementDouble::Clear() {
    CXmlElement::Clear();
    m_dValue = 0.0;
}

BOOL CXmlElementDouble::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    // Conversion stops at the first character that does not belong to the number, so "12.5abc"
    // gives 12.5.
    m_dValue = XmlTextToDouble(text.GetString());
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlElementInt

CXmlElementInt::CXmlElementInt(const CString& name, LONG value) : CXmlElement(name), m_nValue(value) {}

CXmlElementInt::~CXmlElementInt() = default;

CString CXmlElementInt::GetValue() const {
    CString text;
    text.Format("%i", m_nValue);
    return text;
}

int CXmlElementInt::GetContentType() const { return XML_CONTENT_VALUE; }

void CXmlElementInt::Serialize(CArchive& ar) {
    if (ar.IsStoring())
        ar << m_nValue;
    else
        ar >> m_nValue;
}

void CXmlElementInt::Clear() {
    CXmlElement::Clear();
    m_nValue = 0;
}

BOOL CXmlElementInt::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    m_nValue = XmlTextToInt(text.GetString());
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlElementString

CXmlElementString::CXmlElementString(const CString& name, const CString& value) : CXmlElement(name) {
    m_strValue = value;
}

CXmlElementString::~CXmlElementString() = default;

int CXmlElementString::GetContentType() const {
    const bool hasChildren = GetChildCount() > 0;
    // Tests the stored text and not GetValue. A derived class that computes its value in GetValue
    // must therefore also override this method and AppendEscapedValue, or the computed value is
    // not written.
    if (!m_strValue.IsEmpty()) return hasChildren ? XML_CONTENT_VALUE_AND_CHILDREN : XML_CONTENT_VALUE;
    return hasChildren ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY;
}

void CXmlElementString::AppendEscapedValue(CByteBuffer& out) const {
    XmlAppendEscapedText(out, m_strValue.GetString(), m_strValue.GetLength());
}

// ---------------------------------------------------------------------------------------------
// CXmlElementTime

CXmlElementTime::CXmlElementTime(const CString& name, const CSystemTime& time) : CXmlElement(name), m_time(time) {}

CXmlElementTime::~CXmlElementTime() = default;

CString CXmlElementTime::GetValue() const { return m_time.FormatISO8601(TRUE); }

int CXmlElementTime::GetContentType() const { return XML_CONTENT_VALUE; }

void CXmlElementTime::Serialize(CArchive& ar) { m_time.Serialize(ar); }

void CXmlElementTime::Clear() {
    CXmlElement::Clear();
    m_time.SetTime(CSystemTime::GetDefaultTime());
}

BOOL CXmlElementTime::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    // The event counts as handled whether or not the text could be read as a time.
    m_time.ParseISO8601(text);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlStructElement

CXmlStructElement::CXmlStructElement(const CString& name) : CXmlElement(name) {}

CXmlStructElement::~CXmlStructElement() = default;

int CXmlStructElement::AddMember(CXmlElement* member) {
    if (member == nullptr) return -1;
    // Only the pointer is kept, so the member must live as long as this element uses it. The order
    // of the calls fixes the order in the written text and in the archive.
    m_arrMembers.push_back(member);
    return static_cast<int>(m_arrMembers.size()) - 1;
}

CXmlElement* CXmlStructElement::GetMember(int index) const {
    if (index < 0 || index >= GetMemberCount()) return nullptr;
    return m_arrMembers[index];
}

int CXmlStructElement::GetContentType() const {
    const int type = CXmlElement::GetContentType();
    // A value alone gives way to the members and is not written. With both a value and children
    // the base type stands: the value is written, then WriteChildren adds the members.
    if ((type == XML_CONTENT_EMPTY || type == XML_CONTENT_VALUE) && !m_arrMembers.empty()) return XML_CONTENT_CHILDREN;
    return type;
}

void CXmlStructElement::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1);
    } else {
        LONG version = 0;
        ar >> version;  // not checked
    }
    // The archive holds no member names or count, so the loading side must have registered the
    // same members in the same order.
    for (CXmlElement* member : m_arrMembers) member->Serialize(ar);
}

void CXmlStructElement::Clear() {
    for (CXmlElement* member : m_arrMembers) member->Clear();
    CXmlElement::Clear();
}

BOOL CXmlStructElement::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    if (!m_bInside) return CXmlElement::OnStartElement(name, attributes);
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnStartElement(name, attributes);
    for (CXmlElement* member : m_arrMembers) {
        // The first match wins, so a later member of the same name receives no tags. A repeated
        // tag opens the same member again.
        if (member->GetName() == name) {
            // Reuses the active-child link although the member is not in the child array; the base
            // class can then pass text and end tags to it unchanged.
            m_pActiveChild = member;
            return member->OnStartElement(name, attributes);
        }
    }
    return FALSE;
}

int CXmlStructElement::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    for (size_t i = 0; i < m_arrMembers.size(); ++i) {
        // Written before it is known whether the member appends anything, unlike in the base
        // class, which looks at the written length first.
        if (i > 0) AppendText(out, "\r\n", 2);
        m_arrMembers[i]->Write(out, flags, indent);
    }
    return out.GetLength() - before;
}
