// The home screen: the first panel after start-up and the one every screen returns to. A grid of
// six items (three a row), four of them with a live status line: recorder, data viewer, system
// status (error log) and storage. Arrow keys move the selection, Escape switches the display off
// (on key-up, only when its key-down came here), X ends the program.
//
// Enter opens the selected item's screen.
#pragma once

#include "common/ErrorLog.h"
#include "gui/screens/ConfigScreens.h"
#include "gui/screens/DataViewerPnl.h"
#include "gui/screens/HomeStatus.h"
#include "gui/screens/RecorderPnl.h"
#include "gui/screens/StoragePnl.h"
#include "gui/screens/SystemStatusPnl.h"
#include "gui/screens/ToolsMenuPnl.h"
#include "gui/shell/ListPnl.h"

namespace gui {
constexpr UINT IDD_SELECT_MENU = 142;
}  // namespace gui

class CMainMenuPnl : public CSelectMenuPnl {
public:
    explicit CMainMenuPnl(QWidget* parent = nullptr);
    ~CMainMenuPnl() override;

    // Opens the panel's own error log, loads both icon lists, creates the selection menu under the
    // parent and moves it to the rectangle. Strips and clients are set before (SetStrips,
    // SetClients).
    BOOL Create(int x, int y, int cx, int cy, QWidget* pParent);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;

    void UpdateRecorderStatus();
    void UpdateDataViewerStatus();
    void UpdateSystemStatus();
    void UpdateSDCardStatus();
    BOOL IsRecorderRunning() const { return m_bRecorderRunning; }
    CToolsMenuPnl& GetToolsMenu() { return m_ToolsMenuPnl; }
    CRecorderPnl& GetRecorder() { return m_RecorderPnl; }
    CDataViewerPnl& GetDataViewer() { return m_DataViewerPnl; }
    CSystemStatusPnl& GetSystemStatus() { return m_SystemStatusPnl; }
    CConfigurationMenuPnl& GetConfigurationMenu() { return m_ConfigurationMenuPnl; }
    CStoragePnl& GetStorage() { return m_StoragePnl; }

    BOOL OnKeyPadLeft(BOOL bDown) override;
    BOOL OnKeyPadRight(BOOL bDown) override;
    BOOL OnKeyPadUp(BOOL bDown) override;
    BOOL OnKeyPadDown(BOOL bDown) override;
    BOOL OnKeyPadCancel(BOOL bDown) override;
    BOOL OnKeyPadX(BOOL bDown) override;

    LRESULT OnRecorderStatusChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRecorderCollectionStart(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRecorderCollectionEnd(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnStorageRecordChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnErrorLogStatusChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnSDStatusChanged(WPARAM wParam, LPARAM lParam) override;

    CBaseListItemPnl* m_pRecorderItem = nullptr;
    CBaseListItemPnl* m_pDataViewItem = nullptr;
    CBaseListItemPnl* m_pSystemStatusItem = nullptr;
    CBaseListItemPnl* m_pSDCardItem = nullptr;

protected:
    void OnInitPanel() override;
    void DestroyIcons() override;

private:
    void NameItemLabels();
    void ShowStatus(CBaseListItemPnl* item, const HomeStatusLine& status, BOOL bIconText);

    BOOL m_bRecorderRunning = FALSE;
    BOOL m_bCancelKeyPressed = FALSE;
    CFailureOnce m_recorderFailures;
    CFailureOnce m_storageFailures;
    HICON m_hNavigationIcons[7] = {};
    CErrorLog m_MenuErrorLog;
    CRecorderPnl m_RecorderPnl;
    CDataViewerPnl m_DataViewerPnl;
    CToolsMenuPnl m_ToolsMenuPnl;
    CSystemStatusPnl m_SystemStatusPnl;
    CConfigurationMenuPnl m_ConfigurationMenuPnl;
    CStoragePnl m_StoragePnl;
};
