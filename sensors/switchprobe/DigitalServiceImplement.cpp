/*
 * Supplies the two steps in which the digital service differs from its base class: fetching the
 * digital layout and creating the sensor objects.
 */
#include "sensors/switchprobe/DigitalServiceImplement.h"

#include <new>

#include "sensors/switchprobe/DigitalSensor.h"

CDigitalServiceImplement::CDigitalServiceImplement() : CBoardInputServiceBase("switchprobe.dll", "Digital Sensor Service") {}

CDigitalServiceImplement::~CDigitalServiceImplement() = default;

LONG CDigitalServiceImplement::FetchLayout(CLayoutManagerClient& layoutManager, CXmlLayoutSensorGroupDef* pLayout) {
    return layoutManager.GetDigitalLayout(pLayout);
}

CInternalProcSensor* CDigitalServiceImplement::CreateSensor(CXmlLayoutSensor* pLayoutSensor,
                                                           CConfigManagerClient* pConfigManager) {
    // Running out of memory gives a null pointer instead of an exception. The sensor receives
    // addresses of the service's own members and must not outlive it.
    return new (std::nothrow)
        CDigitalSensor(&m_Layout, pLayoutSensor, pConfigManager, &m_MSPDriver, m_ErrorLog.GetHandle());
}
