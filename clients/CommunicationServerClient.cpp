/*
 * Forwards the operations of the communication server to its COM interface and turns each outcome
 * into one LONG result. A call opens a CClientCall with the method's text for the log, stops if
 * there is no interface pointer, and then lets Check combine the HRESULT with the component's own
 * code. Objects travel as VARIANTs: getters unpack them after a successful call, and a
 * notification is packed before it. Local helpers cover the repeated call shapes, and the
 * operations common to the component clients go to shared Client functions. Create has to succeed
 * before any other operation can reach the server.
 */
#include "clients/CommunicationServerClient.h"

namespace {

// A getter whose object is unpacked on success; a failed unpack is logged "RetrieveVARClass
// failed" and gives -6.
// invoke(VARIANT*, LONG*) makes the interface call.
template <class T, class F>
LONG ObjectCall(ICommunicationServer* pInterface, CErrorLog& log, const char* methodText, const char* nullText,
                T* pObject, F invoke) {
    CClientCall call(log, methodText);
    // The interface is tested before the argument, so a null object passed to a client that was
    // not created reports the missing interface.
    if (pInterface == nullptr) return call.NotCreated();
    if (pObject == nullptr) return call.NullArgument(nullText);
    CClientVariant v;
    // Starts as an error so that a call which returns without writing the code is not taken for a
    // success.
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = invoke(&v, &code);
    // On any nonzero result the VARIANT is not unpacked, so the caller's object is left as it was.
    if (call.Check(hr, code) != 0) return call.Result();
    return call.Retrieve(pObject, v, "RetrieveVARClass failed");
}

// A method without arguments of its own.
LONG PlainCall(ICommunicationServer* pInterface, CErrorLog& log, const char* methodText,
               HRESULT (ICommunicationServer::*method)(LONG*)) {
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    // The method arrives as a member pointer and is called through the interface, so one helper
    // serves any operation whose only parameter is the result code.
    HRESULT hr = (pInterface->*method)(&code);
    return call.Check(hr, code);
}

// The counterpart of PlainCall for methods that also take a signed 64-bit amount, which is passed
// on unchanged.
LONG AdjustCall(ICommunicationServer* pInterface, CErrorLog& log, const char* methodText,
                HRESULT (ICommunicationServer::*method)(LONGLONG, LONG*), LONGLONG i64AdjustMs) {
    CClientCall call(log, methodText);
    if (pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = (pInterface->*method)(i64AdjustMs, &code);
    return call.Check(hr, code);
}

}  // namespace

CCommunicationServerClient::CCommunicationServerClient(const CString& strComponentName)
    : m_ErrorLog(strComponentName, "CCommunicationServerClient") {
    // COM must be initialized on a thread before it can create objects there, so this is done
    // ahead of any Create.
    ClientInitializeCom();
}

CCommunicationServerClient::~CCommunicationServerClient() = default;

BOOL CCommunicationServerClient::Create(BOOL bLocalServer, HANDLE hErrorLog) {
    return CreateComponentClient(*this, m_ErrorLog, client_identity::CommunicationServer, bLocalServer, hErrorLog);
}

LONG CCommunicationServerClient::Init() { return ClientInit(m_pInterface, m_ErrorLog); }

// Written out instead of using ObjectCall because the status is a plain LONG: the component writes
// it directly, with no VARIANT to unpack.
LONG CCommunicationServerClient::GetStatus(LONG* plStatus) {
    CClientCall call(m_ErrorLog, "GetStatus(long*)");
    if (m_pInterface == nullptr) return call.NotCreated();
    LONG code = RESULT_UNKNOWN_ERROR;
    HRESULT hr = m_pInterface->GetStatus(plStatus, &code);
    return call.Check(hr, code);
}

// The lambda dereferences m_pInterface, which is sound because ObjectCall invokes it only after
// its own null test of the same pointer.
LONG CCommunicationServerClient::GetConnectionStatus(CConnectionStatus* pConnectionStatus) {
    return ObjectCall(m_pInterface, m_ErrorLog, "GetConnectionStatus(CConnectionStatus*)", "pConnectionStatus is NULL",
                      pConnectionStatus, [this](VARIANT* pv, LONG* pc) { return m_pInterface->GetConnectionStatus(pv, pc); });
}

LONG CCommunicationServerClient::GetFTPStatistics(CFTPStatistics* pFTPStatistics) {
    return ObjectCall(m_pInterface, m_ErrorLog, "GetFTPStatistics(CFTPStatistics*)", "pFTPStatistics is NULL",
                      pFTPStatistics, [this](VARIANT* pv, LONG* pc) { return m_pInterface->GetFTPStatistics(pv, pc); });
}

// Capturing the index reduces the three-argument interface method to the invoke(VARIANT*, LONG*)
// form that ObjectCall expects.
LONG CCommunicationServerClient::GetChannelStatistics(LONG lChannelIndex, CChannelStatistics* pChannelStatistics) {
    return ObjectCall(m_pInterface, m_ErrorLog, "GetChannelStatistics(CChannelStatistics*)",
                      "pChannelStatistics is NULL", pChannelStatistics, [this, lChannelIndex](VARIANT* pv, LONG* pc) {
                          return m_pInterface->GetChannelStatistics(lChannelIndex, pv, pc);
                      });
}

LONG CCommunicationServerClient::GetComponentStatus(CComComponentStatus* pComponentStatus) {
    return ClientGetComponentStatus(m_pInterface, m_ErrorLog, pComponentStatus,
                                    "GetComponentStatus(CComComponentStatus*)", "RetrieveVARClass failed", "VARClass");
}

LONG CCommunicationServerClient::RecoverFromSleep() { return ClientRecoverFromSleep(m_pInterface, m_ErrorLog); }

LONG CCommunicationServerClient::PostNotificationMessage(CXmlElement* pNotification) {
    CClientCall call(m_ErrorLog, "PostNotificationMessage()");
    if (m_pInterface == nullptr) return call.NotCreated();
    if (pNotification == nullptr) return call.NullArgument("pNotification is NULL");
    CClientVariant v;
    // Packing comes first, and a failure ends the operation here with the result Store has
    // recorded, before the server is contacted.
    if (!call.Store(pNotification, v, nullptr)) return call.Result();
    LONG code = RESULT_UNKNOWN_ERROR;
    // The VARIANT is passed by value, and the local wrapper v stays alive until the call has
    // returned.
    HRESULT hr = m_pInterface->PostNotificationMessage(v.Get(), &code);
    return call.Check(hr, code);
}

LONG CCommunicationServerClient::PrepareForSleep() {
    return PlainCall(m_pInterface, m_ErrorLog, "PrepareForSleep()", &ICommunicationServer::PrepareForSleep);
}

LONG CCommunicationServerClient::PrepareForTimeAdjustment(LONGLONG i64AdjustMs) {
    return AdjustCall(m_pInterface, m_ErrorLog, "PrepareForTimeAdjustment(__int64)",
                      &ICommunicationServer::PrepareForTimeAdjustment, i64AdjustMs);
}

// Takes the same path as PrepareForTimeAdjustment and differs only in the interface method and the
// log text. The wrapper keeps no record of the earlier call, so it does not check the order or
// that the amounts agree.
LONG CCommunicationServerClient::TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) {
    return AdjustCall(m_pInterface, m_ErrorLog, "TimeAdjustmentCommmitted(__int64)",
                      &ICommunicationServer::TimeAdjustmentCommmitted, i64AdjustMs);
}
