// deckscreen's timing log (KELPSTREAM_GUI_TIMING=1): one line each, with the milliseconds since
// the program started, for
//   "key NAME"                               each key of the keypad pressed
//   "screen shown NAME after N ms"           a new screen (innermost panel or modal dialog) shown,
//                                            N counted from the key before it
//   "screen filled NAME after N ms"          the first moment after that at which no call of the
//                                            call workers is open and their answers are handled
//   "stall N ms (longest M ms)"              the GUI thread did not come back to its event loop for
//                                            N ms more than its 10 ms tick; each stall of 16 ms
//                                            or more, with the longest so far
// The screen is watched from an application event filter (keys) and the 10 ms tick (screens and
// stalls), both on the GUI thread; the lines go to the writer given (standard error in deckscreen).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

class CDeckscreenDlg;
class QWidget;

class CGuiTiming : public QObject {
public:
    explicit CGuiTiming(std::function<void(const std::string&)> writer);
    ~CGuiTiming() override;

    // Starts watching (installs the filter and the tick); the dialog may change or be NULL.
    void Start();
    void SetDialog(CDeckscreenDlg* dialog);
    long long LongestStallMs() const { return m_longestStallMs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnTick();
    void CheckScreen();
    QWidget* CurrentScreen() const;

    std::function<void(const std::string&)> m_writer;
    CDeckscreenDlg* m_dialog = nullptr;
    QTimer m_tick;
    QElapsedTimer m_sinceTick;
    QElapsedTimer m_sinceKey;
    const QEvent* m_lastKeyEvent = nullptr;
    QWidget* m_screen = nullptr;
    std::string m_screenName;
    bool m_fillPending = false;
    bool m_fillCheckPosted = false;
    long long m_longestStallMs = 0;
};
