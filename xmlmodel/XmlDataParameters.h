// Parameters: what a sensor measures, in five shapes, and the measured values in the same shape.
//
//   CXmlParameters ("Parameters")        the list, keyed by parameter ID
//     CXmlPoint ("Point")                one value
//     CXmlTimeSeries ("TimeSeries")      a series in time
//     CXmlVector ("Vector")              a vector
//     CXmlSpectrum ("Spectrum")          a spectrum
//     CXmlProfile ("Profile")            cells along columns (current profilers)
//       CXmlColumn ("Column")            one column with its cell declarations and cell values
//         CXmlCellAttributes             the parameters every cell of the column carries
//
// The same objects are declarations in the sensor information (written with flag
// XML_WRITE_STRUCTURE_ONLY: no values) and values in a data record. Writer flags used here:
// XML_WRITE_STRUCTURE_ONLY (parameters as empty-element tags, cells without values),
// XML_WRITE_OMIT_ZERO_STATUS, XML_WRITE_OMIT_DISABLED, XML_WRITE_NO_CELLS and
// XML_WRITE_OMIT_FORWARD_DISABLED.
#pragma once

#include <unordered_map>
#include <vector>

#include "common/DataValues.h"
#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// The five shapes, in the order a parameter list writes them.
enum : int {
    XML_SHAPE_GENERIC = -1,  // any other element name: kept, found by ID, never written by a list
    XML_SHAPE_POINT = 0,
    XML_SHAPE_TIMESERIES = 1,
    XML_SHAPE_VECTOR = 2,
    XML_SHAPE_SPECTRUM = 3,
    XML_SHAPE_PROFILE = 4,
    XML_SHAPE_COUNT = 5,
};

// The most cells a column may declare when it comes from a document or an archive (a larger
// NumCells attribute is not taken, a larger archived count is refused): every declared cell is
// written into each record.
enum : int { XML_MAX_COLUMN_CELLS = 4096 };

// The base of every parameter. Its element name is the shape name, or any name for a generic
// parameter.
//
// Members (in order): "StatusCode" (integer), "TimeOffset" (double), "Value" (the value as text).
// They carry the measured value; they are not read from a document (child tags of a parameter
// become plain child elements that are never written).
//
// Attributes: ID="%d"; unless short form, each only when not empty or TRUE: Descr, Type, Unit,
// Format, RangeMin, RangeMax, Disabled="true", ForwardDisabled="true", TimeOffsetSupport="true",
// FillValue; the shapes append their own. Read: ID (integer), the texts, the three flags (TRUE
// exactly for "true"); double attributes of the shapes must convert, an empty one is not taken.
//
// Written: start tag; with XML_WRITE_STRUCTURE_ONLY closed at once (" />"); otherwise the members,
// StatusCode left out when it is 0 and XML_WRITE_OMIT_ZERO_STATUS is set, TimeOffset only when
// TimeOffsetSupport is TRUE, Value always ("<Value />" when empty).
//
// Archive: ID, Descr, Type, Unit, Format, RangeMin, RangeMax, Disabled, ForwardDisabled,
// TimeOffsetSupport, FillValue, then version word 1, StatusCode, TimeOffset and the Value element's
// name and text. Loading leaves TimeOffsetSupport FALSE whatever the archive holds, so a loaded
// parameter writes no TimeOffset until its owner sets the support again.
class CXmlParameter : public CXmlStructElement {
public:
    explicit CXmlParameter(const CString& name, LONG id = -1, const CString& descr = CString(),
                           const CString& type = CString(), const CString& unit = CString(),
                           const CString& format = CString(), const CString& rangeMin = CString(),
                           const CString& rangeMax = CString(), BOOL disabled = FALSE);
    ~CXmlParameter() override;

    int Write(CByteBuffer& out, int flags, int indent) override;
    CString GetAttributes(BOOL shortForm) const override;
    void Serialize(CArchive& ar) override;
    // The element's parse state, own text and children; the members keep their values.
    void Clear() override;
    // Child tags become plain child elements (the members are not read from a document).
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;
    // Value text empty, StatusCode 0, TimeOffset 0.0; the declaration stays.
    virtual void ClearValue();

