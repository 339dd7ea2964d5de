// The reader hands each event straight to the element that takes it (the innermost active element
// for start tags and text, its parent for end tags) and gives an end tag the name its start tag
// left. These tests load the same documents a second time by handing expat's events to the root
// one by one, each passing down the whole element chain, and check that both trees are the same:
// configuration documents with refused, unknown and duplicate tags at every level, generic trees,
// namespace prefixes, and tags whose names change from sibling to sibling.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/types/archive.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlSaxHandler.h"
#include "xmlmodel/tests/XmlTestUtil.h"

using xmltest::WriteToString;

namespace xml_dispatch_test {

// The reference reader: every event enters at the root, with the local names expat reports and
// the character data between two tags joined into one run, as the model's reader delivers them.
class ChainReader {
public:
    explicit ChainReader(CXmlElement* root) : m_root(root) {}

    // TRUE when expat took the whole text.
    bool Parse(const std::string& xml) {
        m_root->Clear();
        XML_Parser parser = XML_ParserCreateNS("UTF-8", '\n');
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, Start, End);
        XML_SetCharacterDataHandler(parser, Text);
        const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        return ok;
    }

private:
    static std::string Local(const XML_Char* name) {
        const char* separator = std::strrchr(name, '\n');
        return separator != nullptr ? std::string(separator + 1) : std::string(name);
    }
    void Flush() {
        if (m_text.empty()) return;
        m_root->OnCharacters(CString(m_text));
        m_text.clear();
    }
    static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** atts) {
        auto* reader = static_cast<ChainReader*>(data);
        reader->Flush();
        CXmlAttributes attributes;
        for (int i = 0; atts[i] != nullptr; i += 2) {
            const std::string local = Local(atts[i]);
            attributes.Add(local.c_str(), static_cast<int>(local.size()), atts[i + 1],
                           static_cast<int>(std::strlen(atts[i + 1])));
        }
        reader->m_root->OnStartElement(CString(Local(name)), attributes);
    }
    static void XMLCALL End(void* data, const XML_Char* name) {
        auto* reader = static_cast<ChainReader*>(data);
        reader->Flush();
        reader->m_root->OnEndElement(CString(Local(name)));
    }
    static void XMLCALL Text(void* data, const XML_Char* text, int length) {
        static_cast<ChainReader*>(data)->m_text.append(text, static_cast<size_t>(length));
    }

    CXmlElement* m_root;
    std::string m_text;
};

std::vector<BYTE> Archived(CXmlElement& element) {
    CArchive ar;
    element.Serialize(ar);
    return ar.Detach();
}

const char* const kTime = "Time=\"2024-05-06T07:08:09.010Z\"";

// Configuration documents: well-formed text whose tags the model takes, refuses or skips.
std::string ConfigDocument(const std::string& body) {
    return std::string("<Config ID=\"T\" ") + kTime + " xmlns=\"http://www.kelpstream.org/RTConfigSchema\">\r\n" +
           body + "\r\n</Config>";
}

const std::string kNode =
    "<NodeConfig ID=\"N1\" Descr=\"node\" ProdName=\"P\" ProdNo=\"1\" SerialNo=\"2\" ProtocolVer=\"4\" "
    "ConfigVer=\"3\" IsSensor=\"true\">\r\n"
    "\t<ConfigCategory ID=\"0\" Descr=\"Factory Maintenance\">\r\n"
    "\t\t<PropertyCategory ID=\"0\" Descr=\"Single\">\r\n"
    "\t\t\t<Property ID=\"0\" Descr=\"Interval\" Type=\"VT_I4\" Unit=\"s\" Access=\"R1W2\">60</Property>\r\n"
    "\t\t\t<Property ID=\"1\" Descr=\"Name\" Type=\"VT_BSTR\" Access=\"R1W2\">Wind speed &amp; direction</Property>\r\n"
    "\t\t\t<Property ID=\"2\" Descr=\"Empty\" Type=\"VT_BSTR\" Access=\"R1W2\" />\r\n"
    "\t\t\t<Property ID=\"3\" Descr=\"Scale\" Type=\"VT_R8\" Format=\"%.3f\" Access=\"R1W2\">2.500</Property>\r\n"
    "\t\t</PropertyCategory>\r\n"
    "\t\t<PropertyCategory ID=\"1\" Descr=\"Multi\" MultiInstance=\"true\">\r\n"
    "\t\t\t<InstanceCount Min=\"1\" Max=\"8\" Access=\"R1W2\">2</InstanceCount>\r\n"
    "\t\t\t<Property ID=\"0\" Descr=\"Level\" Type=\"VT_I4\" Access=\"R1W2\">"
    "<Instance Index=\"0\">1</Instance><Instance Index=\"1\">2</Instance></Property>\r\n"
    "\t\t\t<Property ID=\"1\" Descr=\"Label\" Type=\"VT_BSTR\" Access=\"R1W2\">"
    "<Instance Index=\"1\" /><Instance Index=\"0\">text</Instance></Property>\r\n"
    "\t\t</PropertyCategory>\r\n"
    "\t</ConfigCategory>\r\n"
    "</NodeConfig>";

