#include "gui/shell/ShownTexts.h"

#include <algorithm>

#include "gui/shell/ListBox.h"
#include "gui/shell/ListItemPnl.h"
#include "gui/shell/ListView.h"
#include "gui/shell/StaticControls.h"
#include "gui/shell/TabCtrl.h"

namespace gui {

// The rectangle r of widget w (in w's coordinates) in top's coordinates, cut to what the parents
// up to top leave visible.
QRect VisiblePart(const QWidget& w, const QRect& r, const QWidget& top) {
    QRect visible = r.translated(w.mapTo(&top, QPoint(0, 0)));
    for (const QWidget* p = &w; p != nullptr && p != &top; p = p->parentWidget())
        visible &= QRect(p->mapTo(&top, QPoint(0, 0)), p->size());
    return visible & top.rect();
}

// Every non-empty text shown under top: each visible static text, and the main, sub and sub-icon
// texts that each visible list item paints in the places of its (hidden) text controls.
std::vector<ShownText> ShownTexts(const QWidget& top) {
    std::vector<ShownText> texts;
    // A one-line text a control draws itself at place (in the control's coordinates); a line a list
    // cut to its column with an ellipsis counts as shown when what it draws fits.
    auto addLine = [&](const QWidget& control, const std::string& name, const QString& text,
                       const QFont& font, COLORREF colour, const QRect& place,
                       Qt::Alignment alignment = Qt::AlignLeft) {
        if (text.isEmpty() || !control.isVisibleTo(&top)) return;
        ShownText t;
        t.name = name;
        t.text = text;
        t.font = font;
        t.flags = ShellTextFlags(alignment, false);
        t.colour = ColorFromRef(colour);
        t.place = place.translated(control.mapTo(&top, QPoint(0, 0)));
        t.visible = VisiblePart(control, place, top);
        t.painter = &control;
        texts.push_back(t);
    };
    // The shell's classes carry no meta-object of their own: found by their C++ type.
    for (const QWidget* widget : top.findChildren<QWidget*>()) {
        const std::string name = widget->objectName().toStdString();
        if (const auto* box = dynamic_cast<const CShellListBox*>(widget)) {
            // The whole lines a list box shows.
            const int last = std::min(box->GetCount(), box->GetTopIndex() + box->VisibleLines());
            for (int i = box->GetTopIndex(); i < last; ++i)
                addLine(*box, name + "[" + std::to_string(i) + "]", box->ShownText(i), box->GetFont(),
                        box->LineTextColor(i), box->LineRect(i).adjusted(3, 0, -3, 0));
            continue;
        }
        if (const auto* view = dynamic_cast<const CShellListView*>(widget)) {
            // The headings and the cells of the whole rows a list view shows.
            for (int c = 0; c < view->GetColumnCount(); ++c)
                addLine(*view, name + "/heading" + std::to_string(c), view->ShownHeading(c), view->GetFont(),
                        view->HeadingColor(), view->HeadingRect(c));
            const int last = std::min(view->GetItemCount(), view->GetTopIndex() + view->GetCountPerPage());
            for (int i = view->GetTopIndex(); i < last; ++i)
                for (int c = 0; c < view->GetColumnCount(); ++c)
                    addLine(*view, name + "[" + std::to_string(i) + "," + std::to_string(c) + "]",
                            view->ShownText(i, c), view->GetFont(), view->TextColor(i, c), view->TextRect(i, c));
            continue;
        }
        if (const auto* tabs = dynamic_cast<const CShellTabCtrl*>(widget)) {
            // The tabs drawn in the row; those scrolled out of it show nothing.
            for (int i = 0; i < tabs->GetItemCount(); ++i)
                if (tabs->IsTabShown(i))
                    addLine(*tabs, name + "/tab" + std::to_string(i), tabs->ShownText(i), tabs->GetFont(),
                            tabs->TabTextColor(i), tabs->TabTextRect(i), Qt::AlignHCenter);
            continue;
        }
        const auto* control = dynamic_cast<const CStaticText*>(widget);
        if (control == nullptr || control->GetText().IsEmpty()) continue;
        ShownText t;
        t.text = control->ShownText();
        t.elided = !control->IsWordWrap() && t.text != PlainLine(control->GetText());
        t.font = control->GetFont();
        t.flags = ShellTextFlags(control->GetAlignment(), control->IsWordWrap() != FALSE);
        if (const auto* item = dynamic_cast<const CBaseListItemPnl*>(control->parentWidget());
            item != nullptr && control->isHidden()) {
            // A place of an item: the item paints the text itself.
            if (!item->isVisibleTo(&top)) continue;
            t.name = std::string(static_cast<const char*>(item->GetName())) + "/" +
                     static_cast<const char*>(control->GetName());
            t.colour = ColorFromRef(item->GetShownTextColor());
            t.place = control->geometry().translated(item->mapTo(&top, QPoint(0, 0)));
            t.visible = VisiblePart(*item, control->geometry(), top);
            t.painter = item;
        } else {
            if (!control->isVisibleTo(&top)) continue;
            t.name = static_cast<const char*>(control->GetName());
            t.colour = ColorFromRef(control->GetShownTextColor());
            t.place = QRect(control->mapTo(&top, QPoint(0, 0)), control->size());
            t.visible = VisiblePart(*control, control->rect(), top);
            t.painter = control;
        }
        texts.push_back(t);
    }
    return texts;
}

}  // namespace gui
