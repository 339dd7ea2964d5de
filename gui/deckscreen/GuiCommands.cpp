#include "gui/deckscreen/GuiCommands.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

#include "gui/deckscreen/DeckscreenDlg.h"
#include "gui/shell/ShownTexts.h"
#include "platform/files/files.h"

namespace {

struct KeyName {
    const char* name;
    Qt::Key key;
};
// The keypad of the logger as the panels read it (OnKeyPadLeft ... OnKeyPadX).
constexpr KeyName kKeys[] = {
    {"Left", Qt::Key_Left}, {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up},   {"Down", Qt::Key_Down},
    {"Enter", Qt::Key_Return}, {"Cancel", Qt::Key_Escape}, {"X", Qt::Key_X},
};

constexpr long kMaxHoldMs = 60000;
constexpr int kIdleCheckMs = 5;
constexpr int kIdleLimitMs = 60000;

bool FindKey(const std::string& name, Qt::Key* key) {
    for (const KeyName& k : kKeys) {
        if (name == k.name) {
            *key = k.key;
            return true;
        }
    }
    return false;
}

// The widget a key of the keypad reaches: the focused control of the topmost modal window.
QWidget* KeyTarget(CDeckscreenDlg& dialog) {
    QWidget* top = QApplication::activeModalWidget();
    if (top == nullptr) top = &dialog;
    QWidget* focused = top->focusWidget();
    return focused != nullptr ? focused : top;
}

// Posted, not sent: a key may open a modal dialog whose loop runs inside its handling, and the
// commands that follow must be served in that loop.
void PostKey(QWidget* target, QEvent::Type type, Qt::Key key) {
    QCoreApplication::postEvent(target, new QKeyEvent(type, key, Qt::NoModifier));
}

std::string Escaped(const QString& text) {
    std::string out;
    for (char c : text.toStdString()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// The top-level windows shown above the main dialog (its modal dialogs), bottom first.
std::vector<QWidget*> WindowsAbove(CDeckscreenDlg& dialog) {
    std::vector<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != &dialog && w->isVisible() && w->isWindow()) windows.push_back(w);
    // The active modal window last, as it lies on top.
    QWidget* modal = QApplication::activeModalWidget();
    for (size_t i = 0; i < windows.size(); ++i) {
        if (windows[i] == modal) {
            windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(i));
            windows.push_back(modal);
            break;
        }
    }
    return windows;
}

// Whether the text is not covered by a screen laid over it (a panel opened from the one it is on
// lies above it as a later child): the widget found at its middle is the one that paints it.
bool OnTop(const QWidget& top, const gui::ShownText& t) {
    if (t.painter == nullptr || t.visible.isEmpty()) return false;
    const QWidget* hit = top.childAt(t.visible.center());
    return hit != nullptr && (hit == t.painter || t.painter->isAncestorOf(hit));
}

bool WriteWhole(const std::string& path, const void* data, size_t size) {
    return platform::WriteHostFileAtomically(path, data, size, 0644);
}

// The argument after the command word: the rest of the line (a path may hold spaces).
std::string RestAfterWord(const std::string& line) {
    const size_t word = line.find_first_not_of(' ');
    const size_t space = line.find(' ', word);
    if (space == std::string::npos) return std::string();
    const size_t rest = line.find_first_not_of(' ', space);
    return rest == std::string::npos ? std::string() : line.substr(rest);
}

}  // namespace

QImage CDeckscreenCommands::ScreenPicture(CDeckscreenDlg& dialog) {
    QImage picture = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QPainter painter(&picture);
    const QPoint origin = dialog.mapToGlobal(QPoint(0, 0));
    for (QWidget* w : WindowsAbove(dialog)) painter.drawPixmap(w->mapToGlobal(QPoint(0, 0)) - origin, w->grab());
    return picture;
}

std::string CDeckscreenCommands::ShownTextLines(CDeckscreenDlg& dialog, int* count) {
    std::string out;
    *count = 0;
    const QPoint origin = dialog.mapToGlobal(QPoint(0, 0));
    std::vector<QWidget*> windows{&dialog};
    for (QWidget* w : WindowsAbove(dialog)) windows.push_back(w);
    for (size_t k = 0; k < windows.size(); ++k) {
        QWidget* w = windows[k];
        const QPoint offset = w->mapToGlobal(QPoint(0, 0)) - origin;
        for (const gui::ShownText& t : gui::ShownTexts(*w)) {
            if (!OnTop(*w, t)) continue;
            // Nor a text under a dialog above its window.
            const QPoint middle = w->mapToGlobal(t.visible.center());
            bool underDialog = false;
            for (size_t above = k + 1; above < windows.size(); ++above)
                underDialog = underDialog || windows[above]->frameGeometry().contains(middle);
            if (underDialog) continue;
            const QRect r = t.visible.translated(offset);
            out += std::to_string(r.x()) + "\t" + std::to_string(r.y()) + "\t" + std::to_string(r.width()) + "\t" +
                   std::to_string(r.height()) + "\t" + t.name + "\t" + Escaped(t.text) + "\n";
            ++*count;
        }
    }
    return out;
}

