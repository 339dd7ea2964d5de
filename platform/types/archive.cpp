/*
 * Moves values, strings and VARIANTs between memory and a little-endian byte stream. The direction
 * is fixed at construction: storing appends at m_outLen in a buffer that Grow enlarges, loading
 * moves m_pos through a fixed span of bytes. Strings share one length head, written by
 * AppendLength and read back by ReadStringLength. The VARIANT functions are built on these
 * operators and put the type word first, because the loader picks the payload's layout from it.
 * Values must be read in the order they were written, since single values carry no tag. Bad
 * content or the wrong direction throws CArchiveException, and failed allocations throw
 * std::bad_alloc.
 */
#include "platform/types/archive.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

const char* CArchiveException::what() const noexcept {
    // A text given at the throw wins over the general one for the cause.
    if (m_text) return m_text;
    switch (m_cause) {
    case endOfFile: return "archive: read past the end of the data";
    case readOnly: return "archive: storing into a loading archive";
    case writeOnly: return "archive: loading from a storing archive";
    case badSchema: return "archive: malformed data";
    case badIndex: return "archive: bad index";
    case badClass: return "archive: bad class";
    default: return "archive: failure";
    }
}

CArchive::CArchive(size_t reserve) : m_storing(true) {
    if (reserve > 0) Grow(reserve);
}

CArchive::~CArchive() { std::free(m_out); }

// Doubles the capacity until n more bytes fit behind m_outLen. With 1024 bytes of which 1000 are
// used, n = 100 finds 24 free, so the buffer becomes 2048.
void CArchive::Grow(size_t n) {
    size_t cap = m_outCap ? m_outCap : 256;
    while (cap - m_outLen < n) {
        // Another doubling would wrap around size_t and the loop could not end properly.
        if (cap > (SIZE_MAX >> 1)) throw std::bad_alloc();
        cap *= 2;
    }
    // The result goes to a separate pointer: when realloc fails, m_out still owns the old block
    // and the destructor frees it.
    BYTE* p = static_cast<BYTE*>(std::realloc(m_out, cap));
    if (!p) throw std::bad_alloc();
    m_out = p;
    m_outCap = cap;
}

// Null data counts as zero bytes, so a read of one byte or more throws instead of touching the
// pointer.
CArchive::CArchive(const void* data, size_t size)
    : m_storing(false), m_in(static_cast<const BYTE*>(data)), m_inSize(data ? size : 0) {}

CArchive::CArchive(std::vector<BYTE>&& data) : m_storing(false), m_owned(std::move(data)) {
    // Taken from m_owned after the move, not from the parameter, which no longer holds the bytes.
    m_in = m_owned.data();
    m_inSize = m_owned.size();
}

std::vector<BYTE> CArchive::Detach() {
    // The bytes are copied, so the buffer and its capacity stay with the archive for further
    // storing.
    std::vector<BYTE> out(m_out, m_out + m_outLen);
    m_outLen = 0;
    return out;
}

void CArchive::Clear(size_t keepAtMost) {
    CheckStoring();
    m_outLen = 0;
    if (m_outCap <= keepAtMost) return;
    // Zero is handled apart because realloc to size 0 does not behave the same everywhere. With
    // m_outCap at 0, Grow starts again from its first size.
    if (keepAtMost == 0) {
        std::free(m_out);
        m_out = nullptr;
        m_outCap = 0;
        return;
    }
    // If shrinking fails, the larger block and its capacity both stay as they were, so they still
    // agree.
    if (BYTE* p = static_cast<BYTE*>(std::realloc(m_out, keepAtMost))) {
        m_out = p;
        m_outCap = keepAtMost;
    }
}

void CArchive::ThrowEndOfFile() { throw CArchiveException(CArchiveException::endOfFile); }

void CArchive::ThrowMalformed(const char* text) { throw CArchiveException(CArchiveException::badSchema, text); }

