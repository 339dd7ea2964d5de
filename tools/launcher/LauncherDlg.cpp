/*
 * Fills one list widget in either of two ways, from the stored favourites or from a search of the
 * program folder, and starts the program behind the chosen row. m_view records which filling is
 * shown, and OnStart needs it to know whether a row number is an index into the favourites or the
 * row's text has to be turned into a path. The Start button calls OnStart directly, while a tap on
 * a favourite reaches it through a posted message. Handles of the icons loaded for a view are kept
 * by the dialog until that view is filled again or the window is destroyed.
 */
#include "tools/launcher/LauncherDlg.h"

#include <QIcon>
#include <QPainter>

#include <cstring>

#include "gui/shell/ServicePrograms.h"
#include "platform/files/files.h"

namespace launcher {

namespace {

// Icon 128, the program's own: a list of three lines with a start arrow.
QPixmap DrawProgramIcon(int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(QPen(QColor(40, 60, 120), s / 16));
    p.setBrush(QColor(235, 240, 250));
    p.drawRect(QRectF(s * .08, s * .08, s * .84, s * .84));
    p.setPen(QPen(QColor(40, 60, 120), s / 12));
    // The lines lie at 0.3, 0.5 and 0.7 of the height; all measures are fractions of size, so the
    // picture scales.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(s * .2, s * (.3 + .2 * i)), QPointF(s * .55, s * (.3 + .2 * i)));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 150, 60));
    p.drawPolygon(QPolygonF({QPointF(s * .62, s * .3), QPointF(s * .88, s * .5), QPointF(s * .62, s * .7)}));
    return picture;
}

// Icon 129, for a program without an icon of its own: a window with its title bar.
QPixmap DrawDefaultIcon(int size) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    const qreal s = size;
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(250, 250, 250));
    // The one-pixel outline adds a pixel to width and height, so one is taken off: at size 16 the
    // rectangle measures 11.8 by 10.2.
    p.drawRect(QRectF(s * .1, s * .15, s * .8 - 1, s * .7 - 1));
    p.setBrush(QColor(30, 70, 160));
    p.drawRect(QRectF(s * .1, s * .15, s * .8 - 1, s * .2));
    return picture;
}

}  // namespace

void RegisterLauncherTemplate() {
    // Each row gives the control's id, left, top, width, height and name. They must fit 320 by
    // 216: the list ends at 318 across and 184 down, the buttons at 214 down.
    CShellDialog::RegisterTemplate(IDD_LAUNCHER, {
        {IDC_VIEW_FAVOURITES, 4, 2, 100, 22, "favourites"},
        {IDC_VIEW_WINDOWS, 108, 2, 100, 22, "windows"},
        {IDC_PROGRAM_LIST, 2, 26, 316, 158, "programs"},
        {IDC_START, 4, 188, 152, 26, "start"},
        {IDC_CLOSE, 164, 188, 152, 26, "close"},
    });
}

}  // namespace launcher

CLauncherDlg::CLauncherDlg(QWidget* parent) : CShellDialog(parent) {
    launcher::RegisterLauncherTemplate();
}

CLauncherDlg::~CLauncherDlg() {
    // While this destructor runs, virtual calls still reach this class's OnDestroy and the list
    // and icon members still exist; in the base destructor neither would hold.
    DestroyWindow();
}

BOOL CLauncherDlg::OnInitDialog() {
    using namespace launcher;
    gui::SetProgramCaption(this, "Program List", DrawProgramIcon);
    // Both default icons must exist before a view is filled, since rows without an icon of their
    // own read their pixmap.
    m_defaultSmall = CreateShellIcon(DrawDefaultIcon(16));
    m_defaultLarge = CreateShellIcon(DrawDefaultIcon(32));

    m_favouritesRadio.setText("Favorites");
    m_windowsRadio.setText("Windows");
    m_start.setText("Start");
    m_start.setDefault(true);
    m_close.setText("Close");
    SubclassDlgItem(IDC_VIEW_FAVOURITES, &m_favouritesRadio);
    SubclassDlgItem(IDC_VIEW_WINDOWS, &m_windowsRadio);
    SubclassDlgItem(IDC_PROGRAM_LIST, &m_list);
    SubclassDlgItem(IDC_START, &m_start);
    SubclassDlgItem(IDC_CLOSE, &m_close);
    m_list.setSelectionMode(QAbstractItemView::SingleSelection);
    m_list.setMovement(QListView::Static);
    m_list.setResizeMode(QListView::Adjust);
    m_list.setTextElideMode(Qt::ElideRight);

    // setChecked does not emit clicked, so the two Show functions can set the radio buttons
    // without being called again.
    QObject::connect(&m_favouritesRadio, &QRadioButton::clicked, this, [this] { ShowFavourites(); });
    QObject::connect(&m_windowsRadio, &QRadioButton::clicked, this, [this] { ShowWindowsPrograms(); });
    QObject::connect(&m_start, &QPushButton::clicked, this, [this] { OnStart(); });
    QObject::connect(&m_close, &QPushButton::clicked, this, [this] { EndDialog(IDCANCEL); });
    QObject::connect(&m_list, &QListWidget::itemClicked, this, [this] { OnListTap(); });

    if (LoadFavourites(m_favourites)) {
        ShowFavourites();
    } else {
        // A failed load can return before touching the list, so it is emptied here.
        m_favourites = CFavourites();
        ShowWindowsPrograms();
    }
    // The dialog fills the screen above the task bar; the window system does not let it be dragged.
    setGeometry(0, 0, kDialogWidth, kDialogHeight);
    setFixedSize(kDialogWidth, kDialogHeight);
    update();
    return TRUE;
}

