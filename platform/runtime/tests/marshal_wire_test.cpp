// The wire forms of BSTR and VARIANT: exact round trips, refusal of what cannot travel, and
// damaged bytes from a peer (never a crash, never a read outside the frame, a clear failure).
// The frames: a peer that neither reads nor writes never holds a send or a receive past its
// deadline; frames of every size around the connection's buffer arrive whole, in order and apart;
// a peer that stops inside a frame, or has ended, ends the receive.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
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

using platform::marshal::detail::Clock;
using platform::marshal::detail::Connection;
using platform::marshal::detail::kFrameBuffer;
using platform::marshal::detail::ReadStatus;
using platform::marshal::detail::SendFrame;
using platform::marshal::detail::SendStatus;

// A connected socket pair: `reader` receives what is written to `writer`.
struct Pair {
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
        reader = std::make_unique<Connection>(fds[0]);
        writer = fds[1];
    }
    ~Pair() {
        if (writer >= 0) ::close(writer);
    }
    bool ok() const { return reader && writer >= 0; }
    void Write(const std::vector<BYTE>& bytes, size_t chunk = SIZE_MAX) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::send(writer, bytes.data() + done, std::min(chunk, bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    std::unique_ptr<Connection> reader;
    int writer = -1;
};

// A thread writing into a pair. When a failed check leaves the test early, the reader's end is
// shut down so that the writer ends and can be joined.
class Writer {
public:
    Writer(Pair& pair, std::function<void()> write) : m_pair(pair), m_thread(std::move(write)) {}
    ~Writer() {
        if (!m_thread.joinable()) return;
        ::shutdown(m_pair.reader->fd(), SHUT_RDWR);
        m_thread.join();
    }
    void Join() { m_thread.join(); }

private:
    Pair& m_pair;
    std::thread m_thread;
};

Clock::time_point Soon() { return Clock::now() + std::chrono::milliseconds(100); }
Clock::time_point Later() { return Clock::now() + std::chrono::seconds(30); }

// A frame of `size` payload bytes, each byte telling the frame (`tag`) and its place.
std::vector<BYTE> Frame(size_t size, BYTE tag) {
    std::vector<BYTE> f(4 + size);
    for (int i = 0; i < 4; ++i) f[i] = static_cast<BYTE>(size >> (8 * i));
    for (size_t i = 0; i < size; ++i) f[4 + i] = static_cast<BYTE>(tag + i * 7);
    return f;
}

bool IsFrame(const Connection& c, size_t size, BYTE tag) {
    if (c.frameSize() != size) return false;
    for (size_t i = 0; i < size; ++i)
        if (c.frame()[i] != static_cast<BYTE>(tag + i * 7)) return false;
    return true;
}

TEST(MarshalFrameTest, SendsAndReceivesStopAtTheirDeadlineAndNeverMixFrames) {
    Pair stalled;
    ASSERT_TRUE(stalled.ok());
    // Nothing comes: the receive gives up; a frame that stops half-way too.
    EXPECT_EQ(stalled.reader->Receive(0, Soon()), ReadStatus::TimedOut);
    stalled.Write({10, 0, 0, 0, 'a', 'b', 'c'});
    EXPECT_EQ(stalled.reader->Receive(0, Soon()), ReadStatus::TimedOut);

    // A peer that does not read: a frame larger than the socket holds cannot go out in time.
    const std::vector<BYTE> big(16u << 20, 0x5A);
    EXPECT_EQ(SendFrame(stalled.writer, big.data(), big.size(), Soon()), SendStatus::TimedOut);

    // A frame that fits goes whole, and comes out whole and alone.
    Pair fresh;
    ASSERT_TRUE(fresh.ok());
    const BYTE one[] = {1, 2, 3}, two[] = {4, 5};
    ASSERT_EQ(SendFrame(fresh.writer, one, sizeof(one), Soon()), SendStatus::Ok);
    ASSERT_EQ(SendFrame(fresh.writer, two, sizeof(two), Soon()), SendStatus::Ok);
    ASSERT_EQ(fresh.reader->Receive(0, Soon()), ReadStatus::Ok);
    EXPECT_EQ(std::vector<BYTE>(fresh.reader->frame(), fresh.reader->frame() + fresh.reader->frameSize()),
              std::vector<BYTE>(one, one + sizeof(one)));
    ASSERT_EQ(fresh.reader->Receive(0, Soon()), ReadStatus::Ok);
    EXPECT_EQ(std::vector<BYTE>(fresh.reader->frame(), fresh.reader->frame() + fresh.reader->frameSize()),
              std::vector<BYTE>(two, two + sizeof(two)));
    // With nothing more, a short bound after the long one before is kept as well.
    EXPECT_EQ(fresh.reader->Receive(0, Soon()), ReadStatus::TimedOut);
    ::shutdown(fresh.writer, SHUT_WR);
    EXPECT_EQ(fresh.reader->Receive(0, Soon()), ReadStatus::Closed);
}

TEST(MarshalFrameTest, FramesOfEverySizeAroundTheBufferArriveWholeAndInOrder) {
    // Sizes on both sides of the connection's buffer, one far beyond it, and small ones between,
    // written back to back (so that one receive takes the end of a frame and the start of the next)
    // and also dribbled in small pieces.
    const size_t sizes[] = {0,
                            1,
                            kFrameBuffer - 5,
                            kFrameBuffer - 4,  // the largest frame that fits, length word included
                            3,
                            kFrameBuffer - 3,
                            kFrameBuffer,
                            2,
                            4 * kFrameBuffer + 7,
                            kFrameBuffer - 4,
                            5};
    for (const size_t chunk : {size_t(SIZE_MAX), size_t(1000), size_t(1)}) {
        SCOPED_TRACE(chunk);
        Pair p;
        ASSERT_TRUE(p.ok());
        std::vector<BYTE> all;
        BYTE tag = 0;
        for (size_t size : sizes) {
            const std::vector<BYTE> f = Frame(size, tag++);
            all.insert(all.end(), f.begin(), f.end());
        }
        // Byte by byte: a few small frames and one of 1000 bytes.
        std::vector<BYTE> small;
        for (BYTE t : {BYTE(40), BYTE(41), BYTE(42)}) {
            const std::vector<BYTE> f = Frame(t == 41 ? 0 : 3, t);
            small.insert(small.end(), f.begin(), f.end());
        }
        const std::vector<BYTE> tail = Frame(1000, 43);
        Writer writer(p, [&] {
            if (chunk == 1) {
                p.Write(small, 1);
                p.Write(tail, 1);
            } else {
                p.Write(all, chunk);
            }
        });
        if (chunk == 1) {
            for (BYTE t : {BYTE(40), BYTE(41), BYTE(42), BYTE(43)}) {
                ASSERT_EQ(p.reader->Receive(0, Later()), ReadStatus::Ok);
                EXPECT_TRUE(IsFrame(*p.reader, t == 43 ? 1000 : t == 41 ? 0 : 3, t)) << int(t);
            }
        } else {
            tag = 0;
            for (size_t size : sizes) {
                ASSERT_EQ(p.reader->Receive(0, Later()), ReadStatus::Ok) << size;
                EXPECT_TRUE(IsFrame(*p.reader, size, tag)) << size;
                ++tag;
            }
        }
        writer.Join();
        ::shutdown(p.writer, SHUT_WR);
        EXPECT_EQ(p.reader->Receive(0, Later()), ReadStatus::Closed);
    }
}

TEST(MarshalFrameTest, APeerThatStopsInsideAFrameBreaksTheReceive) {
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;  // all the peer writes before it goes
        ReadStatus expected;
    };
    std::vector<BYTE> largeCut = Frame(3 * kFrameBuffer, 9);
    largeCut.resize(kFrameBuffer + 100);
    std::vector<BYTE> smallCut = Frame(100, 9);
    smallCut.resize(14);
    const Case cases[] = {
        {"nothing", {}, ReadStatus::Closed},
        {"half the length word", {100, 0}, ReadStatus::Broken},
        {"a short body cut", smallCut, ReadStatus::Broken},
        {"a body larger than the buffer cut", largeCut, ReadStatus::Broken},
        {"a length beyond any frame", {0xFF, 0xFF, 0xFF, 0x7F, 1, 2}, ReadStatus::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        ASSERT_TRUE(p.ok());
        Writer writer(p, [&] {
            p.Write(c.bytes);
            ::shutdown(p.writer, SHUT_WR);
        });
        EXPECT_EQ(p.reader->Receive(0, Later()), c.expected);
        writer.Join();
    }
}

TEST(MarshalFrameTest, AReceiveGivesUpOnAPeerProcessThatHasEnded) {
    // The socket stays open here (as when another process keeps the peer's end), but the peer
    // process named to the receive has ended: the receive notices instead of waiting for its bound.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    Pair p;
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.reader->Receive(child, Later()), ReadStatus::PeerGone);
}

}  // namespace marshal_wire_test
