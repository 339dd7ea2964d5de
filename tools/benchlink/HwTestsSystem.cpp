// System, storage and operator tests of the test-box server.
// Placeholders until the handlers are written: each answers "Not supported".
#include "tools/benchlink/HardwareTestServer.h"

BOOL CHardwareTestServer::TestReadIdentification(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestWriteIdentification(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestVersions(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestSetTime(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestReadTime(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestFiles(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestFram(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestWakeupAndSleep(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestNotImplemented(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestStartKeys(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestKeyResult(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestLan(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestSetInstrumentFlag(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestReadInstrumentFlag(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }
BOOL CHardwareTestServer::TestDisplay(LONG, CXmlTestArguments*, CXmlTestResponse*) { return FALSE; }

void CHardwareTestServer::OnKeyEvent(UINT, BOOL) {}

BOOL CHardwareTestServer::ParseMACAddress(const CString&, BYTE (&address)[8]) {
    for (BYTE& b : address) b = 0;
    return FALSE;
}
