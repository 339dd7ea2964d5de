// The test component library of fakeprobes.h.
#include "components/sensormanager/tests/fakeprobes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/ComponentStatus.h"
#include "common/DataValues.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "interfaces/ISensorService.h"
#include "interfaces/IStorageManager.h"
#include "platform/runtime/comserver.h"
#include "platform/device/device.h"
#include "platform/files/files.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlLayoutInputParameters.h"
#include "xmlmodel/XmlSensorInformation.h"
#include "common/ComponentCall.h"

namespace {

// Turns a device path into the host's path, because the script, sensor and call files are opened
// below with standard streams and POSIX calls, which know only host paths.
std::string HostPath(const std::string& devicePath) { return platform::DevicePathToHost(devicePath.c_str()); }

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// The rules of the script for one service, each as its words after the service name.
std::vector<std::vector<std::string>> Rules(const char* service) {
    // The script is read again on each call, so a rule that a test writes between two calls counts
    // from the next call on. Without a script file getline fails at once and the result is empty,
    // which the callers take as "no rules".
    std::vector<std::vector<std::string>> rules;
    std::ifstream in(HostPath(kFakeProbesScript));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> words = Words(line);
        // Blank lines and lines with nothing after the service name are dropped here, so each rule
        // has at least one word and callers may read rule[0] unchecked. "storage DeliverRecord -5"
        // becomes {"DeliverRecord", "-5"}.
        if (words.size() < 2 || words[0] != service) continue;
        rules.emplace_back(words.begin() + 1, words.end());
    }
    return rules;
}

// The first matching rule wins. Without a match *code keeps its value, so callers set it to 0
// beforehand and may ignore the result. The word after the method must be a number, since
// std::stol throws on other text.
bool RuleCode(const char* service, const char* method, LONG* code) {
    for (const auto& rule : Rules(service)) {
        if (rule.size() >= 2 && rule[0] == method) {
            *code = static_cast<LONG>(std::stol(rule[1]));
            return true;
        }
    }
    return false;
}

