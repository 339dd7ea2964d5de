// Interface descriptions: each component interface is described once, and the abstract C++
// interface, its IID, the client-side proxy and the server-side stub all come from that one
// description.
//
// Writing a description (one header per interface in interfaces/, e.g. interfaces/ILayoutManager.h):
//
/*
   #pragma once
   #include "platform/runtime/interface_desc.h"

   #define KELP_METHODS_ILayoutManager(METHOD)                                                 \
       METHOD(Init, (retval, LONG*, plReturCode))                                              \
       METHOD(GetLayoutObject, (out, VARIANT*, pvLayoutObject), (retval, LONG*, plReturCode))  \
       METHOD(SetLayoutObject, (in, VARIANT*, pvLayoutObject), (retval, LONG*, plReturCode))   \
       METHOD(GetInstrumentPartLayout, (in, BSTR, bstrDescrID),                                \
              (out, VARIANT*, pvInstrumentPartLayout), (retval, LONG*, plReturCode))

   KELP_DESCRIBE_INTERFACE(ILayoutManager, "{315F25F8-7CB0-4D7E-A748-354A2839D789}",
                           KELP_METHODS_ILayoutManager);
*/
//
// - The methods are listed in slot order. Every interface derives from IDispatch, so the first
//   listed method is slot 7 (after IUnknown's three and IDispatch's four methods). Every method
//   returns HRESULT. Method names must be unique within the interface (no overloads, as in IDL).
// - Each parameter is a triple (direction, C++ type, name), written as the type library has it:
//     in      an [in] value: LONG, LONGLONG, DOUBLE, FLOAT, BYTE, SHORT, VARIANT_BOOL, DATE,
//             ULONG, USHORT, BSTR, VARIANT (by value) - or a pointer to one of them (VARIANT*
//             [in]): the pointed-to value travels; a NULL pointer arrives as NULL
//     out     an [out] pointer (LONG*, BSTR*, VARIANT*, ...): the callee fills it in
//     inout   an [in, out] pointer: the value travels both ways
//     retval  an [out, retval] pointer: as out (it is the last parameter)
//   The type library's `long` is LONG here and `__int64` is LONGLONG (a plain `long` is 64 bits on
//   this host and is refused at compile time, as are bool and any type not listed). VARIANT_BOOL
//   is SHORT and DATE is DOUBLE to the compiler; both travel exactly.
// - Write the macro at namespace scope, outside any namespace (it declares the IID there).
// - Up to 32 parameters per method; a method may have none: METHOD(Ping).
// - An [out] or [in, out] pointer the caller passes as NULL reaches the callee as NULL, so a method
//   can tell which results the caller wants (and answer its "NULL argument" result code).
//
// The macro defines, at namespace scope (outside any namespace):
// - struct ILayoutManager : IDispatch { virtual HRESULT Init(LONG* plReturCode) = 0; ... } with a
//   protected destructor (objects go by Release);
// - IID_ILayoutManager and platform::IidOf<ILayoutManager>() (KELP_DECLARE_IID of platform/runtime/com.h);
// - in namespace kelp_interface_ILayoutManager: the slot numbers (enum Slot: slot_Init = 7, ...),
//   the proxy class and the stub, and their registration with the marshalling runtime
//   (platform/runtime/marshal.h), done when the program or library that includes the header starts.
//
// Transfer rules (what a caller and a callee see through a proxy, the same as in process):
// - [in] values are copied to the callee; the callee must not keep or free them.
// - [out] BSTR and VARIANT results are new values that the caller owns and frees. The caller's
//   previous content of an [out] pointer is overwritten without being freed (it is not input).
// - [in, out] BSTR and VARIANT: the caller's value is freed and replaced by the callee's.
// - A VARIANT carries every value type of platform/runtime/oleauto.h, BSTRs and arrays of them (also
//   arrays of BSTR and of VARIANT, lower bounds kept). Interface pointers (VT_UNKNOWN,
//   VT_DISPATCH other than NULL) and by-reference VARIANTs do not cross a process:
//   the call fails with DISP_E_BADVARTYPE before anything is sent.
// - When the call cannot be made (the host died, a malformed reply), the method returns a failing
//   HRESULT (RPC_E_SERVER_DIED, RPC_E_INVALID_DATA, ...) and leaves the caller's [out] and
//   [in, out] arguments untouched.
// - The method's own HRESULT comes back as it was returned; [out] values travel whatever it is.
#pragma once

