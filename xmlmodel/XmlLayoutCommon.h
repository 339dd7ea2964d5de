// Building blocks shared by the elements of the hardware layout document.
//
// Every layout element is one of four kinds:
// - a leaf: CXmlElementString (text), CXmlElementInt ("%i", always written) or CXmlElementBool;
// - a struct (CXmlLayoutStruct): a fixed list of members owned by value, attributes in fields;
// - a list (CXmlLayoutList): children of one kind, created while reading, owned by the list;
// - a container: a struct without attributes whose members are lists or structs.
//
// Archive form (the wire format between components, field order and widths are exact): integers
// and booleans 32-bit; a text leaf its element name and its text; a struct the version word 1 and
// its members in order (one with attributes archives its own version word and attributes first);
// a list the version word 1, a 32-bit count and the children.
#pragma once

#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// ---------------------------------------------------------------------------------------------
// A struct element of the layout. Writes its members in order, with CR LF between the written
// ones; a derived class leaves members out through IsMemberWritten. Its own character data (the
// line breaks between the member elements of a document) is never written: with no member to
// write the element is an empty-element tag.
class CXmlLayoutStruct : public CXmlStructElement {
public:
    explicit CXmlLayoutStruct(const CString& name);
    ~CXmlLayoutStruct() override;

    int GetContentType() const override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

protected:
    // TRUE when the member is written (base: every member).
    virtual BOOL IsMemberWritten(const CXmlElement* member) const;
    // TRUE when a leaf has something to write (a value or children).
    static BOOL HasContent(const CXmlElement& leaf) { return leaf.GetContentType() != XML_CONTENT_EMPTY; }

    // Reads or writes the version word that precedes a struct's attribute fields.
    static void SerializeVersion(CArchive& ar);
};

// A struct identified by one text attribute, ID="%s" unless the class names another attribute
// (written also when empty). Archive: version word 1, the text, the member block. Clearing empties
// the text and clears the members.
class CXmlLayoutTextIDStruct : public CXmlLayoutStruct {
public:
    CXmlLayoutTextIDStruct(const CString& name, const CString& id, const char* attributeName = "ID");
    ~CXmlLayoutTextIDStruct() override;

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;
    void Clear() override;

protected:
    CString m_strID;

private:
    const char* m_pszAttributeName;  // a static text
};

// A struct identified by one integer attribute, written name="%d" and read by decimal conversion
// (a text that is no number reads 0). Archive: version word 1, the 32-bit number, the member
// block. Clearing leaves the number as it is (derived classes say otherwise).
class CXmlLayoutNumberedStruct : public CXmlLayoutStruct {
public:
    CXmlLayoutNumberedStruct(const CString& name, const char* attributeName, LONG number);
    ~CXmlLayoutNumberedStruct() override;

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;

protected:
    // Stores the number read from the attribute.
    virtual void SetNumber(LONG number) { m_lNumber = number; }

    LONG m_lNumber;

private:
    const char* m_pszAttributeName;  // a static text
};

// ---------------------------------------------------------------------------------------------
// A list element of the layout: every child is of one kind and named by the child tag.
//
// Reading: a start tag of the child tag creates a new child with the list's defaults, appends it
// and hands it the tag; any other tag is refused (FALSE, nothing created). The list's own
// character data is kept as its value (generic behaviour) but not written: the list is written as
// its children, or as an empty-element tag when it has none.
//
// Archive: version word 1, 32-bit count, each child. Loading empties the list (deleting the
// children) and appends a new child with the defaults for every entry; a malformed archive throws
// and leaves the list with the entries loaded so far.
//
// The list owns its children: emptying (RemoveAll, Clear) and destruction delete them.
class CXmlLayoutList : public CXmlElement {
public:
    CXmlLayoutList(const CString& name, const CString& childTag);
    ~CXmlLayoutList() override;

    const CString& GetChildTag() const { return m_strChildTag; }
    int GetCount() const { return GetChildCount(); }
    // Deletes every child (with its subtree) and empties the list.
    void RemoveAll() { DeleteChildren(TRUE); }

    int GetContentType() const override;
    void Serialize(CArchive& ar) override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;

protected:
    // A new child with the defaults of the list.
    virtual CXmlElement* CreateChild() const = 0;
    // Appends a child loaded from an archive; -1 when refused (the caller then deletes it).
    virtual int AppendLoadedChild(CXmlElement* child);
    // Archive of one child (storing or loading); base: the child's Serialize.
    virtual void SerializeChild(CArchive& ar, CXmlElement* child);
    // Smallest archive form of one child, for the count check while loading.
    virtual size_t GetMinArchivedChildSize() const { return 4; }

private:
    CString m_strChildTag;
};

// A layout list whose children are of class T (default-constructed with the list's defaults).
template <class T>
class CXmlLayoutListOf : public CXmlLayoutList {
public:
    CXmlLayoutListOf(const CString& name, const CString& childTag) : CXmlLayoutList(name, childTag) {}

    // The child at index as a T; NULL when out of range or not a T.
    T* GetAt(int index) const { return dynamic_cast<T*>(GetChild(index)); }
    // Appends the item; the list takes ownership. Its index, -1 for NULL.
    int Add(T* item) { return AddChild(item); }

protected:
    CXmlElement* CreateChild() const override { return new T(); }
};

// ---------------------------------------------------------------------------------------------
// A list of integer leaves, each named by the child tag. A child read from XML starts at 0 and
// takes its element's text. Archive: version word 1, count, each child's 32-bit value (-1 for an
// entry that holds no integer leaf).
class CXmlLayoutIntList : public CXmlLayoutList {
public:
    CXmlLayoutIntList(const CString& name, const CString& childTag);
    ~CXmlLayoutIntList() override;

    // Appends a leaf holding value; its index.
    int AddValue(LONG value);
    // The value of the entry at index; missing when there is no such entry or it holds no
    // integer leaf.
    LONG GetValueAt(int index, LONG missing = -1) const;

protected:
    CXmlElement* CreateChild() const override;
    void SerializeChild(CArchive& ar, CXmlElement* child) override;
};
