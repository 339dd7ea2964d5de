/*
 * Parses, writes and archives a configuration tree made of a root, nodes, categories and
 * properties. Parse events enter at the root, which hands them to the node in m_pActiveChild while
 * one is open; the node and both category levels forward them through DispatchStart and create a
 * child for the tag they know. Writing runs down the tree with the reader's access level in the
 * flag bits, and the property category uses that level to choose its items. Serialize has a
 * storing and a loading branch with the same field order, so the two must change together. The
 * root also keeps an index from ID text to node, which has to follow its child list.
 */
#include "xmlmodel/XmlConfig.h"

#include <algorithm>
#include <memory>

namespace {

// The length excludes the terminating zero and is given by hand, so it must change with the text:
// " />" goes with 3, "\r\n" with 2.
void AppendLiteral(CByteBuffer& out, const char* text, int length) {
    out.Append(reinterpret_cast<const BYTE*>(text), length);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlInstanceCount

CXmlInstanceCount::CXmlInstanceCount(LONG readLevel, LONG writeLevel, LONG min, LONG max, BOOL standAlone)
    : CXmlElement("InstanceCount"),
      m_nReadLevel(readLevel),
      m_nWriteLevel(writeLevel),
      m_bStandAlone(standAlone),
      m_nMax(max),
      m_nMin(min) {}

CXmlInstanceCount::~CXmlInstanceCount() = default;

// Sets two views of the same owner: the typed pointer through which OnCharacters reaches the
// category, and the general parent link. Neither owns anything; the category holds this element.
void CXmlInstanceCount::SetCategory(CXmlPropertyCategory* category) {
    m_pCategory = category;
    m_pParent = category;
}

// One element serves each InstanceCount tag its category meets. If m_bInside were still TRUE from
// an unfinished parse, the next start tag would be counted as a refused child instead of opening
// the element.
void CXmlInstanceCount::ResetParseState() {
    m_bInside = FALSE;
    m_pActiveChild = nullptr;
    m_nSkipDepth = 0;
}

void CXmlInstanceCount::SetAccessAndRange(LONG readLevel, LONG writeLevel, LONG min, LONG max) {
    m_nReadLevel = readLevel;
    m_nWriteLevel = writeLevel;
    m_nMin = min;
    m_nMax = max;
}

CString CXmlInstanceCount::GetAttributes(BOOL shortForm) const {
    if (shortForm) return CString();
    CString text;
    text.Format("Min=\"%d\" Max=\"%d\" Access=\"%s\"", m_nMin, m_nMax,
                FormatAccessText(m_nReadLevel, m_nWriteLevel).GetString());
    return text;
}

int CXmlInstanceCount::Write(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    // The tag is left open here because its ending depends on the flags: with a count of 3, either
    // " />" or ">3</InstanceCount>" follows.
    AppendStartTagOpen(out, flags, indent);
    if (flags & XML_WRITE_STRUCTURE_ONLY) {
        AppendLiteral(out, " />", 3);
    } else {
        CString text;
        text.Format(">%d</", m_nCount);
        AppendText(out, text);
        AppendText(out, GetName());
        AppendLiteral(out, ">", 1);
    }
    // Only an element written at the outermost level ends its own line. For a nested one the
    // category puts the break between items.
    if (indent == 0) AppendLiteral(out, "\r\n", 2);
    return out.GetLength() - before;
}

void CXmlInstanceCount::Serialize(CArchive& ar) {
    CXmlElement::Serialize(ar);
    if (ar.IsStoring()) {
        ar << m_nCount << static_cast<int>(m_bStandAlone) << m_nReadLevel << m_nWriteLevel << m_nMax << m_nMin
           << static_cast<int>(m_bChanged);
    } else {
        int standAlone = 0;
        int changed = 0;
        // Max comes before Min, as in the storing branch. The two flags were stored as ints and
        // are therefore read through int locals.
        ar >> m_nCount >> standAlone >> m_nReadLevel >> m_nWriteLevel >> m_nMax >> m_nMin >> changed;
        m_bStandAlone = standAlone;
        m_bChanged = changed;
    }
}

BOOL CXmlInstanceCount::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    if (!m_bInside) {
        // A depth left from an earlier parse would make OnEndElement swallow the end tag of the
        // element that opens now.
        if (name == m_strName) m_nSkipDepth = 0;
        return CXmlElement::OnStartElement(name, attributes);
    }
    // Counts the open tags below this element. For a child holding one nested tag the depth goes
    // 1, 2, 1, 0, and only then can an end tag close the element itself.
    ++m_nSkipDepth;
    return FALSE;
}

BOOL CXmlInstanceCount::OnEndElement(const CString& name) {
    if (!m_bInside) return FALSE;
    // Names are not compared while skipping, so even a refused child that is itself called
    // InstanceCount cannot close this element early.
    if (m_nSkipDepth > 0) {
        --m_nSkipDepth;
        return FALSE;
    }
    if (name != m_strName) return FALSE;
    m_bInside = FALSE;
    return TRUE;
}

BOOL CXmlInstanceCount::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_nSkipDepth > 0) return TRUE;  // text of a refused child tag
    if (m_pCategory == nullptr) return FALSE;
    // Goes through the category rather than StoreCount, so that the limits are checked and the
    // properties get the new number of instances.
    return m_pCategory->SetInstanceCount(XmlTextToInt(text.GetString()), TRUE);
}

