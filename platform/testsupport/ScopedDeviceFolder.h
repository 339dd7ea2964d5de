// A temporary device folder for a test: switches the process to a fresh folder and, when it goes
// out of scope, switches back to the folder that was in use and removes the temporary one.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/device/device.h"
#include "platform/device/settings.h"

namespace platform {

// The device settings every test folder starts with. Hosts started by the tests load sanitized
// libraries, on a machine that may be loaded: they get longer to start than the board's programs.
inline void ApplyTestDeviceSettings() { SetDeviceSetting("HostStartLimitMs", "60000"); }

class ScopedDeviceFolder {
public:
    explicit ScopedDeviceFolder(const char* prefix = "kelp-test") : m_previous(DeviceFolder()) {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        m_folder = made ? made : tmpl;
        SetDeviceFolder(m_folder);
        ApplyTestDeviceSettings();
    }
    ~ScopedDeviceFolder() {
        SetDeviceFolder(m_previous);
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    ScopedDeviceFolder(const ScopedDeviceFolder&) = delete;
    ScopedDeviceFolder& operator=(const ScopedDeviceFolder&) = delete;

    const std::string& path() const { return m_folder; }

private:
    std::string m_previous;
    std::string m_folder;
};

}  // namespace platform
