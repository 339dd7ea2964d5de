// The input parameters of a sensor: attribute writing, the ID-keyed list, reading rules and the
// archive form without a version word.
#include <gtest/gtest.h>

#include <string>

#include "common/tests/archive_test_util.h"
#include "xmlmodel/XmlLayoutInputParameters.h"
#include "xmlmodel/tests/XmlLayoutTestUtil.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using layouttest::Doc;
using layouttest::WriteChecked;
using testutil::ArchiveBytes;
using testutil::Bytes;
using xmltest::ParseString;

// Each row pairs constructor texts with the start tag they must give. An empty Descr, Type or Unit
// is left out, while ID is written even for -1.
TEST(XmlInputParameters, WritesIDAlwaysAndOtherAttributesWhenSet) {
    struct Case {
        LONG id;
        const char* descr;
        const char* type;
        const char* unit;
        const char* startTag;
    };
    // The last row covers attribute escaping: &, < and the double quote are replaced, but > stays
    // as it is.
    const Case cases[] = {
        {3, "", "", "", "<InputParameter ID=\"3\">"},
        {7, "", "", "mm", "<InputParameter ID=\"7\" Unit=\"mm\">"},
        {-1, "Rain", "float", "", "<InputParameter ID=\"-1\" Descr=\"Rain\" Type=\"float\">"},
        {1, "a&b", "<t>", "\"u\"", "<InputParameter ID=\"1\" Descr=\"a&amp;b\" Type=\"&lt;t>\" Unit=\"&quot;u&quot;\">"},
    };
    for (const Case& c : cases) {
        // The last two arguments become child elements, not attributes. An empty sensor ID still
        // gives an empty element, and a parameter ID of 0 is written as 0.
        CXmlInputParameter parameter(c.id, c.descr, c.type, c.unit, "", 0);
        EXPECT_EQ(WriteChecked(parameter), Doc({c.startTag, "\t<SourceSensorID />",
                                                "\t<SourceParameterID>0</SourceParameterID>", "</InputParameter>"}));
    }
    CXmlInputParameter full(2, "", "", "", "S-1", 14);
    EXPECT_EQ(WriteChecked(full), Doc({"<InputParameter ID=\"2\">", "\t<SourceSensorID>S-1</SourceSensorID>",
                                       "\t<SourceParameterID>14</SourceParameterID>", "</InputParameter>"}));
}

TEST(XmlInputParameters, ReadingKeepsTheFirstOfAnIDAndDropsForeignEntries) {
    CXmlInputParameters list;
    // Four child entries go in and two stay. The second ID 4 is a repeat, ID 5 carries the unknown
    // attribute Foo, and Other is a foreign element. Parsing still succeeds, and the nested
    // elements of the dropped entry must be skipped whole so that ID 8 is read at the right level.
    ASSERT_TRUE(ParseString(list,
                            "<InputParameters>\r\n"
                            "\t<InputParameter ID=\"4\" Descr=\"first\"><SourceSensorID>A</SourceSensorID>"
                            "<SourceParameterID>1</SourceParameterID></InputParameter>\r\n"
                            "\t<InputParameter ID=\"4\" Descr=\"second\"><SourceSensorID>B</SourceSensorID>"
                            "<Nested><Deeper/></Nested></InputParameter>\r\n"
                            "\t<InputParameter ID=\"5\" Foo=\"x\"><SourceSensorID>C</SourceSensorID></InputParameter>\r\n"
                            "\t<Other ID=\"6\"/>\r\n"
                            "\t<InputParameter ID=\"8\" Unit=\"V\"/>\r\n"
                            "</InputParameters>"));
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(0)->GetDescr(), "first");
    EXPECT_EQ(list.GetAt(0)->m_SourceSensorID.GetValue(), "A");
    EXPECT_EQ(list.GetAt(0)->m_SourceParameterID.GetInt(), 1);
    EXPECT_EQ(list.GetAt(1)->GetID(), 8);
    EXPECT_EQ(list.GetAt(1)->GetUnit(), "V");
    EXPECT_EQ(list.FindInputParameter(5), nullptr);
    EXPECT_EQ(list.FindInputParameter(8), list.GetAt(1));

    // ID 8 had no children in the input, but the writer adds both with their defaults. This text
    // is therefore the stable form, and reading it again must change nothing.
    const std::string expected =
        Doc({"<InputParameters>", "\t<InputParameter ID=\"4\" Descr=\"first\">", "\t\t<SourceSensorID>A</SourceSensorID>",
             "\t\t<SourceParameterID>1</SourceParameterID>", "\t</InputParameter>", "\t<InputParameter ID=\"8\" Unit=\"V\">",
             "\t\t<SourceSensorID />", "\t\t<SourceParameterID>0</SourceParameterID>", "\t</InputParameter>",
             "</InputParameters>"});
    EXPECT_EQ(WriteChecked(list), expected);
    CXmlInputParameters again;
    ASSERT_TRUE(ParseString(again, expected));
    EXPECT_EQ(WriteChecked(again), expected);
}

