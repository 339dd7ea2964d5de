// boardcheck: the board driver test program (tools/ToolMain.h: display, device folder, first paint).
#include "tools/ToolMain.h"
#include "tools/boardcheck/BoardPages.h"

int main(int argc, char** argv) {
    return tools::RunTool("boardcheck", argc, argv, [](QApplication& app, tools::FirstPaintReport& report) {
        boardcheck::CMainSheet sheet;
        sheet.installEventFilter(&report);
        sheet.show();
        return app.exec();
    });
}
