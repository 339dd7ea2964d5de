// The elements below the layout root: COM ports and sensor groups, the communication part and the
// serial part. Writer skip rules, reading defaults, list reading, archive forms, copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tests/archive_test_util.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/tests/XmlLayoutTestUtil.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using layouttest::Doc;
using layouttest::WriteChecked;
using testutil::ArchiveBytes;
using testutil::Bytes;
using xmltest::ParseString;

// ---------------------------------------------------------------------------------------------
// Writer skip rules

TEST(XmlLayoutElements, SensorWritesNodeTypeIDAndOnlyTheFilledTexts) {
    // A fresh sensor skips its empty texts and its unset SensorTypeID, but NodeTypeID is written
    // even at its default of -1.
    CXmlLayoutSensor sensor("T1");
    EXPECT_EQ(WriteChecked(sensor), Doc({"<Sensor ID=\"T1\">", "\t<NodeTypeID>-1</NodeTypeID>", "</Sensor>"}));

    CXmlLayoutSensor unnamed;  // the ID is written also when empty
    EXPECT_EQ(WriteChecked(unnamed), Doc({"<Sensor ID=\"\">", "\t<NodeTypeID>-1</NodeTypeID>", "</Sensor>"}));

    // Filled members appear at their fixed place, whatever the order of the calls. SensorTypeID is
    // skipped at -1, not at 0, so 0 counts as a real ID and is written.
    sensor.m_SerialNumber.SetValue("9");
    sensor.m_SensorTypeID.SetInt(0);
    EXPECT_EQ(WriteChecked(sensor), Doc({"<Sensor ID=\"T1\">", "\t<SerialNumber>9</SerialNumber>",
                                         "\t<NodeTypeID>-1</NodeTypeID>", "\t<SensorTypeID>0</SensorTypeID>",
                                         "</Sensor>"}));
}

// Unlike the plain sensor, this one writes ComPort, ComPortModeID and FormatTypeID even at -1. Its
// texts still follow the skip rule.
TEST(XmlLayoutElements, SerialSensorAlwaysWritesItsIntegers) {
    CXmlLayoutSerialSensor sensor("S");
    EXPECT_EQ(WriteChecked(sensor), Doc({"<Sensor ID=\"S\">", "\t<NodeTypeID>-1</NodeTypeID>", "\t<ComPort>-1</ComPort>",
                                         "\t<ComPortModeID>-1</ComPortModeID>", "\t<FormatTypeID>-1</FormatTypeID>",
                                         "</Sensor>"}));
    // The two texts end up on different sides of the integers: ProductNumber before NodeTypeID,
    // FormatVersionCode after FormatTypeID.
    sensor.m_FormatVersionCode.SetValue("2");
    sensor.m_ProductNumber.SetValue("PN");
    EXPECT_EQ(WriteChecked(sensor),
              Doc({"<Sensor ID=\"S\">", "\t<ProductNumber>PN</ProductNumber>", "\t<NodeTypeID>-1</NodeTypeID>",
                   "\t<ComPort>-1</ComPort>", "\t<ComPortModeID>-1</ComPortModeID>", "\t<FormatTypeID>-1</FormatTypeID>",
                   "\t<FormatVersionCode>2</FormatVersionCode>", "</Sensor>"}));
}

TEST(XmlLayoutElements, ChannelWithNothingToWriteIsAnEmptyElement) {
    CXmlLayoutChannel channel;
    // The number is an attribute and is written at its default of -1. With no child to write, the
    // element closes itself on the same line.
    EXPECT_EQ(WriteChecked(channel), "<Channel ChannelNumber=\"-1\" />\r\n");
    channel.SetChannelNumber(4);
    channel.m_RangeMax.SetValue("50");
    channel.m_ChannelTypeID.SetInt(1);
    EXPECT_EQ(WriteChecked(channel), Doc({"<Channel ChannelNumber=\"4\">", "\t<RangeMax>50</RangeMax>",
                                          "\t<ChannelTypeID>1</ChannelTypeID>", "</Channel>"}));
    // Inside a list at a deeper level: no blank line, indentation follows the level.
    CXmlLayoutChannels channels;
    // The list takes over its heap entries. It isn't keyed: two channels with the same number -1
    // both stay and are both written.
    channels.Add(new CXmlLayoutChannel());
    channels.Add(new CXmlLayoutChannel());
    EXPECT_EQ(WriteChecked(channels), Doc({"<Channels>", "\t<Channel ChannelNumber=\"-1\" />",
                                           "\t<Channel ChannelNumber=\"-1\" />", "</Channels>"}));
}

