/*
 * Builds the tab pages of a board diagnostic window and runs the measurements, power switching and
 * status readings behind them, all through one BoardDriver owned by the main sheet. Start on a
 * measurement or power page sends a first request for each chosen channel and gives that channel
 * its own timer, whose ticks send the later requests. A measurement tick also queues a job for the
 * page's worker thread, which waits for the result, appends it to a data file and posts a message
 * so that the window's own thread redraws the counters. Whole-window commands travel as messages
 * from the Common page to the sheet, which then goes through its pages. The driver is opened
 * before the pages are made and must outlive them, because their workers use it until they are
 * joined.
 */
#include "tools/boardcheck/BoardPages.h"

#include <QFont>
#include <QKeyEvent>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gui/shell/DeviceTimers.h"
#include "platform/device/device.h"
#include "platform/files/files.h"

namespace boardcheck {

namespace {

// The format attribute makes the compiler check the arguments against the format string, which a
// plain variadic function would not get.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    // One call gives at most 511 characters; vsnprintf cuts off the rest without an error. Longer
    // texts are therefore put together from several calls, as the version and monitor displays do.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

constexpr int kRow = 20;
// Limit of the jobs waiting for a page's worker, so that a wait that blocks for long cannot let
// the queue grow with every timer tick.
constexpr size_t kMaxPendingWaits = 64;
// One day in milliseconds, 86,400,000. Twice this is 172,800,000, which still fits a 32-bit LONG.
constexpr long kMaxEditValue = 24L * 3600 * 1000;

}  // namespace

std::string DriverNotOpenText(const BoardDriver& driver) {
    return Printf("Driver \"MSP1:\" did not open (error %u)", static_cast<unsigned>(driver.openError));
}

// ---- CBoardPage ----

CBoardPage::CBoardPage(BoardDriver* driver, const char* title, const char* statusHeading)
    : m_driver(driver), m_title(title), m_heading(statusHeading) {
    setFixedSize(kPageWidth, kPageHeight);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
}

// Gives the heading followed by whatever the output box shows at this moment, so the result is a
// snapshot of the display and not a new reading. A page that never called PlaceOutput gives its
// heading alone.
std::string CBoardPage::StatusText() const {
    std::string text = m_heading;
    if (m_output != nullptr) text += m_output->toPlainText().toStdString();
    return text;
}

// Finds a button by its exact current caption, so a button that changes between "Start" and "Stop"
// is found only under the caption it has now. Gives null when there is no match.
QPushButton* CBoardPage::Button(const QString& text) const {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

QCheckBox* CBoardPage::Box(const QString& text) const {
    for (QCheckBox* b : findChildren<QCheckBox*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Matches the object name that AddEdit sets from the label text. Two fields with the same label on
// one page would make only the first one reachable.
QLineEdit* CBoardPage::Edit(const QString& label) const {
    for (QLineEdit* e : findChildren<QLineEdit*>())
        if (e->objectName() == label) return e;
    return nullptr;
}

QPushButton* CBoardPage::AddButton(const QString& text, int x, int y, int w) {
    auto* b = new QPushButton(text, this);
    b->setGeometry(x, y, w, kRow);
    return b;
}

QCheckBox* CBoardPage::AddBox(const QString& text, int x, int y, int w) {
    auto* b = new QCheckBox(text, this);
    b->setGeometry(x, y, w, kRow);
    return b;
}

// Places a label and, directly to its right, the field. The label text also becomes the field's
// object name, which is the key Edit() searches for; a changed label changes that key too.
QLineEdit* CBoardPage::AddEdit(const QString& label, const QString& value, int x, int y, int labelWidth,
                               int editWidth) {
    auto* l = new QLabel(label, this);
    l->setGeometry(x, y, labelWidth, kRow);
    auto* e = new QLineEdit(value, this);
    e->setObjectName(label);
    e->setGeometry(x + labelWidth, y, editWidth, kRow);
    return e;
}

// Fills the page from y down to a margin of 2 pixels with the output box. Must run before
// ShowCounters or BeginRun, which use m_output without a null check.
void CBoardPage::PlaceOutput(int y) {
    m_output = new QPlainTextEdit(this);
    m_output->setReadOnly(true);
    m_output->setGeometry(2, y, kPageWidth - 4, kPageHeight - y - 2);
}

// Replaces the whole output box with the three counters and the extra text. It touches a widget,
// so it must run on the window's thread; the worker reaches it through a posted message. The
// counters themselves are atomic because both threads raise them.
void CBoardPage::ShowCounters(const std::string& extra) {
    std::string text = Printf("Num Of OnTimer: %u\r\nNum Of Rec: %u\r\nNum Of Errors: %u\r\n", m_onTimer.load(),
                              m_rec.load(), m_errors.load());
    m_output->setPlainText(QString::fromStdString(text + extra));
}

// Gate for a new run: with the driver closed it shows the open error and returns false before any
// counter is changed, and the caller must then start nothing. Otherwise the counters begin again
// from 0.
bool CBoardPage::BeginRun() {
    if (!m_driver->open) {
        m_output->setPlainText(QString::fromStdString(DriverNotOpenText(*m_driver) + "\r\n"));
        return false;
    }
    m_onTimer = 0;
    m_rec = 0;
    m_errors = 0;
    return true;
}

// Reads a field as a whole number that is never negative. Empty text, "12abc" and "-5" all give 0,
// so callers that need a positive interval must raise the 0 themselves; "90000000" gives 86400000.
LONG CBoardPage::EditValue(QLineEdit* edit) {
    bool ok = false;
    const long value = edit->text().trimmed().toLong(&ok);
    if (!ok || value < 0) return 0;
    // Times beyond a day are taken as a day: the sums and doubled intervals of the loops stay in range.
    return value > kMaxEditValue ? kMaxEditValue : static_cast<LONG>(value);
}

// ---- CMeasurementPage ----

namespace {
struct PageRow {
    const char* title;
    const char* heading;
    const char* errorFile;
};
// Indexed directly by the page kind, so the order of the rows must follow the values of the Kind
// enumeration. A row in the wrong place would give a page the title and the error file of another.
const PageRow kMeasurementPages[] = {
    {"AD", "\r\nAnalog Status:\r\n", "Analog Error.txt"},
    {"Digital input", "\r\nDigital Input Status:\r\n", "Digital Input Error.txt"},
    {"System Voltage", "\r\nSystem Voltage Status:\r\n", "SystemVoltage Error.txt"},
    {"System Current", "\r\nSystem Current Status:\r\n", "SystemCurrent Error.txt"},
};
}  // namespace

// Builds the controls for one kind of page. Controls that a kind does not have stay null, and the
// methods shared by the kinds test for that before they use them.
CMeasurementPage::CMeasurementPage(BoardDriver* driver, Kind kind, bool errorLogEnabled)
    : CBoardPage(driver, kMeasurementPages[kind].title, kMeasurementPages[kind].heading),
      m_kind(kind),
      m_errorFile(kMeasurementPages[kind].errorFile, errorLogEnabled) {
    int y = 2;
    switch (kind) {
    case kAnalogPage: {
        // Analog has a single family; the family count is set explicitly only on the digital page,
        // where the type box chooses among three.
        m_familyIds[0] = kAnalog;
        for (unsigned i = 0; i < 6; ++i) m_channels.push_back({AddBox(QString::number(i + 1), 2 + 36 * i, y, 36)});
        y += kRow;
        m_interval = AddEdit("Interval[ms]", "5000", 2, y, 70, 50);
        m_samples = AddEdit("Num of samples", "4", 124, y, 86, 30);
        y += kRow;
        m_warmUp = AddEdit("Warm up time[ms]", "0", 2, y, 100, 36);
        m_timeSeries = AddBox("Time Series", 140, y, 84);
        m_statistical = AddBox("Statistical", 226, y, 90);
        y += kRow;
        m_disablePower = AddBox("Disable pwr", 2, y, 86);
        m_contPower = AddBox("Cont. pwr", 90, y, 80);
        break;
    }
    case kDigitalPage: {
        // The order must match the entries of the type box below, since the box's index is used
        // directly as an index into this array.
        m_familyIds[0] = kLogic;
        m_familyIds[1] = kPulse;
        m_familyIds[2] = kFrequency;
        m_familyCount = 3;
        for (unsigned i = 0; i < 4; ++i)
            m_channels.push_back({AddBox(QString("Ch %1").arg(i + 1), 2 + 50 * i, y, 50)});
        m_type = new QComboBox(this);
        m_type->addItems({"Logic", "Pulse", "Frequency"});
        m_type->setGeometry(210, y, 106, kRow);
        y += kRow;
        m_interval = AddEdit("Interval", "5000", 2, y, 46, 50);
        m_samples = AddEdit("Num of sample", "4", 102, y, 80, 30);
        m_minPeriod = AddEdit("Min period", "0", 216, y, 56, 44);
        y += kRow;
        m_statistical = AddBox("Statistical data", 2, y, 110);
        m_autoReset = AddBox("1 min auto reset", 114, y, 120);
        QObject::connect(m_type, &QComboBox::currentIndexChanged, this, [this] { OnTypeChanged(); });
        // The signal comes only on a later change of the selection, so the enabled state that fits
        // the first entry has to be set here once.
        OnTypeChanged();
        break;
    }
    case kVoltagePage:
    case kCurrentPage:
        m_familyIds[0] = kind == kVoltagePage ? kSystemVoltage : kSystemCurrent;
        // One channel without a check box. OnStart takes a channel with a null box as chosen, so
        // these pages measure channel 0 without anything to tick.
        m_channels.push_back({});
        m_interval = AddEdit("Interval[ms]", "5000", 2, y, 70, 50);
        break;
    }
    y += kRow + 2;
    m_start = AddButton("Start", 2, y, 70);
    QObject::connect(m_start, &QPushButton::clicked, this, [this] { OnStart(); });
    if (kind != kDigitalPage) {
        QPushButton* info = AddButton("Get Info", 76, y, 70);
        QObject::connect(info, &QPushButton::clicked, this, [this] { OnGetInfo(); });
    }
    y += kRow + 2;
    PlaceOutput(y);
    // Started last, when the channels, families and controls are in place. The thread sleeps until
    // a timer tick queues a job or the page is closed.
    m_worker = std::thread([this] { Worker(); });
}

// The worker has to be joined before the members go, as destroying a std::thread that is still
// joinable ends the program. It is done in this class because a virtual call made from a base
// destructor would no longer reach this page's OnDestroy.
CMeasurementPage::~CMeasurementPage() { DestroyWindow(); }

// The family now selected on screen, which can differ from m_runFamily when the type box is
// changed during a run. A page without a type box, or an index out of range, gives the first
// family.
const MeasurementFamily& CMeasurementPage::CurrentFamily() const {
    const int index = m_type != nullptr ? m_type->currentIndex() : 0;
    return Family(m_familyIds[index >= 0 && index < m_familyCount ? index : 0]);
}

// Index 0 is Logic, 1 Pulse and 2 Frequency: the sample count and statistics are open to Frequency
// only, the minimum period and auto reset to Pulse and Frequency. A box disabled here counts as
// unticked in ReadSettings even if its tick is still shown.
void CMeasurementPage::OnTypeChanged() {
    const int type = m_type->currentIndex();
    m_samples->setEnabled(type == 2);
    m_statistical->setEnabled(type == 2);
    m_minPeriod->setEnabled(type >= 1);
    m_autoReset->setEnabled(type >= 1);
}

LONG CMeasurementPage::Now() const { return static_cast<LONG>(gui::CDeviceTimers::Instance().Now()); }

// Takes a copy of the fields for the whole run, so that editing them while it measures changes
// nothing until the next Start. Fields the page lacks keep the defaults of MeasurementSettings.
MeasurementSettings CMeasurementPage::ReadSettings() {
    MeasurementSettings s;
    s.intervalMs = EditValue(m_interval);
    if (m_samples != nullptr) s.samples = EditValue(m_samples);
    if (m_warmUp != nullptr) s.warmUpMs = EditValue(m_warmUp);
    // Text that is not a number gives 0, since toFloat returns 0 when it cannot convert.
    if (m_minPeriod != nullptr) s.minPeriod = m_minPeriod->text().trimmed().toFloat();
    auto checked = [](QCheckBox* b) { return b != nullptr && b->isEnabled() && b->isChecked(); };
    s.timeSeries = checked(m_timeSeries);
    s.statistical = checked(m_statistical);
    s.disablePower = checked(m_disablePower);
    s.continuousPower = checked(m_contPower);
    s.autoReset = checked(m_autoReset);
    return s;
}

// The one button both starts and stops. A start configures and requests each chosen channel, then
// sets its timer; from there OnTimer collects the measurement and asks for the next.
void CMeasurementPage::OnStart() {
    if (m_running) {
        StopChannels(false);
        return;
    }
    if (!BeginRun()) return;
    m_settings = ReadSettings();
    // An empty or unreadable interval arrives as 0; it is raised to 1 ms so that the timers and
    // requests get a positive time.
    if (m_settings.intervalMs <= 0) m_settings.intervalMs = 1;
    {
        // A new run: the worker takes the new family, and nothing of the previous run is waited for.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Written under the lock because the worker reads it when it takes a job. Only the
        // window's thread writes it, so that thread may read it without the lock.
        m_runFamily = m_familyIds[m_type != nullptr ? m_type->currentIndex() : 0];
        m_pending.clear();
    }
    const MeasurementFamily& family = Family(m_runFamily);
    SYSTEMTIME st{};
    GetSystemTime(&st);
    for (unsigned ch = 0; ch < m_channels.size(); ++ch) {
        Channel& c = m_channels[ch];
        if (c.box != nullptr && !c.box->isChecked()) continue;
        // A failed configuration is only reported; the request below is still sent and the channel
        // still runs.
        if (family.configure != nullptr && !family.configure(m_driver->msp, ch, m_settings))
            m_errorFile.Report(family.configFailed, ch + 1);
        const LONG sync = family.timedRequest && m_settings.autoReset ? 1 : 0;
        // This first request is for one interval ahead, so that it falls due about when the first
        // timer tick comes to collect it. A failure is counted, but the timer is set all the same
        // and the next tick tries again.
        if (!family.request(m_driver->msp, ch, m_settings.intervalMs, sync, MsToNextMinute(st.wSecond))) {
            m_errorFile.Report(family.requestFailed, ch + 1);
            ++m_errors;
        }
        c.reqTime = m_settings.intervalMs;
        // Starting point for OnTimer, which computes both the elapsed time and the next delay from
        // the previous tick.
        c.lastTick = Now();
        // Timer numbers are the channel index plus 1, and OnTimer subtracts the 1 again. Channel 0
        // therefore has timer 1.
        SetTimer(ch + 1, static_cast<UINT>(m_settings.intervalMs));
        c.running = true;
    }
    m_running = true;
    m_start->setText("Stop");
    ShowCounters();
}

// Ends the timers and cancels the board requests of the running channels, whatever their boxes
// show now. It uses the family the run was started with, because the type box may have moved on
// since. fromSheet changes only the wording of an error report.
void CMeasurementPage::StopChannels(bool fromSheet) {
    const MeasurementFamily& family = Family(m_runFamily);
    for (unsigned ch = 0; ch < m_channels.size(); ++ch) {
        Channel& c = m_channels[ch];
        if (!c.running) continue;
        KillTimer(ch + 1);
        // Cleared so that a tick which still arrives after the timer was stopped is ignored by
        // OnTimer.
        c.running = false;
        if (!family.cancel(m_driver->msp, ch))
            m_errorFile.Report(fromSheet ? family.cancelAllFailed : family.cancelFailed, ch + 1);
    }
    m_running = false;
    m_start->setText("Start");
}

// Does nothing when no run is active, so the sheet may call it on each page regardless of its
// state.
void CMeasurementPage::CancelAll() {
    if (m_running) StopChannels(true);
}

// One tick of one channel: collects the measurement that is due, requests the following one in the
// same driver call, and hands the wait for the result to the worker, so that the window does not
// block on it.
void CMeasurementPage::OnTimer(UINT_PTR id) {
    const unsigned ch = static_cast<unsigned>(id) - 1;
    // Drops late ticks of stopped channels and unknown timers. An id of 0 wraps round to the
    // largest unsigned value and fails the range check as well.
    if (ch >= m_channels.size() || !m_channels[ch].running) return;
    Channel& c = m_channels[ch];
    const MeasurementFamily& family = Family(m_runFamily);
    ++m_onTimer;
    const LONG now = Now();
    // Aims at two intervals after the previous tick, which takes the lateness of this tick out of
    // the next delay. With an interval of 5000, a previous tick at 10000 and now 15020, the delay
    // is 10000 + 10000 - 15020 = 4980, so the next measurement is due at 20000.
    LONG delay = 2 * m_settings.intervalMs + c.lastTick - now;
    // A tick more than two intervals after the previous one would give a negative delay: with the
    // previous tick at 10000 and now 21000 it is -1000, taken as 0.
    if (delay < 0) delay = 0;
    SYSTEMTIME st{};
    GetSystemTime(&st);
    // Milliseconds to 0.2 s before the next full minute, counted in whole seconds: at second 57 it
    // is 59800 - 57000 = 2800.
    const LONG toMinute = 59800 - 1000 * st.wSecond;
    // The minute is asked for only when it comes before the next measurement is due. With a delay
    // of 4980, second 57 (2800) sets the flag, while second 30 (29800) leaves it 0.
    const LONG sync = family.timedRequest && m_settings.autoReset && toMinute < delay ? 1 : 0;
    const bool collected = family.async(m_driver->msp, ch, delay, sync, toMinute) != FALSE;
    if (!collected) {
        m_errorFile.Report(family.asyncFailed, ch + 1);
        ++m_errors;
    }
    // The real time since the previous tick, 5020 in the example above; the data line gives it
    // beside the requested time, so that timer lateness can be seen in the file.
    c.relTick = now - c.lastTick;
    c.lastTick = now;
    c.reqTime = delay;
    // Only a collected measurement is waited for: after a refused collection there is none to wait on.
    if (collected) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // With 64 jobs already waiting the new one is not queued. Its result is then never fetched
        // by the worker, so it is reported and counted as a failed wait.
        if (m_pending.size() < kMaxPendingWaits) {
            m_pending.push_back({ch, c.relTick, c.reqTime});
        } else {
            m_errorFile.Report(family.waitFailed, ch + 1);
            ++m_errors;
        }
    }
    m_wake.notify_all();
    // A collected measurement gets its display update from the worker once the wait has ended; a
    // refused one has no job behind it, so the new error count is shown here.
    if (!collected) ShowCounters();
}

// Body of the page's thread: takes one job at a time in the order of the ticks, waits for its
// result and writes the line. It must not touch a widget; it passes results on through the atomic
// counters and a posted message.
void CMeasurementPage::Worker() {
    std::vector<BYTE> result;
    for (;;) {
        Pending job;
        FamilyId familyId;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The condition is tested under the lock before sleeping and after each wake-up, so
            // neither a job queued earlier nor a spurious wake-up causes trouble.
            m_wake.wait(lock, [&] { return m_stop || !m_pending.empty(); });
            // Tested before the queue, so closing the page drops the jobs that are still waiting
            // instead of working through them.
            if (m_stop) return;
            job = m_pending.front();
            m_pending.pop_front();
            // Copied together with the job, so the wait and the data line below use one family
            // even if a new run changes m_runFamily meanwhile. The lock ends here because the wait
            // can be long and the window's thread needs the mutex to queue jobs and to stop the
            // worker.
            familyId = m_runFamily;
        }
        const unsigned ch = job.channel;
        const MeasurementFamily& family = Family(familyId);
        // Families differ in the size of their result, so the buffer is resized and zeroed for
        // each job, leaving no bytes of the previous measurement in it.
        result.assign(family.resultSize, 0);
        if (family.wait(m_driver->msp, ch, result.data())) {
            const std::string line = DataLine(family, UtcStamp(), job.relTick, job.reqTime, ch, result.data());
            if (AppendSdFile(family.dataFile, line, kDataFileLimit, DataHeader(family))) {
                ++m_linesWritten;
            } else {
                ++m_dataWriteFailures;
                ++m_errors;
            }
            // Counts a received measurement even when its line could not be written; the failed
            // write has been added to the errors separately.
            ++m_rec;
        } else {
            m_errorFile.Report(family.waitFailed, ch + 1);
            ++m_errors;
        }
        // Sent after a failed wait too, so that the error count on the screen follows.
        PostMessage(kMsgShowCounters);
    }
}

// Runs on the window's thread and turns the worker's message into a display update. Other messages
// go to the base class.
LRESULT CMeasurementPage::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != kMsgShowCounters) return CBoardPage::WindowProc(msg, wParam, lParam);
    std::string extra;
    // The line about unwritten data appears only after a failure. This count is not among the
    // three that BeginRun resets, so it covers the earlier runs of the page too.
    if (m_dataWriteFailures > 0)
        extra = Printf("Data file not written: %u\r\n", static_cast<unsigned>(m_dataWriteFailures));
    ShowCounters(extra);
    return 1;
}

