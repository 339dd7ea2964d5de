// The simulated board's store: per-driver state files under a lock, faults, call records, and the
// test interface of platform/board/simboard.h.
#include "platform/board/simboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/board/simboard_store.h"

namespace fs = std::filesystem;

namespace platform::simboard {

namespace detail {

namespace {

const char* const kDrivers[] = {"ERL1", "KIP1", "MSP1", "SLP1", "CAN1"};

// State that lives on the board without a driver of its own: the serial lines of the ports that
// have none (pseudo-terminals).
const char kSerialLines[] = "COMS";

// A call record is started anew past this size; the previous one is kept as "<driver>.calls.old".
constexpr off_t kCallRecordLimit = 2 * 1024 * 1024;

const char kHex[] = "0123456789ABCDEF";

// Last line of a state file.
const char kEndLine[] = "end\n";

// The error-log driver's state is its line counts and size limit, which the board keeps in RAM:
// they live as long as the boot. Its file is replaced without the flushes, since every log line of
// every component changes it, and a flush to the disk per line made a line wait seconds on a busy
// disk (and with it a sensor's receive path, past its receive window).
bool BootLived(const std::string& driver) { return driver == "ERL1"; }

void AppendHex(std::string& out, const BYTE* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool ParseHex(const std::string& text, Bytes* out) {
    if (text.size() % 2 != 0) return false;
    out->clear();
    out->reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::string();
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int OpenLockFile(const std::string& folder, const std::string& driver) {
    std::string path = folder + "/" + driver + ".lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    return fd;
}

bool LockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

std::string BoardDriverName(const CString& name) {
    std::string n = name.str();
    if (!n.empty() && n.back() == ':') n.pop_back();
    for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* d : kDrivers) {
        if (n == d) return n;
    }
    return std::string();
}

// ---- DeviceState ----

// What one process keeps of a driver between calls (guarded by `lock`).
struct DriverCache {
    std::mutex lock;
    pid_t pid = 0;
    unsigned folderGeneration = 0;  // DeviceFolderGeneration() the files below belong to
    std::string folder;
    int lockFd = -1;
    int callsFd = -1;
    unsigned long long callsGeneration = 0;  // of callsFd
    unsigned long long stateGeneration = 0;  // of values
    bool valuesValid = false;
    std::map<std::string, Bytes> values;

    void Drop() {
        if (lockFd >= 0) ::close(lockFd);
        if (callsFd >= 0) ::close(callsFd);
        lockFd = callsFd = -1;
        valuesValid = false;
        values.clear();
    }
};

namespace {

// The lock file's counters: [0] the state file's generation, [1] the call record's.
constexpr size_t kStateGeneration = 0;
constexpr size_t kCallsGeneration = 1;

bool ReadGenerations(int fd, unsigned long long (&generations)[2]) {
    BYTE raw[16] = {};
    const ssize_t n = ::pread(fd, raw, sizeof raw, 0);
    if (n < 0) return false;
    for (size_t i = 0; i < 2; ++i) {
        generations[i] = 0;
        for (size_t b = 0; b < 8; ++b) generations[i] |= static_cast<unsigned long long>(raw[i * 8 + b]) << (8 * b);
    }
    return true;
}

// One entry per driver name for the life of the process. A child forked from this process gets
// entries of its own (it may have been forked while another thread held one).
DriverCache* CacheOf(const std::string& driver) {
    static std::mutex* registryLock = new std::mutex;
    static auto* registry = new std::map<std::string, DriverCache*>;
    const pid_t pid = ::getpid();
    std::lock_guard<std::mutex> g(*registryLock);
    DriverCache*& cache = (*registry)[driver];
    if (cache == nullptr || cache->pid != pid) {
        cache = new DriverCache;  // a parent's entry is left as it is: its lock may be held
        cache->pid = pid;
    }
    return cache;
}

}  // namespace

DeviceState::DeviceState(const std::string& driver)
    : m_driver(driver), m_cache(CacheOf(driver)), m_guard(m_cache->lock), m_values(m_cache->values) {
    try {
        Open();
    } catch (...) {
        // (only an allocation can fail here) the board is left as it was, and unlocked
        m_cache->valuesValid = false;
        if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
        throw;
    }
}

void DeviceState::Open() {
    DriverCache& c = *m_cache;
    // The files are those of the folder in use, and still linked (a folder removed and made anew
    // has new lock files that the other processes lock).
    const unsigned generation = DeviceFolderGeneration();
    struct stat info {};
    if (c.lockFd >= 0 && (c.folderGeneration != generation || ::fstat(c.lockFd, &info) != 0 || info.st_nlink == 0)) {
        c.Drop();
    }
    if (c.lockFd < 0) {
        c.folderGeneration = generation;
        c.folder = BoardStateFolder();
        c.lockFd = OpenLockFile(c.folder, m_driver);
    }
    m_folder = c.folder;
    if (c.lockFd < 0 || !LockExclusive(c.lockFd)) return;
    m_fd = c.lockFd;
    unsigned long long generations[2] = {0, 0};
    if (!ReadGenerations(m_fd, generations)) {
        c.valuesValid = false;
        generations[kStateGeneration] = 0;
    }
    if (!c.valuesValid || c.stateGeneration != generations[kStateGeneration]) {
        c.values.clear();
        Load();
        c.stateGeneration = generations[kStateGeneration];
        c.valuesValid = true;
    }
    if (c.callsFd >= 0 && c.callsGeneration != generations[kCallsGeneration]) {
        ::close(c.callsFd);
        c.callsFd = -1;
    }
    c.callsGeneration = generations[kCallsGeneration];
}

DeviceState::~DeviceState() {
    if (m_fd >= 0) {
        Commit();
        ::flock(m_fd, LOCK_UN);
    }
}

bool DeviceState::BumpGeneration(size_t index, unsigned long long* generation) {
    unsigned long long generations[2];
    if (m_fd < 0 || !ReadGenerations(m_fd, generations)) return false;
    const unsigned long long next = generations[index] + 1;
    BYTE raw[8];
    for (size_t b = 0; b < 8; ++b) raw[b] = static_cast<BYTE>(next >> (8 * b));
    if (::pwrite(m_fd, raw, sizeof raw, static_cast<off_t>(index * 8)) != static_cast<ssize_t>(sizeof raw)) return false;
    if (generation != nullptr) *generation = next;
    return true;
}

void DeviceState::StateReplaced() {
    m_values.clear();
    m_dirty = false;
    m_cache->valuesValid = false;
    BumpGeneration(kStateGeneration, nullptr);
}

void DeviceState::CallRecordReplaced() {
    if (m_cache->callsFd >= 0) ::close(m_cache->callsFd);
    m_cache->callsFd = -1;
    BumpGeneration(kCallsGeneration, &m_cache->callsGeneration);
}

void DeviceState::Load() {
    // A damaged line is skipped: the key falls back to its default instead of breaking the board.
    std::string text = ReadWholeFile(StatePath());
    // A boot-lived state cut short by a power cut starts again as after a boot.
    if (BootLived(m_driver) && text.find(kEndLine) == std::string::npos) return;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line + "\n" == kEndLine) break;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        Bytes value;
        if (!ParseHex(line.substr(eq + 1), &value)) continue;
        m_values[line.substr(0, eq)] = std::move(value);
    }
}

bool DeviceState::Commit() {
    if (!m_dirty || m_fd < 0) return m_fd >= 0;
    std::string text;
    for (const auto& [key, value] : m_values) {
        text += key;
        text += '=';
        AppendHex(text, value.data(), value.size());
        text += '\n';
    }
    text += kEndLine;
    // Replaced whole like every stored file (temporary, flush, rename, flush the folder): a power
    // cut or a kill leaves the old state or the new one. The end line still guards against files
    // written in place by earlier builds. The generation goes up first: a write that fails after
    // it only makes the other processes read the old state again. A boot-lived state skips the
    // flushes: a power cut may lose it, and a file it cut short is read as none.
    const std::string path = StatePath();
    unsigned long long generation = 0;
    auto* const replace = BootLived(m_driver) ? &ReplaceHostFileUnflushed : &WriteHostFileAtomically;
    if (!BumpGeneration(kStateGeneration, &generation) || !replace(path, text.data(), text.size(), 0600)) {
        m_cache->valuesValid = false;  // what is kept is not what is stored
        return false;
    }
    m_cache->stateGeneration = generation;
    m_dirty = false;
    return true;
}

std::string DeviceState::StatePath() const { return m_folder + "/" + m_driver + ".state"; }

void DeviceState::RemoveLeftovers() {
    if (m_fd >= 0) RemoveStaleHostTemporaries(StatePath());
}

bool DeviceState::Has(const std::string& key) const { return m_values.count(key) != 0; }

Bytes DeviceState::GetRaw(const std::string& key) const {
    auto it = m_values.find(key);
    if (it != m_values.end()) return it->second;
    return DefaultValue(m_driver, key);
}

Bytes DeviceState::Get(const std::string& key, size_t size) const {
    Bytes b = GetRaw(key);
    b.resize(size, 0);
    return b;
}

DWORD DeviceState::GetWord(const std::string& key) const { return WordAt(GetRaw(key), 0); }

void DeviceState::Set(const std::string& key, Bytes value) {
    auto it = m_values.find(key);
    if (it != m_values.end() && it->second == value) return;
    m_values[key] = std::move(value);
    m_dirty = true;
}

void DeviceState::SetWord(const std::string& key, DWORD value) {
    Bytes b(4);
    PutWord(b, 0, value);
    Set(key, std::move(b));
}

void DeviceState::Erase(const std::string& key) {
    if (m_values.erase(key) != 0) m_dirty = true;
}

void DeviceState::ErasePrefix(const std::string& prefix) {
    for (auto it = m_values.lower_bound(prefix); it != m_values.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        it = m_values.erase(it);
        m_dirty = true;
    }
}

// ---- faults ----

const char* const kOpenFaultKey = "fault.open";

std::string CallFaultKey(DWORD code) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "fault.%08X", code);
    return buf;
}

