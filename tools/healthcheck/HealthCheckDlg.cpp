/*
 * Shows a 320 x 240 menu of service tools and starts the one that is tapped. A constructor
 * registers the control templates, OnInitDialog binds the member widgets to them, and FillMenu
 * turns table rows into list items. Each item carries a pointer to a heap entry that a tap reads
 * back, either to switch the display off or to start a program. The button below the list opens a
 * modal code dialog, and a right code refills the list with the factory rows included. Entries
 * belong to the dialog, not to the list, so DeleteEntries has to run before the list is cleared.
 */
#include "tools/healthcheck/HealthCheckDlg.h"

#include <QBitmap>
#include <QFont>
#include <QIcon>
#include <QPainter>

#include <algorithm>

#include "common/AccessCodes.h"
#include "gui/shell/ServicePrograms.h"
#include "platform/board/display.h"

namespace healthcheck {

namespace {

constexpr int kIconSize = 32;
// FillMenu cuts icons out by index, so a row's icon must lie in 0 to 20; the strip holds no
// picture beyond that.
constexpr int kStripIcons = 21;

// Bitmap 132: 21 icons of 32 x 32 side by side on white, each a tile of its own colour with a mark
// of its own shape.
QPixmap DrawIconStrip() {
    QPixmap strip(kIconSize * kStripIcons, kIconSize);
    strip.fill(Qt::white);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < kStripIcons; ++i) {
        const QRectF tile(i * kIconSize + 3, 3, kIconSize - 6, kIconSize - 6);
        p.setPen(QPen(QColor(40, 40, 40), 1.5));
        // Spreads the hues evenly round the colour circle: icon 1 gets 17, icon 20 gets 342.
        p.setBrush(QColor::fromHsv((i * 360 / kStripIcons) % 360, 170, 200));
        p.drawRoundedRect(tile, 5, 5);
        p.setPen(Qt::NoPen);
        // Slightly off white on purpose: pure white becomes transparent in the mask below, which
        // would punch the mark out of its tile.
        p.setBrush(QColor(250, 250, 240));
        const QRectF mark = tile.adjusted(8, 8, -8, -8);
        switch (i % 3) {
        case 0: p.drawEllipse(mark); break;
        case 1: p.drawRect(mark); break;
        default:
            p.drawPolygon(QPolygonF({QPointF(mark.center().x(), mark.top()), mark.bottomRight(), mark.bottomLeft()}));
            break;
        }
    }
    // The painter has to be finished first, because a pixmap's mask must not be set while it is
    // being painted on.
    p.end();
    strip.setMask(strip.createMaskFromColor(Qt::white));
    return strip;
}

// Bitmap 131: the vertical picture beside the menu.
QPixmap DrawSidePicture(int width, int height) {
    QPixmap picture(width, height);
    QPainter p(&picture);
    QLinearGradient fade(0, 0, 0, height);
    fade.setColorAt(0, QColor(20, 60, 120));
    fade.setColorAt(1, QColor(90, 160, 200));
    p.fillRect(picture.rect(), fade);
    p.setPen(QPen(QColor(230, 240, 250), 2));
    for (int y = 20; y < height; y += 40) p.drawLine(6, y, width - 6, y + 12);
    return picture;
}

// Icons 128 (the program) and 133 (the access dialog's key).
QPixmap DrawKeyIcon(int size, const QColor& colour) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(QPen(colour, s / 8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * .1, s * .1, s * .4, s * .4));
    p.drawLine(QPointF(s * .45, s * .45), QPointF(s * .9, s * .9));
    p.drawLine(QPointF(s * .75, s * .75), QPointF(s * .6, s * .9));
    return picture;
}

