/*
 * Lists sensors as menu items and opens a page for the selected one. The two LoadAs methods set
 * the mode, empty the list and post a read whose answer adds the items; in group mode each record
 * added to the group leads through UpdateSensorValues to new value lines or a rebuilt list. Both
 * modes share the items and m_sensorIDs, which run in parallel: item i shows the sensor whose ID
 * is m_sensorIDs[i], so the two may only grow and shrink together. A new call generation starts
 * wherever pending answers would no longer fit what is shown.
 */
#include "gui/screens/SensorListPnl.h"

#include <algorithm>
#include <memory>

#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "common/ResultCodes.h"
#include "common/StorageObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/Resources.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace {

// Item icon by node type; every other node type shows icon 1.
struct NodeTypeIcon {
    LONG nodeType;
    int icon;
};
// Searched from the start, so the order does not matter while each type is listed once. Icons have
// to stay below gui::kSensorKindIcons, 24; the highest used here is 22.
constexpr NodeTypeIcon kNodeTypeIcons[] = {
    {1000, 0},  {1010, 3},  {1020, 4},  {1030, 5},  {1040, 6},  {1050, 8},  {1060, 9},  {1070, 2},
    {1080, 7},  {2000, 12}, {2010, 22}, {2020, 19}, {2030, 21}, {2040, 16}, {2050, 10}, {2060, 11},
    {2070, 13}, {2080, 14}, {2090, 20}, {2100, 17}, {2110, 18}, {2999, 18},
};
constexpr int kOtherNodeTypeIcon = 1;

// The sensor pages' navigation icon in the tools' navigation strip (bitmap 189).
constexpr int kSensorPagesIcon = 3;

// Group mode's read: the session status, then, when the session has records, the last record.
struct GroupRecordAnswer {
    LONG sessionResult = 0;
    // Tells a session without records from a successful read: in both cases the two results are 0,
    // and only this flag shows whether the record was asked for.
    BOOL bRecordAsked = FALSE;
    LONG recordResult = 0;
    CFileStorageInfo session;
    std::unique_ptr<CXmlData> record = std::make_unique<CXmlData>();
};

struct SensorListLastRecordAnswer {
    LONG lResult = 0;
    std::unique_ptr<CXmlData> record = std::make_unique<CXmlData>();
};

}  // namespace

int SensorKindIcon(LONG nodeTypeID) {
    for (const NodeTypeIcon& entry : kNodeTypeIcons)
        if (entry.nodeType == nodeTypeID) return entry.icon;
    return kOtherNodeTypeIcon;
}

CSensorListPnl::CSensorListPnl(QWidget* parent) : CBaseMenuPnl(parent) {
    m_errorLog.SetClassName("CSensorListPnl");
    setObjectName("CSensorListPnl");
}

CSensorListPnl::~CSensorListPnl() {
    DestroyWindow();
}

BOOL CSensorListPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                            QWidget* parentWindow) {
    LoadPrimaryIcons(gui::kSensorKindIcons, gui::IDB_SENSOR_KINDS, 32, RGB(0, 0, 0));
    return CBaseMenuPnl::Create(x, y, cx, cy, gui::IDD_SENSOR_LIST, pParent, icon, title, parentWindow);
}

void CSensorListPnl::OnInitPanel() {
    m_title = "Sensor List";
    // The parameter list and the information screen each own a navigation icon of their own (the
    // same picture), from here on.
    HICON pages[2] = {};
    for (HICON& page : pages) {
        // Only index 3 is wanted, but the load starts at the strip's first picture, so four icons
        // are made and 0 to 2 destroyed at once; without that, each pass would leak three.
        HICON icons[kSensorPagesIcon + 1] = {};
        LoadIconList(icons, kSensorPagesIcon + 1, gui::IDB_TOOLS_NAVIGATION, 16, RGB(0, 0, 0));
        for (int i = 0; i < kSensorPagesIcon; ++i) DestroyIcon(icons[i]);
        page = icons[kSensorPagesIcon];
    }
    m_ParameterListPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, pages[0], "Parameter List");
    m_SensorInfoPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, pages[1], "Sensor Info");
}

BOOL CSensorListPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBaseMenuPnl::Activate(bShow, pParent);
    if (bShow) SelectItem(GetSelectedIndex());
    return result;
}

CString CSensorListPnl::GetSensorID(int index) const {
    // Covers the -1 of an empty selection too, and does so before the cast to size_t would turn it
    // into a huge index.
    if (index < 0 || index >= static_cast<int>(m_sensorIDs.size())) return CString();
    return m_sensorIDs[static_cast<size_t>(index)];
}

