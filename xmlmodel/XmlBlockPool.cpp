#include "xmlmodel/XmlBlockPool.h"

#include <algorithm>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define XML_POOL_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define XML_POOL_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define XML_POOL_POISON(address, size) ((void)(address), (void)(size))
#define XML_POOL_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// A free block is reached through its first words:
//   word 0: the next block of its list (nullptr at the tail);
// and the first block of a batch in the shared store also carries
//   word 1: the next batch, word 2: the batch's block count, word 3: the batch's last block.
// A slab starts with its header (struct Slab); its blocks follow.

struct CXmlBlockPool::Slab {
    Slab* next;       // the pool's next slab
    uint32_t cut;     // blocks cut from it so far
    uint32_t free;    // while free slabs are looked for: its blocks found in the shared store
};

namespace {

enum : int { kNextWord = 0, kNextBatchWord = 1, kCountWord = 2, kTailWord = 3, kHeaderWords = 4 };

// Where a slab's blocks begin: one cache line for the header.
constexpr size_t kSlabHeaderBytes = 64;
static_assert(sizeof(void*) * 3 <= kSlabHeaderBytes && kSlabHeaderBytes % __STDCPP_DEFAULT_NEW_ALIGNMENT__ == 0);

// Blocks cut for a thread at a time.
constexpr uint32_t kCutBlocks = 64;

// One thread's free blocks of one pool.
struct PoolThreadList {
    void* head;
    void* tail;
    uint32_t count;
};

// A thread's lists, one per pool slot. Plain data, zero at the start of each thread, so it is
// reached without an initialisation check (and with one look-up of the thread's storage).
struct PoolThreadState {
    // 0: the thread has not taken a list yet; 1: its lists are given back when it ends; 2: it is
    // ending and has given them back (a block freed after that goes to the shared store at once).
    int exitState;
    PoolThreadList lists[CXmlBlockPool::kMaxPools];
};
thread_local PoolThreadState t_thread;

std::atomic<int> g_nextSlot{0};
CXmlBlockPool* g_pools[CXmlBlockPool::kMaxPools];

// The pool code's own accesses to the words of a free block, which is otherwise poisoned.
void* LoadWord(void* block, int index) {
    void** word = static_cast<void**>(block) + index;
    XML_POOL_UNPOISON(word, sizeof(void*));
    void* value = *word;
    XML_POOL_POISON(word, sizeof(void*));
    return value;
}

void StoreWord(void* block, int index, void* value) {
    void** word = static_cast<void**>(block) + index;
    XML_POOL_UNPOISON(word, sizeof(void*));
    *word = value;
    XML_POOL_POISON(word, sizeof(void*));
}

uint32_t LoadCount(void* block) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LoadWord(block, kCountWord))); }

}  // namespace

// Hands the ending thread's lists to their pools.
struct XmlBlockPoolThreadExit {
    ~XmlBlockPoolThreadExit() {
        t_thread.exitState = 2;
        const int pools = g_nextSlot.load(std::memory_order_acquire);
        for (int slot = 0; slot < pools && slot < CXmlBlockPool::kMaxPools; ++slot) {
            PoolThreadList& list = t_thread.lists[slot];
            if (list.count == 0) continue;
            g_pools[slot]->TakeBatch(list.head, list.tail, list.count);
            list = PoolThreadList{nullptr, nullptr, 0};
        }
    }
};

namespace {

// Makes sure the calling thread gives its lists back when it ends.
void ArmThreadExit() {
    static thread_local XmlBlockPoolThreadExit exit;
    (void)&exit;
    t_thread.exitState = 1;
}

}  // namespace

CXmlBlockPool::CXmlBlockPool(size_t blockSize, size_t maxSharedBytes)
    : m_blockSize(blockSize), m_maxSharedBlocks(blockSize > 0 ? maxSharedBytes / blockSize : 0) {
    if (blockSize < kHeaderWords * sizeof(void*) || blockSize % sizeof(void*) != 0 || blockSize > 4096) return;
    const int slot = g_nextSlot.fetch_add(1, std::memory_order_acq_rel);
    if (slot >= kMaxPools) return;  // heap only
    // Blocks lie at the alignment operator new gives.
    m_stride = (blockSize + __STDCPP_DEFAULT_NEW_ALIGNMENT__ - 1) & ~(__STDCPP_DEFAULT_NEW_ALIGNMENT__ - 1);
    m_blocksPerSlab = static_cast<uint32_t>((kSlabBytes - kSlabHeaderBytes) / m_stride);
    m_nextRelease = m_maxSharedBlocks;
    g_pools[slot] = this;
    m_nSlot = slot;
}

