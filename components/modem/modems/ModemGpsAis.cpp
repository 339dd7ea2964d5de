// The GPS and AIS modem: the GPS receiver with the AIS messages of the format written unchanged.
#include "components/modem/modems/ModemGpsAis.h"

CModemGpsAis::CModemGpsAis(HANDLE hErrorLog) : CModemGpsReceiver(hErrorLog, "CModemGpsAis") {}

CModemGpsAis::~CModemGpsAis() { StopModule(); }

CModemSettings* CModemGpsAis::CreateSettings() { return new CGpsAisSettings(); }

BOOL CModemGpsAis::LoadConfig(CXmlSensorInformation* pSensorInfo) {
    // The modem base's reading, not the GPS receiver's: no power configuration for this type.
    if (!LoadBaseConfig(pSensorInfo)) return FALSE;
    RequestPortSettings();
    return TRUE;
}

void CModemGpsAis::ApplyPortSettings() {
    std::shared_ptr<CGpsAisSettings> settings = std::dynamic_pointer_cast<CGpsAisSettings>(GetSettings());
    if (!settings) return;
    // SetPower writes "Enable Power" or "Disable Power" to the modem log; its result is not used.
    SetPower(settings->m_bPowerEnabled);
}

BOOL CModemGpsAis::DeliverModemData(const CString& strText) { return Transmit(strText); }

BOOL CModemGpsAis::GetModemStatus(CModemStatus& status) { return FillAisStatus(status); }
