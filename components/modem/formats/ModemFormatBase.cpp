/*
 * Keeps two owned lists of mapped parameters, one for sensor data and one for system values, and
 * fills them in stages: configuration creates the entries, the sensor information supplies their
 * descriptions, and a stored record supplies their values. An entry finds its source by a sensor
 * ID and a key whose bytes can reach down to one cell of a profile. Mapping has to come first,
 * because the later stages walk the existing entries and a new mapping discards the old ones with
 * their descriptions and values. For output, LoadLastRecord empties the values, fetches the last
 * record of a group and applies it through SetDataValues. The GPS fix stands apart from this flow,
 * under its own lock.
 */
#include "components/modem/formats/ModemFormatBase.h"

#include "platform/runtime/com.h"

const char* const kSystemParametersSensorID = "SYSDATA-0";

namespace {

// The fixed descriptions of the ten system parameters, by index.
struct SystemParameterDescription {
    const char* descr;
    const char* type;
    const char* unit;
    const char* format;
    const char* rangeMin;
    const char* rangeMax;
};
// The row position is the key of the system parameter, so key 6 is described as "Internal
// Temperature". A row inserted in the middle would shift the meaning of the indexes already stored
// in configurations; new rows belong at the end.
constexpr SystemParameterDescription kSystemParameterTable[] = {
    {"Input Voltage", "VT_R4", "V", "%.1f", "0", "30"},
    {"Input Voltage Avg", "VT_R4", "V", "%.1f", "0", "30"},
    {"Input Voltage Min", "VT_R4", "V", "%.1f", "0", "30"},
    {"Input Voltage Max", "VT_R4", "V", "%.1f", "0", "30"},
    {"CPU Core Active", "VT_R4", "%", "", "0", "100"},
    {"Memory Used", "VT_I4", "Bytes", "", "0", "32000000"},
    {"Internal Temperature", "VT_R4", "DegC", "%.1f", "-40", "60"},
    {"GPS Latitude", "VT_R8", "Deg", "", "-360", "360"},
    {"GPS Longitude", "VT_R8", "Deg", "", "-360", "360"},
    {"GPS Altitude", "VT_R8", "m", "", "", ""},
};

// The parameter declaration of a sensor in the sensor information, or NULL.
CXmlParameter* FindSensorParameter(CXmlSensorInformation* info, const CString& sensorID, LONG parameterID) {
    CXmlSensorInfo* sensor = info->FindSensorInfo(sensorID);
    return sensor != nullptr ? sensor->GetParameters().FindParameter(parameterID) : nullptr;
}

// The value a key selects in a sensor's values: the parameter (byte 0), else the profile cell
// value (profile byte 0, column byte 1, cell byte 2, parameter byte 3).
const CParameterValue* FindKeyedValue(const CSensorDataValues& sensor, LONG key) {
    // Masking after each shift keeps one byte even for a negative key. Key 0x03020105 gives b0 =
    // 5, b1 = 1, b2 = 2 and b3 = 3: parameter 5 or, failing that, profile 5, column 1, cell 2,
    // parameter 3.
    const LONG b0 = key & 0xFF, b1 = (key >> 8) & 0xFF, b2 = (key >> 16) & 0xFF, b3 = (key >> 24) & 0xFF;
    // A plain parameter wins over a profile with the same ID, and the upper three bytes of the key
    // are then ignored.
    if (const CParameterValue* value = sensor.LookupParameter(b0)) return value;
    const CProfileDataValues* profile = sensor.GetProfiles().Lookup(b0);
    const CColumnDataValues* column = profile ? profile->Lookup(b1) : nullptr;
    const CCellDataValues* cell = column ? column->Lookup(b2) : nullptr;
    return cell ? cell->Lookup(b3) : nullptr;
}

}  // namespace

CModemFormatBase::CModemFormatBase(CStorageManagerClient* pStorageClient)
    : m_ErrorLog("ModemManager", "CModemFormatBase"), m_pStorageClient(pStorageClient) {
    m_ErrorLog.Open(nullptr);
}

CModemFormatBase::~CModemFormatBase() = default;

void CModemFormatBase::ClearValues() {
    for (auto& p : m_MappedParameters)
        if (p) p->ClearValue();
    for (auto& p : m_SystemParameters)
        if (p) p->ClearValue();
}