struct Case {
    const char* what;
    std::function<std::unique_ptr<CXmlElement>()> make;
    std::string xml;
};

std::unique_ptr<CXmlElement> MakeConfig() { return std::make_unique<CXmlConfig>(); }
std::unique_ptr<CXmlElement> MakeGeneric() { return std::make_unique<CXmlElement>("Root"); }

std::vector<Case> Cases() {
    return {
        {"a plain configuration", MakeConfig, ConfigDocument(kNode)},
        {"a node, a category and a property whose IDs are taken (read, then dropped)", MakeConfig,
         ConfigDocument(kNode + "\r\n" + kNode +
                        "\r\n<NodeConfig ID=\"N2\"><ConfigCategory ID=\"4\"><PropertyCategory ID=\"0\">"
                        "<Property ID=\"5\" Type=\"VT_I4\">1</Property>"
                        "<Property ID=\"5\" Type=\"VT_I4\">2<Instance Index=\"0\">3</Instance></Property>"
                        "<Property ID=\"6\" Type=\"VT_I4\">4</Property></PropertyCategory>"
                        "<PropertyCategory ID=\"0\"><Property ID=\"7\" Type=\"VT_I4\">9</Property></PropertyCategory>"
                        "</ConfigCategory><ConfigCategory ID=\"4\">x</ConfigCategory></NodeConfig>")},
        {"unknown tags with text and subtrees at every level", MakeConfig,
         ConfigDocument("<Stray>a<NodeConfig ID=\"hidden\" />b</Stray>text of the root\r\n"
                        "<NodeConfig ID=\"N3\">node text<Unknown ID=\"1\"><ConfigCategory ID=\"1\" /></Unknown>"
                        "<ConfigCategory ID=\"2\">category text<Extra><PropertyCategory ID=\"3\" /></Extra>"
                        "<PropertyCategory ID=\"4\" MultiInstance=\"true\"><InstanceCount>3<Bogus>7</Bogus></InstanceCount>"
                        "<Other>o</Other>"
                        "<Property ID=\"1\" Type=\"VT_I4\"><Instance Index=\"2\">22<Deep><Deeper>d</Deeper></Deep>"
                        "</Instance><Instance Index=\"9\">99</Instance>after<Instance Index=\"0\">0</Instance></Property>"
                        "<Property ID=\"2\" Type=\"VT_BSTR\"><Unknown>u</Unknown>tail</Property>"
                        "</PropertyCategory>last</ConfigCategory>\r\n</NodeConfig>")},
        {"a single-instance property with tags inside its value", MakeConfig,
         ConfigDocument("<NodeConfig ID=\"N4\"><ConfigCategory ID=\"0\"><PropertyCategory ID=\"0\">"
                        "<Property ID=\"0\" Type=\"VT_R8\"><Extra ID=\"9\"><Deeper>t</Deeper></Extra>2.5</Property>"
                        "<Property ID=\"1\" Type=\"VT_BSTR\">a<Instance Index=\"0\">b</Instance>c</Property>"
                        "</PropertyCategory></ConfigCategory></NodeConfig>")},
        {"namespace prefixes on tags and attributes", MakeConfig,
         std::string("<c:Config xmlns:c=\"http://www.kelpstream.org/RTConfigSchema\" xmlns:o=\"urn:other\" ID=\"P\" ") +
             kTime +
             "><c:NodeConfig ID=\"N5\" o:Descr=\"prefixed\"><o:ConfigCategory ID=\"0\"><c:PropertyCategory ID=\"1\" />"
             "</o:ConfigCategory><ConfigCategory ID=\"1\" xmlns=\"urn:third\"><PropertyCategory ID=\"0\">"
             "<Property ID=\"0\" Type=\"VT_I4\">5</Property></PropertyCategory></ConfigCategory>"
             "</c:NodeConfig></c:Config>"},
        {"a document of another kind", MakeConfig,
         "<Other><NodeConfig ID=\"N6\"><ConfigCategory ID=\"0\" /></NodeConfig></Other>"},
        {"a generic tree whose sibling names change at every depth", MakeGeneric,
         "<Root>r1<A><X>x</X><Y>y<Z /></Y></A>\r\n<B><Y /><X><AVeryLongElementNameBeyondShortStrings>l"
         "</AVeryLongElementNameBeyondShortStrings><Ab>1</Ab><Cd>2</Cd><Ab>3</Ab></X></B>r2</Root>"},
        {"a generic tree with prefixed names", MakeGeneric,
         "<p:Root xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><q:A q:at=\"1\"><p:A>in</p:A></q:A><A>plain</A></p:Root>"},
    };
}

