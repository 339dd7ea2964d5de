// The communication server in its host program linkhubd, reached over TCP on 127.0.0.1 by a PC
// program written from the frame layout, each figure beside its reference in the same run:
// - a 1 KB ping round trip on the LAN server channel, beside a bare TCP echo of 1 KB (an echo
//   server written here with plain socket calls);
// - a session of 10,000 records of 20 sensors x 10 parameters fetched by the range command (60)
//   as a PC program does, from the first record not yet received, beside reading every record in
//   this process with the session reader;
// - linkhubd's resident size after 100,000 forwarded records and 1,000 downloads against its size
//   after 1,000 records and 10 downloads.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/SessionBenchSupport.h"
#include "clients/CommunicationServerClient.h"
#include "clients/LayoutManagerClient.h"
#include "components/communication/engine/tests/PcClient.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

using channel_peer::Decoded;
using channel_peer::Frame;
using pc_client::kLanPort;
using pc_client::kLayoutHost;
using pc_client::kLayoutLibrary;
using pc_client::kLinkHubHost;
using pc_client::kLinkHubLibrary;
using pc_client::PcClient;

// The storage and sensor managers are stand-ins hosted by recvaultd and probehubd: the storage
// manager hands out a new record each time the engine asks for the last one, the sensor manager's
// group setup has one group with real-time output.
constexpr const char* kStandInLibrary = "\\Windows\\kelptest_linkhubstorage.dll";
constexpr const char* kStorageHost = "\\Windows\\recvaultd.exe";
constexpr const char* kSensorHost = "\\Windows\\probehubd.exe";
constexpr size_t kPingBytes = 1024;

// One device folder holding the session, with linkhubd serving it (after the layout manager in
// rigmapd has read a board whose LAN chip is on). Ends the hosts when it goes.
class LinkHub {
public:
    LinkHub() : m_port(static_cast<int>(kLanPort)), m_folder("kelp-bench-linkhub") {
        // The LAN server listens on its default port: no test of this machine may use it meanwhile.
        if (!m_port.held()) return;
        m_bSession = session_bench::WriteSession(m_folder.path());
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
        m_bCom = true;
        for (const char* library : {kLinkHubLibrary, kLayoutLibrary, kStandInLibrary})
            if (platform::RegisterComponentLibrary(library) != S_OK) return;
        for (const char* host : {kLinkHubHost, kLayoutHost, kStorageHost, kSensorHost})
            if (kelptest::RunProgram(host, {"/RegServer"}) != 0) return;
        platform::simboard::SetValue("KIP1:", "instrument", pc_client::LanInstrumentBlock());
        m_layout = std::make_unique<CLayoutManagerClient>("linkhub_bench");
        if (!m_layout->Create(TRUE, nullptr)) return;
        m_layout->Init();
        m_server = std::make_unique<CCommunicationServerClient>("linkhub_bench");
        if (!m_server->Create(TRUE, nullptr)) return;
        // Not every component the engine calls is there: Init reports that and runs on.
        m_bReady = m_server->Init() != -9;
    }
    ~LinkHub() {
        m_server.reset();
        m_layout.reset();
        kelptest::EndDeviceProcesses(m_folder.path());
        if (m_bCom) CoUninitialize();
    }
    bool Ready() const { return m_bReady; }
    bool SessionReady() const { return m_bSession; }
    const std::string& Folder() const { return m_folder.path(); }

private:
    kelptest::ScopedPortLock m_port;
    platform::ScopedDeviceFolder m_folder;
    bool m_bCom = false;
    bool m_bReady = false;
    bool m_bSession = false;
    std::unique_ptr<CLayoutManagerClient> m_layout;
    std::unique_ptr<CCommunicationServerClient> m_server;
};

LinkHub* g_hub = nullptr;

// The next message number of the PC program: 1 to 0xFFFF, then 1 again.
unsigned NextNumber() {
    static unsigned number = 0;
    number = number >= 0xFFFF ? 1 : number + 1;
    return number;
}

// ---------------------------------------------------------------------------------------------
// Ping round trip

// Sends back whatever its one client sends, until the client goes.
class EchoServer {
public:
    EchoServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0) return;
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
            }
            ::close(client);
        });
    }
    ~EchoServer() {
        // A client that never came: shutting the listening socket down ends the accept.
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        ::close(m_listen);
    }
    long port() const { return m_port; }

