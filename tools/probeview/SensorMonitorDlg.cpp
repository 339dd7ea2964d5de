/*
 * Lays out and runs two full-screen dialogs: one that lists sensors, and one that shows a sensor's
 * facts and asks for an update interval. The list dialog sets up its log, then its call worker,
 * and fills the list when the worker's answer arrives. Starting a sensor runs the interval dialog
 * and then the monitor dialog, each modally on the stack, while member pointers let other code
 * reach and close them. An ending flag, set once, keeps later answers and returning dialogs from
 * opening anything more. User messages pass through one replaceable function.
 */
#include "tools/probeview/SensorMonitorDlg.h"

#include <QApplication>

#include "gui/shell/DibBitmap.h"
#include "gui/shell/MessageBoxDlg.h"
#include "tools/probeview/MonitorDlg.h"
#include "xmlmodel/XmlDataParameters.h"

namespace probeview {

namespace mainwnd {

// Built on first call, so a caller running during another file's static initialization still finds
// a constructed object. An empty function means that the shell's message box is used.
MessageShower& Shower() {
    static MessageShower shower;
    return shower;
}

// Controls in pixels of the 320 x 240 screen.
const bool kTemplates = [] {
    // Registration is a side effect of initializing kTemplates, so it is done before a dialog asks
    // for its template. Each row gives id, x, y, width, height and name. Close, for example, spans
    // x 240 to 316 and leaves 4 pixels at the right edge.
    CShellDialog::RegisterTemplate(IDD_SENSORMONITOR_DIALOG,
                                   {{IDC_HINT, 4, 2, 272, 32, "Hint"},
                                    {IDC_PROGRAM_ICON, 284, 2, 32, 32, "ProgramIcon"},
                                    {IDC_SENSOR_LIST, 4, 36, 312, 150, "SensorList"},
                                    {IDC_START, 4, 190, 76, 22, "Start"},
                                    {IDC_TEST, 84, 190, 76, 22, "Test"},
                                    {IDC_CLOSE, 240, 190, 76, 22, "Close"},
                                    {IDC_START_REC_SESSION, 4, 215, 100, 22, "StartRecSession"},
                                    {IDC_END_REC_SESSION, 108, 215, 100, 22, "EndRecSession"},
                                    {IDC_COLLECT_DATA, 212, 215, 104, 22, "CollectData"}});
    // The ids written as bare numbers have no constants; OnInitDialog places its controls with the
    // same literals, so change both together.
    CShellDialog::RegisterTemplate(IDD_START_MONITORING,
                                   {{1, 4, 214, 100, 22, "Start"},
                                    {IDCANCEL, 216, 214, 100, 22, "Cancel"},
                                    {1100, 0, 0, 320, 20, "Title"},
                                    {1101, 4, 22, 312, 14, "SensorInfoGroup"},
                                    {IDC_INFO_TEXT, 10, 36, 306, 84, "Info"},
                                    {1102, 4, 122, 312, 14, "UpdateIntervalGroup"},
                                    {1103, 10, 136, 306, 14, "IntervalLabel"},
                                    {IDC_INTERVAL_LIST, 10, 152, 306, 58, "Intervals"}});
    return true;
}();

void PlaceFullScreen(CShellDialog& dialog) {
    // At 0,0 over the whole screen, without a caption: nothing to drag.
    dialog.setWindowFlag(Qt::FramelessWindowHint, true);
    dialog.setGeometry(0, 0, 320, 240);
    dialog.setFixedSize(320, 240);
    dialog.update();
}

void Label(CStaticText& text, const char* caption, int height, bool bold) {
    text.SetFont(height, bold ? TRUE : FALSE, FALSE, "Arial");
    text.SetText(caption);
}

}  // namespace mainwnd

// Passing an empty function brings the shell's message box back. There is no lock around the
// stored function, so set it on the thread that shows messages.
void SetMessageShower(MessageShower shower) {
    mainwnd::Shower() = std::move(shower);
}

void ShowMessage(QWidget* parent, const CString& message) {
    if (mainwnd::Shower()) {
        mainwnd::Shower()(parent, message);
        return;
    }
    gui::ShellMessageBox(parent, message, "Sensor Monitor");
}

// ---------------------------------------------------------------------------------------------

CStartMonitoringDlg::CStartMonitoringDlg(QWidget* parent, const CXmlSensorInfo* sensor)
    : CShellDialog(parent), m_sensor(sensor) {}

// The window goes while the member controls and this class's overrides still exist; from the base
// destructor, virtual calls would no longer reach them.
CStartMonitoringDlg::~CStartMonitoringDlg() {
    DestroyWindow();
}

BOOL CStartMonitoringDlg::OnInitDialog() {
    mainwnd::PlaceFullScreen(*this);
    PlaceNamed(*this, 1100, m_title);
    PlaceNamed(*this, 1101, m_infoGroup);
    PlaceNamed(*this, IDC_INFO_TEXT, m_info);
    PlaceNamed(*this, 1102, m_intervalGroup);
    PlaceNamed(*this, 1103, m_intervalLabel);
    SubclassDlgItem(IDC_INTERVAL_LIST, &m_intervals);
    PlaceNamed(*this, 1, m_start);
    PlaceNamed(*this, IDCANCEL, m_cancel);
    mainwnd::Label(m_title, "Start Monitoring", 16, true);
    m_title.SetAlignment(Qt::AlignHCenter);
    mainwnd::Label(m_infoGroup, "Sensor Info", 13, true);
    mainwnd::Label(m_intervalGroup, "Update Interval", 13, true);
    mainwnd::Label(m_intervalLabel, "Select the monitor update interval ", 13, false);
    m_info.SetFont(13, FALSE, FALSE, "Arial");
    m_info.SetWordWrap(TRUE);
    m_start.SetCaption("Start");
    m_cancel.SetCaption("Cancel");
    m_start.onClick = [this] { OnOK(); };
    m_cancel.onClick = [this] { EndDialog(IDCANCEL); };

    m_intervals.InsertColumn(0, "Interval", m_intervals.width() - 12);
    m_intervals.SetFullRowSelect(TRUE);
    // Without a sensor the info text and the interval list stay empty, and OnOK then takes its
    // no-selection path.
    if (m_sensor != nullptr) {
        m_info.SetText(SensorInfoText(*m_sensor));
        // The processing time decides which intervals are offered, and there may be none: 1500 ms
        // gives 71 rows starting at "1 s", while 130000 ms gives an empty list.
        const std::vector<IntervalChoice> choices = IntervalChoices(m_sensor->GetProcessingTime());
        for (const IntervalChoice& choice : choices) {
            const int row = m_intervals.InsertItem(-1, choice.text);
            // The row carries its interval in milliseconds, so OnOK never parses the shown text:
            // the row "3 s" holds 3000.
            m_intervals.SetItemData(row, choice.ms);
        }
    }
    if (m_intervals.GetItemCount() > 0) {
        m_intervals.SetItemSelected(0, TRUE);
        m_intervals.SetSelectionMark(0);
    }
    return TRUE;
}

void CStartMonitoringDlg::OnOK() {
    const int row = m_intervals.GetSelectedItem();
    if (row < 0) {
        // As the start dialog always did: told, and monitoring starts with interval 0.
        ShowMessage(this, "Invalid Interval");
    } else {
        // Must be stored before EndDialog, because OnStart reads it through GetInterval as soon as
        // DoModal returns IDOK.
        m_interval = static_cast<DWORD>(m_intervals.GetItemData(row));
    }
    EndDialog(IDOK);
}

void CStartMonitoringDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        EndDialog(IDCANCEL);
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        OnOK();
        return;
    }
    CShellDialog::keyPressEvent(e);
}

