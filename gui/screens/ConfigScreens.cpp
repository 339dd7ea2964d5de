/*
 * Turns fetched XML configuration into three read-only screens, opened one from another. The
 * configuration menu passes a category position to the node list, which fetches the document,
 * keeps the nodes that have something to show there and, on Enter, hands the chosen node's ID,
 * category and icon to the node screen. That screen fetches the document again, finds the node by
 * ID and fills its rows tab by tab. The free functions hold the display rules and touch no panel.
 * SetCategory and SetNode must come before the matching Activate, which starts the fetch.
 */
#include "gui/screens/ConfigScreens.h"

#include <iterator>

#include "clients/ConfigManagerClient.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/Resources.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlProperty.h"

namespace {

// The comma expression registers the template for its effect and yields true, so registration
// happens while statics are initialized and not in Create.
const bool g_nodeConfigTemplate = (gui::RegisterTabbedStatusTemplate(gui::IDD_NODE_CONFIG), true);

// Icons of sensor nodes (the sensor kinds list) by node type; any other type gives 1.
constexpr std::pair<LONG, int> kSensorIcons[] = {
    {1000, 0},  {1010, 3},  {1020, 4},  {1030, 5},  {1040, 6},  {1050, 8},  {1060, 9},  {1070, 2},
    {1080, 7},  {2000, 12}, {2010, 22}, {2020, 19}, {2030, 21}, {2040, 16}, {2050, 10}, {2060, 11},
    {2070, 13}, {2080, 14}, {2090, 20}, {2100, 17}, {2110, 18}, {2999, 18},
};
// Icons of the logger's own nodes by node type; any other type gives 7.
constexpr std::pair<LONG, int> kNodeIcons[] = {
    {200, 1}, {210, 5}, {220, 2}, {221, 2}, {222, 3}, {223, 4}, {224, 3}, {225, 3}, {226, 4}, {227, 3}, {228, 6},
};

// The first match wins and the table needs no sorting. Type 2020 in kSensorIcons gives 19; type
// 3000 is not listed and gives the fallback.
template <size_t N>
int IconOfType(const std::pair<LONG, int> (&table)[N], LONG type, int otherwise) {
    for (const auto& [t, icon] : table)
        if (t == type) return icon;
    return otherwise;
}

// The menu items and their category positions: item 0 the deployment settings (3), 1 the system
// configuration (2), 2 the user maintenance (1). Factory maintenance (0) is not offered.
struct CategoryItem {
    const char* text;
    int icon;
};
// The order is tied to OnKeyPadEnter, which takes 3 minus the row as the category position. Moving
// or inserting an item without changing that formula opens the wrong category.
constexpr CategoryItem kCategoryItems[] = {{"Deployment Settings", 0}, {"SystemConfiguration", 1}, {"User Maintenance", 2}};
constexpr int kCategoryCount = 4;

// Navigation text and third-list icon of a category position.
struct CategoryNavigation {
    int position;
    const char* text;
    int icon;
};
constexpr CategoryNavigation kCategoryNavigation[] = {
    {1, "User Maintenance", 2}, {2, "System Configuration", 1}, {3, "Deployment Settings", 0}};

// The values a screen must not show in plain text.
BOOL IsSecret(const CString& descr) {
    // A match anywhere in the description counts, so "Product Code" is masked just like "Access
    // Code".
    return descr.Find("Password") >= 0 || descr.Find("Code") >= 0 ? TRUE : FALSE;
}

// Runs on the worker and writes only into the answer, so no panel member is touched there. The
// empty document made by ConfigAnswer is filled in place; check lResult before using it.
void ReadConfig(CReconnectingCall<CConfigManagerClient>* calls, ConfigAnswer& answer) {
    answer.lResult = CallOrUnavailable(calls, [&](CConfigManagerClient& c) { return c.GetConfigObject(answer.config.get()); });
}

// Covers a node that was not found, position -1 for no category chosen, and a position past the
// node's last category. A non-null result also proves that node was non-null, and callers rely on
// that.
CXmlConfigCategory* CategoryAt(const CXmlNodeConfig* node, int position) {
    if (node == nullptr || position < 0 || position >= node->GetChildCount()) return nullptr;
    return node->GetConfigCategory(position);
}

}  // namespace

