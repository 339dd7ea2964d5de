// CSerialServiceImplement: the service object of the serial sensor service (lineprobe). Its Init
// creates the layout-manager and configuration-manager clients as local servers, reads the serial
// part of the hardware layout and builds one sensor object per connected serial sensor: the
// generic CSerialSensor for a custom format (FormatTypeID 2), the model class of a predefined
// format (FormatTypeID 1) by its FormatID.
#pragma once

#include <memory>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "sensors/base/SensorServiceBase.h"
#include "xmlmodel/XmlLayoutSerial.h"

class CSerialServiceImplement : public CSensorServiceBase {
public:
    CSerialServiceImplement();
    ~CSerialServiceImplement() override;

    LONG Init() override;
    LONG GetComponentStatus(VARIANT* pvStatus, BOOL bLockObtained) override;
    LONG RecoverFromSleep() override;

    // Builds the sensors of a serial layout with the given configuration-manager client (Init's
    // steps after the clients and the layout were had); for tests.
    LONG BuildSensors(CConfigManagerClient* pConfigManager);

    CXmlLayoutSerial& GetSerialLayout() { return m_SerialLayout; }

private:
    CLayoutManagerClient m_LayoutManager;
    CConfigManagerClient m_ConfigManager;
    BOOL m_bInitialised = FALSE;
    CXmlLayoutSerial m_SerialLayout;
};
