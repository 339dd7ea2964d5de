// CInternalProcSensor: the base of every sensor object of every sensor service.
//
// A sensor object is at the same time the sensor's SensorInfo element (so the service hands the
// object itself out as the sensor's information), and it holds the measurement session of one
// sensor: the requested measure time, the record of measured values, the data-ready and cancel
// events and the outcomes of the wait for data. Derived classes supply the schedule and the
// acquisition (RefreshSensorSettings, ScheduleMeasure, StartInitSensor, StopSensor) and call back
// SetDataReady / FillErrorRecord when a measurement is answered.
//
// Statuses written here: sensor 0, 6 "Parameter error", 18 "Parameter warning", 36 "Error, get
// measurement command timeout"; parameter 68 "Error, not valid", 81 "Warning, out of measurement
// range", 84 "Warning, not ready".
//
// The sensor manager calls in through the service lock, one operation at a time; the derived
// class's threads fill the record concurrently. The data lock (re-entrant) guards data ready and
// the record.
#pragma once

#include <map>
#include <string_view>

#include "common/DataValues.h"
#include "common/ErrorLog.h"
#include "common/SystemTime.h"
#include "platform/threads/critsec.h"
#include "platform/threads/sync.h"
#include "xmlmodel/XmlSensorInformation.h"

class CConfigManagerClient;
class CXmlLayoutSensor;
class CXmlNodeConfig;
class CXmlParameter;

// Status codes of records and parameters.
enum : BYTE {
    SENSOR_STATUS_OK = 0,
    SENSOR_STATUS_PARAMETER_ERROR = 6,
    SENSOR_STATUS_PARAMETER_WARNING = 18,
    SENSOR_STATUS_TIMEOUT = 36,
    PARAMETER_STATUS_NOT_VALID = 68,
    PARAMETER_STATUS_OUT_OF_RANGE = 81,
    PARAMETER_STATUS_NOT_READY = 84,
};

// Result codes of the sensor-service family.
enum : LONG {
    SENSOR_RESULT_CANCELED = -110,
    SENSOR_RESULT_NO_DATA = -111,
    SENSOR_RESULT_TIMEOUT = -112,
    SENSOR_RESULT_NO_SENSOR = -113,
    SENSOR_RESULT_CONFIG_FETCH = -114,
    SENSOR_RESULT_ATTRIBUTES = -115,
    SENSOR_RESULT_SETTINGS = -116,
    SENSOR_RESULT_SESSION_RUNNING = -118,
    SENSOR_RESULT_SESSION_STOPPED = -119,
    SENSOR_RESULT_INIT_SESSION = -130,
    SENSOR_RESULT_SETUP_PARAMETERS = -150,
};

class CInternalProcSensor : public CXmlSensorInfo {
public:
    // The wait of WaitForMeasuredParameters.
    static constexpr DWORD kWaitForDataMs = 1000;

    CInternalProcSensor(const CString& strModuleName, CXmlLayoutSensor* pLayoutSensor,
                        CConfigManagerClient* pConfigManager, HANDLE hErrorLog);
    ~CInternalProcSensor() override;
    CInternalProcSensor(const CInternalProcSensor&) = delete;
    CInternalProcSensor& operator=(const CInternalProcSensor&) = delete;

