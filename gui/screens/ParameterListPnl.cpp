/*
 * Shows the parameters of one sensor from one record of a storage group and lets the user step
 * through the group's history. LoadParameterList sets group and sensor and fetches the last
 * record, from which ShowRecord builds the rows. After that, ReadHistory fetches a record by
 * position, for a key step or a refresh, and TakeHistory either updates the rows in place through
 * RefreshValues or falls back to Reload. m_record is the source of all that is shown and is never
 * null; rows find their parameter in it by ID.
 */
#include "gui/screens/ParameterListPnl.h"

#include "clients/StorageManagerClient.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/Resources.h"

namespace {

// Template 168: the sensor's icon, name and ID at the top with the history position between its
// arrows on the right; under the separator the record line, the list and the status line.
const bool g_parameterListTemplate = [] {
    // Runs once while the constant is initialised. The numbers are control ID, x, y, width and
    // height; OnInitPanel binds the controls by these IDs, so an ID changed here must change there
    // too.
    CShellDialog::RegisterTemplate(gui::IDD_PARAMETER_LIST,
                                   {
                                       {1029, 4, 2, 32, 32, "SensorIcon"},
                                       {1030, 40, 1, 206, 18, "Title"},
                                       {1032, 40, 19, 206, 16, "SensorID"},
                                       {1027, 250, 10, 16, 16, "OlderIcon"},
                                       {1026, 266, 10, 36, 16, "Position"},
                                       {1028, 302, 10, 16, 16, "NewerIcon"},
                                       {1012, 2, 36, 316, 1, "Separator"},
                                       {1031, 4, 38, 312, 16, "Record"},
                                       {1024, 2, 55, 316, 122, "List"},
                                       {1033, 4, 178, 312, 16, "Status"},
                                   });
    return true;
}();

struct StatusCodeText {
    LONG code;
    const char* text;
};
// Texts alone; the picture of a code comes from kStatusClasses. A new code may need an entry in
// both tables.
constexpr StatusCodeText kStatusCodeTexts[] = {
    {0, "OK"},
    {1, "None"},
    {2, "Flashing error"},
    {3, "Error, corrupt configuration"},
    {4, "In progress"},
    {5, "Syntax error"},
    {6, "Parameter error"},
    {7, "Property error"},
    {16, "Warning, watchdog detected"},
    {17, "Warning, reset detected"},
    {18, "Parameter warning"},
    {33, "Error, command timeout"},
    {34, "Error, request measurement command failed"},
    {35, "Error, get measurement command failed"},
    {36, "Error, get measurement command timeout"},
    {37, "Error, buffer error"},
    {38, "Error, command reply error"},
    {39, "Error, convert parameter error"},
    {40, "Error, copy data error"},
    {65, "Error, invalid vector"},
    {66, "Error, access error"},
    {67, "Error, request timeout"},
    {68, "Error, not valid"},
    {81, "Warning, out of measurement range"},
    {82, "Warning, out of calibration range"},
    {83, "Warning, reduced quality"},
    {84, "Warning, not ready"},
    {85, "Not implemented"},
    {86, "Warning, stored with reduced quality"},
    {87, "Warning, low quality"},
    {88, "Warning, discard data"},
    {97, "Error, invalid vector"},
    {98, "Error, invalid property"},
    {99, "Error, access error"},
    {100, "Error, data type error"},
    {101, "Error, argument error"},
    {102, "Error, checksum error"},
    {103, "Error, out of range"},
};

// The code ranges of the error and warning classes; every other code is of no class.
struct StatusClassRange {
    // Both ends belong to the range.
    LONG first, last;
    int image;
};
// The ranges do not overlap, so their order is free. Code 34 lies in 33-40 and gets the error
// image, code 17 in 16-18 the warning image; 0 and 1 lie in none.
constexpr StatusClassRange kStatusClasses[] = {
    {2, 7, gui::kParameterImageError},      {33, 40, gui::kParameterImageError},
    {65, 68, gui::kParameterImageError},    {97, 103, gui::kParameterImageError},
    {16, 18, gui::kParameterImageWarning},  {81, 85, gui::kParameterImageWarning},
};

CString RecordLineText(const CXmlData& record) {
    CString text;
    text.Format("Record: %d (%s)", static_cast<int>(record.GetRecordNumber()),
                static_cast<const char*>(record.GetTime().GetDateTimeString()));
    return text;
}

}  // namespace

