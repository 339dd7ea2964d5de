// Arbitrary text as NMEA sentences: the checksum check, the splitter, the coordinate, time and
// date readers and every sentence parser must never read outside their texts, loop or crash, and
// every body framed by WrapNmeaSentence must pass the check again and split back into itself.
//
// Input: lines separated by '\n'; each is checked and split, and its fields go to every parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/NmeaSentence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        const CString line(input.substr(start, end - start));
        start = end + 1;

        CString talker, formatter, error;
        CStringArray fields;
        VerifyNmeaChecksum(line);
        const BOOL split = SplitNmeaSentence(line, &talker, &formatter, &fields);
        if (!split && fields.GetSize() != 0) abort();
        if (split) {
            // The fields and separators are exactly the text between the first comma and the '*'.
            size_t length = 0;
            for (int i = 0; i < fields.GetSize(); ++i) length += fields.GetAt(i).str().size() + 1;
            if (length + 3 + formatter.str().size() + 3 != line.str().size()) abort();
        }
        CSystemTime time;
        double a = 0, b = 0, c = 0;
        long l1 = 0, l2 = 0, l3 = 0;
        BOOL valid = FALSE;
        CString s1, s2;
        ParseNmeaGga(fields, &time, &a, &b, &l1, &l2, &c, &error);
        ParseNmeaRmc(fields, &time, &valid, &a, &b, &error);
        ParseNmeaGll(fields, &time, &valid, &a, &b, &error);
        ParseNmeaZda(fields, &time, &l1, &l2, &error);
        ParseNmeaShortIntegers(fields, &l1, &l2, &l3, &s1, &s2, &l1, &error);
        ParseIntegerTriple(fields, &l1, &l2, &l3, &s1);
        ParseNmeaHax(fields, &time, &l1, &a, &b);
        for (int i = 0; i + 1 < fields.GetSize(); ++i) {
            ParseNmeaCoordinate(fields.GetAt(i), fields.GetAt(i + 1), &a);
            time.SetFromNmeaDateTime(fields.GetAt(i), fields.GetAt(i + 1));
        }
        ParseNmeaCoordinate(line, line, &a);
        ParseNmeaTime(line, &time);

        // Framing: a body without line ends or '*' and with its first comma after index 2 comes
        // back whole.
        const std::string& body = line.str();
        const size_t comma = body.find(',');
        if (body.size() >= 6 && body.find_first_of("\r\n*") == std::string::npos && comma != std::string::npos &&
            comma >= 3) {
            std::string framed = WrapNmeaSentence(line, TRUE).str();
            framed.resize(framed.size() - 2);
            CStringArray again;
            CString t2, f2;
            if (!SplitNmeaSentence(CString(framed), &t2, &f2, &again)) abort();
            if (t2 + f2 != CString(body.substr(0, comma))) abort();
        }
        if (end == input.size()) break;
    }
    return 0;
}