// Asks the board for the minimum time of the selected family and shows the answers in place of the
// counters. It starts no measurement and leaves a run as it is.
void CMeasurementPage::OnGetInfo() {
    const MeasurementFamily& family = CurrentFamily();
    std::string text;
    // A family without a channel field is asked once, as channel 0 and with the interval from the
    // page. The other branch reads the channels' check boxes, so it may only be reached on a page
    // whose channels have them.
    if (family.channelField == nullptr) {
        LONG ms = 0;
        text = family.info(m_driver->msp, 0, EditValue(m_interval), &ms) ? Printf("MinProsTime: %u\r\n", ms)
                                                                          : std::string("MinProsTime: Failed\r\n");
    } else {
        for (unsigned ch = 0; ch < m_channels.size(); ++ch) {
            if (!m_channels[ch].box->isChecked()) continue;
            LONG ms = 0;
            if (family.info(m_driver->msp, ch, 0, &ms)) {
                text += Printf("MinProsTime ch[%u]: %u\r\n", ch + 1, static_cast<unsigned>(ms));
            } else {
                text += Printf("MinProsTime ch[%u]: Failed\r\n", ch + 1);
                m_errorFile.Report("OnBtGetInfo-> Get info failed, channel: %u\r\n", ch + 1);
            }
        }
    }
    // With a closed driver the failure texts collected above say nothing useful, so the reason for
    // the failed open replaces them.
    if (!m_driver->open) text = DriverNotOpenText(*m_driver) + "\r\n";
    m_output->setPlainText(QString::fromStdString(text));
}

