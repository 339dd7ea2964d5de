/*
 * Registers the layouts of two 320x22 strips, then binds a strip's member controls to its layout
 * and fills them. Registration happens during static initialisation, so the templates are known
 * before a strip is created. Create hands over to the base dialog, OnInitDialog calls the strip's
 * own InitLayout, and only then do the controls have their names, fonts and colours. Later calls
 * change texts, icons and visibility. The navigation strip also runs a timer that rereads the
 * local time, and the status strip owns two icon handles from InitLayout until OnDestroy.
 */
#include "gui/shell/StripPnl.h"

#include "gui/shell/Resources.h"
#include "platform/device/device.h"

namespace {

// The strips' templates: control ID, place and size inside the 320x22 strip, name.
const bool g_stripTemplates = [] {
    // The two lines take the bottom pixel rows, 20 and 21, so the 16-pixel controls at y = 2 end
    // at row 17, clear of them.
    CShellDialog::RegisterTemplate(gui::IDD_NAVIGATION_STRIP, {
                                                                  {1026, 2, 2, 16, 16, "NavigationIcon"},
                                                                  {1027, 20, 2, 176, 16, "NavigationTitle"},
                                                                  {1028, 198, 2, 120, 16, "m_lblDateTime"},
                                                                  {1017, 0, 20, 320, 1, "Line1"},
                                                                  {1023, 0, 21, 320, 1, "Line2"},
                                                              });
    // Here the lines take rows 0 and 1, at the edge facing the panels, and the controls start at y
    // = 4. IDs 1017 and 1023 occur in both templates, so an ID is only meaningful together with
    // its dialog.
    CShellDialog::RegisterTemplate(gui::IDD_STATUS_STRIP, {
                                                              {1032, 2, 4, 16, 16, "CancelIcon"},
                                                              {1038, 20, 4, 70, 16, "CancelText"},
                                                              {1033, 92, 4, 16, 16, "OkIcon"},
                                                              {1039, 110, 4, 114, 16, "OkText"},
                                                              {1034, 226, 4, 16, 16, "StatusIcon1"},
                                                              {1035, 246, 4, 16, 16, "StatusIcon2"},
                                                              {1036, 266, 4, 16, 16, "StatusIcon3"},
                                                              {1037, 286, 4, 32, 16, "VoltageText"},
                                                              {1017, 0, 0, 320, 1, "Line1"},
                                                              {1023, 0, 1, 320, 1, "Line2"},
                                                          });
    // The value is unused; it gives the constant an initialiser, whose side effect is the
    // registration.
    return true;
}();

// Ties a member control to its template entry and gives it the entry's name. An ID without an
// entry leaves the name as it was.
void PlaceNamed(CShellDialog& dialog, UINT id, CStaticBase& control) {
    dialog.SubclassDlgItem(id, &control);
    if (const DialogControl* c = dialog.FindTemplateControl(id)) control.SetName(c->name);
}

}  // namespace

// The system colours are read once, so a strip keeps those in force when it was constructed.
CBaseStripPnl::CBaseStripPnl(QWidget* parent)
    : CShellDialog(parent),
      m_textColor(GetSysColor(COLOR_WINDOWTEXT)),
      m_backColor(GetSysColor(COLOR_BTNFACE)),
      m_highlightTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT)),
      m_name("CStatusStripPnl") {
    // The strip never takes the keyboard focus, so clicking it does not draw keys away from the
    // panel.
    setFocusPolicy(Qt::NoFocus);
}

// When the base creation fails, the strip is neither moved nor shown.
BOOL CBaseStripPnl::Create(int x, int y, int cx, int cy, UINT templateId, QWidget* parent) {
    if (!CShellDialog::Create(templateId, parent)) return FALSE;
    MoveWindow(x, y, cx, cy);
    show();
    return TRUE;
}

BOOL CBaseStripPnl::OnInitDialog() {
    CShellDialog::OnInitDialog();
    // Called from here and not from the constructor, where the virtual call would reach the empty
    // base version instead of the derived strip's.
    InitLayout();
    return TRUE;
}

CNavigationStripPnl::CNavigationStripPnl(QWidget* parent) : CBaseStripPnl(parent) {
    // Replaces the name set by the base constructor; a base member cannot be named in this class's
    // initialiser list.
    m_name = "CNavigationStripPnl";
}

void CNavigationStripPnl::InitLayout() {
    PlaceNamed(*this, 1026, m_icon);
    PlaceNamed(*this, 1027, m_title);
    PlaceNamed(*this, 1028, m_lblDateTime);
    PlaceNamed(*this, 1017, m_line1);
    PlaceNamed(*this, 1023, m_line2);
    m_title.SetFont(15, FALSE, FALSE, "Arial");
    m_lblDateTime.SetFont(15, FALSE, FALSE, "Arial");
    // White above grey makes the two one-pixel lines look like an engraved edge.
    m_line1.SetBackColor(RGB(255, 255, 255));
    m_line2.SetBackColor(RGB(128, 128, 128));
}

HICON CNavigationStripPnl::SetTitle(HICON hIcon, const CString& title) {
    m_title.SetText(title);
    return m_icon.SetIcon(hIcon, TRUE);
}

