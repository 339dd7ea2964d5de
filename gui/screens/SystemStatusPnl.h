// The system status menu: one item per status screen of the logger, four of them with a live line
// and a status icon: memory (device status), the communication state (real-time connections), the
// error-log counts and the input voltage (power status). The error-log counts come from the local
// "ERL1:" driver; the other lines are asked on the components' call workers each time the menu is
// shown and on their notifications. A failing read changes only its own line.
#pragma once

#include "common/ErrorLog.h"
#include "gui/screens/CommunicationStatusPnl.h"
#include "gui/screens/DeviceStatusPnl.h"
#include "gui/screens/ErrorLogPnl.h"
#include "gui/screens/ModemStatusPnl.h"
#include "gui/screens/PowerStatusPnl.h"
#include "gui/shell/ListPnl.h"

namespace gui {
constexpr UINT IDD_SYSTEM_STATUS = 160;
}  // namespace gui

struct StatusLine;

class CSystemStatusPnl : public CBaseMenuPnl {
public:
    explicit CSystemStatusPnl(QWidget* parent = nullptr);
    ~CSystemStatusPnl() override;

    // Loads both icon lists, opens the panel's own error-log writer, then the menu page.
    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;

    void UpdateErrorLogStatus();
    void UpdatePowerStatus();
    void UpdateCommunicationStatus();
    void UpdateMemoryStatus();

    LRESULT OnComStatusChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnPowerStatusChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnErrorLogStatusChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMemoryStatusChanged(WPARAM wParam, LPARAM lParam) override;

    CMenuItemPnl* m_pDeviceStatusItem = nullptr;
    CMenuItemPnl* m_pErrorLogItem = nullptr;
    CMenuItemPnl* m_pPowerStatusItem = nullptr;
    CMenuItemPnl* m_pRealTimeConnectionsItem = nullptr;

    CDeviceStatusPnl& GetDeviceStatus() { return m_DeviceStatusPnl; }
    CErrorLogPnl& GetErrorLog() { return m_ErrorLogPnl; }
    CPowerStatusPnl& GetPowerStatus() { return m_PowerStatusPnl; }
    CCommunicationStatusPnl& GetCommunicationStatus() { return m_CommunicationStatusPnl; }
    CModemStatusPnl& GetModemStatus() { return m_ModemStatusPnl; }

protected:
    void OnInitPanel() override;
    void DestroyIcons() override;

private:
    void ShowLine(CMenuItemPnl* item, const StatusLine& status, BOOL bIcon = TRUE);

    CErrorLog m_SystemErrorLog;
    CErrorLogPnl m_ErrorLogPnl;
    CPowerStatusPnl m_PowerStatusPnl;
    CDeviceStatusPnl m_DeviceStatusPnl;
    CCommunicationStatusPnl m_CommunicationStatusPnl;
    CModemStatusPnl m_ModemStatusPnl;
    HICON m_hNavigationIcons[5] = {};
    CFailureOnce m_errorLogFailures;
    CFailureOnce m_powerFailures;
    CFailureOnce m_communicationFailures;
};
