// What probeview's tests share: a device folder with the sensor manager's scripted stand-in
// served by the real probehubd (gui/testsupport/ScriptedComponents.h), a sensor document of the
// test's own, the values the stand-in measures, and the messages the program shows (recorded
// instead of answered).
#pragma once

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/DataValues.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "platform/device/settings.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/probeview/SensorMonitorDlg.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace probeviewtest {

// One parameter of the test's sensor.
struct Parameter {
    LONG id;
    const char* descr;
    const char* unit;
    const char* format;
    bool disabled;
};

inline CXmlSensorInfo* MakeSensor(const char* id, const char* descr, LONG processingMs,
                                  const std::vector<Parameter>& parameters) {
    auto* sensor = new CXmlSensorInfo(id, descr, "Probe", "PV-7", "4711", "", "", 0, FALSE);
    sensor->SetProcessingTime(processingMs);
    for (const Parameter& p : parameters)
        sensor->GetParameters().AddParameter(
            new CXmlParameter("Point", p.id, p.descr, "Float", p.unit, p.format, "", "", p.disabled ? TRUE : FALSE));
    return sensor;
}

// The messages shown while it lives, in order (none is waited for).
class RecordedMessages {
public:
    RecordedMessages() {
        probeview::SetMessageShower([this](QWidget*, const CString& message) { m_messages.push_back(message.GetString()); });
    }
    ~RecordedMessages() { probeview::SetMessageShower({}); }
    const std::vector<std::string>& Messages() const { return m_messages; }

private:
    std::vector<std::string> m_messages;
};

// The stand-in sensor manager behind probehubd on a device folder of the test's own; calls from
// the dialogs are bounded by limitMs.
class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest({"\\Windows\\kelptest_guistandins.dll"}, {"\\Windows\\probehubd.exe"}));
        m_entered = true;
        platform::SetDeviceSetting("GuiCallLimitMs", "1500");
    }
    void TearDown() override {
        if (m_entered) {
            EXPECT_TRUE(kelptest::LeaveHostTest(m_folder.path())) << "probehubd did not end";
        }
    }
    // The stand-in's sensor information.
    void SetSensors(CXmlSensorInformation& info) {
        ASSERT_TRUE(scripted::SetObjectAnswer("SensorManager", "GetSensorInformationObject", info));
    }
    void SetValues(CSensorDataValues& values) {
        ASSERT_TRUE(scripted::SetObjectAnswer("SensorManager", "WaitForMeasuredSensor", values));
    }
    static void Script(const char* method, const std::string& answer) {
        ASSERT_TRUE(scripted::SetAnswer("SensorManager", method, answer));
    }
    // Saves a picture when KELP_TEST_PICTURES names a folder.
    static void Keep(const QImage& picture, const char* name) {
        if (const char* dir = std::getenv("KELP_TEST_PICTURES"))
            picture.save(QString(dir) + "/probeview-" + name + ".png", "PNG");
    }

    platform::ScopedDeviceFolder m_folder{"kelp-probeview"};
    bool m_entered = false;
};

}  // namespace probeviewtest
