// The simulated CAN bus "CAN1:": writes only through an open channel, and the node file in the
// board folder, which describes the same nodes as the test interface, is read when the bus comes
// on, reports its malformed lines and is read again only when it changed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/device/device.h"
#include "platform/board/drivers.h"
#include "platform/types/handle.h"
#include "platform/board/sim_can.h"
#include "platform/board/simboard.h"
#include "platform/runtime/oleauto.h"

namespace sim_can_test {

namespace simcan = platform::simcan;
using simcan::Address;
using simcan::Bytes;
using simcan::FunctionAddress;

constexpr DWORD kOpen = 0x42019, kClose = 0x4201D, kReadSize = 0x42021, kWrite = 0x42029, kCount = 0x4202D;

// The temporary stream is closed at the end of the statement, so the file is complete before the
// bus is switched on. Old content is replaced.
void WriteNodeFile(const std::string& text) {
    std::ofstream(simcan::NodeFilePath(), std::ios::binary | std::ios::trunc) << text;
}

// The low n bytes of v, lowest first: Le(0x1234, 2) is 34 12. n may be at most 8, the width of v.
Bytes Le(unsigned long long v, size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<BYTE>(v >> (8 * i)));
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Copies the bit pattern instead of converting the number: 1.5f is 0x3FC00000 and becomes 00 00 C0
// 3F.
Bytes R4(float f) {
    DWORD bits;
    std::memcpy(&bits, &f, 4);
    return Le(bits, 4);
}
Bytes R8(double d) {
    unsigned long long bits;
    std::memcpy(&bits, &d, 8);
    return Le(bits, 8);
}
// A string value is its type, its length in bytes and the bytes without a terminator: Text("ab")
// is 08 00, 02 00 00 00, 61 62.
Bytes Text(const std::string& s) { return Cat({Le(VT_BSTR, 2), Le(s.size(), 4), Bytes(s.begin(), s.end())}); }

class SimCanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the open, so that the handle belongs to the fresh board.
        platform::simboard::Reset();
        m_bus = platform::OpenDevice("CAN1:", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
        ASSERT_NE(m_bus, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(m_bus); }

    // One control call: TRUE or FALSE, the error in m_error, the output in *out.
    BOOL Io(DWORD code, const Bytes& in, Bytes* out = nullptr) {
        DWORD returned = 0;
        m_error = ERROR_SUCCESS;
        const BOOL ok = DeviceIoControl(m_bus, code, in.empty() ? nullptr : const_cast<BYTE*>(in.data()),
                                        static_cast<DWORD>(in.size()), out ? out->data() : nullptr,
                                        out ? static_cast<DWORD>(out->size()) : 0, &returned, nullptr);
        // Read straight after the failure, before another call can replace it; after a success
        // m_error stays ERROR_SUCCESS.
        if (!ok) m_error = GetLastError();
        // The caller sizes the buffer beforehand; here it shrinks to what the driver returned, or
        // to nothing on failure.
        if (out) out->resize(ok ? returned : 0);
        return ok;
    }
    // Eight bytes that start the open, close, read and write inputs: the node, the channel, then
    // three zeros. Node 0x21, channel 1 is 21 00 00 00 01 00 00 00.
    static Bytes NodeRecord(DWORD node, BYTE channel) { return Cat({Le(node, 4), {channel, 0, 0, 0}}); }
    BOOL OpenChannel(DWORD node, BYTE channel) { return Io(kOpen, Cat({NodeRecord(node, channel), Le(1, 4)})); }
    BOOL CloseChannel(DWORD node, BYTE channel) { return Io(kClose, NodeRecord(node, channel)); }
    // The message follows a 20-byte header, the node record and three words, of which the second
    // is the message's length.
    BOOL Write(DWORD node, BYTE channel, const Bytes& message) {
        return Io(kWrite, Cat({NodeRecord(node, channel), Le(0, 4), Le(message.size(), 4), Le(1000, 4), message}));
    }
    // Returns 0 both for a failed call and for no waiting reply, so a test that must tell them
    // apart looks at m_error. Only the low two bytes are used.
    DWORD ReadSize(DWORD node, BYTE channel) {
        Bytes out(4);
        if (!Io(kReadSize, NodeRecord(node, channel), &out) || out.size() != 4) return 0;
        return DWORD(out[0]) | (DWORD(out[1]) << 8);
    }
    // Takes the lowest byte only, enough for the few nodes of these tests; a failed call also
    // gives 0.
    DWORD NodeCount() {
        Bytes out(4);
        return Io(kCount, {}, &out) && out.size() == 4 ? out[0] : 0;
    }

    HANDLE m_bus = INVALID_HANDLE_VALUE;
    DWORD m_error = ERROR_SUCCESS;
};

TEST_F(SimCanTest, WritesGoOnlyThroughAnOpenChannel) {
    simcan::Node node;
    node.id = 0x21;
    simcan::AddNode(node);
    simcan::SetBusPower(true);
    const Bytes version = {1};

    EXPECT_FALSE(Write(0x21, 1, version));
    EXPECT_EQ(m_error, DWORD(ERROR_INVALID_HANDLE));
    // The refused write did not reach the node: a request would have been recorded here.
    EXPECT_TRUE(simcan::Requests(0x21).empty());

    ASSERT_TRUE(OpenChannel(0x21, 1));
    EXPECT_TRUE(Write(0x21, 1, version));
    EXPECT_EQ(ReadSize(0x21, 1), 2u);
    // The channel byte is part of the channel: channel 0 of the node is still closed.
    EXPECT_FALSE(Write(0x21, 0, version));
    EXPECT_EQ(m_error, DWORD(ERROR_INVALID_HANDLE));

    // Two opens need two closes; the last one takes the unread reply with it.
    ASSERT_TRUE(OpenChannel(0x21, 1));
    // The channel was opened twice, so this close leaves it open and the write below still works.
    EXPECT_TRUE(CloseChannel(0x21, 1));
    EXPECT_TRUE(Write(0x21, 1, version));
    EXPECT_EQ(ReadSize(0x21, 1), 2u);
    EXPECT_TRUE(CloseChannel(0x21, 1));
    EXPECT_EQ(ReadSize(0x21, 1), 0u);
    EXPECT_FALSE(Write(0x21, 1, version));
    EXPECT_EQ(m_error, DWORD(ERROR_INVALID_HANDLE));
    // Of the five writes, two were accepted; the three refused ones left no record.
    EXPECT_EQ(simcan::Requests(0x21).size(), 2u);

    // A node that is not on the bus cannot be opened at all.
    simcan::SetPresent(0x21, false);
    EXPECT_FALSE(OpenChannel(0x21, 1));
    EXPECT_EQ(m_error, DWORD(ERROR_NOT_READY));
}

TEST_F(SimCanTest, TheNodeFileDescribesWhatTheTestInterfaceDoes) {
    // Besides each kind of value, the text mixes in what a parser may trip over: hex and decimal
    // numbers, a comment behind a value, a CRLF line end, escaped quotes, and a # inside quotes
    // that must not start a comment.
    const std::string file =
        "# two nodes\n"
        "node 0x40\n"
        "  version 3\n"
        "  info 7\n"
        "  lock 0x1234   # locked\n"
        "  value 1.1.0.0 VT_I4 -42\n"
        "  value 1.1.8.0 VT_I4 9 readonly\n"
        "  value 1.0.0.0 VT_BSTR \"Mast \\\"top\\\"\"\r\n"
        "  value 1.1.1.0 VT_R4 2.5\n"
        "  value 1.1.2.0 VT_R8 -0.125\n"
        "  value 1.1.3.0 VT_BOOL true\n"
        "  value 1.1.4.0 VT_UI1 200\n"
        "  value 1.1.5.0 VT_I2 -7\n"
        "  value 1.1.6.0 VT_DATE \"2024-05-06 07:08:09\"\n"
        "  value 1.1.7.0 VT_ARRAY|VT_R4 1.5;2.5\n"
        "  function 20 VT_I4 2500\n"
        "  function 30 raw 01 0203\n"
        "  record 1.255.255.255 0 VT_R4 21.5\n"
        "  record 2.255.255.255 81 VT_I4 7 offset 1.25\n"
        "  description inline <NodeConfig ID=\"a#b\"/>\n"
        "  late 300\n"
        "  short 6 function 2 times 1\n"
        "\n"
        "node 65\n"
        "  malformed 0200 00 times 2\n"
        "  vanished\n"
        "node 66\n"
        "  silent function 16\n";
    std::vector<std::string> errors;
    const std::vector<simcan::NodeScript> nodes = simcan::ParseNodeFile(file, "/nowhere", &errors);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(nodes.size(), 3u);

    simcan::NodeScript a;
    a.node.id = 0x40;
    a.node.version = 3;
    a.node.info = 7;
    a.node.lockWord = 0x1234;
    // Each value is its two-byte type and then its data. Negative numbers appear as their two's
    // complement: -7 as a VT_I2 is 0xFFF9. A true VT_BOOL is 0xFFFF, a date is six two-byte
    // fields, and an array puts its element count before the elements.
    a.node.values = {
        {Address(1, 1, 0, 0), Cat({Le(VT_I4, 2), Le(static_cast<DWORD>(-42), 4)})},
        {Address(1, 1, 8, 0), Cat({Le(VT_I4, 2), Le(9, 4)})},
        {Address(1, 0, 0, 0), Text("Mast \"top\"")},
        {Address(1, 1, 1, 0), Cat({Le(VT_R4, 2), R4(2.5f)})},
        {Address(1, 1, 2, 0), Cat({Le(VT_R8, 2), R8(-0.125)})},
        {Address(1, 1, 3, 0), Cat({Le(VT_BOOL, 2), Le(0xFFFF, 2)})},
        {Address(1, 1, 4, 0), Cat({Le(VT_UI1, 2), {200}})},
        {Address(1, 1, 5, 0), Cat({Le(VT_I2, 2), Le(0xFFF9, 2)})},
        {Address(1, 1, 6, 0), Cat({Le(VT_DATE, 2), Le(2024, 2), Le(5, 2), Le(6, 2), Le(7, 2), Le(8, 2), Le(9, 2)})},
        {Address(1, 1, 7, 0), Cat({Le(VT_ARRAY | VT_R4, 2), Le(2, 4), R4(1.5f), R4(2.5f)})},
    };
    a.node.readOnly = {Address(1, 1, 8, 0)};
    // Raw bytes may be grouped freely: "01 0203" is 1, 2, 3. Both record lines end up in the reply
    // of function 2, in file order. Each starts with a byte that is 1 if an offset follows the
    // value, then the four address bytes and the record's number, here 0 and 81. The inline
    // description becomes the text of function 0.
    a.node.functions = {
        {20, Cat({Le(VT_I4, 2), Le(2500, 4)})},
        {30, {1, 2, 3}},
        {2, Cat({{0, 1, 255, 255, 255, 0}, Le(VT_R4, 2), R4(21.5f), {1, 2, 255, 255, 255, 81}, Le(VT_I4, 2), Le(7, 4),
                 R8(1.25)})},
        {0, Text("<NodeConfig ID=\"a#b\"/>")},
    };
    a.delayMs = 300;
    // "short 6 function 2 times 1" sets all four fault fields: the kind, the bytes left of the
    // reply, the function it applies to and how often.
    a.fault = simcan::kShort;
    a.faultBytes = 6;
    a.faultFunction = 2;
    a.faultTimes = 1;
    // Compared field by field, so that a failure names the field that differs.
    const simcan::NodeScript& got = nodes[0];
    EXPECT_EQ(got.node.id, a.node.id);
    EXPECT_EQ(got.node.version, a.node.version);
    EXPECT_EQ(got.node.info, a.node.info);
    EXPECT_EQ(got.node.lockWord, a.node.lockWord);
    EXPECT_EQ(got.node.values, a.node.values);
    EXPECT_EQ(got.node.readOnly, a.node.readOnly);
    EXPECT_EQ(got.node.functions, a.node.functions);
    EXPECT_EQ(got.delayMs, a.delayMs);
    EXPECT_EQ(got.fault, a.fault);
    EXPECT_EQ(got.faultBytes, a.faultBytes);
    EXPECT_EQ(got.faultFunction, a.faultFunction);
    EXPECT_EQ(got.faultTimes, a.faultTimes);
    EXPECT_TRUE(got.present);
    EXPECT_EQ(nodes[1].node.id, 65u);
    EXPECT_EQ(nodes[1].fault, DWORD(simcan::kReplaced));
    EXPECT_EQ(nodes[1].faultRaw, (Bytes{2, 0, 0}));
    // A fault line without "function" applies to any request.
    EXPECT_EQ(nodes[1].faultFunction, simcan::kAnyRequest);
    EXPECT_EQ(nodes[1].faultTimes, 2);
    // Being absent is kept apart from the fault, so node 65 can have both.
    EXPECT_FALSE(nodes[1].present);
    EXPECT_EQ(nodes[2].fault, DWORD(simcan::kSilent));
    EXPECT_EQ(nodes[2].faultFunction, 16);
    // Without "times" the count is -1, not 0.
    EXPECT_EQ(nodes[2].faultTimes, -1);

    // Switched on, the bus holds the file's nodes as the test interface would have made them.
    WriteNodeFile(file);
    // Switched off first, so that the power code below takes the bus from off to on and loads the
    // file just written.
    simcan::SetBusPower(false);
    EXPECT_EQ(NodeCount(), 0u);
    ASSERT_TRUE(Io(0x4203D, {}));  // the driver's own power-on reads the file
    EXPECT_EQ(NodeCount(), 2u);    // node 65 has vanished
    EXPECT_TRUE(simcan::NodeFileErrors().empty());
    EXPECT_TRUE(simcan::IsLocked(0x40));
    EXPECT_EQ(simcan::GetValue(0x40, Address(1, 1, 0, 0)), a.node.values[Address(1, 1, 0, 0)]);

    // The node answers late and, once, short.
    ASSERT_TRUE(OpenChannel(0x40, 1));
    ASSERT_TRUE(Write(0x40, 1, Cat({{2}, Le(FunctionAddress(2), 4), Le(VT_EMPTY, 2)})));
    const DWORD written = GetTickCount();
    const DWORD early = ReadSize(0x40, 1);
    // On a slow machine the 300 ms may have passed before the first read; then an early answer
    // proves nothing and is not checked.
    if (GetTickCount() - written < 300) {
        EXPECT_EQ(early, 0u);  // not yet: 300 ms late
    }
    DWORD size = 0;
    // Keeps the size that ended the wait, so the check below judges that same read.
    EXPECT_TRUE(kelptest::WaitUntil([&] { return (size = ReadSize(0x40, 1)) != 0; }));
    EXPECT_EQ(size, 6u);
    EXPECT_TRUE(CloseChannel(0x40, 1));
}

TEST_F(SimCanTest, MalformedLinesAreSkippedAndNamed) {
    struct Case {
        const char* line;
        const char* reason;  // a part of the error text
    };
    // The order matters: the errors are expected in the order of the lines, one for each case.
    // Several cases sit just outside a limit, such as 40000 for a VT_I2, which ends at 32767, or
    // 256 for a byte of an address.
    const Case cases[] = {
        {"value 1.1.0 VT_I4 1", "not an address"},
        {"value 1.1.0.256 VT_I4 1", "not an address"},
        {"value 1.1.0.0 VT_FOO 1", "unknown type \"VT_FOO\""},
        {"value 1.1.0.0 VT_I2 40000", "not a VT_I2 value"},
        {"value 1.1.0.0 VT_I4 12abc", "not a VT_I4 value"},
        {"value 1.1.0.0 VT_BOOL maybe", "not a VT_BOOL value"},
        {"value 1.1.0.0 VT_DATE 2024-13-01T00:00:00", "not a date"},
        {"value 1.1.0.0 VT_ARRAY|VT_R4 1;;2", "not a VT_R4 element"},
        {"value 1.1.0.0 VT_BSTR \"open", "closing quote"},
        {"value 1.1.0.0 VT_BSTR \xff\xfe", "not UTF-8"},
        {"value 1.1.0.0 VT_I4", "\"value\" takes"},
        {"value 1.1.0.0 VT_I4 1 writable", "\"value\" takes"},
        {"version 70000", "up to 65535"},
        {"info -1", "up to 255"},
        {"function 256 VT_I4 1", "function number"},
        {"function 3 raw 0G", "not hexadecimal"},
        {"function 3 raw 123", "not hexadecimal"},
        {"record 1.2.3.4 300 VT_I4 1", "\"record\" needs"},
        {"record 1.2.3.4 0 VT_I4 1 offset", "\"record\" takes"},
        {"description file missing.xml", "cannot read"},
        {"description url x", "takes \"file <path>\""},
        {"sensorinfo inline", "without its document"},
        {"late soon", "\"late\" takes"},
        {"short", "\"short\" takes"},
        {"silent function", "without its number"},
        {"silent times many", "expected \"function f\" or \"times n\""},
        {"malformed zz", "not hexadecimal"},
        {"vanished now", "\"vanished\" takes"},
        {"counter", "\"counter\" takes"},
        {"counter 1.2.3.4 forever", "\"counter\" takes"},
        {"colour blue", "unknown word \"colour\""},
    };
    std::string text = "node 1\n";
    for (const Case& c : cases) text += std::string(c.line) + "\n";
    text += "value 9.9.9.9 VT_I4 5\n";  // a sound line after them all still counts
    std::vector<std::string> errors;
    std::vector<simcan::NodeScript> nodes = simcan::ParseNodeFile(text, "/nowhere", &errors);
    ASSERT_EQ(nodes.size(), 1u);
    // Only the sound last line left a value; a line that fails halfway, such as one with a wrong
    // last word, adds nothing.
    EXPECT_EQ(nodes[0].node.values.size(), 1u);
    // Asserted rather than expected, because the loop indexes errors by case.
    ASSERT_EQ(errors.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        // rfind from position 0 matches only at the start, so this checks that the message begins
        // with the file and the right line number.
        EXPECT_EQ(errors[i].rfind("CAN1.nodes line " + std::to_string(i + 2) + ": ", 0), 0u) << errors[i];
        EXPECT_NE(errors[i].find(cases[i].reason), std::string::npos) << errors[i];
    }

    // Lines that belong to no node, a second fault, a node described twice, a bad node number.
    errors.clear();
    // Nine lines, four errors. The second "node 5" and "node x" are each reported once, and the
    // lines below them are passed over in silence, as they belong to no valid node.
    nodes = simcan::ParseNodeFile(
        "version 2\nnode 5\nsilent\nshort 3\nnode 5\nvalue 1.1.1.1 VT_I4 1\nnode x\nlate 5\nnode 6\n", "/nowhere",
        &errors);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_NE(errors[0].find("line 1: \"version\" before the first \"node\" line"), std::string::npos);
    EXPECT_NE(errors[1].find("line 4: a node has one of"), std::string::npos);
    EXPECT_NE(errors[2].find("line 5: node 5 is described twice"), std::string::npos);
    EXPECT_NE(errors[3].find("line 7: \"node\" takes one node number"), std::string::npos);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].fault, DWORD(simcan::kSilent));
    // The value under the repeated "node 5" did not slip into the first one.
    EXPECT_TRUE(nodes[0].node.values.empty());
    // This is node 6; the "late 5" under the bad node line was not carried over to it.
    EXPECT_EQ(nodes[1].delayMs, 0u);

    // Through the driver: the report lies beside the file until a clean load removes it.
    WriteNodeFile("node 7\nvalue 1.2.3 VT_I4 1\n");
    simcan::SetBusPower(true);
    // A bad line costs only itself: node 7 is on the bus although its value was refused.
    EXPECT_EQ(NodeCount(), 1u);
    const std::vector<std::string> report = simcan::NodeFileErrors();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0], "CAN1.nodes line 2: not an address a0.a1.a2.a3: \"1.2.3\"");
    WriteNodeFile("node 7\n");
    // The bus is already on; switching it on again still looks at the file.
    simcan::SetBusPower(true);
    EXPECT_TRUE(simcan::NodeFileErrors().empty());
}

