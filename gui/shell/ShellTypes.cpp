/*
 * Provides Windows-style icon handles, system colours and key codes on top of Qt types. An icon is
 * a heap object: CreateShellIcon allocates it, and its owner passes it to DestroyIcon exactly
 * once.
 */
#include "gui/shell/ShellTypes.h"

#include <Qt>

HICON CreateShellIcon(const QPixmap& picture) {
    return new ShellIcon{picture};
}

BOOL DestroyIcon(HICON hIcon) {
    // Null is allowed, so arrays that were only partly filled can be released in a plain loop.
    if (hIcon == nullptr) return FALSE;
    delete hIcon;
    return TRUE;
}

COLORREF GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 0, 128);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(192, 192, 192);
    default: return RGB(192, 192, 192);
    }
}

QColor ColorFromRef(COLORREF colour) {
    // Red is the lowest byte: 0x800000 gives (0, 0, 128), a dark blue.
    return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                  static_cast<int>((colour >> 16) & 0xFF));
}

namespace gui {

UINT VirtualKeyOf(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_X: return VK_X;
    // Zero marks a key without a mapping.
    default: return 0;
    }
}

}  // namespace gui
