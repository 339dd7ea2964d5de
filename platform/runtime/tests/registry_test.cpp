/*
 * Checks the registry through both its Win32-style Reg* calls and the platform helpers, mostly by
 * writing with one and reading back with the other. The fixture gives each test its own device
 * folder, and the registry is expected as a file inside it, which some tests inspect or write
 * directly. The first tests cover values, keys, deletion and refused arguments in one process.
 * Later ones damage the file, kill a save halfway and let several processes and threads write at
 * once. The last two apply registration scripts, look at the keys they leave, and undo them again.
 */
#include "platform/runtime/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/device.h"
#include "platform/runtime/process.h"
#include "platform/testsupport/AtomicWriteTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace registry_test {

// gtest builds a new fixture object for each TEST_F, so no test sees keys left by another. Tests
// that need existing keys must create them themselves.
class RegistryTest : public ::testing::Test {
protected:
    std::string RegistryFile() const { return m_folder.path() + "/.platform/registry"; }

    // Opens or creates path below root and hands the handle to the caller, who must close it. The
    // check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value,
    // so a failure is recorded and the test goes on.
    static HKEY Create(HKEY root, const char* path) {
        HKEY h = nullptr;
        EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), (LONG)ERROR_SUCCESS)
            << path;
        return h;
    }
    // Collects the names by asking for index 0, 1, 2 and so on until a call fails. Any error ends
    // the loop, not just the end of the list, so a failure shows up as a list that is too short.
    static std::vector<std::string> SubkeyNames(HKEY h) {
        std::vector<std::string> names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            // Set again on each pass, because the call replaces the buffer size with the length of
            // the name found. Left alone, a short name would make the next, longer one fail to
            // fit.
            DWORD len = sizeof(name);
            if (RegEnumKeyEx(h, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, len);
        }
        return names;
    }

    platform::ScopedDeviceFolder m_folder{"kelp-reg"};
};

