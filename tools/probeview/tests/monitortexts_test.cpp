// The sensor monitor's rules as tables: the interval choices, the description cut, the start
// dialog's text, the tick arithmetic across the wrap, the row icons by status, the value texts
// (numbers, arrays, booleans, strings, hostile formats) and the texts of the codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/RecorderObjects.h"
#include "tools/probeview/MonitorTexts.h"
#include "xmlmodel/XmlDataParameters.h"

namespace monitortexts_test {

using namespace probeview;

// Flattens the choices to their labels, so a whole list can be compared in one expectation; a
// mismatch then prints both lists.
std::vector<std::string> ChoiceTexts(LONG processing) {
    std::vector<std::string> texts;
    for (const IntervalChoice& c : IntervalChoices(processing)) texts.push_back(c.text.GetString());
    return texts;
}

TEST(IntervalChoices, FromTheProcessingTimeUpTo120Seconds) {
    // 0: 1 .. 60 s in 1 s steps, then 65 .. 120 s in 5 s steps.
    std::vector<std::string> expected;
    for (int s = 1; s <= 60; ++s) expected.push_back(std::to_string(s) + " s");
    // The coarse part adds 12 entries, (120 - 65) / 5 + 1, so a processing time of 0 gives 60 + 12
    // = 72 choices.
    for (int s = 65; s <= 120; s += 5) expected.push_back(std::to_string(s) + " s");
    EXPECT_EQ(ChoiceTexts(0), expected);
    const std::vector<IntervalChoice> zero = IntervalChoices(0);
    EXPECT_EQ(zero.front().ms, 1000u);
    // Index 59 is the last of the 1 s steps, which pins the place where the step changes.
    EXPECT_EQ(zero[59].ms, 60000u);
    EXPECT_EQ(zero.back().ms, 120000u);

    struct Case {
        LONG processing;
        std::vector<std::string> first;
        std::vector<DWORD> firstMs;
        size_t count;
    };
    // Counts are written as fine steps plus coarse steps. For 59500 the 1 + 12 entries fit 59.5 s,
    // then 60.5, 65.5 and so on up to 115.5 s, each labelled by its whole seconds; one more step
    // would pass 120 s. A negative time gives the same count as 0, and a time above 120000 gives
    // an empty list.
    const Case cases[] = {
        // 1500: the whole seconds of 1500, 2500, ... ("1 s" is 1000 ms).
        {1500, {"1 s", "2 s", "3 s"}, {1000, 2000, 3000}, 59 + 12},
        {999, {"1 s", "2 s"}, {1000, 2000}, 59 + 12},
        {-5000, {"1 s"}, {1000}, 60 + 12},
        {59500, {"59 s", "60 s", "65 s"}, {59000, 60000, 65000}, 1 + 12},
        {60000, {"60 s", "65 s"}, {60000, 65000}, 1 + 12},
        {120000, {"120 s"}, {120000}, 1},
        {120001, {}, {}, 0},
        {0x7FFFFFFF, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processing);
        const std::vector<IntervalChoice> choices = IntervalChoices(c.processing);
        // Must be an ASSERT: the loop below indexes choices by the length of the expected list, so
        // a shorter result would be read past its end. A failure here leaves the whole test, not
        // just this case.
        ASSERT_EQ(choices.size(), c.count);
        for (size_t i = 0; i < c.first.size(); ++i) {
            EXPECT_EQ(choices[i].text, c.first[i].c_str());
            // first and firstMs are read with the same index, so a new case needs both lists at
            // equal length.
            EXPECT_EQ(choices[i].ms, c.firstMs[i]);
        }
    }
}

TEST(StartDialogTexts, DescriptionsOf20CharactersAreCutAndTheInfoTextListsTheSensor) {
    EXPECT_EQ(ShortDescription("1234567890123456789"), "1234567890123456789");
    // The cut keeps 18 characters and adds two dots, so a cut text is again 20 long. 19 characters
    // is the longest text left whole.
    EXPECT_EQ(ShortDescription("12345678901234567890"), "123456789012345678..");
    EXPECT_EQ(ShortDescription(""), "");
    // Characters, not bytes: 19 two-byte letters stay whole, 20 are cut after the 18th.
    std::string nineteen, twenty;
    for (int i = 0; i < 19; ++i) nineteen += "\xC3\xA9";
    twenty = nineteen + "\xC3\xA9";
    EXPECT_EQ(ShortDescription(nineteen.c_str()), nineteen.c_str());
    // 36 bytes are 18 letters of two bytes each. A cut that counted bytes would already shorten
    // the text of nineteen letters (38 bytes).
    EXPECT_EQ(ShortDescription(twenty.c_str()), (nineteen.substr(0, 36) + "..").c_str());

    CXmlSensorInfo sensor("S1", "A long sensor description", "Wind", "WS-1", "1234", "", "", 0, FALSE);
    sensor.SetProcessingTime(1500);
    for (int i = 0; i < 3; ++i) {
        sensor.GetParameters().AddParameter(new CXmlParameter("Point", i));
    }
    EXPECT_EQ(SensorInfoText(sensor),
              "Node Description: A long sensor desc..\r\nProduct Name: Wind\r\nProduct Number: WS-1\r\n"
              "Serial Number: 1234\r\nNumber Of Parameters: 3\r\nProcessing Time: 1500 ms");
    // A default-built sensor reports 0, the processing time for which IntervalChoices offers the
    // full list from 1 s.
    CXmlSensorInfo bare;
    EXPECT_EQ(bare.GetProcessingTime(), 0);
}

TEST(TickArithmetic, ElapsedAndRemainingAcrossTheWrap) {
    struct Case {
        DWORD start, now;
        DWORD elapsed;
    };
    // The differences are taken modulo 2^32: from 0xFFFFFF00 to 0x100 is 0x100 up to the wrap plus
    // 0x100 after it, 0x200 in all. The last row shows the other side of this: a now one tick
    // before start counts as almost a full turn, not as -1.
    const Case cases[] = {
        {1000, 1000, 0},
        {1000, 3500, 2500},
        {0xFFFFFF00u, 0xFFFFFFFFu, 0xFF},
        {0xFFFFFF00u, 0x00000100u, 0x200},  // the counter wrapped
        {0xFFFFFFFFu, 0u, 1},
        {1u, 0u, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " -> " + std::to_string(c.now));
        EXPECT_EQ(TickElapsed(c.start, c.now), c.elapsed);
    }
    // The arguments are interval, start and now. 0x1100 (4352) ticks pass across the wrap, which
    // leaves 648 ms.
    EXPECT_EQ(RemainingMs(5000, 0xFFFFF000u, 0x00000100u), 5000 - 0x1100);
    // An overdue interval gives a negative result, not 0: 2000 ms have passed of 1000.
    EXPECT_EQ(RemainingMs(1000, 100, 2100), -1000);
    EXPECT_EQ(RemainingMs(0, 0, 0), 0);
    // The most that can have passed never wraps the remaining time to a positive one.
    EXPECT_LT(RemainingMs(0x7FFFFFFF, 1, 0), 0);
}

TEST(RowIcons, ByTheValuesStatus) {
    const struct {
        BYTE status;
        int icon;
    } cases[] = {{0, kRowIconValid},    {81, kRowIconWarning}, {82, kRowIconWarning}, {85, kRowIconWarning},
                 {80, kRowIconError},   {86, kRowIconError},   {1, kRowIconError},    {68, kRowIconError},
                 {255, kRowIconError}};
    // The status is printed as an int because a BYTE would be streamed as a character.
    for (const auto& c : cases) EXPECT_EQ(RowIconForStatus(c.status), c.icon) << int(c.status);
}

// Sets only the type tag; the caller fills in the matching value member. VariantInit comes first
// because it sets the tag to VT_EMPTY.
VARIANT Var(VARTYPE vt) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    return v;
}