// Sensors are decided by type alone. For other nodes one product name takes icon 0 before the type
// is looked at; after that type 222 gives 3 and an unlisted type gives 7. The highest indexes are
// 22 for sensors and 7 for the rest, within the 24 and 10 icons the node list loads.
NodeIcon NodeConfigIcon(BOOL bIsSensor, LONG nodeTypeID, const CString& prodName) {
    if (bIsSensor) return NodeIcon{TRUE, IconOfType(kSensorIcons, nodeTypeID, 1)};
    if (prodName == "KELPSTREAM") return NodeIcon{FALSE, 0};
    return NodeIcon{FALSE, IconOfType(kNodeIcons, nodeTypeID, 7)};
}

// Used for both the tabs and the node list, so they judge a property category alike. A category
// without properties gives FALSE.
BOOL HasShownProperty(const CXmlPropertyCategory& category) {
    for (int i = 0; i < category.GetChildCount(); ++i) {
        const CXmlProperty* property = category.GetProperty(i);
        if (property != nullptr && !property->GetStandAlone()) return TRUE;
    }
    return FALSE;
}

// The tabs keep raw pointers into the document, so it has to outlive them. A multi-instance
// category described as "Channel" with two instances gives "Channel(0)" and "Channel(1)"; with no
// instances it gives no tab.
std::vector<NodeConfigTab> NodeConfigTabs(const CXmlConfigCategory& category) {
    std::vector<NodeConfigTab> tabs;
    for (int i = 0; i < category.GetChildCount(); ++i) {
        const CXmlPropertyCategory* pc = category.GetPropertyCategory(i);
        if (pc == nullptr || !HasShownProperty(*pc)) continue;
        if (pc->IsMultiInstance()) {
            for (int k = 0; k < pc->GetInstanceCount(); ++k) {
                CString name;
                name.Format("%s(%d)", pc->GetDescr().GetString(), k);
                tabs.push_back(NodeConfigTab{pc, k, name});
            }
        } else {
            tabs.push_back(NodeConfigTab{pc, 0, pc->GetDescr()});
        }
    }
    return tabs;
}

std::vector<std::pair<CString, CString>> NodeConfigRows(const NodeConfigTab& tab) {
    std::vector<std::pair<CString, CString>> rows;
    if (tab.category == nullptr) return rows;
    const int instance = tab.category->IsMultiInstance() ? tab.instance : 0;
    for (int i = 0; i < tab.category->GetChildCount(); ++i) {
        const CXmlProperty* property = tab.category->GetProperty(i);
        if (property == nullptr || property->GetStandAlone()) continue;
        CString name = property->GetDescr();
        // Format reads the description from the property again because name is the string being
        // written. "Voltage" with unit "V" becomes "Voltage (V)".
        if (!property->GetUnit().IsEmpty()) name.Format("%s (%s)", property->GetDescr().GetString(), property->GetUnit().GetString());
        CString value = property->GetValueText(instance, TRUE);
        // Masking comes before the type check, so a secret boolean shows "***" and not "Yes" or
        // "No". For other booleans any text but "true", an empty one included, counts as "No".
        if (IsSecret(property->GetDescr()))
            value = "***";
        else if (property->GetType() == VT_BOOL)
            value = property->GetValueText(instance, FALSE) == "true" ? "Yes" : "No";
        rows.emplace_back(name, value);
    }
    return rows;
}

