/*
 * Builds the parameter list of one sensor from its layout channels and gives the time offset of
 * each point. A layout channel yields a derived and a raw parameter, both kept under the channel
 * number. The service adds the channels once, then sets the measurement delay in each cycle, and
 * GetTimeOffset combines it with the channel's place in the scan.
 */
#include "sensors/pulseprobe/QD40KM73Sensor.h"

#include "common/ResultCodes.h"
#include "sensors/pulseprobe/LM7140StateMachine.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutSensors.h"

namespace {
const char* const kQD40KM73SensorModule = "CQD40KM73Sensor.dll";
}  // namespace

CQD40KM73Sensor::CQD40KM73Sensor(CXmlLayoutSensor* pLayoutSensor, CConfigManagerClient* pConfigManager,
                                 HANDLE hErrorLog)
    : CInternalProcSensor(kQD40KM73SensorModule, pLayoutSensor, pConfigManager, hErrorLog),
      m_SensorLog(kQD40KM73SensorModule, "CQD40KM73Sensor", hErrorLog) {
    m_SensorLog.Open(hErrorLog);
    m_pSensorConfig = new CXmlNodeConfig();
}

CQD40KM73Sensor::~CQD40KM73Sensor() = default;

// The test sensor has no layout or configuration client for the base to work with.
// BuildTestParameters sets the flag, so it must run before this for the base to be skipped.
LONG CQD40KM73Sensor::Init() { return m_bTestSensor ? LONG(RESULT_OK) : CInternalProcSensor::Init(); }

LONG CQD40KM73Sensor::RefreshSensor() {
    return m_bTestSensor ? LONG(RESULT_OK) : CInternalProcSensor::RefreshSensor();
}

LONG CQD40KM73Sensor::GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) {
    // By COM convention the caller frees both strings. A null pointer skips that output.
    if (pbstrID != nullptr) *pbstrID = SysAllocString(u"1");
    if (pbstrDescription != nullptr) *pbstrDescription = SysAllocString(u"QD40/KM73");
    return RESULT_OK;
}

LONG CQD40KM73Sensor::WaitForMeasuredParameters(VARIANT* pvValues) {
    if (!m_bSessionRunning) return CInternalProcSensor::WaitForMeasuredParameters(pvValues);
    return WaitForData(pvValues, m_dwMeasurementTimeoutMs);
}

// Example: a channel scanned 200 ms after the start, with a delay of 2700 ms, gives -2.5 seconds.
// An unknown position counts as offset 0.
double CQD40KM73Sensor::GetTimeOffset(int position) {
    auto it = m_mapTimeOffset.find(position);
    const LONG offset = it == m_mapTimeOffset.end() ? 0 : it->second;
    return static_cast<double>(offset - m_lMeasureDelay) * 0.001;
}

BOOL CQD40KM73Sensor::AddParameterFromLayout(int nChannel, int nParamIndex, CXmlLayoutChannel* pLayoutChannel) {
    if (pLayoutChannel == nullptr) {
        m_SensorLog.LogDeepError("AddParameterFromLayout(int, int, CXmlLayoutChannel* )", "NULL argument",
                                 "pLayoutChannel is NULL");
        return FALSE;
    }
    const CString name = pLayoutChannel->m_ParamName.GetValue();
    AddQD40KM73Parameter(nChannel, new CXmlPoint(nParamIndex, name, "VT_R4", "", "", "", ""), FALSE, -1);
    // The raw parameter's ID is shifted by kRawIdOffset, so it does not repeat the ID of the
    // derived one in the same list.
    AddQD40KM73Parameter(nChannel,
                         new CXmlPoint(nParamIndex + kRawIdOffset, name + " Raw data", "VT_I2", "", "", "0", "1023"),
                         TRUE, pLayoutChannel->m_ChannelTypeID.GetInt());
    return RefreshParameterAttributes();
}

// Takes over pParameter: the parameter list keeps it on success, and it is deleted here on a
// repeated ID. The two maps only borrow the pointer.
BOOL CQD40KM73Sensor::AddQD40KM73Parameter(int nChannel, CXmlPoint* pParameter, BOOL bRaw, LONG lChannelTypeID) {
    if (pParameter == nullptr) {
        m_SensorLog.LogDeepError("AddQD40KM73Parameter(int, CXmlPoint*, BOOL)", "NULL argument", "pParameter is NULL");
        return FALSE;
    }
    if (GetParameters().AddParameter(pParameter) < 0) {
        // A repeated ID: the list did not take the element.
        delete pParameter;
        return FALSE;
    }
    if (bRaw) {
        m_MeasuredParameters[nChannel] = pParameter;
        // Channel 2 is scanned first, at the start of the measurement.
        m_mapTimeOffset[nChannel] =
            lChannelTypeID == kScannedChannelType ? (nChannel - 2) * CLM7140StateMachine::ChannelTimeMs() : 0;
    } else {
        m_DerivedParameters[nChannel] = pParameter;
    }
    return TRUE;
}

BOOL CQD40KM73Sensor::BuildTestParameters(int nLast) {
    SetIdentity("7140-0", "7140 Test Sensor", "QD40KM73", "7140", "0", CString(), CString(), -1, FALSE);
    m_Record.SetSensorID("7140-0");
    AddQD40KM73Parameter(0, new CXmlPoint(0, "Battery(raw)", "VT_I2", "", "", "0", "1023"), TRUE, -1);
    AddQD40KM73Parameter(1, new CXmlPoint(1, "Reference", "VT_I2", "", "", "0", "1023"), TRUE, -1);
    // Channels 0 and 1 were added above, so nLast = 12 gives 13 parameters whose IDs equal their
    // channel numbers.
    for (int i = 2; i <= nLast; ++i) {
        CString name;
        name.Format("Channel %d", i);
        AddQD40KM73Parameter(i, new CXmlPoint(i, name, "VT_I2", "", "", "0", "1023"), TRUE, -1);
    }
    m_bTestSensor = TRUE;
    return TRUE;
}
