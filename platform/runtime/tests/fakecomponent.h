// A small component library for the tests of the component runtime: one free-threaded coclass
// with a dual interface, registered by its DllRegisterServer.
#pragma once

#include "platform/runtime/com.h"

struct IFakeComponent : IDispatch {
    // The serial number of this object (1 for the first object the library made, then 2, ...).
    virtual HRESULT GetSerial(LONG* plSerial) = 0;
    // Stores and returns a value, so that two objects can be told apart.
    virtual HRESULT SetValue(LONG lValue, LONG* plReturnCode) = 0;
    virtual HRESULT GetValue(LONG* plValue) = 0;

protected:
    ~IFakeComponent() = default;
};
KELP_DECLARE_IID(IFakeComponent, "{6B1E3A52-0F4C-4D7A-9C2E-31A5D8E47F10}");

inline constexpr CLSID CLSID_FakeComponent = platform::GuidLiteral("{6B1E3A53-0F4C-4D7A-9C2E-31A5D8E47F10}");
inline constexpr const char* kFakeComponentProgId = "kelptest.FakeComponent";
inline constexpr const char* kFakeComponentLibrary = "\\Windows\\kelptest_fakecomponent.dll";
