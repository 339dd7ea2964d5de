// The sensor information screen: what the sensor manager knows of one installed sensor, on four
// tabs of (name, value) rows: "Attributes", "Parameters", "Version Info" and "Service Info". It is
// a tabbed status screen (CTabbedStatusPnl) whose column widths are set once and whose touched tab
// leaves the rows of the tab shown before.
//
// The sensor is named by its ID, not by its place in a list, and the information is read on the
// sensor manager's call worker: until its answer the title, the second line and the rows stay
// empty, and an answer for another sensor or a hidden screen is dropped.
#pragma once

#include <memory>

#include "gui/screens/TabbedStatusPnl.h"

class CXmlSensorInfo;
class CXmlSensorInformation;

namespace gui {
constexpr UINT IDD_SENSOR_INFO = 169;
}  // namespace gui

class CSensorManagerClient;

// The sensor information as the sensor screens ask it: the work and its answer.
struct SensorInformationAnswer {
    SensorInformationAnswer();
    ~SensorInformationAnswer();
    LONG lResult = 0;
    std::unique_ptr<CXmlSensorInformation> information;
};
void ReadSensorInformation(CReconnectingCall<CSensorManagerClient>* calls, SensorInformationAnswer& answer);

class CSensorInfoPnl : public CTabbedStatusPnl {
public:
    explicit CSensorInfoPnl(QWidget* parent = nullptr);
    ~CSensorInfoPnl() override;

    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    BOOL OnKeyPadEnter(BOOL bDown) override { return TRUE; }

    // Shows the sensor with this ID: the screen empties, and the sensor information is asked for;
    // with its answer come the icon (owned by the caller), the title, the second line and the rows.
    // FALSE when no call could be posted.
    BOOL LoadSensor(const CString& sensorID, HICON icon);
    const CString& GetSensorID() const { return m_sensorID; }

protected:
    void OnInitPanel() override;
    void OnFillTab(int tab) override;

private:
    // The sensor shown, NULL before the answer or when the information has no such sensor.
    const CXmlSensorInfo* ShownSensor() const;

    std::unique_ptr<CXmlSensorInformation> m_information;
    CString m_sensorID;
    HICON m_hSensorIcon = nullptr;
    CFailureOnce m_readFailures;
};
