// The physical inputs of the hardware layout: the COM ports with their line modes, and the sensor
// groups ("Digital", "Analog", "QD40KM73") with their sensors, channels, sensor types, channel
// types and the channel numbers the hardware offers. The serial part of the layout reuses the
// sensor, channel and sensor-type elements.
#pragma once

#include "xmlmodel/XmlLayoutCommon.h"

// Line modes of a COM port (ComPortModeID).
enum : LONG {
    LAYOUT_COMPORT_MODE_RS232 = 0,           // "RS232 RX/TX"
    LAYOUT_COMPORT_MODE_RS232_RTSCTS = 1,    // "RS232 RX/TX and CTS/RTS"
    LAYOUT_COMPORT_MODE_RS232_FULL = 2,      // "RS232 Full Function"
    LAYOUT_COMPORT_MODE_RS422 = 3,           // "RS422"
};

// ---------------------------------------------------------------------------------------------
// "Mode": one line mode of a COM port.
// Attribute ID="%d"; reading the attribute goes through SetMode, and a "Descr" element that
// follows replaces the text. Archive: version, ID, member block.
class CXmlLayoutComPortMode : public CXmlLayoutNumberedStruct {
public:
    explicit CXmlLayoutComPortMode(LONG modeID = 0);
    ~CXmlLayoutComPortMode() override;

    // The description of a mode ID; "Undefined" for an ID outside 0 to 3.
    static CString GetModeDescr(LONG modeID);

    // Stores the ID and sets Descr to its description.
    void SetMode(LONG modeID);
    LONG GetID() const { return m_lNumber; }

    void Clear() override;  // mode 0

    CXmlElementString m_Descr;

protected:
    void SetNumber(LONG number) override { SetMode(number); }
};

// "Modes": the line modes of a port (a new child is mode 0).
class CXmlLayoutComPortModes : public CXmlLayoutListOf<CXmlLayoutComPortMode> {
public:
    CXmlLayoutComPortModes();
    ~CXmlLayoutComPortModes() override;
};

// "ComPort": one COM port of the instrument.
// Attribute PortNumber="%d". Archive: version, PortNumber, member block.
class CXmlLayoutComPort : public CXmlLayoutNumberedStruct {
public:
    CXmlLayoutComPort(LONG portNumber = 0, const CString& info = CString());
    ~CXmlLayoutComPort() override;

    LONG GetPortNumber() const { return m_lNumber; }
    void SetPortNumber(LONG portNumber) { m_lNumber = portNumber; }

    void Clear() override;  // PortNumber 0, members cleared

    CXmlElementString m_Info;
    CXmlLayoutComPortModes m_Modes;
};

// "ComPorts" (a new child has PortNumber 0 and an empty Info).
class CXmlLayoutComPorts : public CXmlLayoutListOf<CXmlLayoutComPort> {
public:
    CXmlLayoutComPorts();
    ~CXmlLayoutComPorts() override;
};

// ---------------------------------------------------------------------------------------------
// "Sensor": a sensor of a group, attribute ID="%s" (also when empty). Empty texts and a
// SensorTypeID of -1 are not written; NodeTypeID is always written. Archive: version, ID, member
// block.
class CXmlLayoutSensor : public CXmlLayoutTextIDStruct {
public:
    explicit CXmlLayoutSensor(const CString& id = CString());
    CXmlLayoutSensor(const CXmlLayoutSensor& other);
    CXmlLayoutSensor& operator=(const CXmlLayoutSensor&) = delete;
    ~CXmlLayoutSensor() override;

    void Clear() override;  // ID empty, members to their defaults

    CXmlElementString m_ProductNumber;
    CXmlElementString m_ProductName;
    CXmlElementString m_SerialNumber;
    CXmlElementInt m_NodeTypeID;    // -1
    CXmlElementInt m_SensorTypeID;  // -1: no sensor type (not written)

protected:
    BOOL IsMemberWritten(const CXmlElement* member) const override;
};

// "Sensors" (a new child has an empty ID and the defaults).
class CXmlLayoutSensors : public CXmlLayoutListOf<CXmlLayoutSensor> {
public:
    CXmlLayoutSensors();
    ~CXmlLayoutSensors() override;
};

