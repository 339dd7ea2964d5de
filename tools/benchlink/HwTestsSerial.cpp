// Serial line and loopback tests of the test-box server. Their bodies are the communication
// server's test handler's (RunBoardTest): line tests on COM2 use the open request channel's port,
// loopback tests refuse it, every other port is opened for the test and closed after it.
#include "tools/benchlink/HardwareTestServer.h"

BOOL CHardwareTestServer::TestSetLine(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestReadLine(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestLoopback(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}

BOOL CHardwareTestServer::TestUartBt(LONG lTestID, CXmlTestArguments* pArguments, CXmlTestResponse* pResponse) {
    return RunBoardTest(lTestID, pArguments, pResponse);
}
