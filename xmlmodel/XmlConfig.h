// The configuration document: one "Config" root (CXmlConfig) holding one "NodeConfig"
// (CXmlNodeConfig) per configurable node; a node's settings are grouped as "ConfigCategory"
// (CXmlConfigCategory) > "PropertyCategory" (CXmlPropertyCategory) > "Property" (CXmlProperty,
// XmlProperty.h). A multi-instance property category holds an "InstanceCount" element
// (CXmlInstanceCount) and all its properties hold that many instances.
//
// Writing honours access levels: CXmlConfig puts its access level into bits 8 to 11 of the writer
// flags, and a property category writes its instance count and each property only when that level
// is at least the item's read level. A category with nothing readable writes nothing at all.
//
//   <Config ID="..." Time="2024-05-06T07:08:09.010Z" xmlns="http://.../RTConfigSchema">
//   	<NodeConfig ID="X" Descr="..." ProdName="..." ProdNo="..." SerialNo="..." ProtocolVer="4"
//   	            ConfigVer="0" IsSensor="true" NodeTypeID ="5">   (one line)
//   		<ConfigCategory ID="0" Descr="Factory Maintenance">
//   			<PropertyCategory ID="0" Descr="Mandatory">
//   				<Property ID="0" Descr="Product Name" Type="VT_BSTR" Access="R1">...</Property>
//   			</PropertyCategory>
//   		</ConfigCategory>
//   	</NodeConfig>
//   </Config>
//
// Trees cross component boundaries through their archive form (StoreVARClass/RetrieveVARClass).
#pragma once

#include <memory>
#include <unordered_map>

#include "common/ByteBuffer.h"
#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlConfigElement.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlProperty.h"

// The configuration document's schema name; its namespace URI is XmlNamespaceURI(XML_CONFIG_SCHEMA).
#define XML_CONFIG_SCHEMA "RTConfigSchema"

class CXmlConfig;
class CXmlNodeConfig;
class CXmlConfigCategory;
class CXmlPropertyCategory;

// ---------------------------------------------------------------------------------------------
// "InstanceCount": the instance count of a multi-instance property category, with its range and
// access levels. Owned by its category, which is its parent; never a child.
class CXmlInstanceCount : public CXmlElement {
public:
    CXmlInstanceCount(LONG readLevel = 1, LONG writeLevel = -1, LONG min = 0, LONG max = 255,
                      BOOL standAlone = FALSE);
    ~CXmlInstanceCount() override;

    // Tabs, "<InstanceCount", the attributes, then " />" in structure-only writes, else
    // ">count</InstanceCount>".
    int Write(CByteBuffer& out, int flags, int indent) override;
    // Short form: empty. Otherwise Min="%d" Max="%d" Access="R..".
    CString GetAttributes(BOOL shortForm) const override;
    // Name, value, then count, StandAlone, read level, write level, Max, Min, changed (32 bits each).
    void Serialize(CArchive& ar) override;
    // The text as a decimal integer becomes the count through the category's SetInstanceCount
    // (changed). FALSE without a category.
    BOOL OnCharacters(const CString& text) override;
    // Child tags are refused and skipped (the element holds text only).
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL OnEndElement(const CString& name) override;
    // "StandAlone", "Min"/"RangeMin", "Max"/"RangeMax", "Access"/"AccessLevel".
    BOOL ParseAttribute(const CString& name, const CString& value) override;

    // Overwrites the levels and the range.
    void SetAccessAndRange(LONG readLevel, LONG writeLevel, LONG min, LONG max);

    LONG GetCount() const { return m_nCount; }
    BOOL IsChanged() const { return m_bChanged; }
    LONG GetReadLevel() const { return m_nReadLevel; }
    LONG GetWriteLevel() const { return m_nWriteLevel; }
    LONG GetMin() const { return m_nMin; }
    LONG GetMax() const { return m_nMax; }
    BOOL GetStandAlone() const { return m_bStandAlone; }
    void SetStandAlone(BOOL value) { m_bStandAlone = value; }
    CXmlPropertyCategory* GetCategory() const { return m_pCategory; }

private:
    friend class CXmlPropertyCategory;
    // The count and flag as the category stores them (no property is resized here).
    void StoreCount(LONG count, BOOL changed) {
        m_nCount = count;
        m_bChanged = changed;
    }
    void SetCategory(CXmlPropertyCategory* category);
    // Forgets the parse state of an earlier, unfinished parse.
    void ResetParseState();

