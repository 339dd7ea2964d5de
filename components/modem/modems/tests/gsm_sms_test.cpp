// The GSM SMS modem against a GSM modem in text mode played on a pseudo-terminal.
#include <gtest/gtest.h>

#include "components/modem/modems/ModemGsmSms.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace gsm_sms_test {

using namespace modems_test_support;

// Plays the network side of a text-mode SMS modem and checks what CModemGsmSms sends back. A test
// stores a listing in GsmModem and sends a new-message notice through ScriptedDevice. The modem
// under test then asks for the unread messages and answers each accepted sender, and GsmModem
// records those answers as Sms values for comparison. The listing must be in place before the
// notice goes out, because it is handed over once and then cleared. The fixture opens the port
// before any test body runs.
struct Sms {
    std::string number, text;
    bool operator==(const Sms& o) const { return number == o.number && text == o.text; }
};

// The GSM modem's side: a message store listed with "+CMGL:", messages sent after the "> " prompt.
class GsmModem {
public:
    std::string operator()(const std::string& command) {
        std::lock_guard<std::mutex> g(m_lock);
        // A trailing 0x1A marks message text, not a command. It is stored with the number from the
        // preceding AT+CMGS, so this test comes before the command comparisons.
        if (!command.empty() && command.back() == '\x1A') {
            sent.push_back({m_number, command.substr(0, command.size() - 1)});
            return "\r\n+CMGS: " + std::to_string(sent.size()) + "\r\n\r\nOK\r\n";
        }
        if (command.rfind("AT+CMGS=\"", 0) == 0) {
            // The prefix AT+CMGS=" has 9 characters; taking 10 off the length also drops the
            // closing quote.
            m_number = command.substr(9, command.size() - 10);
            return silentSend ? std::string() : "\r\n> ";
        }
        if (command == "AT+CMGL=\"REC UNREAD\"") {
            // The listing is given out once: a second query gets only OK, so no message is
            // answered twice.
            std::string reply = listing;
            listing.clear();
            return reply + "\r\nOK\r\n";
        }
        if (command == "ATE0" || command == "AT+CMGF=1" || command == "AT+CMGD=1,3") return "\r\nOK\r\n";
        // A command outside this fixed set fails visibly instead of being accepted.
        return "\r\nERROR\r\n";
    }
    // One listed message as the modem writes it.
    static std::string Listed(int index, const std::string& sender, const std::string& body) {
        // The sender goes in unescaped, so a test can break the header with it. With the empty
        // field and the comma inside the timestamp, the header splits into six parts at its
        // commas.
        return "\r\n+CMGL: " + std::to_string(index) + ",\"REC UNREAD\",\"" + sender +
               "\",,\"26/03/01,12:00:00+04\"\r\n" + body + "\r\n";
    }
    void SetListing(const std::string& text) {
        std::lock_guard<std::mutex> g(m_lock);
        listing = text;
    }
    // Returns a copy taken under the lock, since tests poll it while answers are still arriving.
    std::vector<Sms> Sent() {
        std::lock_guard<std::mutex> g(m_lock);
        return sent;
    }
    std::mutex m_lock;
    std::string listing;
    std::vector<Sms> sent;
    bool silentSend = false;

private:
    std::string m_number;
};

class GsmSms : public ::testing::Test {
protected:
    void SetUp() override {
        platform::simboard::Reset();
        ASSERT_TRUE(m_device.ok());
        m_entry = LayoutModem("PYR650", "11", 50, 3, 0, 60);
        m_config.Serve(*m_entry, {{1, "Debug Settings", "Enable Debug Log", "true"}});
        ASSERT_TRUE(m_modem.Setup(m_entry.get(), m_config.pointer, nullptr));
        CXmlSensorInformation info;
        ASSERT_TRUE(m_modem.LoadConfig(&info));
        ASSERT_TRUE(m_modem.SetDeviceInfo("CFG", "KLP4100", "1001", "Kelp Logger", "Pier 4", "", "", "", "", ""));
        ASSERT_TRUE(m_modem.StartModule());
        ASSERT_TRUE(m_modem.OpenPort());
    }
    // Lists the messages as a new-message notice would, and waits for the answers.
    void Receive(const std::string& listing, size_t answers) {
        m_gsm.SetListing(listing);
        // The count is taken before the notice. An idle modem with nothing waiting looks the same
        // before and after the work, so only a higher count shows that the listing was read.
        const long before = m_modem.GetSmsReceived();
        ASSERT_TRUE(m_device.Send("\r\n+CMTI: \"SM\",3\r\n"));
        ASSERT_TRUE(WaitUntil([&] {
            return m_gsm.Sent().size() >= answers && m_modem.IsIdle() && m_modem.GetWaitingMessageCount() == 0 &&
                   m_modem.GetSmsReceived() > before;
        }));
        // The number of answers is the total since the start of the test, not for this listing
        // alone. The wait accepts more; this line catches a surplus answer.
        EXPECT_EQ(m_gsm.Sent().size(), answers);
    }
    std::string Usage(const std::string& text) {
        return text + ": is not a valid request.\nSend INFO to receive station information.\nSend DATA to receive last "
                      "record.";
    }

