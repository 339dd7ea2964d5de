/*
 * Draws the GUI's pictures in code with QPainter and hands them out as pixmaps, icons and cursors.
 * LoadBitmapResource looks in a cache first and on a miss goes to DrawBitmap, which chooses a
 * strip of glyphs or a gradient background for the ID. ExtractIcons cuts such a strip into
 * separate icons that the caller owns, while LoadIconResource runs a painter registered earlier.
 * The cache, the painter table and the current cursor are process-wide and unlocked, and QPixmap
 * needs a living application object, so pictures are fetched on the GUI thread once that object
 * exists.
 */
#include "gui/shell/Resources.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <map>

namespace gui {

// The drawing helpers keep to a namespace of their own: the library's sources share unity batches.
namespace pictures {

// The outline is a dark grey, not black: ExtractIcons clears opaque pixels equal to its mask, and
// ExclamationMessageBox passes black as the mask, which would erase black outlines.
const QColor kOutline(32, 32, 32);
const QColor kGreen(0, 150, 40);
const QColor kRed(210, 30, 30);
const QColor kYellow(240, 200, 20);
const QColor kBlue(30, 80, 200);
const QColor kOrange(240, 130, 20);
const QColor kGrey(128, 128, 128);
const QColor kLight(230, 230, 230);

// Nothing relies on the numeric values, so the order is free. A new entry needs its own case in
// DrawGlyph, whose switch has no default and would leave the cell empty.
enum class Glyph { Up, Down, Left, Right, Tick, Cross, Antenna, ArrowIn, ArrowOut, ArrowBoth, Dot, Note,
                   Warning, Error, Play, Hourglass, Stop, Disabled, House, Chart, Gauge, Gear, Wrench,
                   Card, Disk, Bars };

// Shapes are given as fractions of r, so one description serves all strip sizes. Pen and brush are
// set anew at the start of each call, so whatever the previous glyph left in the painter does not
// matter.
void DrawGlyph(QPainter& p, const QRectF& r, Glyph glyph, const QColor& colour) {
    const qreal w = r.width(), h = r.height(), x = r.x(), y = r.y();
    // Maps fractions of the cell to painter coordinates: with r at (1, 1) and 14 x 14 in size,
    // pt(.5, .5) is (8, 8).
    auto pt = [&](qreal fx, qreal fy) { return QPointF(x + fx * w, y + fy * h); };
    // The outline grows with the glyph but stays at least one pixel wide: a width of 14 gives
    // 0.875, raised to 1, and a width of 42 gives 2.625.
    p.setPen(QPen(kOutline, std::max<qreal>(1.0, w / 16.0)));
    p.setBrush(colour);
    switch (glyph) {
    case Glyph::Up: p.drawPolygon(QPolygonF({pt(.5, .15), pt(.9, .8), pt(.1, .8)})); break;
    case Glyph::Down: p.drawPolygon(QPolygonF({pt(.1, .2), pt(.9, .2), pt(.5, .85)})); break;
    case Glyph::Left: p.drawPolygon(QPolygonF({pt(.15, .5), pt(.8, .1), pt(.8, .9)})); break;
    case Glyph::Right: p.drawPolygon(QPolygonF({pt(.2, .1), pt(.85, .5), pt(.2, .9)})); break;
    case Glyph::Tick:
        // Tick and cross are open strokes with no area to fill, so the pen itself carries the
        // colour and is much thicker than an outline.
        p.setPen(QPen(colour, w / 6.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({pt(.15, .55), pt(.4, .8), pt(.85, .2)}));
        break;
    case Glyph::Cross:
        p.setPen(QPen(colour, w / 6.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(pt(.2, .2), pt(.8, .8));
        p.drawLine(pt(.8, .2), pt(.2, .8));
        break;
    case Glyph::Antenna:
        p.drawLine(pt(.5, .3), pt(.5, .9));
        p.drawEllipse(QRectF(pt(.35, .1), pt(.65, .4)));
        break;
    case Glyph::ArrowIn:
    case Glyph::ArrowOut:
    case Glyph::ArrowBoth:
        p.drawRect(QRectF(pt(.42, .2), pt(.58, .8)));
        // Each test leaves out one head: ArrowIn gets only the lower one, ArrowOut only the upper
        // one, and ArrowBoth passes both tests.
        if (glyph != Glyph::ArrowIn) p.drawPolygon(QPolygonF({pt(.5, .05), pt(.8, .35), pt(.2, .35)}));
        if (glyph != Glyph::ArrowOut) p.drawPolygon(QPolygonF({pt(.2, .65), pt(.8, .65), pt(.5, .95)}));
        break;
    case Glyph::Dot: p.drawEllipse(QRectF(pt(.2, .2), pt(.8, .8))); break;
    case Glyph::Note:
        p.drawEllipse(QRectF(pt(.1, .1), pt(.9, .9)));
        p.setPen(QPen(kLight, w / 8.0));
        p.drawLine(pt(.5, .45), pt(.5, .75));
        // A point is as large as the pen, so the w / 8 pen set above turns it into the visible dot
        // of the "i".
        p.drawPoint(pt(.5, .28));
        break;
    case Glyph::Warning:
        p.drawPolygon(QPolygonF({pt(.5, .05), pt(.95, .92), pt(.05, .92)}));
        // The pen is changed only after the triangle is drawn, so its edge keeps the thin outline
        // and just the mark inside is thick.
        p.setPen(QPen(kOutline, w / 8.0));
        p.drawLine(pt(.5, .35), pt(.5, .65));
        p.drawPoint(pt(.5, .8));
        break;
    case Glyph::Error:
        p.drawEllipse(QRectF(pt(.05, .05), pt(.95, .95)));
        p.setPen(QPen(kLight, w / 8.0));
        p.drawLine(pt(.3, .3), pt(.7, .7));
        p.drawLine(pt(.7, .3), pt(.3, .7));
        break;
    case Glyph::Play: p.drawPolygon(QPolygonF({pt(.25, .1), pt(.9, .5), pt(.25, .9)})); break;
    case Glyph::Hourglass:
        // The centre point is visited twice, which makes one polygon of two triangles that touch
        // at their tips.
        p.drawPolygon(QPolygonF({pt(.2, .1), pt(.8, .1), pt(.5, .5), pt(.8, .9), pt(.2, .9), pt(.5, .5)}));
        break;
    case Glyph::Stop: p.drawRect(QRectF(pt(.2, .2), pt(.8, .8))); break;
    case Glyph::Disabled:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colour, w / 8.0));
        p.drawEllipse(QRectF(pt(.15, .15), pt(.85, .85)));
        p.drawLine(pt(.25, .75), pt(.75, .25));
        break;
    case Glyph::House:
        p.drawPolygon(QPolygonF({pt(.5, .08), pt(.92, .48), pt(.8, .48), pt(.8, .92), pt(.2, .92), pt(.2, .48),
                                 pt(.08, .48)}));
        break;
    case Glyph::Chart:
        p.drawRect(QRectF(pt(.1, .1), pt(.9, .9)));
        p.setPen(QPen(kRed, w / 12.0));
        p.drawPolyline(QPolygonF({pt(.15, .75), pt(.35, .45), pt(.55, .6), pt(.85, .2)}));
        break;
    case Glyph::Gauge:
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so this is
        // the upper half of the ellipse. Its centre is at y = (.15 + 1.05) / 2 = .6, where the
        // needle below starts; the half that would pass the cell's lower edge is not painted.
        p.drawPie(QRectF(pt(.05, .15), pt(.95, 1.05)), 0, 180 * 16);
        p.setPen(QPen(kRed, w / 12.0));
        p.drawLine(pt(.5, .6), pt(.78, .3));
        break;
    case Glyph::Gear: {
        QPolygonF teeth;
        // Sixteen points 22.5 degrees apart alternate between the radii .45 and .33, which gives
        // eight teeth. Point 0 lies at (.95, .5), point 1 at about (.80, .63).
        for (int i = 0; i < 16; ++i) {
            const qreal a = i * 3.14159265 / 8.0;
            const qreal rr = (i % 2 == 0) ? .45 : .33;
            teeth << pt(.5 + rr * std::cos(a), .5 + rr * std::sin(a));
        }
        p.drawPolygon(teeth);
        // The hub is painted over the wheel in a light colour; it is not a transparent hole.
        p.setBrush(kLight);
        p.drawEllipse(QRectF(pt(.38, .38), pt(.62, .62)));
        break;
    }
    case Glyph::Wrench:
        // The move and rotation must be undone before returning, because DrawStrip draws the
        // following icons with the same painter.
        p.save();
        p.translate(pt(.5, .5));
        p.rotate(45);
        // The origin is now the middle of the cell, so the offsets are negative towards the head.
        // The handle starts at -.1 and the head ends at -.06, so the ellipse drawn second covers
        // the joint.
        p.drawRect(QRectF(-w * .08, -h * .1, w * .16, h * .5));
        p.drawEllipse(QRectF(-w * .2, -h * .42, w * .4, h * .36));
        p.restore();
        break;
    case Glyph::Card:
        p.drawPolygon(QPolygonF({pt(.2, .05), pt(.65, .05), pt(.85, .25), pt(.85, .95), pt(.2, .95)}));
        p.setPen(QPen(kYellow, w / 14.0));
        // Draws five strokes, at .30, .42, .54, .66 and .78. The limit of .8 lies well clear of
        // the last one, so rounding in the repeated addition cannot change the count.
        for (qreal fx = .3; fx < .8; fx += .12) p.drawLine(pt(fx, .12), pt(fx, .28));
        break;
    case Glyph::Disk:
        p.drawEllipse(QRectF(pt(.1, .1), pt(.9, .9)));
        p.setBrush(kLight);
        p.drawEllipse(QRectF(pt(.4, .4), pt(.6, .6)));
        break;
    case Glyph::Bars:
        // Each bar starts .28 further right and .25 higher than the one before, while all end at
        // .9: the tops are at .8, .55 and .3.
        for (int i = 0; i < 3; ++i) p.drawRect(QRectF(pt(.12 + i * .28, .8 - i * .25), pt(.32 + i * .28, .9)));
        break;
    }
}

// One cell of a strip. The colour fills the shape, except for Tick, Cross and Disabled, where it
// is the colour of the strokes.
struct IconSpec {
    Glyph glyph;
    QColor colour;
};

// Makes one square cell of cx pixels per entry, so an entry's position in the list is its icon
// index. Six icons of 16 pixels give a strip of 96 x 16; an empty list would give a null pixmap.
QPixmap DrawStrip(int cx, const std::vector<IconSpec>& icons) {
    QPixmap strip(cx * static_cast<int>(icons.size()), cx);
    // A new pixmap has undefined contents, and the glyphs leave much of their cells unpainted.
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (size_t i = 0; i < icons.size(); ++i) {
        // The margin keeps outlines from running into the next cell, as no clipping is set. In a
        // 16 pixel strip it is 1 pixel, so icon 2 is drawn from x = 33 with a width of 14.
        const qreal inset = cx / 16.0;
        DrawGlyph(p, QRectF(i * cx + inset, inset, cx - 2 * inset, cx - 2 * inset), icons[i].glyph, icons[i].colour);
    }
    return strip;
}

// The gradient runs only from top to bottom and covers the whole pixmap, so no fill is needed
// beforehand.
QPixmap DrawBackground(int cx, int cy, const QColor& top, const QColor& bottom) {
    QPixmap picture(cx, cy);
    QPainter p(&picture);
    QLinearGradient gradient(0, 0, 0, cy);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.fillRect(picture.rect(), gradient);
    p.setPen(QColor(20, 40, 110));
    // A one-pixel pen draws a rectangle one pixel wider and higher than its stated size. With cx =
    // 58 the width of 57 puts the right edge on column 57, the last one.
    p.drawRect(0, 0, cx - 1, cy - 1);
    return picture;
}

// The order inside each list is a contract with the callers, who address icons by index. Put new
// icons at the end, or the meaning of existing indices shifts.
QPixmap DrawBitmap(UINT bitmapId) {
    switch (bitmapId) {
    case IDB_SOFTKEYS:
        return DrawStrip(16, {{Glyph::Up, kBlue}, {Glyph::Down, kBlue}, {Glyph::Left, kBlue}, {Glyph::Right, kBlue},
                              {Glyph::Tick, kGreen}, {Glyph::Cross, kRed}});
    case IDB_COMMUNICATION:
        return DrawStrip(16, {{Glyph::Antenna, kGrey}, {Glyph::ArrowIn, kBlue}, {Glyph::ArrowOut, kOrange},
                              {Glyph::ArrowBoth, kGreen}});
    case IDB_ERRORLOG:
        return DrawStrip(16, {{Glyph::Dot, kLight}, {Glyph::Note, kBlue}, {Glyph::Warning, kYellow},
                              {Glyph::Error, kRed}});
    case IDB_RECORDER:
        return DrawStrip(16, {{Glyph::Play, kGreen}, {Glyph::Hourglass, kYellow}, {Glyph::Stop, kGrey},
                              {Glyph::Disabled, kRed}});
    case IDB_ITEM_STATUS: {
        // The vector is filled first so that the entries can be set by visible index. All 18 are
        // replaced below; ExclamationMessageBox relies on 13 being the warning sign.
        std::vector<IconSpec> icons(18, IconSpec{Glyph::Dot, kGrey});
        icons[0] = {Glyph::Stop, kGrey};
        icons[1] = {Glyph::Play, kGreen};
        icons[2] = {Glyph::Hourglass, kYellow};
        icons[3] = {Glyph::Antenna, kBlue};
        icons[4] = {Glyph::ArrowIn, kBlue};
        icons[5] = {Glyph::ArrowOut, kOrange};
        icons[6] = {Glyph::ArrowBoth, kGreen};
        icons[7] = {Glyph::Bars, kGreen};
        icons[8] = {Glyph::Gauge, kLight};
        icons[9] = {Glyph::Chart, kLight};
        icons[10] = {Glyph::Note, kBlue};
        icons[11] = {Glyph::Tick, kGreen};
        icons[12] = {Glyph::Cross, kRed};
        icons[13] = {Glyph::Warning, kYellow};
        icons[14] = {Glyph::Error, kRed};
        icons[15] = {Glyph::Card, kRed};
        icons[16] = {Glyph::Card, kGrey};
        icons[17] = {Glyph::Card, kGreen};
        return DrawStrip(24, icons);
    }
    case IDB_HOME_ITEMS:
        return DrawStrip(48, {{Glyph::Play, kGreen}, {Glyph::Chart, kLight}, {Glyph::Gauge, kLight},
                              {Glyph::Gear, kGrey}, {Glyph::Wrench, kGrey}, {Glyph::Card, kBlue}});
    case IDB_NAVIGATION:
        // This is the IDB_HOME_ITEMS list with the house put in front, so an index here is the
        // home index plus one: the wrench is 4 there and 5 here.
        return DrawStrip(16, {{Glyph::House, kOrange}, {Glyph::Play, kGreen}, {Glyph::Chart, kLight},
                              {Glyph::Gauge, kLight}, {Glyph::Gear, kGrey}, {Glyph::Wrench, kGrey},
                              {Glyph::Card, kBlue}});
    case IDB_BUTTON: return DrawBackground(58, 24, QColor(200, 200, 200), QColor(150, 150, 150));
    case IDB_BUTTON_HIGHLIGHT: return DrawBackground(58, 24, QColor(255, 255, 255), QColor(225, 225, 225));
    // IDB_STATUS_MARKS has the same value, 156, so this case serves both names. A separate case
    // for it would not compile.
    case IDB_INTERVAL_TITLE:
        return DrawStrip(16, {{Glyph::Hourglass, kBlue}, {Glyph::Dot, kLight}, {Glyph::Note, kBlue},
                              {Glyph::Note, kBlue}, {Glyph::Warning, kYellow}, {Glyph::Error, kRed},
                              {Glyph::Dot, kGrey}, {Glyph::Disk, kBlue}, {Glyph::Dot, kLight}});
    case IDB_SYSTEM_ITEMS:
        return DrawStrip(32, {{Glyph::Gauge, kLight}, {Glyph::Note, kBlue}, {Glyph::Bars, kGreen},
                              {Glyph::Antenna, kOrange}, {Glyph::ArrowBoth, kGreen}, {Glyph::Dot, kGrey}});
    case IDB_SYSTEM_NAVIGATION:
        // Holds the same icons in the same order as IDB_SYSTEM_ITEMS, only smaller; change both
        // lists together.
        return DrawStrip(16, {{Glyph::Gauge, kLight}, {Glyph::Note, kBlue}, {Glyph::Bars, kGreen},
                              {Glyph::Antenna, kOrange}, {Glyph::ArrowBoth, kGreen}, {Glyph::Dot, kGrey}});
    case IDB_POWER_ITEMS:
        return DrawStrip(32, {{Glyph::Gear, kGrey}, {Glyph::ArrowOut, kOrange}, {Glyph::Bars, kGreen},
                              {Glyph::Antenna, kBlue}, {Glyph::Gauge, kBlue}, {Glyph::Chart, kLight}});
    case IDB_POWER_STATUS: return DrawStrip(16, {{Glyph::Bars, kBlue}, {Glyph::ArrowBoth, kOrange}});
    case IDB_STORAGE_CARD: return DrawStrip(32, {{Glyph::Card, kBlue}});
    case IDB_STORAGE_EXCHANGE: return DrawStrip(32, {{Glyph::Card, kOrange}});
    case IDB_CONFIG_ITEMS:
        return DrawStrip(32, {{Glyph::Gauge, kBlue}, {Glyph::Gear, kGrey}, {Glyph::Wrench, kGrey},
                              {Glyph::Wrench, kRed}});
    case IDB_CONFIG_NODES:
        return DrawStrip(32, {{Glyph::House, kOrange}, {Glyph::Gear, kGrey}, {Glyph::Antenna, kBlue},
                              {Glyph::Antenna, kGreen}, {Glyph::Disk, kBlue}, {Glyph::ArrowBoth, kGreen},
                              {Glyph::Bars, kBlue}, {Glyph::Dot, kGrey}, {Glyph::Dot, kLight},
                              {Glyph::Dot, kLight}});
    case IDB_CONFIG_NAVIGATION:
        // Mirrors IDB_CONFIG_ITEMS in the small size, so these two lists also have to stay in
        // step.
        return DrawStrip(16, {{Glyph::Gauge, kBlue}, {Glyph::Gear, kGrey}, {Glyph::Wrench, kGrey},
                              {Glyph::Wrench, kRed}});
    case IDB_DEVICE_PICTURE: return DrawStrip(32, {{Glyph::Gauge, kLight}});
    case IDB_MODEM_PICTURE: return DrawStrip(32, {{Glyph::Antenna, kOrange}});
    case IDB_CONNECTIONS_PICTURE: return DrawStrip(32, {{Glyph::ArrowBoth, kGreen}});
    case IDB_RECORDER_GROUP:
        // The order differs from IDB_RECORDER: index 0 is the stop square here and the play
        // triangle there, so indices cannot be exchanged between the two.
        return DrawStrip(16, {{Glyph::Stop, kGrey}, {Glyph::Hourglass, kYellow}, {Glyph::Play, kGreen},
                              {Glyph::Bars, kGreen}});
    // Four colour groups of six follow each other: blue, green, orange, light. Index n takes
    // colour n / 6 and glyph n % 6, so 14 is the orange Bars. Index 1 is the one exception to the
    // pattern.
    case IDB_SENSOR_KINDS:
        // One picture per kind, neighbouring kinds told apart; 1 (any other kind) a plain dot.
        return DrawStrip(32, {{Glyph::Gauge, kBlue}, {Glyph::Dot, kGrey}, {Glyph::Bars, kBlue},
                              {Glyph::Antenna, kBlue}, {Glyph::Disk, kBlue}, {Glyph::Gear, kBlue},
                              {Glyph::Gauge, kGreen}, {Glyph::Chart, kGreen}, {Glyph::Bars, kGreen},
                              {Glyph::Antenna, kGreen}, {Glyph::Disk, kGreen}, {Glyph::Gear, kGreen},
                              {Glyph::Gauge, kOrange}, {Glyph::Chart, kOrange}, {Glyph::Bars, kOrange},
                              {Glyph::Antenna, kOrange}, {Glyph::Disk, kOrange}, {Glyph::Gear, kOrange},
                              {Glyph::Gauge, kLight}, {Glyph::Chart, kLight}, {Glyph::Bars, kLight},
                              {Glyph::Antenna, kLight}, {Glyph::Disk, kLight}, {Glyph::Gear, kLight}});
    case IDB_TOOLS_ITEMS:
        return DrawStrip(32, {{Glyph::Gear, kGrey}, {Glyph::Bars, kGreen}, {Glyph::Note, kBlue},
                              {Glyph::Hourglass, kBlue}, {Glyph::Wrench, kGrey}, {Glyph::Card, kBlue}});
    case IDB_DATA_STATUS:
        return DrawStrip(16, {{Glyph::Dot, kLight}, {Glyph::Note, kBlue}, {Glyph::Dot, kGrey}, {Glyph::Dot, kGrey}});
    case IDB_DATA_GROUPS:
        return DrawStrip(32, {{Glyph::Chart, kLight}, {Glyph::Disk, kGrey}, {Glyph::Dot, kGrey}, {Glyph::Dot, kGrey}});
    case IDB_PARAMETER_STATUS:
        return DrawStrip(16, {{Glyph::Dot, kLight}, {Glyph::Dot, kGrey}, {Glyph::Error, kRed}, {Glyph::Dot, kGrey},
                              {Glyph::Warning, kYellow}, {Glyph::Dot, kGrey}, {Glyph::Tick, kGreen},
                              {Glyph::Dot, kGrey}});
    case IDB_TOOLS_STATUS: return DrawStrip(16, {{Glyph::Dot, kLight}, {Glyph::Disabled, kRed}});
    case IDB_TOOLS_NAVIGATION:
        return DrawStrip(16, {{Glyph::Note, kBlue}, {Glyph::Bars, kGreen}, {Glyph::Hourglass, kBlue},
                              {Glyph::Gauge, kLight}});
    case IDB_SELECT_BACKGROUND: return DrawBackground(104, 86, QColor(90, 130, 220), QColor(20, 50, 140));
    case IDB_MENU_BACKGROUND: return DrawBackground(316, 38, QColor(90, 130, 220), QColor(20, 50, 140));
    default: return QPixmap();
    }
}

// Holds the ID last passed to SetShellCursor. Until the first call it says IDC_NORMAL, although no
// override cursor has been set yet.
UINT g_currentCursor = IDC_NORMAL;

// Only IDC_BUSY has a picture; any other ID gives the blank cursor, unknown ones included.
QCursor MakeCursor(UINT cursorId) {
    if (cursorId == IDC_BUSY) {
        QPixmap picture(16, 16);
        picture.fill(Qt::transparent);
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        DrawGlyph(p, QRectF(1, 1, 14, 14), Glyph::Hourglass, kYellow);
        // Painting has to be finished before the pixmap is handed to the cursor.
        p.end();
        // The hot spot (8, 8) is the middle of the 16 x 16 picture.
        return QCursor(picture, 8, 8);
    }
    return QCursor(Qt::BlankCursor);
}

}  // namespace pictures

// Each known picture is drawn once and then kept for the life of the process. The returned pixmap
// shares its data with the cache, and Qt detaches it on a write, so a caller who paints on it
// leaves the cached one unchanged.
QPixmap LoadBitmapResource(UINT bitmapId) {
    static std::map<UINT, QPixmap> cache;
    auto found = cache.find(bitmapId);
    if (found != cache.end()) return found->second;
    QPixmap picture = pictures::DrawBitmap(bitmapId);
    // Null results are not stored, so an unknown ID goes through DrawBitmap again on each request.
    if (!picture.isNull()) cache.emplace(bitmapId, picture);
    return picture;
}

// All checks come before the first icon is made, so on a return of 0 the array is untouched;
// callers that free its entries regardless have to set them to null first.
int ExtractIcons(UINT bitmapId, int cx, COLORREF mask, HICON* icons, int count) {
    if (icons == nullptr || count <= 0 || cx <= 0) return 0;
    QPixmap strip = LoadBitmapResource(bitmapId);
    // The division counts whole cells: the 432 pixel item status strip holds 18 icons of 24, so a
    // count of 18 passes and 19 is refused.
    if (strip.isNull() || strip.width() / cx < count) return 0;
    // This format stores colours not multiplied by alpha, so they can be compared directly with
    // the mask. The work is done on an image of its own, which leaves the cached strip intact.
    QImage image = strip.toImage().convertToFormat(QImage::Format_ARGB32);
    // COLORREF keeps red in the lowest byte and QRgb in bits 16 to 23, so the value is converted
    // before comparing: 0x0000FF, pure red, becomes 0xFFFF0000.
    const QRgb maskRgb = ColorFromRef(mask).rgb();
    for (int yy = 0; yy < image.height(); ++yy) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(yy));
        for (int xx = 0; xx < image.width(); ++xx) {
            // Only fully opaque pixels are matched, so half-transparent edge pixels from
            // antialiasing stay. Zero is a fully transparent pixel.
            if (qAlpha(line[xx]) == 255 && (line[xx] & 0xFFFFFF) == (maskRgb & 0xFFFFFF)) line[xx] = 0;
        }
    }
    for (int i = 0; i < count; ++i) {
        // The height is capped at the strip's own, so cutting a 16 pixel strip with cx = 32 gives
        // icons of 32 x 16. Each one is a separate allocation that the caller releases with
        // DestroyIcon.
        icons[i] = CreateShellIcon(QPixmap::fromImage(image.copy(i * cx, 0, cx, std::min(cx, image.height()))));
    }
    return count;
}

