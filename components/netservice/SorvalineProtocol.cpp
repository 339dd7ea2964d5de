// The road-weather line protocol: the server's commands and the service's answers. Fields are
// separated by TABs and split by position: an empty field stays an empty argument (for a limit:
// "leave unchanged"), it never shifts the following fields.
#include <cstdarg>

#include "common/IntegerText.h"
#include "components/netservice/SorvalineClientService.h"
#include "platform/threads/sync.h"

namespace {

std::vector<CString> SplitFields(const CString& text) {
    std::vector<CString> fields;
    int start = 0;
    for (;;) {
        const int tab = text.Find('\t', start);
        if (tab < 0) {
            fields.push_back(text.Mid(start));
            return fields;
        }
        fields.push_back(text.Mid(start, tab - start));
        start = tab + 1;
    }
}

// The leading decimal digits of a text (after an optional minus sign); 0 when there are none.
long LeadingInteger(const CString& text) { return XmlTextToInt(text.GetString()); }

// The action code of REF12_KLIMAST: decimal digits alone (blanks around them aside) of a value
// from 0 to 0xFFFF, its sixteen bits being the actions. Anything else is no action code: read as
// a number it could stand for every bit at once, the deletion of the stored records and the
// reset among them. A sign is refused as well, also in "-0" and "+5": the server writes the code
// as plain digits, so a sign means the command was not built as meant.
BOOL ParseActionCode(const CString& text, long* pCode) {
    CString trimmed(text);
    trimmed.Trim();
    if (trimmed.IsEmpty() || trimmed[0] == '+' || trimmed[0] == '-') return FALSE;
    long value = 0;
    if (!ParseInteger(trimmed, &value) || value < 0 || value > 0xFFFF) return FALSE;
    *pCode = value;
    return TRUE;
}

// REF12_KLIMAST's arguments: the action code, three fields that are not used and the station
// number.
constexpr size_t kKlimaStArguments = 5;

enum CommandKind { kRefXValue, kRunTeller, kUps, kNett, kKlokke, kKlimaSt, kDrcl, kUnhandled };

const struct {
    const char* word;
    CommandKind kind;
} kCommands[] = {
    {"REFX_VALUE", kRefXValue},       {"REF1_RUNTELLER", kRunTeller},         {"REF7_NEDBORSENSOR", kUnhandled},
    {"REF9_UPS", kUps},               {"REF10_NETT", kNett},                  {"REF11_KLOKKE", kKlokke},
    {"REF12_KLIMAST", kKlimaSt},      {"REF19_STRALINGSSENSOR", kUnhandled}, {"REF20_VEGTILSTANDSENSOR", kUnhandled},
    {"DRCL", kDrcl},
};

}  // namespace

void CSorvalineClientService::ProcessLine(CString& strLine) {
    const int tab = strLine.Find('\t');
    const CString command = tab < 0 ? strLine : strLine.Left(tab);
    std::vector<CString> args;
    if (tab >= 0) args = SplitFields(strLine.Mid(tab + 1));
    for (const auto& entry : kCommands) {
        if (command != entry.word) continue;
        switch (entry.kind) {
        case kRefXValue: OnNewRefXValueCommand(args); return;
        case kRunTeller: {
            WriteServiceLog("OnNewRunTellerCommand()\r\n");
            CString reply;
            reply.Format("REF1_RUNTELLER\t%s\t0\t%s\r\n", "0", m_strRunCounter.GetString());
            TransmitToOpcServer(reply);
            return;
        }
        case kUps:
            WriteServiceLog("OnNewUpsCommand()\r\n");
            TransmitToOpcServer("REF9_UPS\t0\r\n");
            return;
        case kNett: OnNewNettCommand(args); return;
        case kKlokke: OnNewKlokkeCommand(args); return;
        case kKlimaSt: OnNewKlimaStCommand(args); return;
        case kDrcl: OnNewDRCLCommand(args); return;
        case kUnhandled: LogService("Unhandled Command: %s\r\n", command.GetString()); return;
        }
    }
    // The word as received, cut short: a flood of garbage does not flood the log.
    LogService("Unknown Command: %s\r\n", command.Left(256).GetString());
}