// Entries the record has no value for are left as they were, and the result is still TRUE. A
// caller that must not mix two records therefore clears the values first, as LoadLastRecord does.
BOOL CModemFormatBase::SetDataValues(CGroupDataValues* pRecord) {
    if (pRecord == nullptr) return FALSE;
    // The record stays locked for the whole copy, so its time, number and values belong together
    // and the pointers found in it stay usable while they are read.
    CSingleLock lock(&pRecord->GetLock(), TRUE);
    m_RecordTime = pRecord->GetTimeStamp();
    m_lRecordNumber = pRecord->GetRecordNumber();
    for (auto& p : m_MappedParameters) {
        if (!p) continue;
        CSensorDataValues* sensor = pRecord->Lookup(p->GetSensorID());
        if (sensor == nullptr) continue;
        if (const CParameterValue* value = FindKeyedValue(*sensor, p->GetKey()))
            p->SetValue(value->GetValue(), value->GetStatusCode(), value->GetTimeOffset());
    }
    if (CSensorDataValues* system = pRecord->GetSystemParameters()) {
        for (auto& p : m_SystemParameters) {
            if (!p) continue;
            // System values are looked up by the whole key; the byte layout of profile keys does
            // not apply to them.
            if (const CParameterValue* value = system->LookupParameter(p->GetKey()))
                p->SetValue(value->GetValue(), value->GetStatusCode(), value->GetTimeOffset());
        }
    }
    return TRUE;
}

CString CModemFormatBase::GetSiteInfoText() { return CString(); }

// Empty fields still leave their separators, so a format without device information returns two
// blanks.
CString CModemFormatBase::GetDeviceInfoText() {
    return m_strDeviceProductName + " " + m_strDeviceProductNumber + " " + m_strDeviceSerialNumber;
}

BOOL CModemFormatBase::SetMappedParametersMetaData(CXmlSensorInformation* pSensorInfo) {
    if (pSensorInfo == nullptr) return FALSE;
    for (auto& p : m_MappedParameters) {
        if (!p) continue;
        const LONG key = p->GetKey();
        // Byte 0 names the parameter or the profile itself; the other bytes matter only once the
        // declaration found turns out to be a profile.
        CXmlParameter* parameter = FindSensorParameter(pSensorInfo, p->GetSensorID(), key & 0xFF);
        if (parameter == nullptr) {
            CString text;
            text.Format("Sensor/Parameter is missing(%s-%d)", p->GetSensorID().GetString(), static_cast<int>(key));
            m_ErrorLog.LogWarning("SetMappedParametersMetaData(CXmlSensorInformation*)", "Warning", text);
            continue;
        }
        if (parameter->GetName() != "Profile") {
            p->CopyMetaData(*parameter);
            continue;
        }
        // The cast gives NULL for a missing child as well as for one that is not a column, so both
        // end at the check below and the entry keeps the description it had.
        auto* column = dynamic_cast<CXmlColumn*>(parameter->GetChild((key >> 8) & 0xFF));
        CXmlParameter* cellParameter =
            column != nullptr ? column->GetCellAttributes().FindParameter((key >> 24) & 0xFF) : nullptr;
        if (cellParameter == nullptr) continue;
        p->CopyMetaData(*cellParameter);
        p->SetMetaDataKind(CMappedParameter::kProfileCellKind);
        CString label;
        // Key 0x03020105 on a profile described as "Current" with a cell parameter "Speed" gives
        // "Current: 1-2-Speed": column, cell, then the parameter's description.
        label.Format("%s: %d-%d-%s", parameter->GetDescr().GetString(), static_cast<int>((key >> 8) & 0xFF),
                     static_cast<int>((key >> 16) & 0xFF), cellParameter->GetDescr().GetString());
        p->SetLabel(label);
    }
    for (auto& p : m_SystemParameters) {
        if (!p) continue;
        const LONG index = p->GetKey();
        // AddSystemParameter accepts any index from the configuration, so the range is checked
        // here before the table is read; an entry outside it stays mapped without a description
        // from the table.
        if (index < 0 || index >= static_cast<LONG>(std::size(kSystemParameterTable))) continue;
        const SystemParameterDescription& d = kSystemParameterTable[index];
        CXmlParameter point("Point", index, d.descr, d.type, d.unit, d.format, d.rangeMin, d.rangeMax);
        p->CopyMetaData(point);
    }
    return TRUE;
}

// All arguments have the same type, so the compiler cannot catch a swapped pair; note that the
// serial number comes before the product name.
BOOL CModemFormatBase::SetDeviceInfo(CString strConfigID, CString strProductNumber, CString strSerialNumber,
                                     CString strProductName, CString strDescription, CString strGeographicPosition,
                                     CString strLocation, CString strOwner, CString strReference,
                                     CString strVerticalPosition) {
    m_strDeviceProductNumber = strProductNumber;
    m_strDeviceSerialNumber = strSerialNumber;
    m_strDeviceProductName = strProductName;
    m_strDeviceDescription = strDescription;
    m_strGeographicPosition = strGeographicPosition;
    m_strLocation = strLocation;
    m_strOwner = strOwner;
    m_strReference = strReference;
    m_strVerticalPosition = strVerticalPosition;
    return TRUE;
}

