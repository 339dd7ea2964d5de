/*
 * Paints list items from stored texts, icons and colours. The setters store new content and raise
 * a dirty flag; RedrawNow then repaints the touched area if the item is visible, otherwise the
 * flag waits for the next paint. paintEvent has PaintParts bring the memory picture up to date,
 * which also clears the flags, and copies it to the screen. The places set by LayoutControls
 * decide both where parts are drawn and which areas count as dirty.
 */
#include "gui/shell/ListItemPnl.h"

#include <QPaintEvent>
#include <QPainter>
#include <QRegion>

namespace {

// The item template: six controls whose places the item kinds set.
const bool g_listItemTemplate = [] {
    // Registration runs while the program's static objects are initialised; the bool exists only
    // to carry the call.
    CShellDialog::RegisterTemplate(gui::IDD_LIST_ITEM, {
                                                           {1029, 0, 0, 0, 0, "Main Icon"},
                                                           {1031, 0, 0, 0, 0, "Sub Icon"},
                                                           {1030, 0, 0, 0, 0, "Main Text"},
                                                           {1032, 0, 0, 0, 0, "Sub Text"},
                                                           {1022, 0, 0, 0, 0, "Line"},
                                                           {1033, 0, 0, 0, 0, "Sub icon text"},
                                                       });
    return true;
}();

}  // namespace

