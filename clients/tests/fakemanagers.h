// A component library for the client wrapper tests: stand-ins for the configuration manager and
// the layout manager, registered under their in-process ProgIDs ("setupkeeper.ConfigManager",
// "rigmap.LayoutManager").
//
// Every object answers from one shared script: the HRESULT and result code to return and the
// [out] values to hand back, and it records the last call (method name and [in] arguments). A
// test reaches the script through the library's exported KelpFakeManagersScript(). [out] values
// are written whatever the outcome, so a test sees whether a wrapper looks at them after a failure.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime/com.h"
#include "platform/types/cstring.h"

struct FakeManagersScript {
    // The answer of the next calls.
    HRESULT hr = S_OK;
    LONG code = 0;
    // An [out] VARIANT gets these bytes as a byte array; VT_EMPTY when there are none.
    std::vector<BYTE> outBytes;
    // [out] BSTRs in parameter order; an [out] BSTR past the end of the list stays NULL.
    std::vector<CString> outTexts;
    VARIANT_BOOL outBool = 0;

    // The last call.
    int calls = 0;
    std::string method;
    std::vector<CString> texts;  // the BSTR [in] arguments in order
    std::vector<LONG> longs;     // the LONG [in] arguments in order
    bool variantPresent = false;  // an [in] VARIANT or VARIANT* was given (and not NULL)
    std::vector<BYTE> inBytes;    // the bytes of the [in] VARIANT, when it held a byte array

    void Reset() { *this = FakeManagersScript(); }
};

inline constexpr const char* kFakeManagersLibrary = "\\Windows\\kelptest_fakemanagers.dll";

extern "C" FakeManagersScript* KelpFakeManagersScript();
