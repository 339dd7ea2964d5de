// What the format tests share: a storage manager stand-in that hands out one record, real
// data-output nodes built by the device configuration service's builders, sensor information,
// records, and a runner for the independent decoders (Python scripts).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "common/VarClass.h"
#include "clients/NodeConfigReader.h"
#include "clients/StorageManagerClient.h"
#include "configservices/base/ConfigServiceBase.h"
#include "configservices/unitsetup/DataOutputCalls.h"
#include "interfaces/IStorageManager.h"
#include "platform/runtime/comserver.h"
#include "platform/device/device.h"

namespace formats_test_support {

// The storage manager's two record calls, answered from the objects given; every other call fails.
class CFakeStorage : public platform::IDispatchImpl<IStorageManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CFakeStorage)
    KELP_INTERFACE_ENTRY(IStorageManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IStorageManager)
    KELP_END_INTERFACE_MAP()

    CGroupDataValues* values = nullptr;  // what GetLastRecordValues answers (NULL: code -80)
    CXmlData* record = nullptr;          // what GetLastRecord answers (NULL: code -80)
    int calls = 0;

#define FORMATS_FAKE_FAIL(...) { return E_NOTIMPL; }
    HRESULT Init(LONG*) override FORMATS_FAKE_FAIL()
    HRESULT SetRootFolder(BSTR, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT InitiateStorageSession(LONG, VARIANT*, VARIANT_BOOL, LONG, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT DeliverRecord(LONG, VARIANT*, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT EndStorageSession(LONG, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT GetNoOfHistoryRecords(LONG, LONG*, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT GetHistoryRecord(LONG, LONG, VARIANT*, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT GetNoOfSessions(LONG*, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT IsSessionsActive(LONG, VARIANT_BOOL*, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT GetSessionStatus(LONG, VARIANT*, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT GetSessionFileInfo(LONG, VARIANT*, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT GetComponentStatus(VARIANT*, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT RecoverFromSleep(LONG*) override FORMATS_FAKE_FAIL()
    HRESULT GetRootFolder(BSTR*, VARIANT_BOOL*, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT RegisterRecordListener(LONG, BSTR, LONG*) override FORMATS_FAKE_FAIL()
    HRESULT FormatDisk(LONG, LONG*) override FORMATS_FAKE_FAIL()
#undef FORMATS_FAKE_FAIL
    HRESULT GetLastRecord(LONG, VARIANT* pv, LONG* code) override {
        ++calls;
        VariantInit(pv);
        *code = record != nullptr && StoreVARClass(record, pv) ? 0 : -80;
        return S_OK;
    }
    HRESULT GetLastRecordValues(LONG, VARIANT* pv, LONG* code) override {
        ++calls;
        VariantInit(pv);
        *code = values != nullptr && StoreVARClass(values, pv) ? 0 : -80;
        return S_OK;
    }
};

// A storage client whose interface is the stand-in.
struct FakeStorageClient {
    FakeStorageClient() : client("ModemManager") {
        platform::ComObject<CFakeStorage>* object = nullptr;
        platform::ComObject<CFakeStorage>::CreateInstance(&object);
        object->AddRef();
        fake = object;
        client.m_pInterface = object;
    }
    CStorageManagerClient client;
    CFakeStorage* fake = nullptr;
};

// The real data-output node of a data protocol (as the device service builds it for a modem),
// loaded into a reader.
inline std::unique_ptr<CNodeConfigReader> DataOutputNode(long protocol, long modemType = 1) {
    CConfigServiceBase service("unitsetup.dll");
    CXmlNodeConfig* node = service.CreateNodeConfig("MODEM-1", "Modem", "MODEM", "1", "Modem", FALSE, 222);
    service.AddNodeConfig(node);
    dataoutput::GenerateOutputProtocolConfig(service, protocol, modemType, node);
    VARIANT v;
    VariantInit(&v);
    auto reader = std::make_unique<CNodeConfigReader>();
    EXPECT_TRUE(StoreVARClass(node, &v));
    EXPECT_TRUE(RetrieveVARClass(reader.get(), &v));
    VariantClear(&v);
    return reader;
}

// Sets one instance of a property of config category 2 (the property must exist).
inline void SetProperty(CNodeConfigReader& node, const char* category, const char* name, const CString& value,
                        int instance = 0) {
    CXmlProperty* property = node.FindProperty(2, category, name);
    ASSERT_NE(property, nullptr) << category << " / " << name;
    ASSERT_TRUE(property->SetInstanceValue(instance, value, FALSE)) << name << " = " << value.GetString();
}

inline void SetInstanceCount(CNodeConfigReader& node, const char* category, int count) {
    auto* c = dynamic_cast<CXmlConfigCategory*>(node.GetChildByID(2));
    ASSERT_NE(c, nullptr);
    auto* pc = dynamic_cast<CXmlPropertyCategory*>(c->GetChildByDescr(category));
    ASSERT_NE(pc, nullptr) << category;
    ASSERT_TRUE(pc->SetInstanceCount(count, FALSE));
}

// A sensor of the sensor information with point parameters (ID, descr, type, unit, rangeMax).
struct PointSpec {
    LONG id;
    const char* descr;
    const char* type;
    const char* unit;
    const char* rangeMax;
};
inline CXmlSensorInfo* AddSensor(CXmlSensorInformation& info, const char* id, const char* descr,
                                 std::initializer_list<PointSpec> points) {
    auto* sensor = new CXmlSensorInfo(id, descr, "Sensor Product", "SP", "7", "", "", 0, FALSE);
    for (const PointSpec& p : points)
        sensor->GetParameters().AddParameter(new CXmlPoint(p.id, p.descr, p.type, p.unit, "", "0", p.rangeMax));
    info.AddSensorInfo(sensor);
    return sensor;
}

inline SYSTEMTIME Time(int y, int mo, int d, int h, int mi, int s) {
    SYSTEMTIME t{};
    t.wYear = y; t.wMonth = mo; t.wDay = d; t.wHour = h; t.wMinute = mi; t.wSecond = s;
    return t;
}

// Writes a script to a file and runs /usr/bin/python3 on it with the input on stdin; the output's
// "key=value" lines.
inline std::map<std::string, std::string> RunPython(const std::string& script, const std::string& input) {
    const std::string dir = platform::DeviceFolder();
    const std::string scriptPath = dir + "/decoder.py", inputPath = dir + "/decoder.in";
    std::ofstream(scriptPath) << script;
    std::ofstream(inputPath, std::ios::binary) << input;
    std::map<std::string, std::string> out;
    const std::string command = "/usr/bin/python3 '" + scriptPath + "' < '" + inputPath + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char line[4096];
    std::string all;
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        all += s;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const size_t eq = s.find('=');
        if (eq != std::string::npos) out[s.substr(0, eq)] = s.substr(eq + 1);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << all;
    out["_output"] = all;
    return out;
}

}  // namespace formats_test_support
