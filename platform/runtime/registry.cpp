/*
 * Keeps a registry of keys and typed values in one text file of the platform state folder and
 * serves it through the Win32 registry calls and a few script helpers. No loaded tree is kept
 * between calls: a reader loads the whole file into a Store and answers from that copy, while a
 * writer takes a WriteLock, loads, changes the copy and saves it whole. The lock must come before
 * the load, or a change made by another process in between would be overwritten. A key handle
 * stands for a hive and a path, not for a loaded Key, so it is looked up afresh on each use.
 */
#include "platform/runtime/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"

// The registry file, one item per line:
//   kelp-registry 1
//   key HKCR "CLSID" "{...}"            a key: its hive and the names on its path
//   val "ThreadingModel" sz "Free"       a value of the key above: REG_SZ/REG_EXPAND_SZ text
//   val "Count" dword 42                 REG_DWORD
//   val "Blob" hex 3 0102ff              any other type: type number and bytes
// Quoted text escapes '"', '\' and control bytes (\xHH); UTF-8 bytes stand as they are. A line that
// cannot be read is skipped, and the file as it was is kept once as "registry.corrupt" before the
// next change rewrites it.

namespace {

// The name and data limits count bytes, not characters, so a name with UTF-8 sequences reaches
// them sooner than its visible length suggests.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxValueData = 1u << 20;
// Counts the names below the hive. It also bounds the recursion of WriteKey, which goes one call
// deeper for each level.
constexpr size_t kMaxDepth = 512;
constexpr size_t kMaxFileSize = 64u << 20;

// The order matters: the position here is the index into Store::hives and the offset of the
// predefined root handle from 0x80000000.
const char* const kHiveNames[3] = {"HKCR", "HKCU", "HKLM"};

// Folds ASCII letters only, without regard to the locale. UTF-8 bytes pass unchanged, so names
// that differ in the case of a non-ASCII letter are different names.
std::string Lower(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// For strings, data includes the terminating NUL; for REG_DWORD it holds the four bytes as they
// lie in memory.
struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
};

// A key owns its subkeys, so erasing one from the map frees its whole subtree. Pointers into a
// tree are valid only as long as the Store of the current call.
struct Key {
    std::string name;
    // The map key is the folded name and Key::name keeps the spelling of the creator. "Foo" is
    // stored under "foo", is found as "FOO" and is still listed as "Foo". The sorted map also
    // gives enumeration and the file a stable order.
    std::map<std::string, std::unique_ptr<Key>> subkeys;  // by lower-case name
    std::vector<Value> values;

    Key* Find(const std::string& n) const {
        auto it = subkeys.find(Lower(n));
        return it == subkeys.end() ? nullptr : it->second.get();
    }
    // Finds the subkey or adds it. created is only ever set to true, never cleared, so the caller
    // starts it at false and may pass the same flag through several levels.
    Key* Child(const std::string& n, bool* created) {
        std::string l = Lower(n);
        auto it = subkeys.find(l);
        if (it != subkeys.end()) return it->second.get();
        auto k = std::make_unique<Key>();
        k->name = n;
        // The address is taken before the move into the map; the Key itself stays where it is on
        // the heap.
        Key* raw = k.get();
        subkeys.emplace(l, std::move(k));
        if (created) *created = true;
        return raw;
    }
    // The pointer is into the vector, so adding or erasing a value makes it invalid.
    Value* FindValue(const std::string& n) {
        std::string l = Lower(n);
        for (Value& v : values)
            if (Lower(v.name) == l) return &v;
        return nullptr;
    }
    bool EraseValue(const std::string& n) {
        std::string l = Lower(n);
        for (auto it = values.begin(); it != values.end(); ++it)
            if (Lower(it->name) == l) {
                // Erasing invalidates the iterator, so the loop must end here; names are unique
                // within a key, so there is nothing further to find.
                values.erase(it);
                return true;
            }
        return false;
    }
};

using Path = std::vector<std::string>;

struct Store {
    Key hives[3];
    // Tells Save to keep a copy of the old file first, since rewriting it loses the skipped lines
    // for good.
    bool damaged = false;  // lines were skipped on reading

