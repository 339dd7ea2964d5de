// launcher: the program list. Starts the favourite or "\Windows" program the operator chooses and
// ends. Works on the device folder the other programs use ($KELPSTREAM_DEVICE).
#include <memory>

#include "gui/shell/ServicePrograms.h"
#include "tools/launcher/LauncherDlg.h"

int main(int argc, char** argv) {
    return gui::RunServiceProgram(argc, argv, "launcher", [] { return std::make_unique<CLauncherDlg>(); },
                                  launcher::IDD_LAUNCHER);
}
