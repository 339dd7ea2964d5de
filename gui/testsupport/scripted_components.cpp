// The scripted stand-ins of the components' tests: components registered under the in-process
// ProgIDs of the group recorder ("cyclerun.GroupRecorder"), the system manager
// ("hostwatch.SystemManager"), the sensor manager ("probehub.SensorManager"), the storage manager
// ("recvault.StorageManager"), the communication server ("linkhub.CommunicationServer"), the modem
// manager ("dialcore.ModemManager"), the network service manager
// ("netcourier.NetworkServiceManager"), the time manager ("clockkeeper.TimeManager") and the
// configuration manager ("setupkeeper.ConfigManager"), served by their real host programs
// (cyclerund, hostwatchd, probehubd, recvaultd, linkhubd, dialcored, netcourierd, clockkeeperd,
// setupkeeperd). A test that registers the real configuration manager's library after this one gets
// the real one. They
// run in the host processes and answer from a script: the device settings file, one setting per
// method, "StandIn.<Component>.<Method>" (see ScriptedComponents.h for the answers).
//
// Every operation not scripted here answers -3 (not implemented).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/RecorderObjects.h"
#include "common/StorageObjects.h"
#include "common/ComponentStatus.h"
#include "common/VarClass.h"
#include "gui/testsupport/ScriptedComponents.h"
#include "interfaces/ICommunicationServer.h"
#include "interfaces/IConfigManager.h"
#include "interfaces/IGroupRecorder.h"
#include "interfaces/IModemManager.h"
#include "interfaces/INetworkServiceManager.h"
#include "interfaces/ISensorManager.h"
#include "interfaces/IStorageManager.h"
#include "interfaces/ISystemManager.h"
#include "interfaces/ITimeManager.h"
#include "xmlmodel/XmlNotification.h"
#include "platform/device/device.h"
#include "platform/device/settings.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"
#include "platform/threads/sync.h"
#include "platform/types/handle.h"

namespace {

// Two kinds of call answer this code: methods that consult no script at all, and object, count or
// folder methods whose script line is unset or not understood. A test that sees -3 from
// GetHistoryRecord, for example, has probably not set that method's line to "object".
constexpr LONG kNotImplemented = -3;

// The result travels on two levels. The HRESULT is S_OK even for a scripted failure, and the
// component's own code goes into *r. A client therefore sees "fail:-7" as a call that arrived and
// was answered with -7, not as a broken connection. A null r is accepted, and the code is then
// dropped.
HRESULT Answer(LONG* r, LONG code) {
    if (r != nullptr) *r = code;
    return S_OK;
}

// The script line of a method once it no longer reads as `held` (looked at every 10 ms, for at
// most two minutes).
std::string HoldWhile(const std::string& name, bool (*held)(const std::string&)) {
    // The first look comes before any sleep, so a method whose line is not a held one goes on
    // without delay.
    std::string line = platform::DeviceSetting(name);
    // The limit is measured on the steady clock because the device clock can be moved during a
    // hold: the time manager's "lost" answer sets the system time and then waits here. On the wall
    // clock, such a jump would shorten or stretch the two minutes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (held(line) && std::chrono::steady_clock::now() < until) {
        // The setting is read afresh on each turn, which is how a test in another process releases
        // a held call: it rewrites the line and the call goes on within about 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        line = platform::DeviceSetting(name);
    }
    // After a time-out this is still the held text. It is neither "fail:" nor "refusing", so
    // ScriptedCode turns it into 0 and a plain method then answers success, while an object method
    // answers -3.
    return line;
}

std::string SettingName(const char* component, const char* method) {
    return std::string(scripted::kPrefix) + component + "." + method;
}

// The script line of a method, after any "hang" (held until the script changes, at most two
// minutes) and "die" (the host process ends at once). Counts the call.
std::string Script(const char* component, const char* method) {
    // One byte appended per call: no read-modify-write that another process could interleave with.
    if (FILE* f = std::fopen(scripted::CallsFile(component, method).c_str(), "ab")) {
        // The size of the file in bytes is the number of calls so far. The byte is written and the
        // file closed before the script is looked at, so a call that is about to hang or to end
        // the process has already been counted when the test looks.
        std::fputc('.', f);
        std::fclose(f);
    }
    // The lambda captures nothing, as HoldWhile takes a plain function pointer. What comes back is
    // the line after the hold, so a test can change "hang" to "fail:-4" and the waiting call then
    // answers -4.
    const std::string line = HoldWhile(SettingName(component, method), [](const std::string& l) {
        return l == scripted::kHang || l == scripted::kSilent;
    });
    // Tested after the hold, so a held call can also be turned into a dying one. _exit runs no
    // destructors and no exit handlers: the client loses its server in the middle of the call,
    // without an orderly shutdown and without an answer.
    if (line == scripted::kDie || line == scripted::kDead) ::_exit(3);
    return line;
}

// "fail:<code>" gives the code (-1 when it is no number), "refusing" -5 (busy); anything else 0.
LONG ScriptedCode(const std::string& line) {
    if (line == scripted::kRefusing) return -5;
    // rfind with position 0 can match only at the very start, so this is a prefix test. A line
    // that merely contains "fail:" further on counts as no failure.
    if (line.rfind("fail:", 0) != 0) return 0;
    char* end = nullptr;
    const long code = std::strtol(line.c_str() + 5, &end, 10);
    // strtol leaves end where it started when it finds no digits, which tells "fail:abc" (gives
    // -1) from "fail:-7" (gives -7). "fail:0" gives 0, and callers take 0 to mean that no failure
    // is scripted, so it has the effect of no failure line.
    return end == line.c_str() + 5 ? -1 : static_cast<LONG>(code);
}

