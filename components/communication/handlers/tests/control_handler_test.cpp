// The control message handler: the command table's master and access-level rules for every
// command, the short commands and their answers as a table, passwords from the device settings,
// whole requests (order, the command limit) and what reaches the log and the reply.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/AccessCodes.h"
#include "common/VarClass.h"
#include "components/communication/handlers/ControlMessageHandler.h"
#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "platform/device/settings.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/tests/XmlTestUtil.h"

namespace control_handler_test {

using xmltest::WriteToString;

constexpr const char* kProduct = "KLP4100";
constexpr const char* kSerial = "1001";
// Product number, hyphen and serial number: the form in which command 301 takes the instrument ID
// as its password. It has to match kProduct and kSerial, which SetUp puts into the layout, or the
// 301 tests get "Invalid Password".
constexpr const char* kInstrumentID = "KLP4100-1001";

// Copies of a notification's fields, because the notification itself is deleted as soon as
// AddNotification returns. The target is the channel the handler addressed, or kNotifyAnyChannel.
struct Queued {
    LONG id;
    std::string descr, info;
    LONG level;
    int target;
};

// The handler as the engine derives it: notifications are kept, channels 0 to 3 have names and
// their own access levels.
class TestHandler : public CControlMessageHandler {
public:
    BOOL AddNotification(CXmlNotification* notification, int channel) override {
        // Takes ownership, so the object is freed on return. The texts are copied into std::string
        // below while it still exists.
        std::unique_ptr<CXmlNotification> owned(notification);
        queued.push_back({owned->GetID(), owned->GetDescr().GetString(), owned->GetInfo().GetString(),
                          owned->GetLevel(), channel});
        return TRUE;
    }
    void SetFlashInProgress(BOOL) override {}
    CString GetChannelName(int channel) override {
        static const char* const kNames[] = {"Modem1", "LAN Server", "USB Client", "Modem2"};
        // Channels outside 0 to 3 get "No Info". That covers -1, the master channel before control
        // has been given, so the first move reads "from No Info to USB Client".
        return channel >= 0 && channel <= 3 ? CString(kNames[channel]) : CString("No Info");
    }
    // Looks with count() first, since operator[] alone would insert an entry for a channel that
    // was merely read. One test relies on this when it checks that channel 0 has no entry after a
    // grant on channel 1.
    long GetChannelAccessLevel(int channel) override { return levels.count(channel) ? levels[channel] : 0; }
    void SetChannelAccessLevel(int channel, long level) override { levels[channel] = level; }

    // These accessors open inherited members to the tests. Layout and Config return references, so
    // a test can fill the handler's own objects before a request and compare addresses afterwards.
    CXmlLayout& Layout() { return m_Layout; }
    CXmlConfig& Config() { return m_Config; }
    LONG RecordedLevel() const { return m_lAccessLevel; }

    std::vector<Queued> queued;
    std::map<int, long> levels;
};

// One argument of a command: ID, Type, value.
struct Arg {
    int id;
    const char* type;
    // Plain text; CommandXml escapes it. The type is written as given, so a test can send a wrong
    // one.
    const char* value;
};

// Replaces the less-than sign and the ampersand, which cannot stand literally in element text.
// Quotes are left alone, so the result is not fit for an attribute value.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '<' ? std::string("&lt;") : c == '&' ? std::string("&amp;") : std::string(1, c);
    return out;
}

// The command ID and the argument types go into attributes unescaped, so they must not hold quotes
// or markup characters. Arguments keep the order given and their IDs may have gaps, which is how
// the tests leave out argument 0 or 1.
std::string CommandXml(const std::string& id, const std::vector<Arg>& args) {
    std::string xml = "<Command ID=\"" + id + "\">";
    for (const Arg& a : args)
        xml += "<Argument ID=\"" + std::to_string(a.id) + "\" Type=\"" + a.type + "\">" + Escape(a.value) +
               "</Argument>";
    return xml + "</Command>";
}

// A parsed request from "PC1" with ID "R7" holding these commands.
std::unique_ptr<CXmlControl> Request(const std::vector<std::string>& commands) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Control ID=\"R7\"><From>PC1</From><Commands>";
    for (const std::string& c : commands) xml += c;
    xml += "</Commands></Control>";
    auto request = std::make_unique<CXmlControl>();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a pointer. After a parse failure the test therefore goes on
    // with whatever was parsed.
    EXPECT_TRUE(ParseRemoteMessage(request.get(), CString(xml.c_str())));
    return request;
}

// Gives each test a new handler with a known instrument, no master channel and no channel levels
// set. Run sends single commands; tests of whole requests call ProcessControlMessage themselves
// with the same request and reply members.
class ControlHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler = std::make_unique<TestHandler>();
        // The product and serial numbers make up the instrument ID that 301 compares. The tests
        // also pass the same two values to MakeLevel4Code to work out the level-4 password.
        handler->Layout().m_HardwareLayout.m_Instrument.m_ProductNumber.SetValue(kProduct);
        handler->Layout().m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue(kSerial);
    }
    void TearDown() override { handler.reset(); }

    // Runs one command on a channel; the Return it got.
    CXmlReturn* Run(int channel, const std::string& command) {
        request = Request({command});
        // Empties the slots first, so that a Config or Layout attached for an earlier command is
        // not taken for the answer to this one.
        reply.ClearAttachments();
        EXPECT_TRUE(handler->ProcessControlMessage(channel, request.get(), &reply));
        auto* response = dynamic_cast<CXmlResponse*>(reply.GetAttachment(XML_DEVICE_RESPONSE));
        if (response == nullptr || response->GetChildCount() != 1) {
            ADD_FAILURE() << "one Return expected";
            return nullptr;
        }
        return response->GetAt(0);
    }

    // Declared first, so the folder exists before the handler is made and is removed after the
    // other members are gone.
    platform::ScopedDeviceFolder folder{"kelp-controlhandler"};
    std::unique_ptr<TestHandler> handler;
    std::unique_ptr<CXmlControl> request;
    CXmlDevice reply;
};