void CSensorListPnl::ClearList() {
    RemoveAllItems();
    m_sensorIDs.clear();
    m_selected = -1;
    // The OK text belongs to the screen being shown, so a list that is cleared while hidden leaves
    // it alone.
    if (IsActive()) SetOkText(FALSE, "");
}

CString CSensorListPnl::ValueLine(const CXmlSensorInfo& sensor) {
    // Relies on GetParameter(0) giving NULL for a sensor without parameters. Otherwise "Depth",
    // "3.2" and "m" become "Depth: 3.2 m".
    const CXmlParameter* first = sensor.GetParameters().GetParameter(0);
    if (first == nullptr) return "No Parameters";
    CString text;
    text.Format("%s: %s %s", static_cast<const char*>(first->GetDescr()),
                static_cast<const char*>(first->GetValueText()), static_cast<const char*>(first->GetUnit()));
    return text;
}

BOOL CSensorListPnl::SameSensors(const CXmlData& record) const {
    // Equal counts plus every listed ID found mean the same set, provided no ID occurs twice.
    // Order plays no part: a record with C, A, B matches a list of A, B, C.
    if (record.GetSensorDataCount() != static_cast<int>(m_sensorIDs.size())) return FALSE;
    return std::all_of(m_sensorIDs.begin(), m_sensorIDs.end(),
                       [&](const CString& id) { return record.FindSensorData(id) != nullptr; });
}

void CSensorListPnl::FillGroupList(const CXmlData& record) {
    ClearList();
    for (int i = 0; i < record.GetSensorDataCount(); ++i) {
        const CXmlSensorInfo* sensor = record.GetSensorData(i);
        if (sensor == nullptr) continue;
        const BOOL bParameters = sensor->GetParameters().GetParameterCount() > 0;
        AddItem(GetPrimaryIcon(SensorKindIcon(sensor->GetNodeTypeID())), nullptr, sensor->GetDescr(),
                ValueLine(*sensor), nullptr, bParameters ? "All Parameters" : "");
        m_sensorIDs.push_back(sensor->GetID());
    }
    // A record without sensors leaves this FALSE, so the next added record goes through the full
    // load again and not through the value update.
    m_bLoaded = GetItemCount() > 0;
    SelectItem(0);
}

