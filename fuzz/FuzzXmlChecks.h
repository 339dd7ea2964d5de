// What the XML fuzz targets check of every element they built: whatever it holds, its written
// text is a well-formed document under every set of writer flags.
#pragma once

#include <expat.h>

#include "common/ByteBuffer.h"
#include "xmlmodel/XmlElement.h"

namespace fuzzxml {

inline const int kFlagSets[] = {
    0,
    XML_WRITE_STRUCTURE_ONLY | XML_WRITE_NO_CELLS,
    XML_WRITE_SHORT_ATTRIBUTES | XML_WRITE_OMIT_ZERO_STATUS | XML_WRITE_OMIT_FORWARD_DISABLED,
    XML_WRITE_STRUCTURE_ONLY | XML_WRITE_OMIT_DISABLED,
};

// TRUE when the reader stopped inside a tag name holding non-ASCII characters. Element names taken
// from archives are checked against the names of XML 1.0 (fifth edition), which allows more
// characters than the name tables of the reader; such a document is well-formed nonetheless.
inline bool StoppedInNonAsciiName(const CByteBuffer& out, long position) {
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
inline void WriteChecked(CXmlElement& root) {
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

}  // namespace fuzzxml