// A document that is not a configuration leaves a configuration root as cleared, stamped with the
// moment of clearing; two roots cleared a millisecond apart differ only there, so such roots get one
// fixed time before they are compared.
void PinClearedTime(CXmlElement* element, BOOL parsed) {
    auto* config = dynamic_cast<CXmlConfig*>(element);
    if (config == nullptr || parsed) return;
    config->SetTime(CSystemTime::GetDefaultTime());
}

TEST(XmlDispatch, TreesEqualThoseOfEventsPassedDownTheChain) {
    platform::ScopedDeviceFolder folder{"kelp-xml-dispatch"};
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CXmlElement> direct = c.make();
        std::unique_ptr<CXmlElement> chained = c.make();
        CXmlSaxHandler handler;
        const BOOL parsed = handler.Parse(direct.get(), CString(c.xml));
        ASSERT_TRUE(ChainReader(chained.get()).Parse(c.xml));
        EXPECT_EQ(parsed, std::string(c.what) != "a document of another kind" ? TRUE : FALSE);
        PinClearedTime(direct.get(), parsed);
        PinClearedTime(chained.get(), parsed);
        const int flags = XmlFlagsWithAccessLevel(0, 15);
        const std::string written = WriteToString(*direct, flags);
        EXPECT_EQ(written, WriteToString(*chained, flags));
        EXPECT_EQ(Archived(*direct), Archived(*chained));
        EXPECT_EQ(direct->GetChildCount(), chained->GetChildCount());
        EXPECT_FALSE(direct->IsInside());
        EXPECT_FALSE(chained->IsInside());
        // The handler is reused: a second parse into the same root gives the same tree again.
        ASSERT_EQ(handler.Parse(direct.get(), CString(c.xml)), parsed);
        PinClearedTime(direct.get(), parsed);
        EXPECT_EQ(WriteToString(*direct, flags), written);
    }
}

// Every configuration element closes at its own end tag: after a parse no element of the tree is
// still open, and each one's children are where their IDs say.
TEST(XmlDispatch, EveryConfigurationElementClosesAtItsOwnEndTag) {
    platform::ScopedDeviceFolder folder{"kelp-xml-dispatch"};
    CXmlConfig config;
    CXmlSaxHandler handler;
    ASSERT_TRUE(handler.Parse(&config, CString(ConfigDocument(kNode))));
    std::function<void(const CXmlElement*)> check = [&](const CXmlElement* element) {
        EXPECT_FALSE(element->IsInside()) << element->GetName().GetString();
        for (int i = 0; i < element->GetChildCount(); ++i) check(element->GetChild(i));
    };
    check(&config);
    CXmlNodeConfig* node = config.GetNodeConfig("N1");
    ASSERT_NE(node, nullptr);
    CXmlProperty* label = node->GetPropertyByIDs(0, 1, 1);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetInstanceCount(), 2);
    EXPECT_EQ(label->GetValueText(0, FALSE), CString("text"));
    EXPECT_EQ(label->GetValueText(1, FALSE), CString(""));
    CXmlProperty* name = node->GetPropertyByIDs(0, 0, 1);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetValueText(0, FALSE), CString("Wind speed & direction"));
}

// An element that sees every event the reader gives it, also those it passes on to an open child:
// it does not say that it only passes events on, so the reader must not step over it.
class Watcher : public CXmlElement {
public:
    explicit Watcher(const CString& name) : CXmlElement(name) {}
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override {
        ++starts;
        return CXmlElement::OnStartElement(name, attributes);
    }
    BOOL OnEndElement(const CString& name) override {
        ++ends;
        return CXmlElement::OnEndElement(name);
    }
    BOOL OnCharacters(const CString& text) override {
        ++texts;
        return CXmlElement::OnCharacters(text);
    }
    int starts = 0;
    int ends = 0;
    int texts = 0;
};

TEST(XmlDispatch, AnElementThatWatchesItsChildrensEventsSeesThemAll) {
    Watcher root("Root");
    CXmlSaxHandler handler;
    ASSERT_TRUE(handler.Parse(&root, CString("<Root>a<A>b<B>c<C>d</C>e</B>f</A>g<A2 /></Root>")));
    EXPECT_EQ(root.starts, 5);
    EXPECT_EQ(root.ends, 5);
    EXPECT_EQ(root.texts, 7);
    EXPECT_EQ(WriteToString(root), "<Root>g\r\n\t<A>f\r\n\t\t<B>e\r\n\t\t\t<C>d</C>\r\n\t\t</B>\r\n\t</A>\r\n\t<A2 />\r\n</Root>\r\n");
}

}  // namespace xml_dispatch_test
