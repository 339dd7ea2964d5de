// The instrument's settings blocks on the simulated "KIP1:" board, read into and written from the
// layout: identity, module data, fitted flags and LAN settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/layout/LayoutManagerImplement.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace layout_modulesettings_test {

namespace sb = platform::simboard;
using Bytes = std::vector<BYTE>;

// The tests hand these codes to sb::FailCall and sb::ShortAnswer and look for them among the
// recorded calls, so they must equal the codes the layout manager really sends. With a stale value
// an injected fault would hit nothing. Each Set code is its Get code plus 4, such as 0x4204D and
// 0x42051.
constexpr DWORD kGetInstrument = 0x4204D;
constexpr DWORD kSetInstrument = 0x42051;
constexpr DWORD kGetLan = 0x42055;
constexpr DWORD kSetLan = 0x42059;
constexpr DWORD kGetMainBoard = 0x4205D;
constexpr DWORD kSetMainBoard = 0x42061;
constexpr DWORD kGetLoggerModule = 0x42065;
constexpr DWORD kSetLoggerModule = 0x42069;
constexpr DWORD kGetExtension = 0x4206D;
constexpr DWORD kSetExtension = 0x42071;

// ---- block helpers ----

DWORD Word(const Bytes& b, size_t off) {
    // The lowest byte comes first. Each byte is widened to DWORD before it is shifted, so a top
    // byte of 0x80 or more does not run into the sign of an int. The caller must leave four bytes
    // from off onwards. F9 FF FF FF gives 0xFFFFFFF9, which a cast to LONG turns into -7.
    return DWORD(b[off]) | (DWORD(b[off + 1]) << 8) | (DWORD(b[off + 2]) << 16) | (DWORD(b[off + 3]) << 24);
}
// The inverse of Word(). It changes only the vector it is given; the board sees the change once
// SetBlock() hands the block back.
void PutWord(Bytes& b, size_t off, DWORD v) {
    for (size_t i = 0; i < 4; ++i) b[off + i] = BYTE(v >> (8 * i));
}
// UTF-16 units into the block, with a terminating zero unless told otherwise.
void PutUnits(Bytes& b, size_t off, const std::u16string& s, bool terminate = true) {
    // The offset counts bytes while the index counts units, hence the factor 2; the low byte of
    // each unit goes first.
    for (size_t i = 0; i < s.size(); ++i) {
        b[off + 2 * i] = BYTE(s[i] & 0xFF);
        b[off + 2 * i + 1] = BYTE(s[i] >> 8);
    }
    // The zero lands directly behind the last unit. A text that fills its field must be put with
    // terminate false: 32 units at offset 0 would otherwise set bytes 64 and 65, the start of the
    // next field of the instrument block.
    if (terminate) b[off + 2 * s.size()] = b[off + 2 * s.size() + 1] = 0;
}
// The offset is in bytes but the text is measured in UTF-16 units after conversion: the two UTF-8
// bytes C3 98 become the single unit 0x00D8, two bytes in the block.
void PutText(Bytes& b, size_t off, const char* utf8) { PutUnits(b, off, CString(utf8).ToUtf16()); }
// The units of a field up to its zero; `terminated` tells whether a zero was found in the field.
std::u16string Units(const Bytes& b, size_t off, size_t width, bool* terminated = nullptr) {
    std::u16string s;
    if (terminated) *terminated = false;
    // The width is in bytes, so 64 gives at most 32 units. If no zero turns up, the whole field is
    // returned and `terminated` stays false, which is how the save tests notice a text stored
    // without its end.
    for (size_t i = 0; i + 1 < width; i += 2) {
        char16_t u = char16_t(b[off + i] | (b[off + i + 1] << 8));
        if (u == 0) {
            if (terminated) *terminated = true;
            break;
        }
        s.push_back(u);
    }
    return s;
}
// Gives UTF-8 for comparing with literals. It does not tell a field that is full to its end from
// one closed by a zero; use Units() where that matters.
std::string Text(const Bytes& b, size_t off, size_t width) { return CString::FromUtf16(Units(b, off, width)).str(); }

// The result is a separate copy, so a test edits it and then passes the whole block to SetBlock().
Bytes Block(const char* key) { return sb::GetValue("KIP1", key); }
void SetBlock(const char* key, const Bytes& b) { sb::SetValue("KIP1", key, b); }

// A block of recognisable bytes that no field of ours would hold.
Bytes Pattern(size_t size, BYTE seed) {
    Bytes b(size);
    // The top bit is set in every byte, so the pattern holds no zero that could end a text by
    // chance and no ASCII character. With seed 1 the first two bytes are 0x81 and 0xA6. The same
    // size and seed give the same bytes again, which lets a test rebuild the block it wrote.
    for (size_t i = 0; i < size; ++i) b[i] = BYTE(i * 37 + seed) | 0x80;
    return b;
}

// Looks through the calls recorded since the record was last emptied. It tells neither how often
// nor in what order a code was sent.
bool WasCalled(DWORD code) {
    for (const sb::Call& call : sb::RecordedCalls("KIP1"))
        if (call.code == code) return true;
    return false;
}

// ---- the error log ----

struct LogLine {
    // The level stays text here, so it is compared as "000" and not as the number 0.
    std::string level, component, method, category, text;
};

std::vector<LogLine> LogLines() {
    std::vector<LogLine> out;
    for (const std::string& line : sb::ErrorLogLines()) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        // The highest index used below is 8, so a shorter line is passed over. std::getline yields
        // no empty field after a final tab, so a line that ends with an empty ninth field is
        // passed over as well.
        if (fields.size() < 9) continue;
        out.push_back({fields[1], fields[4], fields[6], fields[7], fields[8]});
    }
    return out;
}

