// The NMEA sentence output on a real data-output node: every sentence it makes read back by
// python3's pynmea2 with the checksum checked, the sentence rules (layers, references, units,
// switches, the proprietary sentence), and the unit conversions the NMEA and AIS formats share.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "common/NmeaSentence.h"
#include "components/modem/formats/ModemFormatFactory.h"
#include "components/modem/formats/ModemFormatNmea.h"
#include "components/modem/formats/tests/FormatsTestSupport.h"

namespace nmea_format_test {

using namespace formats_test_support;

// Reads sentences (one a line) and prints per sentence "n.type=", "n.talker=", "n.data=" (fields
// joined by "|") or "n.error=" for one pynmea2 refuses. CUR is not among pynmea2's sentences: it
// is declared here from the sentence's field list, so its frame and checksum are still pynmea2's.
const char* const kReader = R"PY(
import sys, pynmea2
class CUR(pynmea2.TalkerSentence):
    fields = (("Validity", "validity"), ("Data set", "data_set"), ("Layer", "layer"), ("Depth", "depth", float),
              ("Direction", "direction", float), ("Direction reference", "direction_reference"),
              ("Speed", "speed", float), ("Reference depth", "reference_depth", float), ("Heading", "heading"),
              ("Heading reference", "heading_reference"), ("Speed reference", "speed_reference"))
text = sys.stdin.buffer.read().decode("latin-1")
assert text.endswith("\r\n") or text == "", "no CR LF at the end"
for n, line in enumerate(l for l in text.split("\r\n") if l):
    try:
        m = pynmea2.parse(line, check=True)
    except Exception as e:
        print("%d.error=%s" % (n, type(e).__name__)); continue
    print("%d.type=%s" % (n, type(m).__name__))
    print("%d.talker=%s" % (n, getattr(m, "talker", "") or getattr(m, "manufacturer", "")))
    print("%d.data=%s" % (n, "|".join(m.data)))
print("count=%d" % len([l for l in text.split("\r\n") if l]))
)PY";

// One sentence as pynmea2 sees it: type is the name of the parsed class, talker falls back to the
// manufacturer for a proprietary sentence, and data holds the fields after the sentence name
// joined by "|", so an empty field shows as two bars side by side.
struct Sentence {
    std::string type, talker, data;
};

// Runs kReader over the text and turns its "n.key=value" lines back into a list in sentence order.
// Problems are reported with EXPECT rather than ASSERT because a function that returns a value
// can't use ASSERT; callers must therefore check the size before they index the result.
std::vector<Sentence> ReadWithPynmea2(const CString& text) {
    auto out = RunPython(kReader, text.str());
    std::vector<Sentence> sentences;
    // The script prints count last, so a script that stopped early, for example at its CR LF
    // assertion, leaves no count. The -1 then fails the check below with the output as its message
    // and skips the loop.
    const int count = std::stoi(out.count("count") ? out["count"] : "-1");
    EXPECT_GE(count, 0) << out["_output"];
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(out.count(n + ".error"), 0u) << "sentence " << i << ": " << out[n + ".error"] << "\n" << text.str();
        // A refused sentence still gets an entry, without type, talker or data, so that position i
        // keeps meaning sentence i of the text.
        sentences.push_back({out[n + ".type"], out[n + ".talker"], out[n + ".data"]});
    }
    return sentences;
}

// The sentence bodies of a text of framed sentences, each checked by our own splitter.
std::vector<std::string> Bodies(const CString& text) {
    std::vector<std::string> bodies;
    std::stringstream stream(text.str());
    std::string line;
    // getline cuts at LF only, so the CR of each CR LF ending must still be the last character
    // here; it is checked and then dropped before the checksum is verified.
    while (std::getline(stream, line)) {
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\r');
        line.pop_back();
        EXPECT_TRUE(VerifyNmeaChecksum(line.c_str())) << line;
        // Drops the start character and the three characters of "*hh": "$abc*60" has 7 characters,
        // so substr(1, 3) gives "abc". Tests can then compare bodies without spelling out
        // checksums.
        bodies.push_back(line.substr(1, line.size() - 4));
    }
    return bodies;
}

