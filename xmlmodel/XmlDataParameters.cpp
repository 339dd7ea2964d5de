/*
 * Implements measurement parameters, the lists that hold them, and profiles whose columns carry
 * cells. Parameters sit in a list, a Profile parameter owns columns, and a column holds another
 * parameter list that declares what its cells contain, so the structure nests. The same objects
 * are filled from XML tags (OnStartElement passing tags down through m_pActiveChild), loaded from
 * or stored to an archive (Serialize), and written as XML (Write and WriteChildren, steered by the
 * XML_WRITE_ flags). Lists and profiles own their children and also keep plain-pointer lookups by
 * ID, shape or column index, which have to change together with the child array. An ID or index
 * must be final before its object is added, because it becomes the lookup key.
 */
#include "xmlmodel/XmlDataParameters.h"

#include <algorithm>
#include <memory>
#include <string>

#include "common/TextConversions.h"
#include "xmlmodel/XmlTextSupport.h"

using namespace xmltext;

namespace {

// The smallest archive forms, used to bound counts read from an archive.
// A parameter: ID, six texts, three flags, FillValue, the version word, StatusCode, TimeOffset and
// the Value element's two texts; in a list also its element name.
constexpr size_t kMinParameterBytes = 4 + 6 + 12 + 1 + 4 + 4 + 8 + 2;
// One byte more for the shortest element name: the sum above is 41, so a listed parameter takes at
// least 42 bytes. These sums follow the Serialize methods; a field added there has to be added
// here, and a sum larger than the real minimum would make valid archives fail the count check.
constexpr size_t kMinListedParameterBytes = 1 + kMinParameterBytes;
// A column: every fixed field, its two texts, the empty declaration list and cell map.
constexpr size_t kMinColumnBytes = 4 + 1 + 4 + 8 + 8 + 4 + 8 + 12 + 1 + 8 + 4 + 8 + 4 + 4 + 4;

// Parameter lists nest through profiles (Profile > Column > CellAttributes > Profile ...). Loading
// an archive follows that nesting recursively, so its depth is bounded: deeper than any document
// the reader accepts.
constexpr int kMaxNestedParameterLists = 100;
// Counts the parameter lists being loaded on the current thread; being thread_local, loads on
// other threads do not add to it.
thread_local int t_nParameterListDepth = 0;

// Scope guard for one level of list loading, held by CXmlParameters::Serialize while it reads. The
// destructor lowers the depth on normal return and also when an exception unwinds through nested
// lists, so a failed load leaves the counter as it found it.
class CParameterListNesting {
public:
    CParameterListNesting() {
        // The test comes before the increment: when it throws, the object was never constructed
        // and its destructor does not run, so the counter must not have been raised yet. 100 lists
        // may be open at once; the 101st is refused.
        if (t_nParameterListDepth >= kMaxNestedParameterLists) CArchive::ThrowMalformed("parameter lists nested too deep");
        ++t_nParameterListDepth;
    }
    ~CParameterListNesting() { --t_nParameterListDepth; }
    // A copy would lower the depth a second time on destruction without having raised it.
    CParameterListNesting(const CParameterListNesting&) = delete;
    CParameterListNesting& operator=(const CParameterListNesting&) = delete;
};

// The position in this table is the shape number that ShapeOfName returns, so the names must stand
// in the order of the XML_SHAPE_ constants. The same names are the XML tags.
const char* const kShapeNames[XML_SHAPE_COUNT] = {"Point", "TimeSeries", "Vector", "Spectrum", "Profile"};

// A flag that is off is written by leaving the attribute out; no "false" is written here.
void AppendFlagIfSet(CString& text, const char* name, BOOL value) {
    if (value) text.AppendFormat(" %s=\"true\"", name);
}

// Only the exact text "true" counts; "1" or an empty text reads as FALSE and is not reported as an
// error.
BOOL IsTrueText(const CString& value) { return value == "true" ? TRUE : FALSE; }

// A double attribute: an empty text is not taken and leaves the field as it is.
BOOL ParseDoubleAttribute(const CString& value, double* field) { return StringToDouble(value, field); }

// Loading maps a nonzero archive value to TRUE, so the field holds only TRUE or FALSE afterwards.
void SerializeBool(CArchive& ar, BOOL& value) {
    if (ar.IsStoring()) {
        ar << value;
    } else {
        ar >> value;
        value = value ? TRUE : FALSE;
    }
}

CString Tabs(int indent) { return indent > 0 ? CString('\t', indent) : CString(); }

// TRUE when the writer flags leave this parameter or column out.
BOOL IsLeftOut(int flags, BOOL disabled, BOOL forwardDisabled) {
    if ((flags & XML_WRITE_OMIT_DISABLED) && disabled) return TRUE;
    if ((flags & XML_WRITE_OMIT_FORWARD_DISABLED) && forwardDisabled) return TRUE;
    return FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlParameter

CXmlParameter::CXmlParameter(const CString& name, LONG id, const CString& descr, const CString& type,
                             const CString& unit, const CString& format, const CString& rangeMin,
                             const CString& rangeMax, BOOL disabled)
    : CXmlStructElement(name), m_StatusCode("StatusCode", 0), m_TimeOffset("TimeOffset", 0.0), m_Value("Value"),
      m_lID(id), m_strDescr(descr), m_strType(type), m_strUnit(unit), m_strFormat(format), m_strRangeMax(rangeMax),
      m_strRangeMin(rangeMin), m_bDisabled(disabled ? TRUE : FALSE) {
    // The members are fields of this object, so the registered addresses stay valid for as long as
    // the parameter exists.
    AddMember(&m_StatusCode);
    AddMember(&m_TimeOffset);
    AddMember(&m_Value);
}

CXmlParameter::~CXmlParameter() = default;

// Appends the element and returns the number of bytes added, taken from the buffer length before
// and after. With XML_WRITE_STRUCTURE_ONLY the parameter is only declared: attributes and " />",
// without status, offset or value. CXmlProfile overrides this and keeps its columns in that mode.
int CXmlParameter::Write(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    AppendStartTagOpen(out, flags, indent);
    if (flags & XML_WRITE_STRUCTURE_ONLY) {
        AppendText(out, " />", 3);
    } else {
        AppendText(out, ">\r\n", 3);
        WriteChildren(out, flags, indent + 1);
        AppendEndTagLine(out, indent);
    }
    // Only a parameter written at the outermost level ends its own line. Inside a list the
    // separator comes from WriteParameters, which puts CR LF between parameters but not after the
    // last.
    if (indent == 0) AppendText(out, "\r\n", 2);
    return out.GetLength() - before;
}

// Builds the attribute list shared by the shapes, starting without a blank; the later attributes
// bring their own. Empty texts and flags that are off are left out. Short form stops after the ID,
// as in ID="7", and the derived shapes then add nothing either.
CString CXmlParameter::GetCommonAttributes(BOOL shortForm) const {
    CString text;
    // Room for the usual attribute list at once instead of growing it attribute by attribute.
    if (!shortForm) text.str().reserve(160);
    text += "ID=\"";
    AppendDecimal(text, m_lID);
    text += '"';
    if (shortForm) return text;
    AppendItemIfSet(text, "Descr", m_strDescr);
    AppendItemIfSet(text, "Type", m_strType);
    AppendItemIfSet(text, "Unit", m_strUnit);
    AppendItemIfSet(text, "Format", m_strFormat);
    AppendItemIfSet(text, "RangeMin", m_strRangeMin);
    AppendItemIfSet(text, "RangeMax", m_strRangeMax);
    AppendFlagIfSet(text, "Disabled", m_bDisabled);
    AppendFlagIfSet(text, "ForwardDisabled", m_bForwardDisabled);
    AppendFlagIfSet(text, "TimeOffsetSupport", m_bTimeOffsetSupport);
    AppendItemIfSet(text, "FillValue", m_strFillValue);
    return text;
}

CString CXmlParameter::GetAttributes(BOOL shortForm) const { return GetCommonAttributes(shortForm); }

// The field order is the archive format: both branches must list the same fields in the same
// order, and a change here also affects kMinParameterBytes. The derived shapes call this first and
// put their own fields behind it.
void CXmlParameter::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_lID << m_strDescr << m_strType << m_strUnit << m_strFormat << m_strRangeMin << m_strRangeMax;
    } else {
        ar >> m_lID >> m_strDescr >> m_strType >> m_strUnit >> m_strFormat >> m_strRangeMin >> m_strRangeMax;
    }
    SerializeBool(ar, m_bDisabled);
    SerializeBool(ar, m_bForwardDisabled);
    SerializeBool(ar, m_bTimeOffsetSupport);
    if (ar.IsStoring()) {
        ar << m_strFillValue;
    } else {
        ar >> m_strFillValue;
        m_bTimeOffsetSupport = FALSE;
    }
    CXmlStructElement::Serialize(ar);
}

