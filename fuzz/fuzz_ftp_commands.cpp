// Arbitrary bytes as a file-transfer request from a PC program at the service level with full
// access, answered as the engine does: the document is parsed as a message from outside (one that
// does not parse never reaches the handler), the handler runs it on a device folder whose SD card
// holds links to a folder outside and to the board's state, and the answer must be a well-formed
// document. Whatever the requests do inside the volumes, nothing outside them may change. One
// handler serves every input, so uploads run on from request to request as on the logger.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/ByteBuffer.h"
#include "components/communication/handlers/FileTransferHandler.h"
#include "components/communication/messages/MessageElements.h"
#include "fuzz/FuzzXmlChecks.h"
#include "platform/device/device.h"
#include "platform/testsupport/ScopedDeviceFolder.h"

namespace {

namespace fs = std::filesystem;

const platform::ScopedDeviceFolder& Device() {
    static const platform::ScopedDeviceFolder device("kelp-fuzz-ftp");
    return device;
}

std::string Outside() { return Device().path() + "-outside"; }
std::string Sentinel() { return platform::BoardStateFolder() + "/fuzz-sentinel"; }

// Every name and content below a folder, links not followed.
std::string Snapshot(const std::string& root) {
    std::ostringstream text;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        text << it->path().string() << "\n";
        if (it->is_regular_file() && !it->is_symlink()) text << std::ifstream(it->path()).rdbuf() << "\n";
    }
    return text.str();
}

bool MakeFolders() {
    static const bool made = [] {
        std::error_code ec;
        const std::string sd = Device().path() + "/SD Card";
        fs::create_directories(Outside() + "/Folder", ec);
        std::ofstream(Outside() + "/secret.txt") << "secret";
        std::ofstream(Sentinel()) << "board";
        fs::create_directories(sd + "/Data", ec);
        std::ofstream(sd + "/a.txt") << "abc";
        fs::create_symlink(Outside(), sd + "/out", ec);
        fs::create_symlink(Outside() + "/secret.txt", sd + "/link.txt", ec);
        fs::create_symlink(platform::BoardStateFolder(), sd + "/board", ec);
        return true;
    }();
    return made;
}

// Removes the outside folder when the program ends (made after the device folder, so it goes first).
struct OutsideRemover {
    std::string path;
    ~OutsideRemover() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static OutsideRemover remover{Outside()};
    static CFTPMessageHandler handler;
    if (!MakeFolders()) return 0;
    static const std::string outsideBefore = Snapshot(Outside());
    handler.SetSettings(TRUE, TRUE, size % 2 == 0 ? TRUE : FALSE);
    CXmlFTPCommand request;
    if (!ParseRemoteMessage(&request, data, size)) return 0;
    CXmlFTPResponse response;
    response.SetID(request.GetID());
    if (!handler.Dispatch(&request, &response, 3)) __builtin_trap();
    fuzzxml::WriteChecked(response);
    if (handler.GetUploadCount() > CFTPMessageHandler::kMaxUploads) __builtin_trap();
    if (Snapshot(Outside()) != outsideBefore) __builtin_trap();
    std::ifstream sentinel(Sentinel());
    std::string text;
    std::getline(sentinel, text);
    if (text != "board") __builtin_trap();
    return 0;
}
