// The system manager's settings read from a platform node built here: every setting of the table
// read with its type, and the values that keep the one in force (another type, no number, a
// negative time, more than a day, a missing category), the longest sleep capped to the watchdog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/NodeConfigReader.h"
#include "components/system/SystemManagerImplement.h"
#include "components/system/tests/PlatformNodeSupport.h"

namespace settings_test {

using platformnode::Build;
using platformnode::Property;

// Every setting, with a value other than its default.
std::vector<Property> AllSettings() {
    // Each value has to differ from the default, otherwise a setting that was never read would
    // still pass its check. 10.5 and the whole numbers are exact as floats, so the tests can
    // compare them with EXPECT_EQ.
    return {
        {0, "Watchdog Settings", "Enable Watchdog", "VT_BOOL", "false"},
        {0, "Watchdog Settings", "Watchdog Awake Interval", "VT_R4", "20"},
        {0, "Watchdog Settings", "Watchdog Sleep Interval", "VT_R4", "120"},
        {0, "Watchdog Settings", "Watchdog Feed Margin", "VT_R4", "8"},
        {0, "Display Temperature Settings", "Display Disable Temperature", "VT_R4", "-20"},
        {0, "Error Handling", "Scan Components for Crash", "VT_BOOL", "false"},
        {0, "Error Handling", "Reset on Component Crash", "VT_BOOL", "false"},
        {1, "Sleep Settings", "Enable Sleep", "VT_BOOL", "false"},
        {1, "Sleep Settings", "Idle Time before Sleep", "VT_R4", "2"},
        {1, "Sleep Settings", "Time Margin Before Wakeup", "VT_R4", "3"},
        {1, "Sleep Settings", "Minimum Sleep Time", "VT_R4", "10"},
        {1, "Oxbel Driver Settings", "Default Power On", "VT_BOOL", "false"},
        {1, "Oxbel Driver Settings", "Enable Soft Start", "VT_BOOL", "false"},
        {1, "Oxbel Driver Settings", "Soft Start Time", "VT_I4", "500"},
        {1, "Oxbel Driver Settings", "Debug Level", "VT_I4", "2"},
        {1, "Display Power Settings", "Enable Auto Display Off", "VT_BOOL", "false"},
        {1, "Display Power Settings", "Display Off Wait Time", "VT_R4", "60"},
        {1, "Oxbel Service Settings", "Config Init Time Delay", "VT_I4", "100"},
        {1, "SD Card Settings", "Memory Low Threshold", "VT_I4", "20000"},
        {1, "SD Card Settings", "Enable Memory Notifications", "VT_BOOL", "false"},
        {1, "System Memory Settings", "Memory Low Threshold", "VT_I4", "3000"},
        {1, "System Memory Settings", "Enable Memory Notifications", "VT_BOOL", "false"},
        {1, "Power Settings", "Low Voltage Threshold", "VT_R4", "10.5"},
        {1, "Power Settings", "High Voltage Threshold", "VT_R4", "28"},
        {1, "Power Settings", "Enable Power Notifications", "VT_BOOL", "false"},
        {1, "System Temperature Settings", "High Temperature Threshold", "VT_R4", "70"},
        {1, "System Temperature Settings", "Enable Temperature Notifications", "VT_BOOL", "false"},
        {1, "Debug Settings", "Enable SystemManager Log", "VT_BOOL", "true"},
        {1, "Debug Settings", "Enable Memory Log", "VT_BOOL", "true"},
        {1, "Debug Settings", "Log Files Max Size", "VT_I4", "4096"},
    };
}

// The settings object starts with its defaults, so a field that shows the table's value must have
// come from the node. The checks take in both categories and all three value types, and TRUE is
// expected because no entry is bad.
TEST(SystemManagerSettings, EverySettingIsReadWithItsType) {
    CNodeConfigReader node;
    Build(node, AllSettings());
    SystemManagerSettings s;
    EXPECT_TRUE(CSystemManagerImplement::ReadSettings(node, &s));
    EXPECT_FALSE(s.enableWatchdog);
    EXPECT_EQ(s.watchdogAwakeInterval, 20.0f);
    EXPECT_EQ(s.watchdogSleepInterval, 120.0f);
    EXPECT_EQ(s.displayDisableTemperature, -20.0f);
    EXPECT_FALSE(s.enableSleep);
    EXPECT_EQ(s.minimumSleepTime, 10.0f);
    EXPECT_EQ(s.softStartTime, 500);
    EXPECT_EQ(s.ramLowThreshold, 3000);
    EXPECT_EQ(s.lowVoltageThreshold, 10.5f);
    EXPECT_TRUE(s.debugLog);
    EXPECT_TRUE(s.memoryLog);
    EXPECT_EQ(s.logMaxSize, 4096);
}

// Each row spoils one property in an otherwise good table, so a FALSE result can only come from
// that row.
TEST(SystemManagerSettings, BadValuesKeepTheValueInForce) {
    struct Row {
        const char* name;
        const char* type;
        const char* value;
    };
    // The first row holds a usable number under the wrong type, which shows that the type itself
    // is checked. nan and inf are texts a float parser can accept, yet they must be refused. 86401
    // is one second more than a day; the watchdog test below has 86400 accepted.
    for (const Row& bad : {Row{"Idle Time before Sleep", "VT_I4", "2"}, Row{"Idle Time before Sleep", "VT_R4", "nan"},
                           Row{"Idle Time before Sleep", "VT_R4", "-1"}, Row{"Idle Time before Sleep", "VT_R4", "86401"},
                           Row{"Idle Time before Sleep", "VT_R4", "inf"}}) {
        std::vector<Property> properties = AllSettings();
        // The change is made before Build, since the node is filled from the list only once.
        for (Property& p : properties)
            if (std::string(p.name) == bad.name) {
                p.type = bad.type;
                p.value = bad.value;
            }
        CNodeConfigReader node;
        Build(node, properties);
        // Made new for each row, so the value in force is the default 1 and nothing carries over
        // from the row before. The table's own 2 would show that the bad entry had been skipped
        // over in favour of another.
        SystemManagerSettings s;
        // FALSE means that at least one setting was not taken, not that reading stopped: the
        // minimum sleep time still changes to the table's 10.
        EXPECT_FALSE(CSystemManagerImplement::ReadSettings(node, &s)) << bad.type << " " << bad.value;
        EXPECT_EQ(s.idleTimeBeforeSleep, 1.0f) << bad.type << " " << bad.value;
        EXPECT_EQ(s.minimumSleepTime, 10.0f);  // the others are read
    }
    // Without the sleep category its four settings keep their defaults; the rest is read.
    std::vector<Property> properties;
    // With its four entries gone, Build never creates the group, and later ids move down: Soft
    // Start Time gets 9 instead of 13, and its group 3 instead of 4. Reading therefore cannot
    // depend on fixed ids.
    for (const Property& p : AllSettings())
        if (std::string(p.group) != "Sleep Settings") properties.push_back(p);
    CNodeConfigReader node;
    Build(node, properties);
    SystemManagerSettings s;
    EXPECT_FALSE(CSystemManagerImplement::ReadSettings(node, &s));
    // The full table has false here and 3 for the margin, so true and 1 are the untouched
    // defaults.
    EXPECT_TRUE(s.enableSleep);
    EXPECT_EQ(s.timeMarginBeforeWakeup, 1.0f);
    // This group follows the missing one in the same category; 500 instead of the default 1000
    // shows that reading went on past the gap.
    EXPECT_EQ(s.softStartTime, 500);
}

// An interval of 86400 s is a valid setting, so ReadSettings returns TRUE and lowers it without
// counting it as a bad value.
TEST(SystemManagerSettings, TheLongestSleepFitsTheWatchdog) {
    std::vector<Property> properties = AllSettings();
    for (Property& p : properties)
        if (std::string(p.name) == "Watchdog Sleep Interval") p.value = "86400";
    CNodeConfigReader node;
    Build(node, properties);
    SystemManagerSettings s;
    EXPECT_TRUE(CSystemManagerImplement::ReadSettings(node, &s));
    // The 8 is the feed margin from the same table, giving 65527. With the default margin of 5 the
    // result would be 65530, so this also shows that the cap uses the margin just read.
    EXPECT_EQ(s.watchdogSleepInterval, 65535.0f - 8.0f);
}

}  // namespace settings_test