TEST(XmlInputParameters, AddRefusesNullAndRepeatedIDs) {
    CXmlInputParameters list;
    // The result is the index of the new entry, or -1 on refusal. An accepted object belongs to
    // the list, so the test does not delete it.
    EXPECT_EQ(list.AddInputParameter(new CXmlInputParameter(1, "", "", "", "a", 0)), 0);
    // This object lives on the stack, so the list must not delete what it refuses.
    CXmlInputParameter repeated(1, "", "", "", "b", 0);
    EXPECT_EQ(list.AddInputParameter(&repeated), -1);
    EXPECT_EQ(list.AddInputParameter(nullptr), -1);
    // Index 1 shows that the two refused calls took no place in the list.
    EXPECT_EQ(list.AddInputParameter(new CXmlInputParameter(2, "", "", "", "c", 0)), 1);
    EXPECT_EQ(list.GetCount(), 2);
    // Clear has to empty the ID lookup together with the list, or the search for ID 1 would return
    // a stale pointer.
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.FindInputParameter(1), nullptr);
    EXPECT_EQ(WriteChecked(list), "<InputParameters />\r\n");
}

TEST(XmlInputParameters, ArchiveForm) {
    CXmlInputParameters empty;
    EXPECT_EQ(ArchiveBytes(empty), Bytes().Long(0).b);

    CXmlInputParameter parameter(7, "d", "", "mm", "S", 3);
    // The attributes come first without names. SourceSensorID is stored as a name and a value,
    // SourceParameterID as a bare number.
    const std::vector<BYTE> one = Bytes().Long(7).Str("d").Str("").Str("mm").Long(1).Str("SourceSensorID").Str("S").Long(3).b;
    EXPECT_EQ(ArchiveBytes(parameter), one);

    // Two entries with the same ID in an archive: the first is kept.
    CXmlInputParameter same(7, "other", "", "", "T", 4);
    Bytes archive;
    // The list form is just the count and then the entries. The second entry must be read to its
    // end although it is dropped, which consumedAll confirms.
    archive.Long(2).Append(one).Append(ArchiveBytes(same));
    CXmlInputParameters loaded;
    // ID 9 is there before loading, to show that loading replaces the old entries instead of
    // adding to them.
    loaded.AddInputParameter(new CXmlInputParameter(9, "", "", "", "", 0));
    bool consumedAll = false;
    ASSERT_TRUE(testutil::LoadBytes(loaded, archive.b, &consumedAll));
    EXPECT_TRUE(consumedAll);
    ASSERT_EQ(loaded.GetCount(), 1);
    EXPECT_EQ(loaded.GetAt(0)->GetDescr(), "d");
    EXPECT_EQ(loaded.FindInputParameter(9), nullptr);

    CXmlInputParameters list;
    list.AddInputParameter(new CXmlInputParameter(1, "a", "b", "c", "d", 2));
    list.AddInputParameter(new CXmlInputParameter(2, "", "", "", "", -5));
    testutil::ExpectTruncationsFail(list);
    testutil::ExpectVariantRoundTrip(list);
}
