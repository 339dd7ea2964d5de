/*
 * Shows error-log entries on four tabs filtered by level, with three detail lines for the selected
 * row. Showing the panel asks the log driver for two paths and posts the file read to the file
 * worker; the completion takes over the entries, rebuilds the tab captions and selects a tab,
 * which fills the list. The enter key offers the logs on the SD card and loads the chosen one the
 * same way. List rows hold plain pointers to the entries, so the list is emptied before the
 * entries are dropped.
 */
#include "gui/screens/ErrorLogPnl.h"

#include <cstring>
#include <tuple>

#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/SelectListDlg.h"
#include "gui/shell/Resources.h"
#include "platform/files/files.h"

namespace {

// The lambda runs during static initialisation. The list ends at y 140, inside the tabs that end
// at 142, and the detail lines start at 144. The first three controls have no size because
// OnInitPanel hides them.
const bool g_errorLogTemplate = [] {
    // The tabs take the page above the three detail lines; the list sits in the tabs' page.
    CShellDialog::RegisterTemplate(gui::IDD_ERROR_LOG, {
                                                           {gui::IDC_TABBED_ICON, 0, 0, 0, 0, "Icon"},
                                                           {gui::IDC_TABBED_TITLE, 0, 0, 0, 0, "Title"},
                                                           {gui::IDC_TABBED_SUBTITLE, 0, 0, 0, 0, "Subtitle"},
                                                           {gui::IDC_TABBED_TABS, 2, 2, 316, 140, "Tabs"},
                                                           {gui::IDC_TABBED_LIST, 4, 24, 312, 116, "List"},
                                                           {gui::IDC_ERRORLOG_MODULE, 4, 144, 312, 16, "Module"},
                                                           {gui::IDC_ERRORLOG_METHOD, 4, 161, 312, 16, "Method"},
                                                           {gui::IDC_ERRORLOG_MESSAGE, 4, 178, 312, 16, "Message"},
                                                       });
    return true;
}();

constexpr int kSelectFileIcon = 7;
constexpr const char* kLogsPattern = "SD Card\\Logs\\*.txt";
constexpr const char* kChooserFolder = "SD Card\\Logs\\";

// The filter of each tab: every level, then error, warning and info.
constexpr LONG kTabLevels[] = {-1, ERRORLOG_LEVEL_ERROR, ERRORLOG_LEVEL_WARNING, ERRORLOG_LEVEL_INFO};

int ImageOfLevel(LONG level) {
    switch (level) {
    case 1: return 4;
    case 2: return 2;
    case 3: return 6;
    case 4: return 5;
    default: return 8;
    }
}

// The two paths of the driver's file block: the SD card's log at byte 20, its RAM copy at 120.
CString PathInBlock(const BYTE* block, size_t offset) {
    // Each field is 50 UTF-16 units, 100 bytes, so the one at 20 ends where the one at 120 begins.
    // The count stops at a zero or after 50 units, which keeps a field without a terminator within
    // its bounds.
    char16_t units[50] = {};
    std::memcpy(units, block + offset, sizeof(units));
    size_t n = 0;
    while (n < 50 && units[n] != 0) ++n;
    return CString::FromUtf16(units, n);
}

struct LoadAnswer {
    ErrorLogLoad sd;
    ErrorLogLoad ram;
    BOOL bTriedRam = FALSE;
};

}  // namespace

CErrorLogPnl::CErrorLogPnl(QWidget* parent)
    // Columns "Time" 80 pixels and "Value" the list's width less 100, set once.
    : CTabbedStatusPnl(Options{"Time", "Value", 80, 20, FALSE, TRUE}, parent), m_DriverLog("deckscreen", "CErrorLogPnl") {
    m_errorLog.SetClassName("CErrorLogPnl");
    setObjectName("CErrorLogPnl");
}

CErrorLogPnl::~CErrorLogPnl() {
    DestroyWindow();
}

