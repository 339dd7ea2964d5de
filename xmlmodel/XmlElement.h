// The XML element model: the base of every document object the logger reads or writes.
//
// A document is held as a tree of CXmlElement objects. Each element has its name, its text value,
// its child elements and its parent, and refines four mechanisms through virtual operations:
// - the SAX dispatch (OnStartElement / OnEndElement / OnCharacters), fed by CXmlSaxHandler: every
//   event enters at the root and is forwarded down the chain of active children, each element
//   deciding which typed child to create for a tag (the reader steps over the elements that would
//   only pass an event on, see m_bPassesEventsOn);
// - ParseAttributes / ParseAttribute for the attributes of its own start tag;
// - Write / WriteChildren, which append indented XML text to a CByteBuffer (one TAB per level,
//   CR LF line ends, an empty element as "<Name />", no XML declaration);
// - Serialize, the archive form in which elements cross component interfaces.
//
// Keep the order of the virtual operations below: every element class keeps it and some classes
// append further virtual operations after WriteChildren.
//
// Ownership: destroying an element releases its texts and its child array but not the children
// that were added with AddChild; containers call DeleteChildren(TRUE) at the start of their
// destructors. The one exception is a generic child that the base OnStartElement created itself
// for a tag of a document: nobody else can own it, so the element that created it deletes it with
// itself if it is still in its child array. Members of a CXmlStructElement are never children.
//
// Escaping. Everything the writer produces is well-formed XML whatever the texts hold:
// - values are written through XmlEscapeText (& < > and CR become references);
// - GetAttributes implementations MUST pass every attribute value through XmlEscapeAttribute
//   (& < " and TAB, LF, CR become references), e.g.
//       text.Format("ID=\"%s\" Descr=\"%s\"", XmlEscapeAttribute(m_strID).GetString(), ...);
//   numbers formatted with %d/%i/%g need no escaping.
// Both also replace what XML cannot carry at all (control characters other than TAB, LF and CR,
// bytes that are not UTF-8) with U+FFFD. The reader resolves references, so every other text
// reads back unchanged.
//
// Character data: the SAX handler joins all character data between two tags into one
// OnCharacters call, so an element receives the whole text run (even when the reader delivered it
// in pieces, split at references or buffer edges). A new run starts at every start or end tag: the
// text after a closed child replaces the parent's value. Typed leaves convert the joined text.
//
// Trees carry no lock: one thread at a time builds, parses, writes or archives a tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/XmlEscape.h"
#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// ---------------------------------------------------------------------------------------------
// Writer flags: one integer passed down the whole tree by Write / WriteChildren.
enum : int {
    // Structure only: elements that would write a value or a count write an empty-element tag or
    // no value instead.
    XML_WRITE_STRUCTURE_ONLY = 0x01,
    // Short attribute form: passed as the shortForm argument of GetAttributes.
    XML_WRITE_SHORT_ATTRIBUTES = 0x02,
    // Leave out a status code of 0.
    XML_WRITE_OMIT_ZERO_STATUS = 0x04,
    // Leave out parameters and columns marked Disabled.
    XML_WRITE_OMIT_DISABLED = 0x10,
    // Write columns without their cells.
    XML_WRITE_NO_CELLS = 0x20,
    // Leave out parameters and columns marked ForwardDisabled.
    XML_WRITE_OMIT_FORWARD_DISABLED = 0x40,
    // Bits 8 to 11: the access level (0 to 15) of the reader of the document.
    XML_WRITE_ACCESS_SHIFT = 8,
    XML_WRITE_ACCESS_MASK = 0x0F00,
};

// The access level carried in a flags word, and a flags word with the level put in.
inline int XmlAccessLevelFromFlags(int flags) { return (flags & XML_WRITE_ACCESS_MASK) >> XML_WRITE_ACCESS_SHIFT; }
inline int XmlFlagsWithAccessLevel(int flags, int level) {
    return (flags & ~XML_WRITE_ACCESS_MASK) | ((level & 15) << XML_WRITE_ACCESS_SHIFT);
}

