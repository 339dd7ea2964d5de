// CAnalogServiceImplement: the service object of the analog sensor service (voltprobe). Its Init
// builds one CAnalogSensor per sensor of the analog part of the hardware layout; all sensors share
// the service's "MSP1:" driver wrapper.
#pragma once

#include "sensors/base/BoardInputService.h"

class CAnalogServiceImplement : public CBoardInputServiceBase {
public:
    CAnalogServiceImplement();
    ~CAnalogServiceImplement() override;

protected:
    LONG FetchLayout(CLayoutManagerClient& layoutManager, CXmlLayoutSensorGroupDef* pLayout) override;
    CInternalProcSensor* CreateSensor(CXmlLayoutSensor* pLayoutSensor, CConfigManagerClient* pConfigManager) override;
};
