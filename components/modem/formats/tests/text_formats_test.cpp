// The text, pseudo-binary and real-time XML formats and the collector export, on real
// data-output nodes and records handed out by a storage manager stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/ChannelFrame.h"
#include "common/FileUtils.h"
#include "components/modem/formats/ModemFormatFactory.h"
#include "components/modem/formats/ModemFormatPseudoBinary.h"
#include "components/modem/formats/ModemFormatText.h"
#include "components/modem/formats/ModemFormatXml.h"
#include "components/modem/formats/tests/FormatsTestSupport.h"

namespace text_formats_test {

using namespace formats_test_support;

// Drives the modem formats from a configuration node and a prepared record to the finished text,
// and compares the result with literals or with what an outside script unpacks from it. SetUp
// fills the sensor description and a record and hangs the record in the fake storage, from which
// GetDataString takes it. Node builds the matching configuration, which reaches a format through
// SetConfig, with the names and units following through SetMappedParametersMetaData. A test that
// needs other data puts its own record, or a null pointer, into the fake before it asks for text.
class TextFormats : public ::testing::Test {
protected:
    // Parameter 2 is described in m_Info and selected by Node but gets no value here, so the text
    // tests can tell an empty value from an unmapped one. Parameter 3 is described but not
    // selected, and must not turn up in their texts.
    void SetUp() override {
        AddSensor(m_Info, "AT-1", "Air & <sensor>",
                  {{1, "Air Temperature", "VT_R4", "DegC", "60"}, {2, "Count", "VT_I4", "", "10"},
                   {3, "Flag", "VT_BOOL", "", ""}, {4, "Total", "VT_UI4", "L", ""}});
        m_Record.SetTimeStamp(CSystemTime(Time(2024, 2, 1, 12, 34, 56)));
        m_Record.SetRecordNumber(17);
        auto* sensor = new CSensorDataValues("AT-1", 0, 0);
        sensor->SetParameterFloat(12.345f, 1, 0, 0);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UI4;
        // The value lies above the signed 32-bit maximum of 2147483647. A format that read it as
        // signed would print -294967296, so the expected 4000000000 proves the unsigned path.
        v.ulVal = 4000000000u;
        // The third argument is the status. The text tests expect the value to be written in spite
        // of the status 82.
        sensor->SetParameterValue(&v, 4, 82, 0);
        m_Record.Add(sensor);
        auto* system = new CSensorDataValues("SYSDATA-0", 0, 0);
        system->SetParameterFloat(12.5f, 0, 0, 0);
        m_Record.SetSystemParameters(system);
        // The fake gets a pointer to the fixture's own record, so changes a test makes to m_Record
        // later are seen by the next GetDataString without setting it again.
        m_Storage.fake->values = &m_Record;
    }

    // The node of a text protocol with data parameters 1, 2 (not in the record) and 4 of AT-1 and
    // system parameter 0.
    std::unique_ptr<CNodeConfigReader> Node(long protocol, bool alias, long modemType = 1) {
        // The order of the ids below is the order of the fields in the expected texts, and the
        // system parameter comes after them.
        auto node = DataOutputNode(protocol, modemType);
        SetInstanceCount(*node, "Data Parameters", 3);
        const int ids[] = {1, 2, 4};
        for (int i = 0; i < 3; ++i) {
            SetProperty(*node, "Data Parameters", "Sensor Source", "AT-1", i);
            SetProperty(*node, "Data Parameters", "Parameter Source", CString(std::to_string(ids[i])), i);
            // Only the first parameter gets an alias and a fixed number of decimals. The others
            // have an empty alias, for which the tests expect the name from m_Info, and -1
            // decimals, which leaves the value text as it is.
            if (alias) {
                SetProperty(*node, "Data Parameters", "Alias Name", i == 0 ? "Air" : "", i);
                SetProperty(*node, "Data Parameters", "Number of Decimals", i == 0 ? "1" : "-1", i);
            }
        }
        SetInstanceCount(*node, "System Parameters", 1);
        SetProperty(*node, "System Parameters", "Parameter Source", "0", 0);
        if (alias) {
            SetProperty(*node, "System Parameters", "Alias Name", "", 0);
            SetProperty(*node, "System Parameters", "Number of Decimals", "8", 0);
        }
        return node;
    }

