// Delivery of records through a real data-output format: new records of the data session reach the
// device as the format's text, the record-frequency limit applies to the stored record numbers, and
// a reconfiguration swaps in new settings and a new format while the modem runs.
#include <gtest/gtest.h>

#include "components/modem/formats/tests/FormatsTestSupport.h"
#include "components/modem/modems/tests/ModemTestSupport.h"
#include "platform/testsupport/ErrorLogTestSupport.h"

namespace modem_delivery_test {

using namespace modems_test_support;

class CDeliveringModem : public CModemComPort {
public:
    CDeliveringModem() : CModemComPort("ModemManager") {}
    ~CDeliveringModem() override { StopModule(); }
    void OnNewFrame(const CString&) override {}
    BOOL OpenPort() override { return TRUE; }
    BOOL DeliverModemData(const CString& text) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_texts.push_back(text.str());
        return !m_fail;
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts;
    }
    bool m_fail = false;

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

class ModemDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        formats_test_support::AddSensor(m_Info, "AT-1", "Air", {{1, "Air Temperature", "VT_R4", "DegC", "60"}});
        m_Record.SetTimeStamp(CSystemTime(formats_test_support::Time(2026, 3, 1, 12, 0, 0)));
        auto* sensor = new CSensorDataValues("AT-1", 0, 0);
        sensor->SetParameterFloat(12.5f, 1, 0, 0);
        m_Record.Add(sensor);
        m_Storage.fake->values = &m_Record;
        m_entry = LayoutModem("OL", "3", 50, 3, 0, 20);
        m_config.Serve(*m_entry, {{1, "Debug Settings", "Enable Debug Log", "true"}});
        ASSERT_TRUE(m_modem.Setup(m_entry.get(), m_config.pointer, &m_Storage.client));
        ASSERT_TRUE(m_modem.LoadConfig(&m_Info));
        m_modem.SetDeviceInfo("CFG", "4017", "12", "Logger", "Pier", "", "", "", "", "");
        ASSERT_TRUE(m_modem.StartModule());
        m_modem.GetSettings()->m_lRecorderGroupIndex = -1;
        ASSERT_TRUE(m_modem.StartDataSession());
    }
    // Stores record n and announces it; waits until its delivery pass ended.
    void NewRecord(LONG n, int group = 0) {
        m_Record.SetRecordNumber(n);
        const size_t passes = CountOf(ModemLog("OL-3"), "OnDeliverModemData done");
        m_modem.NotifyNewRecord(group);
        ASSERT_TRUE(WaitUntil([&] { return CountOf(ModemLog("OL-3"), "OnDeliverModemData done") > passes; }));
    }
    std::vector<LONG> DeliveredNumbers() {
        std::vector<LONG> numbers;
        for (const std::string& text : m_modem.Texts()) {
            // "4017\t12\tLogger\t<time>\t<record number>"
            size_t at = 0;
            for (int i = 0; i < 4; ++i) at = text.find('\t', at) + 1;
            numbers.push_back(std::stol(text.substr(at)));
        }
        return numbers;
    }

    CXmlSensorInformation m_Info;
    CGroupDataValues m_Record;
    formats_test_support::FakeStorageClient m_Storage;
    ConfigManager m_config;
    std::unique_ptr<CXmlLayoutModem> m_entry;
    CDeliveringModem m_modem;
};

TEST_F(ModemDelivery, RecordsGoOutAsTheFormatsTextAndAreCounted) {
    NewRecord(1);
    NewRecord(2, 2);
    ASSERT_EQ(m_modem.Texts().size(), 2u);
    EXPECT_EQ(m_modem.Texts()[0], "4017\t12\tLogger\t2026-03-01T12:00:00Z\t1");
    EXPECT_EQ(m_modem.GetCounters().Get(CModemCounters::MESSAGES_DELIVERED), 2u);
    EXPECT_EQ(m_modem.GetCounters().Get(CModemCounters::PAYLOAD_BYTES_DELIVERED),
              static_cast<DWORD>(m_modem.Texts()[0].size() + m_modem.Texts()[1].size()));
    CString last;
    EXPECT_TRUE(m_modem.GetLastDataRecord(0, last));
    EXPECT_EQ(last.str(), m_modem.Texts()[1]);
    // A failed delivery is a modem error.
    m_modem.m_fail = true;
    NewRecord(3);
    EXPECT_EQ(m_modem.GetCounters().Get(CModemCounters::MODEM_ERRORS), 1u);
    EXPECT_EQ(m_modem.GetCounters().Get(CModemCounters::MESSAGES_DELIVERED), 2u);
    // A record the storage manager cannot give: nothing goes out, an error line says why.
    m_modem.m_fail = false;
    m_Storage.fake->values = nullptr;
    const size_t texts = m_modem.Texts().size();
    NewRecord(4);
    EXPECT_EQ(m_modem.Texts().size(), texts);
    EXPECT_EQ(kelptest::LogLines().back().text, "GetLastDataRecord failed");
}

TEST_F(ModemDelivery, TheRecordFrequencyLimitFollowsTheRecordNumbers) {
    m_modem.GetSettings()->m_bLimitRecordFrequency = TRUE;
    m_modem.GetSettings()->m_lRecordsDenominator = 2;
    for (LONG n = 1; n <= 5; ++n) NewRecord(n);
    EXPECT_EQ(DeliveredNumbers(), (std::vector<LONG>{1, 3, 5}));
    m_modem.GetSettings()->m_lRecordsDenominator = 1;
    for (LONG n = 6; n <= 7; ++n) NewRecord(n);
    EXPECT_EQ(DeliveredNumbers(), (std::vector<LONG>{1, 3, 5, 6, 7}));
}

TEST_F(ModemDelivery, AReconfigurationSwapsSettingsAndFormatWhileRunning) {
    NewRecord(1);
    const std::shared_ptr<CModemSettings> before = m_modem.GetSettings();
    // The record number switch off: the new format leaves it out.
    m_config.Serve(*m_entry, {{1, "Debug Settings", "Enable Debug Log", "true"},
                              {2, "Data Format Settings", "Include Record Number", "false"}});
    ASSERT_TRUE(m_modem.LoadConfig(&m_Info));
    EXPECT_NE(m_modem.GetSettings().get(), before.get());
    m_modem.GetSettings()->m_lRecorderGroupIndex = -1;
    NewRecord(2);
    ASSERT_EQ(m_modem.Texts().size(), 2u);
    EXPECT_EQ(m_modem.Texts()[1], "4017\t12\tLogger\t2026-03-01T12:00:00Z");
    // A node that cannot be read leaves the modem as it was.
    m_config.standIn->nodes.clear();
    EXPECT_FALSE(m_modem.LoadConfig(&m_Info));
    NewRecord(3);
    EXPECT_EQ(m_modem.Texts().size(), 3u);
}

}  // namespace modem_delivery_test