TEST_F(RegistryTest, ValuesOfEachTypeReadBackAsWritten) {
    HKEY h = Create(HKEY_LOCAL_MACHINE, "Software\\Kelp\\Values");
    // The top bit is set, so a detour through a signed or shorter number would show up as a
    // changed value.
    const DWORD number = 0xDEADBEEF;
    // A zero, a byte above 127, a newline, a quote and a backslash are the bytes most likely to be
    // damaged when binary data is kept in a line-based text file.
    const BYTE blob[] = {0, 1, 0xFF, '\n', '"', '\\'};
    struct Case {
        const char* name;
        DWORD type;
        // The lengths are given explicitly because std::string would otherwise stop at the first
        // zero: "default text" is 12 characters and is stored as 13 bytes.
        std::string data;  // as stored (text with its zero)
    };
    // The empty name is the key's default value. "Empty" and "NoData" differ on purpose: an empty
    // text still holds its zero and is 1 byte long, while the binary value has no bytes at all.
    const Case cases[] = {
        {"", REG_SZ, std::string("default text\0", 13)},
        {"Text", REG_SZ, std::string("with \"quotes\", \\ and \xC3\xA9\0", 25)},
        {"Empty", REG_SZ, std::string("\0", 1)},
        {"Lines", REG_SZ, std::string("a\r\nb\tc\0", 7)},
        {"Number", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4)},
        {"Blob", REG_BINARY, std::string(reinterpret_cast<const char*>(blob), sizeof(blob))},
        {"NoData", REG_BINARY, std::string()},
    };
    for (const Case& c : cases)
        ASSERT_EQ(RegSetValueEx(h, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                                static_cast<DWORD>(c.data.size())),
                  (LONG)ERROR_SUCCESS)
            << c.name;
    RegCloseKey(h);

    // Read back through a new handle (and so from the file).
    HKEY r = nullptr;
    // The path is spelled in other case than at creation, so this also relies on lookup ignoring
    // case.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "software\\KELP\\values", 0, KEY_READ, &r), (LONG)ERROR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD type = 0, size = 0;
        // With no buffer the call only reports type and size, which is how a caller learns how
        // much to allocate.
        ASSERT_EQ(RegQueryValueEx(r, c.name, nullptr, &type, nullptr, &size), (LONG)ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(size, c.data.size());
        // The extra byte keeps data() usable for the value without data, and makes the buffer
        // larger than needed, so the size reported below must come from the value and not from the
        // buffer.
        std::vector<BYTE> buf(size + 1, 0xAA);
        // One byte short of the value. For "Number" small is 3, the call must answer
        // ERROR_MORE_DATA, and small must then read 4, the size needed. A value of size 0 has no
        // shorter buffer, so it skips this check.
        DWORD small = size == 0 ? 0 : size - 1;
        if (size > 0) {
            EXPECT_EQ(RegQueryValueEx(r, c.name, nullptr, nullptr, buf.data(), &small), (LONG)ERROR_MORE_DATA);
            EXPECT_EQ(small, size);
        }
        DWORD big = static_cast<DWORD>(buf.size());
        ASSERT_EQ(RegQueryValueEx(r, c.name, nullptr, nullptr, buf.data(), &big), (LONG)ERROR_SUCCESS);
        EXPECT_EQ(big, size);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), big), c.data);
    }
    // A text given without its zero gets one.
    ASSERT_EQ(RegSetValueEx(r, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), (LONG)ERROR_SUCCESS);
    CString text;
    // The value was set as "Bare" and is asked for as "bare": value names ignore case, as key
    // names do.
    EXPECT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, "Software\\Kelp\\Values", "bare", &text));
    EXPECT_EQ(text, "abc");
    // A REG_DWORD is not turned into text; the helper reports failure for it.
    EXPECT_FALSE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, "Software\\Kelp\\Values", "Number", &text));

    // r was opened with KEY_READ, yet the set above and this delete are expected to succeed, so
    // the access mask given at opening does not limit a handle here.
    ASSERT_EQ(RegDeleteValue(r, "TEXT"), (LONG)ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(r, "Text", nullptr, nullptr, nullptr, nullptr), (LONG)ERROR_FILE_NOT_FOUND);
    // The second delete finds nothing, which shows that "TEXT" and "Text" named the same value.
    EXPECT_EQ(RegDeleteValue(r, "Text"), (LONG)ERROR_FILE_NOT_FOUND);
    RegCloseKey(r);

    struct stat st;
    ASSERT_EQ(::stat(RegistryFile().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Lookup ignores case, but a key keeps the spelling it was created with, and that spelling is what
// enumeration returns.
TEST_F(RegistryTest, KeysAreFoundWithoutRegardToCaseAndKeepTheirOwn) {
    DWORD disposition = 0;
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "CLSID\\{ABC}\\InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &h, &disposition),
              (LONG)ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(h);
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "clsid\\{abc}", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, &disposition),
              (LONG)ERROR_SUCCESS);
    // The path differs from the first only in case, so it must reach the existing key and not
    // create a second one beside it.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(SubkeyNames(h), std::vector<std::string>{"InprocServer32"});
    RegCloseKey(h);

    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "Clsid", 0, KEY_READ, &root), (LONG)ERROR_SUCCESS);
    // Created as "{ABC}", "beta", "Alpha" but listed as "Alpha", "beta", "{ABC}": the order is by
    // name, not by creation. The brace sorts after the letters.
    HKEY b = Create(root, "beta");
    HKEY a = Create(root, "Alpha");
    RegCloseKey(a);
    RegCloseKey(b);
    EXPECT_EQ(SubkeyNames(root), (std::vector<std::string>{"Alpha", "beta", "{ABC}"}));
    // Just enough for "beta" and its zero, and one byte too few for "Alpha".
    char name[5];
    DWORD len = sizeof(name);
    EXPECT_EQ(RegEnumKeyEx(root, 1, name, &len, nullptr, nullptr, nullptr, nullptr), (LONG)ERROR_SUCCESS);
    EXPECT_STREQ(name, "beta");
    // On success the length leaves out the zero, so "beta" gives 4. When the buffer is too small
    // it is the size needed with the zero, so "Alpha" gives 6 below.
    EXPECT_EQ(len, 4u);
    len = sizeof(name);
    EXPECT_EQ(RegEnumKeyEx(root, 0, name, &len, nullptr, nullptr, nullptr, nullptr), (LONG)ERROR_MORE_DATA);
    EXPECT_EQ(len, 6u);
    len = sizeof(name);
    // Three subkeys have the indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(RegEnumKeyEx(root, 3, name, &len, nullptr, nullptr, nullptr, nullptr), (LONG)ERROR_NO_MORE_ITEMS);
    RegCloseKey(root);

    // The hives are separate.
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, "CLSID"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CURRENT_USER, "CLSID"));
}

