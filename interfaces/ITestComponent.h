// A test-only interface: one method for each kind of parameter the component interfaces use, and
// a few that let tests look at the object behind a proxy (its process, shared state, concurrent
// calls, failures). Served by the test host program of the platform tests and the marshalling
// benchmark; no product code uses it.
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_ITestComponent(METHOD)                                                                     \
    /* Every scalar type in, each one echoed to its [out] counterpart. */                                       \
    METHOD(EchoScalars, (in, LONG, lValue), (in, LONGLONG, i64Value), (in, DOUBLE, dValue), (in, FLOAT, fValue), \
           (in, BYTE, bValue), (in, SHORT, sValue), (in, VARIANT_BOOL, vbValue), (in, DATE, dtValue),            \
           (out, LONG*, plValue), (out, LONGLONG*, pi64Value), (out, DOUBLE*, pdValue), (out, FLOAT*, pfValue),  \
           (out, BYTE*, pbValue), (out, SHORT*, psValue), (out, VARIANT_BOOL*, pvbValue),                        \
           (out, DATE*, pdtValue), (retval, LONG*, plReturCode))                                                \
    /* Each [in, out] value changed in a known way: numbers +1, the flag negated. */                             \
    METHOD(BumpScalars, (inout, LONG*, plValue), (inout, LONGLONG*, pi64Value), (inout, DOUBLE*, pdValue),       \
           (inout, FLOAT*, pfValue), (inout, BYTE*, pbValue), (inout, VARIANT_BOOL*, pvbValue),                  \
           (retval, LONG*, plReturCode))                                                                        \
    /* pbstrOut = bstrIn + "!"; pbstrInOut = its old text + "|" + bstrIn; the result is the input's length */   \
    /* in characters, -1 for a NULL BSTR. */                                                                    \
    METHOD(EchoString, (in, BSTR, bstrIn), (out, BSTR*, pbstrOut), (inout, BSTR*, pbstrInOut),                   \
           (retval, LONG*, plReturCode))                                                                        \
    /* pvOut = a copy of vIn; pvInOut becomes a copy of *pvIn (VT_NULL when pvIn is NULL). */                   \
    METHOD(EchoVariant, (in, VARIANT, vIn), (in, VARIANT*, pvIn), (out, VARIANT*, pvOut),                        \
           (inout, VARIANT*, pvInOut), (retval, LONG*, plReturCode))                                            \
    /* A bit per NULL pointer argument: 1 plValue, 2 pbstrValue, 4 pvValue, 8 pvbValue. */                       \
    METHOD(ReportNulls, (out, LONG*, plValue), (out, BSTR*, pbstrValue), (inout, VARIANT*, pvValue),             \
           (in, VARIANT_BOOL*, pvbValue), (retval, LONG*, plMask))                                              \
    /* State kept by the object (seen by every client of the one object). */                                    \
    METHOD(SetState, (in, BSTR, bstrState))                                                                     \
    METHOD(GetState, (out, BSTR*, pbstrState))                                                                  \
    /* The process id of the object. */                                                                         \
    METHOD(GetProcessId, (retval, LONG*, plProcessId))                                                          \
    /* Returns only when lCount calls are inside Rendezvous at once (or after 10 s: -1). */                      \
    METHOD(Rendezvous, (in, LONG, lCount), (retval, LONG*, plReturCode))                                        \
    /* How many calls wait inside Rendezvous now. */                                                            \
    METHOD(CountWaiting, (retval, LONG*, plWaiting))                                                            \
    /* Returns hrResult as the method's HRESULT; lFault 1 throws a C++ exception instead. */                    \
    METHOD(Fail, (in, HRESULT, hrResult), (in, LONG, lFault))                                                   \
    /* A method without parameters. */                                                                         \
    METHOD(Ping)

KELP_DESCRIBE_INTERFACE(ITestComponent, "{6C1B7B0E-4D3A-4F55-9B7E-2A9C0E51D3A1}", KELP_METHODS_ITestComponent);

// The class the test host program offers as a local server, and the ProgID the tests register for it.
inline constexpr CLSID CLSID_TestComponentHost = platform::GuidLiteral("{B2E4F7A9-1C3D-4E5F-8A9B-0C1D2E3F4A5B}");
inline constexpr const char* kTestComponentHostProgId = "kelptestd.TestComponent";