// Names CXmlElement explicitly, so handling at the CXmlStructElement level in between is not used;
// OnStartElement below does the same.
void CXmlParameter::Clear() { CXmlElement::Clear(); }

BOOL CXmlParameter::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    return CXmlElement::OnStartElement(name, attributes);
}

// Takes one attribute from a start tag, returning FALSE for a name it does not know. The shapes
// test their own names first and pass the rest here. An attribute missing from the tag leaves its
// field at the former value.
BOOL CXmlParameter::ParseAttribute(const CString& name, const CString& value) {
    if (name == "ID") {
        m_lID = XmlTextToInt(value.GetString());
        return TRUE;
    }
    CString* text = nullptr;
    if (name == "Descr") text = &m_strDescr;
    else if (name == "Type") text = &m_strType;
    else if (name == "Unit") text = &m_strUnit;
    else if (name == "Format") text = &m_strFormat;
    else if (name == "RangeMin") text = &m_strRangeMin;
    else if (name == "RangeMax") text = &m_strRangeMax;
    else if (name == "FillValue") text = &m_strFillValue;
    if (text != nullptr) {
        *text = value;
        return TRUE;
    }
    BOOL* flag = nullptr;
    if (name == "Disabled") flag = &m_bDisabled;
    else if (name == "ForwardDisabled") flag = &m_bForwardDisabled;
    else if (name == "TimeOffsetSupport") flag = &m_bTimeOffsetSupport;
    if (flag != nullptr) {
        *flag = IsTrueText(value);
        return TRUE;
    }
    return FALSE;
}

// Writes StatusCode, TimeOffset and Value in this order, with Value present in any case. CR LF is
// put before each item except the first written one, so leaving items out causes no empty lines:
// with status 0, XML_WRITE_OMIT_ZERO_STATUS set and no time offset support, the output is the
// Value element alone.
int CXmlParameter::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    bool written = false;
    auto item = [&](CXmlElement& member) {
        if (written) AppendText(out, "\r\n", 2);
        member.Write(out, flags, indent);
        written = true;
    };
    if (m_StatusCode.GetInt() != 0 || !(flags & XML_WRITE_OMIT_ZERO_STATUS)) item(m_StatusCode);
    if (m_bTimeOffsetSupport) item(m_TimeOffset);
    item(m_Value);
    return out.GetLength() - before;
}

