// The PC test box of the tests, written from the channel protocol's byte layout and the request
// and response documents alone: it frames requests (the channel tests' PC side: its own CRC-16,
// Base64 and zlib), reads the logger's frames from the COM2 pseudo-terminal, takes the response
// documents apart with plain text searches and validates them with xmllint against a schema
// written here from the response's element names.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "components/communication/channels/tests/ChannelTestPeer.h"
#include "platform/testsupport/PseudoTerminalPeer.h"

namespace testbox_peer {

using channel_peer::Decoded;

struct Argument {
    std::string id;  // the ID attribute's text; empty: no ID attribute
    std::string type;
    std::string value;
};

// A "TestRequest" document as the test box sends it.
inline std::string RequestXml(const std::string& id, const std::string& testID, const std::vector<Argument>& args = {},
                              bool withTestID = true) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<TestRequest ID=\"" + id +
                      "\" xmlns=\"http://testbox.example/RTHardwareTestSchema\"><Time>2026-12-17T10:00:00Z</Time>";
    if (withTestID) xml += "<TestID>" + testID + "</TestID>";
    xml += "<Arguments>";
    for (const Argument& a : args) {
        xml += "<Argument";
        if (!a.id.empty()) xml += " ID=\"" + a.id + "\"";
        xml += " Type=\"" + a.type + "\">" + a.value + "</Argument>";
    }
    return xml + "</Arguments></TestRequest>";
}

// The payload of a test request message: "1", "0" and the document.
inline std::string RequestPayload(const std::string& xml) { return "10" + xml; }

// The text between an element's tags (the first one), unescaped; nullopt when it is not there.
inline std::string Unescape(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, std::string(from).size(), to);
    }
    return text;
}

inline std::optional<std::string> Element(const std::string& xml, const std::string& name) {
    const size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos) return std::nullopt;
    const size_t start = open + name.size() + 2;
    const size_t close = xml.find("</" + name + ">", start);
    if (close == std::string::npos) return std::nullopt;
    return Unescape(xml.substr(start, close - start));
}

inline std::string Attribute(const std::string& tag, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) return std::string();
    const size_t end = tag.find('"', at + key.size());
    return Unescape(tag.substr(at + key.size(), end - at - key.size()));
}

struct ReturnValue {
    std::string id, type, descr, info, value;
};

// One response document taken apart.
struct Response {
    std::string xml;  // the whole payload after "11"
    std::string id;
    std::optional<std::string> time, success, info;
    std::vector<ReturnValue> values;

    const ReturnValue* Value(const std::string& valueID) const {
        for (const ReturnValue& v : values)
            if (v.id == valueID) return &v;
        return nullptr;
    }
};

inline Response ParseResponse(const std::string& payload) {
    Response r;
    r.xml = payload.size() >= 2 ? payload.substr(2) : payload;
    const size_t root = r.xml.find("<TestResponse");
    if (root != std::string::npos) r.id = Attribute(r.xml.substr(root, r.xml.find('>', root) - root), "ID");
    r.time = Element(r.xml, "Time");
    r.success = Element(r.xml, "Success");
    r.info = Element(r.xml, "Info");
    for (size_t at = r.xml.find("<ReturnValue "); at != std::string::npos; at = r.xml.find("<ReturnValue ", at + 1)) {
        const size_t tagEnd = r.xml.find('>', at);
        const size_t close = r.xml.find("</ReturnValue>", tagEnd);
        if (tagEnd == std::string::npos || close == std::string::npos) break;
        const std::string tag = r.xml.substr(at, tagEnd - at);
        r.values.push_back({Attribute(tag, "ID"), Attribute(tag, "Type"), Attribute(tag, "Descr"), Attribute(tag, "Info"),
                            Unescape(r.xml.substr(tagEnd + 1, close - tagEnd - 1))});
    }
    return r;
}

// The response schema, from the element names: Time (ISO 8601 with "Z"), Success (true/false),
// Info (optional), ReturnValues (optional) of ReturnValue with ID, Type, Descr and Info.
inline std::string ResponseSchema(const std::string& ns) {
    return "<?xml version=\"1.0\"?>\n"
           "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" + ns + "\" xmlns=\"" + ns +
           "\" elementFormDefault=\"qualified\">\n"
           " <xs:simpleType name=\"utc\"><xs:restriction base=\"xs:string\">"
           "<xs:pattern value=\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z\"/></xs:restriction></xs:simpleType>\n"
           " <xs:simpleType name=\"flag\"><xs:restriction base=\"xs:string\">"
           "<xs:enumeration value=\"true\"/><xs:enumeration value=\"false\"/></xs:restriction></xs:simpleType>\n"
           " <xs:simpleType name=\"valueType\"><xs:restriction base=\"xs:string\">"
           "<xs:enumeration value=\"string\"/><xs:enumeration value=\"double\"/><xs:enumeration value=\"int32\"/>"
           "<xs:enumeration value=\"bool\"/><xs:enumeration value=\"Time\"/></xs:restriction></xs:simpleType>\n"
           " <xs:element name=\"TestResponse\"><xs:complexType><xs:sequence>\n"
           "  <xs:element name=\"Time\" type=\"utc\"/>\n"
           "  <xs:element name=\"Success\" type=\"flag\"/>\n"
           "  <xs:element name=\"Info\" type=\"xs:string\" minOccurs=\"0\"/>\n"
           "  <xs:element name=\"ReturnValues\" minOccurs=\"0\"><xs:complexType><xs:sequence>\n"
           "   <xs:element name=\"ReturnValue\" maxOccurs=\"unbounded\"><xs:complexType><xs:simpleContent>"
           "<xs:extension base=\"xs:string\">"
           "<xs:attribute name=\"ID\" type=\"xs:int\" use=\"required\"/>"
           "<xs:attribute name=\"Type\" type=\"valueType\" use=\"required\"/>"
           "<xs:attribute name=\"Descr\" type=\"xs:string\" use=\"required\"/>"
           "<xs:attribute name=\"Info\" type=\"xs:string\" use=\"required\"/>"
           "</xs:extension></xs:simpleContent></xs:complexType></xs:element>\n"
           "  </xs:sequence></xs:complexType></xs:element>\n"
           " </xs:sequence><xs:attribute name=\"ID\" type=\"xs:string\"/></xs:complexType></xs:element>\n"
           "</xs:schema>\n";
}

