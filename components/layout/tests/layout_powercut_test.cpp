// The layout and CRC files through every power cut of a first start and a run of sent layouts:
// a start never loses a layout whose save was reported done, and a copy is only ever out of step
// with its CRC file while that copy itself is being saved, with the other copies whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/VarClass.h"
#include "components/layout/LayoutManagerImplement.h"
#include "components/layout/tests/LayoutTestSupport.h"
#include "platform/testsupport/PowerCutTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace layout_powercut_test {

using namespace layout_test;

std::string MarkerIn(const CXmlLayout& layout) {
    const CXmlLayoutSerialSensors& sensors = layout.m_HardwareLayout.m_Serial.m_Sensors;
    return sensors.GetCount() == 1 ? std::string(sensors.GetAt(0)->GetID().GetString()) : std::string("-");
}

struct Loaded {
    int damagedCopies = 0;  // copies there whose layout and CRC file do not match
    std::string marker;     // of the layout a start takes ("-": the defaults)
};

Loaded Start() {
    Loaded loaded;
    for (const CopyPaths& copy : kCopies)
        if ((FileExists(copy.layout) || FileExists(copy.crc)) && !CopyIsConsistent(copy)) ++loaded.damagedCopies;
    CLayoutManagerImplement manager;
    manager.Init();
    loaded.marker = MarkerIn(manager.GetLayout());
    return loaded;
}

TEST(LayoutPowerCut, NoSavedLayoutIsLostAndOnlyTheCopyBeingSavedIsOutOfStep) {
    platform::ScopedDeviceFolder folder{"kelp-layoutcut"};
    platform::PowerCutRecorder recorder(folder.path(), {".board", ".platform"});
    kelptest::Acknowledgements saved(recorder);
    std::vector<std::string> versions{"-"};
    {
        CLayoutManagerImplement first;
        ASSERT_EQ(first.Init(), -300);  // nothing stored yet: the defaults are written
        for (const char* marker : {"M1", "M2"}) {
            CXmlLayout layout;
            layout.m_HardwareLayout.m_Serial.m_Sensors.Add(SerialSensor(marker, 5, "Marked"));
            VARIANT v;
            VariantInit(&v);
            ASSERT_TRUE(StoreVARClass(&layout, &v));
            ASSERT_EQ(first.SetLayoutObject(&v), 0);
            VariantClear(&v);
            saved.Note();
            versions.push_back(marker);
        }
    }

    const size_t checked = kelptest::CheckEveryPowerCut<Loaded>(
        recorder, folder.path(), saved, Start, [&](const Loaded& got, size_t done) -> testing::AssertionResult {
            if (got.damagedCopies > 1) return testing::AssertionFailure() << got.damagedCopies << " copies out of step";
            for (size_t v = done; v < versions.size(); ++v)
                if (got.marker == versions[v]) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "the start takes layout " << got.marker << " after " << done << " saves";
        });
    EXPECT_GT(checked, versions.size());
}

}  // namespace layout_powercut_test
