/*
 * Runs the monitor window: it registers the control layout, lists a sensor's parameters and drives
 * a worker that measures them. OnInitDialog builds the controls and starts the first run; from
 * then on the worker's messages enter through WindowProc, which hands them to the data, error and
 * end handlers. m_bRunning and m_worker are separate states, since a stopped run keeps its worker
 * until WMU_SENSOR_THREAD_ENDED arrives and OnWorkerEnded joins it. Freeze, Cancel and errors stop
 * through RequestStop, and m_bClosing, m_bStopFailed and m_bErrorShown decide what that end
 * message leads to.
 */
#include "tools/probeview/MonitorDlg.h"

#include "gui/shell/CallWorker.h"
#include "tools/probeview/MonitorTexts.h"
#include "xmlmodel/XmlDataParameters.h"

namespace probeview {

namespace monitorwnd {

// The lambda runs during static initialization, so the layout is registered by the time a dialog
// is opened with IDD_MONITOR; the bool only gives the call a place to run.
const bool kTemplate = [] {
    CShellDialog::RegisterTemplate(IDD_MONITOR, {{IDC_MONITOR_HEADER, 4, 2, 312, 18, "Header"},
                                                 {IDC_PARAMETER_LIST, 4, 22, 312, 182, "Parameters"},
                                                 {IDC_STATUS_ICON, 12, 212, 16, 16, "StatusIcon"},
                                                 {IDC_MONITOR_STATUS, 32, 206, 180, 30, "Status"},
                                                 {IDC_FREEZE, 216, 210, 48, 24, "Freeze"},
                                                 {IDCANCEL, 268, 210, 48, 24, "Cancel"}});
    return true;
}();

const char* const kStartHint = "Push Start to begin monitoring...";

}  // namespace monitorwnd

CMonitorDlg::CMonitorDlg(QWidget* parent, const CXmlSensorInfo* sensor, DWORD intervalMs, HANDLE hErrorLog)
    : CShellDialog(parent), m_sensor(sensor), m_interval(intervalMs), m_hErrorLog(hErrorLog) {
    // Long enough for a sensor's own processing time on top of the usual call limit.
    const LONG processing = sensor != nullptr ? sensor->GetProcessingTime() : 0;
    // A missing sensor or a negative processing time adds nothing; 1500 ms of processing adds 1500
    // to the usual limit.
    m_callLimitMs = gui::GuiCallLimitMs() + static_cast<DWORD>(processing > 0 ? processing : 0);
    m_stopNotice.setSingleShot(true);
    QObject::connect(&m_stopNotice, &QTimer::timeout, [this] {
        // The worker may have been joined before the timeout is handled; then there is nothing to
        // report.
        if (!m_worker) return;
        // Stays set for the dialog's life, so OnWorkerEnded does not enable Freeze again even if
        // the worker ends later.
        m_bStopFailed = true;
        m_freeze.setEnabled(false);
        m_status.SetText("Failed to exit thread");
    });
}

CMonitorDlg::~CMonitorDlg() {
    // Called here because virtual calls from the base destructor would no longer reach this
    // class's overrides, and before the icons go, since the controls were given their handles.
    DestroyWindow();
    DestroyIcons(m_rowIcons);
    DestroyIcons(m_statusIcons);
}

void CMonitorDlg::OnDestroy() {
    // The worker ends before the window, the sensor element and the client it uses go: stopped,
    // then joined (its calls are bounded, so the join is too).
    m_stopNotice.stop();
    // No worker is left here if OnWorkerEnded has already joined it. Unlike there, this join may
    // wait for a call still in progress.
    if (m_worker) {
        m_worker->Stop();
        m_worker->Join();
        m_worker.reset();
    }
    m_bRunning = false;
}

BOOL CMonitorDlg::OnInitDialog() {
    setWindowFlag(Qt::FramelessWindowHint, true);
    setGeometry(0, 0, 320, 240);
    setFixedSize(320, 240);
    PlaceNamed(*this, IDC_MONITOR_HEADER, m_header);
    SubclassDlgItem(IDC_PARAMETER_LIST, &m_parameters);
    PlaceNamed(*this, IDC_STATUS_ICON, m_statusIconCtrl);
    PlaceNamed(*this, IDC_MONITOR_STATUS, m_status);
    PlaceNamed(*this, IDC_FREEZE, m_freeze);
    PlaceNamed(*this, IDCANCEL, m_cancel);
    m_header.SetFont(15, TRUE, FALSE, "Arial");
    m_status.SetFont(12, FALSE, FALSE, "Arial");
    m_status.SetWordWrap(TRUE);
    m_freeze.SetCaption("Freeze");
    m_cancel.SetCaption("Cancel");
    m_freeze.onClick = [this] { OnFreeze(); };
    m_cancel.onClick = [this] { OnCancel(); };
    m_header.SetText(m_sensor != nullptr ? m_sensor->GetDescr() : CString());

    // SetStatusIcon skips an index outside m_statusIcons, so the icons must be made before its
    // first call or the control would get no image.
    m_statusIcons = MakeIcons(Strip::StatusIcons);
    SetStatusIcon(0);
    // FillParameterList passes this vector's data and size to the list, so it has to be filled
    // first.
    m_rowIcons = MakeIcons(Strip::RowIcons);
    FillParameterList();
    StartStopMonitoring(TRUE);
    return TRUE;
}

void CMonitorDlg::FillParameterList() {
    const int client = m_parameters.width();
    m_parameters.InsertColumn(0, "Parameter", client - 110);
    m_parameters.InsertColumn(1, "Value", 60);
    m_parameters.InsertColumn(2, "Unit", 50);
    m_parameters.SetFullRowSelect(TRUE);
    m_parameters.SetImageList(m_rowIcons.data(), static_cast<int>(m_rowIcons.size()));
    m_parameters.DeleteAllItems();
    if (m_sensor == nullptr) return;
    const CXmlParameters& parameters = m_sensor->GetParameters();
    for (int i = 0; i < parameters.GetParameterCount(); ++i) {
        const CXmlParameter* parameter = parameters.GetParameter(i);
        // A disabled parameter gets no row, so OnDataReady finds no match for its values and drops
        // them.
        if (parameter == nullptr || parameter->IsDisabled()) continue;
        const int row = m_parameters.InsertItem(-1, parameter->GetDescr(), kRowIconNoValue);
        m_parameters.SetItemText(row, 2, parameter->GetUnit());
        // The row keeps a raw pointer into the sensor element, through which OnDataReady reads the
        // ID and format; the element must outlive the rows.
        m_parameters.SetItemData(row, reinterpret_cast<DWORD_PTR>(parameter));
    }
    // From eight rows on, the first column gives up 20 more pixels: in a list 312 wide it shrinks
    // from 202 to 182, and the columns no longer fill the width.
    if (m_parameters.GetItemCount() >= 8) m_parameters.SetColumnWidth(0, client - 130);
}

BOOL CMonitorDlg::StartStopMonitoring(BOOL bStart) {
    if ((bStart != FALSE) == m_bRunning) return FALSE;
    if (bStart) {
        // A new run only once the previous worker has ended and been joined.
        if (m_worker || m_sensor == nullptr) return FALSE;
        m_bRunning = true;
        m_bErrorShown = false;
        const LONG processing = m_sensor->GetProcessingTime();
        // From here the worker can post to this window; its messages are handled in WindowProc.
        m_worker = std::make_unique<CMonitorWorker>(GetSafeHwnd(), m_sensor->GetID(), m_interval,
                                                    static_cast<DWORD>(processing > 0 ? processing : 0), m_callLimitMs,
                                                    m_hErrorLog);
        m_worker->Start();
        // The dashes hold the status line until the first finished cycle writes its timing or an
        // error replaces them.
        m_status.SetText(CString(std::string(53, '-').c_str()));
        m_freeze.SetCaption("Freeze");
        m_freeze.setEnabled(true);
    } else {
        RequestStop();
    }
    SetStatusIcon(0);
    return TRUE;
}

void CMonitorDlg::RequestStop() {
    // Cleared before the worker has ended, so that values still arriving do not overwrite the
    // status line with timing.
    m_bRunning = false;
    if (!m_worker) return;
    m_worker->Stop();
    // The button comes back when the worker's end arrives.
    m_freeze.setEnabled(false);
    // Starting a running timer restarts it: Cancel pressed 6 s after Freeze moves the notice to 16
    // s after Freeze.
    m_stopNotice.start(kStopNoticeMs);
}

void CMonitorDlg::OnFreeze() {
    StartStopMonitoring(m_bRunning ? FALSE : TRUE);
}

void CMonitorDlg::OnCancel() {
    m_bClosing = true;
    m_cancel.setEnabled(false);
    RequestStop();
    // With a worker, m_bClosing makes OnWorkerEnded close the dialog; without one no end message
    // would come, so it closes at once.
    if (!m_worker) Close();
}

void CMonitorDlg::Close() {
    m_bClosed = true;
    EndDialog(IDCANCEL);
}

void CMonitorDlg::OnWorkerEnded() {
    // Ignores an end message that finds no worker or one still running, so the join below does not
    // hold up the GUI thread.
    if (!m_worker || !m_worker->HasEnded()) return;
    m_worker->Join();
    m_worker.reset();
    m_stopNotice.stop();
    m_bRunning = false;
    // Tested before m_bStopFailed, so a requested close still goes through after a stop that timed
    // out.
    if (m_bClosing) {
        Close();
        return;
    }
    if (m_bStopFailed) return;  // as after a stop that timed out: only closing is left
    m_freeze.SetCaption("Start");
    m_freeze.setEnabled(true);
    // An error text stays readable after the run; the hint would replace it.
    if (!m_bErrorShown) m_status.SetText(monitorwnd::kStartHint);
}

void CMonitorDlg::SetStatusIcon(int icon) {
    m_statusIcon = icon;
    if (icon >= 0 && icon < static_cast<int>(m_statusIcons.size())) m_statusIconCtrl.SetIcon(m_statusIcons[icon]);
}

void CMonitorDlg::SetRowIcon(int row, BYTE status) {
    m_parameters.SetItemImage(row, RowIconForStatus(status));
}

void CMonitorDlg::OnDataReady(DWORD tick) {
    if (m_worker) m_worker->TakeValues(&m_measured);
    const CCellDataValues& values = m_measured.GetParameters();
    for (int i = 0; i < values.GetCount(); ++i) {
        const CParameterValue* value = values.GetValueAt(i);
        if (value == nullptr) continue;
        // Values are matched to rows by parameter ID, as disabled parameters make the two orders
        // differ. Only the first matching row is updated.
        for (int row = 0; row < m_parameters.GetItemCount(); ++row) {
            const auto* parameter = reinterpret_cast<const CXmlParameter*>(m_parameters.GetItemData(row));
            if (parameter == nullptr || parameter->GetID() != value->GetParameterID()) continue;
            m_parameters.SetItemText(row, 1, FormatVariant(*value->GetValue(), parameter->GetFormat()));
            SetRowIcon(row, value->GetStatusCode());
            break;
        }
    }
    ++m_cyclesShown;
    SetStatusIcon(0);
    // Com.Time runs from the last data start to this message: a start at 3000 and data at 3400
    // give 400 ms.
    if (m_bRunning) m_status.SetText(TimingText(m_lastInterval, TickElapsed(m_lastStartTick, tick)));
}

void CMonitorDlg::OnManagerError(WPARAM code) {
    // The stop sets the status icon to 0, so the error icon has to be set after it.
    if (m_bRunning) StartStopMonitoring(FALSE);
    m_bErrorShown = true;
    m_status.SetText(ManagerErrorText(code));
    SetStatusIcon(2);
}

LRESULT CMonitorDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    const DWORD tick = static_cast<DWORD>(wParam);
    if (msg == WMU_SENSOR_REQUEST_DATA) {
        m_lastStartTick = tick;
    } else if (msg == WMU_SENSOR_DATA_START) {
        // Must be taken before m_lastStartTick moves on, or the interval would be 0. With a
        // previous tick of 1000, a start at 3000 gives 2000 ms.
        m_lastInterval = TickElapsed(m_lastStartTick, tick);
        m_lastStartTick = tick;
        SetStatusIcon(1);
    } else if (msg == WMU_SENSOR_DATA_READY) {
        OnDataReady(tick);
    } else if (msg == WMU_SENSOR_MANAGER_ERROR) {
        OnManagerError(wParam);
    } else if (msg == WMU_SENSOR_THREAD_ENDED) {
        OnWorkerEnded();
    } else {
        return CShellDialog::WindowProc(msg, wParam, lParam);
    }
    return 1;
}

void CMonitorDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // Escape takes the same path as the Cancel button, so closing waits for the worker's end.
        OnCancel();
        return;
    }
    CShellDialog::keyPressEvent(e);
}

}  // namespace probeview
