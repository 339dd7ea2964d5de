// A second client of the time-manager host for the host program tests. It creates the host's
// local-server ProgID, makes one call and ends (releasing its reference):
//   hoststest_client request <ms>   asks for a time adjustment of <ms> milliseconds
//   hoststest_client expect <ms>    checks that <ms> is the pending adjustment
//   hoststest_client create         only creates
// The exit code is one of HostClientExit (hosts/tests/HostTestSupport.h).
#include <cstdlib>
#include <cstring>

#include "hosts/tests/HostTestSupport.h"
#include "interfaces/ITimeManager.h"

namespace {

int Run(int argc, char** argv) {
    if (argc < 2) return kClientUsage;
    const char* command = argv[1];
    const LONGLONG value = argc > 2 ? std::strtoll(argv[2], nullptr, 10) : 0;

    CLSID clsid = CLSID_NULL;
    if (FAILED(CLSIDFromProgID(kTimeManagerHostProgId, &clsid))) return kClientNoCreate;
    CComPtr<ITimeManager> manager;
    if (FAILED(manager.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER)) || !manager) return kClientNoCreate;

    LONG code = -1;
    if (std::strcmp(command, "create") == 0) return kClientOk;
    if (std::strcmp(command, "request") == 0) {
        VARIANT_BOOL accepted = VARIANT_FALSE;
        if (FAILED(manager->RequestTimeAdjustment(value, &accepted, &code))) return kClientCallFailed;
        return code == 0 && accepted == VARIANT_TRUE ? kClientOk : kClientMismatch;
    }
    if (std::strcmp(command, "expect") == 0) {
        LONGLONG pending = 0;
        if (FAILED(manager->GetRequestedTimeAdjustment(&pending, &code))) return kClientCallFailed;
        return code == 0 && pending == value ? kClientOk : kClientMismatch;
    }
    return kClientUsage;
}

}  // namespace

int main(int argc, char** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return kClientNoCreate;
    int result = Run(argc, argv);
    CoUninitialize();
    return result;
}
