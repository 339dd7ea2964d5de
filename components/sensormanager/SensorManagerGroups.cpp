// The recording-group setup: the groups of the recorder node "TLX500-0" turned into the run-time
// tables, every sensor placed into one group, the corrected sensor map written back.
#include <set>

#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "components/sensormanager/RecordingGroupsConfig.h"
#include "components/sensormanager/SensorManagerImplement.h"
#include "xmlmodel/XmlConfig.h"

namespace {

const char* const kSetupMethod = "SetupGroups";
const char* const kAddMethod = "AddSensorToGroupSetup(CString, int)";

// A document holding a copy of the reader's node (the document owns its nodes; the reader stays).
BOOL BuildNodeDocument(CRecordingGroupsConfig& reader, CXmlConfig& document) {
    // The node belongs to this function until AddNodeConfig accepts it, so both failure paths
    // delete it.
    auto* pNode = new CXmlNodeConfig();
    try {
        CArchive out(4096);
        // The copy goes through the archive form: what the reader writes as a CXmlNodeConfig is
        // read back by a fresh CXmlNodeConfig. Both sides must keep the same field order.
        static_cast<CXmlNodeConfig&>(reader).Serialize(out);
        CArchive in(out.GetData(), out.GetLength());
        pNode->Serialize(in);
    } catch (const CArchiveException&) {
        delete pNode;
        return FALSE;
    }
    // A negative index means that the document did not take the node, so it is still ours to
    // delete.
    if (document.AddNodeConfig(pNode) < 0) {
        delete pNode;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

// Refused while a group is active, because SetupGroups throws away the collecting records and
// group setups that a running group works with.
LONG CSensorManagerImplement::RefreshConfig()
{
    if (m_CollectingGroups.AnyActive()) {
        m_ErrorLog.LogError("RefreshConfig()", "Logical", "Access denied, one or more groups are active");
        return SENSORMANAGER_GROUP_ACTIVE;
    }
    return SetupGroups() ? static_cast<LONG>(RESULT_OK) : static_cast<LONG>(SENSORMANAGER_GROUPS_SETUP_FAILED);
}

// Returns the group the sensor really went to, which may differ from nGroup, or -1 when the sensor
// is not in the table or the group does not exist. Callers compare the answer with the group they
// asked for and correct the sensor map. Example: A is in group 0 and shares a dependency ID with
// B; asking for B in group 2 puts B into group 0 and returns 0.
int CSensorManagerImplement::AddSensorToGroupSetup(const CString& strSensorID, int nGroup)
{
    CXmlSensorInfo* pInfo = FindSensorInfo(strSensorID);
    if (pInfo == nullptr) return -1;

    // A sensor that shares a dependency ID with sensors already placed goes to their group.
    CXmlSensorDependencies& dependencies = GetSensorDependencies();
    // The search ends at the first dependency that lists the sensor; later ones are not looked at.
    CXmlSensorDependency* pDependency = nullptr;
    for (int d = 0; d < dependencies.GetSensorDependencyCount() && pDependency == nullptr; ++d) {
        CXmlSensorDependency* pCandidate = dependencies.GetSensorDependency(d);
        if (pCandidate == nullptr) continue;
        const CXmlDependencySensors& sensors = pCandidate->GetSensors();
        for (int k = 0; k < sensors.GetSensorIDCount(); ++k) {
            if (sensors.GetSensorID(k) == strSensorID) {
                pDependency = pCandidate;
                break;
            }
        }
    }
    if (pDependency != nullptr) {
        const CXmlDependencySensors& members = pDependency->GetSensors();
        auto isMember = [&](const CString& id) {
            for (int k = 0; k < members.GetSensorIDCount(); ++k)
                if (members.GetSensorID(k) == id) return true;
            return false;
        };
        // Groups are searched in index order and the first one holding a fellow member wins. When
        // no member is placed yet, nGroup stands, so the sensor placed first decides where the
        // others go.
        bool decided = false;
        for (int s = 0; s < m_GroupsSetup.GetCount() && !decided; ++s) {
            CRecorderGroupSetup* pSetup = m_GroupsSetup.GetAt(s);
            if (pSetup == nullptr) {
                CString text;
                text.Format("Invalid group index %d", s);
                m_ErrorLog.LogError(kAddMethod, "Error", text);
                continue;
            }
            for (int k = 0; k < pSetup->GetNoOfSensors(); ++k) {
                const CString id = pSetup->GetSensorID(k);
                if (FindSensorInfo(id) != nullptr && isMember(id)) {
                    nGroup = s;
                    decided = true;
                    break;
                }
            }
        }
    }

    CRecorderGroupSetup* pSetup = m_GroupsSetup.GetAt(nGroup);
    if (pSetup == nullptr) return -1;
    pSetup->AddSensor(strSensorID);
    // The limit is only raised here, so it ends as the longest processing time among the group's
    // sensors, but not below the kMinProcessingTimeMs that SetupGroups starts with.
    if (pInfo->GetProcessingTime() > pSetup->GetLimit()) pSetup->SetLimit(pInfo->GetProcessingTime());
    return nGroup;
}

// Rebuilds both group tables in passes whose order matters. Sensors whose list entry is unchanged
// are placed first, so that they decide the group of a shared dependency; changed sensors that the
// map lists come next, and changed sensors without a map entry last. Call it only while no group
// is active. FALSE does not bring the old tables back: they are emptied before the configuration
// is read.
BOOL CSensorManagerImplement::SetupGroups()
{
    {
        // The inner block ends the lock before the configuration is loaded, so nobody waits on it
        // for that long.
        CSingleLock groups(&m_GroupsLock, TRUE);
        m_CollectingGroups.RemoveAll();
    }
    m_GroupsSetup.RemoveAll();

    CRecordingGroupsConfig reader;
    reader.Create(m_ConfigManager);
    // A failed load leaves both tables empty. The changed flags have not been taken yet, so a
    // later call still finds the new and returned sensors.
    if (reader.Load(CRecordingGroupsConfig::kRecorderNodeID) != RESULT_OK) return FALSE;

    BOOL bConfigChanged = FALSE;
    CString text;

    // A sensor belongs to one group at most: a later listing of a sensor already listed (in an
    // earlier group, or earlier in the same group) is a damaged setup and leaves the map.
    const int groupCount = reader.GetRecordingGroupCount();
    {
        std::set<CString> listed;
        for (int i = 0; i < groupCount; ++i) {
            CStringArray ids;
            reader.GetGroupSensorIDs(i, ids);
            for (int k = 0; k < ids.GetSize(); ++k) {
                // insert reports FALSE in second for an ID seen before. With A, B in group 0 and
                // B, C in group 1, B keeps its place in group 0 and its entry for group 1 is
                // removed. The loop walks the local array, not the map being altered.
                if (listed.insert(ids[k]).second) continue;
                m_ErrorLog.LogError(kSetupMethod, "Error", "Last recorder setup was corrupt");
                text.Format("Removing sensor %s from group %d, it is listed in another group", ids[k].GetString(), i);
                m_ErrorLog.LogInfo(kSetupMethod, "Info", text);
                if (reader.RemoveSensorMapEntry(ids[k], i)) bConfigChanged = TRUE;
            }
        }
    }

    BOOL bSystemParametersTaken = FALSE;
    for (int i = 0; i < groupCount; ++i) {
        {
            // One collecting record and one group setup are added per turn, so the same index
            // means the same group in both tables. IsSensorInActiveGroup depends on this.
            CSingleLock groups(&m_GroupsLock, TRUE);
            m_CollectingGroups.Add(new CCollectingGroupDataValues());
        }
        const BOOL enabled = reader.GetGroupEnabled(i);
        BOOL includeSystemParameters = FALSE;
        // Only the first enabled group that asks for the system parameters gets them. If groups 0,
        // 1 and 2 all ask and group 0 is disabled, group 1 gets them and group 2 is set up
        // without.
        if (!bSystemParametersTaken && enabled && reader.GetIncludeSystemParameters(i)) {
            includeSystemParameters = TRUE;
            bSystemParametersTaken = TRUE;
        }
        auto* pSetup = new CRecorderGroupSetup(reader.GetGroupName(i), enabled, reader.GetTimingMethod(i),
                                               reader.GetGroupInterval(i), 1, reader.GetIntervalOffset(i),
                                               kMinProcessingTimeMs, reader.GetStoreToSDCard(i),
                                               reader.GetRealTimeOutput(i), reader.GetStartWhenPoweredUp(i),
                                               includeSystemParameters);
        pSetup->SetLimit(kMinProcessingTimeMs);
        m_GroupsSetup.AddGroupSetup(pSetup);

        CStringArray ids;
        reader.GetGroupSensorIDs(i, ids);
        for (int k = 0; k < ids.GetSize(); ++k) {
            const CString& id = ids[k];
            CSensorListEntry* pEntry = m_SensorList.Lookup(id);
            // Changed entries wait for the next pass. IsChanged leaves the flag set; TakeChanged
            // would clear it here and hide the entry from that pass. A listed sensor that is not
            // in the table keeps its map entry but is not placed.
            if (FindSensorInfo(id) == nullptr || pEntry == nullptr || pEntry->IsChanged()) continue;
            const int placed = AddSensorToGroupSetup(id, i);
            pEntry->SetGroupIndex(placed);
            if (placed != i) {
                m_ErrorLog.LogError(kSetupMethod, "Error", "Last recorder setup was corrupt");
                text.Format("Moving sensor %s from group %d to group %d", id.GetString(), i, placed);
                m_ErrorLog.LogInfo(kSetupMethod, "Info", text);
                reader.SetSensorMapGroupIndex(id, placed);
                bConfigChanged = TRUE;
            }
        }
    }

    for (int i = 0; i < groupCount; ++i) {
        CStringArray ids;
        // The IDs are read again because the pass above may have moved entries between groups.
        reader.GetGroupSensorIDs(i, ids);
        for (int k = 0; k < ids.GetSize(); ++k) {
            const CString& id = ids[k];
            CSensorListEntry* pEntry = m_SensorList.Lookup(id);
            // Taking the flag handles an entry once: a sensor moved to a later group shows up
            // again when that group's turn comes, but is then skipped.
            if (pEntry == nullptr || !pEntry->TakeChanged()) continue;
            // A missing sensor stays in the map, so it goes back to its old group when a later
            // start finds it again.
            if (!pEntry->IsPresent()) {
                CRecorderGroupSetup* pSetup = m_GroupsSetup.GetAt(i);
                text.Format("Sensor %s is missing in group %s", id.GetString(),
                            pSetup != nullptr ? pSetup->GetName().GetString() : "");
                m_ErrorLog.LogWarning(kSetupMethod, "Warning", text);
                continue;
            }
            const int placed = AddSensorToGroupSetup(id, i);
            if (placed < 0) {
                m_ErrorLog.LogError(kSetupMethod, "Error", "AddSensorToGroupSetup failed");
                continue;
            }
            pEntry->SetGroupIndex(placed);
            if (placed != i) {
                text.Format("Moving sensor %s from group %d to group %d", id.GetString(), i, placed);
                m_ErrorLog.LogInfo(kSetupMethod, "Info", text);
                reader.SetSensorMapGroupIndex(id, placed);
                bConfigChanged = TRUE;
            } else {
                text.Format("Adding sensor %s to group %d", id.GetString(), i);
                m_ErrorLog.LogInfo(kSetupMethod, "Info", text);
            }
        }
    }

    // Entries still flagged here are listed in no group. Present ones go to group 0 unless a
    // shared dependency draws them elsewhere, and they need a new map entry rather than a changed
    // group index. TakeChanged stands before IsPresent, so the flag of an absent entry is cleared
    // too.
    for (int e = 0; e < m_SensorList.GetCount(); ++e) {
        CSensorListEntry* pEntry = m_SensorList.GetAt(e);
        if (pEntry == nullptr || !pEntry->TakeChanged() || !pEntry->IsPresent()) continue;
        const int placed = AddSensorToGroupSetup(pEntry->GetSensorID(), 0);
        if (placed < 0) {
            m_ErrorLog.LogError(kSetupMethod, "Error", "AddSensorToGroupSetup failed");
            continue;
        }
        pEntry->SetGroupIndex(placed);
        text.Format("Adding new sensor %s to group %d", pEntry->GetSensorID().GetString(), placed);
        m_ErrorLog.LogInfo(kSetupMethod, "Info", text);
        reader.AddSensorMapEntry(placed, pEntry->GetSensorID());
        bConfigChanged = TRUE;
    }

    // The node is written only when the map was altered. A failure in either step returns before
    // the sensor list is saved, so the list file keeps its earlier state.
    if (bConfigChanged) {
        CXmlConfig document;
        CString newID, newTime;
        if (!BuildNodeDocument(reader, document) ||
            m_ConfigManager.SetConfigObject(&document, newID, newTime) != RESULT_OK) {
            m_ErrorLog.LogError(kSetupMethod, "Error", "SetConfigObject failed ");
            return FALSE;
        }
        if (m_ConfigManager.FlashNodeConfig(CRecordingGroupsConfig::kRecorderNodeID) != RESULT_OK) {
            m_ErrorLog.LogError(kSetupMethod, "Error", "FlashNodeConfig failed");
            return FALSE;
        }
    }

    // Saved on every successful pass, since presence and group indexes can change without any
    // change to the map. A failure is only logged: the tables in memory are complete, and just the
    // next start would read the older list.
    if (!m_SensorList.SaveFileSensorList(CSensorList::kDefaultPath))
        m_ErrorLog.LogError(kSetupMethod, "Error", "SaveSensorList failed");
    return TRUE;
}
