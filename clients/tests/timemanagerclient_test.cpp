/*
 * Checks the time manager client against a fake component steered through the shared Script()
 * object, which holds the answer to give and also records what the last call passed. Operations
 * and NULL arguments go through tables handed to common check macros; the other tests create a
 * client, set the script, call and compare. Script state carries over between calls, so steps that
 * need a clean answer call Reset() first. NewLines() takes the log lines written so far, which
 * keeps earlier ones out of the next check.
 */
#include "clients/TimeManagerClient.h"

#include <gtest/gtest.h>

#include "clients/tests/recorders_test_util.h"

namespace timemanagerclient_test {

using namespace recorders_test;
constexpr const char* kClass = "CTimeManagerClient";

class TimeManagerClientTest : public WrapperTest {};

TEST_F(TimeManagerClientTest, StandardCallPerOperation) {
    std::vector<Op<CTimeManagerClient>> ops = {
        {"Init()", "Init", [](CTimeManagerClient& c) { return c.Init(); }},
        {"RecoverFromSleep()", "RecoverFromSleep", [](CTimeManagerClient& c) { return c.RecoverFromSleep(); }},
        {"GetComponentStatus(CComComponentStatus*)", "GetComponentStatus",
         [](CTimeManagerClient& c) {
             // A successful call still has to unpack a status, so a valid packed object is
             // scripted right before the call; with empty bytes the result would be -6.
             Script().outBytes = Packed(*std::make_unique<CComComponentStatus>().get());
             CComComponentStatus status;
             return c.GetComponentStatus(&status);
         }},
        {"RequestTimeAdjustment(__int64, BOOL*)", "RequestTimeAdjustment",
         [](CTimeManagerClient& c) {
             BOOL accepted = TRUE;
             return c.RequestTimeAdjustment(1000, &accepted);
         }},
        {"GetRequestedTimeAdjustment(__int64*)", "GetRequestedTimeAdjustment",
         [](CTimeManagerClient& c) {
             LONGLONG ms = 0;
             return c.GetRequestedTimeAdjustment(&ms);
         }},
        {"CommitTimeAdjustment()", "CommitTimeAdjustment", [](CTimeManagerClient& c) { return c.CommitTimeAdjustment(); }},
    };
    KELP_CHECK_STANDARD_CALLS(CTimeManagerClient, kClass, ops);
}

TEST_F(TimeManagerClientTest, NullArguments) {
    // Each case pairs the logged signature with the text naming the NULL parameter. The other
    // argument is valid, so only the pointer can cause the refusal.
    std::vector<NullCase<CTimeManagerClient>> cases = {
        {"GetComponentStatus(CComComponentStatus*)", "pComponentStatus is NULL",
         [](CTimeManagerClient& c) { return c.GetComponentStatus(nullptr); }},
        {"RequestTimeAdjustment(__int64, BOOL*)", "pbRequestAccepted is NULL",
         [](CTimeManagerClient& c) { return c.RequestTimeAdjustment(5, nullptr); }},
        {"GetRequestedTimeAdjustment(__int64*)", "pi64MilliSeconds is NULL",
         [](CTimeManagerClient& c) { return c.GetRequestedTimeAdjustment(nullptr); }},
    };
    KELP_CHECK_NULL_CASES(CTimeManagerClient, kClass, cases);
}

TEST_F(TimeManagerClientTest, CreateLogsTheProgIdTriedAndNeverFallsBack) {
    CTimeManagerClient local("unit.dll");
    EXPECT_FALSE(local.Create(TRUE, nullptr));  // the in-process class is registered, the host is not
    // The flag picks the ProgID: clockkeeperd for TRUE, clockkeeper for FALSE. Exactly one line is
    // expected, so a second logged attempt under the other name would fail the test.
    ExpectOneLine(kClass, "Create(BOOL, HANDLE)", "COM create", "clockkeeperd.TimeManager failed");
    EXPECT_EQ(local.Init(), -7);
    // Drops whatever the refused Init() logged, so that the next ExpectOneLine sees only the
    // second Create.
    NewLines();

    // From here on the in-process class can no longer be created, which the next Create relies on.
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeRecordersLibrary, false), S_OK);
    CTimeManagerClient inproc("unit.dll");
    EXPECT_FALSE(inproc.Create(FALSE, nullptr));
    ExpectOneLine(kClass, "Create(BOOL, HANDLE)", "COM create", "clockkeeper.TimeManager failed");
}

TEST_F(TimeManagerClientTest, RequestTimeAdjustmentWritesTheAnswerWhateverTheOutcome) {
    CTimeManagerClient client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    // hr, code and answer are what the fake gives back; expected and accepted are what the caller
    // must see.
    struct Case {
        HRESULT hr;
        LONG code;
        VARIANT_BOOL answer;
        LONG expected;
        BOOL accepted;
    };
    // The flag counts only when both hr and code report success. In the last row the component
    // answers VARIANT_TRUE with code -5, so the caller gets -5 and FALSE.
    const Case cases[] = {
        {S_OK, 0, VARIANT_TRUE, 0, TRUE},     // accepted
        {S_OK, 0, 1, 0, TRUE},                // any non-zero flag
        {S_OK, 0, VARIANT_FALSE, 0, FALSE},   // refused: not an error
        {E_FAIL, 0, VARIANT_TRUE, -8, FALSE}, // a failed call accepted nothing
        {S_OK, -5, VARIANT_TRUE, -5, FALSE},
    };
    for (const Case& c : cases) {
        // Keeps the answer and the recorded values of one case out of the next.
        Script().Reset();
        Script().hr = c.hr;
        Script().code = c.code;
        Script().outBool = c.answer;
        BOOL accepted = c.accepted ? FALSE : TRUE;  // the opposite, so the write shows
        // The value is -90,061,001,000, below the 32-bit minimum of -2,147,483,648, so narrowing
        // anywhere on the way would change it.
        EXPECT_EQ(client.RequestTimeAdjustment(-90061001LL * 1000, &accepted), c.expected);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(Script().i64, -90061001LL * 1000);  // signed 64 bits, unchanged
    }
}

