// The binary node tree of a storage session: every storable item of a record definition gets a
// 16-bit node number, a name, a type and its place in the tree. The tree is written as the lookup
// table of each data file and turns every group record into the (node number, value bytes) pairs
// of its file form.
//
//   "Device" 1
//     "Time" 2 (the time a record is written)
//     "Data" 3
//       "RecordNumber" 4, "Time" 5 (the record's time)
//       one "SensorData" per sensor key, then "SystemData"
//         "StatusCode", ["TimeOffset"], "Parameters"
//           parameter nodes (named after their element): "StatusCode", ["TimeOffset"], "Value"
//           profile nodes: column nodes: "Cell" nodes: parameter nodes
//
// Numbers grow in pre-order. A definition too large for 16-bit numbers keeps the nodes that got a
// number; the rest are left out (their values are never written).
#pragma once

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/DataValues.h"
#include "components/storage/SessionDataFile.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlData.h"

class CBinaryNode {
public:
    CBinaryNode(WORD number, const CString& name, WORD index = 0, DWORD typeCode = BINARY_TYPE_NONE);
    virtual ~CBinaryNode();
    CBinaryNode(const CBinaryNode&) = delete;
    CBinaryNode& operator=(const CBinaryNode&) = delete;

    // Takes the child, sets its parent number to this node's number and appends it; its position,
    // -1 for NULL.
    virtual int AddChild(CBinaryNode* child);
    virtual void DeleteChildren();

    // Bytes of the lookup-table entries of this node and all below it: 17 + name length each.
    size_t EntrySize() const;
    // Writes the entries (this node first, then the children in order) at position; the next free
    // position.
    size_t WriteEntries(BYTE* buffer, size_t position) const;

    WORD GetNumber() const { return m_wNumber; }
    WORD GetParent() const { return m_wParent; }
    WORD GetIndex() const { return m_wIndex; }
    DWORD GetTypeCode() const { return m_dwTypeCode; }
    BYTE GetArrayFlag() const { return m_bArray; }
    BYTE GetStatusFlag() const { return m_bStatus; }
    const CString& GetName() const { return m_strName; }
    int GetChildCount() const { return static_cast<int>(m_Children.size()); }
    CBinaryNode* GetChild(int position) const;

    void SetTypeCode(DWORD typeCode, BYTE arrayFlag) {
        m_dwTypeCode = typeCode;
        m_bArray = arrayFlag;
    }
    void SetStatusFlag(BYTE flag) { m_bStatus = flag; }

private:
    WORD m_wNumber;
    WORD m_wParent = 0;
    WORD m_wIndex;
    DWORD m_dwTypeCode;
    BYTE m_bArray = 0;
    BYTE m_bStatus = 0;
    CString m_strName;
    std::vector<std::unique_ptr<CBinaryNode>> m_Children;
};

// A parameter: its own number p, "StatusCode" p + 1, "TimeOffset" p + 2 when it has one, and
// "Value" after them with the declared type.
class CBinaryParameterNode : public CBinaryNode {
public:
    CBinaryParameterNode(WORD number, const CString& name, WORD index, BOOL timeOffset);
    WORD GetValueNumber() const { return static_cast<WORD>(GetNumber() + (m_bTimeOffset ? 3 : 2)); }

private:
    BOOL m_bTimeOffset;
};

// What the encoder needs of one parameter node, kept beside its key in the order of the
// definition, so that a record is encoded from one small entry per value rather than a walk to its
// node.
struct CBinaryParameterEntry {
    WORD wNumber = 0;      // the parameter's node; its "StatusCode" is wNumber + 1
    WORD wTimeOffset = 0;  // its "TimeOffset" node, 0 without one
    WORD wValue = 0;       // its "Value" node
    BYTE bValueType = 0;   // the value's type code (BINARY_TYPE_*)
    BYTE bElementSize = 0; // file bytes of one element of the value, 0 for a type without them
    bool bArray = false;   // the value is a one-dimensional array
};

// Key -> value (a node's entry or a node owned by the tree), with the entries also kept in the
// order they were added. A record lists its sensors and parameters in the order of the definition
// the tree was built from, so a lookup first tries the entry after the one found last (`cursor`, 0
// at the start of a list) and falls back to the hash lookup for the rest: a record in another
// order, with entries left out or unknown keys, finds the same values.
template <class Key, class Value>
class CBinaryNodeMap {
public:
    // TRUE when the key is there.
    BOOL Contains(const Key& key) const { return m_Index.count(key) != 0 ? TRUE : FALSE; }
    // FALSE, with nothing added, when the key is there already.
    BOOL Add(const Key& key, const Value& value) {
        if (!m_Index.emplace(key, m_InOrder.size()).second) return FALSE;
        m_InOrder.emplace_back(key, value);
        return TRUE;
    }
    // The value of the key, or nullptr.
    const Value* Find(const Key& key, size_t& cursor) const {
        return Find(m_InOrder.data(), m_InOrder.size(), key, cursor);
    }
    // The same over `entries`, a copy of the `count` Entries() kept elsewhere: the copy's value, or
    // nullptr. The map itself is only read for a key out of order.
    const Value* Find(const std::pair<Key, Value>* entries, size_t count, const Key& key, size_t& cursor) const {
        if (cursor < count && entries[cursor].first == key) return &entries[cursor++].second;
        auto it = m_Index.find(key);
        if (it == m_Index.end()) return nullptr;
        cursor = it->second + 1;
        return &entries[it->second].second;
    }
    // The entries in the order they were added.
    const std::vector<std::pair<Key, Value>>& Entries() const { return m_InOrder; }

private:
    std::unordered_map<Key, size_t> m_Index;
    std::vector<std::pair<Key, Value>> m_InOrder;
};

