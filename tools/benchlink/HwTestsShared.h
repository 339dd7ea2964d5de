// What benchlink's hardware tests share with the communication server's test handler, and the two
// sensor tests that only benchlink runs.
//
// The board tests (LEDs, registers, supplies, power outputs, identity, versions, files, serial
// lines, inputs) are one piece of code: CBoardTestRunner runs the communication server's test
// bodies on the engine's own driver clients, writes their progress into the dialog's debug text,
// waits through the engine (so a stopping engine cuts a wait short) and lets the line tests use
// the open COM2 channel port instead of reopening it.
#pragma once

#include <functional>

#include "clients/SensorServiceComponent.h"
#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "components/communication/handlers/HardwareTestHandler.h"
#include "components/communication/messages/HardwareTestMessages.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CSerialPort;

namespace benchlink {

// Appends (bAppend TRUE) or replaces the dialog's debug text.
using DebugFunction = std::function<void(const CString& text, BOOL bAppend)>;
// Waits the given ms (or less, when the program stops).
using WaitFunction = std::function<void(DWORD ms)>;
// The open port of the COM2 channel; NULL while the channel has none.
using PortFunction = std::function<CSerialPort*()>;

class CBoardTestRunner : public CTestMessageHandler {
public:
    // The engine's driver clients and test-properties record; the runner keeps no state of its own,
    // so one is made for each test.
    CBoardTestRunner(CKernelIOProxy& kernelIO, CMSPDriverWrapper& msp, DWORD (&testProperties)[kTestPropertyWords],
                     DebugFunction debug, WaitFunction wait, PortFunction programPort);

    BOOL Log(const CString& text, BOOL flag) override;

protected:
    void Wait(DWORD ms) override;
    CSerialPort* ProgramPort() override;

private:
    DebugFunction m_Debug;
    WaitFunction m_Wait;
    PortFunction m_ProgramPort;
};

// The measurement time of the pulse-format test sensor: 65 s with the logger module's standard
// scan of 4 s per channel. When the device setting "LM7140ChannelTimeMs" gives the module a faster
// scan, only the scan of the sensor's channels is shorter: the module's wake-up and session set-up
// before the scan (sent a character at a time) take as long as ever.
LONG PulseSensorLeadMs();

// Test 1620: one measurement of the pulse-format test sensor (index 0) of the service.
BOOL RunPulseSensorTest(CSensorServiceComponent* pService, CXmlTestResponse& response, const WaitFunction& wait);

// Test 2210: the CAN-bus test sensor (index 0) counts its measurements 0 to 4, twice, with a
// sensor power reset in between; the bus power is switched through the kernel I/O proxy.
BOOL RunCanSensorTest(CSensorServiceComponent* pService, CKernelIOProxy& kernelIO, CXmlTestResponse& response,
                      const WaitFunction& wait);

}  // namespace benchlink
