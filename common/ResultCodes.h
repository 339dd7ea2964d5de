// Result codes shared by every component, and their texts for error-log lines and messages.
//
// Every interface method answers its outcome as a signed 32-bit code: 0 is success, failures are
// negative. Components also return codes of their own; those have no text here and are printed
// by number.
#pragma once

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

// The shared codes.
enum : LONG {
    RESULT_OK = 0,
    RESULT_UNKNOWN_ERROR = -1,
    RESULT_NULL_ARGUMENT = -2,
    RESULT_NOT_IMPLEMENTED = -3,
    RESULT_OBSOLETE = -4,
    RESULT_BUSY = -5,
    RESULT_VARCLASS_ERROR = -6,
    RESULT_COM_CREATE_FAILED = -7,
    RESULT_COM_CALL_ERROR = -8,
    RESULT_REINIT_NOT_ALLOWED = -9,
    RESULT_COMPORT_ERROR = -10,
    RESULT_INVALID_RECORDER_SETTINGS = -47,
    RESULT_OXBEL_POST_COMMAND_FAILED = -90,
    RESULT_OXBEL_INVOKE_COMMAND_FAILED = -91,
    RESULT_OXBEL_INVOKE_RETURN_ERROR = -92,
    RESULT_OXBEL_GET_SENSORLIST_FAILED = -122,
    RESULT_OXBEL_GET_SENSORINFO_FAILED = -123,
    RESULT_OXBEL_GET_XML_FAILED = -124,
    RESULT_OXBEL_PARSE_XML_FAILED = -125,
    RESULT_OXBEL_GET_MIN_PROCESSING_TIME_FAILED = -126,
    RESULT_OXBEL_PASSKEY_FAILED = -220,
    RESULT_OXBEL_GET_CONFIG_XML_FAILED = -221,
    RESULT_OXBEL_GET_CONFIG_VALUES_FAILED = -222,
    RESULT_SENSORMANAGER_WAITING_FOR_DATA = -406,
};

// "code %d: <text>" for a code that has a text, "code %d" for any other code. Never empty.
CString GetResultCodeText(LONG code);
