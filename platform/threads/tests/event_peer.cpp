// A second process for the event tests. It works in the device folder named by
// $KELPSTREAM_DEVICE and reports on its standard output, one line per step.
//
//   event_peer waiter EVENT QUIT   waits on the auto-reset event EVENT and the manual-reset event
//                                  QUIT; prints "woke" for each wake by EVENT, ends on QUIT
//                                  (or prints "timeout" after 10 s without either); prints
//                                  "failed <GetLastError()>" when an event cannot be made
//   event_peer hold-lock           takes the shared table's lock, prints "held", waits to be killed
//   event_peer echo PING PONG N    N times: waits on the auto-reset event PING among 40 events
//                                  never set (10 s at most), then sets the auto-reset event PONG;
//                                  prints "done" after the N rounds, "lost <round>" when a wait
//                                  ran out, "failed" when a wait failed
//   event_peer leak N NAME         creates N unnamed events and the signalled manual-reset event
//                                  NAME, prints "ready", waits to be killed (never closes them)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/threads/sync.h"

namespace {

void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

[[noreturn]] void WaitToBeKilled() {
    for (;;) ::pause();
}

int Waiter(const char* eventName, const char* quitName) {
    HANDLE handles[2] = {CreateEvent(nullptr, TRUE, FALSE, quitName), CreateEvent(nullptr, FALSE, FALSE, eventName)};
    if (handles[0] == nullptr || handles[1] == nullptr) {
        std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
        std::fflush(stdout);
        return 2;
    }
    Say("ready");
    for (;;) {
        DWORD r = WaitForMultipleObjects(2, handles, FALSE, 10000);
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_OBJECT_0 + 1) {
            Say("woke");
        } else if (r == WAIT_TIMEOUT) {
            Say("timeout");
            return 1;
        } else {
            Say("failed");
            return 2;
        }
    }
    CloseHandle(handles[0]);
    CloseHandle(handles[1]);
    return 0;
}

// The far side of a ping-pong: each set of `ping` is answered by a set of `pong`. The wait holds
// many objects, as a worker's wait does, so it is a wait on several objects.
int Echo(const char* pingName, const char* pongName, long rounds) {
    std::vector<HANDLE> handles;
    for (int i = 0; i < 40; ++i) handles.push_back(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    handles.push_back(CreateEvent(nullptr, FALSE, FALSE, pingName));
    HANDLE pong = CreateEvent(nullptr, FALSE, FALSE, pongName);
    for (HANDLE h : handles) {
        if (h == nullptr) {
            Say("failed");
            return 2;
        }
    }
    if (pong == nullptr) {
        Say("failed");
        return 2;
    }
    Say("ready");
    for (long round = 1; round <= rounds; ++round) {
        const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, 10000);
        if (r == WAIT_TIMEOUT) {
            std::printf("lost %ld\n", round);
            std::fflush(stdout);
            return 1;
        }
        if (r != WAIT_OBJECT_0 + handles.size() - 1) {
            Say("failed");
            return 2;
        }
        SetEvent(pong);
    }
    Say("done");
    for (HANDLE h : handles) CloseHandle(h);
    CloseHandle(pong);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "waiter") == 0) return Waiter(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "echo") == 0) return Echo(argv[2], argv[3], std::atol(argv[4]));
    if (argc == 2 && std::strcmp(argv[1], "hold-lock") == 0) {
        if (!platform::HoldSyncTableLockForTest()) {
            Say("failed");
            return 2;
        }
        Say("held");
        WaitToBeKilled();
    }
    if (argc == 4 && std::strcmp(argv[1], "leak") == 0) {
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            if (CreateEvent(nullptr, FALSE, FALSE, nullptr) == nullptr) {
                Say("failed");
                return 2;
            }
        }
        if (CreateEvent(nullptr, TRUE, TRUE, argv[3]) == nullptr) {
            Say("failed");
            return 2;
        }
        Say("ready");
        WaitToBeKilled();
    }
    std::fprintf(stderr, "usage: event_peer waiter EVENT QUIT | echo PING PONG N | hold-lock | leak N NAME\n");
    return 2;
}