CXmlBlockPool::Slab* CXmlBlockPool::SlabOf(void* block) const {
    return reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t(kSlabBytes) - 1));
}

void* CXmlBlockPool::Allocate(size_t size) {
    if (size == m_blockSize && m_nSlot >= 0) {
        PoolThreadList& list = t_thread.lists[m_nSlot];
        void* block = list.head;
        if (block != nullptr) {
            list.head = LoadWord(block, kNextWord);
            if (list.head == nullptr) list.tail = nullptr;
            --list.count;
            XML_POOL_UNPOISON(block, m_blockSize);
            return block;
        }
    }
    return AllocateSlow(size);
}

void* CXmlBlockPool::AllocateSlow(size_t size) {
    if (size != m_blockSize || m_nSlot < 0) return ::operator new(size);
    // The thread's list is empty: a batch from the shared store, or new blocks.
    PoolThreadList& list = t_thread.lists[m_nSlot];
    void* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_batches != nullptr) {
            block = m_batches;
            m_batches = LoadWord(block, kNextBatchWord);
            if (m_batches == nullptr) m_batchesTail = nullptr;
            const uint32_t count = LoadCount(block);
            m_sharedCount -= count;
            list.head = LoadWord(block, kNextWord);
            list.tail = list.head != nullptr ? LoadWord(block, kTailWord) : nullptr;
            list.count = count - 1;
        } else {
            block = CutBatch();
        }
    }
    if (block == nullptr) throw std::bad_alloc();
    if (list.head != nullptr && t_thread.exitState != 1) {
        if (t_thread.exitState == 0) {
            ArmThreadExit();
        } else {  // the thread is ending: the rest goes back at once
            TakeBatch(list.head, list.tail, list.count);
            list = PoolThreadList{nullptr, nullptr, 0};
        }
    }
    XML_POOL_UNPOISON(block, m_blockSize);
    return block;
}

void* CXmlBlockPool::CutBatch() {
    if (m_cut == m_cutEnd) {
        void* memory = ::operator new(kSlabBytes, std::align_val_t(kSlabBytes), std::nothrow);
        if (memory == nullptr) return nullptr;
        Slab* slab = static_cast<Slab*>(memory);
        *slab = Slab{m_slabs, 0, 0};
        m_slabs = slab;
        ++m_slabCount;
        m_cut = static_cast<char*>(memory) + kSlabHeaderBytes;
        m_cutEnd = m_cut + static_cast<size_t>(m_blocksPerSlab) * m_stride;
        XML_POOL_POISON(m_cut, m_cutEnd - m_cut);
    }
    // The first block for the caller, the rest in address order into the thread's list.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(kCutBlocks, (m_cutEnd - m_cut) / m_stride));
    void* first = m_cut;
    SlabOf(first)->cut += count;
    m_cut += static_cast<size_t>(count) * m_stride;
    PoolThreadList& list = t_thread.lists[m_nSlot];
    list = PoolThreadList{nullptr, nullptr, count - 1};
    if (count > 1) {
        char* block = static_cast<char*>(first) + m_stride;
        list.head = block;
        for (uint32_t i = 1; i + 1 < count; ++i, block += m_stride) StoreWord(block, kNextWord, block + m_stride);
        StoreWord(block, kNextWord, nullptr);
        list.tail = block;
    }
    return first;
}

void CXmlBlockPool::Free(void* block, size_t size) noexcept {
    if (block == nullptr) return;
    if (size != m_blockSize || m_nSlot < 0) {
        ::operator delete(block, size);
        return;
    }
    XML_POOL_POISON(block, m_blockSize);
    if (t_thread.exitState != 1) {
        if (t_thread.exitState == 2) {  // the thread is ending: its lists are given back already
            StoreWord(block, kNextWord, nullptr);
            TakeBatch(block, block, 1);
            return;
        }
        ArmThreadExit();
    }
    PoolThreadList& list = t_thread.lists[m_nSlot];
    if (list.count >= kThreadListBlocks) {
        TakeBatch(list.head, list.tail, list.count);
        list = PoolThreadList{nullptr, nullptr, 0};
    }
    StoreWord(block, kNextWord, list.head);
    if (list.head == nullptr) list.tail = block;
    list.head = block;
    ++list.count;
}

