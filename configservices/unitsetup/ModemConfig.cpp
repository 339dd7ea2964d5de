// The modem nodes: one per modem of the communication layout, with the serial-port settings, the
// settings of its modem type (GOES transmitters, AIS transponders, GPS receiver, Iridium), its
// debug settings and the data-output settings of its data protocol.
#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "configservices/unitsetup/DataOutputCalls.h"
#include "configservices/unitsetup/DeviceConfigRows.h"

namespace modemnode {

// Turns each usable modem of the communication layout into a configuration node by feeding static
// row tables to the category helpers. The modem type picks the node type, the baud rate and the
// tables, while the COM port and its mode pick conditional rows through a bit mask. The bits here
// start at 8, clear of the DEVROW bits 0 to 2, since both kinds are ORed into one mask. Row order
// matters in every table: it yields the property IDs, and the dependency numbers inside the rows
// point at those IDs.
enum : unsigned {
    ROW_BAUD_38400 = 1u << 8,  // AIS transponders and GPS receivers
    ROW_BAUD_19200 = 1u << 9,  // Iridium
    ROW_BAUD_9600 = 1u << 10,  // every other type
};

// Three variants of one property that differ only in the default. BaudCondition sets a single one
// of their bits, so one row is added and takes ID 0; with no bit set the category would start
// without a baud rate, and the serial-line rows after it would move down by one.
const CConfigPropertyRow kBaudRate[] = {
    {.descr = "Baud Rate", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "38400",
     .enumText = kBaudRates, .condition = ROW_BAUD_38400},
    {.descr = "Baud Rate", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "19200",
     .enumText = kBaudRates, .condition = ROW_BAUD_19200},
    {.descr = "Baud Rate", .type = "VT_I4", .readLevel = 3, .writeLevel = 3, .defaultValue = "9600",
     .enumText = kBaudRates, .condition = ROW_BAUD_9600},
};

// Null modem. "Startup Time" and "Minimum Off-Time" hold milliseconds; "Use Unregulated Power"
// exists only on COM port 2 and keeps its ID elsewhere.
const CConfigPropertyRow kNullModemSettings[] = {
    {"Startup Time", "VT_I4", 3, 3, "120000", "ms", "", "", kStartupTimes},
    {"Minimum Off-Time", "VT_I4", 3, 3, "5000", "ms", "", "", kMinimumOffTimes},
    {"Enable Power Control", "VT_BOOL", 3, 3, "true"},
    {"Continuous Power", "VT_BOOL", 3, 3, "false", "", "", "", "", 2},
    {.descr = "Use Unregulated Power", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false",
     .enableDependencyID = 2, .condition = DEVROW_COM2, .keepsID = true},
    {"Enable Soft Start", "VT_BOOL", 3, 3, "false", "", "", "", "", 2},
    {"Soft Start Time", "VT_I4", 3, 3, "500", "ms", "", "", "", 2},
    {"Send Wake up Char", "VT_BOOL", 3, 3, "false"},
    {"Wake up Char", "VT_UI1", 3, 3, "48", "", "0", "255", "", 7},
    {"Wake up Char Delay", "VT_I4", 3, 3, "100", "ms", "0", "1000", "", 7},
};

// The closing 0 of the second row is the ID of "Enable Commands", the row it depends on. A row
// inserted above would shift that ID and the number would have to follow.
const CConfigPropertyRow kAsciiCommands[] = {
    {"Enable Commands", "VT_BOOL", 3, 3, "true"},
    {"Enable Wake up from Sleep", "VT_BOOL", 3, 3, "true", "", "", "", "", 0},
};

// Neither switch names an enabling row, so the two can be set independently.
const CConfigPropertyRow kNotifications[] = {
    {"Enable Startup Message", "VT_BOOL", 3, 3, "false"},
    {"Enable Sleep/Awake Messages", "VT_BOOL", 3, 3, "false"},
};

// Used by type 30 only; the power is off by default.
const CConfigPropertyRow kAisPowerSettings[] = {
    {"Enable Power", "VT_BOOL", 3, 3, "false"},
};

const CConfigPropertyRow kAisGpsAndTimeSync[] = {
    {"Enable Wakeup for GPS and Time Sync", "VT_BOOL", 3, 3, "true"},
};

// The stored value is the number behind the equals sign, so the default 1 selects sending after a
// valid GPS message.
const CConfigPropertyRow kAisTransmission[] = {
    {"Transmit Schedule", "VT_I4", 3, 3, "1", "", "", "", "On Recorder Inteval=0;After Valid GPS Message=1"},
};

// The other rows depend on ID 0, the power switch. "Use Unregulated Power" appears on COM port 2
// only but keeps ID 1 elsewhere, so "Continuous Power" is 2 and "Warm up Time" is 3 on every port.
const CConfigPropertyRow kGpsPowerSettings[] = {
    {"Enable Power Control", "VT_BOOL", 3, 3, "false"},
    {.descr = "Use Unregulated Power", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "false",
     .enableDependencyID = 0, .condition = DEVROW_COM2, .keepsID = true},
    {"Continuous Power", "VT_BOOL", 3, 3, "false", "", "", "", "", 0},
    {"Warm up Time", "VT_I4", 3, 3, "60", "s", "", "", "", 0},
};

// Two pairs of switch and dependent row: "Check Messages at Startup" points at ID 3, "Enable
// Incoming Messages", and the reboot wait points at ID 5, the reboot switch. The wait is held in
// seconds, so the default 10800 shows as 3 hours, and its choices span exactly the range 1800 to
// 86400.
const CConfigPropertyRow kIridiumModemSettings[] = {
    {"Radio Operation Timeout", "VT_I4", 3, 3, "60", "", "0", "300"},
    {"Retransmission Attempts", "VT_I4", 3, 3, "5", "", "0", "10"},
    {"Retransmission Interval", "VT_I4", 3, 3, "120", "s", "10", "300"},
    {"Enable Incoming Messages", "VT_BOOL", 3, 3, "true"},
    {"Check Messages at Startup", "VT_BOOL", 3, 3, "false", "", "", "", "", 3},
    {"AutoReboot On Lost Communication", "VT_BOOL", 3, 3, "true"},
    {"Wait Time Before AutoReboot", "VT_I4", 3, 3, "10800", "s", "1800", "86400",
     "30 min=1800;1 hour=3600;3 hours=10800;6 hours=21600;12 hours=43200;24 hours=86400", 5},
};

// Here, unlike in the GPS receiver's power table, no row names the power switch as its enabling
// row.
const CConfigPropertyRow kIridiumPowerSettings[] = {
    {"Enable Power Control", "VT_BOOL", 3, 3, "true"},
    {"Continuous Power", "VT_BOOL", 3, 3, "false"},
    {"Warm up Time", "VT_I4", 3, 3, "30", "s", "1", "60"},
};

// ---- GOES transmitters ----

constexpr const char kTimedTxIntervals[] =
    "5 min=300;6 min=360;10 min=600;15 min=900;20 min=1200;30 min=1800;1 hour=3600;2 hours=7200;3 hours=10800;"
    "4 hours=14400;5 hours=18000;6 hours=21600;12 hours=43200;24 hours=86400";

// All rows but the last depend on ID 0, the configure switch; "Power Up Enable" stands on its own.
// Times are in seconds: the interval choices run from 300 to 86400, and the first transmission may
// be at most 86399, the last second of a day.
const CConfigPropertyRow kGtx10Config[] = {
    {"Configure GTX 1.0", "VT_BOOL", 3, 3, "true"},
    {"Save to Flash", "VT_BOOL", 3, 3, "true", "", "", "", "", 0},
    {"NESID", "VT_BSTR", 3, 3, "00000002", "8-hex", "", "", "", 0},
    {"Bit Rate", "VT_I4", 3, 3, "300", "", "", "", "100=100;300=300;1200=1200", 0},
    {"Channel Number", "VT_I4", 3, 3, "1", "", "1", "266", "", 0},
    {"Timed Tx Interval", "VT_I4", 3, 3, "14400", "s", "300", "86400", kTimedTxIntervals, 0},
    {"First Timed Tx", "VT_I4", 3, 3, "0", "s", "0", "86399", "", 0},
    {"Timed Window Length", "VT_I4", 3, 3, "5", "s", "5", "240", "", 0},
    {"Timed Window Position", "VT_I4", 3, 3, "0", "", "", "", "Top=0;Center=1", 0},
    {"Timed Preamble", "VT_I4", 3, 3, "0", "", "", "", "Short=0;Long=1", 0},
    {"Timed Interleaver", "VT_I4", 3, 3, "2", "", "", "", "Short=0;Long=1;None=2", 0},
    {"Timed Data Format", "VT_I4", 3, 3, "0", "", "", "", "ASCII=0;Pseudo-Binary=1", 0},
    {"Tx Power", "VT_R4", 3, 3, "6.0", "W", "1.0", "12.0", "", 0, "%.1f"},
    {"Number of Tx per GPS Sync", "VT_I4", 3, 3, "1", "", "", "", "", 0},
    {"TCXO Cal Interval", "VT_I4", 3, 3, "30", "Days", "", "", "", 0},
    {"OCXO Cal Interval", "VT_I4", 3, 3, "30", "Days", "", "", "", 0},
    {"GPS Time Sync Time Out", "VT_I4", 3, 3, "15", "min", "", "", "", 0},
    {"Power Up Enable", "VT_BOOL", 3, 3, "true"},
};

// Has no preamble or interleaver row, so the IDs part from the GTX 1.0 table after "Timed Window
// Position" (8): "Tx Power" is 10 here and 12 there. Code that reads both types has to go by
// description, not by ID.
const CConfigPropertyRow kGtx20Config[] = {
    {"Configure GTX", "VT_BOOL", 3, 3, "true"},
    {"Save to Flash", "VT_BOOL", 3, 3, "true", "", "", "", "", 0},
    {"Platform ID", "VT_BSTR", 3, 3, "00000002", "8-hex", "", "", "", 0},
    {"Bit Rate", "VT_I4", 3, 3, "300", "", "", "", "300=300;1200=1200", 0},
    {"Channel Number", "VT_I4", 3, 3, "1", "", "1", "266", "", 0},
    {"Timed Tx Interval", "VT_I4", 3, 3, "14400", "s", "300", "86400", kTimedTxIntervals, 0},
    {"First Timed Tx", "VT_I4", 3, 3, "0", "s", "0", "86399", "", 0},
    {"Timed Window Length", "VT_I4", 3, 3, "5", "s", "5", "240", "", 0},
    {"Timed Window Position", "VT_I4", 3, 3, "0", "", "", "", "Top=0;Center=1", 0},
    {"Timed Data Format", "VT_I4", 3, 3, "0", "", "", "", "ASCII=0;Pseudo-Binary=1", 0},
    {"Tx Power", "VT_R4", 3, 3, "5.0", "W", "0.1", "5.0", "", 0, "%.1f"},
    {"Number of Tx per GPS Sync", "VT_I4", 3, 3, "1", "", "", "", "", 0},
    {"TCXO Cal Interval", "VT_I4", 3, 3, "30", "Days", "", "", "", 0},
    {"OCXO Cal Interval", "VT_I4", 3, 3, "30", "Days", "", "", "", 0},
    {"GPS Time Sync Time Out", "VT_I4", 3, 3, "15", "min", "", "", "", 0},
    {"Power Up Enable", "VT_BOOL", 3, 3, "true"},
};

// Exactly one of these bits may be active: with both, the H-2221 table would put two "Tx Power"
// rows into one category.
enum : unsigned {
    ROW_H2221_V1 = 1u << 11,  // type 20
    ROW_H2221_V2 = 1u << 12,  // types 21 and 22
};

// Conditional rows here give up their IDs when left out, so numbers differ by version. "Timed Data
// Format" is 11 for type 20, after preamble and interleaver, but 10 for types 21 and 22, after the
// single buffer-mode row. The window alignment is coded Center=0, Top=1, the reverse of the GTX
// tables, so a value can't be carried over between them.
const CConfigPropertyRow kH2221Config[] = {
    {"Configure H-2221", "VT_BOOL", 3, 3, "true"},
    {"Platform ID", "VT_BSTR", 3, 3, "00000002", "8-hex", "", "", "", 0},
    {"Timed Tx Interval", "VT_I4", 3, 3, "14400", "s", "300", "86400", kTimedTxIntervals, 0},
    {"Offset Time", "VT_I4", 3, 3, "0", "s", "0", "86399", "", 0},
    {"Timed Channel", "VT_I4", 3, 3, "1", "", "1", "266", "", 0},
    {"Timed Bps", "VT_I4", 3, 3, "300", "", "", "", "100=100;300=300;1200=1200", 0},
    {"Timed Window Length", "VT_I4", 3, 3, "5", "s", "5", "240", "", 0},
    {"Timed Window Align", "VT_I4", 3, 3, "0", "", "", "", "Center=0;Top=1", 0},
    {"Timed Empty Buffer Mode", "VT_I4", 3, 3, "0", "", "", "", "NoTX=0;Nulls=1;MSG=2", 0},
    {"Timed Preamble", "VT_I4", 3, 3, "0", "", "", "", "Short=0;Long=1", 0, "", ROW_H2221_V1},
    {"Timed Interleaver", "VT_I4", 3, 3, "0", "", "", "", "Short=0;Long=1;None=2", 0, "", ROW_H2221_V1},
    {"Timed Buffer Mode", "VT_I4", 3, 3, "0", "", "", "", "Clear=0;Keep=1", 0, "", ROW_H2221_V2},
    {"Timed Data Format", "VT_I4", 3, 3, "0", "", "", "", "ASCII=0;Pseudo-Binary=1", 0},
    {"GPS Sync Rate", "VT_I4", 3, 3, "12", "h", "0", "24", "", 0},
    {"Tx Power", "VT_R4", 3, 3, "11.2", "W", "1", "11.2", "", 0, "%.1f", ROW_H2221_V1},
    {"Tx Power", "VT_R4", 3, 3, "5.6", "W", "1", "8", "", 0, "%.1f", ROW_H2221_V2},
    {"Tx Power L", "VT_R4", 3, 3, "1.4", "W", "1", "2.8", "", 0, "%.1f", ROW_H2221_V2},
};

// Shared by all the GOES transmitter types; the row sets no minimum or maximum.
const CConfigPropertyRow kDataDelivery[] = {
    {"Time Margin Before Tx", "VT_I4", 3, 3, "60", "s"},
};

enum : unsigned { ROW_GTX = 1u << 13 };

// The GTX-only row stands last, so leaving it out for the H-2221 types shifts no other ID.
const CConfigPropertyRow kGoesGps[] = {
    {"Enable GPS Read", "VT_BOOL", 3, 3, "true"},
    {"GPS Warm Up Time", "VT_I4", 3, 3, "60", "s", "", "", "", 0},
    {"Power Off GPS After Read", "VT_BOOL", 3, 3, "true", "", "", "", "", 0, "", ROW_GTX},
};

// Groups the modem types into four node types: GOES transmitters and Iridium share 224. AIS
// transponders, type 50 and unknown IDs fall through to 222.
LONG NodeTypeOf(LONG modemTypeID) {
    switch (modemTypeID) {
        case 0: return 226;
        case 10: case 11: case 20: case 21: case 22: case 60: return 224;
        case 40: return 225;
        default: return 222;
    }
}

// Returns one bit for any input, unknown types included, which is what keeps a single "Baud Rate"
// row in the port category.
unsigned BaudCondition(LONG modemTypeID) {
    if ((modemTypeID >= 30 && modemTypeID <= 33) || modemTypeID == 40) return ROW_BAUD_38400;
    if (modemTypeID == 60) return ROW_BAUD_19200;
    return ROW_BAUD_9600;
}

}  // namespace modemnode

