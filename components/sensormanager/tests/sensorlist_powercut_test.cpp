// The sensor list file through every power cut of a run of saves: each state's file reads whole,
// and no list whose save was reported done is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/sensormanager/SensorList.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/testsupport/PowerCutTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace sensorlist_powercut_test {

// The IDs, present flags and groups of a list; "(absent)" when there is no file, "(unreadable)"
// when the file does not read.
std::string LoadDescribed() {
    if (GetFileAttributes(CSensorList::kDefaultPath) == INVALID_FILE_ATTRIBUTES) return "(absent)";
    CSensorList list;
    if (!list.LoadFileSensorList(CSensorList::kDefaultPath)) return "(unreadable)";
    std::string text;
    for (int i = 0; i < list.GetCount(); ++i) {
        const CSensorListEntry* e = list.GetAt(i);
        text += e->GetSensorID().str() + (e->IsPresent() ? "+" : "-") + std::to_string(e->GetGroupIndex()) + ";";
    }
    return text;
}

TEST(SensorListPowerCut, EverySavedListSurvivesAndEveryStateReads) {
    platform::ScopedDeviceFolder folder{"kelp-listcut"};
    CSensorList list;
    ASSERT_TRUE(list.SaveFileSensorList(CSensorList::kDefaultPath));  // the empty list of a first start
    const std::string flash = platform::DevicePathToHost("S-Flash");

    platform::PowerCutRecorder recorder(flash);
    kelptest::Acknowledgements saved(recorder);
    std::vector<std::string> versions{LoadDescribed()};
    // Sensors found, one moved to another group, one gone, many found at once.
    for (int step = 0; step < 4; ++step) {
        if (step == 0 || step == 3) {
            for (int n = 0; n < (step == 0 ? 2 : 40); ++n) {
                const std::string id = "S" + std::to_string(step) + "-" + std::to_string(n);
                CXmlSensorInfo info(id.c_str(), "d", "Name", "P", "SN", "", "", 0, FALSE);
                list.Add(new CSensorListEntry(&info));
            }
        }
        if (step == 1) list.GetAt(0)->SetGroupIndex(2);
        if (step == 2) list.GetAt(1)->SetPresent(FALSE);
        ASSERT_TRUE(list.SaveFileSensorList(CSensorList::kDefaultPath));
        saved.Note();
        versions.push_back(LoadDescribed());
    }

    const size_t checked = kelptest::CheckEveryPowerCut<std::string>(
        recorder, flash, saved, LoadDescribed, [&](const std::string& got, size_t done) -> testing::AssertionResult {
            // The list of the last save reported done, or of a later one.
            for (size_t v = done; v < versions.size(); ++v)
                if (got == versions[v]) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "the list read is " << got << " after " << done << " saves";
        });
    EXPECT_GT(checked, versions.size());
}

}  // namespace sensorlist_powercut_test
