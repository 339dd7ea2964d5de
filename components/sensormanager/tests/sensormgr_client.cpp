// A second client process of the sensor manager's host program for the host tests. It reaches the
// sensor manager through its local-server ProgID, does one thing and ends:
//   sensormgrtest_client gps <latitude> <longitude> <status>   delivers one GPS reading
//   sensormgrtest_client groups <count>       the group setup has <count> groups
//   sensormgrtest_client start <group> <code> StartRecordingSession of the group answers <code>
// Exit codes: kelptest::ClientExit.
#include <cstdlib>
#include <cstring>

#include "common/GPSData.h"
#include "clients/SensorManagerClient.h"
#include "platform/testsupport/ClientProgramTestSupport.h"

namespace sensormgr_client {

using namespace kelptest;

// One command with the created client.
int Run(CSensorManagerClient& client, const char* command, int argc, char** argv) {
    if (std::strcmp(command, "gps") == 0 && argc >= 5) {
        CGPSData gps;
        gps.Set(std::atol(argv[4]), CSystemTime::GetCurrentTime(), std::atof(argv[3]), std::atof(argv[2]), 12.0);
        return client.DeliverGPSData(&gps) == 0 ? kClientOk : kClientMismatch;
    }
    if (std::strcmp(command, "groups") == 0) {
        CRecorderSetup setup;
        if (client.GetGroupsSetupObject(&setup) != 0) return kClientMismatch;
        return setup.GetCount() == std::atoi(argv[2]) ? kClientOk : kClientMismatch;
    }
    if (std::strcmp(command, "start") == 0 && argc >= 4) {
        CSystemTime now = CSystemTime::GetCurrentTime();
        return client.StartRecordingSession(std::atol(argv[2]), 10.0f, now, FALSE) == std::atol(argv[3]) ? kClientOk
                                                                                                          : kClientMismatch;
    }
    return kClientUsage;
}

}  // namespace sensormgr_client

int main(int argc, char** argv) {
    return kelptest::RunClientProgram<CSensorManagerClient>(argc, argv, "sensormgrtest_client.exe", sensormgr_client::Run);
}
