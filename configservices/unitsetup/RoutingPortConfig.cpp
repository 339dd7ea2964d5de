// The routing-port nodes: one per routed COM port of the communication layout, with the port's
// serial settings and idle times, power, wake-up, routing and debug settings.
#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "configservices/unitsetup/DeviceConfigRows.h"

namespace routingportnode {

constexpr LONG kNodeTypeRoutingPort = 223;

const CConfigPropertyRow kBaudRate[] = {
    {"Baud Rate", "VT_I4", 3, 3, "115200", "", "", "", kBaudRates},
};

const CConfigPropertyRow kIdleTimes[] = {
    {"Rx Idle Time", "VT_I4", 3, 3, "2000", "ms", "0", "300000"},
    {"Tx Idle Time", "VT_I4", 3, 3, "10000", "ms", "0", "300000"},
};

const CConfigPropertyRow kPowerSettings[] = {
    {"Enable Power Control", "VT_BOOL", 3, 3, "false"},
};

const CConfigPropertyRow kWakeUpSettings[] = {
    {"Enable Wake up from Sleep", "VT_BOOL", 3, 3, "true"},
    {"Send Wake up Char", "VT_BOOL", 3, 3, "false"},
    {"Wake up Char", "VT_UI1", 3, 3, "48", "", "0", "255", "", 1},
    {"Wake up Char Delay", "VT_I4", 3, 3, "100", "ms", "0", "1000", "", 1},
};

// Row 0 ("Routing Channel") takes its enumeration and default at run time.
const CConfigPropertyRow kRoutingSettings[] = {
    {"Routing Channel", "VT_I4", 3, 3, "2", "", "", "", "USB Client=2"},
    {"Message Format", "VT_I4", 3, 3, "1", "", "", "",
     "All chars(Base64)=0;KELP Real-Time Format=1;Custom Format=2;"},
    {"Custom Format Delimiter", "VT_I4", 3, 3, "0", "", "", "", "CR+LF=0;CR=1;LF=2"},
};

}  // namespace routingportnode

BOOL CConfigServiceImplement::GenerateRoutingPortConfig() {
    using namespace routingportnode;
    static const char* const kMethod = "GenerateRoutingPortConfig()";
    // The channels a routed port can be given: the USB client always, the real-time COM port when
    // the layout has one on a port, the LAN server with the LAN chip; the last one is the default.
    CString channels = "USB Client=2";
    const char* defaultChannel = "2";
    const CXmlLayoutRealTimeComPort* realTime = m_CommunicationLayout.m_RealTimeComPorts.GetAt(0);
    if (realTime != nullptr && realTime->m_ComPort.GetInt() > 0) {
        channels += ";COM Port=0";
        defaultChannel = "0";
    }
    if (LanEnabled()) {
        channels += ";LAN Server=1";
        defaultChannel = "1";
    }
    CConfigPropertyRow routing[std::size(kRoutingSettings)];
    std::copy(std::begin(kRoutingSettings), std::end(kRoutingSettings), routing);
    routing[0].enumText = channels.GetString();
    routing[0].defaultValue = defaultChannel;

    const CXmlLayoutRoutingPorts& ports = m_CommunicationLayout.m_RoutingPorts;
    for (int i = 0; i < ports.GetChildCount(); ++i) {
        const CXmlLayoutRoutingPort* port = ports.GetAt(i);
        if (port == nullptr || port->m_ComPort.GetInt() <= 0) continue;
        const LONG n = port->m_ComPort.GetInt();
        CString number, nodeID, descr;
        number.Format("%d", static_cast<int>(n));
        nodeID.Format("%s-%s", "DJ450", number.GetString());
        descr.Format("%s on COM%d", port->m_Descr.GetValue().GetString(), static_cast<int>(n));
        CString entry;
        entry.Format("Routing port %d", i);
        if (!IsNewNodeID(nodeID, kMethod, entry)) continue;
        CXmlNodeConfig* node =
            CreateNodeConfig(nodeID, "Routing Port", "DJ450", number, descr, FALSE, kNodeTypeRoutingPort);
        AddNodeConfig(node);

        const unsigned active = PortRowConditions(n, port->m_ComPortModeID.GetInt());
        CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
        CString name;
        name.Format("COM%d Port Settings", static_cast<int>(n));
        CXmlPropertyCategory* comPort = AddCategoryWithRows(user, name, kBaudRate);
        AddPropertyRows(comPort, kSerialLineRows, active);
        AddPropertyRows(comPort, kIdleTimes);
        AddCategoryWithRows(user, "Power Settings", kPowerSettings);
        AddCategoryWithRows(user, "Wake up Settings", kWakeUpSettings);
        AddCategoryWithRows(user, "Routing Settings", routing);
        AddCategoryWithRows(user, "Debug Settings", kDeviceDebugRows);
    }
    return TRUE;
}