void CArchive::ThrowWrongMode(int cause) { throw CArchiveException(cause); }

void CArchive::CheckCount(LONGLONG count, size_t minBytesEach) {
    CheckLoading();
    if (count < 0) ThrowMalformed("archive: negative count");
    // Keeps the division below from dividing by zero.
    if (minBytesEach == 0) minBytesEach = 1;
    // Dividing what remains avoids an overflow that count * minBytesEach could have. With 10 bytes
    // left and 4 per item, 10 / 4 = 2, so a count of 3 throws.
    if (static_cast<ULONGLONG>(count) > GetRemaining() / minBytesEach) ThrowEndOfFile();
}

// ---------------------------------------------------------------------------------------------
// Strings

void CArchive::AppendLength(size_t length) {
    // Marker: a length byte 0xFF and the word 0xFFFE announce UTF-16 text.
    BYTE head[10] = {0xFF, 0xFE, 0xFF};
    // Length 5 gives FF FE FF 05; 300 gives FF FE FF FF 2C 01; 70000 gives FF FE FF FF FF FF 70 11
    // 01 00, which fills all ten bytes.
    size_t n = 3;
    // 0xFF is the escape to the WORD form, so a length of exactly 255 already needs that form. In
    // the same way 0xFFFE and 0xFFFF are not usable as WORD lengths: one is the marker, the other
    // the escape to the DWORD.
    if (length < 0xFF) {
        head[n++] = static_cast<BYTE>(length);
    } else if (length < 0xFFFE) {
        head[n++] = 0xFF;
        head[n++] = static_cast<BYTE>(length);
        head[n++] = static_cast<BYTE>(length >> 8);
    } else {
        head[n++] = 0xFF;
        head[n++] = 0xFF;
        head[n++] = 0xFF;
        for (int i = 0; i < 4; ++i) head[n++] = static_cast<BYTE>(length >> (8 * i));
    }
    Write(head, n);
}

void CArchive::WriteUtf16String(const char16_t* units, size_t count) {
    CheckStoring();
    // The widest length field is a DWORD.
    if (count > 0xFFFFFFFFu) ThrowMalformed("archive: string too long");
    AppendLength(count);
    // Room returns the address at the current m_outLen, so it must be called before m_outLen
    // moves.
    BYTE* p = Room(2 * count);
    m_outLen += 2 * count;
    for (size_t i = 0; i < count; ++i) {
        p[2 * i] = static_cast<BYTE>(units[i]);
        p[2 * i + 1] = static_cast<BYTE>(units[i] >> 8);
    }
}

CArchive& CArchive::operator<<(const CString& s) {
    CheckStoring();
    const std::string& text = s.str();
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii) {
        // The head counts UTF-16 units, not UTF-8 bytes: U+00E9 is two bytes in text but one unit
        // here, so the text is converted before its length is written.
        std::u16string u = platform::Utf8ToUtf16(text);
        WriteUtf16String(u.data(), u.size());
        return *this;
    }
    // ASCII: every byte is one UTF-16 unit.
    if (text.size() > 0xFFFFFFFFu) ThrowMalformed("archive: string too long");
    AppendLength(text.size());
    BYTE* p = Room(2 * text.size());
    m_outLen += 2 * text.size();
    for (size_t i = 0; i < text.size(); ++i) {
        p[2 * i] = static_cast<BYTE>(text[i]);
        p[2 * i + 1] = 0;
    }
    return *this;
}

// Returns the number of units, or of 8-bit characters when *unicode is false; callers must check
// it against the bytes left. FF FE FF 05 reads b = FF, w = FFFE, then b = 05 and gives 5 units,
// while a plain 05 gives 5 characters at once.
size_t CArchive::ReadStringLength(bool* unicode) {
    *unicode = false;
    BYTE b;
    *this >> b;
    if (b < 0xFF) return b;
    WORD w;
    *this >> w;
    if (w == 0xFFFE) {
        *unicode = true;
        *this >> b;
        if (b < 0xFF) return b;
        *this >> w;
        if (w == 0xFFFE) ThrowMalformed("archive: repeated string marker");
    }
    if (w < 0xFFFF) return w;
    DWORD dw;
    *this >> dw;
    return dw;
}

