// CModemGpsAis (ModemTypeID 30): a GPS receiver and an AIS unit on one COM port. The GPS side is
// the GPS receiver's (never power-switched: its power settings are not read for this type); the
// records go out as the data-output format made them (the AIS broadcast messages), and the
// port's power follows "Enable Power" after every reconfiguration.
#pragma once

#include "components/modem/modems/ModemGpsReceiver.h"

class CModemGpsAis : public CModemGpsReceiver {
public:
    explicit CModemGpsAis(HANDLE hErrorLog = nullptr);
    ~CModemGpsAis() override;

    BOOL DeliverModemData(const CString& strText) override;
    BOOL LoadConfig(CXmlSensorInformation* pSensorInfo) override;
    BOOL GetModemStatus(CModemStatus& status) override;
    CModemSettings* CreateSettings() override;

protected:
    // The port's power by "Enable Power" (operation thread).
    void ApplyPortSettings() override;
};