BOOL CErrorLogPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                          QWidget* parentWindow) {
    // The icons are loaded before the panel is created because OnInitPanel hands them to the list.
    LoadIconList(m_hImages, 9, gui::IDB_STATUS_MARKS, 16, RGB(0, 0, 0));
    m_DriverLog.Open();
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_ERROR_LOG, pParent, icon, title, parentWindow);
}

void CErrorLogPnl::OnInitPanel() {
    CTabbedStatusPnl::OnInitPanel();
    for (CStaticBase* hidden : {static_cast<CStaticBase*>(&m_icon), static_cast<CStaticBase*>(&m_titleText),
                                static_cast<CStaticBase*>(&m_subtitleText)})
        hidden->hide();
    m_list.SetColumnWidth(0, 80);
    BuildTabs(0, 0, 0);
    for (auto [id, line, name] : {std::tuple<UINT, CStaticText*, const char*>{gui::IDC_ERRORLOG_MODULE, &m_moduleLine, "Module"},
                                  std::tuple<UINT, CStaticText*, const char*>{gui::IDC_ERRORLOG_METHOD, &m_methodLine, "Method"},
                                  std::tuple<UINT, CStaticText*, const char*>{gui::IDC_ERRORLOG_MESSAGE, &m_messageLine, "Message"}}) {
        SubclassDlgItem(id, line);
        line->SetName(name);
        line->SetFont(13, FALSE, FALSE, "Arial");
    }
    m_list.SetImageList(m_hImages, 9);
}

void CErrorLogPnl::DestroyIcons() {
    // The list lets go of the icons before they are destroyed, so that it is not left with dead
    // handles.
    m_list.SetImageList(nullptr, 0);
    for (HICON& icon : m_hImages) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    CTabbedStatusPnl::DestroyIcons();
}

BOOL CErrorLogPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CTabbedStatusPnl::Activate(bShow, pParent);
    if (bShow) {
        LoadCurrenSDLog();
        SetOkText(TRUE, "All Logs");
    } else {
        // A read still on the worker is not cancelled here; its completion checks m_bActive before
        // it touches the entries.
        m_bLoading = FALSE;
        DeleteEntries();
    }
    return result;
}

void CErrorLogPnl::DeleteEntries() {
    m_list.DeleteAllItems();
    m_entries.clear();
}

void CErrorLogPnl::BuildTabs(LONG lErrors, LONG lWarnings, LONG lInfos) {
    CString all, errors, warnings, infos;
    all.Format("All(%d)", static_cast<int>(lErrors + lWarnings + lInfos));
    errors.Format("Error(%d)", static_cast<int>(lErrors));
    warnings.Format("Warning(%d)", static_cast<int>(lWarnings));
    infos.Format("Info(%d)", static_cast<int>(lInfos));
    // The captions carry the counts, so a new load replaces the tabs: 2 errors, 3 warnings and 5
    // infos give All(10). Their order must match kTabLevels, which OnFillTab indexes by tab
    // number.
    m_tabs.DeleteAllItems();
    for (const CString& name : {all, errors, warnings, infos}) m_tabs.InsertItem(-1, name);
}

void CErrorLogPnl::OnFillTab(int tab) {
    if (tab < 0 || tab >= static_cast<int>(std::size(kTabLevels))) return;
    const LONG level = kTabLevels[tab];
    // Newest first: the file's last line on top.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        const CErrorLogLine& entry = **it;
        // A negative level belongs to the first tab, which takes every entry, including the
        // viewer's deep-error notes that no other tab shows.
        if (level >= 0 && entry.m_lLevel != level) continue;
        const int row = m_list.InsertItem(m_list.GetItemCount(), entry.m_time.GetTimeString(FALSE),
                                          ImageOfLevel(entry.m_lLevel));
        m_list.SetItemText(row, 1, entry.m_message);
        // The row borrows the entry: adding to m_entries leaves this address valid, clearing it
        // does not.
        m_list.SetItemData(row, reinterpret_cast<DWORD_PTR>(&entry));
    }
    // Blanks the lines left from the previous tab in case this one is empty.
    ShowDetails(-1);
    if (m_list.GetItemCount() > 0) {
        m_list.SetItemSelected(0, TRUE);
        m_list.EnsureVisible(0);
        m_list.SetSelectionMark(0);
        ShowDetails(0);
    }
}