// ---------------------------------------------------------------------------------------------

CSensorMonitorDlg::CSensorMonitorDlg(QWidget* parent) : CShellDialog(parent), m_log(CString(""), CString("CSensorMonitorDlg")) {}

// The window is destroyed before the icons, since the list and the icon control were given these
// handles. The strips belong to this dialog and are freed here.
CSensorMonitorDlg::~CSensorMonitorDlg() {
    DestroyWindow();
    DestroyIcons(m_nodeIcons);
    DestroyIcons(m_programIcons);
}

BOOL CSensorMonitorDlg::OnInitDialog() {
    mainwnd::PlaceFullScreen(*this);
    PlaceNamed(*this, IDC_HINT, m_hint);
    PlaceNamed(*this, IDC_PROGRAM_ICON, m_programIcon);
    SubclassDlgItem(IDC_SENSOR_LIST, &m_sensors);
    PlaceNamed(*this, IDC_START, m_btnStart);
    PlaceNamed(*this, IDC_TEST, m_btnTest);
    PlaceNamed(*this, IDC_START_REC_SESSION, m_btnStartRec);
    PlaceNamed(*this, IDC_END_REC_SESSION, m_btnEndRec);
    PlaceNamed(*this, IDC_COLLECT_DATA, m_btnCollect);
    PlaceNamed(*this, IDC_CLOSE, m_btnClose);
    m_hint.SetFont(13, FALSE, FALSE, "Arial");
    m_hint.SetWordWrap(TRUE);
    m_hint.SetText("Make a selection in the list and hit Start to monitor the selected Sensor.");
    m_programIcons = MakeIcons(Strip::ProgramIcon);
    m_programIcon.SetIcon(m_programIcons[0]);
    const struct {
        CProbeButton* button;
        const char* caption;
        std::function<void()> action;
    } buttons[] = {
        {&m_btnStart, "Start", [this] { OnStart(); }},
        {&m_btnTest, "Test", [this] { OnTest(); }},
        {&m_btnStartRec, "StartRecSession", [this] { m_calls.StartRecordingSession(GetSafeHwnd()); }},
        {&m_btnEndRec, "EndRecSession", [this] { m_calls.EndRecordingSession(GetSafeHwnd()); }},
        {&m_btnCollect, "CollectData", [this] { m_calls.CollectMeasuredData(GetSafeHwnd()); }},
        {&m_btnClose, "Close", [this] { EndDialog(IDCANCEL); }},
    };
    // The actions are copied into the buttons, so they outlive this local table; they capture only
    // the dialog, which owns the buttons.
    for (const auto& b : buttons) {
        b.button->SetCaption(b.caption);
        b.button->onClick = b.action;
    }

    // The order matters: the log is opened before its handle goes to the calls, the calls are set
    // up before their worker starts, and LoadNodeIcons below may already write a warning.
    m_log.Open();
    m_calls.Setup(m_log.GetHandle());
    m_calls.Start();

    LoadNodeIcons();
    m_sensors.SetImageList(m_nodeIcons.data(), static_cast<int>(m_nodeIcons.size()));
    m_sensors.InsertColumn(0, "Sensor", m_sensors.ClientWidth());
    m_sensors.SetFullRowSelect(TRUE);

    // The sensor information comes from the worker; the window is usable meanwhile.
    m_calls.LoadSensors(GetSafeHwnd(), [this](SensorsAnswer& answer) {
        // The new document is stored first because FillSensorList reads it. The messages come
        // last, as a modal box holds this callback until it is answered, and by then the list is
        // filled and IsLoaded is true. One answer can give both messages, creation failure first.
        m_info = answer.info;
        FillSensorList();
        m_bLoaded = true;
        if (m_onLoaded) m_onLoaded();
        if (!answer.bCreated && !m_bEnding) ShowMessage(this, "Failed to create probehubd");
        if (answer.lResult != 0 && !m_bEnding) ShowMessage(this, "Failed to get data");
    });
    return TRUE;
}