void CSorvalineClientService::OnNewRefXValueCommand(const std::vector<CString>& args) {
    if (args.empty()) return;
    LogService("OnNewRefXValueCommand(%s)\r\n", args[0].Left(256).GetString());
    if (args.size() < 2 + OPC_LIMIT_COUNT) return;
    CString reply;
    BOOL changed = FALSE;
    {
        CSingleLock lock(&m_MappingLock, TRUE);
        CSensorMapping* mapping = FindMapping(args[0]);
        if (mapping == nullptr) {
            LogService("Unable to find %s\r\n", args[0].Left(256).GetString());
            return;
        }
        mapping->ApplySettings(reply, args[1], &args[2], &changed);
    }
    TransmitToOpcServer(reply);
    if (changed) {
        LogService("Values changed: %s\r\n", args[0].GetString());
        SaveOpcSettings();
    }
}

void CSorvalineClientService::OnNewNettCommand(const std::vector<CString>& args) {
    WriteServiceLog("OnNewNettCommand()\r\n");
    CString status("0");
    {
        CSingleLock lock(&m_MappingLock, TRUE);
        if (m_pMains != nullptr) {
            if (!args.empty()) {
                LogService("OnNewNettCommand(%s)\r\n", args[0].Left(256).GetString());
                m_pMains->SetBlockText(args[0]);
            }
            status.Format("%d", static_cast<int>(m_pMains->GetStatus()));
        }
    }
    CString reply;
    reply.Format("REF10_NETT\t%s\tNA\r\n", status.GetString());
    if (TransmitToOpcServer(reply) && !IsOpcInitialized()) OnOpcInitializeDone();
}

void CSorvalineClientService::OnNewKlokkeCommand(const std::vector<CString>& args) {
    static const char kMethod[] = "OnNewKlokkeCommand(CStringArray&)";
    CString joined;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += args[i].Left(64);
    }
    LogService("OnNewKlokkeCommand(%s)\r\n", joined.Left(512).GetString());
    BOOL synchronise = FALSE;
    {
        CSingleLock lock(&m_MappingLock, TRUE);
        if (args.empty()) {
            m_ErrorLog.LogError(kMethod, "Error", "Missing arguments");
        } else {
            m_Clock.m_lLastArgument = LeadingInteger(args[0]);
            // An empty field leaves its part of the clock as it is.
            if (args.size() >= 2 && !args[1].IsEmpty() && !m_Clock.SetDate(args[1]))
                m_ErrorLog.LogError(kMethod, "Error", "Set date: " + args[1].Left(64) + " failed");
            if (args.size() >= 3 && !args[2].IsEmpty() && !m_Clock.SetTime(args[2]))
                m_ErrorLog.LogError(kMethod, "Error", "Set time: " + args[2].Left(64) + " failed");
            if (args.size() > 3) {
                CString text;
                text.Format("To many arguments: %d, expected 1, 2 or 3", static_cast<int>(args.size()));
                m_ErrorLog.LogError(kMethod, "Error", text);
            }
            synchronise = (m_Clock.m_lLastArgument & 1) != 0;
        }
    }
    BOOL synchronised = FALSE, started = FALSE;
    if (synchronise) synchronised = StartSyncronizeTime(&started);
    CString reply;
    {
        CSingleLock lock(&m_MappingLock, TRUE);
        if (synchronise && !synchronised) {
            m_ErrorLog.LogError(kMethod, "Error", "StartSyncronizeTime() failed");
            m_Clock.m_lSyncFailed = 1;
        } else if (synchronise && !started) {
            m_Clock.m_lSyncFailed = 0;
            m_Clock.Reset();
        }
        // While an adjustment runs the answer waits for its commit.
        if (!started) m_Clock.FormatReply(reply);
    }
    if (!reply.IsEmpty()) TransmitToOpcServer(reply);
}

void CSorvalineClientService::SendStationStatus() {
    CString reply;
    m_Station.FormatStatusReply(reply);
    TransmitToOpcServer(reply);
}

