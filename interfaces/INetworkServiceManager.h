// INetworkServiceManager: the interface of the network service manager (netcourier), the component
// that runs the network client services of the logger. It offers only the operations every
// component shares. Every method answers S_OK and its result code in the last, [out, retval]
// parameter.
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_INetworkServiceManager(METHOD)                                                  \
    /* Builds the network services from the hardware layout and starts them. */                      \
    METHOD(Init, (retval, LONG*, plReturCode))                                                       \
    /* The component status object (CComComponentStatus), packed into the VARIANT. */                \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))     \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                           \
    /* The system clock is about to move by i64AdjustMs milliseconds (signed). */                    \
    METHOD(PrepareForTimeAdjustment, (in, LONGLONG, i64AdjustMs), (retval, LONG*, plReturCode))      \
    /* The system clock moved by i64AdjustMs milliseconds (0 when it was not changed). */            \
    METHOD(TimeAdjustmentCommmitted, (in, LONGLONG, i64AdjustMs), (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(INetworkServiceManager, "{CFFE8B66-BBB4-473F-AFBA-3AC320D63B5A}",
                        KELP_METHODS_INetworkServiceManager);

// The in-process component (the local-server host program netcourierd creates it by this ProgID).
inline constexpr char kProgIdNetworkServiceManager[] = "netcourier.NetworkServiceManager";