void CSensorMonitorDlg::OnDestroy() {
    // The worker is joined before the windows and the document it answers into go.
    m_calls.Stop();
}

void CSensorMonitorDlg::LoadNodeIcons() {
    DestroyIcons(m_nodeIcons);
    CString reason;
    const QImage picture = gui::LoadDibBitmap(kNodeIconsPath, &reason);
    // A picture that failed to load and one that is too small both end with no icons here and take
    // the fallback below.
    m_nodeIcons = IconsFromPicture(picture);
    m_bIconsFromFile = !m_nodeIcons.empty();
    if (!m_bIconsFromFile) {
        // The loader gives a reason only for its own failure. A picture that loaded but yielded no
        // icon, such as one 8 x 16, needs this text instead.
        if (!picture.isNull()) reason = "picture smaller than one icon";
        m_log.LogWarning("LoadNodeIcons()", "Bitmap", CString(kNodeIconsPath) + ": " + reason);
        m_nodeIcons = MakeIcons(Strip::NodeIcons);
    }
}

void CSensorMonitorDlg::FillSensorList() {
    m_sensors.DeleteAllItems();
    for (int i = 0; i < m_info->GetSensorInfoCount(); ++i) {
        const CXmlSensorInfo* sensor = m_info->GetSensorInfo(i);
        if (sensor == nullptr) continue;
        const int row = m_sensors.InsertItem(-1, sensor->GetDescr(), 0);
        // Null entries are skipped, so the row and the document index can differ: if entry 0 is
        // null, entry 1 becomes row 0 and stores 1. OnStart looks the sensor up by this stored
        // index.
        m_sensors.SetItemData(row, static_cast<DWORD_PTR>(i));
    }
}