// The order matters: first the board requests are cancelled, then the stop flag is set and the
// worker woken, then it is joined. Joining before the cancel could leave the window hanging on a
// wait that nothing ends.
void CMeasurementPage::OnDestroy() {
    // A page closed while it measures leaves nothing running on the board; the cancel also ends a
    // wait the worker may be in.
    if (m_running) StopChannels(true);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that it cannot fall between the worker's test of the condition
        // and its going to sleep, where the wake-up would be lost.
        m_stop = true;
    }
    m_wake.notify_all();
    // The check lets this run again on a page already closed, as joining a thread twice is an
    // error.
    if (m_worker.joinable()) m_worker.join();
}

// ---- CPowerPage ----

CPowerPage::CPowerPage(BoardDriver* driver, bool comPorts, bool errorLogEnabled)
    : CBoardPage(driver, comPorts ? "ComPort Power" : "Controlled Power",
                 comPorts ? "\r\nComPort Power Status:\r\n" : "\r\nControlled Power Status:\r\n"),
      m_comPorts(comPorts),
      m_errorFile(comPorts ? "ComPort Power Error.txt" : "Controlled Power Error.txt", errorLogEnabled) {
    int y = 2;
    if (comPorts) {
        // The driver is given the position in this list and not the port number, and the list has
        // no Com 4: "Com 5" is output 3. A changed order would switch a different output.
        const char* names[] = {"Com 1", "Com 2", "Com 3", "Com 5", "Com 6", "Com 7", "Com 8"};
        // Five boxes to a row: the sixth, i = 5, starts the second row at x = 2, 20 pixels lower.
        for (int i = 0; i < 7; ++i) m_outputs.push_back(AddBox(names[i], 2 + 62 * (i % 5), y + kRow * (i / 5), 62));
        y += 2 * kRow;
        m_interval = AddEdit("Interval [ms]", "5000", 2, y, 74, 46);
        m_softStart = AddEdit("Soft start [ms]", "0", 126, y, 84, 40);
        y += kRow;
        m_delayed = AddEdit("Delayed start[ms]", "2000", 2, y, 96, 46);
        m_direct = AddBox("Direct voltage", 150, y, 110);
        QObject::connect(m_outputs[1], &QCheckBox::toggled, this, [this] { UpdateDirectVoltage(); });
        UpdateDirectVoltage();
    } else {
        for (int i = 0; i < 4; ++i) m_outputs.push_back(AddBox(QString("Ch %1").arg(i + 1), 2 + 56 * i, y, 56));
        y += kRow;
        m_interval = AddEdit("Interval[ms]", "5000", 2, y, 70, 46);
        m_delayed = AddEdit("Delayed start[ms]", "2000", 122, y, 96, 46);
    }
    // One flag for each output, sized after the boxes have been added, because OnStart and OnTimer
    // index both lists with the same number.
    m_outputRunning.assign(m_outputs.size(), false);
    y += kRow + 2;
    m_start = AddButton("Start", 2, y, 70);
    QObject::connect(m_start, &QPushButton::clicked, this, [this] { OnStart(); });
    QPushButton* off = AddButton("Turn off Power", 76, y, 100);
    QObject::connect(off, &QPushButton::clicked, this, [this] { OnTurnOff(); });
    y += kRow + 2;
    PlaceOutput(y);
}