    // An empty path gives the hive itself, which always exists. The result is null as soon as one
    // name on the way is missing.
    Key* Walk(int hive, const Path& path) {
        Key* k = &hives[hive];
        for (const std::string& n : path) {
            k = k->Find(n);
            if (k == nullptr) return nullptr;
        }
        return k;
    }
    // Adds each missing level. With A present, the path A, B, C creates B and C, and created
    // becomes true although A was there.
    Key* Create(int hive, const Path& path, bool* created) {
        Key* k = &hives[hive];
        for (const std::string& n : path) k = k->Child(n, created);
        return k;
    }
};

// ---- file form ----

void AppendQuoted(std::string& out, const std::string& s) {
    out += '"';
    // The unsigned type matters: as a signed char, a UTF-8 byte of 0x80 or above would be
    // negative, pass the test for control bytes and be escaped.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // Escaping control bytes keeps one item on one line: a newline in a value is written
            // as \x0a and cannot end the line early.
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// Writes the key and then, recursively, its subtree. Each key line repeats the full path, so a key
// can be read back without the lines of its parents. path is one shared buffer that is extended
// and restored around each child.
void WriteKey(std::string& out, const char* hive, Path& path, const Key& k) {
    out += "key ";
    out += hive;
    for (const std::string& n : path) {
        out += ' ';
        AppendQuoted(out, n);
    }
    out += '\n';
    // The values must come before the subkeys, because on reading a val line belongs to the latest
    // key line.
    for (const Value& v : k.values) {
        out += "val ";
        AppendQuoted(out, v.name);
        // The short text form drops the final NUL, which ParseLine puts back. String data without
        // that NUL takes the hex form below, so that it is read back byte for byte.
        if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !v.data.empty() && v.data.back() == '\0') {
            out += v.type == REG_SZ ? " sz " : " esz ";
            AppendQuoted(out, v.data.substr(0, v.data.size() - 1));
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            DWORD d;
            // Copied rather than cast, because the bytes of a string need not be aligned for a
            // DWORD.
            std::memcpy(&d, v.data.data(), 4);
            out += " dword " + std::to_string(d);
        } else {
            // Also takes a REG_DWORD whose size is not 4. Type 3 with the bytes 01 ff becomes "hex
            // 3 01ff"; empty data leaves nothing after the type, which ParseLine accepts as a line
            // of four words.
            out += " hex " + std::to_string(v.type) + " ";
            static const char* digits = "0123456789abcdef";
            for (unsigned char c : v.data) {
                out += digits[c >> 4];
                out += digits[c & 15];
            }
        }
        out += '\n';
    }
    for (const auto& [lower, child] : k.subkeys) {
        path.push_back(child->name);
        WriteKey(out, hive, path, *child);
        path.pop_back();
    }
}

std::string Serialize(const Store& s) {
    std::string out = "kelp-registry 1\n";
    for (int h = 0; h < 3; ++h) {
        Path path;
        WriteKey(out, kHiveNames[h], path, s.hives[h]);
    }
    return out;
}

// Reads the words of one line: bare words and quoted texts. False when malformed.
bool SplitLine(const std::string& line, std::vector<std::string>* words, std::vector<bool>* quoted) {
    // words and quoted grow in step, so quoted[i] tells whether words[i] stood in quotes. This
    // lets ParseLine tell the text "42" from the number 42 and keeps an empty quoted name as a
    // word.
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string w;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c != '\\') {
                    w += c;
                    continue;
                }
                // A backslash as the last character has nothing to escape, so the line is
                // malformed.
                if (i >= n) return false;
                char e = line[i++];
                if (e == '"' || e == '\\') {
                    w += e;
                } else if (e == 'x' && i + 2 <= n) {
                    // The condition above leaves two characters to read at i and i + 1; \x0a gives
                    // 0 * 16 + 10, a newline.
                    int hi = platform::detail::GuidHexDigit(line[i]), lo = platform::detail::GuidHexDigit(line[i + 1]);
                    if (hi < 0 || lo < 0) return false;
                    w += static_cast<char>(hi * 16 + lo);
                    i += 2;
                } else {
                    return false;
                }
            }
            if (!closed) return false;
            quoted->push_back(true);
        } else {
            while (i < n && line[i] != ' ') w += line[i++];
            quoted->push_back(false);
        }
        words->push_back(std::move(w));
    }
    return true;
}

// Accepts decimal digits only, with no sign or blanks. Checking against max after each digit keeps
// v small: the callers pass 0xFFFFFFFF, so the next multiplication by ten cannot overflow 64 bits.
bool ParseNumber(const std::string& s, unsigned long long max, unsigned long long* out) {
    if (s.empty() || s.size() > 20) return false;
    unsigned long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > max) return false;
    }
    *out = v;
    return true;
}

