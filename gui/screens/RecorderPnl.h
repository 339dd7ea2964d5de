// The recorder screen: the three recording groups with name and sensor count, state, last stored
// record and interval; the operator starts and stops one group or all of them and picks the
// interval of a group started from here (groups of timing method 2). The focus is a cell: row 0
// "Stop All" / "Start All", rows 1 to 3 a group's interval / Start-Stop button; up and down skip
// groups that are not enabled.
//
// Every call runs on the call workers: the group setup (sensor manager), the states and the
// start and stop calls (group recorder) and the session status (storage manager). A row shows a
// new state only when the recorder announces it. The interval dialog that ends with OK but no
// selection keeps the group's interval, and a start never passes an interval that is not above 0.
#pragma once

#include "common/SystemTime.h"

class CRecorderGroupStatus;
#include "gui/shell/BasePnl.h"
#include "gui/shell/StaticControls.h"

namespace gui {
constexpr UINT IDD_RECORDER = 129;
constexpr int kRecorderGroups = 3;
}  // namespace gui

// "%0.1f sec", "%d hour", "%d hours", "%d sec" or "%d min"; "---" for an interval that is not a
// finite number from 0 up to the largest whole number of seconds a long holds.
CString FormatInterval(float seconds);

class CRecorderPnl : public CBasePnl {
public:
    explicit CRecorderPnl(QWidget* parent = nullptr);
    ~CRecorderPnl() override;

    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;

    BOOL OnKeyPadLeft(BOOL bDown) override;
    BOOL OnKeyPadRight(BOOL bDown) override;
    BOOL OnKeyPadUp(BOOL bDown) override;
    BOOL OnKeyPadDown(BOOL bDown) override;
    BOOL OnKeyPadEnter(BOOL bDown) override;
    LRESULT OnRecorderGroupStatusChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRecorderGroupCollectionStart(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnStorageGroupRecordAdded(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRecorderSetupChanged(WPARAM wParam, LPARAM lParam) override;

    void UpdateGroupsSetup();
    void UpdateGroupsStatus();
    void UpdateLastRecord(int group);
    void StartAll();
    void StopAll();
    void StartStopGroup(int group);
    void SelectInterval(int group);

    int GetFocusRow() const { return m_focusRow; }
    int GetFocusColumn() const { return m_focusColumn; }
    float GetGroupInterval(int group) const { return m_groups[group].interval; }
    BOOL IsGroupEnabled(int group) const { return m_groups[group].enabled; }

    CStaticText m_title;
    CStaticText m_stopAll;
    CStaticText m_startAll;
    CStaticText m_name[gui::kRecorderGroups];
    CStaticText m_status[gui::kRecorderGroups];
    CStaticText m_record[gui::kRecorderGroups];
    CStaticText m_interval[gui::kRecorderGroups];
    CStaticText m_button[gui::kRecorderGroups];
    CStaticIcon m_icon[gui::kRecorderGroups];
    CStaticLine m_lines[3];

protected:
    void OnInitPanel() override;
    void DestroyIcons() override;

private:
    struct Group {
        LONG timingMethod = 0;
        BOOL running = FALSE;
        float interval = 1.0f;
        LONG sensors = 0;
        BOOL enabled = FALSE;
        LONG limit = 1000;
        // The last status entry read; one read before the first setup is applied again when the
        // setup comes (the two come from different components, in either order).
        BOOL setupKnown = FALSE;
        BOOL statusBeforeSetup = FALSE;
        LONG state = 1;
        float statusInterval = 0.0f;
        CSystemTime startTime;
        LONG systemFlag = 0;
    };
    void SetFocusCell(int row, int column, BOOL bOn);
    void ReapplyFocus() { SetFocusCell(m_focusRow, m_focusColumn, TRUE); }
    void TakeGroupStatus(int group, const CRecorderGroupStatus& entry);
    void ShowGroupStatus(int group);
    void ShowInterval(int group);
    void ShowStartError(int group, LONG result);

    Group m_groups[gui::kRecorderGroups];
    int m_focusRow = -1;
    int m_focusColumn = -1;
    HICON m_hStateIcons[4] = {};
    CFailureOnce m_statusFailures[gui::kRecorderGroups];
    CFailureOnce m_recordFailures[gui::kRecorderGroups];
};
