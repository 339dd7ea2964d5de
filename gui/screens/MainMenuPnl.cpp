/*
 * Builds the six-item home grid, hands the screens behind it their navigation icons and keeps the
 * live status lines current. A status line starts in an Update method, called on activation or
 * from a change notification. Recorder, storage manager and SD card are asked through a call
 * worker, and the answer comes back to a "show" lambda; the error log is read directly. The
 * HomeStatus functions turn the answer into a line, which ShowStatus writes to the item. The
 * storage line also depends on m_bRecorderRunning, which the recorder answer sets.
 */
#include "gui/screens/MainMenuPnl.h"

#include <cstring>

#include "common/ComponentStatus.h"
#include "common/RecorderObjects.h"
#include "clients/GroupRecorderClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/SystemManagerClient.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/Resources.h"

namespace {

// The item and its status line: icon, main text, first status line.
struct HomeItemRow {
    int icon;
    const char* mainText;
    const char* statusLine;
    // Given to the item by NameItemLabels; an empty name leaves the item as it was created.
    const char* name;
};
// The row number is the item's index in the grid. OnInitPanel pairs row i with targets[i] and
// keeps the items 0, 1, 2 and 5 for the live lines, so a reordered row needs both changed with it.
constexpr HomeItemRow kHomeItems[6] = {
    {0, "Recorder", "", "m_pRecorderItem"},
    {1, "Data Viewer", "no available data", "m_pDataViewItem"},
    {2, "System Status", "", "m_pSystemStatusItem"},
    {3, "Configuration", "view configuration", ""},
    {4, "Tools", "", ""},
    {5, "Storage", "", "m_pSDCardItem"},
};
// Six items give the rows 0-2 and 3-5; up and down move the selection by this number.
constexpr int kHomeColumns = 3;

}  // namespace

CMainMenuPnl::CMainMenuPnl(QWidget* parent)
    : CSelectMenuPnl(parent), m_MenuErrorLog("hostwatchd.exe", "CMainMenuPnl") {
    setObjectName("CMainMenuPnl");
}

CMainMenuPnl::~CMainMenuPnl() {
    // The window goes while this class's members and overrides still exist; from a base destructor
    // virtual calls would no longer reach them.
    DestroyWindow();
}

BOOL CMainMenuPnl::Create(int x, int y, int cx, int cy, QWidget* pParent) {
    m_MenuErrorLog.Open();
    // The screens below write through the same handle (the panel base's log hands it on).
    m_errorLog.Open(m_MenuErrorLog.GetHandle());
    // Both lists must be loaded before OnInitPanel adds the items, as it takes their pictures from
    // the primary list.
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
    // A slot is cleared once its icon has a new owner, here and after the Create calls below;
    // otherwise DestroyIcons would destroy the same handle a second time.
    m_hNavigationIcons[0] = nullptr;
    m_title = "Home";

    // Each screen takes its navigation icon and destroys it. None of them asks a component before
    // it is shown.
    m_RecorderPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, m_hNavigationIcons[1], "Recorder");
    m_hNavigationIcons[1] = nullptr;
    m_DataViewerPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, m_hNavigationIcons[2], "Data Viewer");
    m_hNavigationIcons[2] = nullptr;
    m_ToolsMenuPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, m_hNavigationIcons[5], "Tools");
    m_hNavigationIcons[5] = nullptr;
    m_SystemStatusPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, m_hNavigationIcons[3],
                             "System Status");
    m_hNavigationIcons[3] = nullptr;
    m_ConfigurationMenuPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, m_hNavigationIcons[4],
                                  "Configuration");
    m_hNavigationIcons[4] = nullptr;
    m_StoragePnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, m_hNavigationIcons[6], "Storage");
    m_hNavigationIcons[6] = nullptr;
    // In the order of kHomeItems, not in the order of the Create calls above: Tools is created
    // third but is item 4.
    CBasePnl* targets[6] = {&m_RecorderPnl,        &m_DataViewerPnl,        &m_SystemStatusPnl,
                            &m_ConfigurationMenuPnl, &m_ToolsMenuPnl, &m_StoragePnl};
    CBaseListItemPnl* items[6] = {};
    for (int i = 0; i < 6; ++i)
        items[i] = AddItem(GetPrimaryIcon(kHomeItems[i].icon), nullptr, kHomeItems[i].mainText,
                           kHomeItems[i].statusLine, targets[i]);
    // The live lines keep pointers to their items. ShowStatus and the collection handlers test
    // them for null, so a notification that comes before this point changes nothing.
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
        // The rows for Configuration and Tools have no name and are passed over.
        if (item == nullptr || kHomeItems[i].name[0] == '\0') continue;
        item->SetName(kHomeItems[i].name);
        item->SetDiagnosticFlag(0);
    }
}

