/*
 * Builds the ProgID and failure text used when a component is created, and turns the ways a client
 * call can fail into a stored result code and a log line.
 */
#include "clients/ComponentClient.h"

CString ClientProgId(const ClientIdentity& id, BOOL bLocalServer) {
    return CString(bLocalServer ? id.progIdLocal : id.progIdInProc);
}

CString ClientCreateFailureText(const ClientIdentity& id, BOOL bLocalServer) {
    CString text;
    if (id.createPrefix) text = "Create ";
    text += ClientProgId(id, bLocalServer);
    text += " failed";
    return text;
}

void ClientInitializeCom() { (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

LONG CClientCall::NotCreated() {
    m_lResult = RESULT_COM_CREATE_FAILED;
    m_log.LogDeepError(m_method, "COM call", GetResultCodeText(m_lResult));
    return m_lResult;
}

LONG CClientCall::NullArgument(const char* text) {
    m_lResult = RESULT_NULL_ARGUMENT;
    m_log.LogDeepError(m_method, "NULL argument", text);
    return m_lResult;
}

LONG CClientCall::VarClassFailed(const char* text, const char* category) {
    m_lResult = RESULT_VARCLASS_ERROR;
    m_log.LogDeepError(m_method, category, text);
    return m_lResult;
}

LONG CClientCall::Check(HRESULT hr, LONG code) {
    // The comparison is with S_OK itself, so a success code such as S_FALSE also gives -8 and the
    // component's code is dropped. With S_OK, a code of 5 is kept, logged and returned.
    m_lResult = hr != S_OK ? RESULT_COM_CALL_ERROR : code;
    if (m_lResult != 0) m_log.LogDeepError(m_method, "COM call", GetResultCodeText(m_lResult));
    return m_lResult;
}
