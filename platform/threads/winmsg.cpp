/*
 * Keeps a process-wide table of message names and windows, and passes each post to the sink of its
 * window on the posting thread. The table lock covers only lookups and changes to the table; a
 * separate lock per window is held while its sink runs. Posts to one window therefore run one at a
 * time, while posts to different windows do not block each other in their sinks. A sink must not
 * post to or destroy its own window, since that would take the same non-recursive lock again.
 */
#include "platform/threads/winmsg.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

struct WindowEntry {
    platform::MessageSink sink;
    std::mutex calling;  // held while the sink runs; Destroy takes it to wait for a running post
};

struct MessageTables {
    std::mutex lock;
    std::map<std::string, UINT> names;
    std::map<HWND, std::shared_ptr<WindowEntry>> windows;
    std::uintptr_t nextWindow = 0x10000;
};

MessageTables& Tables() {
    static MessageTables tables;
    return tables;
}

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kLastRegistered = 0xFFFF;

}  // namespace

UINT RegisterWindowMessage(LPCTSTR lpString) {
    if (lpString == nullptr || *lpString == '\0') return 0;
    std::string key(lpString);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    MessageTables& t = Tables();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.names.find(key);
    if (found != t.names.end()) return found->second;
    // Names are never removed, so the table size gives the next free identifier: 0xC000 for the
    // first name, 0xC001 for the second. Known names are found above even when the range is used
    // up.
    const UINT next = kFirstRegistered + static_cast<UINT>(t.names.size());
    if (next > kLastRegistered) return 0;
    t.names.emplace(std::move(key), next);
    return next;
}

BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // The shared pointer keeps the entry alive after the table lock is released, even if the
    // window is destroyed meanwhile.
    std::shared_ptr<WindowEntry> entry;
    {
        MessageTables& t = Tables();
        std::lock_guard<std::mutex> guard(t.lock);
        auto found = t.windows.find(hWnd);
        if (found != t.windows.end()) entry = found->second;
    }
    if (!entry) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> calling(entry->calling);
    if (!entry->sink) {  // destroyed while this post waited
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return entry->sink(Msg, wParam, lParam) ? TRUE : FALSE;
}

namespace platform {

HWND CreateMessageWindow(MessageSink sink) {
    auto entry = std::make_shared<WindowEntry>();
    entry->sink = std::move(sink);
    MessageTables& t = Tables();
    std::lock_guard<std::mutex> guard(t.lock);
    HWND hWnd = reinterpret_cast<HWND>(t.nextWindow);
    // The value only grows, so a destroyed window's handle is not given to a later one: 0x10000,
    // then 0x10010.
    t.nextWindow += 0x10;
    t.windows.emplace(hWnd, std::move(entry));
    return hWnd;
}

void DestroyMessageWindow(HWND hWnd) {
    std::shared_ptr<WindowEntry> entry;
    {
        MessageTables& t = Tables();
        std::lock_guard<std::mutex> guard(t.lock);
        auto found = t.windows.find(hWnd);
        if (found == t.windows.end()) return;
        entry = found->second;
        // Erased first so that new posts find no window. A post that already holds the entry
        // either finishes before the lock below is taken or finds the sink empty afterwards.
        t.windows.erase(found);
    }
    // Waits for a post that is inside the sink, then no later post can reach it.
    std::lock_guard<std::mutex> calling(entry->calling);
    entry->sink = nullptr;
}

}  // namespace platform
