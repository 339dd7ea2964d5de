/*
 * Computes true wind from the apparent wind in the sensor's lines and from heading, speed and
 * course values that other sensors deliver. ParseDataLine checks a line against those inputs and
 * StoreWindSample puts the corrected wind into m_Samples; at the end of a measurement
 * OnReadDataDone takes copies of the samples and stores the newest one, the averages and the gust.
 * The init sequence frames this: lines are turned away until it is done, and the averaging period
 * counts from that moment. m_StateLock guards the settings, the running flag and the two times,
 * and is held briefly while samples are processed.
 */
#include "sensors/lineprobe/GillWindSonicSensor.h"

#include <cmath>
#include <string>

#include "common/IntegerText.h"
#include "common/VarClass.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlProperty.h"

namespace {

// Reads the properties of one property category of configuration category 2 in order, stopping
// at the first that is missing or of another type; each value is written only when it was read.
class CWindCategoryReader {
public:
    CWindCategoryReader(const CXmlNodeConfig* node, LONG configCategory, const char* category)
        : m_pCategory(FindPropertyCategory(node, configCategory, category)), m_bOk(m_pCategory != nullptr) {}
    bool Ok() const { return m_bOk; }

    // A NULL out skips the store but not the read, so the property must exist all the same. After
    // a failure the remaining outputs keep what the caller put in, which is why callers preset
    // defaults.
    void Bool(const char* name, BOOL* out) {
        BOOL v = FALSE;
        if (m_bOk && GetPropertyBool(FindCategoryProperty(m_pCategory, name), &v)) {
            if (out) *out = v;
        } else {
            m_bOk = false;
        }
    }
    void Long(const char* name, long* out) {
        LONG v = 0;
        if (m_bOk && GetPropertyLong(FindCategoryProperty(m_pCategory, name), &v)) {
            if (out) *out = v;
        } else {
            m_bOk = false;
        }
    }
    void Float(const char* name, float* out) {
        float v = 0;
        if (m_bOk && GetPropertyFloat(FindCategoryProperty(m_pCategory, name), &v)) {
            if (out) *out = v;
        } else {
            m_bOk = false;
        }
    }
    void String(const char* name, CString* out) {
        CString v;
        CXmlProperty* p = m_bOk ? FindCategoryProperty(m_pCategory, name) : nullptr;
        if (p != nullptr && GetPropertyString(p, &v)) {
            if (out) *out = v;
        } else {
            m_bOk = false;
        }
    }

private:
    // Must stay declared before m_bOk: members are initialised in the order of declaration, and
    // the initialiser of m_bOk tests this pointer.
    CXmlPropertyCategory* m_pCategory;
    bool m_bOk;
};

// The speed units and the upper limits of the two sample counts are starting values;
// RefreshParameterAttributes replaces them from the settings.
const SSerialPointRow kWindParameters[] = {
    {WIND_PARAM_SPEED, "Wind Speed", "VT_R4", "m/s", "0", "65"},
    {WIND_PARAM_DIRECTION, "Wind Direction", "VT_R4", "Deg", "0", "360"},
    {WIND_PARAM_SPEED_AVERAGE, "Wind Speed Average", "VT_R4", "m/s", "0", "65"},
    {WIND_PARAM_DIRECTION_AVERAGE, "Wind Direction Average", "VT_R4", "Deg", "0", "360"},
    {WIND_PARAM_GUST, "Wind Gust", "VT_R4", "m/s", "0", "65"},
    {WIND_PARAM_GUST_DIRECTION, "Wind Gust Direction", "VT_R4", "Deg", "0", "360"},
    {WIND_PARAM_VALID_SAMPLES, "Number of Valid Samples", "VT_I4", "", "0", "3600"},
    {WIND_PARAM_DROPPED_SAMPLES, "Number of Dropped Samples", "VT_I4", "", "0", "3600"},
    {WIND_PARAM_HEADING, "Heading", "VT_R4", "Deg", "0", "360"},
    {WIND_PARAM_PITCH, "Pitch", "VT_R4", "Deg", "-90", "90"},
    {WIND_PARAM_ROLL, "Roll", "VT_R4", "Deg", "-90", "90"},
    {WIND_PARAM_VESSEL_SPEED, "Vessel Speed", "VT_R4", "m/s", "0", "100"},
    {WIND_PARAM_VESSEL_COURSE, "Vessel Course", "VT_R4", "Deg", "0", "360"},
};

// Links an input delivered by another sensor to the parameter that shows its value in the result.
struct WindInputRow {
    LONG id;
    const char* descr;
    const char* unit;
    LONG parameter;
};

// The rows must stand in the order of the WIND_INPUT_ values: addInput uses the input number as an
// index into this table, while other loops go by the id in the row.
const WindInputRow kWindInputs[] = {
    {WIND_INPUT_HEADING, "Heading", "Deg", WIND_PARAM_HEADING},
    {WIND_INPUT_PITCH, "Pitch", "Deg", WIND_PARAM_PITCH},
    {WIND_INPUT_ROLL, "Roll", "Deg", WIND_PARAM_ROLL},
    {WIND_INPUT_VESSEL_SPEED, "Vessel Speed", "m/s", WIND_PARAM_VESSEL_SPEED},
    {WIND_INPUT_VESSEL_COURSE, "Vessel Course", "Deg", WIND_PARAM_VESSEL_COURSE},
};

// The comma-separated fields of a line, empty ones kept.
void SplitWindFields(const std::string& line, std::vector<std::string>* pFields) {
    // "A,,1" gives "A", "" and "1"; a comma at the end adds a last empty field, and an empty line
    // gives one empty field. The list is therefore never left empty, and field numbers do not
    // shift when a value is missing.
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        if (comma == std::string::npos) {
            pFields->push_back(line.substr(start));
            return;
        }
        pFields->push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Settings reader

BOOL CGillWindSonicConfig::GetPowerSettings(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup,
                                            long* pMinPowerOff, BOOL* pSoftStart, long* pSoftStartTime,
                                            BOOL* pAutoReset) {
    CWindCategoryReader r(this, 1, "Power Settings");
    r.Bool("Enable Power Control", pPowerControl);
    r.Long("Warm up Time", pWarmup);
    r.Long("Minimum Power off Time", pMinPowerOff);
    r.Bool("Enable Soft Start", pSoftStart);
    r.Long("Soft Start Time", pSoftStartTime);
    // These two are not read from the configuration and are written even when a property above was
    // missing. The others may then be half filled: without "Warm up Time" the power control flag
    // is new and the later values are the caller's own.
    if (pContinuous) *pContinuous = TRUE;
    if (pAutoReset) *pAutoReset = FALSE;
    return r.Ok() ? TRUE : FALSE;
}

// The order of the reads decides what a failure leaves behind: with "Gust Filter" missing, method
// and period have been written, filter and buffer size have not.
BOOL CGillWindSonicConfig::GetStatisticsSettings(long* pMethod, long* pPeriod, long* pGustFilter, long* pBufferSize) {
    CWindCategoryReader r(this, 2, "Statistics Settings");
    r.Long("Average Method", pMethod);
    r.Long("Average Period", pPeriod);
    r.Long("Gust Filter", pGustFilter);
    r.Long("Buffer size", pBufferSize);
    return r.Ok() ? TRUE : FALSE;
}

// Succeeds when the four properties exist with the right type; whether a compass has really been
// chosen is left to the input slot that takes these values.
BOOL CGillWindSonicConfig::GetCompassSettings(CString* pSensor, long* pHeadingParameter, long* pRefreshRate,
                                              float* pFixedOffset) {
    CWindCategoryReader r(this, 2, "Compass Settings");
    r.String("Compass Sensor", pSensor);
    r.Long("Heading Parameter", pHeadingParameter);
    r.Long("Required Refresh Rate", pRefreshRate);
    r.Float("Fixed Offset Adjustment", pFixedOffset);
    return r.Ok() ? TRUE : FALSE;
}

// One tilt sensor and one refresh rate serve both angles, with separate parameter numbers for
// pitch and roll.
BOOL CGillWindSonicConfig::GetTiltSettings(CString* pSensor, long* pPitchParameter, long* pRollParameter,
                                           long* pRefreshRate, float* pMaxTilt) {
    CWindCategoryReader r(this, 2, "Tilt Settings");
    r.String("Tilt Sensor", pSensor);
    r.Long("Pitch Parameter", pPitchParameter);
    r.Long("Roll Parameter", pRollParameter);
    r.Long("Required Refresh Rate", pRefreshRate);
    r.Float("Maximum Tilt Allowed", pMaxTilt);
    return r.Ok() ? TRUE : FALSE;
}

// Speed and course come from the same sensor and share its refresh rate, so the caller sets up two
// slots from one call.
BOOL CGillWindSonicConfig::GetVesselSpeedSettings(CString* pSensor, long* pSpeedParameter, long* pCourseParameter,
                                                  long* pRefreshRate, long* pSpeedInputUnit) {
    CWindCategoryReader r(this, 2, "Vessel Speed Settings");
    r.String("Vessel Speed Sensor", pSensor);
    r.Long("Vessel Speed Parameter", pSpeedParameter);
    r.Long("Vessel Course Parameter", pCourseParameter);
    r.Long("Required Refresh Rate", pRefreshRate);
    r.Long("Vessel Speed Input Unit", pSpeedInputUnit);
    return r.Ok() ? TRUE : FALSE;
}

BOOL CGillWindSonicConfig::GetWindOutputSettings(BOOL* pWindSpeed, BOOL* pWindDirection, BOOL* pStatistics,
                                                 BOOL* pInputs, long* pSpeedInputUnit, long* pSpeedOutputUnit) {
    CWindCategoryReader r(this, 2, "Output Parameters");
    r.Bool("Enable Wind Speed", pWindSpeed);
    r.Bool("Enable Wind Direction", pWindDirection);
    r.Bool("Enable Wind Statistics", pStatistics);
    r.Bool("Enable Input Parameters", pInputs);
    r.Long("Wind Speed Input Unit", pSpeedInputUnit);
    r.Long("Wind Speed Output Unit", pSpeedOutputUnit);
    return r.Ok() ? TRUE : FALSE;
}

// Uses the same category as GetWindOutputSettings but a reader of its own, so a configuration
// without these two properties still gives its wind outputs.
BOOL CGillWindSonicConfig::GetTemperatureStatusSettings(BOOL* pTemperature, BOOL* pStatusBits) {
    CWindCategoryReader r(this, 2, "Output Parameters");
    r.Bool("Enable Temperature", pTemperature);
    r.Bool("Enable Status Bits", pStatusBits);
    return r.Ok() ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------------------------
// Sensor

CGillWindSonicSensor::CGillWindSonicSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                                           CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
    : CSerialSensor(pSerialLayout, pLayoutSensor, pConfigManager, hErrorLog),
      m_StartTime(CSystemTime::GetDefaultTime()),
      m_LastSampleTime(CSystemTime::GetDefaultTime()),
      m_WindLog("lineprobe.dll", "CGillWindSonicSensor") {
    m_WindLog.Open(hErrorLog);
    // The base class's configuration object is freed and replaced by the one that
    // RefreshParameterAttributes casts to.
    delete m_pSensorConfig;
    m_pSensorConfig = new CGillWindSonicConfig();
    // Gives the buffer its default size at once, since the settings are read later.
    m_Samples.SetCapacity(m_lBufferSize);
}

CGillWindSonicSensor::~CGillWindSonicSensor() {
    // The receiver thread parses into the buffer: it ends before the buffer goes.
    StopThreads();
    m_Samples.ClearSamples();
}

CSystemTime CGillWindSonicSensor::GetNow() { return CSystemTime::GetCurrentTime(); }

BOOL CGillWindSonicSensor::IsRunning() {
    CSingleLock lock(&m_StateLock, TRUE);
    return m_bRunning;
}

BOOL CGillWindSonicSensor::SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString&) {
    // Emptied before the NULL test, so a failed call leaves the sensor without parameters.
    m_MeasuredParameters.clear();
    m_DerivedParameters.clear();
    if (pSerialLayout == nullptr) {
        m_WindLog.LogDeepError("SetupParameters(CXmlLayoutSerial*, CString)", "NULL argument", "pSerial is NULL");
        return FALSE;
    }
    AddMeasuredPoints(kWindParameters);
    return TRUE;
}

// Takes over the settings group by group. A group that fails is logged and makes the result FALSE,
// but the other groups are still applied, so one missing category does not stop the sensor from
// measuring.
BOOL CGillWindSonicSensor::RefreshParameterAttributes() {
    static const char kSignature[] = "RefreshParameterAttributes()";
    auto* config = dynamic_cast<CGillWindSonicConfig*>(m_pSensorConfig);
    if (config == nullptr) {
        m_WindLog.LogError(kSignature, "Error", "pSensorConfig is NULL");
        // Without a configuration the processing time is still set, from the values the members
        // hold now.
        SetProcessingTime(GetProcessingTime());
        return FALSE;
    }
    BOOL result = TRUE;
    // Held over the changes to the groups, so a line or a result that copies its settings under
    // this lock does not see half of a new configuration.
    CSingleLock lock(&m_StateLock, TRUE);
    // The list is built anew below; without this a second refresh would add the same inputs again.
    GetInputParameters().Clear();
    auto addInput = [&](LONG index) {
        const WindInputRow& row = kWindInputs[index];
        CInputParameterSlot& slot = m_Inputs[index];
        // An input with no source chosen is not requested from another sensor.
        if (!slot.IsConfigured()) return;
        auto* input = new CXmlInputParameter(row.id, row.descr, "VT_R4", row.unit, slot.GetSourceSensorID(),
                                             static_cast<LONG>(slot.GetParameterIndex()));
        // A negative index means the list did not take the object, so it still belongs to this
        // function and has to be deleted.
        if (GetInputParameters().AddInputParameter(input) < 0) delete input;
    };

    CString sensor;
    // Presets for properties that are not read: -1 as the parameter number and 2 as the refresh
    // rate.
    long parameter = -1, second = -1, refresh = 2;
    float offset = m_fFixedOffset;
    if (config->GetCompassSettings(&sensor, &parameter, &refresh, &offset)) {
        m_Inputs[WIND_INPUT_HEADING].Configure(sensor, parameter, refresh);
        // Copied from the local after the whole group was read, so a failed group leaves the
        // member as it was. The vessel unit and the maximum tilt below are handled alike.
        m_fFixedOffset = offset;
        addInput(WIND_INPUT_HEADING);
    } else {
        m_WindLog.LogError(kSignature, "Error", "GetCompassSettings Failed");
        result = FALSE;
    }
    // The locals still hold the compass settings and are reset before the next group. second needs
    // no reset yet, because the compass group does not use it.
    sensor.Empty();
    parameter = -1;
    refresh = 2;
    long unit = m_lVesselSpeedInputUnit;
    if (config->GetVesselSpeedSettings(&sensor, &parameter, &second, &refresh, &unit)) {
        m_Inputs[WIND_INPUT_VESSEL_SPEED].Configure(sensor, parameter, refresh);
        m_Inputs[WIND_INPUT_VESSEL_COURSE].Configure(sensor, second, refresh);
        m_lVesselSpeedInputUnit = unit;
        addInput(WIND_INPUT_VESSEL_SPEED);
        addInput(WIND_INPUT_VESSEL_COURSE);
    } else {
        m_WindLog.LogError(kSignature, "Error", "GetVesselSpeedSettings Failed");
        result = FALSE;
    }
    // This group is read straight into the members, so after a failure they may hold a mix of new
    // and old values; the limits below are applied in either case.
    if (!config->GetStatisticsSettings(&m_lAverageMethod, &m_lAveragePeriod, &m_lGustFilter, &m_lBufferSize)) {
        m_WindLog.LogError(kSignature, "Error", "GetStatisticsSettings Failed");
        result = FALSE;
    }
    // The buffer is bounded whatever the setting says.
    if (m_lBufferSize < 1) m_lBufferSize = 1;
    // A setting of 0 or less has become 1 by now; anything above kMaxCapacity is cut to it, so
    // SetCapacity gets a usable size.
    if (m_lBufferSize > CWindSampleBuffer::kMaxCapacity) m_lBufferSize = CWindSampleBuffer::kMaxCapacity;
    m_Samples.SetCapacity(m_lBufferSize);
    sensor.Empty();
    parameter = -1;
    second = -1;
    refresh = 2;
    float maxTilt = m_fMaxTilt;
    if (config->GetTiltSettings(&sensor, &parameter, &second, &refresh, &maxTilt)) {
        m_Inputs[WIND_INPUT_PITCH].Configure(sensor, parameter, refresh);
        m_Inputs[WIND_INPUT_ROLL].Configure(sensor, second, refresh);
        m_fMaxTilt = maxTilt;
        addInput(WIND_INPUT_PITCH);
        addInput(WIND_INPUT_ROLL);
    } else {
        m_WindLog.LogError(kSignature, "Error", "GetTiltSettings Failed");
        result = FALSE;
    }
    if (!config->GetWindOutputSettings(&m_bEnableWindSpeed, &m_bEnableWindDirection, &m_bEnableWindStatistics,
                                       &m_bEnableInputParameters, &m_lWindSpeedInputUnit, &m_lWindSpeedOutputUnit)) {
        m_WindLog.LogError(kSignature, "Error", "GetWindOutputSettings Failed");
        // Falls back to a known state instead of a partly read one: the output groups are switched
        // on, and the equal units 0 and 0 mean that wind speeds are not converted.
        m_bEnableWindSpeed = m_bEnableWindDirection = m_bEnableWindStatistics = m_bEnableInputParameters = TRUE;
        m_lWindSpeedInputUnit = 0;
        m_lWindSpeedOutputUnit = 0;
        result = FALSE;
    }
    // Unit 1 is m/s and any other value is shown as knots, the same reading of the number as in
    // StoreWindSample.
    const char* speedUnit = m_lWindSpeedOutputUnit == 1 ? "m/s" : "knot";
    for (LONG id : {WIND_PARAM_SPEED, WIND_PARAM_SPEED_AVERAGE, WIND_PARAM_GUST, WIND_PARAM_VESSEL_SPEED})
        SetParameterUnit(id, speedUnit);
    EnableParameter(WIND_PARAM_SPEED, m_bEnableWindSpeed);
    EnableParameter(WIND_PARAM_DIRECTION, m_bEnableWindDirection);
    // Needs consecutive IDs from the average speed to the dropped samples, so a new parameter must
    // not be placed between them unless it belongs to the statistics.
    for (LONG id = WIND_PARAM_SPEED_AVERAGE; id <= WIND_PARAM_DROPPED_SAMPLES; ++id)
        EnableParameter(id, m_bEnableWindStatistics);
    // An input value is shown when the option is on and a source has been chosen; OnReadDataDone
    // skips unconfigured slots in the same way.
    for (const WindInputRow& row : kWindInputs)
        EnableParameter(row.parameter, m_bEnableInputParameters && m_Inputs[row.id].IsConfigured());
    // The counts get the buffer size as their upper limit: with 600 samples the range becomes 0 to
    // 600 instead of the table's 3600.
    CString size;
    size.Format("%ld", m_lBufferSize);
    for (LONG id : {WIND_PARAM_VALID_SAMPLES, WIND_PARAM_DROPPED_SAMPLES}) {
        if (CXmlParameter* p = GetParameters().FindParameter(id)) {
            p->SetRangeMin("0");
            p->SetRangeMax(size);
        }
    }
    // Released first, because GetProcessingTime takes this lock itself through GetMeasureLeadTime.
    lock.Unlock();
    SetProcessingTime(GetProcessingTime());
    return result;
}

// Takes one value from another sensor into its slot. It returns 0 on each path, so a refused value
// shows up in the log at most.
LONG CGillWindSonicSensor::DelivereInputParameter(LONG lInputID, VARIANT* pvValue) {
    static const char kSignature[] = "DelivereInputParameter(long, VARIANT*)";
    if (pvValue == nullptr) {
        m_WindLog.LogError(kSignature, "Error", "pvParameterValue is NULL");
        return 0;
    }
    CParameterValue value;
    if (!RetrieveVARClass(&value, pvValue)) {
        m_WindLog.LogError(kSignature, "Error", "RetrieveVARClass failed");
        return 0;
    }
    // A value with an error status is dropped without a log line, and the slot is not touched: its
    // last good value stays with its old time.
    if (value.GetStatusCode() != 0) return 0;
    // Guards the array access below; valid numbers run from 0 to WIND_INPUT_COUNT - 1.
    if (lInputID < 0 || lInputID >= WIND_INPUT_COUNT) return 0;
    // fltVal may be read from the VARIANT only when its type is VT_R4; another type would give
    // meaningless bits.
    if (value.GetValue()->vt != VT_R4) {
        m_WindLog.LogError(kSignature, "Error", "Invalid VT");
        return 0;
    }
    // Stamped with the time of arrival, which GetValue is later given a current time to compare
    // with.
    m_Inputs[lInputID].SetValue(value.GetValue()->fltVal, GetNow());
    return 0;
}

long CGillWindSonicSensor::GetMeasureLeadTime() {
    CSingleLock lock(&m_StateLock, TRUE);
    // In milliseconds and growing with the buffer: 600 samples give 600 * 5 + 500 = 3500 with gust
    // filter 1, and 1100 otherwise.
    return m_lGustFilter == 1 ? m_lBufferSize * 5 + 500 : m_lBufferSize + 500;
}

long CGillWindSonicSensor::GetProcessingTime() {
    const long lead = GetMeasureLeadTime();
    // The 1100 ms of that example are raised to 2000, while 3500 stays.
    return lead < 2000 ? 2000 : lead;
}

// ---------------------------------------------------------------------------------------------
// Lines

void CGillWindSonicSensor::OnNewComportResponse(const CString& line) {
    // A line that comes before the init sequence is done is logged but not counted as a dropped
    // sample.
    if (IsRunning()) {
        ParseDataLine(line);
        return;
    }
    TimingLog("CGillWindSonicSensor::OnNewComportResponse() - Not Ready!!");
}

// The count goes out with the next result as "Number of Dropped Samples", so call this once for a
// line that is given up.
void CGillWindSonicSensor::CountDropped(const char* reason) {
    TimingLog(reason);
    ++m_lDropped;
}

// Fetches what the correction needs, all judged against the same time. FALSE means that the line
// has been counted as dropped already, and the caller just returns.
BOOL CGillWindSonicSensor::TakeInputValues(const CSystemTime& now, float* pHeading, float* pVesselSpeed,
                                           float* pVesselCourse) {
    const BOOL heading = m_Inputs[WIND_INPUT_HEADING].GetValue(pHeading, now);
    const BOOL speed = m_Inputs[WIND_INPUT_VESSEL_SPEED].GetValue(pVesselSpeed, now);
    const BOOL course = m_Inputs[WIND_INPUT_VESSEL_COURSE].GetValue(pVesselCourse, now);
    // These three are required, because true wind cannot be computed without the boat's own
    // direction and movement. There is no test for an unconfigured slot here, unlike for pitch and
    // roll below.
    if (!heading || !speed || !course) {
        CountDropped("Heading or Vessel value is not valid");
        return FALSE;
    }
    float maxTilt;
    {
        // Taken once under the lock, so both angles are held against the same limit even if the
        // settings change meanwhile.
        CSingleLock lock(&m_StateLock, TRUE);
        maxTilt = m_fMaxTilt;
    }
    for (LONG index : {WIND_INPUT_PITCH, WIND_INPUT_ROLL}) {
        CInputParameterSlot& slot = m_Inputs[index];
        if (!slot.IsConfigured()) continue;
        float tilt = 0.0f;
        // The sign does not matter and the limit itself is allowed: with a maximum of 10 degrees,
        // a roll of -10 passes and -12 drops the sample. A configured tilt input without a valid
        // value drops it too.
        if (!slot.GetValue(&tilt, now) || std::fabs(tilt) > maxTilt) {
            CountDropped("Tilt values are not valid");
            return FALSE;
        }
    }
    return TRUE;
}

// Brings both speeds to the output unit, turns the wind direction from the bow to north and takes
// out the boat's movement.
void CGillWindSonicSensor::StoreWindSample(float speed, float direction, float heading, float vesselSpeed,
                                           float vesselCourse, const CSystemTime& now) {
    long speedIn, speedOut, vesselIn;
    float offset;
    {
        CSingleLock lock(&m_StateLock, TRUE);
        speedIn = m_lWindSpeedInputUnit;
        speedOut = m_lWindSpeedOutputUnit;
        vesselIn = m_lVesselSpeedInputUnit;
        offset = m_fFixedOffset;
    }
    double windSpeed = speed;
    // Converts only between different units. With input 1 and output 0, 10 m/s become about 19.4
    // knots; two equal units leave the number as it is.
    if (speedIn != speedOut) windSpeed *= speedIn == 1 ? kKnotsPerMs : kMsPerKnot;
    double boatSpeed = vesselSpeed;
    if (vesselIn != speedOut) boatSpeed *= vesselIn == 1 ? kKnotsPerMs : kMsPerKnot;
    // The sensor measures relative to the boat, so heading and mounting offset are added. The sum
    // may pass 360: 5 + 350 + 20 gives 375, the same direction as 15.
    const float apparent = (offset + heading) + direction;
    const CWindSample wind(windSpeed, apparent, now);
    const CWindSample vessel(boatSpeed, vesselCourse, now);
    // Subtracted as vectors, since speeds of different directions cannot simply be taken from each
    // other. Sailing north at 10 knots in still air gives 10 knots from ahead, and the difference
    // is 0; with 15 knots from ahead, 5 remain.
    const double x = wind.GetX() - vessel.GetX();
    const double y = wind.GetY() - vessel.GetY();
    // Samples are kept in the output unit, so results need no further conversion.
    m_Samples.AddSample(CWindSample(std::sqrt(x * x + y * y), DirectionFromComponents(x, y), now));
}

// Uses field 1 as direction, field 2 as speed and field 4 as status; the unit comes from the
// settings and not from the line. The return value is TRUE for rejected lines as well.
BOOL CGillWindSonicSensor::ParseDataLine(const CString& line) {
    std::vector<std::string> fields;
    SplitWindFields(line.str(), &fields);
    // Too short to hold a status. Such a line is logged without being counted as a dropped sample.
    if (fields.size() < 5) {
        TimingLog("Invalid input: " + line);
        return TRUE;
    }
    // One time serves the input check and the stored sample, so the sample cannot be younger than
    // the inputs it was corrected with.
    const CSystemTime now = GetNow();
    float heading = 0.0f, vesselSpeed = 0.0f, vesselCourse = 0.0f;
    if (!TakeInputValues(now, &heading, &vesselSpeed, &vesselCourse)) return TRUE;
    long status = 0;
    if (!ParseInteger(CString(fields[4]), &status)) {
        CountDropped("Failed to parse status");
        return TRUE;
    }
    // Status 0 and values from 50 up are accepted, and other values below 50 drop the line: "00"
    // and "60" pass, "01" does not.
    if (status != 0 && status < 50) {
        CString message;
        message.Format("Invalid data, status: %ld", status);
        CountDropped(message);
        return TRUE;
    }
    // An empty direction is the sensor's calm: no direction to the (zero) speed.
    float direction = 0.0f, speed = 0.0f;
    // For "Q,,000.00,M,00" both values are 0 and the sample is still stored: no wind felt on a
    // moving boat means that the air moves with it, so the result is the boat's vector reversed.
    const BOOL directionOk = fields[1].empty() || CInternalProcSensor::ParseFloatValue(CString(fields[1]), &direction);
    if (!directionOk || !CInternalProcSensor::ParseFloatValue(CString(fields[2]), &speed)) {
        CountDropped("Failed to parse values");
        return TRUE;
    }
    StoreWindSample(speed, direction, heading, vesselSpeed, vesselCourse, now);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Init sequence and measurement

void CGillWindSonicSensor::OnInitSequenceStarted() {
    TimingLog("CGillWindSonicSensor::OnInitSequenceStarted()");
    CSerialSensor::OnInitSequenceStarted();
    {
        // New lines are turned away first, and then the count and the old samples are cleared.
        CSingleLock lock(&m_StateLock, TRUE);
        m_bRunning = FALSE;
    }
    m_lDropped = 0;
    m_Samples.ClearSamples();
}

void CGillWindSonicSensor::OnInitSequenceDone() {
    TimingLog("CGillWindSonicSensor::OnInitSequenceDone()");
    CSerialSensor::OnInitSequenceDone();
    // Text received during the init sequence is thrown away before lines are accepted, so replies
    // to commands are not taken for wind data.
    ClearReceivedText();
    const CSystemTime now = GetNow();
    CSingleLock lock(&m_StateLock, TRUE);
    // The averaging period starts here, so the statistics are not ready until it has passed once
    // in full.
    m_StartTime = now;
    // Makes the first measurement ask for a sample newer than this moment.
    m_LastSampleTime = now;
    m_bRunning = TRUE;
}

void CGillWindSonicSensor::OnWarmupDone() {
    TimingLog("CGillWindSonicSensor::OnWarmupDone()");
    CSerialSensor::OnWarmupDone();
}

// The overload fills the container; handing it over and marking the data as accepted happen here,
// so the overload can be called without publishing anything.
void CGillWindSonicSensor::OnReadDataDone() {
    CSensorDataValues result;
    OnReadDataDone(&result);
    // Starts from 0, then EvaluateStatus forms the overall status from the values just stored.
    result.SetStatus(0);
    result.EvaluateStatus();
    SetSensorDataValues(&result);
    m_bDataAccepted = TRUE;
    CSerialSensor::OnReadDataDone();
}

// Fills pResult with the current wind, the statistics and the input values. What is not available
// is stored as 0 with a "not ready" or "not valid" status instead of being left out.
void CGillWindSonicSensor::OnReadDataDone(CSensorDataValues* pResult) {
    TimingLog("CGillWindSonicSensor::OnReadDataDone() - 1");
    const CSystemTime now = GetNow();
    BOOL running, statistics, inputs;
    long period, gustFilter, method;
    CSystemTime start, lastSample;
    {
        // Copies the settings in one go, so this result is computed with one consistent set and
        // the lock is free again during the statistics.
        CSingleLock lock(&m_StateLock, TRUE);
        running = m_bRunning;
        statistics = m_bEnableWindStatistics;
        inputs = m_bEnableInputParameters;
        period = m_lAveragePeriod;
        gustFilter = m_lGustFilter;
        method = m_lAverageMethod;
        start = m_StartTime;
        lastSample = m_LastSampleTime;
    }
    auto setFloat = [&](LONG id, double value, BYTE status) {
        pResult->SetParameterFloat(static_cast<float>(value), id, status, 0.0);
    };
    auto setLong = [&](LONG id, long value) { pResult->SetParameterLong(static_cast<LONG>(value), id, 0, 0.0); };
    // Before the init sequence is done the wind values are "not ready", and the sample counts are
    // plain zeros with a good status.
    if (!running) {
        setFloat(WIND_PARAM_SPEED, 0.0, PARAMETER_STATUS_NOT_READY);
        setFloat(WIND_PARAM_DIRECTION, 0.0, PARAMETER_STATUS_NOT_READY);
        if (statistics) {
            for (LONG id = WIND_PARAM_SPEED_AVERAGE; id <= WIND_PARAM_GUST_DIRECTION; ++id)
                setFloat(id, 0.0, PARAMETER_STATUS_NOT_READY);
            setLong(WIND_PARAM_VALID_SAMPLES, 0);
            setLong(WIND_PARAM_DROPPED_SAMPLES, 0);
        }
    } else {
        // Period 1 is one minute and 2 is ten minutes; any other value gives 0, which means no
        // waiting time.
        const long periodMs = period == 1 ? 60000 : period == 2 ? 600000 : 0;
        const long windowMs = gustFilter == 1 ? 2800 : 0;
        // 45 s after the start a one-minute average is not ready yet, but the current wind below
        // is still reported. With a period of 0 this is TRUE at once.
        const BOOL ready = !(periodMs > 0 && now.DiffMs(start) < periodMs);
        if (!ready) TimingLog("Statistics is not ready");
        TimingLog("CGillWindSonicSensor::OnReadDataDone() - 2");
        // Copies: the receiver thread goes on adding (and dropping) samples meanwhile.
        std::vector<CWindSample> list;
        m_Samples.CollectSamples(periodMs, now, &list);
        const long count = static_cast<long>(list.size());
        // Reads and zeroes in one step, so a sample dropped at the same moment counts for the next
        // result and is not lost. The count starts again even when the statistics are switched
        // off.
        const long dropped = m_lDropped.exchange(0);
        BOOL computed = FALSE;
        double avgSpeed = 0.0, avgDirection = 0.0, gustSpeed = 0.0, gustDirection = 0.0;
        BOOL gustFound = FALSE;
        if (count < 1) {
            TimingLog("No data");
            m_WindLog.LogError("OnReadDataDone()", "Error", "No data received");
            setFloat(WIND_PARAM_SPEED, 0.0, PARAMETER_STATUS_NOT_VALID);
            setFloat(WIND_PARAM_DIRECTION, 0.0, PARAMETER_STATUS_NOT_VALID);
        } else {
            // Takes the last entry as the newest and, further down, the first as the oldest, so
            // the list must be in time order.
            const CWindSample& newest = list.back();
            // Samples stay in the buffer after a result. Without this comparison a sensor that has
            // gone silent would report its last wind again; the statistics are not computed either
            // and become "not valid".
            if (newest.GetTime().DiffMs(lastSample) <= 0) {
                TimingLog("No new data since last");
                m_WindLog.LogError("OnReadDataDone()", "Error", "No data received");
                setFloat(WIND_PARAM_SPEED, 0.0, PARAMETER_STATUS_NOT_VALID);
                setFloat(WIND_PARAM_DIRECTION, 0.0, PARAMETER_STATUS_NOT_VALID);
            } else {
                {
                    CSingleLock lock(&m_StateLock, TRUE);
                    // Remembered under the lock, so the next measurement asks for a sample newer
                    // than this one.
                    m_LastSampleTime = newest.GetTime();
                }
                // The current wind is the newest sample alone, without averaging or the gust
                // filter.
                setFloat(WIND_PARAM_SPEED, newest.GetSpeed(), 0);
                setFloat(WIND_PARAM_DIRECTION, newest.GetDirection(), 0);
                if (ready) {
                    computed = ComputeWindStatistics(now, method, list, windowMs, &avgSpeed, &avgDirection, &gustSpeed,
                                                     &gustDirection, &gustFound);
                    // For the timing log only, and only when the oldest sample is at least one
                    // window (2800 ms) old, so that the counted window is a full one.
                    if (windowMs > 0 && IsTimingLogEnabled() && now.DiffMs(list.front().GetTime()) >= windowMs) {
                        // The size of the first gust window, for checking the sample rate.
                        double s = 0, d = 0;
                        long first = 0;
                        ComputeWindowAverage(method, windowMs, list, 0, &s, &d, &first);
                        CString message;
                        message.Format("%ld samples (%d, %ld)", first, 0, count);
                        TimingLog(message);
                    }
                }
            }
        }
        // Three outcomes: "not ready" while the period still runs, values once they are computed,
        // and "not valid" when the period is over but there was no new data.
        if (statistics) {
            if (!ready) {
                for (LONG id = WIND_PARAM_SPEED_AVERAGE; id <= WIND_PARAM_GUST_DIRECTION; ++id)
                    setFloat(id, 0.0, PARAMETER_STATUS_NOT_READY);
            } else if (computed) {
                setFloat(WIND_PARAM_SPEED_AVERAGE, avgSpeed, 0);
                setFloat(WIND_PARAM_DIRECTION_AVERAGE, NormaliseWindDirection(avgDirection), 0);
                // The gust has its own flag: the averages can be good while no gust was found, and
                // then just the two gust values are "not valid".
                setFloat(WIND_PARAM_GUST, gustFound ? gustSpeed : 0.0, gustFound ? 0 : PARAMETER_STATUS_NOT_VALID);
                setFloat(WIND_PARAM_GUST_DIRECTION, gustFound ? NormaliseWindDirection(gustDirection) : 0.0,
                         gustFound ? 0 : PARAMETER_STATUS_NOT_VALID);
            } else {
                for (LONG id = WIND_PARAM_SPEED_AVERAGE; id <= WIND_PARAM_GUST_DIRECTION; ++id)
                    setFloat(id, 0.0, PARAMETER_STATUS_NOT_VALID);
            }
            // The counts are stored with a good status in each of the three cases, so a maintainer
            // can see why the averages are missing.
            setLong(WIND_PARAM_VALID_SAMPLES, count);
            setLong(WIND_PARAM_DROPPED_SAMPLES, dropped);
        }
    }
    // Outside the running test, so the input values are reported before the init sequence is done
    // as well.
    if (inputs) {
        for (const WindInputRow& row : kWindInputs) {
            CInputParameterSlot& slot = m_Inputs[row.id];
            if (!slot.IsConfigured()) continue;
            float value = 0.0f;
            const BOOL fresh = slot.GetValue(&value, now);
            // A slot without a valid value still gets its entry, marked "not valid".
            setFloat(row.parameter, value, fresh ? 0 : PARAMETER_STATUS_NOT_VALID);
        }
    }
}
