// The hardware layout document as a whole: the writer's exact bytes, reading back, the archive
// form, the Version and Time rules, the parts list and texts that need escaping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "common/tests/archive_test_util.h"
#include "platform/types/archive.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/tests/XmlLayoutTestUtil.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using layouttest::Doc;
using layouttest::WriteChecked;
using testutil::ArchiveBytes;
using testutil::Bytes;
using testutil::MakeTime;
using xmltest::ParseString;

namespace xmllayout_test {

// A small layout with one entry of most kinds.
void FillSmallLayout(CXmlLayout& layout) {
    // Several tests compare against kSmallLayout, so a value changed here must be changed in that
    // text too. The time is fixed, milliseconds included, to keep the output repeatable. The
    // objects created with new below are handed over to the lists that receive them.
    layout.SetIDAndTime("KLP-1-2", MakeTime(2024, 5, 6, 7, 8, 9, 123));
    CXmlLayoutHardware& hw = layout.m_HardwareLayout;

    CXmlLayoutInstrument& instrument = hw.m_Instrument;
    instrument.m_ProductNumber.SetValue("PN1");
    instrument.m_SerialNumber.SetValue("42");
    auto* mainboard = new CXmlLayoutInstrumentPart("Mainboard", TRUE);
    mainboard->m_ProductNumber.SetValue("MB");
    instrument.m_Parts.AddPart(mainboard);
    instrument.m_LANSettings.m_EnableChip.SetBool(TRUE);
    instrument.m_LANSettings.m_IPAddress.SetValue("10.0.0.2");

    auto* com1 = new CXmlLayoutComPort(1, "COM 1");
    // Only the mode number is given. The Descr texts in the expected output follow from it: 0
    // gives "RS232 RX/TX" and 3 gives "RS422".
    com1->m_Modes.Add(new CXmlLayoutComPortMode(0));
    com1->m_Modes.Add(new CXmlLayoutComPortMode(3));
    hw.m_ComPorts.Add(com1);

    CXmlLayoutSerial& serial = hw.m_Serial;
    auto* custom = new CXmlLayoutCustomFormat();
    custom->SetID("CF1");
    custom->m_VersionCode.SetValue("1");
    custom->m_MessageParts.AddValue(5);  // archived, never written
    // No index is set on the line, yet the expected text has Index="0" for it.
    auto* line = new CXmlLayoutMessageLine();
    line->m_Elements.AddValue(3);
    line->m_Elements.AddValue(7);
    custom->m_MessageLines.Add(line);
    custom->m_MessageDelimiterID.SetInt(2);
    serial.m_CustomFormats.Add(custom);
    // The arguments are ID, Descr, VersionCode and NumberOfChannels. The last one is passed as
    // text, not as a number.
    serial.m_PredefinedFormats.Add(new CXmlLayoutPredefinedFormat("GILL_WIND_M2", "Gill Wind Polar M2", "1", "0"));
    // NodeTypeID and SensorTypeID stay unset for this sensor. The expected text shows the first as
    // -1 and has no element for the second.
    auto* wind = new CXmlLayoutSerialSensor("S1");
    wind->m_ProductName.SetValue("Wind");
    wind->m_ComPort.SetInt(5);
    wind->m_ComPortModeID.SetInt(0);
    wind->m_FormatTypeID.SetInt(1);
    wind->m_FormatID.SetValue("GILL_WIND_M2");
    serial.m_Sensors.Add(wind);
    auto* speed = new CXmlLayoutChannel();
    speed->SetChannelNumber(1);
    speed->m_SensorID.SetValue("S1");
    speed->m_ParamName.SetValue("Speed");
    speed->m_Unit.SetValue("m/s");
    serial.m_Channels.Add(speed);

    // In the digital group the same kind of entry is written with NodeTypeID and SensorTypeID
    // only, without the port and format elements that S1 has.
    auto* d1 = new CXmlLayoutSensor("D1");
    d1->m_NodeTypeID.SetInt(7);
    d1->m_SensorTypeID.SetInt(2);
    hw.m_Digital.m_Sensors.Add(d1);
    hw.m_Digital.m_ChannelTypes.Add(new CXmlLayoutChannelType(0, "Digital Logic"));
    hw.m_Digital.m_AvailableChannels.AddChannelNumber(1);
    hw.m_Digital.m_AvailableChannels.AddChannelNumber(2);

    CXmlLayoutCommunication& comm = hw.m_Communication;
    // The constructor takes Info before Version, while the writer puts Version before Info.
    // Swapping the last two arguments would compile and only show up in the text comparison.
    comm.m_DataProtocols.Add(new CXmlLayoutDataProtocol(0, "KELP Real-Time Output", "KELP Real-Time output protocol", "6"));
    auto* gsm = new CXmlLayoutModemType(50, "GSM SMS Modem", "Generic GSM SMS Modem", "PYR650");
    // The IDs are out of numeric order on purpose of the check: 60, 10, 20 must keep this order in
    // the text and after reading, where index 2 is expected to hold 20.
    gsm->m_SupportedProtocols.AddDataProtocolID(60);
    gsm->m_SupportedProtocols.AddDataProtocolID(10);
    gsm->m_SupportedProtocols.AddDataProtocolID(20);
    comm.m_ModemTypes.Add(gsm);
    auto* modem = new CXmlLayoutModem();
    modem->SetID("M1");
    modem->m_ProductName.SetValue("GPS");
    // Modem type 40 and protocol 51 have no entry in the lists filled above. The layout still
    // writes and reads them unchanged, so these IDs are plain numbers here and not resolved
    // references.
    modem->m_ModemTypeID.SetInt(40);
    modem->m_ComPort.SetInt(2);
    modem->m_DataProtocolID.SetInt(51);
    comm.m_Modems.Add(modem);
    // The arguments are ID, Descr, ComPort and ComPortModeID.
    comm.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("RT1", "Real-Time on COM2", 2, 0));
    // The arguments are ID, Descr, Info, ProductNumber, ProductName and MaxInstances. The empty
    // Info comes out as an empty element.
    auto* serviceType = new CXmlLayoutNetworkServiceType(10, "KELP Sorvaline Service", "", "QSV300", "KELP Sorvaline Service", 1);
    serviceType->m_SupportedProtocols.AddDataProtocolID(1000);
    comm.m_NetworkServiceTypes.Add(serviceType);
    // Description and Instance are left at their defaults, which the writer shows as an empty
    // element and as 0.
    auto* service = new CXmlLayoutNetworkService();
    service->SetID("NS1");
    service->m_NetworkServiceTypeID.SetInt(10);
    service->m_DataProtocolID.SetInt(1000);
    comm.m_NetworkServices.Add(service);
}

