// Input measurement and sensor tests of the test-box server.
// Placeholders until the handlers are written: each answers "Not supported".
#include "tools/benchlink/HardwareTestServer.h"

BOOL CHardwareTestServer::TestAnalogInputs(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestDigitalLogic(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestFrequency(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestPulseSensor(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestCanSensor(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
