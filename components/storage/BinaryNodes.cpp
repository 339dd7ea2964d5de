/*
 * Turns a data definition into a tree of numbered nodes and then encodes group records as values
 * tagged with those numbers. Build comes first: it numbers the nodes in pre-order and fills the
 * lookup maps and sensor plans on the way. Encode then finds sensors, parameters and profile cells
 * through these and appends their values to a CFileDataRecord. EntrySize and WriteEntries give the
 * tree its byte form. Tree and records must come from the same Build, since a record identifies
 * its values by number alone. Data that the definition does not list is left out of the record.
 */
#include "components/storage/BinaryNodes.h"

#include <cstring>
#include <limits>

namespace {

// Hands out node numbers in pre-order; refuses once 16 bits are used up.
class CBinaryNumbering {
public:
    explicit CBinaryNumbering(DWORD next) : m_dwNext(next) {}
    // The first of count consecutive numbers, or FALSE when they do not all fit.
    BOOL Take(DWORD count, WORD* first) {
        // The last number of the block must fit: with 0xFFFD next, a block of 3 ends at 0xFFFF and
        // is granted, while a block of 4 is refused. A refusal uses up nothing, so a smaller block
        // may still be granted later, but the exhausted flag stays set.
        if (m_dwNext + count - 1 > 0xFFFF) {
            m_bExhausted = TRUE;
            return FALSE;
        }
        *first = static_cast<WORD>(m_dwNext);
        m_dwNext += count;
        return TRUE;
    }
    BOOL IsExhausted() const { return m_bExhausted; }

private:
    // Wider than the numbers handed out, so it can reach 0x10000 after the last one without
    // wrapping to 0.
    DWORD m_dwNext;
    BOOL m_bExhausted = FALSE;
};

size_t BinaryElementSize(DWORD typeCode);

// The order here fixes the order of the node numbers. Profiles are not in the list because
// FillBinarySensor gives them nodes of their own.
constexpr int kListedShapes[] = {XML_SHAPE_POINT, XML_SHAPE_TIMESERIES, XML_SHAPE_VECTOR, XML_SHAPE_SPECTRUM};

// Adds the parameter nodes of one parameter list (the four value shapes, each with its own
// ordinal) under `parent`, entered in `map`.
void AddBinaryParameters(CBinaryNumbering& numbers, const CXmlParameters& list, CBinaryNode* parent,
                         CBinaryParameterMap& map) {
    for (int shape : kListedShapes) {
        const std::vector<CXmlParameter*>& parameters = list.GetShapeList(shape);
        for (size_t ordinal = 0; ordinal < parameters.size(); ++ordinal) {
            const CXmlParameter* definition = parameters[ordinal];
            // A skipped parameter still counts in the ordinal, so a node's index is the position
            // in the definition's list, not among the nodes written.
            if (definition == nullptr || definition->IsDisabled()) continue;
            const BOOL timeOffset = definition->GetTimeOffsetSupport();
            WORD number = 0;
            // The whole block is taken at once so that its numbers are consecutive. With 20 as the
            // first number and a time offset, the parameter is 20, StatusCode 21 and TimeOffset
            // 22, which leaves 23 for the value; without one the block is a number shorter.
            if (!numbers.Take(timeOffset ? 4 : 3, &number)) return;
            // The smart pointer owns the node until it is attached, so a parameter refused by the
            // map takes its children with it.
            auto node = std::make_unique<CBinaryParameterNode>(number, definition->GetName(),
                                                               static_cast<WORD>(ordinal), timeOffset);
            auto* status = new CBinaryNode(static_cast<WORD>(number + 1), "StatusCode", 0, BINARY_TYPE_I4);
            status->SetStatusFlag(1);
            node->AddChild(status);
            if (timeOffset) node->AddChild(new CBinaryNode(static_cast<WORD>(number + 2), "TimeOffset", 0, BINARY_TYPE_R8));
            const VARTYPE vt = BinaryTypeFromText(definition->GetType());
            // The array bit is split off because BinaryTypeCode knows only plain types. A text
            // such as "VT_ARRAY|VT_R4" gives the code for R4 and the array flag.
            const DWORD code = BinaryTypeCode(static_cast<VARTYPE>(vt & ~VT_ARRAY));
            const BOOL isArray = (vt & VT_ARRAY) != 0 ? TRUE : FALSE;
            // The value's number comes from the parameter node, here and in the entry below, so
            // that the tree and the encoded records agree.
            auto* value = new CBinaryNode(node->GetValueNumber(), "Value", 0, code);
            value->SetTypeCode(code, isArray ? 1 : 0);
            node->AddChild(value);
            CBinaryParameterEntry entry;
            entry.wNumber = number;
            // 0 stands for no time offset; it cannot clash with a real node, since Build starts
            // the numbering at 6.
            entry.wTimeOffset = timeOffset ? static_cast<WORD>(number + 2) : WORD{0};
            entry.wValue = node->GetValueNumber();
            entry.bValueType = static_cast<BYTE>(code);
            entry.bElementSize = static_cast<BYTE>(BinaryElementSize(code));
            entry.bArray = isArray != FALSE;
            // The map refuses an ID it already has, so the first parameter with an ID wins. The
            // numbers of the dropped block are not given back, which leaves a gap.
            if (!map.Add(definition->GetID(), entry)) continue;  // a repeated ID: the node goes
            parent->AddChild(node.release());
        }
    }
}

// Fills a sensor (or system-data) node: StatusCode, TimeOffset, Parameters and what is under it.
void FillBinarySensor(CBinaryNumbering& numbers, CBinarySensorNode* sensor, BOOL timeOffset,
                      const CXmlParameters& list, BOOL withProfiles) {
    WORD number = 0;
    if (!numbers.Take(timeOffset ? 3 : 2, &number)) return;
    auto* status = new CBinaryNode(number, "StatusCode", 0, BINARY_TYPE_I4);
    status->SetStatusFlag(1);
    sensor->AddChild(status);
    if (timeOffset) {
        sensor->AddChild(new CBinaryNode(static_cast<WORD>(number + 1), "TimeOffset", 0, BINARY_TYPE_R8));
        // PlanOf reads this to learn whether the sensor has a time offset; it stays untouched when
        // there is none.
        sensor->m_nTimeOffsetNumber = number + 1;
    }
    auto* parameters = new CBinaryNode(static_cast<WORD>(number + (timeOffset ? 2 : 1)), "Parameters");
    sensor->AddChild(parameters);
    AddBinaryParameters(numbers, list, parameters, sensor->m_Parameters);
    if (!withProfiles) return;

    const std::vector<CXmlParameter*>& profiles = list.GetShapeList(XML_SHAPE_PROFILE);
    for (size_t ordinal = 0; ordinal < profiles.size(); ++ordinal) {
        // The cast gives null for a null entry as well as for an object of another class, so one
        // check covers both.
        const auto* profile = dynamic_cast<const CXmlProfile*>(profiles[ordinal]);
        if (profile == nullptr || profile->IsDisabled()) continue;
        WORD profileNumber = 0;
        if (!numbers.Take(1, &profileNumber)) return;
        auto profileNode =
            std::make_unique<CBinaryProfileNode>(profileNumber, profile->GetName(), static_cast<WORD>(ordinal));
        for (int c = 0; c < profile->GetColumnCount(); ++c) {
            const CXmlColumn* column = profile->GetColumn(c);
            if (column == nullptr) continue;
            WORD columnNumber = 0;
            // Running out of numbers ends only this loop. The profile built so far is still
            // attached below, and Build reports the failure at the end.
            if (!numbers.Take(1, &columnNumber)) break;
            auto columnNode = std::make_unique<CBinaryColumnNode>(columnNumber, column->GetName(), static_cast<WORD>(c));
            for (LONG cell = 0; cell < column->GetNumCells(); ++cell) {
                WORD cellNumber = 0;
                if (!numbers.Take(1, &cellNumber)) break;
                auto* cellNode = new CBinaryCellNode(cellNumber, static_cast<WORD>(cell));
                // The map is for lookup during encoding and owns nothing; the child list of the
                // column owns the cell.
                columnNode->m_Cells.emplace(cell, cellNode);
                columnNode->AddChild(cellNode);
                AddBinaryParameters(numbers, column->GetCellAttributes(), cellNode, cellNode->m_Parameters);
            }
            // Columns are looked up by their index in the definition, which need not equal the
            // position c written into the node. If an index repeats, the first column wins, and
            // the later one is deleted with its cells while its numbers stay used.
            if (profileNode->m_Columns.count(column->GetIndex()) != 0) continue;
            profileNode->m_Columns.emplace(column->GetIndex(), columnNode.get());
            profileNode->AddChild(columnNode.release());
        }
        // The same rule for profiles: the first one with an ID stays. A dropped profile never
        // entered the sensor's map, so no pointer to it is left behind.
        if (sensor->m_Profiles.count(profile->GetID()) != 0) continue;
        sensor->m_Profiles.emplace(profile->GetID(), profileNode.get());
        // Profiles hang under Parameters next to the ordinary parameters and are numbered after
        // them.
        parameters->AddChild(profileNode.release());
    }
}

// ---- Values

// The numeric value of a scalar VARIANT; FALSE for a type without one.
[[gnu::always_inline]] inline BOOL BinaryScalarOf(VARTYPE vt, const void* p, double* value) {
    switch (vt) {
        case VT_I1: *value = *static_cast<const CHAR*>(p); return TRUE;
        case VT_UI1: *value = *static_cast<const BYTE*>(p); return TRUE;
        case VT_I2: *value = *static_cast<const SHORT*>(p); return TRUE;
        case VT_UI2: *value = *static_cast<const USHORT*>(p); return TRUE;
        case VT_I4: *value = *static_cast<const LONG*>(p); return TRUE;
        case VT_UI4: *value = *static_cast<const ULONG*>(p); return TRUE;
        case VT_INT: *value = *static_cast<const INT*>(p); return TRUE;
        case VT_UINT: *value = *static_cast<const UINT*>(p); return TRUE;
        case VT_R4: *value = *static_cast<const FLOAT*>(p); return TRUE;
        case VT_R8: *value = *static_cast<const DOUBLE*>(p); return TRUE;
        // VARIANT_TRUE is -1, so any value other than 0 is brought to 1.0.
        case VT_BOOL: *value = *static_cast<const VARIANT_BOOL*>(p) != 0 ? 1.0 : 0.0; return TRUE;
        default: return FALSE;
    }
}

// The size of one stored element. 0 means that values of the type are not stored:
// EncodeBinaryValue checks for it first and returns FALSE.
size_t BinaryElementSize(DWORD typeCode) {
    switch (typeCode) {
        case BINARY_TYPE_I2: return 2;
        case BINARY_TYPE_I4: return 4;
        case BINARY_TYPE_R4: return 4;
        case BINARY_TYPE_R8: return 8;
        case BINARY_TYPE_BOOL: return 1;
        default: return 0;
    }
}

// Integers out of range are clamped; NaN becomes 0 (a cast of either is undefined).
template <class T>
T ClampToInteger(double value) {
    // NaN is the one value that is not equal to itself.
    if (!(value == value)) return 0;
    // For a SHORT, 40000.0 gives 32767 and -40000.0 gives -32768. Values between the limits lose
    // their fraction, so -1.9 becomes -1.
    if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// The output position follows other values of any length and may be unaligned, hence the copying
// with memcpy. The caller must have made room for BinaryElementSize bytes.
[[gnu::always_inline]] inline void PutBinaryElement(BYTE* out, DWORD typeCode, double value) {
    switch (typeCode) {
        case BINARY_TYPE_I2: {
            const SHORT v = ClampToInteger<SHORT>(value);
            std::memcpy(out, &v, 2);
            break;
        }
        case BINARY_TYPE_I4: {
            const LONG v = ClampToInteger<LONG>(value);
            std::memcpy(out, &v, 4);
            break;
        }
        case BINARY_TYPE_R4: {
            const FLOAT v = static_cast<FLOAT>(value);
            std::memcpy(out, &v, 4);
            break;
        }
        case BINARY_TYPE_R8: std::memcpy(out, &value, 8); break;
        case BINARY_TYPE_BOOL: *out = value != 0.0 ? 1 : 0; break;
        default: break;
    }
}

// Appends the value in the node's declared form; FALSE when it has no form there.
BOOL EncodeBinaryValue(CFileDataRecord& rec, const CBinaryParameterEntry& entry, const VARIANT* value) {
    const size_t size = entry.bElementSize;
    if (size == 0) return FALSE;
    if (!entry.bArray) {
        double number = 0.0;
        // The members of the VARIANT union share one address, so the address of llVal serves for
        // whichever type vt names.
        if ((value->vt & VT_ARRAY) != 0 || !BinaryScalarOf(value->vt, &value->llVal, &number)) return FALSE;
        PutBinaryElement(rec.AddValue(entry.wValue, size), entry.bValueType, number);
        return TRUE;
    }
    // With VT_BYREF the union holds a pointer to the array pointer, so reading parray would be
    // wrong.
    if ((value->vt & VT_ARRAY) == 0 || (value->vt & VT_BYREF) != 0) return FALSE;
    SAFEARRAY* array = value->parray;
    const VARTYPE element = static_cast<VARTYPE>(value->vt & VT_TYPEMASK);
    double probe = 0.0;
    const BYTE zero[8] = {};
    // The probe on eight zero bytes, enough for the largest type, tells whether the element type
    // has a numeric value at all. The loop below can then ignore the result of the conversion.
    if (array == nullptr || SafeArrayGetDim(array) != 1 || !BinaryScalarOf(element, zero, &probe)) return FALSE;
    const UINT elementSize = SafeArrayGetElemsize(array);
    const ULONG count = SafeArrayGetElementCount(array);
    // The count is stored in two bytes, so a longer array has no form in the file.
    if (count > 0xFFFF || elementSize == 0 || elementSize > 8) return FALSE;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return FALSE;
    // The elements follow a two-byte count, low byte first. Three R4 values take 2 + 4 * 3 = 14
    // bytes and begin with 3, 0; an empty array is just the two zero bytes.
    BYTE* out = rec.AddValue(entry.wValue, 2 + size * count);
    out[0] = static_cast<BYTE>(count);
    out[1] = static_cast<BYTE>(count >> 8);
    for (ULONG i = 0; i < count; ++i) {
        double number = 0.0;
        // Input and output advance by their own element sizes, since they may differ: an array of
        // VT_I4 for an R8 node is read in steps of 4 and written in steps of 8.
        BinaryScalarOf(element, static_cast<const BYTE*>(data) + static_cast<size_t>(i) * elementSize, &number);
        PutBinaryElement(out + 2 + size * i, entry.bValueType, number);
    }
    // Accessing the data locks the array, so there must be no return between that call and this
    // one.
    SafeArrayUnaccessData(array);
    return TRUE;
}

void EncodeBinaryParameter(CFileDataRecord& rec, const CBinaryParameterEntry& entry, const CParameterValue& value,
                           CBinaryValueReport* pReport) {
    // A status of 0 is not written, whereas the time offset goes in whenever the parameter has a
    // node for it.
    if (value.GetStatusCode() != 0)
        rec.AddLong(static_cast<WORD>(entry.wNumber + 1), static_cast<LONG>(value.GetStatusCode()));
    if (entry.wTimeOffset != 0) rec.AddDouble(entry.wTimeOffset, value.GetTimeOffset());
    const VARIANT* v = value.GetValue();
    // An empty value is no error: status and time offset are kept, and nothing is reported.
    if (v->vt == VT_EMPTY) return;
    // The report is optional. A value that cannot be converted is left out, and encoding goes on
    // with the next one.
    if (!EncodeBinaryValue(rec, entry, v) && pReport != nullptr) pReport->OnValueNotStored(entry.wValue, v->vt);
}

// The values of a parameter list; `entries` are the map's own entries or a copy of them.
void EncodeBinaryParameters(CFileDataRecord& rec, const CBinaryParameterMap& map,
                            const std::pair<LONG, CBinaryParameterEntry>* entries, size_t entryCount,
                            const CCellDataValues& values, CBinaryValueReport* pReport) {
    // Find gets the cursor anew on each call, so it has to outlive the loop body; it belongs to
    // one list of entries and starts again at 0 for the next.
    size_t cursor = 0;
    const int count = values.GetCount();
    for (int i = 0; i < count; ++i) {
        const CBinaryParameterEntry* entry = map.Find(entries, entryCount, values.GetKeyAt(i), cursor);
        const CParameterValue* value = values.GetValueAt(i);
        // A value whose parameter has no node, for instance a disabled one, is skipped without a
        // report.
        if (entry == nullptr || value == nullptr) continue;
        EncodeBinaryParameter(rec, *entry, *value, pReport);
    }
}

void EncodeBinarySensor(CFileDataRecord& rec, const CBinarySensorPlan& plan,
                        const std::pair<LONG, CBinaryParameterEntry>* parameters, CSensorDataValues& values,
                        CBinaryValueReport* pReport) {
    if (values.GetStatus() != 0) rec.AddLong(plan.wStatus, static_cast<LONG>(values.GetStatus()));
    if (plan.wTimeOffset != 0) rec.AddDouble(plan.wTimeOffset, values.GetValue());
    const CBinarySensorNode& node = *plan.pNode;
    // The plan holds an offset and a count into the shared array, and that slice is a copy of the
    // entries in the node's own map.
    EncodeBinaryParameters(rec, node.m_Parameters, parameters + plan.first, plan.count, values.GetParameters(),
                           pReport);
    const CProfileValueMap& profiles = values.GetProfiles();
    for (int p = 0; p < profiles.GetCount(); ++p) {
        // Profile, column and cell are looked up in turn, by profile ID, column index and cell
        // number. A key without a node skips everything below it.
        auto profileNode = node.m_Profiles.find(profiles.GetKeyAt(p));
        const CProfileDataValues* columns = profiles.GetValueAt(p);
        if (profileNode == node.m_Profiles.end() || columns == nullptr) continue;
        for (int c = 0; c < columns->GetCount(); ++c) {
            auto columnNode = profileNode->second->m_Columns.find(columns->GetKeyAt(c));
            const CColumnDataValues* cells = columns->GetValueAt(c);
            if (columnNode == profileNode->second->m_Columns.end() || cells == nullptr) continue;
            for (int k = 0; k < cells->GetCount(); ++k) {
                auto cellNode = columnNode->second->m_Cells.find(cells->GetKeyAt(k));
                const CCellDataValues* cell = cells->GetValueAt(k);
                if (cellNode == columnNode->second->m_Cells.end() || cell == nullptr) continue;
                const CBinaryParameterMap& map = cellNode->second->m_Parameters;
                // Cells have no plan, so the entries come straight from the cell's own map.
                EncodeBinaryParameters(rec, map, map.Entries().data(), map.Entries().size(), *cell, pReport);
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CBinaryNode

CBinaryNode::CBinaryNode(WORD number, const CString& name, WORD index, DWORD typeCode)
    : m_wNumber(number), m_wIndex(index), m_dwTypeCode(typeCode), m_strName(name) {}

CBinaryNode::~CBinaryNode() = default;

// Takes ownership of the child and returns its position, or -1 for null. The parent is recorded by
// number, which is how the link appears in the written entries.
int CBinaryNode::AddChild(CBinaryNode* child) {
    if (child == nullptr) return -1;
    child->m_wParent = m_wNumber;
    m_Children.emplace_back(child);
    return static_cast<int>(m_Children.size()) - 1;
}

void CBinaryNode::DeleteChildren() { m_Children.clear(); }

CBinaryNode* CBinaryNode::GetChild(int position) const {
    return position >= 0 && position < GetChildCount() ? m_Children[position].get() : nullptr;
}

size_t CBinaryNode::EntrySize() const {
    // The fixed part of an entry: three 16-bit numbers, one zero byte, the four-byte type code,
    // two flag bytes and four zero bytes after the name make 17. The entry of "Time" takes 21
    // bytes.
    size_t size = 17 + static_cast<size_t>(m_strName.GetLength());
    for (const auto& child : m_Children) size += child->EntrySize();
    return size;
}

// The buffer must have room for EntrySize bytes from position on; nothing is checked here. Each
// node is written before its children, and the return value is the position after the whole
// subtree, where the next sibling starts. A change to this layout has to go into EntrySize as
// well.
size_t CBinaryNode::WriteEntries(BYTE* buffer, size_t position) const {
    BYTE* p = buffer + position;
    auto put16 = [&](WORD v) {
        *p++ = static_cast<BYTE>(v);
        *p++ = static_cast<BYTE>(v >> 8);
    };
    put16(m_wNumber);
    put16(m_wParent);
    put16(m_wIndex);
    *p++ = 0;
    // Low byte first, like the 16-bit numbers, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) *p++ = static_cast<BYTE>(m_dwTypeCode >> (8 * i));
    *p++ = m_bArray;
    *p++ = m_bStatus;
    const size_t nameLength = static_cast<size_t>(m_strName.GetLength());
    // The length of the name is not written; the zero bytes after it mark its end.
    std::memcpy(p, m_strName.GetString(), nameLength);
    p += nameLength;
    for (int i = 0; i < 4; ++i) *p++ = 0;  // terminator and padding
    size_t next = static_cast<size_t>(p - buffer);
    for (const auto& child : m_Children) next = child->WriteEntries(buffer, next);
    return next;
}

CBinaryParameterNode::CBinaryParameterNode(WORD number, const CString& name, WORD index, BOOL timeOffset)
    : CBinaryNode(number, name, index), m_bTimeOffset(timeOffset ? TRUE : FALSE) {}

// ---------------------------------------------------------------------------------------------
// CBinaryDataNode

CBinarySensorPlan CBinaryDataNode::PlanOf(const CBinarySensorNode* node) {
    CBinarySensorPlan plan;
    plan.pNode = node;
    // The offset is read before the entries are appended, so it points at the first of them. It is
    // an index and not a pointer because the array may move when later sensors are added.
    plan.first = m_ParameterEntries.size();
    // Holds because FillBinarySensor takes the StatusCode number directly after the sensor's own.
    plan.wStatus = static_cast<WORD>(node->GetNumber() + 1);
    plan.wTimeOffset = node->m_nTimeOffsetNumber > 0 ? static_cast<WORD>(node->m_nTimeOffsetNumber) : WORD{0};
    const auto& entries = node->m_Parameters.Entries();
    plan.count = entries.size();
    m_ParameterEntries.insert(m_ParameterEntries.end(), entries.begin(), entries.end());
    return plan;
}

// ---------------------------------------------------------------------------------------------
// CBinaryRootNode

CBinaryRootNode::CBinaryRootNode() : CBinaryNode(1, "Device") {}

void CBinaryRootNode::DeleteChildren() {
    // m_pData points at a child that the next call deletes, so it is cleared first. Encode treats
    // null as a tree without data nodes.
    m_pData = nullptr;
    CBinaryNode::DeleteChildren();
}

// Starts from an empty tree each time, so it can be called again with another definition. FALSE
// means that the numbers ran out; what was built up to then stays in place.
BOOL CBinaryRootNode::Build(const CXmlData& definition) {
    DeleteChildren();
    // Numbers 1 to 5 are fixed, the root being 1. Encode writes to 2, 4 and 5 as literals, so a
    // change here must be made there too.
    AddChild(new CBinaryNode(2, "Time", 0, BINARY_TYPE_DATE));
    m_pData = new CBinaryDataNode(3);
    AddChild(m_pData);
    m_pData->AddChild(new CBinaryNode(4, "RecordNumber", 0, BINARY_TYPE_I4));
    m_pData->AddChild(new CBinaryNode(5, "Time", 0, BINARY_TYPE_DATE));

    CBinaryNumbering numbers(6);
    for (int k = 0; k < definition.GetSensorDataCount(); ++k) {
        const CXmlSensorInfo* sensor = definition.GetSensorData(k);
        if (sensor == nullptr) continue;
        WORD number = 0;
        // Once a single number is refused, no later sensor can get one either.
        if (!numbers.Take(1, &number)) break;
        auto node = std::make_unique<CBinarySensorNode>(number, "SensorData", static_cast<WORD>(k));
        FillBinarySensor(numbers, node.get(), sensor->HasTimeOffset(), sensor->GetParameters(), TRUE);
        // A repeated key: the node goes, and the numbers it took stay used.
        if (m_pData->m_Sensors.Contains(sensor->GetID())) continue;
        // The plan copies the sensor's parameter entries, so it can be made only after
        // FillBinarySensor. Its node pointer stays good because AddChild takes over the same
        // object.
        m_pData->m_Sensors.Add(sensor->GetID(), m_pData->PlanOf(node.get()));
        m_pData->AddChild(node.release());
    }
    WORD number = 0;
    // System data comes last in the numbering and has no profiles. If no number is left for it, no
    // plan is made, and Encode checks for that.
    if (numbers.Take(1, &number)) {
        auto* system = new CBinarySensorNode(number, "SystemData", 0);
        m_pData->AddChild(system);
        FillBinarySensor(numbers, system, definition.GetSystemData().HasTimeOffset(),
                         definition.GetSystemData().GetParameters(), FALSE);
        m_pData->m_SystemPlan = m_pData->PlanOf(system);
    }
    return numbers.IsExhausted() ? FALSE : TRUE;
}

void CBinaryRootNode::Encode(CGroupDataValues& record, const SYSTEMTIME& writeTime, CFileDataRecord& rec,
                             CBinaryValueReport* pReport) const {
    // The record is emptied first, so the same object can serve for one group record after
    // another.
    rec.Clear();
    rec.AddTime(2, writeTime);
    rec.AddLong(4, record.GetRecordNumber());
    // The time stamp of the data, as opposed to node 2, which gets the time of writing.
    rec.AddTime(5, record.GetTimeStamp().GetSystemTime());
    // Without a built tree the record holds just the three values above.
    if (m_pData == nullptr) return;
    const auto* parameters = m_pData->m_ParameterEntries.data();
    // Captured by reference, so that each search receives the cursor as the previous sensor left
    // it.
    size_t cursor = 0;
    record.ForEachSensor([&](CSensorDataValues& values) {
        const CBinarySensorPlan* plan = m_pData->m_Sensors.Find(values.GetSensorID(), cursor);
        // A sensor that the definition does not contain is passed over without a report.
        if (plan != nullptr) EncodeBinarySensor(rec, *plan, parameters, values, pReport);
    });
    CSensorDataValues* system = record.GetSystemParameters();
    if (system != nullptr && m_pData->m_SystemPlan.pNode != nullptr)
        EncodeBinarySensor(rec, m_pData->m_SystemPlan, parameters, *system, pReport);
}

// ---------------------------------------------------------------------------------------------
// Types

VARTYPE BinaryTypeFromText(const CString& typeText) {
    static const struct {
        const char* text;
        VARTYPE vt;
    } kTypes[] = {{"VT_UI1", VT_UI1}, {"VT_I1", VT_I1},   {"VT_I2", VT_I2},     {"VT_UI2", VT_UI2},
                  {"VT_I4", VT_I4},   {"VT_UI4", VT_UI4}, {"VT_R4", VT_R4},     {"VT_R8", VT_R8},
                  {"VT_DATE", VT_DATE}, {"VT_BOOL", VT_BOOL}};
    const std::string& text = typeText.str();
    for (const auto& type : kTypes) {
        if (text.find(type.text) == std::string::npos) continue;
        VARTYPE vt = type.vt;
        if (text.find("VT_ARRAY") != std::string::npos) vt = static_cast<VARTYPE>(vt | VT_ARRAY);
        return vt;
    }
    return VT_EMPTY;
}

// Expects the type without its array bit; with it, even a known type would fall to the default. A
// type without a code still gets a value node, but no value is stored for it.
DWORD BinaryTypeCode(VARTYPE vt) {
    switch (vt) {
        case VT_UI1: return BINARY_TYPE_UI1;
        case VT_I2: return BINARY_TYPE_I2;
        case VT_I4: return BINARY_TYPE_I4;
        case VT_R4: return BINARY_TYPE_R4;
        case VT_R8: return BINARY_TYPE_R8;
        case VT_BOOL: return BINARY_TYPE_BOOL;
        case VT_DATE: return BINARY_TYPE_DATE;
        case VT_BSTR: return BINARY_TYPE_BSTR;
        default: return BINARY_TYPE_NONE;
    }
}
