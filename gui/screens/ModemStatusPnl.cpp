/*
 * Shows the modem manager's report as a tabbed list. OnFillTab posts a fetch of all statuses; its
 * answer first renames the tabs after the modems and then lets ShowStatuses write the rows of the
 * tab that is current by then. The counter m_fill ties an answer to its request, so an overtaken
 * one is dropped. Nothing is cached between fills, and a change notification simply fills again.
 */
#include "gui/screens/ModemStatusPnl.h"

#include <vector>

#include "clients/ModemManagerClient.h"
#include "common/StorageObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/Resources.h"

namespace {

// The registration is a side effect of initialising this constant; the comma operator drops its
// result and stores true.
const bool g_modemTemplate = (gui::RegisterTabbedStatusTemplate(gui::IDD_MODEM_STATUS), true);

struct ModemStatusesAnswer {
    LONG lResult = 0;
    CModemStatuses statuses;
};

}  // namespace

CModemStatusPnl::CModemStatusPnl(QWidget* parent) : CTabbedStatusPnl(Options{"Name", "Value", 150, 0, TRUE, TRUE}, parent) {
    m_errorLog.SetClassName("CModemStatusPnl");
    setObjectName("CModemStatusPnl");
}

CModemStatusPnl::~CModemStatusPnl() {
    DestroyWindow();
}

BOOL CModemStatusPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                             QWidget* parentWindow) {
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_MODEM_STATUS, pParent, icon, title, parentWindow);
}

void CModemStatusPnl::OnInitPanel() {
    CTabbedStatusPnl::OnInitPanel();
    ShowPicture(gui::IDB_MODEM_PICTURE);
    m_titleText.SetText("Modem Status");
    m_subtitleText.SetText("");
    // The modem tabs come with the first answer (nothing is asked before the screen is shown).
    SetTabNames({"Modems"});
}

BOOL CModemStatusPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CTabbedStatusPnl::Activate(bShow, pParent);
    // The screen opens on the list of all modems, whichever tab was left.
    if (bShow) SelectTab(0);
    return result;
}

void CModemStatusPnl::OnFillTab(int tab) {
    // Counted up even when the method returns early, so that an answer to an earlier fill cannot
    // write its rows any more. If fill 3 is under way and fill 4 starts, the answer carrying 3 is
    // ignored.
    const UINT fill = ++m_fill;
    if (tab < 0 || m_pModemManager == nullptr || CallWorkers() == nullptr) return;
    PostCall<CModemManagerClient, ModemStatusesAnswer>(
        CallWorkers()->m_modems, "modems.statuses",
        [](CReconnectingCall<CModemManagerClient>* calls, ModemStatusesAnswer& answer) {
            answer.lResult =
                CallOrUnavailable(calls, [&](CModemManagerClient& c) { return c.GetModemStatuses(&answer.statuses); });
        },
        [this, fill](ModemStatusesAnswer& answer) {
            // The modem manager's wrapper logs a failing fetch; the screen adds no line of its own.
            if (answer.lResult != 0 || fill != m_fill) return;
            std::vector<CString> names{"Modems"};
            for (int i = 0; i < answer.statuses.GetCount(); ++i) {
                const CModemStatus* status = answer.statuses.GetAt(i);
                // A missing status still gets a tab, with an empty name: tab n must stand for
                // status n - 1.
                names.push_back(status != nullptr ? status->GetName() : CString());
            }
            SetTabNames(names);
            // The current tab is asked for again, because the new names may have moved it since
            // the request.
            ShowStatuses(GetCurrentTab(), answer.statuses);
        });
}

void CModemStatusPnl::ShowStatuses(int tab, const CModemStatuses& statuses) {
    m_list.DeleteAllItems();
    // Tab 0 has a row for each modem; tab 2, for example, shows the state and status items of
    // status 1.
    if (tab == 0) {
        for (int i = 0; i < statuses.GetCount(); ++i) {
            const CModemStatus* status = statuses.GetAt(i);
            if (status != nullptr) AddRow(status->GetName(), status->GetState());
        }
    } else if (const CModemStatus* status = statuses.GetAt(tab - 1); status != nullptr) {
        AddRow("Status", status->GetState());
        for (int i = 0; i < status->GetStatusItemCount(); ++i) {
            const CModemStatusItem* item = status->GetStatusItem(i);
            if (item != nullptr) AddRow(item->GetName(), item->GetValue());
        }
    }
    SetColumnWidths();
}

LRESULT CModemStatusPnl::OnModemStatusChanged(WPARAM, LPARAM) {
    FillList(GetCurrentTab());
    return 0;
}
