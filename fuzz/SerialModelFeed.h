// What the serial sensor model fuzzers and benchmarks share: a setting added to a model's node
// configuration, the NMEA ship log with every sentence type enabled, and received text cut into
// the lines a model is fed.
#pragma once

#include <string>

#include "sensors/lineprobe/NmeaShipLogSensor.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutSerial.h"
#include "xmlmodel/XmlProperty.h"

namespace serialmodelfeed {

// Adds the property `name` (its type and instance-0 value) in a property category of its own to
// a new configuration category `configCategoryID` of the node. A model reads a setting by the
// configuration category's ID, then the property category's and the property's names.
inline void AddModelSetting(CXmlNodeConfig* node, LONG configCategoryID, const char* category, const char* name,
                            const char* type, const char* value) {
    auto* cc = new CXmlConfigCategory(configCategoryID, configCategoryID == 1 ? "Sensor" : "Output");
    node->AddChild(cc);
    auto* pc = new CXmlPropertyCategory(0, category);
    cc->AddChild(pc);
    auto* p = new CXmlProperty(0, name, type, 1, 2);
    pc->AddChild(p);
    p->SetInstanceValue(0, value, FALSE);
}

inline void AddEnabledSwitch(CXmlPropertyCategory* category, LONG id, const char* name) {
    auto* p = new CXmlProperty(id, name, "VT_BOOL", 1, 2);
    category->AddChild(p);
    p->SetInstanceValue(0, "true", FALSE);
}

// A new ship log model (the caller owns it) with HDT, RMC and PSXN,23 enabled and its parameters
// set up as sensor `sensorID` of the layout.
inline CNmeaShipLogSensor* NewShipLogWithAllSentences(CXmlLayoutSerial* layout, const char* sensorID) {
    auto* s = new CNmeaShipLogSensor(layout, nullptr, nullptr, nullptr);
    auto* c2 = new CXmlConfigCategory(2, "Output");
    s->GetSensorConfig()->AddChild(c2);
    auto* standard = new CXmlPropertyCategory(0, "NMEA Standard");
    auto* proprietary = new CXmlPropertyCategory(1, "NMEA Proprietary");
    c2->AddChild(standard);
    c2->AddChild(proprietary);
    AddEnabledSwitch(standard, 0, "Enable HDT");
    AddEnabledSwitch(standard, 1, "Enable RMC");
    AddEnabledSwitch(proprietary, 0, "Enable Seapath PSXN23");
    s->SetupParameters(layout, sensorID);
    s->RefreshParameterAttributes();
    return s;
}

// Calls feed(const CString&) for each line of the text, cut at every LF (a CR stays in its line);
// the text after the last LF, empty or not, is the last line.
template <class Feed>
void ForEachReceivedLine(const std::string& text, Feed&& feed) {
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        feed(CString(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start)));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
}

}  // namespace serialmodelfeed
