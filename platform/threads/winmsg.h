// Window messages between the threads of one program: registered message identifiers and posted
// messages. The screens own the windows; a window here is only the address a message is posted to.
// The window system behind it (Qt) registers a sink per window that puts each message into its own
// event queue, so a message posted from any thread is handled later on the window's (GUI) thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/types/wintypes.h"

typedef struct HWND__* HWND;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;

#define WM_USER 0x0400u
#define ERROR_INVALID_WINDOW_HANDLE 1400u

// The identifier of a named message, the same for every call with the same name (compared without
// regard to ASCII case) in this program: 0xC000 to 0xFFFF. 0 for a NULL or empty name, or when all
// 16384 identifiers are taken.
UINT RegisterWindowMessage(LPCTSTR lpString);

// Hands the message to the window's sink and returns at once. FALSE when hWnd is no window (last
// error ERROR_INVALID_WINDOW_HANDLE) or the sink refused it (the window is closing): a sender that
// passed a heap block in lParam frees it itself then.
BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

namespace platform {

// Queues one message for the window's thread; FALSE when it cannot (the window is going). Called on
// the posting thread: it must not handle the message itself, only queue it.
using MessageSink = std::function<BOOL(UINT msg, WPARAM wParam, LPARAM lParam)>;

// A new window address whose posted messages go to sink; never NULL.
HWND CreateMessageWindow(MessageSink sink);
// After this returns, the sink is not called again (a post running in another thread is waited
// for) and posts to hWnd fail. Unknown or NULL windows are ignored.
void DestroyMessageWindow(HWND hWnd);

}  // namespace platform
