// The file-transfer handler on a temporary device folder: every command as a table with its texts
// and counters, the confinement of paths (links out of the volumes, names that climb, host paths),
// the recorder's lock on the data folder, downloads in parts, compressed parts checked against
// Python's zlib, atomic uploads (a target that appears whole only at the last part, a writer killed
// mid-upload, a failing write) and the counters' archive.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "components/communication/handlers/FileTransferHandler.h"
#include "components/communication/handlers/tests/FakeStorageSupport.h"
#include "platform/device/device.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace ftp_handler_test {

namespace fs = std::filesystem;

// A plain copy of one response, so that tests can compare fields without the XML objects. The
// three lists run in parallel: index i is the same entry in names, sizes and attrs. The content is
// still Base64 text and needs Decode.
struct Reply {
    std::string success;
    std::string descr;
    std::vector<std::string> names;
    std::vector<std::string> sizes;
    std::vector<std::string> attrs;
    std::string content;  // the Value text
    bool eof = false;
    LONG compression = 0;
    bool Ok() const { return success == "true"; }
};

// Filled by position, so {Encode("x"), true} is a last, uncompressed part and {Encode("x")} one
// with more to follow.
struct Part {
    std::string base64;
    bool eof = false;
    LONG compression = 0;
};

// Runs one command through Dispatch and copies the response. The three arguments change their
// meaning with the command: folder and pattern for 10, file, offset and size for 20, file, part
// number and size for 21 and 22, source and target for 32.
Reply Ask(CFTPMessageHandler& handler, long level, const std::string& command, const std::string& arg1 = "",
          const std::string& arg2 = "", const std::string& arg3 = "", const Part& part = Part()) {
    // Built as the engine's parser leaves it (the texts may hold what a document cannot carry).
    CXmlFTPCommand parsed;
    parsed.SetID("1");
    // An empty text leaves the command unset, which is the case the table expects to be answered
    // with "Unknown Command".
    if (!command.empty()) parsed.SetCommand(std::stol(command));
    parsed.SetArg(1, arg1.c_str());
    parsed.SetArg(2, arg2.c_str());
    parsed.SetArg(3, arg3.c_str());
    parsed.GetFileContent().SetValueText(part.base64.c_str());
    parsed.GetFileContent().SetEOF(part.eof);
    parsed.GetFileContent().SetCompression(part.compression);
    CXmlFTPResponse response;
    // Dispatch has to return true even for a refused command; the refusal is found in the success
    // text and the description.
    EXPECT_TRUE(handler.Dispatch(&parsed, &response, level));
    Reply reply;
    reply.success = response.GetSuccessText().GetString();
    reply.descr = response.GetDescr().GetString();
    for (int i = 0; i < response.GetFiles().GetChildCount(); ++i) {
        reply.names.push_back(response.GetFiles().GetAt(i)->GetFileName().GetString());
        reply.sizes.push_back(response.GetFiles().GetAt(i)->GetSizeText().GetString());
        reply.attrs.push_back(response.GetFiles().GetAt(i)->GetAttr().GetString());
    }
    reply.content = response.GetFileContent().GetValueText().GetString();
    reply.eof = response.GetFileContent().GetEOF() != FALSE;
    reply.compression = response.GetFileContent().GetCompression();
    return reply;
}

std::string Encode(const std::string& bytes) {
    // Passes pointer and length, so zero bytes are encoded too. Pattern() produces them, beginning
    // with its first byte at seed 0.
    return Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size())).GetString();
}

std::string Decode(const std::string& text) {
    const std::vector<BYTE> bytes = Base64Decode(CString(text.c_str()));
    return std::string(bytes.begin(), bytes.end());
}

std::string Pattern(size_t size, int seed = 0) {
    std::string text(size, '\0');
    // The bytes repeat only every 251 positions, because 7 and 251 share no factor. A part read
    // from a wrong offset therefore differs from the expected one unless the error is a multiple
    // of 251. The seed shifts the sequence, so two files of the same size can be told apart.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
    return text;
}

void WriteHost(const std::string& path, const std::string& bytes) {
    // The stream does not create folders, so the parents have to exist first. The temporary stream
    // closes at the end of its statement, and the bytes are in the file when the function returns.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadHost(const std::string& path) {
    // A missing file reads as an empty text, so a test that must tell missing from empty needs its
    // own check for existence.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every name under a host folder (links not followed) with its content: the state a test compares.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // With an error code the iterator does not throw: a root that cannot be opened gives an empty
    // map, and an error on the way ends the walk.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        // The link test has to come first, because is_regular_file follows links: a link to a file
        // would otherwise be stored with the content of its target and not as a link.
        if (it->is_symlink()) tree[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) tree[rel] = ReadHost(it->path().string());
        else tree[rel] = "dir";
    }
    return tree;
}

// The Python zlib of Debian, as a PC program compresses and inflates.
std::string PythonZlib(const std::string& mode, const std::string& bytes) {
    char in[] = "/tmp/ftp-zlib-in-XXXXXX";
    // mkstemp replaces the X letters in place, so the name is unique, and the output name derived
    // from it does not collide with that of another test process.
    const int fd = ::mkstemp(in);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    const std::string out = std::string(in) + ".out";
    // The mode goes into the Python expression as the function name, so it has to be "compress" or
    // "decompress". The input and output paths are passed as arguments.
    const std::string command = "/usr/bin/python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                                "open(sys.argv[2],'wb').write(zlib." + mode + "(d))\" " + in + " " + out;
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string result = ReadHost(out);
    ::unlink(in);
    ::unlink(out.c_str());
    return result;
}