// ---------------------------------------------------------------------------------------------
// The master rule and the access levels, for every command of the table.

TEST_F(ControlHandlerTest, EveryCommandKeepsItsMasterRuleAndAccessLevel) {
    struct Rule {
        int id;
        bool masterOnly;
        long level;
    };
    // Columns are the command ID, whether it needs the master channel, and the lowest access
    // level. Rows 111 and 121 need the master channel at level 0, so the two rules are
    // independent. The loop starts from these rows, so a new command needs a row here to be
    // covered.
    const Rule kRules[] = {{101, false, 0}, {102, true, 3}, {105, true, 3}, {110, false, 0}, {111, true, 0},
                           {112, false, 0}, {120, false, 0}, {121, true, 0}, {140, false, 0}, {221, false, 0},
                           {222, true, 2},  {223, true, 2},  {224, false, 0}, {225, true, 2}, {301, false, 0}};
    const std::string kDenied = "Command was denied, control is on another channel";
    for (const Rule& rule : kRules) {
        SCOPED_TRACE(rule.id);
        const CControlMessageHandler::CommandRow* row = CControlMessageHandler::FindCommand(rule.id);
        // Fatal, because the row is dereferenced on the next lines.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->bMasterOnly != FALSE, rule.masterOnly);
        EXPECT_EQ(row->lRequiredLevel, rule.level);
        const std::string id = std::to_string(rule.id);
        CString needed;
        // The exact refusal text for this command, for example "Access denied, level 2 required"
        // for 222.
        needed.Format("Access denied, level %d required", static_cast<int>(rule.level));

        // Off the master channel (control on channel 1, the request on channel 0), at the level.
        handler->SetMasterChannel(1);
        // The level is sufficient here, so a refusal can come from the master rule alone.
        handler->levels[0] = rule.level;
        // No arguments are sent, so a command that passes both rules may still fail on its own
        // checks; 110 answers "AccessLevel is missing". The permitted cases therefore compare the
        // info with the refusal texts and do not ask for success.
        CXmlReturn* ret = Run(0, CommandXml(id, {}));
        ASSERT_NE(ret, nullptr);
        if (rule.masterOnly) {
            EXPECT_EQ(ret->GetSuccessText(), CString("false"));
            EXPECT_EQ(std::string(ret->GetInfo().GetString()), kDenied);
        } else {
            EXPECT_NE(std::string(ret->GetInfo().GetString()), kDenied);
        }
        // On the master channel, one level short: refused before the command runs.
        handler->SetMasterChannel(0);
        // Level 0 has no lower level to try. For 102 the channel gets level 2 and the answer must
        // name level 3.
        if (rule.level > 0) {
            handler->levels[0] = rule.level - 1;
            ret = Run(0, CommandXml(id, {}));
            ASSERT_NE(ret, nullptr);
            EXPECT_EQ(ret->GetSuccessText(), CString("false"));
            EXPECT_EQ(ret->GetInfo(), needed);
        }
        // On the master channel at the level: neither refusal.
        handler->levels[0] = rule.level;
        ret = Run(0, CommandXml(id, {}));
        ASSERT_NE(ret, nullptr);
        EXPECT_NE(std::string(ret->GetInfo().GetString()), kDenied);
        EXPECT_NE(ret->GetInfo(), needed);
    }
    // The reset flag set by 102 is still there after the later commands of the loop have run.
    EXPECT_FALSE(handler->IsResetRequested() == FALSE) << "102 ran on the master channel at level 3";
}

TEST_F(ControlHandlerTest, NoChannelRunsMasterCommandsBeforeControlIsGiven) {
    // Level 4 is more than the 2 that 222 needs, so the missing master is the only ground for
    // refusal.
    handler->levels[0] = 4;
    CXmlReturn* ret = Run(0, CommandXml("222", {}));
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->GetInfo(), CString("Command was denied, control is on another channel"));
    // A refused command does not make its channel the master.
    EXPECT_EQ(handler->GetMasterChannel(), -1);
}

// ---------------------------------------------------------------------------------------------
// The short commands and their answers.

struct Case {
    const char* name;
    int channel;
    long channelLevel;
    const char* id;
    std::vector<Arg> args;
    const char* success;  // "" for a Return without Success
    const char* info;
    // Slots the reply carries afterwards: Config, SensorInformation, Layout.
    bool config, sensors, layout;
};

