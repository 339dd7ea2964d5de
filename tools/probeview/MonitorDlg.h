// The monitor dialog: the live values of one sensor's parameters.
//
// Opening it starts a run of the monitor's worker (MonitorWorker.h); the worker's messages fill
// the value column, give each row its status icon and write the cycle timing into the status
// line. Freeze stops the run and Start begins a new one; Cancel (or Escape) stops the run and
// closes the dialog once the worker has ended, so the worker never outlives the window it posts
// to nor the sensor element it reads. The GUI thread never waits for the worker: a stop asks it to
// end and its end is a message like the others; every call the worker makes is bounded.
#pragma once

#include <QKeyEvent>
#include <QTimer>

#include <memory>
#include <vector>

#include "common/DataValues.h"
#include "gui/shell/ListView.h"
#include "gui/shell/ShellWnd.h"
#include "gui/shell/StaticControls.h"
#include "tools/probeview/MonitorWorker.h"
#include "tools/probeview/ProbeviewControls.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace probeview {

constexpr UINT IDD_MONITOR = 130;
constexpr UINT IDC_MONITOR_HEADER = 1005;
constexpr UINT IDC_PARAMETER_LIST = 1006;
constexpr UINT IDC_MONITOR_STATUS = 1007;
constexpr UINT IDC_STATUS_ICON = 1008;
constexpr UINT IDC_FREEZE = 3;
// How long a stop may take before "Failed to exit thread" is shown (the worker still ends: its
// calls are bounded).
constexpr int kStopNoticeMs = 10000;

class CMonitorDlg : public CShellDialog {
public:
    CMonitorDlg(QWidget* parent, const CXmlSensorInfo* sensor, DWORD intervalMs, HANDLE hErrorLog);
    ~CMonitorDlg() override;

    INT_PTR DoModal() { return CShellDialog::DoModal(IDD_MONITOR); }

    // Starts (TRUE) or stops (FALSE) the run; FALSE when it is already in that state. A stop
    // returns at once: the button comes back when the worker has ended.
    BOOL StartStopMonitoring(BOOL bStart);
    void OnFreeze();
    // Cancel: stops the run, and closes the dialog once the worker has ended.
    void OnCancel();
    bool IsRunning() const { return m_bRunning; }
    // The dialog has been told to close (its worker has ended).
    bool IsClosing() const { return m_bClosed; }
    // A worker exists that has not been joined yet.
    bool HasWorker() const { return m_worker != nullptr; }
    // The status icon shown now: 0 idle, 1 measuring, 2 error.
    int CurrentStatusIcon() const { return m_statusIcon; }
    // The number of the row icon of a row (kRowIcon...).
    int RowIcon(int row) const { return m_parameters.GetItemImage(row); }
    DWORD LastIntervalMs() const { return m_lastInterval; }
    // The cycles whose values were shown since the dialog opened.
    long long CyclesShown() const { return m_cyclesShown; }
    // The call bound of the worker's calls (ms); set before the dialog opens.
    void SetCallLimitMs(DWORD ms) { m_callLimitMs = ms; }

    CStaticText m_header;
    CShellListView m_parameters;
    CStaticText m_status;
    CStaticIcon m_statusIconCtrl;
    CProbeButton m_freeze;
    CProbeButton m_cancel;

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void FillParameterList();
    void SetRowIcon(int row, BYTE status);
    void SetStatusIcon(int icon);
    void OnDataReady(DWORD tick);
    void OnManagerError(WPARAM code);
    void OnWorkerEnded();
    // Stops the run without waiting; the end comes as a message.
    void RequestStop();
    void Close();

    const CXmlSensorInfo* m_sensor;
    DWORD m_interval;
    HANDLE m_hErrorLog;
    DWORD m_callLimitMs;
    std::unique_ptr<CMonitorWorker> m_worker;
    std::vector<HICON> m_rowIcons;
    std::vector<HICON> m_statusIcons;
    int m_statusIcon = 0;
    bool m_bRunning = false;
    bool m_bClosing = false;
    bool m_bClosed = false;
    bool m_bErrorShown = false;
    bool m_bStopFailed = false;
    DWORD m_lastStartTick = 0;
    DWORD m_lastInterval = 0;
    long long m_cyclesShown = 0;
    CSensorDataValues m_measured;
    QTimer m_stopNotice;
};

}  // namespace probeview
