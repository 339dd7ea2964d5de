/*
 * Runs the screen that starts and stops three recorder groups, singly or together, and picks the
 * interval of a stopped one. Setup and status come from different workers, so their answers can
 * arrive in either order; both are merged into m_groups, from which ShowGroupStatus derives a
 * row's texts, icon and enabled flag. The keys move one focus cell over a grid with row 0 for all
 * groups and rows 1 to 3 for the single ones, and they act on m_groups as last answered. Start and
 * stop requests do not change the running flag themselves; that waits for the next status.
 */
#include "gui/screens/RecorderPnl.h"

#include <climits>
#include <cmath>

#include "clients/GroupRecorderClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "common/RecorderObjects.h"
#include "common/ResultCodes.h"
#include "common/StorageObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/SelectListDlg.h"
#include "gui/shell/Resources.h"

namespace {

// Template 129. Group g's row starts at y = 39 + 51 g.
const bool g_recorderTemplate = [] {
    // The lambda runs once during static initialization, so the template is registered before the
    // running program creates the panel.
    std::vector<DialogControl> controls = {
        {1002, 6, 8, 168, 24, "Title"},        {1023, 180, 8, 58, 24, "StopAll"},
        {1022, 250, 8, 58, 24, "StartAll"},    {1012, 2, 36, 316, 2, "Line1"},
        {1013, 2, 89, 316, 1, "Line2"},        {1016, 2, 140, 316, 1, "Line3"},
    };
    const UINT names[3] = {1007, 1029, 1034}, states[3] = {1008, 1027, 1032}, records[3] = {1009, 1028, 1033},
               intervals[3] = {1010, 1030, 1035}, buttons[3] = {1019, 1020, 1021}, icons[3] = {1011, 1036, 1037};
    static const char* const kNames[3][6] = {
        {"Name1", "Status1", "Record1", "Interval1", "Button1", "Icon1"},
        {"Name2", "Status2", "Record2", "Interval2", "Button2", "Icon2"},
        {"Name3", "Status3", "Record3", "Interval3", "Button3", "Icon3"},
    };
    for (int g = 0; g < 3; ++g) {
        // Gives row tops of 39, 90 and 141, so the separators at 89 and 140 lie one pixel above
        // the second and third row. The interval and button are placed 23 and 22 pixels below the
        // row top, for example at 113 and 112 in the second row.
        const int y = 39 + 51 * g;
        controls.push_back({names[g], 22, y, 156, 20, kNames[g][0]});
        controls.push_back({states[g], 4, y + 21, 174, 14, kNames[g][1]});
        controls.push_back({records[g], 4, y + 35, 174, 14, kNames[g][2]});
        controls.push_back({intervals[g], 180, 62 + 51 * g, 58, 22, kNames[g][3]});
        controls.push_back({buttons[g], 250, 61 + 51 * g, 58, 24, kNames[g][4]});
        controls.push_back({icons[g], 4, y + 2, 16, 16, kNames[g][5]});
    }
    CShellDialog::RegisterTemplate(gui::IDD_RECORDER, controls);
    return true;
}();

// These arrays repeat the ids used in the template above and must stay equal to them, index by
// index: OnInitPanel looks each control up by its id and reads the name from the entry found.
constexpr UINT kNameIds[3] = {1007, 1029, 1034};
constexpr UINT kStatusIds[3] = {1008, 1027, 1032};
constexpr UINT kRecordIds[3] = {1009, 1028, 1033};
constexpr UINT kIntervalIds[3] = {1010, 1030, 1035};
constexpr UINT kButtonIds[3] = {1019, 1020, 1021};
constexpr UINT kIconIds[3] = {1011, 1036, 1037};

// Indexes into m_hStateIcons, which Create fills with four images.
enum StateIcon { kIconStopped = 0, kIconRunning = 2, kIconCollecting = 3 };

// The intervals the dialog offers, in seconds.
constexpr float kIntervals[] = {2, 5, 10, 20, 30, 60, 120, 180, 300, 360, 600, 900, 1200, 1800, 3600, 7200};

CString StartErrorText(LONG result) {
    return result == -87 ? "Start error, check SD Card" : "Start error, check error log";
}

struct SetupAnswer {
    LONG lResult = 0;
    CRecorderSetup setup;
};
struct SessionAnswer {
    LONG lResult = 0;
    CFileStorageInfo info;
};

}  // namespace