// Content types (GetContentType).
enum : int {
    XML_CONTENT_EMPTY = 0,               // no value, no children: "<Name />"
    XML_CONTENT_CHILDREN = 1,            // start tag, children, end tag
    XML_CONTENT_VALUE = 2,               // start tag, value, end tag on one line
    XML_CONTENT_VALUE_AND_CHILDREN = 3,  // start tag, value, children, end tag
};

// ---------------------------------------------------------------------------------------------
// Text helpers shared by every document class.

// XmlEscapeText, XmlEscapeAttribute and their appending forms come from common/XmlEscape.h.

// The namespace URI of one of the logger's schemas: the one namespace host of the project, a slash
// and the schema's name, for example XmlNamespaceURI("RTConfigSchema").
extern const char* const XML_NAMESPACE_HOST;
CString XmlNamespaceURI(const char* schemaName);

// TRUE when fmt may be given to printf with one value: exactly one conversion, of d i u x X
// (forInteger, an int argument) or f e E g G (otherwise, a double argument), with optional flags
// "-+ #0", a width and a precision of at most two digits each; any other text is literal, and
// "%%" is a literal percent. Formats taken from documents are used only when this holds.
BOOL IsSafeNumericFormat(const CString& fmt, BOOL forInteger);

// TRUE when text is an XML 1.0 name (what an element name may be).
BOOL IsXmlName(const CString& text);

// Decimal text to a 32-bit integer: leading white space skipped, an optional sign, digits up to
// the first non-digit; no digits gives 0; values beyond the 32-bit range are clamped.
LONG XmlTextToInt(const char* text);
// Decimal text to double in the C locale (leading white space skipped); no number gives 0.0.
double XmlTextToDouble(const char* text);

// ---------------------------------------------------------------------------------------------
// The attributes of one start tag: local names and values, in document order. Namespace
// declarations are not among them. Filled by CXmlSaxHandler; tests may fill one with Add.
//
// The reader enters its attributes by reference to its own buffers (valid while the start tag is
// being handled), and a name or value becomes a CString only when GetLocalName or GetValue asks for
// it: the elements that read many attributes match and take them as views (GetLocalNameView,
// GetValueView) without a copy in between. A copy of a list owns its texts.
class CXmlAttributes {
public:
    CXmlAttributes() = default;
    CXmlAttributes(const CXmlAttributes& other) { *this = other; }
    CXmlAttributes& operator=(const CXmlAttributes& other);
    CXmlAttributes(CXmlAttributes&&) noexcept = default;
    CXmlAttributes& operator=(CXmlAttributes&&) noexcept = default;

    int GetLength() const { return m_count; }
    // Empty text for an index out of range.
    const CString& GetLocalName(int index) const;
    const CString& GetValue(int index) const;
    // The same texts without a copy (empty for an index out of range). The viewed text is always
    // followed by a zero byte, so it may be handed on as a C string.
    std::string_view GetLocalNameView(int index) const {
        if (index < 0 || index >= m_count) return std::string_view("", 0);
        const Slot& slot = m_slots[static_cast<size_t>(index)];
        return slot.referenced ? slot.name : std::string_view(slot.nameText.str());
    }
    std::string_view GetValueView(int index) const {
        if (index < 0 || index >= m_count) return std::string_view("", 0);
        const Slot& slot = m_slots[static_cast<size_t>(index)];
        return slot.referenced ? slot.value : std::string_view(slot.valueText.str());
    }

    void Add(const char* localName, int nameLength, const char* value, int valueLength);
    void Add(const CString& localName, const CString& value) {
        Add(localName.GetString(), localName.GetLength(), value.GetString(), value.GetLength());
    }
    // Empties the list; the storage is kept for the next tag.
    void Reset() { m_count = 0; }

private:
    friend struct XmlSaxCallbacks;  // the reader enters its attributes by reference
    // Enters an attribute whose zero-terminated texts stay where they are until the list is Reset.
    void AddReference(const char* localName, size_t nameLength, const char* value, size_t valueLength) {
        Slot& slot = NextSlot();
        slot.name = std::string_view(localName, nameLength);
        slot.value = std::string_view(value, valueLength);
        slot.referenced = true;
        slot.nameMade = false;
        slot.valueMade = false;
        ++m_count;
    }

