// A second client process of the layout manager's host program for the host tests. It reaches the
// layout manager through its local-server ProgID, does one thing and ends:
//   layouttest_client init <code>      Init answers <code>
//   layouttest_client expect <id>      the first serial sensor of the layout has the ID <id>
//   layouttest_client set <id>         replaces the serial sensors by one sensor with the ID <id>
// Exit codes: kelptest::ClientExit.
#include <cstdlib>
#include <cstring>

#include "clients/LayoutManagerClient.h"
#include "platform/testsupport/ClientProgramTestSupport.h"
#include "xmlmodel/XmlLayout.h"

namespace layout_client {

using namespace kelptest;

// One command with the created client.
int Run(CLayoutManagerClient& client, const char* command, int /*argc*/, char** argv) {
    const char* argument = argv[2];
    if (std::strcmp(command, "init") == 0) {
        return client.Init() == std::atoi(argument) ? kClientOk : kClientMismatch;
    }
    if (std::strcmp(command, "expect") == 0) {
        CXmlLayoutSerial serial;
        if (client.GetSerialLayout(&serial) != 0) return kClientCallFailed;
        const CXmlLayoutSerialSensor* first = serial.m_Sensors.GetAt(0);
        return first != nullptr && first->GetID() == argument ? kClientOk : kClientMismatch;
    }
    if (std::strcmp(command, "set") == 0) {
        CXmlLayout layout;
        if (client.GetLayoutObject(&layout) != 0) return kClientCallFailed;
        layout.m_HardwareLayout.m_Serial.m_Sensors.RemoveAll();
        layout.m_HardwareLayout.m_Serial.m_Sensors.Add(new CXmlLayoutSerialSensor(argument));
        return client.SetLayoutObject(&layout) == 0 ? kClientOk : kClientCallFailed;
    }
    return kClientUsage;
}

}  // namespace layout_client

int main(int argc, char** argv) {
    return kelptest::RunClientProgram<CLayoutManagerClient>(argc, argv, "layouttest_client.exe", layout_client::Run);
}
