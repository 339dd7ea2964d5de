// The modem status screen: what the modem manager reports for every configured modem, as a tabbed
// status screen. Tab "Modems" has one line per modem (name and state); one tab per modem shows its
// state and its status lines. The statuses are fetched anew on the modem manager's call worker for
// every fill; the modem tabs follow the reported list (rebuilt when it changes, the current tab kept
// by name). A failing fetch leaves the list empty.
#pragma once

#include "gui/screens/TabbedStatusPnl.h"

class CModemStatuses;

namespace gui {
constexpr UINT IDD_MODEM_STATUS = 203;
}  // namespace gui

class CModemStatusPnl : public CTabbedStatusPnl {
public:
    explicit CModemStatusPnl(QWidget* parent = nullptr);
    ~CModemStatusPnl() override;

    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    LRESULT OnModemStatusChanged(WPARAM wParam, LPARAM lParam) override;

protected:
    void OnInitPanel() override;
    void OnFillTab(int tab) override;

private:
    void ShowStatuses(int tab, const CModemStatuses& statuses);

    UINT m_fill = 0;
};
