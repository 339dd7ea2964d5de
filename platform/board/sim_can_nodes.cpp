// The node file of the simulated CAN bus (platform/board/sim_can.h): its text as node scripts.
//
// The text is a person's: every line is checked whole before it changes its node, a line that is
// not understood is skipped with one error naming its number and the reason, and nothing is read
// past the text or a document it names (both are limited in size).
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include "platform/runtime/oleauto.h"
#include "platform/board/sim_can.h"

namespace platform::simcan {

namespace nodefile {

// A document (or the node file) larger than this is refused rather than read.
constexpr size_t kMaxDocumentBytes = 1u << 20;
// Error lines kept per load: a file of garbage gives a readable report, not one as large as itself.
constexpr size_t kMaxErrors = 100;

// One word of a node file line, after its quotes and escapes are resolved.
struct Token {
    std::string text;
    // Kept because the text alone no longer shows it: the parser takes readonly and keeps as
    // options only when they were written without quotes.
    bool quoted = false;
};

// Splits a line into words; a word in double quotes may hold blanks, \" and \\. A '#' that starts
// a word ends the line. False (with the reason) for an unterminated quote.
bool SplitWords(const std::string& line, std::vector<Token>* words, std::string* why) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // Tested only where a word would start, so a '#' inside a word, as in a#b, stays part of
        // that word, and one inside quotes is text.
        if (c == '#') break;
        Token t;
        // A quote opens a quoted word only at the start of a word; later in a bare word it is an
        // ordinary character. An empty pair of quotes still gives a word, with empty text, which
        // is how a line can carry an empty VT_BSTR or an array without elements.
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) d = line[i++];
                t.text.push_back(d);
            }
            if (!closed) {
                *why = "a quoted text without its closing quote";
                return false;
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') t.text.push_back(line[i++]);
        }
        words->push_back(std::move(t));
    }
    return true;
}

// The first n words of the line, joined by one blank.
std::string FirstWords(const std::string& line, int n) {
    // Works on the raw line, before any quote handling, so that Line can recognise an inline
    // document first. Runs of blanks and tabs become one blank, so "description", three blanks and
    // "inline" still compare equal to "description inline". A line with fewer words gives those it
    // has.
    std::string words;
    size_t i = 0;
    for (int word = 0; word < n; ++word) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        if (word > 0) words.push_back(' ');
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') words.push_back(line[i++]);
    }
    return words;
}

// The text after the first two words of the line, without surrounding blanks (an inline document).
std::string RestAfterTwoWords(const std::string& line) {
    // Skips blanks and then a word, twice, without looking at quotes or '#'. For description
    // inline <a b="1 # 2"/> the result is <a b="1 # 2"/>. With nothing after the second word i
    // reaches the end and the result is empty, which Line rejects.
    size_t i = 0;
    for (int word = 0; word < 2; ++word) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t end = line.size();
    while (end > i && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    return line.substr(i, end - i);
}

// An unsigned number, decimal or with 0x in hexadecimal, at most `max`.
bool ParseUnsigned(const std::string& s, unsigned long long max, unsigned long long* out) {
    int base = 10;
    size_t start = 0;
    // from_chars does not accept a 0x prefix, so it is skipped here. A bare "0x" is too short for
    // this branch and fails as a decimal number, because the parse stops at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        start = 2;
    }
    if (start >= s.size()) return false;
    unsigned long long v = 0;
    const char* first = s.data() + start;
    const char* last = s.data() + s.size();
    // The whole word must be used up: "12a" stops early and fails. A minus sign is not accepted
    // for an unsigned type, so "-1" fails instead of wrapping to a huge number, and a value too
    // large for 64 bits comes back as an error in ec.
    auto [ptr, ec] = std::from_chars(first, last, v, base);
    if (ec != std::errc() || ptr != last || v > max) return false;
    *out = v;
    return true;
}

// A decimal number from min to max, both included. Hexadecimal is not taken here, so VT_I4 0x10 is
// refused although a node number may be written that way. *out is set only on success.
bool ParseSigned(const std::string& s, long long min, long long max, long long* out) {
    if (s.empty()) return false;
    long long v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || ptr != s.data() + s.size() || v < min || v > max) return false;
    *out = v;
    return true;
}