// Called at each change of the Com 2 box and once by the constructor. Unticking Com 2 also clears
// the direct voltage tick, so that it does not come back when Com 2 is ticked again.
void CPowerPage::UpdateDirectVoltage() {
    // Direct voltage is a setting of the COM2 output only.
    m_direct->setEnabled(m_outputs[1]->isChecked());
    if (!m_outputs[1]->isChecked()) m_direct->setChecked(false);
}

// Used for the first request and for each repeat on a timer tick; it hides which of the two groups
// of outputs the page controls.
BOOL CPowerPage::RequestPower(unsigned output, LONG delayMs) {
    return m_comPorts ? m_driver->msp.RequestComPortPower(static_cast<LONG>(output), delayMs)
                      : m_driver->msp.RequestControlledPower(static_cast<LONG>(output), delayMs);
}

// Starts or stops the repeated power requests. Stopping goes by m_outputRunning and not by the
// ticks, as the boxes can be changed during a run and an output unticked meanwhile must still be
// cancelled.
void CPowerPage::OnStart() {
    if (m_running) {
        for (unsigned i = 0; i < m_outputs.size(); ++i) {
            if (!m_outputRunning[i]) continue;
            KillTimer(i + 1);
            m_outputRunning[i] = false;
            const BOOL ok = m_comPorts ? m_driver->msp.CancelComPortPower(static_cast<LONG>(i))
                                       : m_driver->msp.CancelControlledPower(static_cast<LONG>(i));
            if (!ok)
                m_errorFile.Report(m_comPorts ? "OnBtStart-> Cancel ComPort power failed, channel %u\r\n"
                                              : "OnBtStart-> Cancel Controlled power failed, channel %u\r\n",
                                   i + 1);
        }
        m_running = false;
        m_start->setText("Start");
        return;
    }
    if (!BeginRun()) return;
    LONG interval = EditValue(m_interval);
    m_delayedStart = EditValue(m_delayed);
    const LONG softStart = m_comPorts ? EditValue(m_softStart) : 0;
    // The output must be on before it is asked again: the interval covers the delay and the soft start.
    if (interval < m_delayedStart + softStart) {
        interval = m_delayedStart + softStart;
        m_interval->setText(QString::number(interval));
    }
    // Still 0 when the interval, the delay and the soft start are all 0 or unreadable; the timer
    // then gets 1 ms.
    if (interval <= 0) interval = 1;
    for (unsigned i = 0; i < m_outputs.size(); ++i) {
        if (!m_outputs[i]->isChecked()) continue;
        if (m_comPorts) {
            // The port settings are sent before the request for power, so that the soft start time
            // is known when the output is switched on. A refused setting is counted, and the
            // request still follows.
            MspComPortConfig config{};
            config.index = static_cast<BYTE>(i);
            config.softStartMs = softStart;
            config.directVoltage = m_direct->isChecked() ? 1 : 0;
            if (!m_driver->msp.SetComPortConfig(&config)) {
                m_errorFile.Report("SetConfig-> Set ComPort Config failed, channel: %u\r\n", i + 1);
                ++m_errors;
            }
        }
        if (!RequestPower(i, m_delayedStart)) {
            m_errorFile.Report(m_comPorts ? "OnBtStart-> Request ComPort power failed, channel %u\r\n"
                                          : "OnBtStart-> Request Controlled power failed, channel %u\r\n",
                               i + 1);
            ++m_errors;
        }
        // Set even after a failed request, which makes each tick a new attempt. As on the
        // measurement pages, the timer number is the index plus 1.
        SetTimer(i + 1, static_cast<UINT>(interval));
        m_outputRunning[i] = true;
    }
    m_running = true;
    m_start->setText("Stop");
    ShowCounters();
}

