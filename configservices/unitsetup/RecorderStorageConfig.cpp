// The Multi Group Recorder node "TLX500-0" (the three recording groups and the sensor map) and the
// Storage Manager node "VK250-0" (history, data root folder, session files). Both are the same on
// every logger.
#include "configservices/unitsetup/ConfigServiceImplement.h"

namespace recorderstoragenode {

// Builds the recorder and storage nodes from constants alone, without reading the layout. The
// storage node is a plain set of row tables, while the recorder node has two categories with
// instances: three fixed recording groups, whose values are set one by one for each group, and a
// sensor map that starts empty. For both of these the instance count is set before the properties
// are added.
constexpr LONG kNodeTypeRecorder = 200;
constexpr LONG kNodeTypeStorage = 210;
constexpr int kGroupCount = 3;

// A property of the recording groups with the defaults of groups 0, 1 and 2.
struct GroupRow {
    // Describes the property once for all groups; its own default stays unset because the values
    // come from the array below.
    CConfigPropertyRow row;
    const char* defaults[kGroupCount];
};

// The order of the rows gives the property IDs, and the columns on the right are groups 0, 1 and
// 2. Only group 0 includes the system parameters by default; apart from the names, the other
// defaults are the same for all groups.
const GroupRow kRecordingGroups[] = {
    {{"Group Name", "VT_BSTR", 1, 1}, {"Main", "Fast", "Slow"}},
    {{"Enabled", "VT_BOOL", 1, 1}, {"true", "true", "true"}},
    {{"Timing Method", "VT_I2", 1, 1}, {"0", "0", "0"}},
    {{"Group Interval", "VT_R4", 1, 1, nullptr, "sec", "", "",
      "2 sec=2;5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;5 min=300;6 min=360;10 min=600;"
      "15 min=900;20 min=1200;30 min=1800;1 hour=3600;2 hours=7200"},
     {"300", "300", "300"}},
    {{"Real-Time Output", "VT_BOOL", 1, 1}, {"true", "true", "true"}},
    {{"Start When Powered Up", "VT_BOOL", 1, 1}, {"true", "true", "true"}},
    {{"Include System Parameters", "VT_BOOL", 1, 1}, {"true", "false", "false"}},
    {{"Store To SD Card", "VT_BOOL", 1, 1}, {"true", "true", "true"}},
    {{"Interval Offset", "VT_R4", 1, 1, nullptr, "sec", "0", "3600"}, {"0.0", "0.0", "0.0"}},
};

// No instance when built: the rows carry no default.
const CConfigPropertyRow kSensorMap[] = {
    {"Group Index", "VT_I4", 1, 1},
    {"Sensor ID", "VT_BSTR", 1, 1},
};

const CConfigPropertyRow kHistoryRecords[] = {
    {"Session History Size", "VT_I4", 3, 3, "10", "", "1", "20"},
};

// The maximum depends on row 1, the switch that limits the number of sessions.
const CConfigPropertyRow kRootFolder[] = {
    {"SD Card Root Folder", "VT_BSTR", 3, 3, "Data"},
    {"Limit Number of Sessions", "VT_BOOL", 3, 3, "true"},
    {"Maximum Number of Sessions", "VT_I4", 3, 3, "100", "", "0", "100", "", 1},
};

// Both limits depend on row 0, so they matter only while files are split.
const CConfigPropertyRow kSessionFolders[] = {
    {"Split Files", "VT_BOOL", 3, 3, "true"},
    {"Maximum File Size", "VT_I4", 3, 3, "10000", "kB", "100", "100000", "", 0},
    {"Maximum Records in Files", "VT_I4", 3, 3, "100000", "", "100", "1000000", "", 0},
};

}  // namespace recorderstoragenode

BOOL CConfigServiceImplement::GenerateRecorderConfig() {
    using namespace recorderstoragenode;
    CXmlNodeConfig* node = CreateNodeConfig("TLX500-0", "Multi Group Recorder", "TLX500", "0", "Multi Group Recorder",
                                            FALSE, kNodeTypeRecorder);
    AddNodeConfig(node);
    CXmlConfigCategory* deployment = node->GetConfigCategory(CONFIG_CATEGORY_DEPLOYMENT);

    // Exactly three groups: the count is read-only, 3 to 3.
    CXmlPropertyCategory* groups = AddPropertyCategory(deployment, "Recording Groups", TRUE);
    groups->GetInstanceCountElement()->SetAccessAndRange(1, -1, kGroupCount, kGroupCount);
    groups->SetInstanceCount(kGroupCount, FALSE);
    // The ID advances for each row even if the property is refused below, so the rows after it
    // keep their IDs.
    LONG id = 0;
    for (const GroupRow& group : kRecordingGroups) {
        CXmlProperty* property = MakeProperty(id++, group.row);
        // A refused property still belongs to this method and is deleted; continuing at once keeps
        // the freed pointer away from the value loop.
        if (groups->AddChild(property) < 0) {
            delete property;
            continue;
        }
        // One value per instance: for "Group Name" this writes "Main" to 0, "Fast" to 1 and "Slow"
        // to 2. The index stays within the instance count set above, as both come from
        // kGroupCount.
        for (int k = 0; k < kGroupCount; ++k) property->SetInstanceValue(k, group.defaults[k], FALSE);
    }

    CXmlPropertyCategory* sensorMap = AddPropertyCategory(deployment, "Sensor Map", TRUE);
    // Unlike the groups, this count can be written, from 0 to 255, so sensors can be assigned
    // later.
    sensorMap->GetInstanceCountElement()->SetAccessAndRange(1, 1, 0, 255);
    sensorMap->SetInstanceCount(0, FALSE);
    AddPropertyRows(sensorMap, kSensorMap);
    return TRUE;
}

BOOL CConfigServiceImplement::GenerateStorageConfig() {
    using namespace recorderstoragenode;
    CXmlNodeConfig* node =
        CreateNodeConfig("VK250-0", "Storage Manager", "VK250", "0", "Storage Manager", FALSE, kNodeTypeStorage);
    AddNodeConfig(node);
    CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
    AddCategoryWithRows(user, "History Records", kHistoryRecords);
    AddCategoryWithRows(user, "Root Folder", kRootFolder);
    AddCategoryWithRows(user, "Session Folders", kSessionFolders);
    return TRUE;
}
