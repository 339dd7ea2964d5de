// The input parameters of a sensor ("InputParameters" of a "SensorInfo" element): the parameters
// of other sensors that the sensor takes as inputs, each naming its source sensor and parameter.
#pragma once

#include "xmlmodel/XmlElement.h"

// "InputParameter".
//
// Attributes written: ID (decimal) always, then Descr, Type and Unit, each only when not empty.
// Read: ID (decimal conversion), Descr, Type, Unit; any other attribute is not taken. Members
// "SourceSensorID" (text, an empty-element tag when empty) and "SourceParameterID" (integer).
// Archive: ID (32-bit), the Descr, Type and Unit texts, then version word 1 and the two members;
// no version word precedes the ID.
class CXmlInputParameter : public CXmlStructElement {
public:
    CXmlInputParameter();
    CXmlInputParameter(LONG id, const CString& descr, const CString& type, const CString& unit,
                       const CString& sourceSensorID, LONG sourceParameterID);
    ~CXmlInputParameter() override;

    LONG GetID() const { return m_lID; }
    void SetID(LONG id) { m_lID = id; }
    const CString& GetDescr() const { return m_strDescr; }
    void SetDescr(const CString& descr) { m_strDescr = descr; }
    const CString& GetType() const { return m_strType; }
    void SetType(const CString& type) { m_strType = type; }
    const CString& GetUnit() const { return m_strUnit; }
    void SetUnit(const CString& unit) { m_strUnit = unit; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;
    // ID -1, texts empty, SourceParameterID 0.
    void Clear() override;
    // Its own character data is not written: the element is its two members.
    int GetContentType() const override;

    CXmlElementString m_SourceSensorID;
    CXmlElementInt m_SourceParameterID;

private:
    LONG m_lID;
    CString m_strDescr;
    CString m_strType;
    CString m_strUnit;
};

// "InputParameters": the entries in order, unique by ID.
//
// Reading: with no entry open, every start tag makes a new InputParameter and hands it the tag.
// When the tag is "InputParameter" and every one of its attributes was taken, the entry is added
// through AddInputParameter; otherwise it is dropped with its content. An entry whose ID is
// already present is read to its end tag but not kept.
//
// Archive: a 32-bit count, then each entry; no version word. Loading empties the list and adds
// every loaded entry through AddInputParameter (a repeated ID is dropped).
class CXmlInputParameters : public CXmlElement {
public:
    CXmlInputParameters();
    ~CXmlInputParameters() override;

    // Appends the parameter and returns its index. A NULL parameter, or one whose ID is already
    // in the list, is refused with -1 and not added (the caller keeps it).
    int AddInputParameter(CXmlInputParameter* parameter);
    // The first entry with that ID, or NULL.
    CXmlInputParameter* FindInputParameter(LONG id) const;
    // The entry at index, NULL when out of range.
    CXmlInputParameter* GetAt(int index) const { return dynamic_cast<CXmlInputParameter*>(GetChild(index)); }
    int GetCount() const { return GetChildCount(); }

    int GetContentType() const override;  // its entries, or an empty-element tag
    void Serialize(CArchive& ar) override;
    void Clear() override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL OnEndElement(const CString& name) override;

private:
    // An entry being read whose ID was already present: it receives the events up to its end tag
    // and is then deleted.
    CXmlInputParameter* m_pDiscarded = nullptr;
};