const CErrorLogLine* CErrorLogPnl::GetRowEntry(int row) const {
    if (row < 0 || row >= m_list.GetItemCount()) return nullptr;
    return reinterpret_cast<const CErrorLogLine*>(m_list.GetItemData(row));
}

void CErrorLogPnl::ShowDetails(int row) {
    const CErrorLogLine* entry = GetRowEntry(row);
    if (entry == nullptr) {
        m_moduleLine.SetText("");
        m_methodLine.SetText("");
        m_messageLine.SetText("");
        return;
    }
    m_moduleLine.SetText("Module:   " + entry->m_module);
    m_methodLine.SetText("Method:   " + entry->m_method);
    m_messageLine.SetText("Message: " + entry->m_message);
}

BOOL CErrorLogPnl::OnKeyPadUp(BOOL bDown) {
    CTabbedStatusPnl::OnKeyPadUp(bDown);
    // The base class handles the key first, so the details are read for the row selected after it.
    if (bDown) ShowDetails(m_list.GetSelectedItem());
    return TRUE;
}

BOOL CErrorLogPnl::OnKeyPadDown(BOOL bDown) {
    CTabbedStatusPnl::OnKeyPadDown(bDown);
    if (bDown) ShowDetails(m_list.GetSelectedItem());
    return TRUE;
}

void CErrorLogPnl::ShowSingleNote(LONG level, const char* method, const CString& message, LONG lInfos) {
    DeleteEntries();
    m_entries.push_back(MakeViewerEntry(level, method, message));
    // Only infos can be counted here: a caller passes 1 with an info note and 0 with a deep-error
    // note, which has no tab of its own.
    BuildTabs(0, 0, lInfos);
    SelectTab(0);
}

void CErrorLogPnl::LoadCurrenSDLog() {
    BYTE block[ERRORLOG_STATISTICS_SIZE] = {};
    if (!m_DriverLog.GetStatistics(block)) {
        ShowSingleNote(ERRORLOG_LEVEL_DEEP_ERROR, "LoadCurrenSDLog()", "Failed to load get errorlog properties", 0);
        return;
    }
    const CString sdPath = PathInBlock(block, 20);
    const CString ramPath = PathInBlock(block, 120);
    DeleteEntries();
    // Remembered for the file chooser to preselect; the completion replaces it when the RAM copy
    // is tried.
    m_loadedPath = sdPath;
    if (CallWorkers() == nullptr) return;
    m_bLoading = TRUE;
    // Copied now and compared in the completion: an answer from another generation, or one for a
    // hidden panel, is dropped.
    const UINT generation = m_callGeneration;
    CallWorkers()->m_files.Post(GetSafeHwnd(), "errorlog.current", [this, generation, sdPath, ramPath]() -> CallCompletion {
        // The worker part uses only this object and the copied paths; the panel's members are
        // touched in the completion. The answer is held by a shared pointer because its entries
        // are move-only.
        auto answer = std::make_shared<LoadAnswer>();
        answer->sd = LoadErrorLogFile(sdPath);
        // An SD log that opens but holds no entries does not lead to the RAM copy.
        if (!answer->sd.bOpened) {
            answer->bTriedRam = TRUE;
            answer->ram = LoadErrorLogFile(ramPath);
        }
        return [this, generation, answer, ramPath]() {
            if (!m_bActive || generation != m_callGeneration) return;
            m_bLoading = FALSE;
            ErrorLogLoad& load = answer->bTriedRam ? answer->ram : answer->sd;
            m_entries = std::move(load.entries);
            if (answer->bTriedRam) {
                m_loadedPath = ramPath;
                // Pushed last to appear as the top row. Its level is not among the three counts,
                // so the captions still show only what the load counted.
                m_entries.push_back(MakeViewerEntry(ERRORLOG_LEVEL_DEEP_ERROR, "LoadCurrenSDLog()",
                                                    load.bOpened ? "Failed to load from SD Card, Using RAM file"
                                                                 : "Failed to load file, check SD Card"));
            }
            BuildTabs(load.lErrors, load.lWarnings, load.lInfos);
            SelectTab(0);
        };
    });
}