// O_APPEND puts each write at the current end of the file, so fakes running in several processes
// can share it without overwriting each other. The newline is joined on first so that a line goes
// out in one write, not two that another process could get between.
void RecordCall(const std::string& line) {
    const std::string text = line + "\n";
    int fd = ::open(HostPath(kFakeProbesCalls).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    // A file that cannot be opened costs only the log line; the fake still answers its caller as
    // scripted.
    if (fd < 0) return;
    ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

// Gives two upper-case digits per byte, so the bytes 0A FF become "0AFF". A null variant, one that
// cannot be copied or locked, and one without bytes all give "-".
std::string Hex(const VARIANT* v) {
    const BYTE* data = nullptr;
    size_t size = 0;
    // The bytes are locked on a private copy, which leaves the caller's variant untouched.
    // VariantInit makes the VariantClear on the failure path valid even when nothing was copied.
    VARIANT copy;
    VariantInit(&copy);
    if (v == nullptr || VariantCopy(&copy, v) != S_OK || !varclass_detail::LockVariantBytes(&copy, &data, &size)) {
        VariantClear(&copy);
        return "-";
    }
    std::string text;
    // Two digits and the terminating zero.
    char digits[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof(digits), "%02X", data[i]);
        text += digits;
    }
    // The lock is given up before VariantClear frees the memory that data points into.
    varclass_detail::UnlockVariantBytes(&copy);
    VariantClear(&copy);
    // The dash keeps the field visible, so a call line splits into the same number of words
    // whether or not there was data.
    return text.empty() ? "-" : text;
}

// ---------------------------------------------------------------------------------------------
// Sensor services

struct FakeSensor {
    std::string id;
    // The length of this list sets how many parameters the sensor has, both in its description and
    // in its measured values. Names beyond that length are not used.
    std::vector<std::string> types{"R8", "R8"};
    std::vector<std::string> names;
    std::string dep, depDescr;
    LONG ptime = 0;
    LONG readyMs = 0;  // -1: never
    // Zero lets the method do its normal work. A nonzero readyCode or asyncCode is answered
    // instead of that work, while waitCode is answered after the values have been stored.
    LONG readyCode = 0, waitCode = 0, asyncCode = 0;
    int status = 0;
    bool errorRecord = false;
    LONG errors = 0, resets = 0;
    bool infoFail = false;
    std::vector<std::vector<std::string>> inputs;  // id, source sensor, source parameter
    // State
    bool requested = false;
    bool cancelled = false;  // a cancelled measurement counts as settled (ready)
    // GetTickCount at the last accepted request; it means something only while requested is set.
    DWORD requestTick = 0;
    // Values handed out since the last Init, which builds new sensors and so starts again at 0.
    LONG handedOut = 0;
};

// Needs at least one word, the ID. The settings may come in any order; unknown keys and words
// without "=" are skipped. A repeated key replaces the earlier value, except "input", which adds
// one more input parameter.
FakeSensor ParseSensor(const std::vector<std::string>& words) {
    FakeSensor s;
    s.id = words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Only the first "=" separates, so a value may itself contain that character.
        const size_t eq = w.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = w.substr(0, eq), value = w.substr(eq + 1);
        // An empty part between two separators is kept, but a separator at the end adds none:
        // "a,,b" gives three parts and "a," gives one.
        auto split = [](const std::string& text, char sep) {
            std::vector<std::string> parts;
            std::string part;
            std::istringstream in(text);
            while (std::getline(in, part, sep)) parts.push_back(part);
            return parts;
        };
        // A given list replaces the default pair of types and does not extend it.
        if (key == "types") s.types = split(value, ',');
        else if (key == "names") s.names = split(value, '|');
        else if (key == "dep") s.dep = value;
        else if (key == "depdescr") s.depDescr = value;
        else if (key == "ptime") s.ptime = std::stol(value);
        else if (key == "ready") s.readyMs = value == "never" ? -1 : std::stol(value);
        else if (key == "readycode") s.readyCode = std::stol(value);
        else if (key == "waitcode") s.waitCode = std::stol(value);
        else if (key == "status") s.status = std::stoi(value);
        else if (key == "errorrecord") s.errorRecord = value == "1";
        else if (key == "asynccode") s.asyncCode = std::stol(value);
        else if (key == "errors") s.errors = std::stol(value);
        else if (key == "resets") s.resets = std::stol(value);
        else if (key == "infofail") s.infoFail = value == "1";
        else if (key == "input") s.inputs.push_back(split(value, ':'));
    }
    // Words splits the line at blanks, so a name cannot contain one in the file: "Air_Temp|Raw"
    // becomes "Air Temp" and "Raw". Only the names are converted; underscores in depdescr stay.
    for (std::string& name : s.names)
        for (char& c : name)
            if (c == '_') c = ' ';
    return s;
}

// The position is the template index of CFakeSensorService, so the order must agree with the
// ProgIDs in ObjectMap. Otherwise a service would read another one's sensors and rules.
const char* const kServiceNames[5] = {"busprobe", "lineprobe", "pulseprobe", "voltprobe", "switchprobe"};

// One template gives each service a class of its own to register. Init fills m_sensors from the
// service's file; the per-sensor methods look their sensor up by its position there, so before
// Init each index is out of range.
template <int kIndex>
class CFakeSensorService : public platform::IDispatchImpl<ISensorService>, public platform::ComObjectRootBase {
public:
    static constexpr const char* Name() { return kServiceNames[kIndex]; }

    KELP_BEGIN_INTERFACE_MAP(CFakeSensorService)
    KELP_INTERFACE_ENTRY(ISensorService)
    KELP_INTERFACE_ENTRY2(IDispatch, ISensorService)
    KELP_END_INTERFACE_MAP()

    HRESULT FinalConstruct() {
        // "create" is compared as text here because its second word is not a number, which
        // RuleCode would need.
        for (const auto& rule : Rules(Name()))
            if (rule.size() >= 2 && rule[0] == "create" && rule[1] == "fail") return E_FAIL;
        return S_OK;
    }

