// The simulated CAN bus "CAN1:" with its scriptable Oxbel nodes (platform/board/sim_can.h).
//
// Each node is kept as one record under "node.<id>" in the driver's state, the bus order under
// "bus.nodes", the power under "bus.power", each reply queue under "rx.<id>.<channel>", each open
// channel's count of opens under "open.<id>.<channel>", and what the node file put on the bus at
// its last load under "file.digest" and "file.nodes". Every control call runs under the driver's
// lock (the board's DeviceState), so the processes of the logger and the tests share one bus.
#include "platform/board/sim_can.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/board/simboard_store.h"

namespace platform::simcan {

namespace {

using simboard::detail::DeviceState;
using simboard::detail::IoRequest;
using simboard::detail::MonotonicMs;

// Names the driver state that each DeviceState in this file opens. Opening it under another name
// would give a separate lock and a separate bus.
const char kCanDriver[] = "CAN1";
// Bounds both the request log and the input log of a node. The 65th entry pushes out the oldest,
// so the record, which is rewritten on every message, stops growing with the number of entries.
constexpr size_t kRequestLogLimit = 64;
// A record or queue that does not read back whole is taken as empty: the state file may have been
// edited by hand.
constexpr DWORD kCanMaxBlob = 16u * 1024u * 1024u;

// ---- little-endian record form ----

class BlobWriter {
public:
    void U8(BYTE v) { m_b.push_back(v); }
    // Low byte first, so 0x1234 is stored as 34 12. BlobReader::U16 depends on this order.
    void U16(WORD v) {
        U8(static_cast<BYTE>(v));
        U8(static_cast<BYTE>(v >> 8));
    }
    void U32(DWORD v) {
        for (int i = 0; i < 4; ++i) U8(static_cast<BYTE>(v >> (8 * i)));
    }
    void U64(unsigned long long v) {
        U32(static_cast<DWORD>(v));
        U32(static_cast<DWORD>(v >> 32));
    }
    // The length goes in front as four bytes, so an empty blob still takes four bytes and the
    // reader can tell where the next field begins.
    void Blob(const Bytes& b) {
        U32(static_cast<DWORD>(b.size()));
        m_b.insert(m_b.end(), b.begin(), b.end());
    }
    // Moves the buffer out, so a writer is used for one record and then dropped.
    Bytes Take() { return std::move(m_b); }

private:
    Bytes m_b;
};

// Reads what BlobWriter wrote, in the same order. The first read past the end clears m_ok for good
// and later reads give 0, so a caller can read a whole record and check Ok() once at the end. It
// keeps a reference to the bytes, which must outlive it.
class BlobReader {
public:
    explicit BlobReader(const Bytes& b) : m_b(b) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_pos >= m_b.size(); }
    BYTE U8() { return Need(1) ? m_b[m_pos++] : 0; }
    WORD U16() {
        WORD lo = U8();
        return static_cast<WORD>(lo | (U8() << 8));
    }
    DWORD U32() {
        DWORD v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<DWORD>(U8()) << (8 * i);
        return v;
    }
    unsigned long long U64() {
        // The low half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation. Two U32() calls in one expression could swap the halves.
        unsigned long long lo = U32();
        return lo | (static_cast<unsigned long long>(U32()) << 32);
    }
    Bytes Blob() {
        DWORD n = U32();
        if (!m_ok || n > kCanMaxBlob || !Need(n)) return {};
        Bytes b(m_b.begin() + static_cast<std::ptrdiff_t>(m_pos), m_b.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
        return b;
    }

private:
    // m_pos never passes the end, so the subtraction cannot wrap. Comparing against the bytes left
    // also avoids the overflow that m_pos + n could have.
    bool Need(size_t n) {
        if (!m_ok || m_b.size() - m_pos < n) m_ok = false;
        return m_ok;
    }
    const Bytes& m_b;
    size_t m_pos = 0;
    bool m_ok = true;
};

// A node's whole state.
struct NodeRecord {
    Node node;
    // The lock in force now, 0 when unlocked. node.lockWord is the configured word, copied here
    // when the node is set up and again by PowerOff.
    WORD currentLock = 0;
    bool present = true;
    // The values as function 16 last copied them. A later set value changes node.values and leaves
    // this copy alone.
    std::map<DWORD, Bytes> stored;
    DWORD stores = 0;
    DWORD cancels = 0;
    DWORD faultKind = kNoFault;
    int faultFunction = kAnyRequest;
    DWORD faultBytes = 0;
    // How many more replies the fault may touch: 0 means it is used up, a negative count means it
    // never runs out.
    int faultTimes = 0;
    Bytes faultRaw;
    DWORD delayMs = 0;
    std::vector<Bytes> requests;
    std::vector<Bytes> inputs;
    DWORD measurements = 0;
};

void WriteMap(BlobWriter& w, const std::map<DWORD, Bytes>& m) {
    w.U32(static_cast<DWORD>(m.size()));
    for (const auto& [k, v] : m) {
        w.U32(k);
        w.Blob(v);
    }
}

std::map<DWORD, Bytes> ReadMap(BlobReader& r) {
    std::map<DWORD, Bytes> m;
    DWORD n = r.U32();
    // The check of Ok() ends the loop at the first short read, so a damaged count cannot make it
    // run on for billions of rounds.
    for (DWORD i = 0; i < n && r.Ok(); ++i) {
        DWORD k = r.U32();
        m[k] = r.Blob();
    }
    return m;
}

void WriteList(BlobWriter& w, const std::vector<Bytes>& list) {
    w.U32(static_cast<DWORD>(list.size()));
    for (const Bytes& b : list) w.Blob(b);
}

std::vector<Bytes> ReadList(BlobReader& r) {
    std::vector<Bytes> list;
    DWORD n = r.U32();
    for (DWORD i = 0; i < n && r.Ok(); ++i) list.push_back(r.Blob());
    return list;
}

// The order of the writes is the stored format, and DecodeRecord must follow it field by field. A
// new field belongs at the end, where the decoder can tell by AtEnd() that an older record lacks
// it. NodeFileDigest hashes these bytes too, so a change of format also makes the node file count
// as changed at the next power-on.
Bytes EncodeRecord(const NodeRecord& n) {
    BlobWriter w;
    w.U32(n.node.id);
    w.U8(n.node.info);
    w.U16(n.node.version);
    w.U16(n.node.lockWord);
    WriteMap(w, n.node.values);
    w.U32(static_cast<DWORD>(n.node.readOnly.size()));
    for (DWORD a : n.node.readOnly) w.U32(a);
    // Function numbers are widened from a byte to a DWORD key only so that WriteMap can serve for
    // them. DecodeRecord narrows them again.
    std::map<DWORD, Bytes> functions;
    for (const auto& [f, payload] : n.node.functions) functions[f] = payload;
    WriteMap(w, functions);
    w.U16(n.currentLock);
    w.U8(n.present ? 1 : 0);
    WriteMap(w, n.stored);
    w.U32(n.stores);
    w.U32(n.cancels);
    w.U32(n.faultKind);
    // Stored as unsigned and cast back on reading, so a negative value such as the -1 of an
    // endless fault count survives the round trip.
    w.U32(static_cast<DWORD>(n.faultFunction));
    w.U32(n.faultBytes);
    w.U32(static_cast<DWORD>(n.faultTimes));
    w.Blob(n.faultRaw);
    w.U32(n.delayMs);
    WriteList(w, n.requests);
    WriteList(w, n.inputs);
    // Two flags share one byte: bit 0 for a node that counts, bit 1 for a count that outlives a
    // power-off. A node with both stores 3.
    w.U8(static_cast<BYTE>((n.node.counts ? 1 : 0) | (n.node.countKept ? 2 : 0)));
    w.U32(n.node.countAddress);
    w.U32(n.measurements);
    return w.Take();
}

// Expects a fresh NodeRecord, because the read-only addresses and functions are added to what is
// already there. On false the record may be half filled and must not be used.
bool DecodeRecord(const Bytes& b, NodeRecord* n) {
    BlobReader r(b);
    n->node.id = r.U32();
    n->node.info = r.U8();
    n->node.version = r.U16();
    n->node.lockWord = r.U16();
    n->node.values = ReadMap(r);
    DWORD ro = r.U32();
    for (DWORD i = 0; i < ro && r.Ok(); ++i) n->node.readOnly.insert(r.U32());
    for (const auto& [f, payload] : ReadMap(r)) n->node.functions[static_cast<BYTE>(f)] = payload;
    n->currentLock = r.U16();
    n->present = r.U8() != 0;
    n->stored = ReadMap(r);
    n->stores = r.U32();
    n->cancels = r.U32();
    n->faultKind = r.U32();
    n->faultFunction = static_cast<int>(r.U32());
    n->faultBytes = r.U32();
    n->faultTimes = static_cast<int>(r.U32());
    n->faultRaw = r.Blob();
    n->delayMs = r.U32();
    n->requests = ReadList(r);
    n->inputs = ReadList(r);
    if (r.Ok() && !r.AtEnd()) {  // (a record of an earlier build ends before the counter)
        const BYTE counter = r.U8();
        n->node.counts = (counter & 1) != 0;
        n->node.countKept = (counter & 2) != 0;
        n->node.countAddress = r.U32();
        n->measurements = r.U32();
    }
    return r.Ok();
}

// Always pads to eight digits, so 42 becomes "0000002A". With the fixed width and the dot after
// it, the prefix "open.0000002A." that EraseNode uses cannot match the keys of another node.
std::string Hex8(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::string NodeKey(DWORD id) { return "node." + Hex8(id); }
std::string QueueKey(DWORD id, BYTE channel) { return "rx." + Hex8(id) + "." + std::to_string(channel); }
std::string OpenKey(DWORD id, BYTE channel) { return "open." + Hex8(id) + "." + std::to_string(channel); }

// The order is a packed row of four-byte ids, so the third node sits at bytes 8 to 11. One to
// three stray bytes at the end are ignored.
std::vector<DWORD> BusOrder(const DeviceState& st) {
    Bytes b = st.GetRaw("bus.nodes");
    std::vector<DWORD> ids;
    for (size_t i = 0; i + 4 <= b.size(); i += 4) ids.push_back(simboard::detail::WordAt(b, i));
    return ids;
}

void SetBusOrder(DeviceState& st, const std::vector<DWORD>& ids) {
    Bytes b;
    for (size_t i = 0; i < ids.size(); ++i) simboard::detail::PutWord(b, i * 4, ids[i]);
    st.Set("bus.nodes", b);
}

// False both for a node without a record and for a record that does not decode, so callers treat a
// damaged node as one that is not there.
bool LoadNode(const DeviceState& st, DWORD id, NodeRecord* n) {
    if (!st.Has(NodeKey(id))) return false;
    return DecodeRecord(st.GetRaw(NodeKey(id)), n);
}

void SaveNode(DeviceState& st, const NodeRecord& n) { st.Set(NodeKey(n.node.id), EncodeRecord(n)); }

bool PoweredOn(const DeviceState& st) { return st.GetWord("bus.power") != 0; }

// The nodes a powered bus shows, in bus order.
std::vector<DWORD> VisibleNodes(const DeviceState& st) {
    std::vector<DWORD> visible;
    // With the power off the list is empty, so the node count reads 0 and every index is out of
    // range.
    if (!PoweredOn(st)) return visible;
    for (DWORD id : BusOrder(st)) {
        NodeRecord n;
        if (LoadNode(st, id, &n) && n.present) visible.push_back(id);
    }
    return visible;
}

// A queue is named by node and channel, and no list of the channels in use is kept, so all 256
// possible keys are tried.
void DropQueues(DeviceState& st, DWORD id) {
    for (int ch = 0; ch < 256; ++ch) {
        std::string key = QueueKey(id, static_cast<BYTE>(ch));
        if (st.Has(key)) st.Erase(key);
    }
}

// ---- reply queues: [ready ms u64][message blob] ... ----

struct QueuedReply {
    // On the MonotonicMs clock: the moment from which ReadSize may show the reply.
    unsigned long long readyAt;
    Bytes message;
};

std::vector<QueuedReply> LoadQueue(const DeviceState& st, const std::string& key) {
    std::vector<QueuedReply> q;
    Bytes b = st.GetRaw(key);
    BlobReader r(b);
    while (!r.AtEnd() && r.Ok()) {
        QueuedReply e;
        e.readyAt = r.U64();
        e.message = r.Blob();
        // An entry cut off by the end of the data is dropped, while the whole ones before it stay
        // usable.
        if (r.Ok()) q.push_back(std::move(e));
    }
    return q;
}

void SaveQueue(DeviceState& st, const std::string& key, const std::vector<QueuedReply>& q) {
    // An empty queue has no key at all, so drained channels leave nothing behind in the state.
    if (q.empty()) {
        st.Erase(key);
        return;
    }
    BlobWriter w;
    for (const QueuedReply& e : q) {
        w.U64(e.readyAt);
        w.Blob(e.message);
    }
    st.Set(key, w.Take());
}

// ---- the node's answers ----

Bytes ReplyHeader(const Bytes& request, BYTE result) {
    // The first five bytes, command and address, are echoed so the reader can match the reply to
    // its request. The request must have at least five bytes, which Answer checks before it calls
    // this. The result code lands at index 5, where Answer may overwrite it later.
    Bytes reply(request.begin(), request.begin() + 5);
    reply.push_back(result);
    return reply;
}

enum : BYTE {
    kResultOk = 0,
    kResultFailed = 1,
    kResultRefused = 2,
    kResultNoValue = 3,
    kResultBadAddress = 4,
    kResultWrongAnswer = 5,
    kResultLocked = 7,
};

// Reads two bytes without a bounds check, so callers first make sure that at + 1 is inside.
WORD WordOf(const Bytes& b, size_t at) { return static_cast<WORD>(b[at] | (b[at + 1] << 8)); }

// The reply to one request, or nothing (the bool) for a message without a reply.
bool Answer(NodeRecord& n, const Bytes& m, Bytes* reply) {
    if (m.empty()) return false;
    const BYTE command = m[0];
    // Answered before the length checks, so a single byte is enough. The reply is the bare
    // two-byte version, with no echoed header and no result code.
    if (command == 1) {
        *reply = {static_cast<BYTE>(n.node.version), static_cast<BYTE>(n.node.version >> 8)};
        return true;
    }
    // An input message is logged and gets no reply. Returning false also means that WriteMessage
    // skips ApplyFault, so an input does not use up one of the fault's times.
    if (command == 5) {
        n.inputs.push_back(m);
        if (n.inputs.size() > kRequestLogLimit) n.inputs.erase(n.inputs.begin());
        return false;
    }
    if (m.size() < 5) return false;  // not even an address to answer to
    // There is an address but not the two-byte type word that follows it, so the node can still
    // reply with a failure. Past this point typed has at least two bytes, which the WordOf(typed,
    // 0) calls rely on.
    if (m.size() < 7) {
        *reply = ReplyHeader(m, kResultFailed);
        return true;
    }
    const DWORD address = Address(m[1], m[2], m[3], m[4]);
    const Bytes typed(m.begin() + 5, m.end());
    switch (command) {
    case 3: {  // set value
        auto it = n.node.values.find(address);
        BYTE result = kResultOk;
        // The lock is tested before the address, so a locked node answers kResultLocked even for
        // an address it does not have.
        if (n.currentLock != 0) {
            result = kResultLocked;
        } else if (it == n.node.values.end()) {
            result = kResultNoValue;
        } else if (n.node.readOnly.count(address) != 0 || it->second.size() < 2 || WordOf(it->second, 0) != WordOf(typed, 0)) {
            result = kResultRefused;
        } else {
            it->second = typed;
        }
        *reply = ReplyHeader(m, result);
        return true;
    }
    case 4: {  // get value
        auto it = n.node.values.find(address);
        *reply = ReplyHeader(m, it == n.node.values.end() ? kResultNoValue : kResultOk);
        if (it != n.node.values.end()) reply->insert(reply->end(), it->second.begin(), it->second.end());
        return true;
    }
    case 2:
        break;
    default:
        *reply = ReplyHeader(m, kResultFailed);
        return true;
    }
    // Functions are called through addresses of the form 255, 0, 0, function. Any other address in
    // a command 2 message is refused before a function runs.
    if (m[1] != 255 || m[2] != 0 || m[3] != 0) {
        *reply = ReplyHeader(m, kResultBadAddress);
        return true;
    }
    const BYTE function = m[4];
    *reply = ReplyHeader(m, kResultOk);
    // Must come before the switch, whose default would answer from the scripted payload alone. The
    // count sent is the one before the increment, so the first measurement carries 0 and the third
    // carries 2. The scripted payload for function 2 follows if there is one, and its absence is
    // no error here.
    if (function == 2 && n.node.counts) {  // a counting node's measurement: its count first
        reply->push_back(0);              // record format 0: no time offset
        for (int i = 0; i < 4; ++i) reply->push_back(static_cast<BYTE>(n.node.countAddress >> (8 * i)));
        reply->push_back(0);  // status
        reply->insert(reply->end(), {3, 0});  // VT_I4
        for (int i = 0; i < 4; ++i) reply->push_back(static_cast<BYTE>(n.measurements >> (8 * i)));
        ++n.measurements;
        auto it = n.node.functions.find(2);
        if (it != n.node.functions.end()) reply->insert(reply->end(), it->second.begin(), it->second.end());
        return true;
    }
    switch (function) {
    case 1:  // every value: address, status 0, typed value
        // The map is ordered, so values go out by rising address. Each takes five bytes plus its
        // typed value: an address with a six-byte typed value adds 11 bytes.
        for (const auto& [a, v] : n.node.values) {
            for (int i = 0; i < 4; ++i) reply->push_back(static_cast<BYTE>(a >> (8 * i)));
            reply->push_back(0);
            reply->insert(reply->end(), v.begin(), v.end());
        }
        return true;
    case 16:
        n.stored = n.node.values;
        ++n.stores;
        return true;
    case 18:
        // The lock word goes out as a typed value of type 2 (VT_I2), low byte first. It is 0 when
        // the node is unlocked.
        reply->insert(reply->end(), {2, 0, static_cast<BYTE>(n.currentLock), static_cast<BYTE>(n.currentLock >> 8)});
        return true;
    case 19:
        // The argument must be a type 2 value holding UnlockAnswer of the current lock. For a lock
        // of 0x1234 that is 0x4042, so the typed bytes are 02 00 42 40. A wrong answer leaves the
        // lock as it was.
        if (typed.size() >= 4 && WordOf(typed, 0) == 2 && WordOf(typed, 2) == UnlockAnswer(n.currentLock)) {
            n.currentLock = 0;
        } else {
            (*reply)[5] = kResultWrongAnswer;
        }
        return true;
    case 22:
        ++n.cancels;
        return true;
    default: {
        // Functions without behaviour of their own answer with the payload the script gave them.
        // One that is not in the script turns the prepared OK into a failure.
        auto it = n.node.functions.find(function);
        if (it == n.node.functions.end()) {
            (*reply)[5] = kResultFailed;
        } else {
            reply->insert(reply->end(), it->second.begin(), it->second.end());
        }
        return true;
    }
    }
}

// Applies the node's fault to the reply; false when no reply goes out.
bool ApplyFault(NodeRecord& n, const Bytes& request, Bytes* reply) {
    // The fault is applied after Answer has run, so the request has already had its effect: a set
    // value whose reply is held back by kSilent has still changed the node.
    if (n.faultKind == kNoFault || n.faultTimes == 0) return true;
    // A fault for one function matches only command 2 messages. Set value, get value and version
    // requests are hit only when the fault is for kAnyRequest.
    const bool matches = n.faultFunction == kAnyRequest ||
                         (request.size() >= 5 && request[0] == 2 && request[4] == static_cast<BYTE>(n.faultFunction));
    if (!matches) return true;
    // A negative count is left alone and so never runs out. A count of 2 spoils two matching
    // replies, after which the check for 0 lets all others through.
    if (n.faultTimes > 0) --n.faultTimes;
    switch (n.faultKind) {
    case kSilent: return false;
    case kShort:
        // Only ever cuts: with faultBytes 4 a 12-byte reply becomes 4 bytes, and a 3-byte reply
        // stays as it is.
        if (reply->size() > n.faultBytes) reply->resize(n.faultBytes);
        return true;
    case kReplaced: *reply = n.faultRaw; return true;
    default: return true;
    }
}

// ---- the handler ----

bool NodeRecordOf(IoRequest& r, DWORD* id, BYTE* channel) {
    if (!r.NeedIn(8)) return false;
    *id = r.InWord(0);
    *channel = r.InByte(4);
    return true;
}

// The node, when it is on a powered bus.
bool ReachableNode(const DeviceState& st, DWORD id, NodeRecord* n) {
    return PoweredOn(st) && LoadNode(st, id, n) && n->present;
}

// The input is a 20-byte header and then the message, with the node id at 0, the channel at 4 and
// the message length at 12. The reply is worked out at once and queued for the same channel, so
// the write succeeds even when the node answers with an error or stays silent.
BOOL WriteMessage(DeviceState& st, IoRequest& r) {
    if (!r.NeedIn(20)) return FALSE;
    const DWORD id = r.InWord(0);
    const BYTE channel = r.InByte(4);
    const DWORD length = r.InWord(12);
    // NeedIn has ensured at least 20 bytes, so the subtraction cannot wrap. An input of 27 bytes
    // allows a message of at most 7.
    if (length > r.inSize - 20) return r.Fail(ERROR_INVALID_PARAMETER);
    // As on the board, a write goes only through a channel that was opened for the node.
    if (st.GetWord(OpenKey(id, channel)) == 0) return r.Fail(ERROR_INVALID_HANDLE);
    NodeRecord n;
    if (!ReachableNode(st, id, &n)) return r.Fail(ERROR_NOT_READY);
    const Bytes message = r.InBytes(20, length);
    n.requests.push_back(message);
    if (n.requests.size() > kRequestLogLimit) n.requests.erase(n.requests.begin());
    Bytes reply;
    if (Answer(n, message, &reply) && ApplyFault(n, message, &reply)) {
        const std::string key = QueueKey(id, channel);
        std::vector<QueuedReply> q = LoadQueue(st, key);
        // The delay is turned into a fixed time now, so changing it later does not move replies
        // that are already queued.
        q.push_back({MonotonicMs() + n.delayMs, reply});
        SaveQueue(st, key, q);
    }
    // Saved whether or not a reply goes out, because the request log, the values, the lock and the
    // fault count may all have changed.
    SaveNode(st, n);
    return TRUE;
}

// Serves two control codes: with take false it reports the size of the next reply, with take true
// it hands the reply over and removes it. Both look at the front of the queue only, so a reply
// still waiting for its time holds back those behind it.
BOOL ReadSize(DeviceState& st, IoRequest& r, bool take) {
    DWORD id = 0;
    BYTE channel = 0;
    if (!NodeRecordOf(r, &id, &channel)) return FALSE;
    NodeRecord n;
    if (!ReachableNode(st, id, &n)) return r.Fail(ERROR_NOT_READY);
    const std::string key = QueueKey(id, channel);
    std::vector<QueuedReply> q = LoadQueue(st, key);
    const bool ready = !q.empty() && q.front().readyAt <= MonotonicMs();
    if (!take) {
        Bytes size(4, 0);
        // A size of 0 means there is nothing to read yet.
        simboard::detail::PutWord(size, 0, ready ? static_cast<DWORD>(q.front().message.size()) : 0);
        return r.Answer(size);
    }
    if (!ready) return TRUE;  // nothing to read: no bytes
    // The reply is removed only after it has been handed over. If Answer fails, it stays at the
    // front for another try.
    if (!r.Answer(q.front().message)) return FALSE;
    q.erase(q.begin());
    SaveQueue(st, key, q);
    return TRUE;
}

// ---- nodes as scripts (the test side and the node file) ----

// Puts the node on the bus as the script describes it, afresh (or in place of the node with its
// number, keeping its place in the bus order).
void ApplyScript(DeviceState& st, const NodeScript& script) {
    // Starts from an empty record, so the stored copy, counters and logs of an earlier node with
    // this number are gone.
    NodeRecord n;
    n.node = script.node;
    n.currentLock = script.node.lockWord;
    n.present = script.present;
    n.faultKind = script.fault;
    n.faultFunction = script.faultFunction;
    n.faultBytes = script.faultBytes;
    // A script without a fault gets a count of 0, and every negative count becomes -1, the same
    // form SetFault uses.
    n.faultTimes = script.fault == kNoFault ? 0 : (script.faultTimes < 0 ? -1 : script.faultTimes);
    n.faultRaw = script.faultRaw;
    n.delayMs = script.delayMs;
    SaveNode(st, n);
    // A node that is off the bus keeps its record and its place in the order, but its waiting
    // replies go.
    if (!script.present) DropQueues(st, script.node.id);
    std::vector<DWORD> order = BusOrder(st);
    bool known = false;
    for (DWORD id : order) known = known || id == script.node.id;
    if (!known) order.push_back(script.node.id);
    SetBusOrder(st, order);
}

// Removes every trace of the node, including its open counts. A node added later under the same
// number therefore has to be opened again before WriteMessage accepts anything for it.
void EraseNode(DeviceState& st, DWORD id) {
    std::vector<DWORD> kept;
    for (DWORD n : BusOrder(st)) {
        if (n != id) kept.push_back(n);
    }
    SetBusOrder(st, kept);
    st.Erase(NodeKey(id));
    DropQueues(st, id);
    st.ErasePrefix("open." + Hex8(id) + ".");
}

// 64-bit FNV-1a: tells whether the node file describes something else than at its last load.
unsigned long long NodeFileDigest(const std::vector<NodeScript>& scripts, const std::vector<std::string>& errors) {
    unsigned long long h = 1469598103934665603ull;
    auto mix = [&h](const Bytes& b) {
        for (BYTE c : b) h = (h ^ c) * 1099511628211ull;
    };
    for (const NodeScript& script : scripts) {
        // Each script is hashed in its stored form, so every scripted field counts and a change of
        // comments or spacing in the node file that parses to the same nodes does not.
        NodeRecord n;
        n.node = script.node;
        n.present = script.present;
        n.faultKind = script.fault;
        n.faultFunction = script.faultFunction;
        n.faultBytes = script.faultBytes;
        n.faultTimes = script.faultTimes;
        n.faultRaw = script.faultRaw;
        n.delayMs = script.delayMs;
        mix(EncodeRecord(n));
    }
    // The messages are hashed as well, so a file whose nodes stay the same but whose errors change
    // still gets a new report.
    for (const std::string& e : errors) mix(Bytes(e.begin(), e.end()));
    return h;
}

constexpr size_t kNodeFileLimit = 1u << 20;

std::string NodeFileErrorsPath() { return NodeFilePath() + ".errors"; }

// Reads the node file (run under the bus's lock when the power comes on) and puts its nodes on
// the bus when it describes something else than at its last load. The nodes of the last load that
// it no longer names leave the bus. Its errors go to "CAN1.nodes.errors".
void LoadNodeFile(DeviceState& st) {
    const std::string path = NodeFilePath();
    std::vector<std::string> errors;
    std::vector<NodeScript> scripts;
    bool present = false;
    // A missing file is a valid case: no scripts, no errors, and below it every node of the last
    // load leaves the bus.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        present = true;
        // The size is checked before the text is allocated. At 1,048,576 bytes the file is still
        // read.
        if (!S_ISREG(info.st_mode) || static_cast<unsigned long long>(info.st_size) > kNodeFileLimit) {
            errors.push_back("CAN1.nodes: not a file of at most 1 MiB; no node of it is on the bus");
        } else {
            std::ifstream in(path, std::ios::binary);
            std::string text(static_cast<size_t>(info.st_size), '\0');
            if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
                errors.push_back("CAN1.nodes: cannot be read; no node of it is on the bus");
            } else {
                scripts = ParseNodeFile(text, BoardStateFolder(), &errors);
            }
        }
    }
    Bytes digest(8, 0);
    const unsigned long long h = present ? NodeFileDigest(scripts, errors) : 0;
    for (int i = 0; i < 8; ++i) digest[static_cast<size_t>(i)] = static_cast<BYTE>(h >> (8 * i));
    // An unchanged file ends the work here, so nodes keep the values, stored copies and counts
    // they gained since the load instead of being reset at each power-on. With no file, the stored
    // digest is compared with an empty one, which ends the work when nothing was loaded before.
    if (st.GetRaw("file.digest") == (present ? digest : Bytes())) return;

