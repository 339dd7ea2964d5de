// The communication log of a network service: every entry under a "[Tx <time>]:", "[Rx <time>]:"
// or "[Event <time>]:" header, and chunks of one direction that follow each other within 300 ms
// joined under one header. The test drives the log's tick clock itself, so nothing races a timer.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <vector>

#include "components/netservice/NetworkServiceBase.h"
#include "components/netservice/tests/NetserviceTestSupport.h"

namespace netservice_commlog_test {
using netservice_support::ReadHostFile;

// A network service without a server: what it sends is logged before the socket refuses it.
class LogOnlyService : public CNetworkServiceBase {
public:
    LogOnlyService() : CNetworkServiceBase("netservice_tests", "LogOnlyService") {}
    BOOL Init() override { return TRUE; }
    BOOL Open() override { return TRUE; }
    BOOL StartDataSession(int) override { return TRUE; }
    BOOL EndDataSession(int) override { return TRUE; }
    BOOL DeliverRecordValues(int, CGroupDataValues*) override { return TRUE; }
    void ProcessLine(CString&) override {}
};

struct Step {
    DWORD afterMs;  // since the step before
    char kind;      // 'T' sent, 'R' received, 'E' an event
    const char* text;
};

struct Case {
    const char* name;
    DWORD startTick;
    std::vector<Step> steps;
    const char* log;  // after the "Start socket log" event, with the headers' times left out
};

// The headers with their times left out; a header whose time is not of the form
// 2026-03-01T12:00:00.000Z stays as it is and fails the comparison.
std::string WithoutTimes(const std::string& log) {
    static const std::regex header(R"(\[(Tx|Rx|Event) \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\]:)");
    return std::regex_replace(log, header, "[$1]:");
}

TEST(CommunicationLog, HeadersAndChunksJoinedWithin300Ms) {
    const Case cases[] = {
        {"sent 100 ms apart: one block", 1000, {{0, 'T', "A\r\n"}, {100, 'T', "B\r\n"}}, "\r\n[Tx]:\r\nA\r\nB\r\n"},
        {"sent 400 ms apart: two blocks",
         1000,
         {{0, 'T', "A\r\n"}, {400, 'T', "B\r\n"}},
         "\r\n[Tx]:\r\nA\r\n\r\n[Tx]:\r\nB\r\n"},
        {"300 ms still joins, 301 ms does not",
         1000,
         {{0, 'T', "A\r\n"}, {300, 'T', "B\r\n"}, {301, 'T', "C\r\n"}},
         "\r\n[Tx]:\r\nA\r\nB\r\n\r\n[Tx]:\r\nC\r\n"},
        {"received chunks joined, the other direction starts its own block",
         1000,
         {{0, 'R', "REF9"}, {50, 'R', "_UPS\r\n"}, {50, 'T', "REF9_UPS\t0\r\n"}, {50, 'R', "REF1\r\n"}},
         "\r\n[Rx]:\r\nREF9_UPS\r\n\r\n[Tx]:\r\nREF9_UPS\t0\r\n\r\n[Rx]:\r\nREF1\r\n"},
        {"an event ends the block",
         1000,
         {{0, 'T', "A\r\n"}, {10, 'E', "Close\r\n"}, {10, 'T', "B\r\n"}},
         "\r\n[Tx]:\r\nA\r\n\r\n[Event]:\r\nClose\r\n\r\n[Tx]:\r\nB\r\n"},
        {"the tick count wraps between two chunks",
         0xFFFFFF00,
         {{0, 'R', "A"}, {0x110, 'R', "B\r\n"}, {301, 'R', "C\r\n"}},
         "\r\n[Rx]:\r\nAB\r\n\r\n[Rx]:\r\nC\r\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<DWORD> ticks{c.startTick};
        LogOnlyService service;
        service.SetCommLogTickClock([&ticks] { return ticks.load(); });
        CString file;
        file.Format("CommunicationLog_T-%d.txt", ++index);
        service.EnableCommunicationLog(TRUE, file, -1);
        for (const Step& step : c.steps) {
            ticks += step.afterMs;
            const CString text(step.text);
            if (step.kind == 'T') {
                service.Transmit(text);
            } else if (step.kind == 'R') {
                service.OnReceive(text);
            } else {
                service.WriteCommunicationLog(text, FALSE, FALSE, FALSE);
            }
        }
        const std::string log = ReadHostFile(CString(CNetworkServiceBase::kLogFolder) + "\\" + file);
        EXPECT_EQ(WithoutTimes(log), std::string("\r\n[Event]:\r\nStart socket log\r\n") + c.log);
    }
}

}  // namespace netservice_commlog_test