    // Also the way to start over: a further Init rereads the file and discards requests,
    // cancellations and value counts along with the old sensors.
    HRESULT Init(LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        Record("Init", "");
        m_sensors.clear();
        // A missing file is no error: the list stays empty and the service reports zero sensors.
        std::ifstream in(HostPath(std::string(kFakeProbesFolder) + "\\" + Name() + ".txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> words = Words(line);
            if (!words.empty()) m_sensors.push_back(ParseSensor(words));
        }
        LONG code = 0;
        // The rule is looked up after loading, so the sensors are in place even when Init is
        // scripted to answer a failure.
        if (RuleCode(Name(), "Init", &code)) return ReturnCode(plReturCode, code);
        return ReturnCode(plReturCode, 0);
    }

    HRESULT GetNumberOfSensors(LONG* plNumberOfSensors, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (plNumberOfSensors == nullptr) return ReturnCode(plReturCode, -2);
        LONG code = 0;
        // With a scripted code the caller's count is left as it was.
        if (RuleCode(Name(), "GetNumberOfSensors", &code)) return ReturnCode(plReturCode, code);
        *plNumberOfSensors = static_cast<LONG>(m_sensors.size());
        return ReturnCode(plReturCode, 0);
    }

    HRESULT RefreshSensor(LONG lIndex, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        // Recorded before the index is judged, so a call with a bad index shows up too, with "?"
        // in place of the ID.
        Record("RefreshSensor", s ? s->id : "?");
        return ReturnCode(plReturCode, s ? 0 : -110);
    }

    // Describes the sensor from its line in the file. Parameter IDs are positions in the type
    // list, the same IDs that WaitForMeasuredParameters gives its values, which is how a caller
    // matches the two.
    HRESULT GetSensorInfoObject(LONG lIndex, VARIANT* pvSensorInfo, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        if (s == nullptr || pvSensorInfo == nullptr) return ReturnCode(plReturCode, -110);
        if (s->infoFail) return ReturnCode(plReturCode, -120);
        // The serial number is derived from the ID, so that sensors differ in it: "A1" gets
        // "SN-A1".
        CXmlSensorInfo info(s->id.c_str(), "Fake sensor", "Fake", "FK-1", ("SN-" + s->id).c_str(), "", "", 0, FALSE);
        info.SetProcessingTime(s->ptime);
        // Names are used as far as they go: types=R8,R4,I4 with names=a gives "a", "P1" and "P2".
        for (size_t k = 0; k < s->types.size(); ++k) {
            CString name;
            if (k < s->names.size()) name = s->names[k].c_str();
            else name.Format("P%d", static_cast<int>(k));
            info.GetParameters().AddParameter(new CXmlPoint(static_cast<LONG>(k), name,
                                                            ("VT_" + s->types[k]).c_str(), "", "", "", ""));
        }
        // An input needs all three parts, since they are indexed below; shorter ones are skipped.
        // "3:A1:0" becomes input 3, fed by parameter 0 of sensor A1.
        for (const auto& input : s->inputs) {
            if (input.size() < 3) continue;
            info.GetInputParameters().AddInputParameter(new CXmlInputParameter(
                std::stol(input[0]), "Input", "VT_R8", "", input[1].c_str(), std::stol(input[2])));
        }
        // VariantInit only marks the variant empty and frees nothing, so the caller must not pass
        // one that still owns data.
        VariantInit(pvSensorInfo);
        return ReturnCode(plReturCode, StoreVARClass(&info, pvSensorInfo) ? 0 : -6);
    }

    // Only recorded. The ready time does not start here but in GetMeasuredParametersAsync.
    HRESULT RequestMeasurements(LONG lIndex, VARIANT* pvTimeObject, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        Record("RequestMeasurements", s ? s->id : "?");
        return ReturnCode(plReturCode, s ? 0 : -110);
    }

    HRESULT GetMeasuredParameters(LONG, VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }

    // Starts the measurement that IsMeasurementReady times. The time object is not looked at, so
    // the ready time counts from the call itself.
    HRESULT GetMeasuredParametersAsync(LONG lIndex, VARIANT* pvTimeObject, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        Record("GetMeasuredParametersAsync", s ? s->id : "?");
        if (s == nullptr) return ReturnCode(plReturCode, -110);
        // A scripted refusal leaves an earlier request and its start time in force.
        if (s->asyncCode != 0) return ReturnCode(plReturCode, s->asyncCode);
        s->requested = true;
        // Without this a sensor cancelled once would be reported ready immediately after each new
        // request.
        s->cancelled = false;
        s->requestTick = GetTickCount();
        return ReturnCode(plReturCode, 0);
    }

    // Does not block or check that the measurement is ready: the values are made up on the spot,
    // so the caller has to poll IsMeasurementReady first if the timing matters.
    HRESULT WaitForMeasuredParameters(LONG lIndex, VARIANT* pvValuesObject, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        Record("WaitForMeasuredParameters", s ? s->id : "?");
        if (s == nullptr || pvValuesObject == nullptr) return ReturnCode(plReturCode, -110);
        // The request is used up, so the sensor is not ready again until the next one, unless it
        // was cancelled.
        s->requested = false;
        // The count before this call, so the first record starts at 0. Error records advance it
        // too.
        const LONG number = s->handedOut++;
        CSensorDataValues values(s->id.c_str(), static_cast<BYTE>(s->errorRecord ? 6 : s->status), 0.0);
        for (size_t k = 0; k < s->types.size(); ++k) {
            const LONG id = static_cast<LONG>(k);
            // The second record of a sensor with types=R8,R4,I4 has number 1 and holds 1.0, 1.1
            // and, cut to a whole number, 1.
            const double value = s->errorRecord ? 0.0 : number + static_cast<double>(k) / 10.0;
            const BYTE status = s->errorRecord ? 68 : 0;
            // A type other than R4 and I4 is delivered as a double.
            if (s->types[k] == "R4") values.SetParameterFloat(static_cast<float>(value), id, status, 0.0);
            else if (s->types[k] == "I4") values.SetParameterLong(static_cast<LONG>(value), id, status, 0.0);
            else values.SetParameterDouble(value, id, status, 0.0);
        }
        VariantInit(pvValuesObject);
        if (!StoreVARClass(&values, pvValuesObject)) return ReturnCode(plReturCode, -6);
        // The values are already stored at this point, so a caller sees a scripted code together
        // with a complete record.
        return ReturnCode(plReturCode, s->waitCode);
    }

    HRESULT IsMeasurementReady(LONG lIndex, VARIANT_BOOL* pbReady, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        if (s == nullptr || pbReady == nullptr) return ReturnCode(plReturCode, -110);
        // A scripted code leaves *pbReady unset, so the caller must look at the code first.
        if (s->readyCode != 0) return ReturnCode(plReturCode, s->readyCode);
        // The unsigned subtraction stays right when the tick count wraps: a request at 0xFFFFFFF0
        // polled at 0x10 gives 32 ms. The test for readyMs >= 0 is needed because -1, for "never",
        // would otherwise be reached at once.
        const bool ready = s->cancelled || (s->requested && s->readyMs >= 0 &&
                                            static_cast<LONG>(GetTickCount() - s->requestTick) >= s->readyMs);
        *pbReady = ready ? VARIANT_TRUE : VARIANT_FALSE;
        return ReturnCode(plReturCode, 0);
    }

    // Leaves the sensor settled: IsMeasurementReady then says yes, so a caller polling for the end
    // of the measurement gets out even with ready=never.
    HRESULT CancelPendingData(LONG lIndex, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        Record("CancelPendingData", s ? s->id : "?");
        if (s != nullptr) {
            s->requested = false;
            s->cancelled = true;
        }
        return ReturnCode(plReturCode, s ? 0 : -110);
    }

    // Unlike CancelPendingData this only withdraws the request, so the sensor stays unready until
    // it is asked again or its pending data is cancelled.
    HRESULT CancelMeasurements(LONG lIndex, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        Record("CancelMeasurements", s ? s->id : "?");
        if (s != nullptr) s->requested = false;
        return ReturnCode(plReturCode, s ? 0 : -110);
    }

    HRESULT GetDependencyID(LONG lIndex, BSTR* pbstrDependencyID, BSTR* pbstrDescription, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        // Both pointers are checked before either string is allocated, so a refused call leaves no
        // string behind. On success the caller owns both, as usual for BSTR results.
        if (s == nullptr || pbstrDependencyID == nullptr || pbstrDescription == nullptr)
            return ReturnCode(plReturCode, -110);
        *pbstrDependencyID = CStringToBSTR(s->dep.c_str());
        *pbstrDescription = CStringToBSTR(s->depDescr.c_str());
        return ReturnCode(plReturCode, 0);
    }

    // Only recorded; the count that GetSensorErrorStatus reports as resets does not rise.
    HRESULT ResetSensorPower(LONG lIndex, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        Record("ResetSensorPower", s ? s->id : "?");
        return ReturnCode(plReturCode, s ? 0 : -110);
    }

    HRESULT InitTestMode(VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }

    // Takes no lock because it uses the script and not the sensors.
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override {
        Record("GetComponentStatus", "");
        if (pvComponentStatus == nullptr) return ReturnCode(plReturCode, -2);
        CComComponentStatus status(Name(), 1, 0, CSystemTime::GetDefaultTime());
        // The loop runs to the end, so the last complete "status" rule wins, whereas RuleCode
        // takes the first match. Rules with fewer than four words are passed over.
        for (const auto& rule : Rules(Name())) {
            if (rule.size() >= 4 && rule[0] == "status") {
                CSystemTime time;
                time.ParseISO8601(rule[3].c_str());
                status = CComComponentStatus(Name(), std::stol(rule[1]), std::stol(rule[2]), time);
            }
        }
        VariantInit(pvComponentStatus);
        return ReturnCode(plReturCode, StoreVARClass(&status, pvComponentStatus) ? 0 : -6);
    }

    HRESULT RecoverFromSleep(LONG* plReturCode) override {
        Record("RecoverFromSleep", "");
        LONG code = 0;
        // Without a rule the code stays 0.
        RuleCode(Name(), "RecoverFromSleep", &code);
        return ReturnCode(plReturCode, code);
    }

    // The delivered value goes into the call file only; it does not affect what the sensor
    // measures.
    HRESULT DelivereInputParameter(LONG lSensorIndex, LONG lInputID, VARIANT* pvParameterValue,
                                   LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lSensorIndex);
        CParameterValue value;
        // A null or unreadable value is still recorded, as "-", and does not change the answer,
        // which depends on the index alone.
        const bool unpacked = pvParameterValue != nullptr && RetrieveVARClass(&value, pvParameterValue);
        // snprintf cuts a longer text to 95 characters, so a long string value appears shortened
        // in the call file.
        char text[96];
        std::snprintf(text, sizeof(text), "%d %s", static_cast<int>(lInputID),
                      unpacked ? CParameterValue::VariantToString(value.GetValue()).GetString() : "-");
        Record("DelivereInputParameter", (s ? s->id : "?") + " " + text);
        return ReturnCode(plReturCode, s ? 0 : -110);
    }

