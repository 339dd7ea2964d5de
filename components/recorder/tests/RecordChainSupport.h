// What the tests of the whole recording chain share: the layout with the serial sensor, the
// components' clients brought up (the configuration manager; storage, sensors and recorder in
// start-up's order), a node changed through the configuration manager (group
// "Main" on the interval its start names), the log printed when a test failed, the
// nodes of a serial sensor's values in a data file's lookup table, and the value bytes of a record
// read as status code, float and time.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "sensors/lineprobe/tests/SerialConfigSupport.h"

namespace recordchain {

using storagetest::TableEntry;

// The recorder node's category of the recording groups (0) and the sensor map (1).
inline constexpr LONG kDeploymentCategory = 3;

// Creates the layout manager for `client` and gives it its own layout as `edit` changes it, with
// the serial sensor on COM3 and its custom format "a,b,c" of `channels` values. The layout manager
// keeps it even though its files cannot be stored in a test device (-301); *stored gets it back.
inline void SetChainLayout(std::unique_ptr<CLayoutManagerClient>& manager, const char* client, const char* sensorID,
                           int channels, const std::function<void(CXmlLayout&)>& edit, CXmlLayout* stored) {
    manager = std::make_unique<CLayoutManagerClient>(client);
    ASSERT_TRUE(manager->Create(TRUE, nullptr));
    CXmlLayout layout;
    manager->GetLayoutObject(&layout);
    edit(layout);
    serialtest::MakeLayout(layout.m_HardwareLayout.m_Serial, {{1, 52, 1, 52, 1}}, 0, channels, serialtest::kPort,
                           sensorID);
    manager->SetLayoutObject(&layout);
    ASSERT_EQ(manager->GetLayoutObject(stored), 0);
    ASSERT_EQ(stored->m_HardwareLayout.m_Serial.m_Sensors.GetCount(), 1);
}

// Creates the component's client for `client` and initialises the component.
template <class Client>
void StartClient(std::unique_ptr<Client>& component, const char* client) {
    component = std::make_unique<Client>(client);
    ASSERT_TRUE(component->Create(TRUE, nullptr));
    ASSERT_EQ(component->Init(), 0);
}

// The recording chain as start-up brings it up: the storage manager, the sensor manager, then the
// recorder.
inline void StartRecordingChain(std::unique_ptr<CStorageManagerClient>& storage,
                                std::unique_ptr<CSensorManagerClient>& sensors,
                                std::unique_ptr<CGroupRecorderClient>& recorder, const char* client) {
    ASSERT_NO_FATAL_FAILURE(StartClient(storage, client));
    ASSERT_NO_FATAL_FAILURE(StartClient(sensors, client));
    ASSERT_NO_FATAL_FAILURE(StartClient(recorder, client));
}

// Changes the node as a PC's configuration program would, through the configuration manager.
inline void ChangeNode(CConfigManagerClient& config, const char* nodeID,
                       const std::function<void(CXmlNodeConfig&)>& change) {
    CXmlConfig document;
    auto* node = new CXmlNodeConfig();
    document.AddNodeConfig(node);
    ASSERT_EQ(config.GetNodeConfigObject(nodeID, node), 0) << nodeID;
    change(*node);
    CString id, time;
    ASSERT_EQ(config.SetConfigObject(&document, id, time), 0) << nodeID;
}

// Group "Main" takes the interval its start names (timing method 2) instead of its configured
// 300 s.
inline void UseStartIntervalForMain(CConfigManagerClient& config) {
    ChangeNode(config, "TLX500-0", [](CXmlNodeConfig& node) {
        CXmlProperty* timing = node.GetPropertyByIDs(kDeploymentCategory, 0, 2);
        ASSERT_NE(timing, nullptr);
        ASSERT_EQ(timing->GetDescr(), "Timing Method");
        timing->SetInstanceValue(0, "2", TRUE);
    });
}

// What the components logged: it tells which part of a chain failed.
using kelptest::PrintLogLines;

// The nodes of the sensor's values in a data file's lookup table: the sensor's "StatusCode" and,
// per parameter in definition order, its "StatusCode" and "Value".
struct SensorNodes {
    uint16_t status = 0;
    std::vector<std::pair<uint16_t, uint16_t>> parameters;  // (status node, value node)
    uint32_t valueType = 0;
};

inline const TableEntry* ChildOf(const std::vector<TableEntry>& table, uint16_t parent, const std::string& name,
                                int index = -1) {
    for (const TableEntry& e : table)
        if (e.parent == parent && e.name == name && (index < 0 || e.index == index)) return &e;
    return nullptr;
}

// Finds the nodes by the tree's names: "Device" > "Data" > "SensorData" (the first sensor, the
// only one in this group) > "StatusCode", "Parameters" > parameter k > "StatusCode", "Value". The status
// nodes are optional ones (status flag 1): a record leaves them out when the code is 0.
inline bool FindSensorNodes(const std::vector<TableEntry>& table, SensorNodes* nodes) {
    const TableEntry* device = ChildOf(table, 0, "Device");
    const TableEntry* data = device ? ChildOf(table, device->number, "Data") : nullptr;
    const TableEntry* sensor = data ? ChildOf(table, data->number, "SensorData", 0) : nullptr;
    const TableEntry* status = sensor ? ChildOf(table, sensor->number, "StatusCode") : nullptr;
    const TableEntry* parameters = sensor ? ChildOf(table, sensor->number, "Parameters") : nullptr;
    if (status == nullptr || parameters == nullptr || status->status != 1) return false;
    nodes->status = status->number;
    for (const TableEntry& p : table) {
        if (p.parent != parameters->number) continue;
        const TableEntry* ps = ChildOf(table, p.number, "StatusCode");
        const TableEntry* pv = ChildOf(table, p.number, "Value");
        if (ps == nullptr || pv == nullptr || ps->status != 1) return false;
        nodes->parameters.emplace_back(ps->number, pv->number);
        nodes->valueType = pv->type;
    }
    return true;
}

// A status code: a record leaves out the status nodes (status flag 1) whose code is 0.
inline int32_t StatusOf(const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) return 0;
    return bytes.size() == 4 ? static_cast<int32_t>(storagetest::U32(bytes, 0)) : INT32_MIN;
}

inline float R4Of(const std::vector<unsigned char>& bytes) {
    float value = -12345.0f;
    if (bytes.size() == 4) std::memcpy(&value, bytes.data(), 4);
    return value;
}

inline int64_t TicksOf(const std::vector<unsigned char>& bytes) {
    int64_t ticks = -1;
    if (bytes.size() == 8) std::memcpy(&ticks, bytes.data(), 8);
    return ticks;
}

}  // namespace recordchain
