// LED, register, supply and power-output tests of the test-box server. Their bodies are the
// communication server's test handler's (RunBoardTest) on this server's drivers and
// test-properties record; the LED blinking that the dialog's timer drives is benchlink's own.
#include "tools/benchlink/HardwareTestServer.h"

BOOL CHardwareTestServer::TestLeds(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    BOOL on = FALSE;
    const BOOL given = GetBoolArgument(pArguments, 0, on);
    // Switching off stops the blinking before the LEDs go off.
    if (given && !on) m_bBlinking = FALSE;
    const BOOL result = RunBoardTest(lTestID, pArguments, pResponse);
    // Switching on starts it once every LED is on, whether or not the record could be sent after.
    if (given && on && (result || pResponse->GetInfo() == "MSPDriver set test properties failed")) m_bBlinking = TRUE;
    return result;
}

BOOL CHardwareTestServer::TestSetRegisterBits(LONG lTestID, CXmlTestArguments* pArguments,
                                              CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestKernelSwitch(LONG lTestID, CXmlTestArguments* pArguments,
                                           CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestReadRegisterBits(LONG lTestID, CXmlTestArguments* pArguments,
                                               CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestGplInput(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestSupplies(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestComPortPower(LONG lTestID, CXmlTestArguments* pArguments,
                                           CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestControlledPower(LONG lTestID, CXmlTestArguments* pArguments,
                                              CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestAnalogPower(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestSetTestProperty(LONG lTestID, CXmlTestArguments* pArguments,
                                              CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestRegisterBit3(LONG lTestID, CXmlTestArguments* pArguments,
                                           CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::SendTestProperties() { return m_MSPDriver.SetTestProperties(m_dwTestProperties); }

void CHardwareTestServer::OnTimer() {
    if (!m_bBlinking) return;
    // The two status LEDs alternate: one phase lights LED 1, the other LED 2.
    const BOOL phase = !m_bBlinkPhase.load();
    m_bBlinkPhase = phase;
    if (phase) {
        m_KernelIOProxy.Control821(0);
        m_KernelIOProxy.Control820(1);
    } else {
        m_KernelIOProxy.Control820(0);
        m_KernelIOProxy.Control821(1);
    }
}
