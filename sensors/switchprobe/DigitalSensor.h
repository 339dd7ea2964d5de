// CDigitalSensor: one sensor of the digital part of the hardware layout. It owns one channel group
// per digital input channel assigned to it (logic, frequency or pulse rainfall) and turns every
// sensor operation into calls on its groups.
#pragma once

#include <memory>
#include <vector>

#include "common/MSPDriverWrapper.h"
#include "sensors/base/InternalProcSensor.h"
#include "sensors/switchprobe/DigitalChannelGroup.h"

class CXmlLayoutSensorGroupDef;

class CDigitalSensor : public CInternalProcSensor {
public:
    CDigitalSensor(CXmlLayoutSensorGroupDef* pLayout, CXmlLayoutSensor* pLayoutSensor,
                   CConfigManagerClient* pConfigManager, CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog);
    ~CDigitalSensor() override;

    LONG Init() override;
    LONG RefreshSensor() override;
    LONG GetMeasuredParameters(VARIANT* pvValues) override;
    LONG RequestMeasurements(VARIANT* pvTime) override;
    LONG GetMeasuredParametersAsync(VARIANT* pvTime) override;
    LONG IsMeasurementReady(VARIANT_BOOL* pbReady) override;
    LONG WaitForMeasuredParameters(VARIANT* pvValues) override;
    LONG CancelPendingData() override;
    LONG CancelMeasurements() override;
    LONG GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) override;
    LONG DelivereInputParameter(LONG lInputID, VARIANT* pvValue) override;
    LONG GetSensorErrorStatus(LONG* plErrors, LONG* plResets) override;

    BOOL SetupParameters(CXmlLayoutSensorGroupDef* pLayoutDigital, const CString& strSensorID);
    BOOL RefreshSensorSettings() override;
    BOOL ScheduleMeasure(const CSystemTime&) override { return TRUE; }
    BOOL StartInitSensor() override { return TRUE; }
    BOOL StopSensor() override { return TRUE; }

    int GetGroupCount() const { return static_cast<int>(m_Groups.size()); }
    CDigitalChannelGroup* GetGroup(int index) const { return m_Groups[static_cast<size_t>(index)].get(); }
    LONG GetMinProcessingTimeMs() const { return m_lMinProcessingTimeMs; }

private:
    // Calls one operation on every group; a failing group is logged and gives -142.
    template <class Call>
    LONG ForEachGroup(const char* method, const char* failure, Call call);

    CXmlLayoutSensorGroupDef* m_pLayoutGroup;
    CMSPDriverWrapper* m_pMSPDriver;
    std::vector<std::unique_ptr<CDigitalChannelGroup>> m_Groups;
    LONG m_lMinProcessingTimeMs = 1000;
};
