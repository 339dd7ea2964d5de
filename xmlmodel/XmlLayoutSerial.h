// The serial part of the hardware layout: the sensors on the serial COM ports, their data formats
// (predefined, or custom message lines of element codes) and the channels they deliver.
#pragma once

#include "xmlmodel/XmlLayoutCommon.h"
#include "xmlmodel/XmlLayoutSensors.h"

// FormatTypeID of a serial sensor.
enum : LONG {
    LAYOUT_FORMAT_TYPE_PREDEFINED = 1,
    LAYOUT_FORMAT_TYPE_CUSTOM = 2,
};

// ---------------------------------------------------------------------------------------------
// The common base of both format kinds: attribute ID="%s", members "VersionCode" and "Descr".
// Archive: version, ID, member block. Clearing empties the ID and clears the members.
class CXmlLayoutSerialFormat : public CXmlLayoutTextIDStruct {
public:
    CXmlLayoutSerialFormat(const CString& name, const CString& id);
    // An independent format with the same element name, ID, VersionCode and Descr.
    CXmlLayoutSerialFormat(const CXmlLayoutSerialFormat& other);
    CXmlLayoutSerialFormat& operator=(const CXmlLayoutSerialFormat&) = delete;
    ~CXmlLayoutSerialFormat() override;

    CXmlElementString m_VersionCode;
    CXmlElementString m_Descr;
};

// "PredefinedFormat": adds "NumberOfChannels" (a decimal count as text).
class CXmlLayoutPredefinedFormat : public CXmlLayoutSerialFormat {
public:
    CXmlLayoutPredefinedFormat(const CString& id = CString(), const CString& descr = CString(),
                               const CString& versionCode = CString(), const CString& numberOfChannels = CString());
    ~CXmlLayoutPredefinedFormat() override;

    CXmlElementString m_NumberOfChannels;
};

// "Elements": the element codes of one message line, as "Element" leaves.
class CXmlLayoutMessageElements : public CXmlLayoutIntList {
public:
    CXmlLayoutMessageElements();
    ~CXmlLayoutMessageElements() override;
};

// "MessageParts": a message as one flat list of element codes, as "Part" leaves.
class CXmlLayoutMessageParts : public CXmlLayoutIntList {
public:
    CXmlLayoutMessageParts();
    ~CXmlLayoutMessageParts() override;
};

// "MessageLine": attribute Index="%d" (0 when new) and the line's element codes. Archive:
// version, Index, member block.
class CXmlLayoutMessageLine : public CXmlLayoutNumberedStruct {
public:
    CXmlLayoutMessageLine();
    // The same Index and, for every element of the other line, an "Element" leaf holding what
    // the other line's GetElement gives for it.
    CXmlLayoutMessageLine(const CXmlLayoutMessageLine& other);
    CXmlLayoutMessageLine& operator=(const CXmlLayoutMessageLine&) = delete;
    ~CXmlLayoutMessageLine() override;

    LONG GetIndex() const { return m_lNumber; }
    void SetIndex(LONG index) { m_lNumber = index; }
    // The value of the n-th element of the line; -1 when there is no such element.
    LONG GetElement(int n) const;

    void Clear() override;  // Index 0, no elements

    CXmlLayoutMessageElements m_Elements;
};

// "MessageLines" (a new child has Index 0 and no elements).
class CXmlLayoutMessageLines : public CXmlLayoutListOf<CXmlLayoutMessageLine> {
public:
    CXmlLayoutMessageLines();
    ~CXmlLayoutMessageLines() override;
};

// "CustomFormat": adds "MessageParts", "MessageLines" and "MessageDelimiterID". MessageParts is
// read from XML and archived but never written to XML.
class CXmlLayoutCustomFormat : public CXmlLayoutSerialFormat {
public:
    CXmlLayoutCustomFormat();
    // Takes ID, VersionCode, Descr and MessageDelimiterID. A source given by MessageParts becomes
    // one MessageLine (Index 0) holding the part values, its MessageLines are not copied; otherwise
    // every MessageLine is copied. The copy's MessageParts is always empty.
    CXmlLayoutCustomFormat(const CXmlLayoutCustomFormat& other);
    CXmlLayoutCustomFormat& operator=(const CXmlLayoutCustomFormat&) = delete;
    ~CXmlLayoutCustomFormat() override;

    CXmlLayoutMessageParts m_MessageParts;
    CXmlLayoutMessageLines m_MessageLines;
    CXmlElementInt m_MessageDelimiterID;

protected:
    BOOL IsMemberWritten(const CXmlElement* member) const override;
};

class CXmlLayoutCustomFormats : public CXmlLayoutListOf<CXmlLayoutCustomFormat> {
public:
    CXmlLayoutCustomFormats();
    ~CXmlLayoutCustomFormats() override;
};

class CXmlLayoutPredefinedFormats : public CXmlLayoutListOf<CXmlLayoutPredefinedFormat> {
public:
    CXmlLayoutPredefinedFormats();
    ~CXmlLayoutPredefinedFormats() override;
};

// ---------------------------------------------------------------------------------------------
// "Sensor" of the serial part: the five members of a Sensor, then "ComPort" (0 or less: not
// connected), "ComPortModeID", "FormatTypeID" (all -1 when new and always written), "FormatID" and
// "FormatVersionCode" (not written when empty).
class CXmlLayoutSerialSensor : public CXmlLayoutSensor {
public:
    explicit CXmlLayoutSerialSensor(const CString& id = CString());
    CXmlLayoutSerialSensor(const CXmlLayoutSerialSensor& other);
    CXmlLayoutSerialSensor& operator=(const CXmlLayoutSerialSensor&) = delete;
    ~CXmlLayoutSerialSensor() override;

    void Clear() override;  // ID empty, members to their defaults

    CXmlElementInt m_ComPort;
    CXmlElementInt m_ComPortModeID;
    CXmlElementInt m_FormatTypeID;
    CXmlElementString m_FormatID;
    CXmlElementString m_FormatVersionCode;

protected:
    BOOL IsMemberWritten(const CXmlElement* member) const override;
};

// "Sensors" of the serial part.
class CXmlLayoutSerialSensors : public CXmlLayoutListOf<CXmlLayoutSerialSensor> {
public:
    CXmlLayoutSerialSensors();
    ~CXmlLayoutSerialSensors() override;
};

// "Serial": a container.
class CXmlLayoutSerial : public CXmlLayoutStruct {
public:
    CXmlLayoutSerial();
    ~CXmlLayoutSerial() override;

    CXmlLayoutCustomFormats m_CustomFormats;
    CXmlLayoutPredefinedFormats m_PredefinedFormats;
    CXmlLayoutSerialSensors m_Sensors;
    CXmlLayoutChannels m_Channels;
    CXmlLayoutSensorTypes m_SensorTypes;
};
