// The ten pages of boardcheck and the sheet that holds them. Every page is a shell window (timers on
// the device clock, messages posted from its worker); its controls are plain Qt widgets named by
// their texts. The board driver "MSP1:" is opened once by the sheet and shared by the pages; when it
// did not open, the sheet says so and a page's "Start" shows it instead of failing on every call.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/MSPDriverWrapper.h"
#include "gui/shell/ShellWnd.h"
#include "gui/shell/TabCtrl.h"
#include "tools/boardcheck/MeasurementFamilies.h"
#include "tools/boardcheck/PageLogWriter.h"

namespace boardcheck {

constexpr int kPageWidth = 320;
constexpr int kPageHeight = 214;
constexpr UINT kMsgShowCounters = WM_USER + 1;
constexpr UINT kMsgWriteAllStatus = WM_USER + 10;
constexpr UINT kMsgCancelAll = WM_USER + 11;
// The data files are restarted past this size (the older part kept as "_old_" + name).
constexpr int kDataFileLimit = 4 * 1024 * 1024;

// The shared driver: opened once; open tells whether every later call can work.
struct BoardDriver {
    CMSPDriverWrapper msp;
    bool open = false;
    DWORD openError = 0;
};
// The text a page shows when the driver did not open.
std::string DriverNotOpenText(const BoardDriver& driver);

// What every page has: a title, a status heading, an output box, the counters.
class CBoardPage : public CShellWnd {
public:
    CBoardPage(BoardDriver* driver, const char* title, const char* statusHeading);
    const char* Title() const { return m_title; }
    // The heading followed by what the output box shows.
    std::string StatusText() const;
    QPlainTextEdit* Output() const { return m_output; }
    // Finds a child button, check box or edit by its text or label (for tests and the sheet).
    QPushButton* Button(const QString& text) const;
    QCheckBox* Box(const QString& text) const;
    QLineEdit* Edit(const QString& label) const;
    unsigned OnTimerCount() const { return m_onTimer; }
    unsigned RecCount() const { return m_rec; }
    unsigned ErrorCount() const { return m_errors; }
    virtual void CancelAll() {}

protected:
    QPushButton* AddButton(const QString& text, int x, int y, int w);
    QCheckBox* AddBox(const QString& text, int x, int y, int w);
    QLineEdit* AddEdit(const QString& label, const QString& value, int x, int y, int labelWidth, int editWidth);
    void PlaceOutput(int y);
    void ShowCounters(const std::string& extra = std::string());
    // A run's start: false (and the driver's failure shown) when the driver did not open, else the
    // counters start from 0.
    bool BeginRun();
    static LONG EditValue(QLineEdit* edit);

    BoardDriver* m_driver;
    const char* m_title;
    const char* m_heading;
    QPlainTextEdit* m_output = nullptr;
    std::atomic<unsigned> m_onTimer{0}, m_rec{0}, m_errors{0};
};

// The analog, digital input, system voltage and system current pages: one design over the families
// of MeasurementFamilies.h. A timer per channel (ID = channel + 1) collects the running measurement
// and schedules the next; the page's worker waits for each collected result, writes its data line
// and posts the counters to the page.
class CMeasurementPage : public CBoardPage {
public:
    enum Kind { kAnalogPage, kDigitalPage, kVoltagePage, kCurrentPage };
    CMeasurementPage(BoardDriver* driver, Kind kind, bool errorLogEnabled);
    ~CMeasurementPage() override;

    bool IsRunning() const { return m_running; }
    // The family now chosen (the digital page's input type list picks logic, pulse or frequency).
    const MeasurementFamily& CurrentFamily() const;
    QComboBox* InputType() const { return m_type; }
    CPageLogWriter& ErrorFile() { return m_errorFile; }
    // Lines written to the data file, failed data-file writes.
    unsigned LinesWritten() const { return m_linesWritten; }
    unsigned DataWriteFailures() const { return m_dataWriteFailures; }
    void CancelAll() override;

protected:
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    struct Channel {
        QCheckBox* box = nullptr;
        bool running = false;
        LONG lastTick = 0;
        LONG relTick = 0;
        LONG reqTime = 0;
    };
    // What the worker needs of one collected measurement.
    struct Pending {
        unsigned channel = 0;
        LONG relTick = 0;
        LONG reqTime = 0;
    };
    void OnStart();
    void StopChannels(bool fromSheet);
    void OnGetInfo();
    void OnTypeChanged();
    MeasurementSettings ReadSettings();
    void Worker();
    LONG Now() const;