    // ---- operations of ISensorService, per sensor ----
    virtual LONG Init();
    virtual LONG RefreshSensor();
    // Obsolete: -4.
    virtual LONG GetMeasuredParameters(VARIANT* pvValues);
    virtual LONG RequestMeasurements(VARIANT* pvTime);
    virtual LONG GetMeasuredParametersAsync(VARIANT* pvTime);
    virtual LONG IsMeasurementReady(VARIANT_BOOL* pbReady);
    virtual LONG WaitForMeasuredParameters(VARIANT* pvValues);
    virtual LONG CancelPendingData();
    virtual LONG CancelMeasurements();
    virtual LONG GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) = 0;
    // -3 here; sensors with inputs override it.
    virtual LONG DelivereInputParameter(LONG lInputID, VARIANT* pvValue);
    virtual LONG GetSensorErrorStatus(LONG* plErrors, LONG* plResets);

    // ---- record ----
    // Takes the status, value and every parameter of *pValues as the record. FALSE for NULL.
    virtual BOOL SetSensorDataValues(CSensorDataValues* pValues);
    // The same record as SetSensorDataValues gives, but the parameters are moved, not copied:
    // *pValues is left without parameters. For parsers whose record of their own is emptied
    // after the hand-over anyway.
    BOOL TakeSensorDataValues(CSensorDataValues* pValues);
    virtual BOOL SetPointValue(int position, const CString& text, BYTE status);
    virtual BOOL SetPointValue(CSensorDataValues* pRecord, int position, const CString& text, BYTE status);
    virtual BOOL IsDataReady();
    virtual void SetDataReady();
    virtual void ClearData();
    // Seconds added to the values' time offset; 0.0 here.
    virtual double GetTimeOffset(int position);

    // ---- outcomes of the wait ----
    virtual LONG OnWaitForMeasuredParametersReady(VARIANT* pvValues);
    virtual LONG OnWaitForMeasuredParametersCanceled(VARIANT* pvValues);
    virtual LONG OnWaitForMeasuredParametersTimeout(VARIANT* pvValues);

    // ---- configuration ----
    virtual BOOL LoadConfig();
    virtual BOOL RefreshParameterAttributes();
    virtual BOOL GetSensorData(VARIANT* pvValues);
    virtual BOOL RefreshSensorSettings() = 0;
    virtual BOOL ScheduleMeasure(const CSystemTime& time) = 0;
    virtual BOOL StartInitSensor() = 0;
    virtual BOOL StopSensor() = 0;

    // Empties the record, gives every enabled parameter the value 0 of its type with the parameter
    // status and sets the record's status (under the data lock).
    void FillErrorRecord(BYTE bSensorStatus, BYTE bParameterStatus);
    void SetIdentity(const CString& id, const CString& descr, const CString& prodName, const CString& prodNo,
                     const CString& serialNo, const CString& geoPosition, const CString& verticalPosition,
                     LONG nodeTypeID, BOOL isVirtual);

    // ---- value helpers ----
    // Sign, digits, one decimal separator ('.' or ','), an exponent only after a separator.
    static BOOL IsNumericText(const CString& text);
    // How many characters from the start of text the rules of IsNumericText accept (text not
    // trimmed); *pDigit: a digit was among them. With exponentNeedsFollower an 'E' or 'e' is taken
    // only when a sign or digit follows it.
    static size_t NumericPrefixLength(std::string_view text, bool exponentNeedsFollower, bool* pDigit);
    // The VARIANT's type is set by the caller: VT_I2, VT_I4, VT_R4, VT_R8.
    static BOOL ParseTypedValue(const CString& text, VARIANT* pValue);
    // FALSE for an empty text or one longer than 99 characters; else the leading decimal number.
    static BOOL ParseFloatValue(const CString& text, float* pValue);
    static BOOL ParseDoubleValue(const CString& text, double* pValue);
    // A one-dimensional array (lower bound 0) of the element type of the VARIANT's VT_ARRAY type.
    static BOOL MakeTypedArray(const CStringArray& texts, VARIANT* pValue);
    // FALSE when a value (or any array element) lies outside the parameter's RangeMin/RangeMax.
    static BOOL CheckRange(const VARIANT* pValue, const CXmlParameter* pParameter);
    static BOOL CalculateDerivedValue(const CString& strDescr, const VARIANT* pMeasured, VARIANT* pDerived,
                                      const CXmlNodeConfig* pConfig);

    // ---- state, for the service and tests ----
    BOOL IsSessionRunning() const { return m_bSessionRunning; }
    BOOL HasNoPort() const { return m_bNoPort; }
    const CSystemTime& GetRequestedTime() const { return m_RequestedTime; }
    CXmlNodeConfig* GetSensorConfig() const { return m_pSensorConfig; }
    CCriticalSection& GetDataLock() { return m_DataLock; }
    // The record; hold the data lock while using it.
    CSensorDataValues& GetRecord() { return m_Record; }
    CXmlParameter* GetMeasuredParameter(LONG position) const;
    CXmlParameter* GetDerivedParameter(LONG position) const;

protected:
    // The layout sensor and the configuration client of Init: FALSE, with the "NULL argument" line
    // of the one missing, when either is NULL.
    BOOL CheckInitArguments();
    // Waits up to the time for data ready or the cancel, answers with the record (or the error
    // record of the cancel or the time-out) and clears the data.
    LONG WaitForData(VARIANT* pvValues, DWORD dwTimeoutMs);
    // Hands a new element to the "Parameters" list. When the list holds one of that ID already
    // (set up by an earlier Init) it keeps that one: the new element is deleted. The element the
    // list holds.
    CXmlParameter* KeepParameter(CXmlParameter* pParameter);
    // Stores one value under the parameter's ID and updates the record status from its status.
    static void StoreValue(CSensorDataValues* pRecord, const VARIANT* pValue, LONG id, BYTE status, double offset);
    static void UpdateRecordStatus(CSensorDataValues* pRecord, BYTE status);

    CErrorLog m_ErrorLog;
    CConfigManagerClient* m_pConfigManager;
    CXmlNodeConfig* m_pSensorConfig = nullptr;
    CXmlLayoutSensor* m_pLayoutSensor;
    BOOL m_bSessionRunning = FALSE;
    BOOL m_bDataIsReady = FALSE;
    BOOL m_bScheduleFailed = FALSE;
    CSystemTime m_RequestedTime;
    CSystemTime m_PrevRequestedTime;
    BOOL m_bNoPort = FALSE;
    // Position -> parameter element (the elements belong to the "Parameters" list).
    std::map<LONG, CXmlParameter*> m_MeasuredParameters;
    std::map<LONG, CXmlParameter*> m_DerivedParameters;
    CSensorDataValues m_Record;
    CCriticalSection m_DataLock;
    // Set only by SetDataReady (with m_bDataIsReady) and reset only by ClearData, under the data
    // lock.
    CEvent m_DataReadyEvent;
    // Set only by CancelMeasurements (with m_bCancelSignalled) and reset only by ClearData, under
    // the data lock.
    CEvent m_CancelEvent;
    BOOL m_bCancelSignalled = FALSE;
};
