// The ASCII command handler on its own: the command syntax, argument counts and types as tables,
// the answers without components, the long-answer frame decoded by an independent reader in
// Python, the cutting into pieces (also to fit an Iridium message), a piece that fails and its
// resumption, two modems' pieces kept apart, the reset request and the masked passwords; the two
// format commands through the storage manager in its host program.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/StorageManagerClient.h"
#include "common/AccessCodes.h"
#include "components/modem/AsciiCommandHandler.h"
#include "components/modem/formats/tests/FormatsTestSupport.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/threads/sync.h"

namespace ascii_handler_test {

// A modem that keeps what it is asked to send; the n-th piece (from 1) can be made to fail once.
class RecordingModem : public IAsciiCommandModem {
public:
    BOOL SendCommandAnswer(int nResult, const CString& strCommand, const CString& strAnswer) override {
        std::lock_guard<std::mutex> guard(lock);
        ++sendCalls;
        if (failAt == sendCalls) {
            failAt = 0;
            return FALSE;
        }
        sent.push_back(std::to_string(nResult) + " " + strCommand.str() + " " + strAnswer.str());
        pieces.push_back(strAnswer.str());
        return TRUE;
    }
    BOOL HandleTransmission() override { return TRUE; }
    BOOL GetLastDataRecord(int nGroup, CString& strText) override {
        lastGroup = nGroup;
        strText = record;
        return recordOk;
    }
    BOOL GetRecordFromHistory(long lRecord, CString& strText) override {
        lastHistory = lRecord;
        strText = record;
        return recordOk;
    }
    BOOL ClearRecordHistory() override {
        ++historyClears;
        return TRUE;
    }
    BOOL GetCollectorConnectionText(CString& strText) override {
        strText = connection;
        return !connection.IsEmpty();
    }
    int GetMaxAnswerLength(const CString& strCommand) override {
        return maxMessage > 0 ? maxMessage - static_cast<int>(("RSP:" + strCommand.str() + ":").size()) : 0;
    }
    BOOL PauseBetweenPieces(DWORD) override { return TRUE; }

    std::mutex lock;
    std::vector<std::string> sent;
    std::vector<std::string> pieces;
    int sendCalls = 0;
    int failAt = 0;
    int maxMessage = 0;
    CString record;
    BOOL recordOk = TRUE;
    int lastGroup = -9;
    long lastHistory = -9;
    int historyClears = 0;
    CString connection;
};

struct Case {
    const char* line;
    const char* answer;
    int result;
};

class AsciiHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { m_handler.SetPiecePause(0); }
    std::string Run(const char* line, int* result = nullptr) {
        CString answer;
        const int r = m_handler.HandleCommand(&m_modem, line, answer);
        if (result != nullptr) *result = r;
        return answer.str();
    }
    void RunTable(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            int result = -1;
            EXPECT_EQ(Run(c.line, &result), c.answer) << c.line;
            EXPECT_EQ(result, c.result) << c.line;
        }
    }
    // Connection text of about n bytes that compresses poorly (a fixed pseudo-random sequence).
    static CString NoisyText(int n) {
        std::string s;
        unsigned x = 12345;
        for (int i = 0; i < n; ++i) {
            x = x * 1103515245u + 12345u;
            s += static_cast<char>('!' + (x >> 16) % 90);
        }
        return CString(s);
    }

    platform::ScopedDeviceFolder m_folder;
    CKelpAsciiCommandHandler m_handler;
    RecordingModem m_modem;
};

