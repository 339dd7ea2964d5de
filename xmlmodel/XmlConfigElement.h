// CXmlConfigElement: the common base of the elements of a configuration document that carry a
// numeric ID and a description: "NodeConfig", "ConfigCategory", "PropertyCategory", "Property"
// and a property's "Instance".
//
// Every such element keeps a map from its children's IDs to their positions; the map keeps the
// IDs of the children of one element unique (AddChild refuses a child whose ID is already there)
// and makes GetChildByID a constant-time lookup however many children there are.
//
// Parsing. The configuration elements accept only the child tags their class knows; any other tag
// is refused together with everything inside it (its subtree is skipped). Character data of a
// skipped subtree ends up as the refusing element's value. Character data that is only white space
// (the indentation and line breaks between the child elements of a written document) is not taken
// as a value, so a document that was written, read and written again comes out byte for byte the
// same. A child that the document gives with an ID its parent already holds is refused by
// AddChild; it still receives the events of its own subtree while it is open and is then
// discarded.
#pragma once

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// Map from child ID to child position. Children are usually numbered by their position (IDs 0, 1,
// 2, ... in order, as the instances of a property always are): such a map keeps no table at all,
// the count alone says which IDs it holds. Any other map is kept in an open-addressing hash table
// (linear probing, at most half full), so lookups stay constant-time however many children an
// element has.
class CXmlIdMap {
public:
    CXmlIdMap() = default;

    // TRUE and the position when the ID is present.
    bool Lookup(LONG id, int* position) const {
        if (m_nTableSize == 0) {
            if (id < 0 || id >= m_nCount) return false;
            if (position != nullptr) *position = static_cast<int>(id);
            return true;
        }
        return LookupInTable(id, position);
    }
    bool Contains(LONG id) const { return Lookup(id, nullptr); }
    // Enters id -> position; false (nothing changed) when the ID is already present.
    bool Insert(LONG id, int position);
    // Removes the entries whose positions lie in [start, start + count) and moves the positions
    // behind the range down by count, so every remaining entry holds its child's new position.
    void RemovePositions(int start, int count);
    void RemoveAll();
    int GetCount() const { return m_nCount; }

private:
    struct Entry {
        LONG id;
        int position;  // -1: a free slot of the table
    };

    bool LookupInTable(LONG id, int* position) const;
    size_t SlotOf(LONG id) const;
    // Puts an entry into the table, which has a free slot for it.
    void Place(const Entry& entry);
    // Makes the table large enough for count entries and enters every entry of list into it.
    void Rebuild(const Entry* list, int count);
    // The entries in any order.
    std::vector<Entry> Entries() const;

    int m_nCount = 0;
    unsigned m_nTableSize = 0;  // a power of two; 0 while the entries are ID i at position i
    std::unique_ptr<Entry[]> m_pTable;
};

class CXmlConfigElement : public CXmlElement {
public:
    CXmlConfigElement(const CString& name, LONG id = -1, const CString& descr = CString());
    // Deletes the children (the whole subtree).
    ~CXmlConfigElement() override;

    // ID="%d" Descr="%s".
    CString GetAttributes(BOOL shortForm) const override;
    // -1 (nothing added) for NULL, for an element that is not a configuration element and for a
    // child whose ID is already present; otherwise appends it, keys it by its ID and returns its
    // position.
    int AddChild(CXmlElement* child) override;
    // FALSE (nothing removed) when the range does not lie within the children; otherwise takes the
    // children out of the array and the map without deleting them.
    BOOL RemoveChildren(int start, int count) override;
    void RemoveAllChildren() override;
    void DeleteChildren(BOOL recursive) override;
    // Name, value, 32-bit ID, Descr.
    void Serialize(CArchive& ar) override;
    // Parse state reset, value emptied, children deleted; ID and Descr stay.
    void Clear() override;
    BOOL OnEndElement(const CString& name) override;
    // Own tag: entered, attributes parsed. Child tags: refused and skipped (derived classes accept
    // their own child tags).
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL OnCharacters(const CString& text) override;
    // "ID" (decimal integer) and "Descr"; other names FALSE.
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    // Slot 19: the range check of RemoveChildren; destroys the children of the range and takes
    // them out of the array and the map.
    virtual BOOL DeleteChildrenAt(int start, int count);