// With the prefix, code 17 gives "17:Warning, reset detected"; a code that is not in the table
// keeps its number, as in "999:Unknown status code".
CString GetStatusCodeText(LONG code, BOOL bPrefix) {
    CString text = "Unknown status code";
    for (const StatusCodeText& row : kStatusCodeTexts) {
        if (row.code == code) {
            text = row.text;
            break;
        }
    }
    if (!bPrefix) return text;
    CString prefixed;
    prefixed.Format("%d:%s", static_cast<int>(code), static_cast<const char*>(text));
    return prefixed;
}

int GetStatusCodeImage(LONG code) {
    for (const StatusClassRange& range : kStatusClasses)
        if (code >= range.first && code <= range.last) return range.image;
    return gui::kParameterImageNone;
}

// What one history request brings back: the count, and the record when the position was below it.
struct CParameterListPnl::HistoryAnswer {
    // The requested position travels with the answer, so that TakeHistory can tell the newest step
    // from an overtaken one.
    long position = 0;
    LONG countResult = 0;
    LONG count = 0;
    // Stays FALSE when the count failed or the position is not below it; readResult says nothing
    // then.
    BOOL bRead = FALSE;
    LONG readResult = 0;
    // Allocated in advance for the worker to fill; TakeHistory then moves it into the panel
    // without a copy.
    std::unique_ptr<CXmlData> record = std::make_unique<CXmlData>();
};

// Starting with an empty record lets ShownSensor work before anything is loaded. Later assignments
// keep the pointer non-null as well, since ShowRecord and RefreshValues turn a null record away.
CParameterListPnl::CParameterListPnl(QWidget* parent) : CBasePnl(parent), m_record(std::make_unique<CXmlData>()) {
    m_errorLog.SetClassName("CParameterListPnl");
    setObjectName("CParameterListPnl");
}

CParameterListPnl::~CParameterListPnl() {
    DestroyWindow();
}

BOOL CParameterListPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                               QWidget* parentWindow) {
    // Loaded ahead of the base's Create because OnInitPanel passes these images to the list.
    LoadIconList(m_hStatusImages, gui::kParameterStatusImages, gui::IDB_PARAMETER_STATUS, 16, RGB(0, 0, 0));
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_PARAMETER_LIST, pParent, icon, title, parentWindow);
}

void CParameterListPnl::OnInitPanel() {
    // Binds a control to its template entry and names static controls after it. The entry is
    // dereferenced unchecked, so the ID must be in the registered template.
    auto place = [this](UINT id, QWidget& control) {
        SubclassDlgItem(id, &control);
        if (auto* named = dynamic_cast<CStaticBase*>(&control)) named->SetName(FindTemplateControl(id)->name);
    };
    place(1029, m_sensorIcon);
    m_sensorIcon.setGeometry(4, 2, 32, 32);
    place(1030, m_title);
    place(1032, m_sensorLine);
    place(1031, m_recordLine);
    place(1026, m_positionText);
    place(1027, m_olderIcon);
    place(1028, m_newerIcon);
    place(1033, m_statusLine);
    place(1012, m_separator);
    place(1024, m_list);
    m_list.setObjectName("List");
    m_title.SetFont(16, TRUE, FALSE, "Arial");
    m_sensorLine.SetFont(13, FALSE, FALSE, "Arial");
    m_recordLine.SetFont(13, FALSE, FALSE, "Arial");
    m_statusLine.SetFont(13, FALSE, FALSE, "Arial");
    m_positionText.SetFont(13, FALSE, FALSE, "Arial");
    m_positionText.SetAlignment(Qt::AlignHCenter);
    m_separator.setGeometry(2, 36, width() - 4, 1);
    m_separator.SetBackColor(RGB(255, 255, 255));
    LoadIconList(m_hArrows, 4, gui::IDB_SOFTKEYS, 16, RGB(0, 255, 0));
    m_olderIcon.SetIcon(m_hArrows[2]);
    m_newerIcon.SetIcon(m_hArrows[3]);
    m_list.SetFullRowSelect(TRUE);
    // The first column takes what the fixed ones leave: at the template's width of 316 it gets
    // 156, and with 100 and 40 beside it 20 pixels stay free.
    m_list.InsertColumn(0, "Parameter", m_list.width() - 160);
    m_list.InsertColumn(1, "Value", 100);
    m_list.InsertColumn(2, "Unit", 40);
    m_list.SetImageList(m_hStatusImages, gui::kParameterStatusImages);
    ShowPosition();
}

