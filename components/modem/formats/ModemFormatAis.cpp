/*
 * Builds AIS weather and water messages from the last stored record and sends them out as NMEA BBM
 * sentences. Configuration maps each quantity to a parameter; GetDataString then clears the old
 * values, loads the record and calls BuildSentence. There each encoder scales a value to an
 * integer or picks the field's not-available code, AppendBits packs it into six-bit cells, and the
 * cells are armoured as text. The derived class sends a second layout but shares the position,
 * weather and current blocks. The first layout keeps state between sentences: the previous
 * pressure and water level for the trends, and the sequence number.
 */
#include "components/modem/formats/ModemFormatAis.h"

#include <cmath>
#include <cstring>

#include "common/TextConversions.h"

namespace {

// Positions are in 1/1000 minute, 60000 to the degree: the limits are 180 and 90 degrees, and the
// not-available codes are 181 * 60000 = 10860000 and 91 * 60000 = 5460000, just outside them.
constexpr LONG kLongitudeNA = 10860000;
constexpr LONG kLatitudeNA = 5460000;
constexpr LONG kLongitudeLimit = 10800000;
constexpr LONG kLatitudeLimit = 5400000;
// Thirty minutes.
constexpr LONGLONG kTransponderFixMaxAgeMs = 1800000;

// Rounds half away from zero. FALSE for a value that is not finite or far outside every field.
BOOL RoundValue(double value, LONG& out) {
    // The limit of 1e9 keeps the cast below within a 32-bit LONG. On FALSE, out is left as it was.
    if (!std::isfinite(value) || std::fabs(value) > 1e9) return FALSE;
    // The sign decides the direction: 2.5 becomes 3 and -2.5 becomes -3.
    out = static_cast<LONG>(value >= 0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5));
    return TRUE;
}