// MessageParts is a form that can be read but isn't written back, so XML output loses the three
// parts. The empty VersionCode, Descr and MessageLines do appear as empty elements, in contrast to
// the empty texts of a sensor.
TEST(XmlLayoutElements, CustomFormatNeverWritesMessageParts) {
    CXmlLayoutCustomFormat format;
    ASSERT_TRUE(ParseString(format, "<CustomFormat ID=\"F\"><MessageParts><Part>3</Part><Part>7</Part>"
                                    "<Part>9</Part></MessageParts><MessageDelimiterID>4</MessageDelimiterID>"
                                    "</CustomFormat>"));
    EXPECT_EQ(format.m_MessageParts.GetCount(), 3);
    EXPECT_EQ(WriteChecked(format), Doc({"<CustomFormat ID=\"F\">", "\t<VersionCode />", "\t<Descr />",
                                         "\t<MessageLines />", "\t<MessageDelimiterID>4</MessageDelimiterID>",
                                         "</CustomFormat>"}));
    // The archive carries all five members.
    CXmlLayoutCustomFormat loaded;
    // The archive is the way to pass a format on without losing its parts: the count of 3
    // survives, and archiving the loaded object gives the same bytes.
    ASSERT_TRUE(testutil::LoadBytes(loaded, ArchiveBytes(format)));
    EXPECT_EQ(loaded.m_MessageParts.GetCount(), 3);
    EXPECT_EQ(ArchiveBytes(loaded), ArchiveBytes(format));
}

// ---------------------------------------------------------------------------------------------
// Reading: defaults of children, modes, refused tags

