// The script of the screens' scripted stand-ins (scripted_components.cpp, the library
// kelptest_guistandins): device settings "StandIn.<Component>.<Method>", read at every call.
//   "hang"         the call does not answer until the setting changes (at most two minutes)
//   "die"          the host process ends inside the call
//   "fail:<code>"  the call answers the result code
//   "object"       the call answers the value object the test left with SetObjectAnswer; one
//                  left for the call's arguments (SetObjectAnswerFor) comes first
//   "silent"       the same as "hang"; "dead" the same as "die"; "refusing" the same as "fail:-5"
//   otherwise      the method's own answer (see the stand-in), its default when unset
// The configuration manager stand-in answers GetConfigObject and GetNodeConfigObject with the
// document or node the test left ("object"); an unset script answers -3.
// The status of the group recorder, sensor manager, storage manager, communication server, modem
// manager, network service manager, time manager and configuration manager stand-ins
// ("StandIn.<Component>.GetComponentStatus"): "idle" (the default: idle, nothing scheduled),
// "active", "scheduled:<seconds>" (idle, needed again that many seconds after the call, on the
// device clock), "at:<ISO 8601 time>" (idle, needed at that time), or any of the answers above.
// The time manager stand-in keeps one pending adjustment as the real one does, and its
// CommitTimeAdjustment also takes "lost": the clock moves and the request ends, then the call is held
// like "silent" until the setting changes (the answer is lost).
// The sensor manager stand-in measures one sensor: RequestSensorMeasurements,
// GetMeasuredSensorAsync and CancelSensorMeasurement answer 0 unless scripted, and
// WaitForMeasuredSensor answers the values the test left ("object").
// Only the test writes the settings. The stand-ins write files of their own in the device folder
// (appended, so that no process's write is lost): each call appends a byte to CallsFile; the start
// and stop calls, and every call of the communication server, modem manager, network service
// manager, network service manager, time manager and configuration manager stand-ins (but the
// latter's listener registrations) and the sleep and time-adjustment calls of the others, append a line with the
// method and its arguments to LastCallFile and to the shared OrderFile (so that a test sees the
// order of calls across components; status polls go to the OrderFile only); the communication
// server stand-in appends one line per posted notification to NotificationsFile.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/device/device.h"
#include "platform/device/settings.h"
#include "platform/files/files.h"
#include "platform/types/archive.h"

namespace scripted {

inline constexpr const char* kPrefix = "StandIn.";
inline constexpr const char* kHang = "hang";
inline constexpr const char* kDie = "die";
inline constexpr const char* kObject = "object";
inline constexpr const char* kSilent = "silent";
inline constexpr const char* kDead = "dead";
inline constexpr const char* kRefusing = "refusing";
inline constexpr const char* kActive = "active";
inline constexpr const char* kIdle = "idle";

inline bool SetAnswer(const char* component, const char* method, const std::string& answer) {
    return platform::SetDeviceSetting(std::string(kPrefix) + component + "." + method, answer);
}
inline std::string CallsFile(const char* component, const char* method) {
    return platform::DeviceFolder() + "/" + kPrefix + component + "." + method + ".calls";
}
inline std::string LastCallFile(const char* component) {
    return platform::DeviceFolder() + "/" + kPrefix + component + ".log";
}
// Every recorded call of every stand-in, "<Component>.<Method>[ <arguments>]" a line, oldest first.
inline std::string OrderFile() { return platform::DeviceFolder() + "/" + kPrefix + "order.log"; }
// The notifications the communication server stand-in was given, one a line:
// "ID=<id> Level=<level> Info=<info> Values=<value>|<value>|...".
inline std::string NotificationsFile() {
    return platform::DeviceFolder() + "/" + kPrefix + "CommunicationServer.notifications";
}
// "scheduled:<seconds>" for the status script.
inline std::string Scheduled(double seconds) { return "scheduled:" + std::to_string(seconds); }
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
// The archive of the value object a method answers with "object" when called with these arguments
// (their numbers joined by dots, "1.2" for group 1, index 2).
inline std::string ArgumentObjectFile(const char* component, const char* method, const std::string& arguments) {
    return ObjectFile(component, (std::string(method) + "." + arguments).c_str());
}
// Makes the method answer with the object when called with these arguments.
template <class T>
bool SetObjectAnswerFor(const char* component, const char* method, const std::string& arguments, T& object) {
    CArchive ar;
    object.Serialize(ar);
    ar.Flush();
    return platform::WriteHostFileAtomically(ArgumentObjectFile(component, method, arguments), ar.GetData(),
                                              ar.GetLength()) &&
           SetAnswer(component, method, kObject);
}
inline bool RemoveObjectAnswerFor(const char* component, const char* method, const std::string& arguments) {
    std::error_code ec;
    return std::filesystem::remove(ArgumentObjectFile(component, method, arguments), ec);
}
// How often the method was called.
inline long long Calls(const char* component, const char* method) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(CallsFile(component, method), ec);
    return ec ? 0 : static_cast<long long>(size);
}
// The lines of a file the stand-ins append to, oldest first; none when it does not exist.
inline std::vector<std::string> Lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
// The last recorded call, "" when none.
inline std::string LastCall(const char* component) {
    const std::vector<std::string> lines = Lines(LastCallFile(component));
    return lines.empty() ? std::string() : lines.back();
}
// Every recorded call of the component, oldest first.
inline std::vector<std::string> RecordedCalls(const char* component) { return Lines(LastCallFile(component)); }
inline std::vector<std::string> RecordedNotifications() { return Lines(NotificationsFile()); }

}  // namespace scripted
