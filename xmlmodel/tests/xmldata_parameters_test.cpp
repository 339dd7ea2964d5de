// Parameter shapes, parameter lists, profile columns and cells: writer bytes under the writer
// flags, reading, archive forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/DataValues.h"
#include "common/VarClass.h"
#include "common/tests/archive_test_util.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/tests/XmlLayoutTestUtil.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using layouttest::Doc;
using layouttest::WriteChecked;
using testutil::ArchiveBytes;
using testutil::Bytes;
using testutil::LoadBytes;
using testutil::VarClassRoundTrip;
using xmltest::ParseString;

namespace xmldata_parameters_test {

// The caller gets a raw pointer to a new object; the callers in this code hand it straight to a
// cell with SetAt. VT_R4 keeps the number inside the VARIANT, so nothing has to be released here,
// unlike in TextValue.
CParameterValue* FloatValue(LONG id, float value, BYTE status) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = value;
    auto* parameterValue = new CParameterValue();
    parameterValue->SetValue(id, &v, status, 0.0);
    return parameterValue;
}

// Builds a text value through a BSTR. SysAllocString makes a string that this function must free,
// and VariantClear does so before returning, so the new value must not depend on v's string once
// SetValue has returned.
CParameterValue* TextValue(LONG id, const char16_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    auto* parameterValue = new CParameterValue();
    parameterValue->SetValue(id, &v, 0, 0.0);
    VariantClear(&v);
    return parameterValue;
}

// A profile with one column of three cells declaring parameters 1 ("Speed") and 2 (Disabled).
// Cell 0 holds a value of parameter 1; cell 1 holds only a value of an undeclared parameter 7;
// cell 2 has no entry.
std::unique_ptr<CXmlProfile> MakeProfile() {
    // Only the ID, the description and the Disabled flag are filled in where a test needs them;
    // the empty texts keep the expected XML short, because empty attributes are not written.
    auto profile = std::make_unique<CXmlProfile>(10, "Current", "", "", "", "", "");
    auto* column = new CXmlColumn(0, "");
    column->SetColumnStart(1.5);
    column->SetCellSize(2.0);
    // This count, not the number of stored cells, decides how many Cell elements are written. Two
    // cells are stored below, yet the tests expect indexes 0, 1 and 2.
    column->SetNumCells(3);
    column->GetCellAttributes().AddParameter(new CXmlPoint(1, "Speed", "", "", "", "", ""));
    column->GetCellAttributes().AddParameter(new CXmlPoint(2, "Dir", "", "", "", "", "", TRUE));
    auto* cell0 = new CCellDataValues();
    cell0->SetAt(1, FloatValue(1, 0.5f, 0));
    // The disabled parameter gets a value too. Its 90 therefore shows up in the output when
    // disabled parameters are written and must vanish under XML_WRITE_OMIT_DISABLED.
    cell0->SetAt(2, FloatValue(2, 90.0f, 0));
    column->GetCells().SetAt(0, cell0);
    auto* cell1 = new CCellDataValues();
    cell1->SetAt(7, FloatValue(7, 1.0f, 0));
    column->GetCells().SetAt(1, cell1);
    // AddColumn returns the position of the new column, 0 for the first. The column is not deleted
    // here because the profile keeps it. EXPECT_EQ is used since the fatal ASSERT macros work only
    // in functions returning void.
    EXPECT_EQ(profile->AddColumn(column), 0);
    return profile;
}


// Runs one point through a table of flag combinations, so that each row shows what a flag takes
// away from the full form in the first row: the status line, the whole content, or the attributes
// other than ID.
TEST(XmlParameter, PointUnderTheWriterFlags) {
    CXmlPoint point(1, "Temp", "VT_R4", "C", "", "", "");
    point.SetValueText("12.5");
    struct Case {
        int flags;
        LONG status;
        const char* expected;
    };
    // Rows two and three differ only in status. Under XML_WRITE_OMIT_ZERO_STATUS a status of 0
    // drops the StatusCode line, while 81 keeps it. Structure-only leaves an empty element, and
    // short attributes reduce the tag to the ID but keep the value.
    const Case cases[] = {
        {0, 0,
         "<Point ID=\"1\" Descr=\"Temp\" Type=\"VT_R4\" Unit=\"C\">\r\n\t<StatusCode>0</StatusCode>\r\n"
         "\t<Value>12.5</Value>\r\n</Point>\r\n"},
        {XML_WRITE_OMIT_ZERO_STATUS, 0,
         "<Point ID=\"1\" Descr=\"Temp\" Type=\"VT_R4\" Unit=\"C\">\r\n\t<Value>12.5</Value>\r\n</Point>\r\n"},
        {XML_WRITE_OMIT_ZERO_STATUS, 81,
         "<Point ID=\"1\" Descr=\"Temp\" Type=\"VT_R4\" Unit=\"C\">\r\n\t<StatusCode>81</StatusCode>\r\n"
         "\t<Value>12.5</Value>\r\n</Point>\r\n"},
        {XML_WRITE_STRUCTURE_ONLY, 0, "<Point ID=\"1\" Descr=\"Temp\" Type=\"VT_R4\" Unit=\"C\" />\r\n"},
        {XML_WRITE_SHORT_ATTRIBUTES | XML_WRITE_OMIT_ZERO_STATUS, 0,
         "<Point ID=\"1\">\r\n\t<Value>12.5</Value>\r\n</Point>\r\n"},
        // Flags a single parameter does not act on.
        {XML_WRITE_OMIT_DISABLED | XML_WRITE_NO_CELLS | XML_WRITE_OMIT_FORWARD_DISABLED, 0,
         "<Point ID=\"1\" Descr=\"Temp\" Type=\"VT_R4\" Unit=\"C\">\r\n\t<StatusCode>0</StatusCode>\r\n"
         "\t<Value>12.5</Value>\r\n</Point>\r\n"},
    };
    for (const Case& c : cases) {
        // The point is shared by all rows, so the status has to be set on every pass; otherwise
        // the 81 of the third row would leak into the later ones. The flags are streamed to
        // identify a failing row.
        point.SetStatusCode(c.status);
        EXPECT_EQ(WriteChecked(point, c.flags), c.expected) << c.flags;
    }
}