TEST(XmlLayoutElements, ReadingFillsDefaultsForWhatIsMissing) {
    // A mode without a Descr gets one derived from its ID: 3 gives "RS422" and the unknown 9 gives
    // "Undefined" while keeping its ID. A Descr in the XML wins over the derived text. A mode with
    // no ID counts as 0 and gets "RS232 RX/TX".
    CXmlLayoutComPorts ports;
    ASSERT_TRUE(ParseString(ports, "<ComPorts><ComPort><Modes><Mode ID=\"3\"/><Mode ID=\"9\"/>"
                                   "<Mode ID=\"1\"><Descr>custom</Descr></Mode><Mode/></Modes></ComPort></ComPorts>"));
    ASSERT_EQ(ports.GetCount(), 1);
    const CXmlLayoutComPort* port = ports.GetAt(0);
    // A missing PortNumber reads as 0, whereas a missing ChannelNumber reads as -1.
    EXPECT_EQ(port->GetPortNumber(), 0);
    ASSERT_EQ(port->m_Modes.GetCount(), 4);
    EXPECT_EQ(port->m_Modes.GetAt(0)->m_Descr.GetValue(), "RS422");
    EXPECT_EQ(port->m_Modes.GetAt(1)->GetID(), 9);
    EXPECT_EQ(port->m_Modes.GetAt(1)->m_Descr.GetValue(), "Undefined");
    EXPECT_EQ(port->m_Modes.GetAt(2)->m_Descr.GetValue(), "custom");
    EXPECT_EQ(port->m_Modes.GetAt(3)->m_Descr.GetValue(), "RS232 RX/TX");

    // The default for a missing ID depends on the type: -1 for a modem type, 0 for a data
    // protocol. A modem's ComPortModeID defaults to 0 and MaxInstances to 1, so a change to one
    // type's defaults must not be copied to the others unchecked.
    CXmlLayoutCommunication comm;
    ASSERT_TRUE(ParseString(comm, "<Communication><Modems><Modem ID=\"m\"><ComPort>2</ComPort></Modem></Modems>"
                                  "<NetworkServiceTypes><NetworkServiceType ID=\"10\"><Descr>d</Descr>"
                                  "</NetworkServiceType></NetworkServiceTypes>"
                                  "<ModemTypes><ModemType><Descr>x</Descr></ModemType></ModemTypes>"
                                  "<DataProtocols><DataProtocol/></DataProtocols></Communication>"));
    ASSERT_EQ(comm.m_Modems.GetCount(), 1);
    EXPECT_EQ(comm.m_Modems.GetAt(0)->m_ComPortModeID.GetInt(), 0);
    EXPECT_EQ(comm.m_Modems.GetAt(0)->m_ComPort.GetInt(), 2);
    // Stops the test here if the lookup fails, since the next line dereferences its result.
    ASSERT_NE(comm.m_NetworkServiceTypes.FindByID(10), nullptr);
    EXPECT_EQ(comm.m_NetworkServiceTypes.FindByID(10)->m_MaxInstances.GetInt(), 1);
    EXPECT_EQ(comm.m_ModemTypes.GetAt(0)->GetID(), -1);
    EXPECT_EQ(comm.m_DataProtocols.GetAt(0)->GetID(), 0);

    // In the serial part the missing integers read as -1, the same values that a newly constructed
    // sensor or channel holds.
    CXmlLayoutSerial serial;
    ASSERT_TRUE(ParseString(serial, "<Serial><Sensors><Sensor ID=\"s\"/></Sensors>"
                                    "<Channels><Channel><Unit>V</Unit></Channel></Channels></Serial>"));
    const CXmlLayoutSerialSensor* sensor = serial.m_Sensors.GetAt(0);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->m_ComPort.GetInt(), -1);
    EXPECT_EQ(sensor->m_FormatTypeID.GetInt(), -1);
    EXPECT_EQ(sensor->m_NodeTypeID.GetInt(), -1);
    EXPECT_EQ(serial.m_Channels.GetAt(0)->GetChannelNumber(), -1);
    EXPECT_EQ(serial.m_Channels.GetAt(0)->m_ChannelTypeID.GetInt(), -1);
}

// Unknown tags and attributes don't make parsing fail; they are skipped with everything below
// them. The sensor inside Whatever is therefore lost, and a Channel inside Sensors ends up neither
// there nor in the group's channel list.
TEST(XmlLayoutElements, ListsAndStructsRefuseForeignTagsAndAttributes) {
    CXmlLayoutSensorGroupDef group("Analog");
    ASSERT_TRUE(ParseString(group,
                            "<Analog Foo=\"1\">\n"
                            "  <Sensors>\n"
                            "    <Channel ChannelNumber=\"5\"/>\n"               // not a Sensors entry
                            "    <Sensor ID=\"a\" Other=\"x\"><Unknown>u</Unknown><NodeTypeID>12</NodeTypeID>"
                            "<ProductName>PN</ProductName></Sensor>\n"
                            "  </Sensors>\n"
                            "  <Whatever><Sensor ID=\"lost\"/></Whatever>\n"
                            "  <AvailableChannels><ChannelNumber>7</ChannelNumber><Other>8</Other>"
                            "<ChannelNumber>x</ChannelNumber></AvailableChannels>\n"
                            "</Analog>"));
    ASSERT_EQ(group.m_Sensors.GetCount(), 1);
    const CXmlLayoutSensor* sensor = group.m_Sensors.GetAt(0);
    EXPECT_EQ(sensor->GetID(), "a");
    EXPECT_EQ(sensor->m_NodeTypeID.GetInt(), 12);
    EXPECT_EQ(group.m_Channels.GetCount(), 0);
    // Of the three children of AvailableChannels, Other is dropped. Both ChannelNumber entries
    // count, even the one whose text is no number.
    ASSERT_EQ(group.m_AvailableChannels.GetCount(), 2);
    EXPECT_EQ(group.m_AvailableChannels.GetValueAt(0), 7);
    EXPECT_EQ(group.m_AvailableChannels.GetValueAt(1), 0);  // no number reads 0
    EXPECT_EQ(group.m_AvailableChannels.GetValueAt(2), -1);  // no such entry
    // The output is built from the known members alone, so nothing of the foreign names may show
    // up in it.
    const std::string text = WriteChecked(group);
    EXPECT_EQ(text.find("Unknown"), std::string::npos);
    EXPECT_EQ(text.find("Whatever"), std::string::npos);
    EXPECT_EQ(text.find("Other"), std::string::npos);
    // Reading what was written gives the same text again.
    CXmlLayoutSensorGroupDef again("Analog");
    ASSERT_TRUE(ParseString(again, text));
    EXPECT_EQ(WriteChecked(again), text);
}

