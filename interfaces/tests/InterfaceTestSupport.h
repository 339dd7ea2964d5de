// What the interface description tests share: the directions each description gives its methods
// (MethodDirs, filled per interface with KELP_TEST_DIRS_), compile-time checks of a method's slot,
// parameter types and directions against the type library (EXPECT_METHOD), and a call through the
// generated stub with the arguments encoded as a proxy encodes them (STUB_CALL).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/types/archive.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/marshal.h"

namespace {

using platform::marshal::Dirs;
using platform::marshal::in;
using platform::marshal::inout;
using platform::marshal::out;
using platform::marshal::retval;

// ---------------------------------------------------------------------------------------------
// The directions each description gives its methods, by interface and slot.

template <class I, int Slot>
struct MethodDirs;

#define KELP_TEST_DIRS_(name, ...)                                                      \
    template <>                                                                         \
    struct MethodDirs<KELP_TEST_IFACE, KELP_TEST_SLOTS::slot_##name> {                  \
        using type = Dirs<KELP_PP_FOREACH(KELP_PARAM_DIR_, KELP_PP_COMMA, __VA_ARGS__)>; \
    };

// ---------------------------------------------------------------------------------------------
// The type libraries' methods, written out independently of the descriptions: slot, name, and
// each parameter as (direction, type). A method that is missing, moved, retyped or given another
// direction fails to compile here.

#define KELP_TEST_TYPE_(dir, type) type
#define KELP_TEST_DIR_(dir, type) ::platform::marshal::dir
#define EXPECT_METHOD(I, slot, name, ...)                                                                \
    static_assert(kelp_interface_##I::slot_##name == (slot), #I "::" #name ": slot");                   \
    static_assert(std::is_same_v<decltype(&I::name),                                                    \
                                 HRESULT (I::*)(KELP_PP_FOREACH(KELP_TEST_TYPE_, KELP_PP_COMMA, __VA_ARGS__))>, \
                  #I "::" #name ": parameter types");                                                   \
    static_assert(std::is_same_v<MethodDirs<I, (slot)>::type,                                           \
                                 Dirs<KELP_PP_FOREACH(KELP_TEST_DIR_, KELP_PP_COMMA, __VA_ARGS__)>>,     \
                  #I "::" #name ": parameter directions")
#define EXPECT_METHOD_COUNT(I, n) \
    static_assert(kelp_interface_##I::slot_end_ == 7 + (n), #I ": number of methods")

// A reference-counted object of class T, released at the end of the test.
template <class T>
struct Made {
    Made() {
        EXPECT_EQ(platform::ComObject<T>::CreateInstance(&object), S_OK);
        object->AddRef();
    }
    ~Made() { object->Release(); }
    T* operator->() { return object; }
    platform::ComObject<T>* object = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Identities: an interface's IID against the GUID written out field by field and its registry
// text, and its marshalling registered under its name with its number of slots.

struct Identity {
    const char* name;
    IID iid;           // as the header has it
    GUID expected;     // the GUID written out field by field
    const char* text;  // its registry form
    int slotEnd;       // one past the last method
};

inline std::string GuidText(const GUID& g) { return std::string(platform::GuidToString(g).GetString()); }

inline void ExpectIdentity(const Identity& id) {
    SCOPED_TRACE(id.name);
    EXPECT_TRUE(IsEqualGUID(id.iid, id.expected));
    EXPECT_EQ(GuidText(id.iid), id.text);
    IID parsed{};
    ASSERT_TRUE(platform::GuidFromString(CString(id.text), &parsed));
    EXPECT_TRUE(IsEqualGUID(parsed, id.iid));

    const platform::marshal::InterfaceMarshaller* m = platform::marshal::FindInterface(id.iid);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, id.name);
    EXPECT_EQ(m->slotEnd, id.slotEnd);
}

// A coclass: its CLSID against the GUID written out, its ProgID against the text.
struct ClassId {
    CLSID clsid;
    GUID expected;
    const char* progId;
    const char* expectedProgId;
};

inline void ExpectClassId(const ClassId& c) {
    SCOPED_TRACE(c.expectedProgId);
    EXPECT_TRUE(IsEqualGUID(c.clsid, c.expected));
    EXPECT_STREQ(c.progId, c.expectedProgId);
}

// ---------------------------------------------------------------------------------------------
// A call through the stub: the arguments are encoded as a proxy encodes them for the directions of
// the description, the registered stub decodes them and calls the object, and the reply is
// decoded into the caller's arguments. This is the whole path of a cross-process call except the
// socket.

template <class... D, class... A>
HRESULT CallThroughStub(void* itf, REFIID iid, int slot, Dirs<D...>, A... args) {
    using platform::marshal::Param;
    static_assert(sizeof...(D) == sizeof...(A));
    const platform::marshal::InterfaceMarshaller* m = platform::marshal::FindInterface(iid);
    if (m == nullptr) return E_NOINTERFACE;
    try {
        CArchive request(256);
        (Param<D, A>::StoreRequest(request, args), ...);
        std::vector<BYTE> requestBytes = request.Detach();
        CArchive requestIn(requestBytes.data(), requestBytes.size());
        CArchive reply(256);
        if (!m->stub(itf, slot, requestIn, reply)) return RPC_S_PROCNUM_OUT_OF_RANGE_HR;
        std::vector<BYTE> replyBytes = reply.Detach();
        CArchive replyIn(replyBytes.data(), replyBytes.size());
        LONG hr = 0;
        replyIn >> hr;
        std::tuple<typename Param<D, A>::Reply...> results;
        std::apply([&](auto&... r) { (r.Load(replyIn, args), ...); }, results);
        if (!replyIn.IsAtEnd()) return RPC_E_INVALID_DATA;
        std::apply([&](auto&... r) { (r.Commit(args), ...); }, results);
        return hr;
    } catch (const platform::marshal::MarshalError& e) {
        return e.hr;
    } catch (const CArchiveException&) {
        return RPC_E_INVALID_DATA;
    }
}

// The arguments take the method's own parameter types, the directions come from the description.
template <class I, int Slot, class... P, class... A>
HRESULT CallMethodThroughStub(I* object, HRESULT (I::*)(P...), A... args) {
    return CallThroughStub(static_cast<void*>(object), platform::IidOf<I>(), Slot,
                           typename MethodDirs<I, Slot>::type{}, static_cast<P>(args)...);
}
#define STUB_CALL(I, object, name, ...) \
    (CallMethodThroughStub<I, kelp_interface_##I::slot_##name>(static_cast<I*>(object), &I::name, __VA_ARGS__))

// The base of each stand-in object: every method answers E_NOTIMPL; a stand-in overrides the one
// method its test calls and records what it was given.
#define KELP_TEST_NOTIMPL_(name, ...) \
    HRESULT name(KELP_PP_FOREACH(KELP_PARAM_DECL_, KELP_PP_COMMA, __VA_ARGS__)) override { return E_NOTIMPL; }
#define KELP_TEST_STAND_IN_BASE(I)                                                             \
    class I##Base : public platform::IDispatchImpl<I>, public platform::ComObjectRootBase {    \
    public:                                                                                    \
        KELP_METHODS_##I(KELP_TEST_NOTIMPL_)                                                   \
    };

}  // namespace
