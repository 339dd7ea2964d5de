// The network service manager end to end, every peer in its own host program: netcourierd builds
// the road-weather service from the layout in rigmapd and the node that the real device
// configuration service builds in setupkeeperd; the storage manager in recvaultd announces each
// new record of group 0, which the manager fetches and the service sends to a road-weather server
// written in the test. The sensor manager (probehubd, with a stand-in serial sensor service) tells
// which sensors are installed. The test plays the recorder: it stores one record a minute through
// the storage manager. The server acknowledges, goes away for a while, comes back, and receives
// every line of the outage in order, none twice after its acknowledgement.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/NetworkServiceManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "components/netservice/tests/NetserviceTestSupport.h"
#include "components/netservice/tests/RoadWeatherLayout.h"
#include "components/netservice/tests/RoadWeatherServer.h"
#include "components/recorder/tests/RecordChainSupport.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "configservices/base/ConfigServiceBase.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace netservice_e2e_test {
using namespace netservice_support;
using kelptest::WaitUntil;


class RoadWeatherEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SetUpStoredRecordChain("netservice_e2e", m_layout, m_config, m_nodeID));
    }

    void TearDown() override {
        if (HasFailure()) {
            recordchain::PrintLogLines();
            // The service's own logs tell what it did.
            for (const char* log : {"ServiceLog_", "CommunicationLog_"})
                fprintf(stderr, "%s\n", ReadHostFile(CString("SD Card\\Logs\\NetworkServiceManager\\") + log +
                                                      m_nodeID.c_str() + ".txt").c_str());
        }
        m_manager.reset();
        m_sensors.reset();
        m_storage.reset();
        m_config.reset();
        m_layout.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // Stores the record of the minute and waits until the service has it in its record files (a
    // recorder's records come a minute apart; the storage manager's event announces the last one).
    // The manager registers its events on its own thread after Init: the first record is stored
    // again (same minute: the service ignores a second one) until the service has taken it.
    void StoreRecord(int minute, bool untilTaken = false) {
        auto record = storagetest::MakeWideRecord(minute + 1, 1, 2);
        record->SetTimeStamp(Time(2026, 6, 1, 8, minute));
        char text[32];
        std::snprintf(text, sizeof text, "\t2026-06-01\t08:%02d\t", minute);
        auto stored = [&] {
            return ReadHostFile("SD Card\\Sorvaline Service\\Data\\SorvalineData000.txt").find(text) != std::string::npos;
        };
        for (int attempt = 0; attempt < (untilTaken ? 15 : 1); ++attempt) {
            ASSERT_EQ(m_storage->DeliverRecord(0, record.get()), 0);
            if (WaitUntil(stored, untilTaken ? 2000 : 30000)) return;
        }
        FAIL() << "the service did not take the record of " << text;
    }
    std::vector<std::string> Minutes() {
        std::vector<std::string> minutes;
        for (const std::string& line : m_server.RecordLines()) {
            const auto fields = Fields(line);
            const std::string minute = fields.size() > 5 ? fields[5] : "?";
            if (minutes.empty() || minutes.back() != minute) minutes.push_back(minute);
        }
        return minutes;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-netservice-e2e"};
    std::string m_nodeID;
    RoadWeatherServer m_server;
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CStorageManagerClient> m_storage;
    std::unique_ptr<CSensorManagerClient> m_sensors;
    std::unique_ptr<CNetworkServiceManagerClient> m_manager;
};

TEST_F(RoadWeatherEndToEnd, EveryLineOfAnOutageArrivesInOrderAndNoneTwiceAfterAcknowledgement) {
    // The node the device configuration service built for the layout's service, set as a PC's
    // configuration program would: the server, the station tag, the air temperature from S0.
    ASSERT_NO_FATAL_FAILURE(ConfigureRoadWeatherNode(*m_config, m_nodeID, m_server.Port(), "E2E", "S0"));

    ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_storage, "netservice_e2e"));
    ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_sensors, "netservice_e2e"));
    ASSERT_NO_FATAL_FAILURE(recordchain::StartClient(m_manager, "netservice_e2e"));
    CComComponentStatus status;
    ASSERT_EQ(m_manager->GetComponentStatus(&status), 0);
    EXPECT_EQ(status.GetStatus(), 0);  // running, not idle

    m_server.SetAutoAcknowledge(true);
    ASSERT_TRUE(m_server.CompleteHandshake(1));
    auto definition = storagetest::MakeWideDefinition("E2E", 1, 2);
    ASSERT_EQ(m_storage->InitiateStorageSession(0, definition.get(), TRUE), 0);
    for (int minute = 0; minute < 3; ++minute) {
        ASSERT_NO_FATAL_FAILURE(StoreRecord(minute, minute == 0));
        ASSERT_TRUE(WaitUntil([&] { return Minutes().size() == static_cast<size_t>(minute + 1); }, 30000)) << minute;
    }
    const auto first = Fields(m_server.RecordLines()[0]);
    ASSERT_GT(first.size(), 7u);
    EXPECT_EQ(first[1], "E2E");
    EXPECT_EQ(first[3], "00.1A.2B.3C.4D.5E");
    EXPECT_EQ(first[4] + " " + first[5], "2026-06-01 08:00");
    EXPECT_EQ(first[6] + " " + first[7], "1.00 0");  // parameter 1 of S0 in record 1

    // The server goes away; the records of the outage wait in the record files.
    m_server.Shutdown();
    for (int minute = 3; minute < 8; ++minute) ASSERT_NO_FATAL_FAILURE(StoreRecord(minute));
    m_server.Restart();
    ASSERT_TRUE(m_server.CompleteHandshake(2));
    ASSERT_TRUE(WaitUntil([&] { return Minutes().size() >= 8; }, 60000)) << Minutes().size();
    EXPECT_EQ(Minutes(), (std::vector<std::string>{"08:00", "08:01", "08:02", "08:03", "08:04", "08:05", "08:06",
                                                   "08:07"}));
    ASSERT_EQ(m_storage->EndStorageSession(0), 0);
}

}  // namespace netservice_e2e_test
