/*
 * Records what a program does to a host folder, works out which contents that folder could have
 * after a power cut at each point of the run, and can write such a state back to a folder.
 * Constructing a recorder takes a snapshot and publishes its run in a global, where the Note
 * functions append operations under one lock. Asking for states stops the recording, and from then
 * on the run is read without the lock. A Model then steps through the operations once, and at each
 * point StatesOf proposes choices of what survived, Materialise turns each into files and folders,
 * and a fingerprint drops repeats. PowerCutState::Apply works on its own: it prunes the folder
 * first and then fills it.
 */
#include "platform/files/powercut.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

// How the run is kept
// -------------------
// Files and folders are model objects with ids; the host's (device, inode) pair of each names its
// object while the recording runs, so renames and hard links need no path bookkeeping. Every
// recorded operation refers to object ids. A state is computed by replaying the operations up to
// the cut into a model where each object has its durable part (its content, its entries) and the
// list of its unflushed operations; a flush folds the list into the durable part. A state then
// chooses, for each object, how many of its unflushed operations it keeps (and how the first lost
// one of a file may be torn), and walks the folders from the root to collect the files.

namespace platform {

namespace {

// What a name in a folder points to. Two names with the same id are hard links and share one
// content, because the content is kept per id and not per name.
struct Entry {
    int id = -1;
    bool folder = false;
};
using Entries = std::map<std::string, Entry>;

// One recorded operation. The kind comes first so that Op{Op::kAdd} sets it and leaves the rest at
// their defaults. Ids that a kind does not use should stay -1: the folder flush in Model::Step
// reads folder2 of adds and removes too, and skips it when it is negative or equals folder.
struct Op {
    enum Kind { kWrite, kResize, kFileFlush, kAdd, kRemove, kRename, kFolderFlush } kind;
    int file = -1;     // kWrite, kResize, kFileFlush
    int folder = -1;   // kAdd, kRemove, kFolderFlush; the source folder of kRename
    int folder2 = -1;  // the target folder of kRename
    std::string name, name2;
    Entry entry;       // kAdd, kRename
    uint64_t offset = 0;
    uint64_t size = 0;  // kResize
    std::string bytes;  // kWrite
    std::string text;   // for the operation log
};

// The platform's lock files: opened directly, never stored data, never touched by Apply.
bool IsLockFile(const std::string& name) { return name == "files.gate" || name == "registry.lock"; }

// "/a/b" gives "/a", and "/b" gives "/" because its only slash is the first character.
std::string Parent(const std::string& host) {
    const size_t slash = host.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : host.substr(0, slash);
}

std::string Name(const std::string& host) {
    const size_t slash = host.find_last_of('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Reads to the end of the file. O_NOFOLLOW makes a symbolic link in the last component fail. After
// a read error the result is false and *out may hold a part of the content, so it must not be used
// then.
bool ReadAll(const std::string& path, std::string* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    out->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return n == 0;
        }
        out->append(buf, static_cast<size_t>(n));
    }
}

// Writes the first count bytes, which may be fewer than bytes holds: Partly uses that for torn
// writes. A gap before the offset becomes zeros, so "ab" with two bytes written at offset 4 grows
// to 6 bytes, with zeros at positions 2 and 3.
void WriteAt(std::string& content, uint64_t offset, const std::string& bytes, size_t count) {
    if (content.size() < offset + count) content.resize(offset + count, '\0');
    std::memcpy(content.data() + offset, bytes.data(), count);
}

}  // namespace

// Whether the relative path is one of the paths or below one of them.
bool IsBelowAny(const std::string& rel, const std::vector<std::string>& paths) {
    // The slash check keeps siblings with a common prefix apart: with the path "a", both "a" and
    // "a/b" match, but "ab" does not.
    for (const std::string& p : paths) {
        if (rel == p || (rel.size() > p.size() && rel.compare(0, p.size(), p) == 0 && rel[p.size()] == '/')) return true;
    }
    return false;
}

// Owned jointly by its recorder and, while it is the published run, by g_run. The initial maps are
// the starting durable parts of the model; they also gain the content of objects that are moved in
// later. An id is the position in no list, just a number handed out once.
struct PowerCutRecorder::Run {
    std::string root;
    std::vector<std::string> leaveAlone;
    bool recording = true;
    int rootId = -1;
    int nextId = 0;
    std::map<int, std::string> initialFiles;
    std::map<int, Entries> initialFolders;
    std::vector<Op> ops;
    // While recording: the objects of the host's files and folders, the entries as they are now
    // (flushed or not), and a path of each object for messages.
    std::map<std::pair<dev_t, ino_t>, int> live;
    std::map<int, Entries> current;
    std::map<int, std::string> pathOf;