// Every line is a deep error of the given method; their texts in order.
std::vector<std::string> LoggedTexts(const char* method, const char* category) {
    // The checks cover the whole log, not just lines of the wanted method, so a stray line from
    // elsewhere fails the test. They do not stop the loop, and the caller still gets all the texts
    // to compare with its full expected list.
    std::vector<std::string> texts;
    for (const LogLine& l : LogLines()) {
        EXPECT_EQ(l.level, "000");
        EXPECT_EQ(l.component, "rigmap.dll");
        EXPECT_EQ(l.method, method);
        EXPECT_EQ(l.category, category) << l.text;
        texts.push_back(l.text);
    }
    return texts;
}

// ---- fixture ----

class ModuleSettingsTest : public ::testing::Test {
public:  // the table-driven cases reach the layout through lambdas
    // The default start has parts and an open driver. A test that needs another start, or goes
    // through a table of cases, calls Restart() again itself.
    void SetUp() override { Restart(); }
    // The manager goes here, while the device folder is still there; m_folder is destroyed only
    // with the fixture.
    void TearDown() override { m_impl.reset(); }

    // A fresh board and a fresh layout manager object with its parts, driver open as Init does.
    void Restart(bool withParts = true, bool openDriver = true) {
        // The old manager goes before the board is reset, so nothing its destructor might do to
        // the board can reach the fresh one.
        m_impl.reset();
        sb::Reset();
        m_impl = std::make_unique<CLayoutManagerImplement>();
        if (withParts) {
            // A fatal assertion in a helper leaves the helper only. The test that called Restart()
            // carries on, with the failure already recorded.
            ASSERT_TRUE(m_impl->SetupInstrument());
        }
        if (openDriver) {
            ASSERT_TRUE(m_impl->GetDriver().Open());
        }
    }
    // The layout filled from the board (valid MAC texts among it).
    void LoadBoard() {
        // Needs the parts and an open driver. The save tests call it first because SaveToFRAM()
        // fails on a custom MAC text it cannot parse, and a manager fresh from Restart() has not
        // yet read one from the board.
        ASSERT_TRUE(m_impl->LoadFromFRAM());
        ASSERT_TRUE(sb::ErrorLogLines().empty());
    }

    // The reference points into the present manager's layout, as do those from Lan() and Part().
    // Restart() destroys that manager, so fetch them again afterwards.
    CXmlLayoutInstrument& Instrument() { return m_impl->GetLayout().m_HardwareLayout.m_Instrument; }
    CXmlLayoutLANSettings& Lan() { return Instrument().m_LANSettings; }
    CXmlLayoutInstrumentPart& Part(const char* descr) {
        CXmlLayoutInstrumentPart* part = Instrument().m_Parts.GetPart(descr);
        EXPECT_NE(part, nullptr) << descr;
        return *part;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-ltables"};
    std::unique_ptr<CLayoutManagerImplement> m_impl;
};

// ---- reading ----

TEST_F(ModuleSettingsTest, LoadTakesEveryFieldOfTheBlocks) {
    // The blocks start as pattern bytes and only the fields are filled in. A read at a wrong
    // offset, or one that runs past a text's zero, then brings in pattern bytes and fails the
    // comparison.
    Bytes inst = Pattern(512, 1);
    PutText(inst, 0, "Kelp Logger \xC3\x98");
    PutText(inst, 64, "KLP4200");
    // A negative number shows that the word is taken as signed: it must read back as "-7" and not
    // as 4294967289.
    PutWord(inst, 128, DWORD(-7));
    PutWord(inst, 276, 5);  // any non-zero value is fitted
    PutWord(inst, 280, 0);
    // The words at 276, 280 and 284 feed the fitted flags of the extension board and the logger
    // module, and m_EnableChip. The last is therefore expected false below although it is listed
    // with the LAN settings.
    PutWord(inst, 284, 0);
    SetBlock("instrument", inst);

    const struct {
        const char* key;
        const char* number;
        DWORD serial;
        const char* version;
        const char* reference;
    } modules[] = {
        {"mainboard", "MB-1", 11, "v1.2", "not read"},
        {"extension", "EXT-1", 12, "v2", "not read"},
        {"lm7140", "LM-1", 13, "v3", "REF-A"},
    };
    for (const auto& m : modules) {
        Bytes b = Pattern(512, 2);
        PutText(b, 64, m.number);
        PutWord(b, 128, m.serial);
        PutText(b, 132, m.version);
        // All three blocks get a text at 340, but only the logger module's may reach the layout.
        // The other two parts must end with an empty reference, so "not read" would show up if the
        // load took it.
        PutText(b, 340, m.reference);
        SetBlock(m.key, b);
    }

    Bytes lan = Pattern(256, 3);
    const BYTE production[6] = {0x02, 0x4B, 0x4C, 0x50, 0x10, 0x01};
    // The custom MAC has eight bytes in the block but six in the text: the two trailing bytes must
    // not appear in "0xAABBCCDDEEFF".
    const BYTE custom[8] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0, 0};
    std::copy(production, production + 6, lan.begin());
    std::copy(custom, custom + 8, lan.begin() + 8);
    // In order these are m_UseCustomMAC, m_EnableActivityLED, m_EnableStatusLED, m_EnableDMA,
    // m_AutoConfig and m_EnableDHCP, so the word at 20 is the activity LED and the one at 36 is
    // DHCP.
    const DWORD flags[] = {1, 0, 1, 1, 0, 1};  // offsets 16 to 36
    for (size_t i = 0; i < 6; ++i) PutWord(lan, 16 + 4 * i, flags[i]);
    PutText(lan, 40, "192.168.1.20");
    PutText(lan, 72, "255.255.255.0");
    PutText(lan, 104, "192.168.1.1");
    PutWord(lan, 136, 1);
    PutText(lan, 140, "10.0.0.1");
    SetBlock("lan", lan);

