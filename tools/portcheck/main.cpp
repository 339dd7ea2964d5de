// portcheck: the serial-port test program (tools/ToolMain.h: display, device folder, first paint).
#include "tools/ToolMain.h"
#include "tools/portcheck/PortCheckDlg.h"

int main(int argc, char** argv) {
    return tools::RunTool("portcheck", argc, argv, [](QApplication& app, tools::FirstPaintReport& report) {
        portcheck::CPortCheckDlg dialog;
        dialog.installEventFilter(&report);
        dialog.InitDialog();
        dialog.show();
        return app.exec();
    });
}