// The small layout as the writer must produce it, written out by hand.
const std::string kSmallLayout = Doc({
    "<Layout ID=\"KLP-1-2\" Time=\"2024-05-06T07:08:09.123Z\" xmlns=\"http://www.kelpstream.org/RTDeviceLayoutSchema\" Version=\"3\">",
    "\t<HardwareLayout>",
    "\t\t<Instrument>",
    "\t\t\t<ProductNumber>PN1</ProductNumber>",
    "\t\t\t<SerialNumber>42</SerialNumber>",
    "\t\t\t<ProductName />",
    "\t\t\t<Parts>",
    "\t\t\t\t<Part Descr=\"Mainboard\">",
    "\t\t\t\t\t<Installed>true</Installed>",
    "\t\t\t\t\t<ProductNumber>MB</ProductNumber>",
    "\t\t\t\t\t<SerialNumber />",
    "\t\t\t\t\t<Version />",
    "\t\t\t\t\t<Reference />",
    "\t\t\t\t</Part>",
    "\t\t\t</Parts>",
    "\t\t\t<LANSettings>",
    "\t\t\t\t<EnableChip>true</EnableChip>",
    "\t\t\t\t<ProductionMAC />",
    "\t\t\t\t<CustomMAC />",
    "\t\t\t\t<UseCustomMAC>false</UseCustomMAC>",
    "\t\t\t\t<EnableActivityLED>false</EnableActivityLED>",
    "\t\t\t\t<EnableStatusLED>false</EnableStatusLED>",
    "\t\t\t\t<EnableDMA>false</EnableDMA>",
    "\t\t\t\t<AutoConfig>false</AutoConfig>",
    "\t\t\t\t<EnableDHCP>false</EnableDHCP>",
    "\t\t\t\t<IPAddress>10.0.0.2</IPAddress>",
    "\t\t\t\t<SubnetMask />",
    "\t\t\t\t<DefaultGateway />",
    "\t\t\t\t<PrimaryDNS />",
    "\t\t\t\t<SecondaryDNS />",
    "\t\t\t\t<UseZeroBroadcast>false</UseZeroBroadcast>",
    "\t\t\t\t<DefaultIPAddress />",
    "\t\t\t</LANSettings>",
    "\t\t</Instrument>",
    "\t\t<ComPorts>",
    "\t\t\t<ComPort PortNumber=\"1\">",
    "\t\t\t\t<Info>COM 1</Info>",
    "\t\t\t\t<Modes>",
    "\t\t\t\t\t<Mode ID=\"0\">",
    "\t\t\t\t\t\t<Descr>RS232 RX/TX</Descr>",
    "\t\t\t\t\t</Mode>",
    "\t\t\t\t\t<Mode ID=\"3\">",
    "\t\t\t\t\t\t<Descr>RS422</Descr>",
    "\t\t\t\t\t</Mode>",
    "\t\t\t\t</Modes>",
    "\t\t\t</ComPort>",
    "\t\t</ComPorts>",
    "\t\t<Serial>",
    "\t\t\t<CustomFormats>",
    "\t\t\t\t<CustomFormat ID=\"CF1\">",
    "\t\t\t\t\t<VersionCode>1</VersionCode>",
    "\t\t\t\t\t<Descr />",
    "\t\t\t\t\t<MessageLines>",
    "\t\t\t\t\t\t<MessageLine Index=\"0\">",
    "\t\t\t\t\t\t\t<Elements>",
    "\t\t\t\t\t\t\t\t<Element>3</Element>",
    "\t\t\t\t\t\t\t\t<Element>7</Element>",
    "\t\t\t\t\t\t\t</Elements>",
    "\t\t\t\t\t\t</MessageLine>",
    "\t\t\t\t\t</MessageLines>",
    "\t\t\t\t\t<MessageDelimiterID>2</MessageDelimiterID>",
    "\t\t\t\t</CustomFormat>",
    "\t\t\t</CustomFormats>",
    "\t\t\t<PredefinedFormats>",
    "\t\t\t\t<PredefinedFormat ID=\"GILL_WIND_M2\">",
    "\t\t\t\t\t<VersionCode>1</VersionCode>",
    "\t\t\t\t\t<Descr>Gill Wind Polar M2</Descr>",
    "\t\t\t\t\t<NumberOfChannels>0</NumberOfChannels>",
    "\t\t\t\t</PredefinedFormat>",
    "\t\t\t</PredefinedFormats>",
    "\t\t\t<Sensors>",
    "\t\t\t\t<Sensor ID=\"S1\">",
    "\t\t\t\t\t<ProductName>Wind</ProductName>",
    "\t\t\t\t\t<NodeTypeID>-1</NodeTypeID>",
    "\t\t\t\t\t<ComPort>5</ComPort>",
    "\t\t\t\t\t<ComPortModeID>0</ComPortModeID>",
    "\t\t\t\t\t<FormatTypeID>1</FormatTypeID>",
    "\t\t\t\t\t<FormatID>GILL_WIND_M2</FormatID>",
    "\t\t\t\t</Sensor>",
    "\t\t\t</Sensors>",
    "\t\t\t<Channels>",
    "\t\t\t\t<Channel ChannelNumber=\"1\">",
    "\t\t\t\t\t<SensorID>S1</SensorID>",
    "\t\t\t\t\t<ParamName>Speed</ParamName>",
    "\t\t\t\t\t<Unit>m/s</Unit>",
    "\t\t\t\t</Channel>",
    "\t\t\t</Channels>",
    "\t\t\t<SensorTypes />",
    "\t\t</Serial>",
    "\t\t<Digital>",
    "\t\t\t<Sensors>",
    "\t\t\t\t<Sensor ID=\"D1\">",
    "\t\t\t\t\t<NodeTypeID>7</NodeTypeID>",
    "\t\t\t\t\t<SensorTypeID>2</SensorTypeID>",
    "\t\t\t\t</Sensor>",
    "\t\t\t</Sensors>",
    "\t\t\t<Channels />",
    "\t\t\t<SensorTypes />",
    "\t\t\t<ChannelTypes>",
    "\t\t\t\t<ChannelType ID=\"0\">",
    "\t\t\t\t\t<Descr>Digital Logic</Descr>",
    "\t\t\t\t</ChannelType>",
    "\t\t\t</ChannelTypes>",
    "\t\t\t<AvailableChannels>",
    "\t\t\t\t<ChannelNumber>1</ChannelNumber>",
    "\t\t\t\t<ChannelNumber>2</ChannelNumber>",
    "\t\t\t</AvailableChannels>",
    "\t\t</Digital>",
    "\t\t<Analog>",
    "\t\t\t<Sensors />",
    "\t\t\t<Channels />",
    "\t\t\t<SensorTypes />",
    "\t\t\t<ChannelTypes />",
    "\t\t\t<AvailableChannels />",
    "\t\t</Analog>",
    "\t\t<QD40KM73>",
    "\t\t\t<Sensors />",
    "\t\t\t<Channels />",
    "\t\t\t<SensorTypes />",
    "\t\t\t<ChannelTypes />",
    "\t\t\t<AvailableChannels />",
    "\t\t</QD40KM73>",
    "\t\t<Communication>",
    "\t\t\t<DataProtocols>",
    "\t\t\t\t<DataProtocol ID=\"0\">",
    "\t\t\t\t\t<Descr>KELP Real-Time Output</Descr>",
    "\t\t\t\t\t<Version>6</Version>",
    "\t\t\t\t\t<Info>KELP Real-Time output protocol</Info>",
    "\t\t\t\t</DataProtocol>",
    "\t\t\t</DataProtocols>",
    "\t\t\t<ModemTypes>",
    "\t\t\t\t<ModemType ID=\"50\">",
    "\t\t\t\t\t<Descr>GSM SMS Modem</Descr>",
    "\t\t\t\t\t<Info>Generic GSM SMS Modem</Info>",
    "\t\t\t\t\t<SupportedProtocols>",
    "\t\t\t\t\t\t<DataProtocolID>60</DataProtocolID>",
    "\t\t\t\t\t\t<DataProtocolID>10</DataProtocolID>",
    "\t\t\t\t\t\t<DataProtocolID>20</DataProtocolID>",
    "\t\t\t\t\t</SupportedProtocols>",
    "\t\t\t\t\t<DefaultProductNumber>PYR650</DefaultProductNumber>",
    "\t\t\t\t</ModemType>",
    "\t\t\t</ModemTypes>",
    "\t\t\t<Modems>",
    "\t\t\t\t<Modem ID=\"M1\">",
    "\t\t\t\t\t<ProductNumber />",
    "\t\t\t\t\t<ProductName>GPS</ProductName>",
    "\t\t\t\t\t<SerialNumber />",
    "\t\t\t\t\t<ModemTypeID>40</ModemTypeID>",
    "\t\t\t\t\t<ComPort>2</ComPort>",
    "\t\t\t\t\t<ComPortModeID>0</ComPortModeID>",
    "\t\t\t\t\t<DataProtocolID>51</DataProtocolID>",
    "\t\t\t\t</Modem>",
    "\t\t\t</Modems>",
    "\t\t\t<RoutingPorts />",
    "\t\t\t<RealTimeComPorts>",
    "\t\t\t\t<RealTimeComPort ID=\"RT1\">",
    "\t\t\t\t\t<Descr>Real-Time on COM2</Descr>",
    "\t\t\t\t\t<ComPort>2</ComPort>",
    "\t\t\t\t\t<ComPortModeID>0</ComPortModeID>",
    "\t\t\t\t</RealTimeComPort>",
    "\t\t\t</RealTimeComPorts>",
    "\t\t\t<NetworkServiceTypes>",
    "\t\t\t\t<NetworkServiceType ID=\"10\">",
    "\t\t\t\t\t<Descr>KELP Sorvaline Service</Descr>",
    "\t\t\t\t\t<Info />",
    "\t\t\t\t\t<ProductNumber>QSV300</ProductNumber>",
    "\t\t\t\t\t<ProductName>KELP Sorvaline Service</ProductName>",
    "\t\t\t\t\t<SupportedProtocols>",
    "\t\t\t\t\t\t<DataProtocolID>1000</DataProtocolID>",
    "\t\t\t\t\t</SupportedProtocols>",
    "\t\t\t\t\t<MaxInstances>1</MaxInstances>",
    "\t\t\t\t</NetworkServiceType>",
    "\t\t\t</NetworkServiceTypes>",
    "\t\t\t<NetworkServices>",
    "\t\t\t\t<NetworkService ID=\"NS1\">",
    "\t\t\t\t\t<Description />",
    "\t\t\t\t\t<NetworkServiceTypeID>10</NetworkServiceTypeID>",
    "\t\t\t\t\t<DataProtocolID>1000</DataProtocolID>",
    "\t\t\t\t\t<Instance>0</Instance>",
    "\t\t\t\t</NetworkService>",
    "\t\t\t</NetworkServices>",
    "\t\t</Communication>",
    "\t</HardwareLayout>",
    "</Layout>",
});

