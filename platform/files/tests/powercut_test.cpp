// The power-cut simulation: what it records of the file calls and the states it gives for them,
// and the durability the file calls give (a new folder, an atomic write, a move) seen through it.
#include "platform/files/powercut.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/files/files.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace powercut_test {

using platform::PowerCutRecorder;
using platform::PowerCutState;

// Takes a host path, not a device path. A file that can't be opened reads as an empty string, so
// this helper can't tell a missing file from an empty one; the tests use it where they expect some
// content.
std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a file is in a state: its content, or "<absent>".
std::string FileIn(const PowerCutState& state, const std::string& path) {
    // The keys are paths relative to the recorded folder, with forward slashes, such as
    // "Data/S1/d.bin".
    auto it = state.files.find(path);
    return it == state.files.end() ? std::string("<absent>") : it->second;
}

// Every content the file has in the states of the points from..to.
std::set<std::string> ContentsOf(PowerCutRecorder& recorder, const std::string& path, size_t from, size_t to) {
    // A set, because several states of one point can show the same content, and the tests ask
    // which contents are possible, not how often they come up.
    std::set<std::string> contents;
    recorder.ForEachState(
        [&](const PowerCutState& state) {
            // Returning false ends the walk. This relies on states coming in rising order of
            // point, so the first one past the range means that none inside it is left.
            if (state.point > to) return false;
            contents.insert(FileIn(state, path));
            return true;
        },
        from);
    return contents;
}

