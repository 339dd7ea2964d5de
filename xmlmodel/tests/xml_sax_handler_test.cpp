// Loading documents with CXmlSaxHandler over the real reader: dispatch, names and namespaces,
// character data runs, hostile and broken input, and write/parse round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/VarClass.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlSaxHandler.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using xmltest::ParseString;
using xmltest::WriteToString;
using xmltest::XmllintAccepts;

namespace xml_sax_handler_test {

// Registers its two leaves by address, so they live and die with the object and need no deletion.
// A comes before B because that is the order they take in the written document.
class Inner : public CXmlStructElement {
public:
    Inner() : CXmlStructElement("Inner"), m_a("A", 0), m_b("B") {
        AddMember(&m_a);
        AddMember(&m_b);
    }
    CXmlElementInt m_a;
    CXmlElementString m_b;
};

// A document root with two attributes and one member of every leaf kind.
class Record : public CXmlStructElement {
public:
    Record()
        : CXmlStructElement("Record"),
          m_count("Count", 0),
          m_flag("Flag", FALSE),
          m_level("Level", 0.0),
          m_label("Label"),
          m_time("Time", CSystemTime::GetDefaultTime()) {
        // The registration order is the order of the child elements in the written text. It has to
        // match kRecordDocument, or the byte-for-byte comparisons fail. The defaults given above
        // are what a member falls back to when a document leaves it out, for example Count 0.
        AddMember(&m_count);
        AddMember(&m_flag);
        AddMember(&m_level);
        AddMember(&m_label);
        AddMember(&m_time);
        AddMember(&m_inner);
    }
    // The text starts without a blank, while the Descr part brings its own separator. Values go in
    // as escaped arguments and not as part of the format, so a quote cannot end the attribute and
    // a text such as "%s %n %d" stays literal.
    CString GetAttributes(BOOL shortForm) const override {
        CString text;
        text.Format("ID=\"%s\"", XmlEscapeAttribute(m_id).GetString());
        if (!shortForm) text.AppendFormat(" Descr=\"%s\"", XmlEscapeAttribute(m_descr).GetString());
        return text;
    }
    // FALSE reports a name this class does not know. That does not fail the load: a Record with
    // the extra attributes ID2 and Unknown still parses.
    BOOL ParseAttribute(const CString& name, const CString& value) override {
        if (name == "ID") {
            m_id = value;
            return TRUE;
        }
        if (name == "Descr") {
            m_descr = value;
            return TRUE;
        }
        return FALSE;
    }
    // Both branches handle version, ID and Descr in the same order, and the base class follows
    // with the registered members. A field added to one branch must go into the other at the same
    // place, or every later read is shifted.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring())
            ar << static_cast<LONG>(1) << m_id << m_descr;
        else {
            LONG version = 0;
            ar >> version >> m_id >> m_descr;
        }
        CXmlStructElement::Serialize(ar);
    }

    // Plain strings that are not registered with AddMember, so GetAttributes, ParseAttribute and
    // Serialize have to carry them by hand.
    CString m_id, m_descr;
    CXmlElementInt m_count;
    CXmlElementBool m_flag;
    CXmlElementDouble m_level;
    CXmlElementString m_label;
    CXmlElementTime m_time;
    Inner m_inner;
};

// Records the attribute names it is offered.
class Recorder : public CXmlElement {
public:
    Recorder() : CXmlElement("R") {}
    // Frees the elements the parser created for child tags; unlike the members of Record they are
    // separate objects under this root.
    ~Recorder() override { DeleteChildren(TRUE); }
    BOOL ParseAttribute(const CString& name, const CString& value) override {
        seen.push_back(name.str() + "=" + value.str());
        return TRUE;
    }
    std::vector<std::string> seen;
};

// Keeps a copy of the attribute list of its start tag.
class AttributeKeeper : public CXmlElement {
public:
    AttributeKeeper() : CXmlElement("K") {}
    // Takes the list as a whole. The plain assignment is the operation under test, since the copy
    // has to outlive the list it came from.
    BOOL ParseAttributes(const CXmlAttributes& attributes) override {
        kept = attributes;
        return TRUE;
    }
    CXmlAttributes kept;
};

// Counts its character calls.
class TextCounter : public CXmlElement {
public:
    TextCounter() : CXmlElement("T") {}
    // Counts text that belongs to this element itself: the element must be open with no child
    // active. The base call still stores the value, so the test can check both the count and the
    // text.
    BOOL OnCharacters(const CString& text) override {
        if (m_bInside && m_pActiveChild == nullptr) ++calls;
        return CXmlElement::OnCharacters(text);
    }
    int calls = 0;
};

