#include "gui/deckscreen/DeckscreenApp.h"

#include "gui/deckscreen/DeckscreenDlg.h"
#include "gui/deckscreen/DisplayPower.h"
#include "gui/shell/Resources.h"
#include "platform/runtime/com.h"

int CDeckscreenApp::InitInstance() {
    gui::SetShellCursor(gui::IDC_NORMAL);
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CDeckscreenDlg dlg;
        // Black while the board's display is off; keys press the board's keypad.
        CDisplayPower power(&dlg);
        m_pMainWnd = &dlg;
        if (m_onDialog) m_onDialog(&dlg);
        dlg.DoModal(gui::IDD_DECKSCREEN_DIALOG);
        dlg.DestroyWindow();  // start-up thread and listener joined here
        if (m_onDialog) m_onDialog(nullptr);
        m_pMainWnd = nullptr;
    }  // the client wrappers let go: hosts whose last client this was end
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return 0;
}
