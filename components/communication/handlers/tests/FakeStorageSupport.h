// The storage manager of the handler tests: the client wrapper tests' fake component, scripted
// through its shared script (the answer of every call: code, texts, flags, packed objects).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "clients/StorageManagerClient.h"
#include "clients/tests/fake_library_util.h"
#include "clients/tests/fakerecorders.h"
#include "platform/runtime/com.h"
#include "platform/runtime/registry.h"

namespace handlertest {

class FakeStorageManager {
public:
    static FakeRecordersScript& Script() {
        static FakeRecordersScript* script =
            fake_library::LoadScript<FakeRecordersScript>(kFakeRecordersLibrary, kFakeRecordersScriptSymbol);
        return *script;
    }
    // The apartment, the fake's registration, a fresh script and a connected client.
    void Start() {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(platform::RegisterComponentLibrary(kFakeRecordersLibrary), S_OK);
        Script().Reset();
        client = std::make_unique<CStorageManagerClient>(CString("unit.dll"));
        ASSERT_TRUE(client->Create(FALSE, nullptr));
    }
    // The client goes before the apartment does.
    void Stop() {
        client.reset();
        CoUninitialize();
    }

    std::unique_ptr<CStorageManagerClient> client;
};

}  // namespace handlertest
