// healthcheck: the diagnostics menu. Starts the service programs by path; its factory entries
// appear after the access code (device setting "DiagnosticsAccessCode"). Works on the device folder
// the other programs use ($KELPSTREAM_DEVICE).
#include <memory>

#include "gui/shell/ServicePrograms.h"
#include "tools/healthcheck/HealthCheckDlg.h"

int main(int argc, char** argv) {
    return gui::RunServiceProgram(argc, argv, "healthcheck", [] { return std::make_unique<CHealthCheckDlg>(); },
                                  healthcheck::IDD_HEALTHCHECK);
}
