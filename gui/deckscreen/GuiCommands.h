// The commands of deckscreen's control socket, served on the GUI thread (ControlSocket.h hands
// them over): each line is a command word and its arguments, and gets one answer line, "ok ..." or
// "error ...".
//   key NAME          press and release a key of the keypad: Left Right Up Down Enter Cancel X
//   hold NAME MS      press the key, release it MS milliseconds later (1 .. 60000), then answer
//   snapshot PATH     the screen as the panel shows it (the main dialog with any dialog above it), PNG
//   texts PATH        the texts shown: one line each, "x<TAB>y<TAB>w<TAB>h<TAB>name<TAB>text", the
//                     visible rectangle in screen pixels; tab, newline and backslash in a text
//                     written \t, \n and \\ ; a text under a screen laid over it is left out;
//                     answers "ok COUNT"
//   idle              answers once no call of the call workers is open and their answers have been
//                     handled (an error after 60 s)
// Keys go to the focused control of the topmost modal window, as the keypad's would. Files are
// written whole (a reader never sees part of one). Without a screen (before the main dialog exists
// or after it has gone) every command answers an error.
#pragma once

#include <QObject>

#include <chrono>
#include <string>

#include "gui/deckscreen/ControlSocket.h"

class CDeckscreenDlg;
class QImage;

class CDeckscreenCommands : public QObject {
public:
    CDeckscreenCommands() = default;

    void SetDialog(CDeckscreenDlg* dialog) { m_dialog = dialog; }
    // Serves one command line; reply is called once, now or later, always on this thread.
    void Serve(const std::string& line, const CControlSocket::Reply& reply);

    // The screen as shown: the main dialog with the visible top-level windows above it.
    static QImage ScreenPicture(CDeckscreenDlg& dialog);
    // The lines of the texts command for what is shown now.
    static std::string ShownTextLines(CDeckscreenDlg& dialog, int* count);

private:
    void WaitIdle(const CControlSocket::Reply& reply, std::chrono::steady_clock::time_point since);

    CDeckscreenDlg* m_dialog = nullptr;
};
