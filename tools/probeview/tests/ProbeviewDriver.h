// Drives the program probeview from a test as deckscreen's driver drives deckscreen: offscreen on
// the test's device folder with its control socket (KELPSTREAM_PROBEVIEW_CONTROL), the commands of
// ProbeviewCommands.h, its output in "probeview.log" in the device folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gui/deckscreen/tests/DeckscreenDriver.h"

namespace probeviewtest {

using deckdriver::ShownLine;

class ProbeviewProgram : public deckdriver::ControlledProgram {
public:
    // Starts "\Windows\probeview.exe" and connects to its socket; false when it does not come up.
    bool Start(int limitMs = 60000) {
        Launch launch;
        launch.program = platform::ResolveProgram("\\Windows\\probeview.exe");
        launch.controlVariable = "KELPSTREAM_PROBEVIEW_CONTROL";
        launch.socketName = "probeview-control.sock";
        launch.logName = "probeview.log";
        launch.readyMarker = "control socket";
        launch.dropPrefixes = {"KELPSTREAM_PROBEVIEW_"};
        return StartProgram(launch, limitMs);
    }

    // The control socket a probeview started by another program (the diagnostics menu) serves when
    // it inherits KELPSTREAM_PROBEVIEW_CONTROL set to this path.
    static std::string AttachSocketPath() { return platform::DeviceFolder() + "/probeview-control.sock"; }
    // Connects to that program's socket; false when it does not come up within limitMs. Stop does
    // not end such a program: its starter's test does.
    using ControlledProgram::Attach;
    bool Attach(int limitMs = 60000) { return Attach(AttachSocketPath(), limitMs); }

    std::vector<ShownLine> Texts() { return ReadTexts("probeview-texts.txt"); }
    QImage Snapshot() { return ReadSnapshot("probeview-snapshot.png"); }

    // Waits until the window named is the topmost and shows texts for which match holds; the
    // texts last read in *texts.
    bool WaitFor(const std::string& window, const std::function<bool(const std::vector<ShownLine>&)>& match,
                 std::vector<ShownLine>* texts, int limitMs = 60000) {
        return kelptest::WaitUntil(
            [&] {
                if (Command("window") != "ok " + window) return false;
                *texts = Texts();
                return match(*texts);
            },
            limitMs);
    }
};

inline const ShownLine* FindText(const std::vector<ShownLine>& texts, const std::string& name, const std::string& text) {
    for (const ShownLine& t : texts)
        if ((name.empty() || t.name == name) && t.text == text) return &t;
    return nullptr;
}
inline const ShownLine* FindNamed(const std::vector<ShownLine>& texts, const std::string& name) {
    for (const ShownLine& t : texts)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace probeviewtest
