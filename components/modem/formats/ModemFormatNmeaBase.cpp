/*
 * Brings the value of a mapped parameter into the unit a sentence field expects, going by the unit
 * text of the parameter's description. Each conversion hands a small table of unit rules to
 * ConvertByUnit, which makes the shared checks and applies the rule that matches. A unit text that
 * is not in the table is a failure and the number is not passed on unconverted, so supporting a
 * new spelling means adding a rule. The conversions hold no state and depend on no order of calls.
 */
#include "components/modem/formats/ModemFormatNmeaBase.h"

#include <initializer_list>

#include "common/NmeaSentence.h"

namespace {

// A unit text and the factor and offset that bring a value in it into the field's unit:
// out = (value + offset) * factor.
struct NmeaUnitRule {
    // Compared for equality, so every accepted spelling needs a rule of its own; in a table used
    // with lowerCase it must be written in lower case.
    const char* unit;
    double factor;
    // Given in the source unit, since it is added before the factor is applied.
    double offset;
};

// Writes out only when a rule matches; after FALSE the caller's variable still holds what it held
// before.
BOOL ConvertByUnit(const CMappedParameter* p, double& out, std::initializer_list<NmeaUnitRule> rules, bool lowerCase) {
    if (p == nullptr || !CModemFormatNmeaBase::IsUsableStatus(p->GetStatusCode())) return FALSE;
    // A copy, so lower-casing it below leaves the parameter's description as it is.
    CString unit = p->GetMetaData().GetUnit();
    if (unit.IsEmpty()) return FALSE;
    double value = 0.0;
    if (!p->GetValueAsDouble(value)) return FALSE;
    // Left off where case carries meaning, as with "m" for metres against "M" for nautical miles.
    if (lowerCase) unit.MakeLower();
    for (const NmeaUnitRule& rule : rules)
        if (unit == rule.unit) {
            out = rule.offset == 0.0 ? value * rule.factor : (value + rule.offset) * rule.factor;
            return TRUE;
        }
    return FALSE;
}

}  // namespace

CModemFormatNmeaBase::CModemFormatNmeaBase(CStorageManagerClient* pStorageClient)
    : CModemFormatBase(pStorageClient) {}
CModemFormatNmeaBase::CModemFormatNmeaBase() : CModemFormatBase(nullptr) {}
CModemFormatNmeaBase::~CModemFormatNmeaBase() = default;

// The one framing of the system (common/NmeaSentence), under the name the formats call it by.
CString CModemFormatNmeaBase::WrapNmeaSentence(const CString& body, BOOL bNmea) { return ::WrapNmeaSentence(body, bNmea); }

// A list of accepted codes: any code not named here makes every conversion fail, whatever the
// value is.
BOOL CModemFormatNmeaBase::IsUsableStatus(BYTE status) {
    switch (status) {
        case 0: case 16: case 17: case 18: case 81: case 82: case 83: return TRUE;
        default: return FALSE;
    }
}

// Case counts here, hence both "sec" and "Sec"; 5 min gives 300.
BOOL CModemFormatNmeaBase::ConvertToSeconds(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out, {{"sec", 1, 0}, {"Sec", 1, 0}, {"s", 1, 0}, {"min", 60, 0}}, false);
}
// Parts per million are scaled to parts per thousand: 35000 ppm gives 35.
BOOL CModemFormatNmeaBase::ConvertToPsu(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out, {{"ppt", 1, 0}, {"PSU", 1, 0}, {"ppm", 0.001, 0}}, false);
}
BOOL CModemFormatNmeaBase::ConvertToWattsPerSquareMetre(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out, {{"W/m2", 1, 0}}, false);
}
BOOL CModemFormatNmeaBase::ConvertToMillimetres(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out, {{"mm", 1, 0}}, false);
}
// 1 mS/cm is 0.1 S/m, so 42 mS/cm gives 4.2.
BOOL CModemFormatNmeaBase::ConvertToSiemensPerMetre(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out, {{"S/m", 1, 0}, {"mS/cm", 0.1, 0}}, false);
}
// Matched in lower case, so "Deg.M" is accepted as well. The result does not tell which of the
// spellings was found.
BOOL CModemFormatNmeaBase::ConvertToDegrees(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out, {{"deg", 1, 0}, {"deg.m", 1, 0}, {"degm", 1, 0}}, true);
}
// Fahrenheit shows why the offset comes first: 68 F gives (68 - 32) * 0.5556 = 20. For Kelvin the
// factor is 1, and 283.15 K gives 10.
BOOL CModemFormatNmeaBase::ConvertToCelsius(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out,
                   {{"C", 1, 0},
                    {"DegC", 1, 0},
                    {"Deg.C", 1, 0},
                    {"F", 0.5555555555555556, -32},
                    {"DegF", 0.5555555555555556, -32},
                    {"Deg.F", 0.5555555555555556, -32},
                    {"Kelvin", 1, -273.15},
                    {"K", 1, -273.15}},
                   false);
}
// The metric rules differ only by powers of ten: 10 m/s gives 19.43844 and 1000 cm/s gives the
// same.
BOOL CModemFormatNmeaBase::ConvertToKnots(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out,
                   {{"knot", 1, 0},
                    {"knots", 1, 0},
                    {"m/s", 1.943844, 0},
                    {"dm/s", 0.1943844, 0},
                    {"cm/s", 0.01943844, 0},
                    {"mm/s", 0.001943844, 0},
                    {"ft/s", 0.592484, 0}},
                   false);
}
BOOL CModemFormatNmeaBase::ConvertToMetresPerSecond(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out,
                   {{"m/s", 1, 0}, {"knot", 0.514444, 0}, {"knots", 0.514444, 0}, {"cm/s", 0.01, 0}, {"ft/s", 0.3048, 0}},
                   false);
}
// Must stay case-sensitive: "m" has factor 1 and "M" has 1852, and lower-casing would merge them.
BOOL CModemFormatNmeaBase::ConvertToMetres(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out, {{"m", 1, 0}, {"mm", 0.001, 0}, {"M", 1852, 0}, {"NM", 1852, 0}, {"nmi", 1852, 0}}, false);
}
// The factor for metres is 1 / 1852, so 926 m gives 0.5.
BOOL CModemFormatNmeaBase::ConvertToNauticalMiles(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out, {{"M", 1, 0}, {"NM", 1, 0}, {"nmi", 1, 0}, {"m", 0.0005399568034557236, 0}}, false);
}
// Lower-casing lets "hPa", "kPa" and "Pa" match; 1013.25 hPa gives 1.01325.
BOOL CModemFormatNmeaBase::ConvertToBar(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out,
                   {{"bar", 1, 0}, {"pa", 1e-05, 0}, {"hpa", 0.001, 0}, {"kpa", 0.01, 0}, {"psi", 0.068948, 0},
                    {"atm", 1.01325, 0}},
                   true);
}
BOOL CModemFormatNmeaBase::ConvertToPascal(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out,
                   {{"pa", 1, 0}, {"hpa", 100, 0}, {"kpa", 1000, 0}, {"bar", 100000, 0}, {"psi", 6894.8, 0},
                    {"atm", 101325, 0}},
                   true);
}
BOOL CModemFormatNmeaBase::ConvertToPercent(const CMappedParameter* p, double& out) {
    return ConvertByUnit(p, out, {{"RH", 1, 0}, {"%RH", 1, 0}, {"%", 1, 0}}, false);
}