// Uses the largest unit that divides the value evenly: 7200 gives "2 hours", 5400 gives "90 min",
// 90 gives "90 sec" and 2.5 gives "2.5 sec". Hours are tested before minutes, because a multiple
// of 3600 is also one of 60. Zero passes the hour test and reads "0 hour".
CString FormatInterval(float seconds) {
    CString text;
    // Not-a-number, infinite, negative and huge values are turned away first, since converting a
    // float that does not fit into an integer is undefined. The upper bound also keeps the later
    // casts to int in range.
    if (!std::isfinite(seconds) || seconds < 0.0f || seconds > static_cast<float>(INT_MAX / 2)) return "---";
    const long n = static_cast<long>(seconds);
    // Converting back and comparing finds a fraction: 2.5 becomes 2, which differs, so one decimal
    // is shown.
    if (static_cast<float>(n) != seconds) {
        text.Format("%0.1f sec", static_cast<double>(seconds));
    } else if (n % 3600 == 0) {
        text.Format(n / 3600 <= 1 ? "%d hour" : "%d hours", static_cast<int>(n / 3600));
    } else if (n % 60 != 0) {
        text.Format("%d sec", static_cast<int>(n));
    } else {
        text.Format("%d min", static_cast<int>(n / 60));
    }
    return text;
}

CRecorderPnl::CRecorderPnl(QWidget* parent) : CBasePnl(parent) {
    m_errorLog.SetClassName("CRecorderPnl");
    setObjectName("CRecorderPnl");
}

CRecorderPnl::~CRecorderPnl() {
    DestroyWindow();
}

BOOL CRecorderPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                          QWidget* parentWindow) {
    // Loaded before the base class builds the panel, so that the handles exist by the time a
    // status answer sets a row icon.
    LoadIconList(m_hStateIcons, 4, gui::IDB_RECORDER_GROUP, 16, RGB(0, 0, 0));
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_RECORDER, pParent, icon, title, parentWindow);
}

void CRecorderPnl::OnInitPanel() {
    const QPixmap normal = gui::LoadBitmapResource(gui::IDB_BUTTON);
    const QPixmap highlighted = gui::LoadBitmapResource(gui::IDB_BUTTON_HIGHLIGHT);
    auto place = [this](UINT id, CStaticBase& control) {
        SubclassDlgItem(id, &control);
        control.SetName(FindTemplateControl(id)->name);
    };
    auto button = [&](CStaticText& text) {
        text.SetBackgroundBitmap(normal);
        text.SetHighlightBitmap(highlighted);
        text.SetHighlightTextColor(RGB(0, 0, 0));
        text.SetHighlightBackColor(RGB(255, 255, 255));
        text.SetAlignment(Qt::AlignHCenter);
        text.SetFont(13, FALSE, FALSE, "Arial");
    };
    place(1002, m_title);
    m_title.SetFont(18, TRUE, FALSE, "Arial");
    m_title.SetText("All Groups");
    place(1023, m_stopAll);
    place(1022, m_startAll);
    button(m_stopAll);
    button(m_startAll);
    m_stopAll.SetText("Stop All");
    m_startAll.SetText("Start All");
    const UINT lineIds[3] = {1012, 1013, 1016};
    for (int i = 0; i < 3; ++i) {
        place(lineIds[i], m_lines[i]);
        m_lines[i].SetBackColor(RGB(255, 255, 255));
    }
    for (int g = 0; g < gui::kRecorderGroups; ++g) {
        place(kNameIds[g], m_name[g]);
        place(kStatusIds[g], m_status[g]);
        place(kRecordIds[g], m_record[g]);
        place(kIntervalIds[g], m_interval[g]);
        place(kButtonIds[g], m_button[g]);
        place(kIconIds[g], m_icon[g]);
        m_name[g].SetFont(17, TRUE, FALSE, "Arial");
        m_status[g].SetFont(12, FALSE, FALSE, "Arial");
        m_record[g].SetFont(12, FALSE, FALSE, "Arial");
        m_interval[g].SetAlignment(Qt::AlignHCenter);
        for (CStaticText* focusable : {&m_name[g], &m_interval[g]}) {
            focusable->SetHighlightTextColor(RGB(0, 0, 0));
            focusable->SetHighlightBackColor(RGB(255, 255, 255));
        }
        m_title.SetHighlightTextColor(RGB(0, 0, 0));
        m_title.SetHighlightBackColor(RGB(255, 255, 255));
        button(m_button[g]);
        // Nothing is known of the group until the components answer.
        m_button[g].hide();
        m_interval[g].hide();
        m_icon[g].hide();
    }
    // The focus starts on "Start All", since row 0 does not depend on the enabled flag of a group.
    SetFocusCell(0, 1, TRUE);
}