    // Which of the five lists of a parameter list the element name belongs to.
    int GetShape() const;

    LONG GetID() const { return m_lID; }
    void SetID(LONG id) { m_lID = id; }
    const CString& GetDescr() const { return m_strDescr; }
    void SetDescr(const CString& text) { m_strDescr = text; }
    const CString& GetType() const { return m_strType; }
    void SetType(const CString& text) { m_strType = text; }
    const CString& GetUnit() const { return m_strUnit; }
    void SetUnit(const CString& text) { m_strUnit = text; }
    const CString& GetFormat() const { return m_strFormat; }
    void SetFormat(const CString& text) { m_strFormat = text; }
    const CString& GetRangeMax() const { return m_strRangeMax; }
    void SetRangeMax(const CString& text) { m_strRangeMax = text; }
    const CString& GetRangeMin() const { return m_strRangeMin; }
    void SetRangeMin(const CString& text) { m_strRangeMin = text; }
    BOOL IsDisabled() const { return m_bDisabled; }
    void SetDisabled(BOOL value) { m_bDisabled = value ? TRUE : FALSE; }
    BOOL IsForwardDisabled() const { return m_bForwardDisabled; }
    void SetForwardDisabled(BOOL value) { m_bForwardDisabled = value ? TRUE : FALSE; }
    BOOL GetTimeOffsetSupport() const { return m_bTimeOffsetSupport; }
    void SetTimeOffsetSupport(BOOL value) { m_bTimeOffsetSupport = value ? TRUE : FALSE; }
    const CString& GetFillValue() const { return m_strFillValue; }
    void SetFillValue(const CString& text) { m_strFillValue = text; }

    // The measured value.
    CString GetValueText() const { return m_Value.GetValue(); }
    void SetValueText(const CString& text) { m_Value.SetValue(text); }
    LONG GetStatusCode() const { return m_StatusCode.GetInt(); }
    void SetStatusCode(LONG status) { m_StatusCode.SetInt(status); }
    double GetTimeOffset() const { return m_TimeOffset.GetDouble(); }
    void SetTimeOffset(double seconds) { m_TimeOffset.SetDouble(seconds); }

protected:
    // The common attribute items (without the shapes' additions).
    CString GetCommonAttributes(BOOL shortForm) const;

    CXmlElementInt m_StatusCode;
    CXmlElementDouble m_TimeOffset;
    CXmlElement m_Value;

    LONG m_lID;
    CString m_strDescr;
    CString m_strType;
    CString m_strUnit;
    CString m_strFormat;
    CString m_strRangeMax;
    CString m_strRangeMin;
    BOOL m_bDisabled;
    BOOL m_bForwardDisabled = FALSE;
    BOOL m_bTimeOffsetSupport = FALSE;
    CString m_strFillValue;
};

// "Point": one value.
class CXmlPoint : public CXmlParameter {
public:
    // ID -1, every text empty.
    CXmlPoint();
    CXmlPoint(LONG id, const CString& descr, const CString& type, const CString& unit, const CString& format,
              const CString& rangeMin, const CString& rangeMax, BOOL disabled = FALSE);
    ~CXmlPoint() override;
};

// "TimeSeries": adds SamplingInterval="%g" NumSamples="%d" (full form, always present).
// Archive: the parameter form, then SamplingInterval (double) and NumSamples (32-bit).
class CXmlTimeSeries : public CXmlParameter {
public:
    CXmlTimeSeries();
    CXmlTimeSeries(LONG id, const CString& descr, const CString& type, const CString& unit, const CString& format,
                   const CString& rangeMin, const CString& rangeMax, BOOL disabled, double samplingInterval,
                   LONG numSamples);
    ~CXmlTimeSeries() override;

