// IConfigManager: the interface of the configuration manager (setupkeeper), which holds the whole
// configuration of the logger as one configuration document assembled from the configuration
// services, names each configuration state by an ID and a time, and sets the registered listener
// events when the configuration changes. Documents and nodes travel as their objects packed into a
// VARIANT (the VARClass byte-array form). Every method answers S_OK and its result code in the
// last, [out, retval] parameter (0 success, -1 empty event name, -2 NULL argument, -5 busy,
// -6 VARClass error, -7 creation, -8 instrument identification, -9 second Init, -12 export file,
// -201, -202, -204, or a configuration service's own code).
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_IConfigManager(METHOD)                                                            \
    /* Builds the configuration from the configuration services; runs once. */                         \
    METHOD(Init, (retval, LONG*, plReturCode))                                                         \
    /* Applies a whole configuration document (CXmlConfig, passed by value); the new ID and time. */   \
    METHOD(SetConfigObject, (in, VARIANT, vConfigObject), (out, BSTR*, pbstrNewConfigID),              \
           (out, BSTR*, pbstrNewConfigTime), (retval, LONG*, plReturCode))                             \
    /* The whole configuration document (CXmlConfig). */                                               \
    METHOD(GetConfigObject, (out, VARIANT*, pvConfigObject), (retval, LONG*, plReturCode))             \
    /* Writes the configuration document at an access level into the file bstrFilename. */            \
    METHOD(ExportConfig, (in, BSTR, bstrFilename), (in, LONG, lAccessLevel), (retval, LONG*, plReturCode)) \
    /* One node's configuration (CXmlNodeConfig). */                                                   \
    METHOD(GetNodeConfigObject, (in, BSTR, bstrNodeId), (out, VARIANT*, pvNodeConfigObject),           \
           (retval, LONG*, plReturCode))                                                               \
    METHOD(FlashConfig, (retval, LONG*, plReturCode))                                                  \
    METHOD(FlashNodeConfig, (in, BSTR, bstrNodeId), (retval, LONG*, plReturCode))                      \
    METHOD(GetConfigID, (out, BSTR*, pbstrConfigId), (retval, LONG*, plReturCode))                     \
    METHOD(GetPlatformDescription, (out, BSTR*, pbstrPlatformDescription), (retval, LONG*, plReturCode)) \
    METHOD(IsSensor, (in, BSTR, bstrNodeId), (out, VARIANT_BOOL*, pvbSensor), (retval, LONG*, plReturCode)) \
    /* The component status object (CComComponentStatus). */                                           \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))       \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                             \
    /* The named event set after every change of the configuration. */                                \
    METHOD(RegisterConfigChangedListener, (in, BSTR, bstrEventName), (retval, LONG*, plReturCode))     \
    /* The named event set after every change of one node. */                                         \
    METHOD(RegisterNodeChangedListener, (in, BSTR, bstrNodeId), (in, BSTR, bstrEventName),             \
           (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(IConfigManager, "{31C65D84-DACA-47BB-A857-B33DEF447B02}", KELP_METHODS_IConfigManager);

// The in-process component (coclass ConfigManager; the versioned ProgID is the ProgID followed by ".1").
inline constexpr CLSID CLSID_ConfigManager = platform::GuidLiteral("{17623B00-DCEB-41EF-8EB5-29B97F964C27}");
inline constexpr char kProgIdConfigManager[] = "setupkeeper.ConfigManager";