void CRecorderPnl::DestroyIcons() {
    // The row controls let go of their icons before the handles are destroyed; otherwise a control
    // could still draw a destroyed one.
    for (int g = 0; g < gui::kRecorderGroups; ++g) m_icon[g].SetIcon(nullptr, FALSE);
    for (HICON& icon : m_hStateIcons) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    CBasePnl::DestroyIcons();
}

BOOL CRecorderPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBasePnl::Activate(bShow, pParent);
    if (bShow) {
        UpdateGroupsSetup();
        UpdateGroupsStatus();
        ReapplyFocus();
    }
    return result;
}

// Moves or clears the focus, which always lights two controls: the row's lead (the title or the
// group name) and the cell itself. Column 0 is Stop All or the interval, column 1 is Start All or
// the group's button. A row or column out of range is ignored.
void CRecorderPnl::SetFocusCell(int row, int column, BOOL bOn) {
    if (row < 0 || row > gui::kRecorderGroups || column < 0 || column > 1) return;
    // The cell that had the focus is switched off first. When there was none, both fields are -1
    // and the inner call ends at the range check.
    if (bOn && (m_focusRow != row || m_focusColumn != column)) SetFocusCell(m_focusRow, m_focusColumn, FALSE);
    CStaticText* lead = row == 0 ? &m_title : &m_name[row - 1];
    CStaticText* cell = row == 0 ? (column == 0 ? &m_stopAll : &m_startAll)
                                 : (column == 0 ? &m_interval[row - 1] : &m_button[row - 1]);
    lead->SetHighlight(bOn);
    cell->SetHighlight(bOn);
    // Switching off leaves no focus at all. With -1 in both fields the five key handlers do
    // nothing until a cell is set again.
    if (!bOn) {
        SetOkText(FALSE, "");
        m_focusRow = m_focusColumn = -1;
        return;
    }
    m_focusRow = row;
    m_focusColumn = column;
    if (row == 0) {
        SetOkText(TRUE, column == 0 ? "Stop All" : "Start All");
        return;
    }
    const Group& g = m_groups[row - 1];
    // The OK text follows the same conditions as OnKeyPadEnter, so the key is labelled only where
    // it acts. Change both together.
    if (column == 1)
        SetOkText(g.enabled, g.enabled ? "Start/Stop" : "");
    else
        SetOkText(g.enabled && g.timingMethod == 2 && !g.running,
                  g.enabled && g.timingMethod == 2 && !g.running ? "Set Interval" : "");
}

BOOL CRecorderPnl::OnKeyPadLeft(BOOL bDown) {
    if (bDown && m_focusColumn == 1) SetFocusCell(m_focusRow, 0, TRUE);
    return TRUE;
}

BOOL CRecorderPnl::OnKeyPadRight(BOOL bDown) {
    if (bDown && m_focusColumn == 0) SetFocusCell(m_focusRow, 1, TRUE);
    return TRUE;
}

BOOL CRecorderPnl::OnKeyPadUp(BOOL bDown) {
    if (!bDown || m_focusRow <= 0) return TRUE;
    // Disabled groups are skipped on the way up, and row 0 ends the search whatever the flags say.
    // From row 3 with the second group disabled, the focus goes to row 1, or to row 0 if the first
    // is disabled too.
    int row = m_focusRow - 1;
    while (row > 0 && !m_groups[row - 1].enabled) --row;
    SetFocusCell(row, m_focusColumn, TRUE);
    return TRUE;
}

BOOL CRecorderPnl::OnKeyPadDown(BOOL bDown) {
    if (!bDown || m_focusRow < 0) return TRUE;
    // Looks for the next enabled group below; if there is none, the focus stays where it is.
    for (int row = m_focusRow + 1; row <= gui::kRecorderGroups; ++row) {
        if (m_groups[row - 1].enabled) {
            SetFocusCell(row, m_focusColumn, TRUE);
            break;
        }
    }
    return TRUE;
}