// from_chars always reads '.' as the decimal point, whatever the locale, so a node file means the
// same on every machine. Trailing characters and values outside the range of double are refused.
bool ParseReal(const std::string& s, double* out) {
    if (s.empty()) return false;
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return false;
    *out = v;
    return true;
}

// Goes through ParseUnsigned, so address parts, status bytes and function numbers may also be
// written in hexadecimal: 0xFF and 255 are the same. The limit of 255 makes the cast lossless.
bool ParseByte(const std::string& s, BYTE* out) {
    unsigned long long v = 0;
    if (!ParseUnsigned(s, 255, &v)) return false;
    *out = static_cast<BYTE>(v);
    return true;
}

// "a0.a1.a2.a3" as the address key of sim_can.h.
bool ParseAddress(const std::string& s, DWORD* out) {
    BYTE a[4] = {};
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = s.find('.', start);
        const bool last = i == 3;
        // The first three parts must be followed by a dot and the fourth must not, so both "1.2.3"
        // and "1.2.3.4.5" fail. An empty part, as in "1..2.3", fails in ParseByte.
        if (last != (dot == std::string::npos)) return false;
        const std::string part = s.substr(start, last ? std::string::npos : dot - start);
        if (!ParseByte(part, &a[i])) return false;
        start = dot + 1;
    }
    *out = Address(a[0], a[1], a[2], a[3]);
    return true;
}

// Hexadecimal bytes: each word one or more whole bytes ("02", "0A0B").
bool ParseHexWord(const std::string& s, Bytes* out) {
    if (s.empty() || s.size() % 2 != 0) return false;
    // Two digits at a time, so "0304" adds 03 and 04. Bytes before a bad pair have already been
    // added when this fails, so callers pass a local buffer and drop it on failure.
    for (size_t i = 0; i < s.size(); i += 2) {
        BYTE b = 0;
        auto [ptr, ec] = std::from_chars(s.data() + i, s.data() + i + 2, b, 16);
        if (ec != std::errc() || ptr != s.data() + i + 2) return false;
        out->push_back(b);
    }
    return true;
}

// Appends the low n bytes of v, lowest first; n may be at most 8. Negative numbers arrive
// converted to unsigned, and their low bytes are the two's complement form: -2 with n = 2 gives FE
// FF.
void PutLE(Bytes& out, unsigned long long v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// UTF-8 text as the nodes carry it: one byte per character (the low byte of its code, as the
// logger's encoder sends a text). False for text that is not UTF-8.
bool TextBytes(const std::string& s, Bytes* out) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t extra = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte says how many bytes must follow. Checking what is left first keeps the
        // loop inside the string when the text ends in the middle of a character.
        if (s.size() - i - 1 < extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Characters above 0xFF lose their upper bits. The bytes C3 A9 (U+00E9) become E9, and E2
        // 82 AC (U+20AC) becomes AC.
        out->push_back(static_cast<BYTE>(cp));
        i += extra + 1;
    }
    return true;
}

// The scalar element types and their sizes.
bool ScalarType(const std::string& name, VARTYPE* vt, size_t* size) {
    static const struct {
        const char* name;
        VARTYPE vt;
        size_t size;
    } kTypes[] = {{"VT_I2", VT_I2, 2}, {"VT_I4", VT_I4, 4}, {"VT_R4", VT_R4, 4},
                  {"VT_R8", VT_R8, 8}, {"VT_UI1", VT_UI1, 1}, {"VT_BOOL", VT_BOOL, 2}};
    // Names must match exactly, including case. For an unknown name *vt and *size stay as they
    // were, which lets TypedBytes try an array type first and then a scalar one with the same
    // variables.
    for (const auto& t : kTypes) {
        if (name == t.name) {
            *vt = t.vt;
            *size = t.size;
            return true;
        }
    }
    return false;
}

