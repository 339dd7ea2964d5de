/*
 * Shows the power monitor's readings as a list and keeps them current by polling while the panel
 * is active. One static table drives both ends: OnInitPanel adds one item per row, and
 * ShowPowerData later writes answer i to item i. Activate starts and stops the timer, and a tick
 * leads to UpdatePowerStatus, which posts a request to the call worker and passes a good answer
 * on. The flag m_bFetchOpen links these steps and has to be cleared on every way out of a request.
 */
#include "gui/screens/PowerStatusPnl.h"

#include "clients/SystemManagerClient.h"
#include "common/StorageObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/StatusTexts.h"
#include "gui/shell/Resources.h"

namespace {

// The ten lines: main text, item icon, status icon, channel and value format. The last line
// (channel -1) carries the number of samples and the share of active time.
struct PowerRow {
    const char* mainText;
    int itemIcon;
    int statusIcon;
    int channel;
    const char* format;
};
// The row order is the item order, so a row added or moved here moves its reading too. An itemIcon
// must stay below 6 and a statusIcon below 2, the counts loaded in Create; a statusIcon of -1
// gives the line no status image.
constexpr PowerRow kPowerRows[] = {
    {"Input Power Voltage(V)", 2, 0, CPowerMonitorData::InputPowerVoltage, "%0.1f"},
    {"Oxbel Voltage(V)", 3, 0, CPowerMonitorData::OxbelVoltage, "%0.1f"},
    {"Oxbel Current(mA)", 3, 1, CPowerMonitorData::OxbelCurrent, "%0.1f"},
    {"Sensor Voltage(V)", 4, 0, CPowerMonitorData::SensorVoltage, "%0.1f"},
    {"Sensor Current(mA)", 4, 1, CPowerMonitorData::SensorCurrent, "%0.1f"},
    {"COM2 Current(mA)", 1, 1, CPowerMonitorData::Com2Current, "%0.1f"},
    {"Mainboard Voltage(V)", 0, 0, CPowerMonitorData::MainboardVoltage, "%0.3f"},
    {"Mainboard Current(mA)", 0, 1, CPowerMonitorData::MainboardCurrent, "%0.1f"},
    {"CPU Core Voltage(V)", 0, 0, CPowerMonitorData::CpuCoreVoltage, "%0.3f"},
    {"Statistics", 5, -1, -1, nullptr},
};

struct PowerAnswer {
    LONG lResult = 0;
    CPowerMonitorData data;
};

}  // namespace

CPowerStatusPnl::CPowerStatusPnl(QWidget* parent) : CBaseMenuPnl(parent) {
    m_errorLog.SetClassName("CPowerStatusPnl");
    setObjectName("CPowerStatusPnl");
}

CPowerStatusPnl::~CPowerStatusPnl() {
    DestroyWindow();
}

BOOL CPowerStatusPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                             QWidget* parentWindow) {
    // OnInitPanel takes its pictures from these two lists, so they are loaded before the base
    // class builds the panel.
    LoadPrimaryIcons(6, gui::IDB_POWER_ITEMS, 32, RGB(0, 0, 0));
    LoadSecondaryIcons(2, gui::IDB_POWER_STATUS, 16, RGB(0, 0, 0));
    return CBaseMenuPnl::Create(x, y, cx, cy, gui::IDD_POWER_STATUS, pParent, icon, title, parentWindow);
}

void CPowerStatusPnl::OnInitPanel() {
    // The lines are no links: no target and no select text.
    for (const PowerRow& row : kPowerRows)
        AddItem(GetPrimaryIcon(row.itemIcon), row.statusIcon < 0 ? nullptr : GetSecondaryIcon(row.statusIcon),
                row.mainText, "", nullptr, "");
    SelectItem(0);
}

BOOL CPowerStatusPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBaseMenuPnl::Activate(bShow, pParent);
    if (bShow) {
        SetTimer(gui::kPowerStatusTimerId, gui::kPowerStatusPeriodMs);
        SelectItem(GetSelectedIndex() < 0 ? 0 : GetSelectedIndex());
        // Asks at once, because the first tick comes only after a full timer period.
        UpdatePowerStatus();
    } else {
        KillTimer(gui::kPowerStatusTimerId);
        // An answer still on its way is dropped; the next showing asks anew.
        NewCallGeneration();
        // Cleared by hand because the dropped answer no longer runs the callback that does it.
        // Left at TRUE, the flag would make UpdatePowerStatus return early after the next showing.
        m_bFetchOpen = FALSE;
    }
    return result;
}

void CPowerStatusPnl::OnTimer(UINT_PTR id) {
    if (id == gui::kPowerStatusTimerId && IsActive()) UpdatePowerStatus();
    CBaseMenuPnl::OnTimer(id);
}

void CPowerStatusPnl::UpdatePowerStatus() {
    if (m_pSystemManager == nullptr || CallWorkers() == nullptr) return;
    if (m_bFetchOpen) return;  // the tick is skipped: the previous request has not come back
    auto show = [this](PowerAnswer& answer) {
        // Cleared before the result is tested, so that a failed request does not stop the polling.
        m_bFetchOpen = FALSE;
        if (answer.lResult != 0) {
            // Logged once per failure (a run of failing ticks is one failure).
            if (m_fetchFailures.Report(answer.lResult))
                m_errorLog.LogError("UpdatePowerStatus()", "COM call", "Failed to get power monitor data");
            return;
        }
        m_fetchFailures.Report(0);
        ShowPowerData(answer.data);
    };
    // The flag takes PostCall's own result: when that is FALSE, the next tick is free to ask
    // again.
    m_bFetchOpen = PostCall<CSystemManagerClient, PowerAnswer>(
        CallWorkers()->m_system, "power.data",
        [](CReconnectingCall<CSystemManagerClient>* calls, PowerAnswer& answer) {
            answer.lResult =
                CallOrUnavailable(calls, [&](CSystemManagerClient& c) { return c.GetPowerMonitorData(&answer.data); });
        },
        show);
}

void CPowerStatusPnl::ShowPowerData(const CPowerMonitorData& data) {
    for (int i = 0; i < static_cast<int>(std::size(kPowerRows)); ++i) {
        CBaseListItemPnl* item = GetItem(i);
        if (item == nullptr) continue;
        const PowerRow& row = kPowerRows[i];
        CString line;
        // The negative channel must be caught here, before it could reach GetChannel as an index.
        if (row.channel < 0) {
            line = PowerStatisticsLine(data.GetSamples(), data.GetCoreActive());
        } else {
            const CPowerMonitorData::ChannelRecord r = data.GetChannel(row.channel);
            line = PowerChannelLine(row.format, r.last, r.minimum, r.maximum, r.average);
        }
        // Each second: only a line that changed is drawn again.
        if (line == item->GetSubText()) continue;
        item->SetSubText(line, FALSE);
        item->RedrawNow();
    }
}