BOOL CRecorderPnl::OnKeyPadEnter(BOOL bDown) {
    if (!bDown || m_focusRow < 0) return TRUE;
    if (m_focusRow == 0) {
        if (m_focusColumn == 1)
            StartAll();
        else
            StopAll();
        return TRUE;
    }
    const int group = m_focusRow - 1;
    const Group& g = m_groups[group];
    // The group may have been disabled by a status that came after the focus reached its row, so
    // the flag is tested again here.
    if (!g.enabled) return TRUE;
    if (m_focusColumn == 1)
        StartStopGroup(group);
    else if (g.timingMethod == 2 && !g.running)
        SelectInterval(group);
    return TRUE;
}

void CRecorderPnl::ShowInterval(int group) {
    m_interval[group].SetText(FormatInterval(m_groups[group].interval));
}

void CRecorderPnl::UpdateGroupsSetup() {
    using Calls = CReconnectingCall<CSensorManagerClient>;
    if (m_pSensorManager == nullptr || CallWorkers() == nullptr) return;
    PostCall<CSensorManagerClient, SetupAnswer>(
        CallWorkers()->m_sensors, "recorder.setup",
        [](Calls* calls, SetupAnswer& answer) {
            answer.lResult = CallOrUnavailable(calls, [&](CSensorManagerClient& c) {
                                                    return c.GetGroupsSetupObject(&answer.setup);
                                                });
        },
        [this](SetupAnswer& answer) {
            if (answer.lResult != 0) return;  // nothing changes
            for (int g = 0; g < gui::kRecorderGroups; ++g) {
                const CRecorderGroupSetup* setup = answer.setup.GetAt(g);
                if (setup == nullptr) continue;
                Group& row = m_groups[g];
                CString name;
                name.Format("%s (%d sensors)", static_cast<const char*>(setup->GetName()), setup->GetNoOfSensors());
                m_name[g].SetText(name);
                row.sensors = setup->GetNoOfSensors();
                row.timingMethod = setup->GetTimingMethod();
                row.limit = setup->GetLimit();
                // The setup supplies the interval only for timing method 0. For method 2 it comes
                // from the status, and a running group shows the recorder's interval whatever its
                // method; see ShowGroupStatus.
                if (row.timingMethod == 0) {
                    row.interval = setup->GetInterval();
                    ShowInterval(g);
                }
                row.setupKnown = TRUE;
                // A state shown before the first setup is shown again with the sensor count now
                // known (later setups leave the lines to the recorder's answers).
                if (row.statusBeforeSetup) {
                    row.statusBeforeSetup = FALSE;
                    ShowGroupStatus(g);
                }
            }
            ReapplyFocus();
        });
}

