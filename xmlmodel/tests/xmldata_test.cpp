// Data records and the Device root: writer bytes of a record as real-time output, the SensorData
// form under the writer flags, attachments, archive forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "common/tests/archive_test_util.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/tests/XmlLayoutTestUtil.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using layouttest::Doc;
using layouttest::WriteChecked;
using testutil::ArchiveBytes;
using testutil::Bytes;
using testutil::LoadBytes;
using testutil::VarClassRoundTrip;

namespace xmldata_test {

// Builds data records with fixed content, writes them alone or below a device root, and compares
// the XML and the archive bytes with literal expectations. The helpers up to FillDevice supply the
// common fixture: one moment in time, one sensor with three points, one session. The tests start
// from these or from an empty object, change settings or attachments, and pass the result to
// WriteChecked for text or to ArchiveBytes for the binary form. A record takes over the heap
// sensors added to it, so sensors on the stack must be removed again before it is destroyed, while
// a device merely points to its attachments.
CSystemTime RecordTime() {
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 5;
    st.wDay = 1;
    st.wHour = 12;
    return CSystemTime(st);
}

// One sensor with three parameters: a plain one, a Disabled one and a ForwardDisabled one with a
// status code.
CXmlSensorInfo* MakeSensor() {
    // The product name comes before the product number here, while the writer puts ProdNo first.
    // With -1 and FALSE at the end, NodeTypeID and IsVirtual stay out of the XML; sensor S9 below
    // passes 2 and TRUE and gets both.
    auto* sensor = new CXmlSensorInfo("S1", "Descr", "PN", "PNo", "SN", "", "", -1, FALSE);
    auto* temp = new CXmlPoint(0, "Temp", "", "", "", "", "");
    temp->SetValueText("21.5");
    sensor->GetParameters().AddParameter(temp);
    // The trailing TRUE disables the point. It has a value, yet no expected text of this fixture
    // contains a Point with ID 1.
    auto* disabled = new CXmlPoint(1, "Off", "", "", "", "", "", TRUE);
    disabled->SetValueText("9");
    sensor->GetParameters().AddParameter(disabled);
    // An empty description leaves the Descr attribute out, so the full form of this point starts
    // with ID="2" ForwardDisabled="true".
    auto* forward = new CXmlPoint(2, "", "", "", "", "", "");
    forward->SetForwardDisabled(TRUE);
    forward->SetValueText("7");
    forward->SetStatusCode(3);
    sensor->GetParameters().AddParameter(forward);
    return sensor;
}

// Returns void because ASSERT_EQ leaves through a plain return. A failed assertion therefore ends
// this helper but not the test that called it.
void FillRecord(CXmlData& record) {
    record.SetSessionInfo("SES-1", "GRP-1", "Group one");
    // The last argument is the actual interval. The specified interval is a separate field with
    // its own setter and is written as 0 when that setter isn't called.
    record.SetRecordInfo(42, RecordTime(), 10.0);
    record.SetSpecifiedInterval(10.0);
    ASSERT_EQ(record.AddSensorData(MakeSensor()), 0);
}

void FillDevice(CXmlDevice& device) {
    // Argument order: ID, product name, product number, serial number, description, session ID,
    // namespace. Neither the XML attributes nor the archive follow this order, so compare by value
    // when changing an expectation.
    device.SetDeviceInfo("4017-12", "Logger", "4017", "12", "Platform", "CFG-1", "http://host/RTOutSchema");
    // The device takes its time as finished text, while the record formats a CSystemTime. Both
    // Time elements look alike in the expected output but come from different sources.
    device.SetTimeText("2024-05-01T12:00:00.000Z");
}


// The full form, without flags. The device writes its own Time before the attached Data, and the
// record is indented one tab deeper than when written alone. The two blanks after "<Data" and the
// empty line before "</Data>" are part of the expected bytes.
TEST(XmlData, RecordInsideTheDeviceRoot) {
    CXmlData record;
    FillRecord(record);
    CXmlDevice device;
    FillDevice(device);
    // The record was declared before the device and is thus destroyed after it, so the stored
    // pointer stays valid for the device's whole life.
    device.SetAttachment(XML_DEVICE_DATA, &record);
    EXPECT_EQ(WriteChecked(device),
              Doc({"<Device ID=\"4017-12\" ProdName=\"Logger\" ProdNo=\"4017\" SerialNo=\"12\" Descr=\"Platform\" "
                   "DeviceType=\"Instrument\" SessionID=\"CFG-1\" xmlns=\"http://host/RTOutSchema\" ProtocolVer=\"6\">",
                   "\t<Time>2024-05-01T12:00:00.000Z</Time>",
                   "\t<Data  SessionID=\"SES-1\" GroupID=\"GRP-1\" GroupDescr=\"Group one\">",
                   "\t\t<Time>2024-05-01T12:00:00.000Z</Time>",
                   "\t\t<RecordNumber>42</RecordNumber>",
                   "\t\t<SensorData ID=\"S1\" Descr=\"Descr\" ProdNo=\"PNo\" ProdName=\"PN\" SerialNo=\"SN\" "
                   "ProtocolVer=\"6\">",
                   "\t\t\t<StatusCode>0</StatusCode>",
                   "\t\t\t<Parameters>",
                   "\t\t\t\t<Point ID=\"0\" Descr=\"Temp\">",
                   "\t\t\t\t\t<StatusCode>0</StatusCode>",
                   "\t\t\t\t\t<Value>21.5</Value>",
                   "\t\t\t\t</Point>",
                   "\t\t\t\t<Point ID=\"2\" ForwardDisabled=\"true\">",
                   "\t\t\t\t\t<StatusCode>3</StatusCode>",
                   "\t\t\t\t\t<Value>7</Value>",
                   "\t\t\t\t</Point>",
                   "\t\t\t</Parameters>",
                   "\t\t</SensorData>",
                   "\t\t<SpecifiedInterval>10</SpecifiedInterval>",
                   "\t\t<ActualInterval>10</ActualInterval>",
                   "",
                   "\t</Data>",
                   "</Device>"}));
}

// The same content as in the full form, reduced by two writer flags. Short attributes cut the
// sensor and the points down to their ID and drop the product data of the device, while Data keeps
// its three attributes. The other flag removes point 2 altogether, not just its marker.
TEST(XmlData, RealTimeOutputFlags) {
    CXmlData record;
    FillRecord(record);
    // This is a setting of the record, not a writer flag, but it reaches down to the sensor and
    // its points: both "StatusCode 0" lines of the full form disappear.
    record.SetOmitZeroStatus(TRUE);
    // Adds a line after ActualInterval. Records that never set the denominator write no such
    // element.
    record.SetRecordsDenominator(3);
    CXmlDevice device;
    FillDevice(device);
    device.SetAttachment(XML_DEVICE_DATA, &record);
    EXPECT_EQ(WriteChecked(device, XML_WRITE_SHORT_ATTRIBUTES | XML_WRITE_OMIT_FORWARD_DISABLED),
              Doc({"<Device ID=\"4017-12\" SessionID=\"CFG-1\" xmlns=\"http://host/RTOutSchema\" ProtocolVer=\"6\">",
                   "\t<Time>2024-05-01T12:00:00.000Z</Time>",
                   "\t<Data  SessionID=\"SES-1\" GroupID=\"GRP-1\" GroupDescr=\"Group one\">",
                   "\t\t<Time>2024-05-01T12:00:00.000Z</Time>",
                   "\t\t<RecordNumber>42</RecordNumber>",
                   "\t\t<SensorData ID=\"S1\">",
                   "\t\t\t<Parameters>",
                   "\t\t\t\t<Point ID=\"0\">",
                   "\t\t\t\t\t<Value>21.5</Value>",
                   "\t\t\t\t</Point>",
                   "\t\t\t</Parameters>",
                   "\t\t</SensorData>",
                   "\t\t<SpecifiedInterval>10</SpecifiedInterval>",
                   "\t\t<ActualInterval>10</ActualInterval>",
                   "\t\t<RecordsDenominator>3</RecordsDenominator>",
                   "",
                   "\t</Data>",
                   "</Device>"}));
}

// Covers what the common fixture leaves out: a sensor without parameters, a status code on the
// sensor itself, a time offset and system data. The record is written without a device, so its tag
// starts in the first column.
TEST(XmlData, SensorStatusTimeOffsetAndSystemData) {
    CXmlData record("S", "G", "D");
    record.SetRecordInfo(1, RecordTime(), 0.5);
    auto* sensor = new CXmlSensorInfo("S9", "", "", "", "", "", "", 2, TRUE);
    // A status other than zero is written although zero status codes are omitted further down.
    sensor->SetStatusCode(6);
    // This flag decides whether TimeOffset is written, not the value. The system data shows it
    // later: flag set, value untouched, and the element appears with 0.
    sensor->SetHasTimeOffset(TRUE);
    sensor->SetTimeOffset(1.25);
    record.AddSensorData(sensor);
    // A reference into the record, so what is added here becomes part of its output. With a
    // parameter in it, SystemData follows the sensors under its built-in ID and description; the
    // fixture records above, which leave it alone, write no such element.
    CXmlSystemData& system = record.GetSystemData();
    auto* battery = new CXmlPoint(100, "Battery", "", "V", "", "", "");
    battery->SetValueText("12.4");
    system.GetParameters().AddParameter(battery);
    record.SetOmitZeroStatus(TRUE);
    EXPECT_EQ(WriteChecked(record),
              Doc({"<Data  SessionID=\"S\" GroupID=\"G\" GroupDescr=\"D\">",
                   "\t<Time>2024-05-01T12:00:00.000Z</Time>",
                   "\t<RecordNumber>1</RecordNumber>",
                   "\t<SensorData ID=\"S9\" ProtocolVer=\"6\" NodeTypeID=\"2\" IsVirtual=\"true\">",
                   "\t\t<StatusCode>6</StatusCode>",
                   "\t\t<TimeOffset>1.25</TimeOffset>",
                   "\t\t<Parameters />",
                   "\t</SensorData>",
                   "\t<SystemData ID=\"SYSDATA-0\" Descr=\"System Parameters\">",
                   "\t\t<Parameters>",
                   "\t\t\t<Point ID=\"100\" Descr=\"Battery\" Unit=\"V\">",
                   "\t\t\t\t<Value>12.4</Value>",
                   "\t\t\t</Point>",
                   "\t\t</Parameters>",
                   "\t</SystemData>",
                   "\t<SpecifiedInterval>0</SpecifiedInterval>",
                   "\t<ActualInterval>0.5</ActualInterval>",
                   "",
                   "</Data>"}));
    // Without the omit flag the system data writes its zero status code, in short form its ID only.
    record.SetOmitZeroStatus(FALSE);
    system.SetHasTimeOffset(TRUE);
    const std::string text = WriteChecked(record, XML_WRITE_SHORT_ATTRIBUTES);
    // A fragment is enough here, but it must spell out the CR LF line ends itself.
    EXPECT_NE(text.find("\t<SystemData ID=\"SYSDATA-0\">\r\n\t\t<StatusCode>0</StatusCode>\r\n"
                        "\t\t<TimeOffset>0</TimeOffset>\r\n\t\t<Parameters>\r\n"),
              std::string::npos)
        << text;
}

// The points shrink to empty elements with neither StatusCode nor Value, but keep their
// attributes. The disabled point is still missing, so this flag doesn't bring it back.
TEST(XmlData, WriterStructureOnlyFlagLeavesValuesOut) {
    CXmlData record;
    FillRecord(record);
    const std::string text = WriteChecked(record, XML_WRITE_STRUCTURE_ONLY);
    EXPECT_NE(text.find("\t\t<Parameters>\r\n\t\t\t<Point ID=\"0\" Descr=\"Temp\" />\r\n"
                        "\t\t\t<Point ID=\"2\" ForwardDisabled=\"true\" />\r\n\t\t</Parameters>"),
              std::string::npos)
        << text;
}

TEST(XmlData, SensorsAreKeyedAndCanBeLentAndTakenBack) {
    CXmlData record;
    // Both sensors live on the stack and are destroyed before the record, so neither may still be
    // in it when its destructor runs.
    CXmlSensorInfo lent("L1", "", "", "", "", "", "", -1, FALSE);
    EXPECT_EQ(record.AddSensorData(&lent), 0);
    CXmlSensorInfo same("L1", "", "", "", "", "", "", -1, FALSE);
    // A different object with an ID already in use is refused, as is a null pointer. The record
    // keeps the first sensor, which the pointer comparison below confirms.
    EXPECT_EQ(record.AddSensorData(&same), -1);
    EXPECT_EQ(record.AddSensorData(nullptr), -1);
    EXPECT_EQ(record.FindSensorData("L1"), &lent);
    // The owner of the sensor takes it back before the record goes.
    record.RemoveAllChildren();
    EXPECT_EQ(record.GetSensorDataCount(), 0);
    EXPECT_EQ(record.FindSensorData("L1"), nullptr);
    // The ID is free again after the removal, so the sensor refused above is now accepted.
    EXPECT_EQ(record.AddSensorData(&same), 0);
    record.RemoveAllChildren();
}

// The archive is compared in two parts, head and tail, then loaded into a used record, and finally
// loaded from each shorter prefix.
TEST(XmlData, ArchiveFormAndRoundTrip) {
    CXmlData record;
    FillRecord(record);
    // Neither this setting nor the next one goes into the archive. Values other than the defaults
    // make that visible after loading.
    record.SetRecordsDenominator(4);
    record.SetOmitZeroStatus(TRUE);
    record.GetSystemData().GetParameters().AddParameter(new CXmlPoint(100, "Battery", "", "V", "", "", ""));

    const std::vector<BYTE> bytes = ArchiveBytes(record);
    // Three session texts, then the number of sensors.
    const std::vector<BYTE> head = Bytes().Str("SES-1").Str("GRP-1").Str("Group one").Long(1).b;
    // Guards the iterator arithmetic below, which would run past the end of a shorter archive.
    ASSERT_GT(bytes.size(), head.size());
    EXPECT_EQ(std::vector<BYTE>(bytes.begin(), bytes.begin() + head.size()), head);
    CXmlSensorInfo* sensor = record.GetSensorData(0);
    // After the sensor come the record number, the time, one Double for each of the two intervals
    // and the system data. Nested objects add exactly the bytes they produce when archived on
    // their own.
    const std::vector<BYTE> tail = Bytes()
                                       .Append(ArchiveBytes(*sensor))
                                       .Long(42)
                                       .Time(RecordTime())
                                       .Double(10.0)
                                       .Double(10.0)
                                       .Append(ArchiveBytes(record.GetSystemData()))
                                       .b;
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + head.size(), bytes.end()), tail);
    EXPECT_EQ(ArchiveBytes(record.GetSystemData()),
              Bytes()
                  .Str("SYSDATA-0")
                  .Str("System Parameters")
                  .Long(0)
                  .Long(1)
                  .Long(0)
                  .Double(0.0)
                  .Append(ArchiveBytes(record.GetSystemData().GetParameters()))
                  .b);

    CXmlData loaded;
    // The target is not empty on purpose: loading must replace its sensors, not add to them.
    loaded.AddSensorData(new CXmlSensorInfo("OLD", "", "", "", "", "", "", -1, FALSE));
    ASSERT_TRUE(VarClassRoundTrip(record, loaded));
    EXPECT_EQ(loaded.FindSensorData("OLD"), nullptr);
    EXPECT_EQ(loaded.GetRecordsDenominator(), 0);  // not archived
    EXPECT_FALSE(loaded.GetOmitZeroStatus());     // not archived
    // Brings the source to the state that the loaded record has. With the denominator still at 4,
    // its XML would have one line more and the comparison would fail.
    record.SetRecordsDenominator(0);
    record.SetOmitZeroStatus(FALSE);
    EXPECT_EQ(WriteChecked(loaded), WriteChecked(record));

    // The length n runs from 0 to one byte less than the full archive. A fresh record each time
    // keeps one failed load from influencing the next.
    for (size_t n = 0; n < bytes.size(); ++n) {
        CXmlData partial;
        EXPECT_FALSE(LoadBytes(partial, bytes, n)) << n;
    }
}