    // Overwrites the map entry for the inode, so when the host reuses the inode number of a
    // deleted file, later operations go to the new object and not to the old one. Ids count up and
    // are not reused.
    int NewId(const struct stat& st, const std::string& path) {
        const int id = nextId++;
        live[{st.st_dev, st.st_ino}] = id;
        pathOf[id] = path;
        return id;
    }
    int IdOf(const struct stat& st) const {
        auto it = live.find({st.st_dev, st.st_ino});
        return it == live.end() ? -1 : it->second;
    }
    // The count check turns away -1 and ids that belong to files, since just folders have a place
    // in current. A result of -1 means the folder is not recorded, and the callers then ignore the
    // operation or treat that side as outside.
    int FolderIdOf(const std::string& host) const {
        struct stat st;
        if (::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
        const int id = IdOf(st);
        return current.count(id) ? id : -1;
    }
    // Goes by the open descriptor and not by a path, so a file is still found after it was renamed
    // or unlinked.
    int FileIdOf(int fd) const {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return IdOf(st);
    }
    // The root has an empty path, so its children get their bare names, without a leading slash.
    std::string Child(int folder, const std::string& name) const {
        const std::string& base = pathOf.at(folder);
        return base.empty() ? name : base + "/" + name;
    }

    // Takes in what is under a folder as durable.
    void Snapshot(int id, const std::string& host) {
        // This reference stays valid while the recursion below adds more folders, because std::map
        // does not move its elements.
        Entries& entries = initialFolders[id];
        // Creates the place before the folder is opened, so that FolderIdOf knows the folder even
        // when it cannot be listed.
        current[id];
        DIR* d = ::opendir(host.c_str());
        if (d == nullptr) return;
        // The names are collected and the folder closed before going deeper, so the recursion
        // holds just one folder open at a time.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && !IsLockFile(name)) names.push_back(name);
        }
        ::closedir(d);
        for (const std::string& name : names) {
            const std::string path = host + "/" + name;
            struct stat st;
            // lstat does not follow symbolic links, so a link is neither a folder nor a regular
            // file here and stays out of the snapshot.
            if (::lstat(path.c_str(), &st) != 0 || IsBelowAny(Child(id, name), leaveAlone)) continue;
            if (S_ISDIR(st.st_mode)) {
                const int child = NewId(st, Child(id, name));
                entries[name] = {child, true};
                Snapshot(child, path);
            } else if (S_ISREG(st.st_mode)) {
                std::string content;
                if (!ReadAll(path, &content)) continue;
                const int child = NewId(st, Child(id, name));
                entries[name] = {child, false};
                initialFiles[child] = std::move(content);
            }
        }
        current[id] = entries;
    }