// A delete removes the whole subtree, where desktop Windows refuses RegDeleteKey for a key that
// still has subkeys. The handle to Leaf stays open throughout, to see what becomes of handles
// inside the removed part.
TEST_F(RegistryTest, DeletingAKeyTakesEverythingBelowIt) {
    HKEY child = Create(HKEY_CURRENT_USER, "Top\\Middle\\Leaf");
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CURRENT_USER, "Top\\Middle", "v", "x"));
    // A sibling of Middle, which must survive the delete.
    ASSERT_TRUE(platform::RegistrySetString(HKEY_CURRENT_USER, "Top\\Other", "", "kept"));
    HKEY top = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Top", 0, KEY_ALL_ACCESS, &top), (LONG)ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(top, "MIDDLE"), (LONG)ERROR_SUCCESS);
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CURRENT_USER, "Top\\Middle"));
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CURRENT_USER, "Top\\Other"));
    EXPECT_EQ(RegDeleteKey(top, "Middle"), (LONG)ERROR_FILE_NOT_FOUND);
    // An empty name would mean the key of the handle itself, and that is refused, so Top cannot be
    // deleted through its own handle.
    EXPECT_EQ(RegDeleteKey(top, ""), (LONG)ERROR_INVALID_PARAMETER);

    // A handle to a deleted key fails from then on, even when the key is made again.
    EXPECT_EQ(RegSetValueEx(child, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2), (LONG)ERROR_KEY_DELETED);
    HKEY h = nullptr;
    // Creating below a deleted key must fail too, or the new key would hang from a parent that is
    // no longer in the tree. The output handle stays null.
    EXPECT_EQ(RegCreateKeyEx(child, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), (LONG)ERROR_KEY_DELETED);
    EXPECT_EQ(h, nullptr);
    // The handle outlives its key and must still be closed. Closing works once; after that the
    // handle is unknown.
    EXPECT_EQ(RegCloseKey(child), (LONG)ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(child), (LONG)ERROR_INVALID_HANDLE);
    RegCloseKey(top);
}

TEST_F(RegistryTest, BadArgumentsAreRefused) {
    HKEY h = nullptr;
    // 256 characters in one path component are too many for a key name.
    const std::string longName(256, 'k');
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0, 0, nullptr, &h, nullptr),
              (LONG)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "a", 0, nullptr, 0, 0, nullptr, nullptr, nullptr),
              (LONG)ERROR_INVALID_PARAMETER);
    // An arbitrary number that is neither a predefined root nor a handle handed out earlier.
    EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(0x1234), "a", 0, 0, &h), (LONG)ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "does\\not\\exist", 0, 0, &h), (LONG)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    h = Create(HKEY_LOCAL_MACHINE, "a");
    const DWORD d = 1;
    // A REG_DWORD must be exactly 4 bytes long, so 3 is refused even though the pointer is good.
    EXPECT_EQ(RegSetValueEx(h, "d", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), 3), (LONG)ERROR_INVALID_PARAMETER);
    // A null pointer is refused when the length says there is data to read from it.
    EXPECT_EQ(RegSetValueEx(h, "d", 0, REG_BINARY, nullptr, 3), (LONG)ERROR_INVALID_PARAMETER);
    // 1,048,577 bytes, one more than 1 MiB.
    std::vector<BYTE> huge((1u << 20) + 1);
    EXPECT_EQ(RegSetValueEx(h, "big", 0, REG_BINARY, huge.data(), static_cast<DWORD>(huge.size())),
              (LONG)ERROR_INVALID_PARAMETER);
    BYTE buf[4];
    // A buffer without a size gives no limit for writing. Both attempts to store "d" failed, so
    // the value does not exist; the answer is still ERROR_INVALID_PARAMETER and not
    // ERROR_FILE_NOT_FOUND, so arguments are checked before the lookup.
    EXPECT_EQ(RegQueryValueEx(h, "d", nullptr, nullptr, buf, nullptr), (LONG)ERROR_INVALID_PARAMETER);
    RegCloseKey(h);
}