// TRUE when xmllint validates the response document against the schema; the namespace must end in
// "/RTHardwareTestSchema".
inline ::testing::AssertionResult SchemaValid(const Response& response) {
    const size_t root = response.xml.find("<TestResponse");
    const std::string tag = root == std::string::npos ? std::string() : response.xml.substr(root, response.xml.find('>', root) - root);
    const std::string ns = Attribute(tag, "xmlns");
    const std::string suffix = "/RTHardwareTestSchema";
    if (ns.size() <= suffix.size() || ns.compare(ns.size() - suffix.size(), suffix.size(), suffix) != 0)
        return ::testing::AssertionFailure() << "namespace \"" << ns << "\" in " << response.xml;
    char folder[] = "/tmp/kelp-testbox-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return ::testing::AssertionFailure() << "no temporary folder";
    const std::string schema = std::string(folder) + "/response.xsd";
    const std::string document = std::string(folder) + "/response.xml";
    std::ofstream(schema) << ResponseSchema(ns);
    std::ofstream(document, std::ios::binary) << response.xml;
    const std::string command = "/usr/bin/xmllint --noout --schema '" + schema + "' '" + document + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::remove(schema.c_str());
    std::remove(document.c_str());
    ::rmdir(folder);
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xmllint refuses " << response.xml;
}

// The test box on the master side of the COM2 pseudo-terminal.
class TestBox {
public:
    explicit TestBox(kelptest::PseudoTerminalPeer& line) : m_Line(line) {}

    bool Send(const std::string& bytes) { return m_Line.Send(bytes); }
    bool SendFrame(char type, const std::string& payload) { return Send(channel_peer::Frame(m_Number++, type, payload)); }
    bool SendRequest(const std::string& xml) { return SendFrame('4', RequestPayload(xml)); }

    // The next whole frame the logger sent (its bytes, CR LF after it included), within the limit.
    std::optional<std::string> NextFrameText(int milliseconds = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        bool polled = false;
        for (;;) {
            const size_t start = m_Input.find("{{++!!");
            const size_t stop = start == std::string::npos ? std::string::npos : m_Input.find("!!--}}", start);
            if (stop != std::string::npos) {
                size_t after = stop + 6;
                if (m_Input.compare(after, 2, "\r\n") == 0) after += 2;
                std::string frame = m_Input.substr(start, after - start);
                m_Skipped += m_Input.substr(0, start);
                m_Input.erase(0, after);
                return frame;
            }
            // Looks at the line at least once, also with no time left.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 && polled) return std::nullopt;
            polled = true;
            pollfd p = {m_Line.master(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 200))) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(m_Line.master(), buffer, sizeof buffer);
            if (got > 0) m_Input.append(buffer, static_cast<size_t>(got));
        }
    }

    std::optional<Decoded> NextFrame(int milliseconds = 30000) {
        const std::optional<std::string> text = NextFrameText(milliseconds);
        if (!text) return std::nullopt;
        return channel_peer::DecodeUnpacked(*text);
    }

    // The next response message (type 4, "11"), skipping other frames (kept in Others()).
    std::optional<Response> NextResponse(int milliseconds = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            std::optional<Decoded> frame = NextFrame(static_cast<int>(left.count()));
            if (!frame) return std::nullopt;
            if (frame->ok && frame->type == '4' && frame->payload.rfind("11", 0) == 0) return ParseResponse(frame->payload);
            m_Others.push_back(*frame);
        }
    }

    // Sends a request and waits for its response.
    std::optional<Response> Ask(const std::string& xml, int milliseconds = 30000) {
        if (!SendRequest(xml)) return std::nullopt;
        return NextResponse(milliseconds);
    }

    // What the logger sent that was not a response, and text outside frames.
    const std::vector<Decoded>& Others() const { return m_Others; }
    const std::string& Skipped() const { return m_Skipped; }

private:
    kelptest::PseudoTerminalPeer& m_Line;
    unsigned m_Number = 1;
    std::string m_Input;
    std::string m_Skipped;
    std::vector<Decoded> m_Others;
};

}  // namespace testbox_peer
