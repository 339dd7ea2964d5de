// Signals of the process handled on the GUI thread: the handler only writes the signal's number
// into a pipe, and a socket notifier on the pipe's other end calls back with it as an ordinary Qt
// event, where ending a dialog or saving a picture is safe. One per program.
#pragma once

#include <QSocketNotifier>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class CSignalNotifier {
public:
    // Installs the handler for each signal; onSignal runs on the GUI thread with the number.
    CSignalNotifier(std::initializer_list<int> signalNumbers, std::function<void(int)> onSignal);
    // Puts the default handling back and closes the pipe.
    ~CSignalNotifier();
    CSignalNotifier(const CSignalNotifier&) = delete;
    CSignalNotifier& operator=(const CSignalNotifier&) = delete;

    // FALSE when the pipe could not be made (no signal is handled then).
    bool IsValid() const { return m_pNotifier != nullptr; }

private:
    std::vector<int> m_Signals;
    std::function<void(int)> m_OnSignal;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};
