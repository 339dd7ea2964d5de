/*
 * Moves a short list of programs between the registry and two parallel vectors, where a folder and
 * its name share one index. Loading checks each stored entry and closes the gap a rejected one
 * leaves, so an index in memory can differ from the subkey number it came from. Adding changes the
 * vectors alone; the registry follows when the caller stores the list, which writes the count and
 * then each entry under its present index. Program paths are not kept but put together on request.
 */
#include "tools/launcher/Favourites.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/ErrorLog.h"
#include "platform/runtime/registry.h"

namespace launcher {

namespace {

// An open registry key, closed when it goes.
class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    // A copy would hold the same handle, and both destructors would close it.
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    // Creates the key when it is absent, so loading can leave an empty key behind. Call it once
    // per object: a second call would overwrite m_key without closing the first key.
    LONG Create(const CString& path) {
        return RegCreateKeyEx(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                              &m_key, nullptr);
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

CString EntryKey(int index) {
    CString key;
    key.Format("%s\\%d", kFavouritesKey, index);
    return key;
}

// A text value below kMaxValueBytes stored bytes; FALSE for a missing, overlong or non-text one.
BOOL ReadText(HKEY key, const char* valueName, CString& text) {
    char buffer[kMaxValueBytes] = {};
    DWORD type = 0;
    DWORD size = sizeof(buffer);
    if (RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS)
        return FALSE;
    // The size counts the closing zero, so the longest text taken is 253 characters.
    if (type != REG_SZ || size >= kMaxValueBytes) return FALSE;
    // Stored text need not end in a zero, so the search for one stops at size; what follows an
    // embedded zero is dropped.
    text = CString(std::string(buffer, strnlen(buffer, size)).c_str());
    return TRUE;
}

BOOL WriteText(HKEY key, const char* valueName, const CString& text) {
    return RegSetValueEx(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                         static_cast<DWORD>(text.str().size() + 1)) == ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

// Without the cast a UTF-8 byte such as 0xC3 would be negative where char is signed, and pass for
// a control character.
bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

void LogLeftOut(int index) {
    CErrorLog log("launcher", "CLauncherDlg");
    if (!log.Open()) return;
    CString text;
    text.Format("Favourite %d left out: its Path or Name cannot be read or names no program", index);
    log.LogWarning("BOOL LoadFavourites(CFavourites&)", "Registry", text);
}

}  // namespace

CString CFavourites::ProgramPath(int index) const {
    if (index < 0 || index >= GetCount()) return CString();
    return paths[static_cast<size_t>(index)] + names[static_cast<size_t>(index)] + ".exe";
}

BOOL IsSoundFavourite(const CString& folder, const CString& name) {
    const std::string& f = folder.str();
    const std::string& n = name.str();
    if (f.empty() || n.empty() || f.size() >= kMaxValueBytes || n.size() >= kMaxValueBytes) return FALSE;
    if (f.front() != '\\' || f.back() != '\\') return FALSE;
    if (HasControlCharacter(f) || HasControlCharacter(n)) return FALSE;
    // Appended to the folder, a name such as "..\..\bin\sh" would lead out of it.
    if (n.find_first_of("\\/") != std::string::npos || n == "." || n == "..") return FALSE;
    // No step out of a folder: ".." never appears as a folder name of the path.
    size_t start = 0;
    while (start < f.size()) {
        size_t end = f.find_first_of("\\/", start);
        if (end == std::string::npos) end = f.size();
        // Whole pieces are compared: "\Windows\..\" splits into "", "Windows" and "..", and the
        // third refuses it, while a folder named "..a" passes.
        if (f.compare(start, end - start, "..") == 0) return FALSE;
        start = end + 1;
    }
    return TRUE;
}

BOOL LoadFavourites(CFavourites& favourites) {
    CRegKey root;
    if (root.Create(kFavouritesKey) != ERROR_SUCCESS) return FALSE;
    DWORD count = 0, type = 0, size = sizeof(count);
    if (RegQueryValueEx(root.Get(), "Count", nullptr, &type, reinterpret_cast<LPBYTE>(&count), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(count) || count == 0)
        return FALSE;
    // Only nine are ever written; a larger count would make the start-up read the registry file
    // billions of times.
    const int toRead = static_cast<int>(std::min<DWORD>(count, kMaxFavourites));
    // A FALSE returned before this point leaves the caller's list as it was; one returned after it
    // comes with an empty list.
    favourites.paths.clear();
    favourites.names.clear();
    for (int i = 0; i < toRead; ++i) {
        CRegKey entry;
        CString path, name;
        if (entry.Create(EntryKey(i)) != ERROR_SUCCESS || !ReadText(entry.Get(), "Path", path) ||
            !ReadText(entry.Get(), "Name", name) || !IsSoundFavourite(path, name)) {
            LogLeftOut(i);
            continue;
        }
        favourites.paths.push_back(path);
        favourites.names.push_back(name);
    }
    return favourites.GetCount() > 0 ? TRUE : FALSE;
}

void AddFavourite(CFavourites& favourites, const CString& folder, const CString& name) {
    // The folder is not compared: a known name keeps its old folder even when another is passed.
    if (std::find(favourites.names.begin(), favourites.names.end(), name) != favourites.names.end()) return;
    favourites.paths.insert(favourites.paths.begin(), folder);
    favourites.names.insert(favourites.names.begin(), name);
    if (favourites.GetCount() > kMaxFavourites) {
        favourites.paths.erase(favourites.paths.begin() + kMaxFavourites);
        favourites.names.erase(favourites.names.begin() + kMaxFavourites);
    }
}

BOOL StoreFavourites(const CFavourites& favourites) {
    CRegKey root;
    if (root.Create(kFavouritesKey) != ERROR_SUCCESS) return FALSE;
    const DWORD count = static_cast<DWORD>(favourites.GetCount());
    BOOL written = RegSetValueEx(root.Get(), "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                                 sizeof(count)) == ERROR_SUCCESS;
    // Subkeys beyond the new count stay in the registry; loading stops at "Count" and does not
    // reach them.
    for (int i = 0; i < favourites.GetCount(); ++i) {
        CRegKey entry;
        if (entry.Create(EntryKey(i)) != ERROR_SUCCESS) {
            written = FALSE;
            continue;
        }
        // &= does not short-circuit, so "Name" is still written after "Path" has failed.
        written &= WriteText(entry.Get(), "Path", favourites.paths[static_cast<size_t>(i)]);
        written &= WriteText(entry.Get(), "Name", favourites.names[static_cast<size_t>(i)]);
    }
    return written;
}

}  // namespace launcher
