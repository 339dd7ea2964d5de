// Input measurement and sensor tests of the test-box server: analog, logic and frequency inputs
// through the board microcontroller (bodies shared with the communication server's test handler),
// and the pulse-format and CAN-bus test sensors through their sensor services.
#include "tools/benchlink/HardwareTestServer.h"
#include "tools/benchlink/HwTestsShared.h"

BOOL CHardwareTestServer::TestAnalogInputs(LONG lTestID, CXmlTestArguments* pArguments,
                                           CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestDigitalLogic(LONG lTestID, CXmlTestArguments* pArguments,
                                           CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestFrequency(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestPulseSensor(LONG, CXmlTestArguments*, CXmlTestResponse* pResponse) {
    return benchlink::RunPulseSensorTest(m_pPulseService.get(), *pResponse, [this](DWORD ms) { Wait(ms); });
}

BOOL CHardwareTestServer::TestCanSensor(LONG, CXmlTestArguments*, CXmlTestResponse* pResponse) {
    return benchlink::RunCanSensorTest(m_pOxbelService.get(), m_KernelIOProxy, *pResponse,
                                       [this](DWORD ms) { Wait(ms); });
}
