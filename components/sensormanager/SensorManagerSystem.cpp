// The system parameters of a group record (supply voltage, processor load, memory, board
// temperature, GPS position), the GPS data delivered by the modem manager, the critical-reset
// request, the component status and the recovery after sleep.
#include <cstring>

#include "common/ComponentStatus.h"
#include "common/ResultCodes.h"
#include "common/TextConversions.h"
#include "common/VarClass.h"
#include "components/sensormanager/SensorManagerImplement.h"
#include "platform/files/files.h"
#include "xmlmodel/XmlDataParameters.h"

// Builds the system part of a group record and answers the manager-wide requests that involve its
// service components. DeclareSystemParameters describes IDs 0 to 8 to the recorder's data object,
// and CollectSystemParameters later fills the same IDs. A position arrives either through
// DeliverGPSData, which parks it in m_GpsData until a record takes it, or from a GPS sensor in the
// group, whose values CopyGpsSensorPosition copies into system parameters that must already be
// set. m_GpsLock guards the parked reading and the GPS sensor's ID. Status and wake-up requests
// walk m_ServiceComponents, while the critical reset signals a named event and falls back to the
// watchdog.
const char* const kCriticalResetEventName = "__EvDoCriticalReset__";

namespace {

// The system parameters of a record, in ID order.
struct SystemParameterDef {
    LONG id;
    const char* name;
    const char* type;
    const char* unit;
    const char* format;
    const char* min;
    const char* max;
};

// The position in this table must equal the ID, because DeclareSystemParameters indexes it with 0
// to 6 and with the latitude and longitude IDs. A new row in the middle would shift the
// declarations away from the IDs that CollectSystemParameters writes.
const SystemParameterDef kSystemParameters[] = {
    {0, "Input Voltage", "VT_R4", "V", "%.1f", "0", "30"},
    {1, "Input Voltage Avg", "VT_R4", "V", "%.1f", "0", "30"},
    {2, "Input Voltage Min", "VT_R4", "V", "%.1f", "0", "30"},
    {3, "Input Voltage Max", "VT_R4", "V", "%.1f", "0", "30"},
    {4, "CPU Core Active", "VT_R4", "%", "", "0", "100"},
    {5, "Memory Used", "VT_I4", "Bytes", "", "0", "32000000"},
    {6, "Internal Temperature", "VT_R4", "DegC", "%.1f", "-40", "60"},
    {7, "GPS Latitude", "VT_R8", "Deg", "", "-90", "90"},
    {8, "GPS Longitude", "VT_R8", "Deg", "", "-180", "180"},
};

enum : LONG { kParamLatitude = 7, kParamLongitude = 8 };

// Byte offsets of the float values in the system-monitor block of "MSP1:", by parameter ID.
constexpr size_t kMonitorOffsets[5] = {64, 76, 68, 72, 144};

// The value status of a GPS coordinate from the delivered reading's status.
BYTE GpsValueStatus(LONG gpsStatus) {
    if (gpsStatus == CGPSData::STATUS_VALID) return 0;
    if (gpsStatus == CGPSData::STATUS_NO_FIX) return 84;  // "Warning, not ready"
    return 68;                                             // "Error, not valid"
}

// A negative result from AddParameter means the point was not taken over, so it is deleted here;
// otherwise it is left to the parameter list.
void AddDeclaration(CXmlData* pData, const SystemParameterDef& def) {
    auto* pPoint = new CXmlPoint(def.id, def.name, def.type, def.unit, def.format, def.min, def.max, FALSE);
    if (pData->GetSystemData().GetParameters().AddParameter(pPoint) < 0) delete pPoint;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// System parameters and GPS

LONG CSensorManagerImplement::DeliverGPSData(VARIANT* pvGPSData)
{
    // The lock is held while the object is unpacked, so a record being collected cannot pick up a
    // half-written reading.
    CSingleLock gps(&m_GpsLock, TRUE);
    return RetrieveVARClass(&m_GpsData, pvGPSData) ? RESULT_OK : RESULT_VARCLASS_ERROR;
}

BOOL CSensorManagerImplement::DeclareSystemParameters(CXmlData* pData)
{
    if (pData == nullptr) return FALSE;
    for (int i = 0; i <= 6; ++i) AddDeclaration(pData, kSystemParameters[i]);
    // The return value is not needed: the lookup leaves its result in m_GpsSensorID, which is
    // tested next.
    LookupGpsSensor();
    BOOL bGpsSensor = FALSE;
    {
        CSingleLock gps(&m_GpsLock, TRUE);
        bGpsSensor = !m_GpsSensorID.IsEmpty();
    }
    // Either source is enough. With an installed receiver CollectSystemParameters writes the two
    // coordinates; with just a GPS sensor they come from CopyGpsSensorPosition.
    if (m_bGpsInstalled || bGpsSensor) {
        AddDeclaration(pData, kSystemParameters[kParamLatitude]);
        AddDeclaration(pData, kSystemParameters[kParamLongitude]);
    }
    return TRUE;
}

// Returns TRUE only when the layout manager supplies an ID for the configured source. A failed
// load, a negative source and an empty ID all give FALSE, and of these just the failed load is
// logged here.
BOOL CSensorManagerImplement::LookupGpsSensor()
{
    if (!m_PlatformConfig.Load()) {
        m_ErrorLog.LogError("CSensorManagerImplement::LookupGpsSensor()", "COM call", "Failed to load Platform config");
        return FALSE;
    }
    const LONG source = m_PlatformConfig.m_lGPSSource;
    if (source < 0) return FALSE;
    CString sensorID, sensorName;
    {
        // The worker reads the ID at delivery.
        CSingleLock gps(&m_GpsLock, TRUE);
        m_GpsSensorID.Empty();
    }
    // The call to the layout manager runs on local strings without the lock, so GPS deliveries and
    // record collection are not held up by it. Until the new ID is stored, CopyGpsSensorPosition
    // sees an empty ID and copies nothing.
    m_LayoutManager.GetSelGpsSensor(source, sensorID, sensorName);
    CSingleLock gps(&m_GpsLock, TRUE);
    m_GpsSensorID = sensorID;
    return m_GpsSensorID.IsEmpty() ? FALSE : TRUE;
}

BOOL CSensorManagerImplement::CollectSystemParameters(CGroupDataValues* pGroupValues)
{
    if (pGroupValues == nullptr) return FALSE;
    double temperature = 0.0;
    if (!m_KIPDriver.GetTemperature(&temperature)) temperature = 0.0;
    MEMORYSTATUS memory;
    std::memset(&memory, 0, sizeof(memory));
    memory.dwLength = sizeof(memory);
    GlobalMemoryStatus(&memory);
    // The comparison keeps the unsigned subtraction from wrapping round to a huge value if more
    // memory is reported available than present.
    const DWORD memoryUsed = memory.dwTotalPhys >= memory.dwAvailPhys ? memory.dwTotalPhys - memory.dwAvailPhys : 0;

    auto* pValues = new CSensorDataValues();
    BYTE monitor[kSystemMonitorBytes] = {};
    // When the monitor block cannot be read, IDs 0 to 4 are left out of the record, and the
    // monitor is not reset.
    if (m_MSPDriver.GetSystemMonitorData(monitor)) {
        for (LONG id = 0; id <= 4; ++id) {
            float value = 0.0f;
            // The float is copied bytewise because the buffer is a plain byte array with no
            // alignment promise. ID 1, for example, takes bytes 76 to 79, and ID 4 ends at byte
            // 147, so the block must hold at least 148 bytes.
            std::memcpy(&value, monitor + kMonitorOffsets[id], sizeof(value));
            pValues->SetParameterFloat(value, id, 0, 0.0);
        }
        m_MSPDriver.ResetSystemMonitor();
    }
    // The parameter is a signed 32-bit value, so larger amounts are capped: 3000000000 bytes would
    // be stored as 2147483647 instead of turning negative.
    pValues->SetParameterLong(static_cast<LONG>(memoryUsed > 0x7FFFFFFFu ? 0x7FFFFFFFu : memoryUsed), 5, 0, 0.0);
    pValues->SetParameterFloat(static_cast<float>(temperature), 6, 0, 0.0);
    {
        CSingleLock gps(&m_GpsLock, TRUE);
        if (m_bGpsInstalled) {
            // Status and coordinates are read under one lock, so they belong to the same delivery.
            const BYTE status = GpsValueStatus(m_GpsData.GetStatus());
            pValues->SetParameterDouble(m_GpsData.GetLatitude(), kParamLatitude, status, 0.0);
            pValues->SetParameterDouble(m_GpsData.GetLongitude(), kParamLongitude, status, 0.0);
            // A delivered reading reaches one record only.
            m_GpsData.Reset();
        }
    }
    pGroupValues->SetSystemParameters(pValues);
    return TRUE;
}

// FALSE means there is no GPS sensor or no group to work on. TRUE does not promise a copy: it is
// also returned when the sensor has no values in this group or lacks a coordinate.
BOOL CSensorManagerImplement::CopyGpsSensorPosition(CGroupDataValues* pGroupValues)
{
    CString sensorID;
    {
        CSingleLock gps(&m_GpsLock, TRUE);
        sensorID = m_GpsSensorID;
    }
    if (pGroupValues == nullptr || sensorID.IsEmpty()) return FALSE;
    CXmlSensorInfo* pInfo = FindSensorInfo(sensorID);
    CSensorDataValues* pValues = pGroupValues->Lookup(sensorID);
    if (pInfo == nullptr || pValues == nullptr) return TRUE;

    BOOL bLongitude = FALSE, bLatitude = FALSE;
    double longitude = 0.0, latitude = 0.0;
    BYTE longitudeStatus = 0, latitudeStatus = 0;
    CXmlParameters& parameters = pInfo->GetParameters();
    for (int i = 0; i < parameters.GetParameterCount(); ++i) {
        CXmlParameter* pParameter = parameters.GetParameter(i);
        if (pParameter == nullptr) continue;
        CParameterValue* pValue = pValues->LookupParameter(pParameter->GetID());
        if (pValue == nullptr) continue;
        double number = 0.0;
        // The coordinates are recognised by their exact description, since their parameter IDs are
        // the sensor's own and differ from the system IDs 7 and 8.
        if (pParameter->GetDescr() == "GPS Longitude") {
            // Going through text lets one conversion serve whatever variant type the sensor used.
            if (!StringToDouble(CParameterValue::VariantToString(pValue->GetValue()), &number)) number = 0.0;
            longitude = number;
            longitudeStatus = pValue->GetStatusCode();
            bLongitude = TRUE;
        } else if (pParameter->GetDescr() == "GPS Latitude") {
            if (!StringToDouble(CParameterValue::VariantToString(pValue->GetValue()), &number)) number = 0.0;
            latitude = number;
            latitudeStatus = pValue->GetStatusCode();
            bLatitude = TRUE;
        }
    }
    CSensorDataValues* pSystem = pGroupValues->GetSystemParameters();
    // Both coordinates must have been found, so a position is not put together from two sources.
    if (bLongitude && bLatitude && pSystem != nullptr) {
        pSystem->SetParameterDouble(latitude, kParamLatitude, latitudeStatus, 0.0);
        pSystem->SetParameterDouble(longitude, kParamLongitude, longitudeStatus, 0.0);
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Critical reset, status, sleep

void CSensorManagerImplement::RequestReset()
{
    const char* kMethod = "RequestReset()";
    m_ErrorLog.LogInfo(kMethod, "Info", "Do critical reset");
    // An auto-reset event that starts unsignalled. Under this name CreateEvent opens the existing
    // object if another process has already made it, so SetEvent reaches a waiter there.
    HANDLE hEvent = CreateEvent(nullptr, FALSE, FALSE, kCriticalResetEventName);
    if (hEvent != nullptr) SetEvent(hEvent);
    // The wait ends early only when the component is being destroyed.
    const BOOL bShutdown = WaitForShutdown(kCriticalResetWaitMs);
    // The handle stays open during the wait because a named event vanishes with its last handle.
    if (hEvent != nullptr) CloseHandle(hEvent);
    if (bShutdown) return;
    m_ErrorLog.LogError(kMethod, "Error", "Do critical reset timeout");

    if (!m_KIPDriver.EnableWatchDog(TRUE)) {
        m_ErrorLog.LogError(kMethod, "Error", "Enable watchdog failed");
        return;
    }
    m_ErrorLog.LogError(kMethod, "Error", "Forcing watchdog");
    m_KIPDriver.SetWatchDogTime(2);
    // The watchdog resets the board; the thread is held until then (or until the component goes).
    WaitForSingleObject(m_ShutdownEvent, INFINITE);
}

LONG CSensorManagerImplement::GetComponentStatus(VARIANT* pvComponentStatus, BOOL bManagerIdle)
{
    CString name = "Sensor Manager";
    BOOL bOK = FALSE;
    BOOL bCandidate = FALSE;
    CSystemTime time = CSystemTime::GetDefaultTime();

    // While the manager is busy or a group still waits for sensors, the services are not asked and
    // the result stays not OK, with value 0 and the default time.
    if (bManagerIdle && !m_CollectingGroups.AnyHasPendingSensors()) {
        bOK = TRUE;
        for (const auto& service : m_ServiceComponents) {
            CComComponentStatus status;
            if (service->GetComponentStatus(&status) != RESULT_OK) continue;
            if (status.GetStatus() == 0) {
                // One service with status 0 decides the whole result, so the loop stops and its
                // name goes into the reported one.
                bOK = FALSE;
                name = CString("Sensor Manager (") + status.GetName() + ")";
                break;
            }
            if (status.GetValue() != 0) {
                // The first service with a non-zero value supplies time and name; later ones
                // replace both only when DiffMs against the time held so far is negative.
                if (!bCandidate || status.GetTime().DiffMs(time) < 0) {
                    time.SetTime(status.GetTime());
                    name.Format("Sensor Manager(%s)", status.GetName().GetString());
                }
                bCandidate = TRUE;
            }
        }
    }
    // The value is 1 only when no answering service had status 0 and at least one had a non-zero
    // value.
    const LONG value = bOK && bCandidate ? 1 : 0;
    CComComponentStatus result(name, bOK, value, time);
    if (pvComponentStatus == nullptr || !StoreVARClass(&result, pvComponentStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus((VARIANT*)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

LONG CSensorManagerImplement::RecoverFromSleep()
{
    const char* kMethod = "RecoverFromSleep()";
    LONG result = RESULT_OK;
    // A failing service does not stop the loop, so the others still get their chance to recover;
    // the failure is kept in the result.
    for (const auto& service : m_ServiceComponents) {
        CComComponentStatus status;
        if (service->GetComponentStatus(&status) != RESULT_OK) {
            m_ErrorLog.LogDeepError(kMethod, "COM Call error", "GetComponentStatus failed");
            result = RESULT_COM_CALL_ERROR;
            continue;
        }
        // Services that report value 0 are not asked to recover.
        if (status.GetValue() != 0 && service->RecoverFromSleep() != RESULT_OK) {
            m_ErrorLog.LogDeepError(kMethod, "COM Call error", "RecoverFromSleep failed");
            result = RESULT_COM_CALL_ERROR;
        }
    }
    return result;
}
