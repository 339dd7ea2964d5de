// The script of the screens' scripted stand-ins (scripted_components.cpp, the library
// kelptest_guistandins): device settings "StandIn.<Component>.<Method>", read at every call.
//   "hang"         the call does not answer until the setting changes (at most two minutes)
//   "die"          the host process ends inside the call
//   "fail:<code>"  the call answers the result code
//   "object"       the call answers the value object the test left with SetObjectAnswer
//   otherwise      the method's own answer (see the stand-in), its default when unset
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
inline constexpr const char* kObject = "object";

inline bool SetAnswer(const char* component, const char* method, const std::string& answer) {
    return platform::SetDeviceSetting(std::string(kPrefix) + component + "." + method, answer);
}
inline std::string CallsFile(const char* component, const char* method) {
    return platform::DeviceFolder() + "/" + kPrefix + component + "." + method + ".calls";
}
inline std::string LastCallFile(const char* component) {
    return platform::DeviceFolder() + "/" + kPrefix + component + ".log";
}
// The archive of the value object a method answers with "object".
inline std::string ObjectFile(const char* component, const char* method) {
    return platform::DeviceFolder() + "/" + kPrefix + component + "." + method + ".object";
}
// Makes the method answer with the object as it is now (its archive, written whole before the
// script names it, so a call never reads half of it).
template <class T>
bool SetObjectAnswer(const char* component, const char* method, T& object) {
    CArchive ar;
    object.Serialize(ar);
    ar.Flush();
    return platform::WriteHostFileAtomically(ObjectFile(component, method), ar.GetData(), ar.GetLength()) &&
           SetAnswer(component, method, kObject);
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