    ConfigManager m_config;
    GsmModem m_gsm;
    // Declared after m_gsm, which its callback uses, and before m_modem, so destruction runs
    // modem, device, then GsmModem.
    ScriptedDevice m_device{3, [this](const std::string& c) { return m_gsm(c); }};
    std::unique_ptr<CXmlLayoutModem> m_entry;
    CModemGsmSms m_modem;
};

TEST_F(GsmSms, RequestsAreAnsweredToTheirSenders) {
    Receive(GsmModem::Listed(1, "+4790000001", "data") + GsmModem::Listed(2, "4790000002", "Info") +
                GsmModem::Listed(3, "+4790000003", "hello"),
            3);
    const auto sent = m_gsm.Sent();
    ASSERT_EQ(sent.size(), 3u);
    // Lower-case "data" is recognised too, and no data has been delivered yet.
    EXPECT_EQ(sent[0], (Sms{"+4790000001", "No data available"}));
    EXPECT_EQ(sent[1].number, "4790000002");
    EXPECT_NE(sent[1].text.find("Kelp Logger"), std::string::npos);
    EXPECT_EQ(sent[2], (Sms{"+4790000003", Usage("hello")}));
    EXPECT_EQ(m_modem.GetSmsReceived(), 3);
    EXPECT_EQ(m_modem.GetSmsTransmitted(), 3);

    ASSERT_TRUE(m_modem.DeliverModemData("12.5 C"));
    Receive(GsmModem::Listed(4, "+4790000001", "DATA"), 4);
    EXPECT_EQ(m_gsm.Sent().back(), (Sms{"+4790000001", "12.5 C"}));
    CModemStatus status;
    ASSERT_TRUE(m_modem.GetModemStatus(status));
    ASSERT_EQ(status.GetStatusItemCount(), 7);
    EXPECT_EQ(status.GetStatusItem(0)->GetName(), "SMS Transmitted");
    EXPECT_EQ(status.GetStatusItem(0)->GetValue(), "4");
    EXPECT_EQ(status.GetStatusItem(3)->GetName(), "SMS Received");
}

TEST_F(GsmSms, LongAnswersAreCutAfterTheLastLineFeed) {
    std::string data(400, 'd');
    data[150] = '\n';
    data[300] = '\n';
    ASSERT_TRUE(m_modem.DeliverModemData(CString(data)));
    Receive(GsmModem::Listed(1, "+1", "DATA"), 3);
    auto sent = m_gsm.Sent();
    ASSERT_EQ(sent.size(), 3u);
    // A part holds at most 160 characters. The first window covers indexes 0 to 159 and is cut
    // after the line feed at 150, giving 151. The next starts at 151 and is cut after 300, giving
    // 150; the remaining 99 fit whole.
    EXPECT_EQ(sent[0].text.size(), 151u);
    EXPECT_EQ(sent[1].text.size(), 150u);
    EXPECT_EQ(sent[2].text.size(), 99u);
    EXPECT_EQ(sent[0].text + sent[1].text + sent[2].text, data);

    ASSERT_TRUE(m_modem.DeliverModemData(CString(std::string(161, 'e'))));
    Receive(GsmModem::Listed(2, "+1", "DATA"), 5);
    sent = m_gsm.Sent();
    // Without a line feed the cut falls at the full 160 characters, leaving one for the second
    // part.
    EXPECT_EQ(sent[3].text.size(), 160u);
    EXPECT_EQ(sent[4].text, "e");
}

