// The sensor-information document: the SensorInfo form, the struct form of a sensor, service
// information, dependencies, the document time and the archive forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "common/tests/archive_test_util.h"
#include "xmlmodel/XmlSensorInformation.h"
#include "xmlmodel/tests/XmlLayoutTestUtil.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using layouttest::Doc;
using layouttest::WriteChecked;
using testutil::ArchiveBytes;
using testutil::Bytes;
using testutil::LoadBytes;
using testutil::MakeTime;
using testutil::VarClassRoundTrip;
using xmltest::ParseString;

namespace xmlsensorinfo_test {

// A sensor with one value-carrying parameter, a profile, service and version information.
CXmlSensorInfo* MakeSensor() {
    // The constructor takes the product name before the product number, while the written form
    // puts ProdNo before ProdName. The two empty position strings produce no attribute at all. The
    // caller owns the returned sensor until it hands it to a document.
    auto* sensor = new CXmlSensorInfo("S1", "Sensor 1", "Prod", "4017", "123", "", "", 3, FALSE);
    sensor->SetProcessingTime(1500);
    // A status code of 0 leaves the StatusCode element out, which is why kSensor1 has none. The
    // struct form test sets 4 and gets the element.
    sensor->SetStatusCode(0);
    auto* point = new CXmlPoint(0, "Temp", "", "C", "", "", "");
    point->SetValueText("5");  // values never appear in the sensor information
    sensor->GetParameters().AddParameter(point);
    auto* profile = new CXmlProfile(1, "Current", "", "", "", "", "");
    auto* column = new CXmlColumn(0);
    // Two cells are declared without any cell values, so NumCells="2" in the expected text comes
    // from this setting.
    column->SetNumCells(2);
    // This point has ID 1, as the profile around it does. Both appear in the expected text, so an
    // ID in the cell attributes does not clash with one in the parameter list.
    column->GetCellAttributes().AddParameter(new CXmlPoint(1, "Speed", "", "", "", "", ""));
    profile->AddColumn(column);
    sensor->GetParameters().AddParameter(profile);
    // The other three service fields stay empty, so ServiceInfo holds a single child element.
    sensor->GetServiceInfo().SetProductionDate("2020-01-01");
    // The empty description still gives a Description tag, unlike an empty Unit or Info of a
    // parameter, which drops out of the text.
    sensor->GetVersionInformation().AddVersionInfo(new CXmlVersionInfo("FW", "2.0", "", 1, TRUE));
    return sensor;
}

// These lines start with one tab because the sensor sits one level deep in the document. Elements
// follow a fixed order, so a new element in the writer has to be added here at its exact place.
const char* const kSensor1[] = {
    "\t<SensorInfo ID=\"S1\" Descr=\"Sensor 1\" ProdNo=\"4017\" ProdName=\"Prod\" SerialNo=\"123\" ProtocolVer=\"6\" "
    "NodeTypeID=\"3\">",
    "\t\t<ProcessingTime>1500</ProcessingTime>",
    "\t\t<Parameters>",
    "\t\t\t<Point ID=\"0\" Descr=\"Temp\" Unit=\"C\" />",
    "\t\t\t<Profile ID=\"1\" Descr=\"Current\">",
    "\t\t\t\t<Column Index=\"0\" SurfaceReferred=\"false\" ColumnStart=\"0\" CellSize=\"0\" NumCells=\"2\" "
    "CellOverlap=\"0\">",
    "\t\t\t\t\t<CellAttributes>",
    "\t\t\t\t\t\t<Point ID=\"1\" Descr=\"Speed\" />",
    "\t\t\t\t\t</CellAttributes>",
    "\t\t\t\t</Column>",
    "\t\t\t</Profile>",
    "\t\t</Parameters>",
    "\t\t<ServiceInfo>",
    "\t\t\t<ProductionDate>2020-01-01</ProductionDate>",
    "\t\t</ServiceInfo>",
    "\t\t<VersionInformation>",
    "\t\t\t<VersionInfo CategoryID=\"1\" IsMain=\"true\">",
    "\t\t\t\t<ComponentID>FW</ComponentID>",
    "\t\t\t\t<Version>2.0</Version>",
    "\t\t\t\t<Description />",
    "\t\t\t</VersionInfo>",
    "\t\t</VersionInformation>",
    "\t\t<InputParameters />",
    "\t</SensorInfo>",
};

// Ends each line with CR LF, the last one included, so the result can be put directly in front of
// more lines. The count is passed separately because the array arrives as a bare pointer.
std::string Lines(const char* const* lines, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string(lines[i]) + "\r\n";
    return text;
}

// Two sensors (the second virtual, without parameters) in one dependency group.
void FillDocument(CXmlSensorInformation& document) {
    // The last argument is a part below one second. The expected text ends in 12:00:07Z, so the
    // writer cuts it off and does not round up to 08.
    document.SetTime(MakeTime(2024, 5, 1, 12, 0, 7, 900));
    // ASSERT_EQ returns from the enclosing function when it fails, so this helper has to stay
    // void. Such a failure ends the helper but not the test that called it. A successful add
    // returns the index of the new sensor, here 0 and then 1.
    ASSERT_EQ(document.AddSensorInfo(MakeSensor()), 0);
    // A node type of -1 means no NodeTypeID attribute, and the final TRUE gives IsVirtual="true".
    // With no parameters added, the Parameters element is missing too.
    ASSERT_EQ(document.AddSensorInfo(new CXmlSensorInfo("S2", "", "", "", "", "", "", -1, TRUE)), 1);
    // The ampersand checks escaping in element text: it has to come out as &amp; inside Descr.
    auto* dependency = new CXmlSensorDependency("D1", "Wind & rain");
    // The group refers to its sensors by ID text, and the IDs are written in the order they were
    // added.
    dependency->GetSensors().AddSensorID("S1");
    dependency->GetSensors().AddSensorID("S2");
    ASSERT_EQ(document.GetSensorDependencies().AddSensorDependency(dependency), 0);
}

std::string ExpectedDocument() {
    // Joins the head, the lines of the first sensor and the rest of the document. The second
    // sensor shows what remains of a nearly empty one: ProcessingTime with 0 and empty tags for
    // service, version and input parameters.
    return "<SensorInformation Time=\"2024-05-01T12:00:07Z\">\r\n" + Lines(kSensor1, std::size(kSensor1)) +
           Doc({"\t<SensorInfo ID=\"S2\" ProtocolVer=\"6\" IsVirtual=\"true\">",
                "\t\t<ProcessingTime>0</ProcessingTime>",
                "\t\t<ServiceInfo />",
                "\t\t<VersionInformation />",
                "\t\t<InputParameters />",
                "\t</SensorInfo>",
                "\t<SensorDependencies>",
                "\t\t<SensorDependency ID=\"D1\">",
                "\t\t\t<Descr>Wind &amp; rain</Descr>",
                "\t\t\t<Sensors>",
                "\t\t\t\t<SensorID>S1</SensorID>",
                "\t\t\t\t<SensorID>S2</SensorID>",
                "\t\t\t</Sensors>",
                "\t\t</SensorDependency>",
                "\t</SensorDependencies>",
                "</SensorInformation>"});
}


TEST(XmlSensorInformation, WritesTheDocument) {
    CXmlSensorInformation document;
    FillDocument(document);
    EXPECT_EQ(WriteChecked(document), ExpectedDocument());
    // Values stay out whatever the caller passes (no cells, no zero status codes, no values).
    EXPECT_EQ(WriteChecked(document, XML_WRITE_OMIT_DISABLED), ExpectedDocument());
}

TEST(XmlSensorInformation, EmptyDocumentAndShortForm) {
    CXmlSensorInformation document;
    document.SetTime(MakeTime(2023, 12, 31, 23, 59, 59));
    // Without sensors the document is a single closed tag. SensorDependencies is missing here, but
    // appears as an empty tag below once a sensor has been added.
    EXPECT_EQ(WriteChecked(document), "<SensorInformation Time=\"2023-12-31T23:59:59Z\" />\r\n");
    // Each text field gets a value so that the short form has something to drop. Node type 0 is a
    // real value and is written as NodeTypeID="0", in contrast to -1.
    document.AddSensorInfo(new CXmlSensorInfo("A&B", "d", "n", "p", "s", "geo", "vert", 0, FALSE));
    // The short form reduces the sensor's attributes to its ID, and even ProtocolVer goes. The
    // Time attribute of the document and the child elements stay.
    EXPECT_EQ(WriteChecked(document, XML_WRITE_SHORT_ATTRIBUTES),
              Doc({"<SensorInformation Time=\"2023-12-31T23:59:59Z\">", "\t<SensorInfo ID=\"A&amp;B\">",
                   "\t\t<ProcessingTime>0</ProcessingTime>", "\t\t<ServiceInfo />", "\t\t<VersionInformation />",
                   "\t\t<InputParameters />", "\t</SensorInfo>", "\t<SensorDependencies />", "</SensorInformation>"}));
    // FALSE asks for the full attribute list of the same sensor, which shows that the short form
    // left the stored fields untouched.
    EXPECT_EQ(document.GetSensorInfo(0)->GetAttributes(FALSE),
              "ID=\"A&amp;B\" Descr=\"d\" ProdNo=\"p\" ProdName=\"n\" SerialNo=\"s\" ProtocolVer=\"6\" "
              "GeoPosition=\"geo\" VerticalPosition=\"vert\" NodeTypeID=\"0\"");
}

TEST(XmlSensorInformation, TimeComesFromTheUtcClock) {
    // The constructor takes the current time itself, so the test reads the clock on both sides of
    // it. If the readings are 07.9 and 08.1 seconds, the document may show 07 or 08, and both are
    // accepted. A delay across more than one second boundary could match neither.
    const CSystemTime before = CSystemTime::GetCurrentTime();
    CXmlSensorInformation document;
    const CSystemTime after = CSystemTime::GetCurrentTime();
    const CString attribute = document.GetAttributes(FALSE);
    EXPECT_TRUE(attribute == "Time=\"" + before.FormatISO8601(FALSE) + "\"" ||
                attribute == "Time=\"" + after.FormatISO8601(FALSE) + "\"")
        << attribute.GetString();
    EXPECT_EQ(document.GetTimeStatus(), CXmlSensorInformation::TIME_VALID);
}

TEST(XmlSensorInformation, RefusesRepeatedIDs) {
    CXmlSensorInformation document;
    FillDocument(document);
    // This sensor lives on the stack, so the refused add must leave ownership with the caller.
    // Taking it over would end in deleting an object that was not allocated with new.
    CXmlSensorInfo again("S1", "", "", "", "", "", "", -1, FALSE);
    EXPECT_EQ(document.AddSensorInfo(&again), -1);
    EXPECT_EQ(document.AddSensorInfo(nullptr), -1);
    // Neither the repeated ID nor the null pointer may change the list, so the count stays at the
    // two sensors from FillDocument.
    EXPECT_EQ(document.GetSensorInfoCount(), 2);
    EXPECT_EQ(document.FindSensorInfo("S2"), document.GetSensorInfo(1));
    CXmlSensorDependency twice("D1", "");
    // Dependency IDs must be unique as well, and a refusal is again reported as -1 without taking
    // the stack object.
    EXPECT_EQ(document.GetSensorDependencies().AddSensorDependency(&twice), -1);
    EXPECT_NE(document.GetSensorDependencies().FindSensorDependency("D1"), nullptr);
    // Detaching a sensor forgets its ID.
    CXmlSensorInfo* second = document.GetSensorInfo(1);
    // The pointer fetched before this call is used again below, so detaching must not delete the
    // sensor.
    ASSERT_TRUE(document.RemoveChildren(1, 1));
    EXPECT_EQ(document.FindSensorInfo("S2"), nullptr);
    // This add succeeds only if the ID was released with the sensor. It also gives the sensor back
    // to the document, at its former index 1.
    EXPECT_EQ(document.AddSensorInfo(second), 1);
}

TEST(XmlSensorInfo, StructFormAndParseWriteRoundTrip) {
    // This sensor is not handed to a document, so the test has to delete it itself.
    std::unique_ptr<CXmlSensorInfo> sensor(MakeSensor());
    // The next calls fill the parts that FillDocument leaves at their defaults, so the round trip
    // covers StatusCode, TimeOffset, IsVirtual and the input parameters too.
    sensor->SetStatusCode(4);
    sensor->SetTimeOffset(0.5);
    sensor->SetVirtual(TRUE);
    sensor->GetInputParameters().AddInputParameter(new CXmlInputParameter(3, "Pressure", "", "hPa", "S9", 2));
    sensor->GetServiceInfo().SetCalibrationInterval("365");
    const std::string written = WriteChecked(*sensor, XML_WRITE_STRUCTURE_ONLY | XML_WRITE_NO_CELLS);
    // Compares just the part ahead of the parameters. Written alone, the sensor starts at the
    // margin, so Parameters has one tab. If that tag were missing, find would return npos, substr
    // would give the whole text and the comparison would fail.
    EXPECT_EQ(written.substr(0, written.find("\t<Parameters>")),
              "<SensorInfo ID=\"S1\" Descr=\"Sensor 1\" ProdNo=\"4017\" ProdName=\"Prod\" SerialNo=\"123\" "
              "ProtocolVer=\"6\" NodeTypeID=\"3\" IsVirtual=\"true\">\r\n"
              "\t<ProcessingTime>1500</ProcessingTime>\r\n"
              "\t<StatusCode>4</StatusCode>\r\n"
              "\t<TimeOffset>0.5</TimeOffset>\r\n");

    CXmlSensorInfo parsed;
    ASSERT_TRUE(ParseString(parsed, written));
    EXPECT_EQ(parsed.GetID(), "S1");
    EXPECT_TRUE(parsed.IsVirtual());
    EXPECT_EQ(parsed.GetNodeTypeID(), 3);
    EXPECT_EQ(parsed.GetStatusCode(), 4);
    EXPECT_EQ(parsed.GetServiceInfo().GetCalibrationInterval(), "365");
    ASSERT_NE(parsed.GetInputParameters().FindInputParameter(3), nullptr);
    // Writing the parsed sensor with the same flags must give the same bytes. This covers the
    // fields that are not checked one by one above.
    EXPECT_EQ(WriteChecked(parsed, XML_WRITE_STRUCTURE_ONLY | XML_WRITE_NO_CELLS), written);
}

TEST(XmlSensorInfo, ProtocolVersionIsAlwaysWrittenAsSix) {
    CXmlSensorInfo sensor;
    // The input mixes three cases: an older protocol version, the node type that stands for none,
    // and "1" as a flag value, which does not count as true.
    ASSERT_TRUE(ParseString(sensor, "<SensorInfo ID=\"X\" ProtocolVer=\"4\" NodeTypeID=\"-1\" IsVirtual=\"1\"/>"));
    EXPECT_EQ(sensor.GetProtocolVer(), "4");
    EXPECT_FALSE(sensor.IsVirtual());
    // The getter returns the version that was read, but the writer puts 6 in its place. NodeTypeID
    // and IsVirtual are left out because they hold -1 and FALSE.
    EXPECT_EQ(sensor.GetAttributes(FALSE), "ID=\"X\" ProtocolVer=\"6\"");
    // An unknown attribute is reported by a FALSE return.
    EXPECT_FALSE(sensor.ParseAttribute("Colour", "red"));
}

TEST(XmlServiceInfo, WritesOnlyTheDatesThatAreSet) {
    CXmlServiceInfo info;
    EXPECT_EQ(WriteChecked(info), "<ServiceInfo />\r\n");
    info.SetLastCalibration("2024-02-03");
    // The interval is free text: "12 months" here and "365" in the struct form test are both kept
    // as they are.
    info.SetCalibrationInterval("12 months");
    EXPECT_EQ(WriteChecked(info), Doc({"<ServiceInfo>", "\t<LastCalibration>2024-02-03</LastCalibration>",
                                       "\t<CalibrationInterval>12 months</CalibrationInterval>", "</ServiceInfo>"}));
    // Unlike the XML text, the archive form holds all four names in fixed order, each followed by
    // its value, even when that value is empty.
    EXPECT_EQ(ArchiveBytes(info), Bytes()
                                      .Long(1)
                                      .Str("ProductionDate")
                                      .Str("")
                                      .Str("LastService")
                                      .Str("")
                                      .Str("LastCalibration")
                                      .Str("2024-02-03")
                                      .Str("CalibrationInterval")
                                      .Str("12 months")
                                      .b);
}

TEST(XmlSensorInfo, ArchiveFormOfTheIdentity) {
    // The text fields all differ, so a swapped pair would show in the bytes. The archive has the
    // number before the name, the reverse of the order given here.
    CXmlSensorInfo sensor("ID", "D", "Name", "No", "Ser", "Geo", "Vert", 7, TRUE);
    // The four settings do not lie together in the archive: 11 and 12 come before the protocol
    // version "6", while 13 and 500 follow after it.
    sensor.SetSettingA(11);
    sensor.SetSettingB(12);
    sensor.SetSettingC(13);
    sensor.SetSettingD(500);
    sensor.SetHasTimeOffset(TRUE);
    sensor.SetProcessingTime(2500);
    sensor.SetStatusCode(18);
    sensor.SetTimeOffset(-1.5);
    const std::vector<BYTE> expected = Bytes()
                                           .Str("ID")
                                           .Str("D")
                                           .Str("No")
                                           .Str("Name")
                                           .Str("Ser")
                                           .Long(1)
                                           .Str("Geo")
                                           .Str("Vert")
                                           .Long(7)
                                           .Long(11)
                                           .Long(12)
                                           .Str("6")
                                           .Long(1)
                                           .Long(13)
                                           .Long(500)
                                           .Long(1)     // struct version word
                                           .Long(2500)  // ProcessingTime
                                           .Long(18)    // StatusCode
                                           .Double(-1.5)
                                           .Long(0)          // parameters
                                           .Long(1).Long(0)  // version information
                                           .Long(1)
                                           .Str("ProductionDate").Str("")
                                           .Str("LastService").Str("")
                                           .Str("LastCalibration").Str("")
                                           .Str("CalibrationInterval").Str("")
                                           .Long(0)  // input parameters
                                           .b;
    EXPECT_EQ(ArchiveBytes(sensor), expected);
    CXmlSensorInfo loaded;
    ASSERT_TRUE(LoadBytes(loaded, expected));
    EXPECT_EQ(loaded.GetSettingD(), 500);
    EXPECT_EQ(loaded.GetSettingB(), 12);
    EXPECT_TRUE(loaded.HasTimeOffset());
    // Archiving the loaded sensor again must give the same bytes, which also covers the fields
    // without a check of their own.
    EXPECT_EQ(ArchiveBytes(loaded), expected);
}

TEST(XmlSensorInformation, ArchiveRoundTrip) {
    CXmlSensorInformation document;
    FillDocument(document);
    CXmlSensorInformation loaded;
    // The target starts with a sensor of its own, to show that loading replaces the content and
    // does not add to it.
    loaded.AddSensorInfo(new CXmlSensorInfo("OLD", "", "", "", "", "", "", -1, FALSE));
    ASSERT_TRUE(VarClassRoundTrip(document, loaded));
    EXPECT_EQ(loaded.FindSensorInfo("OLD"), nullptr);
    EXPECT_EQ(WriteChecked(loaded), ExpectedDocument());
    // The XML text drops the part below one second, so the exact time is compared here separately.
    EXPECT_EQ(loaded.GetTime(), document.GetTime());

    const std::vector<BYTE> bytes = ArchiveBytes(document);
    // The head: valid time status and the OLE date.
    ASSERT_GE(bytes.size(), 12u);
    // The 12 bytes are a 4-byte status followed by an 8-byte double.
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + 12),
              Bytes().Long(0).Double(document.GetTime()).b);
    // Tries each length from 0 up to one byte short of the whole, and each load must report
    // failure. Every attempt gets a new document, so nothing carries over from the one before.
    for (size_t n = 0; n < bytes.size(); ++n) {
        CXmlSensorInformation partial;
        EXPECT_FALSE(LoadBytes(partial, bytes, n)) << n;
    }
}