// The entries hold no pointers into the document, so the worker can build them and the list can
// keep them without keeping the document.
std::vector<NodeMenuEntry> NodeMenuEntries(const CXmlConfig& config, int categoryPosition) {
    std::vector<NodeMenuEntry> entries;
    for (int n = 0; n < config.GetChildCount(); ++n) {
        const CXmlNodeConfig* node = config.GetNodeConfigAt(n);
        const CXmlConfigCategory* category = CategoryAt(node, categoryPosition);
        if (category == nullptr) continue;
        BOOL bShown = FALSE;
        for (int i = 0; i < category->GetChildCount() && !bShown; ++i) {
            const CXmlPropertyCategory* pc = category->GetPropertyCategory(i);
            bShown = pc != nullptr && HasShownProperty(*pc);
        }
        if (!bShown) continue;
        NodeMenuEntry entry;
        // The position in the document, not in the list: if the middle one of three nodes is
        // skipped, the entries carry 0 and 2.
        entry.nodeIndex = n;
        entry.nodeID = node->GetNodeID();
        entry.descr = node->GetDescr();
        entry.statusLine.Format("Product no. %s, Serial no. %s", node->GetProdNo().GetString(),
                                node->GetSerialNo().GetString());
        entry.icon = NodeConfigIcon(node->IsSensor(), node->GetNodeTypeID(), node->GetProdName());
        entries.push_back(entry);
    }
    return entries;
}

// Defined here, where CXmlConfig is complete, because unique_ptr needs that to delete the
// document. With its declared destructor the struct has neither copy nor move, so answers are
// passed by reference.
ConfigAnswer::ConfigAnswer() : config(std::make_unique<CXmlConfig>()) {}
ConfigAnswer::~ConfigAnswer() = default;

// ---- the node configuration screen ----

CNodeConfigPnl::CNodeConfigPnl(QWidget* parent)
    // Columns "Property" 170 pixels and "Value" the rest, set after each fill; a touched tab fills
    // its rows.
    : CTabbedStatusPnl(Options{"Property", "Value", 170, 0, TRUE, TRUE}, parent) {
    m_errorLog.SetClassName("CNodeConfigPnl");
    setObjectName("CNodeConfigPnl");
}

CNodeConfigPnl::~CNodeConfigPnl() {
    // Called at this level because virtual calls made from a base destructor would no longer reach
    // this class's overrides, such as DestroyIcons.
    DestroyWindow();
}

BOOL CNodeConfigPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                            QWidget* parentWindow) {
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_NODE_CONFIG, pParent, icon, title, parentWindow);
}

void CNodeConfigPnl::OnInitPanel() {
    CTabbedStatusPnl::OnInitPanel();
    m_list.SetColumnWidth(0, 170);
}

// The navigation icon and the node icon are both lent by the node list. They are let go before the
// base call, so that it finds no borrowed handle.
void CNodeConfigPnl::DestroyIcons() {
    m_hIcon = nullptr;  // the node list's
    m_icon.SetIcon(nullptr, FALSE);
    CTabbedStatusPnl::DestroyIcons();
}

// Apart from the icon this only stores the choice; tabs and rows follow when LoadConfig runs.
// ShowNode finds the node by nodeID, not by nodeIndex.
void CNodeConfigPnl::SetNode(int nodeIndex, const CString& nodeID, int categoryPosition, HICON icon) {
    m_nodeIndex = nodeIndex;
    m_nodeID = nodeID;
    m_categoryPosition = categoryPosition;
    m_icon.SetIcon(icon);
}

BOOL CNodeConfigPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CTabbedStatusPnl::Activate(bShow, pParent);
    if (bShow) LoadConfig();
    return result;
}

LRESULT CNodeConfigPnl::OnConfigChanged(WPARAM, LPARAM) {
    LoadConfig();
    return 0;
}