TEST_F(ControlHandlerTest, ShortCommandsAnswerAsTheTableSays) {
    // Has to outlive kCases: the arguments keep only the pointer from c_str().
    const std::string level4 = MakeLevel4Code(kProduct, kSerial).GetString();
    handler->SetLevel4Password(level4.c_str());
    // Levels 1 and 2 are granted without looking at the password, 3 has its own, and 4 and 5 both
    // take the level-4 password. The comparison is exact, so a leading blank fails. Types are
    // checked too: a level sent as VT_I4 is refused although its value is 1. For 301 the number of
    // arguments is checked before their IDs: one argument gives "Unexpected argument(s)", while
    // two without ID 0 give "AccessLevel is missing".
    const Case kCases[] = {
        {"102 resets", 0, 3, "102", {}, "true", "OK", false, false, false},
        {"102 with an argument", 0, 3, "102", {{0, "VT_I2", "1"}}, "false", "Unexpected argument(s)", false, false, false},
        {"110 level 1 needs no password", 2, 0, "110", {{0, "VT_I2", "1"}}, "true", "OK", true, true, false},
        {"110 level 2 ignores a wrong password", 2, 0, "110", {{0, "VT_I2", "2"}, {1, "VT_BSTR", "x"}}, "true", "OK", true, true, false},
        {"110 level 3 without password", 2, 0, "110", {{0, "VT_I2", "3"}}, "false", "Password is missing", false, false, false},
        {"110 level 3", 2, 0, "110", {{0, "VT_I2", "3"}, {1, "VT_BSTR", "7394"}}, "true", "OK", true, true, false},
        {"110 level 3 wrong", 2, 0, "110", {{0, "VT_I2", "3"}, {1, "VT_BSTR", "7395"}}, "false", "Invalid Password", false, false, false},
        {"110 level 3 is case and blank exact", 2, 0, "110", {{0, "VT_I2", "3"}, {1, "VT_BSTR", " 7394"}}, "false", "Invalid Password", false, false, false},
        {"110 level 4 wants its own password", 2, 0, "110", {{0, "VT_I2", "4"}, {1, "VT_BSTR", "7394"}}, "false", "Invalid Password", false, false, false},
        {"110 level 5", 2, 0, "110", {{0, "VT_I2", "5"}, {1, "VT_BSTR", level4.c_str()}}, "true", "OK", true, true, false},
        {"110 password of the wrong type", 2, 0, "110", {{0, "VT_I2", "3"}, {1, "VT_I2", "7394"}}, "false", "Password argument type error", false, false, false},
        {"110 without level", 2, 0, "110", {{1, "VT_BSTR", "7394"}}, "false", "AccessLevel is missing", false, false, false},
        {"110 level of the wrong type", 2, 0, "110", {{0, "VT_I4", "1"}}, "false", "AccessLevel argument type error", false, false, false},
        {"112 does nothing", 1, 0, "112", {{0, "VT_I2", "1"}}, "", "", false, false, false},
        {"120 layout", 1, 0, "120", {{0, "VT_BSTR", "7394"}}, "true", "OK", false, false, true},
        {"120 without password", 1, 0, "120", {}, "false", "Password is missing", false, false, false},
        {"120 password of the wrong type", 1, 0, "120", {{0, "VT_I2", "7394"}}, "false", "Password argument type error", false, false, false},
        {"120 wrong password", 1, 0, "120", {{0, "VT_BSTR", "MORTUVLANQ"}}, "false", "Invalid Password", false, false, false},
        {"140 ignores arguments", 3, 0, "140", {{5, "VT_I2", "x"}}, "true", "OK", false, true, false},
        {"301 one argument", 2, 0, "301", {{1, "VT_BSTR", kInstrumentID}}, "false", "Unexpected argument(s)", false, false, false},
        {"301 no level", 2, 0, "301", {{1, "VT_BSTR", kInstrumentID}, {2, "VT_I2", "1"}}, "false", "AccessLevel is missing", false, false, false},
        {"301 level type", 2, 0, "301", {{0, "VT_BSTR", "1"}, {1, "VT_BSTR", kInstrumentID}}, "false", "AccessLevel argument type error", false, false, false},
        {"301 no password", 2, 0, "301", {{0, "VT_I2", "1"}, {2, "VT_BSTR", kInstrumentID}}, "false", "Password is missing", false, false, false},
        {"301 password type", 2, 0, "301", {{0, "VT_I2", "1"}, {1, "VT_I2", kInstrumentID}}, "false", "Password argument type error", false, false, false},
        {"301 wrong password", 2, 0, "301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", "KLP4100-1002"}}, "false", "Invalid Password", false, false, false},
        {"301 from channel 4", 4, 0, "301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", kInstrumentID}}, "false", "Invalid channel request", false, false, false},
        {"301 bypass word", 3, 0, "301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", "MORTUVLANQ"}}, "true", "OK", false, false, false},
        {"301 instrument ID", 2, 0, "301", {{0, "VT_I2", "0"}, {1, "VT_BSTR", kInstrumentID}}, "true", "OK", false, false, false},
        {"unknown command", 0, 4, "999", {}, "false", "Unknown command", false, false, false},
        {"command ID that is no number", 0, 4, "abc", {}, "false", "Unknown command", false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // All cases share one handler. A successful 110 changes the level of its channel and a
        // successful 301 moves control, so both are set again before each case.
        handler->levels[c.channel] = c.channelLevel;
        handler->SetMasterChannel(0);
        CXmlReturn* ret = Run(c.channel, CommandXml(c.id, c.args));
        ASSERT_NE(ret, nullptr);
        // The Return repeats the ID as it was sent, even "abc", which the log shows as 0.
        EXPECT_EQ(ret->GetID(), CString(c.id));
        // An absent Success reads as empty text, which is how the 112 case differs from a "false".
        EXPECT_EQ(std::string(ret->GetSuccessText().GetString()), c.success);
        EXPECT_EQ(std::string(ret->GetInfo().GetString()), c.info);
        EXPECT_EQ(ret->GetReturnValueCount(), 0);
        // These commands deliver data through reply slots and not as return values, hence the
        // count of 0 above. The three slots are checked in both directions, so a refused command
        // that still attached something would fail.
        EXPECT_EQ(reply.GetAttachment(kReplySlotConfig) != nullptr, c.config);
        EXPECT_EQ(reply.GetAttachment(kReplySlotSensorInformation) != nullptr, c.sensors);
        EXPECT_EQ(reply.GetAttachment(kReplySlotLayout) != nullptr, c.layout);
    }
}

