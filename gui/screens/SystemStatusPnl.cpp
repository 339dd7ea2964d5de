/*
 * Builds the system status menu with its five child screens and keeps the lines of four menu items
 * current. Activate and the notification handlers call the Update methods. The error-log counts
 * are read directly within the call, while power, communication and memory are posted to call
 * workers, whose answers come back to a lambda holding the panel. The results end in ShowLine,
 * which writes the text and, where wanted, the icon of one item. The icon lists must be loaded
 * before the panel is initialised, because building the menu uses them.
 */
#include "gui/screens/SystemStatusPnl.h"

#include <cstring>

#include "clients/CommunicationServerClient.h"
#include "clients/SystemManagerClient.h"
#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/StatusTexts.h"
#include "gui/shell/Resources.h"

namespace {

// Positions in the navigation icon list, and so indexes into m_hNavigationIcons: a new value needs
// a larger array and a larger count in LoadIconList.
enum SystemNavigationIcon { kNavDevice = 0, kNavErrorLog = 1, kNavPower = 2, kNavModem = 3, kNavConnections = 4 };

// Each of these three structs carries one read from a worker to the panel; the data beside lResult
// counts only when lResult is 0.
struct SystemPowerAnswer {
    LONG lResult = 0;
    CPowerMonitorData data;
};
struct SystemStateAnswer {
    LONG lResult = 0;
    LONG lState = 0;
};
struct SystemRamAnswer {
    LONG lResult = 0;
    CRAMDriveData ram;
};

// Reads the 4-byte counter number word of a raw block: word 4 is bytes 16 to 19. Copying with
// memcpy avoids the alignment and aliasing trouble of casting the byte pointer. No bound is
// checked, so the caller must keep 4 * word + 4 within the block.
LONG CounterAt(const BYTE* block, int word) {
    LONG value = 0;
    std::memcpy(&value, block + 4 * word, sizeof(value));
    return value;
}

}  // namespace

CSystemStatusPnl::CSystemStatusPnl(QWidget* parent)
    : CBaseMenuPnl(parent), m_SystemErrorLog("hostwatchd.exe", "CSystemStatusPnl") {
    m_errorLog.SetClassName("CSystemStatusPnl");
    setObjectName("CSystemStatusPnl");
}

CSystemStatusPnl::~CSystemStatusPnl() {
    // Called while the members and overrides of this class still exist; from the base destructor,
    // virtual calls would no longer reach them.
    DestroyWindow();
}

BOOL CSystemStatusPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                              QWidget* parentWindow) {
    // Both lists come before the base Create, since OnInitPanel takes the item icons with
    // GetPrimaryIcon.
    LoadPrimaryIcons(6, gui::IDB_SYSTEM_ITEMS, 32, RGB(0, 0, 0));
    LoadSecondaryIcons(6, gui::IDB_STATUS_MARKS, 16, RGB(0, 0, 0));
    // A handle of its own: it reads the driver's counters through it.
    m_SystemErrorLog.Open();
    return CBaseMenuPnl::Create(x, y, cx, cy, gui::IDD_SYSTEM_STATUS, pParent, icon, title, parentWindow);
}

