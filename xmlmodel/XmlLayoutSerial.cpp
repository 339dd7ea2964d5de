/*
 * Builds the serial branch of the layout: formats, message lines, serial sensors and the container
 * that holds them. Base constructors register their members before the derived ones add theirs, so
 * shared members come first. Copying is written by hand, because each new object has to register
 * its own fields before or after taking over the values. Copying a custom format also converts it:
 * a flat part list in the source turns into a message line, the form that is written to XML.
 */
#include "xmlmodel/XmlLayoutSerial.h"

// ---------------------------------------------------------------------------------------------
// Formats

CXmlLayoutSerialFormat::CXmlLayoutSerialFormat(const CString& name, const CString& id)
    : CXmlLayoutTextIDStruct(name, id), m_VersionCode("VersionCode"), m_Descr("Descr") {
    AddMember(&m_VersionCode);
    AddMember(&m_Descr);
}

// Takes the element name from the source as well, so the copy keeps the tag of the kind it was
// made from, but it holds no more than ID, VersionCode and Descr.
CXmlLayoutSerialFormat::CXmlLayoutSerialFormat(const CXmlLayoutSerialFormat& other)
    : CXmlLayoutSerialFormat(other.GetName(), other.m_strID) {
    m_VersionCode.SetValue(other.m_VersionCode.GetValue());
    m_Descr.SetValue(other.m_Descr.GetValue());
}

CXmlLayoutSerialFormat::~CXmlLayoutSerialFormat() = default;

CXmlLayoutPredefinedFormat::CXmlLayoutPredefinedFormat(const CString& id, const CString& descr,
                                                       const CString& versionCode, const CString& numberOfChannels)
    : CXmlLayoutSerialFormat("PredefinedFormat", id), m_NumberOfChannels("NumberOfChannels", numberOfChannels) {
    // Descr and VersionCode belong to the base, which has already registered them; they just
    // receive values here. NumberOfChannels is the one new member and comes third.
    m_Descr.SetValue(descr);
    m_VersionCode.SetValue(versionCode);
    AddMember(&m_NumberOfChannels);
}

CXmlLayoutPredefinedFormat::~CXmlLayoutPredefinedFormat() = default;

CXmlLayoutMessageElements::CXmlLayoutMessageElements() : CXmlLayoutIntList("Elements", "Element") {}
CXmlLayoutMessageElements::~CXmlLayoutMessageElements() = default;

CXmlLayoutMessageParts::CXmlLayoutMessageParts() : CXmlLayoutIntList("MessageParts", "Part") {}
CXmlLayoutMessageParts::~CXmlLayoutMessageParts() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutMessageLine

CXmlLayoutMessageLine::CXmlLayoutMessageLine() : CXmlLayoutNumberedStruct("MessageLine", "Index", 0) {
    AddMember(&m_Elements);
}

CXmlLayoutMessageLine::CXmlLayoutMessageLine(const CXmlLayoutMessageLine& other) : CXmlLayoutMessageLine() {
    m_lNumber = other.m_lNumber;
    // Copies values into new leaves, so later changes to one line do not reach the other. The
    // order of the codes is kept.
    for (int i = 0; i < other.m_Elements.GetCount(); ++i) m_Elements.AddValue(other.GetElement(i));
}

CXmlLayoutMessageLine::~CXmlLayoutMessageLine() = default;

// With three elements, n = 3 gives -1. A stored code of -1 looks the same as a missing element, so
// loop up to the element count and do not stop at -1.
LONG CXmlLayoutMessageLine::GetElement(int n) const { return m_Elements.GetValueAt(n, -1); }

void CXmlLayoutMessageLine::Clear() {
    CXmlLayoutNumberedStruct::Clear();
    // The base call empties the element list but leaves the attribute value, so Index is reset
    // separately.
    m_lNumber = 0;
}

CXmlLayoutMessageLines::CXmlLayoutMessageLines() : CXmlLayoutListOf("MessageLines", "MessageLine") {}
CXmlLayoutMessageLines::~CXmlLayoutMessageLines() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutCustomFormat

CXmlLayoutCustomFormat::CXmlLayoutCustomFormat()
    : CXmlLayoutSerialFormat("CustomFormat", CString()), m_MessageDelimiterID("MessageDelimiterID", 0) {
    // MessageParts is registered like the others so that it can be read and archived;
    // IsMemberWritten is what keeps it out of the XML.
    AddMember(&m_MessageParts);
    AddMember(&m_MessageLines);
    AddMember(&m_MessageDelimiterID);
}

