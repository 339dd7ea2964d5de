// CDigitalSensor: one sensor of the digital part of the hardware layout. It owns one channel group
// per digital input channel assigned to it (logic, frequency or pulse rainfall) and turns every
// sensor operation into calls on its groups.
#pragma once

#include <memory>
#include <vector>

#include "common/MSPDriverWrapper.h"
#include "sensors/base/BoardInputService.h"
#include "sensors/switchprobe/DigitalChannelGroup.h"

class CDigitalSensor : public CBoardInputSensor {
public:
    CDigitalSensor(CXmlLayoutSensorGroupDef* pLayout, CXmlLayoutSensor* pLayoutSensor,
                   CConfigManagerClient* pConfigManager, CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog);
    ~CDigitalSensor() override;

    LONG RequestMeasurements(VARIANT* pvTime) override;
    LONG GetMeasuredParametersAsync(VARIANT* pvTime) override;
    LONG IsMeasurementReady(VARIANT_BOOL* pbReady) override;
    LONG CancelMeasurements() override;

    BOOL SetupParameters(CXmlLayoutSensorGroupDef* pLayoutDigital, const CString& strSensorID) override;
    BOOL RefreshSensorSettings() override;

    int GetGroupCount() const { return static_cast<int>(m_Groups.size()); }
    CDigitalChannelGroup* GetGroup(int index) const { return m_Groups[static_cast<size_t>(index)].get(); }

protected:
    LONG CollectMeasurement(CSensorDataValues* pRecord) override;

private:
    // Calls one operation on every group; a failing group is logged and gives -142.
    template <class Call>
    LONG ForEachGroup(const char* method, const char* failure, Call call);

    std::vector<std::unique_ptr<CDigitalChannelGroup>> m_Groups;
};