// The result tells whether the name belongs to the element, not whether the value makes sense: "x"
// for a numeric ID is taken and stored as 0, and "12abc" is taken as 12. Names are case-sensitive,
// so "channelnumber" is refused.
TEST(XmlLayoutElements, ParseAttributeReportsWhatIsTaken) {
    struct Case {
        CXmlElement* element;
        const char* name;
        const char* value;
        BOOL taken;
    };
    CXmlLayoutComPort port;
    CXmlLayoutChannel channel;
    CXmlLayoutSensorType sensorType;
    CXmlLayoutMessageLine line;
    CXmlLayoutModem modem;
    CXmlLayoutInstrumentPart part;
    // The table points to the elements above, so what the loop stores can be read from them
    // afterwards. Where an element appears twice, the second name is one it must refuse.
    const Case cases[] = {
        {&port, "PortNumber", "7", TRUE},     {&port, "ID", "7", FALSE},
        {&channel, "ChannelNumber", "12abc", TRUE}, {&channel, "channelnumber", "1", FALSE},
        {&sensorType, "ID", "x", TRUE},       {&line, "Index", "-2", TRUE},
        {&modem, "ID", "m", TRUE},            {&modem, "Descr", "m", FALSE},
        {&part, "Descr", "Mainboard", TRUE},  {&part, "ID", "Mainboard", FALSE},
    };
    // The attribute name is added to the message because all cases share this line and a failure
    // would otherwise not tell which one it was.
    for (const Case& c : cases) EXPECT_EQ(c.element->ParseAttribute(c.name, c.value), c.taken) << c.name;
    // The refused "ID" with the same value 7 has no part in this result, which comes from
    // PortNumber.
    EXPECT_EQ(port.GetPortNumber(), 7);
    EXPECT_EQ(channel.GetChannelNumber(), 12);
    EXPECT_EQ(sensorType.GetID(), 0);
    EXPECT_EQ(line.GetIndex(), -2);
    EXPECT_EQ(modem.GetID(), "m");
    EXPECT_EQ(part.GetDescr(), "Mainboard");
}

// ---------------------------------------------------------------------------------------------
// Archive forms

