// Helpers for the tests of the XML model: writing an element to a std::string, parsing a text, and
// checking that a written document is well-formed XML with xmllint.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/ByteBuffer.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace xmltest {

// The bytes element.Write(buffer, flags, indent) appends to an empty buffer.
inline std::string WriteToString(CXmlElement& element, int flags = 0, int indent = 0) {
    CByteBuffer buffer;
    element.Write(buffer, flags, indent);
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), static_cast<size_t>(buffer.GetLength()));
}

inline BOOL ParseString(CXmlElement& root, const std::string& xml) {
    CXmlSaxHandler handler;
    return handler.Parse(&root, CString(xml));
}

// TRUE when xmllint (libxml2) takes the text as a well-formed XML document.
inline bool XmllintAccepts(const std::string& xml) {
    char path[] = "/tmp/kelp-xmllint-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    bool written = ::write(fd, xml.data(), xml.size()) == static_cast<ssize_t>(xml.size());
    ::close(fd);
    bool accepted = false;
    if (written) {
        const std::string command = std::string("/usr/bin/xmllint --noout '") + path + "' >/dev/null 2>&1";
        accepted = std::system(command.c_str()) == 0;
    }
    std::remove(path);
    return accepted;
}

}  // namespace xmltest