// "Channel": one channel (parameter) of a sensor, attribute ChannelNumber="%d" (-1 when none).
// Empty texts and a ChannelTypeID of -1 are not written; with nothing to write the channel is an
// empty-element tag with its attribute. Archive: version, ChannelNumber, member block.
class CXmlLayoutChannel : public CXmlLayoutNumberedStruct {
public:
    CXmlLayoutChannel();
    CXmlLayoutChannel(const CXmlLayoutChannel& other);
    CXmlLayoutChannel& operator=(const CXmlLayoutChannel&) = delete;
    ~CXmlLayoutChannel() override;

    LONG GetChannelNumber() const { return m_lNumber; }
    void SetChannelNumber(LONG channelNumber) { m_lNumber = channelNumber; }

    void Clear() override;  // ChannelNumber -1, members to their defaults

    CXmlElementString m_SensorID;
    CXmlElementString m_ParamName;
    CXmlElementString m_Unit;
    CXmlElementString m_RangeMin;
    CXmlElementString m_RangeMax;
    CXmlElementString m_Type;
    CXmlElementInt m_ChannelTypeID;  // -1: no channel type (not written)

protected:
    BOOL IsMemberWritten(const CXmlElement* member) const override;
};

// A list of "Channel" (the groups and the serial part name it "Channels").
class CXmlLayoutChannels : public CXmlLayoutListOf<CXmlLayoutChannel> {
public:
    explicit CXmlLayoutChannels(const CString& name = CString("Channels"));
    ~CXmlLayoutChannels() override;
};

// The shape of "SensorType" and "ChannelType": attribute ID="%d" and a Descr. Archive: version,
// ID, member block. Clearing clears Descr; the ID stays.
class CXmlLayoutTypeEntry : public CXmlLayoutNumberedStruct {
public:
    CXmlLayoutTypeEntry(const CString& name, LONG id, const CString& descr);
    ~CXmlLayoutTypeEntry() override;

    LONG GetID() const { return m_lNumber; }
    void SetID(LONG id) { m_lNumber = id; }

    CXmlElementString m_Descr;
};

class CXmlLayoutSensorType : public CXmlLayoutTypeEntry {
public:
    CXmlLayoutSensorType(LONG id = -1, const CString& descr = CString());
    ~CXmlLayoutSensorType() override;
};

class CXmlLayoutChannelType : public CXmlLayoutTypeEntry {
public:
    CXmlLayoutChannelType(LONG id = -1, const CString& descr = CString());
    ~CXmlLayoutChannelType() override;
};

class CXmlLayoutSensorTypes : public CXmlLayoutListOf<CXmlLayoutSensorType> {
public:
    CXmlLayoutSensorTypes();
    ~CXmlLayoutSensorTypes() override;
};

class CXmlLayoutChannelTypes : public CXmlLayoutListOf<CXmlLayoutChannelType> {
public:
    CXmlLayoutChannelTypes();
    ~CXmlLayoutChannelTypes() override;
};

// "AvailableChannels": the channel numbers the hardware offers, as "ChannelNumber" leaves.
class CXmlLayoutAvailableChannels : public CXmlLayoutIntList {
public:
    CXmlLayoutAvailableChannels();
    ~CXmlLayoutAvailableChannels() override;

    int AddChannelNumber(LONG channelNumber) { return AddValue(channelNumber); }
};

// A sensor group ("Digital", "Analog", "QD40KM73"); a container.
class CXmlLayoutSensorGroupDef : public CXmlLayoutStruct {
public:
    explicit CXmlLayoutSensorGroupDef(const CString& name = CString("SensorGroupDefinition"));
    ~CXmlLayoutSensorGroupDef() override;

    CXmlLayoutSensors m_Sensors;
    CXmlLayoutChannels m_Channels;
    CXmlLayoutSensorTypes m_SensorTypes;
    CXmlLayoutChannelTypes m_ChannelTypes;
    CXmlLayoutAvailableChannels m_AvailableChannels;
};