#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/types/archive.h"
#include "platform/runtime/com.h"
#include "platform/runtime/marshal.h"
#include "platform/runtime/oleauto.h"

// ---------------------------------------------------------------------------------------------
// Preprocessor helpers: apply a macro to each parenthesised item of a list.

#define KELP_PP_CAT(a, b) KELP_PP_CAT_(a, b)
#define KELP_PP_CAT_(a, b) a##b
#define KELP_PP_APPLY(m, x) m x
#define KELP_PP_COMMA() ,
#define KELP_PP_NOTHING()
#define KELP_PP_NARGS(...) \
    KELP_PP_NARGS_(__VA_ARGS__, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define KELP_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, \
                       _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, n, ...)                                   \
    n
// KELP_PP_FOREACH(m, sep, items...): m item1 sep() m item2 sep() ...; nothing for no items.
#define KELP_PP_FOREACH(m, sep, ...) __VA_OPT__(KELP_PP_CAT(KELP_PP_FE_, KELP_PP_NARGS(__VA_ARGS__))(m, sep, __VA_ARGS__))
#define KELP_PP_FE_1(m, s, x) KELP_PP_APPLY(m, x)
#define KELP_PP_FE_2(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_1(m, s, __VA_ARGS__)
#define KELP_PP_FE_3(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_2(m, s, __VA_ARGS__)
#define KELP_PP_FE_4(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_3(m, s, __VA_ARGS__)
#define KELP_PP_FE_5(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_4(m, s, __VA_ARGS__)
#define KELP_PP_FE_6(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_5(m, s, __VA_ARGS__)
#define KELP_PP_FE_7(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_6(m, s, __VA_ARGS__)
#define KELP_PP_FE_8(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_7(m, s, __VA_ARGS__)
#define KELP_PP_FE_9(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_8(m, s, __VA_ARGS__)
#define KELP_PP_FE_10(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_9(m, s, __VA_ARGS__)
#define KELP_PP_FE_11(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_10(m, s, __VA_ARGS__)
#define KELP_PP_FE_12(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_11(m, s, __VA_ARGS__)
#define KELP_PP_FE_13(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_12(m, s, __VA_ARGS__)
#define KELP_PP_FE_14(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_13(m, s, __VA_ARGS__)
#define KELP_PP_FE_15(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_14(m, s, __VA_ARGS__)
#define KELP_PP_FE_16(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_15(m, s, __VA_ARGS__)
#define KELP_PP_FE_17(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_16(m, s, __VA_ARGS__)
#define KELP_PP_FE_18(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_17(m, s, __VA_ARGS__)
#define KELP_PP_FE_19(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_18(m, s, __VA_ARGS__)
#define KELP_PP_FE_20(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_19(m, s, __VA_ARGS__)
#define KELP_PP_FE_21(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_20(m, s, __VA_ARGS__)
#define KELP_PP_FE_22(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_21(m, s, __VA_ARGS__)
#define KELP_PP_FE_23(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_22(m, s, __VA_ARGS__)
#define KELP_PP_FE_24(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_23(m, s, __VA_ARGS__)
#define KELP_PP_FE_25(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_24(m, s, __VA_ARGS__)
#define KELP_PP_FE_26(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_25(m, s, __VA_ARGS__)
#define KELP_PP_FE_27(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_26(m, s, __VA_ARGS__)
#define KELP_PP_FE_28(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_27(m, s, __VA_ARGS__)
#define KELP_PP_FE_29(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_28(m, s, __VA_ARGS__)
#define KELP_PP_FE_30(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_29(m, s, __VA_ARGS__)
#define KELP_PP_FE_31(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_30(m, s, __VA_ARGS__)
#define KELP_PP_FE_32(m, s, x, ...) KELP_PP_APPLY(m, x) s() KELP_PP_FE_31(m, s, __VA_ARGS__)