// TRUE means that the read was posted, not that it succeeded. A path refused by IsChoosableLogPath
// gives an unopened load and so ends in the same note as a missing file.
BOOL CErrorLogPnl::LoadErrorLog(const CString& path, int tabOnSuccess) {
    DeleteEntries();
    m_loadedPath = path;
    if (CallWorkers() == nullptr) return FALSE;
    m_bLoading = TRUE;
    const UINT generation = m_callGeneration;
    return CallWorkers()->m_files.Post(
        GetSafeHwnd(), "errorlog.chosen", [this, generation, path, tabOnSuccess]() -> CallCompletion {
            // Only the error logs of "SD Card\Logs" are loaded from the chooser.
            auto load = std::make_shared<ErrorLogLoad>(IsChoosableLogPath(path) ? LoadErrorLogFile(path)
                                                                                 : ErrorLogLoad());
            return [this, generation, load, tabOnSuccess]() {
                if (!m_bActive || generation != m_callGeneration) return;
                m_bLoading = FALSE;
                if (!load->bOpened) {
                    ShowSingleNote(ERRORLOG_LEVEL_DEEP_ERROR, "OnKeyPadEnter(BOOL)", "Failed to load file, check SD Card",
                                   0);
                    return;
                }
                m_entries = std::move(load->entries);
                BuildTabs(load->lErrors, load->lWarnings, load->lInfos);
                SelectTab(tabOnSuccess);
            };
        });
}

BOOL CErrorLogPnl::OnKeyPadEnter(BOOL bDown) {
    if (!bDown) return TRUE;
    CSelectLogFileDlg dialog(this);
    int found = 0;
    WIN32_FIND_DATA data = {};
    HANDLE find = FindFirstFile(kLogsPattern, &data);
    if (find != INVALID_HANDLE_VALUE && find != nullptr) {
        do {
            // Counts folders and other names too, to choose between two notes: a folder holding
            // only "Notes.txt" gives found 1 and no items, hence "No logs on SD Card".
            ++found;
            const CString name(data.cFileName);
            // Folders and the names "." and ".." are skipped; only the error logs are offered.
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
            if (name == "." || name == ".." || name.Left(9) != "Error Log") continue;
            dialog.AddItem(name, kChooserFolder + name, FALSE);
        } while (FindNextFile(find, &data));
        FindClose(find);
    }
    if (found == 0 || dialog.GetItemCount() == 0) {
        ShowSingleNote(ERRORLOG_LEVEL_INFO, "OnKeyPadEnter(BOOL)",
                       found == 0 ? "No files found, check SD Card" : "No logs on SD Card", 1);
        return TRUE;
    }
    HICON titleIcon = m_hImages[kSelectFileIcon];
    dialog.SetTitle("Select File", titleIcon);
    dialog.SelectValue(m_loadedPath);
    gui::SetShellCursor(gui::IDC_NORMAL);
    if (dialog.DoModal() != IDOK) return TRUE;
    CString chosen;
    if (!dialog.GetSelectedValue(chosen)) return TRUE;
    // Worked out before LoadErrorLog overwrites m_loadedPath: choosing the same file again keeps
    // the current tab, another file starts on the first. A current tab of -1 becomes 0 in the
    // call.
    const int tab = chosen == m_loadedPath ? GetCurrentTab() : 0;
    LoadErrorLog(chosen, tab < 0 ? 0 : tab);
    return TRUE;
}