TEST(XmlData, ArchivedRecordKeepsSensorOrder) {
    CXmlData record;
    // The IDs are deliberately unsorted, so a container that orders by key would return A, B, C
    // and fail the test.
    for (const char* id : {"C", "A", "B"})
        record.AddSensorData(new CXmlSensorInfo(id, "", "", "", "", "", "", -1, FALSE));
    CXmlData loaded;
    ASSERT_TRUE(LoadBytes(loaded, ArchiveBytes(record)));
    ASSERT_EQ(loaded.GetSensorDataCount(), 3);
    EXPECT_EQ(loaded.GetSensorData(0)->GetID(), "C");
    EXPECT_EQ(loaded.GetSensorData(1)->GetID(), "A");
    EXPECT_EQ(loaded.GetSensorData(2)->GetID(), "B");

    // A sensor ID twice in an archive: the second is dropped.
    CXmlSensorInfo a("A", "", "", "", "", "", "", -1, FALSE);
    // Serves as a measure: its length is the part of an empty record's archive to skip, namely
    // three empty texts and a sensor count of 0.
    const std::vector<BYTE> emptyHead = Bytes().Str("").Str("").Str("").Long(0).b;
    CXmlData noSensors;
    const std::vector<BYTE> emptyRecord = ArchiveBytes(noSensors);
    std::vector<BYTE> withDuplicate =
        Bytes().Str("").Str("").Str("").Long(2).Append(ArchiveBytes(a)).Append(ArchiveBytes(a)).b;
    // Completes the hand-made archive with what follows the sensor list in an empty record. The
    // load succeeds only if the dropped sensor's bytes are consumed as well, as the remaining
    // fields would otherwise be read from the wrong position.
    withDuplicate.insert(withDuplicate.end(), emptyRecord.begin() + emptyHead.size(), emptyRecord.end());
    CXmlData twice;
    ASSERT_TRUE(LoadBytes(twice, withDuplicate));
    EXPECT_EQ(twice.GetSensorDataCount(), 1);
}