TEST(XmlLayoutElements, ArchiveFormsByteForByte) {
    // A list writes a leading Long of 1, then the number of entries, then the entries: 1, 3, 1, 2,
    // 3.
    CXmlLayoutAvailableChannels channels;
    channels.AddChannelNumber(1);
    channels.AddChannelNumber(2);
    channels.AddChannelNumber(3);
    EXPECT_EQ(ArchiveBytes(channels), Bytes().Long(1).Long(3).Long(1).Long(2).Long(3).b);

    // The protocol IDs are given unsorted, and the archive keeps that order: 60, 10, 20. The
    // constructor takes ID, description, info and product number, which here is also the order in
    // the archive.
    CXmlLayoutModemType gsm(50, "GSM", "Generic", "PYR650");
    gsm.m_SupportedProtocols.AddDataProtocolID(60);
    gsm.m_SupportedProtocols.AddDataProtocolID(10);
    gsm.m_SupportedProtocols.AddDataProtocolID(20);
    EXPECT_EQ(ArchiveBytes(gsm), Bytes()
                                     .Long(1).Long(50)
                                     .Long(1).Str("Descr").Str("GSM").Str("Info").Str("Generic")
                                     .Long(1).Long(3).Long(60).Long(10).Long(20)
                                     .Str("DefaultProductNumber").Str("PYR650")
                                     .b);

    // The constructor takes the description before the version code, but the archive has
    // VersionCode first. Swapping the two in the archive would change its format.
    CXmlLayoutPredefinedFormat format("GILL_WIND_M2", "Gill Wind Polar M2", "1", "0");
    EXPECT_EQ(ArchiveBytes(format), Bytes()
                                        .Long(1).Str("GILL_WIND_M2")
                                        .Long(1).Str("VersionCode").Str("1").Str("Descr").Str("Gill Wind Polar M2")
                                        .Str("NumberOfChannels").Str("0")
                                        .b);

    // Texts are archived as name and value, integers as a bare Long. No skip rule applies as in
    // the XML: the empty texts and the unset SensorTypeID of -1 are stored too, so each member
    // keeps its fixed position.
    CXmlLayoutSensor sensor("T");
    sensor.m_NodeTypeID.SetInt(3);
    EXPECT_EQ(ArchiveBytes(sensor), Bytes()
                                        .Long(1).Str("T")
                                        .Long(1).Str("ProductNumber").Str("").Str("ProductName").Str("")
                                        .Str("SerialNumber").Str("").Long(3).Long(-1)
                                        .b);

    CXmlLayoutChannel channel;
    channel.SetChannelNumber(2);
    Bytes channelBytes;
    channelBytes.Long(1).Long(2).Long(1);
    // The six texts are all empty, so each adds its name and an empty value. The final -1 is the
    // unset ChannelTypeID.
    for (const char* name : {"SensorID", "ParamName", "Unit", "RangeMin", "RangeMax", "Type"}) channelBytes.Str(name).Str("");
    channelBytes.Long(-1);
    EXPECT_EQ(ArchiveBytes(channel), channelBytes.b);

    // The run of five Longs before the second "Descr" consists of two for the mode list (1 and the
    // count 1) and three for the mode (1, its ID 1, and 1 again before its children). The mode's
    // text was derived from its ID by the constructor.
    CXmlLayoutComPort port(5, "COM 5");
    port.m_Modes.Add(new CXmlLayoutComPortMode(1));
    EXPECT_EQ(ArchiveBytes(port), Bytes()
                                      .Long(1).Long(5)
                                      .Long(1).Str("Info").Str("COM 5")
                                      .Long(1).Long(1).Long(1).Long(1).Long(1).Str("Descr").Str("RS232 RX/TX and CTS/RTS")
                                      .b);

    // Read from the left: 1, the index 2, 1, then the element list with 1, the count 1 and the
    // value 8.
    CXmlLayoutMessageLine line;
    line.SetIndex(2);
    line.m_Elements.AddValue(8);
    EXPECT_EQ(ArchiveBytes(line), Bytes().Long(1).Long(2).Long(1).Long(1).Long(1).Long(8).b);
}

