// The pictures of the touch GUI, drawn by the program at first use: icon strips (several icons of
// one width side by side), the selection backgrounds of list items, and the two cursors.
//
// Icon strips (icon index: picture):
//   136  soft keys, 16 px: 0 up, 1 down, 2 left, 3 right, 4 OK (tick), 5 cancel (cross)
//   135  data viewer group status, 16 px, 4 icons: 1 session state set (the others unused marks)
//   137  communication, 16 px: 0 idle, 1 receiving, 2 transmitting, 3 both
//   141  error log, 16 px: 0 clear, 1 note, 2 warning, 3 error
//   150  recorder, 16 px: 0 running, 1 starting, 2 stopped, 3 disabled
//   144  item status, 24 px, 18 icons: 1 recorder running, 9 recorded data, 13 warning, 14 error,
//        15 storage full, 17 storage in use while recording, the others generic marks
//   151  home screen items, 48 px: 0 recorder, 1 data viewer, 2 system status, 3 configuration,
//        4 tools, 5 storage
//   152  navigation, 16 px: 0 home, 1 recorder, 2 data viewer, 3 system status, 4 configuration,
//        5 tools, 6 storage
//   156  status marks, 16 px, 9 icons: 0 hourglass (the interval dialog's title), 2 info, 3 info,
//        4 warning, 5 error, 6 debug, 7 log file, 1 and 8 plain marks
//   149  system status items, 32 px, 6 icons: 0 device, 1 error log, 2 power, 3 modem, 4 connections
//   162  system status navigation, 16 px: the same order as 149
//   160  power items, 32 px, 6 icons: 0 main board, 1 COM2, 2 input, 3 Oxbel bus, 4 sensors,
//        5 statistics
//   161  power status, 16 px: 0 voltage, 1 current
//   167  the storage screen's card, 32 px; 168 the card exchange, 32 px
//   173  configuration categories, 32 px, 4 icons: 0 deployment, 1 system, 2 user, 3 factory
//   174  the logger's own nodes, 32 px, 10 icons: 0 the logger, the others one per node kind
//   175  configuration navigation, 16 px: 0 deployment, 1 system, 2 user, 3 factory
//   185  device screens' picture, 32 px; 186 modems, 32 px; 204 connections, 32 px
//   163  sensor kinds by node type, 32 px, 24 icons: 1 any other kind, the others one per kind
//   164  recorder group state, 16 px: 0 stopped or disabled, 1 starting, 2 running, 3 collecting
//   166  tools menu items, 32 px, 6 icons: 1 sensor info, 2 device info, 3 date and time
//   159  data viewer groups, 32 px, 4 icons: 0 session with records, 1 no records
//   165  parameter status, 16 px, 8 icons: 0 no value, 2 error, 4 warning, 6 none (the others
//        unused marks)
//   188  tools menu item status, 16 px: 0 none, 1 blocked
//   189  tools navigation, 16 px: 0 device info, 1 sensor list, 2 date and time, 3 sensor pages
// Backgrounds: 147 and 148 a text button (58x24) and its highlighted form, 155 the selected cell of a selection grid (104x86), 157 the selected menu row (316x38).
// Cursors: 199 the normal cursor (none: the screen is driven by keys), 200 the busy cursor.
// Icon pictures keep their surroundings transparent and use neither pure black nor pure green, so
// either mask colour the panels pass leaves them whole.
#pragma once

#include <QPainter>
#include <QPixmap>

#include "gui/shell/ShellTypes.h"

namespace gui {

constexpr UINT IDB_SOFTKEYS = 136;
constexpr UINT IDB_DATA_STATUS = 135;
constexpr UINT IDB_COMMUNICATION = 137;
constexpr UINT IDB_ITEM_STATUS = 144;
constexpr UINT IDB_ERRORLOG = 141;
constexpr UINT IDB_RECORDER = 150;
constexpr UINT IDB_HOME_ITEMS = 151;
constexpr UINT IDB_NAVIGATION = 152;
constexpr UINT IDB_BUTTON = 147;
constexpr UINT IDB_BUTTON_HIGHLIGHT = 148;
constexpr UINT IDB_INTERVAL_TITLE = 156;
constexpr UINT IDB_SENSOR_KINDS = 163;
constexpr UINT IDB_RECORDER_GROUP = 164;
constexpr UINT IDB_TOOLS_ITEMS = 166;
constexpr UINT IDB_DATA_GROUPS = 159;
constexpr UINT IDB_PARAMETER_STATUS = 165;
constexpr UINT IDB_TOOLS_STATUS = 188;
constexpr UINT IDB_TOOLS_NAVIGATION = 189;
constexpr UINT IDB_STATUS_MARKS = 156;
constexpr UINT IDB_SYSTEM_ITEMS = 149;
constexpr UINT IDB_SYSTEM_NAVIGATION = 162;
constexpr UINT IDB_POWER_ITEMS = 160;
constexpr UINT IDB_POWER_STATUS = 161;
constexpr UINT IDB_STORAGE_CARD = 167;
constexpr UINT IDB_STORAGE_EXCHANGE = 168;
constexpr UINT IDB_CONFIG_ITEMS = 173;
constexpr UINT IDB_CONFIG_NODES = 174;
constexpr UINT IDB_CONFIG_NAVIGATION = 175;
constexpr UINT IDB_DEVICE_PICTURE = 185;
constexpr UINT IDB_MODEM_PICTURE = 186;
constexpr UINT IDB_CONNECTIONS_PICTURE = 204;
constexpr UINT IDB_SELECT_BACKGROUND = 155;
constexpr UINT IDB_MENU_BACKGROUND = 157;
constexpr UINT IDC_NORMAL = 199;
constexpr UINT IDC_BUSY = 200;

// The bitmap resource; a null pixmap for an unknown ID.
QPixmap LoadBitmapResource(UINT bitmapId);

// Cuts the first count icons of cx pixels out of a bitmap; pixels of the mask colour become
// transparent. Returns the number of icons made: count, or 0 when the bitmap is unknown or holds
// fewer than count icons (then nothing is made).
int ExtractIcons(UINT bitmapId, int cx, COLORREF mask, HICON* icons, int count);

// Icon resources of a program's own (its application icon): the program registers how the picture
// is drawn (on a transparent square of the size asked for) under the icon's ID, before it loads it.
using IconPainter = void (*)(QPainter& painter, int size);
void RegisterIconResource(UINT iconId, IconPainter paint);
// A new icon of cx x cx pixels drawn by the registered painter (the caller destroys it with
// DestroyIcon); NULL for an ID that has none or a size that is not positive.
HICON LoadIconResource(UINT iconId, int cx);

// Sets the program's cursor to cursor resource id (199 or 200) and remembers it.
void SetShellCursor(UINT cursorId);
UINT CurrentShellCursor();

}  // namespace gui