void CParameterListPnl::DestroyIcons() {
    // The controls let go of their handles first, so none of them can draw an icon that is already
    // destroyed.
    m_list.SetImageList(nullptr, 0);
    m_olderIcon.SetIcon(nullptr, FALSE);
    m_newerIcon.SetIcon(nullptr, FALSE);
    m_sensorIcon.SetIcon(nullptr, FALSE);  // the opener's
    for (HICON& icon : m_hArrows) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    for (HICON& icon : m_hStatusImages) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    CBasePnl::DestroyIcons();
}

BOOL CParameterListPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBasePnl::Activate(bShow, pParent);
    // Does nothing while the list is empty; ShowRecord selects the first row itself when a record
    // arrives after the show.
    if (bShow) SelectRow(0);
    return result;
}

const CXmlSensorInfo* CParameterListPnl::ShownSensor() const {
    // Looked up on each call because the result points into m_record and is dead once that is
    // replaced. Null means that the record does not hold the sensor.
    return m_record->FindSensorData(m_sensorId);
}

void CParameterListPnl::ShowPosition() {
    // m_position counts back from the newest record, which is 0; three steps back show as "-3".
    m_positionText.SetTextFormat("%d", static_cast<int>(-m_position));
}

void CParameterListPnl::ShowRecordLine() {
    m_recordLine.SetText(RecordLineText(*m_record));
}

