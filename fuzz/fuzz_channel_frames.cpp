// Arbitrary received text on a channel: the frame scanner, the frame check, the dispatch (system
// messages, queues, routing) and the unpacking of compressed payloads must never read outside their
// texts, hold more than the largest legal frame, inflate beyond it, loop or crash.
//
// Input: the first byte chooses the size of the pieces (1 to 64) in which the rest arrives; the
// rest is also handed whole to the compressed-payload unpacker.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/ChannelFrame.h"
#include "components/communication/channels/tests/SinkChannel.h"
#include "platform/device/device.h"

namespace {

// The channel's error log and files go to a folder of the fuzzer's own.
void UseTemporaryDeviceFolder() {
    static bool done = false;
    if (done) return;
    done = true;
    static char folder[] = "/tmp/kelp-fuzz-channel-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    platform::SetDeviceFolder(folder);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UseTemporaryDeviceFolder();
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    channel_sink::SinkChannel channel("Fuzz");
    for (size_t at = 0; at < input.size(); at += piece) channel.OnReceiveBytes(input.data() + at, std::min(piece, input.size() - at));
    if (channel.GetStatistics().GetReceivedBytes() != static_cast<LONGLONG>(input.size())) abort();
    CString text;
    int kind = 0, port = 0;
    while (channel.GetXMLMessage(text) >= 0) {
        if (text.str().size() > ChannelFrame::kMaxPayload) abort();
    }
    while (channel.GetRoutingMessage(text, kind, port) >= 0) {
        if (kind < -1 || kind > 15 || port < -1 || port > 15) abort();
    }
    channel.TryRetransmit();

    std::string inner;
    if (UnpackCompressedPayload(input, inner) && inner.size() > ChannelFrame::kMaxFrameContent) abort();

    CFrameScanner scanner(64);
    struct CountingSink : IFrameScanSink {
        void OnScannedFrame(std::string_view content) override {
            if (content.size() > 64) abort();
        }
        void OnScanError(int) override {}
        void OnScanWakeUp() override {}
    } sink;
    scanner.Feed(input.data(), input.size(), sink);
    if (scanner.GetHeldLength() > 64 + ChannelFrame::kMarkLength) abort();
    return 0;
}
