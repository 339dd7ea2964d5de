// IConfigService: the interface of the configuration services (unitsetup for the logger's own
// nodes, probesetup for the installed sensors, bussetup for the CAN-bus sensors). A service holds
// a list of configuration nodes addressed by node index (0 to the number of nodes - 1); the
// configuration manager creates each service in process and reads and writes the nodes' property
// values through this interface. Every method answers S_OK and its result code in the last,
// [out, retval] parameter.
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_IConfigService(METHOD)                                                            \
    /* Creates the storage folders and builds the service's nodes. */                                  \
    METHOD(Init, (retval, LONG*, plReturCode))                                                         \
    METHOD(GetNumberOfNodes, (out, LONG*, plNumberONodes), (retval, LONG*, plReturCode))               \
    METHOD(GetServiceVersion, (in, LONG, lNodeIndex), (out, LONG*, plServiceVersion),                  \
           (retval, LONG*, plReturCode))                                                               \
    METHOD(GetNodeConfigVersion, (in, LONG, lNodeIndex), (out, LONG*, plNodeConfigVersion),            \
           (retval, LONG*, plReturCode))                                                               \
    /* Not implemented by the services: -3 for an existing node, and no checksum. */                  \
    METHOD(GetNodeConfigCheckSum, (in, LONG, lNodeIndex), (out, LONG*, plNodeConfigCheckSum),          \
           (retval, LONG*, plReturCode))                                                               \
    /* The whole node (CXmlNodeConfig) packed into a VT_ARRAY | VT_UI1 VARIANT. */                     \
    METHOD(GetNodeConfigObject, (in, LONG, lNodeIndex), (out, VARIANT*, pvNodeConfig),                 \
           (retval, LONG*, plReturCode))                                                               \
    /* A copy of one property instance's value. */                                                     \
    METHOD(GetPropertyValue, (in, LONG, lNodeIndex), (in, LONG, lConfigCategoryID),                    \
           (in, LONG, lPropertyCategoryID), (in, LONG, lPropertyID), (in, LONG, lInstance),            \
           (out, VARIANT*, pvPropertyValue), (retval, LONG*, plReturCode))                             \
    /* Sets one property instance's value (its VARIANT type must be the property's). */               \
    METHOD(SetPropertyValue, (in, LONG, lNodeIndex), (in, LONG, lConfigCategoryID),                    \
           (in, LONG, lPropertyCategoryID), (in, LONG, lPropertyID), (in, LONG, lInstance),            \
           (in, VARIANT, vPropertyValue), (retval, LONG*, plReturCode))                                \
    /* The instance count of a multi-instance property category. */                                   \
    METHOD(SetInstanceCount, (in, LONG, lNodeIndex), (in, LONG, lConfigCategoryID),                    \
           (in, LONG, lPropertyCategoryID), (in, LONG, lInstanceCount), (retval, LONG*, plReturCode))  \
    /* Stores the node's configuration file (primary, backup and SD-card copies). */                  \
    METHOD(FlashConfiguration, (in, LONG, lNodeIndex), (retval, LONG*, plReturCode))                   \
    METHOD(UpdateToFlashedConfig, (in, LONG, lNodeIndex), (retval, LONG*, plReturCode))                \
    METHOD(UnlockNode, (in, LONG, lNodeIndex), (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(IConfigService, "{46DEC45E-8D97-470C-947D-72E6F2586A81}", KELP_METHODS_IConfigService);

// The three in-process components that implement the interface: one coclass ConfigService each,
// with its own CLSID and ProgID (the versioned ProgID is the ProgID followed by ".1").
inline constexpr CLSID CLSID_UnitsetupConfigService = platform::GuidLiteral("{246A648F-FC3B-4D8C-BA1B-2A0536DF396C}");
inline constexpr CLSID CLSID_ProbesetupConfigService = platform::GuidLiteral("{2D65C599-2A6E-4E88-AF0C-5667B97F5508}");
inline constexpr CLSID CLSID_BussetupConfigService = platform::GuidLiteral("{50709887-873D-4EAD-83EB-AF51A5AE7017}");
inline constexpr char kProgIdUnitsetupConfigService[] = "unitsetup.ConfigService";
inline constexpr char kProgIdProbesetupConfigService[] = "probesetup.ConfigService";
inline constexpr char kProgIdBussetupConfigService[] = "bussetup.ConfigService";