// Applies one line to the store; false when it cannot be read.
bool ParseLine(const std::string& line, Store& s, Key** current) {
    std::vector<std::string> w;
    std::vector<bool> q;
    if (!SplitLine(line, &w, &q) || w.empty() || q[0]) return false;
    if (w[0] == "key") {
        *current = nullptr;
        // The current key was cleared just before this check, so a rejected key line leaves the
        // val lines after it without a key instead of adding them to the previous one.
        if (w.size() < 2 || q[1] || w.size() - 2 > kMaxDepth) return false;
        int hive = -1;
        for (int h = 0; h < 3; ++h)
            if (w[1] == kHiveNames[h]) hive = h;
        if (hive < 0) return false;
        Path path;
        for (size_t i = 2; i < w.size(); ++i) {
            // Names must be quoted, not empty and without a backslash, since AppendSubKey splits
            // at backslashes and could never reach such a key.
            if (!q[i] || w[i].empty() || w[i].size() > kMaxKeyName || w[i].find('\\') != std::string::npos) return false;
            path.push_back(w[i]);
        }
        *current = s.Create(hive, path, nullptr);
        return true;
    }
    if (w[0] == "val") {
        // A value needs a current key, a quoted name, which may be empty for the default value, a
        // bare type word and at least one word of data.
        if (*current == nullptr || w.size() < 4 || !q[1] || q[2] || w[1].size() > kMaxValueName) return false;
        Value v;
        v.name = w[1];
        if ((w[2] == "sz" || w[2] == "esz") && w.size() == 4 && q[3]) {
            v.type = w[2] == "sz" ? REG_SZ : REG_EXPAND_SZ;
            v.data = w[3];
            v.data += '\0';
        } else if (w[2] == "dword" && w.size() == 4 && !q[3]) {
            unsigned long long d;
            if (!ParseNumber(w[3], 0xFFFFFFFFull, &d)) return false;
            v.type = REG_DWORD;
            DWORD dw = static_cast<DWORD>(d);
            v.data.assign(reinterpret_cast<const char*>(&dw), 4);
        } else if (w[2] == "hex" && (w.size() == 4 || w.size() == 5) && !q[3]) {
            unsigned long long t;
            if (!ParseNumber(w[3], 0xFFFFFFFFull, &t)) return false;
            v.type = static_cast<DWORD>(t);
            // With four words the data is empty and v.data stays as it is.
            if (w.size() == 5) {
                const std::string& h = w[4];
                // Two digits make one byte, so an odd count is malformed and half the length is
                // the data size.
                if (q[4] || h.size() % 2 != 0 || h.size() / 2 > kMaxValueData) return false;
                for (size_t i = 0; i < h.size(); i += 2) {
                    int hi = platform::detail::GuidHexDigit(h[i]), lo = platform::detail::GuidHexDigit(h[i + 1]);
                    if (hi < 0 || lo < 0) return false;
                    v.data += static_cast<char>(hi * 16 + lo);
                }
            }
        } else {
            return false;
        }
        // When a name occurs twice under a key, in either case, the later line wins.
        if (Value* old = (*current)->FindValue(v.name))
            *old = std::move(v);
        else
            (*current)->values.push_back(std::move(v));
        return true;
    }
    return false;
}

std::string RegistryPath() { return platform::PlatformStateFolder() + "/registry"; }

// The temporaries of saves cut off by a kill or a power cut are removed when the process first loads
// the registry of a device folder (and by every save). Earlier builds named them
// "registry.tmp.<pid>.<thread>".
void RemoveLeftoversOnce() {
    // Holds the folder generation last swept, plus one, so that 0 can mean that nothing has been
    // swept yet.
    static std::atomic<unsigned> sweptGeneration{0};
    const unsigned mark = platform::DeviceFolderGeneration() + 1;
    // The exchange lets just one of several threads arriving together do the sweep. A change of
    // the device folder gives a new mark and so a new sweep.
    if (sweptGeneration.exchange(mark) == mark) return;
    platform::RemoveStaleHostTemporaries(RegistryPath(), "registry.tmp.");
}

// Reads the registry file into *s. A missing file is an empty registry; false when it exists but
// cannot be read at all.
bool Load(Store* s) {
    RemoveLeftoversOnce();
    int fd = ::open(RegistryPath().c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file counts as empty. For other errors the callers give up, because a writer
    // that went on with an empty Store would replace a registry it had merely failed to read.
    if (fd < 0) return errno == ENOENT;
    std::string text;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            // A signal interrupted the read before it delivered data, so it is repeated.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Checked after each block, so an oversized file is given up early and not read into
        // memory whole.
        if (text.size() > kMaxFileSize) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) return false;
    Key* current = nullptr;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack its newline; pos then moves past the end and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            first = false;
            if (line == "kelp-registry 1") continue;
            // Without the expected header the file counts as damaged, but the line is still tried
            // as an ordinary item below, so readable keys are kept.
            s->damaged = true;
        }
        if (line.empty()) continue;
        if (!ParseLine(line, *s, &current)) {
            s->damaged = true;
            // ParseLine clears the current key itself once it has split the line. This covers a
            // key line that could not even be split, such as one with an unclosed quote.
            if (line.compare(0, 4, "key ") == 0) current = nullptr;  // values of an unreadable key are dropped
        }
    }
    return true;
}