// The slot decides the position in the output, not the order of the calls: the attachments are set
// from last to first and still come out as Response, StatusCode, Notification, Nine. The device's
// own Time stands between Response and StatusCode.
TEST(XmlDevice, AttachmentsInWriteOrder) {
    CXmlDevice device;
    // An unfilled device still writes its four short attributes and an empty Time element.
    EXPECT_EQ(WriteChecked(device, XML_WRITE_SHORT_ATTRIBUTES),
              Doc({"<Device ID=\"\" SessionID=\"\" xmlns=\"\" ProtocolVer=\"6\">", "\t<Time />", "</Device>"}));
    FillDevice(device);
    CXmlElement to("To");
    CXmlElement response("Response");
    CXmlElementInt status("StatusCode", 41);
    CXmlElement notification("Notification");
    CXmlElement nine("Nine");
    device.SetAttachment(XML_DEVICE_SLOT9, &nine);
    device.SetAttachment(XML_DEVICE_NOTIFICATION, &notification);
    device.SetAttachment(XML_DEVICE_STATUS_CODE, &status);
    device.SetAttachment(XML_DEVICE_RESPONSE, &response);
    device.SetAttachment(XML_DEVICE_TO, &to);
    device.SetAttachment(99, &to);  // ignored
    const char* attributes =
        "<Device ID=\"4017-12\" SessionID=\"CFG-1\" xmlns=\"http://host/RTOutSchema\" ProtocolVer=\"6\">";
    // An addressee with neither text nor children is not written.
    EXPECT_EQ(WriteChecked(device, XML_WRITE_SHORT_ATTRIBUTES),
              Doc({attributes, "\t<Response />", "\t<Time>2024-05-01T12:00:00.000Z</Time>",
                   "\t<StatusCode>41</StatusCode>", "\t<Notification />", "\t<Nine />", "</Device>"}));
    // The element is changed after it was attached. The device reads it through the pointer when
    // writing, so no second SetAttachment is needed.
    to.SetValue("PC-1");
    EXPECT_EQ(WriteChecked(device, XML_WRITE_SHORT_ATTRIBUTES),
              Doc({attributes, "\t<To>PC-1</To>", "\t<Response />", "\t<Time>2024-05-01T12:00:00.000Z</Time>",
                   "\t<StatusCode>41</StatusCode>", "\t<Notification />", "\t<Nine />", "</Device>"}));
    // Drops the pointers and leaves the device's own fields as they are. The elements are stack
    // objects, so they must not be deleted here.
    device.ClearAttachments();
    EXPECT_EQ(WriteChecked(device, XML_WRITE_SHORT_ATTRIBUTES),
              Doc({attributes, "\t<Time>2024-05-01T12:00:00.000Z</Time>", "</Device>"}));
}