// Supplies one weather record, the matching sensor description and a node that maps them to all
// seven sentences. Tests take Node(), alter its properties and feed it to a format that reads the
// record through m_Storage.
class NmeaFormat : public ::testing::Test {
protected:
    // The units are chosen so that many values must be converted on the way out: DegF to Celsius,
    // mm to metres, cm/s to knots and hPa to bar. The parameter ids in this table are the ones
    // used for the values below and in Map calls.
    void SetUp() override {
        AddSensor(m_Info, "MET-1", "Weather & water",
                  {{1, "Wind Speed", "VT_R4", "m/s", "60"},
                   {2, "Wind Direction", "VT_R4", "Deg", "360"},
                   {3, "Water Temperature", "VT_R8", "DegF", "100"},
                   {4, "Pressure", "VT_R8", "hPa", "1100"},
                   {5, "Humidity", "VT_R4", "%", "100"},
                   {6, "Salinity", "VT_R4", "PSU", "40"},
                   {7, "Depth", "VT_R4", "mm", "100000"},
                   {8, "Current Speed", "VT_R4", "cm/s", "500"},
                   {9, "Current Direction", "VT_R4", "Deg.M", "360"},
                   {10, "Count", "VT_I4", "", ""},
                   {11, "Heading", "VT_R4", "Deg", "360"},
                   {12, "Broken", "VT_R4", "m/s", "60"}});
        m_Record.SetTimeStamp(CSystemTime(Time(2024, 2, 1, 12, 34, 56)));
        // Read back through GetRecordNumber() in the rules test to show that the record was
        // applied even when no sentence came out.
        m_Record.SetRecordNumber(5);
        auto* sensor = new CSensorDataValues("MET-1", 0, 0);
        sensor->SetParameterFloat(5.0f, 1, 0, 0);
        // Status 16 here and 82 on the pressure are non-zero codes that still count as usable, so
        // both values must appear in the sentences just like those with status 0.
        sensor->SetParameterFloat(270.0f, 2, 16, 0);
        // (53.6 - 32) * 5 / 9 = 12, a round Celsius value that is easy to recognise in MTW and
        // XDR.
        sensor->SetParameterDouble(53.6, 3, 0, 0);
        sensor->SetParameterDouble(1013.25, 4, 82, 0);
        sensor->SetParameterFloat(81.5f, 5, 0, 0);
        sensor->SetParameterFloat(35.25f, 6, 0, 0);
        sensor->SetParameterFloat(12500.0f, 7, 0, 0);
        // 50 cm/s is 0.5 m/s, and 0.5 * 1.943844 = 0.971922 knots, the speed expected in CUR.
        sensor->SetParameterFloat(50.0f, 8, 0, 0);
        sensor->SetParameterFloat(45.0f, 9, 0, 0);
        sensor->SetParameterLong(-42, 10, 0, 0);
        sensor->SetParameterFloat(123.5f, 11, 0, 0);
        sensor->SetParameterFloat(7.0f, 12, 1, 0);  // status 1: not usable
        m_Record.Add(sensor);
        auto* system = new CSensorDataValues("SYSDATA-0", 0, 0);
        // System parameter 0 serves two sentences: as the voltage group of XDR, labelled
        // SYSDATA-0:0, and as the last field of the proprietary one.
        system->SetParameterFloat(12.0f, 0, 0, 0);
        m_Record.SetSystemParameters(system);
        // The fake storage holds a plain pointer to the fixture's record. A test can set it to
        // null to play the case of no record.
        m_Storage.fake->values = &m_Record;
    }

    // Writes the pair of properties "<name> Sensor" and "<name> Parameter" that map one
    // measurement. A negative parameter writes sensor "0" with parameter "-1", which means
    // unmapped, so the same call can also undo an earlier mapping. The instance selects the copy
    // of a repeated category, such as a current layer.
    static void Map(CNodeConfigReader& node, const char* category, const char* name, int parameter, int instance = 0) {
        SetProperty(node, category, (std::string(name) + " Sensor").c_str(), parameter < 0 ? "0" : "MET-1", instance);
        SetProperty(node, category, (std::string(name) + " Parameter").c_str(), CString(std::to_string(parameter)),
                    instance);
    }