// Repeats the request with the delay stored at Start, so editing the delay field has no effect on
// a run in progress. On this page the receive counter counts accepted requests.
void CPowerPage::OnTimer(UINT_PTR id) {
    const unsigned i = static_cast<unsigned>(id) - 1;
    if (i >= m_outputs.size() || !m_outputRunning[i]) return;
    ++m_onTimer;
    if (RequestPower(i, m_delayedStart)) {
        ++m_rec;
    } else {
        m_errorFile.Report(m_comPorts ? "On Timer-> Request ComPortPower failed, channel :%u\r\n"
                                      : "On Timer-> Request Controlled Power failed, channel :%u\r\n",
                           i + 1);
        ++m_errors;
    }
    ShowCounters();
}

// Switches off the ticked outputs, whether or not a run is active. The timers and the running
// flags are left as they are.
void CPowerPage::OnTurnOff() {
    for (unsigned i = 0; i < m_outputs.size(); ++i) {
        if (!m_outputs[i]->isChecked()) continue;
        const BOOL ok = m_comPorts ? m_driver->msp.TurnOffComPortPower(static_cast<LONG>(i))
                                   : m_driver->msp.TurnOffControlledPower(static_cast<LONG>(i));
        if (!ok)
            m_errorFile.Report(m_comPorts ? "OnBtTurnOff-> Turn Off ComPort power failed, channel %u\r\n"
                                          : "OnBtTurnOff-> Turn Off Controlled power failed, channel %u\r\n",
                               i + 1);
    }
}

// Goes further than Stop: the cancel goes to every output of the page, also to unticked ones and
// when no run is active. The timers end first, so that no tick asks for power again after the
// cancel.
void CPowerPage::CancelAll() {
    if (m_running) {
        for (unsigned i = 0; i < m_outputs.size(); ++i) KillTimer(i + 1);
        m_outputRunning.assign(m_outputs.size(), false);
        m_running = false;
        m_start->setText("Start");
    }
    for (unsigned i = 0; i < m_outputs.size(); ++i) {
        const BOOL ok = m_comPorts ? m_driver->msp.CancelComPortPower(static_cast<LONG>(i))
                                   : m_driver->msp.CancelControlledPower(static_cast<LONG>(i));
        if (!ok)
            m_errorFile.Report(m_comPorts ? "CancelAll-> Cancel ComPort power failed, channel %u\r\n"
                                          : "CancelAll-> Cancel Controlled power failed, channel %u\r\n",
                               i + 1);
    }
}

// ---- CSystemMonitorPage ----

