// What the tests of the control commands share: a control message handler standing in for the
// engine (it keeps the notifications, the flash start and end and the channels' access levels it
// is given), requests built from command and argument rows, and the answer of a command read
// back as texts.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/communication/handlers/ControlMessageHandler.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/ProcessTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "platform/device/device.h"
#include "platform/files/files.h"

namespace controltest {

using kelptest::WaitUntil;

// The handler as the engine uses it, with the engine's three operations recorded. Its clients are
// reached by the tests to connect them to the components they drive.
class TestHandler : public CControlMessageHandler {
public:
    ~TestHandler() override { JoinFlashWorker(); }

    BOOL AddNotification(CXmlNotification* pNotification, int nChannel) override {
        std::unique_ptr<CXmlNotification> owned(pNotification);
        std::string line = std::to_string(owned->GetID()) + " " + owned->GetDescr().str() + " to " +
                           std::to_string(nChannel);
        if (!owned->GetInfo().IsEmpty()) line += " info " + owned->GetInfo().str();
        if (owned->GetLevel() != 0) line += " level " + std::to_string(owned->GetLevel());
        for (int i = 0; i < owned->GetValueCount(); ++i) {
            const CXmlNotificationValue* value = owned->GetValue(i);
            line += " [" + std::to_string(value->GetID()) + " " + value->GetType().str() + " " +
                    value->GetDescr().str() + " " + value->GetValue().str() + "]";
        }
        Record(line);
        return TRUE;
    }
    void SetFlashInProgress(BOOL bInProgress) override { Record(bInProgress ? "flash on" : "flash off"); }
    CString GetChannelName(int nChannel) override {
        if (nChannel < 0 || nChannel > 3) return "No Info";
        CString name;
        name.Format("Channel %d", nChannel);
        return name;
    }
    long GetChannelAccessLevel(int) override { return m_lChannelLevel; }
    void SetChannelAccessLevel(int, long lLevel) override { m_lChannelLevel = lLevel; }

    // What the engine was told, in order.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(m_EventLock);
        return m_Events;
    }
    void ClearEvents() {
        std::lock_guard<std::mutex> guard(m_EventLock);
        m_Events.clear();
    }
    bool WaitForEvent(const std::string& line) {
        return WaitUntil([&] {
            for (const std::string& e : Events())
                if (e == line) return true;
            return false;
        }, 60000);
    }

    CLayoutManagerClient& Layout() { return m_LayoutManager; }
    CConfigManagerClient& Config() { return m_ConfigManager; }
    CStorageManagerClient& Storage() { return m_StorageManager; }
    CSensorManagerClient& Sensors() { return m_SensorManager; }
    CGroupRecorderClient& Recorder() { return m_GroupRecorder; }
    CKernelIOProxy& KernelIO() { return m_KernelIO; }
    CMSPDriverWrapper& MSPDriver() { return m_MSPDriver; }
    HANDLE LogHandle() const { return m_ErrorLog.GetHandle(); }
    std::vector<CString>& NodeList() { return m_NodeList; }
    bool FlashStopRequested() const { return m_bStopFlash.load(); }

    long m_lChannelLevel = kMaxAccessLevel;

private:
    void Record(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_EventLock);
        m_Events.push_back(line);
    }
    std::mutex m_EventLock;
    std::vector<std::string> m_Events;
};

struct Arg {
    LONG id;
    const char* type;
    std::string value;
};

// A request with one command.
inline std::unique_ptr<CXmlControl> Request(const char* commandID, const std::vector<Arg>& args) {
    auto request = std::make_unique<CXmlControl>();
    request->SetID("7");
    request->SetFrom("PC");
    auto* command = new CXmlCommand(commandID);
    for (const Arg& a : args) command->AddArgument(new CXmlArgument(a.id, a.type, a.value.c_str()));
    request->GetCommands().Add(command);
    return request;
}

// A command's answer as texts: Success, Info and each return value as "ID|Type|Descr|value".
struct Answer {
    std::string success, info;
    std::vector<std::string> values;
    // The value text of the return value with that ID; "(none)" when there is none.
    std::string Value(LONG id) const {
        const std::string prefix = std::to_string(id) + "|";
        for (const std::string& v : values)
            if (v.compare(0, prefix.size(), prefix) == 0) return v.substr(v.rfind('|') + 1);
        return "(none)";
    }
    std::vector<LONG> IDs() const {
        std::vector<LONG> ids;
        for (const std::string& v : values) ids.push_back(std::stol(v.substr(0, v.find('|'))));
        return ids;
    }
};

// Runs the request on the channel and reads the answer of its first command.
inline Answer RunCommand(TestHandler& handler, CXmlControl& request, CXmlDevice& reply, int channel = 0) {
    Answer answer;
    EXPECT_TRUE(handler.ProcessControlMessage(channel, &request, &reply));
    auto* response = dynamic_cast<CXmlResponse*>(reply.GetAttachment(XML_DEVICE_RESPONSE));
    if (response == nullptr || response->GetChildCount() < 1) {
        ADD_FAILURE() << "no Return";
        return answer;
    }
    const CXmlReturn* ret = response->GetAt(0);
    answer.success = ret->GetSuccessText().str();
    answer.info = ret->GetInfo().str();
    for (int i = 0; i < ret->GetReturnValueCount(); ++i) {
        const CXmlControlReturnValue* v = ret->GetReturnValue(i);
        answer.values.push_back(std::to_string(v->GetID()) + "|" + v->GetType().str() + "|" + v->GetDescr().str() +
                                "|" + v->GetValue().str());
    }
    return answer;
}

inline Answer RunCommand(TestHandler& handler, const char* commandID, const std::vector<Arg>& args, int channel = 0) {
    auto request = Request(commandID, args);
    CXmlDevice reply;
    return RunCommand(handler, *request, reply, channel);
}

// The stand-ins' files in the device folder: written whole, and their lines that start with a prefix.
inline void WriteDeviceText(const CString& path, const std::string& text) {
    ASSERT_TRUE(platform::WriteFileAtomically(path, text.data(), text.size())) << path.GetString();
}

inline std::vector<std::string> DeviceLines(const CString& path, const std::string& prefix) {
    std::ifstream in(platform::DevicePathToHost(path), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    return lines;
}

// The handler's warning lines "Command(%d): %s".
inline std::vector<std::string> CommandWarnings() {
    std::vector<std::string> texts;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.className == "CControlMessageHandler" && line.category == "Remote") texts.push_back(line.text);
    return texts;
}

}  // namespace controltest