BOOL CXmlInstanceCount::ParseAttribute(const CString& name, const CString& value) {
    if (XmlTextIs(name, "StandAlone")) {
        m_bStandAlone = XmlTextIs(value, "true") ? TRUE : FALSE;
    } else if (XmlTextIs(name, "Min") || XmlTextIs(name, "RangeMin")) {
        m_nMin = XmlTextToInt(value.GetString());
    } else if (XmlTextIs(name, "Max") || XmlTextIs(name, "RangeMax")) {
        m_nMax = XmlTextToInt(value.GetString());
    } else if (XmlTextIs(name, "Access") || XmlTextIs(name, "AccessLevel")) {
        ParseAccessText(value, &m_nReadLevel, &m_nWriteLevel, &m_bStandAlone);
    } else {
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlPropertyCategory

CXmlPropertyCategory::CXmlPropertyCategory(LONG id, const CString& descr, BOOL multiInstance)
    : CXmlConfigElement("PropertyCategory", id, descr) {
    // Without this element the category is single-instance and GetInstanceCount answers 1.
    if (multiInstance) SetMultiInstance(TRUE);
}

CXmlPropertyCategory::~CXmlPropertyCategory() {
    // The active child can be a property that is about to be deleted or the instance count, so the
    // pointer is dropped before either goes.
    m_pActiveChild = nullptr;
    if (!m_arrChildren.empty()) DeleteChildren(TRUE);
}

CXmlInstanceCount* CXmlPropertyCategory::SetMultiInstance(BOOL multiInstance) {
    if (!multiInstance) {
        SetInstanceCountElement(nullptr);
    } else if (!m_pInstanceCount) {
        // A new element starts with a count of 0, so a property added through AddChild gets 0
        // instances until SetInstanceCount stores another number. An element that already exists
        // is kept with its count.
        SetInstanceCountElement(new CXmlInstanceCount(1, -1, 0, 255, FALSE));
    }
    return m_pInstanceCount.get();
}

void CXmlPropertyCategory::SetInstanceCountElement(CXmlInstanceCount* element) {
    // Resetting the smart pointer with the element it already holds would destroy that element and
    // leave a dangling pointer, so this case only renews the link.
    if (element == m_pInstanceCount.get()) {
        if (element != nullptr) element->SetCategory(this);
        return;
    }
    // The parser may be inside the element that is about to be destroyed. Without this step the
    // next event would be sent to freed memory.
    if (m_pActiveChild != nullptr && m_pActiveChild == m_pInstanceCount.get()) m_pActiveChild = nullptr;
    m_pInstanceCount.reset(element);
    if (element != nullptr) element->SetCategory(this);
}

BOOL CXmlPropertyCategory::SetInstanceCount(int count, BOOL changed) {
    if (!m_pInstanceCount) return FALSE;
    // The count is tested against these fixed limits, not against the element's Min and Max. A
    // refused count leaves the old count, the flag and the properties as they were.
    if (count < 0 || count > XML_MAX_INSTANCE_COUNT) return FALSE;
    const LONG previous = m_pInstanceCount->GetCount();
    m_pInstanceCount->StoreCount(count, changed);
    // Setting 3 over 3 still updates the changed flag but does not touch the properties; setting 3
    // over 2 passes 3 to each of them.
    if (count != previous) {
        for (int i = 0; i < GetChildCount(); ++i) GetProperty(i)->SetInstanceCount(count);
    }
    return TRUE;
}

// Shared by AddChild and by loading. It links the property only once it has been accepted, and
// leaves its instances alone, which is why loading calls this and not AddChild.
int CXmlPropertyCategory::AttachProperty(CXmlProperty* property) {
    const int position = AddConfigChild(property);
    if (position >= 0) property->m_pCategory = this;
    return position;
}

int CXmlPropertyCategory::AddChild(CXmlElement* child) {
    CXmlProperty* property = dynamic_cast<CXmlProperty*>(child);
    // The cast gives null for a null child as well as for an element of another type, so both are
    // refused here.
    if (property == nullptr) return -1;
    const int position = AttachProperty(property);
    property->SetInstanceCount(GetInstanceCount());
    return position;
}

CString CXmlPropertyCategory::GetAttributes(BOOL shortForm) const {
    CString text = CXmlConfigElement::GetAttributes(shortForm);
    // Appended in the short form too.
    if (m_pInstanceCount) text += " MultiInstance=\"true\"";
    return text;
}

BOOL CXmlPropertyCategory::ParseAttribute(const CString& name, const CString& value) {
    // The base class has the first choice of names; only those it does not take are compared here.
    if (CXmlConfigElement::ParseAttribute(name, value)) return TRUE;
    if (XmlTextIs(name, "MultiInstance")) {
        // Attributes arrive with the start tag, so the instance-count element exists before an
        // InstanceCount child tag is met. A value other than true removes the element again.
        SetMultiInstance(XmlTextIs(value, "true") ? TRUE : FALSE);
        return TRUE;
    }
    return FALSE;
}

BOOL CXmlPropertyCategory::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    BOOL result = FALSE;
    // A true answer means the event has been dealt with and result holds the reply. The code below
    // therefore sees only tags directly inside this category.
    if (DispatchStart(name, attributes, &result)) return result;
    if (XmlTextIs(name, "Property")) {
        CXmlProperty* property = new CXmlProperty();
        result = StartParsedChild(property, name, attributes);
        // Compares the pointer without dereferencing it: the property is used further only once it
        // is known to be the open child.
        if (m_pActiveChild != property) return result;
        // An empty string property has a value: the empty text.
        if ((!IsMultiInstance() || GetInstanceCount() == 1) && property->GetType() == VT_BSTR)
            property->ExpectText(0);
        return result;
    }
    // Without MultiInstance="true" on the category tag there is no element to fill, and the tag is
    // skipped like an unknown one.
    if (XmlTextIs(name, "InstanceCount") && m_pInstanceCount) {
        m_pInstanceCount->ResetParseState();
        result = m_pInstanceCount->OnStartElement(name, attributes);
        // The element is not in the child list, so it is made the active child by hand. If it did
        // not open, later events stay with the category.
        if (m_pInstanceCount->IsInside()) m_pActiveChild = m_pInstanceCount.get();
        return result;
    }
    return SkipChildTag();
}

// Has to apply the same level tests as WriteChildren, or a category could be written with nothing
// between its tags. At level 2, items with read levels 3 and 5 give false; one more with read
// level 2 gives true.
bool CXmlPropertyCategory::HasReadableItems(int level) const {
    if (m_pInstanceCount && level >= m_pInstanceCount->GetReadLevel()) return true;
    for (int i = 0; i < GetChildCount(); ++i) {
        if (level >= GetProperty(i)->GetReadLevel()) return true;
    }
    return false;
}

int CXmlPropertyCategory::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int level = XmlAccessLevelFromFlags(flags);
    const int before = out.GetLength();
    bool anyWritten = false;
    auto writeItem = [&](CXmlElement* item) {
        // The item is written first and the break is put in front of it afterwards, at the
        // remembered position. If the second of three items writes nothing, there is still just
        // one break between the first and the third, and none at the end.
        const int at = out.GetLength();
        if (item->Write(out, flags, indent) <= 0) return;
        if (anyWritten) InsertLineBreak(out, at);
        anyWritten = true;
    };
    // Comes before the properties because parsing needs the count early: OnStartElement looks at
    // it when a Property tag opens.
    if (m_pInstanceCount && level >= m_pInstanceCount->GetReadLevel()) writeItem(m_pInstanceCount.get());
    for (int i = 0; i < GetChildCount(); ++i) {
        CXmlProperty* property = GetProperty(i);
        if (level >= property->GetReadLevel()) writeItem(property);
    }
    return out.GetLength() - before;
}