    // Both flags start as the opposite of what is expected, so a load that leaves them alone
    // fails. The main board has no fitted word in the instrument block; reading the blocks sets it
    // to TRUE.
    Part("Mainboard").m_Installed.SetBool(FALSE);
    Part("QD40KM73 Logger").m_Installed.SetBool(TRUE);
    Lan().m_PrimaryDNS.SetValue("8.8.8.8");
    Lan().m_SecondaryDNS.SetValue("8.8.4.4");

    ASSERT_TRUE(m_impl->LoadFromFRAM());
    EXPECT_TRUE(sb::ErrorLogLines().empty());

    EXPECT_EQ(Instrument().m_ProductName.GetValue(), "Kelp Logger \xC3\x98");
    EXPECT_EQ(Instrument().m_ProductNumber.GetValue(), "KLP4200");
    EXPECT_EQ(Instrument().m_SerialNumber.GetValue(), "-7");

    const struct {
        const char* descr;
        BOOL installed;
        const char* number;
        const char* serial;
        const char* version;
        const char* reference;
    } parts[] = {
        {"Mainboard", TRUE, "MB-1", "11", "v1.2", ""},
        {"Extension board", TRUE, "EXT-1", "12", "v2", ""},
        {"QD40KM73 Logger", FALSE, "LM-1", "13", "v3", "REF-A"},
    };
    for (const auto& p : parts) {
        SCOPED_TRACE(p.descr);
        CXmlLayoutInstrumentPart& part = Part(p.descr);
        EXPECT_EQ(part.m_Installed.GetBool(), p.installed);
        EXPECT_EQ(part.m_ProductNumber.GetValue(), p.number);
        EXPECT_EQ(part.m_SerialNumber.GetValue(), p.serial);
        EXPECT_EQ(part.m_Version.GetValue(), p.version);
        EXPECT_EQ(part.m_Reference.GetValue(), p.reference);
    }

    CXmlLayoutLANSettings& s = Lan();
    EXPECT_FALSE(s.m_EnableChip.GetBool());
    EXPECT_EQ(s.m_ProductionMAC.GetValue(), "0x024B4C501001");
    EXPECT_EQ(s.m_CustomMAC.GetValue(), "0xAABBCCDDEEFF");
    EXPECT_TRUE(s.m_UseCustomMAC.GetBool());
    EXPECT_FALSE(s.m_EnableActivityLED.GetBool());
    EXPECT_TRUE(s.m_EnableStatusLED.GetBool());
    EXPECT_TRUE(s.m_EnableDMA.GetBool());
    EXPECT_FALSE(s.m_AutoConfig.GetBool());
    EXPECT_TRUE(s.m_EnableDHCP.GetBool());
    EXPECT_EQ(s.m_IPAddress.GetValue(), "192.168.1.20");
    EXPECT_EQ(s.m_SubnetMask.GetValue(), "255.255.255.0");
    EXPECT_EQ(s.m_DefaultGateway.GetValue(), "192.168.1.1");
    EXPECT_TRUE(s.m_UseZeroBroadcast.GetBool());
    EXPECT_EQ(s.m_DefaultIPAddress.GetValue(), "10.0.0.1");
    // The two DNS texts have no place in the blocks.
    EXPECT_EQ(s.m_PrimaryDNS.GetValue(), "8.8.8.8");
    EXPECT_EQ(s.m_SecondaryDNS.GetValue(), "8.8.4.4");
}

TEST_F(ModuleSettingsTest, AnEmptyLoggerModuleReferenceKeepsTheLayoutsReference) {
    for (const char* inBlock : {"", "REF-NEW"}) {
        SCOPED_TRACE(inBlock);
        Restart();
        Bytes b = Block("lm7140");
        PutText(b, 340, inBlock);
        SetBlock("lm7140", b);
        Part("QD40KM73 Logger").m_Reference.SetValue("REF-STORED");
        ASSERT_TRUE(m_impl->LoadFromFRAM());
        // A text in the block wins over the layout's, so the second round ends with "REF-NEW".
        // When the block has none, the reference set before the load must survive it.
        EXPECT_EQ(Part("QD40KM73 Logger").m_Reference.GetValue(), *inBlock ? inBlock : "REF-STORED");
    }
}

TEST_F(ModuleSettingsTest, ExtensionFittedFlagZeroRemovesTheExtensionPorts) {
    Bytes inst = Block("instrument");
    PutWord(inst, 276, 0);
    SetBlock("instrument", inst);
    Part("Extension board").m_Installed.SetBool(TRUE);  // as a stored layout said

    ASSERT_TRUE(m_impl->LoadFromFRAM());
    EXPECT_FALSE(Part("Extension board").m_Installed.GetBool());
    // The ports are built from the fitted flag, so this has to follow the load that clears it.
    // Built earlier, they would follow the TRUE set above.
    ASSERT_TRUE(m_impl->SetupPortsAndChannels());
    const CXmlLayoutComPorts& ports = m_impl->GetLayout().m_HardwareLayout.m_ComPorts;
    ASSERT_EQ(ports.GetCount(), 2);
    EXPECT_EQ(ports.GetAt(0)->GetPortNumber(), 1);
    EXPECT_EQ(ports.GetAt(1)->GetPortNumber(), 2);
}

