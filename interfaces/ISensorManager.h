// ISensorManager: the interface of the sensor manager (probehub), which owns every sensor of the
// logger through the sensor services, keeps the recording-group setup, runs recording sessions for
// the group recorder and hands finished group records to the storage manager. Times, documents
// and the GPS reading travel as their objects packed into a VARIANT (the VARClass byte-array
// form). Every method answers S_OK and its result code in the last, [out, retval] parameter
// (0 success, -2 NULL argument, -5 busy, -6 VARClass error, -7 creation, -8, -9 second Init,
// -400 to -410, or a sensor service's or the storage manager's own code).
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_ISensorManager(METHOD)                                                             \
    /* Creates the clients and sensor services and sets up the sensors and groups; runs once. */      \
    METHOD(Init, (retval, LONG*, plReturCode))                                                          \
    METHOD(RefreshConfig, (retval, LONG*, plReturCode))                                                 \
    METHOD(RefreshSensor, (in, BSTR, bstrSensorId), (retval, LONG*, plReturCode))                       \
    /* The sensor-information document of all sensors (CXmlSensorInformation). */                      \
    METHOD(GetSensorInformationObject, (out, VARIANT*, pvSensorInformation), (retval, LONG*, plReturCode)) \
    /* The recording-group setup (CRecorderSetup). */                                                  \
    METHOD(GetGroupsSetupObject, (out, VARIANT*, pvGroupsSetup), (retval, LONG*, plReturCode))          \
    /* Single-sensor measurement at the time pvAtTime (CSystemTime). */                                \
    METHOD(RequestSensorMeasurements, (in, BSTR, bstrSensorId), (in, VARIANT*, pvAtTime),               \
           (retval, LONG*, plReturCode))                                                                \
    METHOD(GetMeasuredSensorAsync, (in, BSTR, bstrSensorId), (in, VARIANT*, pvAtTime), (retval, LONG*, plReturCode)) \
    /* The values of one sensor (CSensorDataValues). */                                                \
    METHOD(WaitForMeasuredSensor, (in, BSTR, bstrSensorId), (out, VARIANT*, pvDataObject),              \
           (retval, LONG*, plReturCode))                                                                \
    METHOD(CancelSensorMeasurement, (in, BSTR, bstrSensorId), (retval, LONG*, plReturCode))             \
    /* Starts a recording session of one group; the first measurement at pvAtTime (CSystemTime). */   \
    METHOD(StartRecordingSession, (in, LONG, lGroupIndex), (in, FLOAT, fSpecifiedInterval),             \
           (in, VARIANT*, pvAtTime), (in, VARIANT_BOOL, vbAbortOnSDError), (retval, LONG*, plReturCode)) \
    /* Collects the group's values measured at pvAtTime (CSystemTime). */                              \
    METHOD(CollectMeasuredData, (in, LONG, lGroupIndex), (in, VARIANT*, pvAtTime), (retval, LONG*, plReturCode)) \
    METHOD(EndRecordingSession, (in, LONG, lGroupIndex), (retval, LONG*, plReturCode))                  \
    /* The component status object (CComComponentStatus). */                                           \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))        \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                              \
    /* One GPS reading (CGPSData). */                                                                  \
    METHOD(DeliverGPSData, (in, VARIANT*, pvGPSData), (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(ISensorManager, "{2DCD683B-A638-4A99-A4B4-2A5923728159}", KELP_METHODS_ISensorManager);

// The in-process component (coclass SensorManager; the versioned ProgID is the ProgID followed by ".1").
inline constexpr CLSID CLSID_SensorManager = platform::GuidLiteral("{05CC6091-0E12-4D4F-A32A-B1168DA2FA6F}");
inline constexpr char kProgIdSensorManager[] = "probehub.SensorManager";
