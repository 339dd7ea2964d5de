// CRecordingGroupsConfig: the reader of the recorder node "TLX500-0", in whose configuration
// category 3 the recording groups ("Recording Groups", one instance per group) and the assignment
// of sensors to groups ("Sensor Map", one instance per sensor: "Sensor ID", "Group Index") are
// configured. Loaded through the configuration manager (Load("TLX500-0")), read and changed in
// memory, and handed back as a node.
//
// Property categories and properties are found by their Descr text, exact and case-sensitive; the
// first match counts. A missing item or a value of another type gives the getter's default; no
// accessor writes a log line.
#pragma once

#include "clients/NodeConfigReader.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

class CXmlPropertyCategory;

class CRecordingGroupsConfig : public CNodeConfigReader {
public:
    // The node the recorder's groups live in (not the platform node).
    static const char* const kRecorderNodeID;  // "TLX500-0"
    // Its configuration category.
    static constexpr LONG kCategoryID = 3;

    CRecordingGroupsConfig();
    ~CRecordingGroupsConfig() override;

    // The instance count of "Recording Groups"; 0 when category 3 or the category is missing.
    int GetRecordingGroupCount() const;
    // TRUE and a copy of the value of that group's instance (*pValue must be initialised);
    // FALSE when the category, property category, property or instance is missing.
    BOOL GetRecordingGroupValue(int group, const CString& strProperty, VARIANT* pValue) const;

    CString GetGroupName(int group) const;
    BOOL GetGroupEnabled(int group) const;
    float GetIntervalOffset(int group) const;
    LONG GetTimingMethod(int group) const;
    float GetGroupInterval(int group) const;
    BOOL GetStoreToSDCard(int group) const;
    BOOL GetRealTimeOutput(int group) const;
    BOOL GetStartWhenPoweredUp(int group) const;
    BOOL GetIncludeSystemParameters(int group) const;

    // The sensor IDs of the group in instance order. FALSE when "Sensor Map" or one of its two
    // properties is missing, or when an instance's values are missing or of another type (the
    // other instances are still collected).
    BOOL GetGroupSensorIDs(int group, CStringArray& sensorIDs) const;
    // Appends one "Sensor Map" instance (group, sensor ID). TRUE when both values were written.
    BOOL AddSensorMapEntry(int group, const CString& sensorID);
    // Changes the group of the first instance with that sensor ID. FALSE when there is none or its
    // group index is not a VT_I4.
    BOOL SetSensorMapGroupIndex(const CString& sensorID, int group);

    // Removes the last instance that assigns that sensor to that group: the later instances move
    // down one place and the count goes down by one. FALSE when there is none (or the category
    // cannot change its count).
    BOOL RemoveSensorMapEntry(const CString& sensorID, int group);

private:
    CXmlPropertyCategory* FindPropertyCategory(const CString& strDescr) const;
    // The typed value of a group property: TRUE when present and of that type.
    BOOL GetTypedGroupValue(int group, const CString& strProperty, VARTYPE type, VARIANT* pValue) const;
};