CSystemMonitorPage::CSystemMonitorPage(BoardDriver* driver, bool errorLogEnabled)
    : CBoardPage(driver, "System Monitor", "\r\nSystem Monitor Status:\r\n"),
      m_errorFile("System Monitor Error.txt", errorLogEnabled) {
    QPushButton* start = AddButton("Start", 2, 2, 70);
    // The button is caught by pointer because its caption follows the state. A start does not go
    // through BeginRun, so the counters carry on from the previous run, and the first values
    // appear after 5 s.
    QObject::connect(start, &QPushButton::clicked, this, [this, start] {
        m_running = !m_running;
        if (m_running) {
            SetTimer(1, 5000);
        } else {
            KillTimer(1);
        }
        start->setText(m_running ? "Stop" : "Start");
    });
    QPushButton* reset = AddButton("Reset", 76, 2, 70);
    QObject::connect(reset, &QPushButton::clicked, this, [this] {
        if (m_driver->msp.ResetSystemMonitor()) {
            m_output->clear();
        } else {
            m_errorFile.Report("OnBtReset-> Reset System monitor failed\r\n");
            m_output->setPlainText("Error resetting system monitor\r\n");
            ++m_errors;
        }
    });
    PlaceOutput(2 + kRow + 2);
}

// Reads the whole set of monitor values in one call and rewrites the display from it. A failed
// reading shows only the counters, with the open error added when the driver is closed, so no old
// values stay on the screen.
void CSystemMonitorPage::OnTimer(UINT_PTR) {
    ++m_onTimer;
    MspSystemMonitorData d{};
    if (!m_driver->msp.GetSystemMonitorData(&d)) {
        m_errorFile.Report("OnTimer-> Get System monitor data failed \r\n");
        ++m_errors;
        ShowCounters(m_driver->open ? std::string() : DriverNotOpenText(*m_driver) + "\r\n");
        return;
    }
    ++m_rec;
    struct Row {
        const char* name;
        const char* unit;
        const MspMonitorValue* v;
    };
    // The rows point into the local data block, which holds the values of this one reading; each
    // row gives four lines of text.
    const Row rows[] = {{"Input voltage", "V", &d.voltageInput},      {"Sensor voltage", "V", &d.voltageSensor},
                        {"Oxbel voltage", "V", &d.voltageOxbelBus},   {"3.3V", "V", &d.voltage3V3},
                        {"1.25V", "V", &d.voltage1V25},               {"Sensor current", "mA", &d.currentSensor},
                        {"Oxbel current", "mA", &d.currentOxbelBus},  {"FF UART current", "mA", &d.currentFFUart},
                        {"+3.3V current", "mA", &d.current3V3}};
    std::string text;
    for (const Row& r : rows) {
        text += Printf("%s last[%s]: %0.3f\r\n", r.name, r.unit, static_cast<double>(r.v->last));
        text += Printf("%s  avg[%s]: %0.3f\r\n", r.name, r.unit, static_cast<double>(r.v->average));
        text += Printf("%s min[%s]: %0.3f\r\n", r.name, r.unit, static_cast<double>(r.v->minimum));
        text += Printf("%s max[%s]: %0.3f\r\n", r.name, r.unit, static_cast<double>(r.v->maximum));
    }
    text += Printf("PXA is active[%%]: %0.3f\r\n", static_cast<double>(d.activePercent));
    ShowCounters(text);
}

void CSystemMonitorPage::CancelAll() {
    if (!m_running) return;
    KillTimer(1);
    m_running = false;
    // The constructor keeps no member for its button, so it is looked up by caption. The text must
    // stay the same as the one the click handler sets.
    if (QPushButton* start = Button("Stop")) start->setText("Start");
}

// ---- CErrorLogPage ----

namespace {
// The position in this list is the position of the counter in the log the driver returns, so names
// may not be reordered or left out.
const char* const kErrorLogNames[] = {
    "LastSYSRSTIV", "LastSYSSNIV", "LastSYSUNIV", "ExtADSampleTooManyEvents", "ExtADInitFails", "ExtADTimeouts",
    "UartFFDVFaults", "UartFF10VFaults", "FreqTooLowIntervalEvents", "ActiveAlarmsOverWritten",
    "ScheduledAlarmsOverWritten", "AlarmlistFullEvents", "AlarmsDelayed", "ArchiveNotFoundEvents",
    "BrownoutResetNr", "ExternalResetNr", "SecurityViolationResetNr", "UnusedResetNr", "SWPORResetNr",
    "WatchdogResetNr", "WDTKEYResetNr", "FlashKEYResetNr", "PLLULResetNr", "PERFetchResetNr", "PMMKEYResetNr",
    "OscillatorFaultNr", "FlashAccessViolationNr", "VacantMemoryAccessNr", "MainCreateZeroPointerErrorNr",
    "ArchiveConstructorZeroPointerErrorNr", "ArchiveAddUCharZeroPointerErrorNr"};
// The log size is in bytes and a counter takes 4 of them. The build stops when the number of names
// and of counters differ, which would otherwise let OnTimer read past the end of the list.
static_assert(sizeof kErrorLogNames / sizeof kErrorLogNames[0] == MSP_ERROR_LOG_SIZE / 4);
constexpr char kErrorLogDataFile[] = "MSPErrorLogData.txt";
}  // namespace

CErrorLogPage::CErrorLogPage(BoardDriver* driver, bool errorLogEnabled)
    : CBoardPage(driver, "MSP Error log", "\r\nError log Status:\r\n"),
      m_errorFile("MSPErrorLog Error.txt", errorLogEnabled) {
    QPushButton* start = AddButton("Start", 2, 2, 70);
    QObject::connect(start, &QPushButton::clicked, this, [this, start] {
        m_running = !m_running;
        if (m_running) {
            // The first line of a run gives its time from the press of Start, not from the last
            // line of an earlier run.
            m_lastLine = static_cast<LONG>(gui::CDeviceTimers::Instance().Now());
            SetTimer(1, 1000);
        } else {
            KillTimer(1);
        }
        start->setText(m_running ? "Stop" : "Start");
    });
    QPushButton* reset = AddButton("Reset Log", 76, 2, 80);
    // Empties the box on the screen only; the board's counters and the data file stay as they are.
    QObject::connect(reset, &QPushButton::clicked, this, [this] { m_output->clear(); });
    PlaceOutput(2 + kRow + 2);
}

