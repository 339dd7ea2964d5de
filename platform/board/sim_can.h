// The simulated CAN bus behind "CAN1:" and its Oxbel sensor nodes: the test and scripting side.
//
// The driver works at the message level: bus power, node enumeration, per-node channels and
// whole messages (the CAN framing of a real bus is not simulated). Its state lives in the board
// folder like every other simulated driver ("CAN1.state", "CAN1.calls"), so every process of the
// logger sees the same bus, and simboard::FailCall / ShortAnswer / FailOpen / RecordedCalls work
// on "CAN1:" as on the other drivers.
//
// Control codes (all integers little-endian; a node record is node u32, channel byte, 3 bytes):
//   0x42019 open a node's channel (node record, mode u32)      0x4201D close it (node record)
//   0x42021 size of the next whole reply (node record -> u32)   0x42025 read it (node record -> bytes;
//           the caller's output size is its buffer's capacity, a larger reply fails with
//           ERROR_INSUFFICIENT_BUFFER and stays queued)
//   0x42029 write one message: node record, a 32-bit field that is not used, length u32,
//           time-out u32, then the message's bytes (this machine's pointers do not fit the
//           32-bit field of the board's record, so the bytes travel in the record itself)
//   0x4202D node count (-> u32)   0x42031 node information (index u32 -> node u32, info byte,
//           reserved byte, u16)   0x4203D bus power on   0x42041 bus power off
// A node's channel (node and channel byte) must be open to take a write: a write to a channel that
// is not open fails with ERROR_INVALID_HANDLE and reaches no node (there is no channel to carry
// it). Opens are counted per node and channel across every handle of the bus; the channel closes
// with its last close. Replies are queued per node and channel byte; the channel's last close or
// switching the power off drops them. While the power is off the bus has no nodes (open channels
// stay open).
//
// A node answers the Oxbel messages from its table:
//   version request (command 1): its service version (two bytes);
//   get value (4) / set value (3) on an address of its value table (a set must keep the stored
//     type, must not hit a read-only address and is refused while the node is locked);
//   invoke (2) on (255, 0, 0, f): f 1 all values as a record list (address, status 0, typed
//     value), f 16 stores the values (the "flashed" copy; a measurement request on the sensor
//     channel does the same harmlessly), f 18 the lock word (VT_I2), f 19 the unlock answer
//     (VT_I2; UnlockAnswer of the lock word unlocks the node), f 22 counts a cancel, any other f
//     the reply payload set for it (result 1 when there is none);
//   input parameter (5): kept for the test, no reply.
// Switching the power off locks every node again. A node that counts its measurements starts
// every measurement reply (invoke 2) with one record of its own, before those of its table: the
// count address, status 0, and as VT_I4 the number of measurements it was asked for since it got
// power (0 in the first reply). Its count restarts when the bus power goes off, unless the node
// keeps it. The bus power is also bit 0x01 of the board register 0x400000 of "KIP1:": setting or
// clearing that bit switches the bus on or off as the codes 0x4203D and 0x42041 do, and reading
// the register shows whether the bus has power. A node can be told to answer late (a delay),
// not at all, short or with other bytes (faults, optionally for one function only), or to vanish
// from the bus (and come back).
//
// Scripting from the device folder: the node file "CAN1.nodes" in the board folder (NodeFilePath)
// is read each time the bus is switched on (by the driver or by SetBusPower), and its nodes are
// put on the bus when what it describes changed since its last load (so a node keeps what the
// logger changed in it across power cycles until the file or a document it names changes). Its
// nodes replace those of the same number; nodes it no longer names leave the bus. One line each:
//
//   # a comment (also after the words of a line)
//   node 0x40                         starts a node: number (decimal or 0x hex); the lines up to
//                                     the next "node" describe it
//   version 2                         its service version (default 2)
//   info 0                            the information byte of the enumeration (default 0)
//   lock 0x1234                       its lock word (default 0: not locked)
//   value 1.1.0.0 VT_I4 42 readonly   a value: address a0.a1.a2.a3, type, value, "readonly" or not
//   function 20 VT_I4 2500            the reply of invoke function f: typed value,
//   function 21 raw 01 02 0304        or raw bytes in hexadecimal
//   record 1.255.255.255 0 VT_R4 21.5 offset 1.25
//                                     one record of the measurement reply (function 2): address,
//                                     status, typed value, optionally its time offset in seconds
//   description file ox1.xml          the configuration description (function 0) from a file
//                                     (relative to the board folder) or given on the line:
//   description inline <NodeConfig ...>...</NodeConfig>   (the rest of the line, quotes and '#' too)
//   sensorinfo file|inline ...        the sensor description (function 26), the same way
//   counter 0.255.255.255 [keeps]     the node counts its measurements, under this address; with
//                                     "keeps" the count survives a power cut
//   late 800                          every reply comes 800 ms after its request
//   silent [function f] [times n]     no reply (to invoke f only; only the next n requests)
//   short 6 [function f] [times n]    replies cut to 6 bytes
//   malformed 02 00 00 [function f] [times n]   replies replaced by these bytes
//   vanished                          the node is not on the bus
//
// Types: VT_I2 VT_I4 VT_R4 VT_R8 VT_UI1 VT_BOOL (true/false) VT_BSTR (one word, or in double
// quotes with \" and \\) VT_DATE ("2024-05-06 07:08:09" or 2024-05-06T07:08:09) and
// VT_ARRAY|VT_I2 ... VT_ARRAY|VT_R8 (elements separated by ';'). A node has at most one of
// silent, short and malformed. A line that is not understood is skipped (a rejected "node" line
// skips its node) and named with its number and reason in "CAN1.nodes.errors" beside the file,
// which a clean load removes.
//
// The state file holds one key and its value's hexadecimal bytes per line; the keys are those the
// functions below write ("bus.power", "bus.nodes", "node.<id as 8 hex digits>", "open.<id>.<channel>").
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/types/wintypes.h"

