// Test support for the touch GUI: one QApplication on the offscreen platform for the whole test
// program, a scope that puts the window timers on a manual clock, waiting for a condition while
// the GUI thread's events run, and the check that every text on a screen is shown whole.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gui/shell/BasePnl.h"
#include "gui/shell/DeviceTimers.h"
#include "gui/shell/ListBox.h"
#include "gui/shell/ListItemPnl.h"
#include "gui/shell/ListView.h"
#include "gui/shell/StaticControls.h"
#include "gui/shell/StripPnl.h"
#include "gui/shell/TabCtrl.h"

namespace shelltest {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "guitest";
        static char* argv[] = {name, nullptr};
        if (QApplication::instance() == nullptr) m_app = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};

inline const bool kQtApplicationRegistered =
    (::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment), true);

// While it lives, window timers run on a clock that only AdvanceClock moves.
class ManualClockScope {
public:
    ManualClockScope() { gui::CDeviceTimers::Instance().UseManualClock(); }
    ~ManualClockScope() { gui::CDeviceTimers::Instance().UseDeviceClock(); }
    ManualClockScope(const ManualClockScope&) = delete;
    ManualClockScope& operator=(const ManualClockScope&) = delete;
    void Advance(UINT ms) { gui::CDeviceTimers::Instance().AdvanceClock(ms); }
};

// Runs the GUI thread's events until condition holds; false when timeoutMs passed first.
inline bool ProcessEventsUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The widget as painted now (device pixels of the offscreen screen).
inline QImage Snapshot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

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
};

// The rectangle r of widget w (in w's coordinates) in top's coordinates, cut to what the parents
// up to top leave visible.
inline QRect VisiblePart(const QWidget& w, const QRect& r, const QWidget& top) {
    QRect visible = r.translated(w.mapTo(&top, QPoint(0, 0)));
    for (const QWidget* p = &w; p != nullptr && p != &top; p = p->parentWidget())
        visible &= QRect(p->mapTo(&top, QPoint(0, 0)), p->size());
    return visible & top.rect();
}

// Every non-empty text shown under top: each visible static text, and the main, sub and sub-icon
// texts that each visible list item paints in the places of its (hidden) text controls.
inline std::vector<ShownText> ShownTexts(const QWidget& top) {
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
        t.flags = gui::ShellTextFlags(alignment, false);
        t.colour = ColorFromRef(colour);
        t.place = place.translated(control.mapTo(&top, QPoint(0, 0)));
        t.visible = VisiblePart(control, place, top);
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
            for (int i = 0; i < tabs->GetItemCount(); ++i)
                addLine(*tabs, name + "/tab" + std::to_string(i), tabs->ShownText(i), tabs->GetFont(),
                        tabs->TabTextColor(i), tabs->TabTextRect(i), Qt::AlignHCenter);
            continue;
        }
        const auto* control = dynamic_cast<const CStaticText*>(widget);
        if (control == nullptr || control->GetText().IsEmpty()) continue;
        ShownText t;
        t.text = control->ShownText();
        t.elided = !control->IsWordWrap() && t.text != gui::PlainLine(control->GetText());
        t.font = control->GetFont();
        t.flags = gui::ShellTextFlags(control->GetAlignment(), control->IsWordWrap() != FALSE);
        if (const auto* item = dynamic_cast<const CBaseListItemPnl*>(control->parentWidget());
            item != nullptr && control->isHidden()) {
            // A place of an item: the item paints the text itself.
            if (!item->isVisibleTo(&top)) continue;
            t.name = std::string(static_cast<const char*>(item->GetName())) + "/" +
                     static_cast<const char*>(control->GetName());
            t.colour = ColorFromRef(item->GetShownTextColor());
            t.place = control->geometry().translated(item->mapTo(&top, QPoint(0, 0)));
            t.visible = VisiblePart(*item, control->geometry(), top);
        } else {
            if (!control->isVisibleTo(&top)) continue;
            t.name = static_cast<const char*>(control->GetName());
            t.colour = ColorFromRef(control->GetShownTextColor());
            t.place = QRect(control->mapTo(&top, QPoint(0, 0)), control->size());
            t.visible = VisiblePart(*control, control->rect(), top);
        }
        texts.push_back(t);
    }
    return texts;
}

