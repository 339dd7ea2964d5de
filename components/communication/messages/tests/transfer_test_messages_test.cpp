// The file-transfer and hardware-test documents: written byte for byte as a PC program reads them,
// read back, checked by xmllint, archived, and fed the odd documents a PC program may send.
#include <gtest/gtest.h>

#include <string>

#include "components/communication/messages/FileTransferMessages.h"
#include "components/communication/messages/HardwareTestMessages.h"
#include "components/communication/messages/tests/MessageTestSupport.h"
#include "xmlmodel/tests/XmlTestUtil.h"

namespace transfer_test_messages_test {

using xmltest::WriteToString;
using xmltest::XmllintAccepts;

using messagetest::Parse;
using messagetest::Time;

// A full command with an XML declaration, a CRLF and a default namespace on the root. The
// arguments are fetched by number, the content's attributes through typed getters.
TEST(FtpCommand, ReadsEveryMemberAndTheContentAttributes) {
    // The Arg1 inside the Unknown element must not replace the outer one, so the first argument
    // stays "SD Card\a.txt" and does not become "no".
    const std::string xml =
        "<?xml version=\"1.0\"?>\r\n<FTPCommand ID=\"7\" xmlns=\"http://x/RTFileTransferSchema\">"
        "<Time>2026-01-02T03:04:05Z</Time><Command>21</Command><Arg1>SD Card\\a.txt</Arg1><Arg2>0</Arg2>"
        "<Arg3>5</Arg3><Unknown><Arg1>no</Arg1></Unknown>"
        "<FileContent Compression=\"1\" EOF=\"true\"><Value>aGVsbG8=</Value></FileContent></FTPCommand>";
    CXmlFTPCommand command;
    ASSERT_TRUE(Parse(command, xml));
    EXPECT_EQ(command.GetID(), CString("7"));
    EXPECT_EQ(command.GetCommand(), 21);
    EXPECT_EQ(command.GetArg(1), CString("SD Card\\a.txt"));
    EXPECT_EQ(command.GetArg(3), CString("5"));
    // The document holds no Arg4; an argument that was not sent reads as an empty string.
    EXPECT_EQ(command.GetArg(4), CString());
    EXPECT_TRUE(command.GetFileContent().GetEOF());
    EXPECT_EQ(command.GetFileContent().GetCompression(), 1);
    // The value comes back letter for letter as it was sent; this getter does no decoding.
    EXPECT_EQ(command.GetFileContent().GetValueText(), CString("aGVsbG8="));
}

// The number is taken from the front of the text: a leading blank is skipped, a minus sign counts,
// and reading stops at the first other character, so "32abc" gives 32 and "abc" gives 0. Of these
// rows only the empty text gives -1, which keeps an empty Command element apart from the number 0.
TEST(FtpCommand, CommandNumbersAsTheHandlerReadsThem) {
    struct Row {
        const char* text;
        LONG expected;
    } rows[] = {{"", -1}, {"10", 10}, {"32abc", 32}, {"abc", 0}, {" 11", 11}, {"-5", -5}};
    for (const Row& row : rows) {
        // A new command for each row, so that a number left from the row before cannot hide a
        // failed read.
        CXmlFTPCommand command;
        ASSERT_TRUE(Parse(command, std::string("<FTPCommand ID=\"1\"><Command>") + row.text + "</Command></FTPCommand>"))
            << row.text;
        EXPECT_EQ(command.GetCommand(), row.expected) << row.text;
    }
}

TEST(FtpCommand, EofOnlyForLowerCaseTrueAndOtherAttributesRefused) {
    CXmlFTPCommand command;
    // "TRUE" in capitals counts as false and the compression "x", which has no digits, as 0;
    // neither makes the parse fail.
    ASSERT_TRUE(Parse(command, "<FTPCommand><FileContent EOF=\"TRUE\" Compression=\"x\"/></FTPCommand>"));
    EXPECT_FALSE(command.GetFileContent().GetEOF());
    EXPECT_EQ(command.GetFileContent().GetCompression(), 0);
    // An attribute other than the ID is not taken.
    CXmlFTPCommand other;
    // The parse result is not asserted; what counts is that the value "1" does not end up as the
    // ID.
    Parse(other, "<FTPCommand Other=\"1\"/>");
    EXPECT_EQ(other.GetID(), CString());
}

TEST(FtpCommand, WrittenReadBackAndArchivedAlike) {
    CXmlFTPCommand command;
    // The quote inside an attribute, and below it the "<" inside an element text, need escaping by
    // the writer. Without it xmllint would reject the document.
    command.SetID("a\"b");
    command.SetCommand(22);
    command.SetArg(1, "SD Card\\<x>.txt");
    command.SetArg(2, "3");
    command.GetFileContent().SetEOF(TRUE);
    command.GetFileContent().SetCompression(1);
    command.GetFileContent().SetValueText("AAEC");
    const std::string xml = WriteToString(command);
    EXPECT_TRUE(XmllintAccepts(xml)) << xml;
    CXmlFTPCommand read;
    ASSERT_TRUE(Parse(read, xml));
    EXPECT_EQ(read.GetID(), CString("a\"b"));
    EXPECT_EQ(read.GetArg(1), CString("SD Card\\<x>.txt"));
    EXPECT_TRUE(read.GetFileContent().GetEOF());
    EXPECT_EQ(read.GetFileContent().GetCompression(), 1);
    // Writing the command that was read must give the same bytes. This also covers members not
    // compared one by one, such as the command number 22 and the second argument.
    EXPECT_EQ(WriteToString(read), xml);

    // The archive is a second way out besides XML, and one Serialize works in both directions: an
    // archive made empty collects bytes, one made over bytes gives them back.
    CArchive store;
    command.Serialize(store);
    const std::vector<BYTE> bytes = store.Detach();
    CArchive load(bytes.data(), bytes.size());
    CXmlFTPCommand loaded;
    loaded.Serialize(load);
    EXPECT_EQ(loaded.GetID(), CString("a\"b"));
    EXPECT_EQ(loaded.GetArg(2), CString("3"));
    EXPECT_TRUE(loaded.GetFileContent().GetEOF());
    EXPECT_EQ(loaded.GetFileContent().GetValueText(), CString("AAEC"));
    // The compression number is not archived.
    EXPECT_EQ(loaded.GetFileContent().GetCompression(), 0);
}

// Comparing the whole text pins down the member order, the tabs, the CRLF line ends and the blank
// before "/>". Unset members appear as empty elements instead of being left out, while an unset
// EOF writes no attribute. The default Time keeps its ".000", unlike a ModTime that was set.
TEST(FtpResponse, NothingSetWritesAllFiveMembers) {
    CXmlFTPResponse response;
    response.SetID("9");
    const std::string xml = WriteToString(response);
    EXPECT_EQ(xml, "<FTPResponse ID=\"9\" xmlns=\"" + std::string(CXmlFTPResponse::GetNamespaceURI().GetString()) +
                       "\">\r\n\t<Time>2001-01-01T00:00:00.000Z</Time>\r\n\t<Success />\r\n\t<Descr />\r\n\t<Files />\r\n"
                       "\t<FileContent Compression=\"0\">\r\n\t\t<Value />\r\n\t</FileContent>\r\n</FTPResponse>\r\n");
    EXPECT_TRUE(XmllintAccepts(xml));
}

TEST(FtpResponse, FilesAndContentRoundTrip) {
    CXmlFTPResponse response;
    response.SetID("3");
    response.SetTime(Time("2026-05-06T07:08:09.010Z"));
    response.SetSuccess(TRUE);
    response.SetDescr("Listing truncated");
    // The "&" in the name must be escaped to survive the round trip, and the second file's time
    // lies one millisecond before the new year. The files are made with new and handed to the
    // list; the test does not delete them.
    response.GetFiles().Add(new CXmlFTPFile("a&b.txt", 900, "-rw-rw-rw-", Time("2026-01-02T03:04:05.000Z")));
    response.GetFiles().Add(new CXmlFTPFile("Data", 0, "drwxrwxrwx", Time("2025-12-31T23:59:59.999Z")));
    response.GetFileContent().SetValueText("aGk=");
    const std::string xml = WriteToString(response);
    EXPECT_NE(xml.find("<FileContent Compression=\"0\">"), std::string::npos) << xml;  // EOF false: not written
    EXPECT_NE(xml.find("<ModTime>2026-01-02T03:04:05Z</ModTime>"), std::string::npos);
    EXPECT_TRUE(XmllintAccepts(xml));
    CXmlFTPResponse read;
    ASSERT_TRUE(Parse(read, xml));
    EXPECT_EQ(read.GetSuccessText(), CString("true"));
    EXPECT_EQ(read.GetDescr(), CString("Listing truncated"));
    ASSERT_EQ(read.GetFiles().GetChildCount(), 2);
    EXPECT_EQ(read.GetFiles().GetAt(0)->GetFileName(), CString("a&b.txt"));
    EXPECT_EQ(read.GetFiles().GetAt(0)->GetSizeText(), CString("900"));
    EXPECT_EQ(read.GetFiles().GetAt(1)->GetAttr(), CString("drwxrwxrwx"));
    EXPECT_EQ(read.GetFileContent().GetValueText(), CString("aGk="));
    EXPECT_EQ(WriteToString(read), xml);

    // Just the file list is archived here, without the response around it, so the list must be
    // readable from an archive on its own.
    CArchive store;
    response.GetFiles().Serialize(store);
    const std::vector<BYTE> bytes = store.Detach();
    CArchive load(bytes.data(), bytes.size());
    CXmlFTPFiles files;
    files.Serialize(load);
    ASSERT_EQ(files.GetChildCount(), 2);
    // The fraction .999 is cut off, not rounded: rounding up would have given midnight of
    // 2026-01-01.
    EXPECT_EQ(files.GetAt(1)->GetModTime(), CString("2025-12-31T23:59:59Z"));
}

TEST(FtpFiles, AnArchivedCountBeyondTheBytesIsNotBelieved) {
    CArchive store;
    // The archive ends after these two numbers, yet the second one, 2147483647, announces that
    // many files. Loading has to notice that the bytes cannot hold them and leave the list empty,
    // rather than reserve memory or loop for the announced count.
    store << static_cast<LONG>(1) << static_cast<LONG>(0x7FFFFFFF);
    const std::vector<BYTE> bytes = store.Detach();
    CArchive load(bytes.data(), bytes.size());
    CXmlFTPFiles files;
    files.Serialize(load);
    EXPECT_EQ(files.GetChildCount(), 0);
}

TEST(TestRequest, TheFirstArgumentOfAnIdWins) {
    CXmlTestRequest request;
    // Two arguments carry the ID 0, with the values 5 and 6; the first is kept and the second
    // dropped. The Other element is passed over, so the list ends with two entries, IDs 0 and 3.
    // The Time text "t" is no valid time, but that does not fail the parse.
    ASSERT_TRUE(Parse(request, "<TestRequest ID=\"r1\"><Time>t</Time><TestID>1011</TestID><Arguments>"
                               "<Argument ID=\"0\" Type=\"VT_I4\">5</Argument><Argument ID=\"0\">6</Argument>"
                               "<Other>x</Other><Argument ID=\"3\">0x123</Argument></Arguments></TestRequest>"));
    EXPECT_EQ(request.GetID(), CString("r1"));
    EXPECT_EQ(request.GetTestIDText(), CString("1011"));
    ASSERT_NE(request.GetArguments().GetArgument(0), nullptr);
    EXPECT_EQ(request.GetArguments().GetArgument(0)->GetValue(), CString("5"));
    EXPECT_EQ(request.GetArguments().GetArgument(3)->GetValue(), CString("0x123"));
    // The lookup goes by ID and not by position: two arguments are held, yet 1 finds none.
    EXPECT_EQ(request.GetArguments().GetArgument(1), nullptr);
    EXPECT_EQ(request.GetArguments().GetChildCount(), 2);
    request.GetArguments().DeleteAllArguments();
    EXPECT_EQ(request.GetArguments().GetArgument(0), nullptr);
}

TEST(TestRequest, EmptyArgumentsAndTheRefusalAnswer) {
    CXmlTestRequest request;
    // An Arguments element without children gives an empty list and not a parse error.
    ASSERT_TRUE(Parse(request, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TestRequest ID=\"T2\"><TestID>1221</TestID>"
                               "<Arguments></Arguments></TestRequest>"));
    EXPECT_EQ(request.GetTestIDText(), CString("1221"));
    EXPECT_EQ(request.GetArguments().GetChildCount(), 0);
    CXmlTestResponse response;
    // The answer takes over the request's ID, so that it names the request it refuses.
    response.SetID(request.GetID());
    response.SetSuccess(FALSE);
    response.SetInfo("Access denied, level 3 required");
    response.SetTime(Time("2026-01-02T03:04:05.000Z"));
    const std::string xml = WriteToString(response);
    EXPECT_TRUE(XmllintAccepts(xml)) << xml;
    response.DeleteReturnValues();
}

TEST(TestResponse, AnEmptyInfoLeavesOutTheReturnValues) {
    CXmlTestResponse response;
    response.SetID("5");
    response.SetTime(Time("2026-01-02T03:04:05.678Z"));
    response.SetSuccess(FALSE);
    // The return value is present from here on, yet the first expected text lacks it: while Info
    // is empty, neither Info nor ReturnValues is written. Setting Info to "OK" further down brings
    // out both.
    response.AddReturnValue(new CXmlTestReturnValue(0, "Result", "", 1L, TRUE));
    const std::string ns = CXmlTestResponse::GetNamespaceURI().GetString();
    EXPECT_EQ(WriteToString(response), "<TestResponse ID=\"5\" xmlns=\"" + ns +
                                           "\">\r\n\t<Time>2026-01-02T03:04:05Z</Time>\r\n\t<Success>false</Success>\r\n"
                                           "</TestResponse>\r\n");
    response.SetInfo("OK");
    const std::string full = WriteToString(response);
    EXPECT_EQ(full, "<TestResponse ID=\"5\" xmlns=\"" + ns +
                        "\">\r\n\t<Time>2026-01-02T03:04:05Z</Time>\r\n\t<Success>false</Success>\r\n\t<Info>OK</Info>\r\n"
                        "\t<ReturnValues>\r\n\t\t<ReturnValue ID=\"0\" Type=\"bool\" Descr=\"Result\" Info=\"\">true"
                        "</ReturnValue>\r\n\t</ReturnValues>\r\n</TestResponse>\r\n");
    EXPECT_TRUE(XmllintAccepts(full));
    // Info is still "OK" here, so ReturnValues now disappears because no value is left, not
    // because of the rule for an empty Info.
    response.DeleteReturnValues();
    EXPECT_EQ(WriteToString(response).find("ReturnValues"), std::string::npos);
}

TEST(TestReturnValue, EachConstructorsTypeAndText) {
    struct Row {
        CXmlTestReturnValue value;
        const char* type;
        const char* text;
    };
    // The type follows from the constructor's value argument: a text gives "string", 2.5 gives
    // "double". For a LONG the last flag decides: FALSE keeps it an "int32", TRUE makes it a
    // "bool" in which 0 is "false" and any other number, such as 9, is "true". The last row
    // expects the type "Time" and a value that keeps its milliseconds.
    Row rows[] = {
        {CXmlTestReturnValue(1, "S", "i", CString("a<b")), "string", "a<b"},
        {CXmlTestReturnValue(2, "D", "", 2.5), "double", "2.5"},
        {CXmlTestReturnValue(3, "I", "", -7L, FALSE), "int32", "-7"},
        {CXmlTestReturnValue(4, "B", "", 0L, TRUE), "bool", "false"},
        {CXmlTestReturnValue(5, "B", "", 9L, TRUE), "bool", "true"},
        {CXmlTestReturnValue(6, "Time", "ISO8601", "", "2026-01-01T00:00:00.000Z"), "Time", "2026-01-01T00:00:00.000Z"},
    };
    for (Row& row : rows) {
        EXPECT_EQ(row.value.GetType(), CString(row.type));
        EXPECT_EQ(row.value.GetValue(), CString(row.text));
        const std::string xml = WriteToString(row.value);
        EXPECT_TRUE(XmllintAccepts(xml)) << xml;
        CXmlTestReturnValue read;
        ASSERT_TRUE(Parse(read, xml));
        EXPECT_EQ(read.GetID(), row.value.GetID());
        EXPECT_EQ(read.GetInfo(), row.value.GetInfo());
        EXPECT_EQ(read.GetValue(), row.value.GetValue());
    }
    // With short attributes just the ID is written; Type, Descr and Info are left out, and the
    // text is still escaped.
    EXPECT_EQ(WriteToString(rows[0].value, XML_WRITE_SHORT_ATTRIBUTES), "<ReturnValue ID=\"1\">a&lt;b</ReturnValue>\r\n");
}

TEST(TransferDocuments, HostileDocumentsAreRefusedWithoutHarm) {
    // One document with a DOCTYPE that declares an entity, two that break off inside open
    // elements, and one with a foreign root. Each goes to both readers, so every document is also
    // tried against a root name that does not match. The first three would have a matching root
    // for one reader, which must refuse them for their form.
    const char* documents[] = {
        "<!DOCTYPE FTPCommand [<!ENTITY x \"y\">]><FTPCommand>&x;</FTPCommand>",
        "<FTPCommand><FileContent><Value>abc",
        "<TestRequest><Arguments><Argument ID=\"0\">",
        "<SdtCommand/>",
    };
    for (const char* text : documents) {
        // Both objects are made anew and destroyed in each pass, so cleaning up after a half-read
        // document is exercised too.
        CXmlFTPCommand command;
        CXmlTestRequest request;
        EXPECT_FALSE(Parse(command, text)) << text;
        EXPECT_FALSE(Parse(request, text)) << text;
    }
}

}  // namespace transfer_test_messages_test
