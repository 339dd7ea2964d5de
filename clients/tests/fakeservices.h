// A component library for the tests of the client wrappers: one scripted component per interface
// (ISensorService, IConfigService, ISystemManager, ICommunicationServer, IModemManager,
// INetworkServiceManager). Every object also answers IFakeServiceControl, through which a test
// sets what the next calls answer and reads back what the last call received.
//
// The library registers the two services under test ProgIDs and the four managers under their
// own in-process ProgIDs, so that the wrappers' Create finds them in the test's registry.
#pragma once

#include <vector>

#include "platform/runtime/com.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"

// In process only: the control interface never crosses a process, so it takes plain C++ types.
struct IFakeServiceControl : IUnknown {
    // Every following call returns hr and writes code into its result-code argument.
    virtual void SetAnswer(HRESULT hr, LONG code) = 0;
    // Copied into every [out] VARIANT of the following calls (VT_EMPTY: an empty VARIANT).
    virtual void SetVariantOut(const VARIANT* pv) = 0;
    // Written into the [out] LONG arguments (first, second) and, as VARIANT_BOOL, the first into
    // an [out] VARIANT_BOOL.
    virtual void SetLongOuts(LONG first, LONG second) = 0;
    // Written into the [out] BSTR arguments; NULL leaves that output untouched.
    virtual void SetStringOuts(const char* first, const char* second) = 0;

    // How many interface calls the object has had.
    virtual LONG GetCallCount() = 0;
    // The interface method name of the last call ("" before any).
    virtual CString GetLastMethod() = 0;
    // The integer [in] arguments (LONG, LONGLONG, VARIANT_BOOL) of the last call, in order.
    virtual std::vector<LONGLONG> GetLastNumbers() = 0;
    // A copy of the last [in] VARIANT (VT_EMPTY when the last call had none or it was NULL).
    virtual HRESULT GetLastVariant(VARIANT* pv) = 0;

protected:
    ~IFakeServiceControl() = default;
};
KELP_DECLARE_IID(IFakeServiceControl, "{0C7F4E21-93B5-4C1A-8E6D-5A2B7C9D1E01}");

inline constexpr const char* kFakeServicesLibrary = "\\Windows\\kelptest_fakeservices.dll";
inline constexpr const char* kFakeSensorServiceProgId = "kelptest.SensorService";
inline constexpr const char* kFakeConfigServiceProgId = "kelptest.ConfigService";

inline constexpr CLSID CLSID_FakeSensorService = platform::GuidLiteral("{0C7F4E22-93B5-4C1A-8E6D-5A2B7C9D1E01}");
inline constexpr CLSID CLSID_FakeConfigService = platform::GuidLiteral("{0C7F4E23-93B5-4C1A-8E6D-5A2B7C9D1E01}");
inline constexpr CLSID CLSID_FakeSystemManager = platform::GuidLiteral("{0C7F4E24-93B5-4C1A-8E6D-5A2B7C9D1E01}");
inline constexpr CLSID CLSID_FakeCommunicationServer = platform::GuidLiteral("{0C7F4E25-93B5-4C1A-8E6D-5A2B7C9D1E01}");
inline constexpr CLSID CLSID_FakeModemManager = platform::GuidLiteral("{0C7F4E26-93B5-4C1A-8E6D-5A2B7C9D1E01}");
inline constexpr CLSID CLSID_FakeNetworkServiceManager =
    platform::GuidLiteral("{0C7F4E27-93B5-4C1A-8E6D-5A2B7C9D1E01}");
