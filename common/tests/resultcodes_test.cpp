/*
 * Pins the text that GetResultCodeText returns for each listed code, and ties two named constants
 * to their numbers. Known codes read "code N: text" and the others only "code N".
 */
#include <gtest/gtest.h>

#include "common/ResultCodes.h"

namespace resultcodes_test {

// The text is the complete expected string, prefix included, so the format is checked along with
// the wording.
struct CodeCase {
    LONG code;
    const char* text;
};

TEST(ResultCodes, TextsOfKnownAndUnknownCodes)
{
    // Codes are signed and print in decimal. 0x80004005 has its top bit set, so as a LONG it
    // appears as -2147467259. The smallest and largest LONG check that the ends of the range print
    // correctly too.
    const CodeCase cases[] = {
        {0, "code 0: OK"},
        {-1, "code -1: Unknown error"},
        {-2, "code -2: Null argument"},
        {-3, "code -3: Not implemented"},
        {-4, "code -4: Obsolete"},
        {-5, "code -5: Busy"},
        {-6, "code -6: VARClass error"},
        {-7, "code -7: Com create failed"},
        {-8, "code -8: Com call error"},
        {-9, "code -9: Reinit not allowed"},
        {-10, "code -10: Comport error"},
        {-47, "code -47: Invalid recorder settings"},
        {-90, "code -90: Oxbel post command failed"},
        {-91, "code -91: Oxbel invoke command failed"},
        {-92, "code -92: Oxbel invoke return error"},
        {-122, "code -122: Oxbel get sensorlist failed"},
        {-123, "code -123: Oxbel get SensorInfo failed"},
        {-124, "code -124: Oxbel get xml failed"},
        {-125, "code -125: Oxbel parse xml failed"},
        {-126, "code -126: Oxbel get minimum processing time failed"},
        {-220, "code -220: Oxbel passkey failed"},
        {-221, "code -221: Oxbel get config xml failed"},
        {-222, "code -222: Oxbel get config values failed"},
        {-406, "code -406: SensorManager is waiting for data"},
        // Codes without a text are printed by number, with no colon.
        {-11, "code -11"},
        {1, "code 1"},
        {-12, "code -12"},
        {-81, "code -81"},
        {-93, "code -93"},
        {-405, "code -405"},
        {static_cast<LONG>(0x80004005), "code -2147467259"},
        {static_cast<LONG>(0x80000000), "code -2147483648"},
        {0x7FFFFFFF, "code 2147483647"},
    };
    // The code is added to the failure message because one assertion serves the whole table.
    for (const CodeCase& c : cases) EXPECT_EQ(GetResultCodeText(c.code), CString(c.text)) << "code " << c.code;
}

// Comparing through the text fixes the numeric value of each constant: renumbering one would
// change the printed number.
TEST(ResultCodes, NamedConstantsMatchTheirTexts)
{
    EXPECT_EQ(GetResultCodeText(RESULT_VARCLASS_ERROR), CString("code -6: VARClass error"));
    EXPECT_EQ(GetResultCodeText(RESULT_SENSORMANAGER_WAITING_FOR_DATA),
              CString("code -406: SensorManager is waiting for data"));
}

}  // namespace resultcodes_test
