// The node files through every power cut of a first start and a run of flashed changes: every copy
// that is there reads, and a start never loses values whose flash was reported done.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configservices/base/ConfigServiceBase.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/runtime/oleauto.h"
#include "platform/testsupport/PowerCutTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace node_store_powercut_test {

// The changes in the test set Interval to 11, 12 and 13, inside the 1 to 20 given here; a value
// such as 21 would be refused with an error code and end the test before its flash.
const CConfigPropertyRow kSettings[] = {
    {"Interval", "VT_I4", 3, 3, "10", "s", "1", "20"},
    {"Label", "VT_BSTR", 1, 1, "none"},
};

// A service of one node with the "Settings" category (config category 1, ID 1).
class CutService : public CConfigServiceBase {
public:
    CutService() : CConfigServiceBase("cfgbase_tests") {
        m_strBackupDirectory = "S8F\\ConfigBackup\\Cut";
        m_strSDCardDirectory = "SD Card\\Backups\\S8FBackup\\ConfigBackup\\Cut";
    }
    // The base Init runs first and its result is returned unchanged. The node exists only after
    // this call, so LoadConfiguration(0) and the property access must follow it.
    LONG Init() override {
        const LONG result = CConfigServiceBase::Init();
        CXmlNodeConfig* node = CreateNodeConfig("C-1", "Cutter", "C", "1", "Power-cut node", FALSE, 5);
        AddNodeConfig(node);
        AddCategoryWithRows(node->GetConfigCategory(CONFIG_CATEGORY_USER), "Settings", kSettings);
        return result;
    }
    const CString& SDCardDirectory() const { return m_strSDCardDirectory; }
};

// Gives one text per state, such as "10|none". A property that cannot be read or has another type
// adds nothing, so the text then matches no entry of the test's versions.
std::string Values(CutService& s) {
    std::string text;
    VARIANT v;
    VariantInit(&v);
    if (s.GetPropertyValue(0, 1, 1, 0, 0, &v) == 0 && v.vt == VT_I4) text += std::to_string(v.lVal);
    // Resets v before it receives the second value; the later clear frees the label's BSTR.
    VariantClear(&v);
    if (s.GetPropertyValue(0, 1, 1, 1, 0, &v) == 0 && v.vt == VT_BSTR) text += "|" + BSTRToCString(v.bstrVal).str();
    VariantClear(&v);
    return text;
}

// Each copy ("absent", "reads" or "damaged"), then the values a start loads.
std::string Start() {
    std::string result;
    {
        // The probe must look at the copies before the service below loads: LoadConfiguration
        // writes missing or damaged copies again, which would hide what the power cut left.
        CutService probe;
        probe.Init();
        const CString folders[] = {"S-Flash", probe.GetBackupDirectory(), probe.SDCardDirectory()};
        for (const CString& folder : folders) {
            const CString path = folder + "\\Config_C-1.cfg";
            // A missing file is kept apart from a damaged one, because a cut before the first
            // write of a copy leaves it absent, and that is allowed.
            if (GetFileAttributes(path) == INVALID_FILE_ATTRIBUTES) result += "absent ";
            else result += probe.LoadNodeValuesFromFile(probe.GetNodeConfig(0L), folder) ? "reads " : "damaged ";
        }
    }
    // A fresh service does the real load, so values the probe took from single copies cannot reach
    // the result.
    CutService service;
    service.Init();
    service.LoadConfiguration(0);
    return result + Values(service);
}

TEST(NodeStorePowerCut, EveryCopyReadsAndNoFlashedValueIsLost) {
    platform::ScopedDeviceFolder folder{"kelp-nodecut"};
    // The recorder is set up before the first service starts, so the writes of the defaults are
    // among the cuts too.
    platform::PowerCutRecorder recorder(folder.path(), {".board", ".platform"});
    kelptest::Acknowledgements flashed(recorder);
    // The first start writes the defaults; then three changes, each flashed.
    std::vector<std::string> versions{"10|none"};
    {
        auto service = std::make_unique<CutService>();
        service->Init();
        service->LoadConfiguration(0);
        const std::pair<LONG, const char*> changes[] = {{11, "one"}, {12, "two"}, {13, "three"}};
        for (const auto& [interval, label] : changes) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_I4;
            v.lVal = interval;
            ASSERT_EQ(service->SetPropertyValue(0, 1, 1, 0, 0, &v), 0);
            // Between the two sets the node holds a mix such as "12|one". No version has that
            // text, so a start that loaded it would fail.
            CComVariant text(label);
            ASSERT_EQ(service->SetPropertyValue(0, 1, 1, 1, 0, &text), 0);
            ASSERT_EQ(service->FlashConfiguration(0), 0);
            // Noted only after the flash returned 0. A cut inside a flash therefore still counts
            // the earlier number of flashes.
            flashed.Note();
            // The index in versions equals the number of finished flashes: 0 is "10|none", 2 is
            // "12|two".
            versions.push_back(std::to_string(interval) + "|" + label);
        }
    }

    const size_t checked = kelptest::CheckEveryPowerCut<std::string>(
        recorder, folder.path(), flashed, Start, [&](const std::string& got, size_t done) -> testing::AssertionResult {
            if (got.find("damaged") != std::string::npos) return testing::AssertionFailure() << "a copy does not read: " << got;
            // Start puts a space after each copy's state and the labels hold none, so the text
            // after the last space is the values: "reads reads absent 11|one" gives "11|one".
            const std::string values = got.substr(got.rfind(' ') + 1);
            // Newer values than the last noted flash are accepted, since the cut may fall after
            // the bytes were written but before the note. With done = 2, "12|two" and "13|three"
            // pass and "11|one" fails.
            for (size_t v = done; v < versions.size(); ++v)
                if (values == versions[v]) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "the start loads " << values << " after " << done << " flashes";
        });
    // Guards against a check that passes because hardly any cuts were tried: more than four must
    // have been checked.
    EXPECT_GT(checked, versions.size());
}

}  // namespace node_store_powercut_test
