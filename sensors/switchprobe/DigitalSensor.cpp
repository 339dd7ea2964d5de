#include "sensors/switchprobe/DigitalSensor.h"

#include <algorithm>

#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "common/clients/ConfigManagerClient.h"
#include "sensors/base/BoardInputService.h"
#include "sensors/base/SensorConfigHelpers.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutSensors.h"

CDigitalSensor::CDigitalSensor(CXmlLayoutSensorGroupDef* pLayout, CXmlLayoutSensor* pLayoutSensor,
                               CConfigManagerClient* pConfigManager, CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog)
    : CInternalProcSensor("switchprobe.dll", pLayoutSensor, pConfigManager, hErrorLog),
      m_pLayoutGroup(pLayout),
      m_pMSPDriver(pMSPDriver) {
    m_ErrorLog.SetClassName("CDigitalSensor");
    m_pSensorConfig = new CXmlNodeConfig();
}

CDigitalSensor::~CDigitalSensor() {
    // The parameter list owns the groups' elements: the groups (which point at them) go first.
    m_Groups.clear();
}

LONG CDigitalSensor::Init() {
    if (m_pLayoutSensor == nullptr) {
        m_ErrorLog.LogDeepError("Init()", "NULL argument", "m_pLayoutSensor is NULL");
        return RESULT_NULL_ARGUMENT;
    }
    if (m_pConfigManager == nullptr) {
        m_ErrorLog.LogDeepError("Init()", "NULL argument", "m_pConfigManager is NULL");
        return RESULT_NULL_ARGUMENT;
    }
    if (m_pMSPDriver == nullptr) {
        m_ErrorLog.LogDeepError("Init()", "NULL argument", "m_pMSPDriver is NULL");
        return RESULT_NULL_ARGUMENT;
    }
    if (!SetupParameters(m_pLayoutGroup, GetID())) {
        m_ErrorLog.LogDeepError("Init()", "Error", "SetupParameters failed");
        return SENSOR_RESULT_SETUP_FAILED;
    }
    if (RefreshSensor() != RESULT_OK) {
        m_ErrorLog.LogDeepError("Init()", "Error", "RefreshSensor failed");
        return SENSOR_RESULT_SETTINGS;
    }
    return RESULT_OK;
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
                continue;
        }
        for (int k = 0; k < group->GetParameterCount(); ++k) {
            // The list takes the element; one it refuses stays with the group.
            if (GetParameters().AddParameter(group->GetParameter(k)) >= 0) group->ReleaseParameter(k);
        }
        m_Groups.push_back(std::move(group));
    }
    return TRUE;
}

LONG CDigitalSensor::RefreshSensor() {
    if (m_pConfigManager == nullptr || m_pConfigManager->GetNodeConfigObject(GetID(), m_pSensorConfig) != RESULT_OK) {
        return SENSOR_RESULT_CONFIG_FETCH;
    }
    SetDescr(GetNodeDescription(m_pSensorConfig));
    return RefreshSensorSettings() ? LONG(RESULT_OK) : LONG(SENSOR_RESULT_SETTINGS);
}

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

LONG CDigitalSensor::GetMeasuredParameters(VARIANT*) { return RESULT_NOT_IMPLEMENTED; }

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

LONG CDigitalSensor::WaitForMeasuredParameters(VARIANT* pvValues) {
    static const char kMethod[] = "WaitForMeasuredParameters(VARIANT*)";
    CSingleLock lock(&m_DataLock, TRUE);
    m_Record.RemoveAll();
    m_Record.SetStatus(0);
    const LONG result = ForEachGroup(kMethod, "WaitForMeasuredParameters failed",
                                     [&](CDigitalChannelGroup& g) { return g.WaitForMeasurement(&m_Record); });
    m_Record.SetStatus(BoardInputRecordStatus(m_Record));
    if (pvValues != nullptr) VariantClear(pvValues);
    if (!StoreVARClass(&m_Record, pvValues)) {
        m_ErrorLog.LogDeepError(kMethod, "VARClass Error", "Failed to store CSensorDataValues");
        return RESULT_VARCLASS_ERROR;
    }
    return result;
}

LONG CDigitalSensor::CancelPendingData() { return RESULT_OK; }

LONG CDigitalSensor::GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) {
    if (pbstrID != nullptr) *pbstrID = CStringToBSTR("0");
    if (pbstrDescription != nullptr) *pbstrDescription = CStringToBSTR("No dependency");
    return RESULT_OK;
}

LONG CDigitalSensor::DelivereInputParameter(LONG, VARIANT*) { return RESULT_NOT_IMPLEMENTED; }

LONG CDigitalSensor::GetSensorErrorStatus(LONG* plErrors, LONG* plResets) {
    if (plErrors != nullptr) *plErrors = 0;
    if (plResets != nullptr) *plResets = 0;
    return RESULT_OK;
}