// Whether picture (a grab of the top widget the text was found under) shows the text whole:
// - its width in the font actually used fits its place (a one-line text);
// - drawn without clipping, every pixel of it lies inside the visible part of its place, so the
//   clipping to the place takes nothing away;
// - in the picture, the pixels where it draws its strokes have the text colour: the text is there,
//   at its place, complete.
inline ::testing::AssertionResult TextShownWhole(const QImage& picture, const ShownText& t) {
    const std::string what = t.name + " \"" + t.text.toStdString() + "\" in " +
                             QFontInfo(t.font).family().toStdString() + " " + std::to_string(t.font.pixelSize()) +
                             " px at " + std::to_string(t.place.x()) + "," + std::to_string(t.place.y()) + " " +
                             std::to_string(t.place.width()) + "x" + std::to_string(t.place.height());
    const QFontMetrics metrics(t.font);
    if (t.elided) return ::testing::AssertionFailure() << what << ": elided to its place";
    if ((t.flags & Qt::TextSingleLine) != 0 && metrics.horizontalAdvance(t.text) > t.place.width())
        return ::testing::AssertionFailure() << what << ": " << metrics.horizontalAdvance(t.text) << " px wide";
    // The text drawn alone, unclipped, on a transparent canvas with room all round.
    const int across = metrics.horizontalAdvance(t.text) + 8;
    const int down = metrics.boundingRect(t.place, t.flags, t.text).height() + 8;
    const QRect canvasRect = t.place.adjusted(-across, -down, across, down);
    QImage ink(canvasRect.size(), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    {
        QPainter p(&ink);
        p.setFont(t.font);
        p.setPen(t.colour);
        p.drawText(t.place.translated(-canvasRect.topLeft()), t.flags | Qt::TextDontClip, t.text);
    }
    constexpr int kInk = 48;      // fainter fringes of antialiasing do not count
    constexpr int kStroke = 200;  // pixels mostly covered by a stroke
    QRect inked;
    int strokes = 0, wrong = 0;
    std::string firstWrong;
    for (int y = 0; y < ink.height(); ++y) {
        for (int x = 0; x < ink.width(); ++x) {
            const int alpha = qAlpha(ink.pixel(x, y));
            if (alpha < kInk) continue;
            const QPoint at = QPoint(x, y) + canvasRect.topLeft();
            inked |= QRect(at, QSize(1, 1));
            if (alpha < kStroke || !t.visible.contains(at) || !picture.rect().contains(at)) continue;
            ++strokes;
            const QColor shown(picture.pixel(at));
            if (std::abs(shown.red() - t.colour.red()) > 96 || std::abs(shown.green() - t.colour.green()) > 96 ||
                std::abs(shown.blue() - t.colour.blue()) > 96) {
                if (wrong++ == 0)
                    firstWrong = std::to_string(at.x()) + "," + std::to_string(at.y()) + " is " +
                                 shown.name().toStdString() + ", not " + t.colour.name().toStdString();
            }
        }
    }
    if (inked.isEmpty()) return ::testing::AssertionFailure() << what << ": draws nothing";
    if (!t.visible.contains(inked)) {
        return ::testing::AssertionFailure()
               << what << ": its pixels span " << inked.x() << "," << inked.y() << " " << inked.width() << "x"
               << inked.height() << ", beyond the visible " << t.visible.x() << "," << t.visible.y() << " "
               << t.visible.width() << "x" << t.visible.height();
    }
    if (strokes == 0 || wrong > 0) {
        return ::testing::AssertionFailure() << what << ": " << wrong << " of " << strokes
                                             << " stroke pixels not in the text colour in the picture (" << firstWrong
                                             << ")";
    }
    return ::testing::AssertionSuccess();
}

// Grabs top and expects every text shown under it to be shown whole; returns the picture. At least
// one text must be found.
inline QImage ExpectTextsShownWhole(QWidget& top) {
    const QImage picture = Snapshot(top);
    const std::vector<ShownText> texts = ShownTexts(top);
    EXPECT_FALSE(texts.empty());
    for (const ShownText& t : texts) EXPECT_TRUE(TextShownWhole(picture, t));
    return picture;
}

// The main dialog's arrangement on a 320x240 screen: the two strips, and panels in the content area.
struct TestScreen {
    QWidget top;
    CNavigationStripPnl navigation;
    CStatusStripPnl status;
    TestScreen() {
        top.resize(gui::kScreenWidth, gui::kScreenHeight);
        navigation.Create(0, 0, gui::kScreenWidth, gui::kStripHeight, gui::IDD_NAVIGATION_STRIP, &top);
        status.Create(0, gui::kStatusStripTop, gui::kScreenWidth, gui::kStripHeight, gui::IDD_STATUS_STRIP, &top);
        top.show();
    }
    // Creates panel in the content area as the first panel (no parent panel), with the strips.
    // Create is not virtual: the panel's own class chooses which one runs.
    template <class Panel>
    void Open(Panel& panel, const char* title, UINT templateId = 500, HICON icon = nullptr) {
        panel.SetStrips(&navigation, &status);
        panel.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, templateId, nullptr, icon, title, &top);
    }
};

}  // namespace shelltest