    LONG m_nReadLevel;
    LONG m_nWriteLevel;
    BOOL m_bStandAlone;
    LONG m_nMax;
    LONG m_nMin;
    LONG m_nCount = 0;
    BOOL m_bChanged = FALSE;
    CXmlPropertyCategory* m_pCategory = nullptr;
    int m_nSkipDepth = 0;
};

// ---------------------------------------------------------------------------------------------
// "PropertyCategory": a group of properties, single- or multi-instance.
class CXmlPropertyCategory : public CXmlConfigElement {
public:
    explicit CXmlPropertyCategory(LONG id = -1, const CString& descr = CString(), BOOL multiInstance = FALSE);
    ~CXmlPropertyCategory() override;

    // Writes nothing (and returns 0) when neither the instance count nor any property may be read
    // at the flags' access level; otherwise the start line, the readable items, the end tag.
    int Write(CByteBuffer& out, int flags, int indent) override;
    // ID="%d" Descr="%s", then MultiInstance="true" for a multi-instance category.
    CString GetAttributes(BOOL shortForm) const override;
    // Properties only: the configuration element rule, then the property gets the category's
    // instance count (1 for a single-instance category).
    int AddChild(CXmlElement* child) override;
    void Serialize(CArchive& ar) override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    // The instance count (when readable), then the readable properties, CR LF between them.
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

    // TRUE: creates the instance-count element (1, -1, 0, 255, FALSE) when there is none; FALSE
    // destroys it. The current element, NULL when not multi-instance.
    CXmlInstanceCount* SetMultiInstance(BOOL multiInstance);
    // Takes ownership of element (NULL: the category becomes single-instance); the previous one is
    // destroyed.
    void SetInstanceCountElement(CXmlInstanceCount* element);
    // FALSE when not multi-instance or the count lies outside 0..XML_MAX_INSTANCE_COUNT; otherwise
    // stores count and flag and, when the count changed, gives every property that many
    // instances; TRUE.
    BOOL SetInstanceCount(int count, BOOL changed);

    BOOL IsMultiInstance() const { return m_pInstanceCount ? TRUE : FALSE; }
    CXmlInstanceCount* GetInstanceCountElement() const { return m_pInstanceCount.get(); }
    // The count of a multi-instance category, 1 for a single-instance one.
    int GetInstanceCount() const { return m_pInstanceCount ? m_pInstanceCount->GetCount() : 1; }
    // The property at position index, NULL when out of range.
    CXmlProperty* GetProperty(int index) const { return static_cast<CXmlProperty*>(GetChild(index)); }

private:
    // TRUE when a write at this access level writes anything.
    bool HasReadableItems(int level) const;
    // The configuration element rule for a property; links it to this category.
    int AttachProperty(CXmlProperty* property);

    std::unique_ptr<CXmlInstanceCount> m_pInstanceCount;
};

// ---------------------------------------------------------------------------------------------
// "ConfigCategory": a group of property categories.
class CXmlConfigCategory : public CXmlConfigElement {
public:
    explicit CXmlConfigCategory(LONG id = -1, const CString& descr = CString());
    ~CXmlConfigCategory() override;

    // Only property categories are taken, by the configuration element rule.
    int AddChild(CXmlElement* child) override;
    void Serialize(CArchive& ar) override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;

    CXmlPropertyCategory* GetPropertyCategory(int index) const {
        return static_cast<CXmlPropertyCategory*>(GetChild(index));
    }
};

// ---------------------------------------------------------------------------------------------
// "NodeConfig": the configuration of one node. Its numeric configuration-element ID is -1 and
// unused; the node is known by its ID text.
class CXmlNodeConfig : public CXmlConfigElement {
public:
    // The element a document's tag starts from: ("", "", "", "", "0", 0, FALSE, 0, -1).
    CXmlNodeConfig();
    CXmlNodeConfig(const CString& nodeID, const CString& descr, const CString& prodName, const CString& prodNo,
                   const CString& serialNo, LONG address, BOOL isSensor, LONG configVer, LONG nodeTypeID);
    ~CXmlNodeConfig() override;

    // ID; unless shortForm also Descr, ProdName, ProdNo, SerialNo, ProtocolVer="4", ConfigVer,
    // IsSensor="true" when set and NodeTypeID ="%d" (one blank before "=") when 0 or more.
    CString GetAttributes(BOOL shortForm) const override;
    // Only configuration categories are taken, by the configuration element rule.
    int AddChild(CXmlElement* child) override;
    void Serialize(CArchive& ar) override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    // "ID", "Descr", "Adr", "ProdName", "ProdNo", "SerialNo", "ProtocolVer", "ConfigVer",
    // "IsSensor", "NodeTypeID".
    BOOL ParseAttribute(const CString& name, const CString& value) override;