void CSensorMonitorDlg::OnStart() {
    const int row = m_sensors.GetSelectedItem();
    // The dialogs below run nested event loops, so this can be called again while one is open; the
    // two pointers stop a second one.
    if (row < 0 || m_monitor != nullptr || m_startDlg != nullptr) return;
    // Kept alive by the dialogs while they are open, whatever the list does meanwhile.
    const std::shared_ptr<CXmlSensorInformation> info = m_info;
    const CXmlSensorInfo* sensor = info->GetSensorInfo(static_cast<int>(m_sensors.GetItemData(row)));
    if (sensor == nullptr) return;
    DWORD interval = 0;
    {
        CStartMonitoringDlg start(this, sensor);
        m_startDlg = &start;
        const INT_PTR result = start.DoModal();
        // The pointer refers to a stack object, so it is cleared before the block ends. The
        // interval is likewise read inside the block.
        m_startDlg = nullptr;
        // The ending flag is checked even after IDOK, so a program that is closing does not open
        // the monitor.
        if (result != IDOK || m_bEnding) return;
        interval = start.GetInterval();
    }
    CMonitorDlg monitor(this, sensor, interval, m_log.GetHandle());
    m_monitor = &monitor;
    // Called before DoModal, which blocks until the monitor closes; a listener that wants to work
    // the open monitor must schedule that from here.
    if (m_onMonitor) m_onMonitor(&monitor);
    monitor.DoModal();
    m_monitor = nullptr;
    if (m_onMonitor) m_onMonitor(nullptr);
}

void CSensorMonitorDlg::OnTest() {
    // Stays disabled until the answer arrives, so taps cannot queue further requests.
    m_btnTest.setEnabled(false);
    m_calls.LoadGroupsSetup(GetSafeHwnd(), [this](GroupsAnswer& answer) {
        m_btnTest.setEnabled(true);
        if (answer.lResult != 0 && !m_bEnding) ShowMessage(this, "Failed to get data");
        // Shown after a failure too: a refused call gives "Failed to get data" and then an empty
        // text.
        if (!m_bEnding) ShowMessage(this, GroupsSetupText(*answer.setup));
    });
}

void CSensorMonitorDlg::EndProgram() {
    // Set before any window is closed, because the callbacks and OnStart test it once control
    // returns to them.
    m_bEnding = true;
    // Each window above returns into the code that opened it, which then opens nothing new.
    if (auto* top = dynamic_cast<CShellDialog*>(QApplication::activeModalWidget()); top != nullptr && top != this) {
        // The monitor is closed through its own OnCancel, as its worker has to end first; other
        // dialogs, such as a message box, can simply be ended.
        if (top == m_monitor) {
            m_monitor->OnCancel();
        } else {
            top->EndDialog(IDCANCEL);
        }
    }
    // Reached as well when the monitor was topmost, since m_monitor is cleared only after its
    // DoModal returns. OnCancel therefore has to bear being called twice in a row.
    if (m_monitor != nullptr) m_monitor->OnCancel();
    if (m_startDlg != nullptr) m_startDlg->EndDialog(IDCANCEL);
    EndDialog(IDCANCEL);
}

void CSensorMonitorDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        EndDialog(IDCANCEL);
        return;
    }
    CShellDialog::keyPressEvent(e);
}

}  // namespace probeview