TEST_F(ControlHandlerTest, CommandOneTwelveWritesOnlyItsIDAndAnEmptyWarning) {
    CXmlReturn* ret = Run(0, CommandXml("112", {}));
    ASSERT_NE(ret, nullptr);
    // Neither Success nor Info is written, not even as an empty element.
    EXPECT_EQ(WriteToString(*ret), "<Return ID=\"112\" />\r\n");
    const auto lines = kelptest::LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, 1);
    EXPECT_EQ(lines.back().category, "Remote");
    // The info of the Return follows the colon. For 112 it is empty, so the line ends after the
    // blank.
    EXPECT_EQ(lines.back().text, "Command(112): ");
    EXPECT_EQ(lines.back().method, "ProcessControlCommand(CXmlControl*, int, CXmlDevice*");
}

TEST_F(ControlHandlerTest, UnknownCommandsAreLoggedAsErrorsThenWarnings) {
    // "abc" is not a number and is read as 0, so both log lines below carry command ID 0.
    Run(0, CommandXml("abc", {}));
    const auto lines = kelptest::LogLines();
    ASSERT_GE(lines.size(), 2u);
    // The specific error is written before the general "Command(...)" warning, so it is the second
    // line from the end. The size check above keeps this index in range.
    const auto& error = lines[lines.size() - 2];
    EXPECT_EQ(error.level, 4);
    EXPECT_EQ(error.category, "Remote command");
    EXPECT_EQ(error.text, "Unknown command, command ID 0");
    EXPECT_EQ(lines.back().text, "Command(0): Unknown command");
}

TEST_F(ControlHandlerTest, SetAccessLevelGrantsPerChannelAndWritesTheConfigAtThatLevel) {
    // The Real-Time Server node as the device configuration service builds it.
    CXmlLayoutInstrument instrument;
    instrument.m_ProductNumber.SetValue(kProduct);
    instrument.m_SerialNumber.SetValue(kSerial);
    instrument.m_LANSettings.m_EnableChip.SetBool(TRUE);
    CXmlLayoutCommunication communication;
    CConfigServiceImplement service;
    service.AdoptLayouts(instrument, communication);
    ASSERT_TRUE(service.GenerateCommunicationConfig());
    CXmlNodeConfig* built = service.GetNodeConfig("QWN350-0");
    ASSERT_NE(built, nullptr);
    // Carried over as the configuration manager hands nodes on: in the archive form.
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(StoreVARClass(built, &v));
    auto* node = new CXmlNodeConfig();
    // The result is kept and tested after VariantClear, so the variant is released even when
    // reading the node back fails; a fatal assertion before it would skip the release.
    const BOOL retrieved = RetrieveVARClass(node, &v);
    VariantClear(&v);
    ASSERT_TRUE(retrieved);
    ASSERT_GE(handler->Config().AddNodeConfig(node), 0);

    std::map<long, size_t> written;
    for (long level : {1L, 4L}) {
        CString grant;
        grant.Format("%ld", level);
        // Level 1 needs no password, so the argument is sent empty. Level 4 needs the code
        // computed from the instrument.
        const std::string pw = level > 2 ? MakeLevel4Code(kProduct, kSerial).GetString() : "";
        handler->SetLevel4Password(MakeLevel4Code(kProduct, kSerial));
        CXmlReturn* ret = Run(1, CommandXml("110", {{0, "VT_I2", grant.GetString()}, {1, "VT_BSTR", pw.c_str()}}));
        ASSERT_NE(ret, nullptr);
        ASSERT_TRUE(ret->IsSuccess()) << ret->GetInfo().GetString();
        EXPECT_EQ(handler->levels[1], level);
        // Uses count() and not operator[], which would itself create the entry being tested for.
        EXPECT_EQ(handler->levels.count(0), 0u) << "another channel's level is untouched";
        EXPECT_EQ(handler->RecordedLevel(), level);
        // The slot refers to the handler's own Config and not to a copy. The reply is therefore
        // turned into text within this pass, before the next grant can change what it shows.
        EXPECT_EQ(reply.GetAttachment(kReplySlotConfig), &handler->Config());
        const std::string xml = WriteToString(reply);
        EXPECT_TRUE(xmltest::XmllintAccepts(xml));
        written[level] = xml.size();
    }
    // The length of the written reply stands in for the number of settings: the same Config must
    // come out shorter at level 1 than at level 4.
    EXPECT_LT(written[1], written[4]) << "level 1 reads fewer settings than level 4";

    // A level the configuration writer cannot carry is kept to its largest.
    handler->SetLevel4Password("5555");
    // A level of 99 goes through the level-4 password check first and is then cut to
    // kMaxAccessLevel, so the command succeeds instead of being refused.
    CXmlReturn* ret = Run(1, CommandXml("110", {{0, "VT_I2", "99"}, {1, "VT_BSTR", "5555"}}));
    ASSERT_NE(ret, nullptr);
    EXPECT_TRUE(ret->IsSuccess());
    EXPECT_EQ(handler->levels[1], kMaxAccessLevel);
    // Negative levels are raised to 0. No password is needed, as the level lies below 3.
    ret = Run(1, CommandXml("110", {{0, "VT_I2", "-3"}}));
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(handler->levels[1], 0);
}

