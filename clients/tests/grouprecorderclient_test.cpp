/*
 * Runs CGroupRecorderClient against a fake recorder and checks return codes, log lines and the
 * data passed in both directions. Script() is the shared state: a test puts the answer there
 * before a call and finds there what the recorder received. The arguments are read back before the
 * next call, because that call replaces them. Two tests hand tables of operations to shared
 * checking macros; the others create a client themselves and follow single calls.
 */
#include "clients/GroupRecorderClient.h"

#include <gtest/gtest.h>

#include <cstring>

#include "clients/tests/recorders_test_util.h"

namespace grouprecorderclient_test {

using namespace recorders_test;
constexpr const char* kClass = "CGroupRecorderClient";
using Client = CGroupRecorderClient;

class GroupRecorderClientTest : public WrapperTest {};

// Gives the bit pattern, so that a comparison tells -0.0 from 0.0. Copying with memcpy avoids
// reading a float through a pointer to another type, which C++ leaves undefined.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST_F(GroupRecorderClientTest, StandardCallPerOperation) {
    // The first text is the method name as the client logs it, which need not match the C++ name:
    // GetComponentStatus logs as GetNextScheduleTime(CComComponentStatus*). The second is the
    // method the fake recorder sees.
    std::vector<Op<Client>> ops = {
        {"Init()", "Init", [](Client& c) { return c.Init(); }},
        {"StartGroup(long, long)", "StartGroup", [](Client& c) { return c.StartGroup(1, 60.0f); }},
        {"StopGroup(long)", "StopGroup", [](Client& c) { return c.StopGroup(2); }},
        {"StartAll(float, float, float);", "StartAll", [](Client& c) { return c.StartAll(1, 2, 3); }},
        {"StopAll()", "StopAll", [](Client& c) { return c.StopAll(); }},
        {"GetStatus(CRecorderStatus*)", "GetStatus",
         [](Client& c) {
             CRecorderStatus status;
             // The answer is set inside the call, because GetStatus returns -6 when the recorder
             // hands back no bytes.
             Script().outBytes = Packed(status);
             return c.GetStatus(&status);
         }},
        {"ReloadConfig()", "ReloadConfig", [](Client& c) { return c.ReloadConfig(); }},
        {"RecoverFromPowerUp(BOOL)", "RecoverFromPowerUp", [](Client& c) { return c.RecoverFromPowerUp(TRUE); }},
        {"GetNextScheduleTime(CComComponentStatus*)", "GetComponentStatus",
         [](Client& c) {
             CComComponentStatus status;
             Script().outBytes = Packed(status);
             return c.GetComponentStatus(&status);
         }},
        {"RecoverFromSleep()", "RecoverFromSleep", [](Client& c) { return c.RecoverFromSleep(); }},
        {"RegisterRecorderChangedListener(CString&, CString&)", "RegisterRecorderChangedListener",
         [](Client& c) {
             CString name = "__EvGUIRecorderStatusChanged__";
             return c.RegisterRecorderChangedListener(name);
         }},
        {"PrepareForTimeAdjustment(__int64)", "PrepareForTimeAdjustment",
         [](Client& c) { return c.PrepareForTimeAdjustment(1); }},
        {"TimeAdjustmentCommmitted(__int64)", "TimeAdjustmentCommmitted",
         [](Client& c) { return c.TimeAdjustmentCommmitted(1); }},
        {"StartAllEx(CRecorderStartArguments*)", "StartAllEx",
         [](Client& c) {
             CRecorderStartArguments args;
             args.Add(new CGroupStartArgument);
             return c.StartAllEx(&args);
         }},
    };
    KELP_CHECK_STANDARD_CALLS(Client, kClass, ops);
}

TEST_F(GroupRecorderClientTest, NullArguments) {
    std::vector<NullCase<Client>> cases = {
        {"GetStatus(CRecorderStatus*)", "pStatus is NULL", [](Client& c) { return c.GetStatus(nullptr); }},
        {"GetNextScheduleTime(CComComponentStatus*)", "pComponentStatus is NULL",
         [](Client& c) { return c.GetComponentStatus(nullptr); }},
        {"StartAllEx(CRecorderStartArguments*)", "pRecorderStartArguments is NULL",
         [](Client& c) { return c.StartAllEx(nullptr); }},
    };
    KELP_CHECK_NULL_CASES(Client, kClass, cases);
}

TEST_F(GroupRecorderClientTest, CreateFailureText) {
    // The ProgIDs differ by one letter, cyclerund for the local server and cyclerun in process,
    // and the log text must name the one that was tried.
    Client local("unit.dll");
    EXPECT_FALSE(local.Create(TRUE, nullptr));
    ExpectOneLine(kClass, "Create(BOOL bLocalServer, HANDLE)", "COM create", "Create cyclerund.GroupRecorder failed");
    // In-process creation succeeds while the library is registered, so it has to be unregistered
    // before the second failure can be provoked.
    ASSERT_EQ(platform::RegisterComponentLibrary(kFakeRecordersLibrary, false), S_OK);
    Client inproc("unit.dll");
    EXPECT_FALSE(inproc.Create(FALSE, nullptr));
    ExpectOneLine(kClass, "Create(BOOL bLocalServer, HANDLE)", "COM create", "Create cyclerun.GroupRecorder failed");
}

