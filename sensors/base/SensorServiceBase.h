// CSensorServiceBase: the service object of every sensor service. It owns the table of sensor
// objects (index = the lIndex of ISensorService) and forwards each per-sensor operation to the
// sensor at that index; an index outside the table gives -113 with the deep error "pSensor is
// NULL". Services derive from it and build their sensors in Init.
#pragma once

#include <memory>
#include <vector>

#include "common/ErrorLog.h"
#include "platform/runtime/oleauto.h"
#include "sensors/base/InternalProcSensor.h"

class CConfigManagerClient;
class CLayoutManagerClient;

class CSensorServiceBase {
public:
    explicit CSensorServiceBase(const CString& strModuleName);
    // Deletes every sensor.
    virtual ~CSensorServiceBase();
    CSensorServiceBase(const CSensorServiceBase&) = delete;
    CSensorServiceBase& operator=(const CSensorServiceBase&) = delete;

    // Slots of the service; the defaults answer -3.
    virtual LONG Init();
    virtual LONG InitTestMode(VARIANT* pvTestParameters);
    virtual LONG GetComponentStatus(VARIANT* pvStatus, BOOL bLockObtained) = 0;
    virtual LONG RecoverFromSleep();
    virtual LONG ResetSensorPower(LONG lIndex);

    // The table: the service owns what it appends.
    int AddSensor(CInternalProcSensor* pSensor);
    int GetSensorCount() const { return static_cast<int>(m_Sensors.size()); }
    // NULL outside the table.
    CInternalProcSensor* GetSensorAt(int index) const;

    // Per-sensor forwarding.
    LONG GetNumberOfSensors(LONG* plNumberOfSensors);
    LONG RefreshSensor(LONG lIndex);
    LONG GetSensorInfoObject(LONG lIndex, VARIANT* pvSensorInfo);
    LONG RequestMeasurements(LONG lIndex, VARIANT* pvTime);
    LONG GetMeasuredParameters(LONG lIndex, VARIANT* pvValues);
    LONG GetMeasuredParametersAsync(LONG lIndex, VARIANT* pvTime);
    LONG WaitForMeasuredParameters(LONG lIndex, VARIANT* pvValues);
    LONG IsMeasurementReady(LONG lIndex, VARIANT_BOOL* pbReady);
    LONG CancelPendingData(LONG lIndex);
    LONG CancelMeasurements(LONG lIndex);
    LONG GetDependencyID(LONG lIndex, BSTR* pbstrID, BSTR* pbstrDescription);
    LONG DelivereInputParameter(LONG lIndex, LONG lInputID, VARIANT* pvValue);
    LONG GetSensorErrorStatus(LONG lIndex, LONG* plErrors, LONG* plResets);

    CErrorLog& GetErrorLog() { return m_ErrorLog; }

protected:
    // Creates the layout-manager and configuration-manager clients as local servers (the first
    // steps of a service's Init); a failure is logged under "Init()" and gives -7.
    static LONG CreateManagerClients(CErrorLog& log, CLayoutManagerClient& layoutManager,
                                     CConfigManagerClient& configManager);
    // The start of a service's Init: a second Init is refused (-9, logged under "Init()"); the
    // first marks the service initialised and creates the two manager clients.
    static LONG BeginInit(CErrorLog& log, BOOL& initialised, CLayoutManagerClient& layoutManager,
                          CConfigManagerClient& configManager);
    // The sensor at the index, or NULL after the "pSensor is NULL" line under the signature.
    CInternalProcSensor* Lookup(LONG lIndex, const char* signature);

    CErrorLog m_ErrorLog;
    std::vector<std::unique_ptr<CInternalProcSensor>> m_Sensors;
};
