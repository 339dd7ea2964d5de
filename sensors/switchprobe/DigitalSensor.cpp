/*
 * Builds a group object for each layout channel of the sensor and passes the measuring cycle on to
 * these groups. SetupParameters comes first, because the other methods loop over m_Groups and
 * succeed without doing anything while it is empty. RefreshSensorSettings then configures the
 * groups, after which measurements are requested, polled and collected. Request, collection and
 * cancelling carry on past a failing group, whereas the ready check stops at the first group that
 * fails or is not ready.
 */
#include "sensors/switchprobe/DigitalSensor.h"

#include <algorithm>

#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "clients/ConfigManagerClient.h"
#include "sensors/base/BoardInputService.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutSensors.h"

CDigitalSensor::CDigitalSensor(CXmlLayoutSensorGroupDef* pLayout, CXmlLayoutSensor* pLayoutSensor,
                               CConfigManagerClient* pConfigManager, CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog)
    : CBoardInputSensor("switchprobe.dll", "CDigitalSensor", pLayout, pLayoutSensor, pConfigManager, pMSPDriver,
                        hErrorLog, 1000) {}

CDigitalSensor::~CDigitalSensor() {
    // The parameter list owns the groups' elements: the groups (which point at them) go first.
    m_Groups.clear();
}

BOOL CDigitalSensor::SetupParameters(CXmlLayoutSensorGroupDef* pLayoutDigital, const CString& strSensorID) {
    static const char kMethod[] = "SetupParameters(CXmlLayoutSensor*, CString)";
    if (pLayoutDigital == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pLayoutDigital is NULL");
        return FALSE;
    }
    m_Groups.clear();
    CXmlLayoutChannels& channels = pLayoutDigital->m_Channels;
    for (int i = 0; i < channels.GetCount(); ++i) {
        CXmlLayoutChannel* layoutChannel = channels.GetAt(i);
        if (layoutChannel == nullptr) {
            m_ErrorLog.LogDeepError(kMethod, "NULL argument", "pLayoutChannel is NULL");
            continue;
        }
        if (layoutChannel->m_SensorID.GetValue() != strSensorID) continue;
        // Each group gets a block of ten IDs. The base depends on the groups built so far and not
        // on the channel index, so a skipped channel leaves no gap: logic, an invalid type and
        // frequency give the bases 0 and 10.
        const LONG base = 10 * static_cast<LONG>(m_Groups.size());
        const LONG number = layoutChannel->GetChannelNumber();
        const CString name = layoutChannel->m_ParamName.GetValue();
        const HANDLE log = m_ErrorLog.GetHandle();
        std::unique_ptr<CDigitalChannelGroup> group;
        switch (layoutChannel->m_ChannelTypeID.GetInt()) {
            case DIGITAL_CHANNEL_LOGIC:
                group = std::make_unique<CDigitalLogicGroup>(number, name, base, m_pMSPDriver, log);
                break;
            case DIGITAL_CHANNEL_FREQUENCY:
                group = std::make_unique<CDigitalFrequencyGroup>(number, name, base, m_pMSPDriver, log);
                break;
            case DIGITAL_CHANNEL_PULSE_RAINFALL:
                group = std::make_unique<CDigitalPulseRainFallGroup>(number, name, base, m_pMSPDriver, log);
                break;
            default:
                m_ErrorLog.LogDeepError(kMethod, "Error", "Invalid channel type");
                // Continues the channel loop, so an unknown type costs only its own channel and
                // SetupParameters still returns TRUE.
                continue;
        }
        for (int k = 0; k < group->GetParameterCount(); ++k) {
            // The list takes the element; one it refuses stays with the group.
            if (GetParameters().AddParameter(group->GetParameter(k)) >= 0) group->ReleaseParameter(k);
        }
        // The group is moved last, since its pointer is empty afterwards.
        m_Groups.push_back(std::move(group));
    }
    return TRUE;
}

// One processing time serves the whole sensor, so the slowest group decides, with 1000 ms as the
// floor: 2500 and 800 give 2500, 800 alone gives 1000. A failing group makes the result FALSE and
// adds no time, but the groups after it are still configured.
BOOL CDigitalSensor::RefreshSensorSettings() {
    BOOL result = TRUE;
    LONG processingMs = 1000;
    for (auto& group : m_Groups) {
        LONG ms = 1000;
        if (!group->RefreshSensorSettings(m_pSensorConfig, &ms)) {
            m_ErrorLog.LogDeepError("RefreshSensorSettings()", "Driver", "RefreshSensorSettings failed");
            result = FALSE;
            continue;
        }
        processingMs = std::max(processingMs, ms);
    }
    m_lMinProcessingTimeMs = processingMs;
    SetProcessingTime(processingMs);
    return result;
}

// The template can be defined here because its callers are all in this source file. The loop does
// not stop at a failure, so one bad channel does not keep the others from being started, collected
// or cancelled.
template <class Call>
LONG CDigitalSensor::ForEachGroup(const char* method, const char* failure, Call call) {
    LONG result = RESULT_OK;
    for (auto& group : m_Groups) {
        if (!call(*group)) {
            m_ErrorLog.LogDeepError(method, "Driver", failure);
            result = SENSOR_RESULT_DRIVER_CALL;
        }
    }
    return result;
}

LONG CDigitalSensor::RequestMeasurements(VARIANT* pvTime) {
    return ForEachGroup("RequestMeasurements(VARIANT*)", "RequestMeasurement failed",
                        [&](CDigitalChannelGroup& g) { return g.RequestMeasurement(pvTime); });
}

LONG CDigitalSensor::GetMeasuredParametersAsync(VARIANT* pvTime) {
    return ForEachGroup("GetMeasuredParametersAsync(VARIANT*)", "GetMeasurementAsync failed",
                        [&](CDigitalChannelGroup& g) { return g.GetMeasurementAsync(pvTime); });
}

LONG CDigitalSensor::CancelMeasurements() {
    return ForEachGroup("CancelMeasurements()", "CancelMeasurements failed",
                        [](CDigitalChannelGroup& g) { return g.CancelMeasurements(); });
}

// The answer is set to FALSE first, so each early return leaves it that way. It becomes TRUE only
// after every group has reported ready; with no groups it is TRUE at once. A null pbReady is
// tolerated.
LONG CDigitalSensor::IsMeasurementReady(VARIANT_BOOL* pbReady) {
    if (pbReady != nullptr) *pbReady = VARIANT_FALSE;
    for (auto& group : m_Groups) {
        LONG ready = 0;
        if (!group->IsMeasurementReady(&ready)) {
            m_ErrorLog.LogDeepError("IsMeasurementReady(VARIANT_BOOL*)", "Driver", "IsMeasurementReady failed");
            return SENSOR_RESULT_DRIVER_CALL;
        }
        if (ready == 0) return RESULT_OK;
    }
    if (pbReady != nullptr) *pbReady = VARIANT_TRUE;
    return RESULT_OK;
}

// All groups write into the same record; their ID blocks keep the values apart. After a failure
// the record still holds what the other groups delivered.
LONG CDigitalSensor::CollectMeasurement(CSensorDataValues* pRecord) {
    return ForEachGroup("WaitForMeasuredParameters(VARIANT*)", "WaitForMeasuredParameters failed",
                        [&](CDigitalChannelGroup& g) { return g.WaitForMeasurement(pRecord); });
}
