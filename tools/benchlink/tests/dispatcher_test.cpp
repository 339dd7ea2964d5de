// The dispatcher's table, the TestID and the argument readers on parsed requests; the response
// as the test box receives it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/SystemTime.h"
#include "tools/benchlink/HardwareTestServer.h"
#include "tools/benchlink/TestMessages.h"

namespace dispatcher_test {

TEST(BenchlinkDispatcher, TableHoldsEachTestIDOnce) {
    const std::vector<LONG> ids = CHardwareTestServer::GetKnownTests();
    const std::set<LONG> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
    EXPECT_EQ(ids.size(), 109u);
    for (LONG id : {3000L, 3001L, 3010L, 4000L, -1L, 0L}) EXPECT_FALSE(CHardwareTestServer::IsKnownTest(id)) << id;
}

TEST(BenchlinkDispatcher, TestIDIsAWholeDecimalNumberOrMinusOne) {
    const struct {
        const char* text;
        LONG id;
    } cases[] = {{"1221", 1221}, {" 1221 ", 1221}, {"", -1}, {"12x", -1}, {"99999999999", -1}, {"-5", -5}, {"0x4D5", -1}};
    for (const auto& c : cases) {
        CXmlTestRequest request;
        const std::string xml = std::string("<TestRequest ID=\"a\"><TestID>") + c.text + "</TestID></TestRequest>";
        ASSERT_TRUE(ParseTestRequest(request, xml.c_str())) << c.text;
        EXPECT_EQ(GetRequestTestID(request), c.id) << c.text;
    }
    CXmlTestRequest none;
    ASSERT_TRUE(ParseTestRequest(none, "<TestRequest ID=\"b\"/>"));
    EXPECT_EQ(GetRequestTestID(none), -1);
}

// Argument n is the argument whose ID is n; the first of an ID counts; a boolean is "true" exactly;
// a number is a whole decimal number; a missing argument or one of the wrong form is refused.
TEST(BenchlinkDispatcher, ArgumentsByIDFirstWinsAndWrongFormsAreRefused) {
    CXmlTestRequest request;
    ASSERT_TRUE(ParseTestRequest(request,
                                 "<TestRequest ID=\"x\"><TestID>1100</TestID><Arguments>"
                                 "<Argument ID=\"0\" Type=\"VT_BOOL\">true</Argument>"
                                 "<Argument ID=\"0\" Type=\"VT_BOOL\">false</Argument>"
                                 "<Argument ID=\"1\" Type=\"VT_I4\">12x</Argument>"
                                 "<Argument ID=\"2\" Type=\"VT_I4\"> 42 </Argument>"
                                 "<Argument ID=\"3\" Type=\"VT_BOOL\">True</Argument>"
                                 "<Argument Type=\"VT_BSTR\">no id</Argument>"
                                 "<Argument ID=\"5\" Type=\"VT_I4\">4294967296</Argument>"
                                 "</Arguments></TestRequest>"));
    CXmlTestArguments* args = &request.GetArguments();
    BOOL flag = FALSE;
    LONG number = 0;
    CString text;
    EXPECT_TRUE(CHardwareTestServer::GetBoolArgument(args, 0, flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(CHardwareTestServer::GetLongArgument(args, 1, number));
    EXPECT_TRUE(CHardwareTestServer::GetLongArgument(args, 2, number));
    EXPECT_EQ(number, 42);
    flag = TRUE;
    EXPECT_TRUE(CHardwareTestServer::GetBoolArgument(args, 3, flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(CHardwareTestServer::GetTextArgument(args, -1, text));
    EXPECT_EQ(text, CString("no id"));
    EXPECT_FALSE(CHardwareTestServer::GetLongArgument(args, 5, number));
    EXPECT_FALSE(CHardwareTestServer::GetBoolArgument(args, 9, flag));
    EXPECT_FALSE(CHardwareTestServer::GetTextArgument(nullptr, 0, text));
}

// The response the test box reads: Info and ReturnValues are each left out only when that one is
// empty, whatever the other holds; Time and Success are always there.
TEST(BenchlinkResponse, InfoAndReturnValuesAreEachLeftOutOnlyWhenEmpty) {
    const std::string head = "11<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TestResponse ID=\"5\" xmlns=\"" +
                             std::string(CXmlTestResponse::GetNamespaceURI().GetString()) +
                             "\">\r\n\t<Time>2026-01-02T03:04:05Z</Time>\r\n\t<Success>true</Success>";
    const std::string info = "\r\n\t<Info>OK</Info>";
    const std::string values =
        "\r\n\t<ReturnValues>\r\n\t\t<ReturnValue ID=\"0\" Type=\"bool\" Descr=\"Result\" Info=\"\">true"
        "</ReturnValue>\r\n\t</ReturnValues>";
    const std::string tail = "\r\n</TestResponse>\r\n";
    CSystemTime time;
    ASSERT_TRUE(time.ParseISO8601("2026-01-02T03:04:05.000Z"));
    for (const bool withInfo : {false, true}) {
        for (const bool withValues : {false, true}) {
            CXmlTestResponse response;
            response.SetID("5");
            response.SetTime(time);
            response.SetSuccess(TRUE);
            if (withInfo) response.SetInfo("OK");
            if (withValues) response.AddReturnValue(new CXmlTestReturnValue(0, "Result", "", 1L, TRUE));
            EXPECT_EQ(std::string(BuildTestResponsePayload(response).GetString()),
                      head + (withInfo ? info : "") + (withValues ? values : "") + tail)
                << withInfo << withValues;
        }
    }
}

}  // namespace dispatcher_test