bool Save(const Store& s) {
    const std::string path = RegistryPath();
    if (s.damaged) {
        // Keep the unreadable file once for inspection before it is replaced.
        std::string keep = platform::PlatformStateFolder() + "/registry.corrupt";
        // A hard link needs no copying: once the path is replaced by the new file, this name still
        // refers to the old content. EEXIST means that an earlier damaged file is already kept.
        if (::link(path.c_str(), keep.c_str()) != 0 && errno != EEXIST && errno != ENOENT) {
            // nothing more to keep
        }
    }
    const std::string text = Serialize(s);
    return platform::WriteHostFileAtomically(path, text.data(), text.size(), 0600);
}

// Serialises the changes of all processes: an exclusive lock on registry.lock for the time of one
// read-modify-write.
class WriteLock {
public:
    // The lock is on a file of its own because the registry file is replaced on each save, and a
    // lock on the old file would not hold back those who open the new one. It belongs to this
    // opening of the file, so threads of one process exclude each other too. A thread that already
    // holds a WriteLock must not take a second one, as it would wait for itself.
    WriteLock() {
        std::string path = platform::PlatformStateFolder() + "/registry.lock";
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            // The first open may fail because the folder does not exist yet, so it is set up and
            // the open tried once more.
            platform::EnsureDeviceFolder();
            m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~WriteLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// ---- key handles ----

struct OpenKey {
    // Index into Store::hives.
    int hive;
    Path path;
};

// The open keys of this process. lock guards both the map and the counter, and a number is not
// used again after its key is closed.
struct RegistryHandleTable {
    std::mutex lock;
    std::unordered_map<ULONG_PTR, OpenKey> keys;
    ULONG_PTR next = 0x100;
};

RegistryHandleTable& Handles() {
    // Allocated once and never freed, so keys can still be used and closed by destructors that run
    // at program exit.
    static RegistryHandleTable* t = new RegistryHandleTable;
    return *t;
}

// The key a handle names; false when the handle is not open.
bool Resolve(HKEY h, OpenKey* out) {
    ULONG_PTR v = reinterpret_cast<ULONG_PTR>(h);
    // The predefined roots need no table entry: 0x80000001 gives hive 1, HKCU, with an empty path.
    if (v >= 0x80000000u && v <= 0x80000002u) {
        out->hive = static_cast<int>(v - 0x80000000u);
        out->path.clear();
        return true;
    }
    RegistryHandleTable& t = Handles();
    // The entry is copied out under the lock, so no reference into the table is used after another
    // thread closes the handle.
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.keys.find(v);
    if (it == t.keys.end()) return false;
    *out = it->second;
    return true;
}

HKEY NewHandle(const OpenKey& k) {
    RegistryHandleTable& t = Handles();
    std::lock_guard<std::mutex> g(t.lock);
    ULONG_PTR v = t.next++;
    t.keys.emplace(v, k);
    return reinterpret_cast<HKEY>(v);
}

// Appends the names of a subkey path; false for a name that is too long or a path that is too deep.
bool AppendSubKey(Path* path, LPCTSTR subKey) {
    // A null subkey means the key itself, so the path stays unchanged.
    if (subKey == nullptr) return true;
    std::string current;
    for (const char* p = subKey;; ++p) {
        if (*p == '\\' || *p == '\0') {
            // Empty names are skipped: "\A\\B\" gives A and B. A path that is empty or holds only
            // backslashes adds nothing.
            if (!current.empty()) {
                if (current.size() > kMaxKeyName) return false;
                path->push_back(current);
                current.clear();
            }
            if (*p == '\0') break;
        } else {
            current += *p;
        }
    }
    // Counts the whole path, including what the handle brought along. On failure path may already
    // have been extended, so callers must discard it.
    return path->size() <= kMaxDepth;
}

// A null name and an empty one both mean the default value of a key.
std::string ValueName(LPCTSTR name) { return name ? std::string(name) : std::string(); }

}  // namespace

LONG RegCreateKeyEx(HKEY hKey, LPCTSTR lpSubKey, DWORD, LPTSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY phkResult,
                    LPDWORD lpdwDisposition) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    OpenKey base;
    if (!Resolve(hKey, &base)) return ERROR_INVALID_HANDLE;
    OpenKey target = base;
    if (!AppendSubKey(&target.path, lpSubKey)) return ERROR_INVALID_PARAMETER;
    WriteLock lock;
    if (!lock.ok()) return ERROR_CANTWRITE;
    Store s;
    if (!Load(&s)) return ERROR_CANTREAD;
    // Without this check Create would silently bring back a base key deleted since the handle was
    // opened.
    if (s.Walk(base.hive, base.path) == nullptr) return ERROR_KEY_DELETED;
    bool created = false;
    s.Create(target.hive, target.path, &created);
    // Opening an existing key changes nothing, so the file is left alone.
    if (created && !Save(s)) return ERROR_CANTWRITE;
    if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(target);
    return ERROR_SUCCESS;
}

