// What the second client programs of the host tests share: a small program that reaches a
// component through its client class (and so through the local-server ProgID), does the one thing
// its command line names and ends with an exit code the test checks:
//   <program> <command> <argument> [more arguments]
// Exit codes: 0 done as expected, 1 the answer was another, 2 the client could not create its
// component, 3 a call failed, 4 wrong command line.
#pragma once

#include <memory>

#include "platform/runtime/com.h"

namespace kelptest {

enum ClientExit { kClientOk = 0, kClientMismatch = 1, kClientNoCreate = 2, kClientCallFailed = 3, kClientUsage = 4 };

// Runs the client program: checks that a command and its first argument are given, creates the
// client named `name` (what it logs as) and hands it with the command line to
// run(client, command, argc, argv), whose exit code it answers. The client is gone before COM is
// left, as the program ends.
template <class Client, class Run>
int RunClientProgram(int argc, char** argv, const char* name, Run run) {
    int result = kClientUsage;
    if (argc >= 3) {
        auto client = std::make_unique<Client>(name);
        result = client->Create(TRUE, nullptr) ? run(*client, argv[1], argc, argv) : kClientNoCreate;
    }
    CoUninitialize();
    return result;
}

}  // namespace kelptest