void CLauncherDlg::ClearIcons(std::vector<HICON>& icons) {
    for (HICON icon : icons) DestroyIcon(icon);
    icons.clear();
}

void CLauncherDlg::ShowFavourites() {
    m_view = kFavourites;
    m_favouritesRadio.setChecked(true);
    m_list.setUpdatesEnabled(false);
    m_list.clear();
    // Rows must keep the favourites' order, because OnStart uses the row number as the index; the
    // other view leaves sorting on.
    m_list.setSortingEnabled(false);
    m_list.setViewMode(QListView::IconMode);
    m_list.setIconSize(QSize(32, 32));
    m_list.setGridSize(QSize(76, 58));
    m_list.setWordWrap(true);
    ClearIcons(m_largeIcons);
    // i advances only past a shown entry. With "tide", "gone", "buoy", erasing index 1 moves
    // "buoy" there, and the same i then reads it.
    for (int i = 0; i < m_favourites.GetCount();) {
        HICON icon = nullptr;
        if (!gui::GetProgramFileInfo(m_favourites.ProgramPath(i), 32, &icon)) {
            // Gone from the device: left out of the list, and out of the registry at the next start
            // from the "\Windows" view.
            m_favourites.paths.erase(m_favourites.paths.begin() + i);
            m_favourites.names.erase(m_favourites.names.begin() + i);
            continue;
        }
        // The shared default icon stays out of this vector, or ClearIcons would destroy it while
        // it is still needed.
        if (icon != nullptr) m_largeIcons.push_back(icon);
        const HICON shown = icon != nullptr ? icon : m_defaultLarge;
        m_list.addItem(new QListWidgetItem(QIcon(shown->pixmap), m_favourites.names[static_cast<size_t>(i)].GetString()));
        ++i;
    }
    m_list.setUpdatesEnabled(true);
}

void CLauncherDlg::ShowWindowsPrograms() {
    m_view = kWindows;
    m_windowsRadio.setChecked(true);
    m_list.setUpdatesEnabled(false);
    m_list.clear();
    m_list.setViewMode(QListView::ListMode);
    // An empty size switches off the grid set by the favourites view.
    m_list.setGridSize(QSize());
    m_list.setIconSize(QSize(16, 16));
    m_list.setWordWrap(false);
    m_folder = "\\Windows\\";
    m_windowsNames.clear();
    ClearIcons(m_smallIcons);
    WIN32_FIND_DATA found = {};
    HANDLE search = FindFirstFile("\\Windows\\*.exe", &found);
    if (search != INVALID_HANDLE_VALUE) {
        // A continue below jumps to the condition, so a skipped entry still moves the search on.
        do {
            const std::string fileName(found.cFileName, strnlen(found.cFileName, sizeof(found.cFileName)));
            // Hidden files (on this file system: names beginning with a point) and folders are not
            // programs to offer.
            if ((found.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
                fileName.empty() || fileName.front() == '.')
                continue;
            // Cutting at the last point turns "notes.old.exe" into "notes.old".
            const size_t point = fileName.rfind('.');
            const CString name(fileName.substr(0, point).c_str());
            if (name.IsEmpty()) continue;
            m_windowsNames.push_back(name);
            HICON icon = nullptr;
            // The result is not needed: a file without an icon keeps the null handle and gets the
            // default one.
            gui::GetProgramFileInfo(m_folder + fileName.c_str(), 16, &icon);
            if (icon != nullptr) m_smallIcons.push_back(icon);
            const HICON shown = icon != nullptr ? icon : m_defaultSmall;
            m_list.addItem(new QListWidgetItem(QIcon(shown->pixmap), name.GetString()));
        } while (FindNextFile(search, &found));
        FindClose(search);
    }
    m_list.setSortingEnabled(true);
    m_list.sortItems(Qt::AscendingOrder);
    m_list.setUpdatesEnabled(true);
}

void CLauncherDlg::OnStart() {
    using namespace launcher;
    QListWidgetItem* item = m_list.currentItem();
    // An item can be current without being selected, so both are asked for.
    if (item == nullptr || !item->isSelected()) {
        EndDialog(IDCANCEL);
        return;
    }
    const CString text(item->text().toUtf8().constData());
    CString program;
    if (m_view == kWindows) {
        // Stored before the start is tried, so a program that then fails to start is remembered
        // too.
        AddFavourite(m_favourites, m_folder, text);
        StoreFavourites(m_favourites);
        program = m_folder + text + ".exe";
    } else {
        program = m_favourites.ProgramPath(m_list.row(item));
    }
    m_started = program;
    m_startFailed = !gui::StartServiceProgram(program, CString(), "launcher", "CLauncherDlg");
    if (m_startFailed) gui::ExclamationMessageBox(this, "Cannot start " + program, "Program List");
    // IDOK also follows a failed start; StartFailed tells the two apart.
    EndDialog(IDOK);
}

void CLauncherDlg::OnListTap() {
    // In the favourites view a tap starts the program; in the "\Windows" view it only selects.
    if (m_view == kFavourites && m_list.currentItem() != nullptr) PostMessage(launcher::WM_START_COMMAND);
}

LRESULT CLauncherDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == launcher::WM_START_COMMAND) {
        OnStart();
        return 1;
    }
    return CShellDialog::WindowProc(msg, wParam, lParam);
}

void CLauncherDlg::OnDestroy() {
    m_list.clear();
    ClearIcons(m_smallIcons);
    ClearIcons(m_largeIcons);
    DestroyIcon(m_defaultSmall);
    DestroyIcon(m_defaultLarge);
    m_defaultSmall = m_defaultLarge = nullptr;
}