void CSystemStatusPnl::OnInitPanel() {
    LoadIconList(m_hNavigationIcons, 5, gui::IDB_SYSTEM_NAVIGATION, 16, RGB(0, 255, 0));
    // Each screen takes its navigation icon and destroys it. Nothing is asked here: the screens
    // ask their components when they are shown.
    auto take = [this](int index) {
        // Empties the slot as the handle is given away; otherwise DestroyIcons would destroy an
        // icon that now belongs to a child screen.
        HICON icon = m_hNavigationIcons[index];
        m_hNavigationIcons[index] = nullptr;
        return icon;
    };
    const int w = gui::kScreenWidth, h = gui::kContentHeight;
    m_DeviceStatusPnl.Create(0, 0, w, h, this, take(kNavDevice), "Device Status");
    m_ErrorLogPnl.Create(0, 0, w, h, this, take(kNavErrorLog), "Error Log");
    m_PowerStatusPnl.Create(0, 0, w, h, this, take(kNavPower), "Power Status");
    m_CommunicationStatusPnl.Create(0, 0, w, h, this, take(kNavConnections), "Real-Time Connections");
    m_ModemStatusPnl.Create(0, 0, w, h, this, take(kNavModem), "Modem Status");

    // The items are added in menu order, which is not the order of the icon list (0, 4, 3, 1, 2).
    // A pointer is kept for the items whose line changes later; the modem item has a fixed text
    // and needs none.
    m_pDeviceStatusItem = AddItem(GetPrimaryIcon(0), nullptr, "Device Status", "", &m_DeviceStatusPnl, "Select Menu");
    m_pRealTimeConnectionsItem = AddItem(GetPrimaryIcon(4), nullptr, "Real-Time Connections", "",
                                         &m_CommunicationStatusPnl, "Select Menu");
    AddItem(GetPrimaryIcon(3), nullptr, "Modem Status", "View Modem Status", &m_ModemStatusPnl, "Select Menu");
    m_pErrorLogItem = AddItem(GetPrimaryIcon(1), nullptr, "Error Log", "", &m_ErrorLogPnl, "Select Menu");
    m_pPowerStatusItem =
        AddItem(GetPrimaryIcon(2), nullptr, "Power Status", "Low Battery", &m_PowerStatusPnl, "Select Menu");
    SelectItem(0);
}

// Frees only what is still in the array. OnInitPanel hands out all five handles, so after it the
// slots are null; the loop matters for handles that were loaded but not taken.
void CSystemStatusPnl::DestroyIcons() {
    for (HICON& icon : m_hNavigationIcons) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    CBaseMenuPnl::DestroyIcons();
}

BOOL CSystemStatusPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBaseMenuPnl::Activate(bShow, pParent);
    if (bShow) {
        UpdateErrorLogStatus();
        UpdatePowerStatus();
        UpdateCommunicationStatus();
        UpdateMemoryStatus();
        // Applies the selection again on each showing: an index of 3 stays 3, and a negative one,
        // meaning no selection, becomes 0.
        SelectItem(GetSelectedIndex() < 0 ? 0 : GetSelectedIndex());
    }
    return result;
}

void CSystemStatusPnl::ShowLine(CMenuItemPnl* item, const StatusLine& status, BOOL bIcon) {
    // An update can arrive before OnInitPanel has made the items; it is then dropped, and the next
    // showing reads again.
    if (item == nullptr) return;
    item->SetSubText(status.line, FALSE);
    // kNoSystemIcon removes the icon, while bIcon FALSE leaves the present one untouched.
    if (bIcon) item->SetSubIcon(status.icon == kNoSystemIcon ? nullptr : GetSecondaryIcon(status.icon), FALSE);
    item->RedrawNow();
}

void CSystemStatusPnl::UpdateErrorLogStatus() {
    // Zeroed so that a failed read yields counts of 0 and not stray memory. bRead is passed on as
    // well, which lets the line tell a failure from an empty log.
    BYTE block[ERRORLOG_PROPERTIES_SIZE] = {};
    const BOOL bRead = m_SystemErrorLog.GetProperties(block);
    // Turns the BOOL into the convention of the other reads, where 0 is success.
    if (m_errorLogFailures.Report(bRead ? 0 : -1))
        m_SystemErrorLog.LogError("UpdateErrorLogStatus()", "COM call", "Failed to get errorlog status");
    // Counts by level: 1 warning, 2 info, 4 error (deep errors and debug lines do not count).
    ShowLine(m_pErrorLogItem, ErrorLogCountsLine(bRead, CounterAt(block, ERRORLOG_LEVEL_ERROR),
                                                 CounterAt(block, ERRORLOG_LEVEL_WARNING),
                                                 CounterAt(block, ERRORLOG_LEVEL_INFO)));
}