TEST(XmlParameter, TimeOffsetOnlyWithSupportAndEmptyValueTag) {
    CXmlPoint point(3, "", "", "", "", "", "");
    point.SetTimeOffset(0.25);
    // The offset of 0.25 is already set but does not appear, because support is still off. An
    // empty value text is written as an empty Value tag rather than left out.
    EXPECT_EQ(WriteChecked(point), "<Point ID=\"3\">\r\n\t<StatusCode>0</StatusCode>\r\n\t<Value />\r\n</Point>\r\n");
    point.SetTimeOffsetSupport(TRUE);
    EXPECT_EQ(WriteChecked(point),
              "<Point ID=\"3\" TimeOffsetSupport=\"true\">\r\n\t<StatusCode>0</StatusCode>\r\n"
              "\t<TimeOffset>0.25</TimeOffset>\r\n\t<Value />\r\n</Point>\r\n");
    point.SetValueText("a<b&c");
    point.SetStatusCode(6);
    // ClearValue has to reset three things together: the text, the status and the time offset.
    // Each was given a non-default value beforehand (a text, 6 and 0.25), so a forgotten one would
    // show.
    point.ClearValue();
    EXPECT_EQ(point.GetValueText(), "");
    EXPECT_EQ(point.GetStatusCode(), 0);
    EXPECT_EQ(point.GetTimeOffset(), 0.0);
}

TEST(XmlParameter, AttributeTextsOfEveryShape) {
    // Sets every optional attribute, to fix their order and the escaping: & becomes &amp; in the
    // description and the quotes become &quot; in the fill value. With TRUE the same object gives
    // its ID alone.
    CXmlPoint full(4, "D&", "T", "U", "%.2f", "-1", "1", TRUE);
    full.SetForwardDisabled(TRUE);
    full.SetTimeOffsetSupport(TRUE);
    full.SetFillValue("\"NaN\"");
    EXPECT_EQ(full.GetAttributes(FALSE),
              "ID=\"4\" Descr=\"D&amp;\" Type=\"T\" Unit=\"U\" Format=\"%.2f\" RangeMin=\"-1\" RangeMax=\"1\" "
              "Disabled=\"true\" ForwardDisabled=\"true\" TimeOffsetSupport=\"true\" FillValue=\"&quot;NaN&quot;\"");
    EXPECT_EQ(full.GetAttributes(TRUE), "ID=\"4\"");

    // The attributes special to a shape follow the common ones. Empty texts and a FALSE Disabled
    // flag leave no trace, so only the ID and the two sampling attributes remain.
    CXmlTimeSeries series(5, "", "", "", "", "", "", FALSE, 0.5, 128);
    EXPECT_EQ(series.GetAttributes(FALSE), "ID=\"5\" SamplingInterval=\"0.5\" NumSamples=\"128\"");
    EXPECT_EQ(series.GetAttributes(TRUE), "ID=\"5\"");
    CXmlVector vector(6, "Wind", "", "", "", "", "", FALSE, 3);
    EXPECT_EQ(vector.GetAttributes(FALSE), "ID=\"6\" Descr=\"Wind\" Dimension=\"3\"");
    CXmlSpectrum spectrum(7, "", "", "", "", "", "", FALSE, 0.01, 0.005, "Hz", 64);
    EXPECT_EQ(spectrum.GetAttributes(FALSE),
              "ID=\"7\" FreqStart=\"0.01\" FreqResolution=\"0.005\" FreqUnit=\"Hz\" Size=\"64\"");
    // A profile accepts type, unit, format, range and time-offset support like the other shapes
    // but writes none of them. They are filled in here to show that only the description and the
    // two disabled flags come through.
    CXmlProfile profile(8, "Cur", "T", "U", "F", "0", "9", TRUE);
    profile.SetForwardDisabled(TRUE);
    profile.SetTimeOffsetSupport(TRUE);
    EXPECT_EQ(profile.GetAttributes(FALSE), "ID=\"8\" Descr=\"Cur\" Disabled=\"true\" ForwardDisabled=\"true\"");
    EXPECT_EQ(profile.GetAttributes(TRUE), "ID=\"8\"");
}

