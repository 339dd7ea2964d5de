// The Real-Time Server node "QWN350-0": the communication server's common settings, its USB
// client, its LAN server (only with the LAN chip) and up to two real-time COM ports ("Modem1",
// "Modem2" after their position in the layout's list), the channel selection and the data options
// of each channel.
#include <vector>

#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "configservices/unitsetup/DeviceConfigRows.h"

namespace realtimenode {

// Builds the node of the communication server from fixed row tables and the first two real-time
// ports of the communication layout. GenerateCommunicationConfig first collects port numbers and
// modes by list position, then creates a set of user categories for each position, and last the
// channel selection and data options in the system category. The port count and the LAN chip
// decide which categories exist and which "Default Master" row applies, so both must be known
// before the selection is put together.
constexpr LONG kNodeTypeRealTimeServer = 221;
// The row conditions and the "Default Master" enumerations know at most two ports. A higher limit
// needs new bits and rows, since any count above one is treated as ROW_TWO_PORTS.
constexpr int kMaxRealTimePorts = 2;

// The LAN bits exclude each other, and so do the port counts. ROW_PORTS is set together with
// ROW_ONE_PORT or ROW_TWO_PORTS, so that a row can ask for any port without caring how many there
// are.
enum : unsigned {
    ROW_LAN = 1u << 8,
    ROW_NO_LAN = 1u << 9,
    ROW_PORTS = 1u << 10,      // one or two real-time ports
    ROW_NO_PORTS = 1u << 11,
    ROW_ONE_PORT = 1u << 12,
    ROW_TWO_PORTS = 1u << 13,
};

const CConfigPropertyRow kAdvancedDebug[] = {
    {"Enable FTP Full Access", "VT_BOOL", 4, 4, "false"},
};

// The dependencies are positions in this table: the buffer size names 2 (retransmit), the
// algorithm 5 (compression) and the folder protection 8 (virtual FTP). Keep them in step when rows
// are inserted or moved.
const CConfigPropertyRow kCommonSettings[] = {
    {"Rx Idle Time", "VT_I4", 3, 3, "10000", "ms", "0", "300000"},
    {"Tx Idle Time", "VT_I4", 3, 3, "2000", "ms", "0", "300000"},
    {"Enable Retransmit", "VT_BOOL", 3, 3, "true"},
    {"Retransmit Buffer Size", "VT_I4", 3, 3, "2", "", "", "", "", 2},
    {"Enable Time Synchronization", "VT_BOOL", 3, 3, "true"},
    {"Enable Compression", "VT_BOOL", 3, 3, "true"},
    {"Compression Algorithm", "VT_I4", 3, 3, "1", "", "", "", "RFC1951=1", 5},
    {"Reduced Data XML", "VT_BOOL", 3, 3, "false"},
    {"Enable Virtual FTP", "VT_BOOL", 3, 3, "true"},
    {"Protect Data Folder on FTP", "VT_BOOL", 3, 3, "true", "", "", "", "", 8},
    {"Enable Debug Log", "VT_BOOL", 3, 3, "false"},
    {"Log Files Max Size", "VT_I4", 3, 3, "100000", "Bytes", "-1", "1000000"},
};

const CConfigPropertyRow kUsbClientSettings[] = {
    {"Enable Debug Log", "VT_BOOL", 3, 3, "false"},
};

// "Keep Alive Char" can be read but not written; the time-out depends on row 1, the keep-alive
// detection.
const CConfigPropertyRow kLanServerSettings[] = {
    {"Port", "VT_I4", 3, 3, "61234", "", "0", "65535"},
    {"Enable Keep Alive Detect", "VT_BOOL", 3, 3, "true"},
    {"Keep Alive Char", "VT_UI1", 3, -1, "0", "", "0", "127"},
    {"Keep Alive Time out", "VT_I4", 3, 3, "10000", "ms", "1000", "300000", "", 1},
    {"Enable Debug Log", "VT_BOOL", 3, 3, "false"},
};

// Holds just the baud rate; the remaining line settings are appended to the same category from
// kSerialLineRows.
const CConfigPropertyRow kComPort[] = {
    {"Baud Rate", "VT_I4", 3, 3, "115200", "", "", "",
     "2400=2400;4800=4800;9600=9600;19200=19200;38400=38400;57600=57600;115200=115200"},
};

// "Startup Time" and "Minimum Off-Time" hold milliseconds (the enumeration labels give seconds).
// "Use Unregulated Power" exists only on COM port 2; elsewhere its ID stays free.
const CConfigPropertyRow kModemSettings[] = {
    {"Startup Time", "VT_I4", 3, 3, "120000", "ms", "", "", kStartupTimes},
    {"Minimum Off-Time", "VT_I4", 3, 3, "5000", "ms", "", "", kMinimumOffTimes},
    {"Enable Power Control", "VT_BOOL", 3, 3, "true"},
    {"Continuous Power", "VT_BOOL", 3, 3, "false", "", "", "", "", 2},
    {.descr = "Use Unregulated Power", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false",
     .enableDependencyID = 2, .condition = DEVROW_COM2, .keepsID = true},
    {"Enable Soft Start", "VT_BOOL", 3, 3, "false", "", "", "", "", 2},
    {"Soft Start Time", "VT_I4", 3, 3, "500", "ms", "", "", "", 2},
    {"Enable Wake up from Sleep", "VT_BOOL", 3, 3, "false"},
    {"Send Wake up Char", "VT_BOOL", 3, 3, "false"},
    {"Wake up Char", "VT_UI1", 3, 3, "48", "", "0", "255", "", 8},
    {"Wake up Char Delay", "VT_I4", 3, 3, "100", "ms", "0", "1000", "", 8},
    {"Send Feature on Startup", "VT_BOOL", 3, 3, "true"},
    {"Send Notification on Startup", "VT_BOOL", 3, 3, "true"},
    {"Enable Debug Log", "VT_BOOL", 3, 3, "false"},
};

// "Default Master" offers only the channels that exist.
const CConfigPropertyRow kChannelSelection[] = {
    {.descr = "Enable COM Port", .type = "VT_BOOL", .readLevel = 2, .writeLevel = 2, .defaultValue = "true",
     .condition = ROW_PORTS},
    {.descr = "Enable LAN Server", .type = "VT_BOOL", .readLevel = 2, .writeLevel = 2, .defaultValue = "true",
     .condition = ROW_LAN},
    {.descr = "Default Master", .type = "VT_I4", .readLevel = 2, .writeLevel = 2, .defaultValue = "0",
     .enumText = "COM Port 1=0;LAN Server=1;COM Port 2=2", .condition = ROW_LAN | ROW_TWO_PORTS},
    {.descr = "Default Master", .type = "VT_I4", .readLevel = 2, .writeLevel = 2, .defaultValue = "0",
     .enumText = "COM Port 1=0;LAN Server=1", .condition = ROW_LAN | ROW_ONE_PORT},
    {.descr = "Default Master", .type = "VT_I4", .readLevel = 2, .writeLevel = -1, .defaultValue = "1",
     .enumText = "LAN Server=1", .condition = ROW_LAN | ROW_NO_PORTS},
    {.descr = "Default Master", .type = "VT_I4", .readLevel = 2, .writeLevel = -1, .defaultValue = "0",
     .enumText = "COM Port 1=0;COM Port 2=2", .condition = ROW_NO_LAN | ROW_TWO_PORTS},
    {.descr = "Default Master", .type = "VT_I4", .readLevel = 2, .writeLevel = -1, .defaultValue = "0",
     .enumText = "COM Port 1=0", .condition = ROW_NO_LAN | ROW_ONE_PORT},
};

// The group values are bit masks: 1, 2 and 4 for the single groups and their sums for pairs, so
// Group1+Group3 is 5. All three together are written as -1, which has every bit set, and not as 7.
const CConfigPropertyRow kDataOptions[] = {
    {"Recorder Groups", "VT_I4", 2, 2, "-1", "", "", "",
     "All=-1;Group1=1;Group2=2;Group3=4;Group1+Group2=3;Group1+Group3=5;Group2+Group3=6"},
    {"Override Forward Disabled Function", "VT_BOOL", 2, 2, "false"},
    {"Limit Record Frequency", "VT_BOOL", 2, 2, "false"},
    {"Records Denominator", "VT_I4", 2, 2, "2", "", "2", "1800", "", 2},
};

}  // namespace realtimenode