    double GetSamplingInterval() const { return m_dSamplingInterval; }
    void SetSamplingInterval(double value) { m_dSamplingInterval = value; }
    LONG GetNumSamples() const { return m_lNumSamples; }
    void SetNumSamples(LONG value) { m_lNumSamples = value; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;

private:
    double m_dSamplingInterval = 0.0;
    LONG m_lNumSamples = 0;
};

// "Vector": adds Dimension="%d". Archive: the parameter form, then Dimension (32-bit).
class CXmlVector : public CXmlParameter {
public:
    CXmlVector();
    CXmlVector(LONG id, const CString& descr, const CString& type, const CString& unit, const CString& format,
               const CString& rangeMin, const CString& rangeMax, BOOL disabled, LONG dimension);
    ~CXmlVector() override;

    LONG GetDimension() const { return m_lDimension; }
    void SetDimension(LONG value) { m_lDimension = value; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;

private:
    LONG m_lDimension = 0;
};

// "Spectrum": adds FreqStart="%g" FreqResolution="%g" FreqUnit="%s" Size="%d".
// Archive: the parameter form, then FreqStart, FreqResolution (doubles), FreqUnit, Size (32-bit).
class CXmlSpectrum : public CXmlParameter {
public:
    CXmlSpectrum();
    CXmlSpectrum(LONG id, const CString& descr, const CString& type, const CString& unit, const CString& format,
                 const CString& rangeMin, const CString& rangeMax, BOOL disabled, double freqStart,
                 double freqResolution, const CString& freqUnit, LONG size);
    ~CXmlSpectrum() override;

    double GetFreqStart() const { return m_dFreqStart; }
    void SetFreqStart(double value) { m_dFreqStart = value; }
    double GetFreqResolution() const { return m_dFreqResolution; }
    void SetFreqResolution(double value) { m_dFreqResolution = value; }
    const CString& GetFreqUnit() const { return m_strFreqUnit; }
    void SetFreqUnit(const CString& text) { m_strFreqUnit = text; }
    LONG GetSize() const { return m_lSize; }
    void SetSize(LONG value) { m_lSize = value; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;

private:
    double m_dFreqStart = 0.0;
    double m_dFreqResolution = 0.0;
    CString m_strFreqUnit;
    LONG m_lSize = 0;
};

class CXmlColumn;

// A parameter list. Its parameters are its children in the order they were added, found by ID and
// also kept in one list per shape.
//
// Reading: a child tag "Point", "TimeSeries", "Vector", "Spectrum" or "Profile" makes that shape,
// any other tag a generic parameter of that name. The new parameter is kept when every attribute
// of its tag was taken and its ID is new; otherwise it is dropped (and the tags nested in it are
// offered to the list as further parameters).
//
// Written: the five shape lists in the fixed order Point, TimeSeries, Vector, Spectrum, Profile
// (not in the order of addition), each in insertion order; a Disabled parameter is left out with
// XML_WRITE_OMIT_DISABLED, a ForwardDisabled one with XML_WRITE_OMIT_FORWARD_DISABLED. Generic
// parameters are never written. A list with no parameter is an empty-element tag.
//
// Archive: the parameter count, then per parameter its element name and its form. Loading empties
// the list and adds every loaded parameter with AddParameter (a repeated ID is dropped).
class CXmlParameters : public CXmlElement {
public:
    explicit CXmlParameters(const CString& name = CString("Parameters"));
    ~CXmlParameters() override;

    // Takes the parameter (the list owns it from then on) and returns its position; -1 (and the
    // caller keeps it) for NULL or an ID already in the list. The parameter is keyed by the ID it
    // has now: change an ID only before adding the parameter.
    int AddParameter(CXmlParameter* parameter);
    // By position; NULL out of range.
    CXmlParameter* GetParameter(int index) const;
    int GetParameterCount() const { return GetChildCount(); }
    // By ID; NULL when absent.
    CXmlParameter* FindParameter(LONG id) const;
    // The parameters of one shape (XML_SHAPE_POINT .. XML_SHAPE_PROFILE) in insertion order.
    const std::vector<CXmlParameter*>& GetShapeList(int shape) const;

    // The shape of an element name (XML_SHAPE_GENERIC for any other name).
    static int ShapeOfName(const CString& name);
    // A new parameter of the class that belongs to the element name.
    static CXmlParameter* CreateParameter(const CString& name);