    Bytes loaded = st.GetRaw("file.nodes");
    std::set<DWORD> now;
    for (const NodeScript& script : scripts) now.insert(script.node.id);
    // Only nodes that came from the file are candidates for removal, so nodes added through
    // AddNode stay on the bus when the file no longer names them or never did.
    for (size_t i = 0; i + 4 <= loaded.size(); i += 4) {
        const DWORD id = simboard::detail::WordAt(loaded, i);
        if (now.count(id) == 0) EraseNode(st, id);
    }
    Bytes ids;
    for (const NodeScript& script : scripts) {
        ApplyScript(st, script);
        simboard::detail::PutWord(ids, ids.size(), script.node.id);
    }
    if (present) {
        st.Set("file.digest", digest);
        st.Set("file.nodes", ids);
    } else {
        st.Erase("file.digest");
        st.Erase("file.nodes");
    }
    // A load without errors removes the report of an earlier one, so the report describes the
    // latest load that changed something.
    if (errors.empty()) {
        ::unlink(NodeFileErrorsPath().c_str());
    } else {
        std::string report;
        for (const std::string& e : errors) report += e + "\n";
        WriteHostFileAtomically(NodeFileErrorsPath(), report.data(), report.size(), 0644);
    }
}

// Calling this with the power already on reads the node file again, and its nodes are replaced
// only if it describes something new.
void PowerOn(DeviceState& st) {
    st.SetWord("bus.power", 1);
    LoadNodeFile(st);
}

// Power off: replies go, every node locks again and forgets its count (unless it keeps it).
void PowerOff(DeviceState& st) {
    st.SetWord("bus.power", 0);
    // Walks the whole bus order and not only the visible nodes, so a node that is absent now also
    // comes back locked. Values and stored copies are left as they are.
    for (DWORD id : BusOrder(st)) {
        DropQueues(st, id);
        NodeRecord n;
        if (LoadNode(st, id, &n)) {
            n.currentLock = n.node.lockWord;
            if (!n.node.countKept) n.measurements = 0;
            SaveNode(st, n);
        }
    }
}

}  // namespace