// A format is used only when it holds exactly one conversion that suits the value's type; literal
// text and %% may surround it. Otherwise the value falls back to its default text, as the
// "refused" rows show. A mismatched conversion handed to a printf-style function would read its
// arguments wrongly, and %n would write to memory.
TEST(FormatVariant, ValuesByTypeWithSafeFormatsOnly) {
    VARIANT i2 = Var(VT_I2);
    i2.iVal = -12;
    VARIANT i4 = Var(VT_I4);
    i4.lVal = 123456;
    VARIANT ui1 = Var(VT_UI1);
    ui1.bVal = 200;
    VARIANT r4 = Var(VT_R4);
    r4.fltVal = 2.5f;
    VARIANT r8 = Var(VT_R8);
    r8.dblVal = 1234.5678;
    VARIANT yes = Var(VT_BOOL);
    yes.boolVal = VARIANT_TRUE;
    VARIANT no = Var(VT_BOOL);
    no.boolVal = 0;
    VARIANT odd = Var(VT_BOOL);
    // VARIANT_TRUE is -1, so 1 equals neither of the two standard values; it must still read as
    // True.
    odd.boolVal = 1;
    VARIANT date = Var(VT_DATE);
    VARIANT empty = Var(VT_EMPTY);
    VARIANT text = Var(VT_BSTR);
    // The text itself looks like a format. It must come out unchanged, which shows that a string
    // value is treated as data and never as a format.
    text.bstrVal = CStringToBSTR("%s%n%x text");
    VARIANT doubles;
    VariantInit(&doubles);
    doubles.vt = VT_ARRAY | VT_R8;
    doubles.parray = SafeArrayCreateVector(VT_R8, 0, 3);
    VARIANT bools;
    VariantInit(&bools);
    bools.vt = VT_ARRAY | VT_BOOL;
    bools.parray = SafeArrayCreateVector(VT_BOOL, 0, 2);

    // The rows point to the variants instead of copying them, so the strings and arrays keep a
    // single owner and must not be cleared before the loop ends.
    const struct {
        const char* what;
        const VARIANT* value;
        const char* format;
        const char* text;
    } cases[] = {
        {"short, no format", &i2, "", "-12"},
        {"long, no format", &i4, "", "123456"},
        {"byte, no format", &ui1, "", "200"},
        {"float, no format", &r4, "", "2.500000"},
        {"double, no format", &r8, "", "1234.57"},
        {"long, width and text", &i4, "%8d units", "  123456 units"},
        {"long, hex", &i4, "0x%X", "0x1E240"},
        {"long, percent sign kept", &i4, "%d %%", "123456 %"},
        {"float with precision", &r4, "%.1f", "2.5"},
        {"double with long flag", &r8, "%.2lf", "1234.57"},
        {"double exponent", &r8, "%.3e", "1.235e+03"},
        {"double, integer conversion refused", &r8, "%d", "1234.57"},
        {"long, real conversion refused", &i4, "%.2f", "123456"},
        {"float, string conversion refused", &r4, "%s", "2.500000"},
        {"long, %n refused", &i4, "%n", "123456"},
        {"long, %n after a conversion refused", &i4, "%d%n", "123456"},
        {"long, two conversions refused", &i4, "%d %d", "123456"},
        {"long, width from arguments refused", &i4, "%*d", "123456"},
        {"double, precision from arguments refused", &r8, "%.*f", "1234.57"},
        {"long, huge width refused", &i4, "%999999d", "123456"},
        {"double, huge precision refused", &r8, "%.500f", "1234.57"},
        {"long, long-long modifier refused", &i4, "%lld", "123456"},
        {"long, pointer refused", &i4, "%p", "123456"},
        {"long, positional argument refused", &i4, "%1$d", "123456"},
        {"long, lone percent refused", &i4, "value %", "123456"},
        {"long, no conversion refused", &i4, "units", "123456"},
        {"boolean true", &yes, "%d", "True"},
        {"boolean false", &no, "", "False"},
        {"boolean other non-zero", &odd, "", "True"},
        {"array of doubles", &doubles, "%f", "Array"},
        {"array of booleans", &bools, "", "Array"},
        {"string shown as it is", &text, "%d", "%s%n%x text"},
        {"date", &date, "", "Invalid vt"},
        {"empty", &empty, "%d", "Invalid vt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT lets the remaining rows run after a mismatch and still reaches the clean-up
        // below.
        EXPECT_EQ(FormatVariant(*c.value, c.format), c.text);
    }
    // Only these three variants own memory, a BSTR and two SAFEARRAYs; the others hold plain
    // values.
    VariantClear(&text);
    VariantClear(&doubles);
    VariantClear(&bools);
}

TEST(CodeTexts, ManagerErrorsResultCodesAndTheGroupsSetup) {
    EXPECT_EQ(ManagerErrorText(0), "Request measurement failed");
    EXPECT_EQ(ManagerErrorText(1), "GetMeasuredSensorAsync failed");
    EXPECT_EQ(ManagerErrorText(2), "WaitForMeasuredSensor failed");
    EXPECT_EQ(ManagerErrorText(3), "CancelMeasurements failed");
    EXPECT_EQ(ManagerErrorText(4), "Unknown Error");
    // WPARAM is unsigned, so -1 arrives as its largest value and must take the unknown branch, not
    // index a table.
    EXPECT_EQ(ManagerErrorText(static_cast<WPARAM>(-1)), "Unknown Error");

    EXPECT_EQ(MonitorResultCodeText(0), "code 0: OK");
    EXPECT_EQ(MonitorResultCodeText(-5), "code -5: Busy");
    EXPECT_EQ(MonitorResultCodeText(-66), "code -66: SensorManager is waiting for data");
    EXPECT_EQ(MonitorResultCodeText(-116), "code -116: Oxbel get xml failed");
    // -116 is recognised and -117 is not. Unlike the manager's errors, an unknown result code
    // keeps its number in the text.
    EXPECT_EQ(MonitorResultCodeText(-117), "code -117: Unreconized code");
    EXPECT_EQ(MonitorResultCodeText(-400), "code -400: Unreconized code");

    EXPECT_EQ(TimingText(2000, 35), "Interval: 2000 ms, Com.Time: 35 ms");

    CRecorderSetup setup;
    auto* g1 = new CRecorderGroupSetup(CString("Main"), 1, 2, 10.0f, 0, 0.0f, 1000, 1, 0, 0, 0);
    // The sensors are added through g1, before the group is handed to the setup.
    g1->AddSensor("S1");
    g1->AddSensor("S2");
    setup.AddGroupSetup(g1);
    setup.AddGroupSetup(new CRecorderGroupSetup(CString("Empty"), 1, 2, 10.0f, 0, 0.0f, 1000, 1, 0, 0, 0));
    // Each group gives its name on a line, followed by its sensors on lines indented by a tab. A
    // group without sensors keeps its name line, and every line, the last included, ends in CR LF.
    EXPECT_EQ(GroupsSetupText(setup), "Main\r\n\tS1\r\n\tS2\r\nEmpty\r\n");
    EXPECT_EQ(GroupsSetupText(CRecorderSetup()), "");
}

}  // namespace monitortexts_test