int CXmlPropertyCategory::Write(CByteBuffer& out, int flags, int indent) {
    // A category none of whose items may be read leaves no trace, not even an empty line.
    if (!HasReadableItems(XmlAccessLevelFromFlags(flags))) return 0;
    const int before = out.GetLength();
    AppendStartTagOpen(out, flags, indent);
    AppendLiteral(out, ">\r\n", 3);
    WriteChildren(out, flags, indent + 1);
    AppendEndTagLine(out, indent);
    if (indent == 0) AppendLiteral(out, "\r\n", 2);
    return out.GetLength() - before;
}

void CXmlPropertyCategory::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        CXmlConfigElement::Serialize(ar);
        ar << static_cast<int>(m_pInstanceCount ? 1 : 0);
        if (m_pInstanceCount) m_pInstanceCount->Serialize(ar);
        ar << static_cast<LONG>(GetChildCount());
        for (int i = 0; i < GetChildCount(); ++i) GetProperty(i)->Serialize(ar);
        return;
    }
    // The old properties go before any field is read, so that loaded ones are not mixed with them.
    DeleteChildren(TRUE);
    CXmlConfigElement::Serialize(ar);
    int multiInstance = 0;
    ar >> multiInstance;
    if (multiInstance == 1) {
        // The smart pointer frees the element if reading throws; the category takes it only when
        // it is complete. The constructor values do not matter here, since Serialize overwrites
        // the levels, the range and the flag.
        auto element = std::make_unique<CXmlInstanceCount>(1, -1, 0, 255, FALSE);
        element->Serialize(ar);
        SetInstanceCountElement(element.release());
    }
    LONG count = 0;
    ar >> count;
    // Loaded properties keep the instances they archived.
    LoadChildren(
        ar, count, [] { return std::make_unique<CXmlProperty>(); },
        [this](CXmlProperty* property) { return AttachProperty(property); });
}

