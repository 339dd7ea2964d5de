/*
 * Shows the communication server's state, its connections and its channel and FTP counters on a
 * tabbed panel. Tab 0 lists the connections, the tabs after it stand for one channel each, and FTP
 * comes last. Filling a tab adds its rows and posts a call to the communication worker; the reply
 * then writes the values. List and counter requests carry the fill number m_fill, so that a late
 * reply can be told from a current one. The connection list also decides which tabs exist, so its
 * reply may cause the current tab to be filled again.
 */
#include "gui/screens/CommunicationStatusPnl.h"

#include <memory>

#include "clients/CommunicationServerClient.h"
#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/StatusTexts.h"
#include "gui/shell/Resources.h"

namespace {

// The variable exists for its initialiser: the comma expression runs the registration during
// static initialization, so the template ID is known by the time Create() passes it on.
const bool g_communicationTemplate = (gui::RegisterTabbedStatusTemplate(gui::IDD_COMMUNICATION_STATUS), true);

using Calls = CReconnectingCall<CCommunicationServerClient>;

// The rows of a channel tab: name, counter and whether it counts bytes ("%.03f kB") or items ("%d").
struct ChannelRow {
    const char* name;
    double (*value)(CChannelStatistics& s);
    BOOL bBytes;
};
// The lambda captures nothing and so converts to the plain function pointer in the row; the cast
// gives getters of different return types one signature.
#define KELP_CHANNEL_ROW(name, getter, bytes) \
    {name, [](CChannelStatistics& s) { return static_cast<double>(s.getter()); }, bytes}
// The position in this table is the row number in the list: OnFillTab() adds the names in this
// order and ShowChannel() writes the values by index, so a new entry needs no change elsewhere.
const ChannelRow kChannelRows[] = {
    KELP_CHANNEL_ROW("Received Bytes", GetReceivedBytes, TRUE),
    KELP_CHANNEL_ROW("Transmitted Bytes", GetTransmittedBytes, TRUE),
    KELP_CHANNEL_ROW("Compressed Bytes", GetCompressedBytes, TRUE),
    KELP_CHANNEL_ROW("Compressed Transmitted", GetCompressedTransmitted, TRUE),
    KELP_CHANNEL_ROW("Failed To Transmit Bytes", GetFailedToTransmitBytes, TRUE),
    KELP_CHANNEL_ROW("Transmit Dropped Bytes", GetTransmitDroppedBytes, TRUE),
    KELP_CHANNEL_ROW("Received Frames", GetReceivedFrames, FALSE),
    KELP_CHANNEL_ROW("Framing Errors", GetFramingErrors, FALSE),
    KELP_CHANNEL_ROW("Compressed Received", GetCompressedReceived, FALSE),
    KELP_CHANNEL_ROW("System Received", GetSystemReceived, FALSE),
    KELP_CHANNEL_ROW("XML Received", GetXmlReceived, FALSE),
    KELP_CHANNEL_ROW("FTP Received", GetFtpReceived, FALSE),
    KELP_CHANNEL_ROW("TestCalib Received", GetTestCalibReceived, FALSE),
    KELP_CHANNEL_ROW("Timesync Received", GetTimesyncReceived, FALSE),
    KELP_CHANNEL_ROW("Ping Received", GetPingReceived, FALSE),
    KELP_CHANNEL_ROW("Retrans Requests", GetRetransRequests, FALSE),
    KELP_CHANNEL_ROW("Retrans Transmitted", GetRetransTransmitted, FALSE),
    KELP_CHANNEL_ROW("Retrans Failures", GetRetransFailures, FALSE),
};
#undef KELP_CHANNEL_ROW

struct FtpRow {
    const char* name;
    double (*value)(CFTPStatistics& s);
    BOOL bBytes;
};
#define KELP_FTP_ROW(name, getter, bytes) \
    {name, [](CFTPStatistics& s) { return static_cast<double>(s.getter()); }, bytes}
const FtpRow kFtpRows[] = {
    KELP_FTP_ROW("Commands Received", GetCommandsReceived, FALSE),
    KELP_FTP_ROW("Files Received", GetFilesReceived, FALSE),
    KELP_FTP_ROW("Files Pending Receive", GetFilesPendingReceive, FALSE),
    KELP_FTP_ROW("Bytes Received", GetBytesReceived, TRUE),
    KELP_FTP_ROW("Receive Errors", GetReceiveErrors, FALSE),
    KELP_FTP_ROW("Files Transmitted", GetFilesTransmitted, FALSE),
    KELP_FTP_ROW("Files Pending Transmit", GetFilesPendingTransmit, FALSE),
    KELP_FTP_ROW("Bytes Transmitted", GetBytesTransmitted, TRUE),
    KELP_FTP_ROW("Transmit Errors", GetTransmitErrors, FALSE),
};
#undef KELP_FTP_ROW

// Byte counters become kilobytes with three decimals, 1536 giving "1.500 kB"; item counters lose
// the double they travelled in and print as whole numbers.
CString CounterText(double value, BOOL bBytes) {
    if (bBytes) return KilobytesOfBytesText(value);
    CString text;
    text.Format("%d", static_cast<int>(static_cast<LONG>(value)));
    return text;
}

struct StateAnswer {
    LONG lResult = 0;
    LONG lState = 0;
};
// Filled by the worker's call and handed to the reply. The list in it means something only when
// lResult is 0.
struct ConnectionsAnswer {
    LONG lResult = 0;
    CConnectionStatus connections;
};
struct ChannelAnswer {
    LONG lResult = 0;
    CChannelStatistics statistics;
};
struct FtpAnswer {
    LONG lResult = 0;
    CFTPStatistics statistics;
};

}  // namespace

