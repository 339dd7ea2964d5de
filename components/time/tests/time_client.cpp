// A second client process of the time manager's host program for the host tests. It reaches the
// time manager through its local-server ProgID, does one thing and ends:
//   timetest_client request <ms> <accepted 0|1>   the request is answered 0 and accepted or not
//   timetest_client get <ms> <code>                the pending adjustment is <ms>, the answer <code>
//   timetest_client commit <code>                  the commit answers <code>
// Exit codes: kelptest::ClientExit.
#include <cstdlib>
#include <cstring>

#include "clients/TimeManagerClient.h"
#include "platform/testsupport/ClientProgramTestSupport.h"

namespace time_client {

using namespace kelptest;

// One command with the created client.
int Run(CTimeManagerClient& client, const char* command, int argc, char** argv) {
    if (std::strcmp(command, "request") == 0 && argc == 4) {
        BOOL accepted = FALSE;
        LONG code = client.RequestTimeAdjustment(std::atoll(argv[2]), &accepted);
        return code == 0 && (accepted ? 1 : 0) == std::atoi(argv[3]) ? kClientOk : kClientMismatch;
    }
    if (std::strcmp(command, "get") == 0 && argc == 4) {
        LONGLONG ms = -12345;
        LONG code = client.GetRequestedTimeAdjustment(&ms);
        return ms == std::atoll(argv[2]) && code == std::atoi(argv[3]) ? kClientOk : kClientMismatch;
    }
    if (std::strcmp(command, "commit") == 0) {
        return client.CommitTimeAdjustment() == std::atoi(argv[2]) ? kClientOk : kClientMismatch;
    }
    return kClientUsage;
}

}  // namespace time_client

int main(int argc, char** argv) {
    return kelptest::RunClientProgram<CTimeManagerClient>(argc, argv, "timetest_client.exe", time_client::Run);
}
