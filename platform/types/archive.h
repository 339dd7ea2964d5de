// CArchive: the binary archive in which objects cross component interfaces and are kept in files.
//
// Encoding: little-endian, no alignment, no padding. BYTE 1 byte; WORD/short 2; LONG/DWORD/int/
// BOOL 4; float 4 and double 8 (IEEE 754); 64-bit integers 8 (low word first). A CString is
// FF FE FF (a length byte 0xFF and the UTF-16 marker 0xFFFE), the length in UTF-16 units (one byte
// below 255; else FF and a WORD below 0xFFFE; else FF FF FF and a DWORD), then the UTF-16LE units
// without a terminator. Reading also takes the old form without the marker (8-bit characters,
// taken as Latin-1).
//
// A storing archive appends to a growing byte buffer. A loading archive reads a fixed buffer and
// checks every read: reading past the end, a string longer than the data or any other malformed
// content throws CArchiveException. Nothing is ever read outside the buffer.
//
// A plain `long` is 64 bits on this host and 32 bits in the archive form; archiving one is refused
// at compile time. Use LONG (32-bit) or LONGLONG (64-bit).
#pragma once

#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>
#include <vector>

#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

class CArchiveException : public std::exception {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        readOnly = 2,
        endOfFile = 3,
        writeOnly = 4,
        badIndex = 5,
        badClass = 6,
        badSchema = 7,
    };
    explicit CArchiveException(int cause = genericException, const char* text = nullptr)
        : m_cause(cause), m_text(text) {}
    const char* what() const noexcept override;

    int m_cause;

private:
    const char* m_text;  // a static text
};

class CArchive {
public:
    enum Mode { store = 0, load = 1 };

    // A storing archive with its own growing buffer; reserve is a first capacity.
    explicit CArchive(size_t reserve = 1024);
    // A loading archive over size bytes at data; the bytes are not copied and must outlive it.
    CArchive(const void* data, size_t size);
    // A loading archive that owns its bytes (for example a file read into memory).
    explicit CArchive(std::vector<BYTE>&& data);

    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    BOOL IsStoring() const { return m_storing ? TRUE : FALSE; }
    BOOL IsLoading() const { return m_storing ? FALSE : TRUE; }

    // Storing: a copy of the bytes written so far.
    std::vector<BYTE> GetBuffer() const { return std::vector<BYTE>(m_out, m_out + m_outLen); }
    // Storing: the bytes written so far (valid until the next write); loading: the buffer.
    const BYTE* GetData() const { return m_storing ? m_out : m_in; }
    // Storing: bytes written; loading: size of the buffer.
    size_t GetLength() const { return m_storing ? m_outLen : m_inSize; }
    // Storing: takes the written bytes out, leaving the archive empty.
    std::vector<BYTE> Detach();
    // Storing: forgets the bytes written and keeps the buffer for the next content, so that an
    // archive used over and over allocates nothing; a buffer grown past keepAtMost bytes is cut
    // back to that size.
    void Clear(size_t keepAtMost = SIZE_MAX);

    // Loading: read position and bytes left.
    size_t GetPosition() const { return m_pos; }
    size_t GetRemaining() const { return m_inSize - m_pos; }
    bool IsAtEnd() const { return m_pos >= m_inSize; }

    // Kept for the archive's familiar use; the buffer is always up to date.
    void Flush() {}
    void Close() {}

    // Raw bytes. Read throws unless all nCount bytes are there.
    void Write(const void* p, size_t nCount) {
        CheckStoring();
        if (nCount == 0) return;
        std::memcpy(Room(nCount), p, nCount);
        m_outLen += nCount;
    }
    void Read(void* p, size_t nCount) {
        CheckLoading();
        if (nCount > m_inSize - m_pos) ThrowEndOfFile();
        if (nCount == 0) return;
        std::memcpy(p, m_in + m_pos, nCount);
        m_pos += nCount;
    }
    // Loading: the next nCount bytes in place (no copy) and moves past them; throws when short.
    const BYTE* ReadInPlace(size_t nCount) {
        CheckLoading();
        if (nCount > m_inSize - m_pos) ThrowEndOfFile();
        const BYTE* p = m_in + m_pos;
        m_pos += nCount;
        return p;
    }
    // Loading: checks that count items of at least minBytesEach bytes each can still be in the
    // archive (count >= 0), and throws a malformed-archive exception when not. Readers call it
    // before they create count objects, so a damaged count never allocates absurd amounts.
    void CheckCount(LONGLONG count, size_t minBytesEach);

    // Values. Only the types below are archived; every other arithmetic type is refused.
    CArchive& operator<<(BYTE v) { return Put(v); }
    CArchive& operator<<(char v) { return Put(v); }
    CArchive& operator<<(signed char v) { return Put(v); }
    CArchive& operator<<(WORD v) { return Put(v); }
    CArchive& operator<<(short v) { return Put(v); }
    CArchive& operator<<(int v) { return Put(v); }            // LONG, BOOL, INT
    CArchive& operator<<(unsigned int v) { return Put(v); }   // DWORD, ULONG, UINT
    CArchive& operator<<(LONGLONG v) { return Put(v); }
    CArchive& operator<<(ULONGLONG v) { return Put(v); }
    CArchive& operator<<(float v) { return Put(v); }
    CArchive& operator<<(double v) { return Put(v); }
    CArchive& operator<<(const CString& s);
    CArchive& operator<<(const char* s) { return *this << CString(s); }
    CArchive& operator<<(long) = delete;           // 64 bits here: use LONG or LONGLONG
    CArchive& operator<<(unsigned long) = delete;  // use DWORD or ULONGLONG
    CArchive& operator<<(bool) = delete;           // say which width: BOOL (4) or BYTE (1)
    CArchive& operator<<(long double) = delete;

