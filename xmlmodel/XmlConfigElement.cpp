/*
 * Turns the parse events of a configuration document into a tree of elements whose children can be
 * found by ID. A start tag goes through DispatchStart, which enters the element, hands the tag to
 * the open child or counts it inside a skipped subtree; what is left over is a new child, which a
 * derived class can give to StartParsedChild. m_pActiveChild carries the events down to the open
 * child until OnEndElement clears it. The ID map and the child array describe the same children,
 * so adding and removing have to change both.
 */
#include "xmlmodel/XmlConfigElement.h"

#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------------------------
// CXmlIdMap

size_t CXmlIdMap::SlotOf(LONG id) const {
    // Fibonacci hashing spreads consecutive IDs over the table.
    const uint64_t hash = static_cast<uint64_t>(static_cast<uint32_t>(id)) * 0x9E3779B97F4A7C15ull;
    // The mask replaces a modulo and needs a table size that is a power of two; with 16 slots it
    // keeps four bits of the upper hash half. Negative IDs work too, since the hash starts from
    // their unsigned 32-bit pattern.
    return static_cast<size_t>(hash >> 32) & (m_nTableSize - 1);
}

// Probes from the home slot onwards. A free slot proves the ID absent, because Place takes the
// first free slot of the same run; the search ends because the table is at most half full.
bool CXmlIdMap::LookupInTable(LONG id, int* position) const {
    const size_t mask = m_nTableSize - 1;
    for (size_t slot = SlotOf(id);; slot = (slot + 1) & mask) {
        const Entry& entry = m_pTable[slot];
        if (entry.position < 0) return false;
        if (entry.id == id) {
            if (position != nullptr) *position = entry.position;
            return true;
        }
    }
}

// Neither looks for an equal ID nor counts: Insert has checked the ID before and raises m_nCount
// afterwards, while Rebuild sets the count itself.
void CXmlIdMap::Place(const Entry& entry) {
    const size_t mask = m_nTableSize - 1;
    size_t slot = SlotOf(entry.id);
    while (m_pTable[slot].position >= 0) slot = (slot + 1) & mask;
    m_pTable[slot] = entry;
}

// The size leaves room for one more entry at half load: 7 entries need 7 * 2 + 2 = 16 slots, 8
// need 18 and get 32. The new table is allocated before any field changes, so a failed allocation
// leaves the map as it was.
void CXmlIdMap::Rebuild(const Entry* list, int count) {
    unsigned size = 16;
    while (size < static_cast<unsigned>(count) * 2 + 2) size *= 2;
    std::unique_ptr<Entry[]> table(new Entry[size]);
    // new leaves the entries uninitialised, and Place recognises a free slot by its negative
    // position.
    for (unsigned i = 0; i < size; ++i) table[i] = Entry{0, -1};
    m_pTable = std::move(table);
    m_nTableSize = size;
    for (int i = 0; i < count; ++i) Place(list[i]);
    m_nCount = count;
}

std::vector<CXmlIdMap::Entry> CXmlIdMap::Entries() const {
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(m_nCount));
    // Without a table the pairs are derived from the count: 3 gives 0/0, 1/1 and 2/2.
    if (m_nTableSize == 0) {
        for (int i = 0; i < m_nCount; ++i) entries.push_back({static_cast<LONG>(i), i});
        return entries;
    }
    for (unsigned i = 0; i < m_nTableSize; ++i) {
        if (m_pTable[i].position >= 0) entries.push_back(m_pTable[i]);
    }
    return entries;
}

bool CXmlIdMap::Insert(LONG id, int position) {
    if (position < 0 || Contains(id)) return false;
    if (m_nTableSize == 0) {
        if (id == m_nCount && position == m_nCount) {  // still numbered by position
            ++m_nCount;
            return true;
        }
        // The first entry that breaks the numbering: with IDs 0, 1, 2 held, ID 7 at position 3
        // moves the three implied entries into a 16-slot table and is then placed below.
        const std::vector<Entry> entries = Entries();
        Rebuild(entries.data(), static_cast<int>(entries.size()));
    } else if (static_cast<size_t>(m_nCount + 1) * 2 > m_nTableSize) {
        // With 16 slots the ninth entry gets here (9 * 2 > 16), and the table grows to 32.
        const std::vector<Entry> entries = Entries();
        Rebuild(entries.data(), static_cast<int>(entries.size()));
    }
    Place({id, position});
    ++m_nCount;
    return true;
}

