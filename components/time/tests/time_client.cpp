// A second client process of the time manager's host program for the host tests. It reaches the
// time manager through its local-server ProgID, does one thing and ends:
//   timetest_client request <ms> <accepted 0|1>   the request is answered 0 and accepted or not
//   timetest_client get <ms> <code>                the pending adjustment is <ms>, the answer <code>
//   timetest_client commit <code>                  the commit answers <code>
// Exit codes: 0 done as expected, 1 the answer was another, 2 no time manager, 4 wrong command line.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/clients/TimeManagerClient.h"

namespace {

enum Exit { kOk = 0, kMismatch = 1, kNoCreate = 2, kUsage = 4 };

int Run(int argc, char** argv) {
    if (argc < 3) return kUsage;
    const char* command = argv[1];
    auto client = std::make_unique<CTimeManagerClient>("timetest_client.exe");
    if (!client->Create(TRUE, nullptr)) return kNoCreate;

    if (std::strcmp(command, "request") == 0 && argc == 4) {
        BOOL accepted = FALSE;
        LONG code = client->RequestTimeAdjustment(std::atoll(argv[2]), &accepted);
        return code == 0 && (accepted ? 1 : 0) == std::atoi(argv[3]) ? kOk : kMismatch;
    }
    if (std::strcmp(command, "get") == 0 && argc == 4) {
        LONGLONG ms = -12345;
        LONG code = client->GetRequestedTimeAdjustment(&ms);
        return ms == std::atoll(argv[2]) && code == std::atoi(argv[3]) ? kOk : kMismatch;
    }
    if (std::strcmp(command, "commit") == 0) {
        return client->CommitTimeAdjustment() == std::atoi(argv[2]) ? kOk : kMismatch;
    }
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    const int result = Run(argc, argv);
    CoUninitialize();
    return result;
}
