// A second program for the tests of programs and of the registry across processes.
//   kelptest_peer exit <code>                       ends with that exit code
//   kelptest_peer sleep <ms>                        sleeps, then ends with 0
//   kelptest_peer regwrite <name> <count>           writes <count> values "v<i>" = "<i>" into
//                                                   HKLM\Software\KelpTest\<name>; 0 when all succeed
//   kelptest_peer writefile <device path> <words>   writes the words, one per line, into the file
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/device/device.h"
#include "platform/runtime/registry.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "sleep" && argc == 3) {
        Sleep(static_cast<DWORD>(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "regwrite" && argc == 4) {
        const CString key = CString("Software\\KelpTest\\") + argv[2];
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            CString name, value;
            name.Format("v%d", i);
            value.Format("%d", i);
            if (!platform::RegistrySetString(HKEY_LOCAL_MACHINE, key, name, value)) return 1;
        }
        return 0;
    }
    if (mode == "writefile" && argc >= 3) {
        FILE* f = std::fopen(platform::DevicePathToHost(argv[2]).c_str(), "w");
        if (f == nullptr) return 1;
        for (int i = 3; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
        return std::fclose(f) == 0 ? 0 : 1;
    }
    return 2;
}
