/*
 * Carries out text commands on the program's own windows and gives each line one answer.
 * ServeCommand() splits the line, takes the window from TopWindow() and finds controls in it by
 * type and object name. Questions and files are dealt with before the answer, while taps and keys
 * are left to the event loop, so it must run on the GUI thread with that loop running.
 */
#include "tools/probeview/ProbeviewCommands.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <sstream>

#include "gui/shell/MessageBoxDlg.h"
#include "gui/shell/ShownTexts.h"
#include "platform/files/files.h"
#include "tools/probeview/MonitorDlg.h"
#include "tools/probeview/SensorMonitorDlg.h"

namespace probeview {

namespace commands {

std::string Escaped(const QString& text) {
    std::string out;
    // Goes through the UTF-8 bytes; those of a multi-byte character are all above 0x7F and match
    // no case. The backslash is doubled so that a written \t can be told from a tab.
    for (char c : text.toStdString()) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
    return platform::WriteHostFileAtomically(path, reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
}

template <class T>
T* Named(QWidget* top, const std::string& name) {
    return top->findChild<T*>(QString::fromStdString(name));
}

const char* WindowName(CSensorMonitorDlg& main, QWidget* top) {
    if (top == &main) return "MainDialog";
    if (dynamic_cast<CStartMonitoringDlg*>(top) != nullptr) return "StartDialog";
    if (dynamic_cast<CMonitorDlg*>(top) != nullptr) return "MonitorDialog";
    if (dynamic_cast<CMessageBoxDlg*>(top) != nullptr) return "MessageBox";
    return "Other";
}

}  // namespace commands

QWidget* TopWindow(CSensorMonitorDlg& main) {
    QWidget* top = QApplication::activeModalWidget();
    // A modal widget that is not visible is passed over, and the result is never null.
    if (top == nullptr || !top->isVisible()) return &main;
    return top;
}

std::string ShownTextLines(const QWidget& top, int* count) {
    std::string out;
    int n = 0;
    for (const gui::ShownText& t : gui::ShownTexts(top)) {
        const QRect r = t.visible;
        // With tabs and line ends escaped, the text stays one last field on one line: a, line
        // feed, b is written a\nb.
        out += std::to_string(r.x()) + "\t" + std::to_string(r.y()) + "\t" + std::to_string(r.width()) + "\t" +
               std::to_string(r.height()) + "\t" + t.name + "\t" + commands::Escaped(t.text) + "\n";
        ++n;
    }
    if (count != nullptr) *count = n;
    return out;
}

void ServeCommand(CSensorMonitorDlg& main, const std::string& line,
                  const std::function<void(const std::string&)>& reply) {
    // Words end at white space, so a name or path cannot contain a blank.
    std::istringstream in(line);
    std::string word, argument;
    in >> word >> argument;
    QWidget* top = TopWindow(main);
    if (word == "window") {
        reply(std::string("ok ") + commands::WindowName(main, top));
    } else if (word == "tap") {
        auto* button = commands::Named<CProbeButton>(top, argument);
        if (button == nullptr || !button->isVisible()) return reply("error no button " + argument);
        if (!button->isEnabled()) return reply("error disabled " + argument);
        reply("ok");
        // The button may be gone when the timer fires, for instance with its dialog; the QPointer
        // is then null. Click() tests again whether it is enabled.
        QPointer<CProbeButton> alive(button);
        QTimer::singleShot(0, [alive] {
            if (alive) alive->Click();
        });
    } else if (word == "select") {
        // Stays -1 when the line has no row, and is then refused.
        int row = -1;
        in >> row;
        auto* list = commands::Named<CShellListView>(top, argument);
        if (list == nullptr) return reply("error no list " + argument);
        if (row < 0 || row >= list->GetItemCount()) return reply("error no row " + std::to_string(row));
        for (int i = 0; i < list->GetItemCount(); ++i) list->SetItemSelected(i, i == row ? TRUE : FALSE);
        list->SetSelectionMark(row);
        list->EnsureVisible(row);
        reply("ok");
    } else if (word == "key") {
        Qt::Key key = Qt::Key_unknown;
        if (argument == "Enter") key = Qt::Key_Return;
        if (argument == "Cancel") key = Qt::Key_Escape;
        if (key == Qt::Key_unknown) return reply("error unknown key " + argument);
        reply("ok");
        // The event queue takes ownership of both events, so they are not deleted here.
        QCoreApplication::postEvent(top, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        QCoreApplication::postEvent(top, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
    } else if (word == "texts") {
        if (argument.empty()) return reply("error no path");
        int count = 0;
        const std::string lines = ShownTextLines(*top, &count);
        if (!commands::WriteWhole(argument, lines)) return reply("error cannot write " + argument);
        reply("ok " + std::to_string(count));
    } else if (word == "snapshot") {
        if (argument.empty()) return reply("error no path");
        // Encoded in memory first, so a picture that fails leaves the file at the path as it was.
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!top->grab().save(&buffer, "PNG")) return reply("error no picture");
        if (!commands::WriteWhole(argument, png.toStdString())) return reply("error cannot write " + argument);
        reply("ok");
    } else {
        reply("error unknown command " + word);
    }
}

}  // namespace probeview