void CXmlIdMap::RemovePositions(int start, int count) {
    if (count <= 0 || start < 0) return;
    const long long end = static_cast<long long>(start) + count;
    if (m_nTableSize == 0 && end >= m_nCount) {  // the tail goes: the rest keeps its numbering
        if (start < m_nCount) m_nCount = start;
        return;
    }
    // The remaining entries are entered anew (linear probing cannot simply drop entries).
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(m_nCount));
    bool byPosition = true;
    // Removing position 1 from IDs 0, 1, 2, 3 moves ID 2 to position 1 and ID 3 to position 2;
    // they no longer equal their positions, so a table is needed.
    for (Entry entry : Entries()) {
        if (entry.position >= start && entry.position < end) continue;
        if (entry.position >= end) entry.position -= count;
        byPosition = byPosition && entry.id == entry.position;
        entries.push_back(entry);
    }
    // Distinct IDs that equal their positions, all below the count, are exactly 0 .. count - 1.
    for (const Entry& entry : entries) byPosition = byPosition && entry.position < static_cast<int>(entries.size());
    // The table can be given up again: IDs 0, 1, 9 without position 2 leave just 0 and 1.
    if (byPosition) {
        m_pTable.reset();
        m_nTableSize = 0;
        m_nCount = static_cast<int>(entries.size());
        return;
    }
    Rebuild(entries.data(), static_cast<int>(entries.size()));
}

void CXmlIdMap::RemoveAll() {
    m_nCount = 0;
    if (m_nTableSize != 0) {
        m_pTable.reset();
        m_nTableSize = 0;
    }
}

// ---------------------------------------------------------------------------------------------