// Every cut of an archive fails to load, and nothing leaks or breaks on the way.
TEST(XmlLayoutElements, TruncatedArchivesFail) {
    // Seven lists get an entry so that the cuts also fall inside the different entry types, and
    // the modem type has a protocol list of its own, which adds one more level. Empty lists would
    // leave the loading code of the entries untested.
    CXmlLayoutCommunication comm;
    auto* type = new CXmlLayoutModemType(0, "Null Modem", "Direct cabel connection", "BX050");
    type->m_SupportedProtocols.AddDataProtocolID(0);
    comm.m_ModemTypes.Add(type);
    comm.m_DataProtocols.Add(new CXmlLayoutDataProtocol(51, "NMEA GPS Input", "NMEA GPS sentences input", "1"));
    comm.m_Modems.Add(new CXmlLayoutModem());
    comm.m_RoutingPorts.Add(new CXmlLayoutRoutingPort());
    comm.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("r", "d", 2, 0));
    comm.m_NetworkServiceTypes.Add(new CXmlLayoutNetworkServiceType(10, "a", "b", "c", "d", 2));
    comm.m_NetworkServices.Add(new CXmlLayoutNetworkService());
    // The complete archive must load as well, which the round trip on the next line checks.
    // Without it, a loader that refuses everything would pass.
    testutil::ExpectTruncationsFail(comm);
    testutil::ExpectVariantRoundTrip(comm);

    // The same for the serial part. The custom format holds both a part and a line with an
    // element, so cuts also fall inside nested lists.
    CXmlLayoutSerial serial;
    auto* custom = new CXmlLayoutCustomFormat();
    custom->m_MessageParts.AddValue(1);
    auto* line = new CXmlLayoutMessageLine();
    line->m_Elements.AddValue(4);
    custom->m_MessageLines.Add(line);
    serial.m_CustomFormats.Add(custom);
    serial.m_PredefinedFormats.Add(new CXmlLayoutPredefinedFormat("P", "D", "1", "2"));
    serial.m_Sensors.Add(new CXmlLayoutSerialSensor("s"));
    serial.m_Channels.Add(new CXmlLayoutChannel());
    serial.m_SensorTypes.Add(new CXmlLayoutSensorType(1, "t"));
    testutil::ExpectTruncationsFail(serial);
    testutil::ExpectVariantRoundTrip(serial);
}

TEST(XmlLayoutElements, SensorGroupKeepsItsNameThroughTheArchive) {
    // A client unpacks a group into an element of another name: the archive does not carry it.
    CXmlLayoutSensorGroupDef digital("Digital");
    digital.m_Sensors.Add(new CXmlLayoutSensor("d"));
    digital.m_ChannelTypes.Add(new CXmlLayoutChannelType(2, "Pulse Rain Fall"));
    // Built without a name, so it carries the default "SensorGroupDefinition" and not "Digital".
    CXmlLayoutSensorGroupDef received;
    ASSERT_TRUE(testutil::LoadBytes(received, ArchiveBytes(digital)));
    EXPECT_EQ(received.GetName(), "SensorGroupDefinition");
    EXPECT_EQ(received.m_ChannelTypes.GetAt(0)->m_Descr.GetValue(), "Pulse Rain Fall");
    // Both archives are equal although the element names differ. Whoever unpacks a group has to
    // know from elsewhere which group it is.
    EXPECT_EQ(ArchiveBytes(received), ArchiveBytes(digital));
}

// ---------------------------------------------------------------------------------------------
// Copies and lookups

