// LED, register, supply and power-output tests of the test-box server.
// Placeholders until the handlers are written: each answers "Not supported".
#include "tools/benchlink/HardwareTestServer.h"

BOOL CHardwareTestServer::TestLeds(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestSetRegisterBits(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestKernelSwitch(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestReadRegisterBits(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestGplInput(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestSupplies(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestComPortPower(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestControlledPower(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestAnalogPower(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestSetTestProperty(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestRegisterBit3(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }

BOOL CHardwareTestServer::SendTestProperties() { return m_MSPDriver.SetTestProperties(m_dwTestProperties); }

void CHardwareTestServer::OnTimer() {}
