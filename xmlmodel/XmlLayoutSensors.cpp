/*
 * Builds the XML elements for COM ports, sensors, channels and type lists on top of shared base
 * classes. A constructor passes its element and attribute names to the base and registers its
 * child fields by address through AddMember. IsMemberWritten later receives such an address and
 * decides by pointer identity whether that child goes into the XML. Clear runs the base version
 * first and then puts back the defaults. The copy constructors build a fresh element and then
 * transfer values, so the copy registers its own fields and not those of the source.
 */
#include "xmlmodel/XmlLayoutSensors.h"

// ---------------------------------------------------------------------------------------------
// COM ports

CXmlLayoutComPortMode::CXmlLayoutComPortMode(LONG modeID)
    : CXmlLayoutNumberedStruct("Mode", "ID", modeID), m_Descr("Descr") {
    AddMember(&m_Descr);
    // Descr is still empty here, so SetMode fills it to match the ID: 3 gives "RS422", 7 gives
    // "Undefined".
    SetMode(modeID);
}

CXmlLayoutComPortMode::~CXmlLayoutComPortMode() = default;

CString CXmlLayoutComPortMode::GetModeDescr(LONG modeID) {
    switch (modeID) {
    case LAYOUT_COMPORT_MODE_RS232: return "RS232 RX/TX";
    case LAYOUT_COMPORT_MODE_RS232_RTSCTS: return "RS232 RX/TX and CTS/RTS";
    case LAYOUT_COMPORT_MODE_RS232_FULL: return "RS232 Full Function";
    case LAYOUT_COMPORT_MODE_RS422: return "RS422";
    default: return "Undefined";
    }
}

// Keeps ID and text in step. Assigning m_lNumber directly would leave the description of the
// previous mode in Descr.
void CXmlLayoutComPortMode::SetMode(LONG modeID) {
    m_lNumber = modeID;
    m_Descr.SetValue(GetModeDescr(modeID));
}

void CXmlLayoutComPortMode::Clear() {
    CXmlLayoutNumberedStruct::Clear();
    // Has to follow the base call, which clears Descr but leaves the number. Mode 0 is a real
    // mode, so a cleared element reads "RS232 RX/TX" and not an empty text.
    SetMode(0);
}

CXmlLayoutComPortModes::CXmlLayoutComPortModes() : CXmlLayoutListOf("Modes", "Mode") {}
CXmlLayoutComPortModes::~CXmlLayoutComPortModes() = default;

CXmlLayoutComPort::CXmlLayoutComPort(LONG portNumber, const CString& info)
    : CXmlLayoutNumberedStruct("ComPort", "PortNumber", portNumber), m_Info("Info", info) {
    AddMember(&m_Info);
    AddMember(&m_Modes);
}

CXmlLayoutComPort::~CXmlLayoutComPort() = default;

void CXmlLayoutComPort::Clear() {
    CXmlLayoutNumberedStruct::Clear();
    // The base call clears Info and Modes but does not touch the attribute value, so the port
    // number is reset here.
    m_lNumber = 0;
}

CXmlLayoutComPorts::CXmlLayoutComPorts() : CXmlLayoutListOf("ComPorts", "ComPort") {}
CXmlLayoutComPorts::~CXmlLayoutComPorts() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutSensor

CXmlLayoutSensor::CXmlLayoutSensor(const CString& id)
    : CXmlLayoutTextIDStruct("Sensor", id),
      m_ProductNumber("ProductNumber"),
      m_ProductName("ProductName"),
      m_SerialNumber("SerialNumber"),
      m_NodeTypeID("NodeTypeID", -1),
      m_SensorTypeID("SensorTypeID", -1) {
    AddMember(&m_ProductNumber);
    AddMember(&m_ProductName);
    AddMember(&m_SerialNumber);
    AddMember(&m_NodeTypeID);
    AddMember(&m_SensorTypeID);
}

// Delegates to the ID constructor, which registers this object's own five fields; after that just
// the values need copying. A field added to the class needs a line here too, or copies silently
// get its default.
CXmlLayoutSensor::CXmlLayoutSensor(const CXmlLayoutSensor& other) : CXmlLayoutSensor(other.GetID()) {
    m_ProductNumber.SetValue(other.m_ProductNumber.GetValue());
    m_ProductName.SetValue(other.m_ProductName.GetValue());
    m_SerialNumber.SetValue(other.m_SerialNumber.GetValue());
    m_NodeTypeID.SetInt(other.m_NodeTypeID.GetInt());
    m_SensorTypeID.SetInt(other.m_SensorTypeID.GetInt());
}

CXmlLayoutSensor::~CXmlLayoutSensor() = default;

// A new sensor with no texts set writes a single member, NodeTypeID with -1. SensorTypeID 0 is
// written, since -1 alone means "none".
BOOL CXmlLayoutSensor::IsMemberWritten(const CXmlElement* member) const {
    if (member == &m_NodeTypeID) return TRUE;
    if (member == &m_SensorTypeID) return m_SensorTypeID.GetInt() != -1;
    if (member == &m_ProductNumber || member == &m_ProductName || member == &m_SerialNumber)
        return HasContent(*member);
    return TRUE;  // members of a derived class are decided there
}

void CXmlLayoutSensor::Clear() {
    CXmlLayoutTextIDStruct::Clear();
    // Both IDs return to -1, the value the constructor gives them; for SensorTypeID it is also the
    // value that IsMemberWritten leaves out. The texts are left to the base call.
    m_NodeTypeID.SetInt(-1);
    m_SensorTypeID.SetInt(-1);
}

