/*
 * Fills a single tab with memory, temperature and run-time values and refreshes some of them when
 * a change message arrives. Selecting the tab first adds the rows with empty values; the update
 * methods then write into them by row number. The memory figures arrive later, through a posted
 * call whose answer goes to a lambda, while the temperature and the counters are read directly
 * from the driver during the update. Create opens the driver proxy that these direct reads use.
 */
#include "gui/screens/DeviceStatusPnl.h"

#include "clients/SystemManagerClient.h"
#include "common/ComponentStatus.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/StatusTexts.h"
#include "gui/shell/Resources.h"

namespace {

// The comma expression registers the template during static initialisation; the constant exists
// only to run that call.
const bool g_deviceStatusTemplate = (gui::RegisterTabbedStatusTemplate(gui::IDD_DEVICE_STATUS), true);

// These numbers are list rows, so their order must match kDeviceStatusRows: the temperature is 2
// in both.
enum DeviceStatusRow { kTotalMemoryRow = 0, kAvailableMemoryRow, kTemperatureRow, kOperatingRow, kRecordingRow };
const char* const kDeviceStatusRows[] = {"Total Physical Memory", "Available Physical Memory", "Internal Temperature",
                                          "Operating Time", "Recording Time"};

struct RamStatusAnswer {
    LONG lResult = 0;
    CRAMDriveData ram;
};

}  // namespace

CDeviceStatusPnl::CDeviceStatusPnl(QWidget* parent) : CTabbedStatusPnl(Options{"Name", "Value", 200, 0, TRUE, TRUE}, parent) {
    m_errorLog.SetClassName("CDeviceStatusPnl");
    setObjectName("CDeviceStatusPnl");
}

CDeviceStatusPnl::~CDeviceStatusPnl() {
    DestroyWindow();
}

BOOL CDeviceStatusPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                              QWidget* parentWindow) {
    const BOOL result = CBasePnl::Create(x, y, cx, cy, gui::IDD_DEVICE_STATUS, pParent, icon, title, parentWindow);
    m_KernelIOProxy.Open();
    return result;
}

void CDeviceStatusPnl::OnInitPanel() {
    CTabbedStatusPnl::OnInitPanel();
    ShowPicture(gui::IDB_DEVICE_PICTURE);
    m_tabs.InsertItem(-1, "Platform");
}

BOOL CDeviceStatusPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CTabbedStatusPnl::Activate(bShow, pParent);
    if (bShow) {
        m_titleText.SetText("Device Status");
        m_subtitleText.SetText("Kelpstream Platform");
        SelectTab(0);
    }
    return result;
}

void CDeviceStatusPnl::OnFillTab(int tab) {
    if (tab != 0) return;
    // The rows must exist before the updates run, because SetRowValue drops a value for a row the
    // list does not have.
    for (const char* name : kDeviceStatusRows) AddRow(name, "");
    UpdateMemoryValues();
    UpdateTemperature();
    UpdateRunTimes();
}

void CDeviceStatusPnl::SetRowValue(int row, const CString& value) {
    if (row < m_list.GetItemCount()) m_list.SetItemText(row, 1, value);
}

void CDeviceStatusPnl::UpdateMemoryValues() {
    auto show = [this](RamStatusAnswer& answer) {
        // The rows keep their text; the system manager's wrapper logs the failing call.
        if (answer.lResult != 0) return;
        SetRowValue(kTotalMemoryRow, KilobytesText(answer.ram.GetTotal()));
        SetRowValue(kAvailableMemoryRow, KilobytesText(answer.ram.GetAvailable()));
    };
    if (m_pSystemManager == nullptr || CallWorkers() == nullptr) {
        RamStatusAnswer none;
        // A failed result sent through the same lambda leaves both memory rows as they are.
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    PostCall<CSystemManagerClient, RamStatusAnswer>(
        CallWorkers()->m_system, "devicestatus.ram",
        [](CReconnectingCall<CSystemManagerClient>* calls, RamStatusAnswer& answer) {
            answer.lResult = CallOrUnavailable(calls, [&](CSystemManagerClient& c) { return c.GetRAMStatus(&answer.ram); });
        },
        show);
}

void CDeviceStatusPnl::UpdateTemperature() {
    double celsius = 0.0;
    // The success flag goes along with the value, so a failed read can be told from a real 0.0
    // degrees.
    const BOOL bRead = m_KernelIOProxy.GetTemperature(&celsius);
    SetRowValue(kTemperatureRow, TemperatureText(bRead, celsius));
}

void CDeviceStatusPnl::UpdateRunTimes() {
    DWORD minutes = 0;
    BOOL bRead = m_KernelIOProxy.Control834(&minutes);  // the operating-time counter
    SetRowValue(kOperatingRow, RunHoursText(bRead, minutes));
    // Cleared so that the recording-time read does not start out with the operating time.
    minutes = 0;
    bRead = m_KernelIOProxy.Control836(&minutes);  // the recording-time counter
    SetRowValue(kRecordingRow, RunHoursText(bRead, minutes));
}

LRESULT CDeviceStatusPnl::OnMemoryStatusChanged(WPARAM, LPARAM) {
    if (GetCurrentTab() == 0) UpdateMemoryValues();
    return 0;
}

LRESULT CDeviceStatusPnl::OnTemperatureChanged(WPARAM, LPARAM) {
    if (GetCurrentTab() == 0) UpdateTemperature();
    return 0;
}
