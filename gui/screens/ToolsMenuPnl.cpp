/*
 * Runs a three-item menu whose date and time item follows the recorder's state. OnInitPanel
 * creates the sub-screens and the items; Activate and the group status message then both go
 * through CheckRecorderStatus, which posts a call and handles its answer later in a lambda. A
 * successful answer reaches SetDateTimeAllowed, which changes the item, and OnKeyPadEnter reads
 * that item's enabled flag to decide whether Enter may open the screen.
 */
#include "gui/screens/ToolsMenuPnl.h"

#include "clients/GroupRecorderClient.h"
#include "common/RecorderObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/Resources.h"

namespace {

// The item indexes must match the order of the AddItem calls in OnInitPanel: Device Info is 0,
// Sensor Info 1, Set Date and Time 2.
constexpr int kSensorInfoItem = 1;
constexpr int kDateTimeItem = 2;
constexpr int kBlockedIcon = 1;

}  // namespace

CToolsMenuPnl::CToolsMenuPnl(QWidget* parent) : CBaseMenuPnl(parent) {
    m_errorLog.SetClassName("CToolsMenuPnl");
    setObjectName("CToolsMenuPnl");
}

CToolsMenuPnl::~CToolsMenuPnl() {
    // Done here because the sub-screens and this class's overrides no longer exist once the base
    // destructor runs.
    DestroyWindow();
}

BOOL CToolsMenuPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                       QWidget* parentWindow) {
    LoadPrimaryIcons(6, gui::IDB_TOOLS_ITEMS, 32, RGB(0, 0, 0));
    LoadSecondaryIcons(2, gui::IDB_TOOLS_STATUS, 16, RGB(0, 0, 0));
    return CBaseMenuPnl::Create(x, y, cx, cy, gui::IDD_TOOLS_MENU, pParent, icon, title, parentWindow);
}

void CToolsMenuPnl::OnInitPanel() {
    LoadIconList(m_hNavigationIcons, 4, gui::IDB_TOOLS_NAVIGATION, 16, RGB(0, 0, 0));
    // The screens take their navigation icons (and destroy them).
    m_DeviceInfoPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, m_hNavigationIcons[0], "Device Info");
    // Cleared after the hand-over so that DestroyIcons does not destroy the screen's icon a second
    // time.
    m_hNavigationIcons[0] = nullptr;
    m_SensorListPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, m_hNavigationIcons[1], "Sensor List");
    m_hNavigationIcons[1] = nullptr;
    m_DateTimePnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, m_hNavigationIcons[2],
                         "Set Date and Time");
    m_hNavigationIcons[2] = nullptr;
    AddItem(GetPrimaryIcon(2), nullptr, "Device Info", "", &m_DeviceInfoPnl, "Select Menu");
    // No panel is attached, because OnKeyPadEnter has to load the sensor list before it shows it.
    AddItem(GetPrimaryIcon(1), nullptr, "Sensor Info", "", nullptr, "Select Menu");
    m_pDateTimeItem = AddItem(GetPrimaryIcon(3), nullptr, "Set Date and Time", "", &m_DateTimePnl, "Select Menu");
    SelectItem(0);
}

void CToolsMenuPnl::DestroyIcons() {
    for (HICON& icon : m_hNavigationIcons) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    CBaseMenuPnl::DestroyIcons();
}

BOOL CToolsMenuPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBaseMenuPnl::Activate(bShow, pParent);
    if (bShow) {
        CheckRecorderStatus();
        SelectItem(GetSelectedIndex() < 0 ? 0 : GetSelectedIndex());
    }
    return result;
}

BOOL CToolsMenuPnl::OnKeyPadEnter(BOOL bDown) {
    if (!bDown) return CBaseMenuPnl::OnKeyPadEnter(FALSE);
    if (GetSelectedIndex() == kSensorInfoItem) {
        m_SensorListPnl.LoadAsSensorInfoList();
        return m_SensorListPnl.Activate(TRUE, this);
    }
    // The key counts as handled, so the base class never gets to open the blocked screen.
    if (GetSelectedIndex() == kDateTimeItem && m_pDateTimeItem != nullptr && !m_pDateTimeItem->IsEnabled())
        return TRUE;
    return CBaseMenuPnl::OnKeyPadEnter(TRUE);
}

LRESULT CToolsMenuPnl::OnRecorderGroupStatusChanged(WPARAM, LPARAM) {
    CheckRecorderStatus();
    return 0;
}

void CToolsMenuPnl::CheckRecorderStatus() {
    auto apply = [this](RecorderStatusAnswer& answer) {
        // Report is given successes as well as failures, so it must run before the early return
        // below.
        if (m_recorderFailures.Report(answer.lResult))
            m_errorLog.LogError("CheckRecorderStatus()", "COM call", "Failed to get recorder status");
        if (answer.lResult != 0) return;  // the items stay as they are
        SetDateTimeAllowed(answer.status.GetOverallStatus() == 1);
        SelectItem(GetSelectedIndex() < 0 ? 0 : GetSelectedIndex());
    };
    // Without a recorder client or workers nothing is asked, and the item keeps its present state.
    if (m_pGroupRecorder == nullptr || CallWorkers() == nullptr) return;
    PostCall<CGroupRecorderClient, RecorderStatusAnswer>(
        CallWorkers()->m_recorder, "tools.recorder",
        ReadRecorderStatus,
        apply);
}

void CToolsMenuPnl::SetDateTimeAllowed(BOOL bAllowed) {
    if (m_pDateTimeItem == nullptr) return;
    m_pDateTimeItem->SetSubText(bAllowed ? "" : "Recorder must be stopped to adjust date/time", FALSE);
    m_pDateTimeItem->SetSubIcon(bAllowed ? nullptr : GetSecondaryIcon(kBlockedIcon), FALSE);
    m_pDateTimeItem->SetActionText(bAllowed ? "Select Menu" : "");
    m_pDateTimeItem->SetEnabled(bAllowed);
    // Painted last, when text, icon, action text and enabled flag already agree.
    m_pDateTimeItem->RedrawNow();
}
