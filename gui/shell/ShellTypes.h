// The small vocabulary of the shell's windows: colours, system colours, icons, key codes and dialog
// results, as the panels are written in them. Icons are pictures drawn by the shell (Resources.h).
#pragma once

#include <QColor>
#include <QPixmap>

#include "platform/types/wintypes.h"
#include "platform/threads/winmsg.h"

typedef DWORD COLORREF;  // 0x00BBGGRR
#define RGB(r, g, b) \
    (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                           (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))

#define COLOR_WINDOWTEXT 8
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15

#define IDOK 1
#define IDCANCEL 2

#define WM_DESTROY 0x0002u
#define WM_TIMER 0x0113u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u

#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_X 0x58

// An icon: a picture of its own size with a transparent background.
struct ShellIcon {
    QPixmap pixmap;
};
typedef ShellIcon* HICON;

// A new icon holding a copy of the picture.
HICON CreateShellIcon(const QPixmap& picture);
// Frees the icon; NULL is ignored.
BOOL DestroyIcon(HICON hIcon);

// The colours of the board's window scheme (button face, window text, highlight, highlight text).
COLORREF GetSysColor(int index);
QColor ColorFromRef(COLORREF colour);

namespace gui {
// The key code of a Qt key as the panels know it (VK_...), 0 for keys the panels do not handle.
UINT VirtualKeyOf(int qtKey);
}  // namespace gui
