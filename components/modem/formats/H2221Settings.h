// The settings of the H-2221 GOES transmitter (ModemTypeIDs 20, 21 and 22 with the models "1", "2"
// and "2.2"): the shared modem settings and the "H-2221 Config", "Data Delivery" and "GPS"
// properties of the modem's node. The model decides which properties exist. A value outside its
// node's range (a negative one included) is named in m_strRangeErrors and the default kept, so no
// such value ever reaches the transmitter's configuration script.
#pragma once

#include "components/modem/formats/ModemSettings.h"

class CH2221Settings : public CModemSettings {
public:
    explicit CH2221Settings(const CString& strModel);
    ~CH2221Settings() override;
    // The shared settings, then every property of the model (each read is made even when an
    // earlier one failed): 0, -1 when a read failed, the load's code when the node did not load.
    LONG LoadConfig() override;
    BOOL ReadH2221Settings();
    // Model "1" has preamble and interleaver; models "2" and "2.2" have buffer mode and Tx Power L.
    BOOL IsModelOne() const { return m_strModel == "1"; }

    CString m_strModel;
    BOOL m_bConfigureTransmitter = FALSE;
    CString m_strPlatformID = "00000002";
    LONG m_lTimedTxInterval = 0;      // s
    LONG m_lOffsetTime = 0;           // s
    LONG m_lTimedChannel = 0;
    LONG m_lTimedBps = 0;
    LONG m_lTimedWindowLength = 0;    // s
    LONG m_lTimedWindowAlign = 0;
    LONG m_lTimedEmptyBufferMode = 0;
    LONG m_lTimedBufferMode = 0;
    LONG m_lTimedPreamble = 0;
    LONG m_lTimedInterleaver = 0;
    LONG m_lTimedDataFormat = 0;
    LONG m_lGpsSyncRate = 12;
    float m_fTxPower = 5.6f;
    float m_fTxPowerL = 1.4f;
    LONG m_lTimeMarginBeforeTx = 120; // s
    BOOL m_bGpsReadEnabled = FALSE;
    LONG m_lGpsWarmUpTime = 60;       // s
    CString m_strRangeErrors;         // the properties found out of range by the last read
};