    void Add(Op op) { ops.push_back(std::move(op)); }
};

namespace powercut {

// Changes together with g_run, under g_lock. The functions below do not rely on it: they ask
// Active() once they hold the lock.
std::atomic<bool> g_recording{false};

namespace {

// Guards g_run and the run it points to while that run records. It is not recursive, so a Note
// function must release it before it calls another one.
std::mutex g_lock;
std::shared_ptr<PowerCutRecorder::Run> g_run;

// The run that records, under g_lock; nullptr when none does.
PowerCutRecorder::Run* Active() { return g_run && g_run->recording ? g_run.get() : nullptr; }

}  // namespace

// Must be called once the object exists on the host, because its inode and type are read here. The
// new object starts empty in the model; what is written to it arrives as separate operations.
void NoteCreated(const std::string& hostPath) {
    std::lock_guard<std::mutex> g(g_lock);
    PowerCutRecorder::Run* run = Active();
    if (run == nullptr) return;
    const int folder = run->FolderIdOf(Parent(hostPath));
    struct stat st;
    const std::string name = Name(hostPath);
    if (folder < 0 || IsBelowAny(run->Child(folder, name), run->leaveAlone) || ::lstat(hostPath.c_str(), &st) != 0) return;
    Op op{Op::kAdd};
    op.folder = folder;
    op.name = name;
    op.entry = {run->NewId(st, run->Child(folder, name)), S_ISDIR(st.st_mode)};
    // Gives a new folder its empty place in current, without which FolderIdOf would reject it as
    // the parent of later entries.
    if (op.entry.folder) run->current[op.entry.id];
    run->current[folder][name] = op.entry;
    op.text = std::string(op.entry.folder ? "create folder " : "create ") + run->Child(folder, name);
    run->Add(std::move(op));
}

// Adds a second entry with the id the file already has, so later writes through either name reach
// the same content. A file that was not recorded has no id, and its link is ignored.
void NoteLinked(const std::string& existing, const std::string& added) {
    std::lock_guard<std::mutex> g(g_lock);
    PowerCutRecorder::Run* run = Active();
    if (run == nullptr) return;
    const int folder = run->FolderIdOf(Parent(added));
    struct stat st;
    if (folder < 0 || ::lstat(existing.c_str(), &st) != 0) return;
    const int id = run->IdOf(st);
    if (id < 0) return;
    Op op{Op::kAdd};
    op.folder = folder;
    op.name = Name(added);
    op.entry = {id, false};
    run->current[folder][op.name] = op.entry;
    op.text = "link " + run->Child(folder, op.name) + " to " + run->pathOf[id];
    run->Add(std::move(op));
}

// Takes away just the name. The object and its pending operations remain, since it may have other
// links, and a power cut may bring the name back.
void NoteRemoved(const std::string& hostPath) {
    std::lock_guard<std::mutex> g(g_lock);
    PowerCutRecorder::Run* run = Active();
    if (run == nullptr) return;
    const int folder = run->FolderIdOf(Parent(hostPath));
    if (folder < 0) return;
    Op op{Op::kRemove};
    op.folder = folder;
    op.name = Name(hostPath);
    run->current[folder].erase(op.name);
    op.text = "remove " + run->Child(folder, op.name);
    run->Add(std::move(op));
}

// Must be called after the host has renamed, since an object from outside is read at its new path.
// A move within the recorded folders is one kRename, a move out becomes a removal, a move in
// becomes an add, and a move wholly outside is ignored.
void NoteRenamed(const std::string& from, const std::string& to) {
    std::unique_lock<std::mutex> g(g_lock);
    PowerCutRecorder::Run* run = Active();
    if (run == nullptr) return;
    const int source = run->FolderIdOf(Parent(from));
    const int target = run->FolderIdOf(Parent(to));
    if (source < 0 && target < 0) return;
    if (target < 0) {  // moved out of the recorded folder: gone from it
        // NoteRemoved takes the same lock, so holding it here would deadlock.
        g.unlock();
        NoteRemoved(from);
        return;
    }
    Op op{Op::kRename};
    op.folder = source;
    op.folder2 = target;
    op.name = Name(from);
    op.name2 = Name(to);
    auto found = source >= 0 ? run->current[source].find(op.name) : Entries::iterator();
    // The first test must stay first: without a source folder, found is an empty iterator that
    // must not be compared. A recorded source folder that does not know the name, for example
    // because the path was left alone, is also treated as a move in.
    if (source < 0 || found == run->current[source].end()) {
        // Moved in from elsewhere: a new object with the content it has.
        struct stat st;
        if (::lstat(to.c_str(), &st) != 0) return;
        op.entry = {run->NewId(st, run->Child(target, op.name2)), S_ISDIR(st.st_mode)};
        if (op.entry.folder) {
            // What is inside goes into the initial maps and so counts as durable from the start.
            // It still shows up in a state only where the add recorded below is kept, because the
            // walk from the root finds it through that entry.
            run->Snapshot(op.entry.id, to);
        } else if (!ReadAll(to, &run->initialFiles[op.entry.id])) {
            return;
        }
        op.kind = Op::kAdd;
        op.folder = target;
        op.name = op.name2;
        run->current[target][op.name] = op.entry;
        op.text = "move in " + run->Child(target, op.name);
        run->Add(std::move(op));
        return;
    }
    op.entry = found->second;
    run->current[source].erase(found);
    run->current[target][op.name2] = op.entry;
    op.text = "rename " + run->Child(source, op.name) + " to " + run->Child(target, op.name2);
    // Later log lines then name the object by its new path.
    run->pathOf[op.entry.id] = run->Child(target, op.name2);
    run->Add(std::move(op));
}

void NoteWrite(int fd, uint64_t offset, const void* data, size_t size) {
    std::lock_guard<std::mutex> g(g_lock);
    PowerCutRecorder::Run* run = Active();
    if (run == nullptr || size == 0) return;
    const int id = run->FileIdOf(fd);
    if (id < 0) return;
    Op op{Op::kWrite};
    op.file = id;
    op.offset = offset;
    // The bytes are copied, because the states are computed long after the caller may have reused
    // its buffer.
    op.bytes.assign(static_cast<const char*>(data), size);
    op.text = "write " + run->pathOf[id] + " @" + std::to_string(offset) + "+" + std::to_string(size);
    run->Add(std::move(op));
}

void NoteResize(int fd, uint64_t size) {
    std::lock_guard<std::mutex> g(g_lock);
    PowerCutRecorder::Run* run = Active();
    if (run == nullptr) return;
    const int id = run->FileIdOf(fd);
    if (id < 0) return;
    Op op{Op::kResize};
    op.file = id;
    op.size = size;
    op.text = "set size " + run->pathOf[id] + " " + std::to_string(size);
    run->Add(std::move(op));
}

void NoteFileFlush(int fd) {
    std::lock_guard<std::mutex> g(g_lock);
    PowerCutRecorder::Run* run = Active();
    if (run == nullptr) return;
    const int id = run->FileIdOf(fd);
    if (id < 0) return;
    Op op{Op::kFileFlush};
    op.file = id;
    op.text = "flush " + run->pathOf[id];
    run->Add(std::move(op));
}

void NoteFolderFlush(const std::string& hostFolder) {
    std::lock_guard<std::mutex> g(g_lock);
    PowerCutRecorder::Run* run = Active();
    if (run == nullptr) return;
    const int id = run->FolderIdOf(hostFolder);
    if (id < 0) return;
    Op op{Op::kFolderFlush};
    op.folder = id;
    op.text = "flush folder " + (run->pathOf[id].empty() ? std::string(".") : run->pathOf[id]);
    run->Add(std::move(op));
}

}  // namespace powercut

namespace {

// The run replayed up to a point: durable parts and unflushed operations of every object.
struct Model {
    // pending holds indexes into run.ops, oldest first. Keeping k operations means applying the
    // first k of them to durable.
    struct File {
        std::string durable;
        std::vector<size_t> pending;
    };
    struct Folder {
        Entries durable;
        std::vector<size_t> pending;
    };
    const PowerCutRecorder::Run& run;
    std::map<int, File> files;
    std::map<int, Folder> folders;

