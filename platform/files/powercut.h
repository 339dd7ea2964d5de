// A power-cut simulation for tests, in the platform's file layer.
//
// While a PowerCutRecorder is alive, every change that the platform's file calls make under its
// folder is recorded (CreateFile, WriteFile, SetEndOfFile, FlushFileBuffers, write-through handles,
// the atomic writers, CreateDirectory, RemoveDirectory, DeleteFile, MoveFile, CopyFile and the
// flash-store format), together with every flush: a flush of a file (fsync, a write-through write)
// makes its content durable, a flush of a folder (the platform's folder flush) its entries.
// Everything under the folder counts as durable when the recording starts.
//
// From the recorded run it produces the states a power cut could leave after any number of the
// recorded operations: each file keeps its durable content plus some of its unflushed writes and
// size changes, in order (all, none, or any count between), and the first one it loses may be torn
// (half of its bytes written), or, when it grows the file, leave the new size with only zeros or
// with half of its bytes and zeros; each folder keeps its durable entries plus some of its
// unflushed entry changes (creations, removals, renames), in order; a move between two folders
// is one change of both, kept or lost with the source folder's choice and made durable by a flush
// of either (as a journal keeps it). The states given for one point
// are: nothing lost; everything unflushed lost; and each single file or folder at each of its
// choices (with its torn forms) while all the others keep everything, or keep nothing.
//
// Off by default, it costs the file calls one relaxed atomic load. It records the calls of this
// process only, and one recorder may be alive at a time.
//
// Use: start a recorder on the folder, run the owner's writes (noting Operations() after each
// write the owner reports as stored), stop it, then for each state: Apply it to the folder and run
// the owner's load or recovery on it. platform/testsupport/PowerCutTestSupport.h does that loop,
// loading each distinct state once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {

// One state a power cut could leave under the recorded folder.
struct PowerCutState {
    size_t point = 0;          // the recorded operations done before the cut
    std::string description;   // what the state lost, for test messages
    std::set<std::string> folders;              // relative paths ("SD Card/Data")
    std::map<std::string, std::string> files;   // relative path -> content
    uint64_t fingerprint = 0;  // equal states have equal fingerprints (for caching load results)
    std::vector<std::string> leftAlone;  // the recorder's paths to leave alone


    // Makes the folder hold exactly this state: regular files and folders that the state lacks are
    // removed, missing ones made, differing files rewritten in place. Entries of other kinds
    // (sockets, links), the platform's lock files and the paths the recorder was told to leave
    // alone are not touched. false when something failed.
    bool Apply(const std::string& hostFolder) const;
};

class PowerCutRecorder {
public:
    // Starts recording the changes under the host folder (usually a test's device folder or a
    // volume in it); what is there now counts as durable. The paths to leave alone (relative, with
    // '/': files or folders that other processes keep, such as a stand-in's call record or the
    // simulated board's state) are neither recorded nor part of the states.
    explicit PowerCutRecorder(const std::string& hostFolder, std::vector<std::string> leaveAlone = {});
    ~PowerCutRecorder();
    PowerCutRecorder(const PowerCutRecorder&) = delete;
    PowerCutRecorder& operator=(const PowerCutRecorder&) = delete;

    // Ends the recording (also done by the destructor); the recorded run stays.
    void Stop();
    // The number of operations recorded so far: note it when the owner reports something stored.
    size_t Operations() const;
    // One line per recorded operation ("write SD Card/x.dat @0+46", "flush folder SD Card").
    std::vector<std::string> OperationLog() const;

    // The distinct states a power cut after `point` operations could leave (0..Operations()).
    // Both end the recording first, so the visitor may run the owner's code on the files.
    std::vector<PowerCutState> StatesAt(size_t point);
    // Every distinct state of every point from `from` on, in order of the points. The visitor
    // returns false to stop.
    void ForEachState(const std::function<bool(const PowerCutState&)>& visit, size_t from = 0);

    struct Run;

private:
    std::shared_ptr<Run> m_run;
};

// ---- used by the platform's file layer ----
namespace powercut {

extern std::atomic<bool> g_recording;
inline bool Recording() { return g_recording.load(std::memory_order_relaxed); }

// A file or folder was made at the host path (after the call that made it).
void NoteCreated(const std::string& hostPath);
// A second name for the file at `existing` (a hard link) was made at `added`.
void NoteLinked(const std::string& existing, const std::string& added);
// The entry at the host path is about to be removed / was renamed.
void NoteRemoved(const std::string& hostPath);
void NoteRenamed(const std::string& from, const std::string& to);
// Bytes were written at an offset of the open file, its size was set, it was flushed.
void NoteWrite(int fd, uint64_t offset, const void* data, size_t size);
void NoteResize(int fd, uint64_t size);
void NoteFileFlush(int fd);
// The folder's entries were flushed.
void NoteFolderFlush(const std::string& hostFolder);

}  // namespace powercut
}  // namespace platform