    // Every sentence mapped: three current layers of which only layer 1 has data, every XDR
    // measurement, and a proprietary sentence of two data parameters (the second unusable) and
    // system parameter 0.
    std::unique_ptr<CNodeConfigReader> Node() {
        // 30 is also the format type given to CreateModemFormat, so node and format have to agree
        // on it.
        auto node = DataOutputNode(30);
        SetProperty(*node, "Water Current Reference (CUR)", "Reference Depth", "2.5");
        // Speed reference 1 comes out as W at the end of CUR and heading reference 0 as T; the
        // rules test goes through other values.
        SetProperty(*node, "Water Current Reference (CUR)", "Speed Reference", "1");
        SetProperty(*node, "Water Current Reference (CUR)", "Heading Reference", "0");
        Map(*node, "Water Current Reference (CUR)", "Heading", 11);
        SetInstanceCount(*node, "Water Current Layers (CUR)", 3);
        // The depths become 1, 5 and 9. Layers 0 and 2 get a depth but no mapped speed or
        // direction, so only the one at 5 yields a sentence.
        for (int i = 0; i < 3; ++i) {
            SetProperty(*node, "Water Current Layers (CUR)", "Current Depth", CString(std::to_string(4 * i + 1)), i);
            Map(*node, "Water Current Layers (CUR)", "Current Speed", i == 1 ? 8 : -1, i);
            Map(*node, "Water Current Layers (CUR)", "Current Direction", i == 1 ? 9 : -1, i);
        }
        SetProperty(*node, "Depth (DPT)", "Offset from Transducer", "0.5");
        Map(*node, "Depth (DPT)", "Depth", 7);
        Map(*node, "Water Temperature (MTW)", "Water Temperature", 3);
        Map(*node, "Wind Direction and Speed (MWD)", "Wind Speed", 1);
        Map(*node, "Wind Direction and Speed (MWD)", "Wind Direction", 2);
        SetProperty(*node, "Wind Direction and Speed (MWD)", "Wind Direction Reference", "0");
        Map(*node, "Wind Speed and Angle (MWV)", "Wind Speed", 1);
        Map(*node, "Wind Speed and Angle (MWV)", "Wind Angle", 2);
        // Unit 1 selects m/s, so MWV carries the 5.0 unconverted, while MWD, whose unit is not set
        // here, gives the same wind as 5 * 1.943844 = 9.719220 knots.
        SetProperty(*node, "Wind Speed and Angle (MWV)", "Wind Speed Output Unit", "1");
        const char* xdr = "Transducer Measurements (XDR)";
        Map(*node, xdr, "Temperature", 3);
        Map(*node, xdr, "Pressure", 4);
        Map(*node, xdr, "Humidity", 5);
        Map(*node, xdr, "Salinity", 6);
        // Parameter 10 has an empty unit, which is why the generic XDR group shows an empty unit
        // field between its value and its name.
        Map(*node, xdr, "Generic", 10);
        SetProperty(*node, xdr, "Include System Voltage", "true");
        SetInstanceCount(*node, "Proprietary Data Parameters", 2);
        SetProperty(*node, "Proprietary Data Parameters", "Sensor Source", "MET-1", 0);
        SetProperty(*node, "Proprietary Data Parameters", "Parameter Source", "10", 0);
        SetProperty(*node, "Proprietary Data Parameters", "Sensor Source", "MET-1", 1);
        // Parameter 12 carries status 1, so this mapping is valid but its value can't be used: its
        // place in the sentence stays, empty.
        SetProperty(*node, "Proprietary Data Parameters", "Parameter Source", "12", 1);
        SetInstanceCount(*node, "Proprietary System Parameters", 1);
        SetProperty(*node, "Proprietary System Parameters", "Parameter Source", "0", 0);
        return node;
    }