void CSorvalineClientService::OnNewKlimaStCommand(const std::vector<CString>& args) {
    static const char kMethod[] = "OnNewKlimaStCommand(CStringArray&)";
    WriteServiceLog("OnNewKlimaStCommand()\r\n");
    long code = 0;
    if (!args.empty() && !ParseActionCode(args[0], &code)) {
        // Refused whole: no flag, no station number, no action; the status is answered as it is.
        CString text;
        text.Format("Invalid action code: %s, expected 0 to 65535, nothing changed", args[0].Left(64).GetString());
        m_ErrorLog.LogError(kMethod, "Error", text);
        LogService("%s\r\n", text.GetString());
        SendStationStatus();
        return;
    }
    if (args.size() > kKlimaStArguments) {
        CString text;
        text.Format("Too many arguments: %d, expected 1 to %d, the rest ignored", static_cast<int>(args.size()),
                    static_cast<int>(kKlimaStArguments));
        m_ErrorLog.LogWarning(kMethod, "Warning", text);
    }
    BOOL changed = FALSE, reset = FALSE, deletion = FALSE, unblocked = FALSE;
    if (!args.empty()) {
        m_Station.SetStatusNumber(code);
        if (code != 0) {
            changed |= m_Station.ClearStatusFlag(STATION_ACTION_FAILED | STATION_AFTER_RESET | STATION_HISTORY_DONE |
                                                 STATION_DELETE_REQUESTED);
            if (args.size() >= 5 && m_Station.SetStationNumber(args[4])) {
                changed = TRUE;
                LogService("Setting new station ID: %s\r\n", args[4].Left(64).GetString());
            }
            if (code & 0x0001) {
                changed |= BlockStation(TRUE) ? m_Station.SetStatusFlag(STATION_BLOCKED)
                                              : m_Station.SetStatusFlag(STATION_ACTION_FAILED);
            }
            if (code & 0x0002) {
                if (BlockStation(FALSE)) {
                    unblocked = m_Station.ClearStatusFlag(STATION_BLOCKED);
                    changed |= unblocked;
                } else {
                    changed |= m_Station.SetStatusFlag(STATION_ACTION_FAILED);
                }
            }
            if (code & 0x0004) {
                changed |= StartHistoryDataTransfer() ? m_Station.SetStatusFlag(STATION_HISTORY_RUNNING)
                                                      : m_Station.SetStatusFlag(STATION_ACTION_FAILED);
            }
            if (code & 0x4000) {
                changed |= m_Station.SetStatusFlag(STATION_RESET_REQUESTED);
                reset = TRUE;
            }
            if (code & 0x8000) {
                changed |= m_Station.SetStatusFlag(STATION_DELETE_REQUESTED);
                deletion = TRUE;
            }
        }
    }
    SendStationStatus();
    if (deletion) {
        if (DeleteHistoryData()) m_Station.ClearStatusFlag(STATION_DELETE_REQUESTED);
        else m_Station.SetStatusFlag(STATION_ACTION_FAILED);
        SendStationStatus();
        SaveOpcSettings();
    } else if (changed) {
        SaveOpcSettings();
    }
    // Lines held back while the station was blocked go out now.
    if (unblocked) SetEvent(m_hTransmitEvent);
    if (reset) ResetInstrument();
}

void CSorvalineClientService::OnNewDRCLCommand(const std::vector<CString>& args) {
    static const char kMethod[] = "OnNewDRCLCommand(CStringArray&)";
    if (args.size() != 2) {
        CString text;
        text.Format("Wrong number of arguments: %d, expected 2", static_cast<int>(args.size()));
        m_ErrorLog.LogError(kMethod, "Error", text);
        return;
    }
    const CString text = args[0] + "T" + args[1] + ":00.000Z";
    CSystemTime time;
    if (text.GetLength() != 24 || !time.ParseISO8601(text) || !time.IsValid()) {
        CString message;
        message.Format("Unable to parse date/time: %s", text.Left(64).GetString());
        m_ErrorLog.LogError(kMethod, "Error", message);
        return;
    }
    OnSorvalineAcknowledged(time);
}