// Adds a line for each counter that is not 0, to the box and to the data file. A counter that
// stays above 0 is therefore listed again at each tick, once a second.
void CErrorLogPage::OnTimer(UINT_PTR) {
    ++m_onTimer;
    LONG counters[MSP_ERROR_LOG_SIZE / 4] = {};
    if (!m_driver->msp.GetErrorLog(counters)) {
        m_output->appendPlainText("Error getting log\r\n");
        m_errorFile.Report("OnTimer-> Get error log failed\r\n");
        ++m_errors;
        return;
    }
    ++m_rec;
    std::string lines;
    const std::string stamp = UtcStamp();
    for (unsigned i = 0; i < MSP_ERROR_LOG_SIZE / 4; ++i) {
        if (counters[i] == 0) continue;
        const LONG now = static_cast<LONG>(gui::CDeviceTimers::Instance().Now());
        lines += Printf("%s\t%u\t%s: %u\r\n", stamp.c_str(), static_cast<unsigned>(now - m_lastLine),
                        kErrorLogNames[i], static_cast<unsigned>(counters[i]));
        // Moved on after each line, so the second column is the time since the line before: in a
        // batch the first line shows about 1000 and the following ones about 0.
        m_lastLine = now;
    }
    if (lines.empty()) return;
    // The box keeps its newest part: a board that reports every second must not grow it without end.
    QString shown = m_output->toPlainText() + QString::fromStdString(lines);
    // Keeps the last 32768 characters, so the oldest visible line may be cut in the middle. The
    // file gets the new lines in full.
    if (shown.size() > 32768) shown = shown.right(32768);
    m_output->setPlainText(shown);
    if (!AppendSdFile(kErrorLogDataFile, lines, kDataFileLimit)) {
        m_output->appendPlainText(QString("Error writing \\SD CARD\\%1\r\n").arg(kErrorLogDataFile));
        ++m_errors;
    }
}

// ---- CCommonPage ----

CCommonPage::CCommonPage(BoardDriver* driver) : CBoardPage(driver, "Common", "\r\nCommon Status:\r\n") {
    QPushButton* reset = AddButton("Reset MSP", 2, 2, 76);
    QObject::connect(reset, &QPushButton::clicked, this, [this] { m_driver->msp.ResetMSP(); });
    QPushButton* sip = AddButton("SIP", 82, 2, 40);
    QObject::connect(sip, &QPushButton::clicked, this, [] {});
    QPushButton* version = AddButton("Get Version", 126, 2, 90);
    QObject::connect(version, &QPushButton::clicked, this, [this] { ShowVersion(); });
    QPushButton* all = AddButton("Write all status to file", 2, 24, 150);
    QObject::connect(all, &QPushButton::clicked, this, [this] {
        // The button cannot do this alone, as the status texts belong to the other pages. The
        // message goes to the sheet, whose WindowProc does the work; without a parent window the
        // click has no effect.
        HWND sheet = GetParentHwnd();
        if (sheet != nullptr) ::PostMessage(sheet, kMsgWriteAllStatus, 0, 0);
    });
    QPushButton* cancel = AddButton("Cancel all", 156, 24, 80);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] {
        HWND sheet = GetParentHwnd();
        if (sheet != nullptr) ::PostMessage(sheet, kMsgCancelAll, 0, 0);
    });
    PlaceOutput(48);
    OnInit();
}

BOOL CCommonPage::OnInit() {
    // Timer 1 refreshes the driver counters each second for as long as the page exists, except
    // while the version is on display.
    SetTimer(1, 1000);
    return TRUE;
}

// Shows the driver's counters and the change in free physical memory. The memory line is given
// even when the driver cannot be read.
void CCommonPage::ShowCountersOfDriver() {
    MEMORYSTATUS memory{};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatus(&memory);
    const long long available = static_cast<long long>(memory.dwAvailPhys);
    // A negative value means that no reading has been taken yet. The first call sets the base and
    // shows 0; with a base of 50000000 and 49000000 free later, the line shows 1000000. A negative
    // figure means more memory is free than at the start.
    if (m_firstAvailable < 0) m_firstAvailable = available;
    MspDriverCounters c{};
    std::string text;
    if (m_driver->msp.GetDriverCounters(&c)) {
        text = Printf("NumOfRisingInt: %d\r\nNumOfFallingInt : %d\r\nNumOfAsyncEvent : %d\r\nAsyncReqCounter : "
                      "%d\r\nAsyncReqError : %d\r\nNumOfAutoReset : %d\r\n",
                      c.risingEdges, c.fallingEdges, c.asyncEvents, c.asyncRequests, c.asyncRequestErrors,
                      c.automaticResets);
    } else {
        text = m_driver->open ? "Get driver counters failed\r\n" : DriverNotOpenText(*m_driver) + "\r\n";
    }
    text += Printf("Rel Memuse:%lld\r\n", m_firstAvailable - available);
    m_output->setPlainText(QString::fromStdString(text));
}

// Shows the version for 30 s. The refresh timer is stopped first, since its next tick would
// overwrite the text within a second. Timer 2 is set before the driver is asked, so the counters
// also come back after a failed reading.
void CCommonPage::ShowVersion() {
    KillTimer(1);
    SetTimer(2, 30000);
    MspVersion v{};
    if (!m_driver->msp.GetVersion(&v)) {
        m_output->setPlainText(m_driver->open ? "Get version failed\r\n"
                                              : QString::fromStdString(DriverNotOpenText(*m_driver) + "\r\n"));
        return;
    }
    std::string text = Printf("MSP SW version: %d.%d.%d\r\n", v.mspVersion[0], v.mspVersion[1], v.mspVersion[2]);
    text += Printf("File SW version: %d.%d.%d\r\n", v.fileVersion[0], v.fileVersion[1], v.fileVersion[2]);
    text += Printf("MSP Device ID: 0x%X\r\nMSP HW rev: 0x%X\r\nMSP FW rev: 0x%X\r\nMSP Lot ID: 0x%X\r\n",
                   static_cast<unsigned>(v.deviceId), static_cast<unsigned>(v.hardwareRevision),
                   static_cast<unsigned>(v.firmwareRevision), static_cast<unsigned>(v.lotId));
    text += Printf("MSP Die X: 0x%X\r\nMSP Die Y: 0x%X\r\nMSP Test results: 0x%X\r\n", static_cast<unsigned>(v.dieX),
                   static_cast<unsigned>(v.dieY), static_cast<unsigned>(v.testResults));
    text += Printf("BSL VendorInformation: 0x%02X\r\nBSL CommandInterpreter: 0x%02X\r\nBSL API version: "
                   "0x%02X\r\nBSL PeripheralVersion: 0x%02X\r\n",
                   v.bslVendorInformation, v.bslCommandInterpreter, v.bslApiVersion, v.bslPeripheralVersion);
    m_output->setPlainText(QString::fromStdString(text));
}

void CCommonPage::OnTimer(UINT_PTR id) {
    // Timer 2 serves once: it stops itself and starts the refresh again. The version text stays
    // until the next tick of timer 1, a second later.
    if (id == 2) {
        KillTimer(2);
        SetTimer(1, 1000);
        return;
    }
    ShowCountersOfDriver();
}

// ---- CTestPage ----

