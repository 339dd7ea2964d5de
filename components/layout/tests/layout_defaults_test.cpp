// The fixed tables of the layout: parts, predefined formats, communication type tables, and the
// COM ports and channel numbers that follow the installed parts.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "components/layout/LayoutManagerImplement.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace layout_defaults_test {

using IntList = std::vector<LONG>;

// Runs the table builders directly on the implementation class, without COM or Init, and compares
// their results entry by entry with expected rows. The parts, formats and communication tables are
// built first; SetupPortsAndChannels comes after them because it depends on the Installed flags of
// the parts, which the tests set in between. Some tests put foreign entries into the lists first
// or run a builder twice, to show that tables are replaced and not extended. The tests share one
// implementation object through the fixture, and those that loop over cases create it anew for
// each case.
IntList Values(const CXmlLayoutIntList& list) {
    IntList values;
    for (int i = 0; i < list.GetCount(); ++i) values.push_back(list.GetValueAt(i));
    return values;
}

// The accessors go through m_impl on every call, so they follow a test that replaces the object. A
// reference obtained earlier does not: it dies with the old object and has to be fetched again.
class LayoutDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::simboard::Reset();
        m_impl = std::make_unique<CLayoutManagerImplement>();
    }
    void TearDown() override { m_impl.reset(); }

    CXmlLayoutHardware& Hardware() { return m_impl->GetLayout().m_HardwareLayout; }
    CXmlLayoutCommunication& Communication() { return Hardware().m_Communication; }
    // Returns the part inside the layout, not a copy, so setting its flag changes what the next
    // builder sees. The result is NULL for a missing part, so tests use it only after BuildTables.
    CXmlLayoutInstrumentPart* Part(const char* descr) { return Hardware().m_Instrument.m_Parts.GetPart(descr); }

    // The three builders that run before the stored layout is taken over.
    void BuildTables() {
        // These ASSERTs leave only this helper. If a builder fails, gtest records it, but the
        // calling test goes on with the tables as they are.
        ASSERT_TRUE(m_impl->SetupInstrument());
        ASSERT_TRUE(m_impl->AddPreDefinedFormats());
        ASSERT_TRUE(m_impl->SetupCommunication());
    }

    platform::ScopedDeviceFolder m_folder{"kelp-ltables"};
    std::unique_ptr<CLayoutManagerImplement> m_impl;
};

// ---- the communication type tables, also checked after a stored layout changed them ----

struct DataProtocolRow {
    LONG id;
    const char* descr;
    const char* info;
    const char* version;
};
// Rows are compared by position, so the order is part of the expectation. It is not sorted by ID:
// 51 stands before 40, and 1000 before 60.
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
    const char* productNumber;
    IntList protocols;
};
// The last column holds data protocol IDs in the order they must be listed, for example 41 before
// 40 for type 31 and 60 before 10 for type 50. The texts have to match the builder's character by
// character, spelling included.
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

// Shared by the test of a fresh layout and the test of an edited one, so both must end with
// identical tables. The counts are asserted before each loop, because the loop index also runs
// through the expected array and must not pass its end.
void ExpectCommunicationTables(const CXmlLayoutCommunication& comm) {
    ASSERT_EQ(comm.m_DataProtocols.GetCount(), static_cast<int>(std::size(kDataProtocols)));
    for (int i = 0; i < comm.m_DataProtocols.GetCount(); ++i) {
        SCOPED_TRACE(::testing::Message() << "data protocol #" << i);
        const CXmlLayoutDataProtocol* p = comm.m_DataProtocols.GetAt(i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetID(), kDataProtocols[i].id);
        EXPECT_EQ(p->m_Descr.GetValue(), kDataProtocols[i].descr);
        EXPECT_EQ(p->m_Info.GetValue(), kDataProtocols[i].info);
        EXPECT_EQ(p->m_Version.GetValue(), kDataProtocols[i].version);
    }

    ASSERT_EQ(comm.m_ModemTypes.GetCount(), static_cast<int>(std::size(kModemTypes)));
    for (int i = 0; i < comm.m_ModemTypes.GetCount(); ++i) {
        SCOPED_TRACE(::testing::Message() << "modem type #" << i);
        const CXmlLayoutModemType* t = comm.m_ModemTypes.GetAt(i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetID(), kModemTypes[i].id);
        EXPECT_EQ(t->m_Descr.GetValue(), kModemTypes[i].descr);
        EXPECT_EQ(t->m_Info.GetValue(), kModemTypes[i].info);
        EXPECT_EQ(t->m_DefaultProductNumber.GetValue(), kModemTypes[i].productNumber);
        EXPECT_EQ(Values(t->m_SupportedProtocols), kModemTypes[i].protocols);
    }

    // There is a single service type. It supports only protocol 1000 and may exist once.
    ASSERT_EQ(comm.m_NetworkServiceTypes.GetCount(), 1);
    const CXmlLayoutNetworkServiceType* s = comm.m_NetworkServiceTypes.GetAt(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetID(), 10);
    EXPECT_EQ(s->m_Descr.GetValue(), "KELP Sorvaline Service");
    EXPECT_EQ(s->m_Info.GetValue(), "");
    EXPECT_EQ(s->m_ProductNumber.GetValue(), "QSV300");
    EXPECT_EQ(s->m_ProductName.GetValue(), "KELP Sorvaline Service");
    EXPECT_EQ(s->m_MaxInstances.GetInt(), 1);
    EXPECT_EQ(Values(s->m_SupportedProtocols), IntList({1000}));
}