bool TakeFault(DeviceState& state, const std::string& key, Fault* fault) {
    if (!state.Has(key)) return false;
    Bytes b = state.Get(key, 20);
    // The calls it lets through first.
    if (const DWORD after = WordAt(b, 16); after > 0) {
        PutWord(b, 16, after - 1);
        state.Set(key, b);
        return false;
    }
    fault->kind = WordAt(b, 0);
    fault->error = WordAt(b, 4);
    fault->bytes = WordAt(b, 8);
    LONG remaining = static_cast<LONG>(WordAt(b, 12));
    if (remaining > 0) {
        --remaining;
        if (remaining == 0) {
            state.Erase(key);
        } else {
            PutWord(b, 12, static_cast<DWORD>(remaining));
            state.Set(key, b);
        }
    }
    return true;
}

bool TakeCallFault(DeviceState& state, DWORD code, Fault* fault) {
    if (TakeFault(state, CallFaultKey(code), fault)) return true;
    return code != kAnyCode && TakeFault(state, CallFaultKey(kAnyCode), fault);
}

// ---- call records ----

void DeviceState::RecordCall(DWORD code, const BYTE* input, DWORD inputSize) {
    if (m_fd < 0) return;
    const std::string path = m_folder + "/" + m_driver + ".calls";
    int& fd = m_cache->callsFd;
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= kCallRecordLimit) {
        ::rename(path.c_str(), (path + ".old").c_str());
        CallRecordReplaced();
    }
    if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string line;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X ", code);
    line = buf;
    if (input != nullptr) AppendHex(line, input, inputSize);
    line += '\n';
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
}

