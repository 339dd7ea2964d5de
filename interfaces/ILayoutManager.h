// ILayoutManager: the interface of the layout manager (rigmap), which owns the instrument's one
// hardware layout document and hands it, or parts of it, to every other component. The layout
// parts travel as their element objects packed into a VARIANT (the VARClass byte-array form).
// Every method answers S_OK and its result code in the last, [out, retval] parameter
// (0 success, -2 NULL argument, -3 not implemented, -5 busy, -6 VARClass error, -9 second Init,
// -12 folder or file, -300 to -302 layout store).
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_ILayoutManager(METHOD)                                                              \
    /* Builds, loads, merges and saves the layout; runs once. */                                         \
    METHOD(Init, (retval, LONG*, plReturCode))                                                           \
    /* The whole layout document (CXmlLayout). */                                                        \
    METHOD(GetLayoutObject, (out, VARIANT*, pvLayoutObject), (retval, LONG*, plReturCode))               \
    /* Takes over a whole layout document and saves it. */                                               \
    METHOD(SetLayoutObject, (in, VARIANT*, pvLayoutObject), (retval, LONG*, plReturCode))                \
    METHOD(GetHardwareLayout, (out, VARIANT*, pvHardwareLayout), (retval, LONG*, plReturCode))           \
    METHOD(GetInstrumentLayout, (out, VARIANT*, pvInstrumentLayout), (retval, LONG*, plReturCode))       \
    /* Product number, serial number and product name; the serial number pointer may be NULL. */       \
    METHOD(GetInstrumentIdentification, (out, BSTR*, pbstrProductNumber), (out, BSTR*, pbstrSerialNumber), \
           (out, BSTR*, pbstrProductName), (retval, LONG*, plReturCode))                                 \
    /* The instrument Part whose Descr is bstrDescrID (exact, case-sensitive). */                       \
    METHOD(GetInstrumentPartLayout, (in, BSTR, bstrDescrID), (out, VARIANT*, pvInstrumentPartLayout),   \
           (retval, LONG*, plReturCode))                                                                 \
    METHOD(GetLanSettings, (out, VARIANT*, pvLanSettings), (retval, LONG*, plReturCode))                 \
    METHOD(GetComPortsLayout, (out, VARIANT*, pvComPortsLayout), (retval, LONG*, plReturCode))           \
    /* The COM ports that no serial sensor uses. */                                                      \
    METHOD(GetAvailableComPorts, (out, VARIANT*, pvAvailableComPorts), (retval, LONG*, plReturCode))     \
    METHOD(GetSerialLayout, (out, VARIANT*, pvSerialLayout), (retval, LONG*, plReturCode))               \
    METHOD(GetQD40KM73Layout, (out, VARIANT*, pvQD40KM73Layout), (retval, LONG*, plReturCode))           \
    METHOD(GetAnalogLayout, (out, VARIANT*, pvAnalogLayout), (retval, LONG*, plReturCode))               \
    METHOD(GetDigitalLayout, (out, VARIANT*, pvDigitalLayout), (retval, LONG*, plReturCode))             \
    /* Not implemented (-3). */                                                                          \
    METHOD(GetVirtualSensors, (out, VARIANT*, pvVirtualSensors), (retval, LONG*, plReturCode))           \
    /* The component status object (CComComponentStatus). */                                             \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))         \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                               \
    METHOD(GetCommunicationLayout, (out, VARIANT*, pvCommunicationLayout), (retval, LONG*, plReturCode)) \
    /* Writes the layout XML into the file bstrFilename. */                                              \
    METHOD(ExportLayout, (in, BSTR, bstrFilename), (retval, LONG*, plReturCode))                         \
    METHOD(IsGPSInstalled, (out, VARIANT_BOOL*, pvbInstalled), (retval, LONG*, plReturCode))             \
    /* The serial sensor at a GPS selection index: its ID and its name. */                              \
    METHOD(GetSelGpsSensor, (in, LONG, lSelectedIdx), (out, BSTR*, pbstrSensorID), (out, BSTR*, pbstrSensorName), \
           (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(ILayoutManager, "{315F25F8-7CB0-4D7E-A748-354A2839D789}", KELP_METHODS_ILayoutManager);

// The in-process component (coclass LayoutManager; the versioned ProgID is the ProgID followed by ".1").
inline constexpr CLSID CLSID_LayoutManager = platform::GuidLiteral("{22B5C93E-1C32-4A43-AAEA-8FF4B50ADCFD}");
inline constexpr char kProgIdLayoutManager[] = "rigmap.LayoutManager";
