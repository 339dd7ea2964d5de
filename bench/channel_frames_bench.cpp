// Receiving the largest frame (about 1 MiB) on a channel: in the 64-byte pieces a slow line hands
// over, beside the whole frame at once. The scan goes on where it stopped, so the pieces should cost
// no more than about twice the whole (the CRC check and the queueing are the same in both).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "common/ByteBuffer.h"
#include "common/ChannelFrame.h"
#include "components/communication/channels/tests/SinkChannel.h"

namespace channel_frames_bench {

std::string LargestFrame() {
    std::string payload(ChannelFrame::kMaxPayload, 'v');
    for (size_t i = 0; i < payload.size(); i += 97) payload[i] = static_cast<char>('A' + i % 26);
    CByteBuffer out(0), packed(0);
    BuildChannelFrame(reinterpret_cast<const BYTE*>(payload.data()), static_cast<int>(payload.size()), 1, 1, FALSE, out,
                      packed);
    return std::string(reinterpret_cast<const char*>(out.GetData()), static_cast<size_t>(out.GetLength())) + "\r\n";
}

void Receive(benchmark::State& state, size_t piece) {
    const std::string frame = LargestFrame();
    channel_sink::SinkChannel channel("Bench");
    CString text;
    for (auto _ : state) {
        for (size_t at = 0; at < frame.size(); at += piece) {
            channel.OnReceiveBytes(frame.data() + at, std::min(piece, frame.size() - at));
        }
        if (channel.GetXMLMessage(text) < 0) state.SkipWithError("frame not received");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

void BM_LargestFrameIn64BytePieces(benchmark::State& state) { Receive(state, 64); }
BENCHMARK(BM_LargestFrameIn64BytePieces)->Unit(benchmark::kMillisecond);
void BM_LargestFrameWhole(benchmark::State& state) { Receive(state, ~size_t{0} >> 1); }
BENCHMARK(BM_LargestFrameWhole)->Unit(benchmark::kMillisecond);

}  // namespace channel_frames_bench

BENCHMARK_MAIN();
