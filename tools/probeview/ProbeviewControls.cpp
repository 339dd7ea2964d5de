/*
 * Provides the button control and the icon lists of probeview. CProbeButton turns a static text
 * into a button whose mouse release and outside callers meet in Click(), so the enabled test sits
 * in one place. MakeIcons() draws its pictures at run time and IconsFromPicture() cuts them from
 * an image; the caller owns the icons of both and gives them back through DestroyIcons().
 */
#include "tools/probeview/ProbeviewControls.h"

#include <QPainter>

#include "gui/shell/Resources.h"

namespace probeview {

CProbeButton::CProbeButton(QWidget* parent) : CStaticText(parent) {
    SetAlignment(Qt::AlignHCenter);
    SetFont(14, TRUE, FALSE, "Arial");
    SetBackgroundBitmap(gui::LoadBitmapResource(gui::IDB_BUTTON));
    SetBackColor(RGB(200, 200, 200), FALSE);
}

void CProbeButton::Click() {
    if (isEnabled() && onClick) onClick();
}

void CProbeButton::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the button does nothing, so a press can be called off by sliding away. The
    // position is in the button's own coordinates, as is rect().
    if (rect().contains(e->position().toPoint())) Click();
}

void CProbeButton::changeEvent(QEvent* e) {
    // Qt also sends this when a parent is enabled or disabled, so the colour follows the state in
    // force.
    if (e->type() == QEvent::EnabledChange) SetTextColor(isEnabled() ? RGB(0, 0, 0) : RGB(140, 140, 140));
    CStaticText::changeEvent(e);
}

void PlaceNamed(CShellDialog& dialog, UINT id, CStaticBase& control) {
    dialog.SubclassDlgItem(id, &control);
    control.SetName(CString(control.objectName().toUtf8().constData()));
}

namespace pictures {

enum class Mark { Cross, Dot, Warning, Tick, Ring, Hourglass, Sensor, Monitor };

QPixmap Draw(Mark mark, const QColor& colour, int size) {
    QPixmap picture(size, size);
    // A new QPixmap has undefined contents, so it is cleared before painting.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The marks are laid out mostly in fractions of the size: at 16 the dot starts at 4.8 and is
    // 6.4 wide.
    const qreal s = size;
    p.setPen(QPen(QColor(32, 32, 32), 1));
    p.setBrush(colour);
    switch (mark) {
    case Mark::Cross:
        p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        p.setPen(QPen(QColor(240, 240, 240), s / 8));
        p.drawLine(QPointF(s * .3, s * .3), QPointF(s * .7, s * .7));
        p.drawLine(QPointF(s * .7, s * .3), QPointF(s * .3, s * .7));
        break;
    case Mark::Dot: p.drawEllipse(QRectF(s * .3, s * .3, s * .4, s * .4)); break;
    case Mark::Warning:
        p.drawPolygon(QPolygonF({QPointF(s / 2, 1), QPointF(s - 1, s - 2), QPointF(1, s - 2)}));
        break;
    case Mark::Tick:
        // A tick is an open line, so its colour goes into the pen instead of the brush.
        p.setPen(QPen(colour, s / 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(s * .15, s * .55), QPointF(s * .4, s * .8), QPointF(s * .85, s * .2)}));
        break;
    case Mark::Ring:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colour, s / 8));
        p.drawEllipse(QRectF(s * .2, s * .2, s * .6, s * .6));
        break;
    case Mark::Hourglass:
        // The outline passes the centre twice, which makes two triangles meeting at their tips.
        p.drawPolygon(QPolygonF({QPointF(s * .2, s * .1), QPointF(s * .8, s * .1), QPointF(s * .5, s * .5),
                                 QPointF(s * .8, s * .9), QPointF(s * .2, s * .9), QPointF(s * .5, s * .5)}));
        break;
    case Mark::Sensor:
        p.drawRect(QRectF(s * .25, s * .1, s * .5, s * .6));
        p.drawLine(QPointF(s * .5, s * .7), QPointF(s * .5, s * .95));
        break;
    case Mark::Monitor:
        p.drawRect(QRectF(s * .1, s * .15, s * .8, s * .55));
        // The curve is red whatever the colour; the dark pen is then set back for the foot, which
        // the brush still fills.
        p.setPen(QPen(QColor(210, 30, 30), s / 16));
        p.drawPolyline(QPolygonF({QPointF(s * .15, s * .55), QPointF(s * .35, s * .35), QPointF(s * .55, s * .5),
                                  QPointF(s * .85, s * .25)}));
        p.setPen(QPen(QColor(32, 32, 32), 1));
        p.drawRect(QRectF(s * .35, s * .75, s * .3, s * .12));
        break;
    }
    return picture;
}

}  // namespace pictures

std::vector<HICON> MakeIcons(Strip strip) {
    using pictures::Draw;
    using pictures::Mark;
    const QColor red(210, 30, 30), grey(150, 150, 150), yellow(240, 200, 20), green(0, 150, 40), blue(30, 80, 200);
    std::vector<QPixmap> pictures;
    switch (strip) {
    case Strip::RowIcons:
        // The place in the list is the icon's index, so a picture added in the middle moves those
        // after it.
        pictures = {Draw(Mark::Cross, red, 16), Draw(Mark::Dot, grey, 16), Draw(Mark::Warning, yellow, 16),
                    Draw(Mark::Tick, green, 16), Draw(Mark::Ring, grey, 16)};
        break;
    case Strip::StatusIcons:
        pictures = {Draw(Mark::Dot, green, 16), Draw(Mark::Hourglass, yellow, 16), Draw(Mark::Cross, red, 16)};
        break;
    case Strip::NodeIcons: pictures = {Draw(Mark::Sensor, blue, 16), Draw(Mark::Ring, grey, 16)}; break;
    case Strip::ProgramIcon: pictures = {Draw(Mark::Monitor, QColor(230, 230, 230), 32)}; break;
    }
    std::vector<HICON> icons;
    for (const QPixmap& p : pictures) icons.push_back(CreateShellIcon(p));
    return icons;
}

std::vector<HICON> IconsFromPicture(const QImage& picture) {
    std::vector<HICON> icons;
    if (picture.isNull() || picture.height() < 16) return icons;
    // 32 bits a pixel lets scanLine() be read as QRgb; the caller's picture is not changed.
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Pure white becomes fully transparent whatever its alpha; 0xFEFFFF stays as it is.
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) == 0xFFFFFF) line[x] = 0;
    }
    // Whole tiles of 16 from the top 16 rows, at most 64: a width of 40 gives two icons and its
    // last 8 columns are left out.
    for (int x = 0; x + 16 <= image.width() && icons.size() < 64; x += 16)
        icons.push_back(CreateShellIcon(QPixmap::fromImage(image.copy(x, 0, 16, 16))));
    return icons;
}

void DestroyIcons(std::vector<HICON>& icons) {
    for (HICON icon : icons) DestroyIcon(icon);
    // Emptied so that a second call does not destroy the same handles again.
    icons.clear();
}

}  // namespace probeview