// Adds the shapes in an order that differs from the written one. The list keeps positions by
// insertion (profile first), while the writer groups by shape: points 2 and 4, then vector 3, then
// profile 1.
TEST(XmlParameters, WritesShapesInFixedOrderAndHonoursDisabledFlags) {
    CXmlParameters list;
    EXPECT_EQ(WriteChecked(list), "<Parameters />\r\n");
    auto* profile = new CXmlProfile(1, "", "", "", "", "", "");
    ASSERT_EQ(list.AddParameter(profile), 0);
    ASSERT_EQ(list.AddParameter(new CXmlPoint(2, "", "", "", "", "", "", TRUE)), 1);
    auto* forward = new CXmlVector(3, "", "", "", "", "", "", FALSE, 2);
    forward->SetForwardDisabled(TRUE);
    ASSERT_EQ(list.AddParameter(forward), 2);
    auto* four = new CXmlPoint(4, "", "", "", "", "", "");
    ASSERT_EQ(list.AddParameter(four), 3);
    auto* generic = new CXmlParameter("Scalar", 5);
    ASSERT_EQ(list.AddParameter(generic), 4);

    // A refused parameter stays with the caller. This one lives on the stack, so a list that kept
    // or deleted it after returning -1 would end in a bad delete. IDs must be unique across shapes
    // held in one list, and null is refused the same way.
    CXmlPoint duplicate(4, "", "", "", "", "", "");
    EXPECT_EQ(list.AddParameter(&duplicate), -1);
    EXPECT_EQ(list.AddParameter(nullptr), -1);
    EXPECT_EQ(list.GetParameterCount(), 5);
    EXPECT_EQ(list.FindParameter(5), generic);
    EXPECT_EQ(list.GetParameter(0), profile);
    // The list also keeps its parameters per shape. The two points are IDs 2 and 4; the disabled
    // one counts as well, since disabling affects writing and not membership.
    EXPECT_EQ(list.GetShapeList(XML_SHAPE_POINT).size(), 2u);

    // Structure-only keeps every parameter to a single line, so the three comparisons below show
    // nothing but which parameters are written. The generic parameter 5 is in the list throughout
    // and in none of the outputs.
    const int declarations = XML_WRITE_STRUCTURE_ONLY;
    EXPECT_EQ(WriteChecked(list, declarations),
              Doc({"<Parameters>", "\t<Point ID=\"2\" Disabled=\"true\" />", "\t<Point ID=\"4\" />",
                   "\t<Vector ID=\"3\" ForwardDisabled=\"true\" Dimension=\"2\" />", "\t<Profile ID=\"1\" />",
                   "</Parameters>"}));
    // The two flags act separately: leaving out disabled parameters drops point 2 but keeps vector
    // 3, which is only forward-disabled and needs its own flag.
    EXPECT_EQ(WriteChecked(list, declarations | XML_WRITE_OMIT_DISABLED),
              Doc({"<Parameters>", "\t<Point ID=\"4\" />", "\t<Vector ID=\"3\" ForwardDisabled=\"true\" Dimension=\"2\" />",
                   "\t<Profile ID=\"1\" />", "</Parameters>"}));
    EXPECT_EQ(WriteChecked(list, declarations | XML_WRITE_OMIT_DISABLED | XML_WRITE_OMIT_FORWARD_DISABLED),
              Doc({"<Parameters>", "\t<Point ID=\"4\" />", "\t<Profile ID=\"1\" />", "</Parameters>"}));

    // Taking a parameter out of the list also forgets its ID; it can be added again.
    ASSERT_TRUE(list.RemoveChildren(3, 1));
    // Position 3 held point 4. Removal must clear the ID lookup and the shape list along with the
    // child, and must not delete the object, since four is used again below.
    EXPECT_EQ(list.FindParameter(4), nullptr);
    EXPECT_EQ(list.GetShapeList(XML_SHAPE_POINT).size(), 1u);
    // The parameter comes back at the end rather than in its old slot: four parameters were left
    // after the removal, so the new position is 4 and not 3.
    EXPECT_EQ(list.AddParameter(four), 4);
    EXPECT_EQ(list.FindParameter(4), four);
}

