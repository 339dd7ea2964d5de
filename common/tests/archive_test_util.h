// Helpers of the value-object tests: archive bytes of an object, an expected-bytes builder, VARIANT
// round trips and the truncation check.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "platform/types/archive.h"
#include "platform/runtime/oleauto.h"

namespace testutil {

template <class T>
std::vector<BYTE> ArchiveBytes(T& object)
{
    CArchive ar;
    object.Serialize(ar);
    return ar.GetBuffer();
}

// Loads object from bytes directly; false when the archive is malformed. *consumedAll tells
// whether every byte was read.
template <class T>
bool LoadBytes(T& object, const std::vector<BYTE>& bytes, size_t length, bool* consumedAll = nullptr)
{
    try {
        CArchive ar(bytes.data(), length);
        object.Serialize(ar);
        if (consumedAll) *consumedAll = ar.IsAtEnd();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <class T>
bool LoadBytes(T& object, const std::vector<BYTE>& bytes, bool* consumedAll = nullptr)
{
    return LoadBytes(object, bytes, bytes.size(), consumedAll);
}

// Expected archive bytes, little-endian.
struct Bytes {
    std::vector<BYTE> b;
    Bytes& Byte(BYTE v) { b.push_back(v); return *this; }
    Bytes& Raw(std::initializer_list<int> values) { for (int v : values) b.push_back(static_cast<BYTE>(v)); return *this; }
    template <class T>
    Bytes& Put(T v) {
        BYTE raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        b.insert(b.end(), raw, raw + sizeof(T));
        return *this;
    }
    Bytes& Long(LONG v) { return Put(v); }
    Bytes& Word(WORD v) { return Put(v); }
    Bytes& Float(float v) { return Put(v); }
    Bytes& Double(double v) { return Put(v); }
    Bytes& Int64(LONGLONG v) { return Put(v); }
    Bytes& Zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
    // The archive's string form of ASCII text.
    Bytes& Str(const char* ascii) {
        const size_t n = std::strlen(ascii);
        Raw({0xFF, 0xFE, 0xFF, static_cast<int>(n)});
        for (size_t i = 0; i < n; ++i) Raw({ascii[i], 0});
        return *this;
    }
    Bytes& Time(const CSystemTime& t) {
        const SYSTEMTIME& st = t.GetSystemTime();
        return Word(st.wYear).Word(st.wMonth).Word(st.wDayOfWeek).Word(st.wDay).Word(st.wHour).Word(st.wMinute)
            .Word(st.wSecond).Word(st.wMilliseconds);
    }
    Bytes& Append(const std::vector<BYTE>& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
};

inline CSystemTime MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wMilliseconds = ms;
    return CSystemTime(st);
}

// Moves `from` through a VARIANT into `to`; false when storing or retrieving fails.
template <class T>
bool VarClassRoundTrip(T& from, T& to) {
    VARIANT v;
    VariantInit(&v);
    if (!StoreVARClass(&from, &v)) return false;
    const bool ok = RetrieveVARClass(&to, &v) != FALSE;
    VariantClear(&v);
    return ok;
}

// Moves `from` through StoreVARClass/RetrieveVARClass into a fresh T and checks that the copy
// archives to the same bytes and that the VARIANT still holds its array afterwards.
template <class T>
void ExpectVariantRoundTrip(T& from)
{
    VARIANT v;
    VariantInit(&v);
    ASSERT_TRUE(StoreVARClass(&from, &v));
    ASSERT_EQ(v.vt, VT_ARRAY | VT_UI1);
    SAFEARRAY* array = v.parray;
    T to;
    ASSERT_TRUE(RetrieveVARClass(&to, &v));
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(v.parray, array);
    EXPECT_EQ(ArchiveBytes(to), ArchiveBytes(from));
    VariantClear(&v);
}

// Every proper prefix of the object's archive fails to load, both into a fresh object and into one
// already loaded with the full form, and the objects stay usable (and leak nothing under ASan).
template <class T>
void ExpectTruncationsFail(T& from)
{
    const std::vector<BYTE> full = ArchiveBytes(from);
    for (size_t length = 0; length < full.size(); ++length) {
        T fresh;
        EXPECT_FALSE(LoadBytes(fresh, full, length)) << "prefix of " << length << " of " << full.size() << " bytes";
        ArchiveBytes(fresh);  // still archivable
        T loaded;
        ASSERT_TRUE(LoadBytes(loaded, full));
        EXPECT_FALSE(LoadBytes(loaded, full, length));
        ArchiveBytes(loaded);
        if (length > 0) {
            VARIANT v;
            VariantInit(&v);
            ASSERT_TRUE(varclass_detail::BytesToVariant(full.data(), length, &v));
            T viaVariant;
            EXPECT_FALSE(RetrieveVARClass(&viaVariant, &v));
            VariantClear(&v);
        }
    }
    T whole;
    bool consumedAll = false;
    ASSERT_TRUE(LoadBytes(whole, full, &consumedAll));
    EXPECT_TRUE(consumedAll);
}

}  // namespace testutil
