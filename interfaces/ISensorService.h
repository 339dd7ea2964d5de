// ISensorService: the interface of every sensor service (busprobe, lineprobe, pulseprobe, voltprobe,
// switchprobe). A service holds a table of sensors addressed by index (0 to the number of sensors
// - 1); the sensor manager creates each service in process and drives every sensor through this
// interface. Times, values and sensor information travel as their objects packed into a VARIANT
// (the VARClass byte-array form). Every method answers S_OK and its result code in the last,
// [out, retval] parameter (0 success, -2 NULL argument, -3 not implemented, -5 busy, -6 VARClass
// error, -7 creation, -9 second Init, -110 to -150 sensor codes).
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_ISensorService(METHOD)                                                             \
    /* Builds the service's sensors; runs once. */                                                      \
    METHOD(Init, (retval, LONG*, plReturCode))                                                          \
    METHOD(GetNumberOfSensors, (out, LONG*, plNumberOfSensors), (retval, LONG*, plReturCode))           \
    METHOD(RefreshSensor, (in, LONG, lIndex), (retval, LONG*, plReturCode))                             \
    /* The sensor's information element (CXmlSensorInfo). */                                           \
    METHOD(GetSensorInfoObject, (in, LONG, lIndex), (out, VARIANT*, pvSensorInfo), (retval, LONG*, plReturCode)) \
    /* Measure at the time pvTimeObject (CSystemTime). */                                              \
    METHOD(RequestMeasurements, (in, LONG, lIndex), (in, VARIANT*, pvTimeObject), (retval, LONG*, plReturCode)) \
    /* The measured values (CSensorDataValues). */                                                     \
    METHOD(GetMeasuredParameters, (in, LONG, lIndex), (out, VARIANT*, pvValuesObject),                  \
           (retval, LONG*, plReturCode))                                                                \
    /* Measure at the time pvTimeObject (CSystemTime) and keep the values until they are fetched. */   \
    METHOD(GetMeasuredParametersAsync, (in, LONG, lIndex), (in, VARIANT*, pvTimeObject),                \
           (retval, LONG*, plReturCode))                                                                \
    /* Waits for the values of an asynchronous measurement (CSensorDataValues). */                     \
    METHOD(WaitForMeasuredParameters, (in, LONG, lIndex), (out, VARIANT*, pvValuesObject),              \
           (retval, LONG*, plReturCode))                                                                \
    METHOD(IsMeasurementReady, (in, LONG, lIndex), (out, VARIANT_BOOL*, pbReady), (retval, LONG*, plReturCode)) \
    METHOD(CancelPendingData, (in, LONG, lIndex), (retval, LONG*, plReturCode))                         \
    METHOD(CancelMeasurements, (in, LONG, lIndex), (retval, LONG*, plReturCode))                        \
    /* The ID of the sensor this one depends on, and its description. */                               \
    METHOD(GetDependencyID, (in, LONG, lIndex), (out, BSTR*, pbstrDependencyID), (out, BSTR*, pbstrDescription), \
           (retval, LONG*, plReturCode))                                                                \
    METHOD(ResetSensorPower, (in, LONG, lIndex), (retval, LONG*, plReturCode))                          \
    METHOD(InitTestMode, (in, VARIANT*, pvTestParameters), (retval, LONG*, plReturCode))                \
    /* The component status object (CComComponentStatus). */                                           \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))        \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                              \
    /* Hands a sensor an input parameter (CParameterValue) measured by another sensor. */              \
    METHOD(DelivereInputParameter, (in, LONG, lSensorIndex), (in, LONG, lInputID),                      \
           (in, VARIANT*, pvParameterValue), (retval, LONG*, plReturCode))                              \
    /* The sensor's error and reset counters. */                                                       \
    METHOD(GetSensorErrorStatus, (in, LONG, lIndex), (out, LONG*, plNoOfErrors), (out, LONG*, plNoOfResets), \
           (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(ISensorService, "{822CA4B6-8F22-4406-A9AA-834DC2386D44}", KELP_METHODS_ISensorService);

// The serial sensor service (lineprobe; coclass SensorService; the versioned ProgID is the ProgID
// followed by ".1"). Every sensor service has its own CLSID and ProgID.
inline constexpr CLSID CLSID_LineprobeSensorService = platform::GuidLiteral("{757D6719-C9BB-4B59-872D-0E31AA0B00B4}");
inline constexpr char kProgIdLineprobeSensorService[] = "lineprobe.SensorService";
