// Arbitrary bytes as an XML document, loaded into a generic element root and into a struct
// element with one member of every leaf kind; whatever loads is written and archived again.
#include <cstddef>
#include <cstdint>

#include "common/ByteBuffer.h"
#include "platform/types/archive.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

class FuzzInner : public CXmlStructElement {
public:
    FuzzInner() : CXmlStructElement("Inner"), m_a("A", 0), m_b("B") {
        AddMember(&m_a);
        AddMember(&m_b);
    }
    CXmlElementInt m_a;
    CXmlElementString m_b;
};

class FuzzRecord : public CXmlStructElement {
public:
    FuzzRecord()
        : CXmlStructElement("Record"),
          m_count("Count", 0),
          m_flag("Flag", FALSE),
          m_level("Level", 0.0),
          m_label("Label"),
          m_time("Time") {
        AddMember(&m_count);
        AddMember(&m_flag);
        AddMember(&m_level);
        AddMember(&m_label);
        AddMember(&m_time);
        AddMember(&m_inner);
    }
    CString GetAttributes(BOOL) const override { return CString("ID=\"") + XmlEscapeAttribute(m_id) + "\""; }
    BOOL ParseAttribute(const CString& name, const CString& value) override {
        if (name == "ID") {
            m_id = value;
            return TRUE;
        }
        if (name == "Format") {
            m_level.SetFormat(value);
            return TRUE;
        }
        return FALSE;
    }
    CString m_id;
    CXmlElementInt m_count;
    CXmlElementBool m_flag;
    CXmlElementDouble m_level;
    CXmlElementString m_label;
    CXmlElementTime m_time;
    FuzzInner m_inner;
};

class FuzzRoot : public CXmlElement {
public:
    FuzzRoot() : CXmlElement("Root") {}
    ~FuzzRoot() override { DeleteChildren(TRUE); }
};

template <class T>
void Exercise(const uint8_t* data, size_t size) {
    T root;
    CXmlSaxHandler handler;
    handler.Parse(&root, data, size);
    // Whatever was built is written as a well-formed document that loads again.
    CByteBuffer out;
    root.Write(out, 0, 0);
    T again;
    if (!handler.Parse(&again, out.GetData(), static_cast<size_t>(out.GetLength()))) __builtin_trap();
    CByteBuffer more;
    root.Write(more, XML_WRITE_SHORT_ATTRIBUTES | XML_WRITE_STRUCTURE_ONLY, 1);
    CArchive ar;
    root.Serialize(ar);
    T loaded;
    try {
        CArchive in(ar.GetData(), ar.GetLength());
        loaded.Serialize(in);
    } catch (...) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Exercise<FuzzRoot>(data, size);
    Exercise<FuzzRecord>(data, size);
    // The same bytes as a text (UTF-8 whatever it declares).
    FuzzRecord record;
    CXmlSaxHandler handler;
    handler.Parse(&record, CString(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    return 0;
}
