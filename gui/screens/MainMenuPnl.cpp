#include "gui/screens/MainMenuPnl.h"

#include <cstring>

#include "common/ComponentStatus.h"
#include "common/RecorderObjects.h"
#include "clients/GroupRecorderClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/SystemManagerClient.h"
#include "gui/shell/Resources.h"

namespace {

// The item and its status line: icon, main text, first status line.
struct HomeItemRow {
    int icon;
    const char* mainText;
    const char* statusLine;
    const char* name;
};
constexpr HomeItemRow kHomeItems[6] = {
    {0, "Recorder", "", "m_pRecorderItem"},
    {1, "Data Viewer", "no available data", "m_pDataViewItem"},
    {2, "System Status", "", "m_pSystemStatusItem"},
    {3, "Configuration", "view configuration", ""},
    {4, "Tools", "", ""},
    {5, "Storage", "", "m_pSDCardItem"},
};
constexpr int kHomeColumns = 3;

}  // namespace

CMainMenuPnl::CMainMenuPnl(QWidget* parent)
    : CSelectMenuPnl(parent), m_MenuErrorLog("hostwatchd.exe", "CMainMenuPnl") {
    setObjectName("CMainMenuPnl");
}

CMainMenuPnl::~CMainMenuPnl() {
    DestroyWindow();
}

BOOL CMainMenuPnl::Create(int x, int y, int cx, int cy, QWidget* pParent) {
    m_MenuErrorLog.Open();
    LoadPrimaryIcons(6, gui::IDB_HOME_ITEMS, 48, RGB(0, 0, 0));
    LoadSecondaryIcons(18, gui::IDB_ITEM_STATUS, 24, RGB(0, 0, 0));
    if (!CSelectMenuPnl::Create(gui::IDD_SELECT_MENU, pParent)) return FALSE;
    MoveWindow(x, y, cx, cy);
    return TRUE;
}

void CMainMenuPnl::OnInitPanel() {
    LoadIconList(m_hNavigationIcons, 7, gui::IDB_NAVIGATION, 16, RGB(0, 0, 0));
    // Icon 0 is the panel's own navigation icon (the panel base owns and destroys it).
    m_hIcon = m_hNavigationIcons[0];
    m_hNavigationIcons[0] = nullptr;
    m_title = "Home";

    // The six screens come with the screens themselves: no target yet.
    CBaseListItemPnl* items[6] = {};
    for (int i = 0; i < 6; ++i)
        items[i] = AddItem(GetPrimaryIcon(kHomeItems[i].icon), nullptr, kHomeItems[i].mainText,
                           kHomeItems[i].statusLine, nullptr);
    m_pRecorderItem = items[0];
    m_pDataViewItem = items[1];
    m_pSystemStatusItem = items[2];
    m_pSDCardItem = items[5];
    NameItemLabels();
    SelectItem(0);
}

void CMainMenuPnl::NameItemLabels() {
    for (int i = 0; i < 6; ++i) {
        CBaseListItemPnl* item = GetItem(i);
        if (item == nullptr || kHomeItems[i].name[0] == '\0') continue;
        item->SetName(kHomeItems[i].name);
        item->SetDiagnosticFlag(0);
    }
}

void CMainMenuPnl::DestroyIcons() {
    for (HICON& icon : m_hNavigationIcons) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    CSelectMenuPnl::DestroyIcons();
}

BOOL CMainMenuPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CSelectMenuPnl::Activate(bShow, pParent);
    if (bShow) {
        UpdateRecorderStatus();
        UpdateDataViewerStatus();
        UpdateSystemStatus();
        UpdateSDCardStatus();
        SetCancelText(TRUE, "Display Off");
        SelectItem(GetSelectedIndex() < 0 ? 0 : GetSelectedIndex());
    }
    return result;
}

void CMainMenuPnl::ShowStatus(CBaseListItemPnl* item, const HomeStatusLine& status, BOOL bIconText) {
    if (item == nullptr) return;
    if (bIconText) item->SetSubIconText(status.iconText, FALSE);
    item->SetSubText(status.line, FALSE);
    item->SetSubIcon(status.icon == kNoStatusIcon ? nullptr : GetSecondaryIcon(status.icon), FALSE);
    item->RedrawNow();
}

void CMainMenuPnl::UpdateRecorderStatus() {
    CRecorderStatus status;
    BOOL bRead = FALSE;
    if (m_pGroupRecorder != nullptr) {
        bRead = m_pGroupRecorder->GetStatus(&status) == 0;
        if (!bRead) m_MenuErrorLog.LogError("UpdateRecorderStatus()", "COM call", "Failed to get recorder status");
    }
    const HomeStatusLine line = RecorderStatusLine(bRead ? &status : nullptr);
    m_bRecorderRunning = line.bRunning;
    ShowStatus(m_pRecorderItem, line, FALSE);
}