    explicit Model(const PowerCutRecorder::Run& r) : run(r) {
        for (const auto& [id, content] : run.initialFiles) files[id].durable = content;
        for (const auto& [id, entries] : run.initialFolders) folders[id].durable = entries;
    }

    // Applies the part of an operation that concerns one folder, so a rename between two folders
    // needs a call for each. Within one folder both parts run, and the erase comes first so that
    // the new entry survives when both names are equal.
    static void ApplyEntryOp(const Op& op, int folder, Entries& entries) {
        switch (op.kind) {
            case Op::kAdd: entries[op.name] = op.entry; break;
            case Op::kRemove: entries.erase(op.name); break;
            case Op::kRename:
                if (folder == op.folder) entries.erase(op.name);
                if (folder == op.folder2) entries[op.name2] = op.entry;
                break;
            default: break;
        }
    }

    static void ApplyFileOp(const Op& op, std::string& content) {
        if (op.kind == Op::kWrite) WriteAt(content, op.offset, op.bytes, op.bytes.size());
        else if (op.kind == Op::kResize) content.resize(op.size, '\0');
    }

    // Must be called for index 0, 1, 2 and so on, once each, because a flush folds in just what
    // earlier steps left pending.
    void Step(size_t index) {
        const Op& op = run.ops[index];
        switch (op.kind) {
            case Op::kWrite:
            case Op::kResize: files[op.file].pending.push_back(index); break;
            // Makes the content durable but not the name. After create, write and flush of a file
            // without a flush of its folder, the state that loses every unflushed change does not
            // have the file at all. With a folder flush and no file flush, it has the file, but
            // empty.
            case Op::kFileFlush: {
                File& f = files[op.file];
                for (size_t i : f.pending) ApplyFileOp(run.ops[i], f.durable);
                f.pending.clear();
                break;
            }
            case Op::kAdd:
            case Op::kRemove:
                // Makes sure the object exists in the model. For an object that was moved in, the
                // subscript finds the initial content and leaves it as it is.
                if (op.kind == Op::kAdd) (op.entry.folder ? (void)folders[op.entry.id] : (void)files[op.entry.id]);
                folders[op.folder].pending.push_back(index);
                break;
            case Op::kRename:
                // A rename between two folders waits in both lists, so that a flush of either one
                // finds it.
                folders[op.folder].pending.push_back(index);
                if (op.folder2 != op.folder) folders[op.folder2].pending.push_back(index);
                break;
            case Op::kFolderFlush: {
                std::vector<size_t> flushed;
                // The list is taken out first, because the loop below erases from the pending
                // lists of the folders it touches, this one included.
                flushed.swap(folders[op.folder].pending);
                for (size_t i : flushed) {
                    const Op& entryOp = run.ops[i];
                    const int second = entryOp.folder2 == entryOp.folder ? -1 : entryOp.folder2;
                    for (int touched : {entryOp.folder, second}) {
                        if (touched < 0) continue;
                        Folder& f = folders[touched];
                        ApplyEntryOp(entryOp, touched, f.durable);
                        // A rename between two folders has just been folded into both, so it
                        // leaves the other list as well; otherwise a later flush there would apply
                        // it again.
                        f.pending.erase(std::remove(f.pending.begin(), f.pending.end(), i), f.pending.end());
                    }
                }
                break;
            }
        }
    }
};

// How the first lost operation of a file is left.
enum Variant { kDropped, kTorn, kGrownZeros, kGrownHalf };
// Indexed by Variant, so the order must follow the enum.
const char* const kVariantTexts[] = {"", ", the next one torn", ", the next one's size with zeros",
                                     ", the next one's size half written"};

// The content after the operation applied in the variant's way; nothing when the variant does not
// differ from dropping or applying it.
std::optional<std::string> Partly(const Op& op, std::string content, Variant variant) {
    if (op.kind == Op::kWrite) {
        const size_t n = op.bytes.size();
        const uint64_t end = op.offset + n;
        switch (variant) {
            case kTorn:
                // Half of a single byte is nothing, so there is no torn form to show.
                if (n < 2) return std::nullopt;
                WriteAt(content, op.offset, op.bytes, n / 2);
                return content;
            case kGrownZeros:
                // A write that stays within the present size does not grow the file, so the two
                // variants about growth have nothing to add. For 10 bytes written at the end of a
                // 100-byte file, torn gives 105 bytes, zeros gives 110 with the last 10 zero, and
                // half gives 110 with 5 bytes written and 5 zero.
                if (end <= content.size()) return std::nullopt;
                content.resize(end, '\0');
                return content;
            case kGrownHalf:
                if (end <= content.size() || n < 2) return std::nullopt;
                WriteAt(content, op.offset, op.bytes, n / 2);
                content.resize(end, '\0');
                return content;
            default: return std::nullopt;
        }
    }
    // Just a shrink can be torn, and it stops halfway: from 100 to 40 bytes it leaves 40 + 60 / 2
    // = 70. The + 1 asks for a difference of at least two bytes, since from 41 to 40 the halfway
    // size would be 40, the same as the finished shrink.
    if (op.kind == Op::kResize && variant == kTorn && op.size + 1 < content.size()) {
        content.resize(op.size + (content.size() - op.size) / 2);
        return content;
    }
    return std::nullopt;
}

// keep counts from the oldest unflushed operation, so the variant concerns the operation with
// index keep, the first one lost.
struct Choice {
    size_t keep = 0;
    Variant variant = kDropped;
};

// The extra round with 0xFF ends each string, so that "ab" followed by "c" does not feed the same
// bytes as "a" followed by "bc".
uint64_t Fnv(uint64_t h, const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return (h ^ 0xFF) * 1099511628211ULL;
}

// The state of a model in which every object keeps all (keepAll) or none of its unflushed
// operations, except `chosen`, which keeps what its choice says. false when a variant does not apply.
bool Materialise(const Model& model, bool keepAll, int chosen, const Choice& choice, PowerCutState* state) {
    // chosen is -1 when no object is singled out; ids start at 0, so it then matches none.
    auto keepOf = [&](int id, size_t pending) -> size_t {
        if (id == chosen) return std::min(choice.keep, pending);
        return keepAll ? pending : 0;
    };
    // A rename between two folders is judged by its place in the source folder's list, also when
    // the target folder is being built. Both sides thus get the same answer, and the rename is
    // kept or lost as a whole.
    auto keptEntryOp = [&](size_t index) {
        const Op& op = model.run.ops[index];
        const auto& owner = model.folders.at(op.folder);
        const size_t at = std::find(owner.pending.begin(), owner.pending.end(), index) - owner.pending.begin();
        return at < keepOf(op.folder, owner.pending.size());
    };
    bool variantUsed = false;
    std::vector<std::pair<int, std::string>> walk{{model.run.rootId, std::string()}};
    std::set<int> seen;
    while (!walk.empty()) {
        const auto [id, path] = walk.back();
        walk.pop_back();
        // A folder is opened up once, even if two entries of the state lead to it, which also
        // guarantees that the walk ends.
        if (!seen.insert(id).second) continue;
        auto folder = model.folders.find(id);
        if (folder == model.folders.end()) continue;
        Entries entries = folder->second.durable;
        for (size_t i : folder->second.pending)
            if (keptEntryOp(i)) Model::ApplyEntryOp(model.run.ops[i], id, entries);
        for (const auto& [name, entry] : entries) {
            const std::string child = path.empty() ? name : path + "/" + name;
            if (entry.folder) {
                state->folders.insert(child);
                walk.push_back({entry.id, child});
                continue;
            }
            auto file = model.files.find(entry.id);
            std::string content = file == model.files.end() ? std::string() : file->second.durable;
            if (file != model.files.end()) {
                const auto& pending = file->second.pending;
                const size_t keep = keepOf(entry.id, pending.size());
                for (size_t k = 0; k < keep; ++k) Model::ApplyFileOp(model.run.ops[pending[k]], content);
                if (entry.id == chosen && choice.variant != kDropped) {
                    // With everything kept there is no lost operation left to apply in part.
                    if (keep >= pending.size()) return false;
                    auto partly = Partly(model.run.ops[pending[keep]], content, choice.variant);
                    if (!partly) return false;
                    content = std::move(*partly);
                    variantUsed = true;
                }
            }
            state->files[child] = std::move(content);
        }
    }
    // The chosen file was not reached from the root, for example because its entry is lost in this
    // state, so the variant would change nothing.
    if (choice.variant != kDropped && !variantUsed) return false;
    uint64_t h = 14695981039346656037ULL;
    // The "d" and "f" prefixes keep a folder and a file of the same path from hashing alike.
    for (const std::string& f : state->folders) h = Fnv(h, "d" + f);
    for (const auto& [path, content] : state->files) h = Fnv(Fnv(h, "f" + path), content);
    state->fingerprint = h;
    return true;
}

// Every distinct state of the model at the point.
std::vector<PowerCutState> StatesOf(const Model& model, size_t point) {
    const PowerCutRecorder::Run& run = model.run;
    std::string where = "power cut after " + std::to_string(point) + " operations";
    if (point > 0) where += " (last: " + run.ops[point - 1].text + ")";
    std::vector<PowerCutState> states;
    // Holds fingerprints of this point alone, so the same state can come up again at another
    // point.
    std::set<uint64_t> seen;
    auto add = [&](bool keepAll, int chosen, const Choice& choice, const std::string& what) {
        PowerCutState state;
        if (!Materialise(model, keepAll, chosen, choice, &state) || !seen.insert(state.fingerprint).second) return;
        state.point = point;
        state.description = where + ": " + what;
        state.leftAlone = run.leaveAlone;
        states.push_back(std::move(state));
    };
    add(true, -1, {}, "nothing lost");
    add(false, -1, {}, "every unflushed change lost");
    // Varies one object at a time while all the others stand at one of the two extremes, so the
    // number of candidates grows with the sum of the pending operations and not with their
    // product. A file with 2 pending writes gives 4 variants each for keeping 0 and 1, and one for
    // keeping 2: 9 candidates per extreme, 18 in all, before repeats are dropped.
    for (bool keepAll : {true, false}) {
        const std::string others = keepAll ? "; the rest keeps everything" : "; the rest loses everything unflushed";
        for (const auto& [id, file] : model.files) {
            const size_t n = file.pending.size();
            for (size_t keep = 0; n > 0 && keep <= n; ++keep) {
                for (Variant v : {kDropped, kTorn, kGrownZeros, kGrownHalf}) {
                    if (v != kDropped && keep == n) continue;
                    const std::string what = run.pathOf.at(id) + " keeps " + std::to_string(keep) + " of its " +
                                             std::to_string(n) + " unflushed changes" + kVariantTexts[v];
                    add(keepAll, id, {keep, v}, what + others);
                }
            }
        }
        for (const auto& [id, folder] : model.folders) {
            const size_t n = folder.pending.size();
            for (size_t keep = 0; n > 0 && keep <= n; ++keep) {
                const std::string name = run.pathOf.at(id).empty() ? std::string(".") : run.pathOf.at(id);
                add(keepAll, id, {keep, kDropped},
                    "folder " + name + " keeps " + std::to_string(keep) + " of its " + std::to_string(n) +
                        " unflushed entry changes" + others);
            }
        }
    }
    return states;
}

bool RemoveTree(const std::string& host) {
    std::error_code ec;
    std::filesystem::remove_all(host, ec);
    return !ec;
}

// Removes what the state lacks under one folder of the host.
bool Prune(const PowerCutState& state, const std::string& host, const std::string& rel) {
    if (IsBelowAny(rel, state.leftAlone)) return true;
    DIR* d = ::opendir(host.c_str());
    if (d == nullptr) return false;
    // The names are read in full before anything is deleted, so the listing does not run over a
    // folder that is changing.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    bool ok = true;
    for (const std::string& name : names) {
        const std::string path = host + "/" + name;
        const std::string child = rel.empty() ? name : rel + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || IsBelowAny(child, state.leftAlone)) continue;
        if (S_ISDIR(st.st_mode)) {
            // A folder standing where the state has a file is not in folders and is removed whole,
            // which clears the path for Apply. The call comes before "&& ok" so that it runs even
            // after an earlier failure.
            if (state.folders.count(child)) ok = Prune(state, path, child) && ok;
            else ok = RemoveTree(path) && ok;
        } else if (S_ISREG(st.st_mode) && !state.files.count(child) && !IsLockFile(name)) {
            ok = ::unlink(path.c_str()) == 0 && ok;
        }
    }
    return ok;
}

}  // namespace