void CDeckscreenCommands::Serve(const std::string& line, const CControlSocket::Reply& reply) {
    std::istringstream in(line);
    const std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    if (words.empty()) {
        reply("error empty command");
        return;
    }
    const std::string& command = words[0];
    if (m_dialog == nullptr || !m_dialog->IsScreenBuilt()) {
        reply("error no screen yet");
        return;
    }
    CDeckscreenDlg& dialog = *m_dialog;
    if (command == "key" || command == "hold") {
        const size_t wanted = command == "key" ? 2 : 3;
        Qt::Key key = Qt::Key_unknown;
        if (words.size() != wanted) {
            reply(command == "key" ? "error usage: key NAME" : "error usage: hold NAME MS");
            return;
        }
        if (!FindKey(words[1], &key)) {
            reply("error unknown key " + words[1] + " (Left Right Up Down Enter Cancel X)");
            return;
        }
        QPointer<QWidget> target(KeyTarget(dialog));
        if (command == "key") {
            PostKey(target, QEvent::KeyPress, key);
            PostKey(target, QEvent::KeyRelease, key);
            // Answered once the key has been handled (or has opened a dialog, whose loop runs this).
            QMetaObject::invokeMethod(this, [reply] { reply("ok"); }, Qt::QueuedConnection);
            return;
        }
        errno = 0;
        char* end = nullptr;
        const long ms = std::strtol(words[2].c_str(), &end, 10);
        if (errno != 0 || end == words[2].c_str() || *end != '\0' || ms < 1 || ms > kMaxHoldMs) {
            reply("error hold time must be 1 .. 60000 ms");
            return;
        }
        PostKey(target, QEvent::KeyPress, key);
        // The release goes where the press went (to the focus of the moment when that has gone).
        QTimer::singleShot(static_cast<int>(ms), this, [this, target, key, reply] {
            if (m_dialog == nullptr) {
                reply("error the screen went during the hold");
                return;
            }
            PostKey(target.isNull() ? KeyTarget(*m_dialog) : target.data(), QEvent::KeyRelease, key);
            QMetaObject::invokeMethod(this, [reply] { reply("ok"); }, Qt::QueuedConnection);
        });
        return;
    }
    if (command == "snapshot" || command == "texts") {
        const std::string path = RestAfterWord(line);
        if (path.empty()) {
            reply("error usage: " + command + " PATH");
            return;
        }
        if (command == "snapshot") {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (!ScreenPicture(dialog).save(&buffer, "PNG") || !WriteWhole(path, png.constData(), png.size())) {
                reply("error cannot write " + path);
                return;
            }
            reply("ok");
            return;
        }
        int count = 0;
        const std::string text = ShownTextLines(dialog, &count);
        if (!WriteWhole(path, text.data(), text.size())) {
            reply("error cannot write " + path);
            return;
        }
        reply("ok " + std::to_string(count));
        return;
    }
    if (command == "idle") {
        if (words.size() != 1) {
            reply("error usage: idle");
            return;
        }
        WaitIdle(reply, std::chrono::steady_clock::now());
        return;
    }
    reply("error unknown command " + command + " (key hold snapshot texts idle)");
}

void CDeckscreenCommands::WaitIdle(const CControlSocket::Reply& reply, std::chrono::steady_clock::time_point since) {
    if (m_dialog == nullptr) {
        reply("error the screen went");
        return;
    }
    if (m_dialog->GetCallWorkers().IsIdle()) {
        // The last answer is posted before its worker counts as idle: it is handled before this.
        QTimer::singleShot(0, this, [reply] { reply("ok"); });
        return;
    }
    if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(kIdleLimitMs)) {
        reply("error calls still open after 60000 ms");
        return;
    }
    QTimer::singleShot(kIdleCheckMs, this, [this, reply, since] { WaitIdle(reply, since); });
}
