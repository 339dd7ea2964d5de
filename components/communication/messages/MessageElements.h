// Building blocks of the remote messages (control, data transfer, system information): a struct
// that skips what it does not know, an owning list of one kind of child, and the parser for
// documents that come from a PC program.
//
// Messages come from outside: a tag a message does not know is skipped with everything inside it
// (its text and its children never reach the message), and a document type declaration refuses
// the whole document.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// Parses a message received from a PC program into root (see CXmlSaxHandler::Parse): FALSE for a
// document that is not well-formed, is not of root's kind, nests too deep or declares a DTD.
BOOL ParseRemoteMessage(CXmlElement* root, const void* data, size_t length);
BOOL ParseRemoteMessage(CXmlElement* root, const CString& text);

// The attribute text ID="%s" of a text ID (escaped); with omitWhenEmpty an empty ID gives no text.
CString FormatIDAttribute(const CString& id, BOOL omitWhenEmpty);
// Reads the attribute "ID" into id (TRUE); any other attribute is not taken (FALSE).
BOOL ParseIDAttribute(const CString& name, const CString& value, CString& id);

// Takes the start tag it is handed and everything up to the matching end tag, and keeps nothing.
// An element hands it an unknown tag as its active child; the element's end-tag dispatch lets go
// of it once the subtree is closed.
class CXmlSkippedElement : public CXmlElement {
public:
    CXmlSkippedElement();
    ~CXmlSkippedElement() override;

    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL OnEndElement(const CString& name) override;
    BOOL OnCharacters(const CString& text) override;

private:
    int m_nDepth = 0;
};

// A struct element of the messages. A start tag that names a member feeds that member; any other
// tag is skipped with its subtree. The struct's own text (the line breaks between members) is not
// kept.
class CXmlMessageStruct : public CXmlStructElement {
public:
    explicit CXmlMessageStruct(const CString& name);
    ~CXmlMessageStruct() override;

    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL OnCharacters(const CString& text) override;

protected:
    // TRUE when the element writes something between its tags (a value or children).
    static BOOL HasContent(const CXmlElement& element) { return element.GetContentType() != XML_CONTENT_EMPTY; }
    // Children-only when any member has content, else an empty-element tag.
    int GetContentTypeOfMembersWithContent() const;
    // Writes the members that have content, CR LF between those written; bytes appended.
    int WriteMembersWithContent(CByteBuffer& out, int flags, int indent, CXmlElement* const* members, int count);
    // Hands a tag the struct does not take to the skipper.
    BOOL SkipElement(const CString& name, const CXmlAttributes& attributes);

private:
    CXmlSkippedElement m_Skipped;
};

// A struct identified by a number, ID="%d" (read by decimal conversion), with one text member.
class CXmlNumberedTextStruct : public CXmlMessageStruct {
public:
    CXmlNumberedTextStruct(const CString& name, const CString& memberName, LONG id, const CString& text);
    ~CXmlNumberedTextStruct() override;

    LONG GetID() const { return m_lID; }
    CString GetText() const { return m_Text.GetValue(); }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    LONG m_lID;
    CXmlElementString m_Text;
};

// A plain element whose children are of one kind T, created for its child tag while parsing;
// other tags are skipped. The list owns its children: clearing and destruction delete them.
class CXmlMessageList : public CXmlElement {
public:
    CXmlMessageList(const CString& name, const CString& childTag);
    ~CXmlMessageList() override;

    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL OnCharacters(const CString& text) override;

protected:
    // A new, empty child for the child tag.
    virtual CXmlElement* CreateChild() const = 0;
    // Takes a child read from a document that has just parsed its start tag. Base: appends it
    // (TRUE). A derived list may refuse it (FALSE): the child is then deleted and its content
    // skipped.
    virtual BOOL AcceptParsedChild(CXmlElement* child);

    BOOL SkipElement(const CString& name, const CXmlAttributes& attributes);

private:
    CString m_strChildTag;
    CXmlSkippedElement m_Skipped;
};

template <class T>
class CXmlMessageListOf : public CXmlMessageList {
public:
    CXmlMessageListOf(const CString& name, const CString& childTag) : CXmlMessageList(name, childTag) {}

    // The child at index as a T; NULL outside 0 .. count - 1.
    T* GetAt(int index) const { return static_cast<T*>(GetChild(index)); }
    // Appends the item; the list takes it. Its index, -1 for NULL.
    int Add(T* item) { return AddChild(item); }

protected:
    CXmlElement* CreateChild() const override { return new T(); }
};

// A list of T whose children are also found by their ID (T::GetID()). With bFirstWins a child
// whose ID is there already is refused (the first one counts; one read from a document is
// dropped with its content); otherwise it is appended and takes the ID over.
template <class T, class Key, bool bFirstWins>
class CXmlIndexedListOf : public CXmlMessageListOf<T> {
    using Base = CXmlMessageListOf<T>;

public:
    CXmlIndexedListOf(const CString& name, const CString& childTag) : Base(name, childTag) {}

    // Appends the item (the list takes it); its index, or -1 (the caller keeps it) for NULL or a
    // refused ID.
    int AddIndexed(T* item) {
        if (item == nullptr) return -1;
        if (bFirstWins && m_mapIndex.count(item->GetID()) != 0) return -1;
        const int index = this->AddChild(item);
        if (index >= 0) m_mapIndex[item->GetID()] = item;
        return index;
    }
    // NULL when no child has that ID.
    T* Find(const Key& id) const {
        const auto it = m_mapIndex.find(id);
        return it != m_mapIndex.end() ? it->second : nullptr;
    }

    BOOL RemoveChildren(int start, int count) override {
        const BOOL removed = Base::RemoveChildren(start, count);
        RebuildIndex();
        return removed;
    }
    void RemoveAllChildren() override {
        Base::RemoveAllChildren();
        m_mapIndex.clear();
    }
    void DeleteChildren(BOOL recursive) override {
        m_mapIndex.clear();
        Base::DeleteChildren(recursive);
    }

protected:
    BOOL AcceptParsedChild(CXmlElement* child) override { return AddIndexed(static_cast<T*>(child)) >= 0; }

private:
    void RebuildIndex() {
        m_mapIndex.clear();
        for (int i = 0; i < this->GetChildCount(); ++i) {
            T* item = this->GetAt(i);
            if (item == nullptr) continue;
            if (bFirstWins)
                m_mapIndex.emplace(item->GetID(), item);
            else
                m_mapIndex[item->GetID()] = item;
        }
    }

    std::unordered_map<Key, T*> m_mapIndex;
};