// Resets what was measured and keeps the declaration (ID, texts, ranges, flags), so the parameter
// can be used for the next record. CXmlProfile extends this to its cells.
void CXmlParameter::ClearValue() {
    m_Value.SetValue(CString());
    m_StatusCode.SetInt(0);
    m_TimeOffset.SetDouble(0.0);
}

// The shape follows from the element name, not from the C++ class: a plain CXmlParameter named
// "Point" counts as a point too.
int CXmlParameter::GetShape() const { return CXmlParameters::ShapeOfName(GetName()); }

// ---------------------------------------------------------------------------------------------
// The shapes

CXmlPoint::CXmlPoint() : CXmlParameter("Point") {}

CXmlPoint::CXmlPoint(LONG id, const CString& descr, const CString& type, const CString& unit, const CString& format,
                     const CString& rangeMin, const CString& rangeMax, BOOL disabled)
    : CXmlParameter("Point", id, descr, type, unit, format, rangeMin, rangeMax, disabled) {}

CXmlPoint::~CXmlPoint() = default;

CXmlTimeSeries::CXmlTimeSeries() : CXmlParameter("TimeSeries") {}

CXmlTimeSeries::CXmlTimeSeries(LONG id, const CString& descr, const CString& type, const CString& unit,
                               const CString& format, const CString& rangeMin, const CString& rangeMax, BOOL disabled,
                               double samplingInterval, LONG numSamples)
    : CXmlParameter("TimeSeries", id, descr, type, unit, format, rangeMin, rangeMax, disabled),
      m_dSamplingInterval(samplingInterval), m_lNumSamples(numSamples) {}

CXmlTimeSeries::~CXmlTimeSeries() = default;

CString CXmlTimeSeries::GetAttributes(BOOL shortForm) const {
    CString text = GetCommonAttributes(shortForm);
    // %g keeps six significant digits, so an interval of 0.1234567 is written as 0.123457. The
    // archive stores the double itself and does not round it.
    if (!shortForm) text.AppendFormat(" SamplingInterval=\"%g\" NumSamples=\"%d\"", m_dSamplingInterval, m_lNumSamples);
    return text;
}

// NumSamples is accepted whatever the conversion gives, while SamplingInterval can fail: an empty
// text returns FALSE, just as an unknown attribute does.
BOOL CXmlTimeSeries::ParseAttribute(const CString& name, const CString& value) {
    if (name == "NumSamples") {
        m_lNumSamples = XmlTextToInt(value.GetString());
        return TRUE;
    }
    if (name == "SamplingInterval") return ParseDoubleAttribute(value, &m_dSamplingInterval);
    return CXmlParameter::ParseAttribute(name, value);
}

// The shape's own fields follow the common part; the loader relies on that order, since the
// archive has no field names.
void CXmlTimeSeries::Serialize(CArchive& ar) {
    CXmlParameter::Serialize(ar);
    if (ar.IsStoring())
        ar << m_dSamplingInterval << m_lNumSamples;
    else
        ar >> m_dSamplingInterval >> m_lNumSamples;
}

CXmlVector::CXmlVector() : CXmlParameter("Vector") {}

CXmlVector::CXmlVector(LONG id, const CString& descr, const CString& type, const CString& unit, const CString& format,
                       const CString& rangeMin, const CString& rangeMax, BOOL disabled, LONG dimension)
    : CXmlParameter("Vector", id, descr, type, unit, format, rangeMin, rangeMax, disabled), m_lDimension(dimension) {}

CXmlVector::~CXmlVector() = default;

// Like the other shapes, short form returns only the common ID text, so Dimension appears in the
// full form alone.
CString CXmlVector::GetAttributes(BOOL shortForm) const {
    CString text = GetCommonAttributes(shortForm);
    if (!shortForm) text.AppendFormat(" Dimension=\"%d\"", m_lDimension);
    return text;
}

BOOL CXmlVector::ParseAttribute(const CString& name, const CString& value) {
    if (name == "Dimension") {
        m_lDimension = XmlTextToInt(value.GetString());
        return TRUE;
    }
    return CXmlParameter::ParseAttribute(name, value);
}

void CXmlVector::Serialize(CArchive& ar) {
    CXmlParameter::Serialize(ar);
    if (ar.IsStoring())
        ar << m_lDimension;
    else
        ar >> m_lDimension;
}

CXmlSpectrum::CXmlSpectrum() : CXmlParameter("Spectrum") {}

CXmlSpectrum::CXmlSpectrum(LONG id, const CString& descr, const CString& type, const CString& unit,
                           const CString& format, const CString& rangeMin, const CString& rangeMax, BOOL disabled,
                           double freqStart, double freqResolution, const CString& freqUnit, LONG size)
    : CXmlParameter("Spectrum", id, descr, type, unit, format, rangeMin, rangeMax, disabled), m_dFreqStart(freqStart),
      m_dFreqResolution(freqResolution), m_strFreqUnit(freqUnit), m_lSize(size) {}

CXmlSpectrum::~CXmlSpectrum() = default;