TEST_F(ControlHandlerTest, MoveDeviceControlNotifiesTheOldMaster) {
    // No master yet: the notification goes to every channel (-1) and names "No Info".
    CXmlReturn* ret = Run(2, CommandXml("301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", kInstrumentID}}));
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->GetInfo(), CString("OK"));
    EXPECT_EQ(handler->GetMasterChannel(), 2);
    ASSERT_EQ(handler->queued.size(), 1u);
    EXPECT_EQ(handler->queued[0].id, 502);
    EXPECT_EQ(handler->queued[0].descr, "Device control has been moved");
    EXPECT_EQ(handler->queued[0].info, "Device control moved from No Info to USB Client");
    EXPECT_EQ(handler->queued[0].level, 20);
    EXPECT_EQ(handler->queued[0].target, kNotifyAnyChannel);

    ret = Run(0, CommandXml("301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", kInstrumentID}}));
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(handler->GetMasterChannel(), 0);
    ASSERT_EQ(handler->queued.size(), 2u);
    EXPECT_EQ(handler->queued[1].info, "Device control moved from USB Client to Modem1");
    // The notice goes to channel 2, which has just lost control, and not to the channel that
    // asked.
    EXPECT_EQ(handler->queued[1].target, 2);

    // A refused move leaves control where it is and notifies nobody.
    ret = Run(4, CommandXml("301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", kInstrumentID}}));
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(handler->GetMasterChannel(), 0);
    EXPECT_EQ(handler->queued.size(), 2u);
}

TEST_F(ControlHandlerTest, MoveDeviceControlWithoutInstrumentIdentity) {
    // A layout without a serial number gives no instrument ID: a bare "-" never opens control.
    handler->Layout().m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue("");
    // All three get the same answer, the built-in bypass word included: the instrument ID must
    // exist before any password is compared.
    for (const char* password : {"-", "KLP4100-", "MORTUVLANQ"}) {
        CXmlReturn* ret = Run(1, CommandXml("301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", password}}));
        ASSERT_NE(ret, nullptr);
        EXPECT_EQ(ret->GetInfo(), CString("Instrument ID Not found"));
    }
    EXPECT_EQ(handler->GetMasterChannel(), -1);
}

// ---------------------------------------------------------------------------------------------
// Passwords from the device settings.

TEST_F(ControlHandlerTest, PasswordsComeFromTheDeviceSettings) {
    // The handler was already built in SetUp when these settings are written. The tries below pass
    // only if the passwords are looked up when a command runs, not kept from construction.
    ASSERT_TRUE(platform::SetDeviceSetting(kLevel3PasswordSetting, "2468"));
    ASSERT_TRUE(platform::SetDeviceSetting(kBypassWordSetting, "QWERTYUIOP"));
    struct Try {
        const char* id;
        std::vector<Arg> args;
        const char* info;
    };
    // The tries come in pairs: the built-in word must fail once a setting replaces it, and the
    // configured one must work. The pair for 120 shows that it follows the level-3 setting, with
    // no setting of its own.
    const Try kTries[] = {
        {"110", {{0, "VT_I2", "3"}, {1, "VT_BSTR", "7394"}}, "Invalid Password"},
        {"110", {{0, "VT_I2", "3"}, {1, "VT_BSTR", "2468"}}, "OK"},
        {"120", {{0, "VT_BSTR", "7394"}}, "Invalid Password"},
        {"120", {{0, "VT_BSTR", "2468"}}, "OK"},
        {"301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", "MORTUVLANQ"}}, "Invalid Password"},
        {"301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", "QWERTYUIOP"}}, "OK"},
    };
    for (const Try& t : kTries) {
        SCOPED_TRACE(t.id);
        CXmlReturn* ret = Run(1, CommandXml(t.id, t.args));
        ASSERT_NE(ret, nullptr);
        EXPECT_EQ(std::string(ret->GetInfo().GetString()), t.info);
    }
}

