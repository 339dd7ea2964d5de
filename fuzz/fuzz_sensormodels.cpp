// Arbitrary lines to the serial sensor models: the WindSonic, the Thies 2D compact and the NMEA
// ship log parse every line and then answer a measurement from what they took; none may crash,
// read outside a line, keep more samples than its buffer holds or report a direction outside
// 0..360.
//
// Input: byte 0 picks the model (0 WindSonic, 1 Thies, 2 ship log), byte 1 its "Use Data" and
// statistics variant, then lines separated by '\n' (each '\r' left in place is part of the line).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sensors/lineprobe/GillWindSonicSensor.h"
#include "sensors/lineprobe/NmeaShipLogSensor.h"
#include "sensors/lineprobe/Thies2DCompactSensor.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutSerial.h"
#include "xmlmodel/XmlProperty.h"

namespace {

void AddBool(CXmlPropertyCategory* category, LONG id, const char* name, bool value) {
    auto* p = new CXmlProperty(id, name, "VT_BOOL", 1, 2);
    category->AddChild(p);
    p->SetInstanceValue(0, value ? "true" : "false", FALSE);
}

// The ship log with every sentence type enabled.
CNmeaShipLogSensor* ShipLog(CXmlLayoutSerial* layout) {
    static CNmeaShipLogSensor* sensor = [&] {
        auto* s = new CNmeaShipLogSensor(layout, nullptr, nullptr, nullptr);
        auto* c2 = new CXmlConfigCategory(2, "Output");
        s->GetSensorConfig()->AddChild(c2);
        auto* standard = new CXmlPropertyCategory(0, "NMEA Standard");
        auto* proprietary = new CXmlPropertyCategory(1, "NMEA Proprietary");
        c2->AddChild(standard);
        c2->AddChild(proprietary);
        AddBool(standard, 0, "Enable HDT", true);
        AddBool(standard, 1, "Enable RMC", true);
        AddBool(proprietary, 0, "Enable Seapath PSXN23", true);
        s->SetupParameters(layout, "F");
        s->RefreshParameterAttributes();
        return s;
    }();
    return sensor;
}

template <class Model>
Model* Wind(CXmlLayoutSerial* layout) {
    static Model* sensor = [&] {
        auto* s = new Model(layout, nullptr, nullptr, nullptr);
        s->SetupParameters(layout, "F");
        return s;
    }();
    return sensor;
}

void CheckDirection(const CSensorDataValues& values, LONG id) {
    const CParameterValue* p = values.LookupParameter(id);
    if (p == nullptr || p->GetValue()->vt != VT_R4) return;
    const float d = p->GetValue()->fltVal;
    if (!(d >= 0.0f && d <= 360.0f)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static CXmlLayoutSerial layout;
    const int model = data[0] % 3;
    const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
    CSerialSensor* sensor = model == 0   ? static_cast<CSerialSensor*>(Wind<CGillWindSonicSensor>(&layout))
                            : model == 1 ? static_cast<CSerialSensor*>(Wind<CThies2DCompactSensor>(&layout))
                                         : static_cast<CSerialSensor*>(ShipLog(&layout));
    sensor->m_lUseData = data[1] & 1;
    if (model == 2) sensor->OnReadDataStarted();
    size_t start = 0;
    for (;;) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        sensor->ParseDataLine(CString(input.substr(start, end - start)));
        if (end == input.size()) break;
        start = end + 1;
    }
    if (model == 2) {
        sensor->OnReadDataDone();
        return 0;
    }
    auto* wind = static_cast<CGillWindSonicSensor*>(sensor);
    if (wind->GetSampleCount() > 6000) abort();
    CSensorDataValues result;
    wind->OnReadDataDone(&result);
    for (LONG id : {WIND_PARAM_DIRECTION, WIND_PARAM_DIRECTION_AVERAGE, WIND_PARAM_GUST_DIRECTION})
        CheckDirection(result, id);
    return 0;
}
