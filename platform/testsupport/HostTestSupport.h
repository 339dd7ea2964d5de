// What the tests of components behind host programs share: entering COM with the component
// libraries and host programs registered on the test's device folder, and leaving it with no
// process left behind on that folder (a host that outlives its folder fails the test program).
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "platform/runtime/comserver.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace kelptest {

// Enters COM for the test's thread and registers the component libraries and the host programs
// (their "/RegServer") the test reaches. A fatal failure when one does not: call it within
// ASSERT_NO_FATAL_FAILURE.
inline void EnterHostTest(std::initializer_list<const char*> libraries, std::initializer_list<const char*> hosts = {}) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    for (const char* library : libraries) ASSERT_EQ(platform::RegisterComponentLibrary(library), S_OK) << library;
    for (const char* host : hosts) ASSERT_EQ(RunProgram(host, {"/RegServer"}), 0) << host;
}

// How long the hosts of a test with several of them may take to end after its last client: each
// ends only once the one holding it has ended and released its clients, and under the sanitizers
// each exit checks the whole heap, which on a loaded machine takes seconds a host.
constexpr int kLoadedHostEndMs = 90000;

// Waits up to `milliseconds` until no process of `program` (of any program when it is empty) runs
// on the device folder, ends those that still do and waits for them to be gone. False when one
// had to be ended: a host program that did not end with its last client.
inline bool EndDeviceProcesses(const std::string& folder, int milliseconds = kLoadedHostEndMs,
                               const std::string& program = std::string()) {
    if (WaitUntil([&] { return DeviceProcesses(folder, program).empty(); }, milliseconds)) return true;
    for (pid_t pid : DeviceProcesses(folder, program)) ::kill(pid, SIGKILL);
    WaitUntil([&] { return DeviceProcesses(folder, program).empty(); });
    return false;
}

// Ends what EnterHostTest began, once the test has dropped its clients: ends the processes left
// on the device folder (EndDeviceProcesses) and leaves COM. False when one had to be ended.
inline bool LeaveHostTest(const std::string& folder, int milliseconds = kLoadedHostEndMs,
                          const std::string& program = std::string()) {
    const bool ended = EndDeviceProcesses(folder, milliseconds, program);
    CoUninitialize();
    return ended;
}

}  // namespace kelptest