// Damage costs only the lines it touches: values before and after bad lines must still load, and
// the next save must leave a file without them. In the format a "key" line names a hive and a
// path, one quoted string for each part, and the "val" lines after it belong to that key.
TEST_F(RegistryTest, AnUnreadableFileKeepsWhatCanBeReadAndIsKeptOnce) {
    {
        // The file is written before the test's first registry call, so that call has to load it.
        // An ofstream creates no folders, so .platform must exist by now. The enclosing block
        // closes the stream, which flushes the text before anything reads it.
        std::ofstream f(RegistryFile(), std::ios::binary | std::ios::trunc);
        f << "kelp-registry 1\n"
          << "key HKLM \"Good\"\n"
          << "val \"a\" sz \"1\"\n"
          << "val \"broken \n"                        // unterminated quote
          << "key HKXX \"Nowhere\"\n"                 // no such hive
          << "val \"lost\" sz \"value of a bad key\"\n"
          << "key HKLM \"Good\" \"Sub\"\n"
          << "val \"n\" dword 99999999999\n"          // does not fit
          << "val \"h\" hex 3 0g\n"                   // not hex
          << "val \"b\" sz \"\\x41\\\\\"\n"
          << "garbage line\n"
          << "key HKLM";
        for (int i = 0; i < 600; ++i) f << " \"d\"";  // deeper than any key may be
        // The length is passed because the text starts with a zero byte and would otherwise be
        // taken as empty.
        f << "\n" << std::string("\0\xff\x01", 3) << "\n";
    }
    CString text;
    EXPECT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, "Good", "a", &text));
    EXPECT_EQ(text, "1");
    EXPECT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, "Good\\Sub", "b", &text));
    EXPECT_EQ(text, "A\\");
    // A key line with an unknown hive must not fall back to the hive of the line before.
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, "Nowhere"));

    ASSERT_TRUE(platform::RegistrySetString(HKEY_LOCAL_MACHINE, "Good", "c", "2"));
    // After the save, the file that could not be fully read is expected beside the new one under
    // this name.
    std::ifstream kept(m_folder.path() + "/.platform/registry.corrupt");
    EXPECT_TRUE(kept.good());
    // The value loaded from the damaged file and the one just set must both be there, so the save
    // must not start from an empty registry.
    EXPECT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, "Good", "a", &text));
    EXPECT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, "Good", "c", &text));
    // The rewritten file reads cleanly.
    std::ifstream f(RegistryFile());
    std::stringstream all;
    all << f.rdbuf();
    EXPECT_EQ(all.str().find("garbage"), std::string::npos);
}

