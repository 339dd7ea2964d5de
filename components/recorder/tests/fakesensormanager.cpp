// The test component library of fakesensormanager.h.
#include "components/recorder/tests/fakesensormanager.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/ComponentCall.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "interfaces/ISensorManager.h"
#include "platform/runtime/comserver.h"
#include "platform/device/device.h"
#include "platform/runtime/oleauto.h"

namespace {

// Poses as a sensor manager that measures nothing: the recording calls append a line to the call
// file and answer with a code looked up in the script, and a setup request also hands out the
// bytes of the setup file. The object itself keeps no state; the files are opened afresh for each
// call, so a test can change the answers between calls. A call is recorded before its answer is
// looked up, so one scripted to fail still appears in the record.
std::string FakeHostPath(const char* devicePath) { return platform::DevicePathToHost(devicePath); }

LONG ScriptCode(const std::string& method, LONG group) {
    std::ifstream in(FakeHostPath(kFakeSensorManagerScript));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
        // Two words apply to any group, three only to the named one: with "EndRecordingSession 1
        // -5", group 1 gets -5 and group 0 falls through to the following rules. Lines with
        // another number of words are skipped.
        if (w.size() == 2 && w[0] == method) return static_cast<LONG>(std::stol(w[1]));
        if (w.size() == 3 && w[0] == method && std::stol(w[1]) == group) return static_cast<LONG>(std::stol(w[2]));
    }
    // Without a matching rule, or without a script file, the call succeeds.
    return 0;
}

void RecordFakeCall(const std::string& line) {
    const std::string text = line + "\n";
    // The line goes out in a single write on an append descriptor, so it lands at the current end
    // of the file even when several threads record at once. If the file cannot be opened, the call
    // still gets its normal answer.
    int fd = ::open(FakeHostPath(kFakeSensorManagerCalls).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

// A null variant, or one that holds no time, becomes "-", so the recorded line keeps its number of
// words.
std::string TimeText(VARIANT* v) {
    CSystemTime time;
    if (v == nullptr || !RetrieveVARClass(&time, v)) return "-";
    return time.FormatISO8601(TRUE).str();
}

// Only the three recording session calls and GetGroupsSetupObject are recorded and scripted. The
// remaining methods give a fixed answer, 0 or -3, and leave no trace in the call file.
class CFakeSensorManager : public platform::IDispatchImpl<ISensorManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CFakeSensorManager)
    KELP_INTERFACE_ENTRY(ISensorManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ISensorManager)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    HRESULT RefreshConfig(LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    HRESULT RefreshSensor(BSTR, LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    HRESULT GetSensorInformationObject(VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT GetGroupsSetupObject(VARIANT* pvGroupsSetup, LONG* plReturCode) override {
        RecordFakeCall("GetGroupsSetupObject");
        // This method has no group, so -1 is passed and a two-word rule is the natural way to
        // script it.
        const LONG code = ScriptCode("GetGroupsSetupObject", -1);
        if (code != 0) return ReturnCode(plReturCode, code);
        std::ifstream in(FakeHostPath(kFakeSensorManagerSetup), std::ios::binary);
        std::vector<BYTE> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A missing file leaves the stream failed and answers -407. An existing but empty file
        // leaves it good, so its zero bytes go on to the conversion below.
        if (!in.good() && bytes.empty()) return ReturnCode(plReturCode, -407);
        if (pvGroupsSetup == nullptr || !varclass_detail::BytesToVariant(bytes.data(), bytes.size(), pvGroupsSetup))
            return ReturnCode(plReturCode, -6);
        return ReturnCode(plReturCode, 0);
    }
    HRESULT RequestSensorMeasurements(BSTR, VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT GetMeasuredSensorAsync(BSTR, VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT WaitForMeasuredSensor(BSTR, VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT CancelSensorMeasurement(BSTR, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT StartRecordingSession(LONG lGroupIndex, FLOAT fSpecifiedInterval, VARIANT* pvAtTime,
                                  VARIANT_BOOL vbAbortOnSDError, LONG* plReturCode) override {
        char interval[32];
        // %g drops trailing zeros: 10.0f is recorded as "10" and 2.5f as "2.5", and expected lines
        // must be written that way.
        std::snprintf(interval, sizeof interval, "%g", static_cast<double>(fSpecifiedInterval));
        // The flag is written as 1 or 0 because VARIANT_TRUE itself is -1.
        RecordFakeCall("StartRecordingSession " + std::to_string(lGroupIndex) + " " + interval + " " +
                       TimeText(pvAtTime) + " " + (vbAbortOnSDError ? "1" : "0"));
        return ReturnCode(plReturCode, ScriptCode("StartRecordingSession", lGroupIndex));
    }
    HRESULT CollectMeasuredData(LONG lGroupIndex, VARIANT* pvAtTime, LONG* plReturCode) override {
        // The time is the one the caller passed in, not the moment the call arrived.
        RecordFakeCall("CollectMeasuredData " + std::to_string(lGroupIndex) + " " + TimeText(pvAtTime));
        return ReturnCode(plReturCode, ScriptCode("CollectMeasuredData", lGroupIndex));
    }
    HRESULT EndRecordingSession(LONG lGroupIndex, LONG* plReturCode) override {
        RecordFakeCall("EndRecordingSession " + std::to_string(lGroupIndex));
        return ReturnCode(plReturCode, ScriptCode("EndRecordingSession", lGroupIndex));
    }
    HRESULT GetComponentStatus(VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, -3); }
    HRESULT RecoverFromSleep(LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
    HRESULT DeliverGPSData(VARIANT*, LONG* plReturCode) override { return ReturnCode(plReturCode, 0); }
};

const std::vector<platform::ObjectMapEntry>& FakeSensorManagerMap() {
    // Built on the first request and kept from then on, so the returned reference stays valid.
    static const std::vector<platform::ObjectMapEntry> map = {
        platform::ObjectEntry<CFakeSensorManager>(
            {.clsid = CLSID_SensorManager, .classText = "SensorManager Class", .progId = kProgIdSensorManager}),
    };
    return map;
}

}  // namespace

KELP_COMPONENT_LIBRARY(FakeSensorManagerMap)
