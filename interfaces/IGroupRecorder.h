// IGroupRecorder: the interface of the group recorder (cyclerun), which runs the recording groups
// on their schedules, keeps its status across power cycles and takes part in system time
// adjustments. Status and start arguments travel as their objects packed into a VARIANT (the
// VARClass byte-array form). Every method answers S_OK and its result code in the last,
// [out, retval] parameter (0 success, -1 failed start or empty event name, -2 NULL argument,
// -5 busy, -6 VARClass error, -7, -8, -9 second Init, -11, -12, -13, -40, -43, -46, or the sensor
// manager's own code).
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_IGroupRecorder(METHOD)                                                             \
    /* Creates the folders, drivers and sensor-manager client and starts the timer thread; once. */    \
    METHOD(Init, (retval, LONG*, plReturCode))                                                          \
    METHOD(StartGroup, (in, LONG, lGroupIndex), (in, FLOAT, fInterval), (retval, LONG*, plReturCode))   \
    METHOD(StopGroup, (in, LONG, lGroupIndex), (retval, LONG*, plReturCode))                            \
    /* Starts groups 0, 1 and 2, each with its own interval. */                                        \
    METHOD(StartAll, (in, FLOAT, fInterval0), (in, FLOAT, fInterval1), (in, FLOAT, fInterval2),         \
           (retval, LONG*, plReturCode))                                                                \
    METHOD(StopAll, (retval, LONG*, plReturCode))                                                       \
    /* The recorder status (CRecorderStatus). */                                                       \
    METHOD(GetStatus, (out, VARIANT*, pvStatus), (retval, LONG*, plReturCode))                          \
    /* Reads the group setups again. */                                                                \
    METHOD(ReloadConfig, (retval, LONG*, plReturCode))                                                  \
    METHOD(RecoverFromPowerUp, (in, LONG, lPowerUpReason), (retval, LONG*, plReturCode))                \
    /* The component status object (CComComponentStatus); its time is the next scheduled event. */    \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))        \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                              \
    /* The named event set after every change of the recorder's group states. */                       \
    METHOD(RegisterRecorderChangedListener, (in, BSTR, bstrEventName), (retval, LONG*, plReturCode))    \
    /* The system clock is about to move by i64AdjustMs milliseconds (signed). */                      \
    METHOD(PrepareForTimeAdjustment, (in, LONGLONG, i64AdjustMs), (retval, LONG*, plReturCode))         \
    /* The clock moved by i64AdjustMs milliseconds (0 when it did not move). */                        \
    METHOD(TimeAdjustmentCommmitted, (in, LONGLONG, i64AdjustMs), (retval, LONG*, plReturCode))         \
    /* Not supported. */                                                                               \
    METHOD(StartGroupEx, (in, LONG, lGroupIndex), (in, VARIANT*, pvGroupStartArguments),                \
           (retval, LONG*, plReturCode))                                                                \
    /* Starts the groups with per-group start arguments (CRecorderStartArguments). */                  \
    METHOD(StartAllEx, (in, VARIANT*, pvRecorderStartArguments), (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(IGroupRecorder, "{DF50217C-AB24-4C77-977D-5C55387653CA}", KELP_METHODS_IGroupRecorder);

// The in-process component (coclass GroupRecorder; the versioned ProgID is the ProgID followed by ".1").
inline constexpr CLSID CLSID_GroupRecorder = platform::GuidLiteral("{08D37FD4-624B-4BD5-99A9-40DE536BF4BB}");
inline constexpr char kProgIdGroupRecorder[] = "cyclerun.GroupRecorder";