CXmlLayoutSensors::CXmlLayoutSensors() : CXmlLayoutListOf("Sensors", "Sensor") {}
CXmlLayoutSensors::~CXmlLayoutSensors() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutChannel

CXmlLayoutChannel::CXmlLayoutChannel()
    : CXmlLayoutNumberedStruct("Channel", "ChannelNumber", -1),
      m_SensorID("SensorID"),
      m_ParamName("ParamName"),
      m_Unit("Unit"),
      m_RangeMin("RangeMin"),
      m_RangeMax("RangeMax"),
      m_Type("Type"),
      m_ChannelTypeID("ChannelTypeID", -1) {
    AddMember(&m_SensorID);
    AddMember(&m_ParamName);
    AddMember(&m_Unit);
    AddMember(&m_RangeMin);
    AddMember(&m_RangeMax);
    AddMember(&m_Type);
    AddMember(&m_ChannelTypeID);
}

// The default constructor sets ChannelNumber to -1 and registers the fields; the number is then
// overwritten with that of the source, so a source without a number yields a copy without one.
CXmlLayoutChannel::CXmlLayoutChannel(const CXmlLayoutChannel& other) : CXmlLayoutChannel() {
    m_lNumber = other.m_lNumber;
    m_SensorID.SetValue(other.m_SensorID.GetValue());
    m_ParamName.SetValue(other.m_ParamName.GetValue());
    m_Unit.SetValue(other.m_Unit.GetValue());
    m_RangeMin.SetValue(other.m_RangeMin.GetValue());
    m_RangeMax.SetValue(other.m_RangeMax.GetValue());
    m_Type.SetValue(other.m_Type.GetValue());
    m_ChannelTypeID.SetInt(other.m_ChannelTypeID.GetInt());
}

CXmlLayoutChannel::~CXmlLayoutChannel() = default;

// ChannelTypeID is tested by value, so 0 is written and -1 is not. Whatever else is registered
// falls through to the content test, unlike in CXmlLayoutSensor, where an unknown member is
// written; a channel member that must appear even when empty needs its own case.
BOOL CXmlLayoutChannel::IsMemberWritten(const CXmlElement* member) const {
    if (member == &m_ChannelTypeID) return m_ChannelTypeID.GetInt() != -1;
    return HasContent(*member);
}

void CXmlLayoutChannel::Clear() {
    CXmlLayoutNumberedStruct::Clear();
    // Number and type ID both go back to -1, their state in a new channel; 0 would count as a real
    // channel number and a real type.
    m_lNumber = -1;
    m_ChannelTypeID.SetInt(-1);
}

CXmlLayoutChannels::CXmlLayoutChannels(const CString& name) : CXmlLayoutListOf(name, "Channel") {}
CXmlLayoutChannels::~CXmlLayoutChannels() = default;

// ---------------------------------------------------------------------------------------------
// Sensor and channel types, available channels

CXmlLayoutTypeEntry::CXmlLayoutTypeEntry(const CString& name, LONG id, const CString& descr)
    : CXmlLayoutNumberedStruct(name, "ID", id), m_Descr("Descr", descr) {
    // Shared by sensor types and channel types, which differ in nothing but the element name they
    // pass in.
    AddMember(&m_Descr);
}

CXmlLayoutTypeEntry::~CXmlLayoutTypeEntry() = default;

CXmlLayoutSensorType::CXmlLayoutSensorType(LONG id, const CString& descr)
    : CXmlLayoutTypeEntry("SensorType", id, descr) {}
CXmlLayoutSensorType::~CXmlLayoutSensorType() = default;

CXmlLayoutChannelType::CXmlLayoutChannelType(LONG id, const CString& descr)
    : CXmlLayoutTypeEntry("ChannelType", id, descr) {}
CXmlLayoutChannelType::~CXmlLayoutChannelType() = default;

CXmlLayoutSensorTypes::CXmlLayoutSensorTypes() : CXmlLayoutListOf("SensorTypes", "SensorType") {}
CXmlLayoutSensorTypes::~CXmlLayoutSensorTypes() = default;

CXmlLayoutChannelTypes::CXmlLayoutChannelTypes() : CXmlLayoutListOf("ChannelTypes", "ChannelType") {}
CXmlLayoutChannelTypes::~CXmlLayoutChannelTypes() = default;

// A flat list of integers and not of Channel elements: each number becomes a leaf of its own,
// without attributes or members.
CXmlLayoutAvailableChannels::CXmlLayoutAvailableChannels() : CXmlLayoutIntList("AvailableChannels", "ChannelNumber") {}
CXmlLayoutAvailableChannels::~CXmlLayoutAvailableChannels() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutSensorGroupDef

CXmlLayoutSensorGroupDef::CXmlLayoutSensorGroupDef(const CString& name) : CXmlLayoutStruct(name) {
    // The group has no attribute of its own; its content is these five lists. They are fields of
    // the group, so the registered addresses stay valid as long as the group exists.
    AddMember(&m_Sensors);
    AddMember(&m_Channels);
    AddMember(&m_SensorTypes);
    AddMember(&m_ChannelTypes);
    AddMember(&m_AvailableChannels);
}

CXmlLayoutSensorGroupDef::~CXmlLayoutSensorGroupDef() = default;
