/*
 * Fills the four tabs of the sensor screen from one sensor's XML description. LoadSensor empties
 * the screen and posts ReadSensorInformation to the sensor call worker; the answer hands over the
 * whole information object, which m_information then owns, and the list is filled again. OnFillTab
 * reads that object through ShownSensor each time it runs, so a change of tab needs no new read.
 * The sensor list calls LoadSensor first and Activate after it.
 */
#include "gui/screens/SensorInfoPnl.h"

#include "clients/SensorManagerClient.h"
#include "common/ResultCodes.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace {

const bool g_sensorInfoTemplate = (gui::RegisterTabbedStatusTemplate(gui::IDD_SENSOR_INFO), true);

// The values double as tab positions: OnInitPanel adds the titles in this same order, so "Version
// Info" is the third title and kVersionTab is 2. A tab moved in one place has to move in the other
// too, or rows appear under the wrong title.
enum SensorInfoTab { kAttributesTab = 0, kParametersTab, kVersionTab, kServiceTab };

// The fixed rows of the "Attributes" and "Service Info" tabs; a row whose value is empty is left out.
struct FixedRow {
    const char* name;
    CString (*value)(const CXmlSensorInfo& sensor);
};

const FixedRow kAttributeRows[] = {
    {"Product Name", [](const CXmlSensorInfo& s) { return s.GetProdName(); }},
    {"Product Number", [](const CXmlSensorInfo& s) { return s.GetProdNo(); }},
    {"Serial Number", [](const CXmlSensorInfo& s) { return s.GetSerialNo(); }},
    {"Processing Time",
     [](const CXmlSensorInfo& s) {
         CString text;
         // This text is never empty, so the row also appears for a value of 0, as "0 ms".
         text.Format("%d ms", static_cast<int>(s.GetProcessingTime()));
         return text;
     }},
    // The protocol version the sensor itself reported.
    {"Protocol Version", [](const CXmlSensorInfo& s) { return s.GetProtocolVer(); }},
    {"Geo Position", [](const CXmlSensorInfo& s) { return s.GetGeoPosition(); }},
    {"Vertical Position", [](const CXmlSensorInfo& s) { return s.GetVerticalPosition(); }},
};

const FixedRow kServiceRows[] = {
    {"Production Date", [](const CXmlSensorInfo& s) { return s.GetServiceInfo().GetProductionDate(); }},
    {"Last Service", [](const CXmlSensorInfo& s) { return s.GetServiceInfo().GetLastService(); }},
    {"Last Calibration", [](const CXmlSensorInfo& s) { return s.GetServiceInfo().GetLastCalibration(); }},
    {"Calibration Interval(days)", [](const CXmlSensorInfo& s) { return s.GetServiceInfo().GetCalibrationInterval(); }},
};

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares
// CXmlSensorInformation, and unique_ptr needs the full type to delete it. The object exists from
// the start, so the worker has something to fill.
SensorInformationAnswer::SensorInformationAnswer() : information(std::make_unique<CXmlSensorInformation>()) {}
SensorInformationAnswer::~SensorInformationAnswer() = default;

void ReadSensorInformation(CReconnectingCall<CSensorManagerClient>* calls, SensorInformationAnswer& answer) {
    answer.lResult = CallOrUnavailable(
        calls, [&](CSensorManagerClient& c) { return c.GetSensorInformationObject(answer.information.get()); });
}

CSensorInfoPnl::CSensorInfoPnl(QWidget* parent)
    // Name column 170 pixels, value column the list's width less 190: set once, and a touched tab
    // does not refill the list.
    : CTabbedStatusPnl(Options{"Name", "Value", 170, 20, FALSE, FALSE}, parent) {
    m_errorLog.SetClassName("CSensorInfoPnl");
    setObjectName("CSensorInfoPnl");
}

CSensorInfoPnl::~CSensorInfoPnl() {
    // Done here and not left to the base: while this body runs, the members still exist and
    // virtual calls still reach this class.
    DestroyWindow();
}

BOOL CSensorInfoPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                            QWidget* parentWindow) {
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_SENSOR_INFO, pParent, icon, title, parentWindow);
}

void CSensorInfoPnl::OnInitPanel() {
    CTabbedStatusPnl::OnInitPanel();
    for (const char* tab : {"Attributes", "Parameters", "Version Info", "Service Info"}) m_tabs.InsertItem(-1, tab);
}