// A generic root that owns what the parser builds under it.
class GenericRoot : public CXmlElement {
public:
    explicit GenericRoot(const CString& name) : CXmlElement(name) {}
    ~GenericRoot() override { DeleteChildren(TRUE); }
};

// Laid out exactly as the writer does it: tabs, CR LF line ends, member order and a final line
// break. Several tests compare written output with these bytes, so a change in layout here needs
// the same change in the writer.
const char kRecordDocument[] =
    "<Record ID=\"r-1\" Descr=\"first\">\r\n"
    "\t<Count>12</Count>\r\n"
    "\t<Flag>true</Flag>\r\n"
    "\t<Level>-0.25</Level>\r\n"
    "\t<Label>deck</Label>\r\n"
    "\t<Time>2023-11-12T13:14:15.016Z</Time>\r\n"
    "\t<Inner>\r\n"
    "\t\t<A>7</A>\r\n"
    "\t\t<B>bee</B>\r\n"
    "\t</Inner>\r\n"
    "</Record>\r\n";


// ---------------------------------------------------------------------------------------------

TEST(XmlSaxHandler, LoadsAStructDocumentAndWritesItBackByteForByte) {
    Record r;
    ASSERT_TRUE(ParseString(r, kRecordDocument));
    EXPECT_EQ(r.m_id, CString("r-1"));
    EXPECT_EQ(r.m_descr, CString("first"));
    EXPECT_EQ(r.m_count.GetInt(), 12);
    EXPECT_TRUE(r.m_flag.GetBool());
    EXPECT_EQ(r.m_level.GetDouble(), -0.25);
    EXPECT_EQ(r.m_label.GetValue(), CString("deck"));
    EXPECT_EQ(r.m_time.GetValue(), CString("2023-11-12T13:14:15.016Z"));
    EXPECT_EQ(r.m_inner.m_a.GetInt(), 7);
    EXPECT_EQ(r.m_inner.m_b.GetValue(), CString("bee"));
    // The end tag must have closed the root, otherwise a later parse would start from a stale
    // state.
    EXPECT_FALSE(r.IsInside());
    EXPECT_EQ(WriteToString(r), kRecordDocument);
    // The start tag with ID alone is 17 characters, and CR, LF and tab make 20, so the comparison
    // also shows that nothing stands where Descr was.
    EXPECT_EQ(WriteToString(r, XML_WRITE_SHORT_ATTRIBUTES).substr(0, 20), "<Record ID=\"r-1\">\r\n\t");
}

TEST(XmlSaxHandler, ParseClearsTheRootFirstAndTheHandlerIsReusable) {
    Record r;
    CXmlSaxHandler handler;
    ASSERT_TRUE(handler.Parse(&r, CString(kRecordDocument)));
    // The second document names just Label, so the defaults checked below can only come from a
    // reset of what the first one loaded.
    ASSERT_TRUE(handler.Parse(&r, CString("<Record><Label>x</Label></Record>")));
    EXPECT_EQ(r.m_count.GetInt(), 0);
    EXPECT_FALSE(r.m_flag.GetBool());
    EXPECT_EQ(r.m_label.GetValue(), CString("x"));
    EXPECT_EQ(r.m_time.GetValue(), CString("2001-01-01T00:00:00.000Z"));
    EXPECT_EQ(r.m_id, CString("r-1"));  // attributes are the class's fields: Clear leaves them
    GenericRoot g("Root");
    ASSERT_TRUE(handler.Parse(&g, CString("<Root><a/><b/></Root>")));
    ASSERT_TRUE(handler.Parse(&g, CString("<Root><c/></Root>")));
    // Without the reset, a and b would still be there and the count would be 3.
    ASSERT_EQ(g.GetChildCount(), 1);
    EXPECT_EQ(g.GetChild(0)->GetName(), CString("c"));
}

TEST(XmlSaxHandler, GenericTreeAndItsWhitespace) {
    GenericRoot g("Root");
    ASSERT_TRUE(ParseString(g, "<Root>\r\n\t<First />\r\n\t<Second>text</Second>\r\n</Root>"));
    ASSERT_EQ(g.GetChildCount(), 2);
    EXPECT_EQ(g.GetChild(1)->GetValue(), CString("text"));
    EXPECT_EQ(g.GetChild(0)->GetParent(), &g);
    // The line break before the end tag is the root's last text run (line ends read as LF).
    EXPECT_EQ(g.GetValue(), CString("\n"));
    // The element's own value is written directly after the start tag, followed by the writer's
    // line break and the children. The line feed therefore moves from the end to the front, and
    // such a tree does not reproduce its input.
    EXPECT_EQ(WriteToString(g), "<Root>\n\r\n\t<First />\r\n\t<Second>text</Second>\r\n</Root>\r\n");
}