BOOL CConfigServiceImplement::GenerateModemConfig() {
    using namespace modemnode;
    static const char* const kMethod = "GenerateModemConfig()";
    const CXmlLayoutModems& modems = m_CommunicationLayout.m_Modems;
    for (int i = 0; i < modems.GetChildCount(); ++i) {
        const CXmlLayoutModem* modem = modems.GetAt(i);
        // A modem without a positive COM port number gets no node and no log entry here.
        if (modem == nullptr || modem->m_ComPort.GetInt() <= 0) continue;
        const CXmlLayoutModemType* type = m_CommunicationLayout.m_ModemTypes.FindByID(modem->m_ModemTypeID.GetInt());
        const CXmlLayoutDataProtocol* protocol =
            m_CommunicationLayout.m_DataProtocols.FindByID(modem->m_DataProtocolID.GetInt());
        // Both lookups must succeed before a node is made: the type supplies its name and tables,
        // the protocol the ID for the output settings.
        if (type == nullptr || protocol == nullptr) continue;

        const CString serialNumber = modem->m_SerialNumber.GetValue();
        const CString productNumber = modem->m_ProductNumber.GetValue();
        CString descr, nodeID;
        descr.Format("%s #%s", modem->m_ProductName.GetValue().GetString(), serialNumber.GetString());
        // Product and serial number form the node's identity: product "A1" with serial "7" gives
        // "A1-7". Two modems that agree in both would clash.
        nodeID.Format("%s-%s", productNumber.GetString(), serialNumber.GetString());
        CString entry;
        // The number is the position in the layout, so modems skipped earlier are counted too.
        entry.Format("Modem %d", i);
        // Tested before the node is created, so a rejected ID leaves nothing behind and the loop
        // goes on with the next modem.
        if (!IsNewNodeID(nodeID, kMethod, entry)) continue;
        const LONG modemTypeID = modem->m_ModemTypeID.GetInt();
        CXmlNodeConfig* node = CreateNodeConfig(nodeID, type->m_Descr.GetValue(), productNumber, serialNumber, descr,
                                                FALSE, NodeTypeOf(modemTypeID));
        AddNodeConfig(node);

        // For a GPS receiver (type 40) on COM port 2 in mode 1 this gives handshake 1, COM2 4 and
        // 38400 baud 256, together 261.
        const unsigned active = PortRowConditions(modem->m_ComPort.GetInt(), modem->m_ComPortModeID.GetInt()) |
                                BaudCondition(modemTypeID);
        CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
        // The GOES types share these two categories; the argument only decides whether the
        // GTX-only GPS row is added.
        const auto addGoesDeliveryAndGps = [&](unsigned gpsRows) {
            AddCategoryWithRows(user, "Data Delivery", kDataDelivery);
            AddCategoryWithRows(user, "GPS", kGoesGps, gpsRows);
        };
        // The baud rate goes in first and takes ID 0. The serial-line rows then join the same
        // category as 1 to 4, the last being whichever "Flow Control" variant fits the port mode.
        CXmlPropertyCategory* comPort = AddCategoryWithRows(user, "COM Port Settings", kBaudRate, active);
        AddPropertyRows(comPort, kSerialLineRows, active);

        switch (type->GetID()) {
            case 0:
                AddCategoryWithRows(user, "Modem Settings", kNullModemSettings, active);
                AddCategoryWithRows(user, "ASCII Commands", kAsciiCommands);
                AddCategoryWithRows(user, "Notifications", kNotifications);
                break;
            case 10:
                AddCategoryWithRows(user, "GTX 1.0 Config", kGtx10Config);
                addGoesDeliveryAndGps(ROW_GTX);
                break;
            case 11:
                AddCategoryWithRows(user, "GTX Config", kGtx20Config);
                addGoesDeliveryAndGps(ROW_GTX);
                break;
            case 20:
            case 21:
            case 22:
                // Only the version bit is passed, since no row of this table depends on the port.
                AddCategoryWithRows(user, "H-2221 Config", kH2221Config,
                                    type->GetID() == 20 ? ROW_H2221_V1 : ROW_H2221_V2);
                addGoesDeliveryAndGps(0);
                break;
            case 30: AddCategoryWithRows(user, "Power Settings", kAisPowerSettings); break;
            // Types 31 and 50 are known but have no category of their own; their empty cases keep
            // them out of the error branch.
            case 31: break;
            case 33:
                AddCategoryWithRows(user, "GPS and Time Sync Settings", kAisGpsAndTimeSync);
                AddCategoryWithRows(user, "AIS Transmission", kAisTransmission);
                break;
            case 40: AddCategoryWithRows(user, "Power Settings", kGpsPowerSettings, active); break;
            case 50: break;
            case 60:
                AddCategoryWithRows(user, "Modem Settings", kIridiumModemSettings);
                AddCategoryWithRows(user, "Power Settings", kIridiumPowerSettings);
                break;
            // An unknown type is logged but its node stays, with port, debug and data-output
            // settings.
            default: m_ErrorLog.LogError(kMethod, "Error", "Unknown modem type"); break;
        }
        AddCategoryWithRows(user, "Debug Settings", kDeviceDebugRows);
        // Runs for every node that was created, whatever its type, and adds the protocol's
        // categories after those above.
        dataoutput::GenerateOutputProtocolConfig(*this, protocol->GetID(), modemTypeID, node);
    }
    // Skipped or unknown modems don't change the result; the caller gets TRUE even when no node
    // was made.
    return TRUE;
}
