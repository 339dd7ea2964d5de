// The parameter list screen: every measured parameter of one sensor in one stored record of a
// recording group (name, value, unit and a status image per row) with the selected parameter's
// status code spelled out; left steps back through the group's history records, right forward
// again. Opened from the group mode of the sensor list with the group, the sensor's ID and its icon.
//
// Every read goes to the storage manager's call worker. The sensor is looked up in each record by
// its ID; a record without it shows the record line and an empty list. The history position is
// checked against the count read right before the record is read. A new record of the group with
// the same session updates the values in place; another session rebuilds the list from the
// newest record.
#pragma once

#include <memory>

#include "gui/shell/BasePnl.h"
#include "gui/shell/ListView.h"
#include "gui/shell/StaticControls.h"
#include "xmlmodel/XmlData.h"

namespace gui {
constexpr UINT IDD_PARAMETER_LIST = 168;
// The row images of the status classes, and the image of a row whose parameter is missing.
constexpr int kParameterImageMissing = 0;
constexpr int kParameterImageError = 2;
constexpr int kParameterImageWarning = 4;
constexpr int kParameterImageNone = 6;
constexpr int kParameterStatusImages = 8;
}  // namespace gui

// The system's one table of parameter status codes (the one-byte status of a measured value):
// "Unknown status code" for a code it does not hold; with bPrefix "<code>:" before the text.
CString GetStatusCodeText(LONG code, BOOL bPrefix);
// The row image of the code's status class: error, warning or none.
int GetStatusCodeImage(LONG code);

class CParameterListPnl : public CBasePnl {
public:
    explicit CParameterListPnl(QWidget* parent = nullptr);
    ~CParameterListPnl() override;

    // Makes the status images, then the panel from template 168.
    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;

    // Shows the newest record of the group with the sensor of that ID; the icon stays its owner's.
    void LoadParameterList(long group, const CString& sensorId, HICON sensorIcon);
    // Refreshes the values from the history record at the current position.
    void UpdatParameterValues();

    BOOL OnKeyPadUp(BOOL bDown) override;
    BOOL OnKeyPadDown(BOOL bDown) override;
    BOOL OnKeyPadLeft(BOOL bDown) override;
    BOOL OnKeyPadRight(BOOL bDown) override;
    BOOL OnKeyPadEnter(BOOL bDown) override;
    LRESULT OnStorageGroupRecordAdded(WPARAM wParam, LPARAM lParam) override;

    // Selects row r (rows outside the list are ignored) and sets the status line.
    void SelectRow(int row);
    // What the answers do on the GUI thread. ShowRecord: the record line, the sensor's lines and its
    // parameters as rows (the newest record loaded). RefreshValues: a record of the same session
    // that holds the sensor updates the record line, the rows' values and images and the status
    // line in place; FALSE (nothing changed) when the list must be built anew from the newest record.
    void ShowRecord(std::unique_ptr<CXmlData> record);
    BOOL RefreshValues(std::unique_ptr<CXmlData> record);

    long GetGroup() const { return m_group; }
    const CString& GetSensorId() const { return m_sensorId; }
    long GetHistoryPosition() const { return m_position; }

    CStaticIcon m_sensorIcon;
    CStaticText m_title;
    CStaticText m_sensorLine;
    CStaticText m_recordLine;
    CStaticText m_positionText;
    CStaticIcon m_olderIcon;
    CStaticIcon m_newerIcon;
    CStaticText m_statusLine;
    CStaticLine m_separator;
    CShellListView m_list;

protected:
    void OnInitPanel() override;
    void DestroyIcons() override;

private:
    struct HistoryAnswer;
    // Reads the count and, when the position is below it, the record there (one request).
    void ReadHistory(long position, BOOL bMove);
    void TakeHistory(HistoryAnswer& answer, BOOL bMove);
    // Rows of the sensor's parameters in the record shown (the sensor may be missing).
    void FillRows();
    void ShowRecordLine();
    void ShowPosition();
    void ShowSelectedStatus();
    // Position 0 and the newest record, the list built anew.
    void Reload();
    const CXmlSensorInfo* ShownSensor() const;

    long m_group = -1;
    CString m_sensorId;
    long m_position = 0;
    // The history position the newest step asked for while its answer is still out (-1: none):
    // keys pressed before an answer step on from there, so that no press is lost.
    long m_moveTarget = -1;
    HICON m_hSensorIcon = nullptr;
    std::unique_ptr<CXmlData> m_record;
    // The rows stand for m_record (a load answered); until then a refresh loads the newest record.
    BOOL m_bLoaded = FALSE;
    HICON m_hStatusImages[gui::kParameterStatusImages] = {};
    HICON m_hArrows[4] = {};
    CFailureOnce m_loadFailures;
    CFailureOnce m_countFailures;
    CFailureOnce m_readFailures;
};
