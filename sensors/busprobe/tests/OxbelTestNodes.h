// Helpers for the tests of the CAN-bus services: typed values in the message encoding (made by the
// message layer's own encoder) and the searching of the error log.
#pragma once

#include <string>
#include <vector>

#include "platform/board/sim_can.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "sensors/busprobe/OxbelServiceBase.h"

namespace oxbeltest {

using platform::simcan::Bytes;

inline Bytes Typed(const VARIANT& value) {
    std::vector<BYTE> out;
    EXPECT_TRUE(COxbelServiceBase::EncodeValue(&value, out));
    return out;
}
inline Bytes TypedText(const char* text) { return Typed(CComVariant(text)); }
inline Bytes TypedLong(LONG v) { return Typed(CComVariant(v)); }
inline Bytes TypedShort(SHORT v) { return Typed(CComVariant(v)); }

// True when a line of the log has this text (and this level when level >= 0).
inline bool Logged(const std::string& text, int level = -1) {
    for (const kelptest::LogLine& line : kelptest::LogLines()) {
        if (line.text == text && (level < 0 || line.level == level)) return true;
    }
    return false;
}

}  // namespace oxbeltest
