// The data viewer: one item per recording group with the storage manager's view of the group's
// current storage session (records or none, the last record's number and time), the selected
// group's session details below, and Enter opening the sensor list of the group's last record.
// Opened from the home screen.
//
// The session status of each group is read on the storage manager's call worker, the group's
// name (for a session without records) on the sensor manager's. Until a group's first answer its
// item shows "Group <n>" and an empty status line; a failed read shows "Error" for that group only.
#pragma once

#include <functional>
#include <memory>

#include "common/StorageObjects.h"
#include "gui/screens/SensorListPnl.h"
#include "gui/shell/BasePnl.h"
#include "gui/shell/ListItemPnl.h"
#include "gui/shell/StaticControls.h"

namespace gui {
constexpr UINT IDD_DATA_VIEWER = 143;
constexpr int kDataViewerGroups = 3;
}  // namespace gui

class CDataViewerPnl : public CBasePnl {
public:
    // Opens the sensor list screen for a group: the group index and the group item's main text,
    // which becomes the sensor list's navigation text.
    using SensorListOpener = std::function<void(long group, const CString& text)>;

    explicit CDataViewerPnl(QWidget* parent = nullptr);
    ~CDataViewerPnl() override;

    // Loads the item and status icons and the item background, then the panel from template 143.
    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    // What Enter calls with a selected group; by default the data viewer's own sensor list screen
    // loads the group (LoadAsSensorSensorGroup) and is activated with this panel as its previous
    // one.
    void SetSensorListOpener(SensorListOpener opener) { m_openSensorList = std::move(opener); }

    BOOL OnKeyPadUp(BOOL bDown) override;
    BOOL OnKeyPadDown(BOOL bDown) override;
    BOOL OnKeyPadLeft(BOOL bDown) override { return TRUE; }
    BOOL OnKeyPadRight(BOOL bDown) override { return TRUE; }
    BOOL OnKeyPadEnter(BOOL bDown) override;
    LRESULT OnStorageRecordChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnStorageGroupRecordAdded(WPARAM wParam, LPARAM lParam) override;

    // Indexes outside 0 to 2 are ignored.
    void SelectGroup(int group, BOOL bSelect);
    void UpdateStorageStatus(int group);
    int GetSelectedGroup() const { return m_selected; }
    // The group's last session status read; NULL before the first answer and after a failed read.
    const CFileStorageInfo* GetStorageStatus(int group) const { return m_status[group].get(); }

    CMenuItemPnl m_items[gui::kDataViewerGroups];
    CStaticText m_detailTitle;
    // Left column: group ID, start time, an empty line; right column: history records, last record
    // number, last record time.
    CStaticText m_details[6];
    CStaticLine m_separator;
    CSensorListPnl m_SensorListPnl;

protected:
    void OnInitPanel() override;
    void DestroyIcons() override;

private:
    void ShowDetails();
    // The group's name from the recorder setup, shown as the item's main text while its session
    // still has no records.
    void ShowGroupNameFromRecorder(int group);

    std::unique_ptr<CFileStorageInfo> m_status[gui::kDataViewerGroups];
    int m_selected = -1;
    HICON m_hItemIcons[4] = {};
    HICON m_hStatusIcons[4] = {};
    QPixmap m_itemBackground;
    SensorListOpener m_openSensorList;
    CFailureOnce m_statusFailures[gui::kDataViewerGroups];
    CFailureOnce m_setupFailures;
};