// A save killed before its rename: another process that loads the registry meanwhile reads the old
// value and leaves the live save's temporary alone; once the writer is dead, the next process to
// load the registry removes its temporary (and those of earlier builds, named "registry.tmp.*").
TEST_F(RegistryTest, ASaveKilledBeforeItsRenameLeavesTheOldRegistryAndNoTemporary) {
    const CString key = "Software\\Kelp\\Saved";
    ASSERT_TRUE(platform::RegistrySetString(HKEY_LOCAL_MACHINE, key, "Value", "old"));
    const std::string folder = m_folder.path() + "/.platform";
    const std::string earlier = folder + "/registry.tmp.4242.7";
    // The unnamed stream is destroyed at the end of the statement, so the file is complete and
    // closed before the registry looks at the folder.
    std::ofstream(earlier) << "kelp-registry 1\n";

    // The writer tries to replace "old" with "new" and is held while its temporary exists but has
    // not yet been renamed. The lambda turns success into 0 and failure into 1.
    kelptest::StoppedWriter writer([&] { return platform::RegistrySetString(HKEY_LOCAL_MACHINE, key, "Value", "new") ? 0 : 1; });
    const std::string temporary = writer.WaitUntilStopped();
    ASSERT_FALSE(temporary.empty());
    // The temporary must be in the registry's own folder, since rename() replaces a file in one
    // step only within one file system.
    EXPECT_EQ(temporary.compare(0, folder.size() + 1, folder + "/"), 0) << temporary;

    CString value;
    platform::SetDeviceFolder(m_folder.path());  // this process starts afresh on the folder
    // This read loads the registry, and loading is what clears leftovers, so the two file checks
    // must come after it.
    ASSERT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, key, "Value", &value));
    EXPECT_EQ(value, "old");
    EXPECT_TRUE(std::ifstream(temporary).good()) << "a live save's temporary was removed";
    // The older temporary has no live writer behind it, so the same load that spares the live one
    // removes this one.
    EXPECT_FALSE(std::ifstream(earlier).good());

    // The writer has to be dead before the folder is set again: the load that follows may remove
    // the temporary only once nobody is using it.
    writer.Kill();
    platform::SetDeviceFolder(m_folder.path());
    ASSERT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, key, "Value", &value));
    EXPECT_EQ(value, "old");
    EXPECT_TRUE(kelptest::TemporariesIn(folder).empty());
    // Asks separately for names with the older prefix, in addition to the call's default just
    // above.
    EXPECT_TRUE(kelptest::TemporariesIn(folder, "registry.tmp").empty());
    // A dead writer must not block later saves.
    ASSERT_TRUE(platform::RegistrySetString(HKEY_LOCAL_MACHINE, key, "Value", "newer"));
    ASSERT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, key, "Value", &value));
    EXPECT_EQ(value, "newer");
}

// ---------------------------------------------------------------------------------------------
// Across processes

TEST_F(RegistryTest, ConcurrentWritersInManyProcessesLoseNothing) {
    constexpr int kProcesses = 4, kThreads = 3, kValues = 30;
    std::vector<HANDLE> programs;
    for (int p = 0; p < kProcesses; ++p) {
        CString name;
        name.Format("proc%d", p);
        // The "30" must match kValues, because check() below expects v0 to v29 in each program's
        // key.
        HANDLE h = platform::StartProgram("\\Windows\\kelptest_peer.exe", {"regwrite", name, "30"});
        ASSERT_NE(h, nullptr) << GetLastError();
        programs.push_back(h);
    }
    std::vector<std::thread> threads;
    // The threads start only after all programs have. A failed ASSERT in the loop above returns
    // from the test, and destroying a std::thread that was not joined would end the whole process.
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. kValues is a compile-time
        // constant and needs no capture.
        threads.emplace_back([t] {
            CString key;
            key.Format("Software\\KelpTest\\thread%d", t);
            for (int i = 0; i < kValues; ++i) {
                CString name, value;
                name.Format("v%d", i);
                value.Format("%d", i);
                EXPECT_TRUE(platform::RegistrySetString(HKEY_LOCAL_MACHINE, key, name, value));
            }
        });
    }
    for (auto& th : threads) th.join();
    for (HANDLE h : programs) {
        ASSERT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
        // Starts as a failure, so a code that was never filled in does not pass for success.
        DWORD code = 1;
        ASSERT_TRUE(GetExitCodeProcess(h, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(h);
    }
    // Runs only after all writers have finished. The ASSERT inside leaves just this lambda, so the
    // remaining keys are still checked.
    auto check = [](const CString& key) {
        for (int i = 0; i < kValues; ++i) {
            CString name, value;
            name.Format("v%d", i);
            ASSERT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, key, name, &value)) << key.GetString() << " " << i;
            EXPECT_EQ(atoi(value.GetString()), i);
        }
    };
    for (int p = 0; p < kProcesses; ++p) {
        CString key;
        key.Format("Software\\KelpTest\\proc%d", p);
        check(key);
    }
    for (int t = 0; t < kThreads; ++t) {
        CString key;
        key.Format("Software\\KelpTest\\thread%d", t);
        check(key);
    }
}

