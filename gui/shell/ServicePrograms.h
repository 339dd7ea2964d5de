// What the service programs beside the touch GUI (launcher, healthcheck, ...) share: starting
// another program by its device path, the shell's file information of a program (whether it is
// there, and its icon), the exclamation message box, and the program frame that runs a program's
// main dialog and reports when its first screen was painted.
#pragma once

#include <QPixmap>

#include <functional>
#include <memory>

#include "gui/shell/ShellWnd.h"
#include "platform/types/cstring.h"

namespace gui {

// Starts the program a device path names ("\Windows\probeview.exe" is the built program probeview)
// with the words of commandLine as its arguments; the program runs on its own, not waited for, and
// no handle to it is kept. FALSE when the path names no program or it could not be started; then
// a warning line of the starter (its component and class name) goes to the error log.
BOOL StartServiceProgram(const CString& programPath, const CString& commandLine, const char* component,
                         const char* className);

// The shell's file information of a program: TRUE when programPath names a program that can be
// started (as StartServiceProgram finds it). Its icon is the picture file beside it with the same
// name and ".bmp" in place of ".exe" ("\Windows\notes.exe": "\Windows\notes.bmp"), scaled to
// size x size; *icon is NULL when there is no such picture or it is not a sound bitmap file (the
// caller then shows its default icon). The caller frees the icon with DestroyIcon.
BOOL GetProgramFileInfo(const CString& programPath, int size, HICON* icon);

// Gives a program's main dialog its caption and its icon (icon 128), drawn by draw(size) in the
// 32 x 32 big and the 16 x 16 small size.
void SetProgramCaption(QWidget* dialog, const CString& caption, const std::function<QPixmap(int)>& draw);

// A modal message box over parent with the exclamation mark, the message and the caption.
void ExclamationMessageBox(QWidget* parent, const CString& message, const CString& caption);

// The frame of a service program's main(): chooses Qt's offscreen platform when there is no display,
// makes the application, lets makeDialog create the main dialog and runs it modally. When the
// dialog is first painted, "<name>: first screen at <ms> ms (monotonic clock <ms>)" goes to
// standard output: milliseconds since main began and the CLOCK_MONOTONIC time, so a caller that
// noted that clock before starting the program can tell the whole start-up time.
int RunServiceProgram(int argc, char** argv, const char* name,
                      const std::function<std::unique_ptr<CShellDialog>()>& makeDialog, UINT templateId);

}  // namespace gui
