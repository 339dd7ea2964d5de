// The communication server in its host program linkhubd, reached over TCP on 127.0.0.1 by a PC
// program written from the frame layout, each figure beside its reference in the same run:
// - a 1 KB ping round trip on the LAN server channel, beside a bare TCP echo of 1 KB (an echo
//   server written here with plain socket calls);
// - a session of 10,000 records of 20 sensors x 10 parameters fetched by the range command (60)
//   as a PC program does, from the first record not yet received, beside reading every record in
//   this process with the session reader;
// - linkhubd's resident size after 100,000 forwarded records and 1,000 downloads against its size
//   after 1,000 records and 10 downloads;
// - a file of 10 MB downloaded in parts of 256 KiB (file-transfer command 20), beside a plain TCP
//   transfer of the same Base64 text in the same parts (a server written here), and the same file
//   uploaded in parts (command 21);
// - a hardware test round trip (1221, the board's time), beside a ping moving as many bytes;
// - linkhubd's resident size after 1,000 transfers of 1 MB against its size after 10.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/LeanPcClient.h"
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

// A TCP server on 127.0.0.1 written with plain socket calls: `serve` works its one client on a
// thread of its own; the socket is closed after.
class OneClientServer {
public:
    explicit OneClientServer(std::function<void(int)> serve) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this, serve = std::move(serve)] {
            const int client = ::accept(m_listen, nullptr, nullptr);
            if (client < 0) return;
            serve(client);
            ::close(client);
        });
    }
    ~OneClientServer() {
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

// Sends back whatever its one client sends, until the client goes.
void Echo(int client) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
}

std::string PingData() {
    std::string data(kPingBytes, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 26);
    return data;
}

void BM_TcpEcho1K(benchmark::State& state) {
    OneClientServer server(Echo);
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
// File transfer and hardware tests

constexpr size_t kPartBytes = 256 * 1024;
constexpr size_t kBigFileBytes = 10 * 1024 * 1024;
constexpr size_t kTransferBytes = 1024 * 1024;
constexpr const char* kBenchFolder = "SD Card\\Bench";

// Sends one frame: the tests' PC program builds it with its encoder, the lean one in place.
bool SendFrame(PcClient& pc, char type, const std::string& payload) { return pc.Send(Frame(NextNumber(), type, payload)); }
bool SendFrame(lean_pc::Client& pc, char type, std::string_view payload) {
    std::string frame;
    lean_pc::AppendFrame(NextNumber(), type, {payload}, frame);
    return pc.Send(frame);
}

// The PC takes control of the logger with the instrument's ID: records, file transfer and the
// hardware tests are served on the master channel only. With `level` > 0 it then logs in (2, then
// 3 with the service password). False with `failure` telling what came instead.
template <class Pc>
bool TakeControl(Pc& pc, int level, std::string& failure) {
    auto control = [&](const std::string& commands) {
        const std::string document =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Control ID=\"M" + std::to_string(NextNumber()) +
            "\"><From>PC1</From><Commands>" + commands + "</Commands></Control>";
        const auto answer = SendFrame(pc, '1', document) ? pc.NextWith("<Response") : decltype(pc.NextWith("")){};
        if (answer.ok && answer.payload.find("<Success>false</Success>") == std::string::npos &&
            answer.payload.find("<Success>true</Success>") != std::string::npos)
            return true;
        failure = commands.substr(0, 20) + " answered: " + std::string(answer.payload.substr(0, 600));
        return false;
    };
    if (!control("<Command ID=\"301\"><Argument ID=\"0\" Type=\"VT_I2\">1</Argument><Argument ID=\"1\" "
                 "Type=\"VT_BSTR\">KLP4100-1001</Argument></Command>"))
        return false;
    if (level >= 2 && !control("<Command ID=\"110\"><Argument ID=\"0\" Type=\"VT_I2\">2</Argument></Command>"))
        return false;
    return level < 3 || control("<Command ID=\"110\"><Argument ID=\"0\" Type=\"VT_I2\">3</Argument><Argument ID=\"1\" "
                                "Type=\"VT_BSTR\">7394</Argument></Command>");
}

// A PC connection holding control at the service level; `failure` is empty when it does. The file
// transfers use the lean PC program (lean_pc), the rest the tests' one.
template <class Pc>
struct ServicePcOf {
    ServicePcOf() : pc(g_hub->Ready() ? kLanPort : 0) {
        if (!g_hub->Ready()) failure = "linkhubd did not start";
        else if (!pc.connected()) failure = "no LAN server";
        else TakeControl(pc, 3, failure);
    }
    // True when the benchmark cannot run: it is marked skipped with the reason.
    bool Skip(benchmark::State& state) const {
        if (!failure.empty()) state.SkipWithError(failure.c_str());
        return !failure.empty();
    }
    Pc pc;
    std::string failure;
};
using ServicePc = ServicePcOf<PcClient>;
using TransferPc = ServicePcOf<lean_pc::Client>;

// The CPU time linkhubd has used so far in ms (user and system, from /proc), 0 when unknown: under
// load the wall time mostly says how long linkhubd waited for a core.
double LinkhubdCpuMs() {
    const std::vector<pid_t> hosts = kelptest::DeviceProcesses(g_hub->Folder(), "linkhubd");
    if (hosts.size() != 1) return 0;
    const std::string stat = kelptest::ReadProcFile(hosts[0], "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::strtoull(field.c_str(), nullptr, 10);
    return 1000.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Bytes that differ from part to part and do not repeat within one.
std::string FileBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 977) & 0xFF);
    return bytes;
}

