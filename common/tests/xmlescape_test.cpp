// The escaper on long texts: every character that needs escaping, at every position of the 8-byte
// steps in which plain runs are passed, in element text and attribute form, against the rules
// written out here byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/XmlEscape.h"

namespace xmlescape_test {

// The escaped form of one piece (an ASCII byte, "\xC3\xA9" or a lone "\xFF").
std::string Expected(const std::string& piece, bool attribute) {
    if (piece == "\xC3\xA9") return piece;
    if (piece == "\xFF") return "\xEF\xBF\xBD";
    const char c = piece[0];
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return attribute ? ">" : "&gt;";
    case '"': return attribute ? "&quot;" : "\"";
    case '\t': return attribute ? "&#9;" : "\t";
    case '\n': return attribute ? "&#10;" : "\n";
    case '\r': return "&#13;";
    default: return static_cast<unsigned char>(c) < 0x20 ? "\xEF\xBF\xBD" : piece;
    }
}

TEST(XmlEscape, EveryPositionOfALongRun) {
    const std::vector<std::string> pieces = {"&", "<", ">", "\"", "\t", "\n", "\r", std::string(1, '\x01'),
                                             std::string(1, '\x1F'), "\xC3\xA9", "\xFF", "=", "~"};
    const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (const std::string& piece : pieces) {
        for (size_t at = 0; at <= 24; ++at) {
            for (bool attribute : {false, true}) {
                const std::string text = plain.substr(0, at) + piece + plain.substr(at, 24 - at);
                const std::string expected =
                    plain.substr(0, at) + Expected(piece, attribute) + plain.substr(at, 24 - at);
                const CString escaped = attribute ? XmlEscapeAttribute(CString(text)) : XmlEscapeText(CString(text));
                EXPECT_EQ(escaped.str(), expected) << at << " " << attribute;
                CByteBuffer out;
                const int appended = attribute ? XmlAppendEscapedAttribute(out, text.data(), static_cast<int>(text.size()))
                                               : XmlAppendEscapedText(out, text.data(), static_cast<int>(text.size()));
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), static_cast<size_t>(out.GetLength())),
                          expected);
                EXPECT_EQ(appended, static_cast<int>(expected.size()));
            }
        }
    }
    // A part's worth of Base64 passes unchanged.
    std::string base64;
    while (base64.size() < 350000) base64 += plain;
    EXPECT_EQ(XmlEscapeText(CString(base64)).str(), base64);
}

}  // namespace xmlescape_test