void CNodeConfigPnl::LoadConfig() {
    // Nothing of the node shown before stays while the new document comes.
    m_tabs.DeleteAllItems();
    // These entries point into m_config, so they go before an answer replaces that document. Until
    // then OnFillTab finds no entry and adds nothing.
    m_shownTabs.clear();
    m_list.DeleteAllItems();
    m_titleText.SetText("");
    m_subtitleText.SetText("");
    auto show = [this](ConfigAnswer& answer) {
        // Successes are reported too, so m_fetchFailures sees both outcomes when it decides about
        // logging. After a failure the screen stays as empty as LoadConfig left it.
        if (m_fetchFailures.Report(answer.lResult))
            m_errorLog.LogError("LoadConfig()", "COM call", "Failed to get config");
        if (answer.lResult != 0) return;
        ShowNode(std::move(answer.config));
    };
    if (m_pConfigManager == nullptr || CallWorkers() == nullptr) return;
    PostCall<CConfigManagerClient, ConfigAnswer>(CallWorkers()->m_config, "nodeconfig.config", ReadConfig, show);
}

void CNodeConfigPnl::ShowNode(std::unique_ptr<CXmlConfig> config) {
    // Taken over first, because the pointers below lead into this document and OnFillTab still
    // reads through the tabs' pointers after this method has returned.
    m_config = std::move(config);
    // By ID: another node at the old index is never shown under this node's title.
    const CXmlNodeConfig* node = m_config->GetNodeConfig(m_nodeID);
    const CXmlConfigCategory* category = CategoryAt(node, m_categoryPosition);
    if (category == nullptr) return;
    CString subtitle;
    subtitle.Format("Product no. %s, Serial no. %s", node->GetProdNo().GetString(), node->GetSerialNo().GetString());
    m_subtitleText.SetText(subtitle);
    m_titleText.SetText(node->GetDescr());
    // A tab's index in m_tabs is also its index in m_shownTabs, so both are filled in the same
    // order. SelectTab comes last, when the first fill can find its data.
    m_shownTabs = NodeConfigTabs(*category);
    for (const NodeConfigTab& tab : m_shownTabs) m_tabs.InsertItem(-1, tab.name);
    SelectTab(0);
}

void CNodeConfigPnl::OnFillTab(int tab) {
    if (tab < 0 || tab >= static_cast<int>(m_shownTabs.size())) return;
    for (const auto& [name, value] : NodeConfigRows(m_shownTabs[static_cast<size_t>(tab)])) AddRow(name, value);
    if (m_list.GetItemCount() > 0) {
        m_list.SetItemSelected(0, TRUE);
        m_list.EnsureVisible(0);
        m_list.SetSelectionMark(0);
    }
}

// ---- the node list ----

CNodeConfigMenuPnl::CNodeConfigMenuPnl(QWidget* parent) : CBaseMenuPnl(parent) {
    m_errorLog.SetClassName("CNodeConfigMenuPnl");
    setObjectName("CNodeConfigMenuPnl");
}

CNodeConfigMenuPnl::~CNodeConfigMenuPnl() {
    DestroyWindow();
}

BOOL CNodeConfigMenuPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                                QWidget* parentWindow) {
    return CBaseMenuPnl::Create(x, y, cx, cy, gui::IDD_NODE_CONFIG_MENU, pParent, icon, title, parentWindow);
}

void CNodeConfigMenuPnl::OnInitPanel() {
    // Each list is kept only when all its icons load.
    m_sensorIcons.assign(24, nullptr);
    // A cleared list has size 0, so the range checks in ShowEntries and OnKeyPadEnter give its
    // nodes a null icon instead of reading past the end.
    if (LoadIconList(m_sensorIcons.data(), 24, gui::IDB_SENSOR_KINDS, 32, RGB(0, 0, 0)) != 24) m_sensorIcons.clear();
    m_nodeIcons.assign(10, nullptr);
    if (LoadIconList(m_nodeIcons.data(), 10, gui::IDB_CONFIG_NODES, 32, RGB(0, 0, 0)) != 10) m_nodeIcons.clear();
    LoadIconList(m_hNavigationIcons, 4, gui::IDB_CONFIG_NAVIGATION, 16, RGB(0, 0, 0));
    m_NodeConfigPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, nullptr, "Node Config");
    m_title = "";
}

