/*
 * Shows three storage groups as menu items, with the session details of the selected group below
 * them. Activation and storage notifications call UpdateStorageStatus, which asks the storage
 * worker; its answer handler keeps the status in m_status and updates the item. A session without
 * records leads to a second request, to the sensor manager, for the group's name. ShowDetails
 * draws from m_status alone, so changing the selection needs no call. Create loads the icons
 * before the items are made, and the items share those handles until DestroyIcons takes them off.
 */
#include "gui/screens/DataViewerPnl.h"

#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "common/RecorderObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/Resources.h"

namespace {

// Template 143: the three group items take the top (placed by the panel); below them the selected
// group's session: its name, the separator and two columns of three lines.
const bool g_dataViewerTemplate = [] {
    // Each entry is ID, x, y, width, height and name. The left column ends at 4 + 170 = 174 and
    // the right one starts at 176; the detail rows lie 15 apart. OnInitPanel reads the names back
    // by ID, so each ID in kDetailIds needs an entry here.
    CShellDialog::RegisterTemplate(gui::IDD_DATA_VIEWER,
                                   {
                                       {1022, 5, 122, 310, 20, "DetailTitle"},
                                       {1012, 5, 145, 310, 2, "Separator"},
                                       {1025, 4, 149, 170, 15, "GroupID"},
                                       {1026, 176, 149, 142, 15, "HistoryRecords"},
                                       {1029, 4, 164, 170, 15, "StartTime"},
                                       {1030, 176, 164, 142, 15, "LastRecordNo"},
                                       {1031, 4, 179, 170, 15, "LeftEmpty"},
                                       {1032, 176, 179, 142, 15, "LastRecordTime"},
                                   });
    return true;
}();

// The detail lines by row, left then right.
constexpr UINT kDetailIds[6] = {1025, 1026, 1029, 1030, 1031, 1032};
constexpr const char* kGroupTexts[gui::kDataViewerGroups] = {"Group 1", "Group 2", "Group 3"};
constexpr const char* kItemNames[gui::kDataViewerGroups] = {"Group1", "Group2", "Group3"};
constexpr int kIconRecords = 0;
constexpr int kIconNoRecords = 1;
constexpr int kStatusIconStateSet = 1;

struct SessionStatusAnswer {
    LONG lResult = 0;
    std::unique_ptr<CFileStorageInfo> status = std::make_unique<CFileStorageInfo>();
};
struct GroupNameAnswer {
    LONG lResult = 0;
    // This default stands when the setup call fails, when the setup has no such group and when no
    // call can be made.
    CString name = "Empty";
};

}  // namespace

CDataViewerPnl::CDataViewerPnl(QWidget* parent) : CBasePnl(parent) {
    m_errorLog.SetClassName("CDataViewerPnl");
    setObjectName("CDataViewerPnl");
}

CDataViewerPnl::~CDataViewerPnl() {
    DestroyWindow();
}

BOOL CDataViewerPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                            QWidget* parentWindow) {
    // Both arrays take 4 handles, the count DestroyIcons releases. They are loaded before the base
    // Create because OnInitPanel gives them to the items.
    LoadIconList(m_hItemIcons, 4, gui::IDB_DATA_GROUPS, 32, RGB(0, 0, 0));
    LoadIconList(m_hStatusIcons, 4, gui::IDB_DATA_STATUS, 16, RGB(0, 0, 0));
    m_itemBackground = gui::LoadBitmapResource(gui::IDB_MENU_BACKGROUND);
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_DATA_VIEWER, pParent, icon, title, parentWindow);
}

void CDataViewerPnl::OnInitPanel() {
    HICON navigation[3] = {};
    LoadIconList(navigation, 3, gui::IDB_NAVIGATION, 16, RGB(0, 0, 0));
    // Only the third icon is used; the first two are released here because nothing else keeps
    // their handles.
    for (int i = 0; i < 2; ++i) DestroyIcon(navigation[i]);
    // The sensor list owns its navigation icon from here on.
    m_SensorListPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, navigation[2], "Sensor List");
    // The sensor list is loaded for the group before it is shown. OnKeyPadEnter tests this
    // callable before it calls it.
    m_openSensorList = [this](long group, const CString& text) {
        m_SensorListPnl.LoadAsSensorSensorGroup(group, text);
        m_SensorListPnl.Activate(TRUE, this);
    };
    for (int g = 0; g < gui::kDataViewerGroups; ++g) {
        // The tops lie at 4, 42 and 80, which leaves the area from 122 down to the details.
        m_items[g].Create(2, 4 + g * 38, this, m_hItemIcons[kIconRecords], nullptr, kGroupTexts[g], "",
                          m_itemBackground);
        m_items[g].SetName(kItemNames[g]);
        m_items[g].show();
    }
    SubclassDlgItem(1022, &m_detailTitle);
    m_detailTitle.SetName("DetailTitle");
    m_detailTitle.SetFont(15, TRUE, FALSE, "Arial");
    for (int i = 0; i < 6; ++i) {
        SubclassDlgItem(kDetailIds[i], &m_details[i]);
        m_details[i].SetName(FindTemplateControl(kDetailIds[i])->name);
        m_details[i].SetFont(12, FALSE, FALSE, "Arial");
    }
    SubclassDlgItem(1012, &m_separator);
    m_separator.SetName("Separator");
    m_separator.setGeometry(5, 145, 310, 2);
    m_separator.SetBackColor(RGB(255, 255, 255));
    m_separator.hide();
    // With no status fetched yet this marks the first group and clears the details, so the items
    // and text controls must exist by now.
    SelectGroup(0, TRUE);
}

