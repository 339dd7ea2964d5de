// A second client process of the sensor manager's host program for the host tests. It reaches the
// sensor manager through its local-server ProgID, does one thing and ends:
//   sensormgrtest_client gps <latitude> <longitude> <status>   delivers one GPS reading
//   sensormgrtest_client groups <count>       the group setup has <count> groups
//   sensormgrtest_client start <group> <code> StartRecordingSession of the group answers <code>
// Exit codes: 0 done as expected, 1 the answer was another, 2 no sensor manager, 4 wrong command line.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/GPSData.h"
#include "common/clients/SensorManagerClient.h"

namespace {

enum Exit { kOk = 0, kMismatch = 1, kNoCreate = 2, kUsage = 4 };

int Run(int argc, char** argv) {
    if (argc < 3) return kUsage;
    const char* command = argv[1];
    auto client = std::make_unique<CSensorManagerClient>("sensormgrtest_client.exe");
    if (!client->Create(TRUE, nullptr)) return kNoCreate;

    if (std::strcmp(command, "gps") == 0 && argc >= 5) {
        CGPSData gps;
        gps.Set(std::atol(argv[4]), CSystemTime::GetCurrentTime(), std::atof(argv[3]), std::atof(argv[2]), 12.0);
        return client->DeliverGPSData(&gps) == 0 ? kOk : kMismatch;
    }
    if (std::strcmp(command, "groups") == 0) {
        CRecorderSetup setup;
        if (client->GetGroupsSetupObject(&setup) != 0) return kMismatch;
        return setup.GetCount() == std::atoi(argv[2]) ? kOk : kMismatch;
    }
    if (std::strcmp(command, "start") == 0 && argc >= 4) {
        CSystemTime now = CSystemTime::GetCurrentTime();
        return client->StartRecordingSession(std::atol(argv[2]), 10.0f, now, FALSE) == std::atol(argv[3]) ? kOk
                                                                                                          : kMismatch;
    }
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    const int result = Run(argc, argv);
    CoUninitialize();
    return result;
}
