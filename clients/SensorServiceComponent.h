// The client of one sensor-service component (ISensorService), and the per-sensor handle the
// sensor manager keeps in its sensor table.
//
// The owner constructs the client, creates the service in process with
//   CreateInstance(progID, IID_ISensorService, FALSE)
// and deletes the client again when that fails. Every operation follows the standard call of the
// wrappers (ComponentClient.h) with one departure: an object that cannot be packed or unpacked
// writes no line of its own; the result becomes -6 and the one line is the "COM call" line with the
// text of -6. An operation called while no service is held returns -7.
#pragma once

#include "common/DataValues.h"
#include "common/SystemTime.h"
#include "clients/ComponentClient.h"
#include "interfaces/ISensorService.h"
#include "xmlmodel/XmlSensorInformation.h"

class CSensorServiceComponent : public CComInterfacePtr<ISensorService> {
public:
    // Builds the error log (class "CSensorServiceComponent") and opens it with its own handle.
    explicit CSensorServiceComponent(const CString& strComponentName);
    ~CSensorServiceComponent() override;

    virtual LONG Init();
    // The VARIANT pointer is handed on unchanged.
    virtual LONG InitTestMode(VARIANT* pvTestParameters);
    virtual LONG GetNumberOfSensors(LONG* plNumberOfSensors);
    virtual LONG RefreshSensor(LONG lIndex);
    virtual LONG GetSensorInfoObject(LONG lIndex, CXmlSensorInfo* pSensorInfo);
    virtual LONG RequestMeasurements(LONG lIndex, CSystemTime& atTime);
    virtual LONG GetMeasuredParameters(LONG lIndex, CSensorDataValues* pSensorDataValues);
    virtual LONG GetMeasuredParametersAsync(LONG lIndex, CSystemTime& atTime);
    // *pbReady is set only on success.
    virtual LONG IsMeasurementReady(LONG lIndex, BOOL* pbReady);
    // The values are unpacked on 0 and also on -112 (the wait timed out; the values that came
    // with that answer are still taken).
    virtual LONG WaitForMeasuredParameters(LONG lIndex, CSensorDataValues* pSensorDataValues);
    virtual LONG CancelPendingData(LONG lIndex);
    virtual LONG CancelMeasurements(LONG lIndex);
    // Both strings are set from the service's answer whatever the outcome of the call (an output
    // the service did not set gives an empty string).
    virtual LONG GetDependencyID(LONG lIndex, CString& strDependencyID, CString& strDescription);
    virtual LONG ResetSensorPower(LONG lIndex);
    virtual LONG GetComponentStatus(CComComponentStatus* pComponentStatus);
    virtual LONG RecoverFromSleep();
    virtual LONG DelivereInputParameter(LONG lSensorIndex, LONG lInputID, CParameterValue& value);
    virtual LONG GetSensorErrorStatus(LONG lIndex, LONG* plNoOfErrors, LONG* plNoOfResets);

    CErrorLog m_ErrorLog;
};

// One sensor of one service: the service client (not owned; it must outlive the handle) and the
// sensor's index there. Every operation returns -2, without a log line, when there is no service.
class CServiceSensor {
public:
    CServiceSensor(CSensorServiceComponent* pServiceComponent, LONG lIndex)
        : m_pServiceComponent(pServiceComponent), m_lIndex(lIndex) {}
    virtual ~CServiceSensor() = default;

    virtual LONG GetSensorInfoObject(CXmlSensorInfo* pSensorInfo);
    virtual LONG RefreshSensor();
    virtual LONG RequestMeasurements(CSystemTime& atTime);
    virtual LONG GetMeasuredParameters(CSensorDataValues* pSensorDataValues);
    virtual LONG GetMeasuredParametersAsync(CSystemTime& atTime);
    virtual LONG WaitForMeasuredParameters(CSensorDataValues* pSensorDataValues);
    virtual LONG CancelMeasurements();
    virtual LONG IsMeasurementReady(BOOL* pbReady);
    virtual LONG CancelPendingData();
    virtual LONG GetDependencyID(CString& strDependencyID, CString& strDescription);
    virtual LONG DelivereInputParameter(LONG lInputID, CParameterValue& value);
    virtual LONG GetSensorErrorStatus(LONG* plNoOfErrors, LONG* plNoOfResets);
    virtual LONG ResetSensorPower();

    CSensorServiceComponent* GetServiceComponent() const { return m_pServiceComponent; }
    LONG GetIndex() const { return m_lIndex; }

protected:
    CSensorServiceComponent* m_pServiceComponent;
    LONG m_lIndex;
};