void CMainMenuPnl::DestroyIcons() {
    // Icons handed on in OnInitPanel have left null behind, so this reaches just those that were
    // loaded but not given away.
    for (HICON& icon : m_hNavigationIcons) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    CSelectMenuPnl::DestroyIcons();
}

BOOL CMainMenuPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CSelectMenuPnl::Activate(bShow, pParent);
    if (bShow) {
        // The lines are asked for anew on each show, after the base has activated the panel.
        // Answers from the workers may come later and in another order than these calls.
        UpdateRecorderStatus();
        UpdateDataViewerStatus();
        UpdateSystemStatus();
        UpdateSDCardStatus();
        SetCancelText(TRUE, "Display Off");
        // Returning from a screen keeps the item that was selected; with no selection (a negative
        // index) the first item is taken.
        SelectItem(GetSelectedIndex() < 0 ? 0 : GetSelectedIndex());
    }
    return result;
}

// Writes a finished line to an item and repaints it once, after text and icon are both in place.
// bIconText is TRUE for the data viewer alone: the recorder item's icon text is the "R" of the
// collection handlers, and writing the empty iconText there would wipe it during a collection.
void CMainMenuPnl::ShowStatus(CBaseListItemPnl* item, const HomeStatusLine& status, BOOL bIconText) {
    if (item == nullptr) return;
    if (bIconText) item->SetSubIconText(status.iconText, FALSE);
    item->SetSubText(status.line, FALSE);
    item->SetSubIcon(status.icon == kNoStatusIcon ? nullptr : GetSecondaryIcon(status.icon), FALSE);
    item->RedrawNow();
}

// What the workers bring back for the live lines.
struct HomeRecorderAnswer {
    // The defaults double as the answer when there is no client or no call object: bRead FALSE
    // gives "status is unavailable", while lResult 0 passes no error code to the failure report.
    BOOL bRead = FALSE;
    LONG lResult = 0;
    CRecorderStatus status;
};
struct HomeStorageAnswer {
    BOOL bAvailable = FALSE;
    LONG lResult = 0;
    LONG lRecords = 0;
};
struct HomeSDCardAnswer {
    BOOL bRead = FALSE;
    CSDCardDriveData sd;
};

void CMainMenuPnl::UpdateRecorderStatus() {
    using Calls = CReconnectingCall<CGroupRecorderClient>;
    // Used on both paths: called directly when nothing can be asked, otherwise handed to PostCall
    // with the request. The request lambda captures nothing, so it works on its own answer and
    // never touches the panel.
    auto show = [this](HomeRecorderAnswer& answer) {
        if (m_recorderFailures.Report(answer.lResult))
            m_MenuErrorLog.LogError("UpdateRecorderStatus()", "COM call", "Failed to get recorder status");
        const HomeStatusLine line = RecorderStatusLine(answer.bRead ? &answer.status : nullptr);
        // Kept for the storage line, which picks its recording icon by it.
        m_bRecorderRunning = line.bRunning;
        ShowStatus(m_pRecorderItem, line, FALSE);
    };
    if (m_pGroupRecorder == nullptr || CallWorkers() == nullptr) {
        HomeRecorderAnswer none;
        show(none);
        return;
    }
    PostCall<CGroupRecorderClient, HomeRecorderAnswer>(
        CallWorkers()->m_recorder, "home.recorder",
        [](Calls* calls, HomeRecorderAnswer& answer) {
            if (calls == nullptr) return;
            answer.lResult = (*calls)([&](CGroupRecorderClient& c) { return c.GetStatus(&answer.status); });
            answer.bRead = answer.lResult == 0;
        },
        show);
}

void CMainMenuPnl::UpdateDataViewerStatus() {
    using Calls = CReconnectingCall<CStorageManagerClient>;
    // Availability depends on the session count alone. A session whose record count fails is left
    // out of the sum without turning the line into an error.
    auto show = [this](HomeStorageAnswer& answer) {
        if (m_storageFailures.Report(answer.lResult))
            m_MenuErrorLog.LogError("UpdateDataViewerStatus()", "COM call", "Failed to get storage session");
        ShowStatus(m_pDataViewItem, DataViewerStatusLine(answer.bAvailable, answer.lRecords), TRUE);
    };
    if (m_pStorageManager == nullptr || CallWorkers() == nullptr) {
        HomeStorageAnswer none;
        show(none);
        return;
    }
    PostCall<CStorageManagerClient, HomeStorageAnswer>(
        CallWorkers()->m_storage, "home.storage",
        [](Calls* calls, HomeStorageAnswer& answer) {
            if (calls == nullptr) return;
            LONG sessions = 0;
            answer.lResult = (*calls)([&](CStorageManagerClient& c) { return c.GetNoOfSessions(&sessions); });
            answer.bAvailable = answer.lResult == 0;
            if (!answer.bAvailable) return;
            // Adds up the sessions: counts of 12, 0 and 30 show as 42. An error other than a
            // failed COM call skips just that session; after a break the sum so far is shown.
            for (LONG i = 0; i < sessions; ++i) {
                LONG records = 0;
                const LONG r = (*calls)([&](CStorageManagerClient& c) { return c.GetNoOfHistoryRecords(i, &records); });
                if (r == 0 && records > 0) answer.lRecords += records;
                if (r == RESULT_COM_CALL_ERROR) break;  // the component went: the rest would only wait
            }
        },
        show);
}

