// The application object of deckscreen: joins the multithreaded apartment, runs the main dialog
// modally for the life of the program and, once it has ended and been destroyed (its threads
// joined), lets go of the components.
#pragma once

#include <functional>

class CDeckscreenDlg;

class CDeckscreenApp {
public:
    // Called with the dialog once it exists and again with NULL just before it goes.
    std::function<void(CDeckscreenDlg*)> m_onDialog;
    CDeckscreenDlg* m_pMainWnd = nullptr;

    // Runs the program; its exit code (0).
    int InitInstance();
};