std::u16string CArchive::ReadUtf16String() {
    CheckLoading();
    bool unicode;
    const size_t length = ReadStringLength(&unicode);
    std::u16string out;
    if (unicode) {
        // Compared by halving what remains, so that 2 * length is computed only once it is known
        // to fit.
        if (length > GetRemaining() / 2) ThrowEndOfFile();
        const BYTE* p = ReadInPlace(2 * length);
        out.resize(length);
        for (size_t i = 0; i < length; ++i) out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    } else {
        // 8-bit characters, taken as Latin-1.
        const BYTE* p = ReadInPlace(length);
        // Each byte widens to the unit of the same value, since Latin-1 equals the first 256
        // Unicode code points.
        out.assign(p, p + length);
    }
    return out;
}

CArchive& CArchive::operator>>(CString& s) {
    CheckLoading();
    bool unicode;
    const size_t length = ReadStringLength(&unicode);
    if (unicode) {
        if (length > GetRemaining() / 2) ThrowEndOfFile();
        const BYTE* p = ReadInPlace(2 * length);
        std::string text;
        text.resize(length);
        bool ascii = true;
        // Copies as long as the units are ASCII. The first other unit abandons the partial text,
        // and the whole string is converted again from the start.
        for (size_t i = 0; i < length; ++i) {
            if (p[2 * i + 1] != 0 || p[2 * i] >= 0x80) {
                ascii = false;
                break;
            }
            text[i] = static_cast<char>(p[2 * i]);
        }
        if (!ascii) {
            std::u16string u(length, u'\0');
            for (size_t i = 0; i < length; ++i) u[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
            text = platform::Utf16ToUtf8(u.data(), u.size());
        }
        // s is assigned only after the whole string is read, so a throw above leaves its old
        // value.
        s = CString(std::move(text));
    } else {
        const BYTE* p = ReadInPlace(length);
        std::string text;
        text.reserve(length);
        for (size_t i = 0; i < length; ++i) {
            const BYTE c = p[i];
            if (c < 0x80) {
                text += static_cast<char>(c);
            } else {  // Latin-1 to UTF-8
                // E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29. Two bytes are enough for any value
                // up to FF.
                text += static_cast<char>(0xC0 | (c >> 6));
                text += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        s = CString(std::move(text));
    }
    return *this;
}

// ---------------------------------------------------------------------------------------------
// The VARIANT form

bool IsArchivableArrayType(VARTYPE elementType) {
    // These elements contain no pointers, so an array of them can be copied as raw bytes. Storing
    // and loading both decide by this list, so a change here alters the form in both directions.
    switch (elementType) {
    case VT_I2:
    case VT_BOOL:
    case VT_UI2:
    case VT_I4:
    case VT_R4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
        return true;
    default:
        return false;
    }
}

namespace {

// The type word is an array whose payload the form carries.
bool IsArchivedArray(VARTYPE vt) {
    // Above the type bits there must be VT_ARRAY and nothing else, so an array held by reference
    // (VT_BYREF also set) does not qualify.
    return (vt & ~VT_TYPEMASK) == VT_ARRAY && IsArchivableArrayType(vt & VT_TYPEMASK);
}

}  // namespace

void StoreVariantBody(CArchive& ar, const VARIANT* pVar) {
    VARIANT empty;
    VariantInit(&empty);
    // A null pVar is stored like an empty VARIANT.
    const VARIANT& v = pVar ? *pVar : empty;
    VARTYPE vt = v.vt;

    if (IsArchivedArray(vt)) {
        SAFEARRAY* psa = v.parray;
        VARTYPE elementType = VT_EMPTY;
        // An array that is missing or does not match its type word cannot be written in a form
        // that reads back; it goes as an empty VARIANT.
        if (!psa || psa->cDims == 0 || FAILED(SafeArrayGetVartype(psa, &elementType)) ||
            psa->cbElements != SafeArrayElementSize(vt & VT_TYPEMASK) ||
            SafeArrayElementSize(elementType) != psa->cbElements) {
            ar << static_cast<WORD>(VT_EMPTY);
            return;
        }
        ar << vt;
        ar << static_cast<LONG>(psa->cDims);
        ULONGLONG total = 1;
        for (UINT dim = 1; dim <= psa->cDims; ++dim) {
            // These starting values give a count of 0 if a bound cannot be read.
            LONG lb = 0, ub = -1;
            SafeArrayGetLBound(psa, dim, &lb);
            SafeArrayGetUBound(psa, dim, &ub);
            // Widened to 64 bits because ub - lb + 1 can exceed a LONG on the way. Only the count
            // is stored: bounds 1 to 10 go out as 10 and load as 0 to 9.
            const LONG count = static_cast<LONG>(static_cast<LONGLONG>(ub) - lb + 1);
            ar << count;
            total *= static_cast<ULONGLONG>(count);
        }
        const ULONGLONG bytes = total * psa->cbElements;
        ar << static_cast<LONG>(bytes);
        ar.Write(psa->pvData, static_cast<size_t>(bytes));
        return;
    }

    // Written for types without a payload too, so that the loader finds a type word in each case.
    ar << vt;
    switch (vt) {
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:  // VARIANT_TRUE is 0xFFFF
        ar << v.uiVal;
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        ar << v.ulVal;
        break;
    case VT_R4:
        ar << v.fltVal;
        break;
    case VT_R8:
    case VT_DATE:
        ar << v.dblVal;
        break;
    case VT_CY:
        // Written as two halves, high first; a single 64-bit integer would put the low half first.
        ar << v.cyVal.Hi << v.cyVal.Lo;
        break;
    case VT_BSTR:
        // The length comes from the BSTR itself, so embedded zero units survive. A null BSTR is
        // written as an empty string.
        ar.WriteUtf16String(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
        break;
    case VT_DECIMAL:
        // The reserved word of a DECIMAL shares its place with the VARIANT's type word.
        ar << static_cast<WORD>(VT_DECIMAL) << v.decVal.signscale;
        ar << static_cast<LONG>(v.decVal.Hi32) << static_cast<LONG>(v.decVal.Mid32) << static_cast<LONG>(v.decVal.Lo32);
        break;
    case VT_I1:
    case VT_UI1:
        ar << v.bVal;
        break;
    default:  // the type word alone
        break;
    }
}

void LoadVariantBody(CArchive& ar, VARIANT* pVar) {
    if (!pVar) CArchive::ThrowMalformed("archive: no VARIANT to load into");
    // Clearing first releases the old content and means that a throw during the read leaves an
    // empty VARIANT.
    if (pVar->vt != VT_EMPTY) VariantClear(pVar);  // leaves it VT_EMPTY and zeroed
    WORD vt;
    ar >> vt;

    if (IsArchivedArray(vt)) {
        const VARTYPE elementType = vt & VT_TYPEMASK;
        LONG dims;
        ar >> dims;
        // The dimension count of a SAFEARRAY is a 16-bit field.
        if (dims < 1 || dims > 0xFFFF) CArchive::ThrowMalformed("archive: bad array dimension count");
        ar.CheckCount(dims, sizeof(LONG));  // the counts must be there before they are kept
        std::vector<SAFEARRAYBOUND> bounds(static_cast<size_t>(dims));
        ULONGLONG total = 1;
        bool tooLarge = false;
        for (LONG i = 0; i < dims; ++i) {
            LONG count;
            ar >> count;
            if (count < 0) CArchive::ThrowMalformed("archive: negative array element count");
            bounds[static_cast<size_t>(i)].cElements = static_cast<ULONG>(count);
            bounds[static_cast<size_t>(i)].lLbound = 0;
            // Tests by division before multiplying, with the largest LONG as limit because the
            // byte count is a LONG. Counts 65536 and 65536 fail on the second: 0x7FFFFFFF / 65536
            // is 32767, less than the total of 65536. The zero test guards the division.
            if (count != 0 && total > 0x7FFFFFFFull / static_cast<ULONGLONG>(count)) tooLarge = true;
            total = tooLarge ? total : total * static_cast<ULONGLONG>(count);
        }
        LONG bytes;
        ar >> bytes;
        const ULONGLONG elementSize = SafeArrayElementSize(elementType);
        // A 2 by 3 array of VT_I4 must announce 2 * 3 * 4 = 24 bytes. The memcpy below relies on
        // this match to stay inside the new array.
        if (tooLarge || bytes < 0 || static_cast<ULONGLONG>(bytes) != total * elementSize)
            CArchive::ThrowMalformed("archive: array byte count does not match its elements");
        // Claimed before the array is created, so a truncated archive throws while there is
        // nothing to free.
        const BYTE* data = ar.ReadInPlace(static_cast<size_t>(bytes));
        SAFEARRAY* psa = SafeArrayCreate(elementType, static_cast<UINT>(dims), bounds.data());
        if (!psa) throw std::bad_alloc();
        if (bytes > 0) std::memcpy(psa->pvData, data, static_cast<size_t>(bytes));
        pVar->vt = vt;
        pVar->parray = psa;
        return;
    }

    // The value goes straight into *pVar; its type is set only when the whole value is read.
    VARIANT& v = *pVar;
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        ar >> v.uiVal;
        break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
        ar >> v.ulVal;
        break;
    case VT_R4:
        ar >> v.fltVal;
        break;
    case VT_R8:
    case VT_DATE:
        ar >> v.dblVal;
        break;
    case VT_CY: {
        LONG hi;
        ULONG lo;
        ar >> hi >> lo;
        v.cyVal.Hi = hi;
        v.cyVal.Lo = lo;
        break;
    }
    case VT_BSTR: {
        std::u16string s = ar.ReadUtf16String();
        v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        if (!v.bstrVal) throw std::bad_alloc();
        break;
    }
    case VT_DECIMAL: {
        WORD reserved, signscale;
        LONG hi, mid, lo;
        ar >> reserved >> signscale >> hi >> mid >> lo;
        // This word overlays the VARIANT's type, so it stays 0 (VT_EMPTY) until the type is set at
        // the end. The stored copy is read only to move past it.
        v.decVal.wReserved = 0;
        v.decVal.signscale = signscale;
        v.decVal.Hi32 = static_cast<ULONG>(hi);
        v.decVal.Mid32 = static_cast<ULONG>(mid);
        v.decVal.Lo32 = static_cast<ULONG>(lo);
        break;
    }
    case VT_I1:
    case VT_UI1:
        ar >> v.bVal;
        break;
    default:  // a type the form does not carry: the type word alone, loaded as empty
        vt = VT_EMPTY;
        break;
    }
    v.vt = vt;
}

void StoreVariant(CArchive& ar, const VARIANT* pVar) {
    ar << static_cast<LONG>(1);
    StoreVariantBody(ar, pVar);
}

void LoadVariant(CArchive& ar, VARIANT* pVar) {
    if (!pVar) CArchive::ThrowMalformed("archive: no VARIANT to load into");
    // Done before the version is read, so that a failure there also leaves *pVar empty.
    if (pVar->vt != VT_EMPTY) VariantClear(pVar);
    LONG version;
    ar >> version;  // always 1; not interpreted
    LoadVariantBody(ar, pVar);
}
