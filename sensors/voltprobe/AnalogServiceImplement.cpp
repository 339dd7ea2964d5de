/*
 * Supplies the board input service base with its two analog-specific steps, fetching the analog
 * layout and creating a sensor for it.
 */
#include "sensors/voltprobe/AnalogServiceImplement.h"

#include <new>

#include "sensors/voltprobe/AnalogSensor.h"

CAnalogServiceImplement::CAnalogServiceImplement() : CBoardInputServiceBase("voltprobe.dll", "Analog Sensor Service") {}

CAnalogServiceImplement::~CAnalogServiceImplement() = default;

LONG CAnalogServiceImplement::FetchLayout(CLayoutManagerClient& layoutManager, CXmlLayoutSensorGroupDef* pLayout) {
    return layoutManager.GetAnalogLayout(pLayout);
}

CInternalProcSensor* CAnalogServiceImplement::CreateSensor(CXmlLayoutSensor* pLayoutSensor,
                                                           CConfigManagerClient* pConfigManager) {
    // Allocation failure yields a null pointer, not an exception. The sensor is given pointers to
    // the service's own layout and driver.
    return new (std::nothrow)
        CAnalogSensor(&m_Layout, pLayoutSensor, pConfigManager, &m_MSPDriver, m_ErrorLog.GetHandle());
}