// Degrees in 1/1000 minute, or the not-available code outside the valid range.
LONG PositionCode(double degrees, LONG limit, LONG notAvailable) {
    LONG code = 0;
    // The limit itself is valid: 180 degrees gives 10800000 and is sent, while 200 degrees gives
    // 12000000 and becomes the not-available code.
    if (!RoundValue(degrees * 60000.0, code) || code < -limit || code > limit) return notAvailable;
    return code;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bits

int CModemFormatAisMetHydro::AppendBits(DWORD value, BYTE* buffer, int pos, int width) {
    // Shifting a 32-bit value by 32 or more is undefined in C++.
    if (width > 32) width = 32;
    for (int i = width - 1; i >= 0; --i) {
        // Highest bit first, six bits to a byte. Bits are only ever set, so the buffer must start
        // zeroed and be long enough for pos + width bits. Appending 1 in 10 bits at position 0
        // sets bit 9, which makes buffer[1] equal to 4; appending 31 in 6 bits next turns
        // buffer[1] into 5 and buffer[2] into 60.
        if ((value >> i) & 1) buffer[pos / 6] |= static_cast<BYTE>(1 << (5 - pos % 6));
        ++pos;
    }
    return pos;
}

CString CModemFormatAisMetHydro::ArmourSixBit(const BYTE* buffer, int count) {
    CString text;
    text.str().reserve(count);
    for (int i = 0; i < count; ++i) {
        const BYTE v = buffer[i] & 0x3F;
        // The AIS armouring skips the characters between 'W' and '`': 0 to 39 become '0' to 'W',
        // and 40 to 63 become '`' to 'w'.
        text += static_cast<char>(v < 40 ? v + 48 : v + 56);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Construction and configuration

CModemFormatAisMetHydro::CModemFormatAisMetHydro(CStorageManagerClient* pStorageClient)
    : CModemFormatNmeaBase(pStorageClient) {
    Reset();
}

CModemFormatAisMetHydro::~CModemFormatAisMetHydro() = default;

void CModemFormatAisMetHydro::Reset() {
    // Without a previous value, the next trend of each quantity is sent as 3, not available. The
    // sequence number is not touched.
    m_bHavePreviousAirPressure = FALSE;
    m_bHavePreviousWaterLevel = FALSE;
    m_dPreviousAirPressure = 0.0;
    m_dPreviousWaterLevel = 0.0;
}

BOOL CModemFormatAisMetHydro::ReadBaseConfig(CNodeConfigReader* pConfig) {
    // The list is cleared and the pointers are nulled together, before the check of pConfig, so
    // that no encoder works with a parameter of an earlier configuration even when this call
    // returns FALSE.
    ClearMappedParameters();
    CMappedParameter** pointers[] = {
        &m_pWindSpeed,        &m_pWindGust,          &m_pWindDirection,     &m_pWindGustDirection, &m_pAirTemperature,
        &m_pRelativeHumidity, &m_pDewPoint,          &m_pAirPressure,       &m_pVisibility,        &m_pWaterLevel,
        &m_pCurrentSpeed1,    &m_pCurrentDirection1, &m_pCurrentSpeed2,     &m_pCurrentDirection2, &m_pCurrentSpeed3,
        &m_pCurrentDirection3, &m_pWaveHeight,       &m_pWavePeriod,        &m_pWaveDirection,     &m_pSwellHeight,
        &m_pSwellPeriod,      &m_pSwellDirection,    &m_pWaterTemperature,  &m_pSalinity,          &m_pGpsLongitude,
        &m_pGpsLatitude};
    for (CMappedParameter** p : pointers) *p = nullptr;
    if (pConfig == nullptr) return FALSE;

    const LONG cat = kDataOutputConfigCategory;
    // A failed read is remembered in ok and reading goes on, so one bad property does not prevent
    // the others from being mapped.
    BOOL ok = pConfig->GetBoolValue(cat, "Data Output", "Data Output Enabled", &m_bDataOutputEnabled, 0);
    if (!pConfig->GetLongValue(cat, "General Settings", "AIS Channel", &m_lAisChannel, 0)) ok = FALSE;
    if (!pConfig->GetLongValue(cat, "General Settings", "Position Source", &m_lPositionSource, 0)) ok = FALSE;
    if (!pConfig->GetLongValue(cat, "General Settings", "Position Accuracy", &m_lPositionAccuracy, 0)) ok = FALSE;
    if (!pConfig->GetBoolValue(cat, "General Settings", "Sequential Message Identifier", &m_bSequentialIdentifier, 0))
        ok = FALSE;

    // Both are added whatever the position source is; they are used for source 2.
    m_pGpsLatitude = AddSystemParameter(7, CString(), -1);
    m_pGpsLongitude = AddSystemParameter(8, CString(), -1);
    struct Field {
        const char* category;
        const char* name;
        CMappedParameter** target;
    };
    const Field fields[] = {
        {"Meteorological Data", "Wind Speed", &m_pWindSpeed},
        {"Meteorological Data", "Wind Gust", &m_pWindGust},
        {"Meteorological Data", "Wind Direction", &m_pWindDirection},
        {"Meteorological Data", "Wind Gust Direction", &m_pWindGustDirection},
        {"Meteorological Data", "Air Temperature", &m_pAirTemperature},
        {"Meteorological Data", "Relative Humidity", &m_pRelativeHumidity},
        {"Meteorological Data", "Dew Point", &m_pDewPoint},
        {"Meteorological Data", "Air Pressure", &m_pAirPressure},
        {"Meteorological Data", "Horizontal Visibility", &m_pVisibility},
        {"Hydrographic Data", "Water Level", &m_pWaterLevel},
        {"Hydrographic Data", "Surface Current Speed", &m_pCurrentSpeed1},
        {"Hydrographic Data", "Surface Current Direction", &m_pCurrentDirection1},
        {"Hydrographic Data", "Current Speed 2", &m_pCurrentSpeed2},
        {"Hydrographic Data", "Current Direction 2", &m_pCurrentDirection2},
        {"Hydrographic Data", "Current Speed 3", &m_pCurrentSpeed3},
        {"Hydrographic Data", "Current Direction 3", &m_pCurrentDirection3},
        {"Hydrographic Data", "Significant Wave Height", &m_pWaveHeight},
        {"Hydrographic Data", "Wave Period", &m_pWavePeriod},
        {"Hydrographic Data", "Wave Direction", &m_pWaveDirection},
        {"Hydrographic Data", "Swell Height", &m_pSwellHeight},
        {"Hydrographic Data", "Swell Period", &m_pSwellPeriod},
        {"Hydrographic Data", "Swell Direction", &m_pSwellDirection},
        {"Hydrographic Data", "Water Temperature", &m_pWaterTemperature},
        {"Hydrographic Data", "Salinity", &m_pSalinity},
    };
    // The result of a mapping is stored unchecked and does not affect ok. An unmapped quantity
    // shows up later as a not-available code.
    for (const Field& f : fields) *f.target = AddMappedParameterFromConfig(pConfig, f.category, f.name, 0);
    if (!pConfig->GetLongValue(cat, "Hydrographic Data", "Current Measuring Level 2", &m_lCurrentLevel2, 0)) ok = FALSE;
    if (!pConfig->GetLongValue(cat, "Hydrographic Data", "Current Measuring Level 3", &m_lCurrentLevel3, 0)) ok = FALSE;
    return ok;
}

BOOL CModemFormatAisMetHydro::SetConfig(CNodeConfigReader* pConfig) { return ReadBaseConfig(pConfig); }

BOOL CModemFormatAisMetHydro::SetDeviceInfo(CString strConfigID, CString strProductNumber, CString strSerialNumber,
                                            CString strProductName, CString strDescription,
                                            CString strGeographicPosition, CString strLocation, CString strOwner,
                                            CString strReference, CString strVerticalPosition) {
    m_bFixedPositionValid = FALSE;
    m_dFixedLatitude = m_dFixedLongitude = 0.0;
    // The text is latitude, then longitude. A comma is looked for first because "60.32, 5.37" also
    // contains a space; "60.32 5.37" is split at the space.
    int split = strGeographicPosition.Find(',');
    if (split < 0) split = strGeographicPosition.Find(' ');
    // Greater than 0 excludes both a missing separator (-1) and a text that starts with one.
    if (split > 0) {
        CString first = strGeographicPosition.Left(split), second = strGeographicPosition.Mid(split + 1);
        first.Trim();
        second.Trim();
        double latitude = 0.0, longitude = 0.0;
        // Both numbers must parse before either is stored, so the fixed position is never half
        // new. Their range is not checked here but in PositionCode when a sentence is built.
        if (StringToDouble(first, &latitude) && StringToDouble(second, &longitude)) {
            m_dFixedLatitude = latitude;
            m_dFixedLongitude = longitude;
            m_bFixedPositionValid = TRUE;
        }
    }
    // The base class gets the text unchanged, whether or not it could be parsed as a position.
    return CModemFormatNmeaBase::SetDeviceInfo(strConfigID, strProductNumber, strSerialNumber, strProductName,
                                               strDescription, strGeographicPosition, strLocation, strOwner,
                                               strReference, strVerticalPosition);
}

BOOL CModemFormatAisMetHydro::GetDataString(int nGroup, CString& strText) {
    // Done before anything can fail, so values of an earlier record cannot slip into this
    // sentence. On the FALSE returns below, strText is not written.
    ClearValues();
    if (m_pStorageClient == nullptr) return FALSE;
    CGroupDataValues record;
    if (m_pStorageClient->GetLastRecordValues(nGroup, &record) != 0) {
        m_ErrorLog.LogDeepError("GetDataString(int, CString&)", "Error", "GetLastRecordValues failed");
        return FALSE;
    }
    if (!SetDataValues(&record)) {
        m_ErrorLog.LogDeepError("GetDataString(int, CString&)", "Error", "SetDataValues failed");
        return FALSE;
    }
    return BuildSentence(strText);
}

// ---------------------------------------------------------------------------------------------
// Field encoders

LONG CModemFormatAisMetHydro::EncodeSpeedKnots7(CMappedParameter* p) const {
    double v = 0.0;
    LONG r = 0;
    // Whole knots, with 127 for not available. A real speed is held at 126 so that it cannot be
    // taken for that code: 12.5 gives 13, 200 gives 126 and -3 gives 127.
    if (!ConvertToKnots(p, v) || !RoundValue(v, r) || r < 0) return 127;
    return r >= 127 ? 126 : r;
}

LONG CModemFormatAisMetHydro::EncodeDirection(CMappedParameter* p) const {
    double v = 0.0;
    LONG r = 0;
    if (!ConvertToDegrees(p, v) || !RoundValue(v, r)) return 360;
    // The remainder is taken after rounding, because 360 means not available: 359.6 rounds to 360
    // and must be sent as 0. A negative angle is turned round, so -10 gives 350.
    r %= 360;
    return r < 0 ? r + 360 : r;
}

LONG CModemFormatAisMetHydro::EncodeAirTemperature(CMappedParameter* p) const {
    double v = 0.0;
    LONG r = 0;
    // Tenths of a degree from -60.0 to 60.0, so 21.34 gives 213. The code -1024 is the lowest
    // number an 11-bit signed field can hold.
    if (!ConvertToCelsius(p, v) || !RoundValue(v * 10.0, r) || r < -600 || r > 600) return -1024;
    return r;
}

LONG CModemFormatAisMetHydro::EncodeHumidity(CMappedParameter* p) const {
    double v = 0.0;
    LONG r = 0;
    if (!ConvertToPercent(p, v) || !RoundValue(v, r) || r < 0 || r > 100) return 101;
    return r;
}

LONG CModemFormatAisMetHydro::EncodeDewPoint(CMappedParameter* p) const {
    double v = 0.0;
    LONG r = 0;
    // Tenths of a degree from -20.0 to 50.0; 501 is the first step above that range and stands for
    // not available.
    if (!ConvertToCelsius(p, v) || !RoundValue(v * 10.0, r) || r < -200 || r > 500) return 501;
    return r;
}

LONG CModemFormatAisMetHydro::EncodeAirPressure(CMappedParameter* p) const {
    double v = 0.0;
    LONG hPa = 0;
    if (!ConvertToPascal(p, v) || !RoundValue(v * 0.01, hPa)) return 511;
    // The field counts from 799 hPa, leaving 0 for "below 800" and 402 for "above 1200". For
    // example, 101325 Pa rounds to 1013 hPa and gives 214; 800 gives 1 and 1200 gives 401.
    if (hPa < 800) return 0;
    if (hPa > 1200) return 402;
    return hPa - 799;
}

LONG CModemFormatAisMetHydro::EncodeVisibility(CMappedParameter* p) const {
    double v = 0.0;
    LONG r = 0;
    if (!ConvertToNauticalMiles(p, v) || !RoundValue(v * 10.0, r)) return 127;
    // p may be used from here on because its conversion has succeeded.
    const CString& unit = p->GetMetaData().GetUnit();
    double range = 0.0;
    LONG range10 = 0;
    // A reading beyond the sensor's own maximum is sent as that maximum plus 128, the "greater
    // than" flag. With a RangeMax of 20000 m, range10 is 108, so a reading of 12.0 nautical miles
    // (120) gives 236. A RangeMax that is empty, not a number or in another unit is ignored, and
    // the plain limit at the end applies.
    if (!p->GetMetaData().GetRangeMax().IsEmpty() && StringToDouble(p->GetMetaData().GetRangeMax(), &range)) {
        bool known = true;
        if (unit == "m")
            range *= 1.0 / 1852.0;
        else if (unit != "M" && unit != "NM" && unit != "nmi")
            known = false;
        if (known && RoundValue(range * 10.0, range10)) {
            if (range10 > 126 && r > 126) return 254;
            if (range10 >= 1 && range10 <= 126 && r > range10) return range10 + 128;
        }
    }
    if (r < 0) return 127;
    // 12.6 nautical miles is the largest plain value. Above it, 254 is sent, which is 126 with the
    // flag of 128; 127 stays reserved for not available.
    return r > 126 ? 254 : r;
}

LONG CModemFormatAisMetHydro::EncodeWaterLevel(CMappedParameter* p) const {
    double v = 0.0;
    LONG r = 0;
    if (!ConvertToMetres(p, v) || !RoundValue(v * 100.0, r)) return 4001;
    // Centimetres shifted by 10 m, so that levels from -10.00 to 30.00 m become 0 to 4000: 1.25 m
    // gives 1125. A level outside is sent as not available, not held at the limit.
    r += 1000;
    return r < 0 || r > 4000 ? 4001 : r;
}

LONG CModemFormatAisMetHydro::EncodeSpeedOrHeight8(CMappedParameter* p, bool speed) const {
    double v = 0.0;
    LONG r = 0;
    const BOOL converted = speed ? ConvertToKnots(p, v) : ConvertToMetres(p, v);
    if (!converted || !RoundValue(v * 10.0, r) || r < 0) return 255;
    // Tenths of a knot or of a metre. Up to 25.0 the value is exact, 251 stands for 25.1 and more,
    // and 255 for not available.
    return r >= 251 ? 251 : r;
}

LONG CModemFormatAisMetHydro::EncodeMeasuringLevel(LONG level, CMappedParameter* speed,
                                                   CMappedParameter* direction) const {
    // A depth makes sense only beside a measurement, so it is sent once a speed or direction is
    // mapped, even if this record has no value for it. Otherwise, or outside 0 to 30, the code is
    // 31.
    if ((speed != nullptr || direction != nullptr) && level >= 0 && level <= 30) return level;
    return 31;
}

LONG CModemFormatAisMetHydro::EncodePeriod(CMappedParameter* p) const {
    double v = 0.0;
    LONG r = 0;
    // Whole seconds up to 60; a longer period is sent as not available, not shortened.
    if (!ConvertToSeconds(p, v) || !RoundValue(v, r) || r < 0 || r > 60) return 63;
    return r;
}

LONG CModemFormatAisMetHydro::EncodeWaterTemperature(CMappedParameter* p) const {
    double v = 0.0;
    LONG r = 0;
    // Tenths of a degree from -10.0 to 50.0, with 501 for anything else.
    if (!ConvertToCelsius(p, v) || !RoundValue(v * 10.0, r) || r < -100 || r > 500) return 501;
    return r;
}

LONG CModemFormatAisMetHydro::EncodeSalinity(CMappedParameter* p) const {
    // Two codes are kept apart: 511 when no salinity is mapped at all, and 510 when it is mapped
    // but has no usable value. From 50.1 upwards the value is held at 501.
    if (p == nullptr) return 511;
    double v = 0.0;
    LONG r = 0;
    if (!ConvertToPsu(p, v) || !RoundValue(v * 10.0, r) || r < 0) return 510;
    return r >= 501 ? 501 : r;
}

LONG CModemFormatAisMetHydro::EncodeTrend(BOOL haveValue, double value, BOOL& havePrevious, double& previous,
                                          double threshold) {
    // A missing value gives 3 and keeps the earlier one, so the next good value is compared across
    // the gap.
    if (!haveValue || !std::isfinite(value)) return 3;
    LONG code = 3;
    if (havePrevious) {
        // The codes are 0 steady, 1 falling and 2 rising. With a threshold of 100, going from
        // 101300 to 101380 gives 0, and from there to 101490 gives 2.
        if (std::fabs(value - previous) >= threshold)
            code = value < previous ? 1 : 2;
        else
            code = 0;
    }
    // Replaced even when the change was below the threshold: each value is compared with the one
    // just before it, so a slow drift stays 0.
    previous = value;
    havePrevious = TRUE;
    return code;
}

void CModemFormatAisMetHydro::EncodeFixedOrSystemPosition(LONG& longitude, LONG& latitude) {
    // Set first, so that another source, or source 1 without a parsed fixed position, sends the
    // not-available codes.
    longitude = kLongitudeNA;
    latitude = kLatitudeNA;
    if (m_lPositionSource == 1 && m_bFixedPositionValid) {
        longitude = PositionCode(m_dFixedLongitude, kLongitudeLimit, kLongitudeNA);
        latitude = PositionCode(m_dFixedLatitude, kLatitudeLimit, kLatitudeNA);
    } else if (m_lPositionSource == 2) {
        auto fromSystem = [](CMappedParameter* p, LONG limit, LONG notAvailable) {
            double degrees = 0.0;
            // Status 0 and 83 are let through. Each coordinate is judged by itself, so one can be
            // sent while the other is not available.
            if (p == nullptr || (p->GetStatusCode() != 0 && p->GetStatusCode() != 83) ||
                !p->GetValueAsDouble(degrees))
                return notAvailable;
            return PositionCode(degrees, limit, notAvailable);
        };
        longitude = fromSystem(m_pGpsLongitude, kLongitudeLimit, kLongitudeNA);
        latitude = fromSystem(m_pGpsLatitude, kLatitudeLimit, kLatitudeNA);
    }
}

void CModemFormatAisMetHydro::EncodePosition(LONG& longitude, LONG& latitude, LONGLONG& clockOffsetMs) {
    // This layout sends the record time as it is, so there is no clock correction to report.
    clockOffsetMs = 0;
    EncodeFixedOrSystemPosition(longitude, latitude);
}

// ---------------------------------------------------------------------------------------------
// Sentences

int CModemFormatAisMetHydro::AppendPositionAndWeather(BYTE* b, int pos, LONG longitude, LONG latitude,
                                                      const SYSTEMTIME& t) const {
    // The cast keeps the two's complement bits and AppendBits takes the low ones, so a negative
    // value arrives as a signed field. Both position codes fit, as 25 bits reach 16777215 and 24
    // bits reach 8388607. The whole block is 135 bits in both layouts.
    pos = AppendBits(static_cast<DWORD>(longitude), b, pos, 25);
    pos = AppendBits(static_cast<DWORD>(latitude), b, pos, 24);
    pos = AppendBits(static_cast<DWORD>(m_lPositionAccuracy), b, pos, 1);
    pos = AppendBits(t.wDay, b, pos, 5);
    pos = AppendBits(t.wHour, b, pos, 5);
    pos = AppendBits(t.wMinute, b, pos, 6);
    pos = AppendBits(EncodeSpeedKnots7(m_pWindSpeed), b, pos, 7);
    pos = AppendBits(EncodeSpeedKnots7(m_pWindGust), b, pos, 7);
    pos = AppendBits(EncodeDirection(m_pWindDirection), b, pos, 9);
    pos = AppendBits(EncodeDirection(m_pWindGustDirection), b, pos, 9);
    pos = AppendBits(static_cast<DWORD>(EncodeAirTemperature(m_pAirTemperature)), b, pos, 11);
    pos = AppendBits(EncodeHumidity(m_pRelativeHumidity), b, pos, 7);
    pos = AppendBits(static_cast<DWORD>(EncodeDewPoint(m_pDewPoint)), b, pos, 10);
    pos = AppendBits(EncodeAirPressure(m_pAirPressure), b, pos, 9);
    return pos;
}

int CModemFormatAisMetHydro::AppendCurrents(BYTE* b, int pos) const {
    // 61 bits. The first current is the surface one and has no measuring level; the other two
    // carry theirs after the direction.
    pos = AppendBits(EncodeSpeedOrHeight8(m_pCurrentSpeed1, true), b, pos, 8);
    pos = AppendBits(EncodeDirection(m_pCurrentDirection1), b, pos, 9);
    pos = AppendBits(EncodeSpeedOrHeight8(m_pCurrentSpeed2, true), b, pos, 8);
    pos = AppendBits(EncodeDirection(m_pCurrentDirection2), b, pos, 9);
    pos = AppendBits(EncodeMeasuringLevel(m_lCurrentLevel2, m_pCurrentSpeed2, m_pCurrentDirection2), b, pos, 5);
    pos = AppendBits(EncodeSpeedOrHeight8(m_pCurrentSpeed3, true), b, pos, 8);
    pos = AppendBits(EncodeDirection(m_pCurrentDirection3), b, pos, 9);
    pos = AppendBits(EncodeMeasuringLevel(m_lCurrentLevel3, m_pCurrentSpeed3, m_pCurrentDirection3), b, pos, 5);
    return pos;
}

CString CModemFormatAisMetHydro::NextSequenceText() {
    // An empty text leaves the sequence field of the sentence blank, and the counter stays where
    // it is.
    if (!m_bSequentialIdentifier) return CString();
    CString text;
    text.Format("%d", static_cast<int>(m_lSequence));
    // Moved on after the text is made, so the numbers run from 0 to 9 and start again. Call it
    // once per sentence, or numbers are skipped.
    if (++m_lSequence > 9) m_lSequence = 0;
    return text;
}

CString CModemFormatAisMetHydro::FinishSentence(const BYTE* buffer, const CString& sequence) const {
    CString body;
    // One sentence of one, then sequence, channel and AIS message 8, the binary broadcast.
    body.Format("WIBBM,1,1,%s,%d,8,", sequence.GetString(), static_cast<int>(m_lAisChannel));
    body += ArmourSixBit(buffer, kPayloadChars);
    // The number of fill bits: both layouts have 320 bits, which need 54 characters or 324 bits,
    // so 4 are padding. If a field width changes, this number and kPayloadChars must be checked
    // again.
    body += ",4";
    return WrapNmeaSentence(body, FALSE);
}

BOOL CModemFormatAisMetHydro::BuildSentence(CString& strText) {
    BYTE b[kPayloadChars];
    // Needed because AppendBits sets bits but does not clear them.
    std::memset(b, 0, sizeof b);
    LONG longitude = 0, latitude = 0;
    LONGLONG clockOffset = 0;
    EncodePosition(longitude, latitude, clockOffset);
    const SYSTEMTIME& t = m_RecordTime.GetSystemTime();

    double value = 0.0;
    const BOOL havePressure = ConvertToPascal(m_pAirPressure, value);
    // Each trend is taken exactly once per sentence, since the call also replaces the previous
    // value. When the conversion fails, EncodeTrend returns before it looks at value.
    const LONG pressureTrend =
        EncodeTrend(havePressure, value, m_bHavePreviousAirPressure, m_dPreviousAirPressure, m_dAirPressureThreshold);
    const BOOL haveLevel = ConvertToMetres(m_pWaterLevel, value);
    const LONG levelTrend =
        EncodeTrend(haveLevel, value, m_bHavePreviousWaterLevel, m_dPreviousWaterLevel, m_dWaterLevelThreshold);

    // The order and widths below are the message format itself. They add up to 320 bits, starting
    // with area code 1 and function 31.
    int pos = 0;
    pos = AppendBits(1, b, pos, 10);
    pos = AppendBits(31, b, pos, 6);
    pos = AppendPositionAndWeather(b, pos, longitude, latitude, t);
    pos = AppendBits(pressureTrend, b, pos, 2);
    pos = AppendBits(EncodeVisibility(m_pVisibility), b, pos, 8);
    pos = AppendBits(EncodeWaterLevel(m_pWaterLevel), b, pos, 12);
    pos = AppendBits(levelTrend, b, pos, 2);
    pos = AppendCurrents(b, pos);
    pos = AppendBits(EncodeSpeedOrHeight8(m_pWaveHeight, false), b, pos, 8);
    pos = AppendBits(EncodePeriod(m_pWavePeriod), b, pos, 6);
    pos = AppendBits(EncodeDirection(m_pWaveDirection), b, pos, 9);
    pos = AppendBits(EncodeSpeedOrHeight8(m_pSwellHeight, false), b, pos, 8);
    pos = AppendBits(EncodePeriod(m_pSwellPeriod), b, pos, 6);
    pos = AppendBits(EncodeDirection(m_pSwellDirection), b, pos, 9);
    pos = AppendBits(13, b, pos, 4);  // sea state: not available
    pos = AppendBits(static_cast<DWORD>(EncodeWaterTemperature(m_pWaterTemperature)), b, pos, 10);
    pos = AppendBits(7, b, pos, 3);  // precipitation type: not available
    pos = AppendBits(EncodeSalinity(m_pSalinity), b, pos, 9);
    pos = AppendBits(3, b, pos, 2);  // ice: not available
    pos = AppendBits(0, b, pos, 10);  // spare
    strText = FinishSentence(b, NextSequenceText());
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// DAC 9 / FI 13

CModemFormatAisMetHydroExt::CModemFormatAisMetHydroExt(CStorageManagerClient* pStorageClient)
    : CModemFormatAisMetHydro(pStorageClient) {}

CModemFormatAisMetHydroExt::~CModemFormatAisMetHydroExt() = default;

BOOL CModemFormatAisMetHydroExt::SetConfig(CNodeConfigReader* pConfig) {
    CMappedParameter** pointers[] = {&m_pWaterPressure, &m_pTiltX,        &m_pTiltY,    &m_pSolarRadiation,
                                     &m_pConductivity,  &m_pPrecipitation, &m_pRainLevel};
    // This class's own pointers are nulled first because ReadBaseConfig clears the list of mapped
    // parameters, and a null pConfig ends the method just after it.
    for (CMappedParameter** p : pointers) *p = nullptr;
    ReadBaseConfig(pConfig);  // its result includes the sequential identifier, which this message has not
    if (pConfig == nullptr) return FALSE;
    const BOOL ok =
        pConfig->GetFloatValue(kDataOutputConfigCategory, "General Settings", "Time Zone Offset", &m_fTimeZoneOffset, 0);
    // The additional parameters must be mapped after ReadBaseConfig, whose clearing would
    // otherwise remove them again.
    m_pSolarRadiation = AddMappedParameterFromConfig(pConfig, "Meteorological Data", "Solar Radiation", 0);
    m_pPrecipitation = AddMappedParameterFromConfig(pConfig, "Meteorological Data", "Precipitation", 0);
    m_pRainLevel = AddMappedParameterFromConfig(pConfig, "Meteorological Data", "Rain Level", 0);
    m_pWaterPressure = AddMappedParameterFromConfig(pConfig, "Hydrographic Data", "Water Pressure", 0);
    m_pTiltX = AddMappedParameterFromConfig(pConfig, "Hydrographic Data", "Tilt X", 0);
    m_pTiltY = AddMappedParameterFromConfig(pConfig, "Hydrographic Data", "Tilt Y", 0);
    m_pConductivity = AddMappedParameterFromConfig(pConfig, "Hydrographic Data", "Conductivity", 0);
    return ok;
}

void CModemFormatAisMetHydroExt::EncodePosition(LONG& longitude, LONG& latitude, LONGLONG& clockOffsetMs) {
    clockOffsetMs = 0;
    // Source 3, the position from GetGPSData, exists only in this layout; the other sources go the
    // shared way with a clock offset of 0.
    if (m_lPositionSource != 3) {
        EncodeFixedOrSystemPosition(longitude, latitude);
        return;
    }
    longitude = kLongitudeNA;
    latitude = kLatitudeNA;
    CGPSData fix;
    GetGPSData(&fix);
    // A reset fix (status 0) or a failed reading (2) has no position to send.
    const LONG status = fix.GetStatus();
    if (status != 1 && status != 3) return;
    const CSystemTime fixTime = fix.GetReadingTime();
    // A fix that is 30 minutes old or older is not sent; the not-available codes set above and the
    // offset of 0 then stand.
    if (CSystemTime::GetCurrentTime().DiffMs(fixTime) >= kTransponderFixMaxAgeMs) return;
    longitude = PositionCode(fix.GetLongitude(), kLongitudeLimit, kLongitudeNA);
    latitude = PositionCode(fix.GetLatitude(), kLatitudeLimit, kLatitudeNA);
    // The difference between the fix's two times. If the reading time is 5 s later than the second
    // time, this is 5000, and BuildSentence moves the sent time back by 5 s.
    clockOffsetMs = fixTime.DiffMs(fix.GetSecondTime());
}

BOOL CModemFormatAisMetHydroExt::BuildSentence(CString& strText) {
    BYTE b[kPayloadChars];
    std::memset(b, 0, sizeof b);
    LONG longitude = 0, latitude = 0;
    LONGLONG clockOffset = 0;
    EncodePosition(longitude, latitude, clockOffset);
    // Hours become whole seconds first and then 64-bit milliseconds: 5.5 gives 19800 s and
    // 19800000 ms.
    const LONGLONG zoneMs = static_cast<LONGLONG>(static_cast<LONG>(m_fTimeZoneOffset * 3600.0f)) * 1000;
    // Shifting the whole time lets the day roll over together with the hour. The result needs a
    // name, because t refers to the time inside it.
    const CSystemTime shifted = m_RecordTime.Plus(zoneMs - clockOffset);
    const SYSTEMTIME& t = shifted.GetSystemTime();

    double v = 0.0;
    LONG r = 0;
    LONG solar = 2047;
    // v and r are reused from here on, so each value is read only after its own conversion in the
    // same condition. The code 2047 remains when the radiation is missing or outside 0 to 2046.
    if (ConvertToWattsPerSquareMetre(m_pSolarRadiation, v) && RoundValue(v, r) && r >= 0 && r <= 2046) solar = r;
    LONG precipitation = 7;
    // Only whether there is precipitation is sent, 1 or 0, not how much; 7 is not available.
    if (ConvertToMillimetres(m_pPrecipitation, v)) precipitation = v > 0.0 ? 1 : 0;
    LONG rain = 63;
    // Metres become millimetres, held at 62 because 63 means not available: 0.0254 m gives 25 and
    // 0.1 m gives 62.
    if (ConvertToMetres(m_pRainLevel, v) && RoundValue(v * 1000.0, r) && r >= 0) rain = r >= 63 ? 62 : r;
    LONG waterPressure = 1023;
    // Pascal to whole kilopascal, so 250000 Pa gives 250.
    if (ConvertToPascal(m_pWaterPressure, v) && RoundValue(v * 0.001, r) && r >= 0 && r <= 1023) waterPressure = r;
    // Tilt: 63 is the field's not-available code (a missing tilt is never sent as 0).
    LONG tilt = 63;
    double x = 0.0, y = 0.0;
    // Tilt X is required. Without tilt Y it is sent alone, and tilt Y by itself is not used.
    if (ConvertToDegrees(m_pTiltX, x)) {
        double degrees = x;
        if (ConvertToDegrees(m_pTiltY, y)) {
            const double pi = 4.0 * std::atan(1.0);
            const double cx = std::cos(x * pi / 180.0), cy = std::cos(y * pi / 180.0);
            // Combines both tilts into one angle from the vertical, whose cosine is cx * cy; the
            // sine is taken from 1 minus its square. Tilts of 3 and 4 degrees give about 5.
            double s = 1.0 - cx * cx * cy * cy;
            // Rounding can make s slightly negative when both tilts are near 0, and the square
            // root would then be NaN.
            if (s < 0.0) s = 0.0;
            degrees = std::asin(std::sqrt(s)) * 180.0 / pi;
        }
        // A single tilt X may be negative, and the field has no sign.
        if (RoundValue(std::fabs(degrees), r)) tilt = r >= 63 ? 63 : r;
    }
    LONG conductivity = 703;
    // As with salinity, 703 says that no conductivity is mapped and 702 that the mapped one has no
    // usable value. Values are in hundredths of S/m, so 3.54 gives 354, and 7.01 or more gives
    // 701.
    if (m_pConductivity != nullptr) {
        conductivity = 702;
        if (ConvertToSiemensPerMetre(m_pConductivity, v) && RoundValue(v * 100.0, r) && r >= 0)
            conductivity = r >= 701 ? 701 : r;
    }

    // Again 320 bits, so the shared FinishSentence fits this layout too. There are no trend
    // fields, so the stored previous values are neither read nor changed.
    int pos = 0;
    pos = AppendBits(9, b, pos, 10);
    pos = AppendBits(13, b, pos, 6);
    pos = AppendPositionAndWeather(b, pos, longitude, latitude, t);
    pos = AppendBits(EncodeVisibility(m_pVisibility), b, pos, 8);
    pos = AppendBits(solar, b, pos, 11);
    pos = AppendBits(precipitation, b, pos, 3);
    pos = AppendBits(rain, b, pos, 6);
    pos = AppendBits(EncodeWaterLevel(m_pWaterLevel), b, pos, 12);
    pos = AppendBits(waterPressure, b, pos, 10);
    pos = AppendCurrents(b, pos);
    pos = AppendBits(tilt, b, pos, 6);
    pos = AppendBits(EncodeSpeedOrHeight8(m_pWaveHeight, false), b, pos, 8);
    pos = AppendBits(EncodePeriod(m_pWavePeriod), b, pos, 6);
    pos = AppendBits(EncodeDirection(m_pWaveDirection), b, pos, 9);
    pos = AppendBits(static_cast<DWORD>(EncodeWaterTemperature(m_pWaterTemperature)), b, pos, 10);
    pos = AppendBits(EncodeSalinity(m_pSalinity), b, pos, 9);
    pos = AppendBits(static_cast<DWORD>(conductivity), b, pos, 10);
    // The sequence field stays blank, and the sequence counter is not moved.
    strText = FinishSentence(b, CString());
    return TRUE;
}
