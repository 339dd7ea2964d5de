// ITimeManager: the interface of the time manager (clockkeeper), which holds one pending
// adjustment of the system clock until the system manager commits it. Every method answers S_OK
// and its result code in the last, [out, retval] parameter.
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_ITimeManager(METHOD)                                                               \
    METHOD(Init, (retval, LONG*, plReturCode))                                                          \
    /* The component status object (CComComponentStatus), packed into the VARIANT. */                   \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))        \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                              \
    /* Asks for the clock to move by a signed number of milliseconds; VARIANT_TRUE when accepted. */   \
    METHOD(RequestTimeAdjustment, (in, LONGLONG, i64MilliSeconds), (out, VARIANT_BOOL*, pvbRequestAccepted), \
           (retval, LONG*, plReturCode))                                                                \
    /* The pending adjustment in milliseconds (0, and the result -1, when none is pending). */         \
    METHOD(GetRequestedTimeAdjustment, (out, LONGLONG*, pi64MilliSeconds), (retval, LONG*, plReturCode)) \
    /* Sets the clock to now plus the pending adjustment and ends the request. */                      \
    METHOD(CommitTimeAdjustment, (retval, LONG*, plReturCode))                                          \
    /* Drops the pending adjustment. */                                                                 \
    METHOD(CancelTimeAdjustment, (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(ITimeManager, "{86347CB4-FE7D-4B1E-9763-1326F16AF5A6}", KELP_METHODS_ITimeManager);

// The in-process component (coclass TimeManager; the versioned ProgID is the ProgID followed by ".1").
inline constexpr CLSID CLSID_TimeManager = platform::GuidLiteral("{4D22FBD4-9092-4A12-A773-4F4533EE18F1}");
inline constexpr char kProgIdTimeManager[] = "clockkeeper.TimeManager";