// The archive holds the raw characters; escaping happens only in the XML writer. Protocol version
// "6" and type "Instrument" were never set here but are archived as texts too, and the time is
// stored as a pair of element name and value.
TEST(XmlDevice, ArchiveFormAndEscaping) {
    CXmlDevice device;
    device.SetDeviceInfo("I&D", "P<N", "PNo", "S\"N", "Desc", "SES", "urn:x");
    device.SetTimeText("2024-05-01T12:00:00.000Z");
    const std::vector<BYTE> expected = Bytes()
                                           .Long(1)
                                           .Str("I&D")
                                           .Str("Desc")
                                           .Str("P<N")
                                           .Str("PNo")
                                           .Str("S\"N")
                                           .Str("6")
                                           .Str("Instrument")
                                           .Str("urn:x")
                                           .Str("SES")
                                           .Str("Time")
                                           .Str("2024-05-01T12:00:00.000Z")
                                           .b;
    EXPECT_EQ(ArchiveBytes(device), expected);
    CXmlDevice loaded;
    ASSERT_TRUE(VarClassRoundTrip(device, loaded));
    const std::string text = WriteChecked(loaded);
    EXPECT_EQ(text, WriteChecked(device));
    // In the attributes & becomes &amp;, < becomes &lt; and the double quote becomes &quot;. This
    // is checked on the loaded device, so the raw characters have survived the archive first.
    EXPECT_NE(text.find("ID=\"I&amp;D\" ProdName=\"P&lt;N\" ProdNo=\"PNo\" SerialNo=\"S&quot;N\""), std::string::npos);
    for (size_t n = 0; n < expected.size(); ++n) {
        CXmlDevice partial;
        EXPECT_FALSE(LoadBytes(partial, expected, n)) << n;
    }
}

}  // namespace xmldata_test