// The syntax and the refusals, with no component behind the handler.
TEST_F(AsciiHandlerTest, SyntaxCountsAndTypes) {
    m_handler.SetContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "3.2.1");
    RunTable({
        {"getfeatures()", "63|3.2.1", 1},
        {"  GetFeatures()  ", "63|3.2.1", 1},
        {"GETFEATURES()", "63|3.2.1", 1},
        {"getfeatures", "PARSE ERROR", 0},
        {"getfeatures() x", "PARSE ERROR", 0},
        {"getfeatures()x", "PARSE ERROR", 0},
        {"(getfeatures)", "PARSE ERROR", 0},
        {"", "PARSE ERROR", 0},
        {"getfeatures(", "PARSE ERROR", 0},
        {"getfeatures(1)", "INVALID NO OF ARGUMENTS", 0},
        {"stoprecorder()", "INVALID NO OF ARGUMENTS", 0},
        {"stoprecorder(a)", "INVALID TYPE OF ARGUMENTS", 0},
        {"stoprecorder(1,)", "INVALID NO OF ARGUMENTS", 0},
        {"stoprecorder( 1 )", "STOP RECORDER FAILED", 0},
        {"stoprecorder(99999999999999999999)", "INVALID TYPE OF ARGUMENTS", 0},
        {"startrecorder(0,)", "INVALID TYPE OF ARGUMENTS", 0},
        {"startrecorder(0,abc)", "START RECORDER FAILED", 0},  // any non-empty interval reads
        {"startrecorder(x,10)", "INVALID TYPE OF ARGUMENTS", 0},
        {"getrecord(0,1)", "DATA SESSION NOT SUPPORTED", 0},
        {"getrecord(-1,1.5)", "INVALID TYPE OF ARGUMENTS", 0},
        {"getrecord(-1)", "INVALID NO OF ARGUMENTS", 0},
        {"FormatSFLash()", "Format Failed", 1},
        {"formats8f()", "Format Failed", 1},
        {"FORMATS8F()", "Format Failed", 1},
        {"getconfigid()", "FAILED", 0},
        {"getconfigxml(1,3)", "INVALID NO OF ARGUMENTS", 0},
        {"getconfigxml(1,x,7394)", "INVALID TYPE OF ARGUMENTS", 0},
        {"getconfigxml(1,2,7394)", "Invalid AccessLevel", 1},
        {"getconfigxml(1,3,0000)", "Invalid Password", 1},
        {"getconfigxml(1,3,7394)", "Failed to Load Configuration", 1},
        {"getconfigxmlpend()", "OK", 1},
        {"getconnectionxml(5)", "FAILED", 1},
        {"getconnectionxml(z)", "INVALID TYPE OF ARGUMENTS", 0},
        {"setconfig(3,7394,0,0,MORTUVLANQ,n,1,1,1,VT_I4,0)", "INVALID NO OF ARGUMENTS", 0},
        {"setconfig(x,7394,0,0,MORTUVLANQ,n,1,1,1,VT_I4,0,1)", "INVALID TYPE OF ARGUMENTS", 0},
        {"setconfig(2,7394,0,0,MORTUVLANQ,n,1,1,1,VT_I4,0,1)", "Invalid AccessLevel", 1},
        {"setconfig(3,7395,0,0,MORTUVLANQ,n,1,1,1,VT_I4,0,1)", "Invalid Password", 1},
        {"setconfig(3,7394,x,0,MORTUVLANQ,n,1,1,1,VT_I4,0,1)", "INVALID TYPE OF ARGUMENTS", 0},
        {"setconfig(3,7394,0,0,WRONG,n,1,1,1,VT_I4,0,1)", "INVALID CONFIG ID", 1},
        {"setconfig(3,7394,0,0,,n,1,1,1,VT_I4,0,1)", "INVALID CONFIG ID", 1},  // no client: no ID matches
        {"setconfig(3,7394,0,0,MORTUVLANQ,n,1,1,1,VT_I4,q,1)", "INVALID TYPE OF ARGUMENTS", 0},
        {"setconfig(3,7394,0,0,MORTUVLANQ,n,1,1,1,VT_I4,0,1)", "FAILED", 1},  // no recorder client
        {"bogus()", "UNKNOWN COMMAND", 0},
    });
    // A 2 KB line and an overflowing number are answered like any other.
    EXPECT_EQ(Run(("getlastrecord(" + std::string(2048, '7') + ")").c_str()), "INVALID TYPE OF ARGUMENTS");
    EXPECT_EQ(Run(std::string(2048, 'x').c_str()), "PARSE ERROR");
    EXPECT_TRUE(m_modem.sent.empty());
}

// The records come from the asking modem.
TEST_F(AsciiHandlerTest, RecordsComeFromTheAskingModem) {
    m_modem.record = "rec-text";
    EXPECT_EQ(Run("getlastrecord(2)"), "rec-text");
    EXPECT_EQ(m_modem.lastGroup, 2);
    EXPECT_EQ(Run("getrecord(-1,4294967301)"), "rec-text");  // low 32 bits of the history index
    EXPECT_EQ(m_modem.lastHistory, 5);
    m_modem.record.Empty();
    RunTable({{"getlastrecord(0)", "NO DATA AVAILABLE", 1}, {"getrecord(-1,3)", "NO RECORD DATA AVAILABLE", 1}});
    m_modem.recordOk = FALSE;
    RunTable({{"getlastrecord(0)", "COMMAND FAILED", 0}, {"getrecord(-1,3)", "COMMAND FAILED", 0}});
}

