// The texts a screen shows: every visible static text, list item, list box line, list view cell
// and tab label under a top widget, with the font, colour and rectangle it is drawn in. Tests check
// them against the pixels; deckscreen's control socket writes them out for a driver to read.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace gui {

// A text as a control shows it: the text, its font, drawing flags and colour, the control's
// rectangle in the top widget's pixels and the part of that rectangle its parents leave visible.
struct ShownText {
    std::string name;
    QString text;
    QFont font;
    int flags = 0;
    QColor colour;
    QRect place;
    QRect visible;
    // The control shortened the text to fit its place (an ellipsis in place of its end).
    bool elided = false;
    // The widget that paints it.
    const QWidget* painter = nullptr;
};

// The rectangle r of widget w (in w's coordinates) in top's coordinates, cut to what the parents
// up to top leave visible.
QRect VisiblePart(const QWidget& w, const QRect& r, const QWidget& top);

// Every non-empty text shown under top: each visible static text, and the main, sub and sub-icon
// texts that each visible list item paints in the places of its (hidden) text controls.
std::vector<ShownText> ShownTexts(const QWidget& top);

}  // namespace gui
