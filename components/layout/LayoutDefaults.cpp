// The fixed tables of the layout, rebuilt at every start instead of being taken from the stored
// file: the instrument's parts, the predefined serial formats, the communication type tables, and
// the COM ports and channel numbers that follow the installed parts.
#include <initializer_list>

#include "components/layout/LayoutManagerImplement.h"

namespace {

// Descr texts of the instrument's parts; the module settings use the same keys.
const char* const kPartMainboard = "Mainboard";
const char* const kPartExtensionBoard = "Extension board";
const char* const kPartLoggerModule = "QD40KM73 Logger";

struct PredefinedFormatRow {
    const char* id;
    const char* descr;
    const char* versionCode;
    const char* numberOfChannels;
};

// Rows 1 to 4: the digital-interface module in arrays of one to four modules of twelve inputs.
// The others: instruments of outside parties, handled by the serial sensor models.
const PredefinedFormatRow kPredefinedFormats[] = {
    {"KELP_DI_MODULE_12_1", "DI Module 1 x 12 Array", "1", "1"},
    {"KELP_DI_MODULE_12_2", "DI Module 2 x 12 Array", "1", "2"},
    {"KELP_DI_MODULE_12_3", "DI Module 3 x 12 Array", "1", "3"},
    {"KELP_DI_MODULE_12_4", "DI Module 4 x 12 Array", "1", "4"},
    {"GILL_WIND_M2", "Gill Wind Polar M2", "1", "0"},
    {"THIES_2D_COMPACT", "THIES 2D COMPACT", "1", "0"},
    {"NMEA_SHIP_LOG", "NMEA Ship Log", "1", "0"},
    {"CAMPBELL_SR50", "Campbell SR50", "1", "0"},
    {"GILL_MAXIMET_200_GPS", "Gill MaxiMet 200(GPS)", "1", "0"},
    {"GILL_MAXIMET_500_GPS", "Gill MaxiMet 500(GPS)", "1", "0"},
    {"GILL_MAXIMET_551", "Gill MaxiMet 551", "1", "0"},
};

struct DataProtocolRow {
    LONG id;
    const char* descr;
    const char* info;
    const char* version;
};

const DataProtocolRow kDataProtocols[] = {
    {0, "KELP Real-Time Output", "KELP Real-Time output protocol", "6"},
    {10, "KELP Pseudo-Binary", "KELP Pseudo-Binary output protocol", "1"},
    {20, "KELP ASCII", "KELP ASCII output protocol", "1"},
    {30, "NMEA Output", "NMEA sentences output", "1"},
    {51, "NMEA GPS Input", "NMEA GPS sentences input", "1"},
    {40, "AIS M8,DAC=1,FI=31", "AIS Meteorological and Hydrographic data", "1"},
    {41, "AIS M8,DAC=9,FI=13", "AIS KOREL TD and TPWX data", "1"},
    {1000, "KELP Sorvaline Protocol", "", "1"},
    {60, "KELP SMS Protocol", "", "1"},
};

struct ModemTypeRow {
    LONG id;
    const char* descr;
    const char* info;
    const char* defaultProductNumber;
    std::initializer_list<LONG> protocols;  // in the order the modem type lists them
};

const ModemTypeRow kModemTypes[] = {
    {0, "Null Modem", "Direct cabel connection", "BX050", {0, 10, 20, 30, 40, 60}},
    {10, "MicroCom GOES Transmitter v1.0", "Model GTX-1.0", "GTX10", {10, 20}},
    {11, "MicroCom GOES Transmitter v2.0", "Model GTX-2.0", "GTX20", {10, 20}},
    {20, "Waterlog GOES Transmitter v1", "Model H-2221", "H2221", {10, 20}},
    {21, "Waterlog GOES Transmitter v2", "Model H-2221", "H2221", {10, 20}},
    {22, "Waterlog GOES Transmitter v2.2", "Model H-2221", "H2221", {10, 20}},
    {40, "GPS Receiver", "Generic GPS Receiver", "GPS", {51}},
    {30, "Mando AIS AtoN Transponder", "Amec Mando AIS Transponder", "MANDO-303", {40}},
    {31, "PMAPI ATONIS Pro Transponder", "Pharos Marine Auromatic Power AIS Transponder", "PMAPI-ATONISPRO", {41, 40}},
    {33, "Chronos AIS AtoN Type3 Transponder", "SRT Chronos AIS AtoN Transponder", "SRT-CHRONOS_TYPE3", {40}},
    {50, "GSM SMS Modem", "Generic GSM SMS Modem", "PYR650", {60, 10, 20}},
    {60, "Iridium 9602 Transceiver", "Model 9602", "IR9602", {10, 20}},
};

// Appends a COM port with its line modes, in the order given.
void AddComPort(CXmlLayoutComPorts& ports, LONG portNumber, std::initializer_list<LONG> modes) {
    CString info;
    info.Format("COM %d", static_cast<int>(portNumber));
    auto* port = new CXmlLayoutComPort(portNumber, info);
    for (LONG mode : modes) port->m_Modes.Add(new CXmlLayoutComPortMode(mode));
    ports.Add(port);
}

void AddChannelNumbers(CXmlLayoutAvailableChannels& channels, LONG first, LONG last) {
    for (LONG n = first; n <= last; ++n) channels.AddChannelNumber(n);
}

}  // namespace

