/*
 * Starts other programs, finds their icons, shows a warning box and runs a program's main dialog
 * while timing its first paint. StartServiceProgram and GetProgramFileInfo both ask ResolveProgram
 * whether a path names a program, so they agree on the answer. RunServiceProgram sets up the
 * application and dialog in a fixed order and watches the dialog through an event filter.
 */
#include "gui/shell/ServicePrograms.h"

#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QImage>

#include <chrono>
#include <cstdio>
#include <vector>

#include "common/ErrorLog.h"
#include "gui/shell/DibBitmap.h"
#include "gui/shell/MessageBoxDlg.h"
#include "gui/shell/ProgramApplication.h"
#include "gui/shell/Resources.h"
#include "platform/device/device.h"
#include "platform/runtime/process.h"
#include "platform/types/handle.h"

namespace gui {

BOOL StartServiceProgram(const CString& programPath, const CString& commandLine, const char* component,
                         const char* className) {
    // The path is resolved before anything is started: a path naming no program is refused here.
    HANDLE process = nullptr;
    // This value stands when the path does not resolve, since no start is attempted then that
    // could supply an error code.
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (!platform::ResolveProgram(programPath).empty()) {
        // Detached: the started program outlives this one (the launcher ends right after a start)
        // and must not hold its output open.
        process = platform::StartProgram(programPath, platform::SplitCommandLine(commandLine), nullptr,
                                         platform::ProgramStart::Detached);
        // The code is read at once, before another call can overwrite it.
        if (process == nullptr) error = GetLastError();
    }
    if (process == nullptr) {
        CErrorLog log(component, className);
        // If the log cannot be opened, the warning is dropped and the caller still gets FALSE.
        if (log.Open()) {
            CString text;
            text.Format("Program %s not started (error %lu)", programPath.GetString(),
                        static_cast<unsigned long>(error));
            log.LogWarning("BOOL StartServiceProgram(const CString&, const CString&)", "Program", text);
        }
        return FALSE;
    }
    // Closing the handle gives up only this program's reference; the started process runs on.
    CloseHandle(process);
    return TRUE;
}

BOOL GetProgramFileInfo(const CString& programPath, int size, HICON* icon) {
    // Cleared first, so each early return below leaves a null icon. TRUE therefore tells only that
    // the program exists; a caller may pass a null icon to ask just that.
    if (icon != nullptr) *icon = nullptr;
    if (platform::ResolveProgram(programPath).empty()) return FALSE;
    if (icon == nullptr || size <= 0) return TRUE;
    const std::string& path = programPath.str();
    // The length test keeps the pointer inside the string and refuses a bare ".exe". The
    // comparison ignores case, so "NOTES.EXE" leads to "NOTES.bmp".
    if (path.size() <= 4 || ::strcasecmp(path.c_str() + path.size() - 4, ".exe") != 0) return TRUE;
    const CString picturePath(path.substr(0, path.size() - 4) + ".bmp");
    const QImage picture = LoadDibBitmap(picturePath);
    if (picture.isNull()) return TRUE;
    *icon = CreateShellIcon(QPixmap::fromImage(
        picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    return TRUE;
}

void SetProgramCaption(QWidget* dialog, const CString& caption, const std::function<QPixmap(int)>& draw) {
    dialog->setWindowTitle(QString::fromUtf8(caption.GetString()));
    QIcon icon;
    icon.addPixmap(draw(32));
    icon.addPixmap(draw(16));
    dialog->setWindowIcon(icon);
}

void ExclamationMessageBox(QWidget* parent, const CString& message, const CString& caption) {
    HICON marks[14] = {};
    // The sign has index 13, so 14 icons must be cut to reach it. If that fails, the array stays
    // null and the box gets no icon.
    const int made = ExtractIcons(IDB_ITEM_STATUS, 24, RGB(0, 0, 0), marks, 14);
    CMessageBoxDlg box(parent);
    box.SetTexts(caption, message, made == 14 ? marks[13] : nullptr);
    box.DoModal();
    // Freed only after the modal run has ended; DestroyIcon accepts the null entries.
    for (HICON mark : marks) DestroyIcon(mark);
}

namespace {

long long MonotonicMs() {
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds and nanoseconds are joined: 3 s and 250000000 ns give 3250.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Reports the first paint of the dialog once.
class CFirstPaintReport : public QObject {
public:
    CFirstPaintReport(const char* name, std::chrono::steady_clock::time_point start) : m_name(name), m_start(start) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sees the event before the dialog handles it, so the time is taken as the
        // first paint begins.
        if (!m_reported && event->type() == QEvent::Paint) {
            m_reported = true;
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
                    .count();
            std::printf("%s: first screen at %lld ms (monotonic clock %lld)\n", m_name, ms, MonotonicMs());
            // Output to a pipe is buffered, so without the flush a waiting reader might see the
            // line only at exit.
            std::fflush(stdout);
        }
        // The base class returns false, which lets the paint go on to the dialog.
        return QObject::eventFilter(watched, event);
    }

private:
    // Only the pointer is kept, so the name must outlive the filter.
    const char* m_name;
    std::chrono::steady_clock::time_point m_start;
    bool m_reported = false;
};

}  // namespace

int RunServiceProgram(int argc, char** argv, const char* name,
                      const std::function<std::unique_ptr<CShellDialog>()>& makeDialog, UINT templateId) {
    // Taken first, so that folder and application set-up count towards the reported time.
    const auto start = std::chrono::steady_clock::now();
    platform::EnsureDeviceFolder();
    CProgramApplication program(argc, argv);
    // Widgets can only be created once the application object exists.
    std::unique_ptr<CShellDialog> dialog = makeDialog();
    CFirstPaintReport report(name, start);
    dialog->installEventFilter(&report);
    dialog->DoModal(templateId);
    dialog->removeEventFilter(&report);
    dialog.reset();
    // The dialog's result is not passed on; the exit code is 0 however it was closed.
    return 0;
}

}  // namespace gui
