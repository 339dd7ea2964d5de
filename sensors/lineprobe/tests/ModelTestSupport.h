// What the serial sensor model tests share: a model whose node configuration is the test's node
// (built from tables of settings for configuration categories 1 and 2), a serial layout with one
// predefined-format sensor, and a rig with the pseudo-terminal peer on COM3.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/VarClass.h"
#include "clients/ConfigManagerClient.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "sensors/lineprobe/tests/SerialTestSupport.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutSerial.h"
#include "xmlmodel/XmlProperty.h"

namespace modeltest {

using serialtest::Settings;

// A settings node: category 1 and category 2 from their tables.
inline CXmlNodeConfig* MakeModelNode(const std::string& id, const Settings& category1, const Settings& category2) {
    auto* node = new CXmlNodeConfig(id.c_str(), "Test sensor", "Probe", "P1", "7", 0, TRUE, 1, -1);
    LONG categoryID = 1;
    for (const Settings* settings : {&category1, &category2}) {
        auto* c = new CXmlConfigCategory(categoryID, categoryID == 1 ? "Sensor" : "Output");
        node->AddChild(c);
        ++categoryID;
        LONG propertyCategoryID = 0;
        for (const auto& [category, properties] : *settings) {
            auto* pc = new CXmlPropertyCategory(propertyCategoryID++, category.c_str());
            c->AddChild(pc);
            LONG propertyID = 0;
            for (const auto& [name, value] : properties) {
                auto* p = new CXmlProperty(propertyID++, name.c_str(), value.first.c_str(), 1, 2);
                pc->AddChild(p);
                p->SetInstanceValue(0, value.second.c_str(), FALSE);
            }
        }
    }
    return node;
}

// Category 1 of a model: port, power (no switching), no wake-up, no poll, debug.
inline Settings ModelCategory1() {
    Settings s = serialtest::DefaultSettings();
    s["Wake up Settings"]["Enable Wake up Control"] = {"VT_BOOL", "false"};
    s["Poll Data Settings"] = {{"Enable Poll Data Control", {"VT_BOOL", "false"}}};
    return s;
}

// The model class with the test's node as its configuration and, for the wind models, the time
// the test sets as "now".
template <class Model>
class CTestModel : public Model {
public:
    CTestModel(CXmlLayoutSerial* serial, CXmlLayoutSerialSensor* layout, CConfigManagerClient* config,
               CXmlNodeConfig* node)
        : Model(serial, layout, config, nullptr) {
        VariantInit(&m_Node);
        StoreVARClass(node, &m_Node);
    }
    ~CTestModel() override {
        this->StopThreads();
        VariantClear(&m_Node);
    }
    BOOL LoadConfig() override { return RetrieveVARClass(this->m_pSensorConfig, &m_Node); }

    void SetNow(const CSystemTime& now) {
        std::lock_guard<std::mutex> lock(m_NowLock);
        m_Now = now;
    }
    CSystemTime Now() {
        std::lock_guard<std::mutex> lock(m_NowLock);
        return m_Now;
    }

private:
    VARIANT m_Node;
    std::mutex m_NowLock;
    CSystemTime m_Now = CSystemTime::GetCurrentTime();
};

// The layout: sensor `id` on COM3 with the predefined format.
inline void MakeModelLayout(CXmlLayoutSerial& serial, const char* id, const char* formatID) {
    auto* sensor = new CXmlLayoutSerialSensor(id);
    sensor->m_ProductName.SetValue("Probe");
    sensor->m_SerialNumber.SetValue("7");
    sensor->m_ComPort.SetInt(serialtest::kPort);
    sensor->m_ComPortModeID.SetInt(0);
    sensor->m_FormatTypeID.SetInt(LAYOUT_FORMAT_TYPE_PREDEFINED);
    sensor->m_FormatID.SetValue(formatID);
    serial.m_Sensors.Add(sensor);
}

// One model with its peer on COM3, on a device folder of its own (as serialtest::Rig).
template <class Sensor>
struct ModelRig {
    ModelRig(const char* formatID, const Settings& category1, const Settings& category2, const char* id = "M1")
        : peer(serialtest::kPort), config("test.dll") {
        MakeModelLayout(serial, id, formatID);
        node.reset(MakeModelNode(id, category1, category2));
        sensor = std::make_unique<Sensor>(&serial, serial.m_Sensors.GetAt(0), &config, node.get());
    }
    ~ModelRig() { sensor.reset(); }

    platform::ScopedDeviceFolder folder{"kelp-model-rig"};  // first made, last gone
    kelptest::PseudoTerminalPeer peer;
    CXmlLayoutSerial serial;
    CConfigManagerClient config;
    std::unique_ptr<CXmlNodeConfig> node;
    std::unique_ptr<Sensor> sensor;
};

// Starts a measurement now (the first one opens the port and runs the init sequence) and waits
// for its record.
template <class Sensor>
LONG MeasureNow(Sensor& sensor, CSensorDataValues* values, bool first) {
    VARIANT t = serialtest::TimeVariant(CSystemTime::GetCurrentTime());
    const LONG started = first ? sensor.RequestMeasurements(&t) : sensor.GetMeasuredParametersAsync(&t);
    VariantClear(&t);
    if (started != 0) return started;
    return serialtest::WaitForRecord(sensor, values);
}

inline BYTE StatusOf(const CSensorDataValues& values, LONG id) {
    const CParameterValue* p = values.LookupParameter(id);
    return p == nullptr ? 255 : p->GetStatusCode();
}

inline double ValueOf(const CSensorDataValues& values, LONG id) {
    const CParameterValue* p = values.LookupParameter(id);
    if (p == nullptr) return -99999.0;
    const VARIANT* v = p->GetValue();
    switch (v->vt) {
        case VT_R4: return v->fltVal;
        case VT_R8: return v->dblVal;
        case VT_I4: return v->lVal;
        default: return -88888.0;
    }
}

}  // namespace modeltest