// ---------------------------------------------------------------------------------------------
// Registry scripts

TEST_F(RegistryTest, ScriptsKeepSharedParentsAndReplaceForcedKeys) {
    using Removal = platform::RegistryScriptKey::Removal;
    platform::RegistryScript script;
    script.root = HKEY_LOCAL_MACHINE;
    platform::RegistryScriptKey parent{.name = "Shared", .removal = Removal::NoRemove};
    platform::RegistryScriptKey forced{.name = "Mine", .removal = Removal::ForceRemove};
    forced.values.push_back({.name = "", .type = REG_SZ, .text = "mine"});
    forced.values.push_back({.name = "Count", .type = REG_DWORD, .number = 7});
    forced.subkeys.push_back({.name = "Child"});
    // push_back copies, so forced must have its values and subkeys by now, and parent must be
    // complete before it goes into the script. Later changes would not reach it.
    parent.subkeys.push_back(forced);
    script.keys.push_back(parent);
    script.keys.push_back({.name = "Plain", .values = {{.name = "x", .text = "1"}}});

    // Neighbour stands for another program's entry under the shared parent. Stale stands for what
    // an earlier registration left in the forced key.
    ASSERT_TRUE(platform::RegistrySetString(HKEY_LOCAL_MACHINE, "Shared\\Neighbour", "", "stays"));
    ASSERT_TRUE(platform::RegistrySetString(HKEY_LOCAL_MACHINE, "Shared\\Mine\\Stale", "", "goes"));
    ASSERT_EQ(platform::RegisterScript(script), S_OK);
    CString text;
    EXPECT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, "Shared\\Mine", "", &text));
    EXPECT_EQ(text, "mine");
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, "Shared\\Mine\\Child"));
    // The forced key was emptied first and not merged, so the old subkey is gone.
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, "Shared\\Mine\\Stale"));
    HKEY h = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Shared\\Mine", 0, KEY_READ, &h), (LONG)ERROR_SUCCESS);
    DWORD count = 0, size = 4, type = 0;
    EXPECT_EQ(RegQueryValueEx(h, "Count", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size), (LONG)ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(count, 7u);
    RegCloseKey(h);

    ASSERT_EQ(platform::UnregisterScript(script), S_OK);
    // Mine goes although its parent is marked NoRemove: the mode holds for the key that carries
    // it, not for the keys below.
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, "Shared\\Mine"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, "Plain"));
    EXPECT_TRUE(platform::RegistryGetString(HKEY_LOCAL_MACHINE, "Shared\\Neighbour", "", &text));
    EXPECT_EQ(text, "stays");
    EXPECT_EQ(platform::UnregisterScript(script), S_OK);  // nothing left to remove

    platform::RegistryScript bad;
    // A script key is a single name and not a path, so a backslash in it is refused.
    bad.keys.push_back({.name = "a\\b"});
    EXPECT_EQ(platform::RegisterScript(bad), SELFREG_E_CLASS);
}