TEST(XmlSaxHandler, ResultTable) {
    const struct {
        // The name given to the root object. The document's root element has to match it by local
        // name for the parse to succeed.
        const char* root;
        std::string xml;
        BOOL result;
    } cases[] = {
        {"R", "<R/>", TRUE},
        {"R", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<R a=\"1\"><x><y/></x>t</R>\r\n", TRUE},
        {"R", "\xEF\xBB\xBF<R/>", TRUE},                                         // byte order mark
        {"R", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R>\xC3\xA9</R>", TRUE},  // text is UTF-8 whatever it says
        {"R", "<R><unknown>x</unknown></R>", TRUE},                               // unknown tags are skipped
        {"R", "", FALSE},
        {"R", "   ", FALSE},
        {"R", "<R>", FALSE},                                                      // truncated
        {"R", "<R><A></R>", FALSE},                                               // not well-formed
        {"R", "<R/><R/>", FALSE},
        {"R", "garbage \x01\x02\xff", FALSE},
        {"R", "<R>\xff\xfe</R>", FALSE},                                         // not UTF-8
        {"R", "<Other/>", FALSE},                                                 // a document of another kind
        {"R", "<p:R xmlns:p=\"urn:a\"/>", TRUE},                                  // local name matches
        {"R", "<p:R/>", FALSE},                                                   // unbound prefix
        {"R", "<R>&undefined;</R>", FALSE},
        {"R", "<!DOCTYPE R [<!ENTITY e \"ent\">]><R>&e;</R>", TRUE},
    };
    for (const auto& c : cases) {
        // A fresh root for each row, so no result depends on the row before it.
        GenericRoot g(c.root);
        EXPECT_EQ(ParseString(g, c.xml), c.result) << c.xml;
    }
    CXmlSaxHandler handler;
    EXPECT_FALSE(handler.Parse(nullptr, CString("<R/>")));
    GenericRoot g("R");
    // A null buffer with a length of 4 must be turned down before any byte is read.
    EXPECT_FALSE(handler.Parse(&g, nullptr, 4));
}

TEST(XmlSaxHandler, EntityExpansionBombIsRefused) {
    // Each entity holds ten references to the one before it, so a9 stands for 10^9 copies of a0
    // although the document itself stays under a kilobyte. The parse has to give up instead of
    // building that text.
    std::string xml = "<!DOCTYPE R [<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
    for (int i = 1; i < 10; ++i)
        xml += "<!ENTITY a" + std::to_string(i) + " \"" + [&] {
            // For i = 1 this gives "&a0;" ten times over.
            std::string refs;
            for (int k = 0; k < 10; ++k) refs += "&a" + std::to_string(i - 1) + ";";
            return refs;
        }() + "\">";
    xml += "]><R>&a9;</R>";
    GenericRoot g("R");
    EXPECT_FALSE(ParseString(g, xml));
}

TEST(XmlSaxHandler, DocumentTypesAreRefusedWhenAsked) {
    const char* const withDtd[] = {
        "<!DOCTYPE R><R/>",
        "<!DOCTYPE R [<!ENTITY e \"ent\">]><R>&e;</R>",
        "<?xml version=\"1.0\"?>\r\n<!DOCTYPE R SYSTEM \"file:///etc/passwd\"><R/>",
    };
    CXmlSaxHandler handler;
    // The setting stays with the handler from one Parse to the next until it is changed.
    handler.SetRefuseDocumentType(TRUE);
    for (const char* xml : withDtd) {
        GenericRoot g("R");
        EXPECT_FALSE(handler.Parse(&g, CString(xml))) << xml;
        // The refusal comes before any content reaches the root. Otherwise the second document
        // would leave "ent" here.
        EXPECT_EQ(g.GetValue(), CString("")) << xml;
    }
    GenericRoot g("R");
    EXPECT_TRUE(handler.Parse(&g, CString("<?xml version=\"1.0\"?><R>x</R>")));
    handler.SetRefuseDocumentType(FALSE);
    // The same text that was refused above now loads and its entity is expanded, which shows that
    // the switch was the cause.
    EXPECT_TRUE(handler.Parse(&g, CString(withDtd[1])));
    EXPECT_EQ(g.GetValue(), CString("ent"));
}

TEST(XmlSaxHandler, NamespacesAreNotPartOfNames) {
    Recorder r;
    ASSERT_TRUE(ParseString(r,
                            "<p:R xmlns:p=\"urn:one\" xmlns=\"urn:default\" xmlns:q=\"urn:two\" "
                            "p:First=\"1\" Second=\"2\" q:Third=\"a&amp;b\"><q:Child xmlns:z=\"urn:z\"/></p:R>"));
    // The three xmlns declarations are not offered as attributes, prefixes are dropped, and
    // references in values are already resolved: q:Third="a&amp;b" arrives as Third=a&b.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"First=1", "Second=2", "Third=a&b"}));
    ASSERT_EQ(r.GetChildCount(), 1);
    EXPECT_EQ(r.GetChild(0)->GetName(), CString("Child"));
}

TEST(XmlSaxHandler, ACopiedAttributeListOwnsItsTexts) {
    // The reader hands the attributes over where they lie in its buffers; a copy taken during the
    // start tag must still read right after the reader and its buffers are gone.
    AttributeKeeper k;
    {
        // The inner block ends the handler's life before the checks, and the source string is
        // overwritten as well. A copy that still pointed at either would not read back correctly.
        CXmlSaxHandler handler;
        std::string doc =
            "<K p:Long=\"" + std::string(300, 'v') + "\" xmlns:p=\"urn:p\" Short=\"s&amp;\" Empty=\"\"/>";
        ASSERT_TRUE(handler.Parse(&k, CString(doc)));
        doc.assign(doc.size(), 'x');
    }
    // Four attributes stand in the tag, but the xmlns:p declaration is not counted. It follows
    // p:Long, so the prefix is used before the place where it is bound.
    ASSERT_EQ(k.kept.GetLength(), 3);
    const struct {
        const char* name;
        std::string value;
    } expected[] = {{"Long", std::string(300, 'v')}, {"Short", "s&"}, {"Empty", ""}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(k.kept.GetLocalNameView(i), expected[i].name);
        EXPECT_EQ(k.kept.GetValueView(i), expected[i].value);
        EXPECT_EQ(k.kept.GetLocalName(i), CString(expected[i].name));
        EXPECT_EQ(k.kept.GetValue(i).str(), expected[i].value);
        // The views are followed by a terminating zero, which a string view does not promise by
        // itself. Callers may thus pass data() on as a C string.
        EXPECT_EQ(k.kept.GetValueView(i).data()[k.kept.GetValueView(i).size()], '\0');
    }
    // An index just past the end or below zero gives an empty text, not an access outside the
    // list.
    EXPECT_EQ(k.kept.GetLocalNameView(3), "");
    EXPECT_EQ(k.kept.GetValue(-1), CString());
}

// The overload that takes bytes and a length honours the encoding of the data, while the CString
// overload reads its text as UTF-8. In both encoded cases the single character E9 must come out as
// the UTF-8 pair C3 A9.
TEST(XmlSaxHandler, ByteInputTakesItsDeclaredEncoding) {
    GenericRoot g("R");
    CXmlSaxHandler handler;
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R>\xE9</R>";
    ASSERT_TRUE(handler.Parse(&g, latin1.data(), latin1.size()));
    EXPECT_EQ(g.GetValue(), CString("\xC3\xA9"));
    const char utf16[] = "\xFF\xFE<\0R\0>\0\xE9\0<\0/\0R\0>\0";
    // The array ends with an explicit zero, the high byte of the last '>', and then the literal's
    // own terminator. Subtracting 1 drops just the terminator: 2 bytes of byte order mark and 8
    // characters of 2 bytes make 18.
    ASSERT_TRUE(handler.Parse(&g, utf16, sizeof(utf16) - 1));
    EXPECT_EQ(g.GetValue(), CString("\xC3\xA9"));
    const std::string plain = "<R>x</R>";
    ASSERT_TRUE(handler.Parse(&g, plain.data(), plain.size()));
    EXPECT_EQ(g.GetValue(), CString("x"));
}

// ---------------------------------------------------------------------------------------------
// Character data

TEST(XmlSaxHandler, OneTextRunIsDeliveredWhole) {
    // References, CDATA sections, comments and processing instructions do not split a run; a child
    // element does. In the last row the literal CR LF is read as one LF, while the CR given as a
    // character reference is kept.
    const struct {
        const char* xml;
        const char* value;
    } cases[] = {
        {"<R>a&amp;b&#60;c&gt;</R>", "a&b<c>"},
        {"<R>one<![CDATA[ <two> ]]>three</R>", "one <two> three"},
        {"<R>x<!-- comment -->y<?pi data?>z</R>", "xyz"},
        {"<R>first<c/>second</R>", "second"},         // text after a closed child replaces
        {"<R>first<c/></R>", "first"},
        {"<R>line1\r\nline2&#13;</R>", "line1\nline2\r"},
    };
    for (const auto& c : cases) {
        GenericRoot g("R");
        ASSERT_TRUE(ParseString(g, c.xml)) << c.xml;
        EXPECT_EQ(g.GetValue(), CString(c.value)) << c.xml;
    }
    TextCounter t;
    ASSERT_TRUE(ParseString(t, "<T>a&amp;b&amp;c&amp;d</T>"));
    // The three references cut the text into seven pieces, yet the element must see one call with
    // the joined result.
    EXPECT_EQ(t.calls, 1);
    EXPECT_EQ(t.GetValue(), CString("a&b&c&d"));
}

TEST(XmlSaxHandler, TypedLeavesConvertTheJoinedText) {
    Record r;
    // Conversion has to wait for the whole run. Count is made of "1", "2" and the reference for
    // '3', giving 123, and Level joins "1.", "5" and "e1" into 1.5e1, which is 15. Converting
    // piece by piece would keep a fragment.
    ASSERT_TRUE(ParseString(r,
                            "<Record><Count>1<!-- -->2&#51;</Count><Flag>tr&#117;e</Flag>"
                            "<Level>1.<![CDATA[5]]>e1</Level>"
                            "<Time>2024-01-02T03:04&#58;05.678Z</Time></Record>"));
    EXPECT_EQ(r.m_count.GetInt(), 123);
    EXPECT_TRUE(r.m_flag.GetBool());
    EXPECT_EQ(r.m_level.GetDouble(), 15.0);
    EXPECT_EQ(r.m_time.GetValue(), CString("2024-01-02T03:04:05.678Z"));
}

TEST(XmlSaxHandler, LongTextAcrossReaderBuffers) {
    std::string text;
    // Makes 160000 bytes of input for 80000 characters of value, with a reference in every group,
    // so pieces must be joined correctly over a long stretch.
    for (int i = 0; i < 20000; ++i) text += "abc&amp;";
    GenericRoot g("R");
    ASSERT_TRUE(ParseString(g, "<R>" + text + "</R>"));
    std::string expected;
    for (int i = 0; i < 20000; ++i) expected += "abc&";
    EXPECT_EQ(g.GetValue().str(), expected);
}

// ---------------------------------------------------------------------------------------------
// Hostile and broken input

TEST(XmlSaxHandler, NestingDepthIsBounded) {
    // The outermost R is the root itself and counts as level one, so nested(XML_MAX_PARSE_DEPTH)
    // is the deepest document that loads.
    auto nested = [](int depth) {
        std::string xml;
        for (int i = 0; i < depth; ++i) xml += "<R>";
        for (int i = 0; i < depth; ++i) xml += "</R>";
        return xml;
    };
    GenericRoot ok("R");
    EXPECT_TRUE(ParseString(ok, nested(XML_MAX_PARSE_DEPTH)));
    GenericRoot deep("R");
    EXPECT_FALSE(ParseString(deep, nested(XML_MAX_PARSE_DEPTH + 1)));
    GenericRoot veryDeep("R");
    EXPECT_FALSE(ParseString(veryDeep, nested(200000)));
    Record r;
    // The limit also holds for tags a Record has no member for.
    EXPECT_FALSE(ParseString(r, "<Record>" + nested(100000) + "</Record>"));
}

TEST(XmlSaxHandler, EveryTruncationFailsAndLeavesAUsableTree) {
    const std::string doc = kRecordDocument;
    const size_t end = doc.rfind("</Record>");
    // The last length tried stops just before the root's end tag, so even the longest prefix is
    // incomplete. Length 0 covers empty input.
    for (size_t n = 0; n <= end; ++n) {
        Record r;
        EXPECT_FALSE(ParseString(r, doc.substr(0, n))) << n;
        WriteToString(r);  // still writable
        // The generic root repeats the check with children created during the parse, which its
        // destructor then has to free from a half-built tree.
        GenericRoot g("Record");
        EXPECT_FALSE(ParseString(g, doc.substr(0, n))) << n;
        WriteToString(g);
    }
}

TEST(XmlSaxHandler, WrongShapesNeverBreakTheModel) {
    // These documents are well-formed but do not fit the model. Each must load without failing,
    // and what is written afterwards must still be well-formed.
    const char* documents[] = {
        "<Record><Count><Flag>true</Flag>5</Count></Record>",           // tags inside a leaf
        "<Record><Inner><Inner><A>1</A></Inner></Inner></Record>",      // nested copy of a member
        "<Record><Record><Count>3</Count></Record><Label>x</Label></Record>",
        "<Record ID=\"a\" ID2=\"b\" Unknown=\"c\"><Count x=\"1\">9</Count></Record>",
        "<Record><Count>not a number</Count><Level>1e999999</Level><Time>garbage</Time></Record>",
    };
    for (const char* xml : documents) {
        Record r;
        EXPECT_TRUE(ParseString(r, xml)) << xml;
        EXPECT_TRUE(XmllintAccepts(WriteToString(r))) << xml;
    }
    Record r;
    ASSERT_TRUE(ParseString(r, documents[0]));
    // The text after the closed Flag child becomes the leaf's value and is converted to 5.
    EXPECT_EQ(r.m_count.GetInt(), 5);
    EXPECT_EQ(r.m_count.GetChildCount(), 1);  // a generic child, freed with the leaf
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST(XmlSaxHandler, EscapedTextsSurviveWriteAndParse) {
    // An XML reader turns a literal CR LF into LF, and literal tabs and line breaks in attributes
    // into blanks. These texts survive only if the writer puts such characters out as references
    // where needed.
    const char* texts[] = {
        "a & b", "<tag>", "x > y", "say \"hi\"", "it's", "]]>", "tab\there", "lines\r\nand\nmore\r",
        "  padded  ", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "&amp; literal", "%s %n %d",
    };
    for (const char* text : texts) {
        Record r;
        r.m_id = text;
        // The added "2" keeps Descr different from ID, so swapped attributes would be noticed.
        r.m_descr = CString(text) + "2";
        r.m_label.SetValue(text);
        r.m_inner.m_b.SetValue(text);
        const std::string xml = WriteToString(r);
        EXPECT_TRUE(XmllintAccepts(xml)) << xml;
        Record back;
        ASSERT_TRUE(ParseString(back, xml)) << xml;
        EXPECT_EQ(back.m_id, CString(text));
        EXPECT_EQ(back.m_descr, CString(text) + "2");
        EXPECT_EQ(back.m_label.GetValue(), CString(text));
        EXPECT_EQ(back.m_inner.m_b.GetValue(), CString(text));
        // Writing the reloaded object must give the same bytes, so repeated load and save cycles
        // do not change the document.
        EXPECT_EQ(WriteToString(back), xml);
    }
}

TEST(XmlSaxHandler, TextsXmlCannotCarryStillGiveAWellFormedDocument) {
    Record r;
    // The explicit length of 7 keeps the zero byte and what follows it; a plain C string would end
    // there.
    r.m_id = CString("\x01\x02\xff\0end", 7);
    // Twelve bytes that XML cannot carry as they are: an escape control character, a lead byte
    // without its continuation, an encoded surrogate and U+FFFF.
    r.m_label.SetValue(CString("\x1b[0m\xc3\x28\xed\xa0\x80\xef\xbf\xbf", 12));
    const std::string xml = WriteToString(r);
    EXPECT_TRUE(XmllintAccepts(xml)) << xml;
    Record back;
    ASSERT_TRUE(ParseString(back, xml));
    // Each of the four unusable bytes becomes one U+FFFD, and "end" is kept. The literal is split
    // because the 'e' would otherwise be read as another hex digit of \xBD.
    EXPECT_EQ(back.m_id, CString("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "end"));
}

TEST(XmlSaxHandler, ParsedStructSurvivesTheArchive) {
    Record r;
    ASSERT_TRUE(ParseString(r, kRecordDocument));
    VARIANT v;
    // The variant has to be initialised before it is first filled.
    VariantInit(&v);
    ASSERT_TRUE(StoreVARClass(&r, &v));
    Record copy;
    ASSERT_TRUE(RetrieveVARClass(&copy, &v));
    // Cleared before the comparison, so the copy must hold its own data. The written text covers
    // the attributes as well as the members.
    VariantClear(&v);
    EXPECT_EQ(WriteToString(copy), kRecordDocument);
}

}  // namespace xml_sax_handler_test
