/*
 * Splits a telegram into fields and sends them two ways: status and temperature go into
 * accumulators kept here, while speed and direction go to the base class as a wind sample.
 * OnReadDataDone lets the base class fill in its results first, then adds the temperature mean and
 * the combined status and resets the accumulators for the next interval. m_ThiesLock guards the
 * accumulators and the two enable flags, which RefreshParameterAttributes takes from the
 * configuration.
 */
#include "sensors/lineprobe/Thies2DCompactSensor.h"

#include <string>
#include <vector>

namespace {

bool IsThiesHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A hexadecimal word of at most 8 digits; empty is 0.
bool ParseThiesHex(const std::string& text, long* pValue) {
    // Eight hexadecimal digits fill 32 bits, so the loop below cannot overflow.
    if (text.size() > 8) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (!IsThiesHexDigit(c)) return false;
        // Setting bit 0x20 turns an upper-case letter into lower case: 'B' becomes 'b' and gives
        // 11, so "1B" and "1b" both read as 27.
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    *pValue = static_cast<long>(value);
    return true;
}

}  // namespace

CThies2DCompactSensor::CThies2DCompactSensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                                             CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
    : CGillWindSonicSensor(pSerialLayout, pLayoutSensor, pConfigManager, hErrorLog) {
    SetTerminator("\r");
}

// The threads must end while the lock and the accumulators still exist, because ParseDataLine uses
// them.
CThies2DCompactSensor::~CThies2DCompactSensor() { StopThreads(); }

BOOL CThies2DCompactSensor::SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID) {
    const BOOL result = CGillWindSonicSensor::SetupParameters(pSerialLayout, strSensorID);
    // Without the base parameters the two additional ones are not added.
    if (!result) return result;
    AddMeasuredPoint(THIES_PARAM_TEMPERATURE, "Temperature Average", "VT_R4", "DegC", "0", "100");
    AddMeasuredPoint(THIES_PARAM_STATUS, "Status Code Accumulated", "VT_I4", "", "0", "65535");
    return result;
}

BOOL CThies2DCompactSensor::RefreshParameterAttributes() {
    auto* config = dynamic_cast<CGillWindSonicConfig*>(m_pSensorConfig);
    if (config == nullptr) {
        m_WindLog.LogError("RefreshParameterAttributes()", "Error", "pSensorConfig is NULL");
        return FALSE;
    }
    const BOOL result = CGillWindSonicSensor::RefreshParameterAttributes();
    BOOL temperature = TRUE, statusBits = TRUE;
    // Settings that cannot be read leave both parameters enabled.
    if (!config->GetTemperatureStatusSettings(&temperature, &statusBits)) temperature = statusBits = TRUE;
    {
        CSingleLock lock(&m_ThiesLock, TRUE);
        m_bEnableTemperature = temperature;
        m_bEnableStatusBits = statusBits;
    }
    EnableParameter(THIES_PARAM_TEMPERATURE, temperature);
    EnableParameter(THIES_PARAM_STATUS, statusBits);
    return result;
}

// "T+21.4" gives "+21.4", but "-T5" gives "5" because the sign does not touch the digit. Text
// behind the number stays, which keeps "*checksum" in the status field.
CString CThies2DCompactSensor::CutToNumber(const CString& field) {
    const std::string& s = field.str();
    const size_t first = s.find_first_of("0123456789.");
    if (first == std::string::npos) return CString();
    size_t start = first;
    if (start > 0 && (s[start - 1] == '-' || s[start - 1] == '+')) --start;
    return CString(s.substr(start));
}

// Returns TRUE for rejected telegrams as well; the reason for a rejection goes to the log or the
// drop count, not to the caller.
BOOL CThies2DCompactSensor::ParseDataLine(const CString& line) {
    std::vector<CString> fields;
    const std::string& s = line.str();
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t start = s.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        size_t end = s.find(' ', start);
        if (end == std::string::npos) end = s.size();
        // Runs of spaces yield no fields, but a field without a number is stored as an empty one,
        // so the later fields keep their positions.
        fields.push_back(CutToNumber(CString(s.substr(start, end - start))));
        pos = end;
    }
    if (fields.size() < 4) {
        TimingLog("Invalid input: " + line);
        return TRUE;
    }
    // "S0A*1F" arrives here as "0A*1F" and gives status 10 and checksum 31. A failure leaves the
    // accumulators untouched.
    const std::string& statusField = fields[3].str();
    const size_t star = statusField.find('*');
    long status = 0, checksum = 0;
    if (star == std::string::npos || star == 0 || !ParseThiesHex(statusField.substr(0, star), &status) ||
        !ParseThiesHex(statusField.substr(star + 1), &checksum)) {
        CountDropped("Failed to parse status");
        return TRUE;
    }
    {
        CSingleLock lock(&m_ThiesLock, TRUE);
        // The -1 must go before the OR, since all its bits are set and would hide the status.
        // After that, 2 and 8 combine to 10.
        if (m_lAccumulatedStatus == -1) m_lAccumulatedStatus = 0;
        m_lAccumulatedStatus |= status;
        float temperature = 0.0f;
        if (CInternalProcSensor::ParseFloatValue(fields[2], &temperature)) {
            m_fTemperatureSum += temperature;
            ++m_lTemperatureCount;
        }
    }
    // Checked after accumulating, so a malfunction telegram still shows in the reported status
    // although its wind values are dropped.
    if (status & 1) {
        CountDropped("Status: General Malfunction");
        return TRUE;
    }
    const CSystemTime now = GetNow();
    float heading = 0.0f, vesselSpeed = 0.0f, vesselCourse = 0.0f;
    if (!TakeInputValues(now, &heading, &vesselSpeed, &vesselCourse)) return TRUE;
    float direction = 0.0f, speed = 0.0f;
    if (!CInternalProcSensor::ParseFloatValue(fields[1], &direction) ||
        !CInternalProcSensor::ParseFloatValue(fields[0], &speed)) {
        CountDropped("Failed to parse values");
        return TRUE;
    }
    StoreWindSample(speed, direction, heading, vesselSpeed, vesselCourse, now);
    return TRUE;
}

void CThies2DCompactSensor::OnReadDataDone(CSensorDataValues* pResult) {
    // Held across the base call up to the reset, so no telegram can enter the accumulators between
    // reporting and clearing them.
    CSingleLock lock(&m_ThiesLock, TRUE);
    CGillWindSonicSensor::OnReadDataDone(pResult);
    if (m_bEnableTemperature) {
        if (m_lTemperatureCount > 0) {
            const float mean = m_fTemperatureSum / static_cast<float>(m_lTemperatureCount);
            pResult->SetParameterFloat(mean, THIES_PARAM_TEMPERATURE, 0, 0.0);
        } else {
            pResult->SetParameterFloat(0.0f, THIES_PARAM_TEMPERATURE, PARAMETER_STATUS_NOT_VALID, 0.0);
        }
    }
    if (m_bEnableStatusBits) {
        if (m_lAccumulatedStatus == -1)
            pResult->SetParameterLong(0, THIES_PARAM_STATUS, PARAMETER_STATUS_NOT_VALID, 0.0);
        else
            pResult->SetParameterLong(static_cast<LONG>(m_lAccumulatedStatus), THIES_PARAM_STATUS, 0, 0.0);
    }
    // Done for disabled parameters too, so one that is enabled later does not report old
    // intervals.
    m_fTemperatureSum = 0.0f;
    m_lTemperatureCount = 0;
    m_lAccumulatedStatus = -1;
}