// Icons are taken off the items before they are destroyed, because one handle can be on several
// items at once.
void CDataViewerPnl::DestroyIcons() {
    for (CMenuItemPnl& item : m_items) {
        item.SetMainIcon(nullptr, FALSE);
        item.SetSubIcon(nullptr, FALSE);
    }
    for (HICON* icons : {m_hItemIcons, m_hStatusIcons}) {
        for (int i = 0; i < 4; ++i) {
            DestroyIcon(icons[i]);
            icons[i] = nullptr;
        }
    }
    CBasePnl::DestroyIcons();
}

BOOL CDataViewerPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBasePnl::Activate(bShow, pParent);
    for (int g = 0; g < gui::kDataViewerGroups && bShow; ++g) UpdateStorageStatus(g);
    // Redraws the details from the status held at this moment; a later answer for the selected
    // group redraws them again. With no group selected the call does nothing.
    if (bShow) SelectGroup(m_selected, TRUE);
    return result;
}

// Marking a group unmarks the one before it, so one item at most is selected. Deselecting the
// current group leaves m_selected at -1, and the arrow and Enter handlers then do nothing until a
// group is selected again.
void CDataViewerPnl::SelectGroup(int group, BOOL bSelect) {
    if (group < 0 || group >= gui::kDataViewerGroups) return;
    if (!bSelect) {
        m_items[group].SetSelected(FALSE);
        if (m_selected == group) m_selected = -1;
        return;
    }
    if (m_selected >= 0 && m_selected != group) m_items[m_selected].SetSelected(FALSE);
    m_items[group].SetSelected(TRUE);
    m_selected = group;
    ShowDetails();
}

void CDataViewerPnl::ShowDetails() {
    const CFileStorageInfo* status = m_selected >= 0 ? m_status[m_selected].get() : nullptr;
    // A status that is missing, because it was not fetched yet or the call failed, is treated like
    // a session without records: no details and no OK text.
    if (status == nullptr || status->GetNewestRecordNumber() <= 0) {
        SetOkText(FALSE, "");
        m_separator.hide();
        m_detailTitle.SetText("");
        for (CStaticText& line : m_details) line.SetText("");
        return;
    }
    SetOkText(TRUE, "ViewData");
    m_separator.show();
    m_detailTitle.SetText(status->GetGroupDescription());
    CString text;
    text.Format("Group ID: %s", static_cast<const char*>(status->GetGroupID()));
    m_details[0].SetText(text);
    text.Format("History Records: %d", static_cast<int>(status->GetHistoryCount()));
    m_details[1].SetText(text);
    text.Format("Start Time: %s", static_cast<const char*>(status->GetSessionStart().GetDateTimeString()));
    m_details[2].SetText(text);
    text.Format("Last Records No: %d", static_cast<int>(status->GetNewestRecordNumber()));
    m_details[3].SetText(text);
    // Index 4 is the left cell of the third row, kept blank so that the time at index 5 lands
    // under the record number at index 3.
    m_details[4].SetText("");
    text.Format("Time: %s", static_cast<const char*>(status->GetNewestRecordTime().GetDateTimeString()));
    m_details[5].SetText(text);
}