void CXmlBlockPool::AppendBatch(void* head, void* tail, uint32_t count) noexcept {
    StoreWord(head, kNextBatchWord, nullptr);
    StoreWord(head, kCountWord, reinterpret_cast<void*>(static_cast<uintptr_t>(count)));
    StoreWord(head, kTailWord, tail);
    if (m_batchesTail != nullptr)
        StoreWord(m_batchesTail, kNextBatchWord, head);
    else
        m_batches = head;
    m_batchesTail = head;
    m_sharedCount += count;
}

void CXmlBlockPool::TakeBatch(void* head, void* tail, uint32_t count) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    AppendBatch(head, tail, count);
    if (m_sharedCount > m_nextRelease) {
        ReleaseFreeSlabs();
        // Slabs still partly in use stay; the store is searched again once it has grown by a
        // quarter of the bound, so a store that cannot shrink costs no search per batch.
        m_nextRelease = std::max(m_sharedCount, m_maxSharedBlocks) + m_maxSharedBlocks / 4;
    }
}

void CXmlBlockPool::ReleaseFreeSlabs() noexcept {
    // Count each slab's blocks in the store; a slab whose every cut block is there is unused.
    for (Slab* slab = m_slabs; slab != nullptr; slab = slab->next) slab->free = 0;
    for (void* batch = m_batches; batch != nullptr; batch = LoadWord(batch, kNextBatchWord)) {
        for (void* block = batch; block != nullptr; block = LoadWord(block, kNextWord)) ++SlabOf(block)->free;
    }
    Slab* newest = m_cut != m_cutEnd ? SlabOf(m_cut) : nullptr;  // still being cut: kept
    auto unused = [newest](const Slab* slab) { return slab != newest && slab->cut > 0 && slab->free == slab->cut; };
    bool any = false;
    for (Slab* slab = m_slabs; slab != nullptr && !any; slab = slab->next) any = unused(slab);
    if (!any) return;
    // The store anew without the blocks of the unused slabs, in batches of a thread list's size.
    void* batches = m_batches;
    m_batches = m_batchesTail = nullptr;
    m_sharedCount = 0;
    void* head = nullptr;
    void* tail = nullptr;
    uint32_t count = 0;
    while (batches != nullptr) {
        void* nextBatch = LoadWord(batches, kNextBatchWord);
        for (void* block = batches; block != nullptr;) {
            void* next = LoadWord(block, kNextWord);
            if (!unused(SlabOf(block))) {  // kept, in the same order
                StoreWord(block, kNextWord, nullptr);
                if (tail != nullptr)
                    StoreWord(tail, kNextWord, block);
                else
                    head = block;
                tail = block;
                if (++count == kThreadListBlocks) {
                    AppendBatch(head, tail, count);
                    head = tail = nullptr;
                    count = 0;
                }
            }
            block = next;
        }
        batches = nextBatch;
    }
    if (count > 0) AppendBatch(head, tail, count);
    for (Slab** link = &m_slabs; *link != nullptr;) {
        Slab* slab = *link;
        if (!unused(slab)) {
            link = &slab->next;
            continue;
        }
        *link = slab->next;
        --m_slabCount;
        XML_POOL_UNPOISON(slab, kSlabBytes);
        ::operator delete(slab, std::align_val_t(kSlabBytes));
    }
}

size_t CXmlBlockPool::GetSharedFreeCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sharedCount;
}

size_t CXmlBlockPool::GetThreadFreeCount() const { return m_nSlot >= 0 ? t_thread.lists[m_nSlot].count : 0; }

size_t CXmlBlockPool::GetHeldBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slabCount * kSlabBytes;
}

void CXmlBlockPool::Trim() noexcept {
    if (m_nSlot < 0) return;
    PoolThreadList& list = t_thread.lists[m_nSlot];
    std::lock_guard<std::mutex> lock(m_mutex);
    if (list.count > 0) {
        AppendBatch(list.head, list.tail, list.count);
        list = PoolThreadList{nullptr, nullptr, 0};
    }
    // The slab still being cut goes too when none of its blocks is in use.
    if (m_cut != m_cutEnd) {
        Slab* newest = SlabOf(m_cut);
        m_cut = m_cutEnd = nullptr;
        if (newest->cut == 0) {  // nothing cut from it yet
            for (Slab** link = &m_slabs; *link != nullptr; link = &(*link)->next) {
                if (*link != newest) continue;
                *link = newest->next;
                --m_slabCount;
                XML_POOL_UNPOISON(newest, kSlabBytes);
                ::operator delete(newest, std::align_val_t(kSlabBytes));
                break;
            }
        }
    }
    ReleaseFreeSlabs();
    m_nextRelease = std::max(m_sharedCount, m_maxSharedBlocks);
}