// ---- requests ----

bool IoRequest::NeedIn(DWORD n) {
    if (inSize < n || (n > 0 && in == nullptr)) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    return true;
}

DWORD IoRequest::InWord(DWORD offset) const {
    DWORD v = 0;
    for (DWORD i = 0; i < 4; ++i) v |= static_cast<DWORD>(InByte(offset + i)) << (8 * i);
    return v;
}

Bytes IoRequest::InBytes(DWORD offset, DWORD count) const {
    Bytes b(count, 0);
    for (DWORD i = 0; i < count; ++i) b[i] = InByte(offset + i);
    return b;
}

BOOL IoRequest::Answer(const Bytes& block) {
    if (outSize < block.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::copy(block.begin(), block.end(), out.begin());
    returned = static_cast<DWORD>(block.size());
    return TRUE;
}

// ---- helpers ----

void PutWord(Bytes& block, size_t offset, DWORD value) {
    if (block.size() < offset + 4) block.resize(offset + 4, 0);
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD WordAt(const Bytes& block, size_t offset) {
    DWORD v = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (offset + i < block.size()) v |= static_cast<DWORD>(block[offset + i]) << (8 * i);
    }
    return v;
}

void PutText16(Bytes& block, size_t offset, size_t width, const char* utf8) {
    if (block.size() < offset + width) block.resize(offset + width, 0);
    std::u16string text = Utf8ToUtf16(utf8 ? utf8 : "");
    size_t maxChars = width / 2 == 0 ? 0 : width / 2 - 1;
    if (text.size() > maxChars) text.resize(maxChars);
    for (size_t i = 0; i < width; ++i) block[offset + i] = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        block[offset + 2 * i] = static_cast<BYTE>(text[i] & 0xFF);
        block[offset + 2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
    }
}

unsigned long long MonotonicMs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000ULL + static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
}

