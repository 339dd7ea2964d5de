/*
 * Turns the text lines of the weather stations into measured parameters, finding values by field
 * name instead of by position. OnNewComportResponse passes lines to the tag-line parser once the
 * init sequence is done, and OnReadDataDone later stores the held values through the model's row
 * tables and empties them. m_FieldLock guards the held fields between receiving and evaluating,
 * m_ReadyLock the ready flag. The same row tables drive parameter creation and the output flags,
 * so their order and IDs must fit the list indexes used in RefreshParameterAttributes.
 */
#include "sensors/lineprobe/GillMaxiMetSensor.h"

#include <algorithm>

#include "sensors/base/SensorConfigHelpers.h"
#include "sensors/lineprobe/SerialModelText.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlProperty.h"

// ---------------------------------------------------------------------------------------------
// Field names and values

BOOL CMaxiMetTagLines::ParseLine(std::string_view line) {
    // Cleared before anything is checked, so a refused line cannot leave older values behind to be
    // reported as new ones.
    m_bHasValues = FALSE;
    if (line.find("NODE") != std::string_view::npos) {
        if (!serialmodel::SplitFields(line, ',', TRUE, kMaxFields, &m_Split)) {
            // A header that cannot be held: no data line matches until the next good header.
            m_Names.clear();
            return FALSE;
        }
        // m_Split holds views into the caller's line, which may be gone after the call, so names
        // and values are copied into strings. m_Values is not resized here: it matches m_Names in
        // size whenever m_bHasValues is TRUE, and Find looks at it in that state only.
        m_Names.resize(m_Split.size());
        for (size_t i = 0; i < m_Split.size(); ++i) m_Names[i].assign(serialmodel::TrimView(m_Split[i]));
        return TRUE;
    }
    // A line with neither marker counts as accepted, so it is not logged as invalid. With the
    // names "NODE,DIR,SPEED" the line "Q,090,001.20" is taken (3 fields for 3 names) and "Q,090"
    // is refused.
    if (line.find("Q,") == std::string_view::npos) return TRUE;
    // Comma-separated values keep their empty fields, so every value stays under its own name.
    if (!serialmodel::SplitFields(line, ',', TRUE, m_Names.size(), &m_Split) || m_Split.size() != m_Names.size())
        return FALSE;
    m_Values.resize(m_Split.size());
    for (size_t i = 0; i < m_Split.size(); ++i) m_Values[i].assign(serialmodel::TrimView(m_Split[i]));
    m_bHasValues = TRUE;
    return TRUE;
}