    struct Slot {
        std::string_view name;   // the texts, while referenced
        std::string_view value;
        bool referenced = false;  // the texts lie outside; the strings below are filled on demand
        bool nameMade = false;
        bool valueMade = false;
        CString nameText;  // the texts themselves (entered by Add, or made on demand)
        CString valueText;
    };
    Slot& NextSlot() {
        if (m_count == static_cast<int>(m_slots.size())) m_slots.emplace_back();
        return m_slots[static_cast<size_t>(m_count)];
    }

    mutable std::vector<Slot> m_slots;  // reused from tag to tag
    int m_count = 0;
};

// ---------------------------------------------------------------------------------------------
class CXmlElement;

// The child array of an element: the members of std::vector the elements use, with room for one
// child inside the array itself. That room is taken when exactly one slot is reserved on an empty
// array (as a property of a single-instance category does for its one instance), so such an
// element needs no allocation for its children; arrays that grow one child at a time start on
// the heap as before.
class CXmlChildArray {
public:
    using value_type = CXmlElement*;
    using iterator = CXmlElement**;
    using const_iterator = CXmlElement* const*;

    CXmlChildArray() = default;
    CXmlChildArray(const CXmlChildArray&) = delete;
    CXmlChildArray& operator=(const CXmlChildArray&) = delete;
    ~CXmlChildArray() { ReleaseStorage(); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    size_t capacity() const { return m_capacity; }
    iterator begin() { return m_data; }
    iterator end() { return m_data + m_size; }
    const_iterator begin() const { return m_data; }
    const_iterator end() const { return m_data + m_size; }
    CXmlElement*& operator[](size_t index) { return m_data[index]; }
    CXmlElement* operator[](size_t index) const { return m_data[index]; }

    // Room for at least count children (the inline slot for one on an empty array).
    void reserve(size_t count);
    void push_back(CXmlElement* child) {
        if (m_size == m_capacity) reserve(m_capacity < 2 ? 4 : m_capacity * 2);
        m_data[m_size++] = child;
    }
    // Removes [first, last); the pointer to where the range was.
    iterator erase(iterator first, iterator last);
    // Empties the array; the room stays.
    void clear() { m_size = 0; }

private:
    void ReleaseStorage();

    CXmlElement** m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    CXmlElement* m_inline = nullptr;  // the room for one child
};

class CXmlElement {
public:
    explicit CXmlElement(const CString& name);
    CXmlElement(const CXmlElement&) = delete;
    CXmlElement& operator=(const CXmlElement&) = delete;

    // Slot 0. Releases name, value and the child array; children added with AddChild are not
    // deleted (generic children this element created while parsing are).
    virtual ~CXmlElement();
    // Slot 1.
    virtual const CString& GetName() const;
    // Slot 2. Appends the element as XML text; returns the number of bytes appended.
    virtual int Write(CByteBuffer& out, int flags, int indent);
    // Slot 3. Replaces the value text; TRUE.
    virtual BOOL SetValue(const CString& value);
    // Slot 4. The value as text (typed elements format their typed value).
    virtual CString GetValue() const;
    // Slot 5. The attribute text inside the start tag (base: empty). Escape every value with
    // XmlEscapeAttribute.
    virtual CString GetAttributes(BOOL shortForm) const;
    // Slot 6. Appends the child, sets its parent; the child's index (-1 for NULL).
    virtual int AddChild(CXmlElement* child);
    // Slot 7. FALSE (nothing removed) when the range does not lie within the children; otherwise
    // removes the range from the array without deleting the objects.
    virtual BOOL RemoveChildren(int start, int count);
    // Slot 8. Empties the child array without deleting the objects.
    virtual void RemoveAllChildren();
    // Slot 9. Destroys every child (recursive: its subtree first), then empties the array.
    virtual void DeleteChildren(BOOL recursive);
    // Slot 10. XML_CONTENT_EMPTY .. XML_CONTENT_VALUE_AND_CHILDREN, from GetValue() and the children.
    virtual int GetContentType() const;
    // Slot 11. Name then value; children are not archived.
    virtual void Serialize(CArchive& ar);
    // Slot 12. Parse state reset, value emptied, children deleted.
    virtual void Clear();
    // Slot 13. SAX end tag.
    virtual BOOL OnEndElement(const CString& name);
    // Slot 14. SAX start tag.
    virtual BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes);
    // Slot 15. SAX character data (one whole text run).
    virtual BOOL OnCharacters(const CString& text);
    // Slot 16. ParseAttribute for every attribute; FALSE when any one was FALSE.
    virtual BOOL ParseAttributes(const CXmlAttributes& attributes);
    // Slot 17. One attribute of the own start tag; base: FALSE (not known).
    virtual BOOL ParseAttribute(const CString& name, const CString& value);
    // Slot 18. Writes the children with CR LF between written ones; bytes appended.
    virtual int WriteChildren(CByteBuffer& out, int flags, int indent);