std::string ErrorLogHostPath() { return DevicePathToHost(ErrorLogDevicePath()); }
std::string ErrorLogRamHostPath() { return DevicePathToHost(ErrorLogRamDevicePath()); }

std::string OldGeneration(const std::string& hostPath) {
    fs::path p(hostPath);
    return (p.parent_path() / ("_old_" + p.filename().string())).string();
}

}  // namespace detail

using namespace detail;

namespace {

// The test interface names drivers as the code does; a wrong name is a fault of the test itself.
std::string DriverOrDie(const CString& device) {
    std::string d = BoardDriverName(device);
    if (d.empty()) throw std::invalid_argument("simboard: unknown driver '" + device.str() + "'");
    return d;
}

void SetFault(const CString& device, const std::string& key, DWORD kind, DWORD error, DWORD bytes, int times,
              int after = 0) {
    if (times == 0) return;
    DeviceState st(DriverOrDie(device));
    Bytes b(20, 0);
    PutWord(b, 16, static_cast<DWORD>(after < 0 ? 0 : after));
    PutWord(b, 0, kind);
    PutWord(b, 4, error);
    PutWord(b, 8, bytes);
    PutWord(b, 12, static_cast<DWORD>(times < 0 ? -1 : times));
    st.Set(key, b);
}

}  // namespace

namespace {

// The call record of a driver (its lock held by the caller), the older generation first.
std::vector<Call> ReadCallRecord(const std::string& driver) {
    std::string path = BoardStateFolder() + "/" + driver + ".calls";
    std::string text = ReadWholeFile(path + ".old") + ReadWholeFile(path);
    std::vector<Call> calls;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t sp = line.find(' ');
        if (sp != 8) continue;
        Bytes code, input;
        if (!ParseHex(line.substr(0, 8), &code) || !ParseHex(line.substr(9), &input)) continue;
        calls.push_back(Call{(DWORD(code[0]) << 24) | (DWORD(code[1]) << 16) | (DWORD(code[2]) << 8) | code[3],
                             std::move(input)});
    }
    return calls;
}

}  // namespace

void Reset() {
    std::string folder = BoardStateFolder();
    {
        DeviceState st(kSerialLines);
        for (const char* suffix : {".state", ".calls", ".calls.old"}) {
            ::unlink((folder + "/" + kSerialLines + suffix).c_str());
        }
        st.StateReplaced();
        st.CallRecordReplaced();
    }
    for (const char* d : kDrivers) {
        // Taking the driver's lock keeps a reset from cutting into a running call.
        DeviceState st(d);
        // (the CAN bus's node file and its error report go with it: platform/board/sim_can.h)
        for (const char* suffix : {".state", ".calls", ".calls.old", ".nodes", ".nodes.errors"}) {
            ::unlink((folder + "/" + d + suffix).c_str());
        }
        st.StateReplaced();
        st.CallRecordReplaced();
        if (std::string(d) == "SLP1") {
            for (const char* f : {"asleep", "sleeps.log", "asleep.calls"}) ::unlink((folder + "/" + f).c_str());
        }
        if (std::string(d) == "ERL1") {
            for (const std::string& p : {ErrorLogHostPath(), ErrorLogRamHostPath()}) {
                ::unlink(p.c_str());
                ::unlink(OldGeneration(p).c_str());
            }
        }
    }
}