// The pointer leads into m_Values and holds until the next line is parsed, so the sensor keeps
// m_FieldLock for as long as it uses the text.
const std::string* CMaxiMetTagLines::Find(std::string_view name) const {
    if (!m_bHasValues) return nullptr;
    // Counts down from the end so that the last of two equal names wins. The test comes before the
    // decrement takes effect in the body, so the unsigned index never wraps there, and an empty
    // list is skipped.
    for (size_t i = m_Names.size(); i-- > 0;)
        if (m_Names[i] == name) return &m_Values[i];
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Settings

BOOL CGillMaxiMetConfig::GetPowerSettings(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff,
                                          BOOL* pSoftStart, long* pSoftStartTime, BOOL* pAutoReset) {
    CXmlPropertyCategory* category = FindPropertyCategory(this, 1, "Power Settings");
    // Without the category no output is written, so the caller's values stay as they were.
    if (category == nullptr) return FALSE;
    if (pPowerControl) *pPowerControl = TRUE;
    if (pContinuous) *pContinuous = TRUE;
    if (pWarmup) *pWarmup = 1000;
    if (pMinPowerOff) *pMinPowerOff = 500;
    if (pSoftStart) *pSoftStart = FALSE;
    if (pSoftStartTime) *pSoftStartTime = 500;
    BOOL autoReset = FALSE;
    // The one power value read from the configuration, and the return value reports this read
    // alone: on FALSE the fixed values above have been written all the same.
    const BOOL read = GetPropertyBool(FindCategoryProperty(category, "Auto Reset on Error"), &autoReset);
    if (pAutoReset) *pAutoReset = autoReset;
    return read;
}

BOOL CGillMaxiMetConfig::GetPowerSettingsEx(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff,
                                            BOOL* pSoftStart, long* pSoftStartTime, BOOL* pAutoReset,
                                            BOOL* pUnregulated) {
    // Tested here as well, so that pUnregulated also stays untouched when the category is missing.
    if (FindPropertyCategory(this, 1, "Power Settings") == nullptr) return FALSE;
    if (pUnregulated) *pUnregulated = FALSE;
    return GetPowerSettings(pPowerControl, pContinuous, pWarmup, pMinPowerOff, pSoftStart, pSoftStartTime, pAutoReset);
}

// Appends to both lists without clearing them, so the caller must pass empty ones. A list stays
// empty when its category is missing, which the caller takes as "leave the parameters as they
// are".
BOOL CGillMaxiMetConfig::GetOutputSettings(std::vector<BOOL>* pList1, std::vector<BOOL>* pList2, long* pSpeedUnit) {
    if (dynamic_cast<CXmlConfigCategory*>(GetChildByID(2)) == nullptr) return FALSE;
    BOOL result = TRUE;
    if (CXmlPropertyCategory* outputs = FindPropertyCategory(this, 2, "Output Parameters")) {
        for (const SMaxiMetRow& row : m_Model.mainRows) {
            BOOL flag = FALSE;
            if (!GetPropertyBool(FindCategoryProperty(outputs, row.descr), &flag)) result = FALSE;
            // Pushed even after a failed read, as FALSE, so that index i of the list stays the
            // flag of row i of the table.
            pList1->push_back(flag);
        }
    } else {
        result = FALSE;
    }
    if (m_Model.gpsCategory) {
        if (CXmlPropertyCategory* gps = FindPropertyCategory(this, 2, "Output GPS Parameters")) {
            BOOL option = FALSE;
            if (!GetPropertyBool(FindCategoryProperty(gps, "GPS Option"), &option)) result = FALSE;
            // The option takes index 0, which moves the flag of GPS row i to index i + 1.
            pList2->push_back(option);
            for (const SMaxiMetRow& row : m_Model.gpsRows) {
                BOOL flag = FALSE;
                if (option && !GetPropertyBool(FindCategoryProperty(gps, row.output ? row.output : row.descr), &flag))
                    result = FALSE;
                // With the option off the row properties are not read and their flags are FALSE,
                // without making the result a failure.
                pList2->push_back(flag);
            }
        } else {
            result = FALSE;
        }
    }
    CXmlPropertyCategory* units = FindPropertyCategory(this, 2, "Output Unit Settings");
    LONG unit = 0;
    if (units == nullptr || !GetPropertyLong(FindCategoryProperty(units, "Speed Unit"), &unit)) result = FALSE;
    // With the category present the unit is handed over even when "Speed Unit" could not be read;
    // without the category the caller keeps its old unit.
    if (units != nullptr && pSpeedUnit != nullptr) *pSpeedUnit = unit;
    return result;
}

long CGillMaxiMetConfig::GetAveragingTime() {
    LONG value = 0;
    GetPropertyLong(FindCategoryProperty(FindPropertyCategory(this, 1, "Power Settings"), "Sensor Averaging Time"),
                    &value);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Sensor

CGillMaxiMetSensor::CGillMaxiMetSensor(const SMaxiMetModel& model, CGillMaxiMetConfig* pConfig,
                                       CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                                       CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
    : CSerialSensor(pSerialLayout, pLayoutSensor, pConfigManager, hErrorLog), m_Model(model) {
    // The configuration object set up by the base class is freed before the model's own takes its
    // place. pConfig must come from new, and the sensor takes it over.
    delete m_pSensorConfig;
    m_pSensorConfig = pConfig;
}

// The threads have to end here, while the fields, the locks and the overrides they use still
// exist; by the time the base destructor runs these are gone.
CGillMaxiMetSensor::~CGillMaxiMetSensor() { StopThreads(); }

CString CGillMaxiMetSensor::ModelText(const char* what) const { return CString(m_Model.className) + "::" + what; }

BOOL CGillMaxiMetSensor::SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString&) {
    if (pSerialLayout == nullptr) {
        m_SensorLog.LogDeepError("SetupParameters(CXmlLayoutSerial*, CString)", "NULL argument", "pSerial is NULL");
        return FALSE;
    }
    // Emptied after the NULL test, so a failed call keeps the old parameters and a repeated call
    // does not double them.
    m_MeasuredParameters.clear();
    m_DerivedParameters.clear();
    // GPS rows get their parameters even when the GPS option is off; RefreshParameterAttributes
    // then shows or hides them.
    for (const auto rows : {m_Model.mainRows, m_Model.gpsRows}) {
        for (const SMaxiMetRow& row : rows) {
            KeepParameter(
                new CXmlPoint(row.id, row.descr, row.type, row.unit, CString(), row.rangeMin, row.rangeMax, FALSE));
        }
    }
    return RefreshParameterAttributes();
}

// Applies whatever GetOutputSettings could read and ignores its result; FALSE comes back only when
// there is no configuration of the expected type.
BOOL CGillMaxiMetSensor::RefreshParameterAttributes() {
    auto* config = dynamic_cast<CGillMaxiMetConfig*>(m_pSensorConfig);
    std::vector<BOOL> list1, list2;
    if (config != nullptr)
        config->GetOutputSettings(&list1, &list2, &m_lSpeedUnit);
    else
        m_SensorLog.LogError("RedfreshParameterAttributes()", "Error", "pSensorConfig is NULL");
    for (const LONG id : m_Model.speedIDs) SetParameterUnit(id, m_lSpeedUnit != 0 ? "m/s" : "knot");
    for (size_t i = 0; i < list1.size() && i < m_Model.mainRows.size(); ++i)
        EnableParameter(m_Model.mainRows[i].id, list1[i]);
    if (!list2.empty()) {
        // Keeps its old value when the GPS list is empty, as for a model without the GPS category.
        m_bGpsOption = list2[0];
        // Relies on GPS IDs that follow each other in table order: with firstGpsID 20, list2[1]
        // switches parameter 20 and list2[3] parameter 22.
        for (size_t i = 1; i < list2.size(); ++i)
            EnableParameter(m_Model.firstGpsID - 1 + static_cast<LONG>(i), list2[i]);
    }
    SetProcessingTime(GetProcessingTime());
    return config != nullptr ? TRUE : FALSE;
}

// The time a measurement needs from power-off to the end of its receive window. With a 10000 ms
// window, 500 ms off and 1000 ms warm-up it is 11500 ms.
long CGillMaxiMetSensor::GetMeasureLeadTime() {
    return std::max(0L, m_lReceiveWindow + m_lMinPowerOffTime + m_lWarmupTime);
}

// At least 2000 ms: a model without a receive window has a lead of 500 + 1000 = 1500 ms, which is
// raised to 2000.
long CGillMaxiMetSensor::GetProcessingTime() { return std::max(GetMeasureLeadTime(), 2000L); }

long CGillMaxiMetSensor::GetStartTimeBeforInterval() {
    auto* config = dynamic_cast<CGillMaxiMetConfig*>(m_pSensorConfig);
    if (config == nullptr) {
        m_SensorLog.LogError("GetStartTimeBeforInterval()", "Error", "pSensorConfig is NULL");
        return 0;
    }
    return config->GetAveragingTime();
}

BOOL CGillMaxiMetSensor::IsReady() {
    CSingleLock lock(&m_ReadyLock, TRUE);
    return m_bReady;
}

BOOL CGillMaxiMetSensor::HasFieldValues() {
    std::lock_guard<std::mutex> guard(m_FieldLock);
    return m_Fields.HasValues();
}

void CGillMaxiMetSensor::OnNewComportResponse(const CString& line) {
    // Lines that come before the init sequence is done are logged and dropped; they do not count
    // as parsed lines.
    if (IsReady())
        ParseDataLine(line);
    else
        TimingLog(ModelText("OnNewComportResponse() - Not Ready!!"));
}

BOOL CGillMaxiMetSensor::ParseDataLine(const CString& line) {
    BOOL accepted;
    {
        // Held for the parsing alone, so writing the log does not keep a result waiting for the
        // fields.
        std::lock_guard<std::mutex> guard(m_FieldLock);
        accepted = m_Fields.ParseLine(std::string_view(line.GetString(), static_cast<size_t>(line.GetLength())));
    }
    if (!accepted) TimingLog("Invalid input: " + line);
    // Refused lines count too, and the method returns TRUE for them as well.
    ++m_lParsedLines;
    return TRUE;
}

void CGillMaxiMetSensor::OnInitSequenceStarted() {
    TimingLog(ModelText("OnInitSequenceStarted()"));
    {
        CSingleLock lock(&m_ReadyLock, TRUE);
        m_bReady = FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(m_FieldLock);
        // Drops the values but keeps the names, so data lines after a new init sequence still
        // match the last header.
        m_Fields.ClearValues();
    }
    TimingLog("OnInitSequenceStarted()");
}

void CGillMaxiMetSensor::OnInitSequenceDone() {
    TimingLog(ModelText("OnInitSequenceDone()"));
    // Done before the ready flag is set, so text left over from the init sequence is not parsed as
    // data.
    ClearReceivedText();
    {
        CSingleLock lock(&m_ReadyLock, TRUE);
        m_bReady = TRUE;
    }
    TimingLog("OnInitSequenceDone()");
}

void CGillMaxiMetSensor::OnWarmupDone() {
    TimingLog(ModelText("OnWarmupDone()"));
    TimingLog("OnWarmupDone()");
}

// Needs m_FieldLock held by the caller, as do the two readers below. A missing or empty field
// fails without a log line, and *pValue is then left alone; "001.20" gives 1.2.
BOOL CGillMaxiMetSensor::GetFloatField(std::string_view name, float* pValue) {
    const std::string* text = m_Fields.Find(name);
    if (text == nullptr || text->empty()) return FALSE;
    if (!serialmodel::IsText8(*text)) {
        TimingLog("Invalid float Value: " + CString(*text));
        return FALSE;
    }
    *pValue = static_cast<float>(serialmodel::LeadingDecimal(*text));
    return TRUE;
}

BOOL CGillMaxiMetSensor::GetLongField(std::string_view name, LONG* pValue) {
    const std::string* text = m_Fields.Find(name);
    // An empty text is not sorted out here as in GetFloatField but goes on to the strict integer
    // parser.
    if (text == nullptr) return FALSE;
    if (!serialmodel::ParseSignedInteger(*text, pValue)) {
        TimingLog("Invalid Int Value: " + CString(*text));
        return FALSE;
    }
    return TRUE;
}

const std::string* CGillMaxiMetSensor::GetTextField(std::string_view name) {
    const std::string* text = m_Fields.Find(name);
    return text != nullptr && !text->empty() ? text : nullptr;
}

// Stores a zero in the value type that StoreRow would use for the row, so a parameter does not
// change its type between results. Longitude and altitude are handled by their own rows here,
// because there is no text to split.
void CGillMaxiMetSensor::StoreNotReady(const SMaxiMetRow& row, CSensorDataValues* pResult) {
    switch (row.kind) {
        case EMaxiMetValue::Float: pResult->SetParameterFloat(0.0f, row.id, PARAMETER_STATUS_NOT_READY, 0.0); break;
        case EMaxiMetValue::LocationLat:
        case EMaxiMetValue::LocationPart:
            pResult->SetParameterDouble(0.0, row.id, PARAMETER_STATUS_NOT_READY, 0.0);
            break;
        default: pResult->SetParameterLong(0, row.id, PARAMETER_STATUS_NOT_READY, 0.0); break;
    }
}

void CGillMaxiMetSensor::StoreLocation(const SMaxiMetRow& row, CSensorDataValues* pResult) {
    const std::string* text = GetTextField(row.tag);
    if (text == nullptr) {
        // A missing or empty field is a parameter error for the three values, while a single bad
        // part below is "not valid" and leaves the other two usable. Both write to row.id, row.id
        // + 1 and row.id + 2, so the three IDs must be consecutive.
        for (LONG i = 0; i < 3; ++i) pResult->SetParameterDouble(0.0, row.id + i, SENSOR_STATUS_PARAMETER_ERROR, 0.0);
        return;
    }
    // Latitude, longitude and altitude in this order; a part that is missing is not valid alone.
    std::string_view rest(*text);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        // The third part takes the rest without looking for a colon. "10.5:20.25:30" gives three
        // values; "10.5:20.25" leaves the altitude empty and so not valid.
        const size_t colon = i < 2 ? rest.find(':') : std::string_view::npos;
        parts[i] = rest.substr(0, colon);
        if (colon == std::string_view::npos) {
            rest = std::string_view();
            for (int j = i + 1; j < 3; ++j) parts[j] = std::string_view();
            break;
        }
        rest = rest.substr(colon + 1);
    }
    for (LONG i = 0; i < 3; ++i) {
        const std::string_view part = parts[i];
        if (part.empty() || !serialmodel::IsText8(part)) {
            TimingLog("Invalid Double Value: " + CString(part));
            pResult->SetParameterDouble(0.0, row.id + i, PARAMETER_STATUS_NOT_VALID, 0.0);
        } else {
            pResult->SetParameterDouble(serialmodel::LeadingDecimal(part), row.id + i, 0, 0.0);
        }
    }
}

// Stores one value of the table's type with status 0, or a zero with the error status when the
// field is missing or not accepted for its kind.
void CGillMaxiMetSensor::StoreRow(const SMaxiMetRow& row, CSensorDataValues* pResult) {
    constexpr BYTE kError = SENSOR_STATUS_PARAMETER_ERROR;
    switch (row.kind) {
        case EMaxiMetValue::Float: {
            float value = 0.0f;
            const BOOL ok = GetFloatField(row.tag, &value);
            pResult->SetParameterFloat(ok ? value : 0.0f, row.id, ok ? 0 : kError, 0.0);
            break;
        }
        case EMaxiMetValue::Long: {
            LONG value = 0;
            const BOOL ok = GetLongField(row.tag, &value);
            pResult->SetParameterLong(ok ? value : 0, row.id, ok ? 0 : kError, 0.0);
            break;
        }
        // For example "001F" is stored as 31.
        case EMaxiMetValue::Hex: {
            const std::string* text = GetTextField(row.tag);
            if (text != nullptr)
                pResult->SetParameterLong(static_cast<LONG>(serialmodel::LeadingHex(*text)), row.id, 0, 0.0);
            else
                pResult->SetParameterLong(0, row.id, kError, 0.0);
            break;
        }
        // The comparison is exact, so "y" or "YES" is an error and not a yes.
        case EMaxiMetValue::YesNo: {
            const std::string* text = GetTextField(row.tag);
            if (text != nullptr && (*text == "N" || *text == "Y"))
                pResult->SetParameterLong(*text == "Y" ? 1 : 0, row.id, 0, 0.0);
            else
                pResult->SetParameterLong(0, row.id, kError, 0.0);
            break;
        }
        case EMaxiMetValue::LocationLat: StoreLocation(row, pResult); break;
        // Nothing to store: the latitude row has written this ID already, so the table must hold
        // such a row for it.
        case EMaxiMetValue::LocationPart: break;
    }
}

void CGillMaxiMetSensor::BuildMeasuredValues(CSensorDataValues* pResult) {
    // Held to the end, because the Store methods work on pointers into m_Fields and a new line
    // would change the text under them.
    std::lock_guard<std::mutex> guard(m_FieldLock);
    const BOOL gps = m_bGpsOption;
    if (!m_Fields.HasValues()) {
        for (const SMaxiMetRow& row : m_Model.mainRows) StoreNotReady(row, pResult);
        // With the option off the result holds no entry for the GPS rows.
        if (gps)
            for (const SMaxiMetRow& row : m_Model.gpsRows) StoreNotReady(row, pResult);
    } else {
        for (const SMaxiMetRow& row : m_Model.mainRows) StoreRow(row, pResult);
        if (gps)
            for (const SMaxiMetRow& row : m_Model.gpsRows) StoreRow(row, pResult);
    }
    pResult->EvaluateStatus();
    m_Fields.ClearValues();
}

// Switches the sensor off until it is needed again. With an interval of 60000 ms, an averaging
// time of 10000 ms and a lead of 11500 ms, power returns 21500 ms before the next measurement,
// 38500 ms after this one.
BOOL CGillMaxiMetSensor::SchedulePowerSaving() {
    const long interval = m_lTimeToMeasure;
    const CSystemTime next = m_MeasureTime.Plus(interval);
    const long lead = GetStartTimeBeforInterval() + GetMeasureLeadTime();
    // Two tests: the interval must be longer than the lead, and enough of it must still be left
    // now. If the measurement ended late the power-on time could already have passed, so the
    // sensor stays on.
    if (interval > lead && next.DiffMs(CSystemTime::GetCurrentTime()) > lead) {
        const CSystemTime start = next.Minus(lead);
        if (m_bPowerControl) {
            EnablePower(FALSE, FALSE);
            SchedulePowerOn(start);
        }
    }
    return TRUE;
}

void CGillMaxiMetSensor::OnReadDataDone() {
    CSensorDataValues result;
    BuildMeasuredValues(&result);
    // The result is handed over before power saving may cut the supply.
    SetSensorDataValues(&result);
    m_bDataAccepted = TRUE;
    if (m_Model.powerSaving) SchedulePowerSaving();
    CSerialSensor::OnReadDataDone();
}
