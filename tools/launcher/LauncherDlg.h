// The launcher's one dialog, "Program List": the favourites as large icons, or every program of the
// "\Windows" folder as a sorted list with small icons; Start (or a tap on a favourite) starts the
// chosen program and ends the launcher, and a program started from the "\Windows" view becomes a
// favourite.
#pragma once

#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <vector>

#include "gui/shell/ShellWnd.h"
#include "tools/launcher/Favourites.h"

namespace launcher {
constexpr UINT IDD_LAUNCHER = 102;
constexpr UINT IDC_PROGRAM_LIST = 1002;
constexpr UINT IDC_VIEW_WINDOWS = 1003;
constexpr UINT IDC_VIEW_FAVOURITES = 1005;
constexpr UINT IDC_START = 1;
constexpr UINT IDC_CLOSE = 2;
constexpr int kDialogWidth = 320;
constexpr int kDialogHeight = 216;
// The message a tap on a favourite posts to the dialog: the Start command.
constexpr UINT WM_START_COMMAND = 0x0401;

// Registers the dialog's control table (once per program; the constructor does it).
void RegisterLauncherTemplate();
}  // namespace launcher

class CLauncherDlg : public CShellDialog {
public:
    explicit CLauncherDlg(QWidget* parent = nullptr);
    ~CLauncherDlg() override;

    enum View { kFavourites = 0, kWindows = 1 };
    View GetView() const { return m_view; }
    // The device path of the program the last Start started ("" when none was), and whether the
    // start failed (the error was shown).
    const CString& GetStartedProgram() const { return m_started; }
    BOOL StartFailed() const { return m_startFailed; }
    const launcher::CFavourites& GetFavourites() const { return m_favourites; }

    QListWidget m_list;
    QRadioButton m_favouritesRadio;
    QRadioButton m_windowsRadio;
    QPushButton m_start;
    QPushButton m_close;

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroy() override;

private:
    void ShowFavourites();
    void ShowWindowsPrograms();
    void OnStart();
    void OnListTap();
    void ClearIcons(std::vector<HICON>& icons);

    View m_view = kFavourites;
    CString m_folder;
    std::vector<CString> m_windowsNames;
    launcher::CFavourites m_favourites;
    std::vector<HICON> m_smallIcons;
    std::vector<HICON> m_largeIcons;
    HICON m_defaultSmall = nullptr;
    HICON m_defaultLarge = nullptr;
    CString m_started;
    BOOL m_startFailed = FALSE;
};