// Frames of 310 and 311 characters: one piece of 1, then two pieces with one character in the
// second; an Iridium message (340 bytes with "RSP:getconfigxml:") takes shorter pieces.
TEST_F(AsciiHandlerTest, PiecesOfTheFrame) {
    std::deque<CString> pieces;
    ASSERT_TRUE(CKelpAsciiCommandHandler::CutPieces(CString(std::string(310, 'a')), 7, 0, pieces));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].str(), "7|1|1|" + std::string(310, 'a'));
    ASSERT_TRUE(CKelpAsciiCommandHandler::CutPieces(CString(std::string(310, 'a') + "b"), 7, 0, pieces));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1].str(), "7|2|2|b");

    const int room = 340 - static_cast<int>(std::string("RSP:getconfigxml:").size());
    ASSERT_TRUE(CKelpAsciiCommandHandler::CutPieces(CString(std::string(5000, 'c')), 12, room, pieces));
    for (const CString& p : pieces) EXPECT_LE(p.GetLength(), room) << p.str();
    std::string joined;
    for (const CString& p : pieces) joined += p.str().substr(p.str().rfind('|') + 1);
    EXPECT_EQ(joined, std::string(5000, 'c'));
    EXPECT_FALSE(CKelpAsciiCommandHandler::CutPieces(CString("abc"), 1, 5, pieces));  // no room at all
    EXPECT_FALSE(CKelpAsciiCommandHandler::CutPieces(CString(), 1, 0, pieces));
}

// A long answer read back by an independent reader: pieces joined, the frame's marks, the CRC-16
// (reflected 0x8408, start 0xFFFF) of the payload, the stated length and the zlib data.
TEST_F(AsciiHandlerTest, LongAnswerDecodedInPython) {
    m_modem.connection = NoisyText(3000) + "\r\n\t\t<ConnectionMethod>SerialPort</ConnectionMethod>\r\n";
    m_modem.maxMessage = 340;
    EXPECT_EQ(Run("getconnectionxml(42)"), "OK");
    ASSERT_GT(m_modem.pieces.size(), 10u);
    std::string input;
    for (const std::string& p : m_modem.pieces) {
        EXPECT_LE(p.size() + std::string("RSP:getconnectionxml:").size(), 340u);
        input += p + "\n";
    }
    for (const std::string& s : m_modem.sent) EXPECT_EQ(s.compare(0, 19, "1 getconnectionxml "), 0) << s;
    const std::string script = R"PY(
import sys, zlib, base64, crcmod
crc16 = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=True, xorOut=0)
assert crc16(b"123456789") == 0x6F91
parts = [l.rstrip("\n") for l in sys.stdin if l.strip()]
frame = ""
for i, p in enumerate(parts):
    req, num, total, piece = p.split("|", 3)
    assert int(req) == 42 and int(num) == i + 1 and int(total) == len(parts)
    assert len(piece) <= 310
    frame += piece
assert frame.startswith("{{++!!") and frame.endswith("!!--}}")
inner = frame[6:-6]
payload, crc = inner[:-4], inner[-4:]
assert "%04X" % crc16(payload.encode("ascii")) == crc
assert payload[0] == "1"
length = int(payload[1:7], 16)
text = zlib.decompress(base64.b64decode(payload[7:]))
assert len(text) == length
open(sys.argv[0] + ".out", "wb").write(text)
sys.stdout.write("pieces=%d\n" % len(parts))
)PY";
    auto out = formats_test_support::RunPython(script, input);
    std::ifstream decoded(platform::DeviceFolder() + "/decoder.py.out", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(decoded)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, m_modem.connection.str()) << out["_output"];
    EXPECT_EQ(out["pieces"], std::to_string(m_modem.pieces.size()));
}

// The third of five pieces fails: "PENDING", the rest stays with this modem; its "...pend" sends
// pieces 3 to 5 and a second modem's pieces are its own.
TEST_F(AsciiHandlerTest, FailedPieceResumesWithPend) {
    int n = 800;
    for (;; n += 10) {
        std::deque<CString> pieces;
        ASSERT_TRUE(CKelpAsciiCommandHandler::CutPieces(CKelpAsciiCommandHandler::BuildLongAnswerFrame(NoisyText(n)),
                                                        1, 0, pieces));
        if (pieces.size() == 5) break;
        ASSERT_LT(pieces.size(), 5u);
    }
    m_modem.connection = NoisyText(n);
    m_modem.failAt = 3;
    EXPECT_EQ(Run("getconnectionxml(1)"), "PENDING");
    ASSERT_EQ(m_modem.pieces.size(), 2u);
    EXPECT_EQ(m_handler.GetPendingPieceCount(&m_modem, TRUE), 3);

    RecordingModem other;
    CString answer;
    EXPECT_EQ(m_handler.HandleCommand(&other, "getconnectionxmlpend()", answer), 1);
    EXPECT_EQ(answer, "OK");
    EXPECT_TRUE(other.sent.empty());

    EXPECT_EQ(Run("getconnectionxmlpend()"), "OK");
    ASSERT_EQ(m_modem.pieces.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m_modem.pieces[i].compare(0, 6, "1|" + std::to_string(i + 1) + "|5|"), 0);
    for (const std::string& s : m_modem.sent) EXPECT_EQ(s.compare(0, 19, "1 getconnectionxml "), 0) << s;
    EXPECT_EQ(m_handler.GetPendingPieceCount(&m_modem, TRUE), 0);
    m_handler.ForgetModem(&m_modem);
}

