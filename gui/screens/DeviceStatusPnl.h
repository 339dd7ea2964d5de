// The device status screen: the logger's RAM, its board temperature and its two run-time counters
// on a single tab "Platform". The RAM status comes from the system manager on its call worker; the
// temperature and the counters are read from the local "KIP1:" driver.
#pragma once

#include "common/KernelIOProxy.h"
#include "gui/screens/TabbedStatusPnl.h"

namespace gui {
constexpr UINT IDD_DEVICE_STATUS = 175;
}  // namespace gui

class CDeviceStatusPnl : public CTabbedStatusPnl {
public:
    explicit CDeviceStatusPnl(QWidget* parent = nullptr);
    ~CDeviceStatusPnl() override;

    // The panel, then the kernel I/O proxy on a handle of its own.
    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    LRESULT OnMemoryStatusChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnTemperatureChanged(WPARAM wParam, LPARAM lParam) override;

    // Asks the system manager for the RAM status; rows 0 and 1 follow its answer and keep their
    // text when it fails.
    void UpdateMemoryValues();
    void UpdateTemperature();
    void UpdateRunTimes();

protected:
    void OnInitPanel() override;
    void OnFillTab(int tab) override;

private:
    void SetRowValue(int row, const CString& value);

    CKernelIOProxy m_KernelIOProxy;
};