void CSensorListPnl::LoadAsSensorSensorGroup(long group, const CString& text) {
    using Calls = CReconnectingCall<CStorageManagerClient>;
    // Answers still on their way belong to the group or mode shown before.
    NewCallGeneration();
    m_group = group;
    m_mode = kGroupMode;
    m_bLoaded = FALSE;
    // When called from UpdateSensorValues, text refers to m_title itself, so m_title must not be
    // changed before this line.
    m_title = text;
    ClearList();
    auto show = [this](GroupRecordAnswer& answer) {
        if (m_sessionFailures.Report(answer.sessionResult))
            m_errorLog.LogError("LoadAsSensorSensorGroup(int, CString)", "COM call", "Failed to get session status");
        // No session status, no records yet, or no record: the list stays empty.
        if (answer.sessionResult != 0 || !answer.bRecordAsked || answer.recordResult != 0) return;
        FillGroupList(*answer.record);
    };
    if (m_pStorageManager == nullptr || CallWorkers() == nullptr) {
        GroupRecordAnswer none;
        none.sessionResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    PostCall<CStorageManagerClient, GroupRecordAnswer>(
        CallWorkers()->m_storage, "sensorlist.load",
        [group](Calls* calls, GroupRecordAnswer& answer) {
            // Runs on the worker, so it uses only the copied group and the answer; m_group may
            // have changed meanwhile.
            answer.sessionResult = CallOrUnavailable(calls, [&](CStorageManagerClient& c) {
                return c.GetSessionStatus(group, &answer.session);
            });
            // A newest record number of 0 means there is nothing to read; GetLastRecord is then
            // not called and bRecordAsked stays FALSE.
            if (answer.sessionResult != 0 || answer.session.GetNewestRecordNumber() <= 0) return;
            answer.bRecordAsked = TRUE;
            answer.recordResult = CallOrUnavailable(calls, [&](CStorageManagerClient& c) {
                return c.GetLastRecord(group, answer.record.get());
            });
        },
        show);
}

// Starts no new call generation when the list is loaded: group and mode are unchanged, so an
// answer already on its way still fits.
void CSensorListPnl::UpdateSensorValues() {
    using Calls = CReconnectingCall<CStorageManagerClient>;
    if (!m_bLoaded) {
        // The load reads the last record itself.
        LoadAsSensorSensorGroup(m_group, m_title);
        return;
    }
    auto show = [this](SensorListLastRecordAnswer& answer) {
        if (m_updateFailures.Report(answer.lResult))
            m_errorLog.LogError("UpdateSensorValues()", "COM call", "Failed to get record");
        if (answer.lResult != 0) return;  // nothing changes
        if (!SameSensors(*answer.record)) {
            // Other sensors than the listed ones: the list is built anew from this record.
            FillGroupList(*answer.record);
            return;
        }
        // Replaces only the sub texts, so the selection stays where it is, whereas a rebuild goes
        // back to item 0. The unchecked index relies on there being one ID for each item.
        for (int i = 0; i < GetItemCount(); ++i) {
            const CXmlSensorInfo* sensor = answer.record->FindSensorData(m_sensorIDs[static_cast<size_t>(i)]);
            if (sensor != nullptr) GetItem(i)->SetSubText(ValueLine(*sensor));
        }
    };
    if (m_pStorageManager == nullptr || CallWorkers() == nullptr) {
        SensorListLastRecordAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    const long group = m_group;
    PostCall<CStorageManagerClient, SensorListLastRecordAnswer>(
        CallWorkers()->m_storage, "sensorlist.values",
        [group](Calls* calls, SensorListLastRecordAnswer& answer) {
            answer.lResult = CallOrUnavailable(calls, [&](CStorageManagerClient& c) {
                return c.GetLastRecord(group, answer.record.get());
            });
        },
        show);
}

void CSensorListPnl::LoadAsSensorInfoList() {
    NewCallGeneration();
    m_mode = kSensorInfoMode;
    ClearList();
    auto show = [this](SensorInformationAnswer& answer) {
        if (m_informationFailures.Report(answer.lResult))
            m_errorLog.LogError("LoadAsSensorInfoList()", "COM call", "Failed to get sensor information");
        if (answer.lResult != 0) return;  // the list stays empty
        // The answer is not kept after this loop: the items and their IDs are enough, and the
        // information page reads the details again by ID.
        for (int i = 0; i < answer.information->GetSensorInfoCount(); ++i) {
            const CXmlSensorInfo* sensor = answer.information->GetSensorInfo(i);
            if (sensor == nullptr) continue;
            CString line;
            line.Format("Product no. %s, Serial no. %s", static_cast<const char*>(sensor->GetProdNo()),
                        static_cast<const char*>(sensor->GetSerialNo()));
            AddItem(GetPrimaryIcon(SensorKindIcon(sensor->GetNodeTypeID())), nullptr, sensor->GetDescr(), line,
                    nullptr, "");
            m_sensorIDs.push_back(sensor->GetID());
        }
        SelectItem(0);
    };
    if (m_pSensorManager == nullptr || CallWorkers() == nullptr) {
        SensorInformationAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    PostCall<CSensorManagerClient, SensorInformationAnswer>(
        CallWorkers()->m_sensors, "sensorlist.information", ReadSensorInformation, show);
}

BOOL CSensorListPnl::OnKeyPadEnter(BOOL bDown) {
    if (!bDown) return CBaseMenuPnl::OnKeyPadEnter(FALSE);
    CBaseListItemPnl* item = GetSelectedItem();
    // Nothing to open on an empty list (a failed or empty read), in either mode.
    if (item == nullptr) return TRUE;
    // These returns have to stay ahead of the new call generation: Enter on a list that is still
    // loading would otherwise drop the very answer that fills it.
    if (m_mode == kGroupMode && !m_bLoaded) return TRUE;
    // The screen opened now owns the strips: an answer still on its way to the list is dropped
    // (the lines keep the last record seen until the next one arrives after Back).
    NewCallGeneration();
    if (m_mode == kGroupMode) {
        m_title = "Group List";
        m_ParameterListPnl.LoadParameterList(m_group, GetSensorID(GetSelectedIndex()), item->GetMainIcon());
        return m_ParameterListPnl.Activate(TRUE, this);
    }
    m_title = "Sensor Info";
    // The load comes before Activate, so the page does not come up with the previous sensor's
    // rows.
    m_SensorInfoPnl.LoadSensor(GetSensorID(GetSelectedIndex()), item->GetMainIcon());
    return m_SensorInfoPnl.Activate(TRUE, this);
}

LRESULT CSensorListPnl::OnStorageGroupRecordAdded(WPARAM wParam, LPARAM) {
    // wParam carries the group the record was added to; other groups, and every record in
    // sensor-information mode, change nothing here.
    if (m_mode == kGroupMode && static_cast<long>(wParam) == m_group) UpdateSensorValues();
    return 0;
}