BOOL CLayoutManagerImplement::SetupInstrument() {
    CXmlLayoutInstrumentParts& parts = m_Layout.m_HardwareLayout.m_Instrument.m_Parts;
    const struct {
        const char* descr;
        BOOL installed;
    } rows[] = {
        {kPartMainboard, TRUE},
        {kPartExtensionBoard, FALSE},
        {kPartLoggerModule, FALSE},
    };
    for (const auto& row : rows) {
        auto* part = new CXmlLayoutInstrumentPart(row.descr, row.installed);
        // A part of that Descr is already there (the list was filled before): keep that one.
        if (parts.AddPart(part) < 0) delete part;
    }
    return TRUE;
}

BOOL CLayoutManagerImplement::AddPreDefinedFormats() {
    CXmlLayoutPredefinedFormats& formats = m_Layout.m_HardwareLayout.m_Serial.m_PredefinedFormats;
    for (const PredefinedFormatRow& row : kPredefinedFormats)
        formats.Add(new CXmlLayoutPredefinedFormat(row.id, row.descr, row.versionCode, row.numberOfChannels));
    return TRUE;
}

BOOL CLayoutManagerImplement::SetupCommunication() {
    CXmlLayoutCommunication& communication = m_Layout.m_HardwareLayout.m_Communication;
    communication.m_DataProtocols.RemoveAll();
    communication.m_ModemTypes.RemoveAll();
    communication.m_NetworkServiceTypes.RemoveAll();

    for (const DataProtocolRow& row : kDataProtocols)
        communication.m_DataProtocols.Add(new CXmlLayoutDataProtocol(row.id, row.descr, row.info, row.version));

    for (const ModemTypeRow& row : kModemTypes) {
        auto* type = new CXmlLayoutModemType(row.id, row.descr, row.info, row.defaultProductNumber);
        for (LONG protocol : row.protocols) type->m_SupportedProtocols.AddDataProtocolID(protocol);
        communication.m_ModemTypes.Add(type);
    }

    auto* service = new CXmlLayoutNetworkServiceType(10, "KELP Sorvaline Service", "", "QSV300",
                                                     "KELP Sorvaline Service", 1);
    service->m_SupportedProtocols.AddDataProtocolID(1000);
    communication.m_NetworkServiceTypes.Add(service);
    return TRUE;
}

BOOL CLayoutManagerImplement::SetupPortsAndChannels() {
    CXmlLayoutHardware& hardware = m_Layout.m_HardwareLayout;
    CXmlLayoutInstrumentPart* loggerModule = hardware.m_Instrument.m_Parts.GetPart(kPartLoggerModule);
    CXmlLayoutInstrumentPart* extensionBoard = hardware.m_Instrument.m_Parts.GetPart(kPartExtensionBoard);

    hardware.m_Serial.m_SensorTypes.RemoveAll();

    CXmlLayoutChannelTypes& channelTypes = hardware.m_Digital.m_ChannelTypes;
    channelTypes.RemoveAll();
    channelTypes.Add(new CXmlLayoutChannelType(0, "Digital Logic"));
    channelTypes.Add(new CXmlLayoutChannelType(2, "Pulse Rain Fall"));
    channelTypes.Add(new CXmlLayoutChannelType(1, "Frequency"));

    CXmlLayoutComPorts& ports = hardware.m_ComPorts;
    ports.RemoveAll();
    AddComPort(ports, 1, {LAYOUT_COMPORT_MODE_RS232, LAYOUT_COMPORT_MODE_RS422});
    AddComPort(ports, 2, {LAYOUT_COMPORT_MODE_RS232, LAYOUT_COMPORT_MODE_RS232_RTSCTS, LAYOUT_COMPORT_MODE_RS232_FULL});

    hardware.m_QD40KM73.m_AvailableChannels.RemoveAll();
    hardware.m_Analog.m_AvailableChannels.RemoveAll();
    AddChannelNumbers(hardware.m_Analog.m_AvailableChannels, 1, 3);
    hardware.m_Digital.m_AvailableChannels.RemoveAll();
    AddChannelNumbers(hardware.m_Digital.m_AvailableChannels, 1, 2);

    // Without both parts the optional hardware cannot be judged: only the main board's ports and
    // channels are offered.
    if (loggerModule == nullptr || extensionBoard == nullptr) return FALSE;

    if (extensionBoard->m_Installed.GetBool()) {
        AddComPort(ports, 5, {LAYOUT_COMPORT_MODE_RS232, LAYOUT_COMPORT_MODE_RS232_RTSCTS});
        AddComPort(ports, 6, {LAYOUT_COMPORT_MODE_RS232, LAYOUT_COMPORT_MODE_RS232_RTSCTS});
        AddComPort(ports, 7, {LAYOUT_COMPORT_MODE_RS232, LAYOUT_COMPORT_MODE_RS422});
        AddComPort(ports, 8, {LAYOUT_COMPORT_MODE_RS232, LAYOUT_COMPORT_MODE_RS422});
        AddChannelNumbers(hardware.m_Analog.m_AvailableChannels, 4, 6);
        AddChannelNumbers(hardware.m_Digital.m_AvailableChannels, 3, 4);
    }

    if (loggerModule->m_Installed.GetBool()) {
        // Channel 1 of the logger module is not offered.
        AddChannelNumbers(hardware.m_QD40KM73.m_AvailableChannels, 2, 12);
    } else {
        // No sensor or channel of a missing logger module survives from the stored layout.
        hardware.m_QD40KM73.m_Sensors.RemoveAll();
        hardware.m_QD40KM73.m_Channels.RemoveAll();
    }
    return TRUE;
}