// ---------------------------------------------------------------------------------------------
// CXmlConfigCategory

CXmlConfigCategory::CXmlConfigCategory(LONG id, const CString& descr)
    : CXmlConfigElement("ConfigCategory", id, descr) {}

CXmlConfigCategory::~CXmlConfigCategory() {
    m_pActiveChild = nullptr;
    if (!m_arrChildren.empty()) DeleteChildren(TRUE);
}

int CXmlConfigCategory::AddChild(CXmlElement* child) {
    // An element of another type becomes null in the cast, and the refusal is left to
    // AddConfigChild.
    return AddConfigChild(dynamic_cast<CXmlPropertyCategory*>(child));
}

BOOL CXmlConfigCategory::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    BOOL result = FALSE;
    if (DispatchStart(name, attributes, &result)) return result;
    // The new category starts with ID -1, no description and a single instance; the attributes
    // passed along then fill it.
    if (XmlTextIs(name, "PropertyCategory"))
        return StartParsedChild(new CXmlPropertyCategory(-1, CString(), FALSE), name, attributes);
    return SkipChildTag();
}

void CXmlConfigCategory::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        CXmlConfigElement::Serialize(ar);
        ar << static_cast<LONG>(GetChildCount());
        // The static cast inside GetPropertyCategory relies on AddChild and loading putting
        // nothing but property categories into the list.
        for (int i = 0; i < GetChildCount(); ++i) GetPropertyCategory(i)->Serialize(ar);
        return;
    }
    DeleteChildren(TRUE);
    CXmlConfigElement::Serialize(ar);
    LONG count = 0;
    ar >> count;
    LoadChildren(
        ar, count, [] { return std::make_unique<CXmlPropertyCategory>(-1, CString(), FALSE); },
        [this](CXmlPropertyCategory* category) { return AddConfigChild(category); });
}