    // The child entered under that ID, NULL when none.
    CXmlElement* GetChildByID(LONG id) const;
    // The first child, in order, whose Descr equals the text exactly; NULL when none.
    CXmlElement* GetChildByDescr(const CString& descr) const;

    LONG GetID() const { return m_nID; }
    void SetID(LONG id) { m_nID = id; }
    const CString& GetDescr() const { return m_strDescr; }
    void SetDescr(const CString& descr) { m_strDescr = descr; }

protected:
    // The start-tag steps every configuration element shares. Returns true when the tag was dealt
    // with (result in *result): the own tag entered, a tag passed on to the open child, or a tag
    // inside a skipped subtree. false: a new child tag for the derived class to accept or refuse.
    bool DispatchStart(const CString& name, const CXmlAttributes& attributes, BOOL* result);
    // AddChild for a child already known to be a configuration element.
    int AddConfigChild(CXmlConfigElement* child);
    // Takes a child made for a tag of the document: it reads its start tag, is added with the
    // virtual AddChild and becomes the active child. A child that AddChild refuses stays active
    // until its end tag and is then destroyed.
    BOOL StartParsedChild(CXmlConfigElement* child, const CString& name, const CXmlAttributes& attributes);
    // Refuses a child tag: the tag and everything inside it are skipped.
    BOOL SkipChildTag();
    // The character data the element itself receives (not that of an open child): white space
    // only is ignored, other text becomes the value.
    BOOL OnOwnCharacters(const CString& text);
    // "ID" and "Descr" taken from their texts as they lie (a value's text is followed by a zero
    // byte, see CXmlAttributes::GetValueView); false for other names.
    bool TakeConfigAttribute(std::string_view name, std::string_view value);
    // ParseAttributes for an element that takes its attributes as views: take(name, value) for
    // every attribute; FALSE when any one was not taken.
    template <class Take>
    static BOOL TakeEachAttribute(const CXmlAttributes& attributes, Take take) {
        BOOL result = TRUE;
        const int count = attributes.GetLength();
        for (int i = 0; i < count; ++i) {
            if (!take(attributes.GetLocalNameView(i), attributes.GetValueView(i))) result = FALSE;
        }
        return result;
    }
    // Forgets the parse state of an earlier, unfinished parse.
    void ResetParseState();
    // Loading side of the containers' Serialize: checks that count children can still be in the
    // archive, then for each one makes a child with make(), lets it load itself and adds it with
    // add(child) (which returns the position or -1; a refused child is destroyed).
    template <class Make, class Add>
    static void LoadChildren(CArchive& ar, LONG count, Make make, Add add);

    // (The fields are ordered so that the 32-bit ones share 8-byte words: a document holds these
    // elements by the ten thousand, and each byte less is memory the parser need not write.)
    CString m_strDescr;  // description
    CXmlIdMap m_idMap;   // child ID -> position
    LONG m_nID;          // the numeric identifier (an instance: its index)

private:
    int m_nSkipDepth = 0;                          // open tags of a refused subtree
    std::unique_ptr<CXmlElement> m_pRefusedChild;  // a parsed child AddChild refused, while open
};

// TRUE when the text is empty or holds only XML white space (blank, TAB, CR, LF).
BOOL IsXmlWhiteSpace(const CString& text);

// Exact, case-sensitive comparison of a tag, attribute name or value with a literal (lengths
// compared first: the attribute dispatch runs this for every attribute of every tag). The literal's
// length is known at compile time, so the comparison is a few loads rather than a library call.
template <size_t N>
inline bool XmlTextIs(std::string_view text, const char (&literal)[N]) {
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}
template <size_t N>
inline bool XmlTextIs(const CString& text, const char (&literal)[N]) {
    return XmlTextIs(std::string_view(text.str()), literal);
}

// The smallest archive form of one configuration element (name, value, ID, Descr), used to check
// child counts read from an archive.
enum : size_t { XML_CONFIG_ELEMENT_MIN_ARCHIVE = 7 };

template <class Make, class Add>
void CXmlConfigElement::LoadChildren(CArchive& ar, LONG count, Make make, Add add) {
    ar.CheckCount(count, XML_CONFIG_ELEMENT_MIN_ARCHIVE);
    for (LONG i = 0; i < count; ++i) {
        auto child = make();
        child->Serialize(ar);
        if (add(child.get()) >= 0) child.release();
    }
}
