// The read-only configuration screens: the configuration menu (three categories), the node list of
// the chosen category and the node configuration screen with a tab per property category (one per
// instance of a multi-instance one) and a (property, value) row per property whose stand-alone flag
// is off.
//
// The configuration is fetched and parsed on the configuration manager's call worker, at most once
// per showing or configuration change. The chosen node is kept by its ID across reloads, so a
// reload never shows another node's values under its title. A property whose description names a
// password or a code is shown as "***".
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "gui/screens/TabbedStatusPnl.h"
#include "gui/shell/ListPnl.h"

class CXmlConfig;
class CXmlConfigCategory;
class CXmlNodeConfig;
class CXmlPropertyCategory;

namespace gui {
constexpr UINT IDD_CONFIGURATION_MENU = 161;
constexpr UINT IDD_NODE_CONFIG_MENU = 170;
constexpr UINT IDD_NODE_CONFIG = 172;
}  // namespace gui

// ---- the rules, as the tests check them ----

// An icon of a node: in the sensor kinds list (bSensorList) or the logger's own nodes list.
struct NodeIcon {
    BOOL bSensorList = FALSE;
    int index = 0;
};
NodeIcon NodeConfigIcon(BOOL bIsSensor, LONG nodeTypeID, const CString& prodName);

// TRUE when the property category holds a property whose stand-alone flag is off.
BOOL HasShownProperty(const CXmlPropertyCategory& category);

struct NodeConfigTab {
    const CXmlPropertyCategory* category = nullptr;
    int instance = 0;
    CString name;
};
std::vector<NodeConfigTab> NodeConfigTabs(const CXmlConfigCategory& category);
std::vector<std::pair<CString, CString>> NodeConfigRows(const NodeConfigTab& tab);

// One item of the node list.
struct NodeMenuEntry {
    int nodeIndex = -1;
    CString nodeID;
    CString descr;
    CString statusLine;
    NodeIcon icon;
};
// The nodes with something to show in the config category at that position, in document order.
std::vector<NodeMenuEntry> NodeMenuEntries(const CXmlConfig& config, int categoryPosition);

// ---- the panels ----

// The configuration as a worker fetched it.
struct ConfigAnswer {
    ConfigAnswer();
    ~ConfigAnswer();
    LONG lResult = 0;
    std::unique_ptr<CXmlConfig> config;
};

class CNodeConfigPnl : public CTabbedStatusPnl {
public:
    explicit CNodeConfigPnl(QWidget* parent = nullptr);
    ~CNodeConfigPnl() override;

    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    LRESULT OnConfigChanged(WPARAM wParam, LPARAM lParam) override;

    // The node (its index and ID in the document), the category position and the icon (the
    // caller's), shown at once.
    void SetNode(int nodeIndex, const CString& nodeID, int categoryPosition, HICON icon);
    void LoadConfig();
    // The navigation icon (the opener's, never destroyed here) and text.
    void SetBorrowedNavigation(HICON icon, const CString& title) {
        m_hIcon = icon;
        m_title = title;
    }
    const CString& GetNodeID() const { return m_nodeID; }
    int GetTabCount() const { return static_cast<int>(m_shownTabs.size()); }

protected:
    void OnInitPanel() override;
    void OnFillTab(int tab) override;
    void DestroyIcons() override;

private:
    void ShowNode(std::unique_ptr<CXmlConfig> config);

    int m_nodeIndex = -1;
    CString m_nodeID;
    int m_categoryPosition = -1;
    std::unique_ptr<CXmlConfig> m_config;
    std::vector<NodeConfigTab> m_shownTabs;
    CFailureOnce m_fetchFailures;
};

class CNodeConfigMenuPnl : public CBaseMenuPnl {
public:
    explicit CNodeConfigMenuPnl(QWidget* parent = nullptr);
    ~CNodeConfigMenuPnl() override;

    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    BOOL OnKeyPadEnter(BOOL bDown) override;
    LRESULT OnConfigChanged(WPARAM wParam, LPARAM lParam) override;

    void SetCategory(int position) { m_categoryPosition = position; }
    int GetCategory() const { return m_categoryPosition; }
    void LoadConfig();
    CNodeConfigPnl& GetNodeConfig() { return m_NodeConfigPnl; }
    // FALSE while a fetch runs.
    BOOL IsLoaded() const { return !m_bLoading; }

protected:
    void OnInitPanel() override;
    void DestroyIcons() override;

private:
    // Fetches the configuration and lists its nodes, then selects and scrolls as given.
    void LoadConfigInto(int select, int firstVisible);
    void ShowEntries(const std::vector<NodeMenuEntry>& entries, int select, int firstVisible);

    CNodeConfigPnl m_NodeConfigPnl;
    int m_categoryPosition = -1;
    std::vector<HICON> m_sensorIcons;
    std::vector<HICON> m_nodeIcons;
    HICON m_hNavigationIcons[4] = {};
    std::vector<NodeMenuEntry> m_entries;
    BOOL m_bLoading = FALSE;
    CFailureOnce m_fetchFailures;
};

class CConfigurationMenuPnl : public CBaseMenuPnl {
public:
    explicit CConfigurationMenuPnl(QWidget* parent = nullptr);
    ~CConfigurationMenuPnl() override;

    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    BOOL OnKeyPadEnter(BOOL bDown) override;
    CNodeConfigMenuPnl& GetNodeMenu() { return m_NodeConfigMenuPnl; }

protected:
    void OnInitPanel() override;

private:
    CNodeConfigMenuPnl m_NodeConfigMenuPnl;
};
