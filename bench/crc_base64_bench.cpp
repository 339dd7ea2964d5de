// Throughput of the CRC-16 and of the Base64 encoder on 1 MB blocks.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/Base64.h"
#include "common/ByteBuffer.h"
#include "common/Crc16.h"

namespace {

// Four benchmarks share one block of 1,048,576 pseudo-random bytes and handle all of it once per
// iteration. The block is built on first use, before a timed loop starts, and is only read
// afterwards. Each benchmark counts the block's raw bytes as its work, so the throughput figures
// can be compared with one another.
const std::vector<BYTE>& Block()
{
    static const std::vector<BYTE> block = [] {
        std::vector<BYTE> bytes(1 << 20);
        // The fixed seed gives the same bytes in every run, so runs stay comparable.
        std::mt19937 rng(1);
        for (BYTE& b : bytes) b = static_cast<BYTE>(rng());
        return bytes;
    }();
    return block;
}

void BM_Crc16(benchmark::State& state)
{
    const std::vector<BYTE>& block = Block();
    for (auto _ : state) {
        WORD crc = Crc16(block.data(), static_cast<int>(block.size()), 0xFFFF);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.size());
}
BENCHMARK(BM_Crc16);

void BM_Base64Encode(benchmark::State& state)
{
    const std::vector<BYTE>& block = Block();
    for (auto _ : state) {
        // The string is created and destroyed inside the loop, so its memory handling is part of
        // the measured time.
        CString text = Base64Encode(block.data(), static_cast<int>(block.size()));
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.size());
}
BENCHMARK(BM_Base64Encode);

void BM_Base64EncodeToBuffer(benchmark::State& state)
{
    const std::vector<BYTE>& block = Block();
    CByteBuffer buffer(0);
    for (auto _ : state) {
        // Runs on each pass with the timer on, so its cost is included.
        buffer.Free(FALSE);
        Base64EncodeToBuffer(block.data(), static_cast<int>(block.size()), buffer);
        benchmark::DoNotOptimize(buffer.GetData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.size());
}
BENCHMARK(BM_Base64EncodeToBuffer);

void BM_Base64Decode(benchmark::State& state)
{
    const std::vector<BYTE>& block = Block();
    const CString text = Base64Encode(block.data(), static_cast<int>(block.size()));
    std::vector<BYTE> out(block.size());
    for (auto _ : state) {
        int length = 0;
        Base64Decode(text, out.data(), static_cast<int>(out.size()), &length);
        benchmark::DoNotOptimize(length);
    }
    // Counts decoded bytes, not the longer Base64 text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * block.size());
}
BENCHMARK(BM_Base64Decode);

}  // namespace

BENCHMARK_MAIN();