void CMainMenuPnl::UpdateSystemStatus() {
    BYTE block[ERRORLOG_PROPERTIES_SIZE] = {};
    // When the log gives no properties the line shown before stays, unlike the other three lines,
    // which turn to a failure text.
    if (!m_MenuErrorLog.GetProperties(block)) return;
    LONG warnings = 0, errors = 0;
    // Copied bytewise, because a LONG cannot portably be read in place from a byte array.
    std::memcpy(&warnings, block + 4, sizeof(warnings));
    std::memcpy(&errors, block + 16, sizeof(errors));
    ShowStatus(m_pSystemStatusItem, SystemStatusLine(warnings, errors), FALSE);
}

void CMainMenuPnl::UpdateSDCardStatus() {
    using Calls = CReconnectingCall<CSystemManagerClient>;
    // m_bRecorderRunning is read when the answer is shown, not when the request is posted, so a
    // recorder answer that arrives in between already counts. A later change of the flag appears
    // with the next storage update.
    auto show = [this](HomeSDCardAnswer& answer) {
        ShowStatus(m_pSDCardItem,
                   StorageStatusLine(answer.bRead, answer.sd.GetValid() != 0, answer.sd.GetAvailableAboveReserve(),
                                     answer.sd.GetLimit(), m_bRecorderRunning),
                   FALSE);
    };
    if (m_pSystemManager == nullptr || CallWorkers() == nullptr) {
        HomeSDCardAnswer none;
        show(none);
        return;
    }
    PostCall<CSystemManagerClient, HomeSDCardAnswer>(
        CallWorkers()->m_system, "home.sdcard",
        [](Calls* calls, HomeSDCardAnswer& answer) {
            if (calls == nullptr) return;
            // The result is reduced to success or failure; this line reports no failure to the
            // log.
            answer.bRead = (*calls)([&](CSystemManagerClient& c) { return c.GetSDStatus(&answer.sd); }) == 0;
        },
        show);
}

BOOL CMainMenuPnl::OnKeyPadLeft(BOOL bDown) {
    // Left and right run through the items in index order and cross rows: right from item 2 goes
    // to item 3. They stop at the first and last item.
    if (bDown && GetSelectedIndex() > 0) SelectItem(GetSelectedIndex() - 1);
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadRight(BOOL bDown) {
    if (bDown && GetSelectedIndex() < GetItemCount() - 1) SelectItem(GetSelectedIndex() + 1);
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadUp(BOOL bDown) {
    // Indexes 0 to 2 are the top row and stay; item 4 moves to item 1.
    if (bDown && GetSelectedIndex() > kHomeColumns - 1) SelectItem(GetSelectedIndex() - kHomeColumns);
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadDown(BOOL bDown) {
    // With six items the limit is 3, so item 1 moves to item 4 and the bottom row stays.
    if (bDown && GetSelectedIndex() < GetItemCount() - kHomeColumns) SelectItem(GetSelectedIndex() + kHomeColumns);
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadCancel(BOOL bDown) {
    if (bDown) {
        m_bCancelKeyPressed = TRUE;
        return TRUE;
    }
    if (m_bCancelKeyPressed) {
        // Cleared before the call is posted, so one press can switch the display off once at most.
        // A release whose press went to another screen finds the flag FALSE and does nothing.
        m_bCancelKeyPressed = FALSE;
        if (m_pSystemManager != nullptr && CallWorkers() != nullptr) {
            // Nothing comes back: the display goes dark whatever the answer.
            PostCall<CSystemManagerClient, LONG>(
                CallWorkers()->m_system, "",
                [](CReconnectingCall<CSystemManagerClient>* calls, LONG& result) {
                    if (calls != nullptr)
                        result = (*calls)([](CSystemManagerClient& c) { return c.SetDisplayPower(FALSE); });
                },
                [](LONG&) {});
        }
    }
    return TRUE;
}

BOOL CMainMenuPnl::OnKeyPadX(BOOL bDown) {
    if (!bDown) return TRUE;
    // The main dialog ends with result 0, which ends the program.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        // The search goes up through the parents and ends at the nearest dialog that runs modally;
        // other dialogs on the way are passed over.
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
    // Written straight to the item without asking the recorder; it stays until the end of the
    // collection, as status updates leave the icon text alone.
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
