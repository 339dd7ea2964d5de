// The hardware-test documents benchlink exchanges with the PC test box: the request "TestRequest"
// (Time, TestID, Arguments with Argument children found by their ID, the first of an ID counting)
// and the response "TestResponse" (Time, Success, Info, ReturnValues). They are the communication
// server's own test messages (one schema, one namespace for both programs); this header adds the
// reading helpers benchlink needs.
#pragma once

#include "components/communication/messages/HardwareTestMessages.h"
#include "components/communication/messages/MessageElements.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

using CXmlTestArgument = CXmlArgument;

// The TestID's decimal value; -1 when the text is empty or not a whole decimal number in LONG
// range (such a request is answered "Not supported").
LONG GetRequestTestID(const CXmlTestRequest& request);

// Parses a received request text (the XML after the message prefix) into the request; FALSE when
// the text is not one whole well-formed "TestRequest" document.
BOOL ParseTestRequest(CXmlTestRequest& request, const CString& text);

// The response message's payload: "11", the XML declaration, CR LF and the written response, in
// which Info and ReturnValues are each left out only when that one is empty.
CString BuildTestResponsePayload(CXmlTestResponse& response);
