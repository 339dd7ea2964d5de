// Calls through a client wrapper to a component whose host may stop answering. A call that fails
// as a call (-8: no answer within the call limit, or the host went) leaves that connection given up
// for good, so the next call first activates the component afresh: one lost answer never stops the
// calls that follow.
#pragma once

#include "common/ErrorLog.h"
#include "common/ResultCodes.h"
#include "platform/threads/critsec.h"

template <class Client>
class CReconnectingCall {
public:
    // `client` is created (as a local server) by its owner; `name` names the component in the
    // log lines ("Storage manager"), `method` is the method text they carry.
    CReconnectingCall(Client& client, CErrorLog& log, const char* name, const char* method)
        : m_client(client), m_log(log), m_name(name), m_method(method) {}
    CReconnectingCall(const CReconnectingCall&) = delete;
    CReconnectingCall& operator=(const CReconnectingCall&) = delete;

    // Runs call(client) and returns its result code; the lock taken here is innermost of all the
    // owner's locks.
    template <class Call>
    LONG operator()(Call&& call) {
        CSingleLock lock(&m_lock, TRUE);
        if (m_bLost) {
            if (!m_client.Create(TRUE, m_log.GetHandle())) return RESULT_COM_CREATE_FAILED;
            m_bLost = FALSE;
            m_bReconnected = TRUE;
            m_log.LogInfo(m_method, "Info", CString(m_name) + " connected again");
        }
        const LONG result = call(m_client);
        if (result == RESULT_COM_CALL_ERROR) {
            m_bLost = TRUE;
            m_log.LogError(m_method, "Error", CString(m_name) + " call failed, the next call connects again");
        }
        return result;
    }

    // TRUE once after a call connected afresh: the new host knows nothing of what the owner
    // registered with the old one (listeners), so the owner registers it again.
    BOOL TakeReconnected() {
        CSingleLock lock(&m_lock, TRUE);
        const BOOL reconnected = m_bReconnected;
        m_bReconnected = FALSE;
        return reconnected;
    }

private:
    Client& m_client;
    CErrorLog& m_log;
    const char* m_name;
    const char* m_method;
    CCriticalSection m_lock;
    BOOL m_bLost = FALSE;
    BOOL m_bReconnected = FALSE;
};