void CDataViewerPnl::UpdateStorageStatus(int group) {
    using Calls = CReconnectingCall<CStorageManagerClient>;
    if (group < 0 || group >= gui::kDataViewerGroups) return;
    auto show = [this, group](SessionStatusAnswer& answer) {
        CMenuItemPnl& item = m_items[group];
        if (m_statusFailures[group].Report(answer.lResult))
            m_errorLog.LogError("UpdateStorageStatus()", "COM call", "Failed to get session status");
        if (answer.lResult != 0) {
            // Dropping the old status also clears the details when this group is selected, so
            // figures from before the failure do not stay up.
            m_status[group].reset();
            item.SetSubText("Error");
        } else {
            // Stored before ShowGroupNameFromRecorder is called, because its handler reads
            // m_status[group] and runs at once when there is no sensor manager.
            m_status[group] = std::move(answer.status);
            const CFileStorageInfo& status = *m_status[group];
            if (status.GetNewestRecordNumber() < 1) {
                ShowGroupNameFromRecorder(group);
                item.SetSubText("No Records");
                item.SetMainIcon(m_hItemIcons[kIconNoRecords]);
            } else {
                CString line;
                line.Format("Last Record: %d (%s)", static_cast<int>(status.GetNewestRecordNumber()),
                            static_cast<const char*>(status.GetNewestRecordTime().GetDateTimeString()));
                item.SetMainText(status.GetGroupDescription());
                item.SetSubText(line);
                item.SetMainIcon(m_hItemIcons[kIconRecords]);
            }
            item.SetSubIcon(status.GetActive() != 0 ? m_hStatusIcons[kStatusIconStateSet] : nullptr);
        }
        if (group == m_selected) ShowDetails();
    };
    if (m_pStorageManager == nullptr || CallWorkers() == nullptr) {
        // A failed answer built on the spot goes through the same handler, so a missing manager
        // shows "Error" just like a failed call.
        SessionStatusAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    CString key;
    // One key per group, such as "dataviewer.status2", keeps the requests of the three groups
    // apart.
    key.Format("dataviewer.status%d", group);
    PostCall<CStorageManagerClient, SessionStatusAnswer>(
        CallWorkers()->m_storage, key,
        [group](Calls* calls, SessionStatusAnswer& answer) {
            answer.lResult = CallOrUnavailable(calls, [&](CStorageManagerClient& c) {
                                                    return c.GetSessionStatus(group, answer.status.get());
                                                });
        },
        show);
}

void CDataViewerPnl::ShowGroupNameFromRecorder(int group) {
    using Calls = CReconnectingCall<CSensorManagerClient>;
    auto show = [this, group](GroupNameAnswer& answer) {
        if (m_setupFailures.Report(answer.lResult))
            m_errorLog.LogError("GetGroupNameFromRecorder()", "COM call", "Failed to get group setup");
        // Only while the session still has no records: a later answer may have brought some.
        const CFileStorageInfo* status = m_status[group].get();
        if (status != nullptr && status->GetNewestRecordNumber() < 1) m_items[group].SetMainText(answer.name);
    };
    if (m_pSensorManager == nullptr || CallWorkers() == nullptr) {
        // lResult stays 0 here, so a missing manager is not reported as a failed call and the name
        // is "Empty".
        GroupNameAnswer none;
        show(none);
        return;
    }
    CString key;
    key.Format("dataviewer.name%d", group);
    PostCall<CSensorManagerClient, GroupNameAnswer>(
        CallWorkers()->m_sensors, key,
        [group](Calls* calls, GroupNameAnswer& answer) {
            CRecorderSetup setup;
            answer.lResult =
                CallOrUnavailable(calls, [&](CSensorManagerClient& c) { return c.GetGroupsSetupObject(&setup); });
            if (answer.lResult != 0) return;
            if (const CRecorderGroupSetup* groupSetup = setup.GetAt(group)) answer.name = groupSetup->GetName();
        },
        show);
}

// Stops at the first group instead of wrapping round; key releases are consumed without effect.
BOOL CDataViewerPnl::OnKeyPadUp(BOOL bDown) {
    if (bDown && m_selected > 0) SelectGroup(m_selected - 1, TRUE);
    return TRUE;
}

BOOL CDataViewerPnl::OnKeyPadDown(BOOL bDown) {
    if (bDown && m_selected >= 0 && m_selected < gui::kDataViewerGroups - 1) SelectGroup(m_selected + 1, TRUE);
    return TRUE;
}

BOOL CDataViewerPnl::OnKeyPadEnter(BOOL bDown) {
    if (!bDown || m_selected < 0) return TRUE;
    // The text handed over is what the item shows at that moment, for example the session's
    // description or the name from the recorder setup.
    if (m_openSensorList) m_openSensorList(m_selected, m_items[m_selected].GetMainText());
    return TRUE;
}

LRESULT CDataViewerPnl::OnStorageRecordChanged(WPARAM, LPARAM) {
    for (int g = 0; g < gui::kDataViewerGroups; ++g) UpdateStorageStatus(g);
    return 0;
}

LRESULT CDataViewerPnl::OnStorageGroupRecordAdded(WPARAM wParam, LPARAM) {
    // Compared as unsigned before the cast, so a huge value is dropped instead of turning into a
    // negative group.
    if (wParam < static_cast<WPARAM>(gui::kDataViewerGroups)) UpdateStorageStatus(static_cast<int>(wParam));
    return 0;
}