// ---------------------------------------------------------------------------------------------
// CXmlNodeConfig

CXmlNodeConfig::CXmlNodeConfig()
    : CXmlNodeConfig(CString(), CString(), CString(), CString(), CString("0"), 0, FALSE, 0, -1) {}

// The node's own members have no default values in the class, so a new one must be initialised
// here. The constructor without arguments delegates to this one.
CXmlNodeConfig::CXmlNodeConfig(const CString& nodeID, const CString& descr, const CString& prodName,
                               const CString& prodNo, const CString& serialNo, LONG address, BOOL isSensor,
                               LONG configVer, LONG nodeTypeID)
    : CXmlConfigElement("NodeConfig", -1, descr),
      m_strNodeID(nodeID),
      m_strSerialNo(serialNo),
      m_strProdNo(prodNo),
      m_strProdName(prodName),
      m_nAddress(address),
      m_nConfigVer(configVer),
      m_bIsSensor(isSensor),
      m_nNodeTypeID(nodeTypeID),
      m_strProtocolVer("4") {}

CXmlNodeConfig::~CXmlNodeConfig() {
    m_pActiveChild = nullptr;
    if (!m_arrChildren.empty()) DeleteChildren(TRUE);
}

CString CXmlNodeConfig::GetAttributes(BOOL shortForm) const {
    CString text("ID=\"");
    text += XmlEscapeAttribute(m_strNodeID);
    text += '"';
    if (shortForm) return text;
    // Texts are escaped so that a quote or an ampersand in them cannot break the attribute; the
    // temporary copies live until the statement ends, so their pointers stay valid for the call.
    // The address is not written, although ParseAttribute reads it as "Adr" and the archive
    // carries it.
    text.AppendFormat(" Descr=\"%s\" ProdName=\"%s\" ProdNo=\"%s\" SerialNo=\"%s\" ProtocolVer=\"%d\" ConfigVer=\"%d\"",
                      XmlEscapeAttribute(m_strDescr).GetString(), XmlEscapeAttribute(m_strProdName).GetString(),
                      XmlEscapeAttribute(m_strProdNo).GetString(), XmlEscapeAttribute(m_strSerialNo).GetString(), 4,
                      m_nConfigVer);
    if (m_bIsSensor) text += " IsSensor=\"true\"";
    // Written with a blank between the name and the equals sign, as readers of it expect.
    if (m_nNodeTypeID >= 0) text.AppendFormat(" NodeTypeID =\"%d\"", m_nNodeTypeID);
    return text;
}

int CXmlNodeConfig::AddChild(CXmlElement* child) { return AddConfigChild(dynamic_cast<CXmlConfigCategory*>(child)); }