    BOOL RemoveChildren(int start, int count) override;
    void RemoveAllChildren() override;
    int GetContentType() const override;
    void Serialize(CArchive& ar) override;
    void Clear() override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

protected:
    int WriteParameters(CByteBuffer& out, int flags, int indent);

private:
    // Drops the key and list entries of a child that leaves the list.
    void Forget(CXmlElement* child);

    std::unordered_map<LONG, CXmlParameter*> m_mapParameters;
    std::vector<CXmlParameter*> m_arrShapes[XML_SHAPE_COUNT];
};

// "CellAttributes": the parameters every cell of a column carries. Always written as declarations
// (XML_WRITE_STRUCTURE_ONLY is added for its parameters).
class CXmlCellAttributes : public CXmlParameters {
public:
    CXmlCellAttributes();
    ~CXmlCellAttributes() override;

    int WriteChildren(CByteBuffer& out, int flags, int indent) override;
};

// "Column": one column of a profile, with its cell declarations and the measured cell values.
//
// Attributes: Index="%d"; unless short form: Descr when not empty; then with both centre values
// set SurfaceReferred ("true"/"false"), ColumnStartCellCenter, CellSize, NumCells,
// CellCenterSpacing; otherwise SurfaceReferred, ColumnStart, CellSize, NumCells, CellOverlap; then
// Disabled="true", ForwardDisabled="true", SurfaceCellColumn="true" when TRUE and
// TransducerDirection when not empty.
//
// Reading: "CellAttributes" fills the cell declarations; every other child tag is skipped. Cells
// are not read from a document.
//
// Written: the cell declarations; then, unless XML_WRITE_NO_CELLS, one "Cell" element per cell
// index 0 .. NumCells - 1 holding one element per declared parameter (left out by the Disabled and
// ForwardDisabled flags as in a list) with the cell's value of that parameter.
//
// Archive: Index, Descr, SurfaceReferred, ColumnStart, CellSize, NumCells, CellOverlap, Disabled,
// ForwardDisabled, SurfaceCellColumn, TransducerDirection, CellCenterSpacing and its flag,
// ColumnStartCellCenter and its flag, the cell declarations (parameter-list form) and the cell
// values (the CColumnDataValues form).
class CXmlColumn : public CXmlElement {
public:
    explicit CXmlColumn(LONG index = -1, const CString& descr = CString());
    ~CXmlColumn() override;

    LONG GetIndex() const { return m_lIndex; }
    void SetIndex(LONG index) { m_lIndex = index; }
    const CString& GetDescr() const { return m_strDescr; }
    void SetDescr(const CString& text) { m_strDescr = text; }
    BOOL IsSurfaceReferred() const { return m_bSurfaceReferred; }
    void SetSurfaceReferred(BOOL value) { m_bSurfaceReferred = value ? TRUE : FALSE; }
    double GetColumnStart() const { return m_dColumnStart; }
    void SetColumnStart(double value) { m_dColumnStart = value; }
    double GetCellSize() const { return m_dCellSize; }
    void SetCellSize(double value) { m_dCellSize = value; }
    LONG GetNumCells() const { return m_lNumCells; }
    void SetNumCells(LONG value) { m_lNumCells = value; }
    double GetCellOverlap() const { return m_dCellOverlap; }
    void SetCellOverlap(double value) { m_dCellOverlap = value; }
    BOOL IsDisabled() const { return m_bDisabled; }
    void SetDisabled(BOOL value) { m_bDisabled = value ? TRUE : FALSE; }
    BOOL IsForwardDisabled() const { return m_bForwardDisabled; }
    void SetForwardDisabled(BOOL value) { m_bForwardDisabled = value ? TRUE : FALSE; }
    BOOL IsSurfaceCellColumn() const { return m_bSurfaceCellColumn; }
    void SetSurfaceCellColumn(BOOL value) { m_bSurfaceCellColumn = value ? TRUE : FALSE; }
    const CString& GetTransducerDirection() const { return m_strTransducerDirection; }
    void SetTransducerDirection(const CString& text) { m_strTransducerDirection = text; }
    BOOL HasCellCenterSpacing() const { return m_bHasCellCenterSpacing; }
    double GetCellCenterSpacing() const { return m_dCellCenterSpacing; }
    BOOL HasColumnStartCellCenter() const { return m_bHasColumnStartCellCenter; }
    double GetColumnStartCellCenter() const { return m_dColumnStartCellCenter; }
    // Store the value and mark it as given.
    void SetCellCenterSpacing(double value);
    void SetColumnStartCellCenter(double value);