// Both constructors call this, so either dialog can be opened without the other. The numbers are
// x, y, width and height in pixels and have to fit the fixed sizes set in OnInitDialog: in the
// access dialog 118 + 80 = 198 leaves a margin of 8 in 206.
void RegisterTemplates() {
    CShellDialog::RegisterTemplate(IDD_HEALTHCHECK, {
        {IDC_PICTURE, 0, 0, 36, 240, "picture"},
        {IDC_DESCRIPTION, 40, 2, 278, 44, "description"},
        {IDC_TOOL_LIST, 40, 48, 278, 158, "tools"},
        {IDC_AUTHORIZED_ACCESS, 40, 210, 278, 26, "authorized access"},
    });
    CShellDialog::RegisterTemplate(IDD_ACCESS_CODE, {
        {IDC_ACCESS_ICON, 8, 8, 32, 32, "icon"},
        {IDC_ACCESS_TEXT, 48, 8, 150, 32, "text"},
        {IDC_ACCESS_CODE, 8, 48, 190, 24, "code"},
        {IDC_ACCESS_OK, 118, 80, 80, 24, "ok"},
    });
}

}  // namespace

// Asks the display driver in three steps: is the escape supported, what is the present state, then
// switch off. Each failing step shows its own message and ends the attempt. A display in any state
// other than on is left alone without a message.
void SwitchDisplayOff(QWidget* parent) {
    const char* caption = "Display Off";
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) {
        gui::ExclamationMessageBox(parent, "Device Context not found!", caption);
        return;
    }
    int escape = GETPOWERMANAGEMENT;
    if (ExtEscape(dc, QUERYESCSUPPORT, sizeof(escape), reinterpret_cast<LPCSTR>(&escape), 0, nullptr) <= 0) {
        gui::ExclamationMessageBox(parent, "VIDEO_POWER_MANAGEMENT not supported!", caption);
    } else {
        VIDEO_POWER_MANAGEMENT power = {sizeof(VIDEO_POWER_MANAGEMENT), 1, VideoPowerOn};
        if (ExtEscape(dc, GETPOWERMANAGEMENT, 0, nullptr, sizeof(power), reinterpret_cast<LPSTR>(&power)) <= 0) {
            gui::ExclamationMessageBox(parent, "GETPOWERMANAGEMENT failed!", caption);
        } else if (power.PowerState == VideoPowerOn) {
            // The read above used this same record as its output buffer, so the header fields are
            // set again before it is sent back.
            power.Length = sizeof(VIDEO_POWER_MANAGEMENT);
            power.DPMSVersion = 1;
            power.PowerState = VideoPowerOff;
            if (ExtEscape(dc, SETPOWERMANAGEMENT, sizeof(power), reinterpret_cast<LPCSTR>(&power), 0, nullptr) <= 0)
                gui::ExclamationMessageBox(parent, "SETPOWERMANAGEMENT failed!", caption);
        }
    }
    // Reached on every path that obtained a device context; the early return above had none to
    // release.
    ReleaseDC(nullptr, dc);
}

}  // namespace healthcheck

CAccessCodeDlg::CAccessCodeDlg(QWidget* parent) : CShellDialog(parent) {
    healthcheck::RegisterTemplates();
}

// The window goes while the member widgets still exist: they are destroyed right after this body,
// before the base class destructor runs.
CAccessCodeDlg::~CAccessCodeDlg() {
    ClearTypedCode();
    DestroyWindow();
}

