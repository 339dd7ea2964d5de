// The test-box server's application object: joins the multithreaded apartment and runs the main
// dialog modally; when the dialog ends the program ends.
#pragma once

#include <functional>

namespace benchlink {

class CBenchlinkDlg;

class CBenchlinkApp {
public:
    // Called with the dialog once it exists and again with NULL just before it goes.
    std::function<void(CBenchlinkDlg*)> m_onDialog;

    // Runs the program; its exit code (0).
    int InitInstance();
};

}  // namespace benchlink
