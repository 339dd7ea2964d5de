// CAnalogSensor: one sensor of the analog part of the hardware layout, with one or more analog
// input channels of the board microcontroller. The controller samples the channels, applies the
// calibration polynomials, computes the statistics and the time series and can switch and warm up
// the sensor's power; the sensor configures it from the node configuration, starts and collects
// the measurements, checks the values against the configured ranges and reports nine parameters
// per channel (IDs 10 x k + 0..8 for the sensor's k-th channel).
#pragma once

#include <vector>

#include "common/MSPDriverWrapper.h"
#include "sensors/base/BoardInputService.h"

class CAnalogSensor : public CBoardInputSensor {
public:
    // Parameter offsets within a channel's block of ten IDs.
    enum : LONG {
        kValue = 0,
        kRaw = 1,
        kAverage = 2,
        kMin = 3,
        kMax = 4,
        kStdDev = 5,
        kTimeSeries = 6,
        kNumberOfSamples = 7,
        kExecutedSamples = 8,
        kParametersPerChannel = 9,
    };

    CAnalogSensor(CXmlLayoutSensorGroupDef* pLayout, CXmlLayoutSensor* pLayoutSensor, CConfigManagerClient* pConfigManager,
                  CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog);
    ~CAnalogSensor() override;

    LONG RequestMeasurements(VARIANT* pvTime) override;
    LONG GetMeasuredParametersAsync(VARIANT* pvTime) override;
    LONG IsMeasurementReady(VARIANT_BOOL* pbReady) override;
    LONG CancelMeasurements() override;

    BOOL SetupParameters(CXmlLayoutSensorGroupDef* pLayoutAnalog, const CString& strSensorID) override;
    BOOL RefreshSensorSettings() override;

    // Adds the enabled parameters of the sensor's channel k from one driver result, with the range
    // checks, to the values.
    void AddChannelValues(int k, const MspAnalogResult& result, CSensorDataValues* pValues) const;

    int GetChannelCount() const { return static_cast<int>(m_Channels.size()); }

protected:
    LONG CollectMeasurement(CSensorDataValues* pRecord) override;

private:
    // A parameter's range, parsed once per settings refresh.
    struct Bounds {
        bool hasMin = false, hasMax = false;
        double min = 0.0, max = 0.0;
        void Set(const CString& rangeMin, const CString& rangeMax);
        bool Outside(double value) const { return (hasMin && value < min) || (hasMax && value > max); }
    };
    struct Channel {
        LONG number = 0;  // 1-based
        CXmlParameter* parameters[kParametersPerChannel] = {};
        Bounds bounds[kParametersPerChannel];
        LONG samples = 1;  // N
    };

    // The driver index of a channel number.
    static LONG DriverChannel(LONG number) { return static_cast<BYTE>(number - 1); }
    BOOL GetPowerSettings();
    BOOL GetStatisticSettings(const CString& name, BOOL* pAverage, BOOL* pMinMax, BOOL* pTimeSeries, LONG* pSamples) const;
    BOOL GetParameterCalculation(const CString& name, MspAnalogConfig* pConfig) const;
    // Sends the requests (RequestMeasurements, GetMeasuredParametersAsync) of every channel.
    LONG SendRequests(VARIANT* pvTime, bool first);

    std::vector<Channel> m_Channels;
    // Power settings of the sensor.
    BOOL m_bPowerControl = FALSE;
    BOOL m_bContinuousPower = FALSE;
    LONG m_lWarmUpTimeMs = 0;
    LONG m_lPowerChannel = 0;
};
