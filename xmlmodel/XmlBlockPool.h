// CXmlBlockPool: free lists of fixed-size blocks for the element classes a document holds by the
// thousand (a configuration document of 1 MB makes about 20,000 properties and instances, and
// destroys them again with the tree).
//
// A class serves its objects from a pool through its own operator new and delete: every object
// stays a separate object that may be removed, re-parented, kept after its document and destroyed
// on any thread, exactly as before. What changes is where the memory comes from and goes to:
// - Blocks are cut in address order from slabs of 64 KiB that the pool takes from the heap, so a
//   document's elements lie side by side instead of between its strings, and a freed block goes
//   into a list of free blocks of the class's size that the next object takes, instead of back
//   through the general heap (whose bookkeeping and merging of neighbours cost a tenth of a parse).
// - Each thread keeps a short list of free blocks per pool, taken and given without a lock. A
//   thread whose list is full hands the whole list to the pool's shared store in one step (one
//   lock), and a thread whose list is empty takes one such batch back (or cuts a batch of new
//   blocks); so objects made on one thread and destroyed on another circulate freely. A thread
//   that ends hands its lists over.
// - Memory stays bounded: a free block is always used again before a new one is cut, so a pool
//   never holds more blocks than were alive at once (plus one slab and one short list per thread).
//   When the shared store holds more than a set number of bytes, the slabs all of whose blocks lie
//   in it go back to the heap (and Trim gives back every such slab).
// - A request of another size than the pool's (an object of a derived class) goes to the heap.
//
// Pools are made once and never destroyed (threads may end after the program's static objects).
// Under AddressSanitizer the free blocks are poisoned, so a use after free is still reported.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class CXmlBlockPool {
public:
    // Blocks of blockSize bytes (a multiple of 8, at least 32 and at most 4 KiB; otherwise every
    // request goes to the heap); the shared store keeps at most about maxSharedBytes of them.
    CXmlBlockPool(size_t blockSize, size_t maxSharedBytes);
    CXmlBlockPool(const CXmlBlockPool&) = delete;
    CXmlBlockPool& operator=(const CXmlBlockPool&) = delete;

    // Memory for an object of size bytes: a block when size is the pool's block size, else from
    // the heap. Throws std::bad_alloc as operator new does.
    void* Allocate(size_t size);
    // Takes back what Allocate gave for the same size (nullptr is ignored).
    void Free(void* block, size_t size) noexcept;

    size_t GetBlockSize() const { return m_blockSize; }
    // Free blocks in the shared store, and in the calling thread's list.
    size_t GetSharedFreeCount() const;
    size_t GetThreadFreeCount() const;
    // Bytes of the slabs the pool holds (blocks in use, free blocks and blocks not yet cut).
    size_t GetHeldBytes() const;
    // Hands the calling thread's free blocks to the shared store, then gives every slab none of
    // whose blocks is in use back to the heap.
    void Trim() noexcept;

    // Blocks a thread keeps before it hands them to the shared store.
    static constexpr uint32_t kThreadListBlocks = 256;
    // The slabs the blocks are cut from.
    static constexpr size_t kSlabBytes = size_t(64) << 10;
    // Pools a program may have (each thread keeps one list per pool); a pool made beyond that
    // serves every request from the heap.
    static constexpr int kMaxPools = 16;

private:
    struct Slab;
    void* AllocateSlow(size_t size);
    // Gives the calling thread a list of further blocks (the caller holds the lock); the first
    // block, or nullptr when no slab could be had.
    void* CutBatch();
    // Moves a whole list into the shared store; over the bound, releases the free slabs.
    void TakeBatch(void* head, void* tail, uint32_t count) noexcept;
    // Appends a list to the shared store as one batch (the caller holds the lock).
    void AppendBatch(void* head, void* tail, uint32_t count) noexcept;
    // Releases the slabs all of whose blocks lie in the shared store (the caller holds the lock).
    void ReleaseFreeSlabs() noexcept;
    Slab* SlabOf(void* block) const;

    friend struct XmlBlockPoolThreadExit;

    const size_t m_blockSize;
    const size_t m_maxSharedBlocks;
    size_t m_stride = 0;  // the distance of blocks in a slab
    uint32_t m_blocksPerSlab = 0;
    int m_nSlot = -1;  // this pool's list in every thread's table; -1: serves from the heap
    mutable std::mutex m_mutex;
    void* m_batches = nullptr;  // the shared store: a queue of batches of blocks (see the .cpp file)
    void* m_batchesTail = nullptr;
    size_t m_sharedCount = 0;
    size_t m_nextRelease = 0;   // shared count at which free slabs are looked for again
    Slab* m_slabs = nullptr;    // every slab the pool holds
    size_t m_slabCount = 0;
    char* m_cut = nullptr;      // the next block not yet cut from the newest slab
    char* m_cutEnd = nullptr;
};

// The pools of the configuration document's properties (CXmlProperty) and their instances
// (CXmlPropertyInstance).
CXmlBlockPool& XmlPropertyPool();
CXmlBlockPool& XmlPropertyInstancePool();
