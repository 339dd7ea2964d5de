// What the road-weather tests share: a mapping configuration and a sensor-information document
// built in the test, group records, and reading files of the device folder.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/NodeConfigReader.h"
#include "common/DataValues.h"
#include "common/SystemTime.h"
#include "platform/device/device.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace netservice_support {

inline CSystemTime Time(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0) {
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    t.wMilliseconds = static_cast<WORD>(ms);
    return CSystemTime(t);
}

// The "Sensor Mapping" category (configuration category 2) of a node, filled by the test.
class MappingConfig {
public:
    // The category goes into target (a configuration object of a service) or a reader of its own.
    explicit MappingConfig(CNodeConfigReader* target = nullptr) : m_target(target ? target : &m_reader) {
        auto* category = new CXmlConfigCategory(2, "Config");
        m_target->AddChild(category);
        m_mapping = new CXmlPropertyCategory(0, "Sensor Mapping");
        category->AddChild(m_mapping);
    }
    void Text(const char* name, const char* value) { Add(name, "VT_BSTR", value); }
    void Long(const char* name, long value) { Add(name, "VT_I4", std::to_string(value).c_str()); }
    void Bool(const char* name, bool value) { Add(name, "VT_BOOL", value ? "true" : "false"); }
    CNodeConfigReader* Reader() { return m_target; }

private:
    void Add(const char* name, const char* type, const char* value) {
        auto* property = new CXmlProperty(m_next++, name, type);
        m_mapping->AddChild(property);
        property->SetInstanceValue(0, value, FALSE);
    }
    CNodeConfigReader m_reader;
    CNodeConfigReader* m_target;
    CXmlPropertyCategory* m_mapping = nullptr;
    LONG m_next = 0;
};

// Installed sensors with their parameter IDs.
class SensorInformation {
public:
    void Sensor(const char* id, std::vector<LONG> parameters) {
        auto* sensor = new CXmlSensorInfo(id, "Test sensor", "Test", "T1", "1", "", "", 0, FALSE);
        for (LONG parameter : parameters) {
            sensor->GetParameters().AddParameter(new CXmlParameter("Parameter", parameter, "P", "VT_R4"));
        }
        if (m_info.AddSensorInfo(sensor) < 0) delete sensor;  // already installed
    }
    CXmlSensorInformation* Get() { return &m_info; }

private:
    CXmlSensorInformation m_info;
};

// A group record with one value per (sensor, parameter).
struct Value {
    const char* sensor;
    LONG parameter;
    float value;
    BYTE status = 0;
};

inline void FillRecord(CGroupDataValues& record, const CSystemTime& time, const std::vector<Value>& values) {
    record.RemoveAll();
    record.SetTimeStamp(time);
    for (const Value& v : values) {
        CSensorDataValues* sensor = record.Lookup(v.sensor);
        if (sensor == nullptr) {
            sensor = new CSensorDataValues(v.sensor, 0, 0.0);
            record.Add(sensor);
        }
        sensor->SetParameterFloat(v.value, v.parameter, v.status, 0.0);
    }
}

inline std::string ReadHostFile(const CString& devicePath) {
    std::ifstream in(platform::DevicePathToHost(devicePath), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void WriteHostFile(const CString& devicePath, const std::string& content) {
    std::ofstream out(platform::DevicePathToHost(devicePath), std::ios::binary | std::ios::trunc);
    out << content;
}

// Runs a shell command; its standard output and exit status.
inline std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    *status = ::pclose(pipe);
    return output;
}

}  // namespace netservice_support