BOOL CAccessCodeDlg::OnInitDialog() {
    using namespace healthcheck;
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setFixedSize(206, 112);
    m_text.setText("Access requires Password");
    m_text.setWordWrap(true);
    m_icon.setPixmap(DrawKeyIcon(32, QColor(180, 130, 20)));
    m_code.setEchoMode(QLineEdit::Password);
    m_code.setMaxLength(64);
    m_ok.setText("OK");
    m_ok.setDefault(true);
    SubclassDlgItem(IDC_ACCESS_ICON, &m_icon);
    SubclassDlgItem(IDC_ACCESS_TEXT, &m_text);
    SubclassDlgItem(IDC_ACCESS_CODE, &m_code);
    SubclassDlgItem(IDC_ACCESS_OK, &m_ok);
    m_code.setFocusPolicy(Qt::StrongFocus);
    // The text has to be copied before the field is cleared, and both happen before the dialog
    // ends, so the caller finds the code in m_typed.
    QObject::connect(&m_ok, &QPushButton::clicked, this, [this] {
        m_typed = CString(m_code.text().toUtf8().constData());
        m_code.clear();
        EndDialog(IDOK);
    });
    QObject::connect(&m_code, &QLineEdit::returnPressed, &m_ok, &QPushButton::click);
    return TRUE;
}