    CArchive& operator>>(BYTE& v) { return Get(v); }
    CArchive& operator>>(char& v) { return Get(v); }
    CArchive& operator>>(signed char& v) { return Get(v); }
    CArchive& operator>>(WORD& v) { return Get(v); }
    CArchive& operator>>(short& v) { return Get(v); }
    CArchive& operator>>(int& v) { return Get(v); }
    CArchive& operator>>(unsigned int& v) { return Get(v); }
    CArchive& operator>>(LONGLONG& v) { return Get(v); }
    CArchive& operator>>(ULONGLONG& v) { return Get(v); }
    CArchive& operator>>(float& v) { return Get(v); }
    CArchive& operator>>(double& v) { return Get(v); }
    CArchive& operator>>(CString& s);
    CArchive& operator>>(long&) = delete;
    CArchive& operator>>(unsigned long&) = delete;
    CArchive& operator>>(bool&) = delete;
    CArchive& operator>>(long double&) = delete;

    // The string form with the length given in UTF-16 units (used by CString and BSTR values).
    void WriteUtf16String(const char16_t* units, size_t count);
    std::u16string ReadUtf16String();

    [[noreturn]] static void ThrowEndOfFile();
    [[noreturn]] static void ThrowMalformed(const char* text = nullptr);

private:
    template <class T>
    CArchive& Put(T v) {
        static_assert(std::is_trivially_copyable_v<T>);
        CheckStoring();
        std::memcpy(Room(sizeof(T)), &v, sizeof(T));  // the host is little-endian
        m_outLen += sizeof(T);
        return *this;
    }
    template <class T>
    CArchive& Get(T& v) {
        CheckLoading();
        if (sizeof(T) > m_inSize - m_pos) ThrowEndOfFile();
        std::memcpy(&v, m_in + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return *this;
    }
    void CheckStoring() const {
        if (!m_storing) ThrowWrongMode(CArchiveException::readOnly);
    }
    void CheckLoading() const {
        if (m_storing) ThrowWrongMode(CArchiveException::writeOnly);
    }
    [[noreturn]] static void ThrowWrongMode(int cause);
    // Storing: room for n more bytes at the end; returns where they go.
    BYTE* Room(size_t n) {
        if (n > m_outCap - m_outLen) Grow(n);
        return m_out + m_outLen;
    }
    void Grow(size_t n);
    void AppendLength(size_t length);
    size_t ReadStringLength(bool* unicode);

    bool m_storing;
    BYTE* m_out = nullptr;         // storing: a growing buffer of m_outCap bytes
    size_t m_outLen = 0;
    size_t m_outCap = 0;
    std::vector<BYTE> m_owned;     // loading from owned bytes
    const BYTE* m_in = nullptr;    // loading
    size_t m_inSize = 0;
    size_t m_pos = 0;
};

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "archive form needs IEEE 754 float/double");

// ---------------------------------------------------------------------------------------------
// The VARIANT archive form.
//
// With its version word: LONG 1, WORD vt, then the payload. Without it ("body"): WORD vt and the
// payload. Payload by type: VT_I2/VT_BOOL/VT_UI2 2 bytes (VT_BOOL true is 0xFFFF); VT_I4/VT_R4/
// VT_UI4/VT_INT/VT_UINT 4; VT_R8/VT_DATE 8; VT_CY 8 (high 32-bit word first); VT_BSTR a CString;
// VT_DECIMAL WORD reserved (= vt), WORD scale and sign, LONG Hi32, LONG Mid32, LONG Lo32;
// VT_I1/VT_UI1 1 byte. An array (VT_ARRAY | a fixed-size scalar type listed above) is LONG d,
// d LONG element counts (dimension 1 first), LONG n = element size x element count and the n data
// bytes as they lie in the array. Every other type (VT_EMPTY, VT_NULL, VT_DISPATCH, by-reference
// values, arrays of VT_BSTR, VT_VARIANT or interfaces) is the type word alone and loads as VT_EMPTY
// (VT_NULL loads as VT_NULL). A VARIANT holding VT_ARRAY with no array is stored as VT_EMPTY.
//
// Loading clears *pVar first and fills it; a malformed form (truncated, a byte count that is not
// element size x count, a dimension count or element count that cannot fit in what remains) throws
// CArchiveException and leaves *pVar VT_EMPTY.
void StoreVariant(CArchive& ar, const VARIANT* pVar);
void LoadVariant(CArchive& ar, VARIANT* pVar);
void StoreVariantBody(CArchive& ar, const VARIANT* pVar);
void LoadVariantBody(CArchive& ar, VARIANT* pVar);
// Stores or loads (with the version word) by the archive's direction.
inline void SerializeVariant(CArchive& ar, VARIANT* pVar) {
    if (ar.IsStoring())
        StoreVariant(ar, pVar);
    else
        LoadVariant(ar, pVar);
}
// True for the array element types whose arrays the form carries.
bool IsArchivableArrayType(VARTYPE elementType);