    CXmlSensorInformation m_Info;
    CGroupDataValues m_Record;
    FakeStorageClient m_Storage;
};

TEST_F(TextFormats, OneLineWritesADelimiterBeforeEveryFieldWhateverItHolds) {
    // With alias FALSE neither the alias nor the decimals are set on the node, and the value is
    // expected as stored, 12.345.
    auto node = Node(20, false);
    CModemFormatOneLine format(&m_Storage.client);
    ASSERT_TRUE(format.SetConfig(node.get()));
    ASSERT_TRUE(format.SetMappedParametersMetaData(&m_Info));
    format.SetDeviceInfo("CFG", "4017", "12", "Logger", "Pier", "", "", "", "", "");
    CString text;

    // The node's defaults: product number, name, serial number, time, record number; no names or
    // units; the status switch is always off.
    ASSERT_TRUE(format.GetDataString(0, text));
    // Nine fields and eight tabs: five for the device and record, three data values and the system
    // value. Count has no value, so two tabs stand side by side and Total keeps its column.
    EXPECT_EQ(text.str(), "4017\t12\tLogger\t2024-02-01T12:34:56Z\t17\t12.345\t\t4000000000\t12.5");

    // Every switch on.
    for (const char* name : {"Include Device Product Description", "Include Parameter Name", "Include Parameter Unit"})
        SetProperty(*node, "Data Format Settings", name, "true");
    // The format is configured again because the properties changed after the first SetConfig, and
    // the metadata is handed over again because names and units are now part of the line.
    ASSERT_TRUE(format.SetConfig(node.get()));
    ASSERT_TRUE(format.SetMappedParametersMetaData(&m_Info));
    ASSERT_TRUE(format.GetDataString(0, text));
    // Each parameter now takes three fields: name, value and unit. Count has neither value nor
    // unit, which gives its name followed by three tabs before Total. Input Voltage and V are not
    // in m_Info; the format supplies them for system parameter 0.
    EXPECT_EQ(text.str(),
              "4017\t12\tLogger\tPier\t2024-02-01T12:34:56Z\t17\tAir Temperature\t12.345\tDegC\tCount\t\t\t"
              "Total\t4000000000\tL\tInput Voltage\t12.5\tV");

    // Every switch off and the first value empty: the line still has a field per value.
    for (const char* name : {"Include Device Product Number", "Include Device Product Name", "Include Device Serial Number",
                             "Include Device Product Description", "Include Record Time Stamp", "Include Record Number",
                             "Include Parameter Name", "Include Parameter Unit"})
        SetProperty(*node, "Data Format Settings", name, "false");
    // The sensor stays in the record but loses its values, so all three data fields become empty
    // while the system value is untouched.
    m_Record.Lookup("AT-1")->GetParameters().RemoveAll();
    ASSERT_TRUE(format.SetConfig(node.get()));
    ASSERT_TRUE(format.GetDataString(0, text));
    // Four fields need three tabs. A rule that wrote a delimiter only after some text had been
    // written would drop the leading ones and shift 12.5 into the first column.
    EXPECT_EQ(text.str(), "\t\t\t12.5");
    // There were three successful GetDataString calls on this object, and the SetConfig calls
    // between them must not reset the count.
    EXPECT_EQ(format.GetOutputCounter(), 3);
}

TEST_F(TextFormats, SmsTextLinesWithAliasDecimalsEmptyValuesAndSiteText) {
    auto node = Node(60, true);
    CModemFormatSiteText format(&m_Storage.client);
    ASSERT_TRUE(format.SetConfig(node.get()));
    ASSERT_TRUE(format.SetMappedParametersMetaData(&m_Info));
    CString text;
    ASSERT_TRUE(format.GetDataString(0, text));
    // The date is written day first. The alias Air replaces the parameter name and its one decimal
    // turns 12.345 into 12.3. An empty value keeps its line with the name and colon, but loses the
    // unit and the second space.
    EXPECT_EQ(text.str(), "01.02.2024 12:34:56\nAir:  12.3 DegC\nCount: \nTotal:  4000000000 L\nInput Voltage:  12.5 V\n");
    // A text that is not a number is formatted as 0 when decimals are asked for.
    EXPECT_EQ(CModemFormatSiteText::FormatDecimals("true", 2).str(), "0.00");
    // The number passes through single precision. Floats of this size lie 8 apart, so 123456789
    // becomes its nearest neighbour 123456792. Changing the calculation to double would change
    // this output.
    EXPECT_EQ(CModemFormatSiteText::FormatDecimals("123456789", 0).str(), "123456792");
    EXPECT_EQ(CModemFormatSiteText::FormatDecimals("1.5", -1).str(), "1.5");

    // The ninth text is empty and yields no line, so the site text has a line only for what is
    // filled in. The lines also follow an order of their own, with the owner before the location.
    format.SetDeviceInfo("CFG", "4017", "12", "Logger", "Pier", "59.9, 10.7", "Harbour", "Port authority", "", "2 m");
    EXPECT_EQ(format.GetSiteInfoText().str(),
              "Owner: Port authority\nLocation: Harbour\nGeographic Position: 59.9, 10.7\nVertical Position: 2 m\n");

    // A record that cannot be had: FALSE, an empty text.
    m_Storage.fake->values = nullptr;
    // The text still holds the previous message at this point, so the check below proves that a
    // failed call clears it and a caller cannot send old data by mistake.
    EXPECT_FALSE(format.GetDataString(0, text));
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(TextFormats, PseudoBinaryMessageMatchesTheHandPackedVectorAndKeepsItsHistory) {
    CModemFormatPseudoBinary format(&m_Storage.client);
    // SetConfig is not used here: the parameters are mapped by hand, and the message follows this
    // order, with 5 before 4. Parameter 5 is not in the record and stands for the empty value.
    format.AddMappedParameter("AT-1", 1);
    format.AddMappedParameter("AT-1", 2);
    format.AddMappedParameter("AT-1", 3);
    format.AddMappedParameter("AT-1", 5);
    format.AddMappedParameter("AT-1", 4);
    CGroupDataValues record;
    record.SetTimeStamp(CSystemTime::GetDefaultTime());
    record.SetRecordNumber(1);
    auto* sensor = new CSensorDataValues("AT-1", 0, 0);
    sensor->SetParameterFloat(0.0f, 1, 82, 0);
    // One VARIANT is refilled for parameters 2, 3 and 4. The type has to be set along with the
    // matching union member, and the expected message holds only if each call takes the value
    // before the next assignment.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = -2;
    sensor->SetParameterValue(&v, 2, 0, 0);
    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    sensor->SetParameterValue(&v, 3, 0, 0);
    v.vt = VT_UI4;
    v.ulVal = 0xFFFFFFFFu;
    sensor->SetParameterValue(&v, 4, 0, 0);
    record.Add(sensor);
    m_Storage.fake->values = &record;

    CString first, text;
    // The counter belongs to the format object and advances with each message, even for the same
    // record. The first message is made only to bring the counter to 1 for the packed vector.
    ASSERT_TRUE(format.GetDataString(0, first));  // counter 0
    ASSERT_TRUE(format.GetDataString(0, text));   // counter 1
    // Packed by hand from the layout: counter 1, record number 1, the default time (OLE date
    // 36892.0), a float 0.0 of status 82 ("T"), -2 as VT_I2, TRUE, an empty value ("~") and
    // 0xFFFFFFFF as VT_UI4 (its six-bit values of 63 written as "?"), then the CRC.
    EXPECT_EQ(text.str(), "A@P@@@@@A@@@@@@@@H@Cxd@@P@@@@AT@@@@@dO{?nO~lO????|kkl");
    // The length counts the characters of the finished text, the CRC included.
    EXPECT_EQ(format.GetMessageLength(), 53);

    // History of two: the oldest goes.
    for (LONG number : {7, 8, 9}) {
        // The record number is the key under which a message is found again, so each message made
        // here can be asked for by 7, 8 or 9.
        record.SetRecordNumber(number);
        ASSERT_TRUE(format.GetDataString(0, text));
    }
    EXPECT_TRUE(format.GetRecordFromHistory(9, text));
    // Record 1 was sent twice, and the lookup must return the later message. It is still found
    // after 7, 8 and 9; dropping old messages is checked in the next test, with a size taken from
    // the node.
    EXPECT_TRUE(format.GetRecordFromHistory(1, text));
    EXPECT_EQ(text.str().substr(0, 9), "A@P@@@@@A");  // the newest message of record 1
    // No message was made for record 0, so the lookup must fail and not return some other message.
    EXPECT_FALSE(format.GetRecordFromHistory(0, text));
    EXPECT_TRUE(format.ClearRecordHistory());
    EXPECT_FALSE(format.GetRecordFromHistory(9, text));
}

TEST_F(TextFormats, PseudoBinaryHistorySizeFromTheNode) {
    auto node = Node(10, false, 60);  // the modem type whose node has a history size
    SetProperty(*node, "Data Output", "Record History Size", "2");
    CModemFormatPseudoBinary format(&m_Storage.client);
    ASSERT_TRUE(format.SetConfig(node.get()));
    CString text;
    // Three messages go into a history of two, so 7 is pushed out when 9 arrives, and 8 and 9
    // remain.
    for (LONG number : {7, 8, 9}) {
        m_Record.SetRecordNumber(number);
        ASSERT_TRUE(format.GetDataString(0, text));
    }
    EXPECT_FALSE(format.GetRecordFromHistory(7, text));
    EXPECT_TRUE(format.GetRecordFromHistory(8, text));
    EXPECT_TRUE(format.GetRecordFromHistory(9, text));
}

// Unpacks a real-time frame: CRC, type-2 payload (Base64, zlib), inner type-1 frame with its CRC,
// and the document through xmllint.
const char* const kFrameDecoder = R"PY(
import sys, base64, zlib, subprocess
def crc16(data):
    c = 0xFFFF
    for b in data:
        c ^= b
        for _ in range(8): c = (c >> 1) ^ 0x8408 if c & 1 else c >> 1
    return c
def frame(s):
    assert s.startswith(b"{{++!!") and s.endswith(b"!!--}}"), s[:20]
    inner = s[6:-6]
    body, crc = inner[:-4], inner[-4:]
    assert int(crc, 16) == crc16(body), "crc"
    number, ftype, length = int(body[0:4], 16), int(body[4:5], 16), int(body[5:10], 16)
    payload = body[10:]
    assert len(payload) == length, "length"
    return number, ftype, payload
s = sys.stdin.buffer.read()
number, ftype, payload = frame(s)
print("outer.number=%d" % number); print("outer.type=%d" % ftype)
if ftype == 2:
    assert payload[0:1] == b"1"
    length = int(payload[1:7], 16)
    raw = zlib.decompress(base64.b64decode(payload[7:]))
    assert len(raw) == length, "inner length"
    number, ftype, payload = frame(raw)
    print("inner.number=%d" % number); print("inner.type=%d" % ftype)
r = subprocess.run(["xmllint", "--noout", "-"], input=payload, capture_output=True)
print("xmllint=%d" % r.returncode); print("xmllint.err=%s" % r.stderr.decode().replace("\n", " "))
r = subprocess.run(["xmllint", "--xpath", "string(//*[local-name()='Data']/*[local-name()='RecordNumber'])", "-"],
                   input=payload, capture_output=True)
print("recordnumber=%s" % r.stdout.decode())
print("hasprodname=%d" % (b"ProdName=" in payload))
print("descr=%d" % (b'Descr="Pier &amp; &lt;dock>"' in payload))
)PY";

TEST_F(TextFormats, RealTimeXmlFrameUnpacksToAValidDocument) {
    auto node = DataOutputNode(0);
    SetProperty(*node, "Data Format Settings", "Enable Compression", "true");
    CModemFormatXml format(&m_Storage.client);
    ASSERT_TRUE(format.SetConfig(node.get()));
    // The description holds characters that XML reserves. The script looks for them in escaped
    // form, and xmllint would reject the document if they were written raw.
    format.SetDeviceInfo("CFG-1", "4017", "12", "Logger", "Pier & <dock>", "", "", "", "", "");
    CXmlData record("S1", "G1", "Group & one");
    record.SetRecordInfo(42, CSystemTime(Time(2024, 2, 1, 12, 0, 0)), 60.0);
    auto* sensor = new CXmlSensorInfo("AT-1", "Air <&>", "P", "1", "2", "", "", 0, FALSE);
    auto* point = new CXmlPoint(1, "Air Temperature", "VT_R4", "DegC", "", "", "");
    point->SetValueText("12.5");
    sensor->GetParameters().AddParameter(point);
    record.AddSensorData(sensor);
    // The XML format takes its data from the fake's record pointer, not from the values pointer
    // that SetUp fills for the other formats.
    m_Storage.fake->record = &record;

    CString text;
    ASSERT_TRUE(format.GetDataString(0, text));
    // The script checks markers, CRC and lengths with assertions. When one fails it stops before
    // printing what follows, so a broken frame shows up below as missing values.
    auto d = RunPython(kFrameDecoder, text.str());
    EXPECT_EQ(d["outer.type"], "2");
    EXPECT_EQ(d["outer.number"], "0");
    EXPECT_EQ(d["inner.type"], "1");
    // The compressed frame wraps a complete plain frame, and both carry the same message number.
    EXPECT_EQ(d["inner.number"], "0");
    EXPECT_EQ(d["xmllint"], "0") << d["xmllint.err"];
    EXPECT_EQ(d["recordnumber"], "42");
    EXPECT_EQ(d["hasprodname"], "1");
    EXPECT_EQ(d["descr"], "1");
    EXPECT_EQ(format.GetRecordNumber(), 42);

    // Plain, reduced frame: the message number goes on; the short attribute set has no ProdName.
    SetProperty(*node, "Data Format Settings", "Enable Compression", "false");
    SetProperty(*node, "Data Format Settings", "Reduced Data XML", "true");
    ASSERT_TRUE(format.SetConfig(node.get()));
    ASSERT_TRUE(format.GetDataString(0, text));
    d = RunPython(kFrameDecoder, text.str());
    EXPECT_EQ(d["outer.type"], "1");
    // The second message gets number 1: configuring the format again must not restart the
    // numbering.
    EXPECT_EQ(d["outer.number"], "1");
    EXPECT_EQ(d["xmllint"], "0") << d["xmllint.err"];
    EXPECT_EQ(d["hasprodname"], "0");
    EXPECT_EQ(format.GetWriteFlags(), 2 + 4 + 64);

    // The frame header of a known payload.
    CByteBuffer payload(0), out(0), packed(0);
    // 672 is 0x2A0. The header is the six marker characters, the message number 5 as 0005, the
    // type 1 and the length as the five digits 002A0, which makes the 16 characters compared
    // below.
    std::string bytes(672, 'x');
    payload.Append(reinterpret_cast<const BYTE*>(bytes.data()), 672);
    ASSERT_TRUE(BuildChannelFrame(payload.GetData(), payload.GetLength(), 5, 1, FALSE, out, packed));
    EXPECT_EQ(out.ToString().str().substr(0, 16), "{{++!!00051002A0");
}

// A file that cannot be opened gives an empty string, which the export test uses to show that a
// document was not written. Binary mode keeps the line ends, so the content can be compared byte
// for byte.
std::string ReadFile(const CString& devicePath) {
    std::ifstream in(platform::DevicePathToHost(devicePath), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* const kXmlLint = R"PY(
import sys, subprocess
for i, path in enumerate(sys.stdin.read().split("\n")):
    if not path: continue
    r = subprocess.run(["xmllint", "--noout", path], capture_output=True)
    print("doc%d=%d %s" % (i, r.returncode, r.stderr.decode().replace("\n", " ")))
)PY";

TEST_F(TextFormats, CollectorExportWritesWellFormedDocumentsUnderASafeName) {
    auto node = Node(20, false);
    SetProperty(*node, "Data Format Settings", "Include Parameter Name", "true");
    CModemFormatOneLine format(&m_Storage.client);
    ASSERT_TRUE(format.SetConfig(node.get()));
    ASSERT_TRUE(format.SetMappedParametersMetaData(&m_Info));
    format.SetDeviceInfo("CFG", "4017", "12", "Logger & <co>", "Pier", "", "", "", "", "");
    // The name holds a parent directory, both kinds of slash and XML characters, so it tests the
    // file name and the escaping inside the document at once.
    const CString name = "..\\Modem/1 & <a>";
    ASSERT_TRUE(format.ExportCollectorSetup("MODEM-1", name, &m_Info,
                                            "\t\t<ConnectionMethod>SerialPort</ConnectionMethod>\r\n"));
    const CString safe = CModemFormatBase::MakeSafeFileName(name);
    // Dots, slashes and angle brackets each become an underscore, while the ampersand and the
    // spaces stay. Without this the name would lead out of the card's directory.
    EXPECT_EQ(safe.str(), "___Modem_1 & _a_");
    const CString formatPath = "\\SD Card\\" + safe + " Seadesk Format.xml";
    const CString connectionPath = "\\SD Card\\" + safe + " Seadesk Connection.xml";
    const std::string formatDoc = ReadFile(formatPath), connectionDoc = ReadFile(connectionPath);
    ASSERT_FALSE(formatDoc.empty());
    ASSERT_FALSE(connectionDoc.empty());
    auto d = RunPython(kXmlLint, platform::DevicePathToHost(formatPath) + "\n" +
                                     platform::DevicePathToHost(connectionPath) + "\n");
    // The script prints the exit code, a space and the error output, so "0 " with its trailing
    // space means success and no message at all.
    EXPECT_EQ(d["doc0"], "0 ");
    EXPECT_EQ(d["doc1"], "0 ");
    // Inside the document the connection keeps the original name, only escaped. The replaced
    // characters concern the file name alone.
    EXPECT_NE(connectionDoc.find("<ConnectionName>..\\Modem/1 &amp; &lt;a&gt;</ConnectionName>"), std::string::npos);
    EXPECT_NE(connectionDoc.find("<Description>Air &amp; &lt;sensor&gt;</Description>"), std::string::npos);
    // Three data parameters and one system parameter make four channels.
    EXPECT_NE(connectionDoc.find("<NumberOfActiveChannels>4</NumberOfActiveChannels>"), std::string::npos);
    EXPECT_NE(connectionDoc.find("<SensorId>SYSDATA-0</SensorId>"), std::string::npos);
    EXPECT_EQ(connectionDoc, format.GetLastConnectionDocument().str());
    // Three parameters of one sensor give one sensor entry.
    size_t sensors = 0;
    // The closing bracket in the search text keeps SensorId elements out of the count. The two
    // entries expected are AT-1 and SYSDATA-0.
    for (size_t at = connectionDoc.find("<Sensor>"); at != std::string::npos; at = connectionDoc.find("<Sensor>", at + 1))
        ++sensors;
    EXPECT_EQ(sensors, 2u);
    // Parts: the device fields, then per parameter name and value, a delimiter between each.
    EXPECT_NE(formatDoc.find("<DataPart>DeviceProductNumber</DataPart>"), std::string::npos);
    const size_t first = formatDoc.find("<DataPart>DeviceProductNumber</DataPart>");
    // The search starts one character on so that it does not find the first part again. Equal
    // positions mean that the first delimiter comes directly after the product number.
    EXPECT_EQ(formatDoc.find("<DataPart>", first + 1), formatDoc.find("<DataPart>DataDelimiter</DataPart>"));

    // The pseudo-binary export writes only the connection document, with the fixed format ID.
    CModemFormatPseudoBinary binary(&m_Storage.client);
    ASSERT_TRUE(binary.ExportCollectorSetup("MODEM-2", "Binary", &m_Info, ""));
    EXPECT_TRUE(ReadFile("\\SD Card\\Binary Seadesk Format.xml").empty());
    const std::string binaryDoc = ReadFile("\\SD Card\\Binary Seadesk Connection.xml");
    EXPECT_NE(binaryDoc.find("<IsBinary>true</IsBinary>"), std::string::npos);
    EXPECT_NE(binaryDoc.find("<DataFormatId>76a74415-24b3-47f6-98eb-0adf7c8a42ce</DataFormatId>"), std::string::npos);

    // A write that fails is reported.
    ASSERT_TRUE(CreateDirectoryPath("\\SD Card\\Blocked Seadesk Connection.xml"));
    // A directory now occupies the document's path, so the file cannot be opened for writing. Only
    // the connection name differs from the call that succeeded above.
    EXPECT_FALSE(binary.ExportCollectorSetup("MODEM-2", "Blocked", &m_Info, ""));
}

TEST_F(TextFormats, FactoryMakesTheFormatOfEachDataProtocol) {
    for (LONG protocol : {0L, 10L, 20L, 30L, 40L, 41L, 60L}) {
        std::unique_ptr<CModemFormatBase> format(CreateModemFormat(protocol, &m_Storage.client));
        EXPECT_NE(format, nullptr) << protocol;
    }
    // A protocol number with no format gives a null pointer and not some default format, so a
    // caller has to check the result.
    EXPECT_EQ(CreateModemFormat(55, &m_Storage.client), nullptr);
}

}  // namespace text_formats_test