// m_hIcon repeats a handle from m_hNavigationIcons. Clearing it first keeps the base call from
// meeting a handle the loop has already destroyed.
void CNodeConfigMenuPnl::DestroyIcons() {
    m_hIcon = nullptr;  // one of the navigation icons below
    m_title = "";
    for (std::vector<HICON>* list : {&m_sensorIcons, &m_nodeIcons}) {
        for (HICON icon : *list) DestroyIcon(icon);
        list->clear();
    }
    for (HICON& icon : m_hNavigationIcons) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    CBaseMenuPnl::DestroyIcons();
}

BOOL CNodeConfigMenuPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    if (bShow) {
        LoadConfig();
        // Title and icon are set before the base call, so it already works with those of the
        // chosen category. The nodes themselves arrive later, through ShowEntries.
        for (const CategoryNavigation& n : kCategoryNavigation) {
            if (n.position != m_categoryPosition) continue;
            m_title = n.text;
            m_hIcon = m_hNavigationIcons[n.icon];
        }
    }
    const BOOL result = CBaseMenuPnl::Activate(bShow, pParent);
    if (bShow) SelectItem(GetSelectedIndex() < 0 ? 0 : GetSelectedIndex());
    return result;
}

// Empties the list at once, so that a new category does not show the old one's nodes during the
// fetch. OnConfigChanged skips this and keeps the old list until the answer comes.
void CNodeConfigMenuPnl::LoadConfig() {
    RemoveAllItems();
    m_entries.clear();
    LoadConfigInto(0, 0);
}

void CNodeConfigMenuPnl::LoadConfigInto(int select, int firstVisible) {
    // Copied here so that the worker does not read a member that SetCategory can change while the
    // fetch runs.
    const int position = m_categoryPosition;
    auto show = [this, select, firstVisible](std::pair<ConfigAnswer, std::vector<NodeMenuEntry>>& answer) {
        m_bLoading = FALSE;
        if (m_fetchFailures.Report(answer.first.lResult))
            m_errorLog.LogError("LoadConfig()", "COM call", "Failed to get config");
        if (answer.first.lResult != 0) {
            // No category until the configuration menu sets one again.
            m_categoryPosition = -1;
            return;
        }
        ShowEntries(answer.second, select, firstVisible);
    };
    if (m_pConfigManager == nullptr || CallWorkers() == nullptr) {
        m_categoryPosition = -1;
        return;
    }
    m_bLoading = PostCall<CConfigManagerClient, std::pair<ConfigAnswer, std::vector<NodeMenuEntry>>>(
        CallWorkers()->m_config, "nodemenu.config",
        [position](CReconnectingCall<CConfigManagerClient>* calls,
                   std::pair<ConfigAnswer, std::vector<NodeMenuEntry>>& answer) {
            ReadConfig(calls, answer.first);
            // The list is worked out here; the document goes with the worker's answer.
            if (answer.first.lResult == 0) answer.second = NodeMenuEntries(*answer.first.config, position);
        },
        show);
}

// Items and m_entries are rebuilt together in one order, because OnKeyPadEnter uses the selected
// row as index into m_entries. A selection past the new end falls back: row 4 of a list that
// shrank to 3 becomes row 0.
void CNodeConfigMenuPnl::ShowEntries(const std::vector<NodeMenuEntry>& entries, int select, int firstVisible) {
    RemoveAllItems();
    m_entries = entries;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const NodeMenuEntry& entry = m_entries[i];
        const std::vector<HICON>& icons = entry.icon.bSensorList ? m_sensorIcons : m_nodeIcons;
        HICON icon = entry.icon.index >= 0 && entry.icon.index < static_cast<int>(icons.size())
                         ? icons[static_cast<size_t>(entry.icon.index)]
                         : nullptr;
        CMenuItemPnl* item = AddItem(icon, nullptr, entry.descr, entry.statusLine, nullptr, "Select Menu");
        if (item != nullptr) item->SetUserValue(i);
    }
    SelectItem(select < GetItemCount() ? select : 0);
    SetFirstVisible(firstVisible);
}