// Frequencies are written with %g and thus rounded to six significant digits. The order FreqStart,
// FreqResolution, FreqUnit, Size is the same as in the archive.
CString CXmlSpectrum::GetAttributes(BOOL shortForm) const {
    CString text = GetCommonAttributes(shortForm);
    if (!shortForm) {
        text.AppendFormat(" FreqStart=\"%g\" FreqResolution=\"%g\"", m_dFreqStart, m_dFreqResolution);
        AppendItem(text, "FreqUnit", m_strFreqUnit);
        text.AppendFormat(" Size=\"%d\"", m_lSize);
    }
    return text;
}

// The two frequencies return FALSE for an empty text and keep their old value; FreqUnit may be
// empty, since it is copied as it is.
BOOL CXmlSpectrum::ParseAttribute(const CString& name, const CString& value) {
    if (name == "FreqStart") return ParseDoubleAttribute(value, &m_dFreqStart);
    if (name == "FreqResolution") return ParseDoubleAttribute(value, &m_dFreqResolution);
    if (name == "FreqUnit") {
        m_strFreqUnit = value;
        return TRUE;
    }
    if (name == "Size") {
        m_lSize = XmlTextToInt(value.GetString());
        return TRUE;
    }
    return CXmlParameter::ParseAttribute(name, value);
}

void CXmlSpectrum::Serialize(CArchive& ar) {
    CXmlParameter::Serialize(ar);
    if (ar.IsStoring())
        ar << m_dFreqStart << m_dFreqResolution << m_strFreqUnit << m_lSize;
    else
        ar >> m_dFreqStart >> m_dFreqResolution >> m_strFreqUnit >> m_lSize;
}

// ---------------------------------------------------------------------------------------------
// CXmlParameters

CXmlParameters::CXmlParameters(const CString& name) : CXmlElement(name) {}

// The list owns its parameters. They are deleted here, while the ID map and the shape lists still
// exist; pointers obtained from FindParameter or GetShapeList are invalid from then on.
CXmlParameters::~CXmlParameters() { DeleteChildren(TRUE); }

int CXmlParameters::ShapeOfName(const CString& name) {
    for (int shape = 0; shape < XML_SHAPE_COUNT; ++shape)
        if (name == kShapeNames[shape]) return shape;
    return XML_SHAPE_GENERIC;
}

// Creates an empty parameter of the class that fits the tag and hands it to the caller, who owns
// it until AddParameter accepts it. A name that is no known shape gives a generic CXmlParameter
// carrying that name, so the result is never NULL.
CXmlParameter* CXmlParameters::CreateParameter(const CString& name) {
    switch (ShapeOfName(name)) {
    case XML_SHAPE_POINT: return new CXmlPoint();
    case XML_SHAPE_TIMESERIES: return new CXmlTimeSeries();
    case XML_SHAPE_VECTOR: return new CXmlVector();
    case XML_SHAPE_SPECTRUM: return new CXmlSpectrum();
    case XML_SHAPE_PROFILE: return new CXmlProfile();
    default: return new CXmlParameter(name);
    }
}

// Enters the parameter in the ID map, in its shape list and in the child array, and returns the
// child index. For NULL or an ID already present it returns -1 before changing anything, and
// ownership stays with the caller; the loaders depend on this to delete duplicates. The ID is read
// now as the key, so changing it later would leave FindParameter searching under the old one.
int CXmlParameters::AddParameter(CXmlParameter* parameter) {
    if (parameter == nullptr) return -1;
    if (m_mapParameters.find(parameter->GetID()) != m_mapParameters.end()) return -1;
    m_mapParameters.emplace(parameter->GetID(), parameter);
    const int shape = parameter->GetShape();
    // Generic parameters have no shape list. They can be found by ID and are archived, but
    // WriteParameters, which walks the shape lists, does not write them.
    if (shape != XML_SHAPE_GENERIC) m_arrShapes[shape].push_back(parameter);
    return AddChild(parameter);
}

CXmlParameter* CXmlParameters::GetParameter(int index) const { return dynamic_cast<CXmlParameter*>(GetChild(index)); }

CXmlParameter* CXmlParameters::FindParameter(LONG id) const {
    auto it = m_mapParameters.find(id);
    return it != m_mapParameters.end() ? it->second : nullptr;
}

// An invalid shape number yields a shared empty list, so the returned reference can be iterated
// without a check. The reference shows the live list and changes with later additions and
// removals.
const std::vector<CXmlParameter*>& CXmlParameters::GetShapeList(int shape) const {
    static const std::vector<CXmlParameter*> none;
    return shape >= 0 && shape < XML_SHAPE_COUNT ? m_arrShapes[shape] : none;
}

// Drops a child from the map and the shape lists by comparing addresses. It does not read the
// child, so it does not depend on its current ID.
void CXmlParameters::Forget(CXmlElement* child) {
    for (auto it = m_mapParameters.begin(); it != m_mapParameters.end(); ++it) {
        if (it->second == child) {
            m_mapParameters.erase(it);
            break;
        }
    }
    for (auto& list : m_arrShapes) list.erase(std::remove(list.begin(), list.end(), child), list.end());
}

// The leaving pointers are copied first, because after the base call the array no longer tells
// which children were in the range. The lookups are changed only when the base call succeeds, so a
// refused range leaves the list whole.
BOOL CXmlParameters::RemoveChildren(int start, int count) {
    std::vector<CXmlElement*> leaving;
    // The sum is formed in 64 bits: start 2147483647 with count 1 would overflow an int and could
    // pass as a valid range.
    if (start >= 0 && count > 0 && static_cast<long long>(start) + count <= GetChildCount())
        leaving.assign(m_arrChildren.begin() + start, m_arrChildren.begin() + start + count);
    if (!CXmlElement::RemoveChildren(start, count)) return FALSE;
    for (CXmlElement* child : leaving) Forget(child);
    return TRUE;
}

