// One analog sensor's record of 8 channels with every statistic and a 63-sample time series: the
// range checks, the values and the record packed for the sensor manager, from the board's results.
#include <benchmark/benchmark.h>

#include "common/VarClass.h"
#include "sensors/base/BoardInputService.h"
#include "sensors/voltprobe/AnalogSensor.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutSensors.h"

namespace voltprobe_bench {

// Finds or creates the two levels above the property, then appends a new property without looking
// for one of the same name. Calling it twice with equal arguments therefore gives two properties.
void SetProperty(CXmlNodeConfig* node, LONG configCategory, const CString& group, const CString& name, const char* type,
                 const char* value) {
    // The cast gives null for an absent child as well as for one of another type, and both lead to
    // a new configuration category.
    auto* config = dynamic_cast<CXmlConfigCategory*>(node->GetChildByID(configCategory));
    if (config == nullptr) {
        config = new CXmlConfigCategory(configCategory, "Category");
        node->AddChild(config);
    }
    CXmlPropertyCategory* category = nullptr;
    for (int i = 0; i < config->GetChildCount(); ++i) {
        auto* c = dynamic_cast<CXmlPropertyCategory*>(config->GetChild(i));
        // Groups are matched by description because their IDs are only positions. The loop runs on
        // after a match, so the last group with this description would win.
        if (c != nullptr && c->GetDescr() == group) category = c;
    }
    if (category == nullptr) {
        // The ID is the child count before the insertion: the first group gets 0, the next 1.
        // Properties are numbered the same way within their group.
        category = new CXmlPropertyCategory(config->GetChildCount(), group, FALSE);
        config->AddChild(category);
    }
    auto* property = new CXmlProperty(category->GetChildCount(), name, type, 1, 2);
    category->AddChild(property);
    property->SetInstanceValue(0, value, FALSE);
}

void BM_AnalogRecordOf8Channels(benchmark::State& state) {
    CXmlLayoutSensorGroupDef layout;
    auto* layoutSensor = new CXmlLayoutSensor("A1");
    layout.m_Sensors.Add(layoutSensor);
    CXmlNodeConfig node("A1", "Sensor", "KS", "1", "1", 0, TRUE, 1, -1);
    for (int k = 0; k < 8; ++k) {
        CString name;
        name.Format("C%d", k);
        auto* channel = new CXmlLayoutChannel();
        // Names count from 0 but channel numbers from 1, so "C0" is channel 1 and "C7" is channel
        // 8.
        channel->SetChannelNumber(k + 1);
        channel->m_SensorID.SetValue("A1");
        channel->m_ParamName.SetValue(name);
        layout.m_Channels.Add(channel);
        SetProperty(&node, 1, name + " Calculations", "Unit", "VT_BSTR", "V");
        SetProperty(&node, 1, name + " Calculations", "Range Min", "VT_BSTR", "0");
        SetProperty(&node, 1, name + " Calculations", "Range Max", "VT_BSTR", "5");
        // This group is shared by the channels and ends up with 16 properties, IDs 0 to 15, while
        // each channel has its own statistics group. Configuration category 2 thus holds 9 groups.
        SetProperty(&node, 2, "Output Parameters", "Enable " + name, "VT_BOOL", "true");
        SetProperty(&node, 2, "Output Parameters", "Enable " + name + " Raw data", "VT_BOOL", "true");
        SetProperty(&node, 2, name + " Statistics", "Enable Average", "VT_BOOL", "true");
        SetProperty(&node, 2, name + " Statistics", "Enable MinMax", "VT_BOOL", "true");
        SetProperty(&node, 2, name + " Statistics", "Enable Time Series", "VT_BOOL", "true");
        SetProperty(&node, 2, name + " Statistics", "No Of Samples", "VT_I4", "63");
    }
    CMSPDriverWrapper driver;  // not opened: the settings reach no board here
    CAnalogSensor sensor(&layout, layoutSensor, nullptr, &driver, nullptr);
    sensor.SetupParameters(&layout, "A1");
    CComVariant copy;
    // The finished node is carried into the sensor's own configuration through its packed form.
    // This has to come after the properties are set and before RefreshSensorSettings, which would
    // otherwise run without them.
    StoreVARClass(&node, &copy);
    RetrieveVARClass(sensor.GetSensorConfig(), &copy);
    sensor.RefreshSensorSettings();

    MspAnalogResult result{};
    result.value.value.f = 2.5f;
    result.raw.value.f = 1.2f;
    result.average.value.f = 2.4f;
    // Above the "Range Max" of 5 set for each channel, whereas the value 2.5 and the average 2.4
    // lie between 0 and 5.
    result.maximum.value.f = 5.5f;  // out of range
    result.timeSeriesCount = 63;
    result.executedSamples.value.l = 63;
    // The whole array is filled, although timeSeriesCount announces 63 samples; the last of those,
    // index 62, is about 3.1.
    for (int i = 0; i < MSP_MAX_TIME_SERIES; ++i) result.timeSeries[i] = 0.05f * static_cast<float>(i);
    CSensorDataValues values;
    for (auto _ : state) {
        // The record is reused between iterations, so the previous channels' parameters must go
        // before the new ones are added.
        values.RemoveAll();
        for (int k = 0; k < sensor.GetChannelCount(); ++k) sensor.AddChannelValues(k, result, &values);
        // The status is derived from the record's contents, so it is set after the last channel is
        // added and before packing.
        values.SetStatus(BoardInputRecordStatus(values));
        CComVariant packed;
        StoreVARClass(&values, &packed);
        benchmark::DoNotOptimize(packed);
    }
    state.counters["parameters"] = values.GetParameters().GetCount();
}
BENCHMARK(BM_AnalogRecordOf8Channels)->Unit(benchmark::kMicrosecond);

}  // namespace voltprobe_bench

BENCHMARK_MAIN();
