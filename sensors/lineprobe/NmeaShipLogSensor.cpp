/*
 * Turns the NMEA sentences of one measurement into heading, position, speed and motion values in
 * the shared record. The start handler clears the received flags, ParseDataLine then splits each
 * line and hands it to the parser for its type, and the done handler accepts the record if at
 * least one sentence got through. A parser checks the fields it needs before it stores the first
 * value, so a rejected sentence leaves the record as it was. Writes to the record are made under
 * m_DataLock. The enable flags read from the configuration decide which sentences are parsed and
 * which ones a complete measurement has to wait for.
 */
#include "sensors/lineprobe/NmeaShipLogSensor.h"

#include "common/IntegerText.h"
#include "common/NmeaSentence.h"
#include "common/TextConversions.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlDataParameters.h"

namespace {

// The IDs from latitude to track and from roll to heave must stay consecutive:
// RefreshParameterAttributes loops over both ranges and ParsePsxn adds an index to the roll ID.
// Latitude and longitude are VT_R8, matching the double storage ParseRmc asks for.
const SSerialPointRow kShipLogParameters[] = {
    {SHIPLOG_PARAM_HDT_HEADING, "HDT Heading", "VT_R4", "Deg", "0", "360"},
    {SHIPLOG_PARAM_RMC_LATITUDE, "RMC Latitude", "VT_R8", "Deg", "-90", "90"},
    {SHIPLOG_PARAM_RMC_LONGITUDE, "RMC Longitude", "VT_R8", "Deg", "-180", "180"},
    {SHIPLOG_PARAM_RMC_SPEED, "RMC Speed Over Ground", "VT_R4", "knot", "0", "100"},
    {SHIPLOG_PARAM_RMC_TRACK, "RMC Track Angle", "VT_R4", "Deg", "0", "360"},
    {SHIPLOG_PARAM_PSXN_ROLL, "PSXN Roll", "VT_R4", "Deg", "-90", "90"},
    {SHIPLOG_PARAM_PSXN_PITCH, "PSXN Pitch", "VT_R4", "Deg", "-90", "90"},
    {SHIPLOG_PARAM_PSXN_HEADING, "PSXN Heading", "VT_R4", "Deg", "0", "360"},
    {SHIPLOG_PARAM_PSXN_HEAVE, "PSXN Heave", "VT_R4", "m", "0", "10"},
};

// A field as a number: the C library's reading of its leading numeric part; only an empty field
// fails.
BOOL ShipLogNumber(const CString& field, double* pValue) { return StringToDouble(field, pValue); }

}  // namespace

// A missing standard category or property makes the result FALSE but does not stop the reading, so
// the proprietary switch is still read.
BOOL CNmeaShipLogConfig::GetOutputSettings(BOOL* pHDT, BOOL* pRMC, BOOL* pPSXN23) {
    BOOL result = TRUE;
    CXmlPropertyCategory* standard = FindPropertyCategory(this, 2, "NMEA Standard");
    if (standard == nullptr) {
        result = FALSE;
    } else {
        if (!GetPropertyBool(FindCategoryProperty(standard, "Enable HDT"), pHDT)) result = FALSE;
        if (!GetPropertyBool(FindCategoryProperty(standard, "Enable RMC"), pRMC)) result = FALSE;
    }
    CXmlPropertyCategory* proprietary = FindPropertyCategory(this, 2, "NMEA Proprietary");
    if (proprietary == nullptr) return FALSE;
    if (!GetPropertyBool(FindCategoryProperty(proprietary, "Enable Seapath PSXN23"), pPSXN23)) result = FALSE;
    return result;
}

CNmeaShipLogSensor::CNmeaShipLogSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                                       CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
    : CSerialSensor(pSerialLayout, pLayoutSensor, pConfigManager, hErrorLog),
      m_ShipLog("lineprobe.dll", "CNmeaShipLogSensor") {
    m_ShipLog.Open(hErrorLog);
    // The config object is replaced by this model's own type; without that, the dynamic_cast in
    // RefreshParameterAttributes would give null.
    delete m_pSensorConfig;
    m_pSensorConfig = new CNmeaShipLogConfig();
}

// Threads must stop here, while this class's members and overrides still exist; after this body a
// virtual call would reach the base class instead.
CNmeaShipLogSensor::~CNmeaShipLogSensor() { StopThreads(); }

BOOL CNmeaShipLogSensor::SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString&) {
    // Cleared first, so a repeated call does not add the points twice. A null layout therefore
    // also leaves both lists empty.
    m_MeasuredParameters.clear();
    m_DerivedParameters.clear();
    if (pSerialLayout == nullptr) {
        m_ShipLog.LogDeepError("SetupParameters(CXmlLayoutSerial*, CString)", "NULL argument", "pSerial is NULL");
        return FALSE;
    }
    AddMeasuredPoints(kShipLogParameters);
    return TRUE;
}