// Pruning must come first, since it clears away files and folders that stand where the state wants
// the other kind. A failure is remembered but does not end the work, so false can mean a partly
// applied state.
bool PowerCutState::Apply(const std::string& hostFolder) const {
    bool ok = Prune(*this, hostFolder, std::string());
    for (const std::string& folder : folders) {  // in order: a parent before its children
        const std::string path = hostFolder + "/" + folder;
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) ok = false;
    }
    for (const auto& [rel, content] : files) {
        const std::string path = hostFolder + "/" + rel;
        std::string old;
        // A file that already has the right content is not opened for writing, which leaves its
        // times and mode alone.
        if (ReadAll(path, &old) && old == content) continue;
        struct stat st;
        // Without the owner's write bit the open below can fail. The result is not checked here,
        // as a failure would show up in that open.
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            ok = false;
            continue;
        }
        size_t done = 0;
        while (done < content.size()) {
            // write may take fewer bytes than asked, so the loop goes on from where it stopped.
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done != content.size()) ok = false;
        ::close(fd);
    }
    return ok;
}

PowerCutRecorder::PowerCutRecorder(const std::string& hostFolder, std::vector<std::string> leaveAlone)
    : m_run(std::make_shared<Run>()) {
    std::string root = hostFolder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    m_run->root = root;
    m_run->leaveAlone = std::move(leaveAlone);
    struct stat st;
    // If the path is not a folder, rootId stays -1 and ForEachState visits nothing.
    if (::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        m_run->rootId = m_run->NewId(st, std::string());
        m_run->Snapshot(m_run->rootId, root);
    }
    // The snapshot above is taken before the run is published. Changes made to the folder until
    // then are not recorded as operations, so it should be at rest while a recorder is
    // constructed. Publishing replaces the run of an earlier recorder, which gets no further
    // operations.
    std::lock_guard<std::mutex> g(powercut::g_lock);
    powercut::g_run = m_run;
    powercut::g_recording.store(true);
}

