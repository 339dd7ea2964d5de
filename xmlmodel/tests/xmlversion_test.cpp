// Version information and return values: writer bytes, reading, archive forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/VarClass.h"
#include "common/tests/archive_test_util.h"
#include "xmlmodel/XmlVersion.h"
#include "xmlmodel/tests/XmlLayoutTestUtil.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using layouttest::Doc;
using layouttest::WriteChecked;
using testutil::ArchiveBytes;
using testutil::Bytes;
using testutil::LoadBytes;
using testutil::VarClassRoundTrip;
using xmltest::ParseString;

namespace xmlversion_test {

// Two entries, as a sensor reports them.
void FillVersions(CXmlVersionInformation& list) {
    // The first entry has all fields set and the second has empty texts and no main flag, so both
    // forms of each part appear in kVersionsDoc.
    list.AddVersionInfo(new CXmlVersionInfo("FW", "2.1", "Firmware", 1, TRUE));
    list.AddVersionInfo(new CXmlVersionInfo("BL", "", "", 2, FALSE));
}

// Serves both as the expected output and as parser input. An empty Version or Description keeps
// its tag, whereas IsMain is left out when it is FALSE.
const std::string kVersionsDoc = Doc({
    "<VersionInformation>",
    "\t<VersionInfo CategoryID=\"1\" IsMain=\"true\">",
    "\t\t<ComponentID>FW</ComponentID>",
    "\t\t<Version>2.1</Version>",
    "\t\t<Description>Firmware</Description>",
    "\t</VersionInfo>",
    "\t<VersionInfo CategoryID=\"2\">",
    "\t\t<ComponentID>BL</ComponentID>",
    "\t\t<Version />",
    "\t\t<Description />",
    "\t</VersionInfo>",
    "</VersionInformation>",
});


TEST(XmlVersionInformation, WritesEntriesOrAnEmptyTag) {
    CXmlVersionInformation list;
    // The list writes its own tag even without entries, which is the form seen inside a sensor
    // that has no versions.
    EXPECT_EQ(WriteChecked(list), "<VersionInformation />\r\n");
    FillVersions(list);
    EXPECT_EQ(WriteChecked(list), kVersionsDoc);
    // The short form does not change a VersionInfo.
    EXPECT_EQ(WriteChecked(list, XML_WRITE_SHORT_ATTRIBUTES), kVersionsDoc);
}

TEST(XmlVersionInformation, ReadsEntriesInOrderAndKeepsForeignTagsOut) {
    CXmlVersionInformation list;
    // The input has line breaks, an unknown element inside an entry, another between the entries
    // and an unknown attribute. None of them may make the parse fail or disturb the known fields.
    ASSERT_TRUE(ParseString(list,
                            "<VersionInformation>\n"
                            "  <VersionInfo CategoryID=\"7\" IsMain=\"TRUE\"><ComponentID>A</ComponentID>"
                            "<Version>1</Version><Unknown>x</Unknown></VersionInfo>\n"
                            "  <Other>text</Other>\n"
                            "  <VersionInfo CategoryID=\"-2\" Extra=\"1\" IsMain=\"true\"><Description>d</Description>"
                            "</VersionInfo>\n"
                            "</VersionInformation>"));
    // The Other element between the two entries must not be counted as one.
    ASSERT_EQ(list.GetVersionInfoCount(), 2);
    const CXmlVersionInfo* first = list.GetVersionInfo(0);
    EXPECT_EQ(first->GetCategoryID(), 7);
    EXPECT_FALSE(first->IsMain());  // only "true" is true
    EXPECT_EQ(first->GetComponentID(), "A");
    EXPECT_EQ(first->GetVersion(), "1");
    const CXmlVersionInfo* second = list.GetVersionInfo(1);
    EXPECT_EQ(second->GetCategoryID(), -2);  // kept although one attribute is unknown
    EXPECT_TRUE(second->IsMain());
    EXPECT_EQ(second->GetDescription(), "d");
    // An index equal to the count is out of range and gives a null pointer.
    EXPECT_EQ(list.GetVersionInfo(2), nullptr);
}

TEST(XmlVersionInformation, ParseWriteRoundTrip) {
    CXmlVersionInformation list;
    ASSERT_TRUE(ParseString(list, kVersionsDoc));
    // The text was parsed from the writer's own layout, so the output has to match it byte for
    // byte, including the empty tags.
    EXPECT_EQ(WriteChecked(list), kVersionsDoc);
    // Parsing again replaces what was read before.
    ASSERT_TRUE(ParseString(list, "<VersionInformation/>"));
    EXPECT_EQ(WriteChecked(list), "<VersionInformation />\r\n");
}

TEST(XmlVersionInformation, ArchiveForm) {
    CXmlVersionInfo info("FW", "2.1", "", 3, TRUE);
    // The category comes first and the main flag next. The three texts follow as pairs of name and
    // value, with the empty description included.
    const std::vector<BYTE> expected = Bytes()
                                           .Long(3)
                                           .Long(1)
                                           .Long(1)
                                           .Str("ComponentID")
                                           .Str("FW")
                                           .Str("Version")
                                           .Str("2.1")
                                           .Str("Description")
                                           .Str("")
                                           .b;
    EXPECT_EQ(ArchiveBytes(info), expected);

    CXmlVersionInformation list;
    list.AddVersionInfo(new CXmlVersionInfo("FW", "2.1", "", 3, TRUE));
    // The list puts two numbers in front, the second being the number of entries. The bytes of
    // each entry follow exactly as it archives itself.
    EXPECT_EQ(ArchiveBytes(list), Bytes().Long(1).Long(1).Append(expected).b);
}

TEST(XmlVersionInformation, ArchiveRoundTripReplacesEntries) {
    CXmlVersionInformation list;
    FillVersions(list);
    CXmlVersionInformation loaded;
    // This entry must be gone after loading, otherwise the text compared below would have three
    // entries.
    loaded.AddVersionInfo(new CXmlVersionInfo("OLD", "0", "", 9, FALSE));
    ASSERT_TRUE(VarClassRoundTrip(list, loaded));
    EXPECT_EQ(WriteChecked(loaded), kVersionsDoc);

    // Every truncation of the form is refused without harm.
    const std::vector<BYTE> bytes = ArchiveBytes(list);
    // The full length is left out because that load would succeed. A new list for each length
    // keeps the attempts independent.
    for (size_t n = 0; n < bytes.size(); ++n) {
        CXmlVersionInformation partial;
        EXPECT_FALSE(LoadBytes(partial, bytes, n)) << n;
    }
    // A count beyond what the archive can hold allocates nothing.
    CXmlVersionInformation huge;
    // The count claims 2147483647 entries, but the data ends right behind it, so the load must
    // fail.
    EXPECT_FALSE(LoadBytes(huge, Bytes().Long(1).Long(0x7FFFFFFF).b));
}

TEST(XmlReturnValue, ConstructorsGiveTypeAndText) {
    struct Case {
        CXmlReturnValue value;
        const char* expected;
    };
    // The constructor chosen decides the type. An integer with a final TRUE becomes a bool, where
    // 5 gives true and 0 gives false; with FALSE it stays an int32. A floating-point value gives
    // double and a CString gives string. The form with five arguments and a text value names its
    // type itself and drops the info text. Quotes are escaped in attributes but not in element
    // text.
    Case cases[] = {
        {CXmlReturnValue(1, "Flag", "i", 5, TRUE),
         "<ReturnValue ID=\"1\" Type=\"bool\" Descr=\"Flag\" Info=\"i\">true</ReturnValue>\r\n"},
        {CXmlReturnValue(2, "Flag", "", 0, TRUE),
         "<ReturnValue ID=\"2\" Type=\"bool\" Descr=\"Flag\" Info=\"\">false</ReturnValue>\r\n"},
        {CXmlReturnValue(3, "Count", "", -3, FALSE),
         "<ReturnValue ID=\"3\" Type=\"int32\" Descr=\"Count\" Info=\"\">-3</ReturnValue>\r\n"},
        {CXmlReturnValue(4, "Volt", "V", 0.1),
         "<ReturnValue ID=\"4\" Type=\"double\" Descr=\"Volt\" Info=\"V\">0.1</ReturnValue>\r\n"},
        {CXmlReturnValue(5, "Name", "", CString("a<b & \"c\"")),
         "<ReturnValue ID=\"5\" Type=\"string\" Descr=\"Name\" Info=\"\">a&lt;b &amp; \"c\"</ReturnValue>\r\n"},
        {CXmlReturnValue(6, "", "", CString()), "<ReturnValue ID=\"6\" Type=\"string\" Descr=\"\" Info=\"\" />\r\n"},
        {CXmlReturnValue(7, "uint8", "Raw \"x\"", "dropped", "12"),
         "<ReturnValue ID=\"7\" Type=\"uint8\" Descr=\"Raw &quot;x&quot;\" Info=\"\">12</ReturnValue>\r\n"},
    };
    for (Case& c : cases) EXPECT_EQ(WriteChecked(c.value), c.expected);
    // Index 6 is the case with ID 7. The info text is already missing from the object, not just
    // from the output.
    EXPECT_EQ(cases[6].value.GetInfo(), "");
    // Index 3 is the double with ID 4. The short form keeps the ID and the value but drops Type,
    // Descr and Info.
    EXPECT_EQ(WriteChecked(cases[3].value, XML_WRITE_SHORT_ATTRIBUTES), "<ReturnValue ID=\"4\">0.1</ReturnValue>\r\n");
}

TEST(XmlReturnValue, ReadsNoAttributesAndArchivesNameAndValue) {
    CXmlReturnValue value(1, "Descr", "Info", CString("old"));
    // The ID and type in this input differ from those of the object, so the checks below show that
    // parsing takes over the element text alone.
    ASSERT_TRUE(ParseString(value, "<ReturnValue ID=\"9\" Type=\"int32\">abc</ReturnValue>"));
    EXPECT_EQ(value.GetID(), 1);
    EXPECT_EQ(value.GetType(), "string");
    EXPECT_EQ(value.GetValue(), "abc");

    // The archive form is just the tag name and the value as text, without ID, type or
    // description.
    EXPECT_EQ(ArchiveBytes(value), Bytes().Str("ReturnValue").Str("abc").b);
    // The target starts as a double with 1.5. Loading replaces its value with text that is not a
    // number and leaves the type as it was.
    CXmlReturnValue loaded(2, "D", "", 1.5);
    ASSERT_TRUE(VarClassRoundTrip(value, loaded));
    EXPECT_EQ(loaded.GetValue(), "abc");
    EXPECT_EQ(loaded.GetType(), "double");  // fields are not part of the archive
}

}  // namespace xmlversion_test