// Escape cancels and is consumed; other keys go on to normal handling. m_typed stays empty then,
// since DoModal cleared it.
BOOL CAccessCodeDlg::PreTranslateKey(UINT message, UINT vkey) {
    if (message == WM_KEYDOWN && vkey == VK_ESCAPE) {
        m_code.clear();
        EndDialog(IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// Starts with an empty m_typed, so a cancelled run cannot return the code of an earlier one.
INT_PTR CAccessCodeDlg::DoModal() {
    ClearTypedCode();
    QWidget* owner = parentWidget();
    if (owner != nullptr) {
        const QPoint centre = owner->geometry().center();
        // Half of the fixed 206 x 112 size, so change them together. Over the 320 x 240 menu the
        // centre is (159, 119), which puts the dialog at (56, 63).
        move(centre.x() - 103, centre.y() - 56);
    }
    // Queued because the modal call below blocks: the focus is set once its event loop runs.
    QMetaObject::invokeMethod(&m_code, [this] { m_code.setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
    return CShellDialog::DoModal(healthcheck::IDD_ACCESS_CODE);
}

// Covers m_typed only; the edit field is cleared by the handlers that end the dialog. Repeating
// the call on an empty text changes nothing.
void CAccessCodeDlg::ClearTypedCode() {
    // Overwritten before it is let go, so the code does not linger in freed memory.
    std::string& text = m_typed.str();
    std::fill(text.begin(), text.end(), '\0');
    m_typed.Empty();
}

CHealthCheckDlg::CHealthCheckDlg(QWidget* parent) : CShellDialog(parent) {
    healthcheck::RegisterTemplates();
}

CHealthCheckDlg::~CHealthCheckDlg() {
    DestroyWindow();
}

BOOL CHealthCheckDlg::OnInitDialog() {
    using namespace healthcheck;
    gui::SetProgramCaption(this, "Administrative Tools", [](int size) { return DrawKeyIcon(size, QColor(30, 90, 160)); });

    m_picture.setPixmap(DrawSidePicture(36, 240));
    m_description.setText(
        "This menu holds special applications that are used for instrument diagnostics, testing and hardware "
        "setup.");
    m_description.setWordWrap(true);
    QFont small = m_description.font();
    small.setPixelSize(11);
    m_description.setFont(small);
    m_access.setText("KELP Authorized Access");
    SubclassDlgItem(IDC_PICTURE, &m_picture);
    SubclassDlgItem(IDC_DESCRIPTION, &m_description);
    SubclassDlgItem(IDC_TOOL_LIST, &m_list);
    SubclassDlgItem(IDC_AUTHORIZED_ACCESS, &m_access);

    m_list.setViewMode(QListView::IconMode);
    m_list.setSelectionMode(QAbstractItemView::SingleSelection);
    // Icon mode would otherwise let the user drag the icons about.
    m_list.setMovement(QListView::Static);
    m_list.setResizeMode(QListView::Adjust);
    m_list.setIconSize(QSize(kIconSize, kIconSize));
    // Three columns take 258 of the list's 278 pixels, leaving 20 for the frame and a scroll bar.
    m_list.setGridSize(QSize(86, 66));
    m_list.setWordWrap(true);
    QFont labels = small;
    labels.setPixelSize(10);
    m_list.setFont(labels);
    QObject::connect(&m_list, &QListWidget::itemClicked, this, [this] { OnListTap(); });
    QObject::connect(&m_access, &QPushButton::clicked, this, [this] { OnAuthorizedAccess(); });

    // The work area is the whole screen: this device shows no task bar.
    setGeometry(0, 0, 320, 240);
    setFixedSize(320, 240);
    FillMenu(FALSE);
    return TRUE;
}

// Clearing the stored value makes a second call delete a null pointer, which does nothing, and
// makes GetEntry return null.
void CHealthCheckDlg::DeleteEntries() {
    for (int i = 0; i < m_list.count(); ++i) {
        QListWidgetItem* item = m_list.item(i);
        delete reinterpret_cast<CToolEntry*>(item->data(Qt::UserRole).value<qulonglong>());
        item->setData(Qt::UserRole, QVariant());
    }
}

void CHealthCheckDlg::FillMenu(BOOL withFactory) {
    using namespace healthcheck;
    // Drawn once, at the first call, because a pixmap needs the running application object and
    // cannot be made at static initialisation.
    static const QPixmap strip = DrawIconStrip();
    DeleteEntries();
    m_list.clear();
    m_factory = withFactory;
    for (const ToolRow* row : MenuRows(withFactory != FALSE)) {
        auto* entry = new CToolEntry;
        // A row with a command is handled inside this dialog; one with an empty command starts its
        // program.
        entry->internal = *row->command != '\0' ? TRUE : FALSE;
        entry->program = row->program;
        entry->argument = row->argument;
        entry->command = row->command;
        auto* item = new QListWidgetItem(QIcon(strip.copy(row->icon * kIconSize, 0, kIconSize, kIconSize)), row->label);
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(reinterpret_cast<uintptr_t>(entry))));
        m_list.addItem(item);
    }
}

// Returns null for a row outside the list. The pointer is only borrowed and ends with the next
// FillMenu or DeleteEntries.
const CToolEntry* CHealthCheckDlg::GetEntry(int row) const {
    const QListWidgetItem* item = m_list.item(row);
    if (item == nullptr) return nullptr;
    return reinterpret_cast<const CToolEntry*>(item->data(Qt::UserRole).value<qulonglong>());
}

void CHealthCheckDlg::OnListTap() {
    // Stays empty when the tap starts no program. Below it is set before the start is tried, so it
    // names the program even if that fails.
    m_started = CString();
    const QListWidgetItem* item = m_list.currentItem();
    if (item == nullptr || !item->isSelected()) return;
    const CToolEntry* entry = GetEntry(m_list.row(item));
    if (entry == nullptr) return;
    if (entry->internal) {
        if (entry->command == "DisplayOff") healthcheck::SwitchDisplayOff(this);
        return;
    }
    m_started = entry->program;
    if (!gui::StartServiceProgram(entry->program, entry->argument, "healthcheck", "CHealthCheckDlg"))
        gui::ExclamationMessageBox(this, "Not implemented at this time !", "Diagnostics");
}

void CHealthCheckDlg::OnAuthorizedAccess() {
    CAccessCodeDlg access(this);
    if (access.DoModal() != IDOK) return;
    const BOOL right = IsDiagnosticsAccessCode(access.GetTypedCode());
    // Wiped as soon as it has been compared, before the message box below can keep this function
    // waiting.
    access.ClearTypedCode();
    if (right) {
        // The factory rows stay for as long as the dialog is open, so the button has no further
        // use. After a wrong code it remains enabled for another try.
        m_access.setEnabled(false);
        FillMenu(TRUE);
    } else {
        gui::ExclamationMessageBox(this, "Invalid Password", "Administrative Tools");
    }
}

void CHealthCheckDlg::OnDestroy() {
    DeleteEntries();
    m_list.clear();
}