Bytes GetValue(const CString& device, const std::string& key) {
    DeviceState st(DriverOrDie(device));
    return st.GetRaw(key);
}

void SetValue(const CString& device, const std::string& key, const Bytes& value) {
    DeviceState st(DriverOrDie(device));
    st.Set(key, value);
}

void EraseValue(const CString& device, const std::string& key) {
    DeviceState st(DriverOrDie(device));
    st.Erase(key);
}

DWORD GetWord(const CString& device, const std::string& key) { return WordAt(GetValue(device, key), 0); }

void SetWord(const CString& device, const std::string& key, DWORD value) {
    Bytes b(4);
    PutWord(b, 0, value);
    SetValue(device, key, b);
}

LONGLONG GetExtRtcOffsetMs() {
    DeviceState st(DriverOrDie("KIP1"));
    return RtcOffsetNow(st);
}

void SetExtRtcOffsetMs(LONGLONG ms) {
    DeviceState st(DriverOrDie("KIP1"));
    FoldRtcOffset(st, ms);
}

std::string ChannelKey(const char* name, unsigned channel) { return std::string(name) + "." + std::to_string(channel); }

std::string AddressKey(DWORD address) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "byte.%08X", address);
    return buf;
}

void SetRegister(BYTE index, BYTE value) { SetValue("KIP1", ChannelKey("register", index), Bytes{value}); }
BYTE GetRegister(BYTE index) {
    Bytes b = GetValue("KIP1", ChannelKey("register", index));
    return b.empty() ? 0 : b[0];
}
void SetAddressByte(DWORD address, BYTE value) {
    DeviceState st("KIP1");
    st.Set(AddressKey(address), Bytes{value});
    if (address == kCanSupplyRegister) SwitchCanSupply((value & kCanSupplyBit) != 0);
}
BYTE GetAddressByte(DWORD address) {
    DeviceState st("KIP1");
    const BYTE value = st.Get(AddressKey(address), 1)[0];
    return address == kCanSupplyRegister ? WithCanSupply(value) : value;
}

void SetTemperature(double celsius) {
    long raw = std::lround((celsius + 273.0) / 0.5);
    if (raw < 0) raw = 0;
    if (raw > 0xFFFF) raw = 0xFFFF;
    SetRegister(40, static_cast<BYTE>(raw & 0xFF));
    SetRegister(41, static_cast<BYTE>(raw >> 8));
}

namespace detail {

DWORD PowerStateOf(const Bytes& record) {
    if (record.size() < 12 || WordAt(record, 0) == 0) return kPortOff;
    unsigned long long onAt = WordAt(record, 4) | (static_cast<unsigned long long>(WordAt(record, 8)) << 32);
    return MonotonicMs() >= onAt ? kPortOn : kPortPending;
}

}  // namespace detail

PortPower GetPortPower(unsigned port) {
    DeviceState st("MSP1");
    Bytes config = st.Get(ChannelKey("port_config", port), 8);
    return PortPower{PowerStateOf(st.GetRaw(ChannelKey("port", port))), WordAt(config, 0), WordAt(config, 4)};
}

DWORD GetControlledPower(unsigned channel) {
    DeviceState st("MSP1");
    return PowerStateOf(st.GetRaw(ChannelKey("controlled_power", channel)));
}

// ---- serial lines ----
// State "COMS": "lines.<port>" (4, the kLine* bits). Each change of RTS or DTR is a record entry
// with the port as code and the lines word and the 64-bit time as input.

namespace detail {

bool SetSerialOutputLines(unsigned port, DWORD mask, bool on) {
    DeviceState st(kSerialLines);
    if (!st.Ok()) return false;
    std::string key = ChannelKey("lines", port);
    DWORD before = st.GetWord(key);
    mask &= kLineRts | kLineDtr;
    DWORD after = on ? (before | mask) : (before & ~mask);
    if (after == before) return true;
    st.SetWord(key, after);
    unsigned long long now = MonotonicMs();
    Bytes record(12, 0);
    PutWord(record, 0, after & (kLineRts | kLineDtr));
    PutWord(record, 4, static_cast<DWORD>(now));
    PutWord(record, 8, static_cast<DWORD>(now >> 32));
    st.RecordCall(port, record.data(), static_cast<DWORD>(record.size()));
    return st.Commit();
}

}  // namespace detail

