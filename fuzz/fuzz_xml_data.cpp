// Arbitrary bytes as the data, sensor-information and version documents: parsed into every root
// that reads documents, and loaded as an archive into every root of these documents. Whatever
// loads is written under the writer flags (the text must be well-formed XML) and archived again
// (the archive must load again).
#include <cstddef>
#include <cstdint>
#include <exception>

#include <expat.h>

#include "common/ByteBuffer.h"
#include "platform/types/archive.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlSaxHandler.h"
#include "xmlmodel/XmlSensorInformation.h"
#include "xmlmodel/XmlVersion.h"

namespace {

const int kFlagSets[] = {
    0,
    XML_WRITE_STRUCTURE_ONLY | XML_WRITE_NO_CELLS,
    XML_WRITE_SHORT_ATTRIBUTES | XML_WRITE_OMIT_ZERO_STATUS | XML_WRITE_OMIT_FORWARD_DISABLED,
    XML_WRITE_STRUCTURE_ONLY | XML_WRITE_OMIT_DISABLED,
};

// TRUE when the reader stopped inside a tag name holding non-ASCII characters. Element names taken
// from archives are checked against the names of XML 1.0 (fifth edition), which allows more
// characters than the name tables of the reader; such a document is well-formed nonetheless.
bool StoppedInNonAsciiName(const CByteBuffer& out, long position) {
    const BYTE* text = out.GetData();
    if (position < 0 || position >= out.GetLength()) return false;
    bool nonAscii = false;
    for (long i = position; i >= 0; --i) {
        const BYTE c = text[i];
        if (c == '<') return nonAscii;
        if (c >= 0x80) nonAscii = true;
        else if (c == ' ' || c == '>' || c == '"' || c == '\r' || c == '\n' || c == '\t') return false;
    }
    return false;
}

// Every written text must be a well-formed document (checked with the reader itself, without the
// nesting limit of the SAX handler).
void WriteChecked(CXmlElement& root) {
    for (int flags : kFlagSets) {
        CByteBuffer out;
        root.Write(out, flags, 0);
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (parser == nullptr) return;
        bool ok = XML_Parse(parser, reinterpret_cast<const char*>(out.GetData()), out.GetLength(), XML_TRUE) ==
                  XML_STATUS_OK;
        if (!ok && XML_GetErrorCode(parser) == XML_ERROR_INVALID_TOKEN)
            ok = StoppedInNonAsciiName(out, static_cast<long>(XML_GetCurrentByteIndex(parser)));
        XML_ParserFree(parser);
        if (!ok) __builtin_trap();
    }
}

template <class T>
void ArchiveAgain(T& root) {
    CArchive ar;
    root.Serialize(ar);
    T again;
    try {
        CArchive in(ar.GetData(), ar.GetLength());
        again.Serialize(in);
    } catch (const std::exception&) {
        __builtin_trap();  // what was stored must load
    }
}

template <class T>
void ParseInto(const uint8_t* data, size_t size) {
    T root;
    CXmlSaxHandler handler;
    handler.Parse(&root, data, size);
    WriteChecked(root);
    ArchiveAgain(root);
}

template <class T>
void LoadInto(const uint8_t* data, size_t size) {
    T root;
    try {
        CArchive in(data, size);
        root.Serialize(in);
    } catch (const std::exception&) {
        return;  // refused; the partly loaded object is destroyed here
    }
    WriteChecked(root);
    ArchiveAgain(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseInto<CXmlParameters>(data, size);
    ParseInto<CXmlSensorInfo>(data, size);
    ParseInto<CXmlVersionInformation>(data, size);
    ParseInto<CXmlSensorInformation>(data, size);
    ParseInto<CXmlData>(data, size);
    ParseInto<CXmlDevice>(data, size);

    LoadInto<CXmlData>(data, size);
    LoadInto<CXmlSensorInformation>(data, size);
    LoadInto<CXmlSensorInfo>(data, size);
    LoadInto<CXmlParameters>(data, size);
    LoadInto<CXmlVersionInformation>(data, size);
    LoadInto<CXmlDevice>(data, size);
    LoadInto<CXmlProfile>(data, size);
    return 0;
}
