// ISystemManager: the interface of the system manager (hostwatch), the component that watches
// supply, temperature, storage and the other components, feeds the watchdog, switches the display
// and drives sleep and time adjustment. Every method answers S_OK and its result code in the
// last, [out, retval] parameter.
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_ISystemManager(METHOD)                                                          \
    /* Creates the component clients and the drivers, reads the settings, starts the worker. */     \
    METHOD(Init, (retval, LONG*, plReturCode))                                                       \
    /* The sleep status list (CSleepStatus): the watchdog and every component's status. */           \
    METHOD(GetStatus, (out, VARIANT*, pvSleepStatus), (retval, LONG*, plReturCode))                  \
    /* The system monitor's power data (CPowerMonitorData). */                                       \
    METHOD(GetPowerMonitorData, (out, VARIANT*, pvPowerMonitorData), (retval, LONG*, plReturCode))   \
    /* Switches the display and its light on (non-zero) or off. */                                   \
    METHOD(SetDisplayPower, (in, VARIANT_BOOL, vbDisplayOn), (retval, LONG*, plReturCode))           \
    /* The SD card's drive data (CSDDriveData). */                                                   \
    METHOD(GetSDStatus, (out, VARIANT*, pvStatus), (retval, LONG*, plReturCode))                     \
    /* The main memory's drive data (CSDDriveData). */                                               \
    METHOD(GetRAMStatus, (out, VARIANT*, pvStatus), (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(ISystemManager, "{AC18B371-861B-4F79-9488-D57A9CBCBB9B}", KELP_METHODS_ISystemManager);
