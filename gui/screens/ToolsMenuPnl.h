// The tools menu behind the home screen's "Tools": device information, the installed sensors'
// information pages and the date and time screen. The date and time item is blocked (no OK text,
// Enter does nothing) while a recording group runs or is armed; the recorder's status is asked
// through the call worker on every showing and on every group status change.
//
// "Sensor Info" lists the installed sensors anew each time it is entered.
#pragma once

#include "gui/screens/DateTimePnl.h"
#include "gui/screens/DeviceInfoPnl.h"
#include "gui/screens/SensorListPnl.h"
#include "gui/shell/ListPnl.h"

namespace gui {
constexpr UINT IDD_TOOLS_MENU = 162;
}  // namespace gui

class CToolsMenuPnl : public CBaseMenuPnl {
public:
    explicit CToolsMenuPnl(QWidget* parent = nullptr);
    ~CToolsMenuPnl() override;

    // Loads both icon lists, then the menu page.
    // Without a parent panel, parentWindow is the parent (a first panel).
    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    BOOL OnKeyPadEnter(BOOL bDown) override;
    LRESULT OnRecorderGroupStatusChanged(WPARAM wParam, LPARAM lParam) override;

    // Asks the recorder whether any group runs and blocks or frees the date and time item.
    void CheckRecorderStatus();
    CMenuItemPnl* GetDateTimeItem() const { return m_pDateTimeItem; }
    CDateTimePnl& GetDateTimePanel() { return m_DateTimePnl; }
    CSensorListPnl& GetSensorList() { return m_SensorListPnl; }
    CDeviceInfoPnl& GetDeviceInfo() { return m_DeviceInfoPnl; }

protected:
    void OnInitPanel() override;
    void DestroyIcons() override;

private:
    void SetDateTimeAllowed(BOOL bAllowed);

    CDeviceInfoPnl m_DeviceInfoPnl;
    CSensorListPnl m_SensorListPnl;
    CDateTimePnl m_DateTimePnl;
    CMenuItemPnl* m_pDateTimeItem = nullptr;
    HICON m_hNavigationIcons[4] = {};
    CFailureOnce m_recorderFailures;
};
