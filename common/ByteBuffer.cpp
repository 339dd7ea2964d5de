/*
 * Keeps bytes in one owned heap block with separate length and capacity, so a buffer can be
 * emptied and refilled without a new allocation. Both the buffer overload and AppendString end in
 * the raw Append, which asks Grow for room; Grow picks a capacity and Reallocate moves the bytes.
 * Allocations use nothrow new, so exhausted memory comes back as a result code.
 */
#include "common/ByteBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

CByteBuffer::CByteBuffer(int initialSize)
    : m_nInitialSize(initialSize > 0 ? initialSize : 0)
{
    if (m_nInitialSize > 0) {
        m_pData.reset(new (std::nothrow) BYTE[m_nInitialSize]);
        if (m_pData) m_nCapacity = m_nInitialSize;
    }
}

CByteBuffer::~CByteBuffer() = default;

BOOL CByteBuffer::Grow(int needed)
{
    if (needed < 0) return FALSE;
    if (needed == INT_MAX) return FALSE;  // no capacity can be strictly greater
    long long capacity = m_nCapacity > 0 ? m_nCapacity : kFirstGrowthSize;
    const long long step = m_nGrowStep;
    // Capacity 0 with 40 needed goes 16, 32, 64; capacity 64 with 64 needed goes to 128. The
    // 64-bit type lets the last doubling pass INT_MAX without overflow.
    while (capacity <= needed) {
        if (m_nGrowMode == 1 && step > 1)
            capacity *= step;
        else
            capacity += step > 0 ? step : kFirstGrowthSize;
    }
    if (capacity > INT_MAX) capacity = INT_MAX;
    return Reallocate(static_cast<int>(capacity));
}

BOOL CByteBuffer::Reallocate(int newCapacity)
{
    if (newCapacity < 0) newCapacity = 0;
    if (newCapacity == m_nCapacity) return TRUE;
    // The new block is obtained before the old one is released, so a failure leaves the content
    // intact. Size 0 leaves it null, which frees the storage.
    std::unique_ptr<BYTE[]> block;
    if (newCapacity > 0) {
        block.reset(new (std::nothrow) BYTE[newCapacity]);
        if (!block) return FALSE;
    }
    const int keep = std::min(m_nLength, newCapacity);
    if (keep > 0) std::memcpy(block.get(), m_pData.get(), keep);
    m_pData = std::move(block);
    m_nCapacity = newCapacity;
    m_nLength = keep;
    return TRUE;
}

BOOL CByteBuffer::Append(const BYTE* data, int length)
{
    if (length <= 0) return TRUE;
    if (data == nullptr) return FALSE;
    // Written as a subtraction because the sum itself could overflow.
    if (length > INT_MAX - m_nLength) return FALSE;
    const int needed = m_nLength + length;
    // An exact fit is accepted here without growing, although Grow would go beyond it.
    if (m_nCapacity < needed) {
        // The source may lie inside this buffer: remember where, relative to the block.
        const BYTE* base = m_pData.get();
        const bool inside = base != nullptr && data >= base && data < base + m_nCapacity;
        const std::ptrdiff_t offset = inside ? data - base : 0;
        if (!Grow(needed)) return FALSE;
        if (inside) data = m_pData.get() + offset;
    }
    // Source and destination may overlap when the data comes from this buffer, which memcpy does
    // not allow.
    std::memmove(m_pData.get() + m_nLength, data, length);
    m_nLength = needed;
    return TRUE;
}

BOOL CByteBuffer::Append(const CByteBuffer& other)
{
    return Append(other.GetData(), other.GetLength());
}

int CByteBuffer::AppendString(const CString& text)
{
    const int bytes = text.GetLength();
    if (bytes == 0) return 0;
    return Append(reinterpret_cast<const BYTE*>(text.GetString()), bytes) ? bytes : 0;
}

void CByteBuffer::Free(BOOL bShrink)
{
    if (!bShrink || m_nCapacity == m_nInitialSize) {
        m_nLength = 0;
        return;
    }
    m_pData.reset();
    m_nCapacity = 0;
    m_nLength = 0;
    if (m_nInitialSize > 0) {
        // If this fails the capacity stays 0, and a later append starts growth from
        // kFirstGrowthSize.
        m_pData.reset(new (std::nothrow) BYTE[m_nInitialSize]);
        if (m_pData) m_nCapacity = m_nInitialSize;
    }
}

CString CByteBuffer::ToString() const
{
    if (m_nLength <= 0) return CString();
    return CString(reinterpret_cast<const char*>(m_pData.get()), m_nLength);
}