BOOL CConfigServiceImplement::GenerateCommunicationConfig() {
    using namespace realtimenode;
    CXmlNodeConfig* node = CreateNodeConfig("QWN350-0", "Real-Time Server", "QWN350", "0", "Real-Time Server", FALSE,
                                            kNodeTypeRealTimeServer);
    AddNodeConfig(node);
    const BOOL lan = LanEnabled();

    // The two vectors run in parallel: index i holds the port and the mode of list entry i.
    std::vector<LONG> ports;
    std::vector<LONG> modes;
    const CXmlLayoutRealTimeComPorts& list = m_CommunicationLayout.m_RealTimeComPorts;
    for (int i = 0; i < list.GetChildCount() && i < kMaxRealTimePorts; ++i) {
        const CXmlLayoutRealTimeComPort* entry = list.GetAt(i);
        // A null entry adds nothing itself, but a later one makes the vectors grow over it with
        // zeros, so the later port keeps its number. A null entry followed by COM2 gives {0, 2}
        // and a count of 2; a null entry at the end is not counted.
        if (entry == nullptr) continue;
        if (static_cast<int>(ports.size()) < i + 1) {
            ports.resize(i + 1, 0);
            modes.resize(i + 1, 0);
        }
        ports[i] = entry->m_ComPort.GetInt();
        modes[i] = entry->m_ComPortModeID.GetInt();
    }
    // The highest filled position, not the number of entries in the layout: three valid entries
    // still give 2.
    const int n = static_cast<int>(ports.size());

    AddCategoryWithRows(node->GetConfigCategory(CONFIG_CATEGORY_FACTORY), "Advanced Debug", kAdvancedDebug);

    CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
    AddCategoryWithRows(user, "Common Settings", kCommonSettings);
    AddCategoryWithRows(user, "USB Client Settings", kUsbClientSettings);
    if (lan) AddCategoryWithRows(user, "LAN Server Settings", kLanServerSettings);
    // k starts at 1 for the category names, hence k - 1 for the vectors.
    for (int k = 1; k <= n; ++k) {
        const unsigned active = PortRowConditions(ports[k - 1], modes[k - 1]);
        CString name;
        name.Format("Modem%d COM Port", k);
        // The baud rate category is created first and its pointer reused, so baud rate and line
        // settings end up in one category, in that order.
        CXmlPropertyCategory* comPort = AddCategoryWithRows(user, name, kComPort);
        AddPropertyRows(comPort, kSerialLineRows, active);
        name.Format("Modem%d Settings", k);
        // The wake-up character rows depend on ID 8, "Send Wake up Char". That holds on each port
        // because the unregulated power row keeps its ID even where it is left out.
        AddCategoryWithRows(user, name, kModemSettings, active);
    }

    CXmlConfigCategory* system = node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM);
    unsigned selection = lan ? ROW_LAN : ROW_NO_LAN;
    // With the LAN chip and one port this gives ROW_LAN, ROW_PORTS and ROW_ONE_PORT, 0x1500, which
    // fits the writable "Default Master" row with COM Port 1 and LAN Server. No "Default Master"
    // row is marked for the case without LAN chip and without ports.
    selection |= n == 0 ? ROW_NO_PORTS : (ROW_PORTS | (n == 1 ? ROW_ONE_PORT : ROW_TWO_PORTS));
    AddCategoryWithRows(system, "Channel Selection", kChannelSelection, selection);
    AddCategoryWithRows(system, "USB Client Data Options", kDataOptions);
    if (lan) AddCategoryWithRows(system, "LAN Server Data Options", kDataOptions);
    // Same numbering as in the user category, so "Modem2 Data Options" belongs to "Modem2
    // Settings".
    for (int k = 1; k <= n; ++k) {
        CString name;
        name.Format("Modem%d Data Options", k);
        AddCategoryWithRows(system, name, kDataOptions);
    }
    return TRUE;
}
