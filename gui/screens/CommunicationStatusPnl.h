// The real-time connections screen: what the communication server reports, as a tabbed status
// screen. Tab "Connections" lists every channel with its state, one tab per channel shows its
// traffic counters, the last tab "FTP" the file-transfer counters; the subtitle carries the
// server's overall state.
//
// Every read runs on the communication server's call worker. The channel tabs follow the server's
// list: they are built when the screen is shown and rebuilt whenever a fetched list differs, the
// current tab kept by its name. An answer is shown only while the tab it was asked for is still
// the one filled; a tab without a channel asks nothing.
#pragma once

#include <vector>

#include "gui/screens/TabbedStatusPnl.h"

class CConnectionStatus;
class CChannelStatistics;
class CFTPStatistics;

namespace gui {
constexpr UINT IDD_COMMUNICATION_STATUS = 176;
}  // namespace gui

class CCommunicationStatusPnl : public CTabbedStatusPnl {
public:
    explicit CCommunicationStatusPnl(QWidget* parent = nullptr);
    ~CCommunicationStatusPnl() override;

    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    LRESULT OnComStatusChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnConnectionStatusChanged(WPARAM wParam, LPARAM lParam) override;

    void UpdateCommunicationStatus();
    // The channel index of a tab, -1 for "Connections", "FTP" and tabs outside the list.
    LONG ChannelOfTab(int tab) const;

protected:
    void OnInitPanel() override;
    void OnFillTab(int tab) override;

private:
    BOOL IsFtpTab(int tab) const { return tab > 0 && tab == m_tabs.GetItemCount() - 1; }
    // Fetches the connection list: it rebuilds the tabs when it changed and fills "Connections"
    // when that is the tab shown.
    void UpdateConnectionValues();
    void UpdateChannelValues(LONG channel);
    void UpdateFTPValues();
    // Makes the tabs follow the list; TRUE when they changed.
    BOOL FollowConnections(const CConnectionStatus& connections);
    void ShowConnections(const CConnectionStatus& connections);
    void ShowChannel(CChannelStatistics& statistics);
    void ShowFtp(CFTPStatistics& statistics);

    // Channel index of each tab from 1 on (index 0 for tab 1).
    std::vector<LONG> m_tabChannels;
    // Counts the fills: an answer for an earlier fill is not shown.
    UINT m_fill = 0;
    CFailureOnce m_statusFailures;
    CFailureOnce m_connectionFailures;
    CFailureOnce m_channelFailures;
    CFailureOnce m_ftpFailures;
};
