// The readers' view of the device nodes: every setting that the components read from the platform
// node, the recorder and storage nodes, the Real-Time Server node, the modem nodes and the routing-
// port nodes, looked up as their node readers look it up (configuration category by ID, property
// category and property by their exact texts) in the nodes that the service hands out for a layout
// with every optional part, with the VARIANT type the reader's getter accepts. The table is typed
// from what each reader reads, not from the builders' tables. (The data-output categories of the
// modem nodes and the network-service nodes have their own such check in dataoutput_nodes_test.)
#include <string>
#include <vector>

#include "configservices/unitsetup/tests/UnitsetupTestSupport.h"

namespace device_readers_test {

using namespace unitsetuptest;

// One row is one setting as a reader asks for it. The first four fields are the path to look up,
// type is what the found property must have, and reader serves for the failure message.
struct Read {
    std::string node;
    // Category IDs are those of the node definitions: 0 factory maintenance, 1 user maintenance, 2
    // system configuration, 3 deployment settings. The same property category name can stand under
    // more than one of them, so the ID is part of the path.
    LONG configCategory;
    std::string category;
    std::string property;
    // Held as a name so that the table reads like the definition tables; the test turns it into a
    // VARTYPE with TypeCode when it compares. The pointer is copied, not the text, so pass string
    // literals.
    const char* type;
    const char* reader;          // who reads it
    // Last, with a default, so that a row built from six values is a required setting. TRUE
    // forgives a missing property and nothing more: if the property is there, its type and
    // instance count are still checked.
    bool mayBeAbsent = false;    // the reader takes a missing property as its default without failing
};

using Reads = std::vector<Read>;

// Appends one row per property name, with the path, type and reader shared. A call carries one
// type, so a category of mixed types needs several calls. Rows added here are required; an
// optional one has to be pushed directly with its seventh value.
void Add(Reads& reads, const std::string& node, LONG cc, const std::string& category, const char* type,
         std::initializer_list<const char*> properties, const char* reader) {
    for (const char* property : properties) reads.push_back({node, cc, category, property, type, reader});
}

// ---------------------------------------------------------------------------------------------
// The platform node (ID: the instrument's product number and serial number).

void PlatformReads(Reads& r, const std::string& id) {
    const char* platformConfig = "platform-node reader (sensor manager, modem manager)";
    Add(r, id, 1, "Mandatory", "VT_BSTR", {"Node Description"}, platformConfig);
    // The GPS settings are split over three calls because a boolean stands between the integers.
    // The order of the rows has no effect on the result, since each is looked up by its names.
    Add(r, id, 1, "GPS Settings", "VT_I4", {"GPS Source", "GPS Data Valid Period"}, platformConfig);
    Add(r, id, 1, "GPS Settings", "VT_BOOL", {"Enable GPS Time Sync"}, platformConfig);
    Add(r, id, 1, "GPS Settings", "VT_I4", {"Time Sync Threshold", "Full Time Sync Threshold"}, platformConfig);
    // The site information sits in configuration category 3, with the deployment settings, unlike
    // the other platform settings here, which are in 0 and 1.
    Add(r, id, 3, "Site Info", "VT_BSTR", {"Owner", "Location", "Geographic Position", "Vertical Position", "Reference"},
        platformConfig);

    const char* system = "system manager settings";
    Add(r, id, 0, "Watchdog Settings", "VT_BOOL", {"Enable Watchdog"}, system);
    Add(r, id, 0, "Watchdog Settings", "VT_R4",
        {"Watchdog Awake Interval", "Watchdog Sleep Interval", "Watchdog Feed Margin"}, system);
    Add(r, id, 0, "Display Temperature Settings", "VT_R4", {"Display Disable Temperature"}, system);
    Add(r, id, 0, "Error Handling", "VT_BOOL", {"Scan Components for Crash", "Reset on Component Crash"}, system);
    Add(r, id, 1, "Sleep Settings", "VT_BOOL", {"Enable Sleep"}, system);
    // Times in seconds are read as VT_R4 on this node, as the idle time has a choice of half a
    // second (0.5) that an integer could not hold.
    Add(r, id, 1, "Sleep Settings", "VT_R4",
        {"Idle Time before Sleep", "Time Margin Before Wakeup", "Minimum Sleep Time"}, system);
    Add(r, id, 1, "Oxbel Driver Settings", "VT_BOOL", {"Default Power On", "Enable Soft Start"}, system);
    Add(r, id, 1, "Oxbel Driver Settings", "VT_I4", {"Soft Start Time", "Debug Level"}, system);
    Add(r, id, 1, "Display Power Settings", "VT_BOOL", {"Enable Auto Display Off"}, system);
    Add(r, id, 1, "Display Power Settings", "VT_R4", {"Display Off Wait Time"}, system);
    Add(r, id, 1, "Oxbel Service Settings", "VT_I4", {"Config Init Time Delay"}, system);
    // Both memory categories hold the same two properties, so the loop gives four rows. The
    // property names alone would not tell them apart; the category text does.
    for (const char* memory : {"SD Card Settings", "System Memory Settings"}) {
        Add(r, id, 1, memory, "VT_I4", {"Memory Low Threshold"}, system);
        Add(r, id, 1, memory, "VT_BOOL", {"Enable Memory Notifications"}, system);
    }
    Add(r, id, 1, "Power Settings", "VT_R4", {"Low Voltage Threshold", "High Voltage Threshold"}, system);
    Add(r, id, 1, "Power Settings", "VT_BOOL", {"Enable Power Notifications"}, system);
    Add(r, id, 1, "System Temperature Settings", "VT_R4", {"High Temperature Threshold"}, system);
    Add(r, id, 1, "System Temperature Settings", "VT_BOOL", {"Enable Temperature Notifications"}, system);
    Add(r, id, 1, "Debug Settings", "VT_BOOL", {"Enable SystemManager Log", "Enable Memory Log"}, system);
    Add(r, id, 1, "Debug Settings", "VT_I4", {"Log Files Max Size"}, system);

    // The touch screen compares the value text with "true": a boolean.
    Add(r, id, 1, "Display User Interface", "VT_BOOL", {"Disable User Interface"}, "touch screen start-up");
}

// ---------------------------------------------------------------------------------------------
// Recorder and storage

void RecorderStorageReads(Reads& r) {
    const char* groups = "recording-group reader (sensor manager)";
    Add(r, "TLX500-0", 3, "Recording Groups", "VT_BSTR", {"Group Name"}, groups);
    Add(r, "TLX500-0", 3, "Recording Groups", "VT_BOOL", {"Enabled"}, groups);
    Add(r, "TLX500-0", 3, "Recording Groups", "VT_R4", {"Interval Offset"}, groups);
    // The one 16-bit setting in this table. The test compares type codes exactly, so a property
    // widened to VT_I4 fails here even though its values would fit.
    Add(r, "TLX500-0", 3, "Recording Groups", "VT_I2", {"Timing Method"}, groups);
    Add(r, "TLX500-0", 3, "Recording Groups", "VT_R4", {"Group Interval"}, groups);
    Add(r, "TLX500-0", 3, "Recording Groups", "VT_BOOL",
        {"Store To SD Card", "Real-Time Output", "Start When Powered Up", "Include System Parameters"}, groups);
    // The sensor map starts with no instances, so for these two rows the test checks presence and
    // type and passes over the instance count.
    Add(r, "TLX500-0", 3, "Sensor Map", "VT_BSTR", {"Sensor ID"}, groups);
    Add(r, "TLX500-0", 3, "Sensor Map", "VT_I4", {"Group Index"}, groups);

    // The storage manager names property categories only; its settings are the node's user settings.
    const char* storage = "storage manager settings";
    Add(r, "VK250-0", 1, "History Records", "VT_I4", {"Session History Size"}, storage);
    Add(r, "VK250-0", 1, "Root Folder", "VT_BSTR", {"SD Card Root Folder"}, storage);
    Add(r, "VK250-0", 1, "Root Folder", "VT_BOOL", {"Limit Number of Sessions"}, storage);
    Add(r, "VK250-0", 1, "Root Folder", "VT_I4", {"Maximum Number of Sessions"}, storage);
    Add(r, "VK250-0", 1, "Session Folders", "VT_BOOL", {"Split Files"}, storage);
    Add(r, "VK250-0", 1, "Session Folders", "VT_I4", {"Maximum Records in Files", "Maximum File Size"}, storage);
}

// ---------------------------------------------------------------------------------------------
// The Real-Time Server node: the communication server's engine and its channels

void RealTimeServerReads(Reads& r, const std::vector<std::pair<std::string, bool>>& modemChannels) {
    // Each entry of modemChannels is a channel name, as it begins the category texts, and whether
    // that channel's port is COM 2. The names must match the node's categories letter for letter.
    const std::string id = "QWN350-0";
    const char* engine = "communication server settings";
    Add(r, id, 0, "Advanced Debug", "VT_BOOL", {"Enable FTP Full Access"}, engine);
    Add(r, id, 1, "Common Settings", "VT_I4", {"Rx Idle Time", "Tx Idle Time"}, engine);
    Add(r, id, 1, "Common Settings", "VT_BOOL", {"Enable Retransmit"}, engine);
    Add(r, id, 1, "Common Settings", "VT_I4", {"Retransmit Buffer Size"}, engine);
    Add(r, id, 1, "Common Settings", "VT_BOOL",
        {"Enable Time Synchronization", "Enable Compression", "Reduced Data XML", "Enable Virtual FTP",
         "Protect Data Folder on FTP", "Enable Debug Log"},
        engine);
    Add(r, id, 1, "Common Settings", "VT_I4", {"Log Files Max Size"}, engine);
    Add(r, id, 2, "Channel Selection", "VT_I4", {"Default Master"}, engine);

    const char* channel = "communication server channels";
    // The LAN and USB channels share the debug and data-option settings with the modem channels,
    // so they join one list. With two modem channels that makes four names of five rows each, 20
    // rows.
    std::vector<std::string> names = {"LAN Server", "USB Client"};
    for (const auto& modem : modemChannels) names.push_back(modem.first);
    for (const std::string& name : names) {
        // Category texts are built from the channel name: "Modem1" gives "Modem1 Settings" in
        // category 1 and "Modem1 Data Options" in category 2.
        Add(r, id, 1, name + " Settings", "VT_BOOL", {"Enable Debug Log"}, channel);
        Add(r, id, 2, name + " Data Options", "VT_I4", {"Recorder Groups", "Records Denominator"}, channel);
        Add(r, id, 2, name + " Data Options", "VT_BOOL", {"Override Forward Disabled Function", "Limit Record Frequency"},
            channel);
    }
    Add(r, id, 1, "LAN Server Settings", "VT_I4", {"Port", "Keep Alive Time out"}, channel);
    Add(r, id, 1, "LAN Server Settings", "VT_BOOL", {"Enable Keep Alive Detect"}, channel);
    Add(r, id, 2, "Channel Selection", "VT_BOOL", {"Enable LAN Server"}, channel);
    // Settings that need a serial port, read for the modem channels and not for LAN or USB. The
    // flag com2 decides below whether the unregulated supply must be present.
    for (const auto& [name, com2] : modemChannels) {
        Add(r, id, 1, name + " COM Port", "VT_I4", {"Baud Rate", "Data Bits", "Stop Bits", "Parity", "Flow Control"},
            channel);
        Add(r, id, 1, name + " Settings", "VT_I4", {"Startup Time", "Minimum Off-Time", "Soft Start Time", "Wake up Char Delay"},
            channel);
        Add(r, id, 1, name + " Settings", "VT_BOOL",
            {"Enable Power Control", "Continuous Power", "Enable Soft Start", "Enable Wake up from Sleep",
             "Send Wake up Char", "Send Feature on Startup", "Send Notification on Startup"},
            channel);
        // Read as FALSE when missing: only a port on COM 2 has the unregulated supply.
        r.push_back({id, 1, name + " Settings", "Use Unregulated Power", "VT_BOOL", channel, !com2});
        Add(r, id, 1, name + " Settings", "VT_UI1", {"Wake up Char"}, channel);
        // This switch has no channel name in its path, so the modem channels share one property.
        // With two channels the same row is added twice, which repeats the check and changes
        // nothing.
        Add(r, id, 2, "Channel Selection", "VT_BOOL", {"Enable COM Port"}, channel);
    }
}

// ---------------------------------------------------------------------------------------------
// Modems

// What every modem's settings object reads (node description, COM port, debug, data source).
void CommonModemReads(Reads& r, const std::string& id, bool dataSourceRead) {
    // These rows are asked of each modem node of the full layout, whatever its type. For some
    // types, such as 31 and 50, they are the whole list.
    const char* common = "modem settings (common)";
    Add(r, id, 1, "Mandatory", "VT_BSTR", {"Node Description"}, common);
    Add(r, id, 1, "COM Port Settings", "VT_I4", {"Baud Rate", "Data Bits", "Stop Bits", "Parity", "Flow Control"}, common);
    Add(r, id, 1, "Debug Settings", "VT_BOOL", {"Enable Debug Log"}, common);
    Add(r, id, 1, "Debug Settings", "VT_I4", {"Log Files Max Size"}, common);
    // Its success is not checked: a modem without a data output keeps "no group".
    r.push_back({id, 2, "Data Source", "Recorder Group Index", "VT_I4", common, !dataSourceRead});
}

// Shared by the modem types that thin out their records: 0, 30 and 60. The caller passes its own
// label so that a failure names the modem type and not this helper.
void RecordFrequencyReads(Reads& r, const std::string& id, const char* reader) {
    Add(r, id, 2, "Data Output", "VT_BOOL", {"Limit Record Frequency"}, reader);
    Add(r, id, 2, "Data Output", "VT_I4", {"Records Denominator"}, reader);
}

// Rows of a type 0 modem beyond the common ones. The flag com2 tells whether the node's port is
// COM 2, the port with the unregulated supply.
void SerialOutputReads(Reads& r, const std::string& id, bool com2) {
    const char* serial = "plain serial output modem (type 0)";
    Add(r, id, 1, "Modem Settings", "VT_I4", {"Startup Time", "Minimum Off-Time"}, serial);
    Add(r, id, 1, "Modem Settings", "VT_BOOL", {"Enable Power Control", "Continuous Power"}, serial);
    // Pushed directly because Add cannot mark a row as optional. On COM 2 the last value is false
    // and the property must exist; on another port it may be missing.
    r.push_back({id, 1, "Modem Settings", "Use Unregulated Power", "VT_BOOL", serial, !com2});
    Add(r, id, 1, "Modem Settings", "VT_BOOL", {"Enable Soft Start"}, serial);
    Add(r, id, 1, "Modem Settings", "VT_I4", {"Soft Start Time"}, serial);
    Add(r, id, 1, "Modem Settings", "VT_BOOL", {"Send Wake up Char"}, serial);
    Add(r, id, 1, "Modem Settings", "VT_UI1", {"Wake up Char"}, serial);
    Add(r, id, 1, "Modem Settings", "VT_I4", {"Wake up Char Delay"}, serial);
    Add(r, id, 1, "ASCII Commands", "VT_BOOL", {"Enable Commands", "Enable Wake up from Sleep"}, serial);
    Add(r, id, 1, "Notifications", "VT_BOOL", {"Enable Startup Message", "Enable Sleep/Awake Messages"}, serial);
    RecordFrequencyReads(r, id, serial);
}

// Both transmitter versions read nearly the same settings, but 1.0 has its own category text and
// two renamed properties. The flag v1 picks the texts; a wrong flag for a node shows up as missing
// properties.
void GtxReads(Reads& r, const std::string& id, bool v1) {
    const char* gtx = v1 ? "GTX transmitter 1.0 (type 10)" : "GTX transmitter 2.0 (type 11)";
    const std::string config = v1 ? "GTX 1.0 Config" : "GTX Config";
    // For 1.0 the path is "GTX 1.0 Config" / "Configure GTX 1.0", for 2.0 "GTX Config" /
    // "Configure GTX". The next call switches in the same way between "NESID" and "Platform ID".
    Add(r, id, 1, config, "VT_BOOL", {v1 ? "Configure GTX 1.0" : "Configure GTX", "Save to Flash"}, gtx);
    Add(r, id, 1, config, "VT_BSTR", {v1 ? "NESID" : "Platform ID"}, gtx);
    Add(r, id, 1, config, "VT_I4",
        {"Channel Number", "Bit Rate", "Timed Tx Interval", "First Timed Tx", "Timed Window Length",
         "Timed Window Position", "Timed Data Format", "Number of Tx per GPS Sync", "TCXO Cal Interval",
         "OCXO Cal Interval", "GPS Time Sync Time Out"},
        gtx);
    // Preamble and interleaver are read from the 1.0 node and not asked of the 2.0 node, whose
    // definition has no such rows.
    if (v1) Add(r, id, 1, config, "VT_I4", {"Timed Preamble", "Timed Interleaver"}, gtx);
    Add(r, id, 1, config, "VT_R4", {"Tx Power"}, gtx);
    Add(r, id, 1, config, "VT_BOOL", {"Power Up Enable"}, gtx);
    Add(r, id, 1, "Data Delivery", "VT_I4", {"Time Margin Before Tx"}, gtx);
    Add(r, id, 1, "GPS", "VT_BOOL", {"Enable GPS Read", "Power Off GPS After Read"}, gtx);
    Add(r, id, 1, "GPS", "VT_I4", {"GPS Warm Up Time"}, gtx);
}

// Unlike the GTX pair, both models use the same category text, "H-2221 Config". What differs is a
// few properties, chosen below by model1.
void H2221Reads(Reads& r, const std::string& id, bool model1) {
    const char* h2221 = model1 ? "H-2221 transmitter model 1 (type 20)" : "H-2221 transmitter model 2 (type 21)";
    Add(r, id, 1, "H-2221 Config", "VT_BOOL", {"Configure H-2221"}, h2221);
    Add(r, id, 1, "H-2221 Config", "VT_BSTR", {"Platform ID"}, h2221);
    Add(r, id, 1, "H-2221 Config", "VT_I4",
        {"Timed Tx Interval", "Offset Time", "Timed Channel", "Timed Bps", "Timed Window Length", "Timed Window Align",
         "Timed Empty Buffer Mode", "Timed Data Format", "GPS Sync Rate"},
        h2221);
    // Model 1 reads preamble and interleaver; model 2 reads a buffer mode and a second power value
    // instead. The two sets do not overlap, so swapping the flag fails on two rows.
    if (model1) {
        Add(r, id, 1, "H-2221 Config", "VT_I4", {"Timed Preamble", "Timed Interleaver"}, h2221);
    } else {
        Add(r, id, 1, "H-2221 Config", "VT_I4", {"Timed Buffer Mode"}, h2221);
        Add(r, id, 1, "H-2221 Config", "VT_R4", {"Tx Power L"}, h2221);
    }
    Add(r, id, 1, "H-2221 Config", "VT_R4", {"Tx Power"}, h2221);
    Add(r, id, 1, "Data Delivery", "VT_I4", {"Time Margin Before Tx"}, h2221);
    // One boolean here, where the GTX readers also read "Power Off GPS After Read"; the H-2221
    // nodes do not define that property.
    Add(r, id, 1, "GPS", "VT_BOOL", {"Enable GPS Read"}, h2221);
    Add(r, id, 1, "GPS", "VT_I4", {"GPS Warm Up Time"}, h2221);
}

// Rows of a GPS receiver beyond the common ones. The power settings are in configuration category
// 1 and the wake-up switch is in category 2.
void GpsReceiverReads(Reads& r, const std::string& id, bool com2) {
    const char* gps = "GPS receiver settings (type 40)";
    Add(r, id, 1, "Power Settings", "VT_BOOL", {"Enable Power Control", "Continuous Power"}, gps);
    r.push_back({id, 1, "Power Settings", "Use Unregulated Power", "VT_BOOL", gps, !com2});
    Add(r, id, 1, "Power Settings", "VT_I4", {"Warm up Time"}, gps);
    // The same category and property texts occur on the type 33 transponder, but under
    // configuration category 1. The ID 2 here is therefore essential to the lookup.
    Add(r, id, 2, "GPS and Time Sync Settings", "VT_BOOL", {"Enable Wakeup for GPS and Time Sync"}, gps);
}

// The operating settings and the power settings are two separate categories. No unregulated supply
// is read for this type, so the port does not matter and there is no com2 flag.
void IridiumReads(Reads& r, const std::string& id) {
    const char* iridium = "Iridium SBD modem (type 60)";
    Add(r, id, 1, "Modem Settings", "VT_I4", {"Radio Operation Timeout", "Retransmission Attempts", "Retransmission Interval"},
        iridium);
    Add(r, id, 1, "Modem Settings", "VT_BOOL",
        {"Enable Incoming Messages", "Check Messages at Startup", "AutoReboot On Lost Communication"}, iridium);
    Add(r, id, 1, "Modem Settings", "VT_I4", {"Wait Time Before AutoReboot"}, iridium);
    Add(r, id, 1, "Power Settings", "VT_BOOL", {"Enable Power Control", "Continuous Power"}, iridium);
    Add(r, id, 1, "Power Settings", "VT_I4", {"Warm up Time"}, iridium);
    RecordFrequencyReads(r, id, iridium);
}

// ---------------------------------------------------------------------------------------------
// Routing ports

void RoutingPortReads(Reads& r, int comPort) {
    // The port number goes into both the node ID and the category text: port 4 gives node
    // "DJ450-4" and category "COM4 Port Settings".
    const std::string id = "DJ450-" + std::to_string(comPort);
    const std::string port = "COM" + std::to_string(comPort) + " Port Settings";
    const char* routed = "routed COM port settings";
    Add(r, id, 1, port, "VT_I4",
        {"Baud Rate", "Data Bits", "Stop Bits", "Parity", "Flow Control", "Rx Idle Time", "Tx Idle Time"}, routed);
    Add(r, id, 1, "Power Settings", "VT_BOOL", {"Enable Power Control"}, routed);
    Add(r, id, 1, "Wake up Settings", "VT_BOOL", {"Enable Wake up from Sleep", "Send Wake up Char"}, routed);
    Add(r, id, 1, "Wake up Settings", "VT_UI1", {"Wake up Char"}, routed);
    Add(r, id, 1, "Wake up Settings", "VT_I4", {"Wake up Char Delay"}, routed);
    Add(r, id, 1, "Routing Settings", "VT_I4", {"Routing Channel", "Message Format", "Custom Format Delimiter"}, routed);
    Add(r, id, 1, "Debug Settings", "VT_BOOL", {"Enable Debug Log"}, routed);
    Add(r, id, 1, "Debug Settings", "VT_I4", {"Log Files Max Size"}, routed);
}

// Everything read from the nodes of MakeFullLayout.
Reads FullLayoutReads() {
    Reads r;
    // Product number 42 and serial number 7 of the full layout's instrument, joined by a hyphen.
    PlatformReads(r, "42-7");
    RecorderStorageReads(r);
    RealTimeServerReads(r, {{"Modem1", false}, {"Modem2", true}});  // COM 1 and COM 2

    // Modems of the full layout: node ID, port on COM 2, with a data source.
    CommonModemReads(r, "BX050-1", true);
    // The flag here must agree with the port that MakeFullLayout gives this modem: true makes the
    // unregulated supply a required property.
    SerialOutputReads(r, "BX050-1", true);
    CommonModemReads(r, "GTX10-2", true);
    GtxReads(r, "GTX10-2", true);
    CommonModemReads(r, "GTX20-3", true);
    // False selects the 2.0 texts; the node two lines up is the 1.0 one.
    GtxReads(r, "GTX20-3", false);
    CommonModemReads(r, "H2221-4", true);
    H2221Reads(r, "H2221-4", true);
    CommonModemReads(r, "H2221-5", true);
    H2221Reads(r, "H2221-5", false);
    CommonModemReads(r, "MANDO-303-6", true);
    Add(r, "MANDO-303-6", 1, "Power Settings", "VT_BOOL", {"Enable Power"}, "GPS and AIS modem (type 30)");
    RecordFrequencyReads(r, "MANDO-303-6", "GPS and AIS modem (type 30)");
    CommonModemReads(r, "PMAPI-7", true);  // type 31: the common settings only
    CommonModemReads(r, "SRT-8", true);
    Add(r, "SRT-8", 1, "GPS and Time Sync Settings", "VT_BOOL", {"Enable Wakeup for GPS and Time Sync"},
        "AIS transponder (type 33)");
    Add(r, "SRT-8", 1, "AIS Transmission", "VT_I4", {"Transmit Schedule"}, "AIS transponder (type 33)");
    // Without a data output the node may lack "Recorder Group Index", so false makes that one row
    // optional. The other common rows stay required.
    CommonModemReads(r, "GPS-9", false);  // data protocol 51: no data output
    GpsReceiverReads(r, "GPS-9", true);
    CommonModemReads(r, "GPS-10", false);
    // The two GPS receivers cover both cases of the port: GPS-9 on COM 2 must have the unregulated
    // supply, GPS-10 may lack it.
    GpsReceiverReads(r, "GPS-10", false);
    CommonModemReads(r, "PYR650-11", true);  // type 50: the common settings only
    CommonModemReads(r, "IR9602-12", true);
    IridiumReads(r, "IR9602-12");

    RoutingPortReads(r, 4);
    RoutingPortReads(r, 7);
    return r;
}

// Adds nothing to the shared fixture; it gives the tests of this file a suite name of their own.
class DeviceReadersTest : public UnitsetupTest {};

// Builds the nodes of the full layout once, then walks the table and looks up each row. A missing
// node ends the test, while a missing or mistyped property is reported and the walk goes on, so
// one run lists them together.
TEST_F(DeviceReadersTest, EverySettingTheReadersReadIsThereWithItsType) {
    SetLayout(MakeFullLayout);
    // Starts at a value other than 0, so the check below cannot pass on a code that was never
    // written.
    LONG code = -1000;
    IConfigService* service = InitService(&code);
    ASSERT_EQ(code, 0);
    // The map holds the nodes that the property pointers below point into, so it has to live as
    // long as the loop.
    const auto nodes = NodesByID(service);

    for (const Read& read : FullLayoutReads()) {
        // Names the reader and the full path in each failure, for example "GPS receiver settings
        // (type 40): GPS-9 / 1 / Power Settings / Warm up Time".
        SCOPED_TRACE(testing::Message() << read.reader << ": " << read.node << " / " << read.configCategory << " / "
                                        << read.category << " / " << read.property);
        const auto node = nodes.find(read.node);
        // Must stop here: the next statement dereferences the iterator, which is not allowed for
        // the end of the map.
        ASSERT_NE(node, nodes.end()) << "no node " << read.node;
        const CXmlProperty* property =
            FindReadProperty(node->second.get(), read.configCategory, read.category, read.property);
        // A null pointer means that the path was not found. The row passes if it is optional, and
        // in either case the loop moves on before the pointer is used.
        if (property == nullptr) {
            EXPECT_TRUE(read.mayBeAbsent) << "missing";
            continue;
        }
        EXPECT_EQ(property->GetType(), TypeCode(read.type)) << "read as " << read.type;
        // The readers read instance 0; only the sensor map starts without instances.
        if (read.category != "Sensor Map") {
            EXPECT_GT(property->GetInstanceCount(), 0) << "no instance 0";
        }
    }
}

}  // namespace device_readers_test