TEST_F(TimeManagerClientTest, RequestedAdjustmentAndComponentStatusComeBack) {
    CTimeManagerClient client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    // This is 1,099,511,627,783, whose low 32 bits are just 7; a result cut to 32 bits would read
    // 7.
    Script().outI64 = (1LL << 40) + 7;
    LONGLONG ms = 0;
    EXPECT_EQ(client.GetRequestedTimeAdjustment(&ms), 0);
    EXPECT_EQ(ms, (1LL << 40) + 7);

    // None pending: the time manager's -1 with the text of -1.
    Script().Reset();
    Script().code = -1;
    NewLines();
    EXPECT_EQ(client.CommitTimeAdjustment(), -1);
    ExpectOneLine(kClass, "CommitTimeAdjustment()", "COM call", GetResultCodeText(-1).GetString());

    SYSTEMTIME st{2024, 3, 0, 15, 12, 30, 45, 123};
    CComComponentStatus sent("clockkeeper", 2, 17, CSystemTime(st));
    // Clears the -1 left by the commit step, which would otherwise be returned by
    // GetComponentStatus.
    Script().Reset();
    Script().outBytes = Packed(sent);
    CComComponentStatus got;
    EXPECT_EQ(client.GetComponentStatus(&got), 0);
    EXPECT_EQ(got.GetName(), "clockkeeper");
    EXPECT_EQ(got.GetStatus(), 2);
    EXPECT_EQ(got.GetValue(), 17);
    // Milliseconds are the finest part of SYSTEMTIME, so 123 coming back shows that the time was
    // not rounded to seconds.
    EXPECT_EQ(got.GetTime().GetSystemTime().wMilliseconds, 123);

    // A non-zero code leaves the object as it was, even with a packed answer.
    Script().code = -5;
    CComComponentStatus untouched("before", 9, 9, CSystemTime(st));
    EXPECT_EQ(client.GetComponentStatus(&untouched), -5);
    EXPECT_EQ(untouched.GetName(), "before");
    NewLines();

    // An answer that cannot be unpacked (nothing, or malformed bytes) is -6 with its own line.
    for (const std::vector<BYTE>& bytes : {std::vector<BYTE>{}, Garbage()}) {
        // Clears the -5 set above; a non-zero code would be returned before the bytes are
        // unpacked. The loop first gives no bytes, then malformed ones.
        Script().Reset();
        Script().outBytes = bytes;
        CComComponentStatus status;
        EXPECT_EQ(client.GetComponentStatus(&status), -6);
        ExpectOneLine(kClass, "GetComponentStatus(CComComponentStatus*)", "VARClass",
                      "Failed to retrive CSystemTime");
    }
}

TEST_F(TimeManagerClientTest, DefaultsOfTheBaseMakeNoCall) {
    CTimeManagerClient client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    // Calling through the base pointer shows which methods the client overrides and which keep the
    // base's behaviour.
    CComponentClient* base = &client;
    // With every component call set to fail, a method that did reach the component would return -8
    // instead of 0.
    Script().hr = E_FAIL;
    EXPECT_EQ(base->PrepareForSleep(), 0);
    EXPECT_EQ(base->PrepareForTimeAdjustment(5000), 0);
    EXPECT_EQ(base->TimeAdjustmentCommmitted(5000), 0);
    EXPECT_EQ(Script().calls, 0);
    EXPECT_EQ(base->RecoverFromSleep(), -8);  // overridden: reaches the component
    EXPECT_EQ(Script().method, "RecoverFromSleep");
}

TEST_F(TimeManagerClientTest, SharesTheOwnersLogHandleAndLeavesItOpen) {
    CErrorLog owner("owner.dll", "COwner");
    ASSERT_TRUE(owner.Open());
    // Discards lines written while the owner opened its log, so the checks below count only their
    // own.
    NewLines();
    {
        // The inner scope destroys the client before the owner writes again; a destructor that
        // closed the shared handle would make that write fail.
        CTimeManagerClient client("unit.dll");
        ASSERT_TRUE(client.Create(FALSE, owner.GetHandle()));
        Script().code = -5;
        EXPECT_EQ(client.Init(), -5);
        ExpectOneLine(kClass, "Init()", "COM call", GetResultCodeText(-5).GetString());
    }
    // The wrapper is gone; the owner's handle still writes.
    EXPECT_NE(owner.LogDeepError("Run()", "test", "still open"), 0u);
    std::vector<LogLine> lines = NewLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "still open");
}

}  // namespace timemanagerclient_test