// `bytes` as the file `name` in the benchmark's folder of the SD card.
bool PutFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path folder = std::filesystem::path(g_hub->Folder()) / "SD Card" / "Bench";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

// The text of the first element `tag` in `document` ("" when there is none).
std::string_view ElementText(std::string_view document, const std::string& tag) {
    const size_t open = document.find("<" + tag + ">");
    if (open == std::string_view::npos) return {};
    const size_t from = open + tag.size() + 2;
    const size_t close = document.find("</" + tag + ">", from);
    return close == std::string_view::npos ? std::string_view() : document.substr(from, close - from);
}

// One file-transfer command and its answer; false with `failure` set when it did not succeed. The
// request is framed in place around the Base64 value (no copy of the part of its own).
bool Ftp(lean_pc::Client& pc, int command, const std::string& arg1, const std::string& arg2, const std::string& arg3,
         std::string_view value, bool eof, lean_pc::Frame& answer, std::string& failure) {
    static long id = 0;
    static std::string frame;
    const std::string marker = "<FTPResponse ID=\"F" + std::to_string(++id) + "\"";
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<FTPCommand ID=\"F" + std::to_string(id) +
                             "\"><Command>" + std::to_string(command) + "</Command><Arg1>" + arg1 + "</Arg1><Arg2>" +
                             arg2 + "</Arg2><Arg3>" + arg3 + "</Arg3><FileContent Compression=\"0\"" +
                             (eof ? " EOF=\"true\"" : "") + "><Value>";
    frame.clear();
    lean_pc::AppendFrame(NextNumber(), '3', {head, value, "</Value></FileContent></FTPCommand>"}, frame);
    answer = pc.Send(frame) ? pc.NextWith(marker) : lean_pc::Frame{};
    if (answer.ok && answer.type == '3' && ElementText(answer.payload, "Success") == std::string_view("true")) return true;
    failure = "FTP " + std::to_string(command) + " " + arg1 + " " + arg2 + ": " +
              (answer.ok ? std::string(answer.payload.substr(0, 300)) : std::string("no answer"));
    return false;
}

// Downloads `path` in parts of 256 KiB into `data`; `textBytes` gets the Base64 text's length.
bool Download(lean_pc::Client& pc, const std::string& path, std::string& data, size_t& textBytes,
              std::string& failure) {
    data.clear();
    for (;;) {
        lean_pc::Frame answer;
        if (!Ftp(pc, 20, path, std::to_string(data.size()), std::to_string(kPartBytes), "", false, answer, failure))
            return false;
        const std::string_view text = ElementText(answer.payload, "Value");
        textBytes += text.size();
        if (!lean_pc::AppendUnbase64(text, data)) {
            failure = "a part that is not Base64 at " + std::to_string(data.size());
            return false;
        }
        if (answer.payload.find("EOF=\"true\"") != std::string_view::npos) return true;
        if (text.empty()) {
            failure = "an empty part before the end at " + std::to_string(data.size());
            return false;
        }
    }
}