DWORD GetSerialLines(unsigned port) {
    DeviceState st(kSerialLines);
    return st.GetWord(ChannelKey("lines", port));
}

void SetSerialInputLines(unsigned port, DWORD mask, bool on) {
    DeviceState st(kSerialLines);
    std::string key = ChannelKey("lines", port);
    DWORD lines = st.GetWord(key);
    mask &= kLineCts | kLineDsr | kLineRing | kLineRlsd;
    st.SetWord(key, on ? (lines | mask) : (lines & ~mask));
}

std::vector<SerialLineChange> SerialLineChanges(unsigned port) {
    DeviceState st(kSerialLines);
    std::vector<SerialLineChange> changes;
    for (const Call& c : ReadCallRecord(kSerialLines)) {
        if (c.code != port || c.input.size() < 12) continue;
        changes.push_back(SerialLineChange{WordAt(c.input, 0),
                                           WordAt(c.input, 4) | (static_cast<unsigned long long>(WordAt(c.input, 8)) << 32)});
    }
    return changes;
}

void ClearSerialLineChanges(unsigned port) {
    DeviceState st(kSerialLines);
    std::vector<Call> keep;
    for (Call& c : ReadCallRecord(kSerialLines)) {
        if (c.code != port) keep.push_back(std::move(c));
    }
    std::string path = BoardStateFolder() + "/" + kSerialLines + ".calls";
    ::unlink((path + ".old").c_str());
    ::unlink(path.c_str());
    st.CallRecordReplaced();
    for (const Call& c : keep) st.RecordCall(c.code, c.input.data(), static_cast<DWORD>(c.input.size()));
}

void SetSleeplessCount(DWORD count) { SetWord("SLP1", "sleepless_count", count); }
DWORD SleepsGranted() { return GetWord("SLP1", "sleeps_granted"); }

std::vector<Call> RecordedCalls(const CString& device) {
    std::string d = DriverOrDie(device);
    DeviceState st(d);
    return ReadCallRecord(d);
}

void ClearRecordedCalls(const CString& device) {
    std::string d = DriverOrDie(device);
    DeviceState st(d);
    std::string path = BoardStateFolder() + "/" + d + ".calls";
    ::unlink(path.c_str());
    ::unlink((path + ".old").c_str());
    st.CallRecordReplaced();
}

void FailCall(const CString& device, DWORD code, DWORD error, int times, int after) {
    SetFault(device, CallFaultKey(code), kFaultFail, error, 0, times, after);
}

void ShortAnswer(const CString& device, DWORD code, DWORD bytes, int times) {
    SetFault(device, CallFaultKey(code), kFaultShort, 0, bytes, times);
}

void FailOpen(const CString& device, DWORD error, int times) {
    SetFault(device, kOpenFaultKey, kFaultFail, error, 0, times);
}

void ClearFaults(const CString& device) {
    DeviceState st(DriverOrDie(device));
    st.ErasePrefix("fault.");
}

CString ErrorLogDevicePath() { return "\\SD Card\\Logs\\ErrorLog.txt"; }
CString ErrorLogRamDevicePath() { return "\\Temp\\ErrorLog.txt"; }

void SetErrorLogLimit(DWORD bytes) { SetWord("ERL1", "size_limit", bytes); }

std::string ErrorLogText() {
    DeviceState st("ERL1");
    return ReadWholeFile(ErrorLogHostPath());
}

std::vector<std::string> ErrorLogLines() {
    std::string text;
    {
        DeviceState st("ERL1");
        text = ReadWholeFile(OldGeneration(ErrorLogHostPath())) + ReadWholeFile(ErrorLogHostPath());
    }
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

std::array<DWORD, 5> ErrorLogLevelCounts() {
    DeviceState st("ERL1");
    std::array<DWORD, 5> counts{};
    for (unsigned level = 0; level < 5; ++level) counts[level] = st.GetWord(ChannelKey("lines", level));
    return counts;
}

}  // namespace platform::simboard
