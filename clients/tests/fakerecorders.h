// A component library for the client wrapper tests: stand-ins for the time manager, the group
// recorder, the storage manager and the sensor manager, registered under their in-process ProgIDs.
//
// Every object answers from one shared script: the HRESULT and result code to return, the [out]
// values to hand back, and a record of the last call (method name and [in] arguments). A test
// reaches the script through the library's exported KelpFakeRecordersScript(). [out] values are
// written whatever the outcome, so a test sees whether a wrapper looks at them after a failure.
#pragma once

#include <string>
#include <vector>

#include "platform/runtime/com.h"
#include "platform/types/cstring.h"

struct FakeRecordersScript {
    // The answer of the next calls.
    HRESULT hr = S_OK;
    LONG code = 0;
    // An [out] VARIANT gets these bytes as a byte array; VT_EMPTY when there are none.
    std::vector<BYTE> outBytes;
    CString outText;
    VARIANT_BOOL outBool = 0;
    LONG outLong = 0;
    LONGLONG outI64 = 0;

    // The last call.
    int calls = 0;
    std::string method;
    std::vector<LONG> longs;    // LONG [in] arguments in order
    std::vector<FLOAT> floats;  // FLOAT [in] arguments in order
    LONGLONG i64 = 0;
    VARIANT_BOOL vb = 0x5A5A;   // the VARIANT_BOOL [in] argument
    CString text;               // the BSTR [in] argument
    bool variantPresent = false;
    std::vector<BYTE> inBytes;  // the bytes of the [in] VARIANT* argument

    void Reset() { *this = FakeRecordersScript(); }
};

inline constexpr const char* kFakeRecordersLibrary = "\\Windows\\kelptest_fakerecorders.dll";
inline constexpr const char* kFakeRecordersScriptSymbol = "KelpFakeRecordersScript";
typedef FakeRecordersScript* (*LPFNFAKERECORDERSSCRIPT)();