    Kind m_kind;
    FamilyId m_familyIds[3];
    int m_familyCount = 1;
    QComboBox* m_type = nullptr;
    QPushButton* m_start = nullptr;
    QLineEdit* m_interval = nullptr;
    QLineEdit* m_samples = nullptr;
    QLineEdit* m_warmUp = nullptr;
    QLineEdit* m_minPeriod = nullptr;
    QCheckBox* m_timeSeries = nullptr;
    QCheckBox* m_statistical = nullptr;
    QCheckBox* m_disablePower = nullptr;
    QCheckBox* m_contPower = nullptr;
    QCheckBox* m_autoReset = nullptr;
    std::vector<Channel> m_channels;
    bool m_running = false;
    FamilyId m_runFamily = kAnalog;
    MeasurementSettings m_settings;
    CPageLogWriter m_errorFile;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Collected measurements the worker has still to wait for, oldest first; each timer event adds
    // one, so none is lost when two fall due before the worker wakes. Bounded: a board that never
    // answers its waits does not make it grow without end.
    std::deque<Pending> m_pending;
    bool m_stop = false;
    std::atomic<unsigned> m_linesWritten{0}, m_dataWriteFailures{0};
    std::thread m_worker;
};

// The COM-port power and controlled power pages: each checked output is switched on after the
// delayed start, again on every timer event of its own (ID = output + 1).
class CPowerPage : public CBoardPage {
public:
    CPowerPage(BoardDriver* driver, bool comPorts, bool errorLogEnabled);
    bool IsRunning() const { return m_running; }
    CPageLogWriter& ErrorFile() { return m_errorFile; }
    void CancelAll() override;

protected:
    void OnTimer(UINT_PTR id) override;

private:
    void OnStart();
    void OnTurnOff();
    void UpdateDirectVoltage();
    BOOL RequestPower(unsigned output, LONG delayMs);

    bool m_comPorts;
    std::vector<QCheckBox*> m_outputs;
    std::vector<bool> m_outputRunning;
    QLineEdit* m_interval = nullptr;
    QLineEdit* m_softStart = nullptr;
    QLineEdit* m_delayed = nullptr;
    QCheckBox* m_direct = nullptr;
    QPushButton* m_start = nullptr;
    bool m_running = false;
    LONG m_delayedStart = 0;
    CPageLogWriter m_errorFile;
};

// The system monitor page: the running supply statistics every 5 s.
class CSystemMonitorPage : public CBoardPage {
public:
    CSystemMonitorPage(BoardDriver* driver, bool errorLogEnabled);
    CPageLogWriter& ErrorFile() { return m_errorFile; }
    // Stops the timer.
    void CancelAll() override;

protected:
    void OnTimer(UINT_PTR id) override;

private:
    bool m_running = false;
    CPageLogWriter m_errorFile;
};

// The error-log page: the controller's error log every second, each counter that is not 0 as a line
// in the output box and in "\SD CARD\MSPErrorLogData.txt".
class CErrorLogPage : public CBoardPage {
public:
    CErrorLogPage(BoardDriver* driver, bool errorLogEnabled);
    CPageLogWriter& ErrorFile() { return m_errorFile; }

protected:
    void OnTimer(UINT_PTR id) override;

private:
    bool m_running = false;
    LONG m_lastLine = 0;
    CPageLogWriter m_errorFile;
};

// The common page: driver counters every second, the version for 30 s on request, and the
// sheet-wide buttons.
class CCommonPage : public CBoardPage {
public:
    explicit CCommonPage(BoardDriver* driver);

protected:
    void OnTimer(UINT_PTR id) override;
    BOOL OnInit();

private:
    void ShowCountersOfDriver();
    void ShowVersion();
    long long m_firstAvailable = -1;
};

// The test page: ten check boxes for the flags of the test-properties record.
class CTestPage : public CBoardPage {
public:
    explicit CTestPage(BoardDriver* driver);

private:
    MspTestProperties m_properties{};
};

// The sheet: the ten pages as tabs of the shell's tab control (the row scrolls, each tab's text
// whole), and the line that shows a driver that did not open. A touched tab, Left and Right while
// the tabs have the focus, and Ctrl+Tab / Ctrl+Shift+Tab anywhere show another page.
class CMainSheet : public CShellWnd {
public:
    CMainSheet();
    ~CMainSheet() override;
    CShellTabCtrl* Tabs() const { return m_tabs; }
    // Makes the page's tab current and shows that page alone; an index outside the pages is ignored.
    void ShowPage(int index);
    int CurrentPage() const { return m_tabs->GetCurSel(); }
    CBoardPage* Page(int index) const { return m_pages[index]; }
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    QLabel* DriverLine() const { return m_driverLine; }
    BoardDriver& Driver() { return *m_driver; }
    // Appends the status texts of the pages to "\SD CARD\All Status.txt"; false when that failed.
    bool WriteAllStatus();
    void CancelAll();

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // Shows the current tab's page and hides the others.
    void ShowCurrentPage();

    std::unique_ptr<BoardDriver> m_driver;
    CShellTabCtrl* m_tabs = nullptr;
    QLabel* m_driverLine = nullptr;
    std::vector<CBoardPage*> m_pages;
};

}  // namespace boardcheck
