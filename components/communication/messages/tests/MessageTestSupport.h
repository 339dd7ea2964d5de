// Helpers of the remote messages' tests: parsing a document as the engine does, and times.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/SystemTime.h"
#include "components/communication/messages/MessageElements.h"

namespace messagetest {

inline BOOL Parse(CXmlElement& root, const std::string& xml) { return ParseRemoteMessage(&root, xml.data(), xml.size()); }

inline CSystemTime Time(const char* iso) {
    CSystemTime time;
    EXPECT_TRUE(time.ParseISO8601(iso));
    return time;
}

}  // namespace messagetest