BOOL CNodeConfigMenuPnl::OnKeyPadEnter(BOOL bDown) {
    const int selected = GetSelectedIndex();
    if (!bDown || selected < 0 || selected >= static_cast<int>(m_entries.size()))
        return CBaseMenuPnl::OnKeyPadEnter(bDown);
    const NodeMenuEntry& entry = m_entries[static_cast<size_t>(selected)];
    const std::vector<HICON>& icons = entry.icon.bSensorList ? m_sensorIcons : m_nodeIcons;
    HICON icon = entry.icon.index >= 0 && entry.icon.index < static_cast<int>(icons.size())
                     ? icons[static_cast<size_t>(entry.icon.index)]
                     : nullptr;
    // Navigation and node are set before Activate, which starts the fetch for the stored ID. The
    // icons are only lent; this panel destroys them in DestroyIcons.
    m_NodeConfigPnl.SetBorrowedNavigation(m_hIcon, m_title);
    m_NodeConfigPnl.SetNode(entry.nodeIndex, entry.nodeID, m_categoryPosition, icon);
    return m_NodeConfigPnl.Activate(TRUE, this);
}

LRESULT CNodeConfigMenuPnl::OnConfigChanged(WPARAM, LPARAM) {
    LoadConfigInto(GetSelectedIndex() < 0 ? 0 : GetSelectedIndex(), GetFirstVisible());
    return 0;
}

// ---- the configuration menu ----

CConfigurationMenuPnl::CConfigurationMenuPnl(QWidget* parent) : CBaseMenuPnl(parent) {
    m_errorLog.SetClassName("CConfigurationMenuPnl");
    setObjectName("CConfigurationMenuPnl");
}

CConfigurationMenuPnl::~CConfigurationMenuPnl() {
    DestroyWindow();
}

BOOL CConfigurationMenuPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon,
                                   const CString& title, QWidget* parentWindow) {
    // Loaded before the base Create, so that the handles exist when OnInitPanel gives them to the
    // items.
    LoadPrimaryIcons(kCategoryCount, gui::IDB_CONFIG_ITEMS, 32, RGB(0, 0, 0));
    return CBaseMenuPnl::Create(x, y, cx, cy, gui::IDD_CONFIGURATION_MENU, pParent, icon, title, parentWindow);
}

void CConfigurationMenuPnl::OnInitPanel() {
    m_NodeConfigMenuPnl.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, this, nullptr, "");
    for (const CategoryItem& item : kCategoryItems)
        AddItem(GetPrimaryIcon(item.icon), nullptr, item.text, "", nullptr, "Select Menu");
    SelectItem(0);
}

BOOL CConfigurationMenuPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBaseMenuPnl::Activate(bShow, pParent);
    if (bShow) SelectItem(GetSelectedIndex() < 0 ? 0 : GetSelectedIndex());
    return result;
}

BOOL CConfigurationMenuPnl::OnKeyPadEnter(BOOL bDown) {
    if (!bDown) return CBaseMenuPnl::OnKeyPadEnter(FALSE);
    const int selected = GetSelectedIndex();
    if (selected < 0 || selected >= static_cast<int>(std::size(kCategoryItems))) return TRUE;
    // Row 0 gives position 3, row 1 gives 2 and row 2 gives 1. It is set before Activate, which
    // fetches with it.
    m_NodeConfigMenuPnl.SetCategory(3 - selected);
    return m_NodeConfigMenuPnl.Activate(TRUE, this);
}
