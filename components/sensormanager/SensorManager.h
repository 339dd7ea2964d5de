// CSensorManager: the COM object of the sensor manager (coclass SensorManager, interface
// ISensorManager), registered free-threaded under "probehub.SensorManager" and
// "probehub.SensorManager.1".
//
// Every method answers S_OK and puts its result code into plReturCode when that is not NULL. The
// methods are serialised by the manager lock, an unnamed mutex: each waits for it up to 60000 ms
// (-5 when it does not get it), then checks its pointer argument (-2), then lets the implement
// object do the work. GetComponentStatus checks its pointer first and only probes the lock for
// 1 ms; DeliverGPSData never takes it (the GPS lock serialises it instead).
#pragma once

#include "components/sensormanager/SensorManagerImplement.h"
#include "interfaces/ISensorManager.h"
#include "platform/runtime/comserver.h"

// The type library of the component.
inline constexpr GUID LIBID_PROBEHUBLib = platform::GuidLiteral("{DCED7DD6-AC5E-4335-A653-F72C88ED3712}");

enum : DWORD {
    SENSORMANAGER_LOCK_TIMEOUT_MS = 60000,
    SENSORMANAGER_STATUS_PROBE_MS = 1,
};

class CSensorManager : public platform::IDispatchImpl<ISensorManager>,
                       public ISupportErrorInfo,
                       public platform::ComObjectRootBase {
public:
    CSensorManager();
    ~CSensorManager();
    CSensorManager(const CSensorManager&) = delete;
    CSensorManager& operator=(const CSensorManager&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CSensorManager)
    KELP_INTERFACE_ENTRY(ISensorManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ISensorManager)
    KELP_INTERFACE_ENTRY(ISupportErrorInfo)
    KELP_END_INTERFACE_MAP()

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT Init(LONG* plReturCode) override;
    HRESULT RefreshConfig(LONG* plReturCode) override;
    HRESULT RefreshSensor(BSTR bstrSensorId, LONG* plReturCode) override;
    HRESULT GetSensorInformationObject(VARIANT* pvSensorInformation, LONG* plReturCode) override;
    HRESULT GetGroupsSetupObject(VARIANT* pvGroupsSetup, LONG* plReturCode) override;
    HRESULT RequestSensorMeasurements(BSTR bstrSensorId, VARIANT* pvAtTime, LONG* plReturCode) override;
    HRESULT GetMeasuredSensorAsync(BSTR bstrSensorId, VARIANT* pvAtTime, LONG* plReturCode) override;
    HRESULT WaitForMeasuredSensor(BSTR bstrSensorId, VARIANT* pvDataObject, LONG* plReturCode) override;
    HRESULT CancelSensorMeasurement(BSTR bstrSensorId, LONG* plReturCode) override;
    HRESULT StartRecordingSession(LONG lGroupIndex, FLOAT fSpecifiedInterval, VARIANT* pvAtTime,
                                  VARIANT_BOOL vbAbortOnSDError, LONG* plReturCode) override;
    HRESULT CollectMeasuredData(LONG lGroupIndex, VARIANT* pvAtTime, LONG* plReturCode) override;
    HRESULT EndRecordingSession(LONG lGroupIndex, LONG* plReturCode) override;
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override;
    HRESULT RecoverFromSleep(LONG* plReturCode) override;
    HRESULT DeliverGPSData(VARIANT* pvGPSData, LONG* plReturCode) override;

    // The implementation (tests and benchmarks reach the worker and the tables through it).
    CSensorManagerImplement& GetImplement() { return m_Implement; }

private:
    HANDLE m_ManagerLock = nullptr;
    CSensorManagerImplement m_Implement;
};
