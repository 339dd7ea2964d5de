// The installation step for component libraries: registers (or, with /u first, unregisters) each
// library named on the command line in the device folder's registry, as the board's registration
// tool does. A library is a host path or a device path ("\Windows\cyclerun.dll").
//   kelpreg [/u] LIBRARY...      exit 0 when every library was done, else 1
#include <cstdio>
#include <cstring>

#include "platform/runtime/com.h"
#include "platform/runtime/comserver.h"
#include "platform/device/device.h"

int main(int argc, char** argv) {
    bool bRegister = true;
    int first = 1;
    if (argc > 1 && (std::strcmp(argv[1], "/u") == 0 || std::strcmp(argv[1], "-u") == 0)) {
        bRegister = false;
        first = 2;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: kelpreg [/u] LIBRARY...\n");
        return 2;
    }
    platform::EnsureDeviceFolder();
    int failed = 0;
    for (int i = first; i < argc; ++i) {
        const HRESULT hr = platform::RegisterComponentLibrary(argv[i], bRegister);
        if (hr != S_OK) {
            std::fprintf(stderr, "kelpreg: %s %s failed: 0x%08X\n", bRegister ? "registering" : "unregistering",
                         argv[i], static_cast<unsigned>(hr));
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