// A column describes its cells either by ColumnStart and CellOverlap or by ColumnStartCellCenter
// and CellCenterSpacing. The second pair replaces the first only when both of its values have been
// set.
TEST(XmlColumn, CentreValuesChooseTheAttributeSet) {
    CXmlColumn column(2, "Beam 1");
    column.SetColumnStart(0.5);
    column.SetCellSize(1.0);
    column.SetNumCells(20);
    column.SetCellOverlap(0.1);
    column.SetSurfaceReferred(TRUE);
    column.SetTransducerDirection("Down");
    const char* plain =
        "Index=\"2\" Descr=\"Beam 1\" SurfaceReferred=\"true\" ColumnStart=\"0.5\" CellSize=\"1\" NumCells=\"20\" "
        "CellOverlap=\"0.1\" TransducerDirection=\"Down\"";
    EXPECT_EQ(column.GetAttributes(FALSE), plain);
    column.SetCellCenterSpacing(0.75);
    EXPECT_EQ(column.GetAttributes(FALSE), plain);  // one centre value is not enough
    column.SetColumnStartCellCenter(1.25);
    column.SetDisabled(TRUE);
    column.SetSurfaceCellColumn(TRUE);
    // With both centre values present, the start of 0.5 and the overlap of 0.1 disappear from the
    // text although they are still set on the column. Disabled and SurfaceCellColumn appear now
    // that they are TRUE, whereas SurfaceReferred is written even when false.
    EXPECT_EQ(column.GetAttributes(FALSE),
              "Index=\"2\" Descr=\"Beam 1\" SurfaceReferred=\"true\" ColumnStartCellCenter=\"1.25\" CellSize=\"1\" "
              "NumCells=\"20\" CellCenterSpacing=\"0.75\" Disabled=\"true\" SurfaceCellColumn=\"true\" "
              "TransducerDirection=\"Down\"");
    EXPECT_EQ(column.GetAttributes(TRUE), "Index=\"2\"");
}

TEST(XmlProfile, CellsUnderTheWriterFlags) {
    std::unique_ptr<CXmlProfile> profile = MakeProfile();
    // The head stops without a line end because each cell text begins with its own \r\n, and so
    // does the tail. That lets head, cells and tail be joined in any of the forms compared below,
    // including the one without cells.
    const char* head =
        "<Profile ID=\"10\" Descr=\"Current\">\r\n"
        "\t<Column Index=\"0\" SurfaceReferred=\"false\" ColumnStart=\"1.5\" CellSize=\"2\" NumCells=\"3\" "
        "CellOverlap=\"0\">\r\n"
        "\t\t<CellAttributes>\r\n"
        "\t\t\t<Point ID=\"1\" Descr=\"Speed\" />\r\n"
        "\t\t\t<Point ID=\"2\" Descr=\"Dir\" Disabled=\"true\" />\r\n"
        "\t\t</CellAttributes>";
    const char* tail = "\r\n\t</Column>\r\n</Profile>\r\n";

    // Without cells (the sensor-information form); structure-only does not shorten a profile.
    EXPECT_EQ(WriteChecked(*profile, XML_WRITE_NO_CELLS | XML_WRITE_STRUCTURE_ONLY), std::string(head) + tail);

    // Values, with the disabled parameter left out of the declarations and of the cells.
    std::string headWithoutDisabled = head;
    // Cuts the whole declaration line of parameter 2, from its tabs to its line end, so that no
    // blank line stays behind. If the head text changes and the line is not found, erase throws
    // instead of comparing a wrong text.
    headWithoutDisabled.erase(headWithoutDisabled.find("\t\t\t<Point ID=\"2\""),
                              std::string("\t\t\t<Point ID=\"2\" Descr=\"Dir\" Disabled=\"true\" />\r\n").size());
    // Shows three outcomes for parameter 1. Cell 0 has a value and writes status and value; cell 1
    // exists but lacks this parameter and writes a bare tag; cell 2 has no entry and writes status
    // 0 with an empty Value. Parameter 7 is not declared in the column, so its value is not
    // written at all.
    EXPECT_EQ(WriteChecked(*profile, XML_WRITE_OMIT_DISABLED),
              headWithoutDisabled +
                  "\r\n\t\t<Cell Index=\"0\">"
                  "\r\n\t\t\t<Point ID=\"1\">\r\n\t\t\t\t<StatusCode>0</StatusCode>\r\n\t\t\t\t<Value>0.5</Value>"
                  "\r\n\t\t\t</Point>"
                  "\r\n\t\t</Cell>"
                  "\r\n\t\t<Cell Index=\"1\">"
                  "\r\n\t\t\t<Point ID=\"1\"/>"
                  "\r\n\t\t</Cell>"
                  "\r\n\t\t<Cell Index=\"2\">"
                  "\r\n\t\t\t<Point ID=\"1\">\r\n\t\t\t\t<StatusCode>0</StatusCode>\r\n\t\t\t\t<Value/>"
                  "\r\n\t\t\t</Point>"
                  "\r\n\t\t</Cell>" +
                  tail);

    // Zero status codes left out; the disabled parameter written.
    EXPECT_EQ(WriteChecked(*profile, XML_WRITE_OMIT_ZERO_STATUS),
              std::string(head) +
                  "\r\n\t\t<Cell Index=\"0\">"
                  "\r\n\t\t\t<Point ID=\"1\">\r\n\t\t\t\t<Value>0.5</Value>\r\n\t\t\t</Point>"
                  "\r\n\t\t\t<Point ID=\"2\">\r\n\t\t\t\t<Value>90</Value>\r\n\t\t\t</Point>"
                  "\r\n\t\t</Cell>"
                  "\r\n\t\t<Cell Index=\"1\">"
                  "\r\n\t\t\t<Point ID=\"1\"/>"
                  "\r\n\t\t\t<Point ID=\"2\"/>"
                  "\r\n\t\t</Cell>"
                  "\r\n\t\t<Cell Index=\"2\">"
                  "\r\n\t\t\t<Point ID=\"1\">\r\n\t\t\t\t<Value/>\r\n\t\t\t</Point>"
                  "\r\n\t\t\t<Point ID=\"2\">\r\n\t\t\t\t<Value/>\r\n\t\t\t</Point>"
                  "\r\n\t\t</Cell>" +
                  tail);

    // Structure only: one empty-element line per declared parameter, no blank before the slash.
    std::string cells;
    // All three cells look the same here, whether they hold a value, an unrelated value or
    // nothing, because only the declarations and the cell count matter in this form.
    for (int i = 0; i < 3; ++i)
        cells += "\r\n\t\t<Cell Index=\"" + std::to_string(i) +
                 "\">\r\n\t\t\t<Point ID=\"1\"/>\r\n\t\t\t<Point ID=\"2\"/>\r\n\t\t</Cell>";
    EXPECT_EQ(WriteChecked(*profile, XML_WRITE_STRUCTURE_ONLY), std::string(head) + cells + tail);

    // Disabled and forward-disabled columns are left out; a profile without columns is empty.
    profile->GetColumn(0)->SetForwardDisabled(TRUE);
    // The profile still owns its column, so it gets a start and an end tag with a blank line
    // between them. The short empty-element form below depends on having no columns, not on having
    // none to write.
    EXPECT_EQ(WriteChecked(*profile, XML_WRITE_OMIT_FORWARD_DISABLED),
              "<Profile ID=\"10\" Descr=\"Current\">\r\n\r\n</Profile>\r\n");
    CXmlProfile empty(11, "", "", "", "", "", "");
    EXPECT_EQ(WriteChecked(empty), "<Profile ID=\"11\" />\r\n");
}

