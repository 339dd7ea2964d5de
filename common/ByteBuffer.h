// A growable 8-bit byte buffer into which documents, texts and frames are built.
//
// The capacity grows by doubling (grow mode 1, grow step 2) until it is strictly greater than what
// is needed. A buffer that starts with capacity 0 starts its growth from a small positive size.
#pragma once

#include <memory>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CByteBuffer {
public:
    // Allocates initialSize bytes when it is positive (a negative size is taken as 0).
    explicit CByteBuffer(int initialSize = 0);
    virtual ~CByteBuffer();
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // Grows the capacity until it is strictly greater than needed. FALSE when the memory cannot be
    // had or needed cannot be represented; the buffer is then unchanged.
    BOOL Grow(int needed);
    // Moves the data into a block of newCapacity bytes, keeping the first min(length, newCapacity)
    // bytes. FALSE when the memory cannot be had; the buffer is then unchanged.
    BOOL Reallocate(int newCapacity);

    // Appends bytes. FALSE (nothing appended) when the buffer cannot grow.
    BOOL Append(const BYTE* data, int length);
    BOOL Append(const CByteBuffer& other);
    // Appends the text's UTF-8 bytes; returns the number of bytes appended (0 when it cannot grow).
    int AppendString(const CString& text);

    // FALSE, or a capacity equal to the initial size: only empties the buffer and keeps the block.
    // TRUE: frees the block and starts over with a block of the initial size.
    void Free(BOOL bShrink);

    // The bytes in use as text (UTF-8).
    CString ToString() const;

    const BYTE* GetData() const { return m_pData.get(); }
    BYTE* GetData() { return m_pData.get(); }
    int GetLength() const { return m_nLength; }
    int GetCapacity() const { return m_nCapacity; }
    int GetInitialSize() const { return m_nInitialSize; }

private:
    // The size a buffer with capacity 0 starts its growth from.
    static constexpr int kFirstGrowthSize = 16;

    std::unique_ptr<BYTE[]> m_pData;
    int m_nInitialSize = 0;
    int m_nCapacity = 0;
    int m_nLength = 0;
    int m_nGrowStep = 2;
    int m_nGrowMode = 1;
};
