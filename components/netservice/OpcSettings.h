// The road-weather settings the server sets remotely, kept in "OpcSettings.xml": the station
// (number and status flags) and, per road-weather quantity, the two block flags and twelve limits.
//
// A limit holds "NA" (not set) or a numeric text (after trimming: digits, '.' and '-' only).
// The file is written whole with the platform's atomic writer, so a power cut leaves the old or
// the new file. Loading parses into a temporary document first and applies it only when the whole
// file parsed: a damaged file changes nothing in memory. A quantity missing from the file keeps the
// values it has (its defaults at start-up); a quantity of an unknown name is ignored.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

namespace netservice {

// TRUE when the text, trimmed, is not empty and holds only digits, '.' and '-'.
BOOL IsLimitNumeric(const CString& text);
// The numeric value of a limit text; FALSE for "NA" or any text that is not a number.
BOOL LimitValue(const CString& text, double* pValue);

}  // namespace netservice

// The twelve limits in the order of the server's settings command and the limits answer.
enum OpcLimit : int {
    OPC_ERRONEOUS_ERROR_DELAY = 0,
    OPC_MIN_VALUE,
    OPC_MAX_VALUE,
    OPC_LEAP_VALUE,
    OPC_LEAP_TIME,
    OPC_LOW_CRITICAL,
    OPC_HIGH_CRITICAL,
    OPC_AREA_LOW_CRITICAL,
    OPC_AREA_HIGH_CRITICAL,
    OPC_AVERAGING_TIME,
    OPC_SENSOR_DEPTH,
    OPC_DIST_TO_GROUND,
    OPC_LIMIT_COUNT
};

// The settings of one quantity ("OpcSensorSetting", attribute Name).
class COpcSensorSetting : public CXmlStructElement {
public:
    explicit COpcSensorSetting(const CString& name);
    ~COpcSensorSetting() override;

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

    const CString& GetSettingName() const { return m_strSettingName; }

    // Each numeric text replaces its limit; TRUE when at least one did (also one equal to the
    // stored text). texts holds OPC_LIMIT_COUNT entries.
    BOOL SetLimits(const CString* texts);
    // MinValue, MaxValue, LeapValue and LeapTime the same way.
    BOOL SetLeapLimits(const CString& minValue, const CString& maxValue, const CString& leapValue,
                       const CString& leapTime);
    // The twelve limit texts joined with TABs.
    CString GetLimitsText() const;
    CString GetLimitText(int limit) const;
    // The limit as a number; FALSE (value untouched) when it is not numeric.
    BOOL GetLimit(int limit, double* pValue) const;

    BOOL IsSensorBlocked() const { return m_SensorBlocked.GetBool(); }
    BOOL IsAreaBlocked() const { return m_AreaBlocked.GetBool(); }
    void SetSensorBlocked(BOOL value) { m_SensorBlocked.SetBool(value); }
    void SetAreaBlocked(BOOL value) { m_AreaBlocked.SetBool(value); }

    // Takes the block flags and limits of another setting (the name stays).
    void CopyValuesFrom(const COpcSensorSetting& other);

private:
    // Stores a limit's text and its number (kept beside the text: the filters read limits for
    // every sample).
    void StoreLimit(int limit, const CString& text);

    CString m_strSettingName;
    double m_dLimits[OPC_LIMIT_COUNT] = {};
    bool m_bLimitNumeric[OPC_LIMIT_COUNT] = {};
    CXmlElementBool m_SensorBlocked;
    CXmlElementBool m_AreaBlocked;
    std::vector<std::unique_ptr<CXmlElementString>> m_Limits;
};

// "OpcStaionSettings": the station number and the station status flags.
class COpcStationSettings : public CXmlStructElement {
public:
    COpcStationSettings();
    ~COpcStationSettings() override;

    LONG GetStationID() const { return m_StationID.GetInt(); }
    void SetStationID(LONG value) { m_StationID.SetInt(value); }
    LONG GetLastStatus() const { return m_LastStatus.GetInt(); }
    void SetLastStatus(LONG value) { m_LastStatus.SetInt(value); }

private:
    CXmlElementInt m_StationID;
    CXmlElementInt m_LastStatus;
};

// "OpcSensorSettings": one setting per quantity (owned by the mapping objects), by name.
class COpcSensorSettings : public CXmlElement {
public:
    COpcSensorSettings();
    ~COpcSensorSettings() override;

    // Index of the added setting; -1 for NULL or a name already present.
    int Add(COpcSensorSetting* pSetting);
    COpcSensorSetting* Find(const CString& name) const;
    int GetCount() const { return static_cast<int>(m_Order.size()); }
    COpcSensorSetting* GetAt(int index) const;

private:
    std::vector<COpcSensorSetting*> m_Order;
    std::map<CString, COpcSensorSetting*> m_ByName;
};

namespace netservice {

// Writes the station and sensor settings as "OpcSettings.xml" to path (folder made when missing),
// atomically. FALSE when the folder or the file cannot be written.
BOOL SaveOpcSettingsFile(const CString& path, COpcStationSettings& station, COpcSensorSettings& sensors);

enum class OpcLoadResult { Ok, CannotOpen, CannotParse };
// Reads the file into a temporary document and, only when it parsed whole, applies it: the
// station values and every quantity of a known name.
OpcLoadResult LoadOpcSettingsFile(const CString& path, COpcStationSettings& station, COpcSensorSettings& sensors);

}  // namespace netservice