TEST_F(SimCanTest, TheFileIsReadAgainOnlyWhenWhatItDescribesChanged) {
    std::ofstream(platform::BoardStateFolder() + "/doc.xml") << "<NodeConfig/>";
    simcan::Node mine;
    mine.id = 0x99;
    simcan::AddNode(mine);
    WriteNodeFile("node 1\nvalue 1.0.0.0 VT_I4 5\nlock 7\nnode 2\ndescription file doc.xml\n");
    simcan::SetBusPower(true);
    // Two nodes from the file and one from AddNode.
    ASSERT_EQ(NodeCount(), 3u);
    // The logger changes node 1; a power cycle keeps the change (the file is as it was).
    simcan::SetValue(1, Address(1, 0, 0, 0), Cat({Le(VT_I4, 2), Le(6, 4)}));
    simcan::SetBusPower(false);
    simcan::SetBusPower(true);
    // The file says 5, so a 6 shows that it was not read again.
    EXPECT_EQ(simcan::GetValue(1, Address(1, 0, 0, 0)), Cat({Le(VT_I4, 2), Le(6, 4)}));
    EXPECT_TRUE(simcan::IsLocked(1));

    // A changed document is a changed description: node 2 is made anew, node 1 too, as written.
    std::ofstream(platform::BoardStateFolder() + "/doc.xml") << "<NodeConfig ID=\"2\"/>";
    simcan::SetBusPower(true);
    // The node file itself did not change, only the document it refers to, yet the 6 set above is
    // gone: a reload makes all the file's nodes anew.
    EXPECT_EQ(simcan::GetValue(1, Address(1, 0, 0, 0)), Cat({Le(VT_I4, 2), Le(5, 4)}));

    // A node the file no longer names leaves the bus; the test's own node stays.
    WriteNodeFile("node 2\n");
    simcan::SetBusPower(true);
    // Node 2 and the test's own 0x99.
    EXPECT_EQ(NodeCount(), 2u);
    // Asking about a node the bus does not know throws, which tells a removed node from an
    // unlocked one.
    EXPECT_THROW(simcan::IsLocked(1), std::invalid_argument);
    // Without the file, its nodes leave the bus as if it named none.
    std::remove(simcan::NodeFilePath().c_str());
    simcan::SetBusPower(true);
    EXPECT_EQ(NodeCount(), 1u);
    EXPECT_FALSE(simcan::IsLocked(0x99));
}