// Replaces the first occurrence of from in text.
std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to) {
    // A text that is not found is reported as a test failure and the input comes back unchanged,
    // so a caller cannot go on unnoticed with an edit that did nothing. EXPECT is used because the
    // ASSERT macros of gtest need a function that returns void.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}


TEST(XmlLayoutDocument, WritesTheSmallLayoutExactly) {
    CXmlLayout layout;
    FillSmallLayout(layout);
    // The whole text is compared, so the order of elements, the indentation and the defaults of
    // fields that were not set all count.
    EXPECT_EQ(WriteChecked(layout), kSmallLayout);
}

TEST(XmlLayoutDocument, EmptyLayoutWritesEveryPartElement) {
    CXmlLayout layout;
    // The time has to be set by hand, because the start of the text is compared with a fixed
    // value.
    layout.SetIDAndTime("", MakeTime(2001, 1, 1, 0, 0, 0, 0));
    // Searching with rfind at position 0 can match only at the very start, so the first check
    // below is a prefix test.
    const std::string text = WriteChecked(layout);
    // ID is written also when empty; all seven parts of the hardware layout are there.
    EXPECT_EQ(text.rfind("<Layout ID=\"\" Time=\"2001-01-01T00:00:00.000Z\" xmlns=\"", 0), 0u) << text;
    // Parts with fixed members open a normal start tag even when nothing is set, while an empty
    // list such as ComPorts or Parts collapses into one empty element.
    for (const char* part : {"\t\t<Instrument>\r\n", "\t\t<ComPorts />\r\n", "\t\t<Serial>\r\n", "\t\t<Digital>\r\n",
                             "\t\t<Analog>\r\n", "\t\t<QD40KM73>\r\n", "\t\t<Communication>\r\n",
                             "\t\t\t<ProductNumber />\r\n", "\t\t\t<Parts />\r\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // The block is searched as one piece, so it also fixes the order of the seven lists and proves
    // that nothing stands between them.
    EXPECT_NE(text.find(Doc({"\t\t<Communication>", "\t\t\t<DataProtocols />", "\t\t\t<ModemTypes />",
                             "\t\t\t<Modems />", "\t\t\t<RoutingPorts />", "\t\t\t<RealTimeComPorts />",
                             "\t\t\t<NetworkServiceTypes />", "\t\t\t<NetworkServices />", "\t\t</Communication>"})),
              std::string::npos);
}

TEST(XmlLayoutDocument, ReadsBackWhatItWrote) {
    CXmlLayout layout;
    ASSERT_TRUE(ParseString(layout, kSmallLayout));
    EXPECT_EQ(layout.GetID(), "KLP-1-2");
    EXPECT_EQ(layout.GetTime().FormatISO8601(TRUE), "2024-05-06T07:08:09.123Z");
    const CXmlLayoutHardware& hw = layout.m_HardwareLayout;
    ASSERT_EQ(hw.m_Serial.m_Sensors.GetCount(), 1);
    EXPECT_EQ(hw.m_Serial.m_Sensors.GetAt(0)->m_ComPort.GetInt(), 5);
    EXPECT_EQ(hw.m_Serial.m_Sensors.GetAt(0)->m_SensorTypeID.GetInt(), -1);  // not in the text: default
    // Index 2 is the third ID in document order, so 20 shows that reading does not sort 60, 10,
    // 20.
    EXPECT_EQ(hw.m_Communication.m_ModemTypes.FindByID(50)->m_SupportedProtocols.GetValueAt(2), 20);
    // A part read from XML is found by its Descr.
    ASSERT_NE(hw.m_Instrument.m_Parts.GetPart("Mainboard"), nullptr);
    EXPECT_TRUE(hw.m_Instrument.m_Parts.GetPart("Mainboard")->m_Installed.GetBool());
    // The lookup by Descr is case-sensitive.
    EXPECT_EQ(hw.m_Instrument.m_Parts.GetPart("mainboard"), nullptr);
    EXPECT_EQ(WriteChecked(layout), kSmallLayout);

    // Reading again into the same object replaces everything.
    ASSERT_TRUE(ParseString(layout, kSmallLayout));
    // If the second read added to the old content, there would be two ports here.
    EXPECT_EQ(layout.m_HardwareLayout.m_ComPorts.GetCount(), 1);
    EXPECT_EQ(WriteChecked(layout), kSmallLayout);
}

TEST(XmlLayoutDocument, SkipsWhatItDoesNotKnowAndKeepsVersion3) {
    // Version 2, foreign attributes and elements, comments, a prefixed namespace: none of it
    // reaches the written document.
    std::string noisy = kSmallLayout;
    // The version in the text is read over, not taken: the layout must still report 3 afterwards.
    // The comment is put right behind the start tag, before the first element.
    noisy = ReplaceOnce(noisy, "Version=\"3\">", "Version=\"2\" Extra=\"x\" xmlns:q=\"urn:q\"><!-- c -->");
    // The unknown element holds a ComPort with number 9. It has to be skipped with its whole
    // content, otherwise that port could end up in the list and the count of 1 below would fail.
    noisy = ReplaceOnce(noisy, "\t\t<Instrument>", "\t\t<Unknown><ComPort PortNumber=\"9\"/>x</Unknown>\t\t<Instrument>");
    // The unknown attribute Baud does not cost the port its place. This differs from the input
    // parameter list, where an entry with an unknown attribute is dropped.
    noisy = ReplaceOnce(noisy, "<ComPort PortNumber=\"1\">", "<q:Foo>text<Bar/></q:Foo><ComPort PortNumber=\"1\" Baud=\"9600\">");
    // The foreign attribute stands before ID, so reading must go on past it to find the ID.
    noisy = ReplaceOnce(noisy, "<Mode ID=\"3\">", "<Mode q:Other=\"1\" ID=\"3\">");
    // A list with only white space inside counts as empty and is written back as a single empty
    // element.
    noisy = ReplaceOnce(noisy, "\t\t\t<RoutingPorts />", "\t\t\t<RoutingPorts>\r\n\t\t\t</RoutingPorts>");
    CXmlLayout layout;
    ASSERT_TRUE(ParseString(layout, noisy));
    EXPECT_EQ(layout.GetVersion(), "3");
    EXPECT_EQ(layout.m_HardwareLayout.m_ComPorts.GetCount(), 1);
    EXPECT_EQ(layout.m_HardwareLayout.m_ComPorts.GetAt(0)->GetPortNumber(), 1);
    EXPECT_EQ(WriteChecked(layout), kSmallLayout);
}

TEST(XmlLayoutDocument, TimeWithoutMillisecondsIsNotTaken) {
    CXmlLayout layout;
    layout.SetIDAndTime("A", MakeTime(2020, 2, 3, 4, 5, 6, 7));
    // The attributes are applied one by one and not as a unit. The time lacks its milliseconds, so
    // the call returns false, but the ID from the same set has already been taken over.
    CXmlAttributes attributes;
    attributes.Add("ID", "B");
    attributes.Add("Time", "2024-01-02T03:04:05Z");
    attributes.Add("Version", "2");
    EXPECT_FALSE(layout.ParseAttributes(attributes));
    EXPECT_EQ(layout.GetID(), "B");
    // The earlier time is kept in full, down to its 7 milliseconds, instead of being reset or
    // partly overwritten.
    EXPECT_EQ(layout.GetTime().FormatISO8601(TRUE), "2020-02-03T04:05:06.007Z");
    EXPECT_EQ(layout.GetVersion(), "3");

    // A set with Time alone is accepted, so a missing ID or Version is not an error.
    CXmlAttributes good;
    good.Add("Time", "2024-01-02T03:04:05.678Z");
    EXPECT_TRUE(layout.ParseAttributes(good));
    EXPECT_EQ(layout.GetTime().FormatISO8601(TRUE), "2024-01-02T03:04:05.678Z");
}

TEST(XmlLayoutDocument, ClearEmptiesEverythingButVersion) {
    CXmlLayout layout;
    FillSmallLayout(layout);
    layout.Clear();
    EXPECT_EQ(layout.GetID(), "");
    EXPECT_EQ(layout.GetVersion(), "3");
    EXPECT_NE(layout.GetTime().GetSystemTime().wYear, 2024);  // renewed from the clock
    // The fresh layout borrows the time of the cleared one. Each would otherwise carry its own
    // clock time and the comparisons could differ by milliseconds.
    CXmlLayout fresh;
    fresh.SetIDAndTime("", layout.GetTime());
    EXPECT_EQ(WriteChecked(layout), WriteChecked(fresh));
    // The archive comparison goes further than the text, since it also covers values that are not
    // written to XML, such as m_MessageParts.
    EXPECT_EQ(ArchiveBytes(layout), ArchiveBytes(fresh));
}

TEST(XmlLayoutDocument, ArchiveRoundTripKeepsEverything) {
    CXmlLayout layout;
    FillSmallLayout(layout);
    testutil::ExpectVariantRoundTrip(layout);

    VARIANT v;
    // A VARIANT has to be initialised before use, because its type field is otherwise undefined.
    VariantInit(&v);
    ASSERT_TRUE(StoreVARClass(&layout, &v));
    CXmlLayout copy;
    ASSERT_TRUE(RetrieveVARClass(&copy, &v));
    // The variant is released before the copy is checked, so the copy must hold its own data and
    // not point into the variant.
    VariantClear(&v);
    EXPECT_EQ(WriteChecked(copy), kSmallLayout);
    EXPECT_EQ(copy.GetVersion(), "3");
    // MessageParts is not written to XML, but it travels in the archive.
    const CXmlLayoutCustomFormat* custom = copy.m_HardwareLayout.m_Serial.m_CustomFormats.GetAt(0);
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->m_MessageParts.GetCount(), 1);
    EXPECT_EQ(custom->m_MessageParts.GetValueAt(0), 5);
    // The parts list loaded from the archive answers lookups.
    ASSERT_NE(copy.m_HardwareLayout.m_Instrument.m_Parts.GetPart("Mainboard"), nullptr);
}

TEST(XmlLayoutDocument, ArchiveOfAnEmptyLayoutByteForByte) {
    CXmlLayout layout;
    const CSystemTime time = MakeTime(2024, 5, 6, 7, 8, 9, 123);
    layout.SetIDAndTime("L", time);

    // The bytes are put together by hand and not taken from the storing code, so any change to the
    // archive format makes this test fail.
    Bytes expected;
    expected.Long(1).Str("L").Time(time);    // Layout: version, ID, Time (no Version text)
    expected.Long(1);                        // its member block
    expected.Long(1);                        // HardwareLayout
    // After the block word 1, each text member is stored as its element name followed by its
    // value.
    expected.Long(1).Str("ProductNumber").Str("").Str("SerialNumber").Str("").Str("ProductName").Str("");
    expected.Long(1).Long(0);                // Parts
    expected.Long(1);                        // LANSettings
    // The two arrays run in parallel over the 16 settings and must keep the same order. A flag is
    // stored as a bare number without its name, a text as name and value: index 0 adds only the
    // number 0, index 1 adds "ProductionMAC" and an empty text.
    const char* lan[] = {"EnableChip", "ProductionMAC", "CustomMAC", "UseCustomMAC", "EnableActivityLED",
                         "EnableStatusLED", "EnableDMA", "AutoConfig", "EnableDHCP", "IPAddress", "SubnetMask",
                         "DefaultGateway", "PrimaryDNS", "SecondaryDNS", "UseZeroBroadcast", "DefaultIPAddress"};
    const bool isBool[] = {true, false, false, true, true, true, true, true, true, false, false, false, false, false, true, false};
    for (int i = 0; i < 16; ++i) {
        if (isBool[i])
            expected.Long(0);
        else
            expected.Str(lan[i]).Str("");
    }
    expected.Long(1).Long(0);                // ComPorts
    expected.Long(1);                        // Serial: five empty lists
    // An empty list takes two numbers, the version word 1 and the count 0. The input parameter
    // list differs, as it has the count alone.
    for (int i = 0; i < 5; ++i) expected.Long(1).Long(0);
    // The three groups are Digital, Analog and QD40KM73, which share one form.
    for (int group = 0; group < 3; ++group) {
        expected.Long(1);                    // a sensor group: five empty lists
        for (int i = 0; i < 5; ++i) expected.Long(1).Long(0);
    }
    expected.Long(1);                        // Communication: seven empty lists
    for (int i = 0; i < 7; ++i) expected.Long(1).Long(0);
    EXPECT_EQ(ArchiveBytes(layout), expected.b);

    // The same bytes are now loaded. They contain no Version text, so the 3 checked below comes
    // from the object itself.
    CXmlLayout loaded;
    bool consumedAll = false;
    ASSERT_TRUE(testutil::LoadBytes(loaded, expected.b, &consumedAll));
    EXPECT_TRUE(consumedAll);
    EXPECT_EQ(loaded.GetID(), "L");
    EXPECT_EQ(loaded.GetVersion(), "3");
}

TEST(XmlLayoutDocument, DamagedArchivesFailCleanly) {
    CXmlLayout layout;
    FillSmallLayout(layout);
    const std::vector<BYTE> full = ArchiveBytes(layout);
    // Cut at a few places (every cut is covered for the smaller parts of the document).
    for (size_t length : {size_t(0), size_t(3), size_t(30), full.size() / 2, full.size() - 1}) {
        // Each cut gets a new layout, so nothing left from the previous attempt can hide a
        // failure. The lengths reach from no data at all, through a cut inside the first four-byte
        // number, to a form that lacks only its last byte.
        CXmlLayout loaded;
        EXPECT_FALSE(testutil::LoadBytes(loaded, full, length)) << length;
        WriteChecked(loaded);  // whatever was loaded can still be written
    }
    // A list count far beyond the data.
    std::vector<BYTE> damaged = full;
    // Find the Parts list: its version word and count 1 follow the ProductName leaf.
    Bytes marker;
    // The search works because the small layout leaves the instrument's ProductName empty and has
    // exactly one part. Changing either in FillSmallLayout means changing this marker.
    marker.Str("ProductName").Str("").Long(1).Long(1);
    auto it = std::search(damaged.begin(), damaged.end(), marker.b.begin(), marker.b.end());
    ASSERT_NE(it, damaged.end());
    // The marker ends with the four bytes of the count, so its end minus 4 is where the count
    // starts.
    const size_t at = static_cast<size_t>(it - damaged.begin()) + marker.b.size() - 4;
    // Numbers are stored with the low byte first, so offset 3 is the highest byte: 01 00 00 00
    // becomes 01 00 00 7F. The count stays positive, so a test for negative counts alone would not
    // catch it.
    damaged[at + 3] = 0x7F;  // count 0x7F000001
    CXmlLayout loaded;
    // Loading has to stop with a failure when the entries run out, far short of the promised
    // count.
    EXPECT_FALSE(testutil::LoadBytes(loaded, damaged));
}

TEST(XmlLayoutDocument, TextsWithMarkupCharactersSurviveWriteAndRead) {
    CXmlLayout layout;
    FillSmallLayout(layout);
    // The old time is passed back in, because the call sets ID and time together and only the ID
    // should change.
    layout.SetIDAndTime("A&B<C>\"D\"", layout.GetTime());
    CXmlLayoutHardware& hw = layout.m_HardwareLayout;
    hw.m_Instrument.m_ProductName.SetValue("Tarn & Wick <Logger> \"7\"");
    hw.m_Instrument.m_Parts.AddPart(new CXmlLayoutInstrumentPart("Ext & <board>", FALSE));
    hw.m_Serial.m_Sensors.GetAt(0)->SetID("S&1<\"x\">");
    // The unit adds a character outside ASCII, a tab and a line break. XML parsers normally turn a
    // literal carriage return and line feed into a line feed alone, so getting the same text back
    // also depends on how the pair is written and read.
    hw.m_Serial.m_Channels.GetAt(0)->m_Unit.SetValue("m<s & \"°C\"\ttab\r\nline");

    const std::string text = WriteChecked(layout);
    // Attributes and element texts are escaped differently. In the attribute > stays and the quote
    // becomes &quot;, while in the element text > becomes &gt; and the quote stays.
    EXPECT_NE(text.find("ID=\"A&amp;B&lt;C>&quot;D&quot;\""), std::string::npos) << text;
    EXPECT_NE(text.find("<ProductName>Tarn &amp; Wick &lt;Logger&gt; \"7\"</ProductName>"), std::string::npos);

    CXmlLayout read;
    ASSERT_TRUE(ParseString(read, text));
    EXPECT_EQ(read.GetID(), "A&B<C>\"D\"");
    // The values must come back unescaped, also where they serve as a key: the part is looked up
    // by its plain Descr.
    const CXmlLayoutHardware& readHw = read.m_HardwareLayout;
    EXPECT_EQ(readHw.m_Instrument.m_ProductName.GetValue(), "Tarn & Wick <Logger> \"7\"");
    EXPECT_NE(readHw.m_Instrument.m_Parts.GetPart("Ext & <board>"), nullptr);
    EXPECT_EQ(readHw.m_Serial.m_Sensors.GetAt(0)->GetID(), "S&1<\"x\">");
    EXPECT_EQ(readHw.m_Serial.m_Channels.GetAt(0)->m_Unit.GetValue(), "m<s & \"°C\"\ttab\r\nline");
    // Writing the result again gives the same text, so nothing is escaped twice.
    EXPECT_EQ(WriteChecked(read), text);
}

// ---------------------------------------------------------------------------------------------
// The instrument part: parts list, LAN settings

TEST(XmlLayoutInstrument, PartsAreUniqueByDescr) {
    CXmlLayoutInstrumentParts parts;
    auto* mainboard = new CXmlLayoutInstrumentPart("Mainboard", TRUE);
    // As with the input parameters, the result is the new index or -1, and an accepted part then
    // belongs to the list.
    EXPECT_EQ(parts.AddPart(mainboard), 0);
    EXPECT_EQ(parts.AddPart(new CXmlLayoutInstrumentPart("Extension board", FALSE)), 1);
    // The refused part is on the stack and differs only in its Installed flag, so Descr alone
    // decides what a repeat is. The list must leave the object to its owner.
    CXmlLayoutInstrumentPart duplicate("Mainboard", FALSE);
    EXPECT_EQ(parts.AddPart(&duplicate), -1);
    EXPECT_EQ(parts.AddPart(nullptr), -1);
    EXPECT_EQ(parts.GetCount(), 2);
    // Both lookups return the stored object itself and not a copy.
    EXPECT_EQ(parts.GetPart("Mainboard"), mainboard);
    EXPECT_EQ(parts.FindPart("Mainboard"), mainboard);
    EXPECT_EQ(parts.GetPart("QD40KM73 Logger"), nullptr);

    // The lookup follows the list through the generic child operations.
    ASSERT_TRUE(parts.RemoveChildren(0, 1));
    // The removed part is out of the lookup but not deleted: the pointer is used again in the next
    // step. After the removal the extension board moves to index 0, which is why the mainboard
    // returns at index 1.
    EXPECT_EQ(parts.GetPart("Mainboard"), nullptr);
    EXPECT_EQ(parts.AddPart(mainboard), 1);  // back in, at the end
    // Emptying the list has to empty the lookup as well, or the next search would return a pointer
    // to a part that is gone.
    parts.RemoveAll();
    EXPECT_EQ(parts.GetPart("Extension board"), nullptr);
    EXPECT_EQ(parts.GetCount(), 0);
}

TEST(XmlLayoutInstrument, ArchivedPartsWithTheSameDescrKeepTheFirst) {
    // The two parts share a Descr but differ in serial number and Installed flag, so the checks at
    // the end can tell which one was kept.
    CXmlLayoutInstrumentPart first("Mainboard", TRUE);
    first.m_SerialNumber.SetValue("1");
    CXmlLayoutInstrumentPart second("Mainboard", FALSE);
    second.m_SerialNumber.SetValue("2");
    Bytes archive;
    // The list is written as version word 1, count 2 and then the two parts.
    archive.Long(1).Long(2).Append(ArchiveBytes(first)).Append(ArchiveBytes(second));
    // This fixes the form of a single part: version word and Descr, then the member block with
    // Installed as a bare number, here 1 for TRUE, and four texts as name and value.
    EXPECT_EQ(ArchiveBytes(first), Bytes()
                                       .Long(1).Str("Mainboard")
                                       .Long(1).Long(1).Str("ProductNumber").Str("").Str("SerialNumber").Str("1")
                                       .Str("Version").Str("").Str("Reference").Str("")
                                       .b);
    CXmlLayoutInstrumentParts parts;
    // The part "Old" must be gone after loading, from the list and from the lookup.
    parts.AddPart(new CXmlLayoutInstrumentPart("Old", FALSE));
    ASSERT_TRUE(testutil::LoadBytes(parts, archive.b));
    ASSERT_EQ(parts.GetCount(), 1);
    EXPECT_EQ(parts.GetAt(0)->m_SerialNumber.GetValue(), "1");
    EXPECT_TRUE(parts.GetAt(0)->m_Installed.GetBool());
    EXPECT_EQ(parts.GetPart("Old"), nullptr);
}

TEST(XmlLayoutInstrument, AssignValuesCopiesEveryValue) {
    CXmlLayoutInstrumentPart source("QD40KM73 Logger", TRUE);
    source.m_ProductNumber.SetValue("P");
    source.m_SerialNumber.SetValue("S");
    source.m_Version.SetValue("V");
    source.m_Reference.SetValue("R");
    // Source and target already have the same Descr, so this test does not show whether
    // AssignValues would copy a different one.
    CXmlLayoutInstrumentPart target("QD40KM73 Logger", FALSE);
    target.AssignValues(source);
    // Comparing the archive bytes checks the stored values in one step, so a member forgotten in
    // AssignValues shows up if its value differs.
    EXPECT_EQ(ArchiveBytes(target), ArchiveBytes(source));

    CXmlLayoutLANSettings lanSource;
    lanSource.m_EnableChip.SetBool(TRUE);
    lanSource.m_CustomMAC.SetValue("0x0011223344AB");
    lanSource.m_EnableDHCP.SetBool(TRUE);
    lanSource.m_SecondaryDNS.SetValue("8.8.4.4");
    lanSource.m_UseZeroBroadcast.SetBool(TRUE);
    lanSource.m_DefaultIPAddress.SetValue("192.168.0.1");
    CXmlLayoutLANSettings lanTarget;
    // The source has no IP address. The target gets one first, to show that empty values are
    // copied too and do not leave the old text in place.
    lanTarget.m_IPAddress.SetValue("1.2.3.4");
    lanTarget.AssignValues(lanSource);
    EXPECT_EQ(ArchiveBytes(lanTarget), ArchiveBytes(lanSource));
    EXPECT_EQ(WriteChecked(lanTarget), WriteChecked(lanSource));
}

TEST(XmlLayoutInstrument, EmptyProductNumberIsAnEmptyElement) {
    CXmlLayoutInstrument instrument;
    instrument.m_SerialNumber.SetValue("7");
    const std::string text = WriteChecked(instrument);
    // This is again a prefix test. It ends at the opening LANSettings tag, so the settings inside
    // are not checked here.
    EXPECT_EQ(text.rfind(Doc({"<Instrument>", "\t<ProductNumber />", "\t<SerialNumber>7</SerialNumber>",
                              "\t<ProductName />", "\t<Parts />", "\t<LANSettings>"}),
                         0),
              0u)
        << text;
}

}  // namespace xmllayout_test