TEST(XmlProfile, CellTextsAreEscapedAndClearValueDropsCells) {
    std::unique_ptr<CXmlProfile> profile = MakeProfile();
    CXmlColumn* column = profile->FindColumn(0);
    ASSERT_NE(column, nullptr);
    auto* cell = new CCellDataValues();
    // Fills cell 2, which had no entry before. In cell values > is escaped as well, unlike in
    // attributes, where the declarations further down expect it to stay as it is.
    cell->SetAt(1, TextValue(1, u"a<b&c>"));
    column->GetCells().SetAt(2, cell);
    const std::string text = WriteChecked(*profile, XML_WRITE_OMIT_DISABLED | XML_WRITE_OMIT_ZERO_STATUS);
    EXPECT_NE(text.find("<Value>a&lt;b&amp;c&gt;</Value>"), std::string::npos) << text;

    // The text gives ClearValue something to reset besides the cells. The column pointer taken
    // above stays usable, because clearing empties the cells of a column but keeps the column
    // itself.
    profile->SetValueText("x");
    profile->ClearValue();
    EXPECT_EQ(column->GetCells().GetCount(), 0);
    EXPECT_EQ(profile->GetValueText(), "");
    EXPECT_EQ(column->GetCellAttributes().GetParameterCount(), 2);  // declarations stay
}


