// The NMEA helpers: framing and checksum, splitting, coordinates, times and the sentence parsers,
// with the checksums and fields held against an independent reader (python3's pynmea2) for
// sentences made here, sentences with bad or lower-case checksums, missing fields and both
// hemispheres.
#include "common/NmeaSentence.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/IntegerText.h"

namespace nmea_test {

// Builds the fixed "now" or expected time for the tests. The parts are narrowed to WORD without a
// range check, and the day of week stays 0, so pass real calendar values.
CSystemTime At(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    t.wMilliseconds = static_cast<WORD>(ms);
    return CSystemTime(t);
}

// Takes the CR LF off a framed sentence. The verifier refuses a sentence with a trailing CR, so
// the tests strip the output of WrapNmeaSentence before they split or verify it.
std::string Strip(const CString& framed) {
    std::string s = framed.str();
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

TEST(NmeaFramingTest, WrapAndVerify) {
    // The sum is the XOR of the characters between the start character and the '*': 0x61 ^ 0x62 =
    // 0x03, and 0x03 ^ 0x63 = 0x60.
    EXPECT_EQ(WrapNmeaSentence("abc", TRUE).str(), "$abc*60\r\n");
    // The flag picks '$' or '!' as the start character. The sum stays 60 because the start
    // character is not part of it.
    EXPECT_EQ(WrapNmeaSentence("abc", FALSE).str(), "!abc*60\r\n");
    // The XOR of no characters is 0, and it is still written as two digits.
    EXPECT_EQ(WrapNmeaSentence("", TRUE).str(), "$*00\r\n");
    // A character above U+007F enters the checksum as its one byte on the line.
    EXPECT_EQ(ComputeNmeaChecksum(CString("\xC3\xA9")), 0xE9);

    struct Case {
        const char* sentence;
        BOOL valid;
    };
    const Case cases[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", TRUE},
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48", FALSE},  // wrong sum
        {"$HEHDT,274.07,T*19", TRUE},
        {"$HEHDT,274.07,T*9", FALSE},  // one digit
        {"$HEHDT,274.07,T19", FALSE},  // no '*'
        {"#HEHDT,274.07,T*19", FALSE}, // start character
        {"$A,*4E", FALSE},             // shorter than 10
        {"$HEHDT,274.07,T*19\r", FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(VerifyNmeaChecksum(c.sentence), c.valid) << c.sentence;
    // Lower-case hexadecimal digits are refused.
    const std::string upper = Strip(WrapNmeaSentence("GPGLL,4916.45,N,12311.12,W,225444,A", TRUE));
    std::string lower = upper;
    for (size_t i = lower.size() - 2; i < lower.size(); ++i) lower[i] = static_cast<char>(tolower(lower[i]));
    ASSERT_TRUE(VerifyNmeaChecksum(upper.c_str()));
    if (lower != upper) {
        EXPECT_FALSE(VerifyNmeaChecksum(lower.c_str()));
    }
}

TEST(NmeaFramingTest, SplitKeepsEmptyFields) {
    // One split case. The talker is the first two characters after the '$' and the formatter is
    // the rest up to the first comma, so PSXN splits into PS and XN.
    struct Case {
        std::string body;
        BOOL ok;
        const char* talker;
        const char* formatter;
        std::vector<std::string> fields;
    };
    // A body with n commas gives n fields, because an empty field counts even at the end: "GPTXT,"
    // has one empty field, and the GGA body has 14 with two empty ones last.
    const Case cases[] = {
        {"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", TRUE, "GP", "GGA",
         {"123519", "4807.038", "N", "01131.000", "E", "1", "08", "0.9", "545.4", "M", "46.9", "M", "", ""}},
        {"HEHDT,,T", TRUE, "HE", "HDT", {"", "T"}},
        {"PSXN,23,1.5,-0.3,182.0,0.12", TRUE, "PS", "XN", {"23", "1.5", "-0.3", "182.0", "0.12"}},
        {"GPTXT,", TRUE, "GP", "TXT", {""}},
        {"GP,1,2,3,4", FALSE, "", "", {}},   // first comma at index 3
        {"GPTXT01234", FALSE, "", "", {}},   // no comma
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        CString talker, formatter;
        CStringArray fields;
        // A leftover entry shows that the split clears the array itself, also when it refuses the
        // sentence and the size must be 0.
        fields.Add("stale");
        const CString sentence = Strip(WrapNmeaSentence(c.body.c_str(), TRUE)).c_str();
        ASSERT_EQ(SplitNmeaSentence(sentence, &talker, &formatter, &fields), c.ok);
        if (!c.ok) {
            EXPECT_EQ(fields.GetSize(), 0);
            continue;
        }
        EXPECT_EQ(talker, c.talker);
        EXPECT_EQ(formatter, c.formatter);
        // This has to be an ASSERT: the loop below indexes c.fields by the parsed count and would
        // run past its end if the parser returned too many.
        ASSERT_EQ(fields.GetSize(), static_cast<int>(c.fields.size()));
        for (int i = 0; i < fields.GetSize(); ++i) EXPECT_EQ(fields.GetAt(i).str(), c.fields[i]) << i;
    }
}

TEST(NmeaParsingTest, CoordinatesAndIntegers) {
    // One coordinate case. The two digits before the point and the fraction are minutes, and
    // whatever stands before them is whole degrees.
    struct Case {
        const char* value;
        const char* hemisphere;
        BOOL ok;
        double degrees;
    };
    // 4807.038 is 48 + 7.038 / 60 = 48.1173, and 07.5 has no degree digits, so it is 7.5 / 60 =
    // 0.125. S and W negate, and blanks around value and hemisphere are ignored. A value without a
    // point, or with fewer than two digits before it, is refused.
    const Case cases[] = {
        {"4807.038", "N", TRUE, 48.1173},
        {"01131.000", "W", TRUE, -11.516666666666667},
        {"07.5", "N", TRUE, 0.125},
        {" 3345.6000 ", " S ", TRUE, -(33 + 45.6 / 60.0)},
        {"15130.5", "E", TRUE, 151.5083333333333},
        {"4807.038", "s", TRUE, 48.1173},  // only upper case negates
        {"4807", "N", FALSE, 0},
        {"7.5", "N", FALSE, 0},
        {"", "N", FALSE, 0},
    };
    for (const Case& c : cases) {
        // 99 is no expected result, so a parser that reports success without writing its output
        // fails the comparison below.
        double d = 99.0;
        EXPECT_EQ(ParseNmeaCoordinate(c.value, c.hemisphere, &d), c.ok) << c.value;
        if (c.ok) {
            EXPECT_NEAR(d, c.degrees, 1e-9) << c.value;
        }
    }
    long v = 0;
    EXPECT_TRUE(ParseInteger(" -23 ", &v));
    EXPECT_EQ(v, -23);
    EXPECT_TRUE(ParseInteger("+7", &v));
    EXPECT_EQ(v, 7);
    // 2147483648 is one above the largest signed 32-bit value. It is refused whatever the width of
    // long, and ParseInt64 takes the larger numbers.
    for (const char* bad : {"", "-", "+", "1.5", "0x1A", "12a", "2147483648"}) EXPECT_FALSE(ParseInteger(bad, &v)) << bad;
    LONGLONG big = 0;
    EXPECT_TRUE(ParseInt64("9000000000", &big));
    EXPECT_EQ(big, 9000000000LL);
    // IsNumber takes digit strings of any length, with one sign and blanks around.
    for (const char* number : {"0", " 17 ", "+5", "-0012", "99999999999999999999999"}) EXPECT_TRUE(IsNumber(number)) << number;
    for (const char* bad : {"", "  ", "-", "+-1", "1 2", "1e3", "12a", "--4", "1.0"}) EXPECT_FALSE(IsNumber(bad)) << bad;
}

// Times that carry no date get one from the "now" argument, so these cases pass a fixed time and
// do not depend on the clock.
TEST(NmeaParsingTest, TimesAndDates) {
    CSystemTime t;
    // The day nearest to now.
    ASSERT_TRUE(ParseNmeaTime("235955", At(2024, 3, 1, 0, 5, 0), &t));
    // On 1 March the time would lie almost 24 hours ahead, while on the day before it is 5 minutes
    // 5 seconds back. 2024 is a leap year, so that day is 29 February.
    EXPECT_EQ(t.FormatISO8601(FALSE), "2024-02-29T23:59:55Z");
    ASSERT_TRUE(ParseNmeaTime("000005", At(2024, 12, 31, 23, 55, 0), &t));
    // The same rule forwards: 00:00:05 is 5 minutes 10 seconds after 23:55 if it is taken as the
    // next day, which here also changes the year.
    EXPECT_EQ(t.FormatISO8601(FALSE), "2025-01-01T00:00:05Z");
    ASSERT_TRUE(ParseNmeaTime("123519.25", At(2024, 5, 5, 12, 0, 0, 7), &t));
    // The fraction replaces the milliseconds of "now": .25 becomes 250, not 25, and the 7 is gone.
    EXPECT_EQ(t.FormatISO8601(TRUE), "2024-05-05T12:35:19.250Z");
    ASSERT_TRUE(ParseNmeaTime("123519.5", At(2024, 5, 5, 12, 0, 0, 7), &t));
    EXPECT_EQ(t.GetSystemTime().wMilliseconds, 500);
    ASSERT_TRUE(ParseNmeaTime("123519", At(2024, 5, 5, 12, 0, 0, 7), &t));
    // Without a fraction the milliseconds of "now" are kept, so the result is not a whole second
    // here.
    EXPECT_EQ(t.GetSystemTime().wMilliseconds, 7);
    // In order: five digits, a comma for the point, a letter, hour 24, minute 60 and a fraction of
    // four digits.
    for (const char* bad : {"12351", "123519,25", "1235x9", "243519", "126019", "123519.2500"})
        EXPECT_FALSE(ParseNmeaTime(bad, At(2024, 5, 5, 12, 0, 0), &t)) << bad;
    // The day comes before the month, so 05 and 06 mean 5 June.
    ASSERT_TRUE(ParseNmeaDateTime("101010", "05", "06", "2023", At(2023, 6, 5, 10, 0, 0), &t));
    EXPECT_EQ(t.FormatISO8601(FALSE), "2023-06-05T10:10:10Z");
    // The day needs two digits, and the next case shows that the date must also exist in the
    // calendar. This overload takes no "now".
    EXPECT_FALSE(ParseNmeaDateTime("101010", "5", "06", "2023", &t));
    EXPECT_FALSE(ParseNmeaDateTime("101010", "31", "02", "2023", &t));

    CSystemTime nmea = At(2020, 1, 1, 0, 0, 0, 321);
    // The date is ddmmyy. The fraction .78 is checked but dropped: the object keeps the 321
    // milliseconds it had before the call.
    ASSERT_TRUE(nmea.SetFromNmeaDateTime("010224", "123456.78"));
    EXPECT_EQ(nmea.FormatISO8601(TRUE), "2024-02-01T12:34:56.321Z");
    // A refused date or time must leave the object as it was, so this copy is compared after each
    // failure.
    const CSystemTime before = nmea;
    // In order: a fraction of six digits, a date of five, day 32, hour 25 with minute 60, the
    // letter O for a zero, and seven digits without a point.
    for (auto [date, time] : {std::pair{"010224", "123456.789012"}, std::pair{"01024", "123456"},
                              std::pair{"320124", "123456"}, std::pair{"010224", "256000"},
                              std::pair{"01O224", "123456"}, std::pair{"010224", "1234567"}}) {
        EXPECT_FALSE(nmea.SetFromNmeaDateTime(date, time)) << date << " " << time;
        EXPECT_EQ(nmea.DiffMs(before), 0);
    }
    EXPECT_EQ(TimeFromUnixSeconds(1700000000).FormatISO8601(FALSE), "2023-11-14T22:13:20Z");
}

// Frames a bare body with a correct sum and returns its fields, so parser tests need no hand-made
// checksum. The split result is not checked: a malformed body comes back as an empty array and
// shows up as a wrong field count.
CStringArray Fields(const std::string& body) {
    CString talker, formatter;
    CStringArray fields;
    SplitNmeaSentence(Strip(WrapNmeaSentence(body.c_str(), TRUE)).c_str(), &talker, &formatter, &fields);
    return fields;
}

// Outputs are reused from one call to the next, so their values before a call matter: some are set
// on purpose to show what a parser writes or leaves alone.
TEST(NmeaParsingTest, SentenceParsers) {
    CString error;
    double lat = 0, lon = 0, alt = -1;
    long quality = 0, satellites = 0;
    CSystemTime time;
    CStringArray gga = Fields("GPGGA,123519,4807.038,N,01131.000,W,1,08,0.9,545.4,M,46.9,M,,");
    ASSERT_EQ(gga.GetSize(), 14);
    EXPECT_TRUE(ParseNmeaGga(gga, &time, &lat, &lon, &quality, &satellites, &alt, &error));
    EXPECT_NEAR(lat, 48.1173, 1e-9);
    EXPECT_NEAR(lon, -11.516666666666667, 1e-9);
    EXPECT_EQ(quality, 1);
    EXPECT_EQ(satellites, 8);
    EXPECT_DOUBLE_EQ(alt, 545.4);
    gga = Fields("GPGGA,123519,4807.038,N,01131.000,W,1,08,0.9,,M,46.9,M,,");
    // An empty altitude does not fail the sentence. The parser returns TRUE with altitude 0 and
    // still sets the error text, so error text alone does not mean failure.
    EXPECT_TRUE(ParseNmeaGga(gga, &time, &lat, &lon, &quality, &satellites, &alt, &error));
    EXPECT_EQ(alt, 0.0);
    EXPECT_EQ(error, "Parse altitude failed");
    // The count in the message leaves out the address, so this body has three fields.
    EXPECT_FALSE(ParseNmeaGga(Fields("GPGGA,123519,4807.038,N"), &time, &lat, &lon, &quality, &satellites, &alt, &error));
    EXPECT_EQ(error, "Invalid no of arguments: 3");

    BOOL valid = TRUE;
    // The 7 must survive the call below: with status V the parser stops before it writes a
    // position, but it does clear the valid flag.
    lat = lon = 7.0;
    EXPECT_FALSE(ParseNmeaRmc(Fields("GPRMC,225446,V,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E"), &time, &valid,
                              &lat, &lon, &error));
    EXPECT_FALSE(valid);
    EXPECT_EQ(error, "!A");
    EXPECT_EQ(lat, 7.0);
    EXPECT_TRUE(ParseNmeaRmc(Fields("GPRMC,225446,A,4916.45,S,12311.12,E,000.5,054.7,191194,020.3,E"), &time, &valid,
                             &lat, &lon, &error));
    EXPECT_NEAR(lat, -(49 + 16.45 / 60), 1e-9);
    EXPECT_NEAR(lon, 123 + 11.12 / 60, 1e-9);
    // The two-digit year is added to 2000, so 94 gives 2094.
    EXPECT_EQ(time.FormatISO8601(FALSE), "2094-11-19T22:54:46Z");
    EXPECT_FALSE(ParseNmeaRmc(Fields("GPRMC,225446,A,4916.45,S,12311.12,E,000.5,054.7,,020.3,E"), &time, &valid, &lat,
                              &lon, &error));
    EXPECT_EQ(error, "ParseNMEAGPSDateTime failes");
    // GLL has the position first, then the time, then the status, unlike RMC, where the status
    // comes before the position.
    EXPECT_FALSE(ParseNmeaGll(Fields("GPGLL,4916.45,N,12311.12,W,225444,V"), &time, &valid, &lat, &lon, &error));
    EXPECT_EQ(error, "!A");
    EXPECT_TRUE(ParseNmeaGll(Fields("GPGLL,4916.45,N,12311.12,W,225444,A"), &time, &valid, &lat, &lon, &error));
    EXPECT_NEAR(lon, -(123 + 11.12 / 60), 1e-9);
    long zh = 0, zm = 0;
    EXPECT_TRUE(ParseNmeaZda(Fields("GPZDA,201530.00,04,07,2002,-05,00"), &time, &zh, &zm, &error));
    EXPECT_EQ(time.FormatISO8601(FALSE), "2002-07-04T20:15:30Z");
    // The zone hours keep their sign: "-05" is read as -5.
    EXPECT_EQ(zh, -5);

    long count = 0, number = 0, sequence = 0, type = 0;
    CString channel, payload;
    EXPECT_TRUE(ParseNmeaShortIntegers(Fields("AIVDO,1,1,,A,E03OjtP0000000000000000000000,4"), &count, &number,
                                       &sequence, &channel, &payload, &type, &error));
    // An empty sequence field is reported as -1, which tells it apart from a sequence number 0.
    EXPECT_EQ(sequence, -1);
    // The type comes from the first payload character, which carries six bits: 'E' is 69, and 69 -
    // 48 = 21.
    EXPECT_EQ(type, 21);
    long a = 0, b = 0, c = 0;
    CString text;
    EXPECT_TRUE(ParseIntegerTriple(Fields("AITXT,01,01,21,External DGNSS in use"), &a, &b, &c, &text));
    EXPECT_EQ(c, 21);
    EXPECT_FALSE(ParseIntegerTriple(Fields("AITXT,01,x,21,text"), &a, &b, &c, &text));
    long value = 0;
    // The position is in units of 1/600000 degree, so 32400000 / 600000 = 54. Longitude comes
    // before latitude here, both in the sentence and in the output arguments, the reverse of the
    // other parsers.
    EXPECT_TRUE(ParseNmeaHax(Fields("PAHAX,1700000000,3,0,32400000"), &time, &value, &lon, &lat));
    EXPECT_NEAR(lat, 54.0, 1e-12);
    // 134217727 is 2^27 - 1, all 27 bits set. Read as a signed 27-bit number that is -1, hence -1
    // / 600000 degree.
    EXPECT_TRUE(ParseNmeaHax(Fields("PAHAX,1700000000,3,0,134217727"), &time, &value, &lon, &lat));
    EXPECT_NEAR(lat, -1.0 / 600000, 1e-15);
}

// Sentences with fields missing or empty: each parser stops at the step that fails and says which.
TEST(NmeaParsingTest, MissingAndEmptyFieldsStopAtTheirStep) {
    using Parser = BOOL (*)(const CStringArray&, CString*);
    const Parser gga = [](const CStringArray& f, CString* e) {
        CSystemTime t;
        double lat = 0, lon = 0, alt = 0;
        long q = 0, n = 0;
        return ParseNmeaGga(f, &t, &lat, &lon, &q, &n, &alt, e);
    };
    const Parser rmc = [](const CStringArray& f, CString* e) {
        CSystemTime t;
        BOOL valid = FALSE;
        double lat = 0, lon = 0;
        return ParseNmeaRmc(f, &t, &valid, &lat, &lon, e);
    };
    const Parser gll = [](const CStringArray& f, CString* e) {
        CSystemTime t;
        BOOL valid = FALSE;
        double lat = 0, lon = 0;
        return ParseNmeaGll(f, &t, &valid, &lat, &lon, e);
    };
    const Parser zda = [](const CStringArray& f, CString* e) {
        CSystemTime t;
        long h = 0, m = 0;
        return ParseNmeaZda(f, &t, &h, &m, e);
    };
    const Parser vdo = [](const CStringArray& f, CString* e) {
        long a = 0, b = 0, c = 0, type = 0;
        CString channel, payload;
        return ParseNmeaShortIntegers(f, &a, &b, &c, &channel, &payload, &type, e);
    };
    // ParseNmeaHax has no error argument, so its rows expect an empty text even when it fails.
    const Parser hax = [](const CStringArray& f, CString*) {
        CSystemTime t;
        long v = 0;
        double lon = 0, lat = 0;
        return ParseNmeaHax(f, &t, &v, &lon, &lat);
    };
    // One row: the body, the parser it goes to, the expected result and the exact error text.
    struct Case {
        const char* body;
        Parser parse;
        BOOL ok;
        const char* error;
    };
    // The GGA and RMC groups begin with a body that is too short, and their later rows each empty
    // one field, so the message names the step that stopped. An empty status counts as not A. The
    // texts are compared letter for letter, spelling included. Five empty fields are enough for
    // the AIVDO parser to succeed.
    const Case cases[] = {
        {"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,", gga, FALSE, "Invalid no of arguments: 13"},
        {"GPGGA,,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", gga, FALSE, "ParseNMEAGPSDateTime failes"},
        {"GPGGA,123519,,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", gga, FALSE, "Parse latitude failed"},
        {"GPGGA,123519,4807.038,N,,E,1,08,0.9,545.4,M,46.9,M,,", gga, FALSE, "Parse longitude failed"},
        {"GPGGA,123519,4807.038,N,01131.000,E,,08,0.9,545.4,M,46.9,M,,", gga, FALSE, "Parse quality indicator failed"},
        {"GPGGA,123519,4807.038,N,01131.000,E,1,,0.9,545.4,M,46.9,M,,", gga, FALSE,
         "Parse quality number of satellites failed"},
        {"GPRMC,225446,A,4916.45,N,12311.12", rmc, FALSE, "Invalid no of arguments: 5"},
        {"GPRMC,,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E", rmc, FALSE, "ParseNMEAGPSDateTime failes"},
        {"GPRMC,225446,,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,E", rmc, FALSE, "!A"},
        {"GPRMC,225446,A,,N,12311.12,W,000.5,054.7,191194,020.3,E", rmc, FALSE, "Latitude failed"},
        {"GPRMC,225446,A,4916.45,N,,W,000.5,054.7,191194,020.3,E", rmc, FALSE, "longitude failed"},
        {"GPGLL,4916.45,N,12311.12,W,225444", gll, FALSE, "Invalid no of arguments: 5"},
        {"GPGLL,4916.45,N,12311.12,W,,A", gll, FALSE, "ParseNMEAGPSime failed"},
        {"GPGLL,4916.45,N,1231112,E,225444,A", gll, FALSE, "longitude failed"},
        {"GPZDA,201530.00,04,07,2002,00", zda, FALSE, "Invalid no of arguments: 5"},
        {"GPZDA,201530.00,,07,2002,00,00", zda, FALSE, "ParseNMEAGPSDateTime failes"},
        {"AIVDO,1,1,,A", vdo, FALSE, "Invalid no of arguments: 4"},
        {"AIVDO,,,,,", vdo, TRUE, ""},
        {"PAHAX,1700000000,3,0", hax, FALSE, ""},
        {"PAHAX,,3,0,32400000", hax, FALSE, ""},
        {"PAHAX,1700000000,3,,32400000", hax, FALSE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // A fresh string for each row, so that a text left by an earlier row cannot satisfy this
        // one.
        CString error;
        EXPECT_EQ(c.parse(Fields(c.body), &error), c.ok);
        EXPECT_EQ(error.str(), c.error);
    }
}

// ---- against pynmea2 ----

const char kPyReader[] = R"PY(
import sys, pynmea2
for line in open(sys.argv[1], encoding='latin-1').read().split('\n'):
    if not line:
        continue
    try:
        m = pynmea2.parse(line, check=True)
    except Exception as e:
        print('ERR'); continue
    if not getattr(m, 'checksum', None) and False:
        pass
    out = ['OK', getattr(m, 'talker', '') or '', getattr(m, 'sentence_type', '') or '', '\x1f'.join(m.data)]
    lat = lon = ''
    if getattr(m, 'sentence_type', '') in ('RMC', 'GGA', 'GLL') and m.lat and m.lat_dir:
        lat = repr(m.latitude); lon = repr(m.longitude)
    print('|'.join(out + [lat, lon]))
)PY";

// Writes the script and the sentences to a new temporary directory, runs Python on them and
// returns its output lines, one for each sentence: "ERR", or "OK" with fields parted by '|'. The
// result is empty if the directory or the pipe cannot be made. Both files are deleted before the
// directory, since rmdir removes an empty directory only.
std::vector<std::string> RunPyReader(const std::vector<std::string>& sentences) {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kelp-nmea-XXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    const std::string script = std::string(dir) + "/reader.py", input = std::string(dir) + "/in.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it. The block below does the same for the input file.
    std::ofstream(script) << kPyReader;
    {
        std::ofstream in(input, std::ios::binary);
        for (const auto& s : sentences) in << s << "\n";
    }
    std::vector<std::string> lines;
    // Error output is merged into the pipe, so a Python traceback ends up among the returned lines
    // instead of being lost.
    FILE* pipe = ::popen(("/usr/bin/python3 " + script + " " + input + " 2>&1").c_str(), "r");
    if (pipe != nullptr) {
        char buffer[4096];
        // The output is gathered whole before it is cut into lines, because a read of up to 4096
        // bytes can end in the middle of one.
        std::string all;
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) all.append(buffer, n);
        ::pclose(pipe);
        std::istringstream stream(all);
        std::string line;
        while (std::getline(stream, line)) lines.push_back(line);
    }
    ::unlink(script.c_str());
    ::unlink(input.c_str());
    ::rmdir(dir);
    return lines;
}

// Runs the same sentences through SplitNmeaSentence and pynmea2 and compares the verdict, talker,
// formatter, fields and position. The known difference, a checksum in lower case, is handled
// apart.
TEST(NmeaAgainstPynmea2Test, ChecksumsFieldsAndHemispheres) {
    std::vector<std::string> sentences;
    const char* const bodies[] = {
        "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W",
        "GPRMC,123519,A,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,W",
        "GPRMC,123519,A,3351.500,S,15112.250,E,,,230394,,",
        "GPGGA,123519,4807.038,N,01131.000,W,1,08,0.9,545.4,M,46.9,M,,",
        "GPGGA,123519,,,,,0,00,,,M,,M,,",
        "GPGLL,4916.45,N,12311.12,W,225444,A",
        "HEHDT,274.07,T",
        "HEHDT,,T",
        "GPZDA,201530.00,04,07,2002,00,00",
    };
    for (const char* body : bodies) sentences.push_back(Strip(WrapNmeaSentence(body, TRUE)));
    // The loop below appends to the vector it reads, so the count of good sentences is fixed
    // first. Using the growing size would damage the damaged sentences again.
    const size_t made = sentences.size();
    // Wrong sums, lower-case sums and damaged frames.
    std::vector<BOOL> ourVerdict;
    for (size_t i = 0; i < made; ++i) {
        std::string wrong = sentences[i];
        // Changes the last digit to another valid one: a 0 becomes 1 and anything else becomes 0.
        // The sum is then wrong but still well formed.
        wrong[wrong.size() - 1] = wrong.back() == '0' ? '1' : '0';
        sentences.push_back(wrong);
        std::string lower = sentences[i];
        for (size_t k = lower.size() - 2; k < lower.size(); ++k) lower[k] = static_cast<char>(tolower(lower[k]));
        // A sum made of digits alone has no lower-case form, so the copy would just repeat the
        // good sentence.
        if (lower != sentences[i]) sentences.push_back(lower);
    }
    sentences.push_back("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");  // no sum
    const std::vector<std::string> py = RunPyReader(sentences);
    // The loop below pairs py[i] with sentences[i]. A missing interpreter or module gives a
    // different number of lines, and the test must stop here.
    ASSERT_EQ(py.size(), sentences.size()) << "python3 with pynmea2 is needed (scripts/install-deps.sh)";
    for (size_t i = 0; i < sentences.size(); ++i) {
        const std::string& s = sentences[i];
        SCOPED_TRACE(s);
        // rfind with position 0 can match at the start only, so this is a "starts with" test.
        const bool pyOk = py[i].rfind("OK|", 0) == 0;
        // The size check keeps the index s.size() - 3 from wrapping around. The '*' must stand
        // third from the end, which leaves out the sentence without a sum.
        const bool lowerCaseSum = s.size() > 3 && s[s.size() - 3] == '*' &&
                                  (islower(static_cast<unsigned char>(s[s.size() - 1])) ||
                                   islower(static_cast<unsigned char>(s[s.size() - 2])));
        CString talker, formatter;
        CStringArray fields;
        const BOOL ours = SplitNmeaSentence(s.c_str(), &talker, &formatter, &fields);
        if (lowerCaseSum) {
            // pynmea2 reads the sum in any case; the logger takes upper case only.
            EXPECT_TRUE(pyOk);
            EXPECT_FALSE(ours);
            continue;
        }
        EXPECT_EQ(ours != FALSE, pyOk);
        // Nothing is left to compare once a side has refused the sentence; a disagreement is
        // already reported above.
        if (!ours || !pyOk) continue;
        std::vector<std::string> parts;
        std::stringstream split(py[i]);
        std::string part;
        while (std::getline(split, part, '|')) parts.push_back(part);
        // getline gives no last part when the text ends in '|', so a line without a position
        // yields five parts. Resizing brings back the empty sixth, and parts[5] stays in range.
        parts.resize(6);
        EXPECT_EQ(talker.str(), parts[1]);
        EXPECT_EQ(formatter.str(), parts[2]);
        std::string joined;
        // Joins with the same 0x1F separator as the Python script, so empty fields and their
        // places are compared too.
        for (int k = 0; k < fields.GetSize(); ++k) joined += (k ? "\x1f" : "") + fields.GetAt(k).str();
        EXPECT_EQ(joined, parts[3]);
        // The script leaves the position empty for other sentence types and for a GGA without
        // coordinates, and ParseNmeaCoordinate would refuse those empty fields.
        if (!parts[4].empty()) {
            // The latitude is field 0 in GLL, 1 in GGA after the time, and 2 in RMC after time and
            // status. Its hemisphere, the longitude and the longitude's hemisphere follow in that
            // order.
            const int latField = formatter == "GLL" ? 0 : formatter == "GGA" ? 1 : 2;
            double lat = 0, lon = 0;
            ASSERT_TRUE(ParseNmeaCoordinate(fields.GetAt(latField), fields.GetAt(latField + 1), &lat));
            ASSERT_TRUE(ParseNmeaCoordinate(fields.GetAt(latField + 2), fields.GetAt(latField + 3), &lon));
            EXPECT_NEAR(lat, std::stod(parts[4]), 1e-9);
            EXPECT_NEAR(lon, std::stod(parts[5]), 1e-9);
        }
    }
}

}  // namespace nmea_test