// Numbers of a line "a,b,c" after an optional "name:" prefix.
std::vector<double> Numbers(const std::string& line) {
    std::vector<double> values;
    // Everything up to the first colon is dropped, whatever the prefix says; callers that care
    // about the prefix test it themselves. "kb:300,1000" gives 300 and 1000, and so does
    // "300,1000".
    std::string rest = line.substr(line.find(':') == std::string::npos ? 0 : line.find(':') + 1);
    std::stringstream in(rest);
    std::string part;
    while (std::getline(in, part, ',')) {
        // Empty parts are skipped and not counted as 0, so "1,,3" gives two values and the 3 moves
        // to the second place. Each other part has to begin with a number, because std::stod
        // throws when it can convert nothing.
        if (!part.empty()) values.push_back(std::stod(part));
    }
    return values;
}

// A method answering a value object: "object" gives the archive the test left for the call's
// arguments, else the one in the method's object file (ScriptedComponents.h), -1 when neither
// exists; "fail:<code>" the code, anything else -3.
HRESULT AnswerObjectLine(const std::string& line, const char* component, const char* method, VARIANT* v, LONG* r,
                         const std::string& arguments = std::string()) {
    // A scripted failure is answered before any file is touched, so v is left as the caller passed
    // it. The same holds for a line other than "object".
    if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
    if (line != scripted::kObject) return Answer(r, kNotImplemented);
    std::ifstream in(scripted::ArgumentObjectFile(component, method, arguments), std::ios::binary);
    // The archive for the exact arguments wins and the method's general one is the fallback. For
    // arguments "2", a file left for "2" is used if it opens, otherwise the one shared by all
    // arguments. A call without arguments goes straight to the shared file.
    if (arguments.empty() || !in.is_open()) in = std::ifstream(scripted::ObjectFile(component, method), std::ios::binary);
    if (!in.is_open()) return Answer(r, -1);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The archive is read whole and unchanged, hence the binary mode of the streams
    // above.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (v == nullptr) return Answer(r, -2);
    // VariantInit marks the VARIANT as empty without releasing earlier contents, so the caller has
    // to pass one that owns nothing. It comes before the unpacking so that the VARIANT starts from
    // a defined state.
    VariantInit(v);
    if (!varclass_detail::BytesToVariant(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), v))
        return Answer(r, -6);
    return Answer(r, 0);
}
// The usual way into AnswerObjectLine for methods that need nothing else from their script.
// Methods that look at the line themselves, such as the group recorder's GetStatus, call Script
// once and pass the line on; going through here as well would count the call twice and could hold
// it twice.
HRESULT AnswerObject(const char* component, const char* method, VARIANT* v, LONG* r,
                     const std::string& arguments = std::string()) {
    return AnswerObjectLine(Script(component, method), component, method, v, r, arguments);
}

// One line appended with one write, so that lines of several processes never interleave.
void AppendLine(const std::string& file, const std::string& text) {
    // The append mode puts the text at the end of the file at the time of the write, whichever
    // process wrote last. A file that cannot be opened loses the line, but the call being recorded
    // still gets its answer.
    if (FILE* f = std::fopen(file.c_str(), "ab")) {
        std::fputs((text + "\n").c_str(), f);
        std::fclose(f);
    }
}

// Writes each call to two files: the component's own, and one shared by all components in which
// the order between them can be checked. Stopping group 2 gives "StopGroup 2" in the first and
// "GroupRecorder.StopGroup 2" in the second.
void RecordCall(const char* component, const std::string& text) {
    AppendLine(scripted::LastCallFile(component), text);
    AppendLine(scripted::OrderFile(), std::string(component) + "." + text);
}

// ---- what the communication server, modem manager and network service manager stand-ins share ----

// A call answering only a result code, recorded (with its arguments) before its script runs.
HRESULT Plain(const char* component, const char* method, LONG* r, const std::string& arguments = std::string()) {
    // Recording comes first so that a call which then hangs or ends the process is still on record
    // with its arguments. Without arguments the method name stands alone, with no trailing blank
    // that a comparison in a test would have to allow for.
    RecordCall(component, arguments.empty() ? std::string(method) : std::string(method) + " " + arguments);
    return Answer(r, ScriptedCode(Script(component, method)));
}

// The component status (see ScriptedComponents.h): idle unless scripted otherwise.
HRESULT ComponentStatus(const char* component, VARIANT* v, LONG* r) {
    // Polled every second: recorded in the order file only, so that the component's own record
    // keeps its last real call.
    AppendLine(scripted::OrderFile(), std::string(component) + ".GetComponentStatus");
    // The line is fetched once and used for every case below, since each use of Script counts a
    // call and may hold it.
    const std::string line = Script(component, "GetComponentStatus");
    if (ScriptedCode(line) != 0 || line == scripted::kObject)
        return AnswerObjectLine(line, component, "GetComponentStatus", v, r);
    if (v == nullptr) return Answer(r, -2);
    // The starting point is an idle status: 1 as the status, 0 as the value and the default time.
    // The branches below change only what differs, so an unset or unknown line is answered as
    // idle.
    CComComponentStatus status(CString(component), 1, 0, CSystemTime::GetDefaultTime());
    if (line == scripted::kActive) {
        status.SetStatus(0);
    } else if (line.rfind("scheduled:", 0) == 0) {
        // "scheduled:90" means 90 seconds from the moment of this call: 90 * 1000 = 90000 ms are
        // added to the current time. As this is worked out afresh on each poll, the reported time
        // moves along with the clock. A test that needs a fixed moment uses "at:".
        const double seconds = std::strtod(line.c_str() + 10, nullptr);
        status.SetValue(1);
        status.SetTime(CSystemTime::GetCurrentTime().Plus(static_cast<LONGLONG>(seconds * 1000.0)));
    } else if (line.rfind("at:", 0) == 0) {
        CSystemTime at;
        // The text after "at:" must be a time ParseISO8601 accepts. Otherwise the call answers -1
        // and no status is stored, so a mistyped script shows up as a failure and not as an idle
        // component.
        if (!at.ParseISO8601(CString(line.c_str() + 3))) return Answer(r, -1);
        status.SetValue(1);
        status.SetTime(at);
    }
    VariantInit(v);
    if (!StoreVARClass(&status, v)) return Answer(r, -6);
    return Answer(r, 0);
}