// Declarations of every shape, as the sensor information writes them.
const std::string kDeclarations = Doc({
    "<Parameters>",
    "\t<Point ID=\"0\" Descr=\"Temp &amp; &lt;x>\" Type=\"VT_R4\" Unit=\"C\" Format=\"%.2f\" RangeMin=\"-5\" "
    "RangeMax=\"40\" FillValue=\"-9999\" />",
    "\t<Point ID=\"1\" Disabled=\"true\" ForwardDisabled=\"true\" TimeOffsetSupport=\"true\" />",
    "\t<TimeSeries ID=\"2\" SamplingInterval=\"0.5\" NumSamples=\"16\" />",
    "\t<Vector ID=\"3\" Dimension=\"3\" />",
    "\t<Spectrum ID=\"4\" FreqStart=\"0.01\" FreqResolution=\"0.005\" FreqUnit=\"Hz\" Size=\"64\" />",
    "\t<Profile ID=\"5\" Descr=\"Current\">",
    "\t\t<Column Index=\"0\" Descr=\"Beam\" SurfaceReferred=\"false\" ColumnStart=\"1.5\" CellSize=\"2\" "
    "NumCells=\"4\" CellOverlap=\"0\" TransducerDirection=\"Up\">",
    "\t\t\t<CellAttributes>",
    "\t\t\t\t<Point ID=\"1\" Descr=\"Speed\" />",
    "\t\t\t</CellAttributes>",
    "\t\t</Column>",
    "\t\t<Column Index=\"1\" SurfaceReferred=\"true\" ColumnStartCellCenter=\"2.5\" CellSize=\"2\" NumCells=\"0\" "
    "CellCenterSpacing=\"2\" SurfaceCellColumn=\"true\">",
    "\t\t\t<CellAttributes />",
    "\t\t</Column>",
    "\t</Profile>",
    "</Parameters>",
});


// The declarations are laid out exactly as the writer does it, in attribute order, indentation and
// line ends, so the parsed list can be written again and compared with its own source.
TEST(XmlParameters, ParseWriteRoundTrip) {
    CXmlParameters list;
    ASSERT_TRUE(ParseString(list, kDeclarations));
    // Counts the top level only. The Point with ID 1 inside the column belongs to a separate list,
    // so it neither adds to the six nor clashes with the outer ID 1.
    ASSERT_EQ(list.GetParameterCount(), 6);
    const auto* series = dynamic_cast<CXmlTimeSeries*>(list.FindParameter(2));
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->GetNumSamples(), 16);
    const auto* profile = dynamic_cast<CXmlProfile*>(list.FindParameter(5));
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(profile->FindColumn(1), nullptr);
    // The reader must record that the centre values were given. Without that, the second column
    // would be written back with ColumnStart and CellOverlap and the final comparison would fail.
    EXPECT_TRUE(profile->FindColumn(1)->HasCellCenterSpacing());
    EXPECT_EQ(list.FindParameter(0)->GetDescr(), "Temp & <x>");
    // Both flags are needed to get the source back: structure-only removes status and value lines
    // from the parameters, and no-cells suppresses the four cells that column 0 declares.
    EXPECT_EQ(WriteChecked(list, XML_WRITE_STRUCTURE_ONLY | XML_WRITE_NO_CELLS), kDeclarations);
}

// Parsing as a whole succeeds even though single elements are refused. A repeated ID, an unknown
// attribute or an empty number costs only the element concerned, and its neighbours are still
// read.
TEST(XmlParameters, ReadingDropsWhatDoesNotParse) {
    CXmlParameters list;
    ASSERT_TRUE(ParseString(list,
                            "<Parameters>"
                            "<Point ID=\"1\" Descr=\"first\"><Value>3</Value></Point>"
                            "<Point ID=\"1\" Descr=\"again\"/>"
                            "<Point ID=\"2\" Colour=\"red\"/>"
                            "<TimeSeries ID=\"3\" SamplingInterval=\"\"/>"
                            "<Scalar ID=\"4\" Unit=\"m\"/>"
                            "<Profile ID=\"5\">"
                            "<Column Index=\"0\" NumCells=\"2\"><CellAttributes><Point ID=\"9\"/></CellAttributes>"
                            "<Cell Index=\"0\"><Point ID=\"9\"><Value>1</Value></Point></Cell></Column>"
                            "<Column Index=\"0\" Descr=\"twice\"/>"
                            "<Column Index=\"1\" Bogus=\"1\"/>"
                            "<Column Index=\"2\" NumCells=\"100000\"/>"
                            "<Column Index=\"3\" CellSize=\"\"/>"
                            "<Column Index=\"4\"><CellAttributes Bogus=\"1\"><Point ID=\"8\"/></CellAttributes>"
                            "<CellAttributes><Point ID=\"7\"/></CellAttributes></Column>"
                            "</Profile>"
                            "</Parameters>"));
    EXPECT_EQ(list.FindParameter(1)->GetDescr(), "first");
    EXPECT_EQ(list.FindParameter(1)->GetValueText(), "");  // values are not read from documents
    EXPECT_EQ(list.FindParameter(2), nullptr);
    EXPECT_EQ(list.FindParameter(3), nullptr);
    // A generic parameter is kept and found by its ID, but a list never writes it.
    ASSERT_NE(list.FindParameter(4), nullptr);
    EXPECT_EQ(list.FindParameter(4)->GetName(), "Scalar");
    EXPECT_EQ(list.FindParameter(4)->GetShape(), XML_SHAPE_GENERIC);
    auto* profile = dynamic_cast<CXmlProfile*>(list.FindParameter(5));
    ASSERT_NE(profile, nullptr);
    // Six Column elements go in and two remain, indexes 0 and 4. The others fall to a repeated
    // index, an unknown attribute, a cell count of 100000 and an empty cell size. The empty
    // description below proves that the first column 0 won over the one called "twice".
    ASSERT_EQ(profile->GetColumnCount(), 2);
    EXPECT_EQ(profile->FindColumn(0)->GetDescr(), "");
    EXPECT_EQ(profile->FindColumn(0)->GetCells().GetCount(), 0);  // cells are not read
    ASSERT_NE(profile->FindColumn(0)->GetCellAttributes().FindParameter(9), nullptr);
    // The first CellAttributes element is refused with everything inside it because of its unknown
    // attribute, so parameter 8 is gone. The column itself survives and takes its declarations
    // from the second element.
    const CXmlParameters& refused = profile->FindColumn(4)->GetCellAttributes();
    EXPECT_EQ(refused.FindParameter(8), nullptr);
    ASSERT_NE(refused.FindParameter(7), nullptr);
    EXPECT_EQ(refused.GetParameterCount(), 1);
    const std::string text = WriteChecked(list, XML_WRITE_STRUCTURE_ONLY | XML_WRITE_NO_CELLS);
    EXPECT_EQ(text.find("Scalar"), std::string::npos);
}

