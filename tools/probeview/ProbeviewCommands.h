// The commands of probeview's control socket (KELPSTREAM_PROBEVIEW_CONTROL, served as deckscreen's is:
// gui/deckscreen/ControlSocket.h), run on the GUI thread; each line gets one answer line, "ok ..."
// or "error ...". They act on the topmost window shown (a modal dialog above the main dialog):
//   tap NAME          taps the button of that name (Start, Test, Close, Freeze, Cancel, ...)
//   select NAME ROW   makes row ROW (from 0) the selected row of the list NAME (SensorList,
//                     Intervals, Parameters)
//   key NAME          Enter or Cancel (Escape) to the topmost window (closes a message box)
//   texts PATH        the texts shown, one line each, "x<TAB>y<TAB>w<TAB>h<TAB>name<TAB>text"
//                     (tab, CR, LF and backslash written \t, \r, \n and \\); answers "ok COUNT"
//   snapshot PATH     the topmost window as a 320 x 240 PNG
//   window            answers "ok NAME": MainDialog, StartDialog, MonitorDialog or MessageBox
// Files are written whole. A tap or a key is carried out after its answer, since it may open a
// modal dialog whose loop serves the commands that follow (a tap that ends the program may end it
// before that answer is written).
#pragma once

#include <functional>
#include <string>

#include <QImage>
#include <QWidget>

namespace probeview {

class CSensorMonitorDlg;

// The topmost window shown: the active modal dialog, else the main dialog.
QWidget* TopWindow(CSensorMonitorDlg& main);
// The texts lines of a window (see above) and their count.
std::string ShownTextLines(const QWidget& top, int* count);
// Serves one command line; reply is called once, on this thread.
void ServeCommand(CSensorMonitorDlg& main, const std::string& line, const std::function<void(const std::string&)>& reply);

}  // namespace probeview