TEST_F(ControlHandlerTest, AnEmptyBypassWordDisablesTheBypass) {
    {
        // Appends a line with the setting's name, an equals sign and no value. The inner block
        // closes the stream, so the line is in the file before the settings are read below.
        std::ofstream settings(platform::DeviceSettingsFile(), std::ios::app);
        settings << kBypassWordSetting << "=\n";
    }
    EXPECT_EQ(GetBypassWord(), CString());
    // An empty word must not match an empty bypass setting, or a 301 with an empty password would
    // get through.
    EXPECT_FALSE(IsBypassWord(""));
    // A setting that is present but empty does not bring back the built-in word; that word applies
    // when the setting is absent.
    EXPECT_FALSE(IsBypassWord("MORTUVLANQ"));
    for (const char* password : {"", "MORTUVLANQ"}) {
        CXmlReturn* ret = Run(1, CommandXml("301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", password}}));
        ASSERT_NE(ret, nullptr);
        EXPECT_EQ(ret->GetInfo(), CString("Invalid Password"));
    }
    // The instrument ID still moves control.
    CXmlReturn* ret = Run(1, CommandXml("301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", kInstrumentID}}));
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->GetInfo(), CString("OK"));
}

TEST_F(ControlHandlerTest, AnEmptyLevelPasswordNeverOpensItsLevel) {
    {
        std::ofstream settings(platform::DeviceSettingsFile(), std::ios::app);
        settings << kLevel3PasswordSetting << "=\n" << kLevel4PasswordSetting << "=\n";
    }
    // Level passwords treat an empty setting the other way round from the bypass word: it counts
    // as not set, so level 3 falls back to its built-in password and level 4 to the code computed
    // from the instrument.
    EXPECT_EQ(GetLevel3Password(), CString("7394"));
    EXPECT_EQ(GetLevel4Password(kProduct, kSerial), MakeLevel4Code(kProduct, kSerial));
    // Here the handler's stored password is itself empty and equals the one sent, yet the grant is
    // refused. Equality alone is not enough to open the level.
    handler->SetLevel4Password("");
    CXmlReturn* ret = Run(1, CommandXml("110", {{0, "VT_I2", "4"}, {1, "VT_BSTR", ""}}));
    ASSERT_NE(ret, nullptr);
    EXPECT_EQ(ret->GetInfo(), CString("Invalid Password"));
}

TEST(AccessCodes, LevelFourCodeIsFixedPerInstrument) {
    // A plain TEST has no fixture, and the settings read and written near the end need a device
    // folder of their own.
    platform::ScopedDeviceFolder folder{"kelp-accesscodes"};
    // Whoever gives the level-4 password computes it with the same routine: these values are fixed.
    struct Row {
        const char* product;
        const char* serial;
    };
    // The last two rows have no usable serial number, and the empty one no product either. They
    // must still give four digits.
    const Row kRows[] = {{"KLP4100", "1001"}, {"KLP4100", "1002"}, {"KLP4110", "1001"}, {"", ""}, {"KLP4100", "x"}};
    std::vector<std::string> codes;
    for (const Row& r : kRows) {
        const CString code = MakeLevel4Code(r.product, r.serial);
        ASSERT_EQ(code.GetLength(), 4) << r.product << "-" << r.serial;
        EXPECT_EQ(std::string(code.GetString()).find_first_not_of("0123456789"), std::string::npos);
        // A second call with the same input must give the same code, so nothing random or
        // time-dependent may enter it.
        EXPECT_EQ(code, MakeLevel4Code(r.product, r.serial));
        codes.push_back(code.GetString());
    }
    // Rows 0 and 1 differ in the serial number, rows 0 and 2 in the product number, so both have
    // to influence the code.
    EXPECT_NE(codes[0], codes[1]);
    EXPECT_NE(codes[0], codes[2]);
    // The serial number counts as a 16-bit value.
    EXPECT_EQ(MakeLevel4Code("KLP4100", "65537"), MakeLevel4Code("KLP4100", "1"));
    // Without a setting the password is the computed code. Once the setting is written below, it
    // takes the place of the computation.
    EXPECT_EQ(GetLevel4Password("KLP4100", "1001"), MakeLevel4Code("KLP4100", "1001"));
    ASSERT_TRUE(platform::SetDeviceSetting(kLevel4PasswordSetting, "1234"));
    EXPECT_EQ(GetLevel4Password("KLP4100", "1001"), CString("1234"));
}

// ---------------------------------------------------------------------------------------------
// Whole requests.

TEST_F(ControlHandlerTest, EachCommandOfARequestGetsItsOwnReturnInOrder) {
    handler->SetMasterChannel(0);
    // Channel 0 starts at level 0. The first 110 fails for lack of a password and grants nothing,
    // the second grants level 1, and 102 is then refused because it needs 3. A failure in the
    // middle does not stop the commands after it.
    request = Request({CommandXml("140", {}), CommandXml("110", {{0, "VT_I2", "3"}}),
                       CommandXml("999", {}), CommandXml("110", {{0, "VT_I2", "1"}}), CommandXml("102", {})});
    EXPECT_TRUE(handler->ProcessControlMessage(0, request.get(), &reply));
    auto* response = dynamic_cast<CXmlResponse*>(reply.GetAttachment(XML_DEVICE_RESPONSE));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->GetID(), CString("R7"));
    EXPECT_EQ(reply.GetAttachment(XML_DEVICE_TO)->GetValue(), CString("PC1"));
    CSystemTime time;
    EXPECT_TRUE(time.ParseISO8601(reply.GetTimeElement().GetValue()));
    const char* const kInfos[] = {"OK", "Password is missing", "Unknown command", "OK", "Access denied, level 3 required"};
    // Fatal, because the loop below reads five Returns by index.
    ASSERT_EQ(response->GetChildCount(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(response->GetAt(i)->GetInfo().GetString()), kInfos[i]) << i;
    // Follows from the refusal of 102: a command that is denied must leave no side effect.
    EXPECT_FALSE(handler->IsResetRequested());
    EXPECT_TRUE(xmltest::XmllintAccepts(WriteToString(reply)));

    // The next request starts a fresh Response.
    request = Request({CommandXml("112", {})});
    EXPECT_TRUE(handler->ProcessControlMessage(0, request.get(), &reply));
    // The pointer from the first request is used on purpose: the Response object stays attached
    // and its five old Returns are gone. Run is not used here, as it would clear the attachments
    // first.
    EXPECT_EQ(response->GetChildCount(), 1);
}

