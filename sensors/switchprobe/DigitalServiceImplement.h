// CDigitalServiceImplement: the service object of the digital sensor service (switchprobe). Its Init
// builds one CDigitalSensor per sensor of the digital part of the hardware layout; all sensors share
// the service's "MSP1:" driver wrapper.
#pragma once

#include "sensors/base/BoardInputService.h"

class CDigitalServiceImplement : public CBoardInputServiceBase {
public:
    CDigitalServiceImplement();
    ~CDigitalServiceImplement() override;

protected:
    LONG FetchLayout(CLayoutManagerClient& layoutManager, CXmlLayoutSensorGroupDef* pLayout) override;
    CInternalProcSensor* CreateSensor(CXmlLayoutSensor* pLayoutSensor, CConfigManagerClient* pConfigManager) override;
};
