// The element base, the typed leaves and the struct element: writer layout, dispatch, children,
// archive forms and the text helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "platform/types/archive.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using xmltest::WriteToString;

namespace xml_element_test {

// An element with a fixed attribute text.
class AttrElement : public CXmlElement {
public:
    AttrElement(const CString& name, const CString& attributes) : CXmlElement(name), m_attributes(attributes) {}
    // The base destructor leaves added children alone, so this class deletes them itself. Each
    // child given to an AttrElement must therefore come from new and have no other owner; a child
    // on the stack would be deleted here by mistake.
    ~AttrElement() override { DeleteChildren(TRUE); }
    CString GetAttributes(BOOL shortForm) const override { return m_attributes; }

private:
    CString m_attributes;
};

// An element that writes nothing (as an unreadable property category does).
class SilentElement : public CXmlElement {
public:
    SilentElement() : CXmlElement("Silent") {}
    // Returning 0 with the buffer untouched is how a child tells its parent that it wrote nothing,
    // and the parent then has to leave out that child's line end as well.
    int Write(CByteBuffer&, int, int) override { return 0; }
};

// An element that knows the attribute "A" and counts every attribute it is offered.
class KnowsA : public CXmlElement {
public:
    KnowsA() : CXmlElement("K") {}
    // The pair is recorded before the name is compared, so refused attributes are listed too and
    // the list shows the order of the offers.
    BOOL ParseAttribute(const CString& name, const CString& value) override {
        offered.push_back(name.str() + "=" + value.str());
        if (name == "A") {
            a = value;
            return TRUE;
        }
        return FALSE;
    }
    std::vector<std::string> offered;
    CString a;
};

// A struct whose two leaves are plain data members. They are registered by address, so they live
// exactly as long as the struct and must not be deleted through it. The order of the AddMember
// calls counts: A is member 0 and B is member 1, and both the written XML and the archive bytes
// follow that order.
class Inner : public CXmlStructElement {
public:
    Inner() : CXmlStructElement("Inner"), m_a("A", 0), m_b("B") {
        AddMember(&m_a);
        AddMember(&m_b);
    }
    CXmlElementInt m_a;
    CXmlElementString m_b;
};

// Exposes the child array's capacity.
class GrowthProbe : public CXmlElement {
public:
    GrowthProbe() : CXmlElement("G") {}
    // Reads the protected array directly, since the growth rule cannot be seen from the child
    // count.
    size_t Capacity() const { return m_arrChildren.capacity(); }
};

CXmlAttributes NoAttributes() { return CXmlAttributes(); }


// ---------------------------------------------------------------------------------------------
// Writer layout

TEST(XmlElementWrite, RootWithEmptyAndTextChild) {
    AttrElement root("Root", "ID=\"7\" Descr=\"x\"");
    root.AddChild(new CXmlElement("First"));
    root.AddChild(new CXmlElementString("Second", "text"));
    EXPECT_EQ(WriteToString(root),
              "<Root ID=\"7\" Descr=\"x\">\r\n"
              "\t<First />\r\n"
              "\t<Second>text</Second>\r\n"
              "</Root>\r\n");
}

TEST(XmlElementWrite, ContentTypesAndTheirLayout) {
    struct Case {
        const char* value;
        int children;
        int contentType;
        const char* written;
    };
    // The type follows from two questions: is there a value, and are there children? A value stays
    // on the line of the start tag. Children each take an indented line and push the end tag onto
    // its own line. So "v" with two children gives "<E>v", two lines with a TAB and "<C />", then
    // "</E>".
    const Case cases[] = {
        {"", 0, XML_CONTENT_EMPTY, "<E />\r\n"},
        {"", 1, XML_CONTENT_CHILDREN, "<E>\r\n\t<C />\r\n</E>\r\n"},
        {"v", 0, XML_CONTENT_VALUE, "<E>v</E>\r\n"},
        {"v", 2, XML_CONTENT_VALUE_AND_CHILDREN, "<E>v\r\n\t<C />\r\n\t<C />\r\n</E>\r\n"},
    };
    for (const Case& c : cases) {
        AttrElement e("E", "");
        e.SetValue(c.value);
        for (int i = 0; i < c.children; ++i) e.AddChild(new CXmlElement("C"));
        EXPECT_EQ(e.GetContentType(), c.contentType) << c.written;
        EXPECT_EQ(WriteToString(e), c.written);
    }
}

TEST(XmlElementWrite, EmptyElementWithAttributes) {
    AttrElement e("E", "A=\"1\" B=\"2\"");
    EXPECT_EQ(WriteToString(e), "<E A=\"1\" B=\"2\" />\r\n");
}

TEST(XmlElementWrite, IndentedElementHasNoLineEndAndCountsItsBytes) {
    CXmlElement e("First");
    CByteBuffer out;
    // The last argument is the depth. The 10 bytes are one TAB and the nine characters of "<First
    // />". Only an element at depth 0 ends its own line; deeper down the line ends belong to the
    // parent, which is what lets it drop them for a silent child.
    EXPECT_EQ(e.Write(out, 0, 1), 10);
    EXPECT_EQ(out.ToString(), CString("\t<First />"));
    // Deeper levels: one TAB per level, also beyond the writer's tab block.
    CXmlElementInt deep("D", 3);
    EXPECT_EQ(WriteToString(deep, 0, 40), std::string(40, '\t') + "<D>3</D>");
}

TEST(XmlElementWrite, AppendsToWhatTheBufferHolds) {
    CByteBuffer out;
    out.AppendString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    CXmlElementInt e("N", -5);
    // Write returns the bytes it added, not the length of the buffer, so the length before the
    // call has to be kept. Here the prolog stays in front and the element adds 11 bytes: nine for
    // "<N>-5</N>" and two for the line end.
    const int before = out.GetLength();
    const int written = e.Write(out, 0, 0);
    EXPECT_EQ(written, out.GetLength() - before);
    EXPECT_EQ(out.ToString(), CString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<N>-5</N>\r\n"));
}

TEST(XmlElementWrite, ChildThatWritesNothingLeavesNoEmptyLine) {
    struct Case {
        std::vector<bool> silent;  // per child: writes nothing
        const char* written;
    };
    // Silent children are tried in first, middle and last place, because a line end written before
    // or after each child without a look at its result would go wrong in at least one of them. In
    // the last case both children are silent: the line end after the start tag and the one before
    // the end tag remain, which leaves an empty line.
    const Case cases[] = {
        {{false, true, false}, "<R>\r\n\t<C />\r\n\t<C />\r\n</R>\r\n"},
        {{true, false, false}, "<R>\r\n\t<C />\r\n\t<C />\r\n</R>\r\n"},
        {{false, false, true}, "<R>\r\n\t<C />\r\n\t<C />\r\n</R>\r\n"},
        {{false, true, true}, "<R>\r\n\t<C />\r\n</R>\r\n"},
        {{true, true}, "<R>\r\n\r\n</R>\r\n"},  // children-only type: the element's own line ends stay
    };
    for (const Case& c : cases) {
        AttrElement root("R", "");
        for (bool s : c.silent) root.AddChild(s ? static_cast<CXmlElement*>(new SilentElement) : new CXmlElement("C"));
        EXPECT_EQ(WriteToString(root), c.written);
    }
}

TEST(XmlElementWrite, ValuesAreEscaped) {
    // Quotes need no escape in element text. The CR is written as a character reference because an
    // XML parser turns a literal CR LF into a single LF, so a plain CR would be lost on reading.
    // LF and TAB survive as they are.
    CXmlElementString e("S", "a&b<c>d\"e'f\r\ng\th");
    EXPECT_EQ(WriteToString(e), "<S>a&amp;b&lt;c&gt;d\"e'f&#13;\ng\th</S>\r\n");
}

// ---------------------------------------------------------------------------------------------
// Typed leaves

TEST(XmlElementLeaves, AlwaysWrittenWithStartTagValueAndEndTag) {
    CXmlElementBool b("B", FALSE);
    CXmlElementInt i("I", -12);
    CXmlElementDouble d("D", 0.5);
    CXmlElementTime t("T", CSystemTime::GetDefaultTime());
    CXmlElementString s("S");
    EXPECT_EQ(WriteToString(b), "<B>false</B>\r\n");
    EXPECT_EQ(WriteToString(i), "<I>-12</I>\r\n");
    EXPECT_EQ(WriteToString(d), "<D>0.5</D>\r\n");
    EXPECT_EQ(WriteToString(t), "<T>2001-01-01T00:00:00.000Z</T>\r\n");
    EXPECT_EQ(WriteToString(s), "<S />\r\n");  // the text leaf is the base element
    for (CXmlElement* e : std::vector<CXmlElement*>{&b, &i, &d, &t}) EXPECT_EQ(e->GetContentType(), XML_CONTENT_VALUE);
}

// Feeds one element its own start tag, the text and its end tag, as the handler does.
void Feed(CXmlElement& e, const CString& text) {
    // The element's own name opens and closes it, so text always arrives while it is inside. The
    // results are ignored: a text the element does not take shows only in the value it holds
    // afterwards.
    e.OnStartElement(e.GetName(), NoAttributes());
    e.OnCharacters(text);
    e.OnEndElement(e.GetName());
}

TEST(XmlElementLeaves, BoolParsing) {
    const struct {
        const char* text;
        BOOL expected;
    } cases[] = {{"true", TRUE}, {"TRUE", FALSE}, {"1", FALSE}, {"True", FALSE}, {" true", FALSE}, {"false", FALSE}, {"", FALSE}};
    for (const auto& c : cases) {
        // Each leaf starts with the opposite of the expected value, so a parse that leaves the
        // value untouched cannot pass. Only the exact lower-case "true" gives TRUE; different
        // case, a leading blank or "1" all give FALSE.
        CXmlElementBool b("B", !c.expected);
        Feed(b, c.text);
        EXPECT_EQ(b.GetBool(), c.expected) << c.text;
    }
    CXmlElementBool b("B", TRUE);
    Feed(b, "TRUE");
    EXPECT_EQ(WriteToString(b), "<B>false</B>\r\n");
}

TEST(XmlElementLeaves, IntParsing) {
    // Leading white space and one sign are accepted, and reading stops at the first character that
    // is not a digit: "12abc" gives 12. With no digit right after the sign, as in "- 3", the
    // result is 0. Values beyond 32 bits stop at the nearest limit instead of wrapping round.
    const struct {
        const char* text;
        LONG expected;
    } cases[] = {
        {"42", 42},         {"  -17", -17},       {"+8", 8},           {"12abc", 12},
        {"abc", 0},         {"", 0},              {"\t\n 5", 5},        {"2147483647", 2147483647},
        {"-2147483648", INT_MIN}, {"99999999999999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"- 3", 0},
    };
    for (const auto& c : cases) {
        // The start value 77 is not among the expected results, so the cases that expect 0 prove
        // that unreadable text overwrites the old number.
        CXmlElementInt i("I", 77);
        Feed(i, c.text);
        EXPECT_EQ(i.GetInt(), c.expected) << c.text;
    }
}

TEST(XmlElementLeaves, DoubleParsingAndFormat) {
    // Only a point separates decimals, so "1,5" ends at the comma and gives 1.0. Trailing text
    // such as a unit is ignored, and text without a number gives 0.0 in place of the 9.0 each leaf
    // starts with.
    const struct {
        const char* text;
        double expected;
    } cases[] = {{"", 0.0}, {"0.5", 0.5}, {" -1.25e2", -125.0}, {"3.5kg", 3.5}, {"x", 0.0}, {"1,5", 1.0}};
    for (const auto& c : cases) {
        CXmlElementDouble d("D", 9.0);
        Feed(d, c.text);
        EXPECT_EQ(d.GetDouble(), c.expected) << c.text;
    }
    // "%g" prints six significant digits and 3.14159 has exactly six, so the default format shows
    // this value in full. That makes a fall back to the default easy to tell from "%.2f", which
    // gives 3.14.
    CXmlElementDouble d("D", 3.14159);
    EXPECT_EQ(d.GetFormat(), CString("%g"));
    EXPECT_EQ(d.GetValue(), CString("3.14159"));
    d.SetFormat("%.2f");
    EXPECT_EQ(d.GetValue(), CString("3.14"));
    d.SetFormat("");
    EXPECT_EQ(d.GetValue(), CString("3.14159"));
    // A format that does not fit a double falls back to "%g" instead of reading garbage.
    for (const char* bad : {"%s", "%d", "%n", "%f%f", "%ld", "%*f", "%999f", "abc"}) {
        d.SetFormat(bad);
        EXPECT_EQ(d.GetValue(), CString("3.14159")) << bad;
    }
    // Plain text around the one conversion is kept. The value rounds to 3.142, which is five
    // characters, so three zeros fill the width of 8 before " m" follows.
    d.SetFormat("%08.3f m");
    EXPECT_EQ(d.GetValue(), CString("0003.142 m"));
}

TEST(XmlElementLeaves, TimeParsingAndClear) {
    SYSTEMTIME st{};
    st.wYear = 2020;
    st.wMonth = 5;
    st.wDay = 6;
    st.wHour = 7;
    CXmlElementTime t("T", CSystemTime(st));
    // The time leaf differs from the numeric ones: text it cannot read leaves the old time in
    // place rather than resetting it. The zeros in the expected minutes, seconds and milliseconds
    // come from the empty braces that initialise st.
    Feed(t, "2024-01-02T03:04:05Z");  // no milliseconds: not taken
    EXPECT_EQ(t.GetValue(), CString("2020-05-06T07:00:00.000Z"));
    Feed(t, "2024-01-02T03:04:05.678Z");
    EXPECT_EQ(t.GetValue(), CString("2024-01-02T03:04:05.678Z"));
    t.Clear();
    EXPECT_EQ(WriteToString(t), "<T>2001-01-01T00:00:00.000Z</T>\r\n");
}

TEST(XmlElementLeaves, ClearResetsTypedValues) {
    CXmlElementBool b("B", TRUE);
    CXmlElementInt i("I", 5);
    CXmlElementDouble d("D", 2.5);
    CXmlElementString s("S", "x");
    b.Clear();
    i.Clear();
    d.Clear();
    s.Clear();
    EXPECT_EQ(b.GetBool(), FALSE);
    EXPECT_EQ(i.GetInt(), 0);
    EXPECT_EQ(d.GetDouble(), 0.0);
    EXPECT_EQ(s.GetValue(), CString(""));
}

TEST(XmlElementLeaves, TextOutsideTheElementIsRefused) {
    // No start tag has been given, so the leaf is not inside and its value must not change.
    CXmlElementInt i("I", 3);
    EXPECT_FALSE(i.OnCharacters("9"));
    EXPECT_EQ(i.GetInt(), 3);
}

// ---------------------------------------------------------------------------------------------
// SAX dispatch

TEST(XmlElementDispatch, FailureTable) {
    // One root goes through the whole table, so each call depends on the state the earlier ones
    // left. Reordering the lines changes what they test.
    CXmlElement root("Root");
    const CXmlAttributes none;
    EXPECT_FALSE(root.OnCharacters("before"));           // outside the root: dropped
    EXPECT_FALSE(root.OnStartElement("Other", none));     // not the own tag
    EXPECT_FALSE(root.IsInside());
    EXPECT_EQ(root.GetChildCount(), 0);
    EXPECT_TRUE(root.OnStartElement("Root", none));
    EXPECT_FALSE(root.OnEndElement("Wrong"));            // stays inside
    EXPECT_TRUE(root.IsInside());
    // While Child is open the root passes text and end tags down to it, so "inner" becomes the
    // child's value. Its end tag makes the root the receiver again, and "after" lands in the root.
    EXPECT_TRUE(root.OnStartElement("Child", none));     // a generic child
    EXPECT_TRUE(root.OnCharacters("inner"));
    EXPECT_TRUE(root.OnEndElement("Child"));
    EXPECT_TRUE(root.OnCharacters("after"));
    EXPECT_TRUE(root.OnEndElement("Root"));
    EXPECT_FALSE(root.IsInside());
    EXPECT_FALSE(root.OnStartElement("Child", none));    // after the root's end: refused
    EXPECT_FALSE(root.OnCharacters("late"));
    ASSERT_EQ(root.GetChildCount(), 1);
    EXPECT_EQ(root.GetChild(0)->GetName(), CString("Child"));
    EXPECT_EQ(root.GetChild(0)->GetValue(), CString("inner"));
    EXPECT_EQ(root.GetChild(0)->GetParent(), &root);
    EXPECT_EQ(root.GetValue(), CString("after"));  // text after a closed child replaces
    root.DeleteChildren(TRUE);
}

TEST(XmlElementDispatch, EveryAttributeIsVisited) {
    KnowsA k;
    CXmlAttributes attributes;
    attributes.Add("X", "1");
    attributes.Add("A", "2");
    attributes.Add("Y", "3");
    // A single unknown attribute makes the result FALSE, but it must not stop the loop: X is
    // refused first, and A is still taken and Y still offered.
    EXPECT_FALSE(k.OnStartElement("K", attributes));
    EXPECT_EQ(k.offered, (std::vector<std::string>{"X=1", "A=2", "Y=3"}));
    EXPECT_EQ(k.a, CString("2"));

    KnowsA known;
    CXmlAttributes onlyA;
    onlyA.Add("A", "z");
    EXPECT_TRUE(known.OnStartElement("K", onlyA));
    // With no attributes there is nothing to refuse, so even the base element, which is given none
    // here, answers TRUE.
    EXPECT_TRUE(CXmlElement("E").ParseAttributes(CXmlAttributes()));
}

TEST(XmlElementDispatch, AttributesListOutOfRange) {
    CXmlAttributes a;
    a.Add("N", "V");
    EXPECT_EQ(a.GetLength(), 1);
    EXPECT_EQ(a.GetLocalName(1), CString(""));
    EXPECT_EQ(a.GetValue(-1), CString(""));
    // After a reset, index 0 must read as out of range, so a list that is used again cannot show
    // the name or value of an earlier tag.
    a.Reset();
    EXPECT_EQ(a.GetLength(), 0);
    EXPECT_EQ(a.GetLocalName(0), CString(""));
}

TEST(XmlStructElement, UnknownTagIsSkippedWithItsSubtree) {
    Inner s;
    const CXmlAttributes none;
    EXPECT_TRUE(s.OnStartElement("Inner", none));
    // The struct creates nothing for an unknown tag and keeps no record of it. Later events
    // therefore still reach the struct itself: Deep is looked up as a member and refused, the text
    // goes to the struct's own value, and both end tags fail because neither is "Inner". The
    // struct stays inside throughout, so A and B are read normally afterwards.
    EXPECT_FALSE(s.OnStartElement("Unknown", none));
    EXPECT_FALSE(s.OnStartElement("Deep", none));
    EXPECT_TRUE(s.OnCharacters("lost"));  // lands in the struct's own value
    EXPECT_FALSE(s.OnEndElement("Deep"));
    EXPECT_FALSE(s.OnEndElement("Unknown"));
    EXPECT_TRUE(s.IsInside());
    EXPECT_TRUE(s.OnStartElement("A", none));
    EXPECT_TRUE(s.OnCharacters("5"));
    EXPECT_TRUE(s.OnEndElement("A"));
    EXPECT_TRUE(s.OnStartElement("B", none));
    EXPECT_TRUE(s.OnCharacters("bee"));
    EXPECT_TRUE(s.OnEndElement("B"));
    EXPECT_TRUE(s.OnEndElement("Inner"));
    EXPECT_FALSE(s.IsInside());
    EXPECT_EQ(s.m_a.GetInt(), 5);
    EXPECT_EQ(s.m_b.GetValue(), CString("bee"));
    EXPECT_EQ(s.GetValue(), CString("lost"));
    EXPECT_EQ(s.GetChildCount(), 0);  // nothing was created
}

TEST(XmlStructElement, ContentTypeAndMembers) {
    Inner s;
    EXPECT_EQ(s.GetMemberCount(), 2);
    EXPECT_EQ(s.GetMember(1), &s.m_b);
    EXPECT_EQ(s.GetMember(2), nullptr);
    EXPECT_EQ(s.m_a.GetParent(), nullptr);  // members are not children
    // Members count as content although they are not in the child array. A value alone does not
    // change the type; only a value together with a real child does. Without members or children
    // the struct is as empty as a base element.
    EXPECT_EQ(s.GetContentType(), XML_CONTENT_CHILDREN);
    s.SetValue("own text");
    EXPECT_EQ(s.GetContentType(), XML_CONTENT_CHILDREN);
    CXmlElement child("Extra");
    s.AddChild(&child);
    EXPECT_EQ(s.GetContentType(), XML_CONTENT_VALUE_AND_CHILDREN);
    // The child was declared after the struct and is destroyed first, so its pointer is taken out
    // while it is still valid.
    s.RemoveAllChildren();
    CXmlStructElement empty("Empty");
    EXPECT_EQ(empty.GetContentType(), XML_CONTENT_EMPTY);
    EXPECT_EQ(empty.AddMember(nullptr), -1);
}

TEST(XmlStructElement, WritesMembersNotChildren) {
    Inner s;
    s.m_a.SetInt(4);
    CXmlElement child("NotWritten");
    s.AddChild(&child);
    s.SetValue("");
    // Value empty and a child: base type 1, so the struct writes its members.
    EXPECT_EQ(WriteToString(s), "<Inner>\r\n\t<A>4</A>\r\n\t<B />\r\n</Inner>\r\n");
    s.RemoveAllChildren();
}

TEST(XmlStructElement, ClearClearsMembers) {
    Inner s;
    s.m_a.SetInt(4);
    s.m_b.SetValue("x");
    s.Clear();
    EXPECT_EQ(s.m_a.GetInt(), 0);
    EXPECT_EQ(s.m_b.GetValue(), CString(""));
}

// ---------------------------------------------------------------------------------------------
// Children

TEST(XmlElementChildren, RemoveChildrenRanges) {
    // A range is taken only if it lies wholly within the three children; otherwise nothing is
    // removed. An empty range at the very end, {3, 0}, is valid. With a start of 0x7FFFFFFF and a
    // count of 2 the sum does not fit an int, so the range check must not rely on adding the two.
    const struct {
        int start, count;
        BOOL result;
        int left;
    } cases[] = {
        {2, 2, FALSE, 3}, {1, 2, TRUE, 1}, {0, 3, TRUE, 0}, {0, 4, FALSE, 3}, {-1, 1, FALSE, 3},
        {1, -1, FALSE, 3}, {3, 0, TRUE, 3}, {2, 1, TRUE, 2}, {0x7FFFFFFF, 2, FALSE, 3},
    };
    for (const auto& c : cases) {
        CXmlElement e("E");
        CXmlElement kids[3] = {CXmlElement("A"), CXmlElement("B"), CXmlElement("C")};
        for (auto& k : kids) e.AddChild(&k);
        EXPECT_EQ(e.RemoveChildren(c.start, c.count), c.result) << c.start << "," << c.count;
        EXPECT_EQ(e.GetChildCount(), c.left) << c.start << "," << c.count;
        e.RemoveAllChildren();
    }
    CXmlElement e("E");
    CXmlElement a("A"), b("B"), c("C");
    e.AddChild(&a);
    e.AddChild(&b);
    e.AddChild(&c);
    EXPECT_TRUE(e.RemoveChildren(0, 2));
    EXPECT_EQ(e.GetChild(0), &c);
    e.RemoveAllChildren();
}

TEST(XmlElementChildren, GetChildAndAddChild) {
    CXmlElement e("E");
    CXmlElement a("A"), b("B");
    // A null child is refused without using up a slot, as the index 0 of the next child shows.
    EXPECT_EQ(e.AddChild(nullptr), -1);
    EXPECT_EQ(e.AddChild(&a), 0);
    EXPECT_EQ(e.AddChild(&b), 1);
    EXPECT_EQ(b.GetParent(), &e);
    EXPECT_EQ(e.GetChild(1), &b);
    EXPECT_EQ(e.GetChild(2), nullptr);
    EXPECT_EQ(e.GetChild(-1), nullptr);
    e.RemoveAllChildren();
    EXPECT_EQ(e.GetChildCount(), 0);
}

TEST(XmlElementChildren, DeleteChildrenRecursiveDeletesTheSubtree) {
    CXmlElement root("R");
    CXmlElement* a = new CXmlElement("A");
    a->AddChild(new CXmlElement("A1"));
    a->AddChild(new CXmlElementInt("A2", 1));
    root.AddChild(a);
    root.AddChild(new CXmlElement("B"));
    // A1 and A2 can be reached only through A, so the recursive form has to delete them before A
    // itself goes.
    root.DeleteChildren(TRUE);  // LeakSanitizer checks that nothing is left
    EXPECT_EQ(root.GetChildCount(), 0);
}

TEST(XmlElementChildren, DestructorLeavesAddedChildrenAlone) {
    CXmlElement child("C");
    {
        CXmlElement* parent = new CXmlElement("P");
        parent->AddChild(&child);
        delete parent;  // must not delete the child living on this stack
    }
    EXPECT_EQ(child.GetName(), CString("C"));
}

TEST(XmlElementChildren, GenericChildrenOfADocumentDieWithTheirCreator) {
    // A text leaf that is a struct member gets generic children from a document's tags; the
    // struct never deletes through the tree, so the leaf owns them.
    {
        Inner s;
        CXmlAttributes none;
        s.OnStartElement("Inner", none);
        s.OnStartElement("B", none);
        s.OnStartElement("Nested", none);
        s.OnStartElement("Deeper", none);
        s.OnEndElement("Deeper");
        s.OnEndElement("Nested");
        s.OnEndElement("B");
        s.OnEndElement("Inner");
        // B is the open member, so Nested becomes its child and Deeper becomes a child of Nested.
        // That is why B counts one child and not two.
        EXPECT_EQ(s.m_b.GetChildCount(), 1);
    }  // LeakSanitizer: nothing leaks
}

TEST(XmlElementChildren, DeletingTheActiveChildForgetsIt) {
    CXmlElement root("R");
    CXmlAttributes none;
    root.OnStartElement("R", none);
    root.OnStartElement("Open", none);  // a truncated document leaves it active
    // Open never got its end tag, so the root would pass the next start tag to it. Deleting the
    // children must also clear that link, or Next would be handed to freed memory instead of
    // becoming a child of the root.
    root.DeleteChildren(TRUE);
    EXPECT_TRUE(root.OnStartElement("Next", none));  // no dangling active child
    EXPECT_EQ(root.GetChildCount(), 1);
    CXmlElement* next = root.GetChild(0);
    // Next is still open at this point. Removing it has to forget it just as deleting does, since
    // the caller frees it before the next event arrives.
    root.RemoveChildren(0, 1);  // the caller takes it over
    delete next;
    EXPECT_TRUE(root.OnStartElement("Again", none));
    root.DeleteChildren(TRUE);
}

TEST(XmlElementChildren, ChildArrayGrowthRule) {
    GrowthProbe g;
    CXmlElement child("C");
    std::vector<size_t> capacities;
    for (int i = 0; i < 60; ++i) {
        // The same child is added 60 times, as duplicates are accepted and only the number of
        // slots matters. The capacity is noted only when it changes.
        g.AddChild(&child);
        if (capacities.empty() || capacities.back() != g.Capacity()) capacities.push_back(g.Capacity());
    }
    // max(4, min(1024, size / 8)) slots at a time
    EXPECT_EQ(capacities, (std::vector<size_t>{4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63}));
    g.RemoveAllChildren();
}

// ---------------------------------------------------------------------------------------------
// Archive forms

std::vector<BYTE> Store(CXmlElement& e) {
    // An archive built without data stores and one built over bytes loads, so the same Serialize
    // call serves both helpers.
    CArchive ar;
    e.Serialize(ar);
    return ar.GetBuffer();
}
bool Load(CXmlElement& e, const std::vector<BYTE>& bytes) {
    try {
        CArchive ar(bytes.data(), bytes.size());
        e.Serialize(ar);
        // Bytes left over count as a failure too, so a form that reads less than was stored is
        // noticed. After a failed load the element may be partly filled, which is why the tests
        // load into a fresh one each time.
        return ar.IsAtEnd();
    } catch (const std::exception&) {
        return false;
    }
}

TEST(XmlElementArchive, LeafForms) {
    CXmlElementBool b("B", TRUE);
    CXmlElementInt i("I", -2);
    CXmlElementDouble d("D", 1.0);
    CXmlElementString s("N", "x");
    // Typed leaves store their value alone, low byte first, and no name. The text leaf stores its
    // name and then its value, each as the bytes FF FE FF, a length in characters and two bytes
    // per character. The time takes 16 bytes, the size of a SYSTEMTIME with its eight 16-bit
    // fields.
    EXPECT_EQ(Store(b), (std::vector<BYTE>{1, 0, 0, 0}));
    EXPECT_EQ(Store(i), (std::vector<BYTE>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Store(d), (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(Store(s), (std::vector<BYTE>{0xFF, 0xFE, 0xFF, 1, 'N', 0, 0xFF, 0xFE, 0xFF, 1, 'x', 0}));
    CXmlElementTime t("T", CSystemTime::GetDefaultTime());
    EXPECT_EQ(Store(t).size(), 16u);
}

TEST(XmlElementArchive, BaseElementKeepsNameAndValueLosesChildren) {
    CXmlElement original("Name");
    original.SetValue("Value <&>");
    CXmlElement child("C");
    original.AddChild(&child);
    const std::vector<BYTE> bytes = Store(original);
    CXmlElement copy("Name");
    ASSERT_TRUE(Load(copy, bytes));
    EXPECT_EQ(copy.GetName(), CString("Name"));
    EXPECT_EQ(copy.GetValue(), CString("Value <&>"));
    EXPECT_EQ(copy.GetChildCount(), 0);
    // An element without a name takes the one in the archive, which shows that the name is really
    // read and not just compared.
    CXmlElement other("");
    ASSERT_TRUE(Load(other, bytes));
    EXPECT_EQ(other.GetName(), CString("Name"));
    original.RemoveAllChildren();
}

TEST(XmlElementArchive, NameThatCannotBeATagIsRefused) {
    // A name from an archive would later be written as a tag, so it has to be a valid one. The
    // exception is a name equal to the element's own: it changes nothing, and each of these
    // elements can read back what it stored itself.
    for (const char* bad : {"a b", "<x>", "1abc", "p:q", ""}) {
        CXmlElement source(bad);
        const std::vector<BYTE> bytes = Store(source);
        CXmlElement target("Fine");
        EXPECT_FALSE(Load(target, bytes)) << bad;
        CXmlElement same(bad);  // its own name is taken back as it was built
        EXPECT_TRUE(Load(same, bytes)) << bad;
    }
}

TEST(XmlElementArchive, StructThroughVarClass) {
    Inner original;
    original.m_a.SetInt(42);
    original.m_b.SetValue("b&\"");
    // After the first four bytes come the members in order: 42 for A without a name, then the name
    // and the three-character value of B. The & and the quote are stored raw, because escaping
    // belongs to the XML text only.
    EXPECT_EQ(Store(original),
              (std::vector<BYTE>{1, 0, 0, 0, 42, 0, 0, 0, 0xFF, 0xFE, 0xFF, 1, 'B', 0, 0xFF, 0xFE, 0xFF, 3, 'b', 0, '&', 0, '"', 0}));
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(StoreVARClass(&original, &v));
    Inner copy;
    ASSERT_TRUE(RetrieveVARClass(&copy, &v));
    EXPECT_EQ(copy.m_a.GetInt(), 42);
    EXPECT_EQ(copy.m_b.GetValue(), CString("b&\""));
    VariantClear(&v);
}

TEST(XmlElementArchive, TruncatedStructArchiveFails) {
    Inner original;
    original.m_b.SetValue("text");
    const std::vector<BYTE> bytes = Store(original);
    // Every shorter length is tried, including none at all. The full archive has 26 bytes: four at
    // the start, four for A, six for the name of B and twelve for "text". Each cut must end in a
    // failed load, wherever it falls.
    for (size_t n = 0; n < bytes.size(); ++n) {
        Inner copy;
        EXPECT_FALSE(Load(copy, std::vector<BYTE>(bytes.begin(), bytes.begin() + n))) << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Text helpers

TEST(XmlText, Escaping) {
    // Text and attributes differ where a parser treats them differently. In text, > is escaped
    // because "]]>" is not allowed there. In attributes a quote would end the value, and a literal
    // TAB or LF would be read back as a blank, so they become references. Each byte of a sequence
    // that is not valid becomes its own U+FFFD, so the three surrogate bytes give three of them,
    // while the "(" after a broken start byte is kept.
    const struct {
        const char* in;
        const char* text;
        const char* attribute;
    } cases[] = {
        {"plain", "plain", "plain"},
        {"a&b", "a&amp;b", "a&amp;b"},
        {"<>", "&lt;&gt;", "&lt;>"},
        {"\"'", "\"'", "&quot;'"},
        {"]]>", "]]&gt;", "]]>"},
        {"t\tn\nr\r", "t\tn\nr&#13;", "t&#9;n&#10;r&#13;"},
        {"\x01x\x1f", "\xEF\xBF\xBDx\xEF\xBF\xBD", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xC3(", "\xEF\xBF\xBD(", "\xEF\xBF\xBD("},              // broken sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFE
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XmlEscapeText(c.in), CString(c.text)) << c.in;
        EXPECT_EQ(XmlEscapeAttribute(c.in), CString(c.attribute)) << c.in;
    }
    // The length is given because a plain C string would end at the zero byte. The expected
    // literal is split before "b", as b is a hex digit and would otherwise be read as part of the
    // \xBD escape.
    EXPECT_EQ(XmlEscapeText(CString("a\0b", 3)), CString("a\xEF\xBF\xBD" "b"));
}

TEST(XmlText, SafeNumericFormats) {
    // A format passes only with exactly one conversion that fits the argument type; "%%" does not
    // count as one. Length modifiers, "*" and positional arguments are refused since they would
    // change which arguments printf reads. Width and precision may have two digits at most: "%99d"
    // passes and "%100d" does not.
    const struct {
        const char* format;
        BOOL integer;
        BOOL real;
    } cases[] = {
        {"%i", TRUE, FALSE},     {"%d", TRUE, FALSE},      {"%u", TRUE, FALSE},     {"%x", TRUE, FALSE},
        {"%X", TRUE, FALSE},     {"%g", FALSE, TRUE},      {"%f", FALSE, TRUE},     {"%e", FALSE, TRUE},
        {"%E", FALSE, TRUE},     {"%G", FALSE, TRUE},      {"%.2f", FALSE, TRUE},   {"%-+ #010.3g", FALSE, TRUE},
        {"%05d", TRUE, FALSE},   {"T=%.1f C", FALSE, TRUE}, {"100%% %d", TRUE, FALSE}, {"%d%%", TRUE, FALSE},
        {"", FALSE, FALSE},      {"text", FALSE, FALSE},   {"%%", FALSE, FALSE},    {"%s", FALSE, FALSE},
        {"%n", FALSE, FALSE},    {"%p", FALSE, FALSE},     {"%c", FALSE, FALSE},    {"%ld", FALSE, FALSE},
        {"%lf", FALSE, FALSE},   {"%hd", FALSE, FALSE},    {"%*d", FALSE, FALSE},   {"%.*f", FALSE, FALSE},
        {"%d %d", FALSE, FALSE}, {"%f%g", FALSE, FALSE},   {"%", FALSE, FALSE},     {"%5", FALSE, FALSE},
        {"%100d", FALSE, FALSE}, {"%.100f", FALSE, FALSE}, {"%99d", TRUE, FALSE},   {"%1$d", FALSE, FALSE},
        {"%'d", FALSE, FALSE},   {"%a", FALSE, FALSE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSafeNumericFormat(c.format, TRUE), c.integer) << c.format;
        EXPECT_EQ(IsSafeNumericFormat(c.format, FALSE), c.real) << c.format;
    }
    // The part behind the zero byte counts as well: the string has five characters and is refused,
    // although printf would see only "%d".
    EXPECT_FALSE(IsSafeNumericFormat(CString("%d\0%s", 5), TRUE));
}

TEST(XmlText, Names) {
    for (const char* good : {"Config", "_x", "a-b.c1"})
        EXPECT_TRUE(IsXmlName(good)) << good;
    // Names are ASCII only: a name some parser versions reject (U+024E) must never be written.
    for (const char* bad : {"", "1a", "-a", "a b", "a:b", "a<", "\xC3", "\xC3\x97", "\xC3\xA9t\xC3\xA9",
                            "Product\xC9\x8Eumber"})
        EXPECT_FALSE(IsXmlName(bad)) << bad;
}

TEST(XmlText, WrittenDocumentsAreWellFormed) {
    // This class writes its attribute text as it is given, so the value must be escaped before it
    // is put between the quotes.
    AttrElement root("Root", CString("A=\"") + XmlEscapeAttribute("\"<&>\t\x02\xff") + "\"");
    root.AddChild(new CXmlElementString("S", "x]]>y<z>&\x01\xfe\xED\xA0\x80\r\n"));
    // NAN has no digits to print, yet the document around it must remain well formed.
    root.AddChild(new CXmlElementDouble("D", NAN));
    const std::string xml = WriteToString(root);
    EXPECT_TRUE(xmltest::XmllintAccepts(xml)) << xml;
    // A mismatched end tag proves that the checker can say no; without this, a checker that
    // accepts everything would let the line above pass.
    EXPECT_FALSE(xmltest::XmllintAccepts("<a><b></a>"));
}

}  // namespace xml_element_test