TEST_F(ControlHandlerTest, ARequestOfMoreThanOneHundredCommandsIsNotRun) {
    for (int count : {100, 101}) {
        SCOPED_TRACE(count);
        // Control goes back to channel 0 before each pass. The first pass leaves it on channel 1,
        // which would hide whether the second one moved it.
        handler->SetMasterChannel(0);
        // Command 301 is used because each run leaves a notification behind, so the queue counts
        // the commands that ran. Only the first moves control from channel 0 to 1; the others find
        // it there already and still notify.
        std::vector<std::string> commands(static_cast<size_t>(count), CommandXml("301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", kInstrumentID}}));
        request = Request(commands);
        ASSERT_EQ(request->GetCommandCount(), count);
        handler->queued.clear();
        const BOOL run = handler->ProcessControlMessage(1, request.get(), &reply);
        auto* response = dynamic_cast<CXmlResponse*>(reply.GetAttachment(XML_DEVICE_RESPONSE));
        ASSERT_NE(response, nullptr);
        if (count <= kMaxControlCommands) {
            EXPECT_TRUE(run);
            EXPECT_EQ(response->GetChildCount(), count);
            EXPECT_EQ(handler->queued.size(), static_cast<size_t>(count));
        } else {
            EXPECT_FALSE(run);
            // The oversized request is refused as a whole and not cut to the first 100. The
            // Response is still attached, but without the 100 Returns of the pass before.
            EXPECT_EQ(response->GetChildCount(), 0);
            EXPECT_TRUE(handler->queued.empty());
            EXPECT_EQ(handler->GetMasterChannel(), 0);
        }
    }
}