TEST(XmlSensorInformation, InvalidArchivedTimeIsWrittenAsTheDefaultTime) {
    CXmlSensorInformation document;
    // The time status is 1, so the date behind it is not used. The remaining values describe a
    // document without sensors or dependencies. Loading succeeds, and the bad time shows up just
    // in the written default.
    std::vector<BYTE> bytes = Bytes().Long(1).Double(1e300).Long(0).Long(1).Long(0).b;
    ASSERT_TRUE(LoadBytes(document, bytes));
    EXPECT_EQ(document.GetAttributes(FALSE), "Time=\"2001-01-01T00:00:00Z\"");
    // Here the status says valid, but 1e300 is far outside the range of OLE dates, which ends with
    // the year 9999. The writer must fall back to the same default time.
    bytes = Bytes().Long(0).Double(1e300).Long(0).Long(1).Long(0).b;
    ASSERT_TRUE(LoadBytes(document, bytes));
    EXPECT_EQ(document.GetAttributes(FALSE), "Time=\"2001-01-01T00:00:00Z\"");
}

TEST(XmlSensorDependencies, ArchiveForms) {
    CXmlSensorDependency dependency("D7", "Group");
    dependency.GetSensors().AddSensorID("A");
    // The description is stored with its name "Descr" in front, while the group ID and the sensor
    // ID are stored as bare values.
    EXPECT_EQ(ArchiveBytes(dependency),
              Bytes().Long(1).Str("D7").Long(1).Str("Descr").Str("Group").Long(1).Long(1).Str("A").b);
    CXmlSensorDependencies list;
    // The list gets an object of its own from the heap, because the dependency above lives on the
    // stack.
    auto* first = new CXmlSensorDependency("D7", "Group");
    first->GetSensors().AddSensorID("A");
    list.AddSensorDependency(first);
    CXmlSensorDependencies loaded;
    ASSERT_TRUE(VarClassRoundTrip(list, loaded));
    ASSERT_NE(loaded.FindSensorDependency("D7"), nullptr);
    EXPECT_EQ(loaded.FindSensorDependency("D7")->GetSensors().GetSensorID(0), "A");
    // Comparing the written text of both lists also covers the description, which has no check of
    // its own.
    EXPECT_EQ(WriteChecked(loaded), WriteChecked(list));
}

}  // namespace xmlsensorinfo_test
