// The block pools behind the properties and instances of configuration documents: blocks used
// again after they are freed, blocks freed on other threads, whole documents made and destroyed,
// and the memory a pool holds staying bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "xmlmodel/XmlBlockPool.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlProperty.h"
#include "xmlmodel/tests/XmlTestUtil.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace xml_block_pool_test {

constexpr size_t kBlock = 200;  // a size no model class has

// A pool of its own for a test (made once, as a program has only so many pools, and never
// destroyed: threads that end may still reach it). Each test leaves its pool empty and trimmed.
#define TEST_POOL(maxSharedBytes) static CXmlBlockPool& pool = *new CXmlBlockPool(kBlock, maxSharedBytes)
constexpr size_t kShared = size_t(4) << 20;

// Fills a block with a pattern of its own and checks it again: blocks handed out twice, or
// overlapping, break the pattern of one of them.
void Stamp(void* block, uint8_t tag) { std::memset(block, tag, kBlock); }
bool HasStamp(const void* block, uint8_t tag) {
    const auto* bytes = static_cast<const uint8_t*>(block);
    return std::all_of(bytes, bytes + kBlock, [tag](uint8_t b) { return b == tag; });
}

// A configuration of `nodes` nodes shaped like the logger's (single- and multi-instance
// categories), written as a document.
std::string ConfigDocument(int nodes) {
    CXmlConfig config;
    config.SetID("Pool");
    for (int n = 0; n < nodes; ++n) {
        CString id;
        id.Format("Node-%d", n);
        auto* node = new CXmlNodeConfig(id, "Sensor node", "KS-200", "4711", "123", 7, TRUE, 3, -1);
        config.AddNodeConfig(node);
        auto* configCategory = new CXmlConfigCategory(0, "User Maintenance");
        node->AddChild(configCategory);
        for (int c = 0; c < 2; ++c) {
            const BOOL multi = c == 1;
            auto* category = new CXmlPropertyCategory(c, "Settings", multi);
            configCategory->AddChild(category);
            if (multi) {
                category->GetInstanceCountElement()->SetAccessAndRange(1, 2, 0, 8);
                category->SetInstanceCount(3, FALSE);
            }
            for (int p = 0; p < 20; ++p) {
                auto* property = new CXmlProperty(p, "Interval", "VT_I4", 1, 2, "", "s");
                category->AddChild(property);
                CString value;
                value.Format("%d", 60 + p);
                property->SetInstanceValue(0, value, FALSE);
            }
        }
    }
    return xmltest::WriteToString(config, 15 << 8);
}

int CountProperties(const CXmlConfig& config) {
    int count = 0;
    for (int n = 0; n < config.GetChildCount(); ++n) {
        const CXmlElement* node = config.GetChild(n);
        for (int c = 0; c < node->GetChildCount(); ++c) {
            const CXmlElement* category = node->GetChild(c);
            for (int pc = 0; pc < category->GetChildCount(); ++pc) count += category->GetChild(pc)->GetChildCount();
        }
    }
    return count;
}

TEST(XmlBlockPoolTest, FreedBlocksAreHandedOutAgainAndNeverTwice) {
    TEST_POOL(kShared);
    // More blocks than a thread keeps and than one slab holds, so every path is taken.
    const size_t count = CXmlBlockPool::kThreadListBlocks * 3 + CXmlBlockPool::kSlabBytes / kBlock + 7;
    std::vector<void*> blocks;
    for (size_t i = 0; i < count; ++i) {
        blocks.push_back(pool.Allocate(kBlock));
        Stamp(blocks.back(), static_cast<uint8_t>(i));
    }
    std::vector<void*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i + 1 < sorted.size(); ++i)
        ASSERT_GE(static_cast<char*>(sorted[i + 1]) - static_cast<char*>(sorted[i]), static_cast<ptrdiff_t>(kBlock));
    for (size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(HasStamp(blocks[i], static_cast<uint8_t>(i))) << i;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u);
    }
    const size_t held = pool.GetHeldBytes();

    // Freed, they are all free blocks (beside the ones cut ahead and not handed out yet), and the
    // same number of objects again takes no further memory.
    for (void* block : blocks) pool.Free(block, kBlock);
    EXPECT_GE(pool.GetSharedFreeCount() + pool.GetThreadFreeCount(), count);
    std::set<void*> again;
    for (size_t i = 0; i < count; ++i) {
        void* block = pool.Allocate(kBlock);
        ASSERT_TRUE(again.insert(block).second);
        Stamp(block, 0x33);
    }
    EXPECT_EQ(pool.GetHeldBytes(), held);
    for (void* block : again) {
        ASSERT_TRUE(HasStamp(block, 0x33));
        pool.Free(block, kBlock);
    }
    pool.Trim();
    EXPECT_EQ(pool.GetHeldBytes(), 0u);
}