// Writes at the handle's current position, which is the end only if the caller put it there. A
// newly opened handle starts at 0.
BOOL Append(HANDLE h, const std::string& bytes) {
    DWORD done = 0;
    return WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

class PowerCutTest : public ::testing::Test {
protected:
    // Must stay declared before m_sd, whose initializer calls path(). The device path "\\SD Card"
    // and the host path m_sd name the same folder, so tests can act through either.
    platform::ScopedDeviceFolder m_device{"kelp-powercut"};
    const std::string m_sd = m_device.path() + "/SD Card";
};

TEST_F(PowerCutTest, UnflushedWritesAreDroppedTornOrGrownWithZerosAndFlushedOnesStay) {
    PowerCutRecorder recorder(m_sd);
    HANDLE h = CreateFile("\\SD Card\\a.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Makes the new folder entry durable before any data is written. Without it, "<absent>" would
    // stay possible in all the later sets.
    ASSERT_TRUE(platform::FlushHostFolder(m_sd));
    ASSERT_TRUE(Append(h, "ABCD"));
    // A count of operations doubles as a point: the states of point n are those possible after the
    // first n operations. Here written is 3 (create, folder flush, write), flushed is 4 and end is
    // 5.
    const size_t written = recorder.Operations();
    ASSERT_TRUE(FlushFileBuffers(h));
    const size_t flushed = recorder.Operations();
    ASSERT_TRUE(Append(h, "EF"));
    // Closing adds no operation and flushes nothing, so "EF" is still at risk at the end.
    CloseHandle(h);
    const size_t end = recorder.Operations();

    EXPECT_EQ(recorder.OperationLog(),
              (std::vector<std::string>{"create a.bin", "flush folder .", "write a.bin @0+4", "flush a.bin",
                                        "write a.bin @4+2"}));
    // Before its creation is flushed, the file may be missing.
    EXPECT_EQ(ContentsOf(recorder, "a.bin", 1, 1), (std::set<std::string>{"<absent>", ""}));
    // After the write: dropped, torn, the size with zeros, half written and zeros, or whole.
    EXPECT_EQ(ContentsOf(recorder, "a.bin", written, written),
              (std::set<std::string>{"", "AB", std::string(4, '\0'), std::string("AB\0\0", 4), "ABCD"}));
    // Flushed bytes stay; the unflushed append may be lost or torn, and the states never show the
    // file without what was flushed.
    EXPECT_EQ(ContentsOf(recorder, "a.bin", flushed, end),
              (std::set<std::string>{"ABCD", "ABCDE", std::string("ABCD\0\0", 6), std::string("ABCDE\0", 6), "ABCDEF"}));
}

TEST_F(PowerCutTest, AWriteThroughHandleIsFlushedByEveryWriteAndASizeCutCanBeLost) {
    // Written before the recorder starts, so these ten bytes are the durable starting content and
    // not part of the log.
    ASSERT_TRUE(platform::WriteHostFileAtomically(m_sd + "/b.bin", "0123456789", 10, 0644));
    PowerCutRecorder recorder(m_sd);
    HANDLE h = CreateFile("\\SD Card\\b.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    // Cuts the file at the handle's position, 2, and leaves the position there, so the next write
    // is logged as @2+2.
    ASSERT_TRUE(SetEndOfFile(h));
    const size_t cut = recorder.Operations();
    ASSERT_TRUE(Append(h, "xy"));
    const size_t appended = recorder.Operations();
    CloseHandle(h);
    // One write through this handle makes two operations, the write and its flush, so appended is
    // 3 while cut is 1.
    EXPECT_EQ(recorder.OperationLog(), (std::vector<std::string>{"set size b.bin 2", "write b.bin @2+2", "flush b.bin"}));
    // The size change was not flushed by itself: it may be lost or half done until the next write
    // is flushed.
    EXPECT_EQ(ContentsOf(recorder, "b.bin", cut, cut), (std::set<std::string>{"0123456789", "012345", "01"}));
    // A single possible content shows that the flush after the write also settles the earlier size
    // cut, not just the two new bytes.
    EXPECT_EQ(ContentsOf(recorder, "b.bin", appended, appended), (std::set<std::string>{"01xy"}));
}

TEST_F(PowerCutTest, ANewFolderIsFlushedIntoItsParentSoNothingFlushedIntoItIsLost) {
    PowerCutRecorder recorder(m_sd);
    ASSERT_TRUE(CreateDirectory("\\SD Card\\Data", nullptr));
    ASSERT_TRUE(CreateDirectory("\\SD Card\\Data\\S1", nullptr));
    const size_t made = recorder.Operations();
    ASSERT_TRUE(platform::CreateFileAtomically("\\SD Card\\Data\\S1\\d.bin", "head", 4));
    const size_t stored = recorder.Operations();
    HANDLE h = CreateFile("\\SD Card\\Data\\S1\\d.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Moves to offset 4, behind "head". Without this the write would start at 0 and replace it.
    ASSERT_NE(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    ASSERT_TRUE(Append(h, "rec1"));
    const size_t appended = recorder.Operations();
    CloseHandle(h);

    // Walks the states from point 0. Each check applies from the point at which its call had
    // returned, since earlier states may still lack the result.
    recorder.ForEachState([&](const PowerCutState& state) {
        if (state.point >= made) {
            EXPECT_TRUE(state.folders.count("Data/S1")) << state.description;
        }
        if (state.point >= stored) {
            // Only the first four bytes are compared, because the append may be lost or torn until
            // appended. A missing file fails too, as "<absent>" starts with "<abs".
            EXPECT_EQ(FileIn(state, "Data/S1/d.bin").substr(0, 4), "head") << state.description;
        }
        if (state.point >= appended) {
            EXPECT_EQ(FileIn(state, "Data/S1/d.bin"), "headrec1") << state.description;
        }
        // Stops at the first failing state, so one fault doesn't print a message for every state
        // after it.
        return !HasFailure();
    });
}

TEST_F(PowerCutTest, AFolderMadeWithoutTheFlushLosesWhatWasFlushedIntoIt) {
    // The fault the folder flush mends: a folder whose entry never reached the medium takes its
    // flushed files with it.
    PowerCutRecorder recorder(m_sd);
    // Calls the host directly, so the parent folder is not flushed as CreateDirectory would do.
    // NoteCreated then tells the recorder about the folder, which it would not otherwise learn of.
    ASSERT_EQ(::mkdir((m_sd + "/S2").c_str(), 0777), 0);
    platform::powercut::NoteCreated(m_sd + "/S2");
    ASSERT_TRUE(platform::CreateFileAtomically("\\SD Card\\S2\\d.bin", "head", 4));
    const size_t stored = recorder.Operations();
    bool lost = false;
    recorder.ForEachState(
        [&](const PowerCutState& state) {
            // One state without the file is enough, as the test shows that the loss is possible,
            // not that it is certain.
            lost = lost || FileIn(state, "S2/d.bin") == "<absent>";
            return true;
        },
        stored);
    EXPECT_TRUE(lost);
}

TEST_F(PowerCutTest, AnAtomicWriteLeavesTheOldOrTheNewContentAndOnlyTheNewOnceItReturns) {
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\c.txt", "old", 3));
    PowerCutRecorder recorder(m_sd);
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\c.txt", "new!", 4));
    const size_t done = recorder.Operations();
    // Equality demands more than the absence of torn content: both texts must occur before the
    // last operation, and neither "<absent>" nor an empty file may.
    EXPECT_EQ(ContentsOf(recorder, "c.txt", 0, done - 1), (std::set<std::string>{"old", "new!"}));
    EXPECT_EQ(ContentsOf(recorder, "c.txt", done, done), (std::set<std::string>{"new!"}));
    // The temporary may be left behind until the folder is flushed, never after the call returns.
    recorder.ForEachState(
        [&](const PowerCutState& state) {
            // Exactly one file means that c.txt stands alone, with no temporary beside it.
            EXPECT_EQ(state.files.size(), 1u) << state.description;
            return !HasFailure();
        },
        done);
}

TEST_F(PowerCutTest, AMoveKeepsTheEntryUnderOneOfItsNamesAndAnUnflushedDeleteCanBeUndone) {
    ASSERT_TRUE(CreateDirectory("\\SD Card\\From", nullptr));
    ASSERT_TRUE(CreateDirectory("\\SD Card\\To", nullptr));
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\From\\m.txt", "moved", 5));
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\gone.txt", "gone", 4));
    PowerCutRecorder recorder(m_sd);
    ASSERT_TRUE(MoveFile("\\SD Card\\From\\m.txt", "\\SD Card\\To\\m.txt"));
    const size_t moved = recorder.Operations();
    ASSERT_TRUE(DeleteFile("\\SD Card\\gone.txt"));
    bool undone = false;
    recorder.ForEachState([&](const PowerCutState& state) {
        const bool atOld = FileIn(state, "From/m.txt") == "moved";
        const bool atNew = FileIn(state, "To/m.txt") == "moved";
        // Both names may hold the file for a while during the move; what must not happen is that
        // neither does.
        EXPECT_TRUE(atOld || atNew) << state.description;
        if (state.point >= moved) {
            EXPECT_TRUE(atNew && !atOld) << state.description;
        }
        // Only points after the delete count. At moved itself gone.txt is still there, which would
        // prove nothing.
        undone = undone || (state.point > moved && FileIn(state, "gone.txt") == "gone");
        return !HasFailure();
    });
    EXPECT_TRUE(undone);
}

TEST_F(PowerCutTest, AStateAppliedToTheFolderReplacesWhatDiffersAndLeavesTheRest) {
    ASSERT_TRUE(CreateDirectory("\\SD Card\\Keep", nullptr));
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\Keep\\k.txt", "kept", 4));
    ASSERT_TRUE(CreateDirectory("\\SD Card\\Other", nullptr));
    // The second argument names folders that the recorder leaves out: their files don't appear in
    // its states, and Apply doesn't touch them.
    PowerCutRecorder recorder(m_sd, {"Other"});
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\Other\\o.txt", "theirs", 6));  // left alone
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\Keep\\k.txt", "changed", 7));
    ASSERT_TRUE(CreateDirectory("\\SD Card\\New", nullptr));
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\New\\n.txt", "new", 3));
    ASSERT_EQ(::symlink("Keep", (m_sd + "/link").c_str()), 0);  // not a regular file: left alone
    const std::vector<PowerCutState> first = recorder.StatesAt(0);
    ASSERT_EQ(first.size(), 1u) << "everything was durable at the start";
    EXPECT_EQ(first[0].files, (std::map<std::string, std::string>{{"Keep/k.txt", "kept"}}));
    // Puts the live folder back to the start: k.txt returns to "kept" and New, which the state
    // doesn't know, is removed.
    ASSERT_TRUE(first[0].Apply(m_sd));
    EXPECT_EQ(ReadHost(m_sd + "/Keep/k.txt"), "kept");
    EXPECT_FALSE(std::filesystem::exists(m_sd + "/New"));
    EXPECT_TRUE(std::filesystem::is_symlink(m_sd + "/link"));
    EXPECT_EQ(ReadHost(m_sd + "/Other/o.txt"), "theirs");

    // Apply's own changes must not enter the recording, or this last state would show "kept"
    // instead of "changed".
    const std::vector<PowerCutState> last = recorder.StatesAt(recorder.Operations());
    ASSERT_EQ(last.size(), 1u) << "everything was flushed at the end";
    ASSERT_TRUE(last[0].Apply(m_sd));
    EXPECT_EQ(ReadHost(m_sd + "/Keep/k.txt"), "changed");
    EXPECT_EQ(ReadHost(m_sd + "/New/n.txt"), "new");
}

TEST_F(PowerCutTest, NothingIsRecordedOutsideTheFolderNorAfterTheRecorderStops) {
    PowerCutRecorder recorder(m_sd);
    // These device paths lie outside m_sd, the only folder this recorder watches.
    ASSERT_TRUE(platform::WriteFileAtomically("\\S-Flash\\x.txt", "x", 1));
    ASSERT_TRUE(CreateDirectory("\\Windows\\Sub", nullptr));
    EXPECT_EQ(recorder.Operations(), 0u);
    recorder.Stop();
    EXPECT_FALSE(platform::powercut::Recording());
    ASSERT_TRUE(platform::WriteFileAtomically("\\SD Card\\y.txt", "y", 1));
    // The count can still be read after Stop, and the write to a watched path no longer raises it.
    EXPECT_EQ(recorder.Operations(), 0u);
}

}  // namespace powercut_test