    // The parameters every cell carries.
    CXmlCellAttributes& GetCellAttributes() { return m_CellAttributes; }
    const CXmlCellAttributes& GetCellAttributes() const { return m_CellAttributes; }
    // The measured values: cell index -> (parameter ID -> value), owned by the column.
    CColumnDataValues& GetCells() { return m_Cells; }
    const CColumnDataValues& GetCells() const { return m_Cells; }
    // Destroys every cell's values.
    void DeleteCells();

    CString GetAttributes(BOOL shortForm) const override;
    int GetContentType() const override;  // always XML_CONTENT_CHILDREN
    void Serialize(CArchive& ar) override;
    // An end tag other than its own leaves the column open and answers TRUE.
    BOOL OnEndElement(const CString& name) override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

private:
    LONG m_lIndex;
    CString m_strDescr;
    BOOL m_bSurfaceReferred = FALSE;
    double m_dColumnStart = 0.0;
    double m_dCellSize = 0.0;
    LONG m_lNumCells = 0;
    double m_dCellOverlap = 0.0;
    BOOL m_bDisabled = FALSE;
    BOOL m_bForwardDisabled = FALSE;
    BOOL m_bSurfaceCellColumn = FALSE;
    CString m_strTransducerDirection;
    BOOL m_bHasCellCenterSpacing = FALSE;
    double m_dCellCenterSpacing = 0.0;
    BOOL m_bHasColumnStartCellCenter = FALSE;
    double m_dColumnStartCellCenter = 0.0;
    CXmlCellAttributes m_CellAttributes;
    CColumnDataValues m_Cells;
};

// "Profile": cells along columns. Its columns are its children, keyed by their Index.
//
// Attributes: ID, and unless short form Descr (when not empty), Disabled="true",
// ForwardDisabled="true". Reading: "Column" child tags make columns (kept when every attribute was
// taken and the index is new); other child tags are skipped.
//
// Written with its columns whatever the flags say (XML_WRITE_STRUCTURE_ONLY does not shorten it),
// a column left out when Disabled with XML_WRITE_OMIT_DISABLED or ForwardDisabled with
// XML_WRITE_OMIT_FORWARD_DISABLED; a profile without columns is an empty-element tag. Its own
// StatusCode, TimeOffset and Value are not written.
//
// Archive: the parameter form, the column count, each column.
class CXmlProfile : public CXmlParameter {
public:
    CXmlProfile();
    CXmlProfile(LONG id, const CString& descr, const CString& type, const CString& unit, const CString& format,
                const CString& rangeMin, const CString& rangeMax, BOOL disabled = FALSE);
    ~CXmlProfile() override;

    // Takes the column (the profile owns it from then on) and returns its position; -1 (and the
    // caller keeps it) for NULL or an index already present.
    int AddColumn(CXmlColumn* column);
    // By position; NULL out of range.
    CXmlColumn* GetColumn(int position) const;
    int GetColumnCount() const { return GetChildCount(); }
    // By column index; NULL when absent.
    CXmlColumn* FindColumn(LONG index) const;

    int Write(CByteBuffer& out, int flags, int indent) override;
    CString GetAttributes(BOOL shortForm) const override;
    BOOL RemoveChildren(int start, int count) override;
    void RemoveAllChildren() override;
    int GetContentType() const override;
    void Serialize(CArchive& ar) override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;
    // Also deletes the cell values of every column.
    void ClearValue() override;

private:
    void Forget(CXmlElement* child);

    std::unordered_map<LONG, CXmlColumn*> m_mapColumns;
};
