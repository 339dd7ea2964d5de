// The shell's font and the check that a text is shown whole: "Arial" comes in a face of Arial's
// widths with its cell height no more than the height asked for, and the check finds a text wider
// than its place, a text running out of its parent, and a text covered by another window.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>

#include "gui/shell/StaticControls.h"
#include "gui/shell/testsupport/ShellTestSupport.h"

namespace shelltexts_test {

TEST(ShellFontTest, ArialHasArialWidthsAndTheLargestSizeWhoseCellFitsTheHeight) {
    for (int height : {10, 11, 13, 15, 17, 18}) {
        for (bool bold : {false, true}) {
            const QFont font = gui::ShellFont(height, bold);
            const QString family = QFontInfo(font).family();
            EXPECT_TRUE(family == "Arial" || family == "Liberation Sans" || family == "Arimo")
                << family.toStdString() << ": no face of Arial's widths (Debian package fonts-liberation)";
            EXPECT_LE(QFontMetrics(font).height(), height);
            QFont larger = font;
            larger.setPixelSize(font.pixelSize() + 1);
            EXPECT_GT(QFontMetrics(larger).height(), height) << height;
            EXPECT_EQ(font.bold(), bold);
        }
    }
    // The widest text of the navigation strip's clock fits its 120 pixels.
    EXPECT_LE(QFontMetrics(gui::ShellFont(15)).horizontalAdvance("28.08.2088 20:58:58"), 120);
}

// A window with one static text (font 15) at place, and optionally a window covering it.
struct TextWindow {
    QWidget top;
    QWidget frame{&top};
    CStaticText text{&frame};
    TextWindow(const QRect& frameRect, const QRect& place, const char* content) {
        top.resize(320, 240);
        frame.setGeometry(frameRect);
        text.setGeometry(place);
        text.SetFont(15, FALSE, FALSE, "Arial");
        text.SetAlignment(Qt::AlignHCenter);
        text.SetText(content);
        top.show();
    }
    std::vector<shelltest::ShownText> Texts() { return shelltest::ShownTexts(top); }
};

TEST(TextShownWholeTest, FindsTextsCutByTheirPlaceOrTheirParentAndCoveredTexts) {
    {
        TextWindow w(QRect(0, 0, 320, 240), QRect(20, 4, 120, 16), "Display Off");
        const auto texts = w.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].place, QRect(20, 4, 120, 16));
        EXPECT_TRUE(shelltest::TextShownWhole(shelltest::Snapshot(w.top), texts[0]));
    }
    {
        TextWindow w(QRect(0, 0, 320, 240), QRect(20, 4, 40, 16), "Display Off");  // wider than its place
        const auto texts = w.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_FALSE(shelltest::TextShownWhole(shelltest::Snapshot(w.top), texts[0]));
    }
    {
        TextWindow w(QRect(10, 10, 60, 30), QRect(20, 4, 120, 16), "Display Off");  // its parent cuts it
        const auto texts = w.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].visible, QRect(30, 14, 40, 16));
        EXPECT_FALSE(shelltest::TextShownWhole(shelltest::Snapshot(w.top), texts[0]));
    }
    {
        TextWindow w(QRect(0, 0, 320, 240), QRect(20, 4, 120, 16), "Display Off");
        QWidget cover(&w.top);  // a window over the text's right half
        cover.setGeometry(80, 0, 100, 30);
        cover.setAutoFillBackground(true);
        cover.show();
        const auto texts = w.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_FALSE(shelltest::TextShownWhole(shelltest::Snapshot(w.top), texts[0]));
    }
    {
        TextWindow w(QRect(0, 0, 320, 240), QRect(20, 4, 120, 16), "");  // no text: nothing to check
        EXPECT_TRUE(w.Texts().empty());
        w.text.hide();
        w.text.SetText("Display Off");
        EXPECT_TRUE(w.Texts().empty());  // hidden
    }
}

}  // namespace shelltexts_test
