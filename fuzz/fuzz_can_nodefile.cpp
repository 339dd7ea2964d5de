// Arbitrary bytes as the simulated CAN bus's node file: the parser must never read outside the
// text, loop or crash; every value it keeps carries its type code, and the error report stays
// bounded however bad the text is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/board/sim_can.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> errors;
    const std::vector<platform::simcan::NodeScript> nodes =
        platform::simcan::ParseNodeFile(text, "/nonexistent-kelp-fuzz", &errors);
    if (errors.size() > 101) __builtin_trap();
    for (const platform::simcan::NodeScript& node : nodes) {
        for (const auto& [address, typed] : node.node.values) {
            if (typed.size() < 2) __builtin_trap();
        }
        for (DWORD address : node.node.readOnly) {
            if (node.node.values.count(address) == 0) __builtin_trap();
        }
    }
    return 0;
}