void CXmlParameters::RemoveAllChildren() {
    CXmlElement::RemoveAllChildren();
    m_mapParameters.clear();
    for (auto& list : m_arrShapes) list.clear();
}

// Decided by the child count alone, so a list whose parameters are all left out by the writer
// flags still counts as having children.
int CXmlParameters::GetContentType() const { return GetChildCount() > 0 ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY; }

// Stored form: the count, then for each parameter its element name and its own data. The name is
// what lets loading pick the right class through CreateParameter before reading the data. Loading
// replaces the present contents.
void CXmlParameters::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        LONG count = 0;
        // Counts with the same test that the writing loop uses to skip children; a count that did
        // not match would shift everything read after it.
        for (int i = 0; i < GetChildCount(); ++i)
            if (GetParameter(i) != nullptr) ++count;
        ar << count;
        for (int i = 0; i < GetChildCount(); ++i) {
            CXmlParameter* parameter = GetParameter(i);
            if (parameter == nullptr) continue;
            ar << parameter->GetName();
            parameter->Serialize(ar);
        }
        return;
    }
    // Taken before anything is read or deleted, so a list refused for its depth keeps its
    // contents. It stays in force while the parameters load, since a profile among them loads
    // further lists.
    CParameterListNesting nesting;
    LONG count = 0;
    ar >> count;
    DeleteChildren(TRUE);
    ar.CheckCount(count, kMinListedParameterBytes);
    for (LONG i = 0; i < count; ++i) {
        CString name;
        ar >> name;
        // The name becomes a tag when the list is written.
        if (!IsXmlName(name)) CArchive::ThrowMalformed("parameter element name is not an XML name");
        std::unique_ptr<CXmlParameter> parameter(CreateParameter(name));
        parameter->Serialize(ar);
        // A duplicate ID is refused only after its data has been read, so the archive stands at
        // the next parameter; the unique_ptr then deletes the duplicate. If loading throws, the
        // same pointer frees the unfinished parameter.
        if (AddParameter(parameter.get()) >= 0) parameter.release();
    }
}

// The map and shape lists hold plain pointers, so they are emptied along with the base reset; a
// leftover entry could point to a deleted parameter or make AddParameter refuse its ID.
void CXmlParameters::Clear() {
    CXmlElement::Clear();
    m_mapParameters.clear();
    for (auto& list : m_arrShapes) list.clear();
}

// Handles three situations: the list's own start tag while outside, a tag belonging to the open
// parameter, which is passed on, and otherwise the start of a new parameter. The attributes are
// parsed before AddParameter runs because the duplicate check needs the ID.
BOOL CXmlParameters::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    if (!m_bInside) return CXmlElement::OnStartElement(name, attributes);
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnStartElement(name, attributes);
    std::unique_ptr<CXmlParameter> parameter(CreateParameter(name));
    // An unknown attribute or a taken ID drops the parameter; its nested tags come to this list.
    if (!parameter->OnStartElement(name, attributes)) return FALSE;
    if (AddParameter(parameter.get()) < 0) return FALSE;
    // From here the list owns the parameter through its child array; m_pActiveChild only marks
    // where the following tags go.
    m_pActiveChild = parameter.release();
    return TRUE;
}

int CXmlParameters::WriteChildren(CByteBuffer& out, int flags, int indent) { return WriteParameters(out, flags, indent); }

// Writes shape by shape and, within a shape, in the order of adding: with Vector 1 added before
// Point 2, Point 2 comes out first. Parameters left out by the flags do not set written, so the CR
// LF stands only between parameters that really appear.
int CXmlParameters::WriteParameters(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    bool written = false;
    for (const auto& list : m_arrShapes) {
        for (CXmlParameter* parameter : list) {
            if (IsLeftOut(flags, parameter->IsDisabled(), parameter->IsForwardDisabled())) continue;
            if (written) AppendText(out, "\r\n", 2);
            parameter->Write(out, flags, indent);
            written = true;
        }
    }
    return out.GetLength() - before;
}

// ---------------------------------------------------------------------------------------------
// CXmlCellAttributes

CXmlCellAttributes::CXmlCellAttributes() : CXmlParameters("CellAttributes") {}

CXmlCellAttributes::~CXmlCellAttributes() = default;

// Adds XML_WRITE_STRUCTURE_ONLY, so the parameters appear as declarations without values; the
// values stand in the column's Cell elements. A profile declared here still writes its columns,
// and the flag goes down with them, so their cells contain empty parameter tags.
int CXmlCellAttributes::WriteChildren(CByteBuffer& out, int flags, int indent) {
    return WriteParameters(out, flags | XML_WRITE_STRUCTURE_ONLY, indent);
}

// ---------------------------------------------------------------------------------------------
// CXmlColumn

CXmlColumn::CXmlColumn(LONG index, const CString& descr) : CXmlElement("Column"), m_lIndex(index), m_strDescr(descr) {}

CXmlColumn::~CXmlColumn() { DeleteChildren(TRUE); }

// Value and flag are set together. GetAttributes uses the cell-centre form only when both this
// flag and the one from SetColumnStartCellCenter are set.
void CXmlColumn::SetCellCenterSpacing(double value) {
    m_dCellCenterSpacing = value;
    m_bHasCellCenterSpacing = TRUE;
}