namespace pictures {

// The table is built on first use, so it is ready even when a registration runs during static
// initialisation of another source file.
std::map<UINT, IconPainter>& IconPainters() {
    static std::map<UINT, IconPainter> painters;
    return painters;
}

}  // namespace pictures

void RegisterIconResource(UINT iconId, IconPainter paint) {
    // A second registration for an ID replaces the first. A null painter is ignored and does not
    // remove an existing one.
    if (paint != nullptr) pictures::IconPainters()[iconId] = paint;
}

// Nothing is cached here: the painter runs on each call, and each result is a new icon.
HICON LoadIconResource(UINT iconId, int cx) {
    auto found = pictures::IconPainters().find(iconId);
    if (found == pictures::IconPainters().end() || cx <= 0) return nullptr;
    QPixmap picture(cx, cx);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    found->second(p, cx);
    // The painter must let go of the pixmap before it is put into the icon.
    p.end();
    return CreateShellIcon(picture);
}

// Qt keeps override cursors on a stack. The first call pushes an entry and later calls replace the
// top one, so the stack does not grow however often the cursor changes.
void SetShellCursor(UINT cursorId) {
    pictures::g_currentCursor = cursorId;
    if (QApplication::overrideCursor() == nullptr) {
        QApplication::setOverrideCursor(pictures::MakeCursor(cursorId));
    } else {
        QApplication::changeOverrideCursor(pictures::MakeCursor(cursorId));
    }
}

// Returns the remembered ID, not Qt's state; an override cursor set elsewhere does not show up
// here.
UINT CurrentShellCursor() {
    return pictures::g_currentCursor;
}

}  // namespace gui
