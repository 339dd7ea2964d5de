// Test support for the service programs' dialogs (launcher, healthcheck): programs in the device's
// "\Windows" folder that record how they were started, a modal dialog run while a test acts on it,
// and the answering of the modal boxes the dialog opens on the way.
#pragma once

#include <sys/stat.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gui/shell/ConfirmationDlg.h"
#include "gui/shell/MessageBoxDlg.h"
#include "gui/shell/ShellWnd.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/device/device.h"

namespace serviceprogramtest {

// The host file in which the program <name> records its arguments, one a line.
inline std::string StartRecord(const std::string& name) {
    return platform::DeviceFolder() + "/started-" + name;
}

// Puts an executable "\Windows\<name>.exe" into the device folder that writes its arguments to
// StartRecord(name) (written whole, then renamed into place) and ends.
inline void MakeRecordingProgram(const std::string& name) {
    const std::string folder = platform::DeviceFolder() + "/Windows";
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name + ".exe";
    {
        std::ofstream script(path);
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$@\" > '" << StartRecord(name) << ".tmp' && mv '" << StartRecord(name)
               << ".tmp' '" << StartRecord(name) << "'\n";
    }
    ::chmod(path.c_str(), 0755);
}

// Puts a plain file into the device's "\Windows" folder (relative host name, e.g. "notes.exe").
inline void PutWindowsFile(const std::string& fileName, const std::string& content = "x", mode_t mode = 0644) {
    const std::string folder = platform::DeviceFolder() + "/Windows";
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + fileName;
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
}

// The arguments the program <name> recorded, waiting for the record; false when it never came.
inline bool WaitForStart(const std::string& name, std::vector<std::string>* args) {
    std::vector<std::string> lines;
    const bool came = shelltest::ProcessEventsUntil(
        [&] {
            std::ifstream in(StartRecord(name));
            if (!in) return false;
            lines.clear();
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return true;
        },
        30000);
    if (came && args != nullptr) *args = lines;
    return came;
}

inline bool WasStarted(const std::string& name) {
    return std::ifstream(StartRecord(name)).good();
}

// While it lives, every modal window that is not `main` and shows is handed to `answer` once
// (which must close it). A timer on the GUI thread looks for it, so it is found in any modal loop.
class ModalAnswerer {
public:
    ModalAnswerer(const QWidget* main, std::function<void(QWidget*)> answer) : m_main(main), m_answer(std::move(answer)) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }
    int Answered() const { return m_answered; }

private:
    void Look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == m_main || modal == m_last.data() || !modal->isVisible()) return;
        m_last = modal;
        ++m_answered;
        m_answer(modal);
    }
    const QWidget* m_main;
    std::function<void(QWidget*)> m_answer;
    QTimer m_timer;
    QPointer<QWidget> m_last;
    int m_answered = 0;
};

// A message box that was shown: its caption and message.
struct ShownMessage {
    CString caption;
    CString message;
};

// Answers every message box with Enter and notes what it showed.
class MessageBoxAnswerer {
public:
    explicit MessageBoxAnswerer(const QWidget* main)
        : m_answerer(main, [this](QWidget* modal) {
              auto* box = dynamic_cast<CConfirmationDlg*>(modal);
              if (box == nullptr) return;
              m_shown.push_back({box->m_title.GetText(), box->m_message.GetText()});
              QTest::keyClick(box, Qt::Key_Return);
          }) {}
    const std::vector<ShownMessage>& Shown() const { return m_shown; }
    void Clear() { m_shown.clear(); }

private:
    std::vector<ShownMessage> m_shown;
    ModalAnswerer m_answerer;
};

// Runs dialog modally; once it shows, act() runs on it. A dialog still running after act is ended
// with -2; one that never shows ends with -1.
inline INT_PTR RunModal(CShellDialog& dialog, UINT templateId, const std::function<void()>& act) {
    QTimer::singleShot(0, [&dialog, act] {
        if (!shelltest::ProcessEventsUntil([&] { return dialog.isVisible(); })) {
            dialog.EndDialog(-1);
            return;
        }
        act();
        // A dialog that ended itself leaves its loop once this returns; one that did not is ended.
        QTimer::singleShot(0, &dialog, [&dialog] {
            if (dialog.IsModalRunning()) dialog.EndDialog(-2);
        });
    });
    return dialog.DoModal(templateId);
}

}  // namespace serviceprogramtest