void CRecorderPnl::UpdateGroupsStatus() {
    auto show = [this](RecorderStatusAnswer& answer) {
        // A failure changes the texts only. m_groups keeps the last known state, so the keys go on
        // working with it.
        if (answer.lResult != 0) {
            for (int g = 0; g < gui::kRecorderGroups; ++g) {
                m_status[g].SetText("Failed to get status");
                m_record[g].SetText("");
            }
            return;
        }
        for (int g = 0; g < gui::kRecorderGroups; ++g) {
            if (const CRecorderGroupStatus* entry = answer.status.GetAt(g)) TakeGroupStatus(g, *entry);
        }
        ReapplyFocus();
    };
    // Without a recorder client or workers the same callback runs directly with a failure code, so
    // the screen shows what it would after a failed call.
    if (m_pGroupRecorder == nullptr || CallWorkers() == nullptr) {
        RecorderStatusAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    PostCall<CGroupRecorderClient, RecorderStatusAnswer>(
        CallWorkers()->m_recorder, "recorder.status",
        ReadRecorderStatus,
        show);
}

void CRecorderPnl::TakeGroupStatus(int group, const CRecorderGroupStatus& entry) {
    Group& row = m_groups[group];
    // Until the first setup the sensor count is not known, and the row drawn below may come out as
    // disabled. The flag makes that setup draw the row again: a running state that arrives first
    // is stored, and appears properly once the setup brings, say, 3 sensors.
    row.statusBeforeSetup = !row.setupKnown;
    row.state = entry.GetState();
    row.statusInterval = entry.GetInterval();
    row.startTime.SetTime(entry.GetStartTime());
    row.systemFlag = entry.GetSystemParametersFlag();
    ShowGroupStatus(group);
}

void CRecorderPnl::ShowGroupStatus(int group) {
    Group& row = m_groups[group];
    // The next line overrides this copy only. row.state keeps what the recorder reported, so a
    // later redraw with a sensor count can still show the group as running or stopped.
    LONG state = row.state;
    if (row.sensors < 1 && row.systemFlag == 0) state = 2;  // nothing to record: shown disabled
    switch (state) {
    case 0:
        m_status[group].SetText(CString("Start Time: ") + row.startTime.GetDateTimeString());
        m_icon[group].SetIcon(m_hStateIcons[kIconRunning]);
        row.running = TRUE;
        m_button[group].SetText("Stop");
        // What the recorder reports replaces any interval picked on this screen, since it is the
        // one the group is running with.
        row.interval = row.statusInterval;
        ShowInterval(group);
        row.enabled = TRUE;
        break;
    case 1:
        m_status[group].SetText("Stopped");
        m_icon[group].SetIcon(m_hStateIcons[kIconStopped]);
        row.running = FALSE;
        m_button[group].SetText("Start");
        // With another timing method a stopped group keeps the interval it already has, such as
        // the one from the setup.
        if (row.timingMethod == 2) {
            row.interval = row.statusInterval;
            ShowInterval(group);
        }
        row.enabled = TRUE;
        break;
    case 2:
        m_status[group].SetText("Disabled");
        m_icon[group].SetIcon(m_hStateIcons[kIconStopped]);
        row.running = FALSE;
        // Besides hiding the button, interval and icon below, this makes Up and Down pass over the
        // row and keeps Start All from including it.
        row.enabled = FALSE;
        break;
    default:
        m_record[group].SetText("");
        return;  // other states leave the row as it is
    }
    const BOOL bShow = row.enabled;
    m_button[group].setVisible(bShow);
    m_interval[group].setVisible(bShow);
    m_icon[group].setVisible(bShow);
    // A status empties the record line; it is filled again when the next added record leads to
    // UpdateLastRecord.
    m_record[group].SetText("");
}

LRESULT CRecorderPnl::OnRecorderGroupStatusChanged(WPARAM wParam, LPARAM) {
    // WPARAM is unsigned, so this one comparison also rejects a negative number passed as the
    // group.
    if (wParam >= static_cast<WPARAM>(gui::kRecorderGroups)) return 0;
    const int group = static_cast<int>(wParam);
    auto show = [this, group](RecorderStatusAnswer& answer) {
        // Called for success as well, so that a good answer ends a run of failures. Each group has
        // its own counter, and a failure in one does not silence the log for another.
        if (m_statusFailures[group].Report(answer.lResult))
            m_errorLog.LogError("OnRecorderGroupStatusChanged(WPARAM)", "COM call", "Failed to get recorder status");
        if (answer.lResult != 0) {
            m_status[group].SetText("Failed to get status");
            m_record[group].SetText("");
        } else if (const CRecorderGroupStatus* entry = answer.status.GetAt(group)) {
            // Only the group named by the message is taken from the answer, leaving the other rows
            // untouched.
            TakeGroupStatus(group, *entry);
        }
        ReapplyFocus();
    };
    if (m_pGroupRecorder == nullptr || CallWorkers() == nullptr) {
        RecorderStatusAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return 0;
    }
    CString key;
    key.Format("recorder.group%d", group);
    PostCall<CGroupRecorderClient, RecorderStatusAnswer>(
        CallWorkers()->m_recorder, key,
        ReadRecorderStatus,
        show);
    return 0;
}

LRESULT CRecorderPnl::OnRecorderGroupCollectionStart(WPARAM wParam, LPARAM) {
    // Changes the icon alone. The running or stopped image returns with the next added record or
    // the next status that sets the icon.
    if (wParam < static_cast<WPARAM>(gui::kRecorderGroups)) m_icon[wParam].SetIcon(m_hStateIcons[kIconCollecting]);
    return 0;
}

LRESULT CRecorderPnl::OnStorageGroupRecordAdded(WPARAM wParam, LPARAM) {
    if (wParam >= static_cast<WPARAM>(gui::kRecorderGroups)) return 0;
    const int group = static_cast<int>(wParam);
    // The new record ends the collecting image, and the running flag decides which image takes its
    // place.
    m_icon[group].SetIcon(m_hStateIcons[m_groups[group].running ? kIconRunning : kIconStopped]);
    UpdateLastRecord(group);
    return 0;
}

LRESULT CRecorderPnl::OnRecorderSetupChanged(WPARAM, LPARAM) {
    UpdateGroupsSetup();
    UpdateGroupsStatus();
    // The answers asked for above are still to come, so this tests the flags from the last status.
    // A focus on a disabled row, or none at all, goes to row 0, keeping its column or taking
    // "Start All".
    if (m_focusRow <= 0 || !m_groups[m_focusRow - 1].enabled)
        SetFocusCell(0, m_focusColumn < 0 ? 1 : m_focusColumn, TRUE);
    else
        ReapplyFocus();
    return 0;
}

void CRecorderPnl::UpdateLastRecord(int group) {
    using Calls = CReconnectingCall<CStorageManagerClient>;
    auto show = [this, group](SessionAnswer& answer) {
        if (answer.lResult != 0) {
            if (m_recordFailures[group].Report(answer.lResult))
                m_errorLog.LogError("UpdateLastRecord(int)", "COM call", "Failed to get session status");
            m_record[group].SetText("Error");
            return;
        }
        m_recordFailures[group].Report(0);
        CString text;
        // Format takes variable arguments, so the string has to be passed as a plain pointer. A
        // temporary string lives until the end of this statement, which covers the call.
        text.Format("Record: %d (%s)", static_cast<int>(answer.info.GetNewestRecordNumber()),
                    static_cast<const char*>(answer.info.GetNewestRecordTime().GetDateTimeString()));
        m_record[group].SetText(text);
    };
    if (m_pStorageManager == nullptr || CallWorkers() == nullptr) {
        m_record[group].SetText("Error");
        return;
    }
    CString key;
    key.Format("recorder.record%d", group);
    PostCall<CStorageManagerClient, SessionAnswer>(
        CallWorkers()->m_storage, key,
        [group](Calls* calls, SessionAnswer& answer) {
            answer.lResult = CallOrUnavailable(calls, [&](CStorageManagerClient& c) {
                                                    return c.GetSessionStatus(group, &answer.info);
                                                });
        },
        show);
}

void CRecorderPnl::ShowStartError(int group, LONG result) {
    m_status[group].SetText(StartErrorText(result));
    m_record[group].SetText("");
}

void CRecorderPnl::StartStopGroup(int group) {
    using Calls = CReconnectingCall<CGroupRecorderClient>;
    Group& row = m_groups[group];
    // Direction and interval are copied when the key is pressed and travel with the request, so a
    // status arriving in between cannot turn a stop into a start.
    const BOOL bStop = row.running;
    float interval = row.interval;
    if (!bStop && !(std::isfinite(interval) && interval > 0.0f)) {
        // A start never passes an interval the recorder cannot run with.
        m_errorLog.LogError("StartStopGroup(int)", "Error", "Invalid interval, group not started");
        ShowStartError(group, RESULT_UNKNOWN_ERROR);
        return;
    }
    if (m_pGroupRecorder == nullptr || CallWorkers() == nullptr) {
        if (bStop) {
            m_status[group].SetText("Stop error, check error log");
            m_record[group].SetText("");
        } else {
            ShowStartError(group, RESULT_COM_CREATE_FAILED);
        }
        return;
    }
    PostCall<CGroupRecorderClient, LONG>(
        CallWorkers()->m_recorder, "",
        [group, bStop, interval](Calls* calls, LONG& result) {
            // Set beforehand so that a null calls pointer counts as a failure; the answer callback
            // takes 0 as success.
            result = RESULT_COM_CREATE_FAILED;
            if (calls == nullptr) return;
            result = (*calls)([&](CGroupRecorderClient& c) {
                return bStop ? c.StopGroup(group) : c.StartGroup(group, interval);
            });
        },
        [this, group, bStop](LONG& result) {
            CString text;
            // Success shows only an interim text and blanks the button. The next status with state
            // 0 or 1 restores the label and sets the running flag.
            if (result == 0) {
                m_button[group].SetText("");
                m_status[group].SetText(bStop ? "Stopping.." : "Starting..");
                m_record[group].SetText("");
                return;
            }
            text.Format(bStop ? "Failed to stop recorder group(%d), %s" : "Failed to start recorder group(%d), %s",
                        group, static_cast<const char*>(GetResultCodeText(result)));
            m_errorLog.LogError("StartStopGroup(int)", "COM call", text);
            if (bStop) {
                m_status[group].SetText("Stop error, check error log");
                m_record[group].SetText("");
            } else {
                ShowStartError(group, result);
            }
        });
}

void CRecorderPnl::StartAll() {
    using Calls = CReconnectingCall<CGroupRecorderClient>;
    // A value of -1 stays for a group that is running, disabled or without a usable interval. With
    // the first group running, the second stopped at 60 seconds and the third disabled, the call
    // is StartAll(-1, 60, -1). The three initial values and three arguments rely on
    // kRecorderGroups being 3.
    float intervals[gui::kRecorderGroups] = {-1.0f, -1.0f, -1.0f};
    BOOL started[gui::kRecorderGroups] = {};
    for (int g = 0; g < gui::kRecorderGroups; ++g) {
        const Group& row = m_groups[g];
        if (row.running || !row.enabled) continue;
        if (!(std::isfinite(row.interval) && row.interval > 0.0f)) continue;  // never started with it
        intervals[g] = row.interval;
        started[g] = TRUE;
    }
    if (m_pGroupRecorder == nullptr || CallWorkers() == nullptr) return;
    PostCall<CGroupRecorderClient, LONG>(
        CallWorkers()->m_recorder, "",
        [intervals](Calls* calls, LONG& result) {
            result = RESULT_COM_CREATE_FAILED;
            if (calls != nullptr)
                result = (*calls)([&](CGroupRecorderClient& c) {
                    return c.StartAll(intervals[0], intervals[1], intervals[2]);
                });
        },
        [this, started](LONG& result) {
            // The error goes only to the groups this call meant to start, so a group that was
            // already running keeps its start time on the line.
            if (result != 0) {
                for (int g = 0; g < gui::kRecorderGroups; ++g)
                    if (started[g]) ShowStartError(g, result);
            }
        });
    UpdateGroupsSetup();
}

// Stops the groups with one request and, unlike StartStopGroup, shows no interim text. The rows
// change when status messages come in.
void CRecorderPnl::StopAll() {
    using Calls = CReconnectingCall<CGroupRecorderClient>;
    if (m_pGroupRecorder == nullptr || CallWorkers() == nullptr) return;
    PostCall<CGroupRecorderClient, LONG>(
        CallWorkers()->m_recorder, "",
        [](Calls* calls, LONG& result) {
            result = RESULT_COM_CREATE_FAILED;
            if (calls != nullptr) result = (*calls)([](CGroupRecorderClient& c) { return c.StopAll(); });
        },
        [](LONG&) {});  // a failure shows nothing
    UpdateGroupsSetup();
}

void CRecorderPnl::SelectInterval(int group) {
    Group& row = m_groups[group];
    CSelectIntervalDlg dlg(this);
    HICON titleIcon[1] = {};
    LoadIconList(titleIcon, 1, gui::IDB_INTERVAL_TITLE, 16, RGB(0, 0, 0));
    dlg.SetTitle("Select Interval", titleIcon[0]);
    for (float seconds : kIntervals) {
        // The limit is compared in milliseconds while the table holds seconds. A limit of 10000
        // drops 2 and 5 and offers 10 seconds and up; one above 7200000 leaves the list empty.
        if (static_cast<long>(seconds * 1000.0f) >= row.limit) dlg.AddItem(FormatInterval(seconds), seconds, FALSE);
    }
    dlg.SelectValue(row.interval);
    gui::SetShellCursor(gui::IDC_NORMAL);
    if (dlg.DoModal() == IDOK) {
        // OK without a selection (an empty list) keeps the group's interval.
        float value = 0.0f;
        // The choice is kept in m_groups only and reaches the recorder with the next start. A
        // stopped status arriving before that puts the recorder's own interval back.
        if (dlg.GetSelectedValue(value)) row.interval = value;
        ShowInterval(group);
    }
    gui::SetShellCursor(gui::IDC_BUSY);
    dlg.DestroyWindow();
    // The icon was loaded here and is freed here, after the dialog window that shows it in its
    // title has gone.
    DestroyIcon(titleIcon[0]);
}
