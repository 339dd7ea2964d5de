// The wire forms of BSTR and VARIANT: exact round trips, refusal of what cannot travel, and
// damaged bytes from a peer (never a crash, never a read outside the frame, a clear failure).
// The frames: a peer that neither reads nor writes never holds a send or a read past its deadline.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/types/archive.h"
#include "platform/runtime/marshal.h"
#include "platform/runtime/marshal_internal.h"
#include "platform/runtime/tests/marshal_test_values.h"

namespace marshal_wire_test {

using namespace platform::marshal;
using namespace platform::testing;

std::vector<BYTE> Encode(const VARIANT& v) {
    CArchive ar;
    StoreWireVariant(ar, &v);
    return ar.Detach();
}

TEST(MarshalWireTest, EveryVariantRoundTripsAndEveryTruncationIsRefused) {
    for (const VariantCase& c : VariantCases()) {
        SCOPED_TRACE(c.name);
        CComVariant value;
        c.make(&value);
        const std::vector<BYTE> bytes = Encode(value);

        CComVariant back("something to clear first");
        CArchive in(bytes.data(), bytes.size());
        LoadWireVariant(in, &back);
        EXPECT_TRUE(in.IsAtEnd());
        EXPECT_TRUE(SameVariant(back, value)) << DescribeVariant(back);

        // Every shorter prefix is malformed and leaves VT_EMPTY behind (nothing leaks).
        for (size_t n = 0; n < bytes.size(); ++n) {
            CComVariant partial;
            CArchive cut(bytes.data(), n);
            EXPECT_THROW(LoadWireVariant(cut, &partial), CArchiveException) << n;
            EXPECT_EQ(partial.vt, VT_EMPTY);
        }
    }
}

TEST(MarshalWireTest, BstrsKeepNullEmptyAndEmbeddedZeros) {
    const BSTR values[] = {nullptr, SysAllocString(u""), SysAllocStringLen(u"x\0y", 3)};
    for (BSTR b : values) {
        CArchive ar;
        StoreWireBstr(ar, b);
        CArchive in(ar.GetData(), ar.GetLength());
        BSTR back = LoadWireBstr(in);
        EXPECT_EQ(back == nullptr, b == nullptr);
        ASSERT_EQ(SysStringLen(back), SysStringLen(b));
        if (b) {
            EXPECT_EQ(std::u16string(back, SysStringLen(back)), std::u16string(b, SysStringLen(b)));
        }
        SysFreeString(back);
        SysFreeString(b);
    }
}

TEST(MarshalWireTest, ValuesThatCannotTravelAreRefused) {
    LONG held = 1;
    SAFEARRAY* interfaces = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
    struct Case {
        const char* name;
        VARTYPE vt;
        void* pointer;
    };
    const Case cases[] = {
        {"by reference", VT_I4 | VT_BYREF, &held},
        {"interface", VT_UNKNOWN, &held},
        {"dispatch", VT_DISPATCH, &held},
        {"array of interfaces", VT_ARRAY | VT_UNKNOWN, interfaces},
        {"array claiming another type", VT_ARRAY | VT_I4, interfaces},
        {"vector", VT_VECTOR | VT_I4, nullptr},
        {"VT_VARIANT alone", VT_VARIANT, nullptr},
        {"unknown type", 99, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT v;
        VariantInit(&v);
        v.vt = c.vt;
        v.byref = c.pointer;
        CArchive ar;
        try {
            StoreWireVariant(ar, &v);
            ADD_FAILURE() << "stored";
        } catch (const MarshalError& e) {
            EXPECT_EQ(e.hr, DISP_E_BADVARTYPE);
        }
    }
    SafeArrayDestroy(interfaces);
}

TEST(MarshalWireTest, DamagedFormsAreRefused) {
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
    };
    auto le32 = [](LONG v) {
        return std::vector<BYTE>{static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                                 static_cast<BYTE>(v >> 24)};
    };
    auto cat = [](std::initializer_list<std::vector<BYTE>> parts) {
        std::vector<BYTE> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const std::vector<BYTE> byteArray = {0x11, 0x20};  // VT_ARRAY | VT_UI1
    const std::vector<BYTE> variantArray = {0x0C, 0x20};
    const Case cases[] = {
        {"unknown type", {99, 0}},
        {"by-reference type", {0x03, 0x40, 1, 2, 3, 4}},
        {"bad BSTR presence", {0x08, 0x00, 0x02}},
        {"bad array presence", cat({byteArray, {5}})},
        {"no dimensions", cat({byteArray, {1}, le32(0)})},
        {"too many dimensions", cat({byteArray, {1}, le32(65)})},
        {"negative count", cat({byteArray, {1}, le32(1), le32(-1), le32(0)})},
        {"count beyond the data", cat({byteArray, {1}, le32(1), le32(1000), le32(0), {1, 2, 3}})},
        {"elements overflowing", cat({byteArray, {1}, le32(2), le32(0x10000), le32(0), le32(0x10000), le32(0)})},
        {"array of interfaces", cat({{0x0D, 0x20}, {1}, le32(1), le32(1), le32(0)})},
        {"nested too deep",
         [&] {
             std::vector<BYTE> b;
             for (int i = 0; i < 40; ++i) b = cat({b, variantArray, {1}, le32(1), le32(1), le32(0)});
             return cat({b, {0, 0}});
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComVariant v(LONG(3));
        CArchive in(c.bytes.data(), c.bytes.size());
        EXPECT_THROW(LoadWireVariant(in, &v), CArchiveException);
        EXPECT_EQ(v.vt, VT_EMPTY);
    }
}

// ---------------------------------------------------------------------------------------------
// Frames and deadlines

TEST(MarshalFrameTest, SendsAndReadsStopAtTheirDeadlineAndNeverMixFrames) {
    using namespace platform::marshal::detail;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    struct Close {
        int* fds;
        ~Close() {
            ::close(fds[0]);
            ::close(fds[1]);
        }
    } closer{pair};
    const auto soon = [] { return Clock::now() + std::chrono::milliseconds(100); };
    std::vector<BYTE> got;

    // Nothing comes: the read gives up; a frame that stops half-way too.
    EXPECT_EQ(ReadFrame(pair[0], &got, 0, soon()), ReadStatus::TimedOut);
    const BYTE partial[] = {10, 0, 0, 0, 'a', 'b', 'c'};
    ASSERT_EQ(::send(pair[1], partial, sizeof(partial), 0), static_cast<ssize_t>(sizeof(partial)));
    EXPECT_EQ(ReadFrame(pair[0], &got, 0, soon()), ReadStatus::TimedOut);

    // A peer that does not read: a frame larger than the socket holds cannot go out in time.
    const std::vector<BYTE> big(16u << 20, 0x5A);
    EXPECT_EQ(SendFrame(pair[1], big.data(), big.size(), soon()), SendStatus::TimedOut);

    // A frame that fits goes whole, and comes out whole and alone.
    int fresh[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fresh), 0);
    Close freshCloser{fresh};
    const BYTE one[] = {1, 2, 3}, two[] = {4, 5};
    ASSERT_EQ(SendFrame(fresh[1], one, sizeof(one), soon()), SendStatus::Ok);
    ASSERT_EQ(SendFrame(fresh[1], two, sizeof(two), soon()), SendStatus::Ok);
    ASSERT_EQ(ReadFrame(fresh[0], &got, 0, soon()), ReadStatus::Ok);
    EXPECT_EQ(got, std::vector<BYTE>(one, one + sizeof(one)));
    ASSERT_EQ(ReadFrame(fresh[0], &got, 0, soon()), ReadStatus::Ok);
    EXPECT_EQ(got, std::vector<BYTE>(two, two + sizeof(two)));
    ::shutdown(fresh[1], SHUT_WR);
    EXPECT_EQ(ReadFrame(fresh[0], &got, 0, soon()), ReadStatus::Closed);
}

}  // namespace marshal_wire_test
