/*
 * Runs the hardware tests in two ways. For a board test, RunBoardTest builds a CBoardTestRunner on
 * the server's drivers and record, and the inherited test body calls back through Log, Wait and
 * ProgramPort. The two sensor tests instead drive a sensor service directly: check the sensor
 * count, request a measurement, wait for it and turn the values or the failure into response
 * entries. Both must undo what they started, a pending measurement or the bus power, so most
 * failures after that point pass through a clean-up step before returning.
 */
#include "tools/benchlink/HwTestsShared.h"

#include "tools/benchlink/HardwareTestServer.h"

#include <utility>

#include "common/DataValues.h"
#include "common/SystemTime.h"
#include "platform/device/device.h"
#include "sensors/pulseprobe/LM7140StateMachine.h"

namespace benchlink {

CBoardTestRunner::CBoardTestRunner(CKernelIOProxy& kernelIO, CMSPDriverWrapper& msp,
                                   DWORD (&testProperties)[kTestPropertyWords], DebugFunction debug, WaitFunction wait,
                                   PortFunction programPort)
    : CTestMessageHandler(kernelIO, msp, testProperties),
      m_Debug(std::move(debug)),
      m_Wait(std::move(wait)),
      m_ProgramPort(std::move(programPort)) {}

// Reports TRUE even with no debug function set, so missing debug output does not look like a
// failure to the caller.
BOOL CBoardTestRunner::Log(const CString& text, BOOL flag) {
    if (m_Debug) m_Debug(text, flag);
    return TRUE;
}

// An empty wait function falls back to the base class's wait, so the delay is not skipped.
void CBoardTestRunner::Wait(DWORD ms) {
    if (m_Wait) m_Wait(ms);
    else CTestMessageHandler::Wait(ms);
}

CSerialPort* CBoardTestRunner::ProgramPort() { return m_ProgramPort ? m_ProgramPort() : nullptr; }

namespace {

// The pulse-format test sensor delivers its 13 parameters; 2 to 12 are the channels reported.
constexpr int kPulseParameters = 13;
constexpr LONG kFirstPulseChannel = 2;
constexpr LONG kLastPulseChannel = 12;
constexpr LONG kPulseLeadMs = 65000;
constexpr LONG kPulseScannedChannels = 12;  // the test sensor's channels the module scans
constexpr DWORD kPulseWaitMarginMs = 1000;

// The CAN bus power: register 0x400000, bit 0x02 selects the bus supply, bit 0x01 switches it.
constexpr LONG kBusPowerRegister = 0x400000;
constexpr BYTE kBusSupplyBit = 0x02;
constexpr BYTE kBusPowerBit = 0x01;
constexpr DWORD kPowerResetMs = 1000;
constexpr int kCanPasses = 2;
constexpr int kCanMeasurementsPerPass = 5;

void Wait(const WaitFunction& wait, DWORD ms) {
    if (wait) wait(ms);
    else Sleep(ms);
}

// Sets the info text and returns FALSE in one expression; callers that still have to clean up
// ignore the result.
BOOL Fail(CXmlTestResponse& response, const char* text) {
    response.SetInfo(text);
    return FALSE;
}

}  // namespace

// Only a channel time below the standard shortens the lead; an equal or slower one keeps 65000 ms.
// With a standard of 4000 ms and a setting of 1000 ms, the result is 65000 - 12 * 3000 = 29000 ms.
LONG PulseSensorLeadMs() {
    const LONG channelMs = CLM7140StateMachine::ChannelTimeMs();
    if (channelMs >= CLM7140StateMachine::kChannelTimeMs) return kPulseLeadMs;
    return kPulseLeadMs - kPulseScannedChannels * (CLM7140StateMachine::kChannelTimeMs - channelMs);
}

BOOL RunPulseSensorTest(CSensorServiceComponent* pService, CXmlTestResponse& response, const WaitFunction& wait) {
    LONG count = 0;
    if (pService == nullptr || pService->GetNumberOfSensors(&count) != 0) return Fail(response, "GetNumberOfSensors failed");
    if (count != 1) return Fail(response, "lNoOfSensors !=1");
    // The measurement is asked for the lead time ahead. Collecting its values names the time of the
    // next measurement, again the lead time from the moment of collection; the cancel at the end
    // takes that one back.
    const LONG leadMs = PulseSensorLeadMs();
    CSystemTime at = CSystemTime::GetCurrentTime().Plus(leadMs);
    if (pService->RequestMeasurements(0, at) != 0) return Fail(response, "RequestMeasurements failed");

    BOOL result = FALSE;
    CSensorDataValues values;
    // Sleeps until one second past the requested time, 66 s at the standard scan, before the
    // values are collected.
    Wait(wait, static_cast<DWORD>(leadMs) + kPulseWaitMarginMs);
    CSystemTime next = CSystemTime::GetCurrentTime().Plus(leadMs);
    if (pService->GetMeasuredParametersAsync(0, next) != 0) {
        // From here on failures only set the info text and leave result FALSE, because the cancel
        // below still has to run.
        Fail(response, "RequestMeasurement failed");
    } else if (pService->WaitForMeasuredParameters(0, &values) != 0) {
        Fail(response, "WaitForMeasuredParameters failed");
    } else if (values.GetParameters().GetCount() != kPulseParameters) {
        Fail(response, "SensorDataValues.GetNoOfParameters()!=13");
    } else if (values.GetStatus() == 0) {
        // Looked up by ID: a channel the result lacks is reported as an empty text.
        for (LONG id = kFirstPulseChannel; id <= kLastPulseChannel; ++id) {
            const CParameterValue* parameter = values.LookupParameter(id);
            CString descr;
            descr.Format("Ch %d", static_cast<int>(id));
            const CString text = parameter != nullptr ? CParameterValue::VariantToString(parameter->GetValue()) : CString();
            // Return value IDs start at 0: channel 2 gets ID 0 and channel 12 gets ID 10.
            response.AddReturnValue(new CXmlTestReturnValue(id - kFirstPulseChannel, descr, CString(), text));
        }
        result = TRUE;
    } else {
        CString list;
        // Starts at 0, not at the first reported channel, so the status codes of parameters 0 and
        // 1 are listed too.
        for (LONG id = 0; id <= kLastPulseChannel; ++id) {
            const CParameterValue* parameter = values.LookupParameter(id);
            if (parameter == nullptr) continue;
            CString entry;
            entry.Format("Ch%d: %d ", static_cast<int>(id), static_cast<int>(parameter->GetStatusCode()));
            list += entry;
        }
        CString info;
        info.Format("Failed, SensorData Status = %d (%s)", static_cast<int>(values.GetStatus()), list.GetString());
        response.SetInfo(info);
    }
    // A failed cancel turns even a good measurement into a failure and replaces an earlier info
    // text; values already added stay in the response.
    if (pService->CancelMeasurements(0) != 0) return Fail(response, "CancelMeasurement failed");
    return result;
}

BOOL RunCanSensorTest(CSensorServiceComponent* pService, CKernelIOProxy& kernelIO, CXmlTestResponse& response,
                      const WaitFunction& wait) {
    // The second argument holds the bits to set, the third those to clear. The supply is selected
    // first and given 1 ms before it is switched on.
    if (!kernelIO.SetValue(kBusPowerRegister, kBusSupplyBit, 0)) return Fail(response, "Failed to set Oxbel power");
    Wait(wait, 1);
    if (!kernelIO.SetValue(kBusPowerRegister, kBusPowerBit, 0)) return Fail(response, "Failed to set Oxbel power");

    LONG count = 0;
    if (pService == nullptr || pService->GetNumberOfSensors(&count) != 0) {
        // The bus is already powered here, so it is switched off before leaving.
        kernelIO.SetValue(kBusPowerRegister, 0, kBusPowerBit);
        return Fail(response, "GetNumberOfSensors failed");
    }
    // Empty means no fault so far. The first fault text ends both loops, yet still reaches the
    // switch-off and the report at the end.
    CString outcome;
    if (count < 1) outcome = "Sensor not found";
    for (int pass = 0; pass < kCanPasses && outcome.IsEmpty(); ++pass) {
        // The first pass uses the power switched on above; only the second begins with a reset,
        // one second off and then on.
        if (pass > 0) {
            const BOOL off = kernelIO.SetValue(kBusPowerRegister, 0, kBusPowerBit);
            Wait(wait, kPowerResetMs);
            if (!off || !kernelIO.SetValue(kBusPowerRegister, kBusPowerBit, 0)) {
                kernelIO.SetValue(kBusPowerRegister, 0, kBusPowerBit);
                return Fail(response, "Reset Sensor Power failed");
            }
        }
        for (int n = 0; n < kCanMeasurementsPerPass && outcome.IsEmpty(); ++n) {
            CSystemTime now = CSystemTime::GetCurrentTime();
            CSensorDataValues values;
            if (pService->GetMeasuredParametersAsync(0, now) != 0) {
                outcome = "GetMeasuredParametersAsync failed";
            } else if (pService->WaitForMeasuredParameters(0, &values) != 0) {
                outcome = "WaitForMeasuredParameters failed";
            } else if (const CParameterValue* parameter = values.LookupParameter(0); parameter == nullptr) {
                outcome = "Missing Parameter";
            } else {
                const CString value = CParameterValue::VariantToString(parameter->GetValue());
                CString expected;
                // The expected count restarts with each pass because of the power reset. A sensor
                // that kept counting would deliver 5 at the start of the second pass, giving
                // "Value 5 != 0".
                expected.Format("%d", n);
                if (value != expected) outcome.Format("Value %s != %s", value.GetString(), expected.GetString());
            }
        }
    }
    if (!kernelIO.SetValue(kBusPowerRegister, 0, kBusPowerBit)) return Fail(response, "Failed to set Oxbel power (off)");
    // A sensor fault is reported as value 0 with its text while the function still returns TRUE;
    // FALSE is kept for power and service failures.
    response.AddReturnValue(new CXmlTestReturnValue(0, "Result", outcome, outcome.IsEmpty() ? 1L : 0L, TRUE));
    return TRUE;
}

}  // namespace benchlink

// ---------------------------------------------------------------------------------------------
// The board tests benchlink shares with the communication server's test handler.

BOOL CHardwareTestServer::RunBoardTest(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    // Without a response there is nowhere to report, so nothing runs; missing arguments are
    // replaced by an empty list instead.
    if (pResponse == nullptr) return FALSE;
    // The callbacks capture this server and live only as long as the local runner. The port is
    // looked up at each call, so it follows the channel's current state.
    benchlink::CBoardTestRunner runner(
        m_KernelIOProxy, m_MSPDriver, m_dwTestProperties,
        [this](const CString& text, BOOL bAppend) { AddDebugMessage(text, bAppend); },
        [this](DWORD ms) { Wait(ms); },
        [this]() -> CSerialPort* { return m_COM2Channel.IsOpen() ? &m_COM2Channel.GetPort() : nullptr; });
    const CXmlTestArguments none;
    return runner.RunTest(lTestID, pArguments != nullptr ? *pArguments : none, *pResponse);
}