    // The child at index, NULL when out of range.
    CXmlElement* GetChild(int index) const;
    int GetChildCount() const { return static_cast<int>(m_arrChildren.size()); }
    CXmlElement* GetParent() const { return m_pParent; }
    BOOL IsInside() const { return m_bInside; }

protected:
    // Appends `indent` TABs.
    static void AppendTabs(CByteBuffer& out, int indent);
    static void AppendText(CByteBuffer& out, const char* text, int length);
    static void AppendText(CByteBuffer& out, const CString& text) { AppendText(out, text.GetString(), text.GetLength()); }
    static void AppendText(CByteBuffer& out, const char* text);
    // Tabs, "<", the name, and a blank and GetAttributes(flags & 2) when that is not empty.
    void AppendStartTagOpen(CByteBuffer& out, int flags, int indent) const;
    // CR LF, tabs, "</", the name, ">".
    void AppendEndTagLine(CByteBuffer& out, int indent) const;
    // The value escaped as element text, for Write; by default GetValue's.
    virtual void AppendEscapedValue(CByteBuffer& out) const;
    // Inserts CR LF at byte position of out (moving what follows). For writers that separate
    // written items: write the item, and when it appended something and an item was written
    // before it, insert the line break where it began; an item that writes nothing then leaves
    // no empty line.
    static void InsertLineBreak(CByteBuffer& out, int position);
    // Appends to the child array, which grows by max(4, min(1024, size / 8)) slots when full.
    void AppendChildPointer(CXmlElement* child);

    CXmlChildArray m_arrChildren;             // the children in document order
    CString m_strName;                        // the tag name
    CString m_strValue;                       // the character content; empty: no value
    CXmlElement* m_pParent = nullptr;         // NULL for a root or an element not yet added
    CXmlElement* m_pActiveChild = nullptr;    // while parsing: the child receiving the events
    BOOL m_bInside = FALSE;                   // while parsing: between own start and end tag
    // True for classes whose OnStartElement, OnCharacters and OnEndElement, while the element is
    // between its own tags and has an active child, only hand the event to that child (an end tag
    // also lets go of the child once the child has closed), as the base class does. The reader
    // then gives start tags and text straight to the innermost active element and an end tag to
    // that element's parent, instead of passing each event down the whole chain. A class that
    // overrides one of the three in another way sets it false in its constructor.
    bool m_bPassesEventsOn = false;

private:
    friend struct XmlSaxCallbacks;  // the reader finds the element an event goes to
    // True for a generic child the base OnStartElement created for a tag of a document.
    bool m_bCreatedByParser = false;
};

// ---------------------------------------------------------------------------------------------
// Typed leaves. Each keeps its typed value beside the base fields, is always written with a
// start tag, its text and an end tag (content type 2), and archives only its typed value.

class CXmlElementBool : public CXmlElement {
public:
    CXmlElementBool(const CString& name, BOOL value = FALSE);
    ~CXmlElementBool() override;

    BOOL GetBool() const { return m_bValue; }
    void SetBool(BOOL value) { m_bValue = value ? TRUE : FALSE; }

    CString GetValue() const override;                 // "true" / "false"
    int GetContentType() const override;               // always XML_CONTENT_VALUE
    void Serialize(CArchive& ar) override;             // 32-bit integer
    void Clear() override;                             // FALSE
    BOOL OnCharacters(const CString& text) override;   // TRUE exactly for "true"

protected:
    BOOL m_bValue;
};

