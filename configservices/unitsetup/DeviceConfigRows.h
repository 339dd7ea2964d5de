// Property rows that several device nodes share (COM-port settings, debug settings), and the
// condition bits of the device builders' rows (CConfigPropertyRow::condition).
#pragma once

#include "configservices/base/ConfigServiceBase.h"

enum : unsigned {
    DEVROW_HANDSHAKE = 1u << 0,     // the port's mode has the handshake lines (modes 1 and 2)
    DEVROW_NO_HANDSHAKE = 1u << 1,  // any other mode
    DEVROW_COM2 = 1u << 2,          // the device is on COM port 2 (unregulated power)
};

// The active bits of a port.
inline unsigned PortRowConditions(LONG comPort, LONG comPortModeID) {
    unsigned active = (comPortModeID == 1 || comPortModeID == 2) ? DEVROW_HANDSHAKE : DEVROW_NO_HANDSHAKE;
    if (comPort == 2) active |= DEVROW_COM2;
    return active;
}

inline constexpr const char kBaudRates[] = "2400=2400;4800=4800;9600=9600;19200=19200;38400=38400;115200=115200";
inline constexpr const char kDataBits[] = "7=7;8=8";
// A modem's "Startup Time" and "Minimum Off-Time", held in milliseconds.
inline constexpr const char kStartupTimes[] =
    "10 sec=10000;20 sec=20000;30 sec=30000;1 min=60000;2 min=120000;3 min=180000;5 min=300000;10 min=600000";
inline constexpr const char kMinimumOffTimes[] =
    "5 sec=5000;10 sec=10000;20 sec=20000;30 sec=30000;1 min=60000;2 min=120000;3 min=180000;5 min=300000;"
    "10 min=600000";
inline constexpr const char kStopBits[] = "1=0;1.5=1;2=2";
inline constexpr const char kParity[] = "None=0;Odd=1;Even=2;Mark=3;Space=4";
inline constexpr const char kFlowControlHandshake[] = "None=0;XonXoff=1;HardWare=2";
inline constexpr const char kFlowControlPlain[] = "None=0;XonXoff=1";

// "Data Bits", "Stop Bits", "Parity" and "Flow Control" (after a "Baud Rate" row of the node's own).
inline constexpr CConfigPropertyRow kSerialLineRows[] = {
    {.descr = "Data Bits", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "8", .enumText = kDataBits},
    {.descr = "Stop Bits", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "0", .enumText = kStopBits},
    {.descr = "Parity", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "0", .enumText = kParity},
    {.descr = "Flow Control", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "0",
     .enumText = kFlowControlHandshake, .condition = DEVROW_HANDSHAKE},
    {.descr = "Flow Control", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "0",
     .enumText = kFlowControlPlain, .condition = DEVROW_NO_HANDSHAKE},
};

// "Debug Settings" of the modem and routing-port nodes.
inline constexpr CConfigPropertyRow kDeviceDebugRows[] = {
    {.descr = "Enable Debug Log", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false"},
    {.descr = "Log Files Max Size", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "100000",
     .unit = "Bytes", .min = "-1", .max = "1000000"},
};