TEST(XmlBlockPoolTest, OtherSizesGoToTheHeap) {
    TEST_POOL(kShared);
    void* larger = pool.Allocate(kBlock + 16);
    std::memset(larger, 1, kBlock + 16);
    pool.Free(larger, kBlock + 16);
    EXPECT_EQ(pool.GetHeldBytes(), 0u);
    EXPECT_EQ(pool.GetThreadFreeCount(), 0u);
}

TEST(XmlBlockPoolTest, BlocksFreedOnAnotherThreadComeBack) {
    TEST_POOL(kShared);
    const size_t count = CXmlBlockPool::kThreadListBlocks * 4 + 3;
    std::vector<void*> blocks;
    for (size_t i = 0; i < count; ++i) blocks.push_back(pool.Allocate(kBlock));
    const size_t held = pool.GetHeldBytes();
    // Freed on a thread that then ends: its short list goes to the shared store with the rest.
    std::thread([&] {
        for (void* block : blocks) pool.Free(block, kBlock);
    }).join();
    EXPECT_EQ(pool.GetSharedFreeCount(), count);
    // Taken up again by this thread: the blocks it gave away (its own list holds the ones cut ahead).
    std::set<void*> again;
    const size_t total = count + pool.GetThreadFreeCount();
    for (size_t i = 0; i < total; ++i) again.insert(pool.Allocate(kBlock));
    for (void* block : blocks) EXPECT_EQ(again.count(block), 1u);
    EXPECT_EQ(pool.GetHeldBytes(), held);
    for (void* block : again) pool.Free(block, kBlock);
    pool.Trim();
    EXPECT_EQ(pool.GetHeldBytes(), 0u);
}