// One scalar's bytes (little-endian, as in the messages).
bool ScalarBytes(VARTYPE vt, const std::string& s, Bytes* out) {
    long long i = 0;
    double d = 0;
    // Each case checks its text completely before it appends, so a refused value adds nothing to
    // *out. Numbers out of range are refused, not wrapped: VT_I2 takes 32767 but not 32768.
    switch (vt) {
    case VT_I2:
        if (!ParseSigned(s, -32768, 32767, &i)) return false;
        PutLE(*out, static_cast<unsigned long long>(i), 2);
        return true;
    case VT_I4:
        if (!ParseSigned(s, -2147483648LL, 2147483647LL, &i)) return false;
        PutLE(*out, static_cast<unsigned long long>(i), 4);
        return true;
    case VT_UI1:
        if (!ParseSigned(s, 0, 255, &i)) return false;
        out->push_back(static_cast<BYTE>(i));
        return true;
    case VT_BOOL:
        if (s == "true" || s == "1") {
            // A true VARIANT_BOOL has all 16 bits set (-1), not the value 1.
            PutLE(*out, 0xFFFF, 2);
        } else if (s == "false" || s == "0") {
            PutLE(*out, 0, 2);
        } else {
            return false;
        }
        return true;
    case VT_R4: {
        if (!ParseReal(s, &d)) return false;
        const float f = static_cast<float>(d);
        DWORD bits;
        // The bit pattern is copied through memcpy because reading a float through an integer
        // pointer is undefined behaviour.
        std::memcpy(&bits, &f, 4);
        PutLE(*out, bits, 4);
        return true;
    }
    case VT_R8: {
        if (!ParseReal(s, &d)) return false;
        unsigned long long bits;
        std::memcpy(&bits, &d, 8);
        PutLE(*out, bits, 8);
        return true;
    }
    default: return false;
    }
}

bool DateBytes(const std::string& s, Bytes* out) {
    // YYYY-MM-DD hh:mm:ss, with ' ' or 'T' between date and time.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' ||
        s[16] != ':') {
        return false;
    }
    static const struct {
        size_t at, len;
        long long min, max;
    } kFields[] = {{0, 4, 1601, 9999}, {5, 2, 1, 12}, {8, 2, 1, 31}, {11, 2, 0, 23}, {14, 2, 0, 59}, {17, 2, 0, 59}};
    // The type code is followed by six 16-bit numbers: year, month, day, hour, minute, second, 14
    // bytes in all. The year 2024 (0x07E8) goes out as E8 07. A field that fails later leaves the
    // earlier ones in *out; TypedBytes passes its own buffer, so they go no further.
    PutLE(*out, VT_DATE, 2);
    for (const auto& f : kFields) {
        long long v = 0;
        const std::string part = s.substr(f.at, f.len);
        // The digit test is needed besides the range: ParseSigned accepts a minus sign, so "-0"
        // would otherwise pass as hour 0.
        if (part.find_first_not_of("0123456789") != std::string::npos || !ParseSigned(part, f.min, f.max, &v)) {
            return false;
        }
        PutLE(*out, static_cast<unsigned long long>(v), 2);
    }
    return true;
}