CCommunicationStatusPnl::CCommunicationStatusPnl(QWidget* parent)
    : CTabbedStatusPnl(Options{"Name", "Value", 200, 0, TRUE, TRUE}, parent) {
    m_errorLog.SetClassName("CCommunicationStatusPnl");
    setObjectName("CCommunicationStatusPnl");
}

// Done here and not left to a base destructor, because virtual calls still reach this class and
// its members still exist while this body runs.
CCommunicationStatusPnl::~CCommunicationStatusPnl() {
    DestroyWindow();
}

BOOL CCommunicationStatusPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon,
                                     const CString& title, QWidget* parentWindow) {
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_COMMUNICATION_STATUS, pParent, icon, title, parentWindow);
}

void CCommunicationStatusPnl::OnInitPanel() {
    CTabbedStatusPnl::OnInitPanel();
    ShowPicture(gui::IDB_CONNECTIONS_PICTURE);
    m_titleText.SetText("Real-Time Connections");
    m_subtitleText.SetText("");
    // The channel tabs come with the first list the server reports (nothing is asked before the
    // screen is shown).
    SetTabNames({"Connections", "FTP"});
    // With no channels known, ChannelOfTab() gives -1 for every tab, which matches the two tabs
    // just set.
    m_tabChannels.clear();
}

BOOL CCommunicationStatusPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CTabbedStatusPnl::Activate(bShow, pParent);
    // Each showing starts on the connections list. The state in the subtitle needs its own
    // request, since filling a tab does not ask for it.
    if (bShow) {
        SelectTab(0);
        UpdateCommunicationStatus();
    }
    return result;
}

// Tab 0 is the connections list, so channel tabs are offset by one. With channels {0, 1, 2}, tab 2
// gives m_tabChannels[1] = 1, while tab 4, the FTP tab, is past the size of 3 and gives -1.
LONG CCommunicationStatusPnl::ChannelOfTab(int tab) const {
    if (tab < 1 || tab > static_cast<int>(m_tabChannels.size())) return -1;
    return m_tabChannels[tab - 1];
}