TEST(XmlLayoutElements, CustomFormatCopyTurnsPartsIntoOneLine) {
    // When the source has message parts, its copy isn't a plain duplicate: the parts 3, 7 and 9
    // become the elements of a single line with index 0, and the copy's part list is empty. The
    // line with index 4 that the source also has is not carried over.
    CXmlLayoutCustomFormat byParts;
    ASSERT_TRUE(ParseString(byParts, "<CustomFormat ID=\"F\"><VersionCode>2</VersionCode><Descr>d</Descr>"
                                     "<MessageParts><Part>3</Part><Part>7</Part><Part>9</Part></MessageParts>"
                                     "<MessageLines><MessageLine Index=\"4\"><Elements><Element>1</Element>"
                                     "</Elements></MessageLine></MessageLines>"
                                     "<MessageDelimiterID>5</MessageDelimiterID></CustomFormat>"));
    CXmlLayoutCustomFormat copy(byParts);
    EXPECT_EQ(copy.GetID(), "F");
    EXPECT_EQ(copy.m_VersionCode.GetValue(), "2");
    EXPECT_EQ(copy.m_Descr.GetValue(), "d");
    EXPECT_EQ(copy.m_MessageDelimiterID.GetInt(), 5);
    EXPECT_EQ(copy.m_MessageParts.GetCount(), 0);
    ASSERT_EQ(copy.m_MessageLines.GetCount(), 1);
    const CXmlLayoutMessageLine* line = copy.m_MessageLines.GetAt(0);
    EXPECT_EQ(line->GetIndex(), 0);
    ASSERT_EQ(line->m_Elements.GetCount(), 3);
    EXPECT_EQ(line->GetElement(0), 3);
    EXPECT_EQ(line->GetElement(2), 9);
    // An index past the end or below zero gives -1 and no invalid access.
    EXPECT_EQ(line->GetElement(5), -1);
    EXPECT_EQ(line->GetElement(-1), -1);

    // Without parts the lines are copied one by one, including the second, which has no elements.
    // Source and copy then have the same archive.
    CXmlLayoutCustomFormat byLines;
    auto* first = new CXmlLayoutMessageLine();
    first->SetIndex(1);
    first->m_Elements.AddValue(11);
    byLines.m_MessageLines.Add(first);
    auto* second = new CXmlLayoutMessageLine();
    second->SetIndex(2);
    byLines.m_MessageLines.Add(second);
    CXmlLayoutCustomFormat linesCopy(byLines);
    EXPECT_EQ(ArchiveBytes(linesCopy), ArchiveBytes(byLines));
    // The pointer is still valid because the source keeps the line it was given. Had the copy
    // shared it, its count would now be 2.
    first->m_Elements.AddValue(12);  // independent of the source
    EXPECT_EQ(linesCopy.m_MessageLines.GetAt(0)->m_Elements.GetCount(), 1);
}

// Copies are independent objects with the same archive form and the same XML.
template <class T>
void ExpectIndependentCopy(T& source) {
    // Needs a source that differs from its cleared state. Archive and XML are both compared
    // because the XML leaves some members out.
    T copy(source);
    EXPECT_EQ(ArchiveBytes(copy), ArchiveBytes(source));
    EXPECT_EQ(WriteChecked(copy), WriteChecked(source));
    // Changes the source after copying. If the copy shared its data, it would change as well and
    // the two archives would stay equal.
    source.Clear();
    EXPECT_NE(ArchiveBytes(copy), ArchiveBytes(source));
}

// Each block fills in values that Clear resets, as the helper needs a visible difference
// afterwards. The helper takes a reference and clears it, so the source is back at its defaults
// once the call returns.
TEST(XmlLayoutElements, CopiesAreIndependent) {
    CXmlLayoutSensor sensor("x");
    sensor.m_ProductName.SetValue("n");
    sensor.m_SensorTypeID.SetInt(4);
    ExpectIndependentCopy(sensor);

    // The port is set to 6 so that the check after the call can tell a real reset to -1 from a
    // value that was never changed.
    CXmlLayoutSerialSensor serialSensor("y");
    serialSensor.m_SerialNumber.SetValue("s");
    serialSensor.m_ComPort.SetInt(6);
    serialSensor.m_FormatID.SetValue("f");
    ExpectIndependentCopy(serialSensor);
    EXPECT_EQ(serialSensor.m_ComPort.GetInt(), -1);  // cleared back to the defaults
    EXPECT_EQ(serialSensor.m_NodeTypeID.GetInt(), -1);

    CXmlLayoutChannel channel;
    channel.SetChannelNumber(3);
    channel.m_Type.SetValue("float");
    ExpectIndependentCopy(channel);

    CXmlLayoutModem modem;
    modem.SetID("m");
    modem.m_SerialNumber.SetValue("1");
    modem.m_DataProtocolID.SetInt(51);
    ExpectIndependentCopy(modem);

    CXmlLayoutRoutingPort routing;
    routing.SetID("r");
    routing.m_RoutingID.SetInt(3);
    ExpectIndependentCopy(routing);

    // The constructor arguments alone fill this object, so no setter is needed before the
    // comparison.
    CXmlLayoutRealTimeComPort realTime("t", "Real-Time on COM2", 2, 1);
    ExpectIndependentCopy(realTime);

    CXmlLayoutNetworkService service;
    service.SetID("n");
    service.m_Instance.SetInt(2);
    ExpectIndependentCopy(service);

    // This class gets its element name as the first argument, so the name belongs to the state
    // that a copy must take over.
    CXmlLayoutSerialFormat format("PredefinedFormat", "P");
    format.m_Descr.SetValue("d");
    ExpectIndependentCopy(format);
    // The format was cleared by the helper before this copy is made. The name thus survives both
    // Clear and copying.
    EXPECT_EQ(CXmlLayoutSerialFormat(format).GetName(), "PredefinedFormat");
}

