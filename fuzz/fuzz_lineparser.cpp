// Arbitrary bytes as what a serial sensor sends and as a custom format: the line receiver's
// assembly (pieces, terminator, the bound on endless text) and the custom-format matching of each
// line must never read outside the text, loop or crash; a value handed on is always a part of the
// line. Command texts go through the escape decoder as well.
//
// Input: byte 0 picks the terminator (CR LF, CR, LF), byte 1 the number of message elements (up to
// 8), then that many element codes, then the received text; each NUL in it cuts the text into the
// pieces the port would hand over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/base/InternalProcSensor.h"
#include "sensors/lineprobe/CustomFormatParser.h"
#include "sensors/lineprobe/EscapeSequences.h"
#include "sensors/lineprobe/LineAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const char* const kTerminators[] = {"\r\n", "\r", "\n"};
    const std::string terminator = kTerminators[data[0] % 3];
    const size_t count = data[1] % 9;
    if (size < 2 + count) return 0;
    std::vector<LONG> elements;
    for (size_t i = 0; i < count; ++i) elements.push_back(static_cast<LONG>(data[2 + i] % 64));
    const std::string text(reinterpret_cast<const char*>(data) + 2 + count, size - 2 - count);

    CLineAssembler assembler;
    size_t start = 0;
    for (;;) {
        const size_t nul = text.find('\0', start);
        const std::string_view piece = std::string_view(text).substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        assembler.Feed(
            piece, terminator,
            [&](std::string_view line) {
                MatchCustomLine(line, elements, [&](std::string_view value) {
                    if (value.size() > line.size()) abort();
                    CInternalProcSensor::IsNumericText(CString(value));
                    float f = 0;
                    CInternalProcSensor::ParseFloatValue(CString(value), &f);
                    return true;
                });
                return true;
            },
            nullptr);
        if (assembler.Pending().size() > CLineAssembler::kMaxPendingBytes) abort();
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    const CString expanded = ExpandEscapeSequences(CString(text));
    if (TextToLineBytes(expanded).size() != static_cast<size_t>(LineCharacterCount(expanded))) abort();
    return 0;
}