TEST_F(RegistryTest, HostProgramScriptsInBothForms) {
    const CLSID clsid = platform::GuidLiteral("{9E0811AE-0703-4627-A6A8-9C75B8F49345}");
    const GUID appId = platform::GuidLiteral("{E755025D-C679-4C92-8CC7-EDDB35265BCB}");
    const GUID libId = platform::GuidLiteral("{F5093AC5-647F-488D-95DA-E7CE6BC9510A}");
    const CString clsidKey = "CLSID\\{9E0811AE-0703-4627-A6A8-9C75B8F49345}";
    // curVer is not set here, and the CurVer key is expected below, so it is on by default.
    platform::ComClassRegistration full{.clsid = clsid,
                                        .classText = "SensorManager Class",
                                        .progId = "kelpd.SensorManager",
                                        .programmable = true,
                                        .localServer = "\\Windows\\kelpd.exe",
                                        .appId = appId,
                                        .typeLib = libId};
    ASSERT_EQ(platform::RegisterScript(platform::MakeAppIdScript(appId, "kelpd")), S_OK);
    ASSERT_EQ(platform::RegisterScript(platform::MakeClassScript(full)), S_OK);
    ASSERT_EQ(platform::RegisterScript(platform::MakeTypeLibScript(libId, "KELPDLib", "\\Windows\\kelpd.exe")), S_OK);
    // Gives a marker text for a missing value, so that a failed comparison tells a missing value
    // from an empty one.
    auto get = [](const CString& key, const CString& value = "") {
        CString text;
        return platform::RegistryGetString(HKEY_CLASSES_ROOT, key, value, &text) ? text : CString("<missing>");
    };
    EXPECT_EQ(get("AppID\\{E755025D-C679-4C92-8CC7-EDDB35265BCB}"), "kelpd");
    // The AppID is registered twice: under its id with the name, and under the program's file name
    // with the id, so that either leads to the other.
    EXPECT_EQ(get("AppID\\kelpd.EXE", "AppID"), "{E755025D-C679-4C92-8CC7-EDDB35265BCB}");
    // The ProgID without a version points to the current one, which ends in ".1".
    EXPECT_EQ(get("kelpd.SensorManager\\CurVer"), "kelpd.SensorManager.1");
    EXPECT_EQ(get(clsidKey + "\\LocalServer32"), "\\Windows\\kelpd.exe");
    EXPECT_EQ(get(clsidKey, "AppID"), "{E755025D-C679-4C92-8CC7-EDDB35265BCB}");
    EXPECT_EQ(get(clsidKey + "\\TypeLib"), "{F5093AC5-647F-488D-95DA-E7CE6BC9510A}");
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\Programmable"));
    // Only a localServer was given, so no in-process server may be registered.
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32"));
    // The path below the library id is version 1.0, language 0 (neutral) and platform win32.
    EXPECT_EQ(get("TypeLib\\{F5093AC5-647F-488D-95DA-E7CE6BC9510A}\\1.0\\0\\win32"), "\\Windows\\kelpd.exe");

    // The older form (no CurVer, no Programmable, no TypeLib) replaces the class key.
    platform::ComClassRegistration older = full;
    older.curVer = false;
    older.programmable = false;
    // A null GUID stands for no type library, and the TypeLib subkey is left out.
    older.typeLib = GUID_NULL;
    // The full form is removed first, so that whatever is found below was written by the older
    // form.
    ASSERT_EQ(platform::UnregisterScript(platform::MakeClassScript(full)), S_OK);
    ASSERT_EQ(platform::RegisterScript(platform::MakeClassScript(older)), S_OK);
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "kelpd.SensorManager\\CurVer"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\Programmable"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\TypeLib"));
    CLSID found;
    // Goes from the ProgID back to the class id, so the entries must be usable by COM lookup as
    // well as present.
    EXPECT_EQ(CLSIDFromProgID("kelpd.SensorManager", &found), S_OK);
    EXPECT_EQ(found, clsid);

    ASSERT_EQ(platform::UnregisterScript(platform::MakeAppIdScript(appId, "kelpd")), S_OK);
    ASSERT_EQ(platform::UnregisterScript(platform::MakeClassScript(older)), S_OK);
    // The parents AppID and CLSID are shared by all classes and stay, even though the scripts' own
    // entries below them are gone.
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "AppID"));
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "AppID\\kelpd.EXE"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, "kelpd.SensorManager.1"));
}

}  // namespace registry_test