void CMainMenuPnl::UpdateDataViewerStatus() {
    BOOL bAvailable = FALSE;
    LONG sum = 0;
    if (m_pStorageManager != nullptr) {
        LONG sessions = 0;
        bAvailable = m_pStorageManager->GetNoOfSessions(&sessions) == 0;
        if (!bAvailable) {
            m_MenuErrorLog.LogError("UpdateDataViewerStatus()", "COM call", "Failed to get storage session");
        } else {
            for (LONG i = 0; i < sessions; ++i) {
                LONG records = 0;
                if (m_pStorageManager->GetNoOfHistoryRecords(i, &records) == 0 && records > 0) sum += records;
            }
        }
    }
    ShowStatus(m_pDataViewItem, DataViewerStatusLine(bAvailable, sum), TRUE);
}

void CMainMenuPnl::UpdateSystemStatus() {
    BYTE block[ERRORLOG_PROPERTIES_SIZE] = {};
    if (!m_MenuErrorLog.GetProperties(block)) return;
    LONG warnings = 0, errors = 0;
    std::memcpy(&warnings, block + 4, sizeof(warnings));
    std::memcpy(&errors, block + 16, sizeof(errors));
    ShowStatus(m_pSystemStatusItem, SystemStatusLine(warnings, errors), FALSE);
}

void CMainMenuPnl::UpdateSDCardStatus() {
    CSDCardDriveData sd;
    const BOOL bRead = m_pSystemManager != nullptr && m_pSystemManager->GetSDStatus(&sd) == 0;
    ShowStatus(m_pSDCardItem,
               StorageStatusLine(bRead, sd.GetValid() != 0, sd.GetAvailableAboveReserve(), sd.GetLimit(),
                                 m_bRecorderRunning),
               FALSE);
}

BOOL CMainMenuPnl::OnKeyPadLeft(BOOL bDown) {
    if (bDown && GetSelectedIndex() > 0) SelectItem(GetSelectedIndex() - 1);
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadRight(BOOL bDown) {
    if (bDown && GetSelectedIndex() < GetItemCount() - 1) SelectItem(GetSelectedIndex() + 1);
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadUp(BOOL bDown) {
    if (bDown && GetSelectedIndex() > kHomeColumns - 1) SelectItem(GetSelectedIndex() - kHomeColumns);
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadDown(BOOL bDown) {
    if (bDown && GetSelectedIndex() < GetItemCount() - kHomeColumns) SelectItem(GetSelectedIndex() + kHomeColumns);
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadCancel(BOOL bDown) {
    if (bDown) {
        m_bCancelKeyPressed = TRUE;
        return TRUE;
    }
    if (m_bCancelKeyPressed) {
        m_bCancelKeyPressed = FALSE;
        if (m_pSystemManager != nullptr) m_pSystemManager->SetDisplayPower(FALSE);
    }
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadX(BOOL bDown) {
    if (!bDown) return TRUE;
    // The main dialog ends with result 0, which ends the program.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* dialog = dynamic_cast<CShellDialog*>(w); dialog != nullptr && dialog->IsModalRunning()) {
            dialog->EndDialog(0);
            break;
        }
    }
    return TRUE;
}

LRESULT CMainMenuPnl::OnRecorderStatusChanged(WPARAM, LPARAM) {
    UpdateRecorderStatus();
    return 0;
}

LRESULT CMainMenuPnl::OnRecorderCollectionStart(WPARAM, LPARAM) {
    if (m_pRecorderItem != nullptr) m_pRecorderItem->SetSubIconText("R");
    return 0;
}

LRESULT CMainMenuPnl::OnRecorderCollectionEnd(WPARAM, LPARAM) {
    if (m_pRecorderItem != nullptr) m_pRecorderItem->SetSubIconText("");
    return 0;
}

LRESULT CMainMenuPnl::OnStorageRecordChanged(WPARAM, LPARAM) {
    UpdateDataViewerStatus();
    return 0;
}

LRESULT CMainMenuPnl::OnErrorLogStatusChanged(WPARAM, LPARAM) {
    UpdateSystemStatus();
    return 0;
}

LRESULT CMainMenuPnl::OnSDStatusChanged(WPARAM, LPARAM) {
    UpdateSDCardStatus();
    return 0;
}