TEST(XmlParameters, ArchiveFormOfAPoint) {
    CXmlParameters list;
    // Nearly every field gets its own recognisable value, so that two fields swapped in the
    // archive would show up in the byte comparison below.
    auto* point = new CXmlPoint(7, "T", "VT_R8", "C", "%g", "0", "9", TRUE);
    point->SetForwardDisabled(TRUE);
    point->SetTimeOffsetSupport(TRUE);
    point->SetFillValue("-1");
    point->SetStatusCode(81);
    point->SetTimeOffset(1.5);
    point->SetValueText("3.25");
    list.AddParameter(point);
    // The list writes its count and then, for each parameter, the element name followed by the
    // record of the parameter itself. Later tests rely on this framing to build archives by hand.
    // Any change to the order or width of a field makes stored archives unreadable.
    const std::vector<BYTE> expected = Bytes()
                                           .Long(1)
                                           .Str("Point")
                                           .Long(7)
                                           .Str("T")
                                           .Str("VT_R8")
                                           .Str("C")
                                           .Str("%g")
                                           .Str("0")
                                           .Str("9")
                                           .Long(1)
                                           .Long(1)
                                           .Long(1)
                                           .Str("-1")
                                           .Long(1)
                                           .Long(81)
                                           .Double(1.5)
                                           .Str("Value")
                                           .Str("3.25")
                                           .b;
    EXPECT_EQ(ArchiveBytes(list), expected);

    // Loading keeps everything except the time-offset support, which is always FALSE afterwards.
    CXmlParameters loaded;
    ASSERT_TRUE(LoadBytes(loaded, expected));
    const CXmlParameter* back = loaded.FindParameter(7);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->GetTimeOffsetSupport());
    EXPECT_TRUE(back->IsForwardDisabled());
    EXPECT_EQ(back->GetStatusCode(), 81);
    EXPECT_EQ(back->GetTimeOffset(), 1.5);
    EXPECT_EQ(back->GetValueText(), "3.25");
    // The offset of 1.5 was loaded, as checked above, but without support neither the
    // TimeOffsetSupport attribute nor a TimeOffset element is written. Status and value are not
    // affected.
    EXPECT_EQ(WriteChecked(loaded),
              Doc({"<Parameters>",
                   "\t<Point ID=\"7\" Descr=\"T\" Type=\"VT_R8\" Unit=\"C\" Format=\"%g\" RangeMin=\"0\" RangeMax=\"9\" "
                   "Disabled=\"true\" ForwardDisabled=\"true\" FillValue=\"-1\">",
                   "\t\t<StatusCode>81</StatusCode>", "\t\t<Value>3.25</Value>", "\t</Point>", "</Parameters>"}));
}