TEST_F(GsmSms, BadListingsAndBodies) {
    const size_t before = kelptest::LogLines().size();
    std::string listing = "\r\n+CMGL: 1,\"REC UNREAD\",\"+1\",\"26/03/01,12:00:00+04\"\r\nDATA\r\n";  // five fields
    listing += GsmModem::Listed(2, "+2", "+CMTI: \"SM\",9");                 // a body that looks like a notice
    // The literals are split because a following b or c would be read as another hex digit of the
    // escape.
    listing += GsmModem::Listed(3, "+3", std::string("a\x1A" "b\x7F\x01" "c"));   // control characters
    listing += GsmModem::Listed(4, "+4", "two\r\nlines");                    // a body of two lines
    listing += GsmModem::Listed(5, "+47 12", "DATA");                        // a sender that is not a number
    listing += GsmModem::Listed(6, "", "DATA");
    listing += GsmModem::Listed(7, "\"+8\x1A", "DATA");
    Receive(listing, 3);
    const auto sent = m_gsm.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Sms{"+2", Usage("+CMTI: \"SM\",9")}));
    EXPECT_EQ(sent[1], (Sms{"+3", Usage("abc")}));
    EXPECT_EQ(sent[2], (Sms{"+4", Usage("two\nlines")}));
    // A 0x1A inside an answer would end the message early on a real modem. The cast keeps bytes
    // above 0x7F from comparing as negative.
    for (const Sms& sms : sent)
        for (char c : sms.text)
            EXPECT_TRUE((static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) || c == '\n') << sms.text;
    bool headerError = false;
    for (size_t i = before; i < kelptest::LogLines().size(); ++i)
        headerError |= kelptest::LogLines()[i].text == "Failed to parse SMS header";
    EXPECT_TRUE(headerError);
    // Messages 2 to 7 count as received, although the last three get no answer because of their
    // senders. The message with the bad header is not counted.
    EXPECT_EQ(m_modem.GetSmsReceived(), 6);
}

TEST_F(GsmSms, AtMostFiftyMessagesOfAListingAreKept) {
    std::string listing;
    for (int i = 0; i < 60; ++i) listing += GsmModem::Listed(i, "+" + std::to_string(1000 + i), "hi");
    Receive(listing, 50);
    // Senders run from +1000 to +1059. The first 50 are kept, so the last answer goes to +1049.
    EXPECT_EQ(m_gsm.Sent().back().number, "+1049");
}

TEST_F(GsmSms, NoPromptMeansTheMessageIsNotSent) {
    m_gsm.silentSend = true;
    const size_t before = kelptest::LogLines().size();
    m_gsm.SetListing(GsmModem::Listed(1, "+1", "DATA"));
    ASSERT_TRUE(m_device.Send("\r\n+CMTI: \"SM\",1\r\n"));
    ASSERT_TRUE(WaitUntil([&] {
        // Starting at the earlier size keeps log lines of previous tests from ending the wait.
        for (size_t i = before; i < kelptest::LogLines().size(); ++i)
            if (kelptest::LogLines()[i].text == "Modem respons time out") return true;
        return false;
    }));
    EXPECT_TRUE(m_gsm.Sent().empty());
    EXPECT_EQ(m_modem.GetSmsTransmitted(), 0);
}

TEST(GsmSmsRules, SendersAndControlCharacters) {
    const struct {
        const char* number;
        BOOL valid;
    } senders[] = {{"+4712345678", TRUE}, {"4712", TRUE}, {"+", FALSE}, {"", FALSE},
                   {"+47 12", FALSE},     {"47+1", FALSE}, {"\"+47\"", FALSE}, {"+47\x1A", FALSE}};
    // A plus is allowed only in front and needs a digit after it.
    for (const auto& s : senders) EXPECT_EQ(CModemGsmSms::IsValidSender(s.number), s.valid) << s.number;
    // Line feeds and bytes above 0x7F stay; carriage return, tab, escape and 0x7F go.
    EXPECT_EQ(CModemGsmSms::RemoveControlCharacters("a\r\nb\tc\x1A\x7F\x1b" "d\xc3\xa9"), "a\nbcd\xc3\xa9");
}

}  // namespace gsm_sms_test
