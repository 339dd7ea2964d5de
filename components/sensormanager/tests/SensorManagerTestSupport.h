// What the sensor manager's tests share: a fixture with its own device folder in which the manager,
// the fake sensor services and storage manager (fakeprobes.h), the fake configuration services of
// the configuration manager's tests, the real configuration manager and layout manager and the host
// programs are registered; builders for the recorder node "TLX500-0" and the platform node; and
// readers for the fakes' call record, the delivered records and the error log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/DataValues.h"
#include "common/VarClass.h"
#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "components/config/tests/ConfigTestSupport.h"
#include "components/config/tests/fakeconfigservices.h"
#include "components/sensormanager/tests/fakeprobes.h"
#include "interfaces/ISensorManager.h"
#include "platform/runtime/com.h"
#include "platform/files/files.h"
#include "platform/runtime/oleauto.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlLayout.h"

namespace sensormgrtest {

// Lets a test stage the manager's surroundings in files, run the real manager against them and
// read back what happened. SetConfiguration, SetSensors and SetProbeScript write what the fakes
// work from; StartPeers then brings up the layout and configuration managers, and InitManager
// creates and initialises a manager in the test process. Results come back as text: ProbeCalls
// reads the fakes' call record, DeliveredRecords unpacks the records in it, and ManagerLines
// filters the error log. The configuration has to be written before StartPeers, because the
// configuration manager is initialised there, and the helpers' files belong in folders that SetUp
// creates.
inline constexpr const char* kManagerLibrary = "\\Windows\\probehub.dll";
inline constexpr const char* kManagerHost = "\\Windows\\probehubd.exe";
inline constexpr const char* kStorageHost = "\\Windows\\recvaultd.exe";
inline constexpr const char* kClientProgram = "\\Windows\\sensormgrtest_client.exe";
inline constexpr const char* kProductNumber = "KS8";
inline constexpr const char* kSerialNumber = "77";
// Must stay product number, hyphen, serial number: StartPeers writes the two parts into the
// layout, and MakePlatformNode uses the joined form as its node ID.
inline constexpr const char* kInstrumentID = "KS8-77";

using kelptest::DeviceProcesses;
using kelptest::RunProgram;
using kelptest::WaitUntil;

// ---------------------------------------------------------------------------------------------
// Configuration nodes

struct GroupDef {
    // Just the name is required; {"A"} gives an enabled group that stores to the SD card, has no
    // system parameters and carries an interval text of 60.
    const char* name;
    bool enabled = true;
    bool systemParameters = false;
    bool storeToSD = true;
    const char* interval = "60";
};

// One row of the sensor map. The group is an index into the list of GroupDef passed along with it,
// counted from 0, and it is not checked against that list.
struct MapEntry {
    const char* sensorID;
    int group;
};

// The property becomes a child of the category; the returned pointer is for setting values and
// must not be deleted by the caller.
inline CXmlProperty* AddProperty(CXmlPropertyCategory* category, LONG id, const char* descr, const char* type) {
    auto* property = new CXmlProperty(id, descr, type, 1, 2);
    category->AddChild(property);
    return property;
}

// Makes a category whose properties hold one value per instance. The count is fixed here, before
// the caller adds properties and fills instances 0 to count - 1.
inline CXmlPropertyCategory* AddMultiCategory(CXmlConfigCategory* parent, LONG id, const char* descr, int count) {
    auto* category = new CXmlPropertyCategory(id, descr, TRUE);
    parent->AddChild(category);
    category->GetInstanceCountElement()->SetAccessAndRange(1, 2, 0, 64);
    category->SetInstanceCount(count, FALSE);
    return category;
}

// The recorder node with its groups and sensor map.
inline CXmlNodeConfig* MakeRecorderNode(const std::vector<GroupDef>& groups, const std::vector<MapEntry>& map) {
    auto* node = new CXmlNodeConfig("TLX500-0", "Multi Group Recorder", "KS-Test", "4711", "99", 0, FALSE, 1, -1);
    // The ID 3 here, the 2 of the sensor map and the property IDs 1 and 2 within it form the path
    // by which StoredSensorMap finds the map again, so they must change together.
    auto* category = new CXmlConfigCategory(3, "Recorder");
    node->AddChild(category);
    CXmlPropertyCategory* g = AddMultiCategory(category, 1, "Recording Groups", static_cast<int>(groups.size()));
    CXmlProperty* name = AddProperty(g, 1, "Group Name", "VT_BSTR");
    CXmlProperty* enabled = AddProperty(g, 2, "Enabled", "VT_BOOL");
    CXmlProperty* timing = AddProperty(g, 3, "Timing Method", "VT_I2");
    CXmlProperty* interval = AddProperty(g, 4, "Group Interval", "VT_R4");
    CXmlProperty* offset = AddProperty(g, 5, "Interval Offset", "VT_R4");
    CXmlProperty* store = AddProperty(g, 6, "Store To SD Card", "VT_BOOL");
    CXmlProperty* realTime = AddProperty(g, 7, "Real-Time Output", "VT_BOOL");
    CXmlProperty* powered = AddProperty(g, 8, "Start When Powered Up", "VT_BOOL");
    CXmlProperty* system = AddProperty(g, 9, "Include System Parameters", "VT_BOOL");
    // Instance k of every property together describes group k. With two groups, "Group Name" holds
    // two values, and the second group's interval is instance 1 of "Group Interval".
    for (size_t i = 0; i < groups.size(); ++i) {
        const int k = static_cast<int>(i);
        name->SetInstanceValue(k, groups[i].name, FALSE);
        enabled->SetInstanceValue(k, groups[i].enabled ? "true" : "false", FALSE);
        timing->SetInstanceValue(k, "1", FALSE);
        interval->SetInstanceValue(k, groups[i].interval, FALSE);
        offset->SetInstanceValue(k, "0", FALSE);
        store->SetInstanceValue(k, groups[i].storeToSD ? "true" : "false", FALSE);
        realTime->SetInstanceValue(k, "false", FALSE);
        powered->SetInstanceValue(k, "false", FALSE);
        system->SetInstanceValue(k, groups[i].systemParameters ? "true" : "false", FALSE);
    }
    // The map has its own instance count, one per sensor entry, independent of the number of
    // groups. An empty map gives a category with no instances.
    CXmlPropertyCategory* m = AddMultiCategory(category, 2, "Sensor Map", static_cast<int>(map.size()));
    CXmlProperty* sensorID = AddProperty(m, 1, "Sensor ID", "VT_BSTR");
    CXmlProperty* groupIndex = AddProperty(m, 2, "Group Index", "VT_I4");
    for (size_t i = 0; i < map.size(); ++i) {
        sensorID->SetInstanceValue(static_cast<int>(i), map[i].sensorID, FALSE);
        groupIndex->SetInstanceValue(static_cast<int>(i), std::to_string(map[i].group).c_str(), FALSE);
    }
    return node;
}

// The platform node of the instrument (its eleven values; GPS source -1: no GPS sensor).
inline CXmlNodeConfig* MakePlatformNode() {
    auto* node = new CXmlNodeConfig(kInstrumentID, "Platform", "KS-Test", "4711", "99", 0, FALSE, 1, -1);
    auto* c1 = new CXmlConfigCategory(1, "Platform");
    node->AddChild(c1);
    auto* mandatory = new CXmlPropertyCategory(1, "Mandatory", FALSE);
    c1->AddChild(mandatory);
    AddProperty(mandatory, 1, "Node Description", "VT_BSTR")->SetInstanceValue(0, "Buoy", FALSE);
    auto* gps = new CXmlPropertyCategory(2, "GPS Settings", FALSE);
    c1->AddChild(gps);
    // Tests that need a GPS sensor must use another node or change this value, since
    // LookupGpsSensor gives up on a negative source.
    AddProperty(gps, 1, "GPS Source", "VT_I4")->SetInstanceValue(0, "-1", FALSE);
    AddProperty(gps, 2, "GPS Data Valid Period", "VT_I4")->SetInstanceValue(0, "60", FALSE);
    AddProperty(gps, 3, "Enable GPS Time Sync", "VT_BOOL")->SetInstanceValue(0, "false", FALSE);
    AddProperty(gps, 4, "Time Sync Threshold", "VT_I4")->SetInstanceValue(0, "2", FALSE);
    AddProperty(gps, 5, "Full Time Sync Threshold", "VT_I4")->SetInstanceValue(0, "5", FALSE);
    auto* c3 = new CXmlConfigCategory(3, "Site");
    node->AddChild(c3);
    auto* site = new CXmlPropertyCategory(1, "Site Info", FALSE);
    c3->AddChild(site);
    // The child count is taken before the new property is added, so the five properties get the
    // IDs 1 to 5 in list order.
    for (const char* descr : {"Owner", "Location", "Geographic Position", "Vertical Position", "Reference"})
        AddProperty(site, static_cast<LONG>(site->GetChildCount() + 1), descr, "VT_BSTR")->SetInstanceValue(0, "x", FALSE);
    return node;
}

// Supplies both nodes in one call, so the platform node is present whatever groups a test asks
// for.
inline void SetConfiguration(const std::vector<GroupDef>& groups, const std::vector<MapEntry>& map) {
    configtest::SetServiceNodes("unitsetup", {MakeRecorderNode(groups, map), MakePlatformNode()});
}

// The sensor map as the configuration service holds it now (after a write-back and flash): the
// (sensor ID, group) pairs in instance order.
inline std::vector<std::pair<std::string, int>> StoredSensorMap() {
    // An empty result may mean an empty map, but also a file that does not parse or a missing node
    // or property. Tests that expect no sensors should keep that in mind.
    std::vector<std::pair<std::string, int>> pairs;
    CXmlConfig doc;
    CXmlSaxHandler handler;
    const std::string text =
        configtest::ReadDeviceFile(CString(kFakeConfigServicesFolder) + "\\unitsetup.xml");
    if (!handler.Parse(&doc, CString(text))) return pairs;
    CXmlNodeConfig* node = doc.GetNodeConfig("TLX500-0");
    if (node == nullptr) return pairs;
    CXmlProperty* id = node->GetPropertyByIDs(3, 2, 1);
    CXmlProperty* group = node->GetPropertyByIDs(3, 2, 2);
    if (id == nullptr || group == nullptr) return pairs;
    // The loop runs over the sensor IDs and takes the group of the same instance, so both
    // properties must have equally many instances. A group value that is not a number makes
    // std::stoi throw and fails the test.
    for (int i = 0; i < id->GetInstanceCount(); ++i) {
        pairs.emplace_back(id->GetInstance(i)->ValueToString().str(),
                           std::stoi(group->GetInstance(i)->ValueToString().str()));
    }
    return pairs;
}

// ---------------------------------------------------------------------------------------------
// Fakes

inline void SetSensors(const char* service, const std::vector<std::string>& lines) {
    // Each line ends in a newline, the last one too. The service name becomes the file name, so
    // each service has its own sensor list.
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    configtest::WriteDeviceFile(CString(kFakeProbesFolder) + "\\" + service + ".txt", text);
}

// All rules go into one script shared by the fakes, unlike the sensor lists, so a test passes its
// rules together in a single call.
inline void SetProbeScript(const std::vector<std::string>& rules) {
    std::string text;
    for (const std::string& rule : rules) text += rule + "\n";
    configtest::WriteDeviceFile(kFakeProbesScript, text);
}

// Returns the recorded calls that begin with the prefix, in file order; an empty prefix returns
// all non-empty lines. The file is read afresh each time, so a test can poll it while the manager
// works.
inline std::vector<std::string> ProbeCalls(const std::string& prefix = std::string()) {
    std::vector<std::string> lines;
    std::istringstream in(configtest::ReadDeviceFile(kFakeProbesCalls));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

// Turns two digits at a time into a byte: "0AFF" gives 10 and 255. A single digit left at the end
// is dropped, and a pair that does not start with a hex digit makes std::stoi throw.
inline std::vector<BYTE> FromHex(const std::string& hex) {
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Unpacks the object of a recorded storage call ("storage <method> <group> [...] <hex>").
template <class T>
bool UnpackRecorded(const std::string& line, T* object) {
    // The object is the last word of the line, so searching from the end works however many
    // arguments stand before it.
    const size_t blank = line.rfind(' ');
    if (blank == std::string::npos) return false;
    const std::vector<BYTE> bytes = FromHex(line.substr(blank + 1));
    VARIANT v;
    VariantInit(&v);
    // RetrieveVARClass runs only if the bytes could be turned into a variant; the variant is
    // cleared on either outcome.
    const bool ok = varclass_detail::BytesToVariant(bytes.data(), bytes.size(), &v) && RetrieveVARClass(object, &v);
    VariantClear(&v);
    return ok;
}

// The records delivered to the storage manager for a group, oldest first.
inline std::vector<std::unique_ptr<CGroupDataValues>> DeliveredRecords(int group) {
    std::vector<std::unique_ptr<CGroupDataValues>> records;
    // The blank at the end keeps group 1 from also matching the lines of group 10.
    const std::string prefix = "storage DeliverRecord " + std::to_string(group) + " ";
    for (const std::string& line : ProbeCalls(prefix)) {
        auto record = std::make_unique<CGroupDataValues>();
        // A record that does not unpack fails the test but is still added, so position n in the
        // result remains the nth delivery. The message is cut to 60 characters because the hex
        // text can be very long.
        EXPECT_TRUE(UnpackRecorded(line, record.get())) << line.substr(0, 60);
        records.push_back(std::move(record));
    }
    return records;
}

// ---------------------------------------------------------------------------------------------
// Log

inline std::vector<kelptest::LogLine> ManagerLines(const std::string& method = std::string(),
                                                   const std::string& text = std::string()) {
    // An empty method or text matches anything, so a call without arguments returns every line the
    // manager class logged. The component and class tests keep out lines from the peers, which may
    // share the log.
    std::vector<kelptest::LogLine> found;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.component == "probehub.dll" && line.className == "CSensorManagerImplement" &&
            (method.empty() || line.method == method) && (text.empty() || line.text == text))
            found.push_back(line);
    return found;
}

// Both texts must match in full; a part of a message is not found.
inline bool Logged(const std::string& method, const std::string& text) { return !ManagerLines(method, text).empty(); }

// ---------------------------------------------------------------------------------------------
// Calls

inline CComVariant TimeVariant(const CSystemTime& time) {
    CComVariant v;
    // The parameter is const, so a local copy supplies the modifiable object whose address is
    // passed on.
    CSystemTime copy(time);
    EXPECT_TRUE(StoreVARClass(&copy, &v));
    return v;
}

inline CComVariant Now() { return TimeVariant(CSystemTime::GetCurrentTime()); }

// Separates the two results of an interface call: the HRESULT must be S_OK, and the method's own
// code is returned for the test to judge. The start value -1000 shows up if the method did not
// write a code.
inline LONG Call(const std::function<HRESULT(LONG*)>& call) {
    LONG code = -1000;
    EXPECT_EQ(call(&code), S_OK);
    return code;
}

// ---------------------------------------------------------------------------------------------
// The fixture

class SensorManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside a helper just leaves that helper, so the macro is needed to stop
        // SetUp as well. The first list holds the libraries, the second the host programs.
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
            {kManagerLibrary, kFakeProbesLibrary, kFakeConfigServicesLibrary, configtest::kManagerLibrary,
             configtest::kLayoutLibrary},
            {configtest::kLayoutHost, configtest::kManagerHost, kStorageHost, kManagerHost}));
        ASSERT_TRUE(CreateDirectory(kFakeProbesFolder, nullptr));
        ASSERT_TRUE(CreateDirectory(kFakeConfigServicesFolder, nullptr));
    }

    void TearDown() override {
        // The clients must be gone before LeaveHostTest, which checks that the host programs have
        // ended; a reference still held would keep its host running.
        ReleaseAll();
        EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "a host program did not end with its last client";
    }

    // Virtual so that a derived fixture can release further clients before the check in TearDown.
    // The managers go first, while the peers they use are still there.
    virtual void ReleaseAll() {
        m_managers.clear();
        m_config.reset();
        m_layout.reset();
    }

    // Destroys the managers of this process (the peers keep running), as at a restart.
    void ReleaseManagersOnly() { m_managers.clear(); }

    // The peers the manager starts from: the layout manager (instrument identity, a GPS receiver
    // when asked) and the configuration manager, initialised on the configuration written before.
    void StartPeers(bool gpsInstalled = false) {
        // The layout is completed before the configuration manager is created, so the instrument's
        // identity is in place when Init runs. The fatal assertions leave only this method; a test
        // that must stop on failure has to wrap the call.
        m_layout = std::make_unique<CLayoutManagerClient>("sensormanager_tests");
        ASSERT_TRUE(m_layout->Create(TRUE, nullptr));
        CXmlLayout layout;
        // The present layout is fetched, changed and written back, so settings not touched here
        // keep their values.
        m_layout->GetLayoutObject(&layout);
        layout.m_HardwareLayout.m_Instrument.m_ProductNumber.SetValue(kProductNumber);
        layout.m_HardwareLayout.m_Instrument.m_SerialNumber.SetValue(kSerialNumber);
        // The added modem is what stands for an installed receiver; without it the layout's modem
        // list is left as fetched.
        if (gpsInstalled) {
            auto* modem = new CXmlLayoutModem();
            modem->m_ModemTypeID.SetInt(10);
            layout.m_HardwareLayout.m_Communication.m_Modems.Add(modem);
        }
        m_layout->SetLayoutObject(&layout);
        m_config = std::make_unique<CConfigManagerClient>("sensormanager_tests");
        ASSERT_TRUE(m_config->Create(TRUE, nullptr));
        ASSERT_EQ(m_config->Init(), 0);
    }

    // A new sensor manager in this process (kept until the test ends or it is released).
    ISensorManager* NewManager() {
        CComPtr<ISensorManager> manager;
        EXPECT_EQ(manager.CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        // The fixture keeps the reference and the caller gets a plain pointer, which is valid
        // until ReleaseAll or ReleaseManagersOnly. Callers must not release it.
        m_managers.push_back(manager);
        return manager;
    }

    // The code from Init is handed out but not checked, so tests can also cover a failing start.
    // Without the argument the code is dropped, and a test that relies on success should ask for
    // it.
    ISensorManager* InitManager(LONG* code = nullptr) {
        ISensorManager* manager = NewManager();
        const LONG result = Call([&](LONG* c) { return manager->Init(c); });
        if (code != nullptr) *code = result;
        return manager;
    }

    // Returns an object unpacked from the variant, so it shows the setup at the time of the call;
    // later changes in the manager need a new call.
    static std::unique_ptr<CRecorderSetup> GroupsSetup(ISensorManager* manager) {
        auto setup = std::make_unique<CRecorderSetup>();
        CComVariant v;
        EXPECT_EQ(Call([&](LONG* c) { return manager->GetGroupsSetupObject(&v, c); }), 0);
        EXPECT_TRUE(RetrieveVARClass(setup.get(), &v));
        return setup;
    }

    static std::vector<std::string> SensorsOf(const CRecorderGroupSetup* setup) {
        std::vector<std::string> ids;
        // The null test is part of the loop condition, so a missing group setup gives an empty
        // list instead of a crash.
        for (int i = 0; setup != nullptr && i < setup->GetNoOfSensors(); ++i) ids.push_back(setup->GetSensorID(i).str());
        return ids;
    }

    // Declared first and therefore destroyed last, so the device folder outlives the client
    // members below it.
    platform::ScopedDeviceFolder m_folder{"kelp-sensormgr"};
    std::vector<CComPtr<ISensorManager>> m_managers;
    std::unique_ptr<CConfigManagerClient> m_config;
    std::unique_ptr<CLayoutManagerClient> m_layout;
};

}  // namespace sensormgrtest