// The pieces of one parameter triple (direction, type, name).
#define KELP_PARAM_DECL_(dir, type, name) type name
#define KELP_PARAM_NAME_(dir, type, name) name
#define KELP_PARAM_DIR_(dir, type, name) ::platform::marshal::dir

namespace platform::marshal {

// Parameter directions, as the description names them.
struct in {};
struct out {};
struct inout {};
struct retval {};
template <class... D>
struct Dirs {};

// ---------------------------------------------------------------------------------------------
// How one value type travels (Store into a request or reply, Load from one, Free a loaded copy).

template <class T>
struct Wire {
    static_assert(sizeof(T) == 0,
                  "this parameter type cannot cross an interface: use LONG, LONGLONG, DOUBLE, FLOAT, BYTE, SHORT, "
                  "VARIANT_BOOL, DATE, ULONG, USHORT, BSTR or VARIANT");
};

template <class T>
struct ScalarWire {
    static void Init(T& v) { v = T(); }
    static void Store(CArchive& ar, const T& v) { ar << v; }
    static void Load(CArchive& ar, T& v) { ar >> v; }
    static void Free(T&) {}
    static void Assign(T& dst, T& src) { dst = src; }
};
template <> struct Wire<LONG> : ScalarWire<LONG> {};
template <> struct Wire<ULONG> : ScalarWire<ULONG> {};
template <> struct Wire<LONGLONG> : ScalarWire<LONGLONG> {};
template <> struct Wire<ULONGLONG> : ScalarWire<ULONGLONG> {};
template <> struct Wire<DOUBLE> : ScalarWire<DOUBLE> {};  // also DATE
template <> struct Wire<FLOAT> : ScalarWire<FLOAT> {};
template <> struct Wire<BYTE> : ScalarWire<BYTE> {};
template <> struct Wire<SHORT> : ScalarWire<SHORT> {};  // also VARIANT_BOOL
template <> struct Wire<USHORT> : ScalarWire<USHORT> {};

template <>
struct Wire<BSTR> {
    static void Init(BSTR& v) { v = nullptr; }
    static void Store(CArchive& ar, const BSTR& v) { StoreWireBstr(ar, v); }
    static void Load(CArchive& ar, BSTR& v) { v = LoadWireBstr(ar); }
    static void Free(BSTR& v) {
        SysFreeString(v);
        v = nullptr;
    }
    static void Assign(BSTR& dst, BSTR& src) {  // takes src over
        dst = src;
        src = nullptr;
    }
};

template <>
struct Wire<VARIANT> {
    static void Init(VARIANT& v) { VariantInit(&v); }
    static void Store(CArchive& ar, const VARIANT& v) { StoreWireVariant(ar, &v); }
    static void Load(CArchive& ar, VARIANT& v) { LoadWireVariant(ar, &v); }
    static void Free(VARIANT& v) { VariantClear(&v); }
    static void Assign(VARIANT& dst, VARIANT& src) {  // takes src over
        std::memcpy(static_cast<void*>(&dst), &src, sizeof(VARIANT));
        VariantInit(&src);
    }
};

// A value of T that frees what it owns.
template <class T>
struct Owned {
    Owned() { Wire<T>::Init(v); }
    ~Owned() { Wire<T>::Free(v); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T v;
};

// ---------------------------------------------------------------------------------------------
// One parameter of a call: what the proxy sends and receives, and what the stub holds.
//
// Proxy side: StoreRequest(ar, arg); then a Reply holder loads the reply part and Commit(arg)
// hands the values to the caller once the whole reply was read.
// Stub side: a Holder loads the request part, Arg() is what the method gets, StoreReply writes the
// results back.

template <class Dir, class P>
struct Param;

// [in] by value.
template <class T>
struct InValue {
    static void StoreRequest(CArchive& ar, const T& arg) { Wire<T>::Store(ar, arg); }
    struct Reply {
        void Load(CArchive&, const T&) {}
        void Commit(const T&) {}
    };
    struct Holder {
        Owned<T> value;
        void LoadRequest(CArchive& ar) { Wire<T>::Load(ar, value.v); }
        T Arg() { return value.v; }
        void StoreReply(CArchive&) {}
    };
};
template <class T>
struct Param<in, T> : InValue<T> {};

// [in] through a pointer: the pointed-to value travels (NULL stays NULL).
template <class T>
struct InPointer {
    using Value = std::remove_const_t<T>;
    static void StoreRequest(CArchive& ar, T* arg) {
        ar << static_cast<BYTE>(arg != nullptr);
        if (arg) Wire<Value>::Store(ar, *arg);
    }
    struct Reply {
        void Load(CArchive&, T*) {}
        void Commit(T*) {}
    };
    struct Holder {
        bool present = false;
        Owned<Value> value;
        void LoadRequest(CArchive& ar) {
            present = LoadPresence(ar);
            if (present) Wire<Value>::Load(ar, value.v);
        }
        T* Arg() { return present ? &value.v : nullptr; }
        void StoreReply(CArchive&) {}
    };
};
template <class T>
struct Param<in, T*> : InPointer<T> {};
template <>
struct Param<in, BSTR> : InValue<BSTR> {};  // BSTR is a pointer type, but a value here

// [out] and [out, retval].
template <class T>
struct OutPointer {
    static void StoreRequest(CArchive& ar, T* arg) { ar << static_cast<BYTE>(arg != nullptr); }
    struct Reply {
        Owned<T> value;
        void Load(CArchive& ar, T* arg) {
            if (arg) Wire<T>::Load(ar, value.v);
        }
        void Commit(T* arg) {
            if (arg) Wire<T>::Assign(*arg, value.v);  // [out]: the caller's old content is not input
        }
    };
    struct Holder {
        bool present = false;
        Owned<T> value;
        void LoadRequest(CArchive& ar) { present = LoadPresence(ar); }
        T* Arg() { return present ? &value.v : nullptr; }
        void StoreReply(CArchive& ar) {
            if (present) Wire<T>::Store(ar, value.v);
        }
    };
};
template <class T>
struct Param<out, T*> : OutPointer<T> {};
template <class T>
struct Param<retval, T*> : OutPointer<T> {};

// [in, out].
template <class T>
struct InOutPointer {
    static void StoreRequest(CArchive& ar, T* arg) {
        ar << static_cast<BYTE>(arg != nullptr);
        if (arg) Wire<T>::Store(ar, *arg);
    }
    struct Reply {
        Owned<T> value;
        void Load(CArchive& ar, T* arg) {
            if (arg) Wire<T>::Load(ar, value.v);
        }
        void Commit(T* arg) {
            if (!arg) return;
            Wire<T>::Free(*arg);  // the caller's value is replaced
            Wire<T>::Assign(*arg, value.v);
        }
    };
    struct Holder {
        bool present = false;
        Owned<T> value;
        void LoadRequest(CArchive& ar) {
            present = LoadPresence(ar);
            if (present) Wire<T>::Load(ar, value.v);
        }
        T* Arg() { return present ? &value.v : nullptr; }
        void StoreReply(CArchive& ar) {
            if (present) Wire<T>::Store(ar, value.v);
        }
    };
};
template <class T>
struct Param<inout, T*> : InOutPointer<T> {};

// ---------------------------------------------------------------------------------------------
// The proxy side of a call.

template <class DirList>
struct ProxyCaller;

template <class... D>
struct ProxyCaller<Dirs<D...>> {
    template <class... A>
    static HRESULT Call(ProxyCore& core, int slot, A... args) {
        static_assert(sizeof...(D) == sizeof...(A), "one direction per parameter");
        try {
            CallRequest request;
            core.BeginRequest(request.archive(), slot);
            (Param<D, A>::StoreRequest(request.archive(), args), ...);
            ReplyBuffer reply;
            HRESULT hr = core.Invoke(request.archive(), &reply);
            if (!reply.valid) return hr;  // the call was not made, or its reply is missing
            CArchive ar(reply.data, reply.size);
            std::tuple<typename Param<D, A>::Reply...> results;
            LoadAll(ar, results, std::index_sequence_for<A...>{}, args...);
            if (!ar.IsAtEnd()) return RPC_E_INVALID_DATA;
            CommitAll(results, std::index_sequence_for<A...>{}, args...);
            return hr;
        } catch (const MarshalError& e) {
            return e.hr;
        } catch (const CArchiveException&) {
            return RPC_E_INVALID_DATA;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    template <class Tuple, size_t... I, class... A>
    static void LoadAll(CArchive& ar, Tuple& t, std::index_sequence<I...>, A... args) {
        (std::get<I>(t).Load(ar, args), ...);
    }
    template <class Tuple, size_t... I, class... A>
    static void CommitAll(Tuple& t, std::index_sequence<I...>, A... args) {
        (std::get<I>(t).Commit(args), ...);
    }
};

// ---------------------------------------------------------------------------------------------
// The stub side: reads the [in] part, calls the method, writes the HRESULT and the [out] part.
// Throws MarshalError or CArchiveException when the request is malformed or a result cannot travel.

template <class DirList>
struct StubCaller;

template <class... D>
struct StubCaller<Dirs<D...>> {
    template <class I, class... P>
    static void Call(I* object, HRESULT (I::*method)(P...), CArchive& request, CArchive& reply) {
        static_assert(sizeof...(D) == sizeof...(P), "one direction per parameter");
        std::tuple<typename Param<D, P>::Holder...> holders;
        std::apply([&](auto&... h) { (h.LoadRequest(request), ...); }, holders);
        if (!request.IsAtEnd()) throw MarshalError(RPC_E_INVALID_DATA);
        HRESULT hr = InvokeMethod(object, method, holders, std::index_sequence_for<P...>{});
        reply << static_cast<LONG>(hr);
        std::apply([&](auto&... h) { (h.StoreReply(reply), ...); }, holders);
    }

private:
    template <class I, class... P, class Tuple, size_t... N>
    static HRESULT InvokeMethod(I* object, HRESULT (I::*method)(P...), Tuple& holders, std::index_sequence<N...>) {
        try {
            return (object->*method)(std::get<N>(holders).Arg()...);
        } catch (...) {
            throw MarshalError(RPC_E_SERVERFAULT);  // an exception never crosses the boundary
        }
    }
};

}  // namespace platform::marshal

// ---------------------------------------------------------------------------------------------
// The description macro.

#define KELP_IFACE_PURE_(name, ...) virtual HRESULT name(KELP_PP_FOREACH(KELP_PARAM_DECL_, KELP_PP_COMMA, __VA_ARGS__)) = 0;
#define KELP_IFACE_SLOT_(name, ...) slot_##name,
#define KELP_IFACE_PROXY_(name, ...)                                                                                  \
    HRESULT name(KELP_PP_FOREACH(KELP_PARAM_DECL_, KELP_PP_COMMA, __VA_ARGS__)) override {                            \
        return ::platform::marshal::ProxyCaller<::platform::marshal::Dirs<KELP_PP_FOREACH(                            \
            KELP_PARAM_DIR_, KELP_PP_COMMA, __VA_ARGS__)>>::Call(m_core, slot_##name __VA_OPT__(, ) KELP_PP_FOREACH( \
            KELP_PARAM_NAME_, KELP_PP_COMMA, __VA_ARGS__));                                                           \
    }
#define KELP_IFACE_STUB_(name, ...)                                                                                 \
    case slot_##name:                                                                                               \
        ::platform::marshal::StubCaller<::platform::marshal::Dirs<KELP_PP_FOREACH(KELP_PARAM_DIR_, KELP_PP_COMMA,    \
                                                                                  __VA_ARGS__)>>::Call(object,      \
                                                                                                       &Interface:: \
                                                                                                           name,    \
                                                                                                       request,     \
                                                                                                       reply);      \
        return true;

#define KELP_DESCRIBE_INTERFACE(Name, iidText, METHODS)                                                         \
    struct Name : public IDispatch {                                                                            \
        METHODS(KELP_IFACE_PURE_)                                                                               \
    protected:                                                                                                  \
        ~Name() = default;                                                                                      \
    };                                                                                                          \
    KELP_DECLARE_IID(Name, iidText);                                                                            \
    namespace kelp_interface_##Name {                                                                           \
    using Interface = ::Name;                                                                                   \
    enum Slot : int { slot_first_ = 6, METHODS(KELP_IFACE_SLOT_) slot_end_ };                                   \
    class Proxy final : public ::Name {                                                                         \
    public:                                                                                                     \
        explicit Proxy(::platform::marshal::ProxyCore&& core) : m_core(std::move(core)) {}                      \
        HRESULT QueryInterface(REFIID riid, void** ppv) override {                                              \
            if (ppv == nullptr) return E_POINTER;                                                               \
            if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_##Name) {                          \
                *ppv = static_cast<::Name*>(this);                                                              \
                AddRef();                                                                                       \
                return S_OK;                                                                                    \
            }                                                                                                   \
            return m_core.QueryInterface(riid, ppv);                                                            \
        }                                                                                                       \
        using ::IUnknown::QueryInterface;                                                                       \
        ULONG AddRef() override { return m_core.AddRef(); }                                                     \
        ULONG Release() override {                                                                              \
            ULONG n = m_core.Release();                                                                         \
            if (n == 0) delete this;                                                                            \
            return n;                                                                                           \
        }                                                                                                       \
        HRESULT GetTypeInfoCount(UINT* pctinfo) override { return m_core.GetTypeInfoCount(pctinfo); }           \
        HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override { return m_core.GetTypeInfo(ppTInfo); }   \
        HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }            \
        HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {         \
            return E_NOTIMPL;                                                                                   \
        }                                                                                                       \
        METHODS(KELP_IFACE_PROXY_)                                                                              \
                                                                                                                \
    private:                                                                                                    \
        ~Proxy() = default;                                                                                     \
        ::platform::marshal::ProxyCore m_core;                                                                  \
    };                                                                                                          \
    inline void* MakeProxy(::platform::marshal::ProxyCore&& core) {                                             \
        return static_cast<::Name*>(new Proxy(std::move(core)));                                                \
    }                                                                                                           \
    inline IUnknown* AsUnknown(void* pv) { return static_cast<::Name*>(pv); }                                   \
    inline bool Stub(void* pv, int slot, CArchive& request, CArchive& reply) {                                  \
        Interface* object = static_cast<Interface*>(pv);                                                        \
        switch (slot) {                                                                                         \
            METHODS(KELP_IFACE_STUB_)                                                                           \
        default:                                                                                                \
            return false;                                                                                       \
        }                                                                                                       \
    }                                                                                                           \
    inline const bool registered = ::platform::marshal::RegisterInterface(                                      \
        {IID_##Name, #Name, slot_end_, &AsUnknown, &Stub, &MakeProxy});                                         \
    }                                                                                                           \
    static_assert(true, "")
