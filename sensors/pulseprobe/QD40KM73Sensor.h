// CQD40KM73Sensor: one QD40/KM73 pulse-format sensor behind the LM7140 logger module, or the one
// test sensor of the test mode. It does not talk to hardware: the service's state machine runs the
// measurement and hands each data line of the module's block to the sensor that owns that channel
// (SetPointValue). Each channel gives two parameters: the raw count (VT_I2, 0 to 1023, ID + 100) and
// the engineering value (VT_R4) computed from the sensor's configuration. A parameter's time offset
// says when the module sampled the channel, relative to the record's time.
#pragma once

#include <map>

#include "sensors/base/InternalProcSensor.h"

class CXmlLayoutChannel;
class CXmlPoint;

class CQD40KM73Sensor : public CInternalProcSensor {
public:
    // The module samples channels of this type one after the other, one per its time per channel
    // (CLM7140StateMachine::ChannelTimeMs, 4000 ms) from channel 2 on.
    static constexpr LONG kScannedChannelType = 1;
    static constexpr LONG kRawIdOffset = 100;

    CQD40KM73Sensor(CXmlLayoutSensor* pLayoutSensor, CConfigManagerClient* pConfigManager, HANDLE hErrorLog);
    ~CQD40KM73Sensor() override;

    // The test sensor answers 0 without loading anything.
    LONG Init() override;
    LONG RefreshSensor() override;
    // Always "1" and "QD40/KM73".
    LONG GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) override;
    // Waits for the data-ready and cancel events up to the measurement time-out.
    LONG WaitForMeasuredParameters(VARIANT* pvValues) override;
    // (sampling offset of the channel - measure delay) in seconds.
    double GetTimeOffset(int position) override;

    // The service drives the module: nothing to refresh, schedule, start or stop here.
    BOOL RefreshSensorSettings() override { return TRUE; }
    BOOL ScheduleMeasure(const CSystemTime&) override { return TRUE; }
    BOOL StartInitSensor() override { return TRUE; }
    BOOL StopSensor() override { return TRUE; }

    // The value parameter (ID nParamIndex) and the raw parameter (ID nParamIndex + 100) of a layout
    // channel, then the attributes from the configuration; FALSE for a NULL channel or when the
    // attributes cannot be refreshed.
    BOOL AddParameterFromLayout(int nChannel, int nParamIndex, CXmlLayoutChannel* pLayoutChannel);
    // Adds the parameter to the list and to the raw (bRaw) or derived map at nChannel; a raw
    // parameter of a scanned channel gets the sampling offset nChannel * 4000 - 8000 ms.
    BOOL AddQD40KM73Parameter(int nChannel, CXmlPoint* pParameter, BOOL bRaw, LONG lChannelTypeID);
    // The test sensor "7140-0": Battery(raw) at 0, Reference at 1, "Channel %d" at 2 to nLast.
    BOOL BuildTestParameters(int nLast);

    void SetMeasureDelay(LONG lMs) { m_lMeasureDelay = lMs; }
    LONG GetMeasureDelay() const { return m_lMeasureDelay; }
    void SetMeasurementTimeout(DWORD ms) { m_dwMeasurementTimeoutMs = ms; }
    DWORD GetMeasurementTimeout() const { return m_dwMeasurementTimeoutMs; }
    BOOL IsTestSensor() const { return m_bTestSensor; }

private:
    CErrorLog m_SensorLog;
    std::map<LONG, LONG> m_mapTimeOffset;
    BOOL m_bTestSensor = FALSE;
    LONG m_lMeasureDelay = 0;
    DWORD m_dwMeasurementTimeoutMs = kWaitForDataMs;
};
