// Serial line and loopback tests of the test-box server.
// Placeholders until the handlers are written: each answers "Not supported".
#include "tools/benchlink/HardwareTestServer.h"

BOOL CHardwareTestServer::TestSetLine(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestReadLine(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestLoopback(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestUartBt(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