// Parameter ID -> the parameter node's entry.
using CBinaryParameterMap = CBinaryNodeMap<LONG, CBinaryParameterEntry>;

class CBinaryCellNode : public CBinaryNode {
public:
    CBinaryCellNode(WORD number, WORD index) : CBinaryNode(number, "Cell", index) {}
    CBinaryParameterMap m_Parameters;
};

class CBinaryColumnNode : public CBinaryNode {
public:
    CBinaryColumnNode(WORD number, const CString& name, WORD index) : CBinaryNode(number, name, index) {}
    std::unordered_map<LONG, CBinaryCellNode*> m_Cells;
};

class CBinaryProfileNode : public CBinaryNode {
public:
    CBinaryProfileNode(WORD number, const CString& name, WORD index) : CBinaryNode(number, name, index) {}
    std::unordered_map<LONG, CBinaryColumnNode*> m_Columns;
};

class CBinarySensorNode : public CBinaryNode {
public:
    CBinarySensorNode(WORD number, const CString& name, WORD index) : CBinaryNode(number, name, index) {}
    CBinaryParameterMap m_Parameters;
    std::unordered_map<LONG, CBinaryProfileNode*> m_Profiles;
    int m_nTimeOffsetNumber = -1;
};

// What the encoder needs of a sensor (or the system data) node. Its parameters' entries are
// copied, in their order, into one array of the data node (from `first` on), so that a record is
// encoded from two short arrays read from start to end rather than from nodes all over the heap.
struct CBinarySensorPlan {
    const CBinarySensorNode* pNode = nullptr;  // for keys out of order and for profiles; NULL: none
    size_t first = 0;                          // its first parameter entry in the data node's array
    size_t count = 0;                          // and how many it has
    WORD wStatus = 0;                          // its "StatusCode" node
    WORD wTimeOffset = 0;                      // its "TimeOffset" node, 0 without one
};

class CBinaryDataNode : public CBinaryNode {
public:
    explicit CBinaryDataNode(WORD number) : CBinaryNode(number, "Data") {}
    // The plan of the sensor node, its parameter entries appended to m_ParameterEntries.
    CBinarySensorPlan PlanOf(const CBinarySensorNode* node);

    CBinaryNodeMap<CString, CBinarySensorPlan> m_Sensors;
    CBinarySensorPlan m_SystemPlan;  // its node is NULL while no system data node could be numbered
    std::vector<std::pair<LONG, CBinaryParameterEntry>> m_ParameterEntries;
};

// Told once per value that the record holds but the format cannot carry under its node (a type
// without value bytes, or one that does not fit the node's declared type).
class CBinaryValueReport {
public:
    virtual ~CBinaryValueReport() = default;
    virtual void OnValueNotStored(WORD node, VARTYPE vt) = 0;
};

// The root "Device": builds the tree from a record definition and turns records into their file
// form.
class CBinaryRootNode : public CBinaryNode {
public:
    CBinaryRootNode();

    // Rebuilds the tree from the definition. FALSE when the definition held more nodes than 16-bit
    // numbers allow (the tree then holds those that got one).
    BOOL Build(const CXmlData& definition);

    // Fills rec (cleared first) with the values of the record: the write time, the record number,
    // the record time, then every sensor's values and the system data's. Values the tree has no
    // node for are left out; values it cannot carry are left out and reported.
    void Encode(CGroupDataValues& record, const SYSTEMTIME& writeTime, CFileDataRecord& rec,
                CBinaryValueReport* pReport) const;

    // The "Data" node (NULL before Build).
    const CBinaryDataNode* GetDataNode() const { return m_pData; }

    void DeleteChildren() override;

private:
    CBinaryDataNode* m_pData = nullptr;
};

// The VARIANT type declared by a parameter's Type text: the first of VT_UI1, VT_I1, VT_I2, VT_UI2,
// VT_I4, VT_UI4, VT_R4, VT_R8, VT_DATE, VT_BOOL that occurs decides, VT_EMPTY when none; with
// "VT_ARRAY" also in the text the array bit is added.
VARTYPE BinaryTypeFromText(const CString& typeText);
// The lookup table's type code of a VARIANT type (without the array bit).
DWORD BinaryTypeCode(VARTYPE vt);