void CXmlColumn::SetColumnStartCellCenter(double value) {
    m_dColumnStartCellCenter = value;
    m_bHasColumnStartCellCenter = TRUE;
}

// Drops the stored values only; the number of cells and the declared parameters remain, so the
// column still writes all its Cell elements.
void CXmlColumn::DeleteCells() { m_Cells.RemoveAll(); }

CString CXmlColumn::GetAttributes(BOOL shortForm) const {
    CString text;
    text.Format("Index=\"%d\"", m_lIndex);
    if (shortForm) return text;
    AppendItemIfSet(text, "Descr", m_strDescr);
    const char* surfaceReferred = m_bSurfaceReferred ? "true" : "false";
    // A column is described either by cell centres or by its start and overlap. With only one of
    // the two centre values set, the second form is used and that value is not written. %g rounds
    // to six significant digits in both forms.
    if (m_bHasCellCenterSpacing && m_bHasColumnStartCellCenter) {
        text.AppendFormat(" SurfaceReferred=\"%s\" ColumnStartCellCenter=\"%g\" CellSize=\"%g\" NumCells=\"%d\" "
                          "CellCenterSpacing=\"%g\"",
                          surfaceReferred, m_dColumnStartCellCenter, m_dCellSize, m_lNumCells, m_dCellCenterSpacing);
    } else {
        text.AppendFormat(" SurfaceReferred=\"%s\" ColumnStart=\"%g\" CellSize=\"%g\" NumCells=\"%d\" CellOverlap=\"%g\"",
                          surfaceReferred, m_dColumnStart, m_dCellSize, m_lNumCells, m_dCellOverlap);
    }
    AppendFlagIfSet(text, "Disabled", m_bDisabled);
    AppendFlagIfSet(text, "ForwardDisabled", m_bForwardDisabled);
    AppendFlagIfSet(text, "SurfaceCellColumn", m_bSurfaceCellColumn);
    AppendItemIfSet(text, "TransducerDirection", m_strTransducerDirection);
    return text;
}

// Holds even for a column without cells, since WriteChildren writes the CellAttributes element in
// any case.
int CXmlColumn::GetContentType() const { return XML_CONTENT_CHILDREN; }

// Fixed fields first, then the declarations, then the cell values. Loading the declarations goes
// through CXmlParameters::Serialize, which is where nested profiles are counted against the depth
// limit.
void CXmlColumn::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_lIndex << m_strDescr << m_bSurfaceReferred << m_dColumnStart << m_dCellSize << m_lNumCells
           << m_dCellOverlap << m_bDisabled << m_bForwardDisabled << m_bSurfaceCellColumn << m_strTransducerDirection
           << m_dCellCenterSpacing << m_bHasCellCenterSpacing << m_dColumnStartCellCenter
           << m_bHasColumnStartCellCenter;
    } else {
        ar >> m_lIndex >> m_strDescr >> m_bSurfaceReferred >> m_dColumnStart >> m_dCellSize >> m_lNumCells >>
            m_dCellOverlap >> m_bDisabled >> m_bForwardDisabled >> m_bSurfaceCellColumn >> m_strTransducerDirection >>
            m_dCellCenterSpacing >> m_bHasCellCenterSpacing >> m_dColumnStartCellCenter >> m_bHasColumnStartCellCenter;
        if (m_lNumCells > XML_MAX_COLUMN_CELLS) {
            // The count is reset before throwing so that the object does not keep a number that
            // WriteChildren would use as its loop limit.
            m_lNumCells = 0;
            CArchive::ThrowMalformed("column declares too many cells");
        }
        for (BOOL* flag : {&m_bSurfaceReferred, &m_bDisabled, &m_bForwardDisabled, &m_bSurfaceCellColumn,
                           &m_bHasCellCenterSpacing, &m_bHasColumnStartCellCenter})
            *flag = *flag ? TRUE : FALSE;
    }
    m_CellAttributes.Serialize(ar);
    m_Cells.Serialize(ar);  // loading deletes the cells first
}

// Tags that OnStartElement accepts without reading, such as Cell, open no child, so their end tags
// arrive here. They are answered with TRUE whatever the base call returns; otherwise skipped
// content would be reported as an error.
BOOL CXmlColumn::OnEndElement(const CString& name) {
    if (!m_bInside || m_pActiveChild != nullptr) return CXmlElement::OnEndElement(name);
    CXmlElement::OnEndElement(name);  // leaves the column at its own end tag
    return TRUE;
}

BOOL CXmlColumn::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    if (!m_bInside) return CXmlElement::OnStartElement(name, attributes);
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnStartElement(name, attributes);
    if (name != "CellAttributes") return TRUE;  // cells and anything else are not read
    // Marks the embedded list as receiver of the following tags. It is a member of the column, not
    // an allocated child, and the mark is taken back below if the list refuses its start tag.
    m_pActiveChild = &m_CellAttributes;
    if (m_CellAttributes.OnStartElement(name, attributes)) return TRUE;
    m_pActiveChild = nullptr;
    // Refused (an attribute it does not know): close it again so that a later CellAttributes tag
    // starts afresh instead of arriving as a parameter inside it.
    if (m_CellAttributes.IsInside()) m_CellAttributes.OnEndElement(name);
    return FALSE;
}