BOOL IsXmlWhiteSpace(const CString& text) {
    const char* p = text.GetString();
    const char* end = p + text.GetLength();
    for (; p < end; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlConfigElement

CXmlConfigElement::CXmlConfigElement(const CString& name, LONG id, const CString& descr)
    : CXmlElement(name), m_strDescr(descr), m_nID(id) {
    // Its handlers and those of the configuration classes built on it pass the events of an open
    // child on unchanged (a refused subtree has no open child).
    m_bPassesEventsOn = true;
}

CXmlConfigElement::~CXmlConfigElement() {
    // Cleared first, as it may point to the refused child destroyed next or to one of the
    // children.
    m_pActiveChild = nullptr;
    m_pRefusedChild.reset();
    if (!m_arrChildren.empty()) CXmlConfigElement::DeleteChildren(TRUE);
}

CString CXmlConfigElement::GetAttributes(BOOL shortForm) const {
    CString text;
    text.Format("ID=\"%d\" Descr=\"%s\"", m_nID, XmlEscapeAttribute(m_strDescr).GetString());
    return text;
}

int CXmlConfigElement::AddChild(CXmlElement* child) {
    // The cast yields null for any other kind of element, which AddConfigChild answers with -1.
    return AddConfigChild(dynamic_cast<CXmlConfigElement*>(child));
}

int CXmlConfigElement::AddConfigChild(CXmlConfigElement* element) {
    if (element == nullptr || element == this) return -1;
    if (m_idMap.Contains(element->m_nID)) return -1;
    const int position = CXmlElement::AddChild(element);
    if (position < 0) return -1;
    try {
        m_idMap.Insert(element->m_nID, position);
    } catch (...) {
        // Takes the child out again, so array and map agree and the caller, who sees the
        // exception, still owns it.
        CXmlElement::RemoveChildren(position, 1);
        throw;
    }
    return position;
}

BOOL CXmlConfigElement::RemoveChildren(int start, int count) {
    // The sum is widened so that it cannot overflow. With 5 children, start 3 and count 2 pass (4
    // < 5), count 3 does not; an empty range right behind the last child passes.
    if (start < 0 || count < 0 || static_cast<long long>(start) + count - 1 >= GetChildCount()) return FALSE;
    // The map goes first because it may allocate: if that throws, both map and array are
    // unchanged.
    m_idMap.RemovePositions(start, count);
    return CXmlElement::RemoveChildren(start, count);
}

void CXmlConfigElement::RemoveAllChildren() {
    m_idMap.RemoveAll();
    CXmlElement::RemoveAllChildren();
}

void CXmlConfigElement::DeleteChildren(BOOL recursive) {
    m_idMap.RemoveAll();
    // The children are configuration elements, each of which deletes its own subtree when it is
    // destroyed: destroying them is the recursive deletion.
    for (CXmlElement*& child : m_arrChildren) {
        // The slot is emptied before the delete, so the array holds no dangling pointer while a
        // child's destructor runs.
        CXmlElement* doomed = child;
        child = nullptr;
        if (doomed == m_pActiveChild) m_pActiveChild = nullptr;
        delete doomed;
    }
    RemoveAllChildren();
}

BOOL CXmlConfigElement::DeleteChildrenAt(int start, int count) {
    if (start < 0 || count < 0 || static_cast<long long>(start) + count - 1 >= GetChildCount()) return FALSE;
    // The pointers are copied because the array closes up before the children are deleted. The
    // base RemoveChildren is called directly; the virtual one would cut the map a second time.
    std::vector<CXmlElement*> doomed(m_arrChildren.begin() + start, m_arrChildren.begin() + start + count);
    m_idMap.RemovePositions(start, count);
    CXmlElement::RemoveChildren(start, count);
    for (CXmlElement* child : doomed) delete child;
    return TRUE;
}

void CXmlConfigElement::Serialize(CArchive& ar) {
    CXmlElement::Serialize(ar);
    if (ar.IsStoring())
        ar << m_nID << m_strDescr;
    else
        ar >> m_nID >> m_strDescr;
}

void CXmlConfigElement::ResetParseState() {
    m_nSkipDepth = 0;
    if (m_pRefusedChild) {
        // Has to be tested before the reset, which destroys the object being compared. An accepted
        // child is left alone, as it belongs to the child array.
        if (m_pActiveChild == m_pRefusedChild.get()) m_pActiveChild = nullptr;
        m_pRefusedChild.reset();
    }
}

void CXmlConfigElement::Clear() {
    ResetParseState();
    CXmlElement::Clear();
}

bool CXmlConfigElement::DispatchStart(const CString& name, const CXmlAttributes& attributes, BOOL* result) {
    if (!m_bInside) {
        // A new start of the own tag must not inherit the skip depth or refused child of a parse
        // that broke off.
        if (name == m_strName) ResetParseState();
        *result = CXmlElement::OnStartElement(name, attributes);
        return true;
    }
    if (m_nSkipDepth > 0) {
        // For a refused A containing B the depth runs 1 at A, 2 at B, 1 at B's end and 0 at A's
        // end; names are not compared.
        ++m_nSkipDepth;
        *result = FALSE;
        return true;
    }
    if (m_pActiveChild != nullptr) {
        *result = m_pActiveChild->OnStartElement(name, attributes);
        return true;
    }
    return false;
}

BOOL CXmlConfigElement::StartParsedChild(CXmlConfigElement* child, const CString& name,
                                         const CXmlAttributes& attributes) {
    std::unique_ptr<CXmlConfigElement> owned(child);
    // The start tag is read before AddChild, since the ID that AddChild checks comes from its
    // attributes.
    const BOOL result = owned->OnStartElement(name, attributes);
    if (!owned->IsInside()) return result;  // it did not take the tag: nothing to keep
    if (AddChild(owned.get()) >= 0) {
        // Ownership passes to the child array only now; until here a refusal or an exception
        // leaves the child with owned.
        m_pActiveChild = owned.release();
    } else {
        // Refused (its ID is taken): it reads its own subtree and is discarded at its end tag.
        m_pRefusedChild = std::move(owned);
        m_pActiveChild = m_pRefusedChild.get();
    }
    return result;
}

BOOL CXmlConfigElement::SkipChildTag() {
    m_nSkipDepth = 1;
    return FALSE;
}

BOOL CXmlConfigElement::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    BOOL result = FALSE;
    if (DispatchStart(name, attributes, &result)) return result;
    return SkipChildTag();
}

BOOL CXmlConfigElement::OnEndElement(const CString& name) {
    if (!m_bInside) return FALSE;
    if (m_nSkipDepth > 0) {
        --m_nSkipDepth;
        return FALSE;
    }
    if (m_pActiveChild != nullptr) {
        CXmlElement* child = m_pActiveChild;
        const BOOL result = child->OnEndElement(name);
        // The child has seen its own end tag. An accepted child stays in the tree, a refused one
        // is destroyed, so child must not be used after this block.
        if (!child->IsInside()) {
            m_pActiveChild = nullptr;
            if (child == m_pRefusedChild.get()) m_pRefusedChild.reset();
        }
        return result;
    }
    if (name == m_strName) {
        m_bInside = FALSE;
        return TRUE;
    }
    return FALSE;
}

BOOL CXmlConfigElement::OnOwnCharacters(const CString& text) {
    if (IsXmlWhiteSpace(text)) return TRUE;
    return SetValue(text);
}

BOOL CXmlConfigElement::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    return OnOwnCharacters(text);
}

bool CXmlConfigElement::TakeConfigAttribute(std::string_view name, std::string_view value) {
    if (XmlTextIs(name, "ID")) {
        // XmlTextToInt gets no length, so the text must end in a zero byte; Descr below is copied
        // by its length.
        m_nID = XmlTextToInt(value.data());
        return true;
    }
    if (XmlTextIs(name, "Descr")) {
        m_strDescr.str().assign(value.data(), value.size());
        return true;
    }
    return false;
}

BOOL CXmlConfigElement::ParseAttribute(const CString& name, const CString& value) {
    return TakeConfigAttribute(name.str(), value.str()) ? TRUE : FALSE;
}

CXmlElement* CXmlConfigElement::GetChildByID(LONG id) const {
    int position = -1;
    if (!m_idMap.Lookup(id, &position)) return nullptr;
    return GetChild(position);
}

CXmlElement* CXmlConfigElement::GetChildByDescr(const CString& descr) const {
    // Descriptions are not keyed and may repeat, hence the scan in child order.
    for (CXmlElement* child : m_arrChildren) {
        const CXmlConfigElement* element = dynamic_cast<const CXmlConfigElement*>(child);
        if (element != nullptr && element->m_strDescr == descr) return child;
    }
    return nullptr;
}