BOOL CNmeaShipLogSensor::RefreshParameterAttributes() {
    static const char kSignature[] = "RefreshParameterAttributes()";
    BOOL result = TRUE;
    auto* config = dynamic_cast<CNmeaShipLogConfig*>(m_pSensorConfig);
    if (config == nullptr) {
        m_ShipLog.LogError(kSignature, "Error", "pSensorConfig is NULL");
        result = FALSE;
    } else if (!config->GetOutputSettings(&m_bEnableHDT, &m_bEnableRMC, &m_bEnablePSXN23)) {
        m_ShipLog.LogError(kSignature, "Error", "GetOutputSettings Failed");
        result = FALSE;
    }
    // Runs after a failed read too, with whatever values the flags hold by then.
    EnableParameter(SHIPLOG_PARAM_HDT_HEADING, m_bEnableHDT);
    for (LONG id = SHIPLOG_PARAM_RMC_LATITUDE; id <= SHIPLOG_PARAM_RMC_TRACK; ++id) EnableParameter(id, m_bEnableRMC);
    for (LONG id = SHIPLOG_PARAM_PSXN_ROLL; id <= SHIPLOG_PARAM_PSXN_HEAVE; ++id) EnableParameter(id, m_bEnablePSXN23);
    SetProcessingTime(GetProcessingTime());
    return result;
}

// The flags must be cleared for each measurement: with m_lUseData 0, a flag left set would block
// the new sentence of that type and count it as already received.
void CNmeaShipLogSensor::OnReadDataStarted() {
    PresetResult(PARAMETER_STATUS_NOT_VALID);
    m_bHDTReceived = FALSE;
    m_bRMCReceived = FALSE;
    m_bPSXN23Received = FALSE;
    TimingLog("OnReadDataStarted()");
}

void CNmeaShipLogSensor::OnReadDataDone() {
    // One sentence is enough, so a measurement that ends before all enabled types have arrived
    // still delivers what it has. The lock is released before the base handler runs.
    if (m_bHDTReceived || m_bRMCReceived || m_bPSXN23Received) {
        CSingleLock lock(&m_DataLock, TRUE);
        m_Record.SetStatus(0);
        m_Record.EvaluateStatus();
        m_bDataAccepted = TRUE;
    }
    CSerialSensor::OnReadDataDone();
}

// Position needs the double path: near 123 degrees a float steps by about 0.0000076 degrees,
// almost a metre of latitude.
void CNmeaShipLogSensor::StoreShipLogValue(LONG id, double value, BOOL bDouble, double offset) {
    CSingleLock lock(&m_DataLock, TRUE);
    if (bDouble)
        m_Record.SetParameterDouble(value, id, 0, offset);
    else
        m_Record.SetParameterFloat(static_cast<float>(value), id, 0, offset);
}

BOOL CNmeaShipLogSensor::ParseHdt(const CStringArray& fields, const CString& line, double offset) {
    CString error;
    double heading = 0.0;
    // The fields start after the sentence address, so "$GPHDT,123.4,T" gives "123.4" at index 0
    // and "T" at index 1. The second field must be present, but its content is not checked.
    if (fields.GetSize() <= 1)
        error.Format("Invalid no of arguments: %d", fields.GetSize());
    else if (!ShipLogNumber(fields.GetAt(0), &heading))
        error = "Headingfailed";
    if (!error.IsEmpty()) {
        TimingLog("HDT Message is not valid: " + error);
        return FALSE;
    }
    StoreShipLogValue(SHIPLOG_PARAM_HDT_HEADING, heading, FALSE, offset);
    if (IsTimingLogEnabled()) TimingLog("HDT Message accepted: " + line);
    return TRUE;
}