// Returns FALSE for an unknown name, an empty number or too many cells.
// CXmlProfile::OnStartElement drops the column when its start tag is refused.
BOOL CXmlColumn::ParseAttribute(const CString& name, const CString& value) {
    if (name == "Index") {
        m_lIndex = XmlTextToInt(value.GetString());
        return TRUE;
    }
    if (name == "Descr") {
        m_strDescr = value;
        return TRUE;
    }
    if (name == "NumCells") {
        const LONG cells = XmlTextToInt(value.GetString());
        // Checked before the assignment, so a refused count leaves the old one in place. A count
        // equal to XML_MAX_COLUMN_CELLS is still accepted, as in Serialize.
        if (cells > XML_MAX_COLUMN_CELLS) return FALSE;
        m_lNumCells = cells;
        return TRUE;
    }
    if (name == "CellOverlap") return ParseDoubleAttribute(value, &m_dCellOverlap);
    if (name == "ColumnStart") return ParseDoubleAttribute(value, &m_dColumnStart);
    if (name == "CellSize") return ParseDoubleAttribute(value, &m_dCellSize);
    BOOL* flag = nullptr;
    if (name == "SurfaceReferred") flag = &m_bSurfaceReferred;
    else if (name == "Disabled") flag = &m_bDisabled;
    else if (name == "ForwardDisabled") flag = &m_bForwardDisabled;
    else if (name == "SurfaceCellColumn") flag = &m_bSurfaceCellColumn;
    if (flag != nullptr) {
        *flag = IsTrueText(value);
        return TRUE;
    }
    if (name == "TransducerDirection") {
        m_strTransducerDirection = value;
        return TRUE;
    }
    // The two centre values are parsed into a local first, because their setters also set the
    // flags that switch the written form; a text that does not parse must not do that.
    double number = 0.0;
    if (name == "CellCenterSpacing") {
        if (!ParseDoubleAttribute(value, &number)) return FALSE;
        SetCellCenterSpacing(number);
        return TRUE;
    }
    if (name == "ColumnStartCellCenter") {
        if (!ParseDoubleAttribute(value, &number)) return FALSE;
        SetColumnStartCellCenter(number);
        return TRUE;
    }
    return FALSE;
}

// Writes the declarations and then, unless XML_WRITE_NO_CELLS is set, one Cell element for each
// index from 0 to m_lNumCells - 1, whether or not values are stored: with three cells and values
// only for cell 1, cells 0, 1 and 2 all appear. New lines start with CR LF instead of ending with
// it, so nothing trails the last cell.
int CXmlColumn::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    m_CellAttributes.Write(out, flags, indent);
    if (flags & XML_WRITE_NO_CELLS) return out.GetLength() - before;

    const CString cellTabs = Tabs(indent);
    const CString parameterTabs = Tabs(indent + 1);
    const CString valueTabs = Tabs(indent + 2);
    const BOOL omitZeroStatus = (flags & XML_WRITE_OMIT_ZERO_STATUS) ? TRUE : FALSE;
    const CParameterValue noValue;
    for (LONG cellIndex = 0; cellIndex < m_lNumCells; ++cellIndex) {
        CString line;
        line.Format("\r\n%s<Cell Index=\"%d\">", cellTabs.GetString(), cellIndex);
        Append(out, line);
        const CCellDataValues* cell = m_Cells.Lookup(cellIndex);
        // Goes by the order of adding, whereas the declarations above are grouped by shape, so
        // values have to be matched to declarations by ID and not by position. The same flags
        // leave a parameter out in both places.
        for (int i = 0; i < m_CellAttributes.GetParameterCount(); ++i) {
            const CXmlParameter* parameter = m_CellAttributes.GetParameter(i);
            if (parameter == nullptr) continue;
            if (IsLeftOut(flags, parameter->IsDisabled(), parameter->IsForwardDisabled())) continue;
            line.Format("\r\n%s<%s ID=\"%d\"", parameterTabs.GetString(), parameter->GetName().GetString(),
                        parameter->GetID());
            Append(out, line);
            if (flags & XML_WRITE_STRUCTURE_ONLY) {
                Append(out, "/>");
                continue;
            }
            CString value;
            // A cell with nothing stored gets the text of a default CParameterValue. A stored cell
            // that lacks just this ID leaves the text empty and ends up as an empty-element tag.
            if (cell == nullptr) {
                value = noValue.WriteXml(valueTabs, omitZeroStatus);
            } else if (const CParameterValue* parameterValue = cell->Lookup(parameter->GetID())) {
                value = parameterValue->WriteXml(valueTabs, omitZeroStatus);
            }
            if (value.IsEmpty()) {
                Append(out, "/>");
            } else {
                Append(out, ">");
                Append(out, value);
                line.Format("\r\n%s</%s>", parameterTabs.GetString(), parameter->GetName().GetString());
                Append(out, line);
            }
        }
        line.Format("\r\n%s</Cell>", cellTabs.GetString());
        Append(out, line);
    }
    return out.GetLength() - before;
}

// ---------------------------------------------------------------------------------------------
// CXmlProfile

CXmlProfile::CXmlProfile() : CXmlParameter("Profile") {}

CXmlProfile::CXmlProfile(LONG id, const CString& descr, const CString& type, const CString& unit,
                         const CString& format, const CString& rangeMin, const CString& rangeMax, BOOL disabled)
    : CXmlParameter("Profile", id, descr, type, unit, format, rangeMin, rangeMax, disabled) {}

CXmlProfile::~CXmlProfile() { DeleteChildren(TRUE); }

