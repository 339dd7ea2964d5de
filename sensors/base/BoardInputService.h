// What the two sensor services of the board's own inputs share (voltprobe: analog channels,
// switchprobe: logic, frequency and pulse channels), both measured by the board microcontroller
// through "MSP1:": the service object that builds one sensor per sensor of its part of the hardware
// layout, the requested-time and delay helpers, the record status rule and the typed readers of
// the sensors' node configuration that the serial services do not need.
#pragma once

#include "common/DataValues.h"
#include "common/MSPDriverWrapper.h"
#include "common/SystemTime.h"
#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "sensors/base/SensorServiceBase.h"
#include "xmlmodel/XmlLayoutSensors.h"

class CXmlNodeConfig;
class CXmlProperty;

// Result codes of the board-input services.
enum : LONG {
    SENSOR_RESULT_SETUP_FAILED = -117,
    SENSOR_RESULT_DRIVER_OPEN = -141,
    SENSOR_RESULT_DRIVER_CALL = -142,
};

// The requested start time a measurement call carries (a CSystemTime in the VARIANT).
BOOL RetrieveRequestedTime(VARIANT* pvTime, CSystemTime* pTime);
// Milliseconds from now until t; 0 when t has passed, at most the largest LONG.
LONG DelayUntilMs(const CSystemTime& t, const CSystemTime& now);
// The record status of a board-input sensor: 6 when any value has a status other than 0 and 81
// to 85, else 18 when any value has a status from 81 to 85, else 0.
BYTE BoardInputRecordStatus(const CSensorDataValues& values);

// The property (configuration category by ID, property category and property by Descr); NULL when
// a level is missing.
CXmlProperty* FindSensorProperty(const CXmlNodeConfig* pNode, LONG lConfigCategoryID, const CString& strCategory,
                                 const CString& strProperty);
// VT_R8 only (FALSE and 0 otherwise).
BOOL GetPropertyDouble(const CXmlProperty* pProperty, double* pValue);
// A VT_ARRAY | VT_R4 value of exactly `count` elements (FALSE and zeros otherwise).
BOOL GetPropertyFloats(const CXmlProperty* pProperty, float* pValues, int count);

// The sensor object of both services: one sensor of the service's part of the hardware layout,
// measured through the board microcontroller, which schedules the measurements itself. It owns a
// plain node configuration; the derived sensor sets up its parameters from the layout's channels
// and collects the values of each measurement into the record.
class CBoardInputSensor : public CInternalProcSensor {
public:
    ~CBoardInputSensor() override;

    // The layout sensor, the configuration client and the driver must be there; then the
    // parameters are set up (-117 on failure) and the settings read (-116 on failure).
    LONG Init() override;
    // The sensor's node configuration: its description and the settings (-114, -116).
    LONG RefreshSensor() override;
    // Not used by the board inputs: -3.
    LONG GetMeasuredParameters(VARIANT* pvValues) override;
    // Empties the record, collects the measurement into it, sets its status and answers it.
    LONG WaitForMeasuredParameters(VARIANT* pvValues) override;
    LONG CancelPendingData() override;
    // No dependency: "0", "No dependency".
    LONG GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) override;

    // The parameters of the sensor's channels of the layout group (the sensor's ID).
    virtual BOOL SetupParameters(CXmlLayoutSensorGroupDef* pLayoutGroup, const CString& strSensorID) = 0;
    // Not used: the board schedules the measurements.
    BOOL ScheduleMeasure(const CSystemTime&) override { return TRUE; }
    BOOL StartInitSensor() override { return TRUE; }
    BOOL StopSensor() override { return TRUE; }

    LONG GetMinProcessingTimeMs() const { return m_lMinProcessingTimeMs; }

protected:
    CBoardInputSensor(const CString& strModuleName, const CString& strClassName, CXmlLayoutSensorGroupDef* pLayout,
                      CXmlLayoutSensor* pLayoutSensor, CConfigManagerClient* pConfigManager,
                      CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog, LONG lMinProcessingTimeMs);
    // Adds the values of the finished measurement to the (emptied) record, under the data lock; the
    // result of the driver calls (RESULT_OK or a logged failure).
    virtual LONG CollectMeasurement(CSensorDataValues* pRecord) = 0;

    CXmlLayoutSensorGroupDef* m_pLayoutGroup;
    CMSPDriverWrapper* m_pMSPDriver;
    LONG m_lMinProcessingTimeMs;
};

// The service object: Init creates the layout-manager and configuration-manager clients as local
// servers, opens the driver, fetches its part of the hardware layout and builds the sensors.
class CBoardInputServiceBase : public CSensorServiceBase {
public:
    CBoardInputServiceBase(const CString& strModuleName, const CString& strStatusName);
    // The sensors point into the layout, the driver and the configuration client: they go first.
    ~CBoardInputServiceBase() override;

    LONG Init() override;
    LONG GetComponentStatus(VARIANT* pvStatus, BOOL bLockObtained) override;

    CXmlLayoutSensorGroupDef& GetLayout() { return m_Layout; }
    CMSPDriverWrapper& GetDriver() { return m_MSPDriver; }

protected:
    // The service's part of the hardware layout.
    virtual LONG FetchLayout(CLayoutManagerClient& layoutManager, CXmlLayoutSensorGroupDef* pLayout) = 0;
    // A new sensor object (NULL when it cannot be made).
    virtual CInternalProcSensor* CreateSensor(CXmlLayoutSensor* pLayoutSensor, CConfigManagerClient* pConfigManager) = 0;

    CLayoutManagerClient m_LayoutManager;
    CConfigManagerClient m_ConfigManager;
    CMSPDriverWrapper m_MSPDriver;
    BOOL m_bInitialised = FALSE;
    CXmlLayoutSensorGroupDef m_Layout;
    CString m_strStatusName;
};
