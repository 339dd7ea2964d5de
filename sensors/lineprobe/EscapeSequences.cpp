/*
 * Converts command texts to the bytes sent on the line, in two steps. ExpandEscapeSequences
 * replaces each sequence with the UTF-8 character of its byte, and TextToLineBytes later turns
 * each such character back into one byte. For example, "\xB0" becomes the two bytes C2 B0 in the
 * text and the single byte B0 on the line. ParseHex and ParseHexByte do the digit work, and
 * DecodeAt is the shared step through UTF-8 text.
 */
#include "sensors/lineprobe/EscapeSequences.h"

namespace {

// The character of byte b in the text's UTF-8 form.
void AppendByteChar(CString& out, BYTE b) {
    if (b < 0x80) {
        out.AppendChar(static_cast<char>(b));
    } else {
        // Two bytes are enough for any value up to 0xFF: 0xB0 gives 0xC2 and then 0xB0.
        out.AppendChar(static_cast<char>(0xC0 | (b >> 6)));
        out.AppendChar(static_cast<char>(0x80 | (b & 0x3F)));
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Length of the UTF-8 sequence that starts with byte c, 1 for a byte that starts none.
int SequenceLength(unsigned char c) {
    // 0xC0 and 0xC1 are left out because they could only start overlong forms, and bytes above
    // 0xF4 would pass U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
}

// Decodes the character at i (advancing i); -1 for a byte that is not valid UTF-8 (i moves by one).
long DecodeAt(const std::string& s, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const int n = SequenceLength(c);
    if (n == 1 || i + n > s.size()) {
        ++i;
        return c < 0x80 ? static_cast<long>(c) : -1;
    }
    // Keeps the payload bits of the first byte: five for two-byte sequences, four for three, three
    // for four.
    long value = c & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            // Moving by one byte lets the bytes after a broken start be decoded on their own.
            ++i;
            return -1;
        }
        value = (value << 6) | (d & 0x3F);
    }
    i += n;
    return value;
}

}  // namespace

BOOL ParseHex(const CString& text, DWORD* pValue) {
    // Eight digits fill a 32-bit DWORD exactly, so the sum below cannot overflow.
    if (text.IsEmpty() || text.GetLength() > 8) return FALSE;
    DWORD value = 0;
    for (int i = 0; i < text.GetLength(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0) return FALSE;
        value = value * 16 + static_cast<DWORD>(d);
    }
    if (pValue != nullptr) *pValue = value;
    return TRUE;
}

BOOL ParseHexByte(const CString& text, BYTE* pValue) {
    if (text.GetLength() != 2) return FALSE;
    DWORD value = 0;
    if (!ParseHex(text, &value)) return FALSE;
    if (pValue != nullptr) *pValue = static_cast<BYTE>(value);
    return TRUE;
}

// Removes two characters for a letter sequence, four for a hexadecimal one, and otherwise just the
// first, which is returned as it is. The text must not be empty, since its first character is read
// unchecked.
BYTE DecodeEscapeSequence(CString& text) {
    static const struct {
        char letter;
        BYTE value;
    } kTable[] = {{'0', 0}, {'a', 7}, {'b', 8}, {'t', 9}, {'n', 10}, {'v', 11}, {'f', 12}, {'r', 13}, {'e', 27}, {'\\', 92}};
    if (text.GetLength() >= 2) {
        char second = text[1];
        if (second >= 'A' && second <= 'Z') second = static_cast<char>(second - 'A' + 'a');
        for (const auto& entry : kTable) {
            if (entry.letter == second) {
                text = text.Mid(2);
                return entry.value;
            }
        }
    }
    if (text.GetLength() >= 4 && (text[1] == 'x' || text[1] == 'X')) {
        BYTE value = 0;
        if (ParseHexByte(text.Mid(2, 2), &value)) {
            text = text.Mid(4);
            return value;
        }
    }
    const BYTE first = static_cast<BYTE>(text[0]);
    text = text.Mid(1);
    return first;
}

CString ExpandEscapeSequences(const CString& text) {
    const std::string& s = text.str();
    if (s.find('\\') == std::string::npos) return text;
    CString result;
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t slash = s.find('\\', pos);
        if (slash == std::string::npos) {
            result.Append(s.data() + pos, static_cast<int>(s.size() - pos));
            break;
        }
        result.Append(s.data() + pos, static_cast<int>(slash - pos));
        // Decode on a short window: a sequence is at most four characters long.
        CString rest(s.substr(slash, 4));
        const int before = rest.GetLength();
        const BYTE value = DecodeEscapeSequence(rest);
        AppendByteChar(result, value);
        // The shrinkage of the window tells how much was used: "\n" moves on by 2 and "\x41" by 4.
        // It is at least 1, so the loop ends.
        pos = slash + static_cast<size_t>(before - rest.GetLength());
    }
    return result;
}

std::string TextToLineBytes(const CString& text) {
    const std::string& s = text.str();
    std::string bytes;
    bytes.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const long c = DecodeAt(s, i);
        if (c < 0)
            bytes.push_back(s[start]);
        else if (c <= 0xFF)
            bytes.push_back(static_cast<char>(c));
        else
            bytes.push_back('?');
    }
    return bytes;
}

// Steps through the text with DecodeAt just as TextToLineBytes does, so the count equals the
// number of bytes sent, with an invalid byte counting as one.
int LineCharacterCount(const CString& text) {
    const std::string& s = text.str();
    int count = 0;
    for (size_t i = 0; i < s.size(); ++count) DecodeAt(s, i);
    return count;
}
