// The client wrapper of the sensor manager (ISensorManager): reload the configuration or refresh
// one sensor, read the sensor-information document and the recording-group setup, run a recording
// session of one group (start, collect, end), and hand over a GPS reading.
#pragma once

#include "common/ErrorLog.h"
#include "common/RecorderObjects.h"
#include "common/SystemTime.h"
#include "clients/ComponentClient.h"
#include "interfaces/ISensorManager.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlSensorInformation.h"

class CSensorManagerClient : public CComInterfacePtr<ISensorManager>, public CComponentClient {
public:
    // Joins the constructing thread to the multithreaded apartment.
    explicit CSensorManagerClient(CString strComponentName);
    ~CSensorManagerClient() override;

    // "probehub.SensorManager" in process, "probehubd.SensorManager" from its local server.
    BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) override;
    LONG GetComponentStatus(CComComponentStatus* pComponentStatus) override;
    LONG RecoverFromSleep() override;

    LONG Init();
    LONG RefreshConfig();
    LONG RefreshSensor(CString strSensorID);
    // The two getters answer -6 (logged as a "COM call" line) when the answer cannot be unpacked.
    LONG GetSensorInformationObject(CXmlSensorInformation* pXmlSensorInformation);
    LONG GetGroupsSetupObject(CRecorderSetup* pRecorderSetup);
    LONG StartRecordingSession(LONG lGroupIndex, float fSpecifiedInterval, CSystemTime& stAtTime,
                               BOOL bAbortOnSDError);
    LONG CollectMeasuredData(LONG lGroupIndex, CSystemTime& stAtTime);
    LONG EndRecordingSession(LONG lGroupIndex);
    // Hands one GPS reading (the GPS data object, anything with the VARClass Serialize) to the
    // sensor manager; -6 without calling when it cannot be packed.
    template <class TGPSData>
    LONG DeliverGPSData(TGPSData* pGPSData) {
        CClientCall call(m_ErrorLog, "DeliverGPSData(CGPSData*)");
        if (m_pInterface == nullptr) return call.NotCreated();
        CClientVariant v;
        if (!call.Store(pGPSData, v, "Failed to store GPSData")) return call.Result();
        LONG code = RESULT_UNKNOWN_ERROR;
        HRESULT hr = m_pInterface->DeliverGPSData(&v, &code);
        return call.Check(hr, code);
    }

protected:
    CErrorLog m_ErrorLog;
};