TEST_F(ModuleSettingsTest, TextFieldsWithoutTheirZeroAreReadOnlyToTheFieldsEnd) {
    using Getter = std::function<CString(ModuleSettingsTest&)>;
    // Offsets and widths are in bytes. Two fields run to the last byte of their block, 340 + 172 =
    // 512 and 140 + 116 = 256, where reading on would leave the block. The getters take the
    // fixture as a parameter and fetch the value when called, so they see the manager of the
    // current round.
    const struct {
        const char* name;
        const char* key;
        size_t offset, width;
        Getter get;
    } cases[] = {
        {"product name", "instrument", 0, 64, [](ModuleSettingsTest& t) { return t.Instrument().m_ProductName.GetValue(); }},
        {"product number", "instrument", 64, 64,
         [](ModuleSettingsTest& t) { return t.Instrument().m_ProductNumber.GetValue(); }},
        {"module version", "extension", 132, 208,
         [](ModuleSettingsTest& t) { return t.Part("Extension board").m_Version.GetValue(); }},
        {"reference at the block's end", "lm7140", 340, 172,
         [](ModuleSettingsTest& t) { return t.Part("QD40KM73 Logger").m_Reference.GetValue(); }},
        {"IP address", "lan", 40, 32, [](ModuleSettingsTest& t) { return t.Lan().m_IPAddress.GetValue(); }},
        {"default IP address at the block's end", "lan", 140, 116,
         [](ModuleSettingsTest& t) { return t.Lan().m_DefaultIPAddress.GetValue(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        // Starting from the board's own block keeps its other fields valid, so the load succeeds
        // and the one full field is the only thing out of the ordinary.
        Bytes b = Block(c.key);
        // Every unit of the field is a character; what follows (a number, the next text) is not.
        PutUnits(b, c.offset, std::u16string(c.width / 2, u'Z'), false);
        SetBlock(c.key, b);
        ASSERT_TRUE(m_impl->LoadFromFRAM());
        // Reading may use every unit of the field, 32 for a width of 64. Saving keeps one unit for
        // the zero and so stores at most 31.
        EXPECT_EQ(c.get(*this).str(), std::string(c.width / 2, 'Z'));
    }
}

// ---- writing ----

TEST_F(ModuleSettingsTest, SaveWritesSerialNumbersAndTheInstrumentID) {
    // Thirty characters still fit the product number field, which takes 31 and a zero, but not the
    // ID built from them: "KLP-", the number and "-1234" make 39 characters. The cut to 31 leaves
    // "KLP-" and the first 27, so the serial number drops out.
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    // The serial text is read as a leading integer: blanks in front are skipped, reading stops at
    // the first character that does not fit, no digits give 0, and values out of range stop at the
    // 32-bit limits. The ID is built from the stored integer and not from the text, so "12x" gives
    // "KLP-ABC-12" and -42 gives two hyphens in a row.
    const struct {
        std::string productNumber;
        const char* serial;
        LONG stored;
        std::string id;
    } cases[] = {
        {"ABC", "1234", 1234, "KLP-ABC-1234"},
        {thirty, "1234", 1234, ("KLP-" + thirty + "-1234").substr(0, 31)},
        {"ABC", "12x", 12, "KLP-ABC-12"},
        {"ABC", "", 0, "KLP-ABC-0"},
        {"ABC", "x12", 0, "KLP-ABC-0"},
        {"ABC", " -42", -42, "KLP-ABC--42"},
        {"ABC", "99999999999", 2147483647, "KLP-ABC-2147483647"},
        {"ABC", "-99999999999", -2147483647 - 1, "KLP-ABC--2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productNumber + " / " + c.serial);
        Restart();
        LoadBoard();
        Instrument().m_ProductNumber.SetValue(c.productNumber.c_str());
        Instrument().m_SerialNumber.SetValue(c.serial);
        // The module blocks hold their serial number at 128 too, so the same text is sent through
        // both and must give the same integer.
        Part("Mainboard").m_SerialNumber.SetValue(c.serial);
        ASSERT_TRUE(m_impl->SaveToFRAM());

        Bytes inst = Block("instrument");
        EXPECT_EQ(Text(inst, 64, 64), c.productNumber);
        EXPECT_EQ(LONG(Word(inst, 128)), c.stored);
        bool terminated = false;
        EXPECT_EQ(CString::FromUtf16(Units(inst, 304, 64, &terminated)).str(), c.id);
        EXPECT_TRUE(terminated);
        EXPECT_EQ(LONG(Word(Block("mainboard"), 128)), c.stored);

        // Read back, the serial number is the stored integer.
        ASSERT_TRUE(m_impl->LoadFromFRAM());
        // The text that comes back is the integer printed anew, so the original spelling is lost:
        // "12x" returns as "12" and an empty text as "0".
        CString expected;
        expected.Format("%d", static_cast<int>(c.stored));
        EXPECT_EQ(Instrument().m_SerialNumber.GetValue(), expected);
        EXPECT_EQ(Part("Mainboard").m_SerialNumber.GetValue(), expected);
    }
}

TEST_F(ModuleSettingsTest, SavedValuesReadBackUnchanged) {
    // The euro sign is three bytes in UTF-8 but one unit in the block, so this also checks the
    // conversion in both directions.
    Instrument().m_ProductName.SetValue("Kelp \xE2\x82\xAC Logger");
    Instrument().m_ProductNumber.SetValue("KLP9");
    Instrument().m_SerialNumber.SetValue("4711");
    const char* descrs[] = {"Mainboard", "Extension board", "QD40KM73 Logger"};
    for (int i = 0; i < 3; ++i) {
        CXmlLayoutInstrumentPart& part = Part(descrs[i]);
        // The logger module is the one stored as not fitted. The main board could not take that
        // role: it has no word in the block, and a load sets it to TRUE.
        part.m_Installed.SetBool(i != 2);
        CString text;
        text.Format("PN-%d", i);
        part.m_ProductNumber.SetValue(text);
        text.Format("%d", 100 + i);
        part.m_SerialNumber.SetValue(text);
        text.Format("ver %d", i);
        part.m_Version.SetValue(text);
    }
    Part("QD40KM73 Logger").m_Reference.SetValue("REF-9");
    CXmlLayoutLANSettings& s = Lan();
    s.m_EnableChip.SetBool(TRUE);
    // This test does not load the board first, so it has to supply a valid custom MAC itself;
    // without one the LAN block would not be written.
    s.m_CustomMAC.SetValue("0x0A1B2C3D4E5F");
    s.m_UseCustomMAC.SetBool(TRUE);
    s.m_EnableActivityLED.SetBool(FALSE);
    s.m_EnableStatusLED.SetBool(TRUE);
    s.m_EnableDMA.SetBool(FALSE);
    s.m_AutoConfig.SetBool(TRUE);
    s.m_EnableDHCP.SetBool(FALSE);
    s.m_IPAddress.SetValue("10.1.2.3");
    s.m_SubnetMask.SetValue("255.255.0.0");
    s.m_DefaultGateway.SetValue("10.1.0.1");
    s.m_UseZeroBroadcast.SetBool(TRUE);
    s.m_DefaultIPAddress.SetValue("10.1.2.250");
    ASSERT_TRUE(m_impl->SaveToFRAM());
    EXPECT_TRUE(sb::ErrorLogLines().empty());

    // What another start reads from the blocks.
    auto fresh = std::make_unique<CLayoutManagerImplement>();
    // These are the steps of Restart() without the board reset, which would wipe the blocks just
    // saved. The first manager stays alive as the source of the expected values.
    ASSERT_TRUE(fresh->SetupInstrument());
    ASSERT_TRUE(fresh->GetDriver().Open());
    ASSERT_TRUE(fresh->LoadFromFRAM());
    const CXmlLayoutInstrument& a = Instrument();
    const CXmlLayoutInstrument& b = fresh->GetLayout().m_HardwareLayout.m_Instrument;
    EXPECT_EQ(b.m_ProductName.GetValue(), a.m_ProductName.GetValue());
    EXPECT_EQ(b.m_ProductNumber.GetValue(), a.m_ProductNumber.GetValue());
    EXPECT_EQ(b.m_SerialNumber.GetValue(), a.m_SerialNumber.GetValue());
    for (const char* descr : descrs) {
        SCOPED_TRACE(descr);
        const CXmlLayoutInstrumentPart* pa = a.m_Parts.GetPart(descr);
        const CXmlLayoutInstrumentPart* pb = b.m_Parts.GetPart(descr);
        EXPECT_EQ(pb->m_Installed.GetBool(), pa->m_Installed.GetBool());
        EXPECT_EQ(pb->m_ProductNumber.GetValue(), pa->m_ProductNumber.GetValue());
        EXPECT_EQ(pb->m_SerialNumber.GetValue(), pa->m_SerialNumber.GetValue());
        EXPECT_EQ(pb->m_Version.GetValue(), pa->m_Version.GetValue());
    }
    EXPECT_EQ(b.m_Parts.GetPart("QD40KM73 Logger")->m_Reference.GetValue(), "REF-9");
    const CXmlLayoutLANSettings& t = b.m_LANSettings;
    EXPECT_TRUE(t.m_EnableChip.GetBool());
    EXPECT_EQ(t.m_CustomMAC.GetValue(), "0x0A1B2C3D4E5F");
    EXPECT_TRUE(t.m_UseCustomMAC.GetBool());
    EXPECT_FALSE(t.m_EnableActivityLED.GetBool());
    EXPECT_TRUE(t.m_EnableStatusLED.GetBool());
    EXPECT_FALSE(t.m_EnableDMA.GetBool());
    EXPECT_TRUE(t.m_AutoConfig.GetBool());
    EXPECT_FALSE(t.m_EnableDHCP.GetBool());
    EXPECT_EQ(t.m_IPAddress.GetValue(), "10.1.2.3");
    EXPECT_EQ(t.m_SubnetMask.GetValue(), "255.255.0.0");
    EXPECT_EQ(t.m_DefaultGateway.GetValue(), "10.1.0.1");
    EXPECT_TRUE(t.m_UseZeroBroadcast.GetBool());
    EXPECT_EQ(t.m_DefaultIPAddress.GetValue(), "10.1.2.250");
}

TEST_F(ModuleSettingsTest, CustomMACIsStoredRightAlignedAndProductionMACNeverWritten) {
    LoadBoard();
    const Bytes before = Block("lan");
    Lan().m_CustomMAC.SetValue("0x0A0B0C");
    // The save must leave bytes 0 to 5 as they were, and the next load puts the board's address
    // back over this one.
    Lan().m_ProductionMAC.SetValue("0x112233445566");  // as a received layout might carry
    ASSERT_TRUE(m_impl->SaveToFRAM());

    const Bytes lan = Block("lan");
    EXPECT_EQ(Bytes(lan.begin(), lan.begin() + 6), Bytes(before.begin(), before.begin() + 6));
    // Three bytes of text fill the end of the six-byte address: 0A 0B 0C go to offsets 11 to 13,
    // with zeros before them at 8 to 10. The two bytes at 14 and 15 are written as zero.
    EXPECT_EQ(Bytes(lan.begin() + 8, lan.begin() + 16), Bytes({0, 0, 0, 0x0A, 0x0B, 0x0C, 0, 0}));

    ASSERT_TRUE(m_impl->LoadFromFRAM());
    // A load prints all six bytes, so a short address comes back padded to twelve digits.
    EXPECT_EQ(Lan().m_CustomMAC.GetValue(), "0x0000000A0B0C");
    EXPECT_EQ(Lan().m_ProductionMAC.GetValue(), "0x024B4C501001");
}

TEST_F(ModuleSettingsTest, AnInvalidCustomMACLeavesTheLANBlockButWritesTheInstrumentBlock) {
    // The rules under test: the prefix must be there with a small x, at least one digit must
    // follow, and there may be at most twelve. "0x0A0B0C0D0E0F0" has thirteen.
    for (const char* mac : {"0A0B0C", "0X0A0B0C", "0x", "0x0A0B0C0D0E0F0", ""}) {
        SCOPED_TRACE(mac);
        Restart();
        LoadBoard();
        const Bytes lanBefore = Block("lan");
        Lan().m_CustomMAC.SetValue(mac);
        // This text is valid, yet it must not be stored either: one bad MAC holds back the whole
        // LAN block.
        Lan().m_IPAddress.SetValue("10.9.9.9");
        Instrument().m_ProductNumber.SetValue("NEW");
        sb::ClearRecordedCalls("KIP1");

        // FALSE does not mean that nothing was stored. The instrument block has already taken the
        // new product number, as the last check shows.
        EXPECT_FALSE(m_impl->SaveToFRAM());
        EXPECT_EQ(LoggedTexts("SaveToFRAM()", "Driver"), std::vector<std::string>{"ParseMACAddress failed"});
        EXPECT_EQ(Block("lan"), lanBefore);
        EXPECT_FALSE(WasCalled(kSetLan));
        EXPECT_EQ(Text(Block("instrument"), 64, 64), "NEW");
    }
}

TEST_F(ModuleSettingsTest, OverlongTextsAreCutToTheirFieldAndLeaveTheNeighboursAlone) {
    using Setter = std::function<void(ModuleSettingsTest&, const CString&)>;
    const std::string smile = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    // The expected length is half the width less one unit for the zero: 64 gives 31, 208 gives
    // 103, 172 gives 85, 32 gives 15 and 116 gives 57. A surrogate pair is never split. After 30
    // letters the emoji would need units 31 and 32, so it is dropped whole; after 29 it just fits
    // and the letters behind it go.
    const struct {
        const char* name;
        const char* key;
        size_t offset, width;
        std::string text;
        std::string expected;
        Setter set;
        // The product number is the case that needs this, since it is also part of the instrument
        // ID at 304.
        std::vector<std::pair<size_t, size_t>> alsoChanged;  // other ranges the text goes into
    } cases[] = {
        {"product name", "instrument", 0, 64, std::string(40, 'n'), std::string(31, 'n'),
         [](ModuleSettingsTest& t, const CString& v) { t.Instrument().m_ProductName.SetValue(v); }, {}},
        {"product name, pair at the cut", "instrument", 0, 64, std::string(30, 'a') + smile + "b",
         std::string(30, 'a'), [](ModuleSettingsTest& t, const CString& v) { t.Instrument().m_ProductName.SetValue(v); },
         {}},
        {"product name, pair before the cut", "instrument", 0, 64, std::string(29, 'a') + smile + "bc",
         std::string(29, 'a') + smile, [](ModuleSettingsTest& t, const CString& v) { t.Instrument().m_ProductName.SetValue(v); },
         {}},
        {"product number", "instrument", 64, 64, std::string(40, 'p'), std::string(31, 'p'),
         [](ModuleSettingsTest& t, const CString& v) { t.Instrument().m_ProductNumber.SetValue(v); },
         {{304, 64}}},
        {"module product number", "mainboard", 64, 64, std::string(64, 'm'), std::string(31, 'm'),
         [](ModuleSettingsTest& t, const CString& v) { t.Part("Mainboard").m_ProductNumber.SetValue(v); }, {}},
        {"module version", "mainboard", 132, 208, std::string(150, 'v'), std::string(103, 'v'),
         [](ModuleSettingsTest& t, const CString& v) { t.Part("Mainboard").m_Version.SetValue(v); }, {}},
        {"logger module reference", "lm7140", 340, 172, std::string(100, 'r'), std::string(85, 'r'),
         [](ModuleSettingsTest& t, const CString& v) { t.Part("QD40KM73 Logger").m_Reference.SetValue(v); }, {}},
        {"IP address", "lan", 40, 32, std::string(20, '1'), std::string(15, '1'),
         [](ModuleSettingsTest& t, const CString& v) { t.Lan().m_IPAddress.SetValue(v); }, {}},
        {"default gateway", "lan", 104, 32, std::string(20, '3'), std::string(15, '3'),
         [](ModuleSettingsTest& t, const CString& v) { t.Lan().m_DefaultGateway.SetValue(v); }, {}},
        {"default IP address", "lan", 140, 116, std::string(70, '9'), std::string(57, '9'),
         [](ModuleSettingsTest& t, const CString& v) { t.Lan().m_DefaultIPAddress.SetValue(v); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        LoadBoard();
        Part("QD40KM73 Logger").m_Reference.SetValue("REF");
        // The first save brings the block to what this layout writes anyway, including the
        // instrument ID. The second then differs by the one changed text, so any other changed
        // byte is an overrun.
        ASSERT_TRUE(m_impl->SaveToFRAM());
        const Bytes baseline = Block(c.key);

        c.set(*this, c.text.c_str());
        ASSERT_TRUE(m_impl->SaveToFRAM());
        const Bytes after = Block(c.key);
        bool terminated = false;
        EXPECT_EQ(CString::FromUtf16(Units(after, c.offset, c.width, &terminated)).str(), c.expected);
        EXPECT_TRUE(terminated);

        std::vector<std::pair<size_t, size_t>> changed = c.alsoChanged;
        changed.push_back({c.offset, c.width});
        // Each range runs from its offset up to but not including offset plus width. A product
        // name written too long would show at byte 64, the first of the product number.
        for (size_t i = 0; i < after.size(); ++i) {
            bool inChanged = false;
            for (const auto& r : changed) inChanged = inChanged || (i >= r.first && i < r.first + r.second);
            if (!inChanged) {
                EXPECT_EQ(after[i], baseline[i]) << "byte " << i;
            }
        }
    }
}

TEST_F(ModuleSettingsTest, SaveKeepsEveryByteOutsideItsFields) {
    // A save reads a block, changes its fields and writes it back. These lists are the bytes it
    // may change; a field added to the save must be added here as well.
    const struct {
        const char* key;
        size_t size;
        std::vector<std::pair<size_t, size_t>> fields;  // offset, width
    } blocks[] = {
        {"instrument", 512, {{0, 64}, {64, 64}, {128, 4}, {276, 4}, {280, 4}, {284, 4}, {304, 64}}},
        // The main board and extension board blocks keep their reference field too.
        {"mainboard", 512, {{64, 64}, {128, 4}, {132, 208}}},
        {"extension", 512, {{64, 64}, {128, 4}, {132, 208}}},
        {"lm7140", 512, {{64, 64}, {128, 4}, {132, 208}, {340, 172}}},
        // The production MAC (0 to 5) and bytes 6 and 7 are not ours.
        {"lan", 256,
         {{8, 8}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4}, {40, 32}, {72, 32}, {104, 32}, {136, 4},
          {140, 116}}},
    };
    // Each block gets a seed of its own, 5 to 9, so content carried over from another block does
    // not pass for the right one.
    BYTE seed = 5;
    for (const auto& b : blocks) SetBlock(b.key, Pattern(b.size, seed++));
    // The patterned LAN block holds no usable address for the layout, and nothing is loaded here,
    // so the text is set by hand to let the LAN block be written.
    Lan().m_CustomMAC.SetValue("0x024B4C501001");
    for (const char* descr : {"Mainboard", "Extension board", "QD40KM73 Logger"}) Part(descr).m_Version.SetValue("1");
    ASSERT_TRUE(m_impl->SaveToFRAM());

    // Starting again at 5 and walking the blocks in the same order rebuilds the very patterns put
    // in above.
    seed = 5;
    for (const auto& b : blocks) {
        SCOPED_TRACE(b.key);
        const Bytes expected = Pattern(b.size, seed++);
        const Bytes after = Block(b.key);
        ASSERT_EQ(after.size(), b.size);
        size_t written = 0;
        for (size_t i = 0; i < b.size; ++i) {
            bool inField = false;
            for (const auto& f : b.fields) inField = inField || (i >= f.first && i < f.first + f.second);
            if (inField) {
                // Adds one for each field byte that differs from the pattern. Without this count a
                // save that wrote nothing would pass, since every byte outside the fields would be
                // unchanged too.
                written += after[i] != expected[i];
            } else {
                EXPECT_EQ(after[i], expected[i]) << "byte " << i;
            }
        }
        EXPECT_GT(written, 0u);
    }
}

// ---- failures ----

TEST_F(ModuleSettingsTest, DriverFailuresWhileLoadingAreLoggedAndKeepTheStoredValues) {
    // "identity" and "lan" stand for the instrument texts and the LAN settings.
    const struct {
        // The first two cases show that a load takes nothing over until both the instrument and
        // the LAN block have been read: a failed LAN read leaves even the identity as it was. A
        // module that fails costs only its own part's data.
        DWORD code;
        bool shortAnswer;
        const char* text;
        std::set<std::string> unchanged;
    } cases[] = {
        {kGetInstrument, false, "GetInstrumentSettings failed",
         {"identity", "lan", "Mainboard", "Extension board", "QD40KM73 Logger"}},
        {kGetLan, true, "GetLANSettings failed", {"identity", "lan", "Mainboard", "Extension board", "QD40KM73 Logger"}},
        {kGetMainBoard, false, "GetMainBoardModule failed", {"Mainboard"}},
        {kGetExtension, true, "GetExtensionModule failed", {"Extension board"}},
        {kGetLoggerModule, false, "GetLM7140Module failed", {"QD40KM73 Logger"}},
    };
    const char* descrs[] = {"Mainboard", "Extension board", "QD40KM73 Logger"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Restart();
        Instrument().m_ProductNumber.SetValue("BEFORE");
        Lan().m_IPAddress.SetValue("BEFORE");
        for (const char* d : descrs) {
            Part(d).m_ProductNumber.SetValue("BEFORE");
            Part(d).m_Installed.SetBool(FALSE);
        }
        // An answer cut to 100 bytes must count as a failure just like a refused call; its partial
        // data may not reach the layout.
        if (c.shortAnswer)
            sb::ShortAnswer("KIP1", c.code, 100);
        else
            sb::FailCall("KIP1", c.code);

        EXPECT_FALSE(m_impl->LoadFromFRAM());
        EXPECT_EQ(LoggedTexts("LoadFromFRAM()", "Driver"), std::vector<std::string>{c.text});
        // Comparing two truth values checks both directions: what is listed must still say
        // "BEFORE", and what is not listed must have been replaced.
        EXPECT_EQ(Instrument().m_ProductNumber.GetValue() == "BEFORE", c.unchanged.count("identity") == 1);
        EXPECT_EQ(Lan().m_IPAddress.GetValue() == "BEFORE", c.unchanged.count("lan") == 1);
        const bool blocksRead = c.unchanged.count("identity") == 0;
        for (const char* d : descrs) {
            SCOPED_TRACE(d);
            EXPECT_EQ(Part(d).m_ProductNumber.GetValue() == "BEFORE", c.unchanged.count(d) == 1);
            // The fitted flag comes from the instrument block, also when the module does not answer.
            EXPECT_EQ(Part(d).m_Installed.GetBool(), blocksRead ? TRUE : FALSE);
        }
    }
}

TEST_F(ModuleSettingsTest, DriverFailuresWhileSavingAreLoggedAndTheRestIsStillWritten) {
    // Only a failed read of the instrument block stops the whole save. Any later failure, on
    // reading or on writing, costs its own block alone, and the others are still stored although
    // the result is FALSE.
    const struct {
        DWORD code;
        bool shortAnswer;
        const char* text;
        std::set<std::string> unwritten;
    } cases[] = {
        {kGetInstrument, false, "GetInstrumentSettings failed",
         {"instrument", "mainboard", "extension", "lm7140", "lan"}},
        {kSetInstrument, false, "SetInstrumentSettings failed", {"instrument"}},
        {kGetMainBoard, true, "GetMainBoardModule failed", {"mainboard"}},
        {kSetMainBoard, false, "SetMainBoardModule failed", {"mainboard"}},
        {kGetExtension, false, "GetExtensionModule failed", {"extension"}},
        {kSetExtension, false, "SetExtensionModule failed", {"extension"}},
        {kGetLoggerModule, true, "GetLM7140Module failed", {"lm7140"}},
        {kSetLoggerModule, false, "SetLM7140Module failed", {"lm7140"}},
        {kGetLan, true, "GetLANSettings failed", {"lan"}},
        {kSetLan, false, "SetLANSettings failed", {"lan"}},
    };
    const struct {
        const char* key;
        const char* descr;  // NULL: not a module
        size_t offset;      // the text that shows the write
    } blocks[] = {
        {"instrument", nullptr, 64}, {"mainboard", "Mainboard", 64}, {"extension", "Extension board", 64},
        {"lm7140", "QD40KM73 Logger", 64}, {"lan", nullptr, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Restart();
        // This must come before the fault is set, because the load uses the same Get calls and
        // would fail on it.
        LoadBoard();
        Instrument().m_ProductNumber.SetValue("NEW");
        Lan().m_IPAddress.SetValue("NEW");
        for (const auto& b : blocks)
            if (b.descr) Part(b.descr).m_ProductNumber.SetValue("NEW");
        if (c.shortAnswer)
            sb::ShortAnswer("KIP1", c.code, 0);
        else
            sb::FailCall("KIP1", c.code);

        EXPECT_FALSE(m_impl->SaveToFRAM());
        EXPECT_EQ(LoggedTexts("SaveToFRAM()", "Driver"), std::vector<std::string>{c.text});
        for (const auto& b : blocks) {
            SCOPED_TRACE(b.key);
            // Again checked both ways: a block must show "NEW" exactly when the case does not list
            // it. 32 bytes are 16 units, ample for that text in either kind of field.
            EXPECT_EQ(Text(Block(b.key), b.offset, 32) == "NEW", c.unwritten.count(b.key) == 0);
        }
    }
}

TEST_F(ModuleSettingsTest, MissingPartsAreLoggedAndStoredAsNotFitted) {
    Restart(/*withParts=*/false);
    EXPECT_FALSE(m_impl->LoadFromFRAM());
    // One line for each of the three parts looked up. A missing part does not end the load, or
    // there would be a single line.
    EXPECT_EQ(LoggedTexts("LoadFromFRAM()", "NULL pointer"),
              std::vector<std::string>(3, "pInstrumentPart is NULL"));
    // The identity and the LAN settings are still taken.
    EXPECT_EQ(Instrument().m_ProductNumber.GetValue(), "KLP4100");
    EXPECT_EQ(Lan().m_ProductionMAC.GetValue(), "0x024B4C501001");

    // The blocks say both modules are fitted; without their parts they are stored as not fitted.
    Restart(/*withParts=*/false);
    // Makes sure the words really start at 1, so the zeros found after the save are its own work.
    ASSERT_EQ(Word(Block("instrument"), 276), 1u);
    ASSERT_EQ(Word(Block("instrument"), 280), 1u);
    Instrument().m_ProductNumber.SetValue("NEW");
    // LoadBoard() cannot be used to get a valid address here, since it asserts a load that fails
    // without the parts.
    Lan().m_CustomMAC.SetValue("0x024B4C501001");
    EXPECT_FALSE(m_impl->SaveToFRAM());
    EXPECT_EQ(LoggedTexts("SaveToFRAM()", "NULL pointer"), std::vector<std::string>(3, "pInstrumentPart is NULL"));
    const Bytes inst = Block("instrument");
    EXPECT_EQ(Word(inst, 276), 0u);
    EXPECT_EQ(Word(inst, 280), 0u);
    EXPECT_EQ(Text(inst, 64, 64), "NEW");
    // With no part to fill or read, the module's block is left alone altogether: it is neither
    // fetched nor stored.
    for (DWORD code : {kGetMainBoard, kSetMainBoard, kGetExtension, kSetExtension, kGetLoggerModule, kSetLoggerModule})
        EXPECT_FALSE(WasCalled(code)) << std::hex << code;
    EXPECT_TRUE(WasCalled(kSetLan));
}

TEST_F(ModuleSettingsTest, WithoutTheDriverNothingIsReadOrWritten) {
    Restart(/*withParts=*/true, /*openDriver=*/false);
    Instrument().m_ProductNumber.SetValue("STORED");
    EXPECT_FALSE(m_impl->LoadFromFRAM());
    EXPECT_FALSE(m_impl->SaveToFRAM());
    const std::vector<LogLine> lines = LogLines();
    // One line for each of the two calls: both give up at their first step, reading the instrument
    // block, and do not go on to report the other blocks.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].method, "LoadFromFRAM()");
    EXPECT_EQ(lines[0].text, "GetInstrumentSettings failed");
    EXPECT_EQ(lines[1].method, "SaveToFRAM()");
    EXPECT_EQ(lines[1].text, "GetInstrumentSettings failed");
    EXPECT_EQ(Instrument().m_ProductNumber.GetValue(), "STORED");
    EXPECT_TRUE(sb::RecordedCalls("KIP1").empty());
}

}  // namespace layout_modulesettings_test
