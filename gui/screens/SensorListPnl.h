// The sensor list, a scrolling menu of sensors in one of two modes:
// - group mode (opened from the data viewer): the sensors of one recording group's last stored
//   record, each with its first measured value, kept current as the group's records arrive; Enter
//   opens the sensor's parameter list;
// - sensor-information mode (opened from the tools menu): every installed sensor with its product
//   and serial numbers; Enter opens the sensor's information pages.
//
// Each item keeps its sensor's ID: values are matched to items by ID, and a record whose sensors
// differ from the listed ones rebuilds the list. Every read runs on a call worker (the storage
// manager's in group mode, the sensor manager's in sensor-information mode); a failed read leaves
// the list empty or unchanged and is logged once per change of its outcome. An answer for another
// group, another mode or a hidden screen is dropped.
#pragma once

#include <vector>

#include "gui/screens/ParameterListPnl.h"
#include "gui/screens/SensorInfoPnl.h"
#include "gui/shell/ListPnl.h"

class CXmlData;
class CXmlSensorInfo;

namespace gui {
constexpr UINT IDD_SENSOR_LIST = 167;
constexpr int kSensorKindIcons = 24;
}  // namespace gui

// The item icon of a sensor's node type (an index into the 24 sensor-kind icons).
int SensorKindIcon(LONG nodeTypeID);

class CSensorListPnl : public CBaseMenuPnl {
public:
    enum Mode { kGroupMode = 0, kSensorInfoMode = 1 };

    explicit CSensorListPnl(QWidget* parent = nullptr);
    ~CSensorListPnl() override;

    // Loads the item icons, then the menu page.
    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    BOOL OnKeyPadEnter(BOOL bDown) override;
    LRESULT OnStorageGroupRecordAdded(WPARAM wParam, LPARAM lParam) override;

    // Group mode: lists the sensors of group g's last record; text becomes the navigation text.
    void LoadAsSensorSensorGroup(long group, const CString& text);
    // Sensor-information mode: lists every installed sensor.
    void LoadAsSensorInfoList();
    // Group mode: the items' value lines from the group's last record (loads the list first when
    // it holds no sensor yet).
    void UpdateSensorValues();

    long GetGroupIndex() const { return m_group; }
    int GetMode() const { return m_mode; }
    BOOL IsLoaded() const { return m_bLoaded; }
    // The sensor ID of item index ("" outside the list).
    CString GetSensorID(int index) const;
    CSensorInfoPnl& GetSensorInfoPanel() { return m_SensorInfoPnl; }
    CParameterListPnl& GetParameterListPanel() { return m_ParameterListPnl; }

protected:
    void OnInitPanel() override;

private:
    // Empties the list; the items' IDs go with them.
    void ClearList();
    // Rebuilds the group list from a record (empty for a record without sensors).
    void FillGroupList(const CXmlData& record);
    // The value line of a sensor of a record: its first parameter, or "No Parameters".
    static CString ValueLine(const CXmlSensorInfo& sensor);
    // TRUE when the record holds exactly the listed sensors.
    BOOL SameSensors(const CXmlData& record) const;

    long m_group = 1;
    int m_mode = kGroupMode;
    BOOL m_bLoaded = FALSE;
    std::vector<CString> m_sensorIDs;
    CParameterListPnl m_ParameterListPnl;
    CSensorInfoPnl m_SensorInfoPnl;
    CFailureOnce m_sessionFailures;
    CFailureOnce m_updateFailures;
    CFailureOnce m_informationFailures;
};