TEST_F(ControlHandlerTest, NoPasswordReachesALogLineOrAReply) {
    const std::string level4 = MakeLevel4Code(kProduct, kSerial).GetString();
    handler->SetLevel4Password(level4.c_str());
    handler->SetMasterChannel(0);
    std::string replies;
    // Mixes accepted and refused passwords for 110 and 301 with a refused one for 120, since a
    // password could leak on either path.
    for (const std::string& command :
         {CommandXml("110", {{0, "VT_I2", "3"}, {1, "VT_BSTR", "7394"}}),
          CommandXml("110", {{0, "VT_I2", "4"}, {1, "VT_BSTR", "7394"}}),
          CommandXml("110", {{0, "VT_I2", "4"}, {1, "VT_BSTR", level4.c_str()}}),
          CommandXml("120", {{0, "VT_BSTR", "MORTUVLANQ"}}),
          CommandXml("301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", "MORTUVLANQ"}}),
          CommandXml("301", {{0, "VT_I2", "1"}, {1, "VT_BSTR", "7394"}})}) {
        Run(1, command);
        // Collected after each command, because the next Run empties the reply.
        replies += WriteToString(reply);
    }
    const std::string log = platform::simboard::ErrorLogText();
    // Without this check an empty log would pass the search below without proving anything.
    EXPECT_FALSE(log.empty());
    for (const std::string& secret : {std::string("7394"), std::string("MORTUVLANQ"), level4}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(replies.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ControlHandlerTest, ResetRequestIsClearedOnlyByTheEngine) {
    handler->SetMasterChannel(0);
    handler->levels[0] = 3;
    Run(0, CommandXml("102", {}));
    EXPECT_TRUE(handler->IsResetRequested());
    // Running another command must not drop a pending reset; the flag stays until
    // ClearResetRequested is called.
    Run(0, CommandXml("112", {}));
    EXPECT_TRUE(handler->IsResetRequested());
    handler->ClearResetRequested();
    EXPECT_FALSE(handler->IsResetRequested());
}

// ---------------------------------------------------------------------------------------------
// The list readers shared by the recorder commands.

TEST(ControlLists, IntegerListsSplitAsTheProtocolSays) {
    struct Row {
        const char* type;
        const char* text;
        bool ok;
        std::vector<LONG> values;
    };
    // items64 becomes "0;1;...;63;", which is 64 numbers and a closing semicolon. items65 is then
    // set to that text plus "64", one value over the limit.
    std::string items64, items65;
    for (int i = 0; i < 65; ++i) {
        (i < 64 ? items64 : items65) += std::to_string(i) + ";";
    }
    items65 = items64 + "64";
    // A closing semicolon adds no value, an empty item counts as 0 ("0;;1" gives 0, 0, 1), and an
    // item that is no number also becomes 0. Empty text is an error, and so is a 65th value. The
    // type text must match exactly, so blanks around the bar are refused. The rows point into
    // items64 and items65, which must not change from here on.
    const Row kRows[] = {
        {"VT_ARRAY|VT_I4", "0;1", true, {0, 1}},
        {"VT_ARRAY|VT_I4", "0;", true, {0}},
        {"VT_ARRAY|VT_I4", "0;;1", true, {0, 0, 1}},
        {"VT_ARRAY|VT_I4", ";", true, {0}},
        {"VT_ARRAY|VT_I4", "a;-2", true, {0, -2}},
        {"VT_ARRAY|VT_I4", "", false, {}},
        {"VT_ARRAY|VT_I4", items64.c_str(), true, {}},
        {"VT_ARRAY|VT_I4", items65.c_str(), false, {}},
        {"VT_ARRAY | VT_I4", "1", false, {}},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(std::string(r.type) + " '" + r.text + "'");
        CXmlCommand command("222");
        command.AddArgument(new CXmlArgument(0, r.type, r.text));
        std::vector<LONG> values;
        CString error;
        EXPECT_EQ(CControlMessageHandler::ReadIntegerListArgument(&command, 0, values, error) != FALSE, r.ok);
        if (!r.ok) {
            // A failed read leaves no partial list, even when the first 64 values were good.
            EXPECT_TRUE(values.empty());
            // The type is judged before the text: "1" would parse, but the type with blanks gives
            // the type error. Other refused rows fail in parsing.
            EXPECT_EQ(error, CString(std::string(r.type).find(' ') != std::string::npos ? "argument(0) type error"
                                                                                          : "argument(0) parse error"));
        } else if (!r.values.empty()) {
            EXPECT_EQ(values, r.values);
        } else {
            // An accepted row without expected values is the 64-item one; its length alone is
            // checked.
            EXPECT_EQ(values.size(), 64u);
        }
    }
    CXmlCommand empty("222");
    std::vector<LONG> values;
    CString error;
    // The command has no arguments at all. The error names the ID asked for, here 3.
    EXPECT_FALSE(CControlMessageHandler::ReadIntegerListArgument(&empty, 3, values, error));
    EXPECT_EQ(error, CString("argument(3) is Missing"));
}

TEST(ControlLists, FloatAndTimeListsRefuseWhatTheyCannotHold) {
    struct FloatRow {
        const char* text;
        bool ok;
        std::vector<float> values;
    };
    // Items split as in the integer lists, so "0.5;;" gives 0.5 and 0. A float reaches about
    // 3.4e38, so 1e40 is refused instead of being stored as infinity, and "nan" is refused as
    // well.
    const FloatRow kFloats[] = {{"10;60", true, {10.0f, 60.0f}}, {"0.5;;", true, {0.5f, 0.0f}}, {"x;2e1", true, {0.0f, 20.0f}},
                                {"1e40", false, {}},              {"nan", false, {}},             {"", false, {}}};
    for (const FloatRow& r : kFloats) {
        SCOPED_TRACE(r.text);
        CXmlCommand command("222");
        command.AddArgument(new CXmlArgument(1, "VT_ARRAY|VT_R4", r.text));
        std::vector<float> values;
        CString error;
        EXPECT_EQ(CControlMessageHandler::ReadFloatListArgument(&command, 1, values, error) != FALSE, r.ok);
        // Compared for refused rows too: their expected list is empty, so nothing may be left over
        // from a failed read.
        EXPECT_EQ(values, r.values);
        if (!r.ok) {
            EXPECT_EQ(error, CString("argument(1) parse error"));
        }
    }
    struct TimeRow {
        const char* text;
        bool ok;
        size_t count;
    };
    // Times are stricter than numbers. Milliseconds are required, and a character after the Z is
    // an error. One closing semicolon is allowed, but a second makes an empty item, which is
    // refused here and not read as a default value.
    const TimeRow kTimes[] = {{"2026-01-02T03:04:05.006Z;2001-01-01T00:00:00.000Z", true, 2},
                              {"2026-01-02T03:04:05.006Z;", true, 1},
                              {"2026-01-02T03:04:05Z", false, 0},
                              {"2026-01-02T03:04:05.006Z;;", false, 0},
                              {"2026-01-02T03:04:05.006ZZ", false, 0}};
    for (const TimeRow& r : kTimes) {
        SCOPED_TRACE(r.text);
        CXmlCommand command("225");
        command.AddArgument(new CXmlArgument(3, "VT_ARRAY|VT_DATE", r.text));
        std::vector<CSystemTime> values;
        CString error;
        EXPECT_EQ(CControlMessageHandler::ReadTimeListArgument(&command, 3, values, error) != FALSE, r.ok);
        EXPECT_EQ(values.size(), r.count);
        if (!r.ok) {
            EXPECT_EQ(error, CString("argument(3) parse error"));
        }
    }
    CXmlCommand wrong("225");
    wrong.AddArgument(new CXmlArgument(3, "VT_ARRAY|VT_R4", "1"));
    std::vector<CSystemTime> values;
    CString error;
    // A float list type in place of VT_DATE is reported as a type error, not as a parse error.
    EXPECT_FALSE(CControlMessageHandler::ReadTimeListArgument(&wrong, 3, values, error));
    EXPECT_EQ(error, CString("argument(3) type error"));
}

}  // namespace control_handler_test
