// A second client process of the layout manager's host program for the host tests. It reaches the
// layout manager through its local-server ProgID, does one thing and ends:
//   layouttest_client init <code>      Init answers <code>
//   layouttest_client expect <id>      the first serial sensor of the layout has the ID <id>
//   layouttest_client set <id>         replaces the serial sensors by one sensor with the ID <id>
// Exit codes: 0 done as expected, 1 the answer was another, 2 no layout manager, 3 a call failed,
// 4 wrong command line.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/clients/LayoutManagerClient.h"
#include "xmlmodel/XmlLayout.h"

namespace {

enum Exit { kOk = 0, kMismatch = 1, kNoCreate = 2, kCallFailed = 3, kUsage = 4 };

int Run(int argc, char** argv) {
    if (argc < 3) return kUsage;
    const char* command = argv[1];
    const char* argument = argv[2];

    auto client = std::make_unique<CLayoutManagerClient>("layouttest_client.exe");
    if (!client->Create(TRUE, nullptr)) return kNoCreate;

    if (std::strcmp(command, "init") == 0) {
        return client->Init() == std::atoi(argument) ? kOk : kMismatch;
    }
    if (std::strcmp(command, "expect") == 0) {
        CXmlLayoutSerial serial;
        if (client->GetSerialLayout(&serial) != 0) return kCallFailed;
        const CXmlLayoutSerialSensor* first = serial.m_Sensors.GetAt(0);
        return first != nullptr && first->GetID() == argument ? kOk : kMismatch;
    }
    if (std::strcmp(command, "set") == 0) {
        CXmlLayout layout;
        if (client->GetLayoutObject(&layout) != 0) return kCallFailed;
        layout.m_HardwareLayout.m_Serial.m_Sensors.RemoveAll();
        layout.m_HardwareLayout.m_Serial.m_Sensors.Add(new CXmlLayoutSerialSensor(argument));
        return client->SetLayoutObject(&layout) == 0 ? kOk : kCallFailed;
    }
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    const int result = Run(argc, argv);
    CoUninitialize();
    return result;
}