// A typed value in the message encoding: type code, then the value. The reason when it is not one.
bool TypedBytes(const std::string& type, const std::string& value, Bytes* out, std::string* why) {
    // Everything is built in this buffer and appended to *out only at the end. The record line
    // relies on this, since its *out already holds the start of the record.
    Bytes b;
    VARTYPE vt = VT_EMPTY;
    size_t size = 0;
    if (type == "VT_BSTR") {
        Bytes text;
        if (!TextBytes(value, &text)) {
            *why = "the text is not UTF-8";
            return false;
        }
        PutLE(b, VT_BSTR, 2);
        // The length counts the converted bytes, not those of the UTF-8 text, so a two-byte
        // character in the file counts as one.
        PutLE(b, text.size(), 4);
        b.insert(b.end(), text.begin(), text.end());
    } else if (type == "VT_DATE") {
        if (!DateBytes(value, &b)) {
            *why = "not a date \"YYYY-MM-DD hh:mm:ss\": \"" + value + "\"";
            return false;
        }
    } else if (type.rfind("VT_ARRAY|", 0) == 0 && ScalarType(type.substr(9), &vt, &size)) {
        std::vector<std::string> items;
        size_t start = 0;
        // An empty value skips the loop and gives an array of zero elements. Otherwise each ';'
        // separates two elements, so "1;" has an empty second one, which ScalarBytes refuses.
        while (!value.empty()) {
            const size_t semi = value.find(';', start);
            items.push_back(value.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
        PutLE(b, VT_ARRAY | vt, 2);
        // The element count follows the type code and comes before the elements. VT_ARRAY|VT_I2
        // with "1;2;3" takes 2 + 4 + 6 = 12 bytes.
        PutLE(b, items.size(), 4);
        for (const std::string& item : items) {
            if (!ScalarBytes(vt, item, &b)) {
                *why = "not a " + type.substr(9) + " element: \"" + item + "\"";
                return false;
            }
        }
    } else if (ScalarType(type, &vt, &size)) {
        PutLE(b, vt, 2);
        if (!ScalarBytes(vt, value, &b)) {
            *why = "not a " + type + " value: \"" + value + "\"";
            return false;
        }
    } else {
        *why = "unknown type \"" + type + "\"";
        return false;
    }
    out->insert(out->end(), b.begin(), b.end());
    return true;
}

// Reads a whole file into *text, which is left unchanged on failure. The regular file test comes
// before the open, because opening a pipe could block and a directory has no text to read.
bool ReadDocument(const std::string& path, std::string* text, std::string* why) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "cannot read \"" + path + "\"";
        return false;
    }
    // Tested before the buffer is allocated, so the size of the file cannot make this allocate
    // more than the limit. A file of exactly 1048576 bytes is still accepted.
    if (static_cast<unsigned long long>(info.st_size) > kMaxDocumentBytes) {
        *why = "\"" + path + "\" is larger than 1 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string content(static_cast<size_t>(info.st_size), '\0');
    // There is no separate test for a failed open: the read fails on such a stream too. It also
    // fails when the file has become shorter since stat, so a partial document is not returned.
    if (!in.read(content.data(), static_cast<std::streamsize>(content.size()))) {
        *why = "cannot read \"" + path + "\"";
        return false;
    }
    *text = std::move(content);
    return true;
}

// The parse of one file: the node the lines go to, and what was found.
class Parser {
public:
    Parser(std::string folder, std::vector<std::string>* errors) : m_folder(std::move(folder)), m_errors(errors) {}

    // Takes one line without its newline; lines must come in file order, because each applies to
    // the latest accepted node. The inline document test must come before SplitWords, which would
    // strip the document's quotes and end it at a '#'.
    void Line(size_t number, const std::string& raw) {
        std::string line = raw;
        // Files with Windows line ends leave a '\r' here, which would otherwise become part of the
        // last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<Token> words;
        std::string why;
        // An inline document is taken as it stands: its quotes and '#' are the document's own.
        const std::string first = FirstWords(line, 2);
        if (first == "description inline" || first == "sensorinfo inline") {
            // Skipped without an error of its own: the rejected node line has already been
            // reported.
            if (m_skipping) return;
            if (m_nodes.empty()) return Reject(number, "a document before the first \"node\" line");
            const std::string text = RestAfterTwoWords(line);
            if (text.empty()) return Reject(number, "\"" + first + "\" without its document");
            // Only two words reach this point, so the first letter tells them apart: description
            // sets function 0, sensorinfo function 26.
            if (!Document(first.front() == 'd' ? 0 : 26, text, &why)) Reject(number, why);
            return;
        }
        if (!SplitWords(line, &words, &why)) return Reject(number, why);
        if (words.empty()) return;
        const std::string& keyword = words[0].text;
        if (keyword == "node") return StartNode(number, words);
        if (m_skipping) return;  // a line of a node that was rejected
        if (m_nodes.empty()) return Reject(number, "\"" + keyword + "\" before the first \"node\" line");
        if (!Apply(keyword, words, &why)) Reject(number, why);
    }

    std::vector<NodeScript> Take() { return std::move(m_nodes); }

private:
    // Errors are only reported here; the line is skipped even when the caller passed no list.
    // After 100 entries one closing line is added, which takes the size to 101, and further errors
    // add nothing. Entries already in the caller's list count towards the limit.
    void Reject(size_t number, const std::string& why) {
        if (m_errors == nullptr) return;
        if (m_errors->size() < kMaxErrors) {
            m_errors->push_back("CAN1.nodes line " + std::to_string(number) + ": " + why);
        } else if (m_errors->size() == kMaxErrors) {
            m_errors->push_back("CAN1.nodes: more errors not listed");
        }
    }

    void StartNode(size_t number, const std::vector<Token>& words) {
        unsigned long long id = 0;
        // Set before the checks so that both rejections leave it on. The last entry of m_nodes is
        // then still the previous node, and without this flag the rejected node's lines would
        // change that one.
        m_skipping = true;
        if (words.size() != 2 || !ParseUnsigned(words[1].text, 0xFFFFFFFFull, &id)) {
            return Reject(number, "\"node\" takes one node number (its lines are skipped)");
        }
        // The number is compared, not its spelling, so "node 0x40" and "node 64" are the same
        // node. The first description wins.
        if (!m_ids.insert(static_cast<DWORD>(id)).second) {
            return Reject(number, "node " + words[1].text + " is described twice (its second description is skipped)");
        }
        m_skipping = false;
        NodeScript script;
        script.node.id = static_cast<DWORD>(id);
        m_nodes.push_back(std::move(script));
    }

    // n includes the keyword, while the message names the words after it: for "late" n is 2 and
    // the message says 1.
    static bool Count(const std::vector<Token>& w, size_t n, std::string* why) {
        if (w.size() == n) return true;
        *why = "\"" + w[0].text + "\" takes " + std::to_string(n - 1) + " word(s)";
        return false;
    }

    // The optional "function f" and "times n" of a fault, from word `at` on.
    static bool FaultOptions(const std::vector<Token>& w, size_t at, NodeScript* s, std::string* why) {
        int function = kAnyRequest;
        int times = -1;
        // Reads pairs of a name and a number, in either order; a repeated name takes its last
        // number. "silent function 20 times 3" gives function 20 and times 3. What is left out
        // stays at -1, meaning any request and no limit.
        while (at < w.size()) {
            unsigned long long v = 0;
            if (at + 1 >= w.size()) {
                *why = "\"" + w[at].text + "\" without its number";
                return false;
            }
            if (w[at].text == "function" && ParseUnsigned(w[at + 1].text, 255, &v)) {
                function = static_cast<int>(v);
            } else if (w[at].text == "times" && ParseUnsigned(w[at + 1].text, 0x7FFFFFFF, &v)) {
                times = static_cast<int>(v);
            } else {
                *why = "expected \"function f\" or \"times n\", not \"" + w[at].text + " " + w[at + 1].text + "\"";
                return false;
            }
            at += 2;
        }
        s->faultFunction = function;
        s->faultTimes = times;
        return true;
    }

    // Refuses a second fault, so the first one in the node's lines stays. The callers pass a copy
    // of the node, so a refused line does not leave its options behind.
    bool SetFaultKind(NodeScript* s, DWORD kind, std::string* why) {
        if (s->fault != kNoFault) {
            *why = "a node has one of \"silent\", \"short\" and \"malformed\"";
            return false;
        }
        s->fault = kind;
        return true;
    }

    bool DocumentFile(const std::vector<Token>& w, BYTE function, std::string* why) {
        if (w.size() != 3 || w[1].text != "file" || w[2].text.empty()) {
            *why = "\"" + w[0].text + "\" takes \"file <path>\" (in quotes when it has blanks) or \"inline <text>\"";
            return false;
        }
        const std::string& path = w[2].text;
        std::string text;
        // A path starting with '/' is used as it stands, any other is taken from the folder given
        // to ParseNodeFile.
        if (!ReadDocument(path.front() == '/' ? path : m_folder + "/" + path, &text, why)) return false;
        return Document(function, text, why);
    }

    bool Document(BYTE function, const std::string& text, std::string* why) {
        Bytes typed;
        if (!TypedBytes("VT_BSTR", text, &typed, why)) return false;
        // The document becomes an ordinary function reply of type VT_BSTR. A later description, or
        // a "function 0" line, replaces it.
        m_nodes.back().node.functions[function] = typed;
        return true;
    }

    // Applies one split line to the latest node, so a node must exist and must not be skipped;
    // Line checks both. On false, *why holds the reason and the node is as it was: values are
    // parsed into locals, and faults are set on a copy that replaces the node only when the whole
    // line is good.
    bool Apply(const std::string& keyword, const std::vector<Token>& w, std::string* why) {
        NodeScript& s = m_nodes.back();
        unsigned long long v = 0;
        if (keyword == "version" || keyword == "lock" || keyword == "info") {
            if (!Count(w, 2, why)) return false;
            // The limits are those of the fields, BYTE for info and WORD for version and lock, so
            // the casts below lose nothing.
            const unsigned long long max = keyword == "info" ? 255 : 65535;
            if (!ParseUnsigned(w[1].text, max, &v)) {
                *why = "\"" + keyword + "\" takes a number up to " + std::to_string(max);
                return false;
            }
            if (keyword == "version") s.node.version = static_cast<WORD>(v);
            if (keyword == "lock") s.node.lockWord = static_cast<WORD>(v);
            if (keyword == "info") s.node.info = static_cast<BYTE>(v);
            return true;
        }
        if (keyword == "value") {
            DWORD address = 0;
            const bool readOnly = w.size() == 5 && w[4].text == "readonly" && !w[4].quoted;
            if (w.size() != 4 && !readOnly) {
                *why = "\"value\" takes an address, a type, a value and optionally \"readonly\"";
                return false;
            }
            if (!ParseAddress(w[1].text, &address)) {
                *why = "not an address a0.a1.a2.a3: \"" + w[1].text + "\"";
                return false;
            }
            Bytes typed;
            if (!TypedBytes(w[2].text, w[3].text, &typed, why)) return false;
            s.node.values[address] = typed;
            if (readOnly) s.node.readOnly.insert(address);
            return true;
        }
        if (keyword == "function") {
            BYTE f = 0;
            if (w.size() < 3 || !ParseByte(w[1].text, &f)) {
                *why = "\"function\" takes a function number (0 to 255) and its reply";
                return false;
            }
            Bytes payload;
            // Raw bytes may be spread over several words, which are joined. "raw" with nothing
            // after it is accepted and sets an empty reply.
            if (w[2].text == "raw") {
                for (size_t i = 3; i < w.size(); ++i) {
                    if (!ParseHexWord(w[i].text, &payload)) {
                        *why = "not hexadecimal bytes: \"" + w[i].text + "\"";
                        return false;
                    }
                }
            } else if (!Count(w, 4, why) || !TypedBytes(w[2].text, w[3].text, &payload, why)) {
                return false;
            }
            // Replaces what the number had, so a "function 2" line drops the records gathered
            // above it, while record lines after it are appended to its payload.
            s.node.functions[f] = payload;
            return true;
        }
        if (keyword == "record") {
            DWORD address = 0;
            BYTE status = 0;
            double offset = 0;
            const bool timed = w.size() == 7 && w[5].text == "offset";
            if (w.size() != 5 && !timed) {
                *why = "\"record\" takes an address, a status, a type, a value and optionally \"offset <seconds>\"";
                return false;
            }
            if (!ParseAddress(w[1].text, &address) || !ParseByte(w[2].text, &status) ||
                (timed && !ParseReal(w[6].text, &offset))) {
                *why = "\"record\" needs an address a0.a1.a2.a3, a status 0 to 255 and a number of seconds";
                return false;
            }
            Bytes r = {static_cast<BYTE>(timed ? 1 : 0)};
            PutLE(r, address, 4);
            r.push_back(status);
            if (!TypedBytes(w[3].text, w[4].text, &r, why)) return false;
            if (timed) {
                unsigned long long bits;
                std::memcpy(&bits, &offset, 8);
                PutLE(r, bits, 8);
            }
            // Record lines add up in file order to the reply of function 2; the first one creates
            // the entry.
            Bytes& measurement = s.node.functions[2];
            measurement.insert(measurement.end(), r.begin(), r.end());
            return true;
        }
        if (keyword == "counter") {
            DWORD address = 0;
            const bool keeps = w.size() == 3 && w[2].text == "keeps" && !w[2].quoted;
            if ((w.size() != 2 && !keeps) || !ParseAddress(w[1].text, &address)) {
                *why = "\"counter\" takes an address a0.a1.a2.a3 and optionally \"keeps\"";
                return false;
            }
            s.node.counts = true;
            s.node.countAddress = address;
            s.node.countKept = keeps;
            return true;
        }
        if (keyword == "description") return DocumentFile(w, 0, why);
        if (keyword == "sensorinfo") return DocumentFile(w, 26, why);
        if (keyword == "late") {
            if (!Count(w, 2, why)) return false;
            if (!ParseUnsigned(w[1].text, 3600000, &v)) {
                *why = "\"late\" takes milliseconds up to 3600000";
                return false;
            }
            s.delayMs = static_cast<DWORD>(v);
            return true;
        }
        if (keyword == "vanished") {
            if (!Count(w, 1, why)) return false;
            // The node stays in the result with its values and replies, only marked as absent.
            s.present = false;
            return true;
        }
        if (keyword == "silent") {
            NodeScript t = s;
            if (!FaultOptions(w, 1, &t, why) || !SetFaultKind(&t, kSilent, why)) return false;
            s = std::move(t);
            return true;
        }
        if (keyword == "short") {
            NodeScript t = s;
            if (w.size() < 2 || !ParseUnsigned(w[1].text, 0xFFFFFFFFull, &v)) {
                *why = "\"short\" takes the number of bytes left of a reply";
                return false;
            }
            t.faultBytes = static_cast<DWORD>(v);
            if (!FaultOptions(w, 2, &t, why) || !SetFaultKind(&t, kShort, why)) return false;
            s = std::move(t);
            return true;
        }
        if (keyword == "malformed") {
            NodeScript t = s;
            size_t at = 1;
            Bytes raw;
            // Bytes run up to the first "function" or "times", where FaultOptions takes over.
            // "malformed 02 00 00 times 1" gives three bytes and options from word 4 on. No bytes
            // at all is accepted and leaves faultRaw empty.
            while (at < w.size() && w[at].text != "function" && w[at].text != "times") {
                if (!ParseHexWord(w[at].text, &raw)) {
                    *why = "not hexadecimal bytes: \"" + w[at].text + "\"";
                    return false;
                }
                ++at;
            }
            t.faultRaw = raw;
            if (!FaultOptions(w, at, &t, why) || !SetFaultKind(&t, kReplaced, why)) return false;
            s = std::move(t);
            return true;
        }
        *why = "unknown word \"" + keyword + "\"";
        return false;
    }

    std::string m_folder;
    // Belongs to the caller and must outlive the parser; may be null.
    std::vector<std::string>* m_errors;
    // In file order; the last entry is the node that the current lines describe.
    std::vector<NodeScript> m_nodes;
    // The numbers of the accepted nodes, to find a second description of one.
    std::set<DWORD> m_ids;
    bool m_skipping = false;
};

}  // namespace nodefile

std::vector<NodeScript> ParseNodeFile(const std::string& text, const std::string& folder,
                                      std::vector<std::string>* errors) {
    nodefile::Parser parser(folder, errors);
    // Counts from 1 and includes blank and comment lines, so the number in an error is the one a
    // text editor shows.
    size_t number = 1;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline. Then start moves one past the size and the loop
        // ends; a text that does end in a newline gives no extra empty line.
        if (end == std::string::npos) end = text.size();
        parser.Line(number++, text.substr(start, end - start));
        start = end + 1;
    }
    return parser.Take();
}

}  // namespace platform::simcan
