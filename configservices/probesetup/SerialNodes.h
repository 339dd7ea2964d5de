// The nodes of the serial sensors of the hardware layout. Every sensor on a COM port (ComPort above
// 0) gets one node, in layout order. A predefined format (FormatTypeID 1) whose FormatID names one
// of the dedicated sensor models (exact, case-sensitive text) gets that model's node; every other
// sensor gets the generic serial node: port, wake-up, power, session, poll, receive, format and
// debug settings in config category 1, and in config category 2 the output switches its format
// calls for.
//
// The serial sensor service (lineprobe) reads these nodes back by config category ID, property
// category Descr and property Descr, and clients of IConfigService address the same properties by
// their IDs: both the texts and the IDs below are keys of the exchanged configuration.
#pragma once

#include <iterator>

#include "configservices/base/ConfigServiceBase.h"
#include "configservices/probesetup/ChannelDefaults.h"
#include "configservices/unitsetup/DeviceConfigRows.h"
#include "xmlmodel/XmlLayoutSerial.h"

// The predefined formats with a node of their own.
inline constexpr const char kFormatGillWindM2[] = "GILL_WIND_M2";
inline constexpr const char kFormatCampbellSR50[] = "CAMPBELL_SR50";
inline constexpr const char kFormatThies2DCompact[] = "THIES_2D_COMPACT";
inline constexpr const char kFormatMaxiMet200Gps[] = "GILL_MAXIMET_200_GPS";
inline constexpr const char kFormatMaxiMet500Gps[] = "GILL_MAXIMET_500_GPS";
inline constexpr const char kFormatMaxiMet551[] = "GILL_MAXIMET_551";

// The selector of GenerateWindSensorConfig: 0 the Gill form; any other value the Thies form, which
// adds the temperature and status-bit outputs.
enum : int { WIND_SENSOR_GILL = 0, WIND_SENSOR_THIES = 1 };

// Builds the nodes of every serial sensor of the layout (see above). The channel defaults are not
// used by the serial nodes (the service passes none).
void GenerateSerialConfig(CConfigServiceBase& service, const CXmlLayoutSerial& serial,
                          const CXmlDefaultChannelSettings* pChannelDefaults);

// The dedicated sensor models, called by GenerateSerialConfig for a sensor on a COM port.
void GenerateWindSensorConfig(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor, int selector);
void GenerateCampbellSR50Config(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor);
void GenerateMaxiMet200Config(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor);
void GenerateMaxiMet500Config(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor);
void GenerateMaxiMet551Config(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor);

// ---------------------------------------------------------------------------------------------
// What the serial nodes share.

// The row conditions of a sensor's port: the handshake lines of COM-port modes 1 and 2 (the
// "HardWare=2" flow control) and COM port 2 (unregulated power).
inline unsigned SerialPortRowConditions(const CXmlLayoutSerialSensor& sensor) {
    return PortRowConditions(sensor.m_ComPort.GetInt(), sensor.m_ComPortModeID.GetInt());
}

// "Baud Rate" of "Port Settings"; "Data Bits" to "Flow Control" follow (kSerialLineRows).
inline constexpr CConfigPropertyRow kSerialBaudRateRows[] = {
    {.descr = "Baud Rate", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "9600",
     .enumText = kBaudRates},
};

// "Debug Settings" of a serial sensor: the logs the sensor writes and the board scheduler switch.
inline constexpr CConfigPropertyRow kSerialDebugRows[] = {
    {.descr = "Enable Timing Log", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false"},
    {.descr = "Enable State Machine Log", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false"},
    {.descr = "Enable COM Port Log", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false"},
    {.descr = "Log Files Max Size", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "100000",
     .unit = "Bytes", .min = "-1", .max = "1000000"},
    {.descr = "Disable MSP Scheduler", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false"},
};

// "Power Settings" of the sensors that stream while powered (the wind sensors and the Campbell
// SR50): power switching without "Continuous Power" and "Auto Reset on Error". "Use Unregulated
// Power" exists on COM port 2 only; elsewhere its ID 1 stays unused.
inline constexpr CConfigPropertyRow kSwitchedPowerRows[] = {
    {.descr = "Enable Power Control", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "true"},
    {.descr = "Use Unregulated Power", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false",
     .enableDependencyID = 0, .condition = DEVROW_COM2, .keepsID = true},
    {.descr = "Warm up Time", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "1000", .unit = "ms",
     .enableDependencyID = 0},
    {.descr = "Minimum Power off Time", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "500",
     .unit = "ms", .enableDependencyID = 0},
    {.descr = "Enable Soft Start", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false",
     .enableDependencyID = 0},
    {.descr = "Soft Start Time", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "500", .unit = "ms",
     .enableDependencyID = 0},
};

// Adds "Port Settings" (next free ID) with its five properties to the config category; "Flow
// Control" offers "HardWare=2" only for a port with handshake lines.
inline CXmlPropertyCategory* AddSerialPortSettings(CConfigServiceBase& service, CXmlConfigCategory* pUser,
                                                   const CXmlLayoutSerialSensor& sensor) {
    CXmlPropertyCategory* category = service.AddCategoryWithRows(pUser, "Port Settings", kSerialBaudRateRows);
    service.AddPropertyRows(category, kSerialLineRows, SerialPortRowConditions(sensor));
    return category;
}

// Makes the node of a sensor that streams while powered (the wind sensors and the Campbell SR50)
// with "Port Settings", "Power Settings" (kSwitchedPowerRows) and "Debug Settings" in config
// category 1; NULL when the sensor gets no node (see CreateSensorNode).
CXmlNodeConfig* CreateStreamingSensorNode(CConfigServiceBase& service, const CXmlLayoutSerialSensor& sensor);
