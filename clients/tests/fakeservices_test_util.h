// What the tests of the service and manager wrappers share: a fresh device folder with the fake
// services registered, the control of a wrapper's fake component, and the error-log lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ResultCodes.h"
#include "clients/tests/fakeservices.h"
#include "platform/runtime/com.h"
#include "platform/runtime/comserver.h"
#include "platform/board/simboard.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace fakeservices_test {

using kelptest::LogLine;
using kelptest::LogLines;

// A fresh device folder with the fake services registered and COM joined.
class FakeServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(platform::RegisterComponentLibrary(kFakeServicesLibrary), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    // The control of a created wrapper's fake (left NULL when the wrapper holds none).
    template <class I>
    static void Control(I* pInterface, CComPtr<IFakeServiceControl>& control) {
        control.Release();
        if (pInterface) pInterface->QueryInterface(IID_IFakeServiceControl, reinterpret_cast<void**>(&control));
    }

    // Lines written since the last call (or the start of the test).
    std::vector<LogLine> NewLines() {
        std::vector<LogLine> all = LogLines();
        std::vector<LogLine> fresh(all.begin() + static_cast<long>(std::min(m_seen, all.size())), all.end());
        m_seen = all.size();
        return fresh;
    }

    // Exactly one new deep-error line with these fields.
    void ExpectOneLine(const char* cls, const char* method, const char* category, const std::string& text) {
        std::vector<LogLine> lines = NewLines();
        ASSERT_EQ(lines.size(), 1u) << method;
        EXPECT_EQ(lines[0].level, 0);
        EXPECT_EQ(lines[0].className, cls);
        EXPECT_EQ(lines[0].method, method);
        EXPECT_EQ(lines[0].category, category);
        EXPECT_EQ(lines[0].text, text);
    }
    void ExpectNoLine() { EXPECT_TRUE(NewLines().empty()); }

    platform::ScopedDeviceFolder m_folder{"kelp-clients"};
    size_t m_seen = 0;
};

// A VT_ARRAY | VT_UI1 VARIANT whose bytes are no object's archive form.
inline void MakeGarbage(VARIANT* pv) {
    VariantInit(pv);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 3);
    void* data = nullptr;
    SafeArrayAccessData(psa, &data);
    static_cast<BYTE*>(data)[0] = 0xFF;
    static_cast<BYTE*>(data)[1] = 0xFF;
    static_cast<BYTE*>(data)[2] = 0xFF;
    SafeArrayUnaccessData(psa);
    pv->vt = VT_ARRAY | VT_UI1;
    pv->parray = psa;
}

}  // namespace fakeservices_test
