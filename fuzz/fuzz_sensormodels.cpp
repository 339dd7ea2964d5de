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

#include "fuzz/SerialModelFeed.h"
#include "sensors/lineprobe/GillWindSonicSensor.h"
#include "sensors/lineprobe/NmeaShipLogSensor.h"
#include "sensors/lineprobe/Thies2DCompactSensor.h"

namespace {

// The ship log with every sentence type enabled.
CNmeaShipLogSensor* ShipLog(CXmlLayoutSerial* layout) {
    static CNmeaShipLogSensor* sensor = serialmodelfeed::NewShipLogWithAllSentences(layout, "F");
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
    serialmodelfeed::ForEachReceivedLine(input, [&](const CString& line) { sensor->ParseDataLine(line); });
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