    // Reports the fixed numbers from the sensor's line.
    HRESULT GetSensorErrorStatus(LONG lIndex, LONG* plNoOfErrors, LONG* plNoOfResets, LONG* plReturCode) override {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeSensor* s = Sensor(lIndex);
        if (s == nullptr || plNoOfErrors == nullptr || plNoOfResets == nullptr) return ReturnCode(plReturCode, -110);
        *plNoOfErrors = s->errors;
        *plNoOfResets = s->resets;
        return ReturnCode(plReturCode, 0);
    }

private:
    // With two sensors, 0 and 1 are valid while -1 and 2 give null. The sign is tested before the
    // cast, which would turn -1 into a huge index. The pointer dies with the next Init, so callers
    // hold m_lock for as long as they use it.
    FakeSensor* Sensor(LONG index) {
        return index >= 0 && static_cast<size_t>(index) < m_sensors.size() ? &m_sensors[index] : nullptr;
    }
    // The separating blank is left out when there are no arguments, so the line ends with the
    // method name.
    void Record(const char* method, const std::string& arguments) {
        RecordCall(std::string(Name()) + " " + method + (arguments.empty() ? "" : " " + arguments));
    }

    // Guards m_sensors and the state inside its entries. It is not recursive, so a method holding
    // it must not call another that takes it.
    std::mutex m_lock;
    std::vector<FakeSensor> m_sensors;
};