private:
    int m_listen = -1;
    long m_port = 0;
    std::thread m_thread;
};

std::string PingData() {
    std::string data(kPingBytes, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 26);
    return data;
}

void BM_TcpEcho1K(benchmark::State& state) {
    EchoServer server;
    const std::string data = PingData();
    {
        PcClient client(server.port());
        if (!client.connected()) {
            state.SkipWithError("no echo server");
            return;
        }
        std::string back;
        for (auto _ : state) {
            if (!client.Send(data) || !client.Receive(data.size(), back) || back != data) {
                state.SkipWithError("the echo did not come back");
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size() * 2));
}
BENCHMARK(BM_TcpEcho1K)->Unit(benchmark::kMicrosecond);

// A ping of 1 KB (the subtype, the ping command and 1,022 characters) and its answer.
void BM_LinkhubdPing1K(benchmark::State& state) {
    if (!g_hub->Ready()) {
        state.SkipWithError("linkhubd did not start");
        return;
    }
    const std::string data = PingData().substr(2);
    PcClient pc(kLanPort);
    if (!pc.connected()) {
        state.SkipWithError("no LAN server");
        return;
    }
    long count = 0;
    for (auto _ : state) {
        ++count;
        if (!pc.Send(Frame(NextNumber(), '0', "30" + data))) {
            state.SkipWithError("the ping was not sent");
            break;
        }
        // Other frames (notifications) may come first.
        Decoded pong;
        for (int i = 0; i < 20 && !(pong.ok && pong.type == '0' && pong.payload.compare(0, 3, "310") == 0); ++i)
            pong = pc.Next();
        if (!pong.ok || pong.payload.compare(3, std::string::npos, data) != 0) {
            state.SkipWithError(("ping " + std::to_string(count) + " was not answered: " + pong.payload.substr(0, 200)).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPingBytes * 2));
}
BENCHMARK(BM_LinkhubdPing1K)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------------
// Session download

void BM_ReadSessionInProcess(benchmark::State& state) {
    if (!g_hub->SessionReady()) {
        state.SkipWithError("the session could not be written");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        // A new index, as for a new download.
        CSessionIndex index(CString("SD Card\\Data"), CString("S"));
        if (!index.Load({}, FALSE) || !session_bench::ReadEveryRecord(index, bytes)) {
            state.SkipWithError("the session was not read");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * session_bench::kRecords);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadSessionInProcess)->Unit(benchmark::kMillisecond);

// Asks for the records `first` to `to` of session "S" by the range command and reads the answer:
// the number of its last record in `last`, its size added to `bytes`. False when the range was
// not served; `failure` then tells what came instead.
bool FetchRange(PcClient& pc, long first, long to, long& last, size_t& bytes, std::string& failure) {
    static long id = 0;
    const std::string request = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<SdtCommand ID=\"B" +
                                std::to_string(++id) + "\"><Command>60</Command><Arg1>S</Arg1><Arg2>" +
                                std::to_string(first) + "</Arg2><Arg3>" + std::to_string(to) +
                                "</Arg3></SdtCommand>";
    failure = "range " + std::to_string(first) + "-" + std::to_string(to) + " not served: ";
    if (!pc.Send(Frame(NextNumber(), '6', request))) return false;
    const Decoded answer = pc.NextWith("<SdtResponse");
    failure += answer.ok ? answer.payload.substr(0, 300) : std::string("no answer");
    if (!answer.ok || answer.type != '6' || answer.payload.find("<Success>true</Success>") == std::string::npos)
        return false;
    const size_t at = answer.payload.rfind("RecordNumber=\"");
    last = at == std::string::npos ? 0 : std::strtol(answer.payload.c_str() + at + 14, nullptr, 10);
    bytes += answer.payload.size();
    return last >= first;
}

void BM_LinkhubdFetchSessionByCommand60(benchmark::State& state) {
    if (!g_hub->Ready() || !g_hub->SessionReady()) {
        state.SkipWithError("linkhubd or the session is not there");
        return;
    }
    PcClient pc(kLanPort);
    if (!pc.connected()) {
        state.SkipWithError("no LAN server");
        return;
    }
    size_t bytes = 0;
    int requests = 0;
    for (auto _ : state) {
        long next = 1;
        while (next <= session_bench::kRecords) {
            long last = 0;
            std::string failure;
            if (!FetchRange(pc, next, session_bench::kRecords, last, bytes, failure)) {
                state.SkipWithError(failure.c_str());
                return;
            }
            next = last + 1;
            ++requests;
        }
    }
    state.SetItemsProcessed(state.iterations() * session_bench::kRecords);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["requests"] = benchmark::Counter(requests, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LinkhubdFetchSessionByCommand60)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// Resident size

// linkhubd's resident size after 1,000 and after 100,000 records forwarded to the PC program (or as
// many as it forwards before it stops: records_forwarded), with
// a download (a range of 100 records by command 60) after every 100th record: 10 and 1,000
// downloads. Each record is one set of the engine's record event for group 0, answered by the
// storage manager stand-in with a new record, and waited for at the PC.
void BM_LinkhubdResidentSize(benchmark::State& state) {
    constexpr long kRecordCount = 100000;
    constexpr long kRecordsPerDownload = 100;
    if (!g_hub->Ready() || !g_hub->SessionReady()) {
        state.SkipWithError("linkhubd or the session is not there");
        return;
    }
    for (auto _ : state) {
        const std::vector<pid_t> hosts = kelptest::DeviceProcesses(g_hub->Folder(), "linkhubd");
        PcClient pc(kLanPort);
        HANDLE added = CreateEvent(nullptr, FALSE, FALSE, "__EvCSNewRecordAdded(0)__");
        if (hosts.size() != 1 || !pc.connected() || added == nullptr) {
            state.SkipWithError("linkhubd, its LAN server or the record event is not there");
            if (added != nullptr) CloseHandle(added);
            return;
        }
        // Records go to the master channel: the PC takes control with the instrument's ID.
        const std::string takeControl =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Control ID=\"M1\"><From>PC1</From><Commands>"
            "<Command ID=\"301\"><Argument ID=\"0\" Type=\"VT_I2\">1</Argument><Argument ID=\"1\" "
            "Type=\"VT_BSTR\">KLP4100-1001</Argument></Command></Commands></Control>";
        const Decoded control = pc.Send(Frame(NextNumber(), '1', takeControl)) ? pc.NextWith("<Response") : Decoded{};
        if (!control.ok || control.payload.find("<Success>true</Success>") == std::string::npos) {
            state.SkipWithError(("control was not taken: " + control.payload.substr(0, 600)).c_str());
            CloseHandle(added);
            return;
        }
        long before = 0;
        long downloads = 0;
        long stalls = 0;
        long forwarded = 0;
        size_t bytes = 0;
        for (long i = 1; i <= kRecordCount; ++i) {
            SetEvent(added);
            // A record that has not come within 2 s is asked for again (counted); after a minute
            // the run ends.
            int tries = 0;
            while (!pc.NextWith("<RecordNumber>", 2000).ok && ++tries <= 30) {
                ++stalls;
                SetEvent(added);
            }
            if (tries > 30) break;  // linkhubd stopped forwarding: the figures say how far it came
            forwarded = i;
            if (i % kRecordsPerDownload == 0) {
                const long first = (downloads * kRecordsPerDownload) % session_bench::kRecords + 1;
                long last = 0;
                std::string failure;
                if (!FetchRange(pc, first, first + kRecordsPerDownload - 1, last, bytes, failure)) {
                    state.SkipWithError(failure.c_str());
                    break;
                }
                ++downloads;
            }
            if (i == 1000) before = kelptest::ResidentKb(hosts[0]);
        }
        const long after = kelptest::ResidentKb(hosts[0]);
        CloseHandle(added);
        state.counters["rss_after_1000_records_kb"] = static_cast<double>(before);
        state.counters["rss_at_end_kb"] = static_cast<double>(after);
        state.counters["records_forwarded"] = static_cast<double>(forwarded);
        state.counters["rss_growth_kb"] = static_cast<double>(after - before);
        state.counters["downloads"] = static_cast<double>(downloads);
        state.counters["records_asked_again"] = static_cast<double>(stalls);
    }
}
BENCHMARK(BM_LinkhubdResidentSize)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        LinkHub hub;
        g_hub = &hub;
        benchmark::RunSpecifiedBenchmarks();
        g_hub = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