namespace platform::simcan {

using Bytes = std::vector<BYTE>;

// The four address bytes a0..a3 as one key (a0 the lowest byte).
constexpr DWORD Address(BYTE a0, BYTE a1, BYTE a2, BYTE a3) {
    return DWORD(a0) | (DWORD(a1) << 8) | (DWORD(a2) << 16) | (DWORD(a3) << 24);
}
// The node function address (255, 0, 0, f).
constexpr DWORD FunctionAddress(BYTE f) { return Address(255, 0, 0, f); }

// The unlock answer the nodes expect for a lock word (the logger's configuration service computes
// the same).
WORD UnlockAnswer(WORD lockWord);

// One node as a test defines it. Values and function replies are in the message encoding: a value
// is its type code (2 bytes) followed by its bytes; a function reply is the payload after the
// result byte.
struct Node {
    DWORD id = 0;
    BYTE info = 0;
    WORD version = 2;
    WORD lockWord = 0;  // 0: not locked
    std::map<DWORD, Bytes> values;
    std::set<DWORD> readOnly;
    std::map<BYTE, Bytes> functions;
    // Counting measurements (see above).
    bool counts = false;
    DWORD countAddress = 0;
    bool countKept = false;
};

// A node with the switches of its behaviour, as a line group of the node file describes it.
struct NodeScript {
    Node node;
    DWORD fault = 0;  // a FaultKind
    int faultFunction = -1;
    DWORD faultBytes = 0;
    int faultTimes = -1;
    Bytes faultRaw;
    DWORD delayMs = 0;
    bool present = true;
};

// Adds the node (or replaces the one with its ID, keeping its place in the bus order).
void AddNode(const Node& node);
void AddNode(const NodeScript& script);

// The node file's text as nodes; `folder` is where "file" documents are looked for. Every line
// that is not understood is skipped and described in `errors` ("CAN1.nodes line 3: ...").
std::vector<NodeScript> ParseNodeFile(const std::string& text, const std::string& folder,
                                      std::vector<std::string>* errors);
// <board folder>/CAN1.nodes, and the errors of its last load (empty after a clean one).
std::string NodeFilePath();
std::vector<std::string> NodeFileErrors();
void RemoveNode(DWORD id);
void SetFunctionReply(DWORD id, BYTE function, const Bytes& payload);
void SetValue(DWORD id, DWORD address, const Bytes& typedValue);
// The value as the node holds it now, and as its last store (function 16) left it; empty when none.
Bytes GetValue(DWORD id, DWORD address);
Bytes GetStoredValue(DWORD id, DWORD address);
DWORD StoreCount(DWORD id);
DWORD CancelCount(DWORD id);
// The measurements a counting node was asked for since it got power (or ever, when it keeps the count).
DWORD MeasurementCount(DWORD id);
bool IsLocked(DWORD id);

enum FaultKind : DWORD {
    kNoFault = 0,
    kSilent = 1,     // no reply
    kShort = 2,      // the reply cut to `bytes` bytes
    kReplaced = 3,   // the reply replaced by `raw`
};
constexpr int kAnyRequest = -1;
// The next `times` requests of the node (every one when times < 0) that match `function` (an
// invoke of that function number, or any request with kAnyRequest) get the fault.
void SetFault(DWORD id, FaultKind kind, int function = kAnyRequest, DWORD bytes = 0, int times = -1,
              const Bytes& raw = {});
void ClearFault(DWORD id);
// Every reply of the node becomes readable only `ms` after its request.
void SetReplyDelay(DWORD id, DWORD ms);
// The node leaves the bus (enumeration, channels and writes fail; its queued replies go) or comes back.
void SetPresent(DWORD id, bool present);

bool BusPower();
void SetBusPower(bool on);

// Every message the node received, oldest first (the last 64), and the input-parameter messages.
std::vector<Bytes> Requests(DWORD id);
std::vector<Bytes> Inputs(DWORD id);

}  // namespace platform::simcan
