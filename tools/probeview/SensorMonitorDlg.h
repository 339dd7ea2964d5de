// The sensor monitor's main dialog (the program's one main window) and its start dialog.
//
// The main dialog lists the installed sensors from the sensor manager's sensor information; Start
// opens the start dialog for the selected sensor (its facts and the update interval to choose),
// then the monitor dialog (MonitorDlg.h). Test shows the recording-group setup; the three
// session buttons start, end and collect a recording session of group 0. Every call on the
// sensor manager runs on the program's call worker (ProbeviewCalls.h): the window answers at once,
// and a missing or silent sensor manager is shown when its call gives up.
#pragma once

#include <QKeyEvent>

#include <functional>
#include <memory>
#include <vector>

#include "common/ErrorLog.h"
#include "gui/shell/ListView.h"
#include "gui/shell/ShellWnd.h"
#include "gui/shell/StaticControls.h"
#include "tools/probeview/MonitorTexts.h"
#include "tools/probeview/ProbeviewCalls.h"
#include "tools/probeview/ProbeviewControls.h"

namespace probeview {

constexpr UINT IDD_SENSORMONITOR_DIALOG = 102;
constexpr UINT IDD_START_MONITORING = 129;
constexpr UINT IDC_SENSOR_LIST = 1000;
constexpr UINT IDC_HINT = 1002;
constexpr UINT IDC_PROGRAM_ICON = 1003;
constexpr UINT IDC_START = 1001;
constexpr UINT IDC_TEST = 1011;
constexpr UINT IDC_START_REC_SESSION = 1012;
constexpr UINT IDC_END_REC_SESSION = 1013;
constexpr UINT IDC_COLLECT_DATA = 1014;
constexpr UINT IDC_INTERVAL_LIST = 1004;
constexpr UINT IDC_INFO_TEXT = 1005;
constexpr UINT IDC_CLOSE = IDCANCEL;

// The picture file of the sensor list's icons.
constexpr const char* kNodeIconsPath = "\\Windows\\NodeIcons.bmp";

// Shows a message modally over a window. Replaceable, so that a test or a driver sees the message
// without answering a modal box.
using MessageShower = std::function<void(QWidget* parent, const CString& message)>;
void SetMessageShower(MessageShower shower);
void ShowMessage(QWidget* parent, const CString& message);

class CStartMonitoringDlg : public CShellDialog {
public:
    CStartMonitoringDlg(QWidget* parent, const CXmlSensorInfo* sensor);
    ~CStartMonitoringDlg() override;

    // The chosen interval in ms (0 when none was chosen).
    DWORD GetInterval() const { return m_interval; }
    INT_PTR DoModal() { return CShellDialog::DoModal(IDD_START_MONITORING); }

    CStaticText m_title;
    CStaticText m_infoGroup;
    CStaticText m_info;
    CStaticText m_intervalGroup;
    CStaticText m_intervalLabel;
    CShellListView m_intervals;
    CProbeButton m_start;
    CProbeButton m_cancel;

protected:
    BOOL OnInitDialog() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void OnOK();
    const CXmlSensorInfo* m_sensor;
    DWORD m_interval = 0;
};

class CSensorMonitorDlg : public CShellDialog {
public:
    explicit CSensorMonitorDlg(QWidget* parent = nullptr);
    ~CSensorMonitorDlg() override;

    INT_PTR DoModal() { return CShellDialog::DoModal(IDD_SENSORMONITOR_DIALOG); }
    // The sensor information has been asked and its answer shown (the list filled).
    bool IsLoaded() const { return m_bLoaded; }
    // Whether "\Windows\NodeIcons.bmp" gave the list's icons.
    bool NodeIconsFromFile() const { return m_bIconsFromFile; }
    const std::vector<HICON>& NodeIcons() const { return m_nodeIcons; }
    // The monitor dialog while it is open (for the program's driver and the tests); NULL otherwise.
    class CMonitorDlg* CurrentMonitor() const { return m_monitor; }
    CStartMonitoringDlg* CurrentStartDialog() const { return m_startDlg; }
    CProbeviewCalls& Calls() { return m_calls; }

    void OnStart();
    void OnTest();
    // Closes the windows above (an open monitor once its worker has ended) and then the dialog.
    void EndProgram();

    CStaticText m_hint;
    CStaticIcon m_programIcon;
    CShellListView m_sensors;
    CProbeButton m_btnStart;
    CProbeButton m_btnTest;
    CProbeButton m_btnStartRec;
    CProbeButton m_btnEndRec;
    CProbeButton m_btnCollect;
    CProbeButton m_btnClose;

    // Called when the monitor dialog opens (with it) and closes (with NULL).
    std::function<void(class CMonitorDlg*)> m_onMonitor;
    // Called once the sensor list has been filled from the sensor manager's answer.
    std::function<void()> m_onLoaded;

protected:
    BOOL OnInitDialog() override;
    void OnDestroy() override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void LoadNodeIcons();
    void FillSensorList();

    CErrorLog m_log;
    CProbeviewCalls m_calls;
    std::shared_ptr<CXmlSensorInformation> m_info = std::make_shared<CXmlSensorInformation>();
    std::vector<HICON> m_nodeIcons;
    std::vector<HICON> m_programIcons;
    bool m_bIconsFromFile = false;
    bool m_bLoaded = false;
    bool m_bEnding = false;
    class CMonitorDlg* m_monitor = nullptr;
    CStartMonitoringDlg* m_startDlg = nullptr;
};

}  // namespace probeview