CTestPage::CTestPage(BoardDriver* driver) : CBoardPage(driver, "Test Function", "") {
    // The order of the captions must be that of the LONG fields in the properties structure, as
    // the box index is used to address the field.
    const char* names[] = {"Enable toggle on status", "Enable red status led", "Enable green status led",
                           "Enable red led",          "Enable green led",      "Enable yellow led",
                           "Enable digital voltage",  "Enable analog voltage", "Enable ref 1",
                           "Enable ref 2"};
    for (int i = 0; i < 10; ++i) {
        QCheckBox* box = AddBox(names[i], 2 + 158 * (i % 2), 2 + kRow * (i / 2), 156);
        QObject::connect(box, &QCheckBox::toggled, this, [this, i](bool on) {
            // Treats the structure as a row of LONG values: box 3, "Enable red led", sets the
            // fourth. This holds only while the structure begins with these ten fields, all LONG,
            // in the order of the captions.
            reinterpret_cast<LONG*>(&m_properties)[i] = on ? 1 : 0;
            // The full set is sent at each change, so the other properties keep the values of
            // their boxes.
            m_driver->msp.SetTestProperties(&m_properties);
        });
    }
}

// ---- CMainSheet ----

CMainSheet::CMainSheet() : m_driver(std::make_unique<BoardDriver>()) {
    m_driver->open = m_driver->msp.Open() != FALSE;
    // Read directly after the failed open, because a later system call could replace the error
    // code.
    m_driver->openError = m_driver->open ? 0 : GetLastError();
    const bool errorLog = ErrorLogEnabledInRegistry();
    setFixedSize(320, 240);
    setWindowTitle("Main");
    m_tabs = new CShellTabCtrl(this);
    m_tabs->setGeometry(0, 0, kPageWidth, 226);
    QFont f = font();
    f.setPixelSize(10);
    m_tabs->SetFont(f);
    m_tabs->SetTakesFocus(TRUE);
    BoardDriver* d = m_driver.get();
    // The position in this list is also the tab number: ShowCurrentPage compares the two directly,
    // so pages and tabs must be added in one order.
    m_pages = {new CCommonPage(d),
               new CMeasurementPage(d, CMeasurementPage::kAnalogPage, errorLog),
               new CMeasurementPage(d, CMeasurementPage::kDigitalPage, errorLog),
               new CMeasurementPage(d, CMeasurementPage::kVoltagePage, errorLog),
               new CMeasurementPage(d, CMeasurementPage::kCurrentPage, errorLog),
               new CPowerPage(d, true, errorLog),
               new CPowerPage(d, false, errorLog),
               new CSystemMonitorPage(d, errorLog),
               new CTestPage(d),
               new CErrorLogPage(d, errorLog)};
    // The pages lie in the tab control's page, one shown at a time.
    for (CBoardPage* p : m_pages) {
        // Makes the tab control the owner of the page, so deleting it deletes the pages. Qt hides
        // a widget when its parent changes, and ShowCurrentPage then makes the selected one
        // visible.
        p->setParent(m_tabs);
        p->move(m_tabs->GetDisplayRect().topLeft());
        m_tabs->InsertItem(-1, p->Title());
    }
    m_tabs->SetSelChangeNotice([this] { ShowCurrentPage(); });
    ShowCurrentPage();
    m_driverLine = new QLabel(this);
    m_driverLine->setGeometry(2, 226, 316, 14);
    m_driverLine->setStyleSheet("color: #c00000");
    m_driverLine->setFont(f);
    if (!m_driver->open) m_driverLine->setText(QString::fromStdString(DriverNotOpenText(*m_driver)));
}

CMainSheet::~CMainSheet() {
    // The pages' workers end before the driver they use goes.
    DestroyWindow();
    // Deletes the pages with their parent while m_driver still exists. Left to the base class, the
    // child widgets would go only after the members of this class, and the workers could still be
    // using a driver already freed.
    delete m_tabs;
    m_tabs = nullptr;
}

void CMainSheet::OnDestroy() {}

void CMainSheet::ShowPage(int index) {
    // A negative result is taken as a refused selection, and the page on view stays.
    if (m_tabs->SetCurSel(index) < 0) return;
    ShowCurrentPage();
}

// Sets the visibility of each page from the selected tab. With no tab selected the index matches
// none, and all pages are hidden.
void CMainSheet::ShowCurrentPage() {
    const int current = m_tabs->GetCurSel();
    for (int i = 0; i < PageCount(); ++i) m_pages[static_cast<size_t>(i)]->setVisible(i == current);
}

void CMainSheet::keyPressEvent(QKeyEvent* e) {
    // Ctrl+Tab and Ctrl+Shift+Tab go round the pages, wherever the focus is in them.
    const bool tab = e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab;
    if (!tab || (e->modifiers() & Qt::ControlModifier) == 0 || PageCount() < 2) {
        CShellWnd::keyPressEvent(e);
        return;
    }
    // Shift+Tab may arrive as Backtab or as Tab with the Shift modifier, and both mean backwards.
    const bool back = e->key() == Qt::Key_Backtab || (e->modifiers() & Qt::ShiftModifier) != 0;
    // Going back adds the page count less 1, so the sum never becomes negative. With ten pages,
    // back from page 0 is (0 + 9) % 10 = 9, and forward from page 9 is 10 % 10 = 0. The check for
    // fewer than two pages also keeps the divisor from being 0.
    ShowPage((CurrentPage() + (back ? PageCount() - 1 : 1)) % PageCount());
}

// Appends the status texts of the pages in tab order under one time stamp. The test page is left
// out by its title, so renaming that page would bring it into the file. A failed write is shown in
// the line at the bottom of the window.
bool CMainSheet::WriteAllStatus() {
    std::string text = "-------------------------------------------------------\r\n";
    text += "All Status log\t" + UtcStamp() + "\r\n";
    for (CBoardPage* p : m_pages)
        if (std::strcmp(p->Title(), "Test Function") != 0) text += p->StatusText();
    const bool ok = AppendSdFile("All Status.txt", text, kDataFileLimit);
    if (!ok) m_driverLine->setText("Error writing \\SD CARD\\All Status.txt");
    return ok;
}

// Passes the command to each page; what is ended, and whether a page without a run does anything,
// is up to that page.
void CMainSheet::CancelAll() {
    for (CBoardPage* p : m_pages) p->CancelAll();
}

// Receives the commands the Common page posts. They are handled after the button's click handler
// has returned, and everything else goes to the base class.
LRESULT CMainSheet::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kMsgWriteAllStatus) {
        WriteAllStatus();
        return 1;
    }
    if (msg == kMsgCancelAll) {
        CancelAll();
        return 1;
    }
    return CShellWnd::WindowProc(msg, wParam, lParam);
}

}  // namespace boardcheck