// Resets the panel to an empty state and then asks for the group's last record. The sensor icon
// stays the caller's property and must live as long as it is shown here.
void CParameterListPnl::LoadParameterList(long group, const CString& sensorId, HICON sensorIcon) {
    using Calls = CReconnectingCall<CStorageManagerClient>;
    // Answers still on their way belong to the sensor shown before.
    NewCallGeneration();
    m_group = group;
    m_sensorId = sensorId;
    m_hSensorIcon = sensorIcon;
    m_bLoaded = FALSE;
    // With an empty record and m_bLoaded FALSE, RefreshValues refuses to update, so rows come from
    // ShowRecord alone until the load has succeeded.
    m_record = std::make_unique<CXmlData>();
    m_list.DeleteAllItems();
    m_position = 0;
    // -1 means that no history step is waiting for its answer.
    m_moveTarget = -1;
    ShowPosition();
    // Nothing of another sensor stays while the record is on its way.
    m_title.SetText("");
    m_sensorLine.SetText("");
    m_recordLine.SetText("");
    m_statusLine.SetText("");
    m_sensorIcon.SetIcon(nullptr);
    // On failure the list stays empty as cleared above and m_bLoaded stays FALSE; just the record
    // line tells of it.
    auto show = [this](LastRecordAnswer& answer) {
        if (m_loadFailures.Report(answer.lResult))
            m_errorLog.LogError("LoadParameterList()", "COM call", "Failed to get record");
        if (answer.lResult != 0) {
            m_recordLine.SetText("Failed to Get Record");
            return;
        }
        ShowRecord(std::move(answer.record));
    };
    if (m_pStorageManager == nullptr || CallWorkers() == nullptr) {
        LastRecordAnswer none;
        // A made-up error code sends this case down the same path as a failed call, with its
        // report and its text.
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    PostCall<CStorageManagerClient, LastRecordAnswer>(
        CallWorkers()->m_storage, "parameters.load",
        [group](Calls* calls, LastRecordAnswer& answer) { ReadLastRecord(calls, group, answer); },
        show);
}

void CParameterListPnl::ShowRecord(std::unique_ptr<CXmlData> record) {
    if (record == nullptr) return;
    // Must come first: the record line and the rows below are read from m_record.
    m_record = std::move(record);
    m_bLoaded = TRUE;
    ShowRecordLine();
    m_sensorIcon.SetIcon(m_hSensorIcon);
    FillRows();
    SelectRow(0);
}

void CParameterListPnl::FillRows() {
    m_list.DeleteAllItems();
    const CXmlSensorInfo* sensor = ShownSensor();
    // A sensor missing from the record: the record line and an empty list.
    m_title.SetText(sensor != nullptr ? sensor->GetDescr() : CString());
    m_sensorLine.SetText(sensor != nullptr ? sensor->GetID() : CString());
    if (sensor == nullptr) return;
    const CXmlParameters& parameters = sensor->GetParameters();
    for (int i = 0; i < parameters.GetParameterCount(); ++i) {
        const CXmlParameter* parameter = parameters.GetParameter(i);
        // Disabled parameters get no row, so a row number is not a parameter index: if the second
        // of three is disabled, row 1 shows the third.
        if (parameter == nullptr || parameter->IsDisabled()) continue;
        const int row = m_list.InsertItem(m_list.GetItemCount(), parameter->GetDescr(),
                                          GetStatusCodeImage(parameter->GetStatusCode()));
        m_list.SetItemText(row, 1, parameter->GetValueText());
        m_list.SetItemText(row, 2, parameter->GetUnit());
        // The ID links the row to its parameter; ShowSelectedStatus and RefreshValues search by
        // it, which also works in a record with another parameter order.
        m_list.SetItemData(row, static_cast<DWORD_PTR>(parameter->GetID()));
    }
}

void CParameterListPnl::SelectRow(int row) {
    // The key handlers rely on this check: up from row 0 asks for -1 and down from the last row
    // for one too many, and both leave the selection alone.
    if (row < 0 || row >= m_list.GetItemCount()) return;
    const int previous = m_list.GetSelectedItem();
    // The old row is deselected by hand so that one row at most is selected.
    if (previous >= 0) m_list.SetItemSelected(previous, FALSE);
    m_list.SetItemSelected(row, TRUE);
    m_list.SetSelectionMark(row);
    m_list.EnsureVisible(row);
    ShowSelectedStatus();
}

void CParameterListPnl::ShowSelectedStatus() {
    const int row = m_list.GetSelectedItem();
    const CXmlSensorInfo* sensor = ShownSensor();
    const CXmlParameter* parameter =
        row >= 0 && sensor != nullptr
            ? sensor->GetParameters().FindParameter(static_cast<LONG>(m_list.GetItemData(row)))
            : nullptr;
    // No selection, no sensor or an ID the record no longer has: the line is cleared so that it
    // cannot keep the text of another row.
    if (parameter == nullptr) {
        m_statusLine.SetText("");
        return;
    }
    CString text;
    text.Format("%s - %s", static_cast<const char*>(parameter->GetDescr()),
                static_cast<const char*>(GetStatusCodeText(parameter->GetStatusCode(), FALSE)));
    m_statusLine.SetText(text);
}

void CParameterListPnl::UpdatParameterValues() {
    // Reads the same position again, not the same record: at position 0 this brings the new
    // record, and further back the view moves on with the history.
    ReadHistory(m_position, FALSE);
}

// Fetches the count and, if the position exists, its record. bMove marks a step by key, which may
// fail quietly; a refresh that fails leads to a new load.
void CParameterListPnl::ReadHistory(long position, BOOL bMove) {
    using Calls = CReconnectingCall<CStorageManagerClient>;
    if (m_group < 0) return;  // nothing loaded yet
    if (m_pStorageManager == nullptr || CallWorkers() == nullptr) {
        HistoryAnswer none;
        none.position = position;
        // The missing client is treated as a failed count. A step is then ignored, while a refresh
        // goes through Reload and ends with "Failed to Get Record" on the record line.
        none.countResult = RESULT_COM_CREATE_FAILED;
        TakeHistory(none, bMove);
        return;
    }
    // Copied so that the worker does not read a member which a new load may change meanwhile.
    const long group = m_group;
    PostCall<CStorageManagerClient, HistoryAnswer>(
        CallWorkers()->m_storage, bMove ? "parameters.move" : "parameters.update",
        [group, position](Calls* calls, HistoryAnswer& answer) {
            answer.position = position;
            answer.countResult = CallOrUnavailable(calls, [&](CStorageManagerClient& c) {
                                                        return c.GetNoOfHistoryRecords(group, &answer.count);
                                                    });
            // The count of now decides whether the position still exists: it changes as records
            // come and the history's oldest go.
            if (answer.countResult != 0 || position >= answer.count) return;
            // Positions start at 0, so a count of 5 lets 0 to 4 through.
            answer.bRead = TRUE;
            answer.readResult = (*calls)([&](CStorageManagerClient& c) {
                return c.GetHistoryRecord(group, position, answer.record.get());
            });
        },
        [this, bMove](HistoryAnswer& answer) { TakeHistory(answer, bMove); });
}

void CParameterListPnl::TakeHistory(HistoryAnswer& answer, BOOL bMove) {
    if (bMove) {
        // The newest step answered: later keys step on from the position shown.
        if (answer.position == m_moveTarget) m_moveTarget = -1;
        // A step to a position the history does not hold (or cannot tell) is ignored.
        if (answer.countResult != 0 || !answer.bRead) return;
        // Taken over before the read result is known; should the read have failed, Reload below
        // sets it back to 0.
        m_position = answer.position;
        ShowPosition();
    } else {
        if (m_countFailures.Report(answer.countResult))
            m_errorLog.LogError("UpdatParameterValues()", "COM call", "Failed to get number of records");
        // The position shown has dropped out of the history or the count failed: the view starts
        // again at the last record.
        if (!answer.bRead) {
            Reload();
            return;
        }
    }
    if (m_readFailures.Report(answer.readResult))
        m_errorLog.LogError("UpdatParameterValues()", "COM call", "Failed to get record");
    if (answer.readResult != 0) {
        Reload();
        return;
    }
    // The record is handed over for good; when RefreshValues refuses it, it is dropped and a fresh
    // one loaded.
    if (!RefreshValues(std::move(answer.record))) Reload();
}

// Updates the existing rows from a record of the same session and keeps selection and scroll
// position untouched. It returns FALSE, with nothing changed, when no record is loaded, the
// session differs or the sensor is missing, because the rows might not fit then.
BOOL CParameterListPnl::RefreshValues(std::unique_ptr<CXmlData> record) {
    if (!m_bLoaded || record == nullptr || record->GetSessionID() != m_record->GetSessionID() ||
        record->FindSensorData(m_sensorId) == nullptr)
        return FALSE;
    m_record = std::move(record);
    // Cannot be null here: the check above has found this sensor in the same record.
    const CXmlSensorInfo* sensor = ShownSensor();
    // The same session: the rows (names, order, units) stay, the values and images change.
    ShowRecordLine();
    const CXmlParameters& parameters = sensor->GetParameters();
    for (int row = 0; row < m_list.GetItemCount(); ++row) {
        // A parameter that the new record lacks keeps its row, with the "missing" image and an
        // empty value.
        const CXmlParameter* parameter = parameters.FindParameter(static_cast<LONG>(m_list.GetItemData(row)));
        m_list.SetItemImage(row, parameter != nullptr ? GetStatusCodeImage(parameter->GetStatusCode())
                                                      : gui::kParameterImageMissing);
        m_list.SetItemText(row, 1, parameter != nullptr ? parameter->GetValueText() : CString());
    }
    // The selected row is the same, but its status code may have changed.
    ShowSelectedStatus();
    return TRUE;
}

void CParameterListPnl::Reload() {
    m_position = 0;
    // The sensor ID is passed by reference to the member itself, so LoadParameterList must not
    // clear m_sensorId before it has assigned it. A failed load ends with its message and does not
    // come back here, so there is no endless retry.
    LoadParameterList(m_group, m_sensorId, m_hSensorIcon);
}

BOOL CParameterListPnl::OnKeyPadUp(BOOL bDown) {
    if (bDown) SelectRow(m_list.GetSelectedItem() - 1);
    return TRUE;
}

BOOL CParameterListPnl::OnKeyPadDown(BOOL bDown) {
    // With nothing selected the index is -1, so down selects the first row.
    if (bDown) SelectRow(m_list.GetSelectedItem() + 1);
    return TRUE;
}

BOOL CParameterListPnl::OnKeyPadLeft(BOOL bDown) {
    if (!bDown) return TRUE;
    // Left goes to older records. It counts from the step still under way, so quick presses add
    // up: two from position 0 ask for 1 and then 2. The upper end is not tested here; the worker
    // compares with the current count, and a step too far leaves the position as it is.
    m_moveTarget = (m_moveTarget >= 0 ? m_moveTarget : m_position) + 1;
    ReadHistory(m_moveTarget, TRUE);
    return TRUE;
}

BOOL CParameterListPnl::OnKeyPadRight(BOOL bDown) {
    if (!bDown) return TRUE;
    const long from = m_moveTarget >= 0 ? m_moveTarget : m_position;
    // Position 0 is the newest record, so there is nothing to ask for beyond it.
    if (from - 1 < 0) return TRUE;
    m_moveTarget = from - 1;
    ReadHistory(m_moveTarget, TRUE);
    return TRUE;
}

BOOL CParameterListPnl::OnKeyPadEnter(BOOL) {
    // Enter has no action on this screen, and the base class's handling is not called.
    return TRUE;
}

LRESULT CParameterListPnl::OnStorageGroupRecordAdded(WPARAM wParam, LPARAM) {
    // Records of other groups are ignored. The sign is tested first because a negative group would
    // turn into a huge unsigned value in the comparison.
    if (m_group >= 0 && wParam == static_cast<WPARAM>(m_group)) UpdatParameterValues();
    return 0;
}