LONG RegOpenKeyEx(HKEY hKey, LPCTSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    OpenKey base;
    if (!Resolve(hKey, &base)) return ERROR_INVALID_HANDLE;
    OpenKey target = base;
    if (!AppendSubKey(&target.path, lpSubKey)) return ERROR_INVALID_PARAMETER;
    Store s;
    if (!Load(&s)) return ERROR_CANTREAD;
    // The two lookups tell the cases apart: the key behind the handle has gone, or it is there but
    // has no such subkey.
    if (s.Walk(base.hive, base.path) == nullptr) return ERROR_KEY_DELETED;
    if (s.Walk(target.hive, target.path) == nullptr) return ERROR_FILE_NOT_FOUND;
    *phkResult = NewHandle(target);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    ULONG_PTR v = reinterpret_cast<ULONG_PTR>(hKey);
    // Closing a predefined root does nothing and succeeds, so it stays usable.
    if (v >= 0x80000000u && v <= 0x80000002u) return ERROR_SUCCESS;
    RegistryHandleTable& t = Handles();
    std::lock_guard<std::mutex> g(t.lock);
    return t.keys.erase(v) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegSetValueEx(HKEY hKey, LPCTSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    OpenKey k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    std::string name = ValueName(lpValueName);
    if (name.size() > kMaxValueName || cbData > kMaxValueData || (lpData == nullptr && cbData > 0))
        return ERROR_INVALID_PARAMETER;
    if (dwType == REG_DWORD && cbData != 4) return ERROR_INVALID_PARAMETER;
    Value v;
    v.name = name;
    v.type = dwType;
    if (cbData > 0) v.data.assign(reinterpret_cast<const char*>(lpData), cbData);
    // Stored strings always end in NUL, so queries return terminated text: "abc" passed with a
    // size of 3 is stored as four bytes, and no data at all becomes a single NUL.
    if ((dwType == REG_SZ || dwType == REG_EXPAND_SZ) && (v.data.empty() || v.data.back() != '\0')) v.data += '\0';
    WriteLock lock;
    if (!lock.ok()) return ERROR_CANTWRITE;
    Store s;
    if (!Load(&s)) return ERROR_CANTREAD;
    Key* key = s.Walk(k.hive, k.path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    // Only type and data change, so the value keeps the spelling under which it was first set.
    if (Value* old = key->FindValue(name)) {
        old->type = v.type;
        old->data = std::move(v.data);
    } else {
        key->values.push_back(std::move(v));
    }
    return Save(s) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegQueryValueEx(HKEY hKey, LPCTSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    OpenKey k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
    Store s;
    if (!Load(&s)) return ERROR_CANTREAD;
    Key* key = s.Walk(k.hive, k.path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    Value* v = key->FindValue(ValueName(lpValueName));
    if (v == nullptr) return ERROR_FILE_NOT_FOUND;
    // The type is given even when the buffer turns out too small, so a caller can learn type and
    // size in one call.
    if (lpType) *lpType = v->type;
    const DWORD size = static_cast<DWORD>(v->data.size());
    // Without a size pointer the call only tests for the value and gives its type. With a size
    // pointer but no buffer it goes on to report the size in bytes, including the NUL of a string.
    if (lpcbData == nullptr) return ERROR_SUCCESS;
    if (lpData != nullptr) {
        // Nothing is copied in part: the caller gets the size it needs and can call again.
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(lpData, v->data.data(), size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LONG RegDeleteValue(HKEY hKey, LPCTSTR lpValueName) {
    OpenKey k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    WriteLock lock;
    if (!lock.ok()) return ERROR_CANTWRITE;
    Store s;
    if (!Load(&s)) return ERROR_CANTREAD;
    Key* key = s.Walk(k.hive, k.path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    if (!key->EraseValue(ValueName(lpValueName))) return ERROR_FILE_NOT_FOUND;
    return Save(s) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegDeleteKey(HKEY hKey, LPCTSTR lpSubKey) {
    OpenKey k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    Path sub;
    if (!AppendSubKey(&sub, lpSubKey)) return ERROR_INVALID_PARAMETER;
    // The key behind the handle cannot be deleted through itself; at least one name below it is
    // needed.
    if (sub.empty()) return ERROR_INVALID_PARAMETER;
    WriteLock lock;
    if (!lock.ok()) return ERROR_CANTWRITE;
    Store s;
    if (!Load(&s)) return ERROR_CANTREAD;
    if (s.Walk(k.hive, k.path) == nullptr) return ERROR_KEY_DELETED;
    Path parentPath = k.path;
    // The last name is what gets deleted and the names before it lead to its parent. For a handle
    // on P and the subkey "A\B" the parent is P\A and "b" is erased from its map, along with all
    // that lies below it.
    parentPath.insert(parentPath.end(), sub.begin(), sub.end() - 1);
    Key* parent = s.Walk(k.hive, parentPath);
    if (parent == nullptr || parent->subkeys.erase(Lower(sub.back())) == 0) return ERROR_FILE_NOT_FOUND;
    return Save(s) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPTSTR lpName, LPDWORD lpcName, LPDWORD, LPTSTR lpClass, LPDWORD lpcClass,
                  FILETIME* lpftLastWriteTime) {
    OpenKey k;
    if (!Resolve(hKey, &k)) return ERROR_INVALID_HANDLE;
    if (lpName == nullptr || lpcName == nullptr) return ERROR_INVALID_PARAMETER;
    Store s;
    if (!Load(&s)) return ERROR_CANTREAD;
    Key* key = s.Walk(k.hive, k.path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    // The index counts in the order of the folded names in the tree as loaded by this call.
    // Deleting or adding keys between calls shifts the positions, so a loop that deletes should
    // keep asking for index 0.
    if (dwIndex >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = key->subkeys.begin();
    std::advance(it, dwIndex);
    const std::string& name = it->second->name;
    // On entry the size must have room for the NUL, but on success it is returned without it. The
    // name "Free" needs 5: a size of 4 fails and returns 5, a size of 5 succeeds and returns 4.
    if (*lpcName <= name.size()) {
        *lpcName = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcName = static_cast<DWORD>(name.size());
    // Classes are not stored, so the class is reported as empty; likewise the write time is zero.
    if (lpClass && lpcClass && *lpcClass > 0) {
        lpClass[0] = '\0';
        *lpcClass = 0;
    }
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

namespace platform {

// False covers any failure to open the key, including a registry file that cannot be read.
bool RegistryKeyExists(HKEY root, const CString& subKey) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(root, subKey, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

bool RegistryGetString(HKEY root, const CString& subKey, const CString& valueName, CString* out) {
    // Works on the path directly and so needs no handle to be opened and closed.
    OpenKey k;
    if (out == nullptr || !Resolve(root, &k) || !AppendSubKey(&k.path, subKey)) return false;
    Store s;
    if (!Load(&s)) return false;
    Key* key = s.Walk(k.hive, k.path);
    if (key == nullptr) return false;
    Value* v = key->FindValue(valueName.str());
    if (v == nullptr || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return false;
    std::string text = v->data;
    // The text ends at the first NUL, which removes the terminator and whatever may follow it.
    // REG_EXPAND_SZ text is returned with its variables unexpanded.
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    *out = CString(std::move(text));
    return true;
}

bool RegistrySetString(HKEY root, const CString& subKey, const CString& valueName, const CString& value) {
    HKEY h = nullptr;
    // Creating the key and setting the value are two separate locked changes, so the key remains
    // when the second one fails. No WriteLock may be held around this call.
    if (RegCreateKeyEx(root, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS) return false;
    LONG rc = RegSetValueEx(h, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.GetString()),
                            static_cast<DWORD>(value.GetLength() + 1));
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

// ---- registry scripts ----

namespace {

// Sets the values on the loaded key only; an unsupported type stops halfway, which is harmless to
// the file because the caller then returns without saving.
bool ApplyValues(Key* key, const std::vector<RegistryScriptValue>& values) {
    for (const RegistryScriptValue& sv : values) {
        Value v;
        v.name = sv.name.str();
        v.type = sv.type;
        if (sv.type == REG_DWORD) {
            v.data.assign(reinterpret_cast<const char*>(&sv.number), 4);
        } else if (sv.type == REG_SZ) {
            v.data = sv.text.str();
            v.data += '\0';
        } else {
            return false;
        }
        if (v.name.size() > kMaxValueName) return false;
        // Unlike RegSetValueEx, this replaces the name as well, so the spelling of the script
        // wins.
        if (Value* old = key->FindValue(v.name))
            *old = std::move(v);
        else
            key->values.push_back(std::move(v));
    }
    return true;
}

bool ValidScriptName(const CString& name) {
    return !name.IsEmpty() && static_cast<size_t>(name.GetLength()) <= kMaxKeyName && name.Find('\\') < 0;
}

// depth is the level of the key being registered, starting at 1 directly below the hive.
bool RegisterKey(Key* parent, const RegistryScriptKey& sk, size_t depth) {
    if (!ValidScriptName(sk.name) || depth > kMaxDepth) return false;
    // ForceRemove clears the old subtree first, so nothing from an earlier registration survives.
    // Otherwise the script is merged into what exists.
    if (sk.removal == RegistryScriptKey::Removal::ForceRemove) parent->subkeys.erase(Lower(sk.name.str()));
    Key* key = parent->Child(sk.name.str(), nullptr);
    if (!ApplyValues(key, sk.values)) return false;
    for (const RegistryScriptKey& sub : sk.subkeys)
        if (!RegisterKey(key, sub, depth + 1)) return false;
    return true;
}

// A key not marked NoRemove goes with everything below it, including subkeys the script does not
// mention. A NoRemove key stays, and only the listed subkeys are visited. Missing keys are passed
// over, so unregistering twice does no harm.
void UnregisterKey(Key* parent, const RegistryScriptKey& sk) {
    if (sk.removal != RegistryScriptKey::Removal::NoRemove) {
        parent->subkeys.erase(Lower(sk.name.str()));
        return;
    }
    Key* key = parent->Find(sk.name.str());
    if (key == nullptr) return;
    for (const RegistryScriptKey& sub : sk.subkeys) UnregisterKey(key, sub);
}

// Accepts only the predefined roots; a handle from RegOpenKeyEx gives -1.
int HiveIndex(HKEY root) {
    ULONG_PTR v = reinterpret_cast<ULONG_PTR>(root);
    return (v >= 0x80000000u && v <= 0x80000002u) ? static_cast<int>(v - 0x80000000u) : -1;
}

RegistryScriptValue StringValue(const CString& name, const CString& text) {
    RegistryScriptValue v;
    v.name = name;
    v.type = REG_SZ;
    v.text = text;
    return v;
}

RegistryScriptKey KeyWithDefault(const CString& name, const CString& defaultText,
                                 RegistryScriptKey::Removal removal = RegistryScriptKey::Removal::Normal) {
    RegistryScriptKey k;
    k.name = name;
    k.removal = removal;
    // The empty value name is the default value of the key.
    k.values.push_back(StringValue("", defaultText));
    return k;
}

// A key that others use too, such as CLSID: NoRemove makes unregistering go through it to the
// entries below and leave the key itself in place.
RegistryScriptKey SharedParent(const CString& name) {
    RegistryScriptKey k;
    k.name = name;
    k.removal = RegistryScriptKey::Removal::NoRemove;
    return k;
}

}  // namespace

HRESULT RegisterScript(const RegistryScript& script) {
    int hive = HiveIndex(script.root);
    if (hive < 0) return E_INVALIDARG;
    WriteLock lock;
    if (!lock.ok()) return SELFREG_E_CLASS;
    Store s;
    if (!Load(&s)) return SELFREG_E_CLASS;
    for (const RegistryScriptKey& k : script.keys)
        if (!RegisterKey(&s.hives[hive], k, 1)) return SELFREG_E_CLASS;
    return Save(s) ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterScript(const RegistryScript& script) {
    int hive = HiveIndex(script.root);
    if (hive < 0) return E_INVALIDARG;
    WriteLock lock;
    if (!lock.ok()) return SELFREG_E_CLASS;
    Store s;
    if (!Load(&s)) return SELFREG_E_CLASS;
    for (const RegistryScriptKey& k : script.keys) UnregisterKey(&s.hives[hive], k);
    return Save(s) ? S_OK : SELFREG_E_CLASS;
}

// The result serves both directions: RegisterScript writes these keys and UnregisterScript removes
// them, so both must be given the same registration data.
RegistryScript MakeClassScript(const ComClassRegistration& reg) {
    const CString clsid = GuidToString(reg.clsid);
    // With the program id "Kelp.Reader" and no versioned one given, this is "Kelp.Reader.1". It is
    // used only when there is a program id.
    const CString versioned = reg.versionedProgId.IsEmpty() ? reg.progId + ".1" : reg.versionedProgId;
    RegistryScript script;
    script.root = HKEY_CLASSES_ROOT;

    if (!reg.progId.IsEmpty()) {
        RegistryScriptKey v = KeyWithDefault(versioned, reg.classText);
        v.subkeys.push_back(KeyWithDefault("CLSID", clsid));
        script.keys.push_back(v);

        RegistryScriptKey p = KeyWithDefault(reg.progId, reg.classText);
        p.subkeys.push_back(KeyWithDefault("CLSID", clsid));
        if (reg.curVer) p.subkeys.push_back(KeyWithDefault("CurVer", versioned));
        script.keys.push_back(p);
    }

    // ForceRemove drops entries of an earlier registration that no longer apply, such as a
    // LocalServer32 of a class that now has only an InprocServer32.
    RegistryScriptKey c = KeyWithDefault(clsid, reg.classText, RegistryScriptKey::Removal::ForceRemove);
    if (!reg.progId.IsEmpty()) {
        c.subkeys.push_back(KeyWithDefault("ProgID", versioned));
        c.subkeys.push_back(KeyWithDefault("VersionIndependentProgID", reg.progId));
    }
    if (reg.programmable) {
        // The key carries no value; its presence is the whole message.
        RegistryScriptKey flag;
        flag.name = "Programmable";
        c.subkeys.push_back(flag);
    }
    if (!reg.inprocServer.IsEmpty()) {
        RegistryScriptKey in = KeyWithDefault("InprocServer32", reg.inprocServer);
        if (!reg.threadingModel.IsEmpty()) in.values.push_back(StringValue("ThreadingModel", reg.threadingModel));
        c.subkeys.push_back(in);
    }
    if (!reg.localServer.IsEmpty()) c.subkeys.push_back(KeyWithDefault("LocalServer32", reg.localServer));
    if (reg.appId != GUID_NULL) c.values.push_back(StringValue("AppID", GuidToString(reg.appId)));
    if (reg.typeLib != GUID_NULL) c.subkeys.push_back(KeyWithDefault("TypeLib", GuidToString(reg.typeLib)));

    // Only the class key below CLSID is removed on unregistering; the entries of other classes
    // remain.
    RegistryScriptKey parent = SharedParent("CLSID");
    parent.subkeys.push_back(c);
    script.keys.push_back(parent);
    return script;
}

RegistryScript MakeAppIdScript(REFGUID appId, const CString& programName) {
    const CString id = GuidToString(appId);
    RegistryScript script;
    script.root = HKEY_CLASSES_ROOT;
    // Two entries go below AppID: the id with the program name as its text, and the name with
    // ".EXE" whose AppID value leads back to the id.
    RegistryScriptKey parent = SharedParent("AppID");
    parent.subkeys.push_back(KeyWithDefault(id, programName));
    RegistryScriptKey exe;
    exe.name = programName + ".EXE";
    exe.values.push_back(StringValue("AppID", id));
    parent.subkeys.push_back(exe);
    script.keys.push_back(parent);
    return script;
}

RegistryScript MakeTypeLibScript(REFGUID libId, const CString& name, const CString& path, const CString& version) {
    RegistryScript script;
    script.root = HKEY_CLASSES_ROOT;
    // For version "1.0" the path of the library ends up as the default value of
    // TypeLib\{id}\1.0\0\win32, where "0" is the language-neutral locale.
    RegistryScriptKey ver = KeyWithDefault(version, name);
    RegistryScriptKey lcid;
    lcid.name = "0";
    lcid.subkeys.push_back(KeyWithDefault("win32", path));
    ver.subkeys.push_back(lcid);
    ver.subkeys.push_back(KeyWithDefault("FLAGS", "0"));
    ver.subkeys.push_back(KeyWithDefault("HELPDIR", ""));
    RegistryScriptKey lib;
    lib.name = GuidToString(libId);
    // Set on the library and not on the version, so registering one version also removes the other
    // versions of the same library.
    lib.removal = RegistryScriptKey::Removal::ForceRemove;
    lib.subkeys.push_back(ver);
    RegistryScriptKey parent = SharedParent("TypeLib");
    parent.subkeys.push_back(lib);
    script.keys.push_back(parent);
    return script;
}

}  // namespace platform
