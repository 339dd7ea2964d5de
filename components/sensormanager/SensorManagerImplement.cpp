// Construction, Init with the sensor table, and the single-sensor operations.
#include "components/sensormanager/SensorManagerImplement.h"

#include <new>
#include <utility>

#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "interfaces/ISensorService.h"

const char* const kSensorManagerModuleName = "probehub.dll";

// Init creates and reads the services in this order. When two of them report the same sensor ID,
// the earlier one keeps it, because AddSensorInfo turns the second away.
const char* const kSensorServiceProgIds[5] = {
    "busprobe.SensorService", "lineprobe.SensorService", "pulseprobe.SensorService",
    "voltprobe.SensorService", "switchprobe.SensorService",
};

namespace {

// Copies one sensor's information into another object of the table through its archive form;
// FALSE (the target unchanged) when the form cannot be made or read.
BOOL CopySensorInfo(CXmlSensorInfo& source, CXmlSensorInfo* pTarget) {
    try {
        CArchive out(1024);
        source.Serialize(out);
        // Filling the existing object, rather than putting a new one in its place, keeps its
        // address, so pointers to the table's entry stay good.
        CArchive in(out.GetData(), out.GetLength());
        pTarget->Serialize(in);
    } catch (const CArchiveException&) {
        return FALSE;
    }
    return TRUE;
}

// The format must hold exactly one %s, which takes the text.
CString Fmt(const char* format, const CString& text) {
    CString s;
    s.Format(format, text.GetString());
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

CSensorManagerImplement::CSensorManagerImplement()
    : m_LayoutManager(CString()),
      m_ConfigManager(kSensorManagerModuleName),
      m_StorageManager(kSensorManagerModuleName),
      m_ErrorLog(kSensorManagerModuleName, "CSensorManagerImplement")
{
    // These three events reset themselves: each signal releases one wait. All four start
    // unsignalled.
    m_WorkEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_ThreadEndedEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    m_StopEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Manual reset: once set, it stays set, so later waits on it end at once as well.
    m_ShutdownEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The log is opened here because Init writes to it from its first check on and passes its
    // handle to the managers.
    m_ErrorLog.Open();
    m_bInitialized = FALSE;
    m_PollInterval = 500;
    m_bThreadRunning = FALSE;
    m_bGpsInstalled = FALSE;
    m_bCriticalResetRequested = FALSE;
    m_GpsSensorID.Empty();
}

CSensorManagerImplement::~CSensorManagerImplement()
{
    // The worker uses the services, the records and the clients: it is joined before any of them
    // goes. Its waits are bounded (or end with the shutdown event), so the join always returns.
    StopWorker();
    // Each sensor object was made with a pointer to its service, so the sensors go before the
    // services.
    m_SensorMap.clear();
    m_ServiceComponents.clear();
    m_CollectingGroups.RemoveAll();
    m_GroupsSetup.RemoveAll();
    // The events are closed last, after the join, as the worker may wait on them until it ends.
    for (HANDLE h : {m_WorkEvent, m_ThreadEndedEvent, m_StopEvent, m_ShutdownEvent})
        if (h != nullptr) CloseHandle(h);
}

// ---------------------------------------------------------------------------------------------
// Init

LONG CSensorManagerImplement::Init()
{
    const char* kMethod = "Init()";
    if (m_bInitialized) {
        m_ErrorLog.LogDeepError(kMethod, "Logical", "Allready initialized, re-inti is not allowed");
        return RESULT_REINIT_NOT_ALLOWED;
    }
    // Set before the work begins, so a start that failed halfway also counts: a second Init on the
    // same object gets RESULT_REINIT_NOT_ALLOWED.
    m_bInitialized = TRUE;
    m_ServiceComponents.clear();

    if (!m_MSPDriver.Open()) {
        m_ErrorLog.LogDeepError(kMethod, "Driver error", "Failed to create MSP Driver");
        return RESULT_COM_CREATE_FAILED;
    }
    if (!m_KIPDriver.Open()) {
        m_ErrorLog.LogDeepError(kMethod, "Driver error", "Failed to create KernelIOProxy Driver");
        return RESULT_COM_CREATE_FAILED;
    }
    if (!m_LayoutManager.Create(TRUE, m_ErrorLog.GetHandle())) {
        m_ErrorLog.LogDeepError(kMethod, "COM error", "Failed to create LayoutManager");
        return RESULT_COM_CREATE_FAILED;
    }
    CString productNumber, serialNumber, productName;
    if (m_LayoutManager.GetInstrumentIdentification(productNumber, serialNumber, productName) != RESULT_OK) {
        m_ErrorLog.LogDeepError(kMethod, "COM error", "GetInstrumentIdentification failed");
        return RESULT_COM_CALL_ERROR;
    }
    // Product number 7771 and serial number 100200 give "7771-100200".
    m_InstrumentIdentification.Format("%s-%s", productNumber.GetString(), serialNumber.GetString());
    BOOL bGpsInstalled = FALSE;
    if (m_LayoutManager.IsGPSInstalled(&bGpsInstalled) != RESULT_OK) {
        m_ErrorLog.LogDeepError(kMethod, "COM error", "IsGPSInstalled failed");
        return RESULT_COM_CALL_ERROR;
    }
    m_bGpsInstalled = bGpsInstalled;

    // From here on result keeps a failure that does not end the start. A later failure overwrites
    // an earlier one, so the caller gets the last code, while the log holds a line for the
    // individual failures.
    LONG result = RESULT_OK;
    if (!m_ConfigManager.Create(TRUE, m_ErrorLog.GetHandle())) return RESULT_COM_CREATE_FAILED;
    if (!m_StorageManager.Create(TRUE, m_ErrorLog.GetHandle())) return RESULT_COM_CREATE_FAILED;

    if (m_ConfigManager.m_pInterface == nullptr || !m_PlatformConfig.Create(m_ConfigManager)) {
        m_ErrorLog.LogDeepError(kMethod, "COM Error", "Failed to create PlatformConfig");
        result = RESULT_COM_CREATE_FAILED;
    }
    CString instrumentID;
    if (m_LayoutManager.GetInstrumentID(instrumentID) != RESULT_OK) {
        m_ErrorLog.LogDeepError(kMethod, "COM Error", "GetInstrumentID failed");
        result = RESULT_COM_CREATE_FAILED;
    } else {
        // The platform configuration works on the node named after this instrument. Without an ID
        // its node ID is left as it was and the start goes on.
        m_PlatformConfig.m_strNodeID = instrumentID;
    }

    // A service that cannot be created is left out and the next one is tried, so the sensors of
    // the remaining services stay usable.
    for (const char* progId : kSensorServiceProgIds)
        if (!CreateServiceComponent(progId)) result = RESULT_COM_CREATE_FAILED;

    // A service that fails its own start does not stop the others: its code is kept and returned
    // at the end, and the sensors it does report are taken.
    for (const auto& service : m_ServiceComponents) {
        const LONG code = ReadServiceSensors(service.get());
        if (code != RESULT_OK) result = code;
    }

    // A list that cannot be read is no reason to stop. On a first start without a file the list
    // stays empty, MergeSensorList then adds every sensor in the table as new, and SetupGroups
    // places those the map does not list in group 0 or with their dependency.
    if (!m_SensorList.LoadFileSensorList(CSensorList::kDefaultPath))
        m_ErrorLog.LogError(kMethod, "Error", "LoadSensorList failed");
    // Must stand between the reading of the services and SetupGroups: it compares the list with
    // the sensor table, and the changed flags it leaves steer the placing.
    MergeSensorList();

    // This code replaces any failure kept in result, and the worker is not started.
    if (!SetupGroups()) return SENSORMANAGER_GROUPS_SETUP_FAILED;

    StartWorker();
    return result;
}

BOOL CSensorManagerImplement::CreateServiceComponent(const CString& strProgID)
{
    // The nothrow form gives NULL instead of an exception, so running out of memory here is logged
    // and answered with FALSE.
    auto* pService = new (std::nothrow) CSensorServiceComponent(kSensorManagerModuleName);
    if (pService == nullptr) {
        m_ErrorLog.LogError("CreateServiceComponent(CString)", "NULL argument", "pServiceComponent is NULL");
        return FALSE;
    }
    // Owned from here on, so a failed CreateInstance destroys the component. It joins
    // m_ServiceComponents only after it was created, so the loop in Init finds usable services
    // there.
    std::unique_ptr<CSensorServiceComponent> service(pService);
    if (!service->CreateInstance(strProgID, IID_ISensorService, FALSE)) {
        // The wrapper writes no line of its own here: a service that is not installed (a missing
        // ProgID) or fails to start is named in the manager's log.
        m_ErrorLog.LogDeepError("CreateServiceComponent(CString)", "COM create", Fmt("Create %s failed", strProgID));
        return FALSE;
    }
    m_ServiceComponents.push_back(std::move(service));
    return TRUE;
}

// Takes over the sensors of one service and returns the last failure met. A failed Init of the
// service is noted, but its sensors are still asked for; without a sensor count there is nothing
// to read, so that code is returned at once. A sensor whose information cannot be read is skipped
// and sets the result, while a repeated ID is skipped with a log line only.
LONG CSensorManagerImplement::ReadServiceSensors(CSensorServiceComponent* pService)
{
    const char* kMethod = "Init()";
    if (pService == nullptr) return RESULT_NULL_ARGUMENT;
    LONG result = RESULT_OK;
    CString text;
    const LONG initCode = pService->Init();
    if (initCode != RESULT_OK) {
        text.Format("Sensor service Init() returned code %d", static_cast<int>(initCode));
        m_ErrorLog.LogDeepError(kMethod, "Error", text);
        result = initCode;
    }
    LONG count = 0;
    const LONG countCode = pService->GetNumberOfSensors(&count);
    if (countCode != RESULT_OK) {
        text.Format("Sensor service GetNumberOfSensors() returned code %d", static_cast<int>(countCode));
        m_ErrorLog.LogDeepError(kMethod, "Error", text);
        return countCode;
    }

    for (LONG i = 0; i < count; ++i) {
        auto sensor = std::make_unique<CServiceSensor>(pService, i);
        auto info = std::make_unique<CXmlSensorInfo>();
        if (sensor->GetSensorInfoObject(info.get()) != RESULT_OK) {
            result = SENSORMANAGER_SENSOR_INFO_FAILED;
            continue;
        }
        // Copied now, because info is empty after the release below and the ID is still needed for
        // the map, the log and the dependency.
        const CString sensorID = info->GetID();
        // A negative index means the ID is taken. Both objects are then freed by their owners, and
        // as the map is filled only afterwards, the sensor reported first keeps its place.
        if (AddSensorInfo(info.get()) < 0) {
            m_ErrorLog.LogError(kMethod, "Error", Fmt("Fail to add sensor, ID %s allready exist", sensorID));
            continue;
        }
        info.release();  // the document owns it now
        // The plain pointer is taken before the move, which leaves sensor empty; the map owns the
        // object afterwards.
        CServiceSensor* pSensor = sensor.get();
        m_SensorMap[sensorID] = std::move(sensor);

        CString dependencyID, description;
        if (pSensor->GetDependencyID(dependencyID, description) != RESULT_OK)
            m_ErrorLog.LogError(kMethod, "COM call", Fmt("GetDependencyID failed sensor %s", sensorID));
        // An empty ID or "0" stands for no dependency. Two sensors that both report "7" end up in
        // one dependency object, and AddSensorToGroupSetup later keeps them in one group.
        if (!dependencyID.IsEmpty() && dependencyID != "0") {
            CXmlSensorDependency* pDependency = GetSensorDependencies().FindSensorDependency(dependencyID);
            if (pDependency == nullptr) {
                auto created = std::make_unique<CXmlSensorDependency>(dependencyID, description);
                // Ownership is given up only when the table accepted the object. Otherwise created
                // frees it and the sensor is treated as having no dependency.
                if (GetSensorDependencies().AddSensorDependency(created.get()) >= 0) pDependency = created.release();
            }
            if (pDependency != nullptr) pDependency->GetSensors().AddSensorID(sensorID);
        }
    }
    return result;
}

// Brings the loaded list in line with the sensors found at this start. If the file holds A and B
// and the services report B and C, A becomes absent, B is left alone and C is appended. Entries
// are not removed, so a sensor that comes back still has its first-seen time and its group index.
void CSensorManagerImplement::MergeSensorList()
{
    const char* kMethod = "Init()";
    for (int i = 0; i < m_SensorList.GetCount(); ++i) {
        CSensorListEntry* pEntry = m_SensorList.GetAt(i);
        if (pEntry == nullptr) continue;
        const BOOL inTable = FindSensorInfo(pEntry->GetSensorID()) != nullptr;
        // SetPresent is called only on a difference. An entry that stays as it was keeps the
        // cleared flag from loading, and SetupGroups places it in its first pass.
        if (pEntry->IsPresent() && !inTable) {
            m_ErrorLog.LogWarning(kMethod, "Info", Fmt("Sensor %s is missing from system", pEntry->GetSensorID()));
            pEntry->SetPresent(FALSE);
        } else if (!pEntry->IsPresent() && inTable) {
            m_ErrorLog.LogInfo(kMethod, "Info", Fmt("Adding missing sensor %s to system", pEntry->GetSensorID()));
            pEntry->SetPresent(TRUE);
        }
    }
    for (int i = 0; i < GetSensorInfoCount(); ++i) {
        CXmlSensorInfo* pInfo = GetSensorInfo(i);
        if (pInfo == nullptr || m_SensorList.Lookup(pInfo->GetID()) != nullptr) continue;
        m_ErrorLog.LogInfo(kMethod, "Info", Fmt("Adding new sensor %s to system", pInfo->GetID()));
        // The list takes ownership. The Lookup above has made sure that the ID is new, so the
        // entry is appended, flagged as changed by its constructor.
        m_SensorList.Add(new CSensorListEntry(pInfo));
    }
}

// ---------------------------------------------------------------------------------------------
// Single sensors

CServiceSensor* CSensorManagerImplement::LookupServiceSensor(const CString& strSensorID) const
{
    auto it = m_SensorMap.find(strSensorID);
    return it == m_SensorMap.end() ? nullptr : it->second.get();
}

// Walks the collecting records and the group setups side by side, as SetupGroups fills both in the
// same order. A gap in either table is logged and skipped, so it does not count as an active
// group.
BOOL CSensorManagerImplement::IsSensorInActiveGroup(const CString& strSensorID)
{
    const char* kMethod = "IsSensorInActiveGroup(CString)";
    for (int i = 0; i < m_CollectingGroups.GetCount(); ++i) {
        CCollectingGroupDataValues* pGroupValues = m_CollectingGroups.GetAt(i);
        if (pGroupValues == nullptr) {
            m_ErrorLog.LogError(kMethod, "NULL argument", "pGroupValues is NULL");
            continue;
        }
        if (!pGroupValues->IsActive()) continue;
        CRecorderGroupSetup* pGroupSetup = m_GroupsSetup.GetAt(i);
        if (pGroupSetup == nullptr) {
            m_ErrorLog.LogError(kMethod, "NULL argument", "pGroupSetup is NULL");
            continue;
        }
        if (pGroupSetup->HasSensor(strSensorID)) return TRUE;
    }
    return FALSE;
}

// Shared guard of the single-sensor calls: it keeps them away from a sensor that a running group
// is measuring. Callers test the answer directly in an if, which relies on RESULT_OK being 0.
LONG CSensorManagerImplement::RefuseSensorInActiveGroup(const char* szMethod, const CString& strSensorID)
{
    if (!IsSensorInActiveGroup(strSensorID)) return RESULT_OK;
    m_ErrorLog.LogDeepError(szMethod, "Logical", Fmt("Access denied, sensor %s is in active group", strSensorID));
    return SENSORMANAGER_SENSOR_IN_ACTIVE_GROUP;
}

// Lets the sensor refresh itself, reads its information anew and copies it over the table's entry.
// The active-group check comes before the tests for NULL, so its code wins when both apply.
LONG CSensorManagerImplement::RefreshSensor(const CString& strSensorID)
{
    const char* kMethod = "RefreshSensor(BSTR&)";
    CServiceSensor* pSensor = LookupServiceSensor(strSensorID);
    CXmlSensorInfo* pXmlSensorInfo = FindSensorInfo(strSensorID);
    if (const LONG refused = RefuseSensorInActiveGroup(kMethod, strSensorID)) return refused;
    if (pSensor == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", Fmt("pSensor is NULL (sensor %s)", strSensorID));
        return SENSORMANAGER_SENSOR_UNKNOWN;
    }
    if (pXmlSensorInfo == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", Fmt("pXmlSensorInfo is NULL (sensor %s)", strSensorID));
        return SENSORMANAGER_SENSOR_UNKNOWN;
    }
    if (pSensor->RefreshSensor() != RESULT_OK) return SENSORMANAGER_REFRESH_FAILED;
    // Read into a separate object first: a failed answer leaves the old information in the table.
    // The sensor keeps its ID (the table is keyed by it).
    CXmlSensorInfo refreshed;
    if (pSensor->GetSensorInfoObject(&refreshed) != RESULT_OK) return SENSORMANAGER_SENSOR_INFO_FAILED;
    if (refreshed.GetID() != strSensorID) return SENSORMANAGER_SENSOR_INFO_FAILED;
    // Taken only now, so the slow exchange with the sensor runs without the table lock. It is held
    // until the return and covers the whole copy.
    CSingleLock table(&m_SensorTableLock, TRUE);
    if (!CopySensorInfo(refreshed, pXmlSensorInfo)) return SENSORMANAGER_SENSOR_INFO_FAILED;
    return RESULT_OK;
}

LONG CSensorManagerImplement::GetSensorInformationObject(VARIANT* pvSensorInformation)
{
    if (pvSensorInformation == nullptr) return RESULT_NULL_ARGUMENT;
    // VariantInit marks the VARIANT empty without freeing what it held, so the caller must hand in
    // one that owns nothing.
    VariantInit(pvSensorInformation);
    // This object is itself the sensor document by inheritance. The pointer to the base type makes
    // StoreVARClass work on the document and not on the whole manager.
    CXmlSensorInformation* pDocument = this;
    return StoreVARClass(pDocument, pvSensorInformation) ? RESULT_OK : RESULT_VARCLASS_ERROR;
}

LONG CSensorManagerImplement::GetGroupsSetupObject(VARIANT* pvGroupsSetup)
{
    if (pvGroupsSetup == nullptr) return RESULT_NULL_ARGUMENT;
    VariantInit(pvGroupsSetup);
    // Hands out the group table as the last SetupGroups left it, limits and moved sensors
    // included.
    return StoreVARClass(&m_GroupsSetup, pvGroupsSetup) ? RESULT_OK : RESULT_VARCLASS_ERROR;
}

// The checks run in a fixed order that decides the code when several fail: unreadable time, then
// active group, then unknown sensor. An unknown ID with a bad time therefore gives
// RESULT_VARCLASS_ERROR. Past the checks, the sensor's own code is returned as it is.
LONG CSensorManagerImplement::RequestSensorMeasurements(const CString& strSensorID, VARIANT* pvAtTime)
{
    const char* kMethod = "RequestSensorMeasurements(BSTR&, VARIANT*)";
    CServiceSensor* pSensor = LookupServiceSensor(strSensorID);
    CSystemTime atTime;
    if (!RetrieveVARClass(&atTime, pvAtTime)) return RESULT_VARCLASS_ERROR;
    if (const LONG refused = RefuseSensorInActiveGroup(kMethod, strSensorID)) return refused;
    if (pSensor == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pSensor is NULL");
        return SENSORMANAGER_SENSOR_UNKNOWN;
    }
    return pSensor->RequestMeasurements(atTime);
}

// Checks in the same order as RequestSensorMeasurements. Only a code comes back here; measured
// values are handed out by WaitForMeasuredSensor.
LONG CSensorManagerImplement::GetMeasuredSensorAsync(const CString& strSensorID, VARIANT* pvAtTime)
{
    const char* kMethod = "GetMeasuredSensorAsync(BSTR&, long)";
    CServiceSensor* pSensor = LookupServiceSensor(strSensorID);
    CSystemTime atTime;
    if (!RetrieveVARClass(&atTime, pvAtTime)) return RESULT_VARCLASS_ERROR;
    if (const LONG refused = RefuseSensorInActiveGroup(kMethod, strSensorID)) return refused;
    if (pSensor == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pSensor is NULL");
        return SENSORMANAGER_SENSOR_UNKNOWN;
    }
    return pSensor->GetMeasuredParametersAsync(atTime);
}

LONG CSensorManagerImplement::WaitForMeasuredSensor(const CString& strSensorID, VARIANT* pvDataObject)
{
    const char* kMethod = "WaitForMeasuredSensor(BSTR&, VARIANT*)";
    CServiceSensor* pSensor = LookupServiceSensor(strSensorID);
    CSensorDataValues values;
    if (pvDataObject == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pvDataObject is NULL");
        return RESULT_NULL_ARGUMENT;
    }
    // Emptied before the checks that follow, so a refused call leaves the caller an empty VARIANT
    // and not an uninitialised one.
    VariantInit(pvDataObject);
    if (const LONG refused = RefuseSensorInActiveGroup(kMethod, strSensorID)) return refused;
    if (pSensor == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pSensor is NULL");
        return SENSORMANAGER_SENSOR_UNKNOWN;
    }
    const LONG code = pSensor->WaitForMeasuredParameters(&values);
    // Values are stored only after RESULT_OK. Any other code from the sensor goes back unchanged,
    // with the VARIANT still empty.
    if (code == RESULT_OK && !StoreVARClass(&values, pvDataObject)) return RESULT_VARCLASS_ERROR;
    return code;
}

LONG CSensorManagerImplement::CancelSensorMeasurement(const CString& strSensorID)
{
    const char* kMethod = "CancelSensorMeasurement(BSTR&)";
    // Without this check a single caller could cancel a measurement that a recording group is
    // waiting for.
    if (const LONG refused = RefuseSensorInActiveGroup(kMethod, strSensorID)) return refused;
    CServiceSensor* pSensor = LookupServiceSensor(strSensorID);
    if (pSensor == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pSensor is NULL");
        return SENSORMANAGER_SENSOR_UNKNOWN;
    }
    return pSensor->CancelMeasurements();
}