// Seconds alone show nothing: SetClock(FALSE, FALSE, TRUE) stops the timer and blanks the label.
// The flags are stored first because UpdateClock reads them.
void CNavigationStripPnl::SetClock(BOOL bDate, BOOL bTime, BOOL bSeconds) {
    m_bShowDate = bDate;
    m_bShowTime = bTime;
    m_bShowSeconds = bSeconds;
    if (bDate || bTime) {
        SetTimer(gui::kClockTimerId, 100);
    } else {
        KillTimer(gui::kClockTimerId);
    }
    // Shows the new format at once instead of at the next tick, and clears the label when the
    // clock was switched off.
    UpdateClock();
}

void CNavigationStripPnl::OnTimer(UINT_PTR id) {
    if (id == gui::kClockTimerId) UpdateClock();
}

// On 5 March 2024 at 09:07:03 the full form is "05.03.2024 09:07:03". The blank belongs to the
// time part, so a clock without the date starts with it: " 09:07".
void CNavigationStripPnl::UpdateClock() {
    CString text;
    if (m_bShowDate || m_bShowTime) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        if (m_bShowDate) text.Format("%02d.%02d.%04d", now.wDay, now.wMonth, now.wYear);
        if (m_bShowTime) {
            CString time;
            if (m_bShowSeconds) {
                time.Format(" %02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
            } else {
                time.Format(" %02d:%02d", now.wHour, now.wMinute);
            }
            text += time;
        }
    }
    m_lblDateTime.SetText(text);  // redraws only when the text differs
}

CStatusStripPnl::CStatusStripPnl(QWidget* parent) : CBaseStripPnl(parent) {
    m_name = "CStatusStripPnl";
}

CStatusStripPnl::~CStatusStripPnl() {
    // Done while the object is still a CStatusStripPnl: from a base destructor the OnDestroy
    // override below could no longer be reached.
    DestroyWindow();
}

void CStatusStripPnl::InitLayout() {
    HICON icons[6] = {};
    // Only a complete set of six is used. Otherwise both handles stay null and the soft keys get
    // no icon.
    if (gui::ExtractIcons(gui::IDB_SOFTKEYS, 16, RGB(0, 0, 0), icons, 6) == 6) {
        m_hOkIcon = icons[4];
        m_hCancelIcon = icons[5];
        // The strip keeps only images 4 and 5; the first four are released at once.
        for (int i = 0; i < 4; ++i) DestroyIcon(icons[i]);
    }
    PlaceNamed(*this, 1032, m_cancelIcon);
    PlaceNamed(*this, 1038, m_cancelText);
    PlaceNamed(*this, 1033, m_okIcon);
    PlaceNamed(*this, 1039, m_okText);
    PlaceNamed(*this, 1034, m_statusIcon1);
    PlaceNamed(*this, 1035, m_statusIcon2);
    PlaceNamed(*this, 1036, m_statusIcon3);
    PlaceNamed(*this, 1037, m_voltageText);
    PlaceNamed(*this, 1017, m_line1);
    PlaceNamed(*this, 1023, m_line2);
    m_cancelIcon.SetIcon(m_hCancelIcon);
    m_okIcon.SetIcon(m_hOkIcon);
    m_cancelText.SetFont(15, FALSE, FALSE, "Arial");
    m_okText.SetFont(15, FALSE, FALSE, "Arial");
    m_okText.SetTextColor(m_highlightTextColor);
    m_voltageText.SetFont(13, FALSE, FALSE, "Arial");
    m_line1.SetBackColor(RGB(255, 255, 255));
    m_line2.SetBackColor(RGB(128, 128, 128));
}

// Detaches the icons from their controls before destroying them, so no control is left holding a
// dead handle. The three status icons are not touched, since they belong to whoever set them.
void CStatusStripPnl::OnDestroy() {
    m_cancelIcon.SetIcon(nullptr, FALSE);
    m_okIcon.SetIcon(nullptr, FALSE);
    DestroyIcon(m_hOkIcon);
    DestroyIcon(m_hCancelIcon);
    m_hOkIcon = m_hCancelIcon = nullptr;
}

// Icon and text switch together. The comparison turns any nonzero BOOL into true.
void CStatusStripPnl::ShowCancel(BOOL bShow) {
    m_cancelIcon.setVisible(bShow != FALSE);
    m_cancelText.setVisible(bShow != FALSE);
}

void CStatusStripPnl::ShowOk(BOOL bShow) {
    m_okIcon.setVisible(bShow != FALSE);
    m_okText.setVisible(bShow != FALSE);
}

// Changes the text only; a hidden soft key stays hidden.
void CStatusStripPnl::SetCancelText(const CString& text) {
    m_cancelText.SetText(text);
}

void CStatusStripPnl::SetOkText(const CString& text) {
    m_okText.SetText(text);
}

HICON CStatusStripPnl::SetStatusIcon1(HICON hIcon) {
    return m_statusIcon1.SetIcon(hIcon, TRUE);
}

HICON CStatusStripPnl::SetStatusIcon2(HICON hIcon) {
    return m_statusIcon2.SetIcon(hIcon, TRUE);
}

HICON CStatusStripPnl::SetStatusIcon3(HICON hIcon) {
    return m_statusIcon3.SetIcon(hIcon, TRUE);
}

void CStatusStripPnl::SetVoltage(float volts) {
    CString text;
    text.Format("%0.1f V", static_cast<double>(volts));
    m_voltageText.SetText(text);  // redraws only when the text differs
}