// ---------------------------------------------------------------------------------------------
// Storage manager

class CFakeStorageManager : public platform::IDispatchImpl<IStorageManager>, public platform::ComObjectRootBase {
public:
    // Keeps no sessions: the calls are neither checked for order nor for a known group, and a test
    // judges them from the call file.
    KELP_BEGIN_INTERFACE_MAP(CFakeStorageManager)
    KELP_INTERFACE_ENTRY(IStorageManager)
    KELP_INTERFACE_ENTRY2(IDispatch, IStorageManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    HRESULT SetRootFolder(BSTR, LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    HRESULT InitiateStorageSession(LONG lGroupIndex, VARIANT* pvDataObject, VARIANT_BOOL vbStoreToFile, LONG,
                                   LONG* plReturCode) override {
        // Written before the script is asked, so a call scripted to fail leaves its line too. The
        // flag becomes "1" for any nonzero value, as VARIANT_TRUE is -1.
        RecordCall("storage InitiateStorageSession " + std::to_string(lGroupIndex) + " " +
                   (vbStoreToFile ? "1" : "0") + " " + Hex(pvDataObject));
        return ReturnCode(plReturCode, Code("InitiateStorageSession"));
    }
    HRESULT DeliverRecord(LONG lGroupIndex, VARIANT* pvRecordObject, LONG* plReturCode) override {
        // The bytes are written in full, which lets a test in another process rebuild the record
        // from the line.
        RecordCall("storage DeliverRecord " + std::to_string(lGroupIndex) + " " + Hex(pvRecordObject));
        return ReturnCode(plReturCode, Code("DeliverRecord"));
    }
    HRESULT EndStorageSession(LONG lGroupIndex, LONG* plReturCode) override {
        RecordCall("storage EndStorageSession " + std::to_string(lGroupIndex));
        return ReturnCode(plReturCode, Code("EndStorageSession"));
    }
    // This and the other methods answering -3 leave their output arguments untouched and write no
    // line.
    HRESULT GetLastRecord(LONG, VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT GetNoOfHistoryRecords(LONG, LONG*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT GetHistoryRecord(LONG, LONG, VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT GetNoOfSessions(LONG*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT IsSessionsActive(LONG, VARIANT_BOOL*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT GetSessionStatus(LONG, VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT GetSessionFileInfo(LONG, VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT GetComponentStatus(VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT RecoverFromSleep(LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    HRESULT GetRootFolder(BSTR*, VARIANT_BOOL*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT GetLastRecordValues(LONG, VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT RegisterRecordListener(LONG, BSTR, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT FormatDisk(LONG, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }

private:
    // Answers 0 unless the script has a rule for the method. As the script is reread, a test can
    // make storage fail in the middle of a session and recover later.
    static LONG Code(const char* method) {
        LONG code = 0;
        RuleCode("storage", method, &code);
        return code;
    }
};

// Test CLSIDs for the services that have none of their own yet.
constexpr CLSID kFakeBusprobe = platform::GuidLiteral("{3C1B5E4A-7D2F-4A8B-9E61-0F2C3D4B5A61}");
constexpr CLSID kFakePulseprobe = platform::GuidLiteral("{3C1B5E4A-7D2F-4A8B-9E61-0F2C3D4B5A63}");
constexpr CLSID kFakeVoltprobe = platform::GuidLiteral("{3C1B5E4A-7D2F-4A8B-9E61-0F2C3D4B5A64}");
constexpr CLSID kFakeSwitchprobe = platform::GuidLiteral("{3C1B5E4A-7D2F-4A8B-9E61-0F2C3D4B5A65}");

// The index picks both the class and, through kServiceNames, its files and rules; the ProgID
// passed in must belong to the same service.
template <int kIndex>
platform::ObjectMapEntry ServiceEntry(const CLSID& clsid, const char* progId) {
    return platform::ObjectEntry<CFakeSensorService<kIndex>>(
        {.clsid = clsid, .classText = "SensorService Class", .progId = progId});
}

const std::vector<platform::ObjectMapEntry>& ObjectMap() {
    // Built once, on the first call, and kept until the library goes, so the returned reference
    // stays valid.
    static const std::vector<platform::ObjectMapEntry> map = {
        ServiceEntry<0>(kFakeBusprobe, "busprobe.SensorService"),
        ServiceEntry<1>(CLSID_LineprobeSensorService, kProgIdLineprobeSensorService),
        ServiceEntry<2>(kFakePulseprobe, "pulseprobe.SensorService"),
        ServiceEntry<3>(kFakeVoltprobe, "voltprobe.SensorService"),
        ServiceEntry<4>(kFakeSwitchprobe, "switchprobe.SensorService"),
        platform::ObjectEntry<CFakeStorageManager>(
            {.clsid = CLSID_StorageManager, .classText = "StorageManager Class", .progId = kProgIdStorageManager}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(ObjectMap)