// The Base64 texts of `data` in parts of 256 KiB.
std::vector<std::string> Base64Parts(const std::string& data) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < data.size(); at += kPartBytes) {
        parts.emplace_back();
        lean_pc::AppendBase64(data.data() + at, std::min(kPartBytes, data.size() - at), parts.back());
    }
    return parts;
}

// Uploads the Base64 `parts` as `path`, the last one with EOF.
bool Upload(lean_pc::Client& pc, const std::string& path, const std::vector<std::string>& parts, const std::string& data,
            std::string& failure) {
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t length = std::min(kPartBytes, data.size() - i * kPartBytes);
        lean_pc::Frame answer;
        if (!Ftp(pc, 21, path, std::to_string(i), std::to_string(length), parts[i], i + 1 == parts.size(), answer,
                 failure))
            return false;
    }
    return true;
}

// Sends the next of `parts` to its one client for each request byte, until the client goes: the
// plain TCP reference of a download.
void SendParts(int client, const std::vector<std::string>& parts) {
    size_t next = 0;
    char request = 0;
    while (::recv(client, &request, 1, 0) == 1) {
        const std::string& part = parts[next];
        next = (next + 1) % parts.size();
        if (::send(client, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size())) break;
    }
}

void BM_TcpBase64Parts10MB(benchmark::State& state) {
    const std::vector<std::string> parts = Base64Parts(FileBytes(kBigFileBytes));
    size_t textBytes = 0;
    {
        OneClientServer server([&parts](int client) { SendParts(client, parts); });
        PcClient client(server.port());
        if (!client.connected()) {
            state.SkipWithError("no part server");
            return;
        }
        std::string text;
        for (auto _ : state) {
            for (const std::string& part : parts) {
                if (!client.Send("p") || !client.Receive(part.size(), text)) {
                    state.SkipWithError("a part did not come");
                    return;
                }
                textBytes += text.size();
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFileBytes));
    state.counters["base64_bytes"] = benchmark::Counter(static_cast<double>(textBytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TcpBase64Parts10MB)->Unit(benchmark::kMillisecond);

void BM_LinkhubdDownload10MB(benchmark::State& state) {
    TransferPc service;
    if (service.Skip(state)) return;
    const std::string data = FileBytes(kBigFileBytes);
    if (!PutFile("down.bin", data)) {
        state.SkipWithError("the file could not be written");
        return;
    }
    size_t textBytes = 0;
    std::string got;
    std::string failure;
    const double cpuBefore = LinkhubdCpuMs();
    for (auto _ : state) {
        if (!Download(service.pc, std::string(kBenchFolder) + "\\down.bin", got, textBytes, failure) || got != data) {
            state.SkipWithError(failure.empty() ? "the download differs from the file" : failure.c_str());
            return;
        }
    }
    state.counters["linkhubd_cpu_ms"] =
        benchmark::Counter(LinkhubdCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFileBytes));
    state.counters["base64_bytes"] = benchmark::Counter(static_cast<double>(textBytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LinkhubdDownload10MB)->Unit(benchmark::kMillisecond);

void BM_LinkhubdUpload10MB(benchmark::State& state) {
    TransferPc service;
    if (service.Skip(state)) return;
    const std::string data = FileBytes(kBigFileBytes);
    const std::vector<std::string> parts = Base64Parts(data);
    if (!PutFile("up.bin", "")) {
        state.SkipWithError("the folder could not be made");
        return;
    }
    std::string failure;
    const double cpuBefore = LinkhubdCpuMs();
    for (auto _ : state) {
        if (!Upload(service.pc, std::string(kBenchFolder) + "\\up.bin", parts, data, failure)) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    state.counters["linkhubd_cpu_ms"] =
        benchmark::Counter(LinkhubdCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
    // The last upload arrived whole.
    std::ifstream in(std::filesystem::path(g_hub->Folder()) / "SD Card" / "Bench" / "up.bin", std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stored != data) state.SkipWithError("the uploaded file differs");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigFileBytes));
}
BENCHMARK(BM_LinkhubdUpload10MB)->Unit(benchmark::kMillisecond);

// The hardware test 1221 (the board's time) and its answer; the bytes of request and answer
// payloads are added to `bytes`.
bool TimeTest(PcClient& pc, size_t& bytes, std::string& failure) {
    static long id = 0;
    const std::string marker = "<TestResponse ID=\"T" + std::to_string(++id) + "\"";
    const std::string request = "10<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TestRequest ID=\"T" +
                                std::to_string(id) + "\"><TestID>1221</TestID><Arguments></Arguments></TestRequest>";
    const Decoded answer = pc.Send(Frame(NextNumber(), '4', request)) ? pc.NextWith(marker) : Decoded{};
    if (answer.ok && answer.type == '4' && answer.payload.compare(0, 2, "11") == 0 &&
        ElementText(answer.payload, "Success") == std::string_view("true")) {
        bytes += request.size() + answer.payload.size();
        return true;
    }
    failure = "1221: " + (answer.ok ? answer.payload.substr(0, 300) : std::string("no answer"));
    return false;
}

void BM_LinkhubdTimeTest1221(benchmark::State& state) {
    ServicePc service;
    if (service.Skip(state)) return;
    size_t bytes = 0;
    std::string failure;
    for (auto _ : state) {
        if (!TimeTest(service.pc, bytes, failure)) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    state.counters["frame_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LinkhubdTimeTest1221)->Unit(benchmark::kMicrosecond);

// A ping moving as many payload bytes as one 1221 round trip (request and answer together).
void BM_LinkhubdPingAsLargeAsTimeTest(benchmark::State& state) {
    ServicePc service;
    if (service.Skip(state)) return;
    size_t testBytes = 0;
    std::string failure;
    if (!TimeTest(service.pc, testBytes, failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    // The request carries "30" and the data, the answer "310" and the data.
    const std::string data = PingData().substr(0, (testBytes - 5) / 2);
    for (auto _ : state) {
        if (!service.pc.Send(Frame(NextNumber(), '0', "30" + data))) {
            state.SkipWithError("the ping was not sent");
            return;
        }
        const Decoded pong = service.pc.NextWith("310" + data);
        if (!pong.ok || pong.type != '0') {
            state.SkipWithError("the ping was not answered");
            return;
        }
    }
    state.counters["frame_bytes"] = static_cast<double>(2 * data.size() + 5);
}
BENCHMARK(BM_LinkhubdPingAsLargeAsTimeTest)->Unit(benchmark::kMicrosecond);

// linkhubd's resident size after 10 and after 1,000 transfers of 1 MB in parts of 256 KiB, uploads
// and downloads in turn.
void BM_LinkhubdTransferResidentSize(benchmark::State& state) {
    constexpr long kTransfers = 1000;
    TransferPc service;
    if (service.Skip(state)) return;
    const std::string data = FileBytes(kTransferBytes);
    const std::vector<std::string> parts = Base64Parts(data);
    const std::vector<pid_t> hosts = kelptest::DeviceProcesses(g_hub->Folder(), "linkhubd");
    if (hosts.size() != 1 || !PutFile("one.bin", data)) {
        state.SkipWithError("linkhubd or the file is not there");
        return;
    }
    const std::string path = std::string(kBenchFolder) + "\\one.bin";
    for (auto _ : state) {
        long after10 = 0;
        std::string failure;
        std::string got;
        size_t textBytes = 0;
        for (long i = 1; i <= kTransfers; ++i) {
            const bool ok = i % 2 == 1 ? Upload(service.pc, path, parts, data, failure)
                                       : Download(service.pc, path, got, textBytes, failure) && got == data;
            if (!ok) {
                state.SkipWithError(failure.empty() ? ("transfer " + std::to_string(i) + " differs").c_str()
                                                    : failure.c_str());
                return;
            }
            if (i == 10) after10 = kelptest::ResidentKb(hosts[0]);
        }
        const long after = kelptest::ResidentKb(hosts[0]);
        state.counters["rss_after_10_kb"] = static_cast<double>(after10);
        state.counters["rss_after_1000_kb"] = static_cast<double>(after);
        state.counters["rss_growth_kb"] = static_cast<double>(after - after10);
    }
}
BENCHMARK(BM_LinkhubdTransferResidentSize)->Iterations(1)->Unit(benchmark::kSecond);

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
        // Records go to the master channel.
        std::string failure;
        if (!TakeControl(pc, 0, failure)) {
            state.SkipWithError(("control was not taken: " + failure).c_str());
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