BOOL CXmlNodeConfig::ParseAttribute(const CString& name, const CString& value) {
    if (XmlTextIs(name, "ID")) {
        // The ID goes into the text member, and the numeric ID of the base stays -1. This method
        // never calls the base version, so Descr has to be handled here as well.
        m_strNodeID = value;
    } else if (XmlTextIs(name, "Descr")) {
        m_strDescr = value;
    } else if (XmlTextIs(name, "Adr")) {
        m_nAddress = XmlTextToInt(value.GetString());
    } else if (XmlTextIs(name, "ProdName")) {
        m_strProdName = value;
    } else if (XmlTextIs(name, "ProdNo")) {
        m_strProdNo = value;
    } else if (XmlTextIs(name, "SerialNo")) {
        m_strSerialNo = value;
    } else if (XmlTextIs(name, "ProtocolVer")) {
        m_strProtocolVer = value;
    } else if (XmlTextIs(name, "ConfigVer")) {
        m_nConfigVer = XmlTextToInt(value.GetString());
    } else if (XmlTextIs(name, "IsSensor")) {
        m_bIsSensor = XmlTextIs(value, "true") ? TRUE : FALSE;
    } else if (XmlTextIs(name, "NodeTypeID")) {
        m_nNodeTypeID = XmlTextToInt(value.GetString());
    } else {
        return FALSE;
    }
    return TRUE;
}

BOOL CXmlNodeConfig::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    BOOL result = FALSE;
    if (DispatchStart(name, attributes, &result)) return result;
    if (XmlTextIs(name, "ConfigCategory"))
        return StartParsedChild(new CXmlConfigCategory(-1, CString()), name, attributes);
    return SkipChildTag();
}

void CXmlNodeConfig::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        CXmlConfigElement::Serialize(ar);
        // This order differs from that of the constructor and of the members. The child count
        // comes last, directly before the children it counts.
        ar << m_strNodeID << m_strProdName << m_strProdNo << m_strSerialNo << m_nAddress
           << static_cast<int>(m_bIsSensor) << m_nConfigVer << m_strProtocolVer << m_nNodeTypeID
           << static_cast<LONG>(GetChildCount());
        for (int i = 0; i < GetChildCount(); ++i) GetConfigCategory(i)->Serialize(ar);
        return;
    }
    DeleteChildren(TRUE);
    CXmlConfigElement::Serialize(ar);
    int isSensor = 0;
    ar >> m_strNodeID >> m_strProdName >> m_strProdNo >> m_strSerialNo >> m_nAddress >> isSensor >> m_nConfigVer >>
        m_strProtocolVer >> m_nNodeTypeID;
    m_bIsSensor = isSensor;
    LONG count = 0;
    ar >> count;
    LoadChildren(
        ar, count, [] { return std::make_unique<CXmlConfigCategory>(-1, CString()); },
        [this](CXmlConfigCategory* category) { return AddConfigChild(category); });
}

CXmlProperty* CXmlNodeConfig::GetPropertyByIDs(LONG configCategoryID, LONG propertyCategoryID,
                                               LONG propertyID) const {
    // Each step looks up a numeric ID in the element found before. A dynamic cast of null is null,
    // so a missing ID and a child of the wrong type leave by the same return. In a tree with the
    // header's sample, the IDs 0, 0, 0 lead to "Product Name".
    const CXmlConfigCategory* configCategory = dynamic_cast<CXmlConfigCategory*>(GetChildByID(configCategoryID));
    if (configCategory == nullptr) return nullptr;
    const CXmlPropertyCategory* propertyCategory =
        dynamic_cast<CXmlPropertyCategory*>(configCategory->GetChildByID(propertyCategoryID));
    if (propertyCategory == nullptr) return nullptr;
    return dynamic_cast<CXmlProperty*>(propertyCategory->GetChildByID(propertyID));
}

// ---------------------------------------------------------------------------------------------
// CXmlConfig