void CSystemStatusPnl::UpdatePowerStatus() {
    if (m_pPowerStatusItem != nullptr) {
        m_pPowerStatusItem->SetName("m_pPowerStatusItem");
        m_pPowerStatusItem->SetDiagnosticFlag(1);
    }
    if (m_pSystemManager == nullptr || CallWorkers() == nullptr) return;
    // The job fills only the answer; logging and display wait for the second lambda, which holds
    // the panel.
    PostCall<CSystemManagerClient, SystemPowerAnswer>(
        CallWorkers()->m_system, "system.power",
        [](CReconnectingCall<CSystemManagerClient>* calls, SystemPowerAnswer& answer) {
            answer.lResult =
                CallOrUnavailable(calls, [&](CSystemManagerClient& c) { return c.GetPowerMonitorData(&answer.data); });
        },
        [this](SystemPowerAnswer& answer) {
            if (m_powerFailures.Report(answer.lResult))
                m_SystemErrorLog.LogError("UpdatePowerStatus()", "COM call", "Failed to get power monitor data");
            ShowLine(m_pPowerStatusItem, InputVoltageLine(answer.lResult == 0 ? &answer.data : nullptr));
        });
}

void CSystemStatusPnl::UpdateCommunicationStatus() {
    auto show = [this](SystemStateAnswer& answer) {
        if (m_communicationFailures.Report(answer.lResult))
            m_SystemErrorLog.LogError("UpdateCommunicationStatus()", "COM call", "Failed to get communicaion status");
        StatusLine line;
        // Success is passed separately because lState is also 0 when nothing was read, so the
        // state alone could not show a failure.
        line.line = CommunicationStateText(answer.lResult == 0, answer.lState);
        // Only the text is set here: status.icon was never chosen, and FALSE keeps it from being
        // used.
        ShowLine(m_pRealTimeConnectionsItem, line, FALSE);
    };
    if (m_pCommunicationServer == nullptr || CallWorkers() == nullptr) {
        SystemStateAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    PostCall<CCommunicationServerClient, SystemStateAnswer>(
        CallWorkers()->m_communication, "system.communication",
        [](CReconnectingCall<CCommunicationServerClient>* calls, SystemStateAnswer& answer) {
            answer.lResult =
                CallOrUnavailable(calls, [&](CCommunicationServerClient& c) { return c.GetStatus(&answer.lState); });
        },
        show);
}

void CSystemStatusPnl::UpdateMemoryStatus() {
    auto show = [this](SystemRamAnswer& answer) {
        // A failed read reaches the text function as a null pointer. Unlike the other reads, this
        // one writes no log entry and shows the failure only in the line.
        ShowLine(m_pDeviceStatusItem, MemoryStatusLine(answer.lResult == 0 ? &answer.ram : nullptr));
    };
    if (m_pSystemManager == nullptr || CallWorkers() == nullptr) {
        SystemRamAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    PostCall<CSystemManagerClient, SystemRamAnswer>(
        CallWorkers()->m_system, "system.memory",
        [](CReconnectingCall<CSystemManagerClient>* calls, SystemRamAnswer& answer) {
            answer.lResult = CallOrUnavailable(calls, [&](CSystemManagerClient& c) { return c.GetRAMStatus(&answer.ram); });
        },
        show);
}

// Each of the four handlers refreshes a single line and ignores the message parameters, so one
// notification never causes the other components to be asked.
LRESULT CSystemStatusPnl::OnComStatusChanged(WPARAM, LPARAM) {
    UpdateCommunicationStatus();
    return 0;
}

LRESULT CSystemStatusPnl::OnPowerStatusChanged(WPARAM, LPARAM) {
    UpdatePowerStatus();
    return 0;
}

// This refresh runs to its end inside the handler, as the counts are read without a worker.
LRESULT CSystemStatusPnl::OnErrorLogStatusChanged(WPARAM, LPARAM) {
    UpdateErrorLogStatus();
    return 0;
}

LRESULT CSystemStatusPnl::OnMemoryStatusChanged(WPARAM, LPARAM) {
    UpdateMemoryStatus();
    return 0;
}
