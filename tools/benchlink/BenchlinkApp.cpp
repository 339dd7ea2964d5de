#include "tools/benchlink/BenchlinkApp.h"

#include "platform/runtime/com.h"
#include "tools/benchlink/BenchlinkDlg.h"

namespace benchlink {

int CBenchlinkApp::InitInstance() {
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CBenchlinkDlg dlg;
        if (m_onDialog) m_onDialog(&dlg);
        dlg.DoModal(IDD_BENCHLINK_DIALOG);
        if (m_onDialog) m_onDialog(nullptr);
    }  // the engine stops and lets go of the services and drivers with the dialog
    if (SUCCEEDED(hrCom)) CoUninitialize();
    return 0;
}

}  // namespace benchlink