// Starts from the default constructor and not from the base copy constructor, which is why the ID,
// VersionCode and Descr are taken over one by one.
CXmlLayoutCustomFormat::CXmlLayoutCustomFormat(const CXmlLayoutCustomFormat& other) : CXmlLayoutCustomFormat() {
    m_strID = other.m_strID;
    m_VersionCode.SetValue(other.m_VersionCode.GetValue());
    m_Descr.SetValue(other.m_Descr.GetValue());
    m_MessageDelimiterID.SetInt(other.m_MessageDelimiterID.GetInt());
    // Parts 5, 7, 9 become one line with Index 0 and elements 5, 7, 9. Parts take precedence: if
    // the source has message lines as well, they are ignored.
    if (other.m_MessageParts.GetCount() > 0) {
        // A format given as one flat list of parts becomes a one-line format.
        CXmlLayoutMessageLine* line = new CXmlLayoutMessageLine();
        // The line is handed to the list while still empty and filled through the same pointer
        // afterwards; this constructor never deletes it.
        m_MessageLines.Add(line);
        for (int i = 0; i < other.m_MessageParts.GetCount(); ++i)
            line->m_Elements.AddValue(other.m_MessageParts.GetValueAt(i, -1));
        return;
    }
    for (int i = 0; i < other.m_MessageLines.GetCount(); ++i) {
        const CXmlLayoutMessageLine* source = other.m_MessageLines.GetAt(i);
        // Each line is duplicated, so the two formats share none, and it keeps the Index of its
        // source without renumbering. An entry that GetAt returns as null is skipped.
        if (source != nullptr) m_MessageLines.Add(new CXmlLayoutMessageLine(*source));
    }
}

CXmlLayoutCustomFormat::~CXmlLayoutCustomFormat() = default;

// Members other than MessageParts are written even when empty. A format that holds just parts must
// therefore be copied before it is written, or its codes will be absent from the XML.
BOOL CXmlLayoutCustomFormat::IsMemberWritten(const CXmlElement* member) const { return member != &m_MessageParts; }

CXmlLayoutCustomFormats::CXmlLayoutCustomFormats() : CXmlLayoutListOf("CustomFormats", "CustomFormat") {}
CXmlLayoutCustomFormats::~CXmlLayoutCustomFormats() = default;

CXmlLayoutPredefinedFormats::CXmlLayoutPredefinedFormats()
    : CXmlLayoutListOf("PredefinedFormats", "PredefinedFormat") {}
CXmlLayoutPredefinedFormats::~CXmlLayoutPredefinedFormats() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutSerialSensor

CXmlLayoutSerialSensor::CXmlLayoutSerialSensor(const CString& id)
    : CXmlLayoutSensor(id),
      m_ComPort("ComPort", -1),
      m_ComPortModeID("ComPortModeID", -1),
      m_FormatTypeID("FormatTypeID", -1),
      m_FormatID("FormatID"),
      m_FormatVersionCode("FormatVersionCode") {
    AddMember(&m_ComPort);
    AddMember(&m_ComPortModeID);
    AddMember(&m_FormatTypeID);
    AddMember(&m_FormatID);
    AddMember(&m_FormatVersionCode);
}

CXmlLayoutSerialSensor::CXmlLayoutSerialSensor(const CXmlLayoutSerialSensor& other)
    : CXmlLayoutSensor(other),  // the ID and the five Sensor members
      m_ComPort("ComPort", other.m_ComPort.GetInt()),
      m_ComPortModeID("ComPortModeID", other.m_ComPortModeID.GetInt()),
      m_FormatTypeID("FormatTypeID", other.m_FormatTypeID.GetInt()),
      m_FormatID("FormatID", other.m_FormatID.GetValue()),
      m_FormatVersionCode("FormatVersionCode", other.m_FormatVersionCode.GetValue()) {
    // The Sensor copy constructor registers its own five members and knows nothing of these, so
    // they are registered here again, in the same order as in the ID constructor.
    AddMember(&m_ComPort);
    AddMember(&m_ComPortModeID);
    AddMember(&m_FormatTypeID);
    AddMember(&m_FormatID);
    AddMember(&m_FormatVersionCode);
}

CXmlLayoutSerialSensor::~CXmlLayoutSerialSensor() = default;

// FormatID and FormatVersionCode must be decided before the base is asked, since it answers TRUE
// for members it does not know. A new serial sensor without texts writes NodeTypeID, ComPort,
// ComPortModeID and FormatTypeID, each as -1.
BOOL CXmlLayoutSerialSensor::IsMemberWritten(const CXmlElement* member) const {
    if (member == &m_ComPort || member == &m_ComPortModeID || member == &m_FormatTypeID) return TRUE;
    if (member == &m_FormatID || member == &m_FormatVersionCode) return HasContent(*member);
    return CXmlLayoutSensor::IsMemberWritten(member);
}

void CXmlLayoutSerialSensor::Clear() {
    CXmlLayoutSensor::Clear();
    // The base call has already reset NodeTypeID and SensorTypeID. A cleared sensor counts as not
    // connected, because ComPort is below 1.
    m_ComPort.SetInt(-1);
    m_ComPortModeID.SetInt(-1);
    m_FormatTypeID.SetInt(-1);
}

// Uses the same tags as CXmlLayoutSensors but creates serial sensors, so the enclosing element
// decides which kind a "Sensor" tag becomes.
CXmlLayoutSerialSensors::CXmlLayoutSerialSensors() : CXmlLayoutListOf("Sensors", "Sensor") {}
CXmlLayoutSerialSensors::~CXmlLayoutSerialSensors() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutSerial

CXmlLayoutSerial::CXmlLayoutSerial() : CXmlLayoutStruct("Serial"), m_Channels("Channels") {
    // Both format lists are registered ahead of the sensors. Unlike a sensor group, this container
    // has no channel types and no available channels.
    AddMember(&m_CustomFormats);
    AddMember(&m_PredefinedFormats);
    AddMember(&m_Sensors);
    AddMember(&m_Channels);
    AddMember(&m_SensorTypes);
}

CXmlLayoutSerial::~CXmlLayoutSerial() = default;