void CModemFormatBase::SetGPSData(CGPSData& gpsData) {
    const LONG status = gpsData.GetStatus();
    const CSystemTime readingTime = gpsData.GetReadingTime();
    const CSystemTime secondTime = gpsData.GetSecondTime();
    const double longitude = gpsData.GetLongitude(), latitude = gpsData.GetLatitude(),
                 altitude = gpsData.GetAltitude();
    // The source is read before the lock is taken, so the lock covers just the update of the
    // stored fix. Both writes share one lock, which keeps a reader from getting a new position
    // with an old second time.
    CSingleLock lock(&m_GPSLock, TRUE);
    m_GPSData.Set(status, readingTime, longitude, latitude, altitude);
    m_GPSData.SetSecondTime(secondTime);
}

void CModemFormatBase::GetGPSData(CGPSData* pGpsData) {
    if (pGpsData == nullptr) return;
    CSingleLock lock(&m_GPSLock, TRUE);
    pGpsData->Set(m_GPSData.GetStatus(), m_GPSData.GetReadingTime(), m_GPSData.GetLongitude(),
                  m_GPSData.GetLatitude(), m_GPSData.GetAltitude());
    pGpsData->SetSecondTime(m_GPSData.GetSecondTime());
}

// Destroys the entries, so every pointer returned earlier by the Add methods or the getters
// becomes invalid. Formats that keep such pointers in members have to reset them when they map
// again.
void CModemFormatBase::ClearMappedParameters() {
    m_MappedParameters.clear();
    m_SystemParameters.clear();
}

CMappedParameter* CModemFormatBase::AddMappedParameter(const CString& sensorID, LONG key) {
    m_MappedParameters.push_back(std::make_unique<CMappedParameter>(sensorID, key));
    // The list owns the entry. The pointer survives later additions, because a growing vector
    // moves the owning pointers and not the entries themselves.
    return m_MappedParameters.back().get();
}

CMappedParameter* CModemFormatBase::AddMappedParameterWithAlias(const CString& sensorID, LONG key,
                                                                const CString& alias, LONG decimals) {
    m_MappedParameters.push_back(std::make_unique<CMappedParameter>(sensorID, key, alias, decimals));
    return m_MappedParameters.back().get();
}

CMappedParameter* CModemFormatBase::AddSystemParameter(LONG index, const CString& alias, LONG decimals) {
    m_SystemParameters.push_back(
        std::make_unique<CMappedParameter>(kSystemParametersSensorID, index, alias, decimals));
    return m_SystemParameters.back().get();
}

CMappedParameter* CModemFormatBase::AddMappedParameterFromConfig(CNodeConfigReader* pConfig,
                                                                 const CString& propertyCategory,
                                                                 const CString& name, LONG instance) {
    if (pConfig == nullptr) return nullptr;
    // The presets equal the "not mapped" values, "0" here and -1 for the parameter. For the name
    // "Wind Speed" the properties read are "Wind Speed Sensor" and "Wind Speed Parameter", and
    // both must be usable before an entry is created.
    CString sensorID = "0";
    if (!pConfig->GetStringValue(kDataOutputConfigCategory, propertyCategory, name + " Sensor", &sensorID, instance) ||
        sensorID == "0")
        return nullptr;
    LONG parameter = -1;
    if (!pConfig->GetLongValue(kDataOutputConfigCategory, propertyCategory, name + " Parameter", &parameter,
                               instance) ||
        parameter == -1)
        return nullptr;
    return AddMappedParameter(sensorID, parameter);
}

CMappedParameter* CModemFormatBase::GetMappedParameter(int index) const {
    return index >= 0 && index < GetMappedParameterCount() ? m_MappedParameters[index].get() : nullptr;
}

CMappedParameter* CModemFormatBase::GetSystemParameter(int index) const {
    return index >= 0 && index < GetSystemParameterCount() ? m_SystemParameters[index].get() : nullptr;
}

BOOL CModemFormatBase::GetIncludeSwitch(int which) const {
    return which >= 0 && which < INCLUDE_SWITCH_COUNT ? m_bInclude[which] : FALSE;
}

void CModemFormatBase::SetIncludeSwitch(int which, BOOL on) {
    // Any nonzero value is stored as TRUE, and an unknown switch number is ignored.
    if (which >= 0 && which < INCLUDE_SWITCH_COUNT) m_bInclude[which] = on ? TRUE : FALSE;
}