TEST(XmlParameters, ArchiveRoundTripOfEveryShapeWithCells) {
    CXmlParameters list;
    ASSERT_TRUE(ParseString(list, kDeclarations));
    // Parsing leaves values empty, so the list gets one here; otherwise the archive would carry
    // nothing but declarations for the simple shapes.
    list.FindParameter(0)->SetValueText("21.5");
    auto* profile = dynamic_cast<CXmlProfile*>(list.FindParameter(5));
    ASSERT_NE(profile, nullptr);
    auto* cell = new CCellDataValues();
    cell->SetAt(1, FloatValue(1, 0.25f, 84));
    // Cell 3 is set before cell 1 on purpose, to tell insertion order from index order after
    // loading. Cell 1 is an empty record, which must survive as a cell of its own and not be
    // dropped for having no values.
    profile->FindColumn(0)->GetCells().SetAt(3, cell);
    profile->FindColumn(0)->GetCells().SetAt(1, new CCellDataValues());
    // The only parameter with time-offset support loses it in the archive.
    list.FindParameter(1)->SetTimeOffsetSupport(FALSE);

    CXmlParameters loaded;
    // The target already holds a parameter, which must be gone afterwards: loading replaces the
    // content of a list and does not add to it.
    loaded.AddParameter(new CXmlPoint(99, "", "", "", "", "", ""));
    ASSERT_TRUE(VarClassRoundTrip(list, loaded));
    EXPECT_EQ(loaded.FindParameter(99), nullptr);
    EXPECT_EQ(WriteChecked(loaded), WriteChecked(list));
    // Cells keep the order in which they were first set.
    const CColumnDataValues& cells = dynamic_cast<CXmlProfile*>(loaded.FindParameter(5))->FindColumn(0)->GetCells();
    ASSERT_EQ(cells.GetCount(), 2);
    EXPECT_EQ(cells.GetKeyAt(0), 3);
    EXPECT_EQ(cells.GetKeyAt(1), 1);
    EXPECT_EQ(cells.GetValueAt(0)->Lookup(1)->GetStatusCode(), 84);
}

TEST(XmlParameters, MalformedArchivesAreRefused) {
    CXmlParameters list;
    ASSERT_TRUE(ParseString(list, kDeclarations));
    const std::vector<BYTE> bytes = ArchiveBytes(list);
    // Tries every proper prefix of a valid archive, from zero bytes to one short of the full
    // length. Each cut must be reported as a failure, wherever it falls, and each attempt gets a
    // fresh list.
    for (size_t n = 0; n < bytes.size(); ++n) {
        CXmlParameters partial;
        EXPECT_FALSE(LoadBytes(partial, bytes, n)) << n;
    }

    // An element name that could not be written as a tag.
    CXmlParameter named("Point", 1);
    // The record after the name is a valid one, so the name alone can cause the refusal. It starts
    // with a digit and contains a blank and angle brackets.
    std::vector<BYTE> badName = Bytes().Long(1).Str("1 <x>").Append(ArchiveBytes(named)).b;
    CXmlParameters refused;
    EXPECT_FALSE(LoadBytes(refused, badName));

    // A column declaring more cells than any record may carry.
    CXmlProfile profile(1, "", "", "", "", "", "");
    // The profile keeps the column, while this pointer stays in use to change the cell count and
    // archive the same profile a second time.
    auto* column = new CXmlColumn(0);
    column->SetNumCells(XML_MAX_COLUMN_CELLS + 1);
    profile.AddColumn(column);
    CXmlParameters holder;
    std::vector<BYTE> tooMany = Bytes().Long(1).Str("Profile").Append(ArchiveBytes(profile)).b;
    EXPECT_FALSE(LoadBytes(holder, tooMany));
    // Exactly the maximum is accepted and one more is refused. The same holder is loaded again, so
    // a refused load must leave a list that can still be used.
    column->SetNumCells(XML_MAX_COLUMN_CELLS);
    tooMany = Bytes().Long(1).Str("Profile").Append(ArchiveBytes(profile)).b;
    EXPECT_TRUE(LoadBytes(holder, tooMany));
}


// Parameters > Profile > Column > CellAttributes > Profile ... `levels` lists deep.
std::vector<BYTE> NestedListArchive(int levels) {
    // Each pass adds a profile with one column and then moves on to the list inside that column.
    // The loop starts at 1 because the root is already one list: 1 level gives an empty root, and
    // 50 levels give 49 nested profiles.
    auto root = std::make_unique<CXmlParameters>();
    CXmlParameters* list = root.get();
    for (int level = 1; level < levels; ++level) {
        auto* profile = new CXmlProfile(level, "", "", "", "", "", "");
        auto* column = new CXmlColumn(0);
        profile->AddColumn(column);
        list->AddParameter(profile);
        list = &column->GetCellAttributes();
    }
    // Writing has to work at every depth used here, 500 included, because the refusal is expected
    // from loading. The tree is freed with the root, and only the bytes are returned.
    return ArchiveBytes(*root);
}


// Loading recurses once per nested list, so an archive could otherwise drive it as deep as it
// likes. The two depths leave the exact limit open: 50 must load and 500 must not.
TEST(XmlParameters, ArchiveNestingIsBounded) {
    CXmlParameters shallow;
    EXPECT_TRUE(LoadBytes(shallow, NestedListArchive(50)));
    CXmlParameters deep;
    EXPECT_FALSE(LoadBytes(deep, NestedListArchive(500)));
    // The depth count is back to zero after the refusal.
    CXmlParameters again;
    EXPECT_TRUE(LoadBytes(again, NestedListArchive(50)));
}

}  // namespace xmldata_parameters_test
