// Arbitrary bytes as a data-transfer request from a PC program, answered as the engine does: the
// document is parsed as a message from outside (one that does not parse never reaches the handler),
// the handler runs it against a data root of sample sessions, and the answer must be a well-formed
// document that fits one frame. One handler serves every input, so its range index is carried from
// request to request as on the logger.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/ByteBuffer.h"
#include "components/communication/handlers/SdtMessageHandler.h"
#include "components/communication/messages/MessageElements.h"
#include "fuzz/FuzzXmlChecks.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

// A device folder of the run's own (removed when the program ends) with the sessions "S" (three
// records and a configuration export), "G" (gaps in the numbering) and "D" (damaged records), made
// from the session reader's sample files, and a folder beside the data root.
bool MakeDataRoot() {
    static const platform::ScopedDeviceFolder device("kelp-fuzz-sdt");
    static const bool made = [] {
        std::error_code ec;
        const std::filesystem::path samples(KELP_SESSION_SAMPLES);
        const std::filesystem::path data = device.path() + "/SD Card/Data";
        const struct {
            const char* session;
            const char* sample;
        } sessions[] = {{"S", "three.bin"}, {"G", "gaps.bin"}, {"D", "damaged.bin"}};
        for (const auto& s : sessions) {
            std::filesystem::create_directories(data / s.session, ec);
            std::filesystem::copy_file(samples / s.sample, data / s.session / "Data000.bin",
                                       std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) return false;
        }
        std::ofstream(data / "S" / "Config.xml") << "<Config ID=\"C-1\"/>";
        std::filesystem::create_directories(device.path() + "/SD Card/Secret", ec);
        return !ec;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CSdtMessageHandler handler;
    if (!MakeDataRoot()) return 0;
    CXmlSdtCommand request;
    if (!ParseRemoteMessage(&request, data, size)) return 0;
    CXmlSdtResponse response;
    response.SetID(request.GetID());
    if (!handler.Dispatch(&request, &response)) __builtin_trap();
    fuzzxml::WriteChecked(response);
    CByteBuffer out;
    response.Write(out, 0, 0);
    if (static_cast<size_t>(out.GetLength()) > CSdtMessageHandler::kMaxResponseSize + request.GetID().GetLength())
        __builtin_trap();
    return 0;
}
