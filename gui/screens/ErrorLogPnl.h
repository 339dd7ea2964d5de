// The error-log viewer: the current error-log file of the SD card (or, failing that, its copy in
// RAM) as a list, newest first, with a tab per severity ("All", "Error", "Warning", "Info") and the
// module, method and message of the selected entry in three lines under the list. Enter offers the
// error logs of "SD Card\Logs" in a list dialog, any of which can be loaded instead.
//
// The driver block with the two paths is read from the local "ERL1:" driver; every file load runs
// on the file worker, so a slow card never holds a key. What goes wrong is shown as an entry the
// viewer adds to its own list (module "deckscreen"); nothing of it is written to the log.
#pragma once

#include <memory>
#include <vector>

#include "common/ErrorLog.h"
#include "gui/screens/ErrorLogFile.h"
#include "gui/screens/TabbedStatusPnl.h"

namespace gui {
constexpr UINT IDD_ERROR_LOG = 165;
constexpr UINT IDC_ERRORLOG_MODULE = 1041;
constexpr UINT IDC_ERRORLOG_METHOD = 1042;
constexpr UINT IDC_ERRORLOG_MESSAGE = 1043;
}  // namespace gui

class CErrorLogPnl : public CTabbedStatusPnl {
public:
    explicit CErrorLogPnl(QWidget* parent = nullptr);
    ~CErrorLogPnl() override;

    // The image list, the panel's own error-log handle, then the page.
    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    BOOL OnKeyPadUp(BOOL bDown) override;
    BOOL OnKeyPadDown(BOOL bDown) override;
    BOOL OnKeyPadEnter(BOOL bDown) override;

    // Reads the driver's paths and loads the SD card's log, else the RAM copy.
    void LoadCurrenSDLog();
    // Loads the file at the path on the file worker; then shows tab 0 (or the tab given when it
    // loaded). FALSE when no load could be posted.
    BOOL LoadErrorLog(const CString& path, int tabOnSuccess = 0);
    // The tabs with their counts, in the order "All", "Error", "Warning", "Info".
    void BuildTabs(LONG lErrors, LONG lWarnings, LONG lInfos);

    const CString& GetLoadedPath() const { return m_loadedPath; }
    int GetEntryCount() const { return static_cast<int>(m_entries.size()); }
    const CErrorLogLine* GetRowEntry(int row) const;
    // FALSE while a load runs.
    BOOL IsLoaded() const { return !m_bLoading; }

    CStaticText m_moduleLine;
    CStaticText m_methodLine;
    CStaticText m_messageLine;

protected:
    void OnInitPanel() override;
    void OnFillTab(int tab) override;
    void DestroyIcons() override;

private:
    void ShowDetails(int row);
    void DeleteEntries();
    // Replaces the entries by a single note and shows tab 0.
    void ShowSingleNote(LONG level, const char* method, const CString& message, LONG lInfos);

    CErrorLog m_DriverLog;
    HICON m_hImages[9] = {};
    CString m_loadedPath;
    std::vector<std::unique_ptr<CErrorLogLine>> m_entries;
    BOOL m_bLoading = FALSE;
};