class CScriptedGroupRecorder : public platform::IDispatchImpl<IGroupRecorder>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CScriptedGroupRecorder)
    KELP_INTERFACE_ENTRY(IGroupRecorder)
    KELP_INTERFACE_ENTRY2(IDispatch, IGroupRecorder)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* r) override { return Answer(r, 0); }
    HRESULT StartGroup(LONG g, FLOAT interval, LONG* r) override {
        // Here the script runs before the call is recorded, the reverse of Plain. A held
        // StartGroup appears in the record only once it is released, and one that ends the process
        // leaves no record, only its byte in the calls file. StopGroup, StartAll and StopAll work
        // in the same order.
        const std::string line = Script("GroupRecorder", "StartGroup");
        std::ostringstream text;
        // Stream output keeps the interval short: 10.0 is written as "10" and 2.5 as "2.5", where
        // std::to_string would write "10.000000". Tests that compare the record depend on this
        // form.
        text << "StartGroup " << g << " " << interval;
        RecordCall("GroupRecorder", text.str());
        return Answer(r, ScriptedCode(line));
    }
    HRESULT StopGroup(LONG g, LONG* r) override {
        const std::string line = Script("GroupRecorder", "StopGroup");
        RecordCall("GroupRecorder", "StopGroup " + std::to_string(g));
        return Answer(r, ScriptedCode(line));
    }
    HRESULT StartAll(FLOAT a, FLOAT b, FLOAT c, LONG* r) override {
        const std::string line = Script("GroupRecorder", "StartAll");
        std::ostringstream text;
        // The three values are written in the order of the parameters, so (10, 60, 2.5) is
        // recorded as "StartAll 10 60 2.5".
        text << "StartAll " << a << " " << b << " " << c;
        RecordCall("GroupRecorder", text.str());
        return Answer(r, ScriptedCode(line));
    }
    HRESULT StopAll(LONG* r) override {
        const std::string line = Script("GroupRecorder", "StopAll");
        RecordCall("GroupRecorder", "StopAll");
        return Answer(r, ScriptedCode(line));
    }
    // "states:s0,s1,..." (default three stopped groups), "fail:<code>", "object" (the status the
    // test left, with its groups' times).
    HRESULT GetStatus(VARIANT* v, LONG* r) override {
        const std::string line = Script("GroupRecorder", "GetStatus");
        if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
        if (line == scripted::kObject) return AnswerObjectLine(line, "GroupRecorder", "GetStatus", v, r);
        CRecorderStatus status;
        // The number of states decides the number of groups: "states:0,1" answers a status with
        // two groups. Without a script there are three, all with state 1.
        const std::vector<double> states = line.empty() ? std::vector<double>{1, 1, 1} : Numbers(line);
        // The intervals come from a setting of their own, read directly and not through Script,
        // because it belongs to no method and must neither count as a call nor hold one.
        const std::vector<double> intervals =
            Numbers(platform::DeviceSetting(std::string(scripted::kPrefix) + "GroupRecorder.Intervals"));
        for (size_t i = 0; i < states.size(); ++i) {
            auto* group = new CRecorderGroupStatus();
            group->SetState(static_cast<LONG>(states[i]));
            // Intervals are matched to groups by position and may be fewer. With three states and
            // "10,60", the first group gets 10, the second 60, and the third keeps the interval it
            // was constructed with.
            if (i < intervals.size()) group->SetInterval(static_cast<float>(intervals[i]));
            group->SetStartTime(CSystemTime::GetDefaultTime());
            // Each group is allocated separately and handed to the status by pointer; it is not
            // deleted here.
            status.Add(group);
        }
        VariantInit(v);
        StoreVARClass(&status, v);
        return Answer(r, 0);
    }
    HRESULT ReloadConfig(LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT RecoverFromPowerUp(LONG, LONG* r) override { return Answer(r, 0); }
    HRESULT GetComponentStatus(VARIANT* v, LONG* r) override { return ComponentStatus("GroupRecorder", v, r); }
    HRESULT RecoverFromSleep(LONG* r) override { return Plain("GroupRecorder", "RecoverFromSleep", r); }
    HRESULT RegisterRecorderChangedListener(BSTR, LONG* r) override { return Answer(r, 0); }
    HRESULT PrepareForTimeAdjustment(LONGLONG ms, LONG* r) override {
        return Plain("GroupRecorder", "PrepareForTimeAdjustment", r, std::to_string(ms));
    }
    // The method text is spelled with three m's, like the interface method. The same text is part
    // of the setting name, the calls file and the record, so a test has to use this spelling to
    // script the call or to find it.
    HRESULT TimeAdjustmentCommmitted(LONGLONG ms, LONG* r) override {
        return Plain("GroupRecorder", "TimeAdjustmentCommmitted", r, std::to_string(ms));
    }
    HRESULT StartGroupEx(LONG, VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT StartAllEx(VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
};

// The SD card: "kb:<free>,<total>" (default 512000 kB free of 1024000, low limit 10000, reserve
// 500), "absent", "fail:<code>".
class CScriptedSystemManager : public platform::IDispatchImpl<ISystemManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CScriptedSystemManager)
    KELP_INTERFACE_ENTRY(ISystemManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ISystemManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* r) override { return Answer(r, 0); }
    HRESULT SetDisplayPower(VARIANT_BOOL on, LONG* r) override {
        // As in the group recorder, the script runs before the record is written, so a held call
        // is recorded only after its release.
        const std::string line = Script("SystemManager", "SetDisplayPower");
        RecordCall("SystemManager", on ? "SetDisplayPower on" : "SetDisplayPower off");
        return Answer(r, ScriptedCode(line));
    }
    HRESULT GetSDStatus(VARIANT* v, LONG* r) override {
        const std::string line = Script("SystemManager", "GetSDStatus");
        if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
        CScriptedDrive sd;
        // For "absent" the drive is stored as constructed, without Set, and the call still answers
        // 0: a missing card is a matter of the status object, not a failure of the call.
        if (line != "absent") {
            const std::vector<double> kb = line.empty() ? std::vector<double>{512000, 1024000} : Numbers(line);
            // "kb:300,1000" gives 300 kB free of 1000. With a single number, as in "kb:300", the
            // total equals the free space, which is an empty card. At least one number is needed,
            // since at(0) throws on an empty list.
            sd.Set(static_cast<LONG>(kb.at(0)), static_cast<LONG>(kb.size() > 1 ? kb[1] : kb[0]));
        }
        VariantInit(v);
        StoreVARClass(&sd, v);
        return Answer(r, 0);
    }
    HRESULT GetStatus(VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
    // "object": the power data and the RAM status the test left (SetObjectAnswer).
    HRESULT GetPowerMonitorData(VARIANT* v, LONG* r) override {
        return AnswerObject("SystemManager", "GetPowerMonitorData", v, r);
    }
    HRESULT GetRAMStatus(VARIANT* v, LONG* r) override { return AnswerObject("SystemManager", "GetRAMStatus", v, r); }

private:
    // Drive data whose figures come from the script. The two constructor arguments are the low
    // limit and the reserve in kB, and Update reads nothing, so the scripted figures are not
    // replaced by those of a real drive.
    class CScriptedDrive : public CSDDriveData {
    public:
        CScriptedDrive() : CSDDriveData(10000, 500) {}
        BOOL Update() override { return FALSE; }
        void Set(LONG freeKb, LONG totalKb) {
            // Free and available space get the same figure; a script cannot set them apart. The
            // data is marked valid only here, so a drive on which Set was not called lacks that
            // mark from this class.
            m_lAvailable = m_lFree = freeKb;
            m_lTotal = totalKb;
            m_lValid = 1;
        }
    };
};

// The group setup: "setup:" then groups separated by ";", each "name,enabled,timing method,interval,
// limit ms,sensors" (the sensor IDs are made up); "fail:<code>". Unset: three enabled groups of one
// sensor, timing method 2, 10 s, limit 1000 ms.
class CScriptedSensorManager : public platform::IDispatchImpl<ISensorManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CScriptedSensorManager)
    KELP_INTERFACE_ENTRY(ISensorManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ISensorManager)
    KELP_END_INTERFACE_MAP()

    HRESULT GetGroupsSetupObject(VARIANT* v, LONG* r) override {
        std::string line = Script("SensorManager", "GetGroupsSetupObject");
        if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
        // The default is written as a script line and takes the same path through the parser as a
        // test's own line, so it also serves as a sample of the format.
        if (line.empty()) line = "setup:Group 1,1,2,10,1000,1;Group 2,1,2,10,1000,1;Group 3,1,2,10,1000,1";
        CRecorderSetup setup;
        // Without a colon, find gives npos, and npos + 1 wraps round to 0, so the whole line is
        // then taken as the list of groups.
        std::stringstream groups(line.substr(line.find(':') + 1));
        std::string group;
        while (std::getline(groups, group, ';')) {
            std::stringstream fields(group);
            std::string name;
            // The name is taken off first because the remaining fields are read as numbers. "Group
            // 1,1,2,10,1000,1" splits into the name "Group 1" and the values 1, 2, 10, 1000 and 1.
            // A name can therefore hold neither a comma nor a semicolon.
            std::getline(fields, name, ',');
            std::string rest;
            std::getline(fields, rest);
            const std::vector<double> n = Numbers(rest);
            // A group with fewer than five numbers is left out entirely, and the groups after it
            // move up one place. An empty field has the same effect, as Numbers skips it.
            if (n.size() < 5) continue;
            // The values go in by position: n[0] enabled, n[1] timing method, n[2] interval and
            // n[3] the limit in ms. The other arguments are fixed and cannot be scripted.
            auto* g = new CRecorderGroupSetup(CString(name.c_str()), static_cast<LONG>(n[0]), static_cast<LONG>(n[1]),
                                              static_cast<float>(n[2]), 0, 0.0f, static_cast<LONG>(n[3]), 1, 0, 0, 0);
            // Sensor IDs are numbered from S0 in each group, so a count of 3 gives S0, S1 and S2,
            // and two groups with sensors share the same IDs.
            for (int i = 0; i < static_cast<int>(n[4]); ++i) g->AddSensor(CString(("S" + std::to_string(i)).c_str()));
            setup.AddGroupSetup(g);
        }
        VariantInit(v);
        StoreVARClass(&setup, v);
        return Answer(r, 0);
    }
    HRESULT Init(LONG* r) override { return Answer(r, 0); }
    HRESULT RefreshConfig(LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT RefreshSensor(BSTR, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetSensorInformationObject(VARIANT* v, LONG* r) override {
        return AnswerObject("SensorManager", "GetSensorInformationObject", v, r);
    }
    // One sensor's measurement: the first two and the cancel answer 0 unless scripted; the values
    // are the object the test left ("object").
    HRESULT RequestSensorMeasurements(BSTR id, VARIANT*, LONG* r) override {
        return Plain("SensorManager", "RequestSensorMeasurements", r, BSTRToCString(id).GetString());
    }
    // Counted and scripted but not recorded, and the VARIANT is left alone even when the answer is
    // 0. The measured values are handed out by WaitForMeasuredSensor.
    HRESULT GetMeasuredSensorAsync(BSTR, VARIANT*, LONG* r) override {
        return Answer(r, ScriptedCode(Script("SensorManager", "GetMeasuredSensorAsync")));
    }
    HRESULT WaitForMeasuredSensor(BSTR, VARIANT* v, LONG* r) override {
        // The sensor ID is not passed on as an argument, so one archive serves every sensor.
        return AnswerObject("SensorManager", "WaitForMeasuredSensor", v, r);
    }
    HRESULT CancelSensorMeasurement(BSTR id, LONG* r) override {
        return Plain("SensorManager", "CancelSensorMeasurement", r, BSTRToCString(id).GetString());
    }
    HRESULT StartRecordingSession(LONG, FLOAT, VARIANT*, VARIANT_BOOL, LONG* r) override {
        return Answer(r, kNotImplemented);
    }
    HRESULT CollectMeasuredData(LONG, VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT EndRecordingSession(LONG, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetComponentStatus(VARIANT* v, LONG* r) override { return ComponentStatus("SensorManager", v, r); }
    HRESULT RecoverFromSleep(LONG* r) override { return Plain("SensorManager", "RecoverFromSleep", r); }
    HRESULT DeliverGPSData(VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
};

// The stored sessions: GetSessionStatus, GetLastRecord and GetHistoryRecord answer value objects
// ("object"): the one left for the group (and index), else the one for any group or index;
// GetNoOfHistoryRecords "count:<n>" for every group, or "count:<n0>,<n1>,<n2>" one per group.
class CScriptedStorageManager : public platform::IDispatchImpl<IStorageManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CScriptedStorageManager)
    KELP_INTERFACE_ENTRY(IStorageManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IStorageManager)
    KELP_END_INTERFACE_MAP()

    HRESULT GetSessionStatus(LONG g, VARIANT* v, LONG* r) override {
        return AnswerObject("StorageManager", "GetSessionStatus", v, r, std::to_string(g));
    }
    HRESULT GetLastRecord(LONG g, VARIANT* v, LONG* r) override {
        return AnswerObject("StorageManager", "GetLastRecord", v, r, std::to_string(g));
    }
    HRESULT GetHistoryRecord(LONG g, LONG k, VARIANT* v, LONG* r) override {
        // Group and index are joined with a dot: record 5 of group 1 looks for the archive left
        // for "1.5" and then for the shared one. There is no step in between for "any record of
        // group 1".
        return AnswerObject("StorageManager", "GetHistoryRecord", v, r, std::to_string(g) + "." + std::to_string(k));
    }
    HRESULT GetNoOfHistoryRecords(LONG g, LONG* count, LONG* r) override {
        const std::string line = Script("StorageManager", "GetNoOfHistoryRecords");
        if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
        const std::vector<double> n = Numbers(line);
        if (n.empty()) return Answer(r, kNotImplemented);
        // A group outside the list falls back to the first number. With "count:4,0,7", group 1 has
        // 0 records, group 2 has 7 and group 5 has 4. This is also how a single number, as in
        // "count:3", comes to apply to every group.
        const size_t index = g >= 0 && static_cast<size_t>(g) < n.size() ? static_cast<size_t>(g) : 0;
        if (count != nullptr) *count = static_cast<LONG>(n[index]);
        return Answer(r, 0);
    }
    HRESULT Init(LONG* r) override { return Answer(r, 0); }
    HRESULT SetRootFolder(BSTR, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT InitiateStorageSession(LONG, VARIANT*, VARIANT_BOOL, LONG, LONG* r) override {
        return Answer(r, kNotImplemented);
    }
    HRESULT DeliverRecord(LONG, VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT EndStorageSession(LONG, LONG* r) override { return Answer(r, kNotImplemented); }
    // "count:<n>" answers n sessions.
    HRESULT GetNoOfSessions(LONG* count, LONG* r) override {
        const std::string line = Script("StorageManager", "GetNoOfSessions");
        if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
        // Unlike GetNoOfHistoryRecords, this one insists on the "count:" prefix; a bare number
        // answers -3.
        const std::vector<double> n = line.rfind("count:", 0) == 0 ? Numbers(line) : std::vector<double>{};
        if (n.empty()) return Answer(r, kNotImplemented);
        if (count != nullptr) *count = static_cast<LONG>(n[0]);
        return Answer(r, 0);
    }
    HRESULT IsSessionsActive(LONG, VARIANT_BOOL*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetSessionFileInfo(LONG g, VARIANT* v, LONG* r) override {
        return AnswerObject("StorageManager", "GetSessionFileInfo", v, r, std::to_string(g));
    }
    HRESULT GetComponentStatus(VARIANT* v, LONG* r) override { return ComponentStatus("StorageManager", v, r); }
    HRESULT RecoverFromSleep(LONG* r) override { return Plain("StorageManager", "RecoverFromSleep", r); }
    // "folder:<text>" answers the text as the root folder (not locked).
    HRESULT GetRootFolder(BSTR* folder, VARIANT_BOOL* locked, LONG* r) override {
        const std::string line = Script("StorageManager", "GetRootFolder");
        if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
        if (line.rfind("folder:", 0) != 0) return Answer(r, kNotImplemented);
        // 7 is the length of "folder:". The BSTR is newly made for this answer and, by the COM
        // rule for out parameters, belongs to the caller, who has to free it.
        if (folder != nullptr) *folder = CStringToBSTR(CString(line.substr(7)));
        if (locked != nullptr) *locked = VARIANT_FALSE;
        return Answer(r, 0);
    }
    HRESULT GetLastRecordValues(LONG, VARIANT*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT RegisterRecordListener(LONG, BSTR, LONG* r) override { return Answer(r, 0); }
    HRESULT FormatDisk(LONG, LONG* r) override { return Answer(r, kNotImplemented); }
};

// The communication server: every method recorded; GetStatus answers "status:<n>" (default 0,
// inactive); the value objects answer "object"; posted notifications are unpacked and appended to
// the notifications file (one that cannot be unpacked answers -6).
class CScriptedCommunicationServer : public platform::IDispatchImpl<ICommunicationServer>,
                                     public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CScriptedCommunicationServer)
    KELP_INTERFACE_ENTRY(ICommunicationServer)
    KELP_INTERFACE_ENTRY2(IDispatch, ICommunicationServer)
    KELP_END_INTERFACE_MAP()

    static constexpr const char* kName = "CommunicationServer";

    HRESULT Init(LONG* r) override { return Plain(kName, "Init", r); }
    HRESULT GetStatus(LONG* status, LONG* r) override {
        // Recorded before the script runs, so a held or dying call is in the record already. The
        // other recorded methods of this class do the same, unlike StartGroup and its neighbours
        // in the group recorder.
        RecordCall(kName, "GetStatus");
        const std::string line = Script(kName, "GetStatus");
        if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
        // "status:2" answers 2. Anything else that is not a failure, an unset line included,
        // answers 0 with a result of 0 and not -3, so the server looks inactive by default.
        const std::vector<double> n = line.rfind("status:", 0) == 0 ? Numbers(line) : std::vector<double>{};
        if (status != nullptr) *status = n.empty() ? 0 : static_cast<LONG>(n[0]);
        return Answer(r, 0);
    }
    HRESULT GetConnectionStatus(VARIANT* v, LONG* r) override {
        RecordCall(kName, "GetConnectionStatus");
        return AnswerObject(kName, "GetConnectionStatus", v, r);
    }
    HRESULT GetFTPStatistics(VARIANT* v, LONG* r) override {
        RecordCall(kName, "GetFTPStatistics");
        return AnswerObject(kName, "GetFTPStatistics", v, r);
    }
    HRESULT GetChannelStatistics(LONG channel, VARIANT* v, LONG* r) override {
        RecordCall(kName, "GetChannelStatistics " + std::to_string(channel));
        // The channel is both recorded and used to choose the archive, so each channel can have
        // statistics of its own.
        return AnswerObject(kName, "GetChannelStatistics", v, r, std::to_string(channel));
    }
    HRESULT GetComponentStatus(VARIANT* v, LONG* r) override { return ComponentStatus(kName, v, r); }
    HRESULT RecoverFromSleep(LONG* r) override { return Plain(kName, "RecoverFromSleep", r); }
    HRESULT PostNotificationMessage(VARIANT message, LONG* r) override {
        RecordCall(kName, "PostNotificationMessage");
        const std::string line = Script(kName, "PostNotificationMessage");
        // A scripted failure returns before the message is unpacked, so the notifications file
        // holds only messages that were answered with 0. Refused ones can be seen in the call
        // record alone.
        if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
        CXmlNotification notification;
        if (!RetrieveVARClass(&notification, &message)) return Answer(r, -6);
        std::ostringstream text;
        text << "ID=" << notification.GetID() << " Level=" << notification.GetLevel()
             << " Info=" << notification.GetInfo().GetString() << " Values=";
        // The values are joined with "|" and none is put before the first, so two values a and b
        // end the line with "Values=a|b", and a message without values ends it with "Values=".
        for (int i = 0; i < notification.GetValueCount(); ++i)
            text << (i == 0 ? "" : "|") << notification.GetValue(i)->GetValue().GetString();
        AppendLine(scripted::NotificationsFile(), text.str());
        return Answer(r, 0);
    }
    HRESULT PrepareForSleep(LONG* r) override { return Plain(kName, "PrepareForSleep", r); }
    HRESULT PrepareForTimeAdjustment(LONGLONG ms, LONG* r) override {
        return Plain(kName, "PrepareForTimeAdjustment", r, std::to_string(ms));
    }
    HRESULT TimeAdjustmentCommmitted(LONGLONG ms, LONG* r) override {
        return Plain(kName, "TimeAdjustmentCommmitted", r, std::to_string(ms));
    }
};

// The modem manager: every method recorded; GetModemStatuses answers "object".
class CScriptedModemManager : public platform::IDispatchImpl<IModemManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CScriptedModemManager)
    KELP_INTERFACE_ENTRY(IModemManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IModemManager)
    KELP_END_INTERFACE_MAP()

    static constexpr const char* kName = "ModemManager";

    HRESULT Init(LONG* r) override { return Plain(kName, "Init", r); }
    HRESULT GetComponentStatus(VARIANT* v, LONG* r) override { return ComponentStatus(kName, v, r); }
    HRESULT RecoverFromSleep(LONG* r) override { return Plain(kName, "RecoverFromSleep", r); }
    HRESULT GetModemStatuses(VARIANT* v, LONG* r) override {
        RecordCall(kName, "GetModemStatuses");
        // One archive holds the statuses of all modems, so there is no argument to choose by.
        return AnswerObject(kName, "GetModemStatuses", v, r);
    }
    HRESULT PrepareForSleep(LONG* r) override { return Plain(kName, "PrepareForSleep", r); }
};

// The network service manager: every method recorded.
class CScriptedNetworkServiceManager : public platform::IDispatchImpl<INetworkServiceManager>,
                                       public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CScriptedNetworkServiceManager)
    KELP_INTERFACE_ENTRY(INetworkServiceManager)
    KELP_INTERFACE_ENTRY2(IDispatch, INetworkServiceManager)
    KELP_END_INTERFACE_MAP()

    static constexpr const char* kName = "NetworkServiceManager";

    HRESULT Init(LONG* r) override { return Plain(kName, "Init", r); }
    HRESULT GetComponentStatus(VARIANT* v, LONG* r) override { return ComponentStatus(kName, v, r); }
    HRESULT RecoverFromSleep(LONG* r) override { return Plain(kName, "RecoverFromSleep", r); }
    // The amount is part of the record, so a test can check that the preparation and the later
    // commit notice carried the same number of milliseconds. For 5000 the record reads
    // "PrepareForTimeAdjustment 5000".
    HRESULT PrepareForTimeAdjustment(LONGLONG ms, LONG* r) override {
        return Plain(kName, "PrepareForTimeAdjustment", r, std::to_string(ms));
    }
    HRESULT TimeAdjustmentCommmitted(LONGLONG ms, LONG* r) override {
        return Plain(kName, "TimeAdjustmentCommmitted", r, std::to_string(ms));
    }
};