    // Only the named sentence switched on.
    static void EnableOnly(CNodeConfigReader& node, const char* sentence) {
        // All seven switches are written on each call, so nothing enabled by an earlier call
        // survives. A name outside the list, such as "none", switches everything off.
        for (const char* s : {"CUR", "DPT", "MTW", "MWD", "MWV", "XDR", "Proprietary"})
            SetProperty(node, "Data Output", (std::string(s) + " Sentence Enabled").c_str(),
                        std::string(s) == sentence ? "true" : "false");
    }

    // Builds a new format per call, so the result depends on the node as it stands now and not on
    // an earlier configuration. The order matters: SetConfig creates the mappings, the metadata
    // then gives them the units that conversions rely on, and only then is the text requested. An
    // empty result means that no sentence was produced although GetDataString succeeded.
    std::vector<std::string> Run(CNodeConfigReader& node) {
        CModemFormatNmea format(&m_Storage.client);
        EXPECT_TRUE(format.SetConfig(&node));
        EXPECT_TRUE(format.SetMappedParametersMetaData(&m_Info));
        CString text;
        EXPECT_TRUE(format.GetDataString(0, text));
        return Bodies(text);
    }

    CXmlSensorInformation m_Info;
    CGroupDataValues m_Record;
    // Declared after m_Record and so destroyed before it: the record that fake->values points at
    // outlives the storage.
    FakeStorageClient m_Storage;
};

TEST_F(NmeaFormat, EverySentenceReadsBackThroughPynmea2WithItsChecksum) {
    auto node = Node();
    std::unique_ptr<CModemFormatBase> made(CreateModemFormat(30, &m_Storage.client));
    // The cast proves that the factory builds the NMEA format for type 30 and gives access to
    // calls such as SetMappedParametersMetaData on the concrete class.
    auto* format = dynamic_cast<CModemFormatNmea*>(made.get());
    ASSERT_NE(format, nullptr);
    ASSERT_TRUE(format->SetConfig(node.get()));
    EXPECT_TRUE(format->IsDataOutputEnabled());
    ASSERT_TRUE(format->SetMappedParametersMetaData(&m_Info));
    CString text;
    ASSERT_TRUE(format->GetDataString(0, text));

    const std::vector<Sentence> read = ReadWithPynmea2(text);
    // The order is part of the check. Pressure is 1013.25 hPa = 1.013250 bar, depth 12500 mm =
    // 12.5 m. The proprietary data starts with an empty field because pynmea2 takes only the four
    // letters PXXX as the name and splits the rest, which begins with a comma.
    const std::vector<Sentence> expected = {
        {"CUR", "WI", "A|0|1|5.000000|45.000000|T|0.971922|2.500000|123.500000|T|W"},
        {"DPT", "WI", "12.500000|0.500000|1000.000000"},
        {"MTW", "WI", "12.000000|C"},
        {"MWD", "WI", "270.000000|T||M|9.719220|N||M"},
        {"MWV", "WI", "270.000000|R|5.000000|M|A"},
        {"XDR", "WI",
         "C|12.000000|C|MET-1:3|P|1.013250|B|MET-1:4|H|81.500000|P|MET-1:5|L|35.250000|S|MET-1:6|G|-42.000000||"
         "MET-1:10|U|12.000000|V|SYSDATA-0:0"},
        {"ProprietarySentence", "XXX", "|-42|||12"},
    };
    // Must stop the test on a mismatch, as the loop indexes read by the positions of expected.
    ASSERT_EQ(read.size(), expected.size()) << text.str();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(read[i].type, expected[i].type) << i;
        EXPECT_EQ(read[i].talker, expected[i].talker) << i;
        EXPECT_EQ(read[i].data, expected[i].data) << i;
    }

    // A damaged sentence of the text is refused by pynmea2 and by our own check alike.
    std::string damaged = text.str();
    const size_t dpt = damaged.find("$WIDPT");
    ASSERT_NE(dpt, std::string::npos);
    // "$WIDPT," takes offsets 0 to 6, so offset 7 is the first digit of the depth. Flipping its
    // lowest bit turns 12.500000 into 02.500000: still a well-formed sentence, wrong only by its
    // checksum.
    damaged[dpt + 7] ^= 1;
    // DPT is the second sentence, hence index 1.
    EXPECT_EQ(RunPython(kReader, damaged)["1.error"], "ChecksumError");
    // The substring stops before the CR, since VerifyNmeaChecksum is given sentences without their
    // line ending, as in Bodies.
    EXPECT_FALSE(VerifyNmeaChecksum(CString(damaged.substr(dpt, damaged.find('\r', dpt) - dpt))));
}