std::string NodeFilePath() { return BoardStateFolder() + "/CAN1.nodes"; }

std::vector<std::string> NodeFileErrors() {
    // Not read from: it holds the driver's lock, so the report is not replaced by LoadNodeFile
    // while its lines are read.
    DeviceState st(kCanDriver);
    std::ifstream in(NodeFileErrorsPath(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// XORs the word with a constant and rotates the result left by three bits within 16. For 0x1234
// the XOR gives 0x4808, the shift left gives 0x4040 once cut to 16 bits, the three top bits come
// back as 2, and the answer is 0x4042.
WORD UnlockAnswer(WORD lockWord) {
    const WORD mixed = static_cast<WORD>(lockWord ^ 0x5A3C);
    return static_cast<WORD>((mixed << 3) | (mixed >> 13));
}

// ---- the test side ----

namespace {

// Loads, changes and saves one node under a single hold of the lock, so no message handled by
// another process can fall between the read and the write. An unknown node throws before anything
// is saved.
template <class Change>
void ChangeNode(DWORD id, Change&& change) {
    DeviceState st(kCanDriver);
    NodeRecord n;
    if (!LoadNode(st, id, &n)) throw std::invalid_argument("simcan: no node " + Hex8(id));
    change(n);
    SaveNode(st, n);
    st.Commit();
}

// Gives a copy taken under the lock, which is released on return, so the bus may have moved on by
// the time the caller looks at it. Nothing is changed, hence no Commit.
NodeRecord ReadNode(DWORD id) {
    DeviceState st(kCanDriver);
    NodeRecord n;
    if (!LoadNode(st, id, &n)) throw std::invalid_argument("simcan: no node " + Hex8(id));
    return n;
}

}  // namespace

// Works with the power on or off. A node with the same number is replaced and keeps its place in
// the bus order.
void AddNode(const NodeScript& script) {
    DeviceState st(kCanDriver);
    ApplyScript(st, script);
    st.Commit();
}

void AddNode(const Node& node) {
    NodeScript script;
    script.node = node;
    AddNode(script);
}

void RemoveNode(DWORD id) {
    DeviceState st(kCanDriver);
    EraseNode(st, id);
    st.Commit();
}

void SetFunctionReply(DWORD id, BYTE function, const Bytes& payload) {
    ChangeNode(id, [&](NodeRecord& n) { n.node.functions[function] = payload; });
}

// Bypasses the rules of a set value message: lock, read-only list and type are not checked, and an
// address the node lacks is created.
void SetValue(DWORD id, DWORD address, const Bytes& typedValue) {
    ChangeNode(id, [&](NodeRecord& n) { n.node.values[address] = typedValue; });
}

// Empty bytes stand for an address the node does not have, while an unknown node throws.
Bytes GetValue(DWORD id, DWORD address) {
    NodeRecord n = ReadNode(id);
    auto it = n.node.values.find(address);
    return it == n.node.values.end() ? Bytes() : it->second;
}

Bytes GetStoredValue(DWORD id, DWORD address) {
    NodeRecord n = ReadNode(id);
    auto it = n.stored.find(address);
    return it == n.stored.end() ? Bytes() : it->second;
}

DWORD StoreCount(DWORD id) { return ReadNode(id).stores; }
DWORD CancelCount(DWORD id) { return ReadNode(id).cancels; }
DWORD MeasurementCount(DWORD id) { return ReadNode(id).measurements; }
bool IsLocked(DWORD id) { return ReadNode(id).currentLock != 0; }

void SetFault(DWORD id, FaultKind kind, int function, DWORD bytes, int times, const Bytes& raw) {
    ChangeNode(id, [&](NodeRecord& n) {
        n.faultKind = kind;
        n.faultFunction = function;
        n.faultBytes = bytes;
        // Every negative count is stored as -1, which ApplyFault never counts down.
        n.faultTimes = times < 0 ? -1 : times;
        n.faultRaw = raw;
    });
}

void ClearFault(DWORD id) { SetFault(id, kNoFault); }

void SetReplyDelay(DWORD id, DWORD ms) {
    ChangeNode(id, [&](NodeRecord& n) { n.delayMs = ms; });
}

// Takes the node off the bus or puts it back without touching its values, lock or counters, unlike
// RemoveNode and AddNode, which drop or reset them.
void SetPresent(DWORD id, bool present) {
    DeviceState st(kCanDriver);
    NodeRecord n;
    if (!LoadNode(st, id, &n)) throw std::invalid_argument("simcan: no node " + Hex8(id));
    n.present = present;
    SaveNode(st, n);
    if (!present) DropQueues(st, id);
    st.Commit();
}

bool BusPower() {
    DeviceState st(kCanDriver);
    return PoweredOn(st);
}

void SetBusPower(bool on) {
    DeviceState st(kCanDriver);
    if (on) {
        PowerOn(st);
    } else {
        st.SetWord("bus.power", 0);
    }
    st.Commit();
}

std::vector<Bytes> Requests(DWORD id) { return ReadNode(id).requests; }
std::vector<Bytes> Inputs(DWORD id) { return ReadNode(id).inputs; }

}  // namespace platform::simcan

namespace platform::simboard::detail {

// The control codes of "CAN1:" (registered in the board's driver table).
BOOL CanBusHandler(DeviceState& st, DWORD code, IoRequest& r) {
    using namespace platform::simcan;
    switch (code) {
    case 0x42019: {  // open a node's channel
        DWORD id = 0;
        BYTE channel = 0;
        if (!NodeRecordOf(r, &id, &channel)) return FALSE;
        NodeRecord n;
        // A channel opens only for a node that is present on a powered bus. Closing makes no such
        // check, so a channel can still be closed after its node or the power has gone.
        if (!ReachableNode(st, id, &n)) return r.Fail(ERROR_NOT_READY);
        // Opens are counted by node and channel, not by handle, so two processes can share a
        // channel and the first to close it does not take the replies from the other.
        st.SetWord(OpenKey(id, channel), st.GetWord(OpenKey(id, channel)) + 1);
        return TRUE;
    }
    case 0x4201D: {  // close it: with its last close its unread replies go
        DWORD id = 0;
        BYTE channel = 0;
        if (!NodeRecordOf(r, &id, &channel)) return FALSE;
        const DWORD opens = st.GetWord(OpenKey(id, channel));
        // From 2 the count drops to 1 and the queue stays. At 1 or 0 both keys are erased, so
        // closing a channel that is not open succeeds too.
        if (opens > 1) {
            st.SetWord(OpenKey(id, channel), opens - 1);
        } else {
            st.Erase(OpenKey(id, channel));
            st.Erase(QueueKey(id, channel));
        }
        return TRUE;
    }
    case 0x42021: return ReadSize(st, r, false);
    case 0x42025: return ReadSize(st, r, true);
    case 0x42029: return WriteMessage(st, r);
    case 0x4202D: {
        Bytes count(4, 0);
        PutWord(count, 0, static_cast<DWORD>(VisibleNodes(st).size()));
        return r.Answer(count);
    }
    // The index counts the visible nodes, the same list the node count call measures. It can shift
    // between two calls when a node joins or leaves the bus.
    case 0x42031: {
        if (!r.NeedIn(4)) return FALSE;
        const std::vector<DWORD> visible = VisibleNodes(st);
        const DWORD index = r.InWord(0);
        if (index >= visible.size()) return r.Fail(ERROR_INVALID_PARAMETER);
        NodeRecord n;
        // The result needs no check: VisibleNodes has just decoded this record under the same
        // lock.
        LoadNode(st, visible[index], &n);
        // The answer has eight bytes: the id, the info byte at 4 and three zero bytes.
        Bytes info(8, 0);
        PutWord(info, 0, n.node.id);
        info[4] = n.node.info;
        return r.Answer(info);
    }
    case 0x4203D:
        PowerOn(st);
        return TRUE;
    case 0x42041:
        PowerOff(st);
        return TRUE;
    default: return r.Fail(ERROR_NOT_SUPPORTED);
    }
}

// Only the supply bit is replaced by the real state of the bus, whatever it was in the value
// passed in. All other bits pass through.
BYTE WithCanSupply(BYTE registerValue) {
    DeviceState st(platform::simcan::kCanDriver);
    return static_cast<BYTE>(platform::simcan::PoweredOn(st) ? (registerValue | kCanSupplyBit)
                                                             : (registerValue & ~kCanSupplyBit));
}

void SwitchCanSupply(bool on) {
    DeviceState st(platform::simcan::kCanDriver);
    // Asking for the state the bus is already in does nothing. Without this, a repeated switch-off
    // would run PowerOff again and a repeated switch-on would read the node file again.
    if (platform::simcan::PoweredOn(st) == on) return;
    if (on) {
        platform::simcan::PowerOn(st);
    } else {
        platform::simcan::PowerOff(st);
    }
}

}  // namespace platform::simboard::detail
