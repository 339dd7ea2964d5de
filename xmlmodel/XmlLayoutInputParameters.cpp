/*
 * Holds the input parameters of a sensor and moves them between memory, XML and the archive.
 * Entries added here, whether by a caller, from a document or from an archive, pass through
 * AddInputParameter, which refuses an ID already in the list. While a document is read, the open
 * entry is the active child and receives the nested tags. A duplicate takes the same path but is
 * held in m_pDiscarded, outside the list, until its end tag.
 */
#include "xmlmodel/XmlLayoutInputParameters.h"

#include <memory>

// ---------------------------------------------------------------------------------------------
// CXmlInputParameter

CXmlInputParameter::CXmlInputParameter()
    : CXmlStructElement("InputParameter"), m_SourceSensorID("SourceSensorID"), m_SourceParameterID("SourceParameterID", 0), m_lID(-1) {
    AddMember(&m_SourceSensorID);
    AddMember(&m_SourceParameterID);
}

CXmlInputParameter::CXmlInputParameter(LONG id, const CString& descr, const CString& type, const CString& unit,
                                       const CString& sourceSensorID, LONG sourceParameterID)
    : CXmlInputParameter() {
    m_lID = id;
    m_strDescr = descr;
    m_strType = type;
    m_strUnit = unit;
    m_SourceSensorID.SetValue(sourceSensorID);
    m_SourceParameterID.SetInt(sourceParameterID);
}

CXmlInputParameter::~CXmlInputParameter() = default;

CString CXmlInputParameter::GetAttributes(BOOL shortForm) const {
    CString text;
    // The ID is written even at -1, the texts only when not empty. ID 3 with Descr Flow, no Type
    // and Unit bar gives ID="3" Descr="Flow" Unit="bar"; shortForm makes no difference.
    text.Format("ID=\"%d\"", m_lID);
    if (!m_strDescr.IsEmpty()) text.AppendFormat(" Descr=\"%s\"", XmlEscapeAttribute(m_strDescr).GetString());
    if (!m_strType.IsEmpty()) text.AppendFormat(" Type=\"%s\"", XmlEscapeAttribute(m_strType).GetString());
    if (!m_strUnit.IsEmpty()) text.AppendFormat(" Unit=\"%s\"", XmlEscapeAttribute(m_strUnit).GetString());
    return text;
}

BOOL CXmlInputParameter::ParseAttribute(const CString& name, const CString& value) {
    if (name == "ID") {
        m_lID = XmlTextToInt(value);
        return TRUE;
    }
    if (name == "Descr") {
        m_strDescr = value;
        return TRUE;
    }
    if (name == "Type") {
        m_strType = value;
        return TRUE;
    }
    if (name == "Unit") {
        m_strUnit = value;
        return TRUE;
    }
    return FALSE;
}

void CXmlInputParameter::Serialize(CArchive& ar) {
    // Both branches must keep the same order. The attributes go ahead of the base call, so the
    // version word of the member block follows them.
    if (ar.IsStoring())
        ar << m_lID << m_strDescr << m_strType << m_strUnit;
    else
        ar >> m_lID >> m_strDescr >> m_strType >> m_strUnit;
    CXmlStructElement::Serialize(ar);
}

void CXmlInputParameter::Clear() {
    CXmlStructElement::Clear();
    m_lID = -1;
    m_strDescr.Empty();
    m_strType.Empty();
    m_strUnit.Empty();
}

// Holds even for a cleared entry, because the two source members are registered for its whole
// life.
int CXmlInputParameter::GetContentType() const { return XML_CONTENT_CHILDREN; }

// ---------------------------------------------------------------------------------------------
// CXmlInputParameters
//
// The ID lookup walks the entries: a sensor takes a handful of inputs, and the lookup stays right
// whatever changed the list or an entry's ID.

CXmlInputParameters::CXmlInputParameters() : CXmlElement("InputParameters") {}

CXmlInputParameters::~CXmlInputParameters() {
    // A discarded entry is not among the children, so DeleteChildren would not free it.
    delete m_pDiscarded;
    m_pDiscarded = nullptr;
    DeleteChildren(TRUE);
}

int CXmlInputParameters::AddInputParameter(CXmlInputParameter* parameter) {
    // On -1 the caller still owns the parameter. New entries start with ID -1, so a second one
    // added before its ID is set is refused.
    if (parameter == nullptr || FindInputParameter(parameter->GetID()) != nullptr) return -1;
    return AddChild(parameter);
}

CXmlInputParameter* CXmlInputParameters::FindInputParameter(LONG id) const {
    for (int i = 0; i < GetChildCount(); ++i) {
        CXmlInputParameter* parameter = GetAt(i);
        if (parameter != nullptr && parameter->GetID() == id) return parameter;
    }
    return nullptr;
}

int CXmlInputParameters::GetContentType() const {
    return GetChildCount() > 0 ? XML_CONTENT_CHILDREN : XML_CONTENT_EMPTY;
}

void CXmlInputParameters::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(GetChildCount());
        for (int i = 0; i < GetChildCount(); ++i) GetChild(i)->Serialize(ar);
        return;
    }
    LONG count = 0;
    ar >> count;
    // Emptying comes before loading, otherwise the IDs of the old entries would cause loaded ones
    // to be refused.
    DeleteChildren(TRUE);
    // ID, three texts, version word, the SourceSensorID name and text, SourceParameterID.
    ar.CheckCount(count, 4 + 3 + 4 + 2 + 4);
    // The entry is loaded before it is added, since the duplicate test needs its ID. Archived IDs
    // 4, 7, 4 leave two entries: the last is read in full, which keeps the archive position right,
    // then freed by the unique_ptr.
    for (LONG i = 0; i < count; ++i) {
        auto parameter = std::make_unique<CXmlInputParameter>();
        parameter->Serialize(ar);
        if (AddInputParameter(parameter.get()) >= 0) parameter.release();
    }
}

void CXmlInputParameters::Clear() {
    CXmlElement::Clear();
    delete m_pDiscarded;
    m_pDiscarded = nullptr;
}

BOOL CXmlInputParameters::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    // Until the list's own start tag has been taken, the tag is treated as that one; afterwards it
    // belongs to the open entry, or starts a new one.
    if (!m_bInside) return CXmlElement::OnStartElement(name, attributes);
    if (m_pActiveChild != nullptr) return m_pActiveChild->OnStartElement(name, attributes);
    auto parameter = std::make_unique<CXmlInputParameter>();
    // The entry parses its attributes here, so its ID is known for the duplicate test below. A
    // refused tag frees the entry and leaves the list as it was.
    if (!parameter->OnStartElement(name, attributes) || !parameter->IsInside()) return FALSE;
    CXmlInputParameter* entry = parameter.release();
    if (AddInputParameter(entry) < 0) {
        // The ID is taken: read the entry to its end, then drop it.
        delete m_pDiscarded;
        m_pDiscarded = entry;
    }
    // Set for a duplicate as well, so that its nested tags are consumed by it and do not reach the
    // list as new entries.
    m_pActiveChild = entry;
    return TRUE;
}

BOOL CXmlInputParameters::OnEndElement(const CString& name) {
    const BOOL result = CXmlElement::OnEndElement(name);
    // The end tags of nested elements leave the entry inside, so it is dropped only after its own
    // end tag. The active child is reset first to avoid a dangling pointer.
    if (m_pDiscarded != nullptr && !m_pDiscarded->IsInside()) {
        if (m_pActiveChild == m_pDiscarded) m_pActiveChild = nullptr;
        delete m_pDiscarded;
        m_pDiscarded = nullptr;
    }
    return result;
}