TEST(XmlBlockPoolTest, ThreadsHandingBlocksAroundKeepEveryBlockIntact) {
    TEST_POOL(kShared);
    // Each thread makes blocks, stamps them and hands them to its neighbour, which checks and
    // frees them: blocks cross threads both ways through the shared store at once.
    constexpr int kThreads = 4;
    constexpr int kRounds = 30;
    constexpr size_t kPerRound = 300;
    std::vector<std::vector<void*>> made(kThreads * kRounds);
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    std::atomic<int> ready{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<void*>& mine = made[static_cast<size_t>(round * kThreads + t)];
                for (size_t i = 0; i < kPerRound; ++i) {
                    mine.push_back(pool.Allocate(kBlock));
                    Stamp(mine.back(), static_cast<uint8_t>(t + 1));
                }
                ready.fetch_add(1);
                // The neighbour's blocks of this round, once made.
                const int neighbour = (t + 1) % kThreads;
                while (ready.load() < (round + 1) * kThreads) std::this_thread::yield();
                for (void* block : made[static_cast<size_t>(round * kThreads + neighbour)]) {
                    if (!HasStamp(block, static_cast<uint8_t>(neighbour + 1))) ++failures[static_cast<size_t>(t)];
                    pool.Free(block, kBlock);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << t;
    // The pool never held much more than two rounds' blocks, and every block is free again (a
    // block lost on the way would keep its slab).
    EXPECT_LE(pool.GetHeldBytes(), (kThreads * 2 * kPerRound * kBlock / CXmlBlockPool::kSlabBytes + 2 * kThreads + 2) *
                                       CXmlBlockPool::kSlabBytes);
    pool.Trim();
    EXPECT_EQ(pool.GetHeldBytes(), 0u);
}

TEST(XmlBlockPoolTest, SlabsBeyondTheBoundGoBackToTheHeap) {
    const size_t bound = 2 * CXmlBlockPool::kSlabBytes;
    TEST_POOL(bound);
    const size_t perSlab = CXmlBlockPool::kSlabBytes / kBlock;
    std::vector<void*> blocks;
    for (size_t i = 0; i < 12 * perSlab; ++i) blocks.push_back(pool.Allocate(kBlock));
    EXPECT_GE(pool.GetHeldBytes(), 12 * CXmlBlockPool::kSlabBytes);
    // One block kept in the first slab: that slab must stay, the others go back once freed.
    void* kept = blocks.front();
    Stamp(kept, 0x5A);
    for (size_t i = 1; i < blocks.size(); ++i) pool.Free(blocks[i], kBlock);
    EXPECT_LE(pool.GetHeldBytes(), bound + 6 * CXmlBlockPool::kSlabBytes);
    EXPECT_TRUE(HasStamp(kept, 0x5A));
    // What is left still serves: blocks come out intact and distinct.
    std::set<void*> again;
    for (size_t i = 0; i < 3 * perSlab; ++i) {
        void* block = pool.Allocate(kBlock);
        ASSERT_NE(block, kept);
        ASSERT_TRUE(again.insert(block).second);
        Stamp(block, 0x11);
    }
    EXPECT_TRUE(HasStamp(kept, 0x5A));
    for (void* block : again) pool.Free(block, kBlock);
    pool.Free(kept, kBlock);
    pool.Trim();
    EXPECT_EQ(pool.GetHeldBytes(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(XmlBlockPoolTest, FreeBlocksArePoisonedForTheSanitizer) {
    TEST_POOL(kShared);
    void* block = pool.Allocate(kBlock);
    EXPECT_EQ(__asan_region_is_poisoned(block, kBlock), nullptr);
    pool.Free(block, kBlock);
    EXPECT_NE(__asan_address_is_poisoned(block), 0);
    EXPECT_NE(__asan_address_is_poisoned(static_cast<char*>(block) + kBlock - 1), 0);
    void* again = pool.Allocate(kBlock);
    EXPECT_EQ(__asan_region_is_poisoned(again, kBlock), nullptr);
    pool.Free(again, kBlock);
    pool.Trim();
}
#endif

TEST(XmlBlockPoolTest, DocumentsMadeAgainReuseTheBlocksOfDestroyedOnes) {
    const std::string text = ConfigDocument(12);
    CXmlBlockPool& properties = XmlPropertyPool();
    CXmlBlockPool& instances = XmlPropertyInstancePool();
    size_t heldProperties = 0;
    size_t heldInstances = 0;
    int propertyCount = 0;
    for (int round = 0; round < 40; ++round) {
        // Made on this thread and destroyed on another every other round.
        auto config = std::make_unique<CXmlConfig>();
        ASSERT_TRUE(xmltest::ParseString(*config, text));
        ASSERT_EQ(xmltest::WriteToString(*config, 15 << 8), text);
        if (round == 0) {
            propertyCount = CountProperties(*config);
            ASSERT_EQ(propertyCount, 12 * 2 * 20);
            heldProperties = properties.GetHeldBytes();
            heldInstances = instances.GetHeldBytes();
            ASSERT_GE(heldProperties, propertyCount * sizeof(CXmlProperty));
        }
        if (round % 2 == 1)
            std::thread([&config] { config.reset(); }).join();
        else
            config.reset();
        // Every block of the destroyed tree is free again, and no document needs more than the
        // first one did (one slab of slack for the blocks a thread list keeps).
        EXPECT_LE(properties.GetHeldBytes(), heldProperties + CXmlBlockPool::kSlabBytes) << round;
        EXPECT_LE(instances.GetHeldBytes(), heldInstances + CXmlBlockPool::kSlabBytes) << round;
    }
    EXPECT_GE(properties.GetSharedFreeCount() + properties.GetThreadFreeCount(), static_cast<size_t>(propertyCount));
    properties.Trim();
    instances.Trim();
    EXPECT_EQ(properties.GetHeldBytes(), 0u);
    EXPECT_EQ(instances.GetHeldBytes(), 0u);
}

TEST(XmlBlockPoolTest, ElementsOutliveTheirDocumentAndMoveBetweenTrees) {
    const std::string text = ConfigDocument(2);
    auto config = std::make_unique<CXmlConfig>();
    ASSERT_TRUE(xmltest::ParseString(*config, text));
    auto* category = static_cast<CXmlPropertyCategory*>(config->GetChild(0)->GetChild(0)->GetChild(1));
    auto* property = static_cast<CXmlProperty*>(category->GetChild(5));
    ASSERT_EQ(property->GetID(), 5);
    // Taken out of its tree, kept past the tree's end and destroyed on its own, on another thread.
    ASSERT_TRUE(category->RemoveChildren(5, 1));
    config.reset();
    auto fresh = std::make_unique<CXmlConfig>();
    ASSERT_TRUE(xmltest::ParseString(*fresh, text));
    EXPECT_EQ(property->GetInstanceCount(), 3);
    EXPECT_EQ(property->GetValueText(0, FALSE), "65");
    std::unique_ptr<CXmlProperty> kept(property);
    std::thread([&kept] { kept.reset(); }).join();
    EXPECT_EQ(xmltest::WriteToString(*fresh, 15 << 8), text);
}

}  // namespace xml_block_pool_test