BOOL CModemFormatBase::LoadLastRecord(int nGroup) {
    // Clearing comes before every exit, so a failed load leaves no values of an earlier record
    // that could be sent as current. The record time and number are not cleared here and keep
    // their last state on failure.
    ClearValues();
    if (m_pStorageClient == nullptr) return FALSE;
    CGroupDataValues record;
    // Zero means success; any other result is treated as a failure.
    if (m_pStorageClient->GetLastRecordValues(nGroup, &record) != 0) {
        m_ErrorLog.LogError("GetDataString(int, CString&)", "Error", "GetLastRecordValues failed");
        return FALSE;
    }
    if (!SetDataValues(&record)) {
        m_ErrorLog.LogError("GetDataString(int, CString&)", "Error", "SetDataValues failed");
        return FALSE;
    }
    return TRUE;
}

BOOL CModemFormatBase::MapTextFormatParameters(CNodeConfigReader* pConfig, const CString& strMethod,
                                               BOOL bWithAlias, const CString& strDataCategory,
                                               const CString& strSystemCategory, BOOL bDeepErrors) {
    // The old mapping goes first, so even a NULL configuration, which returns without a log line,
    // leaves the lists empty.
    ClearMappedParameters();
    auto logError = [&](const CString& text) {
        if (bDeepErrors)
            m_ErrorLog.LogDeepError(strMethod, "Error", text);
        else
            m_ErrorLog.LogError(strMethod, "Error", text);
    };
    if (pConfig == nullptr) return FALSE;
    auto* category = dynamic_cast<CXmlConfigCategory*>(pConfig->GetChildByID(kDataOutputConfigCategory));
    if (category == nullptr) {
        logError("pConfigCategory is NULL");
        return FALSE;
    }
    auto* data = dynamic_cast<CXmlPropertyCategory*>(category->GetChildByDescr(strDataCategory));
    if (data == nullptr) {
        logError("Missing PropertyCategory " + strDataCategory);
        return FALSE;
    }
    // Each instance of the category is one row, and the entries are added in row order. A category
    // without rows is valid and maps nothing.
    for (int i = 0; i < data->GetInstanceCount(); ++i) {
        CString sensor, alias;
        LONG parameter = -1, decimals = -1;
        BOOL ok = pConfig->GetStringValue(kDataOutputConfigCategory, strDataCategory, "Sensor Source", &sensor, i) &&
                  pConfig->GetLongValue(kDataOutputConfigCategory, strDataCategory, "Parameter Source", &parameter, i);
        // The alias columns are read only on request, so a configuration without them does not
        // fail for formats that do not use them.
        if (ok && bWithAlias)
            ok = pConfig->GetStringValue(kDataOutputConfigCategory, strDataCategory, "Alias Name", &alias, i) &&
                 pConfig->GetLongValue(kDataOutputConfigCategory, strDataCategory, "Number of Decimals", &decimals, i);
        if (!ok) {
            logError("Failed to get sensor/parameter source");
            // Rows before the failing one are already mapped; they are removed so that a caller
            // sees either the full mapping or none.
            ClearMappedParameters();
            return FALSE;
        }
        if (bWithAlias)
            AddMappedParameterWithAlias(sensor, parameter, alias, decimals);
        else
            AddMappedParameter(sensor, parameter);
    }
    auto* system = dynamic_cast<CXmlPropertyCategory*>(category->GetChildByDescr(strSystemCategory));
    if (system == nullptr) {
        logError("Missing PropertyCategory " + strSystemCategory);
        // The data parameters are complete at this point, but without the system category the
        // whole mapping counts as failed.
        ClearMappedParameters();
        return FALSE;
    }
    for (int i = 0; i < system->GetInstanceCount(); ++i) {
        CString alias;
        LONG parameter = -1, decimals = -1;
        BOOL ok = pConfig->GetLongValue(kDataOutputConfigCategory, strSystemCategory, "Parameter Source", &parameter, i);
        if (ok && bWithAlias)
            ok = pConfig->GetStringValue(kDataOutputConfigCategory, strSystemCategory, "Alias Name", &alias, i) &&
                 pConfig->GetLongValue(kDataOutputConfigCategory, strSystemCategory, "Number of Decimals", &decimals, i);
        if (!ok) {
            logError("Failed to get system parameter source");
            ClearMappedParameters();
            return FALSE;
        }
        // Without alias columns the entry gets an empty alias and -1 decimals, the presets of this
        // row.
        AddSystemParameter(parameter, alias, decimals);
    }
    return TRUE;
}