// The builders start from a new object here, so the lists hold just what they add.
TEST_F(LayoutDefaultsTest, BuildersFillThePartsFormatsAndTypeTables) {
    BuildTables();

    // Parts, in order, with their Installed flags.
    const CXmlLayoutInstrumentParts& parts = Hardware().m_Instrument.m_Parts;
    ASSERT_EQ(parts.GetCount(), 3);
    // Only the main board starts as installed. The other two parts are present but switched off
    // until their flags are set.
    const struct {
        const char* descr;
        BOOL installed;
    } expectedParts[] = {{"Mainboard", TRUE}, {"Extension board", FALSE}, {"QD40KM73 Logger", FALSE}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(parts.GetAt(i)->GetDescr(), expectedParts[i].descr);
        EXPECT_EQ(parts.GetAt(i)->m_Installed.GetBool(), expectedParts[i].installed);
        // Looking a part up by name must give the very object in the list, since the tests change
        // Installed flags through that pointer.
        EXPECT_EQ(parts.GetPart(expectedParts[i].descr), parts.GetAt(i));
    }

    // The channel count is a text, not a number. For the four DI modules it runs from "1" to "4"
    // with the name; the other formats have "0".
    const struct {
        const char* id;
        const char* descr;
        const char* versionCode;
        const char* channels;
    } formats[] = {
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
    const CXmlLayoutPredefinedFormats& list = Hardware().m_Serial.m_PredefinedFormats;
    ASSERT_EQ(list.GetCount(), static_cast<int>(std::size(formats)));
    for (int i = 0; i < list.GetCount(); ++i) {
        SCOPED_TRACE(formats[i].id);
        const CXmlLayoutPredefinedFormat* f = list.GetAt(i);
        EXPECT_EQ(f->GetID(), formats[i].id);
        EXPECT_EQ(f->m_Descr.GetValue(), formats[i].descr);
        EXPECT_EQ(f->m_VersionCode.GetValue(), formats[i].versionCode);
        EXPECT_EQ(f->m_NumberOfChannels.GetValue(), formats[i].channels);
    }

    ExpectCommunicationTables(Communication());
    // The builders leave the instance lists alone.
    EXPECT_EQ(Communication().m_Modems.GetCount(), 0);
    EXPECT_EQ(Communication().m_NetworkServices.GetCount(), 0);
}

// The three type tables are emptied and rebuilt, whatever they held, while the list of fitted
// modems is kept.
TEST_F(LayoutDefaultsTest, SetupCommunicationReplacesTablesTakenFromAStoredLayout) {
    // A stored layout whose type tables were edited: one table entry changed, entries added.
    CXmlLayoutCommunication& comm = Communication();
    // Uses ID 0, which a default entry has too. If the builder skipped IDs already present, the
    // edited text would survive and the comparison would fail.
    auto* edited = new CXmlLayoutModemType(0, "Edited Null Modem", "x", "BX999");
    edited->m_SupportedProtocols.AddDataProtocolID(60);
    comm.m_ModemTypes.Add(edited);
    comm.m_ModemTypes.Add(new CXmlLayoutModemType(99, "Unknown", "", ""));
    comm.m_DataProtocols.Add(new CXmlLayoutDataProtocol(77, "Private", "", "9"));
    // Same ID as the default service type but with 5 instances; the rebuilt table must say 1
    // again.
    comm.m_NetworkServiceTypes.Add(new CXmlLayoutNetworkServiceType(10, "Old", "", "", "", 5));
    auto* modem = new CXmlLayoutModem();
    modem->SetID("M1");
    comm.m_Modems.Add(modem);

    ASSERT_TRUE(m_impl->SetupCommunication());
    ExpectCommunicationTables(comm);
    // The fitted modems are instance data, not a table.
    ASSERT_EQ(comm.m_Modems.GetCount(), 1);

    // A second run gives the same tables, not two copies.
    ASSERT_TRUE(m_impl->SetupCommunication());
    // Adding without clearing would give 24 modem types here instead of 12.
    ExpectCommunicationTables(comm);
}

// ---- COM ports and channel numbers ----

struct PortRow {
    LONG number;
    const char* info;
    IntList modes;
};
// The numbers in braces are mode IDs in their expected order. Port 2 is the only one with three
// modes.
const PortRow kPort1{1, "COM 1", {0, 3}};
const PortRow kPort2{2, "COM 2", {0, 1, 2}};
const PortRow kPort5{5, "COM 5", {0, 1}};
const PortRow kPort6{6, "COM 6", {0, 1}};
const PortRow kPort7{7, "COM 7", {0, 3}};
const PortRow kPort8{8, "COM 8", {0, 3}};

// Asserts the count first, because the loop reads the expected rows with the same index.
void ExpectPorts(const CXmlLayoutComPorts& ports, const std::vector<PortRow>& expected) {
    ASSERT_EQ(ports.GetCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < ports.GetCount(); ++i) {
        SCOPED_TRACE(expected[i].info);
        const CXmlLayoutComPort* port = ports.GetAt(i);
        EXPECT_EQ(port->GetPortNumber(), expected[i].number);
        EXPECT_EQ(port->m_Info.GetValue(), expected[i].info);
        IntList modes;
        for (int m = 0; m < port->m_Modes.GetCount(); ++m) {
            const CXmlLayoutComPortMode* mode = port->m_Modes.GetAt(m);
            modes.push_back(mode->GetID());
            // The mode's text is checked against the class's own lookup for that ID, so the port
            // rows need to list only the IDs.
            EXPECT_EQ(mode->m_Descr.GetValue(), CXmlLayoutComPortMode::GetModeDescr(mode->GetID()));
        }
        EXPECT_EQ(modes, expected[i].modes);
    }
}

// Both ends are included: Range(2, 12) gives 11 numbers. A last below first gives an empty list.
IntList Range(LONG first, LONG last) {
    IntList v;
    for (LONG n = first; n <= last; ++n) v.push_back(n);
    return v;
}

// Shows that the two optional parts act independently. The extension board adds ports 5 to 8 and
// raises the analog channels from 3 to 6 and the digital ones from 2 to 4; the logger adds only
// its own channels 2 to 12.
TEST_F(LayoutDefaultsTest, PortsAndChannelsFollowTheInstalledParts) {
    const struct {
        const char* name;
        BOOL extension;
        BOOL logger;
        std::vector<PortRow> ports;
        IntList analog, digital, qd40;
    } cases[] = {
        {"main board only", FALSE, FALSE, {kPort1, kPort2}, Range(1, 3), Range(1, 2), {}},
        {"with extension board", TRUE, FALSE, {kPort1, kPort2, kPort5, kPort6, kPort7, kPort8}, Range(1, 6),
         Range(1, 4), {}},
        {"with logger module", FALSE, TRUE, {kPort1, kPort2}, Range(1, 3), Range(1, 2), Range(2, 12)},
        {"with both", TRUE, TRUE, {kPort1, kPort2, kPort5, kPort6, kPort7, kPort8}, Range(1, 6), Range(1, 4),
         Range(2, 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so the ports and channels of the previous one cannot make
        // this one pass.
        m_impl = std::make_unique<CLayoutManagerImplement>();
        BuildTables();
        // The flags go in after BuildTables, which creates the parts, and before
        // SetupPortsAndChannels, whose result depends on them.
        Part("Extension board")->m_Installed.SetBool(c.extension);
        Part("QD40KM73 Logger")->m_Installed.SetBool(c.logger);

        // What a stored file held is replaced, not added to; a second run changes nothing.
        CXmlLayoutHardware& hw = Hardware();
        // The values added here lie outside each expected list: port 3, analog and digital channel
        // 9, logger channel 1. Any one that stayed would be seen.
        hw.m_ComPorts.Add(new CXmlLayoutComPort(3, "COM 3"));
        hw.m_Analog.m_AvailableChannels.AddChannelNumber(9);
        hw.m_Digital.m_AvailableChannels.AddChannelNumber(9);
        hw.m_QD40KM73.m_AvailableChannels.AddChannelNumber(1);
        hw.m_Digital.m_ChannelTypes.Add(new CXmlLayoutChannelType(5, "Old"));
        hw.m_Serial.m_SensorTypes.Add(new CXmlLayoutSensorType(1, "Old"));
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(m_impl->SetupPortsAndChannels());
            ExpectPorts(hw.m_ComPorts, c.ports);
            EXPECT_EQ(Values(hw.m_Analog.m_AvailableChannels), c.analog);
            EXPECT_EQ(Values(hw.m_Digital.m_AvailableChannels), c.digital);
            EXPECT_EQ(Values(hw.m_QD40KM73.m_AvailableChannels), c.qd40);

            const CXmlLayoutChannelTypes& types = hw.m_Digital.m_ChannelTypes;
            ASSERT_EQ(types.GetCount(), 3);
            const struct {
                LONG id;
                const char* descr;
            } expectedTypes[] = {{0, "Digital Logic"}, {2, "Pulse Rain Fall"}, {1, "Frequency"}};
            // The order counts here too: type 2 is listed before type 1.
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(types.GetAt(i)->GetID(), expectedTypes[i].id);
                EXPECT_EQ(types.GetAt(i)->m_Descr.GetValue(), expectedTypes[i].descr);
            }
            // The old sensor type was removed and nothing took its place, so this list is cleared
            // but never filled.
            EXPECT_EQ(hw.m_Serial.m_SensorTypes.GetCount(), 0);
            // Nothing fills the other groups' type lists.
            EXPECT_EQ(hw.m_Analog.m_ChannelTypes.GetCount(), 0);
            EXPECT_EQ(hw.m_QD40KM73.m_ChannelTypes.GetCount(), 0);
        }
    }
}

// With the part missing, the builder answers FALSE but still leaves the main board's ports and
// channels. The logger is flagged as installed, yet its channel list stays empty, so a FALSE
// result means a partly built layout and not an untouched one.
TEST_F(LayoutDefaultsTest, WithoutTheExtensionBoardPartOnlyTheMainBoardPortsAreBuilt) {
    // A layout built without SetupInstrument, whose part list lacks "Extension board".
    CXmlLayoutInstrumentParts& parts = Hardware().m_Instrument.m_Parts;
    parts.AddPart(new CXmlLayoutInstrumentPart("Mainboard", TRUE));
    parts.AddPart(new CXmlLayoutInstrumentPart("QD40KM73 Logger", TRUE));
    auto* sensor = new CXmlLayoutSensor("QD-1");
    Hardware().m_QD40KM73.m_Sensors.Add(sensor);

    EXPECT_FALSE(m_impl->SetupPortsAndChannels());
    ExpectPorts(Hardware().m_ComPorts, {kPort1, kPort2});
    EXPECT_EQ(Values(Hardware().m_Analog.m_AvailableChannels), Range(1, 3));
    EXPECT_EQ(Values(Hardware().m_Digital.m_AvailableChannels), Range(1, 2));
    EXPECT_EQ(Values(Hardware().m_QD40KM73.m_AvailableChannels), IntList{});
    // The digital channel types do not depend on the missing part and are complete even though the
    // call answered FALSE.
    EXPECT_EQ(Hardware().m_Digital.m_ChannelTypes.GetCount(), 3);
    EXPECT_EQ(Hardware().m_QD40KM73.m_Sensors.GetCount(), 1);
}

// Compares the logger group with the analog group, which gets the same content as a control. If
// the logger is not installed, its sensors and channels are removed from the layout, not merely
// hidden.
TEST_F(LayoutDefaultsTest, LoggerModuleSensorsAndChannelsSurviveOnlyWhenItIsInstalled) {
    for (BOOL installed : {FALSE, TRUE}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        m_impl = std::make_unique<CLayoutManagerImplement>();
        BuildTables();
        Part("QD40KM73 Logger")->m_Installed.SetBool(installed);
        CXmlLayoutHardware& hw = Hardware();
        // As taken over from a stored layout.
        for (CXmlLayoutSensorGroupDef* group : {&hw.m_QD40KM73, &hw.m_Analog}) {
            group->m_Sensors.Add(new CXmlLayoutSensor("S1"));
            auto* channel = new CXmlLayoutChannel();
            // Channel 2 is valid in both groups, analog 1 to 3 and logger 2 to 12, so a removal
            // can only come from the missing module and not from the number.
            channel->SetChannelNumber(2);
            channel->m_SensorID.SetValue("S1");
            group->m_Channels.Add(channel);
        }

        ASSERT_TRUE(m_impl->SetupPortsAndChannels());
        const int expected = installed ? 1 : 0;
        EXPECT_EQ(hw.m_QD40KM73.m_Sensors.GetCount(), expected);
        EXPECT_EQ(hw.m_QD40KM73.m_Channels.GetCount(), expected);
        // Other groups keep theirs.
        EXPECT_EQ(hw.m_Analog.m_Sensors.GetCount(), 1);
        // The analog channel refers to a sensor with the same ID "S1" as the logger's, and still
        // stays when the logger's entries are removed.
        EXPECT_EQ(hw.m_Analog.m_Channels.GetCount(), 1);
    }
}

}  // namespace layout_defaults_test
