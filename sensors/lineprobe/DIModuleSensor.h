// CDIModuleSensor: the maker's digital-interface module ("KELP_DI_MODULE_12_1" to "_4"). Its
// elements are the serial layout's channels that carry the sensor's ID, in layout order. Polled
// through the generic measurement cycle, the module answers one TAB-separated line of 20 fields
// per element, in element order: fields 5 to 16 hold up to twelve samples (the newest in field 5),
// fields 17 and 18 two sample counts. Each line gives its element's value (field 5), the mean,
// minimum, maximum and population standard deviation of the samples used, and the samples as a
// time series; the message is complete with the line of the last element.
//
// Element k owns the parameters k*10 + 0 (value), +2 " Average", +3 " Min", +4 " Max",
// +5 " StdDev", +6 " Time Series", +7 " Number Of Samples", +8 " Executed Samples".
#pragma once

#include <vector>

#include "sensors/lineprobe/SerialSensor.h"
#include "sensors/lineprobe/SerialSensorConfig.h"

// The module's settings are the generic serial sensor's.
class CDIModuleConfig : public CSerialSensorConfig {};

class CDIModuleSensor : public CSerialSensor {
public:
    static constexpr int kMaxSamples = 12;
    static constexpr int kFieldCount = 20;

    CDIModuleSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                    CConfigManagerClient* pConfigManager, HANDLE hErrorLog);
    ~CDIModuleSensor() override;

    BOOL SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID) override;
    BOOL RefreshParameterAttributes() override;
    BOOL ParseDataLine(const CString& line) override;
    long GetProcessingTime() override;

    int GetElementCount() const { return static_cast<int>(m_ElementChannels.size()); }
    long GetMinimumProcessingTime() const { return m_lMinProcessingTime; }

    // "<name> Statistics" of configuration category 2: "Enable Average", "Enable MinMax",
    // "Enable Time Series", "No Of Samples".
    static BOOL GetStatisticSettings(const CXmlNodeConfig* pConfig, const CString& name, BOOL* pAverage,
                                     BOOL* pMinMax, BOOL* pTimeSeries, long* pSamples);

    // Value setters: nothing for a missing or hidden parameter; a value outside the parameter's
    // range turns a status of 0 or above 81 into 81.
    void SetFloatValue(CSensorDataValues* pResult, LONG id, float value, BYTE status);
    void SetFloatArrayValue(CSensorDataValues* pResult, LONG id, const float* values, int count, BYTE status);
    void SetLongValue(CSensorDataValues* pResult, LONG id, LONG value, BYTE status);

private:
    void ReportElementError(const CString& line);

    std::vector<LONG> m_ElementChannels;
    long m_lMinProcessingTime = 0;
};