    // The property reached through the three ID maps; NULL when a level is missing.
    CXmlProperty* GetPropertyByIDs(LONG configCategoryID, LONG propertyCategoryID, LONG propertyID) const;
    CXmlConfigCategory* GetConfigCategory(int index) const {
        return static_cast<CXmlConfigCategory*>(GetChild(index));
    }

    const CString& GetNodeID() const { return m_strNodeID; }
    void SetNodeID(const CString& id) { m_strNodeID = id; }
    const CString& GetSerialNo() const { return m_strSerialNo; }
    void SetSerialNo(const CString& text) { m_strSerialNo = text; }
    const CString& GetProdNo() const { return m_strProdNo; }
    void SetProdNo(const CString& text) { m_strProdNo = text; }
    const CString& GetProdName() const { return m_strProdName; }
    void SetProdName(const CString& text) { m_strProdName = text; }
    LONG GetAddress() const { return m_nAddress; }
    void SetAddress(LONG address) { m_nAddress = address; }
    LONG GetConfigVer() const { return m_nConfigVer; }
    void SetConfigVer(LONG version) { m_nConfigVer = version; }
    BOOL IsSensor() const { return m_bIsSensor; }
    void SetIsSensor(BOOL isSensor) { m_bIsSensor = isSensor; }
    LONG GetNodeTypeID() const { return m_nNodeTypeID; }
    void SetNodeTypeID(LONG id) { m_nNodeTypeID = id; }
    // Read and archived; the writer always writes "4".
    const CString& GetProtocolVer() const { return m_strProtocolVer; }
    void SetProtocolVer(const CString& text) { m_strProtocolVer = text; }

private:
    CString m_strNodeID;
    CString m_strSerialNo;
    CString m_strProdNo;
    CString m_strProdName;
    LONG m_nAddress;
    LONG m_nConfigVer;
    BOOL m_bIsSensor;
    LONG m_nNodeTypeID;
    CString m_strProtocolVer;
};

// ---------------------------------------------------------------------------------------------
// "Config": the configuration document root.
class CXmlConfig : public CXmlElement {
public:
    // Empty ID, Time the current UTC time, the configuration namespace, access level 2.
    CXmlConfig();
    // Deletes the node tree.
    ~CXmlConfig() override;

    // Enters the node in the node index under its ID text (an entry of that text is replaced) and
    // appends it; its position (-1 for NULL).
    int AddNodeConfig(CXmlNodeConfig* node);
    // The node the index holds for that ID text (the later of two with the same text), NULL when
    // none.
    CXmlNodeConfig* GetNodeConfig(const CString& nodeID) const;
    CXmlNodeConfig* GetNodeConfigAt(int index) const { return static_cast<CXmlNodeConfig*>(GetChild(index)); }

    // ID="%s" Time="%s" xmlns="%s".
    CString GetAttributes(BOOL shortForm) const override;
    // Only nodes are taken; they are entered in the node index as AddNodeConfig does.
    int AddChild(CXmlElement* child) override;
    // The node index follows every removal.
    BOOL RemoveChildren(int start, int count) override;
    void RemoveAllChildren() override;
    void DeleteChildren(BOOL recursive) override;
    // Name, value, version 1, ID, Time, node count, the nodes.
    void Serialize(CArchive& ar) override;
    // Base Clear, node index emptied.
    void Clear() override;
    BOOL OnEndElement(const CString& name) override;
    // "NodeConfig" child tags make nodes; other child tags are refused and skipped.
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL OnCharacters(const CString& text) override;
    // "ID"; "Time" (ISO 8601 with milliseconds; FALSE and unchanged when it does not parse).
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    // The base child writer with the access level in flag bits 8 to 11.
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }
    const CSystemTime& GetTime() const { return m_time; }
    void SetTime(const CSystemTime& time) { m_time.SetTime(time); }
    const CString& GetNamespace() const { return m_strNamespace; }
    void SetNamespace(const CString& uri) { m_strNamespace = uri; }
    // The access level of the reader the document is written for (its low four bits are used).
    LONG GetAccessLevel() const { return m_nAccessLevel; }
    void SetAccessLevel(LONG level) { m_nAccessLevel = level; }

private:
    void IndexNode(CXmlNodeConfig* node);
    // Drops the index entries that point at the nodes of the range.
    void UnindexRange(int start, int count);

    CString m_strID;
    CSystemTime m_time;
    CString m_strNamespace;
    std::unordered_map<CString, CXmlNodeConfig*> m_nodeIndex;
    LONG m_nAccessLevel = 2;
    int m_nSkipDepth = 0;  // open tags of a refused subtree
};