CBaseListItemPnl::CBaseListItemPnl(QWidget* parent)
    : CShellDialog(parent),
      m_textColor(GetSysColor(COLOR_WINDOWTEXT)),
      m_backColor(GetSysColor(COLOR_BTNFACE)),
      m_selectedTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT)),
      m_selectedBackColor(GetSysColor(COLOR_HIGHLIGHT)),
      m_actionText("Select"),
      m_name("CBaseListItemPnl") {
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    // Each paint covers the area asked for, by a copy of the memory picture or a full direct
    // drawing, so Qt need not erase it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

BOOL CBaseListItemPnl::Create(int x, int y, int cx, int cy, QWidget* parent, HICON mainIcon, HICON subIcon,
                              const CString& mainText, const CString& subText, const CString& subIconText, BOOL bLine,
                              const QPixmap& background) {
    if (!CShellDialog::Create(gui::IDD_LIST_ITEM, parent)) return FALSE;
    MoveWindow(x, y, cx, cy);
    m_hMainIcon = mainIcon;
    m_hSubIcon = subIcon;
    // The texts are set without redrawing; the full redraw marked below lets the first paint draw
    // everything at once.
    SetMainText(mainText, FALSE);
    SetSubText(subText, FALSE);
    SetSubIconText(subIconText, FALSE);
    m_bLine = bLine;
    m_background = background;
    m_bFullRedraw = true;
    return TRUE;
}

BOOL CBaseListItemPnl::OnInitDialog() {
    CShellDialog::OnInitDialog();
    SubclassDlgItem(1029, &m_lblMainIcon);
    SubclassDlgItem(1031, &m_lblSubIcon);
    SubclassDlgItem(1030, &m_lblMainText);
    SubclassDlgItem(1032, &m_lblSubText);
    SubclassDlgItem(1022, &m_lblLine);
    SubclassDlgItem(1033, &m_lblSubIconText);
    LayoutControls();
    // The item paints the controls' content itself; they only keep places, fonts and alignments.
    for (QWidget* control : {static_cast<QWidget*>(&m_lblMainIcon), static_cast<QWidget*>(&m_lblSubIcon),
                             static_cast<QWidget*>(&m_lblMainText), static_cast<QWidget*>(&m_lblSubText),
                             static_cast<QWidget*>(&m_lblLine), static_cast<QWidget*>(&m_lblSubIconText)}) {
        control->hide();
    }
    return TRUE;
}

void CBaseListItemPnl::SetName(const CString& name) {
    m_name = name;
    setObjectName(gui::ToQString(name));
}

// The text is kept twice: PaintParts draws m_mainText, while the hidden control only carries a
// copy. With bRedraw FALSE the change stays pending, so several setters can share one RedrawNow.
void CBaseListItemPnl::SetMainText(const CString& text, BOOL bRedraw) {
    m_mainText = text;
    m_lblMainText.SetText(text, FALSE);
    m_dirtyTexts = true;
    if (bRedraw) RedrawNow();
}

void CBaseListItemPnl::SetSubText(const CString& text, BOOL bRedraw) {
    m_subText = text;
    m_lblSubText.SetText(text, FALSE);
    m_dirtyTexts = true;
    if (bRedraw) RedrawNow();
}

// Returns the icon shown before. Neither icon is destroyed here, so their lifetime stays with the
// caller, and the new one must outlive its use by PaintParts.
HICON CBaseListItemPnl::SetMainIcon(HICON hIcon, BOOL bRedraw) {
    HICON previous = m_hMainIcon;
    m_hMainIcon = hIcon;
    m_lblMainIcon.SetIcon(hIcon, FALSE);
    m_dirtyMainIcon = true;
    if (bRedraw) RedrawNow();
    return previous;
}

void CBaseListItemPnl::SetSubIcon(HICON hIcon, BOOL bRedraw) {
    m_hSubIcon = hIcon;
    m_lblSubIcon.SetIcon(hIcon, FALSE);
    m_dirtyIcons = true;
    if (bRedraw) RedrawNow();
}

void CBaseListItemPnl::SetSubIconText(const CString& text, BOOL bRedraw) {
    m_subIconText = text;
    m_lblSubIconText.SetText(text, FALSE);
    m_dirtyIcons = true;
    if (bRedraw) RedrawNow();
}

void CBaseListItemPnl::SetSelected(BOOL bSelected, BOOL bRedraw) {
    m_bSelected = bSelected;
    // Selection changes the background and the text colour of every part, so all is redrawn. The
    // flag is set even if the state stays the same; CBaseMenuPnl::SetFirstVisible uses this to
    // force a fresh drawing.
    m_bFullRedraw = true;
    if (bRedraw) RedrawNow();
}

// Returns one rectangle around all changed parts. For the texts of a menu row, (38, 2, 278, 18)
// and (40, 20, 276, 13) join to (38, 2, 278, 31). It must cover every area PaintParts clears: the
// flags are dropped after painting, so a part left out would be new in the memory picture but stay
// old on the screen.
QRect CBaseListItemPnl::DirtyRect() const {
    QRect area;
    if (m_dirtyTexts) area |= m_lblMainText.geometry() | m_lblSubText.geometry();
    // The sub icon and its text lie over the main icon, so they change with it.
    if (m_dirtyMainIcon) area |= m_lblMainIcon.geometry() | m_lblSubIcon.geometry() | m_lblSubIconText.geometry();
    if (m_dirtyIcons) area |= m_lblSubIcon.geometry() | m_lblSubIconText.geometry();
    if (m_dirtyLine) area |= m_lblLine.geometry();
    return area;
}

void CBaseListItemPnl::RedrawNow() {
    if (!isVisible() || !HasPendingRedraw()) return;
    // repaint calls paintEvent before it returns, unlike update. Without the memory picture the
    // whole item is asked for, since PaintParts then draws in full.
    repaint(m_bFullRedraw || !m_bDoubleBuffered ? rect() : DirtyRect());
}

void CBaseListItemPnl::resizeEvent(QResizeEvent* e) {
    m_bFullRedraw = true;
    CShellDialog::resizeEvent(e);
}

void CBaseListItemPnl::showEvent(QShowEvent* e) {
    // The memory picture has no size before the first paint, so a first show always draws in full.
    if (m_buffer.size() != size()) m_bFullRedraw = true;
    CShellDialog::showEvent(e);
}

void CBaseListItemPnl::PaintText(QPainter& p, const CStaticText& place, const CString& text) {
    if (text.IsEmpty()) return;
    p.setFont(place.GetFont());
    p.setPen(ColorFromRef(GetShownTextColor()));
    p.drawText(place.geometry(), gui::ShellTextFlags(place.GetAlignment(), false), gui::ToQString(text));
}

void CBaseListItemPnl::PaintParts(QPainter& p, const QRect& all) {
    // Drawing directly has no earlier picture to build on, so every part is drawn each time.
    const bool full = m_bFullRedraw || !m_bDoubleBuffered;
    // 1. The background of each part to paint.
    std::vector<QRect> areas;
    if (full) {
        areas.push_back(all);
    } else {
        if (m_dirtyTexts) areas.push_back(m_lblMainText.geometry() | m_lblSubText.geometry());
        if (m_dirtyMainIcon) {
            areas.push_back(m_lblMainIcon.geometry() | m_lblSubIcon.geometry() | m_lblSubIconText.geometry());
        }
        if (m_dirtyIcons) areas.push_back(m_lblSubIcon.geometry() | m_lblSubIconText.geometry());
        if (m_dirtyLine) areas.push_back(m_lblLine.geometry());
    }
    m_lastPainted = QRect();
    QRegion painted;
    for (const QRect& r : areas) {
        if (!m_bSelected) {
            p.fillRect(r, ColorFromRef(m_backColor));
        } else if (!m_background.isNull()) {
            p.fillRect(r, ColorFromRef(m_selectedBackColor));
            // Source and target are the same rectangle, so a partly cleared area gets exactly its
            // own piece of the background picture. The fill beneath shows through where the
            // picture is transparent.
            p.drawPixmap(r, m_background, r);
        } else {
            p.fillRect(r, ColorFromRef(m_selectedBackColor));
        }
        m_lastPainted |= r;
        painted += r;
    }
    // The places overlap (the sub icon and its text lie on the main icon's corner): every part is
    // drawn where its place meets the cleared areas, and only there, so a part that did not change
    // comes back whole where a changed part's background covered it, and nothing is drawn twice.
    p.save();
    if (!full) p.setClipRegion(painted);
    // If only the sub icon of a menu row changes, the cleared area is (20, 19, 16, 16). The main
    // icon at (4, 3, 32, 32) meets it and has its corner redrawn beneath the sub icon; the texts
    // and the line start at x 38 or further right and are skipped.
    auto meets = [&](const QWidget& place) { return full || painted.intersects(place.geometry()); };
    // 2. Icons and the sub-icon text.
    if (m_hMainIcon != nullptr && meets(m_lblMainIcon)) {
        p.drawPixmap(m_lblMainIcon.geometry().topLeft(), m_hMainIcon->pixmap);
    }
    if (m_hSubIcon != nullptr && meets(m_lblSubIcon)) p.drawPixmap(m_lblSubIcon.geometry().topLeft(), m_hSubIcon->pixmap);
    if (meets(m_lblSubIconText)) PaintText(p, m_lblSubIconText, m_subIconText);
    // 3. Texts.
    if (meets(m_lblMainText)) PaintText(p, m_lblMainText, m_mainText);
    if (meets(m_lblSubText)) PaintText(p, m_lblSubText, m_subText);
    // 4. The line.
    if (m_bLine && meets(m_lblLine)) {
        // The line is its whole place filled with the text colour, so the height of the place is
        // the thickness of the line.
        p.fillRect(m_lblLine.geometry(), ColorFromRef(GetShownTextColor()));
    }
    p.restore();
    // 6. Everything pending is painted now.
    m_dirtyIcons = m_dirtyMainIcon = m_dirtyTexts = m_dirtyLine = false;
    m_bFullRedraw = false;
}

void CBaseListItemPnl::paintEvent(QPaintEvent* e) {
    if (!m_bDoubleBuffered) {
        QPainter direct(this);
        PaintParts(direct, rect());
        return;
    }
    if (m_buffer.size() != size()) {
        m_buffer = QPixmap(size());
        // A new QPixmap holds undefined pixels, so every part must be drawn into it.
        m_bFullRedraw = true;
    }
    // With nothing pending, as when a covered window is uncovered, the copy below is enough. The
    // block ends the painter on the picture before it is copied.
    if (HasPendingRedraw()) {
        QPainter memory(&m_buffer);
        PaintParts(memory, rect());
    }
    // 5. Copy from the memory picture what the window system asks for (the dirty parts on a redraw).
    QPainter screen(this);
    screen.drawPixmap(e->rect(), m_buffer, e->rect());
}

CMenuItemPnl::CMenuItemPnl(QWidget* parent) : CBaseListItemPnl(parent) {}

BOOL CMenuItemPnl::Create(int x, int y, QWidget* parent, HICON mainIcon, HICON subIcon, const CString& mainText,
                          const CString& subText, const QPixmap& background) {
    // Menu rows have a fixed size, always a line, and no sub-icon text at first; SetSubIconText
    // can add one later.
    return CBaseListItemPnl::Create(x, y, 316, 38, parent, mainIcon, subIcon, mainText, subText, "", TRUE, background);
}

void CMenuItemPnl::LayoutControls() {
    m_lblMainIcon.setGeometry(4, 3, 32, 32);
    // The lower right quarter of the main icon; the sub-icon text below shares this place and is
    // drawn over it.
    m_lblSubIcon.setGeometry(20, 19, 16, 16);
    m_lblMainText.setGeometry(38, 2, 278, 18);
    m_lblMainText.SetFont(18, TRUE, FALSE, "Arial");
    m_lblSubText.setGeometry(40, 20, 276, 13);
    m_lblSubText.SetFont(13, FALSE, FALSE, "Arial");
    m_lblLine.setGeometry(40, 34, 270, 1);
    m_lblSubIconText.setGeometry(20, 19, 16, 16);
    m_lblSubIconText.SetFont(10, TRUE, FALSE, "Arial");
    m_lblSubIconText.SetAlignment(Qt::AlignHCenter);
}

CSelectMenuItemPnl::CSelectMenuItemPnl(QWidget* parent) : CBaseListItemPnl(parent) {}

void CSelectMenuItemPnl::LayoutControls() {
    m_lblMainIcon.setGeometry(28, 6, 48, 48);
    // Reaches 4 pixels past the main icon to the right and below. Its last row, y 57, is the first
    // row of the main text, so a change of one also redraws a strip of the other.
    m_lblSubIcon.setGeometry(56, 34, 24, 24);
    m_lblMainText.setGeometry(2, 57, 100, 15);
    m_lblMainText.SetFont(15, TRUE, FALSE, "Arial");
    m_lblMainText.SetAlignment(Qt::AlignHCenter);
    m_lblSubText.setGeometry(2, 72, 100, 10);
    m_lblSubText.SetFont(11, FALSE, FALSE, "Arial");
    m_lblSubText.SetAlignment(Qt::AlignHCenter);
    // The sub-icon text (a count of up to ten digits) is centred on the sub icon, in a place as
    // wide as the cell allows on both sides of the icon's centre (x 68): 24 pixels hold only four.
    m_lblSubIconText.setGeometry(34, 34, 68, 24);
    m_lblSubIconText.SetFont(11, TRUE, FALSE, "Arial");
    m_lblSubIconText.SetAlignment(Qt::AlignHCenter);
    // This place spans nearly the whole cell, and PaintParts would fill it over icons and texts.
    // CSelectMenuPnl::AddItem therefore creates its cells with bLine FALSE.
    m_lblLine.setGeometry(2, 2, 100, 82);
}