BOOL CNmeaShipLogSensor::ParseRmc(const CStringArray& fields, const CString& line, double offset) {
    CString error;
    double latitude = 0.0, longitude = 0.0, speed = 0.0, track = 0.0;
    // The sentence's time is checked, not used.
    CSystemTime time = CSystemTime::GetDefaultTime();
    // The chain stops at the first failed check, and that one is logged. Field 8 is the date and
    // field 0 the time; status "A" marks a valid fix. An empty speed or track rejects the whole
    // sentence, position included.
    if (fields.GetSize() < 11)
        error.Format("Invalid no of arguments: %d", fields.GetSize());
    else if (!time.SetFromNmeaDateTime(fields.GetAt(8), fields.GetAt(0)))
        error = "ParseNMEAGPSDateTime failes";
    else if (fields.GetAt(1) != "A")
        error = "!A";
    else if (!ParseNmeaCoordinate(fields.GetAt(2), fields.GetAt(3), &latitude))
        error = "Latitude failed";
    else if (!ParseNmeaCoordinate(fields.GetAt(4), fields.GetAt(5), &longitude))
        error = "longitude failed";
    else if (!ShipLogNumber(fields.GetAt(6), &speed))
        error = "Speed over ground failed";
    else if (!ShipLogNumber(fields.GetAt(7), &track))
        error = "Track angle failed";
    if (!error.IsEmpty()) {
        TimingLog("RMC Message is not valid: " + error);
        return FALSE;
    }
    StoreShipLogValue(SHIPLOG_PARAM_RMC_LATITUDE, latitude, TRUE, offset);
    StoreShipLogValue(SHIPLOG_PARAM_RMC_LONGITUDE, longitude, TRUE, offset);
    StoreShipLogValue(SHIPLOG_PARAM_RMC_SPEED, speed, FALSE, offset);
    StoreShipLogValue(SHIPLOG_PARAM_RMC_TRACK, track, FALSE, offset);
    if (IsTimingLogEnabled()) TimingLog("RMC Message accepted: " + line);
    return TRUE;
}

BOOL CNmeaShipLogSensor::ParsePsxn(const CStringArray& fields, const CString& line, double offset) {
    CString error;
    double values[4] = {0.0, 0.0, 0.0, 0.0};
    static const char* const kErrors[] = {"Roll failed", "Pitch failed", "Heading failed", "Heave failed"};
    if (fields.GetSize() < 5) {
        error.Format("Invalid no of arguments: %d", fields.GetSize());
    } else {
        // Field 0 holds the sentence code, so value i comes from field i + 1. In
        // "$PSXN,23,0.5,-1.2,90.0,0.1" the -1.2 is values[1] and is stored under the roll ID plus
        // 1, pitch.
        for (int i = 0; i < 4 && error.IsEmpty(); ++i)
            if (!ShipLogNumber(fields.GetAt(i + 1), &values[i])) error = kErrors[i];
    }
    if (!error.IsEmpty()) {
        TimingLog("XN,23 Message is not valid: " + error);
        return FALSE;
    }
    for (int i = 0; i < 4; ++i) StoreShipLogValue(SHIPLOG_PARAM_PSXN_ROLL + i, values[i], FALSE, offset);
    if (IsTimingLogEnabled()) TimingLog("XN,23 Message accepted: " + line);
    return TRUE;
}

BOOL CNmeaShipLogSensor::ParseDataLine(const CString& line) {
    // Seconds between the measure time and now, so a difference of 1500 ms gives 1.5. It is taken
    // once, so all values of a sentence share it.
    const double offset = static_cast<double>(CSystemTime::GetCurrentTime().DiffMs(m_MeasureTime)) * 0.001;
    CString talker, formatter;
    CStringArray fields;
    if (!SplitNmeaSentence(line, &talker, &formatter, &fields)) {
        TimingLog("ParseNMEAFrame Failed: " + line);
        return FALSE;
    }
    // With m_lUseData 0 the first accepted sentence of each type is kept and later ones are
    // skipped; otherwise later ones overwrite it. A sentence that fails to parse leaves its flag
    // unchanged, so the next of its type is still tried.
    const BOOL first = m_lUseData == 0;
    if (formatter == "HDT") {
        if (m_bEnableHDT && !(m_bHDTReceived && first) && ParseHdt(fields, line, offset)) m_bHDTReceived = TRUE;
    } else if (formatter == "RMC") {
        if (m_bEnableRMC && !(m_bRMCReceived && first) && ParseRmc(fields, line, offset)) m_bRMCReceived = TRUE;
    } else if (formatter == "XN" && talker == "PS") {
        // HDT and RMC are taken from any talker, but XN only from "PS", which is how the address
        // PSXN splits. Codes other than 23 are ignored without a log entry.
        long code = 0;
        if (m_bEnablePSXN23 && !(m_bPSXN23Received && first) && fields.GetSize() > 1 &&
            ParseInteger(fields.GetAt(0), &code) && code == 23 && ParsePsxn(fields, line, offset))
            m_bPSXN23Received = TRUE;
    }
    // When later sentences may overwrite, completion is never reported from here.
    if (!first) return FALSE;
    // A disabled type counts as satisfied. With HDT and RMC enabled and PSXN off, an HDT alone
    // gives FALSE and the RMC after it gives TRUE.
    return (!m_bEnableHDT || m_bHDTReceived) && (!m_bEnableRMC || m_bRMCReceived) &&
                   (!m_bEnablePSXN23 || m_bPSXN23Received)
               ? TRUE
               : FALSE;
}