// The time manager: one pending adjustment at a time, as the real one keeps it. Every call is
// recorded. RequestTimeAdjustment accepts when none is pending (it then sets the request event);
// GetRequestedTimeAdjustment answers the pending amount (-1 when none); CommitTimeAdjustment moves
// the device clock by it and ends the request; CancelTimeAdjustment ends it. Besides the common
// answers, CommitTimeAdjustment takes "lost": the clock moves and the request ends, then the call
// is held like "silent" (its answer is lost); a commit scripted "fail:<code>" or "refusing" moves
// nothing and leaves the request pending.
class CScriptedTimeManager : public platform::IDispatchImpl<ITimeManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CScriptedTimeManager)
    KELP_INTERFACE_ENTRY(ITimeManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ITimeManager)
    KELP_END_INTERFACE_MAP()

    static constexpr const char* kName = "TimeManager";

    // A named event is shared between processes: TimeAdjustmentCommitter creates one by the same
    // name, and whichever comes second opens the existing one. It is auto-reset and starts unset,
    // so an announcement stays set until one waiter takes it and then wakes no other.
    CScriptedTimeManager() : m_hRequest(CreateEvent(nullptr, FALSE, FALSE, "__EvRequestTimeAdjustment__")) {}
    ~CScriptedTimeManager() {
        if (m_hRequest != nullptr) CloseHandle(m_hRequest);
    }

    HRESULT Init(LONG* r) override { return Answer(r, 0); }
    HRESULT GetComponentStatus(VARIANT* v, LONG* r) override { return ComponentStatus(kName, v, r); }
    HRESULT RecoverFromSleep(LONG* r) override { return Plain(kName, "RecoverFromSleep", r); }
    HRESULT RequestTimeAdjustment(LONGLONG ms, VARIANT_BOOL* accepted, LONG* r) override {
        RecordCall(kName, "RequestTimeAdjustment " + std::to_string(ms));
        const LONG code = ScriptedCode(Script(kName, "RequestTimeAdjustment"));
        // Set to false before the first exit, so the caller finds a defined value on every path, a
        // scripted failure included.
        if (accepted != nullptr) *accepted = VARIANT_FALSE;
        if (code != 0) return Answer(r, code);
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            // A second request while one is pending is not an error: the result is 0 and only
            // accepted, left false, says that it was turned down. The amount of the first request
            // stays as it was.
            if (m_bPending) return Answer(r, 0);
            m_bPending = true;
            m_Ms = ms;
        }
        if (accepted != nullptr) *accepted = VARIANT_TRUE;
        // The event is set only after the request is stored and the lock released. The waiter's
        // next step is GetRequestedTimeAdjustment, which would answer -1 if it got there before
        // m_bPending was set.
        if (m_hRequest != nullptr) SetEvent(m_hRequest);
        return Answer(r, 0);
    }
    HRESULT GetRequestedTimeAdjustment(LONGLONG* ms, LONG* r) override {
        RecordCall(kName, "GetRequestedTimeAdjustment");
        const LONG code = ScriptedCode(Script(kName, "GetRequestedTimeAdjustment"));
        if (code != 0) return Answer(r, code);
        std::lock_guard<std::mutex> guard(m_Lock);
        // Reading the amount does not end the request, so it can be asked for repeatedly until a
        // commit or a cancellation.
        if (!m_bPending) return Answer(r, -1);
        if (ms != nullptr) *ms = m_Ms;
        return Answer(r, 0);
    }
    HRESULT CommitTimeAdjustment(LONG* r) override {
        RecordCall(kName, "CommitTimeAdjustment");
        // The script runs before the lock is taken, so a held commit does not block the other
        // methods. If the request is cancelled during the hold, the commit finds nothing pending
        // afterwards and answers -1.
        const std::string line = Script(kName, "CommitTimeAdjustment");
        if (ScriptedCode(line) != 0) return Answer(r, ScriptedCode(line));
        LONGLONG ms = 0;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (!m_bPending) return Answer(r, -1);
            ms = m_Ms;
            // The request is ended under the lock, before the clock is moved, so of two commits at
            // the same time only one can take the amount. Without this the clock could be moved
            // twice.
            m_bPending = false;
        }
        SYSTEMTIME moved{};
        // The amount is added to the device's time at this moment, not at the time of the request.
        // With the clock at 1000000 ms and an amount of 5000 the new time is 1005000 ms; a
        // negative amount sets it back.
        platform::UnixMsToSystemTime(platform::DeviceNowMs() + ms, &moved);
        const BOOL set = SetSystemTime(&moved);
        // Script does not hold on "lost", so the line gets this far and the clock has been moved
        // before the wait begins. HoldWhile is called directly because a second Script would count
        // the commit twice. The lock is free by now, so the wait keeps no other call out.
        if (line == kLost)
            HoldWhile(SettingName(kName, "CommitTimeAdjustment"), [](const std::string& l) { return l == kLost; });
        return Answer(r, set ? 0 : -1);
    }
    HRESULT CancelTimeAdjustment(LONG* r) override {
        RecordCall(kName, "CancelTimeAdjustment");
        const LONG code = ScriptedCode(Script(kName, "CancelTimeAdjustment"));
        // Only a successful cancellation ends the request; a scripted failure leaves it pending.
        // Cancelling when nothing is pending also answers 0.
        if (code == 0) {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_bPending = false;
        }
        return Answer(r, code);
    }