// Same contract as CXmlParameters::AddParameter, keyed by the column's Index: on -1 the caller
// keeps the column, otherwise the profile owns it. The Index must not change afterwards, or
// FindColumn would miss it.
int CXmlProfile::AddColumn(CXmlColumn* column) {
    if (column == nullptr) return -1;
    if (m_mapColumns.find(column->GetIndex()) != m_mapColumns.end()) return -1;
    m_mapColumns.emplace(column->GetIndex(), column);
    return AddChild(column);
}

// Takes the position in the child array, not the Index attribute: if columns with Index 5 and 2
// were added in that order, GetColumn(0) gives column 5, while FindColumn(2) gives the second one.
CXmlColumn* CXmlProfile::GetColumn(int position) const { return dynamic_cast<CXmlColumn*>(GetChild(position)); }

CXmlColumn* CXmlProfile::FindColumn(LONG index) const {
    auto it = m_mapColumns.find(index);
    return it != m_mapColumns.end() ? it->second : nullptr;
}

// The element writer: the columns whatever the flags say, an empty-element tag without columns.
int CXmlProfile::Write(CByteBuffer& out, int flags, int indent) { return CXmlElement::Write(out, flags, indent); }

// Replaces the common list: of the inherited attributes only ID, Descr and the two disabling flags
// are written. The others, such as Type and Unit, are still parsed and archived for a profile.
CString CXmlProfile::GetAttributes(BOOL shortForm) const {
    CString text;
    // Room for the usual attribute list at once instead of growing it attribute by attribute.
    if (!shortForm) text.str().reserve(160);
    text += "ID=\"";
    AppendDecimal(text, m_lID);
    text += '"';
    if (shortForm) return text;
    AppendItemIfSet(text, "Descr", m_strDescr);
    AppendFlagIfSet(text, "Disabled", m_bDisabled);
    AppendFlagIfSet(text, "ForwardDisabled", m_bForwardDisabled);
    return text;
}

void CXmlProfile::Forget(CXmlElement* child) {
    for (auto it = m_mapColumns.begin(); it != m_mapColumns.end(); ++it) {
        if (it->second == child) {
            m_mapColumns.erase(it);
            break;
        }
    }
}

// Works as in CXmlParameters: remember the range, let the base class remove it, and update the
// index map only on success.
BOOL CXmlProfile::RemoveChildren(int start, int count) {
    std::vector<CXmlElement*> leaving;
    if (start >= 0 && count > 0 && static_cast<long long>(start) + count <= GetChildCount())
        leaving.assign(m_arrChildren.begin() + start, m_arrChildren.begin() + start + count);
    if (!CXmlParameter::RemoveChildren(start, count)) return FALSE;
    for (CXmlElement* child : leaving) Forget(child);
    return TRUE;
}

void CXmlProfile::RemoveAllChildren() {
    CXmlParameter::RemoveAllChildren();
    m_mapColumns.clear();
}

int CXmlProfile::GetContentType() const { return GetChildCount() > 0 ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY; }

// The common parameter data comes first, then the column count and the columns. No element name
// precedes a column, since there is just one kind; that is why kMinColumnBytes has no extra byte
// for it.
void CXmlProfile::Serialize(CArchive& ar) {
    CXmlParameter::Serialize(ar);
    if (ar.IsStoring()) {
        LONG count = 0;
        for (int i = 0; i < GetChildCount(); ++i)
            if (GetColumn(i) != nullptr) ++count;
        ar << count;
        for (int i = 0; i < GetChildCount(); ++i)
            if (CXmlColumn* column = GetColumn(i)) column->Serialize(ar);
        return;
    }
    LONG count = 0;
    ar >> count;
    DeleteChildren(TRUE);
    ar.CheckCount(count, kMinColumnBytes);
    for (LONG i = 0; i < count; ++i) {
        auto column = std::make_unique<CXmlColumn>();
        column->Serialize(ar);
        // A second column with the same Index is read completely and then deleted by the
        // unique_ptr, so the first one wins and the archive position stays right for the next.
        if (AddColumn(column.get()) >= 0) column.release();
    }
}

// A Column tag creates a column, which is parsed before it is added because its Index is the key.
// Once added, the column receives the tags that follow through m_pActiveChild until it is closed.
BOOL CXmlProfile::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    if (!m_bInside) return CXmlParameter::OnStartElement(name, attributes);
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnStartElement(name, attributes);
    if (name != "Column") return TRUE;  // other child tags are skipped
    auto column = std::make_unique<CXmlColumn>();
    if (!column->OnStartElement(name, attributes)) return FALSE;
    if (AddColumn(column.get()) < 0) return FALSE;
    m_pActiveChild = column.release();
    return TRUE;
}

// Columns appear in the order of adding, not sorted by Index. Those left out by the flags produce
// neither text nor a separator.
int CXmlProfile::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    bool written = false;
    for (int i = 0; i < GetChildCount(); ++i) {
        CXmlColumn* column = GetColumn(i);
        if (column == nullptr) continue;
        if (IsLeftOut(flags, column->IsDisabled(), column->IsForwardDisabled())) continue;
        if (written) AppendText(out, "\r\n", 2);
        column->Write(out, flags, indent);
        written = true;
    }
    return out.GetLength() - before;
}

// Clears the profile's own value and the cells of its columns but keeps columns and declarations,
// so the same layout can be filled again.
void CXmlProfile::ClearValue() {
    CXmlParameter::ClearValue();
    for (int i = 0; i < GetChildCount(); ++i)
        if (CXmlColumn* column = GetColumn(i)) column->DeleteCells();
}