// "systemreset" answers first; the reset is requested once, after the answer.
TEST_F(AsciiHandlerTest, ResetIsRequestedOnceAfterTheAnswer) {
    CEvent reset(FALSE, FALSE, "__EvRequestReset__");
    EXPECT_FALSE(m_handler.DoPendingReset());
    int result = 0;
    EXPECT_EQ(Run("systemreset()", &result), "OK");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(WaitForSingleObject(reset.m_hObject, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(m_handler.IsResetRequested());
    EXPECT_TRUE(m_handler.DoPendingReset());
    EXPECT_EQ(WaitForSingleObject(reset.m_hObject, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(m_handler.IsResetRequested());
    EXPECT_FALSE(m_handler.DoPendingReset());
    EXPECT_EQ(Run("getfeatures()"), "63|0.0.0");
    EXPECT_FALSE(m_handler.DoPendingReset());
}

// Passwords never show in logs or echoes.
TEST_F(AsciiHandlerTest, PasswordsAreMasked) {
    struct Row {
        const char* line;
        const char* masked;
    };
    const Row rows[] = {
        {"getconfigxml(1,3,7394)", "getconfigxml(1,3,***)"},
        {" GetConfigXml(1,3,secret) ", "GetConfigXml(1,3,***)"},
        {"setconfig(3,7394,0,0,ID,n,1,1,1,VT_I4,0,5)", "setconfig(3,***,0,0,ID,n,1,1,1,VT_I4,0,5)"},
        {"getfeatures()", "getfeatures()"},
        {"getconfigxml(1,3)", "getconfigxml(1,3)"},
        {"not a command", "not a command"},
    };
    for (const Row& r : rows) EXPECT_EQ(CKelpAsciiCommandHandler::MaskSecrets(r.line).str(), r.masked);
}

// The two format commands through the storage manager in its host program: each empties its own
// flash drive and nothing else, and answers "Format OK".
class AsciiFormatTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\recvault.dll"}, {"\\Windows\\recvaultd.exe"}));
        m_storage = std::make_unique<CStorageManagerClient>("dialcore_tests");
        ASSERT_TRUE(m_storage->Create(TRUE, nullptr));
        m_handler.SetContext(nullptr, m_storage.get(), nullptr, nullptr, nullptr, nullptr, "1.0");
    }
    void TearDown() override {
        m_storage.reset();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    platform::ScopedDeviceFolder m_folder{"kelp-asciiformat"};
    std::unique_ptr<CStorageManagerClient> m_storage;
    CKelpAsciiCommandHandler m_handler;
    RecordingModem m_modem;
};

TEST_F(AsciiFormatTest, EachFormatEmptiesItsOwnFlashDrive) {
    const char* const volumes[] = {"SD Card", "S-Flash", "S8F"};
    struct Case {
        const char* line;
        const char* emptied;
    };
    const Case cases[] = {{"FormatSFLash()", "S-Flash"}, {"formatS8F()", "S8F"}, {"FORMATS8F()", "S8F"}};
    const std::string text = "kept";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const char* volume : volumes)
            ASSERT_TRUE(platform::WriteFileAtomically(CString(volume) + "\\marker.txt", text.data(), text.size()));
        CString answer;
        EXPECT_EQ(m_handler.HandleCommand(&m_modem, c.line, answer), 1);
        EXPECT_EQ(answer.str(), "Format OK");
        for (const char* volume : volumes) {
            const bool there = GetFileAttributes(CString(volume) + "\\marker.txt") != INVALID_FILE_ATTRIBUTES;
            EXPECT_EQ(there, std::string(volume) != c.emptied) << volume;
        }
    }
    // A drive whose volume is gone cannot be formatted.
    std::filesystem::remove_all(platform::DevicePathToHost("S8F"));
    CString answer;
    EXPECT_EQ(m_handler.HandleCommand(&m_modem, "FormatS8F()", answer), 1);
    EXPECT_EQ(answer.str(), "Format Failed");
}

}  // namespace ascii_handler_test