PowerCutRecorder::~PowerCutRecorder() { Stop(); }

// May be called more than once; the destructor and ForEachState call it too. The comparison keeps
// an older recorder from switching off a newer one that has taken its place.
void PowerCutRecorder::Stop() {
    std::lock_guard<std::mutex> g(powercut::g_lock);
    m_run->recording = false;
    if (powercut::g_run == m_run) {
        powercut::g_run.reset();
        powercut::g_recording.store(false);
    }
}

size_t PowerCutRecorder::Operations() const {
    std::lock_guard<std::mutex> g(powercut::g_lock);
    return m_run->ops.size();
}

std::vector<std::string> PowerCutRecorder::OperationLog() const {
    std::lock_guard<std::mutex> g(powercut::g_lock);
    std::vector<std::string> lines;
    for (const Op& op : m_run->ops) lines.push_back(op.text);
    return lines;
}

// Ends the recording, as ForEachState does. The visitor returns false at the first state of a
// later point, which stops the walk there; a point beyond the number of operations gives an empty
// list.
std::vector<PowerCutState> PowerCutRecorder::StatesAt(size_t point) {
    std::vector<PowerCutState> states;
    ForEachState(
        [&](const PowerCutState& state) {
            if (state.point != point) return false;
            states.push_back(state);
            return true;
        },
        point);
    return states;
}

void PowerCutRecorder::ForEachState(const std::function<bool(const PowerCutState&)>& visit, size_t from) {
    Stop();  // the run no longer changes: no lock is needed, and the visitor may use the files
    const Run& run = *m_run;
    if (run.rootId < 0) return;
    Model model(run);
    // With n operations there are n + 1 points, from before the first to after the last. Points
    // before from are still stepped through, because the model at a point depends on all the
    // operations before it. The states are built point by point, so just one point's states are in
    // memory at a time.
    for (size_t point = 0; point <= run.ops.size(); ++point) {
        if (point >= from) {
            for (const PowerCutState& state : StatesOf(model, point))
                if (!visit(state)) return;
        }
        if (point < run.ops.size()) model.Step(point);
    }
}

}  // namespace platform
