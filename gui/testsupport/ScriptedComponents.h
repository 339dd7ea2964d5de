// The script of the screens' scripted stand-ins (scripted_components.cpp, the library
// kelptest_guistandins): device settings "StandIn.<Component>.<Method>", read at every call.
//   "hang"         the call does not answer until the setting changes (at most two minutes)
//   "die"          the host process ends inside the call
//   "fail:<code>"  the call answers the result code
//   otherwise      the method's own answer (see the stand-in), its default when unset
// Objects a stand-in hands out (the storage manager's sessions and records) are files the test
// stores whole in the device folder (StoreObject), each the packed form of the object.
// Only the test writes the settings. The stand-ins write files of their own in the device folder
// (appended, so that no process's write is lost): each call appends a byte to CallsFile, and the
// start and stop calls append a line with their arguments to LastCallFile.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/device/device.h"
#include "platform/device/settings.h"
#include "platform/files/files.h"
#include "platform/types/archive.h"

namespace scripted {

inline constexpr const char* kPrefix = "StandIn.";
inline constexpr const char* kHang = "hang";
inline constexpr const char* kDie = "die";

inline bool SetAnswer(const char* component, const char* method, const std::string& answer) {
    return platform::SetDeviceSetting(std::string(kPrefix) + component + "." + method, answer);
}
inline std::string CallsFile(const char* component, const char* method) {
    return platform::DeviceFolder() + "/" + kPrefix + component + "." + method + ".calls";
}
inline std::string LastCallFile(const char* component) {
    return platform::DeviceFolder() + "/" + kPrefix + component + ".log";
}
inline std::string StoredFile(const char* component, const std::string& name) {
    return platform::DeviceFolder() + "/" + kPrefix + component + "." + name + ".bin";
}
// Stores the packed form of the object under the name (whole: a stand-in never reads half of it).
template <class T>
bool StoreObject(const char* component, const std::string& name, T& object) {
    CArchive ar;
    object.Serialize(ar);
    ar.Flush();
    return platform::WriteHostFileAtomically(StoredFile(component, name), ar.GetData(), ar.GetLength());
}
inline bool RemoveObject(const char* component, const std::string& name) {
    std::error_code ec;
    return std::filesystem::remove(StoredFile(component, name), ec);
}
// How often the method was called.
inline long long Calls(const char* component, const char* method) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(CallsFile(component, method), ec);
    return ec ? 0 : static_cast<long long>(size);
}
// The last start or stop call, "" when none.
inline std::string LastCall(const char* component) {
    std::ifstream in(LastCallFile(component));
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

}  // namespace scripted
