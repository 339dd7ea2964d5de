// The power status screen: the supply channels the system manager's power monitor measures, each
// with its last, minimum, maximum and average value, and a line with the number of samples and the
// processor's active share. While shown it asks for the data every second on the system manager's
// call worker; a tick while the previous request is still open is skipped, and nothing is asked
// while the screen is hidden. A failing fetch keeps the lines and is logged once per failure.
#pragma once

#include "gui/shell/ListPnl.h"

class CPowerMonitorData;

namespace gui {
constexpr UINT IDD_POWER_STATUS = 166;
constexpr UINT_PTR kPowerStatusTimerId = 77;
constexpr UINT kPowerStatusPeriodMs = 1000;
}  // namespace gui

class CPowerStatusPnl : public CBaseMenuPnl {
public:
    explicit CPowerStatusPnl(QWidget* parent = nullptr);
    ~CPowerStatusPnl() override;

    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;

    void UpdatePowerStatus();
    // Shows the data on the ten lines.
    void ShowPowerData(const CPowerMonitorData& data);
    BOOL IsFetchOpen() const { return m_bFetchOpen; }

protected:
    void OnInitPanel() override;
    void OnTimer(UINT_PTR id) override;

private:
    BOOL m_bFetchOpen = FALSE;
    CFailureOnce m_fetchFailures;
};
