// Loading and writing a 1 MB configuration-shaped document with the element model, against the
// reader's own speed (expat with no-op callbacks). The model should load at 40 % or more of it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ExpatBaseline.h"
#include "common/ByteBuffer.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

// A configuration-shaped document: nodes > categories > property categories > properties with
// attributes and a value, indented as the writer indents.
const std::string& Document() {
    // Built once, on the first call, and then shared, so the benchmarks work on identical bytes.
    // They fetch it before their timed loops, which keeps the building out of the measurements.
    static const std::string doc = [] {
        std::string xml =
            "<Config ID=\"cfg\" Time=\"2024-01-02T03:04:05.678Z\" xmlns=\"http://example.invalid/RTConfigSchema\">\r\n";
        int id = 0;
        // The size is tested only between nodes, so the last node is always completed and the text
        // ends somewhat above 1,000,000 bytes. Each node contributes 4 * 3 * 6 = 72 properties.
        while (xml.size() < 1000000) {
            xml += "\t<NodeConfig ID=\"NODE-" + std::to_string(id) +
                   "\" Descr=\"Sensor node\" ProdName=\"Probe\" ProdNo=\"4017\" SerialNo=\"1234\" ProtocolVer=\"4\" "
                   "ConfigVer=\"3\" IsSensor=\"true\">\r\n";
            for (int c = 0; c < 4; ++c) {
                xml += "\t\t<ConfigCategory ID=\"" + std::to_string(c) + "\" Descr=\"Category\">\r\n";
                for (int p = 0; p < 3; ++p) {
                    xml += "\t\t\t<PropertyCategory ID=\"" + std::to_string(p) + "\" Descr=\"Settings\">\r\n";
                    for (int q = 0; q < 6; ++q) {
                        xml += "\t\t\t\t<Property ID=\"" + std::to_string(q) +
                               "\" Descr=\"Sampling interval of the sensor\" Type=\"VT_R4\" Format=\"%.2f\" "
                               "Unit=\"s\" Max=\"3600\" Min=\"0\" Access=\"R1W2\">12.50</Property>\r\n";
                    }
                    xml += "\t\t\t</PropertyCategory>\r\n";
                }
                xml += "\t\t</ConfigCategory>\r\n";
            }
            xml += "\t</NodeConfig>\r\n";
            ++id;
        }
        xml += "</Config>\r\n";
        return xml;
    }();
    return doc;
}

// ----- typed tree in the configuration's shape -----------------------------------------------

class Property : public CXmlElement {
public:
    Property() : CXmlElement("Property") {}
    // Converts only the ID to a number; the limits stay text. A name outside these eight gives
    // FALSE, unlike in List, which accepts any name.
    BOOL ParseAttribute(const CString& name, const CString& value) override {
        if (name == "ID") m_id = XmlTextToInt(value);
        else if (name == "Descr") m_descr = value;
        else if (name == "Type") m_type = value;
        else if (name == "Format") m_format = value;
        else if (name == "Unit") m_unit = value;
        else if (name == "Max") m_max = value;
        else if (name == "Min") m_min = value;
        else if (name == "Access") m_access = value;
        else return FALSE;
        return TRUE;
    }
    BOOL OnCharacters(const CString& text) override {
        // Text is taken as this property's value only while the element is open and no child is
        // active; otherwise the base class deals with it. The document's "12.50" becomes 12.5.
        if (!m_bInside || m_pActiveChild != nullptr) return CXmlElement::OnCharacters(text);
        m_value = XmlTextToDouble(text);
        return TRUE;
    }
    LONG m_id = 0;
    double m_value = 0;
    CString m_descr, m_type, m_format, m_unit, m_max, m_min, m_access;
};

