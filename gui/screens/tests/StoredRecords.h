// What the data screens' tests hand the scripted storage manager: session statuses and records
// of a group, stored whole in the device folder for the stand-in to answer with.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/StorageObjects.h"
#include "common/SystemTime.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "xmlmodel/XmlData.h"

namespace storedrecords {

// One parameter of a stored record. An initializer may stop after unit, which leaves status 0 and
// the parameter not disabled.
struct Parameter {
    LONG id;
    const char* descr;
    std::string value;
    const char* unit;
    LONG status = 0;
    BOOL disabled = FALSE;
};

struct Sensor {
    const char* id;
    const char* descr;
    std::vector<Parameter> parameters;
};

// A time on one fixed day, so that test records differ only in their time of day. Milliseconds and
// day of week stay zero.
inline CSystemTime Time(WORD hour, WORD minute, WORD second) {
    SYSTEMTIME st = {};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 17;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    return CSystemTime(st);
}

inline std::unique_ptr<CXmlData> MakeRecord(const char* session, LONG number, const std::vector<Sensor>& sensors) {
    auto record = std::make_unique<CXmlData>(CString(session), CString("G-01"), CString("Harbour"));
    // The record number sets the seconds, which must stay within 0 to 59: number 42 gives
    // 10:00:42, number 125 gives 10:00:05, and a negative number gives 10:00:00.
    record->SetRecordInfo(number, Time(10, 0, static_cast<WORD>(number < 0 ? 0 : number % 60)), 10.0);
    for (const Sensor& s : sensors) {
        auto* sensor = new CXmlSensorInfo(s.id, s.descr, "", "", "", "", "", 2000, FALSE);
        for (const Parameter& p : s.parameters) {
            auto* parameter = new CXmlPoint(p.id, p.descr, "Float", p.unit, "", "", "", p.disabled);
            parameter->SetValueText(p.value.c_str());
            parameter->SetStatusCode(p.status);
            sensor->GetParameters().AddParameter(parameter);
        }
        record->AddSensorData(sensor);
    }
    return record;
}

// History record k of the group (0 the newest, which is also the group's last record).
inline bool StoreRecord(int group, int k, CXmlData& record) {
    // The answer's key is the group and the record's age joined by a dot: group 1, k 2 gives
    // "1.2".
    const std::string at = std::to_string(group) + "." + std::to_string(k);
    if (!scripted::SetObjectAnswerFor("StorageManager", "GetHistoryRecord", at, record)) return false;
    // For k 0 the same record must also answer GetLastRecord, whose key is the group alone; for an
    // older one the work is already done and the result is true.
    return k != 0 || scripted::SetObjectAnswerFor("StorageManager", "GetLastRecord", std::to_string(group), record);
}
inline void RemoveRecord(int group, int k) {
    scripted::RemoveObjectAnswerFor("StorageManager", "GetHistoryRecord",
                                    std::to_string(group) + "." + std::to_string(k));
    // Mirrors StoreRecord: record 0 was stored under two methods, so both answers have to go.
    if (k == 0) scripted::RemoveObjectAnswerFor("StorageManager", "GetLastRecord", std::to_string(group));
}
// The history counts the storage manager answers, one per group.
inline bool SetHistoryCounts(int first, int second, int third) {
    // Counts 5, 0 and 2 are sent as "count:5,0,2", in group order.
    return scripted::SetAnswer("StorageManager", "GetNoOfHistoryRecords",
                               "count:" + std::to_string(first) + "," + std::to_string(second) + "," +
                                   std::to_string(third));
}

// Only the descriptions, the active flag and the counts vary; session ID and times are fixed.
inline bool StoreSession(int group, const char* descr, const char* groupId, LONG active, LONG newest, LONG history) {
    CFileStorageInfo info;
    info.SetGroupDescription(descr);
    info.SetGroupID(groupId);
    info.SetSessionID("S-1");
    info.SetActive(active);
    info.SetNewestRecordNumber(newest);
    info.SetHistoryCount(history);
    info.SetSessionStart(Time(9, 0, 0));
    // Equals the time MakeRecord gives to record number 42.
    info.SetNewestRecordTime(Time(10, 0, 42));
    return scripted::SetObjectAnswerFor("StorageManager", "GetSessionStatus", std::to_string(group), info);
}

}  // namespace storedrecords
