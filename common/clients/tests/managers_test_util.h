// Shared pieces of the tests of the component client base and of the configuration-manager and
// layout-manager wrappers: a fresh device folder with the fake managers registered, their script,
// and the error-log lines split into fields.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "common/clients/tests/fakemanagers.h"
#include "platform/com.h"
#include "platform/comserver.h"
#include "platform/simboard.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace managers_test {

struct LogLine {
    int level = -1;
    std::string component, className, method, category, text;
};

inline std::vector<LogLine> LogLines() {
    std::vector<LogLine> result;
    for (const std::string& line : platform::simboard::ErrorLogLines()) {
        std::vector<std::string> f;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (f.size() != 9) {
            ADD_FAILURE() << "malformed log line: " << line;
            continue;
        }
        result.push_back({std::stoi(f[1]), f[4], f[5], f[6], f[7], f[8]});
    }
    return result;
}

inline FakeManagersScript& Script() {
    static FakeManagersScript* script = [] {
        std::string path = platform::ResolveComponentLibrary(kFakeManagersLibrary);
        void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return static_cast<FakeManagersScript*>(nullptr);
        using Fn = FakeManagersScript* (*)();
        auto fn = reinterpret_cast<Fn>(::dlsym(lib, "KelpFakeManagersScript"));
        return fn ? fn() : nullptr;
    }();
    if (script == nullptr) throw std::runtime_error("the fake managers library cannot be loaded");
    return *script;
}

template <class T>
std::vector<BYTE> Packed(T& object) {
    VARIANT v;
    VariantInit(&v);
    std::vector<BYTE> bytes;
    if (StoreVARClass(&object, &v)) {
        const BYTE* data = nullptr;
        size_t size = 0;
        if (varclass_detail::LockVariantBytes(&v, &data, &size)) {
            bytes.assign(data, data + size);
            varclass_detail::UnlockVariantBytes(&v);
        }
    }
    VariantClear(&v);
    return bytes;
}

// Bytes that no value object loads from: a count far beyond the data.
inline std::vector<BYTE> Garbage() { return {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}; }

// A fresh device folder (registry and error log) per test, the fake managers registered, COM joined.
class ManagersFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_EQ(platform::RegisterComponentLibrary(kFakeManagersLibrary), S_OK);
        Script().Reset();
    }

    platform::ScopedDeviceFolder m_folder{"kelp-managers"};
};

}  // namespace managers_test