class CXmlElementDouble : public CXmlElement {
public:
    CXmlElementDouble(const CString& name, double value = 0.0);
    ~CXmlElementDouble() override;

    double GetDouble() const { return m_dValue; }
    void SetDouble(double value) { m_dValue = value; }
    // The printf format of the text form ("%g" from the constructor). A format that is empty or
    // not a safe real format (IsSafeNumericFormat) writes with "%g".
    const CString& GetFormat() const { return m_strFormat; }
    void SetFormat(const CString& format) { m_strFormat = format; }

    CString GetValue() const override;
    int GetContentType() const override;               // always XML_CONTENT_VALUE
    void Serialize(CArchive& ar) override;             // 8-byte IEEE double
    void Clear() override;                             // 0.0
    BOOL OnCharacters(const CString& text) override;   // C-locale decimal; empty gives 0.0

protected:
    double m_dValue;
    CString m_strFormat;
};

class CXmlElementInt : public CXmlElement {
public:
    CXmlElementInt(const CString& name, LONG value = 0);
    ~CXmlElementInt() override;

    LONG GetInt() const { return m_nValue; }
    void SetInt(LONG value) { m_nValue = value; }

    CString GetValue() const override;                 // "%i"
    int GetContentType() const override;               // always XML_CONTENT_VALUE
    void Serialize(CArchive& ar) override;             // 32-bit integer
    void Clear() override;                             // 0
    BOOL OnCharacters(const CString& text) override;   // XmlTextToInt

protected:
    LONG m_nValue;
};

// The base element with an initial value; behaves exactly as the base.
// Its value is the stored text, so it is tested, written and taken without a copy (a file part's
// Base64 text is large).
class CXmlElementString : public CXmlElement {
public:
    CXmlElementString(const CString& name, const CString& value = CString());
    ~CXmlElementString() override;

    const CString& GetValueRef() const { return m_strValue; }
    void TakeValue(CString&& value) { m_strValue = std::move(value); }
    int GetContentType() const override;

protected:
    void AppendEscapedValue(CByteBuffer& out) const override;
};

class CXmlElementTime : public CXmlElement {
public:
    CXmlElementTime(const CString& name, const CSystemTime& time = CSystemTime::GetDefaultTime());
    ~CXmlElementTime() override;

    const CSystemTime& GetTime() const { return m_time; }
    CSystemTime& GetTime() { return m_time; }
    void SetTime(const CSystemTime& time) { m_time.SetTime(time); }

    CString GetValue() const override;                 // ISO 8601 with milliseconds, 24 characters
    int GetContentType() const override;               // always XML_CONTENT_VALUE
    void Serialize(CArchive& ar) override;             // CSystemTime archive form
    void Clear() override;                             // 2001-01-01T00:00:00.000
    BOOL OnCharacters(const CString& text) override;   // a text that does not parse: unchanged

protected:
    CSystemTime m_time;
};

// ---------------------------------------------------------------------------------------------
// An element whose content is a fixed list of member elements living inside the derived object
// (its fields), registered in document order by the derived constructor with AddMember. Members
// have no parent link, are not children and are never deleted through the tree.
class CXmlStructElement : public CXmlElement {
public:
    explicit CXmlStructElement(const CString& name);
    ~CXmlStructElement() override;

    // Appends the member; its index.
    int AddMember(CXmlElement* member);
    int GetMemberCount() const { return static_cast<int>(m_arrMembers.size()); }
    // NULL when out of range.
    CXmlElement* GetMember(int index) const;

    // Children-only whenever it has members (unless it also has children and a value).
    int GetContentType() const override;
    // Version word 1, then every member in order.
    void Serialize(CArchive& ar) override;
    // Every member's Clear, then the base Clear.
    void Clear() override;
    // A start tag inside goes to the first member of that name; other tags are refused.
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    // Every member, CR LF between consecutive members (unconditionally); children are not written.
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

protected:
    std::vector<CXmlElement*> m_arrMembers;
};
