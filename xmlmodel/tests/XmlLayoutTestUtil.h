// Shared pieces of the layout document tests: a document text from its lines, and the well-formed
// check every written document goes through.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "xmlmodel/XmlElement.h"
#include "xmlmodel/tests/XmlTestUtil.h"

namespace layouttest {

// The lines joined with CR LF, with a CR LF after the last one (a root written at indent 0).
inline std::string Doc(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Writes the element as a document (indent 0) and checks that xmllint takes it.
inline std::string WriteChecked(CXmlElement& element, int flags = 0) {
    const std::string text = xmltest::WriteToString(element, flags, 0);
    EXPECT_TRUE(xmltest::XmllintAccepts(text)) << text;
    return text;
}

}  // namespace layouttest