TEST_F(GroupRecorderClientTest, ArgumentsReachTheRecorderUnchanged) {
    Client client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));

    EXPECT_EQ(client.StartAll(-1.0f, 60.0f, -1.0f), 0);
    ASSERT_EQ(Script().floats.size(), 3u);
    EXPECT_EQ(Bits(Script().floats[0]), Bits(-1.0f));
    EXPECT_EQ(Bits(Script().floats[1]), Bits(60.0f));
    EXPECT_EQ(Bits(Script().floats[2]), Bits(-1.0f));

    EXPECT_EQ(client.StartGroup(2, 0.25f), 0);
    EXPECT_EQ(Script().longs, std::vector<LONG>{2});
    EXPECT_EQ(Bits(Script().floats.at(0)), Bits(0.25f));

    // The product is -34,560,000,000, far below the -2,147,483,648 that 32 bits can hold, so a cut
    // to LONG on the way would show.
    EXPECT_EQ(client.PrepareForTimeAdjustment(-3600000LL * 24 * 400), 0);
    EXPECT_EQ(Script().i64, -3600000LL * 24 * 400);
    EXPECT_EQ(client.TimeAdjustmentCommmitted(0), 0);
    // Both time adjustment calls record into i64, so the method name is needed to tell which one
    // arrived.
    EXPECT_EQ(Script().method, "TimeAdjustmentCommmitted");
    EXPECT_EQ(Script().i64, 0);

    EXPECT_EQ(client.RecoverFromPowerUp(TRUE), 0);
    EXPECT_EQ(Script().longs, std::vector<LONG>{1});

    CString name = "__EvCSRecorderStatusChanged__";
    EXPECT_EQ(client.RegisterRecorderChangedListener(name), 0);
    EXPECT_EQ(Script().text, "__EvCSRecorderStatusChanged__");

    SYSTEMTIME st{2025, 6, 0, 1, 8, 0, 0, 0};
    CRecorderStartArguments args;
    args.Add(new CGroupStartArgument(0, 1, CSystemTime(st), 0, 30.0f, -1));
    args.Add(new CGroupStartArgument(2, 0, CSystemTime(st), 0, -1.0f, -1));
    EXPECT_EQ(client.StartAllEx(&args), 0);
    EXPECT_EQ(Script().inBytes, Packed(args));

    // Through the base: sleep preparation is not the recorder's business, time adjustment is.
    CComponentClient* base = &client;
    // Clearing the script makes the count start at 0, so the 0 after PrepareForSleep belongs to
    // that call alone.
    Script().Reset();
    EXPECT_EQ(base->PrepareForSleep(), 0);
    EXPECT_EQ(Script().calls, 0);
    EXPECT_EQ(base->PrepareForTimeAdjustment(-5), 0);
    EXPECT_EQ(Script().method, "PrepareForTimeAdjustment");
    EXPECT_EQ(Script().i64, -5);
}

TEST_F(GroupRecorderClientTest, StatusObjectsComeBackOrFailWithTheirTexts) {
    Client client("unit.dll");
    ASSERT_TRUE(client.Create(FALSE, nullptr));
    SYSTEMTIME st{2025, 6, 0, 1, 8, 0, 0, 0};
    CRecorderStatus sent;
    sent.Add(new CRecorderGroupStatus(1, 60.0f, CSystemTime(st), CSystemTime(st), 0));
    // Differs from the first entry in state (3, not 1) and flag (1, not 0), so reading index 1
    // below checks the order as well as the values.
    sent.Add(new CRecorderGroupStatus(3, 10.0f, CSystemTime(st), CSystemTime(st), 1));
    Script().outBytes = Packed(sent);
    CRecorderStatus got;
    EXPECT_EQ(client.GetStatus(&got), 0);
    ASSERT_EQ(got.GetCount(), 2);
    EXPECT_EQ(got.GetAt(1)->GetState(), 3);
    EXPECT_EQ(got.GetAt(1)->GetSystemParametersFlag(), 1);
    // Takes and drops the lines written so far, so that each ExpectOneLine in the loop counts only
    // the line of its own call.
    NewLines();

    for (const std::vector<BYTE>& bytes : {std::vector<BYTE>{}, Garbage()}) {
        Script().Reset();
        Script().outBytes = bytes;
        CRecorderStatus status;
        EXPECT_EQ(client.GetStatus(&status), -6);
        ExpectOneLine(kClass, "GetStatus(CRecorderStatus*)", "VARClass", "Failed to retrive CRecorderStatus");
        CComComponentStatus component;
        // There is no reset in between, so the same bad bytes also answer this call.
        EXPECT_EQ(client.GetComponentStatus(&component), -6);
        ExpectOneLine(kClass, "GetNextScheduleTime(CComComponentStatus*)", "VARClass", "Failed to retrive CSystemTime");
    }
}

}  // namespace grouprecorderclient_test