// Every test gets a fresh device folder with a 900-byte file and a filled folder on the card, and
// a system file on another volume. Commands go through Ask(), while the host helpers prepare and
// check the files directly, so the handler's answers are measured against the real folder.
class FtpHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sd = device.path() + "/SD Card";
        WriteHost(sd + "/a.txt", Pattern(900));
        fs::create_directories(sd + "/Dir");
        WriteHost(sd + "/Dir/inner.bin", "inner");
        WriteHost(device.path() + "/Windows/system.ini", "system");
        // The first setting opens the volumes besides the card, the second turns on the recorder's
        // lock on the data folder, and the third says that the frames are compressed already, so
        // parts are sent plain.
        handler.SetSettings(FALSE, TRUE, TRUE);  // frames compressed by the engine: parts plain
    }
    CFTPStatistics& Stats() { return handler.GetStatistics(); }

    // Declared before the handler, so it is destroyed after it: the folder still exists while the
    // handler ends.
    platform::ScopedDeviceFolder device{"ftp-handler"};
    std::string sd;
    CFTPMessageHandler handler;
};

TEST_F(FtpHandlerTest, EachCommandWithItsTextsAndCounters) {
    struct Row {
        long level;
        std::string command, arg1, arg2, arg3;
        Part part;
        std::string success, descr;
    };
    // The rows run in order on one folder and one handler, and later ones depend on earlier ones:
    // new.txt is uploaded, deleted and then missing, Made is created, refused a second time and
    // deleted, and inner.bin can be moved only once. A new row has to fit into this chain. Reading
    // takes level 2 and changing takes level 3. The part size 262145 is one byte more than 256 KB
    // and refused.
    const std::vector<Row> rows = {
        {3, "99", "SD Card", "", "", {}, "false", "Unknown Command"},
        {3, "", "SD Card", "", "", {}, "false", "Unknown Command"},
        {1, "10", "SD Card", "", "", {}, "false", "Access denied, level 2 required"},
        {2, "10", "SD Card", "", "", {}, "true", ""},
        {2, "10", "SD Card\\Nope", "", "", {}, "false", "Directory does not exist"},
        {2, "10", "Windows", "", "", {}, "false", "Drive Windows is not accessible"},
        {2, "10", "SD Card\\Dir", "\\*.none", "", {}, "true", ""},
        {2, "10", "SD Card", "a\\b", "", {}, "false", "Invalid path"},
        {2, "11", "SD Card\\a.txt", "", "", {}, "true", ""},
        {2, "11", "SD Card\\none", "", "", {}, "false", "Directory or file does not exist"},
        {2, "20", "SD Card\\none", "0", "10", {}, "false", "Failed to get file"},
        {2, "20", "SD Card\\Dir", "0", "10", {}, "false", "Failed to get file"},
        {2, "20", "SD Card\\a.txt", "x", "10", {}, "false", "Invalid offset"},
        {2, "20", "SD Card\\a.txt", "-1", "10", {}, "false", "Invalid offset"},
        {2, "20", "SD Card\\a.txt", "0", "0", {}, "false", "Invalid part size"},
        {2, "20", "SD Card\\a.txt", "0", "-5", {}, "false", "Invalid part size"},
        {2, "20", "SD Card\\a.txt", "0", "2147483647", {}, "false", "Invalid part size"},
        {2, "20", "SD Card\\a.txt", "0", "262145", {}, "false", "Invalid part size"},
        {2, "20", "SD Card\\a.txt", "2000", "10", {}, "true", ""},  // past the end: empty, EOF
        {2, "21", "SD Card\\new.txt", "0", "1", {Encode("x"), true}, "false", "Access denied, level 3 required"},
        {3, "21", "SD Card\\new.txt", "0", "1", {Encode("x"), true}, "true", ""},
        {3, "21", "SD Card\\Nope\\new.txt", "0", "1", {Encode("x"), true}, "false", "Failed to create file"},
        {3, "21", "SD Card", "0", "1", {Encode("x"), true}, "false", "Invalid path"},
        {3, "30", "SD Card\\Made", "", "", {}, "true", ""},
        {3, "30", "SD Card\\Made", "", "", {}, "false", "Failed to create directory"},
        {3, "31", "SD Card\\Dir", "", "", {}, "false", "Failed to delete directory"},
        {3, "31", "SD Card\\Made", "", "", {}, "true", ""},
        {3, "31", "SD Card\\new.txt", "", "", {}, "true", ""},
        {3, "31", "SD Card\\new.txt", "", "", {}, "false", "Not a directory or file"},
        {3, "31", "SD Card", "", "", {}, "false", "Invalid path"},
        {3, "32", "SD Card\\Dir\\inner.bin", "SD Card\\moved.bin", "", {}, "true", ""},
        {3, "32", "SD Card\\Dir\\inner.bin", "SD Card\\moved.bin", "", {}, "false", "Not a directory or file"},
        {3, "32", "SD Card\\Dir", "SD Card\\a.txt", "", {}, "false", "Failed to move directory"},
        {3, "32", "SD Card\\moved.bin", "SD Card\\a.txt", "", {}, "false", "Failed to move file"},
        {3, "32", "SD Card\\moved.bin", "Windows\\moved.bin", "", {}, "false", "Drive Windows is not accessible"},
        {3, "32", "SD Card\\Dir", "SD Card", "", {}, "false", "Invalid path"},
    };
    LONG commands = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command + " " + row.arg1 + " " + row.arg2 + " level " + std::to_string(row.level));
        const Reply reply = Ask(handler, row.level, row.command, row.arg1, row.arg2, row.arg3, row.part);
        ++commands;
        EXPECT_EQ(reply.success, row.success);
        EXPECT_EQ(reply.descr, row.descr);
        // Refused and unknown commands are counted as well, so the counter follows the number of
        // rows.
        EXPECT_EQ(Stats().GetCommandsReceived(), commands);
    }
    EXPECT_EQ(ReadHost(sd + "/moved.bin"), "inner");
    EXPECT_FALSE(fs::exists(sd + "/new.txt"));
    // Only the one-byte upload of new.txt counts. The refused uploads before and after it leave
    // neither a received file nor a pending one.
    EXPECT_EQ(Stats().GetFilesReceived(), 1);
    EXPECT_EQ(Stats().GetFilesPendingReceive(), 0);
    EXPECT_EQ(Stats().GetBytesReceived(), 1);
    // The read at offset 2000 lies past the 900 bytes and ends with EOF at once, so it leaves no
    // download pending.
    EXPECT_EQ(Stats().GetFilesPendingTransmit(), 0);
    // A refusal is not an error in the counters: both stay at 0 although many rows fail.
    EXPECT_EQ(Stats().GetReceiveErrors(), 0);
    EXPECT_EQ(Stats().GetTransmitErrors(), 0);
}