private:
    // Kept in this class because only CommitTimeAdjustment understands it. As a static constant it
    // can be used in the lambda given to HoldWhile without being captured.
    static constexpr const char* kLost = "lost";
    HANDLE m_hRequest;
    // Guards m_bPending and m_Ms, which are read and changed together. It is held only for those
    // short steps, not during a script or while the clock is set.
    std::mutex m_Lock;
    bool m_bPending = false;
    // The amount in milliseconds, meaningful only while m_bPending is true; ending a request does
    // not reset it.
    LONGLONG m_Ms = 0;
};

// The configuration manager, as the configuration screens ask it: GetConfigObject and
// GetNodeConfigObject answer "object" (the document or node the test left) and are recorded;
// Init, the listener registrations and RecoverFromSleep answer 0 unless scripted.
class CScriptedConfigManager : public platform::IDispatchImpl<IConfigManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CScriptedConfigManager)
    KELP_INTERFACE_ENTRY(IConfigManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IConfigManager)
    KELP_END_INTERFACE_MAP()

    static constexpr const char* kName = "ConfigManager";

    HRESULT Init(LONG* r) override { return Plain(kName, "Init", r); }
    HRESULT SetConfigObject(VARIANT, BSTR*, BSTR*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetConfigObject(VARIANT* v, LONG* r) override {
        RecordCall(kName, "GetConfigObject");
        return AnswerObject(kName, "GetConfigObject", v, r);
    }
    HRESULT ExportConfig(BSTR, LONG, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetNodeConfigObject(BSTR id, VARIANT* v, LONG* r) override {
        // The node ID is only recorded. It does not choose the archive, so every node gets the
        // same object, and a test that steps through several nodes has to replace the archive
        // between calls.
        RecordCall(kName, std::string("GetNodeConfigObject ") + BSTRToCString(id).GetString());
        return AnswerObject(kName, "GetNodeConfigObject", v, r);
    }
    HRESULT FlashConfig(LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT FlashNodeConfig(BSTR, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetConfigID(BSTR*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetPlatformDescription(BSTR*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT IsSensor(BSTR, VARIANT_BOOL*, LONG* r) override { return Answer(r, kNotImplemented); }
    HRESULT GetComponentStatus(VARIANT* v, LONG* r) override { return ComponentStatus(kName, v, r); }
    HRESULT RecoverFromSleep(LONG* r) override { return Plain(kName, "RecoverFromSleep", r); }
    HRESULT RegisterConfigChangedListener(BSTR, LONG* r) override {
        // The listener's name is not kept and nothing is ever announced to it from here. The call
        // is counted but not recorded, so a test can check that a registration took place but not
        // under which name.
        return Answer(r, ScriptedCode(Script(kName, "RegisterConfigChangedListener")));
    }
    HRESULT RegisterNodeChangedListener(BSTR, BSTR, LONG* r) override {
        return Answer(r, ScriptedCode(Script(kName, "RegisterNodeChangedListener")));
    }
};

const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CScriptedGroupRecorder>(
            {.clsid = platform::GuidLiteral("{5B2E8C71-0D4A-4F39-A1C6-93E7B20D4F58}"),
             .classText = "Scripted GroupRecorder Class",
             .progId = "cyclerun.GroupRecorder"}),
        platform::ObjectEntry<CScriptedSystemManager>(
            {.clsid = platform::GuidLiteral("{C4A91F06-72B3-4D8E-9E25-0F6B3A8D1C47}"),
             .classText = "Scripted SystemManager Class",
             .progId = "hostwatch.SystemManager"}),
        platform::ObjectEntry<CScriptedSensorManager>(
            {.clsid = platform::GuidLiteral("{8E3D5A29-41C7-4B60-A2F8-6D19C0E7B352}"),
             .classText = "Scripted SensorManager Class",
             .progId = "probehub.SensorManager"}),
        platform::ObjectEntry<CScriptedStorageManager>(
            {.clsid = platform::GuidLiteral("{3F6C2A94-8B1D-4E57-B0A3-C29E71D5F846}"),
             .classText = "Scripted StorageManager Class",
             .progId = "recvault.StorageManager"}),
        platform::ObjectEntry<CScriptedCommunicationServer>(
            {.clsid = platform::GuidLiteral("{A7D3E5F1-2B84-4C69-9D0E-61F2C8B4A735}"),
             .classText = "Scripted CommunicationServer Class",
             .progId = "linkhub.CommunicationServer"}),
        platform::ObjectEntry<CScriptedModemManager>(
            {.clsid = platform::GuidLiteral("{4E91B7C2-58D3-4A06-B1F7-D83A2E6C9F14}"),
             .classText = "Scripted ModemManager Class",
             .progId = "dialcore.ModemManager"}),
        platform::ObjectEntry<CScriptedNetworkServiceManager>(
            {.clsid = platform::GuidLiteral("{D25F8A63-9C17-4B4E-8A52-3E7B0F91C6D8}"),
             .classText = "Scripted NetworkServiceManager Class",
             .progId = "netcourier.NetworkServiceManager"}),
        platform::ObjectEntry<CScriptedTimeManager>(
            {.clsid = platform::GuidLiteral("{6B0E4D27-95A3-4C18-B7E2-1F8D3C5A6E90}"),
             .classText = "Scripted TimeManager Class",
             .progId = "clockkeeper.TimeManager"}),
        platform::ObjectEntry<CScriptedConfigManager>(
            {.clsid = platform::GuidLiteral("{6B1E4D92-3A7C-4F05-9E28-B4C7D31A0E65}"),
             .classText = "Scripted ConfigManager Class",
             .progId = "setupkeeper.ConfigManager"}),
    };
    return map;
}

}  // namespace

// Takes the function and not the list itself. It stands outside the unnamed namespace but in the
// same source file, where ObjectMap is still visible.
KELP_COMPONENT_LIBRARY(ObjectMap)
