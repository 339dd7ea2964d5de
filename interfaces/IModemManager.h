// IModemManager: the interface of the modem manager (dialcore), the component that runs the
// logger's modems and real-time outputs. Every method answers S_OK and its result code in the
// last, [out, retval] parameter (0 success, -2 NULL argument, -5 busy, -6 VARClass error, ...).
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_IModemManager(METHOD)                                                          \
    /* Builds the modems from the hardware layout and starts them and the manager's threads. */     \
    METHOD(Init, (retval, LONG*, plReturCode))                                                      \
    /* The component status object (CComComponentStatus), packed into the VARIANT. */               \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))    \
    /* Every modem takes up its work again after the logger slept. */                              \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                          \
    /* The status of every modem (CModemStatuses), packed into the VARIANT. */                      \
    METHOD(GetModemStatuses, (out, VARIANT*, pvModemStatuses), (retval, LONG*, plReturCode))        \
    /* Every modem prepares for the logger's sleep. */                                              \
    METHOD(PrepareForSleep, (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(IModemManager, "{2CE2BBDA-AAF9-4210-9B31-3C4B89655C89}", KELP_METHODS_IModemManager);

// The in-process component (coclass ModemManager; the versioned ProgID is the ProgID followed by ".1").
inline constexpr CLSID CLSID_ModemManager = platform::GuidLiteral("{C8B5950D-63FF-4686-8880-19C784852F66}");
inline constexpr char kProgIdModemManager[] = "dialcore.ModemManager";
