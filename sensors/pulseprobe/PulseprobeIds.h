// The pulse-format sensor service's class (pulseprobe; coclass SensorService; the versioned ProgID
// is the ProgID followed by ".1").
#pragma once

#include "platform/runtime/com.h"

inline constexpr CLSID CLSID_PulseprobeSensorService = platform::GuidLiteral("{B3F1A6C2-5D8E-4F07-9A2B-6C4E8D1F3A75}");
inline constexpr char kProgIdPulseprobeSensorService[] = "pulseprobe.SensorService";

// The window message the library registers at start-up (PulseServiceImplement.h).
inline constexpr char kNewDataloggerDataMessage[] = "WMU_NEW_DATALOGGER_DATA-{76757866-4567-1586-1287-986542545587}";