CXmlConfig::CXmlConfig()
    : CXmlElement("Config"), m_time(CSystemTime::GetCurrentTime()), m_strNamespace(XmlNamespaceURI(XML_CONFIG_SCHEMA)) {
    m_bPassesEventsOn = true;  // its handlers pass the events of an open node on unchanged
}

CXmlConfig::~CXmlConfig() {
    m_pActiveChild = nullptr;
    // During destruction the call reaches this class's own override, which also empties the index.
    if (!m_arrChildren.empty()) DeleteChildren(TRUE);
}

// The key is a copy of the ID at this moment. SetNodeID does not move the entry, so a node needs
// its final ID before it is added.
void CXmlConfig::IndexNode(CXmlNodeConfig* node) { m_nodeIndex[node->GetNodeID()] = node; }

// Reads the child list, so it must run before the nodes are taken out, and with a range already
// checked.
void CXmlConfig::UnindexRange(int start, int count) {
    if (count <= 0 || m_nodeIndex.empty()) return;
    const auto first = m_arrChildren.begin() + start;
    const auto last = first + count;
    for (auto it = m_nodeIndex.begin(); it != m_nodeIndex.end();) {
        // Compares nodes rather than IDs, because two nodes may share an ID. If nodes 0 and 1 are
        // both "A", the entry points at node 1: removing node 0 keeps it, removing node 1 erases
        // it, and node 0 is not entered in its place.
        if (std::find(first, last, it->second) != last)
            it = m_nodeIndex.erase(it);
        else
            ++it;
    }
}

int CXmlConfig::AddChild(CXmlElement* child) {
    CXmlNodeConfig* node = dynamic_cast<CXmlNodeConfig*>(child);
    if (node == nullptr) return -1;
    const int position = CXmlElement::AddChild(child);
    if (position < 0) return -1;
    try {
        IndexNode(node);
    } catch (...) {
        // If the index cannot take the entry, the node leaves the list again, so that list and
        // index agree. The caller still owns the node when the exception arrives, and would
        // otherwise free one that the list still holds.
        CXmlElement::RemoveChildren(position, 1);
        throw;
    }
    return position;
}

int CXmlConfig::AddNodeConfig(CXmlNodeConfig* node) { return AddChild(node); }

CXmlNodeConfig* CXmlConfig::GetNodeConfig(const CString& nodeID) const {
    const auto it = m_nodeIndex.find(nodeID);
    return it == m_nodeIndex.end() ? nullptr : it->second;
}

BOOL CXmlConfig::RemoveChildren(int start, int count) {
    // With 4 children, start 2 and count 2 end at position 3 and pass, while start 3 and count 2
    // end at 4 and are refused. The sum is formed in 64 bits so that a huge count cannot overflow.
    // The check stands here because UnindexRange builds iterators from these numbers.
    if (start < 0 || count < 0 || static_cast<long long>(start) + count - 1 >= GetChildCount()) return FALSE;
    UnindexRange(start, count);
    return CXmlElement::RemoveChildren(start, count);
}

void CXmlConfig::RemoveAllChildren() {
    m_nodeIndex.clear();
    CXmlElement::RemoveAllChildren();
}

void CXmlConfig::DeleteChildren(BOOL recursive) {
    // Emptied first, so that the index never points at deleted nodes.
    m_nodeIndex.clear();
    CXmlElement::DeleteChildren(recursive);
}

CString CXmlConfig::GetAttributes(BOOL shortForm) const {
    CString text;
    // The short form makes no difference here: the root writes all three attributes in both.
    text.Format("ID=\"%s\" Time=\"%s\" xmlns=\"%s\"", XmlEscapeAttribute(m_strID).GetString(),
                m_time.FormatISO8601(TRUE).GetString(), XmlEscapeAttribute(m_strNamespace).GetString());
    return text;
}

BOOL CXmlConfig::ParseAttribute(const CString& name, const CString& value) {
    if (XmlTextIs(name, "ID")) {
        m_strID = value;
        return TRUE;
    }
    if (XmlTextIs(name, "Time")) return m_time.ParseISO8601(value);
    // An xmlns attribute ends up here too, so parsing a document does not change the stored
    // namespace.
    return FALSE;
}