// One node is changed step by step, so each expectation builds on the properties set before it.
// Moving or removing a step can change the results further down.
TEST_F(NmeaFormat, SentenceRulesForReferencesUnitsAndSwitches) {
    auto node = Node();
    EnableOnly(*node, "MTW");
    // Only MTW: 53.6 DegF is 12 degrees Celsius.
    EXPECT_EQ(Run(*node), std::vector<std::string>{"WIMTW,12.000000,C"});

    EnableOnly(*node, "CUR");
    EXPECT_EQ(Run(*node).size(), 1u);  // three layers, one with data
    // A speed reference of 3 suppresses the sentence instead of leaving its field empty.
    SetProperty(*node, "Water Current Reference (CUR)", "Speed Reference", "3");
    EXPECT_TRUE(Run(*node).empty());
    // Layers 0 and 2 with data too, an unusable heading and the magnetic reference.
    SetProperty(*node, "Water Current Reference (CUR)", "Speed Reference", "2");
    SetProperty(*node, "Water Current Reference (CUR)", "Heading Reference", "1");
    // Parameter 12 is unusable. The heading is optional in CUR: its field goes empty while the
    // sentence and its reference letter M remain.
    Map(*node, "Water Current Reference (CUR)", "Heading", 12);
    for (int i : {0, 2}) {
        Map(*node, "Water Current Layers (CUR)", "Current Speed", 8, i);
        Map(*node, "Water Current Layers (CUR)", "Current Direction", 9, i);
    }
    EXPECT_EQ(Run(*node), (std::vector<std::string>{
                              "WICUR,A,0,0,1.000000,45.000000,T,0.971922,2.500000,,M,P",
                              "WICUR,A,0,1,5.000000,45.000000,T,0.971922,2.500000,,M,P",
                              "WICUR,A,0,2,9.000000,45.000000,T,0.971922,2.500000,,M,P"}));

    // Any reference but 0 is magnetic and any unit but 0 is m/s for MWD; MWV takes neither.
    EnableOnly(*node, "MWD");
    SetProperty(*node, "Wind Direction and Speed (MWD)", "Wind Direction Reference", "5");
    SetProperty(*node, "Wind Direction and Speed (MWD)", "Wind Speed Output Unit", "7");
    // With the magnetic reference the direction moves from the pair ending in T to the pair ending
    // in M, and the speed from the knots pair to the m/s pair. The pairs not chosen keep their
    // letters with an empty value.
    EXPECT_EQ(Run(*node), std::vector<std::string>{"WIMWD,,T,270.000000,M,,N,5.000000,M"});
    EnableOnly(*node, "MWV");
    SetProperty(*node, "Wind Speed and Angle (MWV)", "Wind Speed Output Unit", "7");
    // The same value 7 that MWD accepts as m/s makes MWV drop its sentence.
    EXPECT_TRUE(Run(*node).empty());
    SetProperty(*node, "Wind Speed and Angle (MWV)", "Wind Speed Output Unit", "0");
    EXPECT_EQ(Run(*node), std::vector<std::string>{"WIMWV,270.000000,R,9.719220,N,A"});

    // XDR with only the system voltage; pressure in Pa.
    EnableOnly(*node, "XDR");
    SetProperty(*node, "Transducer Measurements (XDR)", "Pressure Output Unit", "1");
    // Only the pressure group differs from the earlier XDR: 1013.25 hPa * 100 = 101325 Pa, with
    // the unit letter P in place of B.
    EXPECT_EQ(Run(*node), std::vector<std::string>{"WIXDR,C,12.000000,C,MET-1:3,P,101325.000000,P,MET-1:4,H,81.500000,P,"
                                                   "MET-1:5,L,35.250000,S,MET-1:6,G,-42.000000,,MET-1:10,U,12.000000,V,"
                                                   "SYSDATA-0:0"});
    // Unmaps the five measurements one by one, leaving the system voltage as the sole group.
    for (const char* name : {"Temperature", "Pressure", "Humidity", "Salinity", "Generic"})
        Map(*node, "Transducer Measurements (XDR)", name, -1);
    EXPECT_EQ(Run(*node), std::vector<std::string>{"WIXDR,U,12.000000,V,SYSDATA-0:0"});
    SetProperty(*node, "Transducer Measurements (XDR)", "Include System Voltage", "false");
    // With no group left, XDR gives no sentence at all, not an empty one.
    EXPECT_TRUE(Run(*node).empty());

    // The proprietary sentence: the second data value is unusable and left empty.
    EnableOnly(*node, "Proprietary");
    EXPECT_EQ(Run(*node), std::vector<std::string>{"PXXX,-42,,,12"});

    // Nothing switched on: no text, the format disabled, yet the record was applied.
    EnableOnly(*node, "none");
    CModemFormatNmea format(&m_Storage.client);
    EXPECT_TRUE(format.SetConfig(node.get()));
    EXPECT_FALSE(format.IsDataOutputEnabled());
    // A leftover value shows that GetDataString clears the text itself, on success here and on
    // failure below.
    CString text = "stale";
    EXPECT_TRUE(format.GetDataString(0, text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(format.GetRecordNumber(), 5);
    // No record: FALSE and an empty text.
    m_Storage.fake->values = nullptr;
    text = "stale";
    EXPECT_FALSE(format.GetDataString(0, text));
    EXPECT_TRUE(text.IsEmpty());
}

// Covers what stays behind when SetConfig fails: first on a format that had been configured
// successfully, then on a single sentence that finds only part of its categories.
TEST_F(NmeaFormat, FailedConfigurationsLeaveNothingMappedOrEnabled) {
    CModemFormatNmea format(&m_Storage.client);
    // The node is a temporary that is destroyed at the end of this statement, so the calls after
    // it run when the node is gone.
    ASSERT_TRUE(format.SetConfig(Node().get()));
    // A null reader: every sentence fails and is left switched off; XDR keeps its system voltage.
    EXPECT_FALSE(format.SetConfig(nullptr));
    EXPECT_FALSE(format.IsDataOutputEnabled());
    for (int i = 0; i < format.GetSentenceCount(); ++i) {
        // Sentences are indexed in output order, from CUR at 0 to the proprietary one at 6, which
        // makes index 5 below XDR.
        CNmeaSentenceBase* s = format.GetSentence(i);
        EXPECT_FALSE(s->IsDataOutputEnabled()) << i;
        EXPECT_EQ(s->GetMappedParameterCount(), 0) << i;
        EXPECT_EQ(s->GetSystemParameterCount(), i == 5 ? 1 : 0) << i;
        CString text;
        // A single sentence that is switched off returns FALSE, unlike the whole format, which
        // returns TRUE with an empty text when nothing is enabled.
        EXPECT_FALSE(s->GetDataString(0, text));
    }
    // The first SetConfig had read three layers, so 0 shows that the failed call removed them.
    EXPECT_EQ(dynamic_cast<CNmeaSentenceCur*>(format.GetSentence(0))->GetLayerCount(), 0);

    // The proprietary sentence without its system-parameter category: FALSE, nothing mapped.
    auto node = Node();
    auto* category = dynamic_cast<CXmlConfigCategory*>(node->GetChildByID(2));
    ASSERT_NE(category, nullptr);
    CXmlElement* system = category->GetChildByDescr("Proprietary System Parameters");
    ASSERT_NE(system, nullptr);
    for (int i = 0; i < category->GetChildCount(); ++i)
        if (category->GetChild(i) == system) {
            // Taking the element out of the category does not free it, so the test deletes it. The
            // loop ends right after, as the child positions have shifted.
            ASSERT_TRUE(category->RemoveChildren(i, 1));
            delete system;
            break;
        }
    // Makes sure the category is really gone; otherwise the FALSE expected below could have
    // another cause.
    ASSERT_EQ(category->GetChildByDescr("Proprietary System Parameters"), nullptr);
    CNmeaSentenceProprietary proprietary;
    EXPECT_FALSE(proprietary.SetConfig(node.get()));
    // The two data parameters are still configured and could be mapped, so 0 shows that the
    // failure also discards the part that was found.
    EXPECT_EQ(proprietary.GetMappedParameterCount(), 0);
    EXPECT_FALSE(proprietary.IsDataOutputEnabled());
}

// ---- the shared NMEA base: framing and unit conversions ----

TEST(NmeaFormatBase, FramingAndUsableStatusCodes) {
    // The checksum is the XOR of the characters between the start character and "*": 0x61 ^ 0x62 ^
    // 0x63 = 0x60. The start character is not included, so "$" and "!" give the same digits, and
    // an empty body gives 00.
    EXPECT_EQ(CModemFormatNmeaBase::WrapNmeaSentence("abc", TRUE).str(), "$abc*60\r\n");
    EXPECT_EQ(CModemFormatNmeaBase::WrapNmeaSentence("abc", FALSE).str(), "!abc*60\r\n");
    EXPECT_EQ(CModemFormatNmeaBase::WrapNmeaSentence("", TRUE).str(), "$*00\r\n");
    std::vector<int> usable;
    // The counter is an int because a BYTE would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code)
        if (CModemFormatNmeaBase::IsUsableStatus(static_cast<BYTE>(code))) usable.push_back(code);
    EXPECT_EQ(usable, (std::vector<int>{0, 16, 17, 18, 81, 82, 83}));
}

TEST(NmeaFormatBase, UnitConversionsByUnitText) {
    using Conversion = BOOL (*)(const CMappedParameter*, double&);
    // One conversion to try. name only labels the trace, and expected is ignored when ok is FALSE.
    struct Case {
        const char* name;
        Conversion convert;
        const char* unit;
        double value;
        BYTE status;
        BOOL ok;
        double expected;
    };
    // Unit texts are matched by spelling, so the table fixes which ones each function takes: "HPa"
    // converts but "degc" does not, and dm/s is accepted for knots but refused for m/s. Sample
    // values: 50 mS/cm = 5 S/m, 2 NM = 3704 m, and 10 dm/s = 1 m/s = 1.943844 knots.
    const Case cases[] = {
        {"seconds", CModemFormatNmeaBase::ConvertToSeconds, "min", 2, 0, TRUE, 120},
        {"seconds", CModemFormatNmeaBase::ConvertToSeconds, "Sec", 3, 0, TRUE, 3},
        {"seconds", CModemFormatNmeaBase::ConvertToSeconds, "h", 3, 0, FALSE, 0},
        {"psu", CModemFormatNmeaBase::ConvertToPsu, "ppm", 35000, 0, TRUE, 35},
        {"W/m2", CModemFormatNmeaBase::ConvertToWattsPerSquareMetre, "W/m2", 800, 0, TRUE, 800},
        {"mm", CModemFormatNmeaBase::ConvertToMillimetres, "cm", 8, 0, FALSE, 0},
        {"S/m", CModemFormatNmeaBase::ConvertToSiemensPerMetre, "mS/cm", 50, 0, TRUE, 5},
        {"degrees", CModemFormatNmeaBase::ConvertToDegrees, "Deg", 10, 0, TRUE, 10},
        {"degrees", CModemFormatNmeaBase::ConvertToDegrees, "DegM", 11, 0, TRUE, 11},
        {"degrees", CModemFormatNmeaBase::ConvertToDegrees, "Deg.M", 12, 0, TRUE, 12},
        {"celsius", CModemFormatNmeaBase::ConvertToCelsius, "DegF", 212, 0, TRUE, 100},
        {"celsius", CModemFormatNmeaBase::ConvertToCelsius, "K", 0, 0, TRUE, -273.15},
        {"celsius", CModemFormatNmeaBase::ConvertToCelsius, "degc", 5, 0, FALSE, 0},
        {"knots", CModemFormatNmeaBase::ConvertToKnots, "Knots", 5, 0, FALSE, 0},
        {"knots", CModemFormatNmeaBase::ConvertToKnots, "m/s", 10, 0, TRUE, 19.43844},
        {"knots", CModemFormatNmeaBase::ConvertToKnots, "dm/s", 10, 0, TRUE, 1.943844},
        {"m/s", CModemFormatNmeaBase::ConvertToMetresPerSecond, "knots", 10, 0, TRUE, 5.14444},
        {"m/s", CModemFormatNmeaBase::ConvertToMetresPerSecond, "dm/s", 10, 0, FALSE, 0},
        {"m/s", CModemFormatNmeaBase::ConvertToMetresPerSecond, "mm/s", 10, 0, FALSE, 0},
        {"metres", CModemFormatNmeaBase::ConvertToMetres, "NM", 2, 0, TRUE, 3704},
        {"nautical miles", CModemFormatNmeaBase::ConvertToNauticalMiles, "m", 1852, 0, TRUE, 1.0},
        {"bar", CModemFormatNmeaBase::ConvertToBar, "HPa", 1000, 0, TRUE, 1.0},
        {"pascal", CModemFormatNmeaBase::ConvertToPascal, "HPa", 1000, 0, TRUE, 100000},
        {"pascal", CModemFormatNmeaBase::ConvertToPascal, "ATM", 1, 0, TRUE, 101325},
        {"percent", CModemFormatNmeaBase::ConvertToPercent, "%RH", 55, 0, TRUE, 55},
        {"percent", CModemFormatNmeaBase::ConvertToPercent, "rh", 55, 0, FALSE, 0},
        // A value with an unusable status or without a unit never converts.
        {"knots", CModemFormatNmeaBase::ConvertToKnots, "knots", 5, 1, FALSE, 0},
        {"celsius", CModemFormatNmeaBase::ConvertToCelsius, "C", 5, 19, FALSE, 0},
        {"percent", CModemFormatNmeaBase::ConvertToPercent, "", 5, 0, FALSE, 0},
        {"celsius", CModemFormatNmeaBase::ConvertToCelsius, "C", 5, 83, TRUE, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from '" + c.unit + "' status " + std::to_string(c.status));
        CMappedParameter p("S-1", 1);
        CXmlParameter meta("Point", 1, "Value", "VT_R8", c.unit, "", "0", "100");
        // The unit reaches the parameter through its metadata, not with the value, so this is
        // needed before converting.
        p.CopyMetaData(meta);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_R8;
        v.dblVal = c.value;
        p.SetValue(&v, c.status, 0);
        // A value that none of the cases expects, so a conversion that returns TRUE without
        // writing its result fails the comparison.
        double out = -999;
        EXPECT_EQ(c.convert(&p, out), c.ok);
        if (c.ok) {
            EXPECT_NEAR(out, c.expected, 1e-9);
        }
    }
    double out = 0;
    // A null parameter is refused with FALSE rather than being a precondition of the caller.
    EXPECT_FALSE(CModemFormatNmeaBase::ConvertToKnots(nullptr, out));
    // A value that is not a number (a text) does not convert.
    CMappedParameter text("S-1", 1);
    // A unit is given, and the status below is 0, so the text type is what sets this value apart.
    CXmlParameter meta("Point", 1, "Value", "VT_BSTR", "knots", "", "0", "100");
    text.CopyMetaData(meta);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    // The text is a plain digit on purpose: even one that could be parsed as a number is not
    // converted.
    v.bstrVal = SysAllocString(u"5");
    text.SetValue(&v, 0, 0);
    // Frees the string allocated above, which v owns; the conversion runs only after that.
    VariantClear(&v);
    EXPECT_FALSE(CModemFormatNmeaBase::ConvertToKnots(&text, out));
}

}  // namespace nmea_format_test
