// The remote messages: written byte for byte as the protocol shows them, read back, checked by
// xmllint whatever their texts hold, and fed malformed, truncated and hostile documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/communication/messages/ControlMessages.h"
#include "components/communication/messages/SdtMessages.h"
#include "components/communication/messages/SystemInfoMessages.h"
#include "xmlmodel/XmlData.h"
#include "components/communication/messages/tests/MessageTestSupport.h"
#include "xmlmodel/tests/XmlTestUtil.h"

namespace messages_test {

using xmltest::WriteToString;
using xmltest::XmllintAccepts;

using messagetest::Parse;
using messagetest::Time;

// A text that XML cannot carry as it is: markup, quotes, references, control characters, a
// byte that is not UTF-8 and white space an attribute would lose.
const char kHostile[] = "a<b>&c\"d'e]]>f\x01g\xff\th\ri\nj&amp;";

// The request packs several reading rules into one document: a reference in From, an unknown
// element that contains a Command, arguments out of ID order with ID 0 used twice, an argument
// without Type, three spellings of true, and a Layout that follows the commands.
const char kControlRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Control ID=\"42\" xmlns=\"http://example.org/RTControlSchema\">\r\n"
    "  <To>KLP-100</To>\r\n"
    "  <From>PC&amp;1</From>\r\n"
    "  <Time>2026-03-04T05:06:07.089Z</Time>\r\n"
    "  <Unknown><Commands><Command ID=\"999\"/></Commands>text</Unknown>\r\n"
    "  <Commands>\r\n"
    "    <Command ID=\"110\" Descr=\"Set access level\" NoResponse=\"true\">\r\n"
    "      <Argument ID=\"1\" Type=\"VT_BSTR\">7394</Argument>\r\n"
    "      <Argument ID=\"0\" Type=\"VT_I2\">3</Argument>\r\n"
    "      <Argument ID=\"0\" Type=\"VT_I2\">4</Argument>\r\n"
    "      <Argument ID=\"2\" Extra=\"x\">no type</Argument>\r\n"
    "      <Other>ignored</Other>\r\n"
    "    </Command>\r\n"
    "    <Command ID=\"112\" NoResponse=\"True\"/>\r\n"
    "    <Command ID=\"222\" NoResponse=\"TRUE\">\r\n"
    "      <Argument ID=\"0\" Type=\"VT_ARRAY|VT_I4\">0;1</Argument>\r\n"
    "    </Command>\r\n"
    "  </Commands>\r\n"
    "  <Layout ID=\"L-7\"/>\r\n"
    "</Control>\r\n";

// Parses the request once and checks each rule on the resulting objects, then parses a much
// smaller document into the same object to show that nothing is carried over.
TEST(ControlRequest, ReadsCommandsAndArgumentsAsTheHandlerNeedsThem) {
    CXmlControl control;
    ASSERT_TRUE(Parse(control, kControlRequest));
    EXPECT_EQ(control.GetID(), CString("42"));
    EXPECT_EQ(control.GetTo(), CString("KLP-100"));
    // The document holds PC&amp;1; the getter returns the decoded text.
    EXPECT_EQ(control.GetFrom(), CString("PC&1"));
    EXPECT_EQ(control.GetTimeText(), CString("2026-03-04T05:06:07.089Z"));
    EXPECT_EQ(control.GetLayout().GetID(), CString("L-7"));

    // The unknown element's subtree is skipped whole: its Command 999 is not taken.
    ASSERT_EQ(control.GetCommandCount(), 3);
    // Three commands occupy the indexes 0 to 2, so one past the end and a negative index both give
    // a null pointer instead of an access out of range.
    EXPECT_EQ(control.GetCommand(3), nullptr);
    EXPECT_EQ(control.GetCommand(-1), nullptr);

    CXmlCommand* setLevel = control.GetCommand(0);
    EXPECT_EQ(setLevel->GetID(), CString("110"));
    EXPECT_EQ(setLevel->GetDescr(), CString("Set access level"));
    EXPECT_TRUE(setLevel->GetNoResponse());
    // Two Arguments of ID 0: the first counts, the second is neither counted nor found.
    ASSERT_EQ(setLevel->GetArgumentCount(), 3);
    // In the document the argument of ID 1 comes first, yet GetArgument(0) yields 3 and not 7394:
    // the result follows the argument's ID, not its place in the document.
    EXPECT_EQ(setLevel->GetArgument(0)->GetValue(), CString("3"));
    EXPECT_EQ(setLevel->GetArgument(0)->GetType(), CString("VT_I2"));
    EXPECT_EQ(setLevel->GetArgument(1)->GetValue(), CString("7394"));
    // No Type attribute: VT_EMPTY, so every typed check of the handler fails.
    EXPECT_EQ(setLevel->GetArgument(2)->GetType(), CString("VT_EMPTY"));
    // The IDs present are 0, 1 and 2, so asking for 3 finds nothing.
    EXPECT_EQ(setLevel->GetArgument(3), nullptr);

    EXPECT_FALSE(control.GetCommand(1)->GetNoResponse());  // only "TRUE" and "true" count
    EXPECT_TRUE(control.GetCommand(2)->GetNoResponse());
    // The combined type is kept as the text that was sent, including the bar; reading does not
    // split it.
    EXPECT_EQ(control.GetCommand(2)->GetArgument(0)->GetType(), CString("VT_ARRAY|VT_I4"));

    // A second parse into the same object starts from nothing.
    ASSERT_TRUE(Parse(control, "<Control><Commands><Command ID=\"101\"/></Commands></Control>"));
    // The first document set 42 and PC&1. Both must be empty now, because the second document has
    // neither an ID nor a From.
    EXPECT_EQ(control.GetID(), CString(""));
    EXPECT_EQ(control.GetFrom(), CString(""));
    ASSERT_EQ(control.GetCommandCount(), 1);
    EXPECT_EQ(control.GetCommand(0)->GetArgumentCount(), 0);
}

// Covers the writing side: first the exact bytes of one command, then a whole control with
// difficult text in both attributes and element text, which must be well formed and come back.
TEST(ControlRequest, CommandsAreWrittenWithTheirArgumentsAndReadBack) {
    CXmlCommand command("301", kHostile);
    ASSERT_EQ(command.AddArgument(new CXmlArgument(0, "VT_I2", "2")), 0);
    auto* duplicate = new CXmlArgument(0, "VT_I2", "9");
    // The argument of ID 0 is already there, so the call returns -1 and ownership stays with the
    // test, which has to delete the object. After a successful add the test must not delete the
    // argument.
    EXPECT_EQ(command.AddArgument(duplicate), -1);
    delete duplicate;
    ASSERT_EQ(command.AddArgument(new CXmlArgument(1, "VT_BSTR", "KLP-100")), 1);
    // In the attribute, <, & and the double quote are escaped, while >, the apostrophe and ]]> may
    // stand as they are. Tab, carriage return and line feed become &#9;, &#13; and &#10;, since a
    // reader would turn the bare characters into spaces. The bytes 01 and FF each become U+FFFD,
    // which is EF BF BD in UTF-8.
    EXPECT_EQ(WriteToString(command, 0, 0),
              "<Command ID=\"301\" Descr=\"a&lt;b>&amp;c&quot;d'e]]>f\xEF\xBF\xBDg\xEF\xBF\xBD&#9;h&#13;i&#10;j&amp;amp;\" "
              "NoResponse=\"FALSE\">\r\n"
              "\t<Argument ID=\"0\" Type=\"VT_I2\">2</Argument>\r\n"
              "\t<Argument ID=\"1\" Type=\"VT_BSTR\">KLP-100</Argument>\r\n"
              "</Command>\r\n");

    CXmlControl control;
    // The same text goes into an attribute here and into element text through From and the
    // argument, because the two places have different escaping needs.
    control.SetID(kHostile);
    control.SetFrom(kHostile);
    CXmlCommand* inControl = new CXmlCommand("120");
    inControl->AddArgument(new CXmlArgument(0, "VT_BSTR", kHostile));
    control.GetCommands().Add(inControl);
    const std::string written = WriteToString(control);
    EXPECT_TRUE(XmllintAccepts(written)) << written;

    CXmlControl back;
    ASSERT_TRUE(Parse(back, written));
    ASSERT_EQ(back.GetCommandCount(), 1);
    EXPECT_EQ(back.GetCommand(0)->GetID(), CString("120"));
    // What XML can carry comes back unchanged; what it cannot is the replacement character.
    const CString expected("a<b>&c\"d'e]]>f\xEF\xBF\xBDg\xEF\xBF\xBD\th\ri\nj&amp;");
    // XML's line-end rule turns a bare carriage return into a line feed on reading, so the one in
    // element text has to travel as a reference to come back as it was.
    EXPECT_EQ(back.GetCommand(0)->GetArgument(0)->GetValue(), expected);
    EXPECT_EQ(back.GetID(), expected);
    EXPECT_EQ(back.GetFrom(), expected);
    // The replacement characters are ordinary text by now, so a second write loses nothing more
    // and gives the same bytes.
    EXPECT_EQ(WriteToString(back), written);
}

// Builds three kinds of Return: a failure with info and values, one with nothing but its ID, and a
// success without values. The expected text shows that each part is written when it was set and
// left out otherwise.
TEST(ControlAnswer, ReturnsAndReturnValuesAreWrittenAsTheProtocolShowsThem) {
    CXmlResponse response;
    response.SetID("R1");
    auto* status = new CXmlReturn("121");
    status->SetSuccess(FALSE);
    status->SetInfo("Error(-5) Failed to set Layout");
    status->AddReturnValue(new CXmlControlReturnValue(0, "VT_BSTR", "Layout ID", "L-7"));
    status->AddReturnValue(new CXmlControlReturnValue(1, "VT_DATE", "Layout Timestamp", "2026-03-04T05:06:07.089Z"));
    response.Add(status);
    // Neither SetSuccess nor SetInfo is called on this one, so it has no Success element at all
    // and closes itself, which differs from the explicit false of Return 121.
    response.Add(new CXmlReturn("112"));  // no operation: only its ID
    auto* ok = new CXmlReturn("102");
    ok->SetSuccess(TRUE);
    ok->SetInfo("OK");
    response.Add(ok);

    const std::string full =
        "<Response ID=\"R1\">\r\n"
        "\t<Return ID=\"121\">\r\n"
        "\t\t<Success>false</Success>\r\n"
        "\t\t<Info>Error(-5) Failed to set Layout</Info>\r\n"
        "\t\t<ReturnValues>\r\n"
        "\t\t\t<ReturnValue ID=\"0\" Type=\"VT_BSTR\" Descr=\"Layout ID\">L-7</ReturnValue>\r\n"
        "\t\t\t<ReturnValue ID=\"1\" Type=\"VT_DATE\" Descr=\"Layout Timestamp\">2026-03-04T05:06:07.089Z</ReturnValue>\r\n"
        "\t\t</ReturnValues>\r\n"
        "\t</Return>\r\n"
        "\t<Return ID=\"112\" />\r\n"
        "\t<Return ID=\"102\">\r\n"
        "\t\t<Success>true</Success>\r\n"
        "\t\t<Info>OK</Info>\r\n"
        "\t</Return>\r\n"
        "</Response>\r\n";
    EXPECT_EQ(WriteToString(response), full);
    // The check runs on the expected text itself. The comparison just before ties that text to the
    // writer's output, so it holds for both.
    EXPECT_TRUE(XmllintAccepts(full));
    // The reduced form leaves a ReturnValue with its ID only.
    EXPECT_NE(WriteToString(response, XML_WRITE_SHORT_ATTRIBUTES).find("\t\t\t<ReturnValue ID=\"0\">L-7</ReturnValue>\r\n"),
              std::string::npos);
    // A Return and a Response without ID write no ID attribute.
    CXmlReturn bare;
    bare.SetInfo("x");
    // With the info alone set, the element has no Success child either.
    EXPECT_EQ(WriteToString(bare), "<Return>\r\n\t<Info>x</Info>\r\n</Return>\r\n");
    CXmlResponse noID;
    EXPECT_EQ(WriteToString(noID), "<Response />\r\n");

    CXmlResponse back;
    ASSERT_TRUE(Parse(back, full));
    ASSERT_EQ(back.GetChildCount(), 3);
    // Children keep their document order: index 0 is Return 121, which failed, and index 2 is
    // Return 102, which succeeded.
    EXPECT_FALSE(back.GetAt(0)->IsSuccess());
    EXPECT_EQ(back.GetAt(0)->GetReturnValue(1)->GetDescr(), CString("Layout Timestamp"));
    EXPECT_TRUE(back.GetAt(2)->IsSuccess());
    EXPECT_EQ(WriteToString(back), full);

    // Success is true only for exactly "true".
    CXmlReturn capital;
    // The capital letter does not make the document invalid: parsing succeeds, and the text merely
    // counts as not successful.
    ASSERT_TRUE(Parse(capital, "<Return><Success>True</Success></Return>"));
    EXPECT_FALSE(capital.IsSuccess());
}

// Places a response inside the device element that carries it back, together with the addressee
// and a status code, and compares the complete output.
TEST(ControlAnswer, TheReplyDeviceCarriesTheResponse) {
    CXmlDevice device;
    // The seven texts appear in the output as ID, ProdName, ProdNo, SerialNo, Descr, SessionID and
    // xmlns. The test sets neither DeviceType nor ProtocolVer; the device supplies both.
    device.SetDeviceInfo("KLP-100", "Kelp", "KLP", "100", "Logger", "C-1", "urn:x");
    CXmlElementString to("To", "PC1");
    CXmlResponse response;
    response.SetID("42");
    auto* ret = new CXmlReturn("140");
    ret->SetSuccess(TRUE);
    ret->SetInfo("OK");
    response.Add(ret);
    CXmlElementInt status("StatusCode", 0);
    // The device gets the addresses of local objects here, not objects made with new, so they must
    // outlive its use of them.
    device.SetAttachment(XML_DEVICE_TO, &to);
    device.SetAttachment(XML_DEVICE_RESPONSE, &response);
    device.SetAttachment(XML_DEVICE_STATUS_CODE, &status);
    // Time is set after the status code was attached but is written before it, so the output does
    // not follow the order of the calls.
    device.SetTimeText("2026-03-04T05:06:07.089Z");
    EXPECT_EQ(WriteToString(device),
              "<Device ID=\"KLP-100\" ProdName=\"Kelp\" ProdNo=\"KLP\" SerialNo=\"100\" Descr=\"Logger\" "
              "DeviceType=\"Instrument\" SessionID=\"C-1\" xmlns=\"urn:x\" ProtocolVer=\"6\">\r\n"
              "\t<To>PC1</To>\r\n"
              "\t<Response ID=\"42\">\r\n"
              "\t\t<Return ID=\"140\">\r\n"
              "\t\t\t<Success>true</Success>\r\n"
              "\t\t\t<Info>OK</Info>\r\n"
              "\t\t</Return>\r\n"
              "\t</Response>\r\n"
              "\t<Time>2026-03-04T05:06:07.089Z</Time>\r\n"
              "\t<StatusCode>0</StatusCode>\r\n"
              "</Device>\r\n");
    // The attached locals were declared after the device and are therefore destroyed before it.
    // Clearing the attachments first keeps the device from holding pointers to objects that are
    // gone.
    device.ClearAttachments();
}

// Checks which members of a transfer command reach the output, then reads a document with missing,
// empty and unknown arguments.
TEST(DataTransfer, CommandIsWrittenWithTheMembersThatHaveContentAndReadBack) {
    CXmlSdtCommand command;
    command.SetID("7");
    command.SetCommand(60);
    command.SetArg(1, "S1");
    command.SetArg(3, "20");
    // There is no fifth argument in the output: the call with 5 is accepted without effect.
    command.SetArg(5, "ignored");
    // No time was set, so the default of 2001-01-01 is written, whereas the unset second and
    // fourth arguments leave no element.
    const std::string written =
        "<SdtCommand ID=\"7\">\r\n"
        "\t<Time>2001-01-01T00:00:00.000Z</Time>\r\n"
        "\t<Command>60</Command>\r\n"
        "\t<Arg1>S1</Arg1>\r\n"
        "\t<Arg3>20</Arg3>\r\n"
        "</SdtCommand>\r\n";
    EXPECT_EQ(WriteToString(command), written);

    CXmlSdtCommand back;
    // Arg9 is not a known argument and Arg4 is empty; neither makes the parse fail.
    ASSERT_TRUE(Parse(back, "<SdtCommand ID=\"8\"><Time>2026-03-04T05:06:07.089Z</Time><Command>50</Command>"
                            "<Arg1>Session &amp; 1</Arg1><Arg2>12</Arg2><Arg9>x</Arg9><Arg4/></SdtCommand>"));
    EXPECT_EQ(back.GetID(), CString("8"));
    EXPECT_EQ(back.GetCommand(), 50);
    // The milliseconds .089 must survive both parsing and formatting.
    EXPECT_EQ(back.GetTime().FormatISO8601(TRUE), CString("2026-03-04T05:06:07.089Z"));
    EXPECT_EQ(back.GetArg(1), CString("Session & 1"));
    EXPECT_EQ(back.GetArg(2), CString("12"));
    // Arg3 is missing from the document, and 0 is no argument number at all. Both give an empty
    // text instead of an error.
    EXPECT_EQ(back.GetArg(3), CString(""));
    EXPECT_EQ(back.GetArg(0), CString(""));

    // A command text that is no number reads 0; a missing Command stays 0.
    ASSERT_TRUE(Parse(back, "<SdtCommand><Command>ten</Command></SdtCommand>"));
    // The object held 50 from the parse before, so the 0 also shows that the old command is gone.
    EXPECT_EQ(back.GetCommand(), 0);
}

// Builds a session list with one fully described session and one left at its defaults, compares
// the whole text, reads it back and then changes what is attached to the response.
TEST(DataTransfer, ResponseWithSessionsIsWrittenAsTheProtocolShowsItAndReadBack) {
    CXmlSdtResponse response;
    response.SetID("7");
    response.SetTime(Time("2026-03-04T05:06:07.089Z"));
    response.SetSuccess(TRUE);
    auto* sessions = new CXmlSdtSessions();
    auto* active = new CXmlSdtSession("S2", TRUE);
    active->SetFormatVersion("1.0");
    active->SetDateCreated(Time("2026-03-01T00:00:00.000Z"));
    active->AddMetadataRecordInfo(new CXmlMetadataRecordInfo(10, "SystemConfig"));
    active->AddMetadataRecordInfo(new CXmlMetadataRecordInfo(20, "SystemLayout"));
    active->SetTotalRecordsSize(4600);
    // The figures agree with one record every ten seconds: record 1 at 00:00:10, and record 100 at
    // 1000 seconds, which is 00:16:40.
    active->SetFirstRecord(1, Time("2026-03-01T00:00:10.000Z"));
    active->SetLastRecord(100, Time("2026-03-01T00:16:40.000Z"));
    sessions->AddSession(active);
    // This session keeps its defaults. Its missing IsActive attribute stands for false, while the
    // other members are still written, as empty elements, zeros or the default time.
    sessions->AddSession(new CXmlSdtSession("S1", FALSE));
    // The response takes over the list and the sessions in it. The test's pointers stay usable
    // until another list is attached.
    response.SetSessions(sessions);

    // S2 comes before S1 because sessions are written in the order they were added. Descr appears
    // even when empty, unlike the arguments of a command, which are dropped.
    const std::string written =
        "<SdtResponse ID=\"7\" xmlns=\"http://www.kelpstream.org/RTDataTransferSchema\">\r\n"
        "\t<Time>2026-03-04T05:06:07.089Z</Time>\r\n"
        "\t<Success>true</Success>\r\n"
        "\t<Descr />\r\n"
        "\t<Sessions>\r\n"
        "\t\t<Session ID=\"S2\" IsActive=\"true\">\r\n"
        "\t\t\t<FormatVersion>1.0</FormatVersion>\r\n"
        "\t\t\t<DateCreated>2026-03-01T00:00:00.000Z</DateCreated>\r\n"
        "\t\t\t<MetadataRecords>\r\n"
        "\t\t\t\t<MetadataRecordInfo ID=\"10\">\r\n"
        "\t\t\t\t\t<Description>SystemConfig</Description>\r\n"
        "\t\t\t\t</MetadataRecordInfo>\r\n"
        "\t\t\t\t<MetadataRecordInfo ID=\"20\">\r\n"
        "\t\t\t\t\t<Description>SystemLayout</Description>\r\n"
        "\t\t\t\t</MetadataRecordInfo>\r\n"
        "\t\t\t</MetadataRecords>\r\n"
        "\t\t\t<TotalRecordsSize>4600</TotalRecordsSize>\r\n"
        "\t\t\t<FirstRecordNumber>1</FirstRecordNumber>\r\n"
        "\t\t\t<FirstRecordTime>2026-03-01T00:00:10.000Z</FirstRecordTime>\r\n"
        "\t\t\t<LastRecordNumber>100</LastRecordNumber>\r\n"
        "\t\t\t<LastRecordTime>2026-03-01T00:16:40.000Z</LastRecordTime>\r\n"
        "\t\t</Session>\r\n"
        "\t\t<Session ID=\"S1\">\r\n"
        "\t\t\t<FormatVersion />\r\n"
        "\t\t\t<DateCreated>2001-01-01T00:00:00.000Z</DateCreated>\r\n"
        "\t\t\t<MetadataRecords />\r\n"
        "\t\t\t<TotalRecordsSize>0</TotalRecordsSize>\r\n"
        "\t\t\t<FirstRecordNumber>0</FirstRecordNumber>\r\n"
        "\t\t\t<FirstRecordTime>2001-01-01T00:00:00.000Z</FirstRecordTime>\r\n"
        "\t\t\t<LastRecordNumber>0</LastRecordNumber>\r\n"
        "\t\t\t<LastRecordTime>2001-01-01T00:00:00.000Z</LastRecordTime>\r\n"
        "\t\t</Session>\r\n"
        "\t</Sessions>\r\n"
        "</SdtResponse>\r\n";
    EXPECT_EQ(WriteToString(response), written);
    EXPECT_TRUE(XmllintAccepts(written));
    // The lookup returns the very object that was added, not a copy.
    EXPECT_EQ(sessions->GetSession("S2"), active);
    EXPECT_EQ(sessions->GetSession("S3"), nullptr);

    CXmlSdtResponse back;
    ASSERT_TRUE(Parse(back, written));
    ASSERT_NE(back.GetSessions(), nullptr);
    // The document carries a session list and no content, so the other attachment has to stay
    // null.
    EXPECT_EQ(back.GetSessionContent(), nullptr);
    CXmlSdtSession* s2 = back.GetSessions()->GetSession("S2");
    ASSERT_NE(s2, nullptr);
    EXPECT_TRUE(s2->IsActive());
    EXPECT_FALSE(back.GetSessions()->GetSession("S1")->IsActive());
    EXPECT_EQ(s2->GetMetadataRecordInfoCount(), 2);
    // The number is a position here: index 1 is the second entry, whose ID is 20.
    EXPECT_EQ(s2->GetMetadataRecordInfo(1)->GetID(), 20);
    EXPECT_EQ(s2->GetLastRecordNumber(), 100);
    EXPECT_EQ(WriteToString(back), written);

    // Attaching again replaces (and deletes) the earlier attachment; NULL detaches.
    response.SetSessions(new CXmlSdtSessions());
    // An attached but empty list still writes its element. From here on the pointers sessions and
    // active must not be used, since their objects were deleted by the replacement.
    EXPECT_NE(WriteToString(response).find("\t<Sessions />\r\n"), std::string::npos);
    response.SetSessions(nullptr);
    response.SetSuccess(FALSE);
    response.SetDescr("Unknown Command");
    // With the list detached the Sessions element disappears altogether, while the ID and the time
    // set earlier remain.
    EXPECT_EQ(WriteToString(response),
              "<SdtResponse ID=\"7\" xmlns=\"http://www.kelpstream.org/RTDataTransferSchema\">\r\n"
              "\t<Time>2026-03-04T05:06:07.089Z</Time>\r\n"
              "\t<Success>false</Success>\r\n"
              "\t<Descr>Unknown Command</Descr>\r\n"
              "</SdtResponse>\r\n");
}

// Starts with contents that hold one part or none, then fills every part in a mixed order and
// checks that the output order stays fixed.
TEST(DataTransfer, SessionContentWritesOnlyWhatItHoldsInItsOwnOrder) {
    CXmlSessionContent onlyTable("S1", FALSE);
    onlyTable.SetLookupTable("QUJD");
    EXPECT_EQ(WriteToString(onlyTable), "<SessionContent ID=\"S1\">\r\n\t<LookupTable>QUJD</LookupTable>\r\n</SessionContent>\r\n");
    CXmlSessionContent empty("S1", TRUE);
    // IsActive is written for an active session even when the content has no parts, and the
    // element then closes itself.
    EXPECT_EQ(WriteToString(empty), "<SessionContent ID=\"S1\" IsActive=\"true\" />\r\n");

    CXmlSdtResponse response;
    response.SetID("9");
    response.SetTime(Time("2026-03-04T05:06:07.089Z"));
    response.SetSuccess(TRUE);
    // A description may accompany a success; the two members are written independently of each
    // other.
    response.SetDescr("Invalid Record Range: (0, 2) (Valid range: (1, 100))");
    auto* content = new CXmlSessionContent("S<1>", TRUE);
    content->AddRecord(new CXmlSdtRecord(1, Time("2026-03-01T00:00:10.000Z"), "ESIzRA=="));
    // The default time and an empty value mark the lower limit of a record: both are still
    // written, as 2001-01-01 and as an empty Value element.
    content->AddRecord(new CXmlSdtRecord(2, CSystemTime::GetDefaultTime(), CString()));
    content->AddMetadataRecord(new CXmlMetadataRecord(10, "Q29uZmln"));
    // The calls add records, metadata, lookup table and definition, in that order. The output has
    // definition, lookup table, metadata and records, so the order of the calls has no influence
    // on it.
    content->SetLookupTable("TFQ=");
    content->SetXmlDefinition("WE1M");
    response.SetSessionContent(content);
    const std::string written =
        "<SdtResponse ID=\"9\" xmlns=\"http://www.kelpstream.org/RTDataTransferSchema\">\r\n"
        "\t<Time>2026-03-04T05:06:07.089Z</Time>\r\n"
        "\t<Success>true</Success>\r\n"
        "\t<Descr>Invalid Record Range: (0, 2) (Valid range: (1, 100))</Descr>\r\n"
        "\t<SessionContent ID=\"S&lt;1>\" IsActive=\"true\">\r\n"
        "\t\t<XmlDefinition>WE1M</XmlDefinition>\r\n"
        "\t\t<LookupTable>TFQ=</LookupTable>\r\n"
        "\t\t<MetadataRecords>\r\n"
        "\t\t\t<MetadataRecord ID=\"10\">\r\n"
        "\t\t\t\t<Value>Q29uZmln</Value>\r\n"
        "\t\t\t</MetadataRecord>\r\n"
        "\t\t</MetadataRecords>\r\n"
        "\t\t<Records>\r\n"
        "\t\t\t<Record RecordNumber=\"1\" RecordTime=\"2026-03-01T00:00:10.000Z\">\r\n"
        "\t\t\t\t<Value>ESIzRA==</Value>\r\n"
        "\t\t\t</Record>\r\n"
        "\t\t\t<Record RecordNumber=\"2\" RecordTime=\"2001-01-01T00:00:00.000Z\">\r\n"
        "\t\t\t\t<Value />\r\n"
        "\t\t\t</Record>\r\n"
        "\t\t</Records>\r\n"
        "\t</SessionContent>\r\n"
        "</SdtResponse>\r\n";
    EXPECT_EQ(WriteToString(response), written);
    EXPECT_TRUE(XmllintAccepts(written));

    CXmlSdtResponse back;
    ASSERT_TRUE(Parse(back, written));
    CXmlSessionContent* read = back.GetSessionContent();
    ASSERT_NE(read, nullptr);
    // The ID was written as S&lt;1>, with the > left alone, and must come back decoded.
    EXPECT_EQ(read->GetID(), CString("S<1>"));
    EXPECT_TRUE(read->IsActive());
    ASSERT_EQ(read->GetRecordCount(), 2);
    // Index 0 holds record number 1: GetRecord counts positions, not record numbers.
    EXPECT_EQ(read->GetRecord(0)->GetRecordNumber(), 1);
    EXPECT_EQ(read->GetRecord(0)->GetRecordTime().FormatISO8601(TRUE), CString("2026-03-01T00:00:10.000Z"));
    EXPECT_EQ(read->GetRecord(0)->GetValueText(), CString("ESIzRA=="));
    EXPECT_EQ(read->GetMetadataRecord(0)->GetID(), 10);
    EXPECT_EQ(WriteToString(back), written);
}

// Follows the items through adding, lookup by ID, a change of value, both written forms and a
// round trip of the whole list.
TEST(SystemInformation, ItemsAreWrittenFullOrReducedAndIndexedByID) {
    CXmlSystemInformation info;
    auto* supply = new CXmlSystemInfo(3, "Supply", "", "V", "", "0", "");
    EXPECT_EQ(info.AddSystemInfo(supply), 0);
    // The difficult text is the description, so it passes through the attribute escaping when the
    // list is written.
    EXPECT_EQ(info.AddSystemInfo(new CXmlSystemInfo(4, kHostile, "double", "", "%.1f", "", "40")), 1);
    auto* same = new CXmlSystemInfo(3, "Again", "", "", "", "", "");
    // Item 3 exists already, so the list refuses this one and the test must free it. The first
    // item keeps its place, as the lookup below confirms.
    EXPECT_EQ(info.AddSystemInfo(same), -1);
    delete same;
    EXPECT_EQ(info.AddSystemInfo(nullptr), -1);
    EXPECT_TRUE(info.SetSystemInfoValue(3, "12.5"));
    EXPECT_FALSE(info.SetSystemInfoValue(5, "1"));
    EXPECT_EQ(info.GetSystemInfo(3), supply);

    // Type, Format and RangeMax were given as empty texts and are missing here. The 12.5 was set
    // through the list and shows up in the item itself, because both are the same object.
    EXPECT_EQ(WriteToString(*supply), "<SystemInfo ID=\"3\" Descr=\"Supply\" Unit=\"V\" RangeMin=\"0\">12.5</SystemInfo>\r\n");
    EXPECT_EQ(WriteToString(*supply, XML_WRITE_SHORT_ATTRIBUTES), "<SystemInfo ID=\"3\">12.5</SystemInfo>\r\n");
    const std::string written = WriteToString(info);
    EXPECT_TRUE(XmllintAccepts(written)) << written;

    CXmlSystemInformation back;
    ASSERT_TRUE(Parse(back, written));
    ASSERT_EQ(back.GetChildCount(), 2);
    EXPECT_EQ(back.GetSystemInfo(4)->GetFormat(), CString("%.1f"));
    EXPECT_EQ(back.GetSystemInfo(4)->GetRangeMax(), CString("40"));
    // Comparing the written forms covers every attribute and value at once, including the
    // description after its replacement characters.
    EXPECT_EQ(WriteToString(back), written);
}

// Every message root, for the tests of hostile input.
template <class T>
void ParseEveryPrefix(const std::string& document) {
    // The loop stops one character short of the full length, so each cut is a true prefix,
    // starting with the empty text. The document must end in the > of its root element: with a
    // line break after it, the longest prefix would be complete and would parse.
    for (size_t n = 0; n < document.size(); ++n) {
        T root;
        EXPECT_FALSE(Parse(root, document.substr(0, n))) << n;
        // A failed parse may leave the root partly filled, and whatever it holds must still be
        // written as well-formed XML.
        EXPECT_TRUE(XmllintAccepts(WriteToString(root))) << n;
    }
    // The uncut document has to parse, which shows that the failures above come from the cuts and
    // not from the document itself.
    T root;
    EXPECT_TRUE(Parse(root, document));
}

TEST(HostileInput, TruncatedDocumentsFailAndLeaveAWritableMessage) {
    // This document has attributes, text and four nested levels, so the cuts fall inside tags,
    // names, quoted values and text alike.
    ParseEveryPrefix<CXmlControl>(
        "<Control ID=\"1\"><From>PC</From><Commands><Command ID=\"110\"><Argument ID=\"0\" Type=\"VT_I2\">3"
        "</Argument></Command></Commands></Control>");
    ParseEveryPrefix<CXmlSdtCommand>("<SdtCommand ID=\"2\"><Command>50</Command><Arg1>S1</Arg1></SdtCommand>");
}

TEST(HostileInput, MalformedAndForeignDocumentsAreRefused) {
    const char* const cases[] = {
        "",
        "garbage \x01\x02\xff",
        "<SdtCommand>",
        "<SdtCommand><Command>1</Arg1></SdtCommand>",
        "<Control/>",                                     // another kind of document
        "<SdtCommand>\xff\xfe</SdtCommand>",              // not UTF-8
        "<SdtCommand>&undefined;</SdtCommand>",
        "<!DOCTYPE SdtCommand><SdtCommand/>",             // a document type is refused outright
        "<!DOCTYPE SdtCommand [<!ENTITY e \"50\">]><SdtCommand><Command>&e;</Command></SdtCommand>",
        "<!DOCTYPE SdtCommand SYSTEM \"file:///etc/passwd\"><SdtCommand/>",
        "<SdtCommand/><SdtCommand/>",
    };
    // Every case gets a fresh command, so nothing left by one document can influence the next.
    for (const char* xml : cases) {
        CXmlSdtCommand command;
        EXPECT_FALSE(Parse(command, xml)) << xml;
        // Refused content must not leak into the message: neither the 1 before the wrong end tag
        // nor the 50 behind the entity may appear as the command.
        EXPECT_EQ(command.GetCommand(), 0) << xml;
        EXPECT_TRUE(XmllintAccepts(WriteToString(command))) << xml;
    }
    // Deep nesting is refused without exhausting the stack.
    std::string deep = "<SdtCommand>";
    // Each round opens another level, which gives 100000 nested elements in roughly 300 kB of
    // text.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    CXmlSdtCommand command;
    EXPECT_FALSE(Parse(command, deep));
    // Nested unknown elements of any depth below the limit are skipped whole.
    std::string nested = "<SdtCommand><x>";
    // Each round adds a Command and opens one y. With the root at level 1 and x at level 2, the
    // last y is at level 202. The next loop must close exactly as many y elements as were opened
    // here.
    for (int i = 0; i < 200; ++i) nested += "<Command>7</Command><y>";
    for (int i = 0; i < 200; ++i) nested += "</y>";
    nested += "</x><Command>60</Command></SdtCommand>";
    // The object whose parse has just failed is used again and must accept a correct document.
    ASSERT_TRUE(Parse(command, nested));
    // The 200 commands of 7 are inside the unknown x, so the one that counts is the 60 directly
    // below the root.
    EXPECT_EQ(command.GetCommand(), 60);
}

// Feeds repeated and unknown elements at several levels and checks which of the repeated ones is
// kept; the answer differs from level to level.
TEST(HostileInput, AResponseKeepsOneAttachmentOfEachKind) {
    CXmlSdtResponse response;
    ASSERT_TRUE(Parse(response,
                      "<SdtResponse ID=\"1\"><Sessions><Session ID=\"A\"/><Session ID=\"A\"/><Junk/></Sessions>"
                      "<Sessions><Session ID=\"B\"/></Sessions><SessionContent ID=\"C\"><Records><Record RecordNumber=\"5\">"
                      "<Value>x</Value><Value>y</Value></Record><Other/></Records></SessionContent></SdtResponse>"));
    ASSERT_NE(response.GetSessions(), nullptr);
    // Two sessions of one ID are both kept; the later one is found by the ID.
    EXPECT_EQ(response.GetSessions()->GetChildCount(), 2);
    // This differs from the arguments of a command, where the first of two equal IDs is kept and
    // the second is dropped.
    EXPECT_EQ(response.GetSessions()->GetSession("A"), response.GetSessions()->GetAt(1));
    // Session B was in the second Sessions element. The first one stays attached, and the second
    // neither replaces it nor adds to it.
    EXPECT_EQ(response.GetSessions()->GetSession("B"), nullptr);
    ASSERT_EQ(response.GetSessionContent()->GetRecordCount(), 1);
    // For a repeated Value in one record the later text wins, so y replaces x.
    EXPECT_EQ(response.GetSessionContent()->GetRecord(0)->GetValueText(), CString("y"));
    // Two sessions share an ID now, and the message must still be written as XML that xmllint
    // accepts.
    EXPECT_TRUE(XmllintAccepts(WriteToString(response)));
}

}  // namespace messages_test