TEST_F(FtpHandlerTest, ListingsShowModesAndOnlyTheVolumesAtTheTop) {
    // Without any write permission the mode text of a.txt has to lose its three w letters.
    fs::permissions(sd + "/a.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    Reply listed = Ask(handler, 2, "10", "\\SD Card");
    ASSERT_TRUE(listed.Ok());
    // The expected names are in byte order, where capitals come before small letters, so "Dir"
    // stands before "a.txt".
    ASSERT_EQ(listed.names, (std::vector<std::string>{"Dir", "a.txt"}));
    EXPECT_EQ(listed.sizes[1], "900");
    EXPECT_EQ(listed.attrs[1], "-r--r--r--");
    EXPECT_EQ(listed.attrs[0], "drwxrwxrwx");

    // Without full access the top level shows the card alone, although the Windows folder exists
    // beside it.
    EXPECT_EQ(Ask(handler, 2, "10", "\\").names, (std::vector<std::string>{"SD Card"}));
    handler.SetSettings(TRUE, TRUE, TRUE);
    EXPECT_EQ(Ask(handler, 2, "10", "\\").names, (std::vector<std::string>{"S-Flash", "S8F", "SD Card", "Windows"}));
    // Other volumes need the service level even with full access.
    EXPECT_EQ(Ask(handler, 2, "10", "Windows").descr, "Access denied, level 3 required");
    EXPECT_EQ(Ask(handler, 3, "10", "Windows").names, (std::vector<std::string>{"system.ini"}));
    // Volume and file names are found in any case: the file on disk is Windows/system.ini.
    EXPECT_EQ(Ask(handler, 3, "20", "windows\\SYSTEM.INI", "0", "100").content, Encode("system"));
    // A pattern matching nothing: an empty listing.
    const Reply none = Ask(handler, 2, "10", "SD Card", "*.xyz");
    EXPECT_TRUE(none.Ok());
    EXPECT_TRUE(none.names.empty());
}

TEST_F(FtpHandlerTest, NothingOutsideTheVolumesIsReachedOrChanged) {
    // Lies beside the device folder and not in it, so the test has to remove it itself at the end.
    const std::string outside = device.path() + "-outside";
    WriteHost(outside + "/secret.txt", "secret");
    fs::create_directories(outside + "/Folder");
    // The links cover the ways out of the card: to a single file, to a folder, to the two state
    // folders, and by a relative path to another volume.
    fs::create_symlink(outside + "/secret.txt", sd + "/fileout");
    fs::create_symlink(outside, sd + "/dirout");
    fs::create_symlink(platform::BoardStateFolder(), sd + "/board");
    fs::create_symlink(platform::PlatformStateFolder(), sd + "/state");
    fs::create_symlink("../Windows", sd + "/win");
    WriteHost(platform::BoardStateFolder() + "/KIP1.state", "board");
    // Full access at level 3 is the most a client can have here, so the refusals below come from
    // the paths and not from a missing right.
    handler.SetSettings(TRUE, TRUE, TRUE);
    // The snapshots are taken after the links and files are in place and before the first command,
    // so any later difference was made by a command.
    const auto outsideBefore = Tree(outside);
    const auto boardBefore = Tree(platform::BoardStateFolder());
    const auto stateBefore = Tree(platform::PlatformStateFolder());
    const auto sdBefore = Tree(sd);
    const std::string big(256, 'n');

    // Some of these would name an existing file once they were tidied up, such as "SD
    // Card\\.\\a.txt" or the one with a double separator. They have to be refused as they are, not
    // corrected.
    const std::vector<std::string> paths = {
        "SD Card\\fileout",       "SD Card\\dirout",        "SD Card\\dirout\\secret.txt", "SD Card\\dirout\\Folder",
        "SD Card\\dirout\\x.txt", "SD Card\\board\\KIP1.state", "SD Card\\state\\x",        "SD Card\\win\\system.ini",
        "SD Card\\..\\Windows\\system.ini", "SD Card/../.board/KIP1.state", "SD Card\\.\\a.txt",
        "SD Card\\\\a.txt",       ".board\\KIP1.state",     "/etc/passwd",                 "C:\\Windows",
        "SD Card\\a\x01.txt",     "SD Card\\" + big,        "SD Card\\*.txt",              "KIP1:",
        "SD Card\\.~a.txt.123456", ".platform",
    };
    for (const std::string& path : paths) {
        for (const char* command : {"10", "11", "20", "21", "22", "30", "31"}) {
            SCOPED_TRACE(std::string(command) + " " + path);
            // One set of arguments serves all commands: "0" and "10" are offset and size for a
            // download, part number and size for an upload, and "0" is a pattern for a listing.
            // The part is marked as the last, so an accepted upload would be complete at once and
            // show in the trees.
            const Reply reply = Ask(handler, 3, command, path, "0", "10", {Encode("evil"), true});
            EXPECT_EQ(reply.success, "false");
            // A listing first asks for a folder; what is no folder is refused before the path checks.
            EXPECT_TRUE(reply.descr == "Invalid path" || reply.descr.rfind("Drive ", 0) == 0 ||
                        (std::string(command) == "10" && reply.descr == "Directory does not exist"))
                << reply.descr;
        }
        for (const std::string& other : {std::string("SD Card\\a.txt"), std::string("SD Card\\z.txt")}) {
            // Each path is tried as source and as target of a move, against a file that exists and
            // one that does not, so an existing target cannot be the only reason for the refusal.
            EXPECT_EQ(Ask(handler, 3, "32", path, other).success, "false") << path;
            EXPECT_EQ(Ask(handler, 3, "32", other, path).success, "false") << path;
        }
    }
    EXPECT_EQ(Tree(outside), outsideBefore);
    EXPECT_EQ(Tree(platform::BoardStateFolder()), boardBefore);
    EXPECT_EQ(Tree(platform::PlatformStateFolder()), stateBefore);
    EXPECT_EQ(Tree(sd), sdBefore);
    // Links are not shown in listings; the names that are plain are served, in any case.
    EXPECT_EQ(Ask(handler, 2, "10", "SD Card").names, (std::vector<std::string>{"Dir", "a.txt"}));
    EXPECT_EQ(Decode(Ask(handler, 2, "20", "sd card/A.TXT", "0", "900").content), Pattern(900));
    // The refused uploads must not occupy one of the few places for open uploads.
    EXPECT_EQ(handler.GetUploadCount(), 0u);
    fs::remove_all(outside);
}

// The recorder's lock on the data folder, with the storage manager played by the client wrapper
// tests' fake component.
class FtpHandlerLockTest : public FtpHandlerTest {
protected:
    static FakeRecordersScript& Script() { return handlertest::FakeStorageManager::Script(); }
    void SetUp() override {
        FtpHandlerTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(storage.Start());
        // Connects the handler to the storage manager client, through which it learns of a
        // recording session; the other tests run without one.
        handler.Init(storage.client.get());
        WriteHost(sd + "/Data/S1/Data000.bin", "records");
        WriteHost(sd + "/Data2/keep.txt", "keep");
        // The script is what the fake component answers: the session's folder and whether a
        // session runs. The tests change it between commands, and the next command has to follow
        // it.
        Script().outText = CString("SD Card\\Data");
        Script().outBool = VARIANT_TRUE;
    }
    void TearDown() override { storage.Stop(); }
    handlertest::FakeStorageManager storage;
};

TEST_F(FtpHandlerLockTest, ARecordingSessionLocksTheDataFolderNameByName) {
    const std::string locked = "Directory is locked by recorder";
    const Reply root = Ask(handler, 2, "10", "SD Card\\Data");
    ASSERT_TRUE(root.Ok());
    // Listing the locked folder itself succeeds, but the answer has one entry that carries the
    // message as its name, with size 0 and no permissions. Everything below the folder is refused
    // with the message as description instead.
    ASSERT_EQ(root.names, (std::vector<std::string>{locked}));
    EXPECT_EQ(root.sizes, (std::vector<std::string>{"0"}));
    EXPECT_EQ(root.attrs, (std::vector<std::string>{"----------"}));
    // The root stays visible above it; Data2 is no part of it.
    EXPECT_EQ(Ask(handler, 2, "10", "SD Card").names, (std::vector<std::string>{"Data", "Data2", "Dir", "a.txt"}));
    EXPECT_EQ(Ask(handler, 2, "10", "SD Card\\Data2").names, (std::vector<std::string>{"keep.txt"}));
    struct Row {
        std::string command, arg1, arg2;
    };
    // The rows cover the folder in other case, the folder itself as the source of a move, and a
    // file in it as the target of one.
    const std::vector<Row> refused = {
        {"10", "SD Card\\Data\\S1", ""},     {"11", "SD Card\\data\\S1", ""},
        {"20", "SD Card\\Data\\S1\\Data000.bin", "0"}, {"21", "SD Card\\Data\\S1\\x.bin", "0"},
        {"30", "SD Card\\Data\\New", ""},    {"31", "SD Card\\Data\\S1\\Data000.bin", ""},
        {"32", "SD Card\\Data", "SD Card\\Moved"}, {"32", "SD Card\\a.txt", "SD Card\\Data\\a.txt"},
    };
    for (const Row& row : refused) {
        const Reply reply = Ask(handler, 3, row.command, row.arg1, row.arg2, "10", {Encode("x"), true});
        EXPECT_EQ(reply.descr, locked) << row.command << " " << row.arg1;
    }
    // "Data2" begins with the same letters as the locked folder, so the lock has to compare whole
    // names and not the start of the text.
    EXPECT_TRUE(Ask(handler, 3, "20", "SD Card\\Data2\\keep.txt", "0", "10").Ok());
    EXPECT_EQ(ReadHost(sd + "/Data/S1/Data000.bin"), "records");
    // The session ends: everything is served again.
    Script().outBool = VARIANT_FALSE;
    EXPECT_EQ(Ask(handler, 2, "10", "SD Card\\Data").names, (std::vector<std::string>{"S1"}));
    // Protection off: served while the session runs.
    Script().outBool = VARIANT_TRUE;
    handler.SetSettings(FALSE, FALSE, TRUE);
    EXPECT_EQ(Decode(Ask(handler, 2, "20", "SD Card\\Data\\S1\\Data000.bin", "0", "100").content), "records");
}

TEST_F(FtpHandlerTest, ANineHundredByteFileInFourHundredByteParts) {
    struct Row {
        std::string offset, size;
        size_t bytes;
        bool eof;
        LONG pending, transmitted;
    };
    // Of 900 bytes, offset 800 leaves 100, so the third part is short and ends the file. The file
    // stays pending until EOF, then pending falls to 0 and transmitted rises by one. In the last
    // row 500 + 400 is exactly 900, and EOF has to come with that part, not with an empty one
    // after it.
    const std::vector<Row> rows = {
        {"0", "400", 400, false, 1, 0},
        {"400", "400", 400, false, 1, 0},
        {"800", "400", 100, true, 0, 1},
        {"500", "400", 400, true, 0, 2},  // exactly the rest: EOF too (a resumed download)
    };
    const std::string file = Pattern(900);
    for (const Row& row : rows) {
        const Reply reply = Ask(handler, 2, "20", "SD Card\\a.txt", row.offset, row.size);
        ASSERT_TRUE(reply.Ok()) << reply.descr;
        EXPECT_EQ(Decode(reply.content), file.substr(std::stoul(row.offset), row.bytes));
        EXPECT_EQ(reply.eof, row.eof) << row.offset;
        EXPECT_EQ(reply.compression, 0);
        EXPECT_EQ(Stats().GetFilesPendingTransmit(), row.pending) << row.offset;
        EXPECT_EQ(Stats().GetFilesTransmitted(), row.transmitted) << row.offset;
    }
    // 400 + 400 + 100 + 400: bytes sent twice are counted twice.
    EXPECT_EQ(Stats().GetBytesTransmitted(), 1300);
    // An empty file: EOF at once, and it is not left pending.
    WriteHost(sd + "/empty", "");
    const Reply empty = Ask(handler, 2, "20", "SD Card\\empty", "0", "10");
    EXPECT_TRUE(empty.eof);
    EXPECT_EQ(empty.content, "");
    EXPECT_EQ(Stats().GetFilesPendingTransmit(), 0);
    // Still 2: the empty file is not counted as transmitted.
    EXPECT_EQ(Stats().GetFilesTransmitted(), 2);
}

TEST_F(FtpHandlerTest, CompressedPartsAgreeWithPythonsZlib) {
    handler.SetSettings(FALSE, TRUE, FALSE);  // frames plain: parts compressed
    const std::string file = Pattern(900);
    const Reply part = Ask(handler, 2, "20", "SD Card\\a.txt", "100", "700");
    ASSERT_TRUE(part.Ok());
    EXPECT_EQ(part.compression, 1);
    // Each part is a complete zlib stream of its own, so it can be inflated without the parts
    // before it.
    EXPECT_EQ(PythonZlib("decompress", Decode(part.content)), file.substr(100, 700));
    // Counts the 700 bytes taken from the file, not the length of the compressed content.
    EXPECT_EQ(Stats().GetBytesTransmitted(), 700);

    const std::string upload = Pattern(5000, 3);
    const std::string first = PythonZlib("compress", upload.substr(0, 3000));
    const std::string second = PythonZlib("compress", upload.substr(3000));
    // The third argument is the size after inflating: 3000 here and 2000 for the second part,
    // whatever the compressed length is.
    EXPECT_TRUE(Ask(handler, 3, "21", "SD Card\\up.bin", "0", "3000", {Encode(first), false, 1}).Ok());
    EXPECT_TRUE(Ask(handler, 3, "21", "SD Card\\up.bin", "1", "2000", {Encode(second), true, 1}).Ok());
    EXPECT_EQ(ReadHost(sd + "/up.bin"), upload);
    EXPECT_EQ(Stats().GetBytesReceived(), 5000);

    // Content inflating past Arg3, corrupt zlib, Base64 that is not whole, an unknown compression:
    // the upload ends uncounted and the file keeps its content.
    WriteHost(sd + "/keep.bin", "old");
    // The first row fails by a single byte: the content inflates to 3000 and 2999 are announced.
    struct Row {
        Part part;
        std::string arg3, descr;
    } rows[] = {
        {{Encode(first), true, 1}, "2999", "Uncompress failed"},
        {{Encode("not zlib at all"), true, 1}, "100", "Uncompress failed"},
        {{"QUJD$$==", true, 0}, "3", "Failed to decode content"},
        {{Encode("abc"), true, 2}, "3", "Unknown compression"},
        {{Encode(first), true, 1}, "x", "Invalid part size"},
    };
    for (const Row& row : rows) {
        // Every row opens a new upload with a good part 0, so the bad part 1 meets an upload under
        // way and has to end it.
        EXPECT_TRUE(Ask(handler, 3, "21", "SD Card\\keep.bin", "0", "3", {Encode("abc")}).Ok());
        EXPECT_EQ(Ask(handler, 3, "21", "SD Card\\keep.bin", "1", row.arg3, row.part).descr, row.descr);
        EXPECT_EQ(ReadHost(sd + "/keep.bin"), "old");
        EXPECT_EQ(handler.GetUploadCount(), 0u);
    }
    // The one file is up.bin from above; none of the broken uploads was counted or left pending.
    EXPECT_EQ(Stats().GetFilesReceived(), 1);
    EXPECT_EQ(Stats().GetFilesPendingReceive(), 0);
    // A part decoding to more than a part holds.
    const std::string tooBig(CFTPMessageHandler::kMaxPartSize + 1, 'z');
    EXPECT_EQ(Ask(handler, 3, "21", "SD Card\\keep.bin", "0", "1", {Encode(tooBig), true, 0}).descr,
              "Failed to decode content");
}

TEST_F(FtpHandlerTest, AnUploadAppearsWholeOnlyWithItsLastPart) {
    WriteHost(sd + "/target.bin", "before");
    const std::string whole = Pattern(30000, 5);
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\target.bin", "0", "10000", {Encode(whole.substr(0, 10000))}).Ok());
    // The same file in other spelling has to continue the upload begun above and not open a second
    // one.
    ASSERT_TRUE(Ask(handler, 3, "21", "sd card\\TARGET.BIN", "1", "10000", {Encode(whole.substr(10000, 10000))}).Ok());
    // Nothing of it is visible yet, neither the content nor a temporary in the listing.
    EXPECT_EQ(ReadHost(sd + "/target.bin"), "before");
    EXPECT_EQ(Ask(handler, 2, "10", "SD Card").names, (std::vector<std::string>{"Dir", "a.txt", "target.bin"}));
    // One file is pending, however many of its parts have arrived.
    EXPECT_EQ(Stats().GetFilesPendingReceive(), 1);
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\target.bin", "2", "10000", {Encode(whole.substr(20000)), true}).Ok());
    EXPECT_EQ(ReadHost(sd + "/target.bin"), whole);
    EXPECT_EQ(Stats().GetFilesReceived(), 1);
    EXPECT_EQ(Stats().GetFilesPendingReceive(), 0);
    EXPECT_EQ(Tree(sd).size(), 4u);  // a.txt, Dir, Dir/inner.bin, target.bin: no temporary left

    // 22 appends to the file's content, 21 replaces it.
    ASSERT_TRUE(Ask(handler, 3, "22", "SD Card\\target.bin", "0", "3", {Encode("end"), true}).Ok());
    EXPECT_EQ(ReadHost(sd + "/target.bin"), whole + "end");
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\target.bin", "0", "3", {Encode("new"), true}).Ok());
    EXPECT_EQ(ReadHost(sd + "/target.bin"), "new");

    // Parts 0, 1, 3: the third is refused, the upload ends and the file keeps its content; part 4
    // is refused the same way.
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\target.bin", "0", "1", {Encode("a")}).Ok());
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\target.bin", "1", "1", {Encode("b")}).Ok());
    // Part 2 was due. The gap ends the whole upload, so part 4 below finds no upload at all and
    // gets the same text.
    EXPECT_EQ(Ask(handler, 3, "21", "SD Card\\target.bin", "3", "1", {Encode("d")}).descr,
              "Missing previous part(s) of file");
    EXPECT_EQ(Ask(handler, 3, "21", "SD Card\\target.bin", "4", "1", {Encode("e"), true}).descr,
              "Missing previous part(s) of file");
    EXPECT_EQ(ReadHost(sd + "/target.bin"), "new");
    // Part 0 again restarts an upload.
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\target.bin", "0", "1", {Encode("x")}).Ok());
    // The second part 0 discards the "x" received before, which is why the file ends up as "yz"
    // and not "xyz".
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\target.bin", "0", "1", {Encode("y")}).Ok());
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\target.bin", "1", "1", {Encode("z"), true}).Ok());
    EXPECT_EQ(ReadHost(sd + "/target.bin"), "yz");
    // The restarted upload must not count twice: after it ends, nothing is pending.
    EXPECT_EQ(Stats().GetFilesPendingReceive(), 0);
}

TEST_F(FtpHandlerTest, AtMostFourUploadsAtOnce) {
    for (int i = 0; i < 100; ++i) {
        const std::string name = "SD Card\\u" + std::to_string(i);
        const Reply reply = Ask(handler, 3, "21", name, "0", "1", {Encode("u")});
        // The first four stay open because their only part is not marked as the last. The other 96
        // are refused.
        if (i < 4) EXPECT_TRUE(reply.Ok()) << i;
        else EXPECT_EQ(reply.descr, "Too many uploads") << i;
    }
    EXPECT_EQ(handler.GetUploadCount(), 4u);
    EXPECT_EQ(Stats().GetFilesPendingReceive(), 4);
    // A file held open elsewhere cannot be replaced.
    HANDLE held = CreateFile("SD Card\\a.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Finishes u0 first to free a place. Otherwise the next upload would be refused as one too
    // many, and the test would not reach the file that is held open.
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\u0", "1", "1", {Encode("v"), true}).Ok());
    EXPECT_EQ(Ask(handler, 3, "21", "SD Card\\a.txt", "0", "1", {Encode("v"), true}).descr, "Failed to create file");
    CloseHandle(held);
    EXPECT_EQ(ReadHost(sd + "/a.txt"), Pattern(900));
    // Ends u1 to u3, which are still open; their temporaries have to go with them.
    handler.AbandonUploads();
    EXPECT_EQ(handler.GetUploadCount(), 0u);
    EXPECT_EQ(Stats().GetFilesPendingReceive(), 0);
    for (const auto& entry : fs::directory_iterator(sd))
        EXPECT_NE(entry.path().filename().string().rfind(".~", 0), 0u) << entry.path();
}

// The temporaries of uploads under the SD card, at any depth.
size_t Leftovers(const std::string& sd) {
    size_t count = 0;
    // A position of 0 from rfind with start 0 means that the name begins with ".~", the mark of a
    // temporary.
    for (const auto& entry : fs::recursive_directory_iterator(sd))
        if (entry.path().filename().string().rfind(".~", 0) == 0) ++count;
    return count;
}

// The writer dies mid-upload (SIGKILL): the files keep their content; the leftover temporaries,
// hidden from listings, are removed by the next upload of that file and by the next handler's
// start, whatever folder they lie in.
TEST_F(FtpHandlerTest, AnUploadKilledMidwayLeavesTheFileAsItWas) {
    WriteHost(sd + "/target.bin", "before");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child has a handler of its own and leaves three parts of two unfinished uploads.
        // SIGKILL ends it without running a destructor, so nothing can clean up. The exit code
        // after it is reached only if the signal did not work, and the parent would then fail at
        // WIFSIGNALED.
        CFTPMessageHandler writer;
        Ask(writer, 3, "21", "SD Card\\target.bin", "0", "4", {Encode("part")});
        Ask(writer, 3, "21", "SD Card\\target.bin", "1", "4", {Encode("more")});
        Ask(writer, 3, "22", "SD Card\\Dir\\inner.bin", "0", "4", {Encode("more")});
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadHost(sd + "/target.bin"), "before");
    EXPECT_EQ(ReadHost(sd + "/Dir/inner.bin"), "inner");
    size_t leftovers = 0;
    for (const auto& entry : fs::directory_iterator(sd))
        if (entry.path().filename().string().rfind(".~target.bin.", 0) == 0) ++leftovers;
    // Two parts were sent for target.bin, but they share one temporary. The second leftover
    // counted below belongs to inner.bin in Dir.
    EXPECT_EQ(leftovers, 1u);
    EXPECT_EQ(Leftovers(sd), 2u);
    EXPECT_EQ(Ask(handler, 2, "10", "SD Card").names, (std::vector<std::string>{"Dir", "a.txt", "target.bin"}));
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\target.bin", "0", "5", {Encode("after"), true}).Ok());
    EXPECT_EQ(ReadHost(sd + "/target.bin"), "after");
    // The new upload removed the leftover of its own file; the one of inner.bin remains for the
    // restart below.
    EXPECT_EQ(Leftovers(sd), 1u);
    // A handler that starts while another one's upload is under way leaves that one's temporary.
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\Dir\\live.bin", "0", "4", {Encode("live")}).Ok());
    EXPECT_EQ(Leftovers(sd), 2u);
    CFTPMessageHandler restarted;
    restarted.Init(nullptr);
    // From two temporaries to one: Init removes that of the dead process and keeps that of
    // live.bin, whose upload still runs in this process and is finished below.
    EXPECT_EQ(Leftovers(sd), 1u);
    EXPECT_EQ(ReadHost(sd + "/Dir/inner.bin"), "inner");
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\Dir\\live.bin", "1", "4", {Encode("done"), true}).Ok());
    EXPECT_EQ(ReadHost(sd + "/Dir/live.bin"), "livedone");
    EXPECT_EQ(Leftovers(sd), 0u);
}

// An upload that gets no part for 10 minutes is dropped at the next command (its temporary removed,
// the file as it was, a later part refused); one minute less keeps it. The tick the handler reads is
// moved here, also across the wrap of the 32-bit tick.
TEST_F(FtpHandlerTest, AnUploadIdleTenMinutesIsDropped) {
    // The second start lies 60000 ticks before the end of the 32-bit range, so the tick wraps
    // during the first wait. The age of an upload must come from an unsigned difference; comparing
    // the ticks directly would fail there.
    for (const DWORD start : {DWORD{5000}, DWORD{0xFFFFFFFFu - 60000u}}) {
        SCOPED_TRACE(start);
        DWORD tick = start;
        CFTPMessageHandler idle;
        // The handler reads the variable by reference, so each change of tick below counts at
        // once. The variable is declared before the handler and outlives it.
        idle.SetTickSource([&tick] { return tick; });
        WriteHost(sd + "/target.bin", "before");
        ASSERT_TRUE(Ask(idle, 3, "21", "SD Card\\target.bin", "0", "4", {Encode("part")}).Ok());
        // One tick less than the limit keeps the upload, while the full limit after the second
        // part drops it.
        tick += CFTPMessageHandler::kUploadIdleMs - 1;
        ASSERT_TRUE(Ask(idle, 2, "10", "SD Card").Ok());
        EXPECT_EQ(idle.GetUploadCount(), 1u);
        ASSERT_TRUE(Ask(idle, 3, "21", "SD Card\\target.bin", "1", "4", {Encode("more")}).Ok());
        EXPECT_EQ(Leftovers(sd), 1u);

        tick += CFTPMessageHandler::kUploadIdleMs;
        // Any command clears idle uploads; a plain listing is enough.
        EXPECT_TRUE(Ask(idle, 2, "10", "SD Card").Ok());
        EXPECT_EQ(idle.GetUploadCount(), 0u);
        EXPECT_EQ(idle.GetStatistics().GetFilesPendingReceive(), 0);
        EXPECT_EQ(Leftovers(sd), 0u);
        EXPECT_EQ(ReadHost(sd + "/target.bin"), "before");
        EXPECT_EQ(Ask(idle, 3, "21", "SD Card\\target.bin", "2", "4", {Encode("last"), true}).descr,
                  "Missing previous part(s) of file");
        EXPECT_EQ(ReadHost(sd + "/target.bin"), "before");
        EXPECT_EQ(idle.GetStatistics().GetFilesReceived(), 0);

        // The file's next upload runs as any other.
        ASSERT_TRUE(Ask(idle, 3, "21", "SD Card\\target.bin", "0", "3", {Encode("new")}).Ok());
        ASSERT_TRUE(Ask(idle, 3, "21", "SD Card\\target.bin", "1", "3", {Encode("end"), true}).Ok());
        EXPECT_EQ(ReadHost(sd + "/target.bin"), "newend");
        EXPECT_EQ(idle.GetStatistics().GetFilesReceived(), 1);
        EXPECT_EQ(Leftovers(sd), 0u);
    }
}

// A write that fails (the process is under a file-size limit): the upload ends with its text, the
// temporary is removed and the file keeps its content.
TEST_F(FtpHandlerTest, AFailingWriteEndsTheUpload) {
    WriteHost(sd + "/target.bin", "before");
    // The limit applies to the code in the lambda, and its findings come back as one text, to be
    // compared in a single line below. The first part of 3000 bytes fits into 4096, the second
    // would bring the temporary to 6000 and fails.
    const std::optional<std::string> report = kelptest::RunUnderFileSizeLimit(4096, [&] {
        CFTPMessageHandler writer;
        const Reply first = Ask(writer, 3, "21", "SD Card\\target.bin", "0", "3000", {Encode(Pattern(3000))});
        const Reply second = Ask(writer, 3, "21", "SD Card\\target.bin", "1", "3000", {Encode(Pattern(3000)), true});
        size_t temporaries = 0;
        for (const auto& entry : fs::directory_iterator(sd))
            if (entry.path().filename().string().rfind(".~", 0) == 0) ++temporaries;
        return std::string(first.Ok() ? "first ok" : "first failed") + "|" + second.descr + "|uploads " +
               std::to_string(writer.GetUploadCount()) + "|received " +
               std::to_string(writer.GetStatistics().GetFilesReceived()) + "|pending " +
               std::to_string(writer.GetStatistics().GetFilesPendingReceive()) + "|temporaries " +
               std::to_string(temporaries);
    });
    ASSERT_TRUE(report.has_value());
    // After the failure nothing may be left: no open upload, no pending count and no temporary.
    EXPECT_EQ(*report, "first ok|Failed to write file|uploads 0|received 0|pending 0|temporaries 0");
    EXPECT_EQ(ReadHost(sd + "/target.bin"), "before");
}

// A flash drive formatted while uploads are open (command 105 of another channel): the upload to
// the card completes whole; the one to the formatted drive ends with its text at its last part and
// leaves the drive empty; the next upload there works.
TEST_F(FtpHandlerTest, AFormatWhileUploadsAreOpen) {
    // Full access is needed here, because S-Flash is not the card.
    handler.SetSettings(TRUE, TRUE, TRUE);
    const std::string card = Pattern(3000, 1), flash = Pattern(3000, 2);
    ASSERT_TRUE(Ask(handler, 3, "21", "SD Card\\upload.bin", "0", "1500", {Encode(card.substr(0, 1500))}).Ok());
    ASSERT_TRUE(Ask(handler, 3, "21", "S-Flash\\upload.bin", "0", "1500", {Encode(flash.substr(0, 1500))}).Ok());
    // Store 1 is S-Flash, as the next check shows. The format removes the temporary of the open
    // upload along with everything else on the drive.
    ASSERT_TRUE(FormatFlashStore(1));
    EXPECT_TRUE(fs::is_empty(device.path() + "/S-Flash"));

    EXPECT_TRUE(Ask(handler, 3, "21", "SD Card\\upload.bin", "1", "1500", {Encode(card.substr(1500)), true}).Ok());
    EXPECT_EQ(ReadHost(sd + "/upload.bin"), card);
    // Only the second half arrives after the format. Accepting it would leave a file without its
    // first 1500 bytes, so the upload has to fail and the drive stay empty.
    EXPECT_EQ(Ask(handler, 3, "21", "S-Flash\\upload.bin", "1", "1500", {Encode(flash.substr(1500)), true}).descr,
              "Failed to write file");
    EXPECT_TRUE(fs::is_empty(device.path() + "/S-Flash"));
    EXPECT_EQ(handler.GetUploadCount(), 0u);
    EXPECT_EQ(Stats().GetFilesReceived(), 1);

    EXPECT_TRUE(Ask(handler, 3, "21", "S-Flash\\upload.bin", "0", "3000", {Encode(flash), true}).Ok());
    EXPECT_EQ(ReadHost(device.path() + "/S-Flash/upload.bin"), flash);
}

// The counters as GetFTPStatistics hands them out: the archived layout, field by field.
TEST_F(FtpHandlerTest, TheCountersArchiveInTheirFixedLayout) {
    // Three commands give most counters a different value: a whole download of 900 bytes, a
    // finished upload of 5 and an open one of 2.
    Ask(handler, 2, "20", "SD Card\\a.txt", "0", "900");
    Ask(handler, 3, "21", "SD Card\\b.txt", "0", "5", {Encode("hello"), true});
    Ask(handler, 3, "21", "SD Card\\c.txt", "0", "2", {Encode("hi")});
    CArchive store;
    Stats().Serialize(store);
    const std::vector<BYTE> bytes = store.Detach();
    // 64 bytes in all: the version, a block of 16 bytes that is not checked here, five 4-byte
    // counters from offset 20, two 8-byte totals from 40 and two 4-byte counters from 56.
    ASSERT_EQ(bytes.size(), 4u + 16u + 5u * 4u + 2u * 8u + 2u * 4u);
    auto word = [&](size_t at) {
        LONG value = 0;
        // Copies the bytes, since the buffer promises no alignment for a LONG at an arbitrary
        // offset.
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    auto wide = [&](size_t at) {
        LONGLONG value = 0;
        std::memcpy(&value, bytes.data() + at, 8);
        return value;
    };
    EXPECT_EQ(word(0), 1);       // version
    EXPECT_EQ(word(20), 3);      // commands received
    EXPECT_EQ(word(24), 1);      // files received
    EXPECT_EQ(word(28), 1);      // files transmitted
    EXPECT_EQ(word(32), 1);      // files pending receive
    EXPECT_EQ(word(36), 0);      // files pending transmit
    // 5 + 2: bytes count as they arrive, also those of the upload that is still open.
    EXPECT_EQ(wide(40), 7);      // bytes received
    EXPECT_EQ(wide(48), 900);    // bytes transmitted
    EXPECT_EQ(word(56), 0);
    EXPECT_EQ(word(60), 0);
}

}  // namespace ftp_handler_test
