// A record of 20 sensors with 10 parameters each into each modem output format: the values taken
// from the record and the text built (the record fetch through the storage manager not included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/ChannelFrame.h"
#include "common/VarClass.h"
#include "components/modem/formats/ModemFormatAis.h"
#include "components/modem/formats/ModemFormatNmea.h"
#include "components/modem/formats/ModemFormatPseudoBinary.h"
#include "components/modem/formats/ModemFormatText.h"
#include "components/modem/formats/ModemFormatXml.h"
#include "configservices/base/ConfigServiceBase.h"
#include "configservices/unitsetup/DataOutputCalls.h"

namespace modem_formats_bench {

// Sensor indexes used below stay under this count: the AIS class maps sensors 0 to 15 and the NMEA
// node goes up to 11, so fewer than 16 would leave AIS fields mapped to sensors the record lacks.
constexpr int kSensors = 20;
constexpr int kParameters = 10;

// The one place that spells a sensor's ID. Record, metadata and mappings all take it from here, so
// that they agree on it: 3 gives "SENS-3".
CString SensorID(int s) {
    CString id;
    id.Format("SENS-%d", s);
    return id;
}

std::unique_ptr<CGroupDataValues> MakeRecord() {
    auto record = std::make_unique<CGroupDataValues>();
    record->SetTimeStamp(CSystemTime::GetCurrentTime());
    record->SetRecordNumber(1234);
    for (int s = 0; s < kSensors; ++s) {
        auto* sensor = new CSensorDataValues(SensorID(s), 0, 0);
        // Each of the 200 values differs, from 10.0 to 29.9: sensor 3, parameter 4 holds 10 + 3 +
        // 0.4 = 13.4.
        for (int p = 0; p < kParameters; ++p) sensor->SetParameterFloat(10.0f + s + p * 0.1f, p, 0, 0);
        record->Add(sensor);
    }
    return record;
}

std::unique_ptr<CXmlSensorInformation> MakeInfo() {
    auto info = std::make_unique<CXmlSensorInformation>();
    // The position is the parameter index, the same for each sensor. The AIS and NMEA mappings
    // pick their indexes by it: a wind speed takes 0 (m/s), a direction 1 (Deg), a depth or wave
    // height 6 (m). A change of order here has to be followed there.
    const char* units[kParameters] = {"m/s", "Deg", "DegC", "%", "hPa", "NM", "m", "cm/s", "s", "ppt"};
    for (int s = 0; s < kSensors; ++s) {
        auto* sensor = new CXmlSensorInfo(SensorID(s), "Sensor", "P", "1", "2", "", "", 0, FALSE);
        for (int p = 0; p < kParameters; ++p)
            sensor->GetParameters().AddParameter(new CXmlPoint(p, "Parameter", "VT_R4", units[p], "", "0", "100"));
        info->AddSensorInfo(sensor);
    }
    return info;
}

// Maps all 200 values, sensor by sensor. Callers do this once, before they hand over metadata or
// values and outside the timed loop.
void MapAll(CModemFormatBase& format) {
    for (int s = 0; s < kSensors; ++s)
        for (int p = 0; p < kParameters; ++p) format.AddMappedParameter(SensorID(s), p);
}

// Only clearing, taking the values and building are timed. Record and metadata are declared before
// the format and so destroyed after it; keep that order, as the format is given raw pointers to
// both.
void BM_OneLine(benchmark::State& state) {
    auto record = MakeRecord();
    auto info = MakeInfo();
    CModemFormatOneLine format(nullptr);
    MapAll(format);
    format.SetMappedParametersMetaData(info.get());
    for (auto _ : state) {
        // The same record is set in each turn, so the values of the turn before are cleared first;
        // the clearing counts as part of the measured time.
        format.ClearValues();
        format.SetDataValues(record.get());
        benchmark::DoNotOptimize(format.BuildLine());
    }
}
BENCHMARK(BM_OneLine);

void BM_SmsText(benchmark::State& state) {
    auto record = MakeRecord();
    auto info = MakeInfo();
    CModemFormatSiteText format(nullptr);
    MapAll(format);
    format.SetMappedParametersMetaData(info.get());
    for (auto _ : state) {
        format.ClearValues();
        format.SetDataValues(record.get());
        benchmark::DoNotOptimize(format.BuildText());
    }
}
BENCHMARK(BM_SmsText);

// Unlike the text formats, this one is given no metadata, only the mapping and the values.
void BM_PseudoBinary(benchmark::State& state) {
    auto record = MakeRecord();
    CModemFormatPseudoBinary format(nullptr);
    MapAll(format);
    for (auto _ : state) {
        format.ClearValues();
        format.SetDataValues(record.get());
        benchmark::DoNotOptimize(format.BuildMessage());
    }
}
BENCHMARK(BM_PseudoBinary);

// The AIS message maps one parameter per field; the record still holds all 200 values.
class CBenchAis : public CModemFormatAisMetHydro {
public:
    CBenchAis() : CModemFormatAisMetHydro(nullptr) {
        // Addresses of the member pointers, so that the loop below can store each new mapping in
        // its member. Entry i belongs with parameter[i] and sensor i: entry 14, the wave height,
        // gets parameter 6 of "SENS-14".
        CMappedParameter** fields[] = {&m_pWindSpeed,     &m_pWindDirection, &m_pAirTemperature, &m_pRelativeHumidity,
                                       &m_pAirPressure,   &m_pVisibility,    &m_pWaterLevel,     &m_pCurrentSpeed1,
                                       &m_pWavePeriod,    &m_pSalinity,      &m_pWindGust,       &m_pWindGustDirection,
                                       &m_pDewPoint,      &m_pCurrentDirection1, &m_pWaveHeight, &m_pWaterTemperature};
        const int parameter[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 1, 6, 2};
        // The bound comes from the field list alone, so the parameter list must have at least as
        // many entries or the loop reads past its end.
        for (size_t i = 0; i < std::size(fields); ++i)
            *fields[i] = AddMappedParameter(SensorID(static_cast<int>(i)), parameter[i]);
        m_lPositionSource = 2;
        m_pGpsLatitude = AddSystemParameter(7, CString(), -1);
        m_pGpsLongitude = AddSystemParameter(8, CString(), -1);
    }
};

void BM_AisMetHydro(benchmark::State& state) {
    auto record = MakeRecord();
    auto info = MakeInfo();
    CBenchAis format;
    format.SetMappedParametersMetaData(info.get());
    CString text;
    for (auto _ : state) {
        format.ClearValues();
        format.SetDataValues(record.get());
        format.BuildSentence(text);
        benchmark::DoNotOptimize(text.GetString());
    }
}
BENCHMARK(BM_AisMetHydro);

// The NMEA output's data-output node with every sentence on: one current layer, every XDR
// measurement with the system voltage, and a proprietary sentence of ten data parameters and one
// system parameter.
std::unique_ptr<CNodeConfigReader> MakeNmeaNode() {
    CConfigServiceBase service("unitsetup.dll");
    CXmlNodeConfig* node = service.CreateNodeConfig("MODEM-1", "Modem", "MODEM", "1", "Modem", FALSE, 222);
    service.AddNodeConfig(node);
    dataoutput::GenerateOutputProtocolConfig(service, DATA_PROTOCOL_NMEA, 1, node);
    auto reader = std::make_unique<CNodeConfigReader>();
    VARIANT v;
    VariantInit(&v);
    // The node's content passes through a VARIANT into the reader, which outlives the local
    // service. If storing fails, the reader stays as constructed; VariantClear runs either way,
    // which is why the VARIANT is initialised first.
    if (StoreVARClass(node, &v)) RetrieveVARClass(reader.get(), &v);
    VariantClear(&v);
    // A property that is not found is skipped without a message, so a misspelt category or name
    // shows only in the output, for instance in the "sentences" counter.
    auto set = [&](const char* category, const char* name, const CString& value, int instance = 0) {
        if (CXmlProperty* property = reader->FindProperty(kDataOutputConfigCategory, category, name))
            property->SetInstanceValue(instance, value, FALSE);
    };
    // Fills a pair of properties that share a prefix: "Depth" with 2 and 6 sets "Depth Sensor" to
    // "SENS-2" and "Depth Parameter" to "6".
    auto map = [&](const char* category, const char* name, int sensor, int parameter, int instance = 0) {
        set(category, (CString(name) + " Sensor").GetString(), SensorID(sensor), instance);
        CString number;
        number.Format("%d", parameter);
        set(category, (CString(name) + " Parameter").GetString(), number, instance);
    };
    map("Water Current Reference (CUR)", "Heading", 0, 1);
    map("Depth (DPT)", "Depth", 2, 6);
    map("Water Temperature (MTW)", "Water Temperature", 3, 2);
    map("Wind Direction and Speed (MWD)", "Wind Speed", 4, 0);
    map("Wind Direction and Speed (MWD)", "Wind Direction", 4, 1);
    map("Wind Speed and Angle (MWV)", "Wind Speed", 5, 0);
    map("Wind Speed and Angle (MWV)", "Wind Angle", 5, 1);
    const char* xdr = "Transducer Measurements (XDR)";
    map(xdr, "Temperature", 6, 2);
    map(xdr, "Pressure", 7, 4);
    map(xdr, "Humidity", 8, 3);
    map(xdr, "Salinity", 9, 9);
    map(xdr, "Generic", 10, 5);
    set(xdr, "Include System Voltage", "true");
    // The instance counts are set before the instances are filled below: ten data parameters for
    // instances 0 to 9, one system parameter and one layer for instance 0. A failed cast gives
    // null and skips its step.
    if (auto* category = dynamic_cast<CXmlConfigCategory*>(reader->GetChildByID(kDataOutputConfigCategory))) {
        if (auto* data = dynamic_cast<CXmlPropertyCategory*>(category->GetChildByDescr("Proprietary Data Parameters")))
            data->SetInstanceCount(kParameters, FALSE);
        if (auto* system = dynamic_cast<CXmlPropertyCategory*>(category->GetChildByDescr("Proprietary System Parameters")))
            system->SetInstanceCount(1, FALSE);
        if (auto* layers = dynamic_cast<CXmlPropertyCategory*>(category->GetChildByDescr("Water Current Layers (CUR)")))
            layers->SetInstanceCount(1, FALSE);
    }
    map("Water Current Layers (CUR)", "Current Speed", 1, 7);
    map("Water Current Layers (CUR)", "Current Direction", 1, 1);
    // Instance p takes parameter p of sensor 11, so instance 4 refers to the value 10 + 11 + 0.4 =
    // 21.4.
    for (int p = 0; p < kParameters; ++p) {
        set("Proprietary Data Parameters", "Sensor Source", SensorID(11), p);
        CString number;
        number.Format("%d", p);
        set("Proprietary Data Parameters", "Parameter Source", number, p);
    }
    set("Proprietary System Parameters", "Parameter Source", "0", 0);
    return reader;
}

void BM_Nmea(benchmark::State& state) {
    auto record = MakeRecord();
    // Parameter 0 here is what the node's proprietary system sentence names as its source "0". The
    // other benchmarks set no system parameters on their record.
    auto* system = new CSensorDataValues("SYSDATA-0", 0, 0);
    system->SetParameterFloat(12.5f, 0, 0, 0);
    record->SetSystemParameters(system);
    auto info = MakeInfo();
    auto node = MakeNmeaNode();
    CModemFormatNmea format(nullptr);
    // The mapping comes from the node, in place of MapAll, so the configuration goes in before
    // metadata and values.
    format.SetConfig(node.get());
    format.SetMappedParametersMetaData(info.get());
    CString text;
    for (auto _ : state) {
        format.ClearValues();
        format.SetDataValues(record.get());
        text = format.BuildSentences();
        benchmark::DoNotOptimize(text.GetString());
    }
    // Outside the timed loop, with the text of the last turn. Setting the variable to anything,
    // even to nothing, prints it, on stderr to keep it apart from the report.
    if (std::getenv("NMEA_PRINT")) std::fputs(text.GetString(), stderr);
    state.counters["sentences"] = static_cast<double>(std::count(text.str().begin(), text.str().end(), '\n'));
}
BENCHMARK(BM_Nmea);

// The XML tree is built once, with fixed value texts; writing the document and framing it are
// timed. The flag reaches only BuildChannelFrame, so both variants write the same kind of
// document.
void RunRealTimeXml(benchmark::State& state, BOOL compress) {
    CXmlData record("S1", "G1", "Group");
    record.SetRecordInfo(1234, CSystemTime::GetCurrentTime(), 60.0);
    for (int s = 0; s < kSensors; ++s) {
        auto* sensor = new CXmlSensorInfo(SensorID(s), "Sensor", "P", "1", "2", "", "", 0, FALSE);
        for (int p = 0; p < kParameters; ++p) {
            auto* point = new CXmlPoint(p, "Parameter", "VT_R4", "m/s", "", "0", "100");
            point->SetValueText("12.345");
            sensor->GetParameters().AddParameter(point);
        }
        record.AddSensorData(sensor);
    }
    CModemFormatXml format(nullptr);
    format.SetDeviceInfo("CFG", "4017", "12", "Logger", "Pier", "", "", "", "", "");
    CByteBuffer payload(1024), out(1024), packed(1024);
    CString text;
    for (auto _ : state) {
        // The header is appended, so without emptying the buffer first the document would grow
        // with each turn.
        payload.Free(FALSE);
        payload.AppendString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
        CXmlDevice device;
        device.SetAttachment(XML_DEVICE_DATA, &record);
        device.Write(payload, format.GetWriteFlags(), 0);
        // The record lives on this function's stack and serves each turn, so it is detached before
        // the device is destroyed at the end of the turn.
        device.SetAttachment(XML_DEVICE_DATA, nullptr);
        BuildChannelFrame(payload.GetData(), payload.GetLength(), 1, 1, compress, out, packed);
        benchmark::DoNotOptimize(out.GetData());
    }
    // Both lengths are from the last turn; compared between the two variants they show what
    // compression saves.
    state.counters["frame_bytes"] = out.GetLength();
    state.counters["document_bytes"] = payload.GetLength();
}

void BM_RealTimeXmlCompressed(benchmark::State& state) { RunRealTimeXml(state, TRUE); }
BENCHMARK(BM_RealTimeXmlCompressed);
void BM_RealTimeXmlPlain(benchmark::State& state) { RunRealTimeXml(state, FALSE); }
BENCHMARK(BM_RealTimeXmlPlain);

}  // namespace modem_formats_bench

BENCHMARK_MAIN();