TEST(XmlLayoutElements, TypeTablesFindTheFirstEntryByID) {
    CXmlLayoutCommunication comm;
    // Two protocols share ID 10. The list accepts both, and the lookup returns the one added
    // first; the comparison is by pointer, so an equal copy wouldn't pass.
    auto* first = new CXmlLayoutDataProtocol(10, "first");
    comm.m_DataProtocols.Add(first);
    comm.m_DataProtocols.Add(new CXmlLayoutDataProtocol(10, "second"));
    EXPECT_EQ(comm.m_DataProtocols.FindByID(10), first);
    EXPECT_EQ(comm.m_DataProtocols.FindByID(11), nullptr);
    auto* type = new CXmlLayoutModemType(40, "GPS Receiver");
    comm.m_ModemTypes.Add(type);
    EXPECT_EQ(comm.m_ModemTypes.FindByID(40), type);
    // ID 10 exists among the data protocols, but each table searches its own entries, and this one
    // is empty.
    EXPECT_EQ(comm.m_NetworkServiceTypes.FindByID(10), nullptr);
}

// What Clear leaves behind differs by type: some return to ID 0 or -1 and one keeps its ID. Code
// that reuses a cleared entry must not assume one common empty state.
TEST(XmlLayoutElements, ClearReturnsEntriesToTheirEmptyState) {
    // Goes back to ID 0 together with the text that belongs to it, so the description is not empty
    // afterwards.
    CXmlLayoutComPortMode mode(3);
    mode.Clear();
    EXPECT_EQ(mode.GetID(), 0);
    EXPECT_EQ(mode.m_Descr.GetValue(), "RS232 RX/TX");

    CXmlLayoutSensorType type(4, "t");
    type.Clear();
    EXPECT_EQ(type.GetID(), 4);  // the ID stays
    EXPECT_EQ(type.m_Descr.GetValue(), "");

    // Built with 3 instances and one protocol. Clearing gives MaxInstances 1 rather than 0, the
    // same default that reading uses, and empties the protocol list.
    CXmlLayoutNetworkServiceType serviceType(10, "d", "i", "p", "n", 3);
    serviceType.m_SupportedProtocols.AddDataProtocolID(1);
    serviceType.Clear();
    EXPECT_EQ(serviceType.GetID(), -1);
    EXPECT_EQ(serviceType.m_MaxInstances.GetInt(), 1);
    EXPECT_EQ(serviceType.m_SupportedProtocols.GetCount(), 0);

    // The mode is added so that Clear has a child entry to remove, besides resetting the number
    // from 7 to 0.
    CXmlLayoutComPort port(7, "COM 7");
    port.m_Modes.Add(new CXmlLayoutComPortMode(0));
    port.Clear();
    EXPECT_EQ(port.GetPortNumber(), 0);
    EXPECT_EQ(port.m_Modes.GetCount(), 0);
    // A cleared port still writes Info and Modes as empty elements; the port has no skip rule for
    // them.
    EXPECT_EQ(WriteChecked(port), Doc({"<ComPort PortNumber=\"0\">", "\t<Info />", "\t<Modes />", "</ComPort>"}));
}