BOOL CSensorInfoPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CTabbedStatusPnl::Activate(bShow, pParent);
    if (bShow) SelectTab(kAttributesTab);
    return result;
}

BOOL CSensorInfoPnl::LoadSensor(const CString& sensorID, HICON icon) {
    // Answers asked for another sensor are dropped; nothing of the sensor shown before stays.
    NewCallGeneration();
    m_sensorID = sensorID;
    // Only the handle is kept until the answer arrives, so the caller's icon has to live at least
    // that long.
    m_hSensorIcon = icon;
    // Has to come before FillList: with no information ShownSensor gives NULL and OnFillTab adds
    // no row.
    m_information.reset();
    m_icon.SetIcon(nullptr);
    m_titleText.SetText("");
    m_subtitleText.SetText("");
    FillList(GetCurrentTab());
    auto show = [this](SensorInformationAnswer& answer) {
        // Report gets successes too, ahead of the return below, so that a failure after a good
        // read counts as a change of outcome.
        if (m_readFailures.Report(answer.lResult))
            m_errorLog.LogError("LoadSensor(CString, HICON)", "COM call", "Failed to get sensor information");
        if (answer.lResult != 0) return;  // nothing new is shown
        m_information = std::move(answer.information);
        // The lookup uses the current m_sensorID, which fits because answers for an earlier ID are
        // dropped. If the ID is not found, the object is kept all the same and the tabs stay
        // empty.
        const CXmlSensorInfo* sensor = ShownSensor();
        if (sensor == nullptr) return;  // no such sensor (any more): nothing new either
        m_icon.SetIcon(m_hSensorIcon);
        m_titleText.SetText(sensor->GetDescr());
        m_subtitleText.SetText(sensor->GetID());
        FillList(GetCurrentTab());
    };
    if (m_pSensorManager == nullptr || CallWorkers() == nullptr) {
        SensorInformationAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return FALSE;
    }
    return PostCall<CSensorManagerClient, SensorInformationAnswer>(
        CallWorkers()->m_sensors, "sensorinfo.information", ReadSensorInformation, show);
}

// Looks the sensor up anew on each call; the pointer leads into m_information and must not be held
// past its next reset or replacement.
const CXmlSensorInfo* CSensorInfoPnl::ShownSensor() const {
    return m_information == nullptr ? nullptr : m_information->FindSensorInfo(m_sensorID);
}

void CSensorInfoPnl::OnFillTab(int tab) {
    const CXmlSensorInfo* sensor = ShownSensor();
    if (sensor == nullptr) return;
    auto addFixed = [&](const auto& rows) {
        for (const FixedRow& row : rows) {
            const CString value = row.value(*sensor);
            if (!value.IsEmpty()) AddRow(row.name, value);
        }
    };
    switch (tab) {
    case kAttributesTab: addFixed(kAttributeRows); break;
    case kParametersTab: {
        const CXmlParameters& parameters = sensor->GetParameters();
        for (int i = 0; i < parameters.GetParameterCount(); ++i) {
            const CXmlParameter* p = parameters.GetParameter(i);
            if (p == nullptr) continue;
            // The unit alone is the value unless both ends of the range are known: "0", "50" and
            // "C" give "0 - 50 C", while a missing maximum leaves "C". Unlike the fixed rows, a
            // parameter gets its row even when the value is empty.
            CString value = p->GetUnit();
            if (!p->GetRangeMin().IsEmpty() && !p->GetRangeMax().IsEmpty())
                value.Format("%s - %s %s", static_cast<const char*>(p->GetRangeMin()),
                             static_cast<const char*>(p->GetRangeMax()), static_cast<const char*>(p->GetUnit()));
            AddRow(p->GetDescr(), value);
        }
        break;
    }
    case kVersionTab: {
        const CXmlVersionInformation& versions = sensor->GetVersionInformation();
        for (int i = 0; i < versions.GetVersionInfoCount(); ++i) {
            const CXmlVersionInfo* v = versions.GetVersionInfo(i);
            if (v == nullptr || v->GetVersion().IsEmpty()) continue;
            CString name;
            name.Format("%s (%s)", static_cast<const char*>(v->GetDescription()),
                        static_cast<const char*>(v->GetComponentID()));
            AddRow(name, v->GetVersion());
        }
        break;
    }
    case kServiceTab: addFixed(kServiceRows); break;
    default: break;
    }
}
