// The launcher's favourites: the programs last started from the "\Windows" view, newest first, at
// most nine, kept in the registry under HKEY_CURRENT_USER "Software\Brimvold\launcher" ("Count")
// and its subkeys "0" to "8" ("Path": the folder with its closing backslash, "Name": the file name
// without ".exe"). Only the launcher reads and writes them.
#pragma once

#include <vector>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

namespace launcher {

constexpr const char* kFavouritesKey = "Software\\Brimvold\\launcher";
constexpr int kMaxFavourites = 9;
// A value is taken only when its stored size (with the closing zero) is below this.
constexpr DWORD kMaxValueBytes = 255;

struct CFavourites {
    std::vector<CString> paths;  // folders, "\Windows\"
    std::vector<CString> names;  // file names without ".exe"
    int GetCount() const { return static_cast<int>(names.size()); }
    // The program's device path: folder + name + ".exe".
    CString ProgramPath(int index) const;
};

// TRUE when folder and name can make a program path: a folder that starts and ends with a
// backslash, a name that holds no folder separator, neither is "." or "..", no control characters,
// both below 255 bytes.
BOOL IsSoundFavourite(const CString& folder, const CString& name);

// Reads the favourites. An entry whose "Path" or "Name" is missing, not text, too long or not a
// sound program path is left out (one error-log line each); a count above nine reads nine. FALSE
// when there are none (no "Count", 0, or no entry could be read).
BOOL LoadFavourites(CFavourites& favourites);

// A program started from the "\Windows" view: a name not among the favourites (exact,
// case-sensitive) goes first with its folder; the tenth is dropped. A name already there keeps its
// place.
void AddFavourite(CFavourites& favourites, const CString& folder, const CString& name);

// Writes "Count" and every entry; FALSE when a registry write failed (nothing is shown).
BOOL StoreFavourites(const CFavourites& favourites);

}  // namespace launcher