// A list element whose children are all created for one tag.
template <class Child>
class List : public CXmlElement {
public:
    List(const char* name, const char* childTag) : CXmlElement(name), m_childTag(childTag) {}
    // Children are created with new in OnStartElement and released here. Each nested list does the
    // same for its own children, so destroying the root takes down the tree level by level.
    ~List() override { DeleteChildren(TRUE); }
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override {
        // The base class handles two cases: this element's own start tag, when it is not yet
        // inside, and tags that arrive while a child is active. Only a direct child's tag goes on
        // to the code below.
        if (!m_bInside || m_pActiveChild != nullptr) return CXmlElement::OnStartElement(name, attributes);
        // A tag other than the expected one is refused before anything is allocated.
        if (name != m_childTag) return FALSE;
        Child* child = new Child();
        // Marking the child as active sends later events down to it through the base class. A
        // Property tag thus passes Config, NodeConfig and ConfigCategory before PropertyCategory
        // creates the object.
        m_pActiveChild = child;
        AddChild(child);
        // The child receives its own start tag too, so that it can open itself and read its
        // attributes.
        return child->OnStartElement(name, attributes);
    }
    BOOL ParseAttribute(const CString& name, const CString& value) override {
        if (name == "ID") m_id = value;
        else if (name == "Descr") m_descr = value;
        // Attributes other than ID and Descr, such as ProdName or IsSensor, are accepted as well,
        // but their values are dropped.
        return TRUE;
    }
    CString m_childTag, m_id, m_descr;
};

// The template argument fixes the type created for a child and the second string the tag that
// creates it. Both must agree with the nesting written by Document(), or the child's tag is
// refused.
class PropertyCategory : public List<Property> {
public:
    PropertyCategory() : List("PropertyCategory", "Property") {}
};
class ConfigCategory : public List<PropertyCategory> {
public:
    ConfigCategory() : List("ConfigCategory", "PropertyCategory") {}
};
class NodeConfig : public List<ConfigCategory> {
public:
    NodeConfig() : List("NodeConfig", "ConfigCategory") {}
};
class Config : public List<NodeConfig> {
public:
    Config() : List("Config", "NodeConfig") {}
};

// Overrides no parsing method, so nested elements and attributes are left to CXmlElement itself.
// The tag is the same as Config's, which lets both roots read the same document.
class GenericRoot : public CXmlElement {
public:
    GenericRoot() : CXmlElement("Config") {}
    ~GenericRoot() override { DeleteChildren(TRUE); }
};

// ----- benchmarks -----------------------------------------------------------------------------

void BM_ExpatRaw(benchmark::State& state) { expat_baseline::ParseRaw(state, Document()); }
BENCHMARK(BM_ExpatRaw)->Unit(benchmark::kMillisecond);

void BM_ParseTypedTree(benchmark::State& state) {
    // The conversion to CString happens once, outside the timed loop.
    const CString doc(Document());
    CXmlSaxHandler handler;
    for (auto _ : state) {
        // The root lives for one iteration, so the measured time covers building the typed tree
        // and destroying it.
        Config root;
        if (!handler.Parse(&root, doc)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root.GetChildCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.GetLength());
}
BENCHMARK(BM_ParseTypedTree)->Unit(benchmark::kMillisecond);

void BM_ParseGenericTree(benchmark::State& state) {
    const CString doc(Document());
    CXmlSaxHandler handler;
    for (auto _ : state) {
        // A fresh root per iteration, so destruction is timed here too and the result compares
        // directly with the typed tree's.
        GenericRoot root;
        if (!handler.Parse(&root, doc)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root.GetChildCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * doc.GetLength());
}
BENCHMARK(BM_ParseGenericTree)->Unit(benchmark::kMillisecond);

void BM_WriteGenericTree(benchmark::State& state) {
    GenericRoot root;
    CXmlSaxHandler handler;
    // Parsed once before the loop, so only the writing is timed.
    handler.Parse(&root, CString(Document()));
    CByteBuffer out;
    for (auto _ : state) {
        // Emptied before each write so that the output of successive passes does not add up.
        out.Free(FALSE);
        root.Write(out, 0, 0);
        benchmark::DoNotOptimize(out.GetLength());
    }
    // Counts the bytes written, taken from the last pass, rather than the length of the parsed
    // text, which may be formatted differently.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * out.GetLength());
}
BENCHMARK(BM_WriteGenericTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