// A counting node's measurement reply: the header, its count record, then its table's records.
Bytes CountReply(DWORD count, const Bytes& table = {}) {
    return Cat({{2, 255, 0, 0, 2, 0}, {0, 0, 255, 255, 255, 0}, Le(VT_I4, 2), Le(count, 4), table});
}

TEST_F(SimCanTest, CountingNodesRestartWithTheSupplyOfTheBoardRegister) {
    const std::string file =
        "node 0x50\n"
        "  counter 0.255.255.255\n"
        "  record 2.255.255.255 0 VT_R4 1.5\n"
        "node 0x51\n"
        "  counter 0.255.255.255 keeps\n";
    std::vector<std::string> errors;
    const std::vector<simcan::NodeScript> nodes = simcan::ParseNodeFile(file, "/nowhere", &errors);
    ASSERT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(nodes[0].node.counts);
    EXPECT_EQ(nodes[0].node.countAddress, Address(0, 255, 255, 255));
    EXPECT_FALSE(nodes[0].node.countKept);
    EXPECT_TRUE(nodes[1].node.countKept);
    WriteNodeFile(file);

    HANDLE kip = platform::OpenDevice("KIP1:", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(kip, INVALID_HANDLE_VALUE);
    auto setValue = [&](BYTE set, BYTE clear) {
        // Eight bytes: the register's address, the bits to set, the bits to clear and two zeros.
        const Bytes in = Cat({Le(0x400000, 4), {set, clear, 0, 0}});
        DWORD returned = 0;
        return DeviceIoControl(kip, 0x42009, const_cast<BYTE*>(in.data()), 8, nullptr, 0, &returned, nullptr);
    };
    // Returns -1 on failure, which no register byte from 0 to 255 can be mistaken for.
    auto readRegister = [&]() -> int {
        const Bytes in = Le(0x400000, 4);
        BYTE value = 0;
        DWORD returned = 0;
        if (!DeviceIoControl(kip, 0x42005, const_cast<BYTE*>(in.data()), 4, &value, 1, &returned, nullptr) ||
            returned != 1) {
            return -1;
        }
        return value;
    };
    // Sends a request for function 2 and fetches the reply. A refused write returns an empty reply
    // at once, so m_error still holds the reason when the test looks at it.
    auto measure = [&](DWORD node) {
        Bytes reply;
        if (!Write(node, 1, Cat({{2}, Le(FunctionAddress(2), 4), Le(VT_I4, 2), Le(0, 4)}))) return reply;
        // The read needs a buffer of the reply's size, so that size is asked first.
        reply.resize(ReadSize(node, 1));
        if (!Io(0x42025, NodeRecord(node, 1), &reply)) reply.clear();
        return reply;
    };

    // The bus has no power until the supply bit of register 0x400000 is set.
    EXPECT_EQ(readRegister(), 0);
    EXPECT_EQ(NodeCount(), 0u);
    ASSERT_TRUE(setValue(0x02, 0));
    // Bit 0x02 alone does not feed the bus; the supply is bit 0x01.
    EXPECT_EQ(NodeCount(), 0u);
    ASSERT_TRUE(setValue(0x01, 0));
    EXPECT_TRUE(simcan::BusPower());
    // Setting one bit kept the other: 0x02 and 0x01 give 0x03.
    EXPECT_EQ(readRegister(), 0x03);
    ASSERT_EQ(NodeCount(), 2u);
    ASSERT_TRUE(OpenChannel(0x50, 1));
    ASSERT_TRUE(OpenChannel(0x51, 1));
    const Bytes table = Cat({{0, 2, 255, 255, 255, 0}, Le(VT_R4, 2), R4(1.5f)});
    // A reply carries the count before its own measurement, so three rounds answer 0, 1 and 2 and
    // leave the count at 3.
    for (DWORD n = 0; n < 3; ++n) {
        EXPECT_EQ(measure(0x50), CountReply(n, table));
        EXPECT_EQ(measure(0x51), CountReply(n));
    }
    EXPECT_EQ(simcan::MeasurementCount(0x50), 3u);

    // Cleared, the bus loses its power: no node answers, and the counts go (but the kept one).
    ASSERT_TRUE(setValue(0, 0x01));
    EXPECT_FALSE(simcan::BusPower());
    // Only the supply bit was cleared; 0x02 stays.
    EXPECT_EQ(readRegister(), 0x02);
    EXPECT_EQ(NodeCount(), 0u);
    EXPECT_TRUE(measure(0x50).empty());
    EXPECT_EQ(m_error, DWORD(ERROR_NOT_READY));
    EXPECT_EQ(simcan::MeasurementCount(0x50), 0u);
    EXPECT_EQ(simcan::MeasurementCount(0x51), 3u);

    ASSERT_TRUE(setValue(0x01, 0));
    // The channels were not opened again, so they outlast the loss of power. Node 0x50 counts from
    // 0 again, while 0x51 goes on from 3.
    EXPECT_EQ(measure(0x50), CountReply(0, table));
    EXPECT_EQ(measure(0x51), CountReply(3));

    // The driver's own power codes switch the same supply, as the register shows.
    ASSERT_TRUE(Io(0x42041, {}));
    EXPECT_EQ(readRegister(), 0x02);
    EXPECT_EQ(platform::simboard::GetAddressByte(0x400000), 0x02);
    ASSERT_TRUE(Io(0x4203D, {}));
    EXPECT_EQ(readRegister(), 0x03);
    // The measurement before the power-off had raised the count to 1, so a 0 shows that the
    // driver's own codes restart it too.
    EXPECT_EQ(measure(0x50), CountReply(0, table));
    platform::simboard::SetAddressByte(0x400000, 0x00);
    // Writing the register through the board interface switches the supply as well, without a
    // driver call.
    EXPECT_FALSE(simcan::BusPower());
    CloseHandle(kip);
}

}  // namespace sim_can_test