void CCommunicationStatusPnl::OnFillTab(int tab) {
    // Must come before the updates below, which capture the new number. If a channel was asked for
    // at fill 7 and the user moves to FTP, fill is 8 and the channel's reply no longer matches;
    // without this its counters would be written over the FTP rows.
    ++m_fill;
    if (tab == 0) {
        UpdateConnectionValues();
    } else if (IsFtpTab(tab)) {
        for (const FtpRow& row : kFtpRows) AddRow(row.name, "");
        UpdateFTPValues();
    } else {
        // The names go in with blank values first, so the tab is readable while the call is
        // outstanding and the reply has rows to write into.
        for (const ChannelRow& row : kChannelRows) AddRow(row.name, "");
        UpdateChannelValues(ChannelOfTab(tab));
    }
}

void CCommunicationStatusPnl::UpdateCommunicationStatus() {
    // Used both as the reply and directly when no call can be made, so the subtitle is set in
    // either case. It takes no fill number because the subtitle does not depend on the tab.
    auto show = [this](StateAnswer& answer) {
        if (m_statusFailures.Report(answer.lResult))
            m_errorLog.LogError("UpdateCommunicationStatus()", "COM call", "Failed to get communication status");
        m_subtitleText.SetText(CommunicationStateText(answer.lResult == 0, answer.lState));
    };
    if (m_pCommunicationServer == nullptr || CallWorkers() == nullptr) {
        StateAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    PostCall<CCommunicationServerClient, StateAnswer>(
        CallWorkers()->m_communication, "connections.state",
        [](Calls* calls, StateAnswer& answer) {
            answer.lResult =
                CallOrUnavailable(calls, [&](CCommunicationServerClient& c) { return c.GetStatus(&answer.lState); });
        },
        show);
}

void CCommunicationStatusPnl::UpdateConnectionValues() {
    if (m_pCommunicationServer == nullptr || CallWorkers() == nullptr) return;
    const UINT fill = m_fill;
    // The first lambda captures nothing of the panel and works on the answer alone; members are
    // touched only in the reply.
    PostCall<CCommunicationServerClient, ConnectionsAnswer>(
        CallWorkers()->m_communication, "connections.list",
        [](Calls* calls, ConnectionsAnswer& answer) {
            answer.lResult = CallOrUnavailable(
                calls, [&](CCommunicationServerClient& c) { return c.GetConnectionStatus(&answer.connections); });
        },
        [this, fill](ConnectionsAnswer& answer) {
            if (m_connectionFailures.Report(answer.lResult))
                m_errorLog.LogError("UpdateConnectionValues()", "COM call", "Failed to get connection status");
            // A failed call leaves the tabs and the rows as they were.
            if (answer.lResult != 0) return;
            const BOOL bChanged = FollowConnections(answer.connections);
            // An outdated reply is still drawn when it changed the tabs, as the list must agree
            // with them; otherwise it is dropped in favour of the newer request.
            if (GetCurrentTab() == 0 && (fill == m_fill || bChanged)) {
                ShowConnections(answer.connections);
            } else if (bChanged) {
                // The tabs changed under the list: fill the current one anew.
                FillList(GetCurrentTab());
            }
        });
}

BOOL CCommunicationStatusPnl::FollowConnections(const CConnectionStatus& connections) {
    std::vector<CString> names{"Connections"};
    std::vector<LONG> channels;
    for (int i = 0; i < connections.GetCount(); ++i) {
        const CConnectionStatusEntry* entry = connections.GetAt(i);
        // Skipped before either push, so that names and channels stay in step and tab n keeps
        // matching m_tabChannels[n - 1].
        if (entry == nullptr) continue;
        names.push_back(entry->GetName());
        channels.push_back(entry->GetChannel());
    }
    names.push_back("FTP");
    const BOOL bChanged = SetTabNames(names);
    const BOOL bChannelsChanged = channels != m_tabChannels;
    m_tabChannels = std::move(channels);
    // Evaluated after the new channels are stored. Equal names with other channel numbers matter
    // only on a channel tab, whose counters would otherwise belong to the old channel.
    return bChanged || (bChannelsChanged && ChannelOfTab(GetCurrentTab()) >= 0);
}

void CCommunicationStatusPnl::ShowConnections(const CConnectionStatus& connections) {
    // The number of connections can differ from one reply to the next, so the rows are rebuilt,
    // unlike the counter tabs, which overwrite values in place.
    m_list.DeleteAllItems();
    for (int i = 0; i < connections.GetCount(); ++i) {
        const CConnectionStatusEntry* entry = connections.GetAt(i);
        if (entry == nullptr) continue;
        AddRow(ConnectionNameText(entry->GetName(), entry->GetMaster()), ConnectionStateText(entry->GetState()));
    }
    SetColumnWidths();
}

void CCommunicationStatusPnl::UpdateChannelValues(LONG channel) {
    // A negative channel is ChannelOfTab()'s answer for a tab without one; the rows then keep
    // their blank values.
    if (channel < 0 || m_pCommunicationServer == nullptr || CallWorkers() == nullptr) return;
    const UINT fill = m_fill;
    PostCall<CCommunicationServerClient, ChannelAnswer>(
        CallWorkers()->m_communication, "connections.channel",
        [channel](Calls* calls, ChannelAnswer& answer) {
            answer.lResult = CallOrUnavailable(calls, [&](CCommunicationServerClient& c) {
                return c.GetChannelStatistics(channel, &answer.statistics);
            });
        },
        [this, fill](ChannelAnswer& answer) {
            if (m_channelFailures.Report(answer.lResult))
                m_errorLog.LogError("UpdateChannelValues()", "COM call", "Failed to get communication statistics");
            if (answer.lResult == 0 && fill == m_fill) ShowChannel(answer.statistics);
        });
}

void CCommunicationStatusPnl::ShowChannel(CChannelStatistics& statistics) {
    int row = 0;
    for (const ChannelRow& r : kChannelRows) {
        // Column 1 is the value column. The count check keeps writes within the rows the list
        // really has.
        if (row < m_list.GetItemCount()) m_list.SetItemText(row, 1, CounterText(r.value(statistics), r.bBytes));
        ++row;
    }
}

void CCommunicationStatusPnl::UpdateFTPValues() {
    if (m_pCommunicationServer == nullptr || CallWorkers() == nullptr) return;
    const UINT fill = m_fill;
    PostCall<CCommunicationServerClient, FtpAnswer>(
        CallWorkers()->m_communication, "connections.ftp",
        [](Calls* calls, FtpAnswer& answer) {
            answer.lResult = CallOrUnavailable(
                calls, [&](CCommunicationServerClient& c) { return c.GetFTPStatistics(&answer.statistics); });
        },
        [this, fill](FtpAnswer& answer) {
            if (m_ftpFailures.Report(answer.lResult))
                m_errorLog.LogError("UpdateFTPValues()", "COM call", "Failed to get FTP statistics");
            if (answer.lResult == 0 && fill == m_fill) ShowFtp(answer.statistics);
        });
}

void CCommunicationStatusPnl::ShowFtp(CFTPStatistics& statistics) {
    int row = 0;
    for (const FtpRow& r : kFtpRows) {
        if (row < m_list.GetItemCount()) m_list.SetItemText(row, 1, CounterText(r.value(statistics), r.bBytes));
        ++row;
    }
}

// The fill number stays as it is because the rows remain valid; replies already on their way may
// still write to them. Tab 0 refreshes just the subtitle, its list having its own message below.
LRESULT CCommunicationStatusPnl::OnComStatusChanged(WPARAM, LPARAM) {
    UpdateCommunicationStatus();
    const int tab = GetCurrentTab();
    if (IsFtpTab(tab))
        UpdateFTPValues();
    else if (tab > 0)
        UpdateChannelValues(ChannelOfTab(tab));
    return 0;
}

LRESULT CCommunicationStatusPnl::OnConnectionStatusChanged(WPARAM, LPARAM) {
    if (GetCurrentTab() == 0) {
        // Makes a list request still under way outdated, so that its older answer does not count
        // as the current one. On other tabs nothing is asked, and the list is requested when tab 0
        // is next filled.
        ++m_fill;
        UpdateConnectionValues();
    }
    return 0;
}