void CXmlConfig::Clear() {
    m_nSkipDepth = 0;
    CXmlElement::Clear();
    m_nodeIndex.clear();
}

BOOL CXmlConfig::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    if (!m_bInside) {
        if (name == m_strName) m_nSkipDepth = 0;
        return CXmlElement::OnStartElement(name, attributes);
    }
    // Skipping begins only when no node is open, so a positive depth and an active child do not
    // occur together during a parse.
    if (m_nSkipDepth > 0) {
        ++m_nSkipDepth;
        return FALSE;
    }
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnStartElement(name, attributes);
    if (!XmlTextIs(name, "NodeConfig")) {
        m_nSkipDepth = 1;  // refused together with its subtree
        return FALSE;
    }
    auto node = std::make_unique<CXmlNodeConfig>();
    // The node reads its attributes before it is added, since the index would otherwise file it
    // under an empty ID. Until it is in the tree the smart pointer owns it, and a node that did
    // not open is freed on return.
    const BOOL result = node->OnStartElement(name, attributes);
    if (!node->IsInside()) return result;
    AddNodeConfig(node.get());  // keyed by the ID its attributes gave it
    m_pActiveChild = node.release();
    return result;
}

BOOL CXmlConfig::OnEndElement(const CString& name) {
    if (!m_bInside) return FALSE;
    if (m_nSkipDepth > 0) {
        --m_nSkipDepth;
        return FALSE;
    }
    if (m_pActiveChild != nullptr) {
        CXmlElement* child = m_pActiveChild;
        const BOOL result = child->OnEndElement(name);
        // The node itself tells whether the tag was its own. After the end tag of a property
        // inside it the node is still open and stays active; after its own end tag the root
        // receives the events again.
        if (!child->IsInside()) m_pActiveChild = nullptr;
        return result;
    }
    if (name != m_strName) return FALSE;
    m_bInside = FALSE;
    return TRUE;
}

BOOL CXmlConfig::OnCharacters(const CString& text) {
    if (!m_bInside) return FALSE;
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnCharacters(text);
    if (IsXmlWhiteSpace(text)) return TRUE;  // layout between the nodes
    return SetValue(text);
}

int CXmlConfig::WriteChildren(CByteBuffer& out, int flags, int indent) {
    // Only the low four bits of the level fit the field: level 2 becomes 2 shifted by 8, which is
    // 512, and level 18 is cut to 2 as well. XmlAccessLevelFromFlags takes the level out again in
    // the property category.
    return CXmlElement::WriteChildren(out, flags | ((m_nAccessLevel & 15) << XML_WRITE_ACCESS_SHIFT), indent);
}

void CXmlConfig::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        CXmlElement::Serialize(ar);
        // The namespace and the access level are not archived, so after loading they keep the
        // values this object had before.
        ar << static_cast<LONG>(1) << m_strID;
        m_time.Serialize(ar);
        ar << static_cast<LONG>(GetChildCount());
        for (int i = 0; i < GetChildCount(); ++i) GetNodeConfigAt(i)->Serialize(ar);
        return;
    }
    // The pointer may refer to a node that the next line deletes.
    m_pActiveChild = nullptr;
    DeleteChildren(TRUE);
    CXmlElement::Serialize(ar);
    LONG version = 0;
    ar >> version >> m_strID;  // the version is not checked
    m_time.Serialize(ar);
    LONG count = 0;
    ar >> count;
    ar.CheckCount(count, XML_CONFIG_ELEMENT_MIN_ARCHIVE);
    for (LONG i = 0; i < count; ++i) {
        auto node = std::make_unique<CXmlNodeConfig>();
        // Loaded before it is added, because the index needs the archived ID. A node that fails to
        // load or is not accepted is freed by the smart pointer.
        node->Serialize(ar);
        if (AddNodeConfig(node.get()) >= 0) node.release();
    }
}
