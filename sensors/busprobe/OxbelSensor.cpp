/*
 * Runs a sensor's operations by invoking functions of its node through the inherited message
 * layer. The synchronous ones open the channel, wait for the node's answer and close the channel
 * when they return. A measurement is split instead: GetMeasuredParametersAsync opens the channel,
 * posts the request and passes the layer to the service, and WaitForMeasuredParameters later waits
 * for the reply event, takes the bytes and decodes them. The wait belongs to the latest post,
 * because m_bPostFailed, the event and the reply buffer hold one request at a time. What went
 * wrong with a measurement travels as the status inside the result, not as the return value.
 */
#include "sensors/busprobe/OxbelSensor.h"

#include <cstring>

#include "common/ResultCodes.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "platform/threads/sync.h"
#include "sensors/busprobe/OxbelServiceImplement.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

constexpr BYTE kFunctionMeasure = 2;
constexpr BYTE kFunctionRequest = 16;
constexpr BYTE kFunctionProcessingTime = 20;
constexpr BYTE kFunctionCancel = 22;
constexpr BYTE kFunctionSensorInfo = 26;

// Packs the four address bytes into one map key with the node in the lowest byte: (1, 2, 3, 4)
// gives 0x04030201. Each byte keeps its own position, so different addresses cannot share a key.
DWORD AddressStoreKey(BYTE node, BYTE service, BYTE object, BYTE parameter) {
    return DWORD(node) | (DWORD(service) << 8) | (DWORD(object) << 16) | (DWORD(parameter) << 24);
}

// Closes the node's channel when the operation ends.
class OxbelChannelUse {
public:
    // Remembers whether the open succeeded, because a failed OpenChannel does not raise the
    // layer's open count. Closing regardless would take away the count of another user, such as a
    // measurement still waiting for its reply.
    explicit OxbelChannelUse(COxbelServiceBase* layer) : m_layer(layer), m_open(layer->OpenChannel()) {}
    ~OxbelChannelUse() {
        if (m_open) m_layer->CloseChannel();
    }
    // A copy would close the channel a second time for a single open.
    OxbelChannelUse(const OxbelChannelUse&) = delete;
    OxbelChannelUse& operator=(const OxbelChannelUse&) = delete;
    bool IsOpen() const { return m_open; }

private:
    COxbelServiceBase* m_layer;
    bool m_open;
};

}  // namespace

BOOL COxbelAddressStore::Add(BYTE node, BYTE service, BYTE object, BYTE parameter, const CParameterValue& value) {
    return m_values.try_emplace(AddressStoreKey(node, service, object, parameter), value).second ? TRUE : FALSE;
}

// The pointer leads into the map itself. It is valid until the store is cleared or replaced, which
// for a sensor's own store happens at the next WaitForMeasuredParameters.
const CParameterValue* COxbelAddressStore::Lookup(BYTE node, BYTE service, BYTE object, BYTE parameter) const {
    auto it = m_values.find(AddressStoreKey(node, service, object, parameter));
    return it == m_values.end() ? nullptr : &it->second;
}

// The service pointer is only kept for handing posted requests over; the sensor does not free it,
// so the service must outlive the measurements.
COxbelSensor::COxbelSensor(int serviceVersion, COxbelServiceImplement* pService, HANDLE hErrorLog,
                           DWORD requestTimeoutMs)
    : CInternalProcSensor("busprobe.dll", nullptr, nullptr, hErrorLog),
      COxbelServiceBase(serviceVersion),
      m_OxbelLog("busprobe.dll", "COxbelSensor", hErrorLog),
      m_pService(pService),
      m_dwRequestTimeout(requestTimeoutMs) {
    m_OxbelLog.Open(hErrorLog);
}

COxbelSensor::~COxbelSensor() = default;

void COxbelSensor::CountError() {
    CSingleLock lock(&m_CounterLock, TRUE);
    ++m_lErrors;
}

void COxbelSensor::AddReset() {
    CSingleLock lock(&m_CounterLock, TRUE);
    ++m_lResets;
}

// The reset counter is left as it is.
void COxbelSensor::ClearErrors() {
    CSingleLock lock(&m_CounterLock, TRUE);
    m_lErrors = 0;
}

// Both counters are read under one lock, so they belong to the same moment. Either pointer may be
// null when the caller does not want that number.
LONG COxbelSensor::GetSensorErrorStatus(LONG* plErrors, LONG* plResets) {
    CSingleLock lock(&m_CounterLock, TRUE);
    if (plErrors != nullptr) *plErrors = m_lErrors;
    if (plResets != nullptr) *plResets = m_lResets;
    return 0;
}

LONG COxbelSensor::GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) {
    if (pbstrID != nullptr) *pbstrID = CStringToBSTR("0");
    if (pbstrDescription != nullptr) *pbstrDescription = CStringToBSTR("No dependency");
    return 0;
}

// Makes two exchanges over one open channel: the sensor information is parsed into this object
// first, then the minimum processing time is asked for. The time is set after the parse, so the
// parse cannot overwrite it.
LONG COxbelSensor::RefreshSensor() {
    static const char kMethod[] = "RefreshSensor()";
    OxbelChannelUse channel(this);
    if (!channel.IsOpen()) {
        CountError();
        return OXBEL_RESULT_NO_CHANNEL;
    }
    CComVariant info;
    // The type is tested together with the call because bstrVal may be read only when the VARIANT
    // really holds a string; an answer of another type counts as a failed call.
    if (!Invoke(COxbelAddress::Function(kFunctionSensorInfo), nullptr, m_dwRequestTimeout, &info) ||
        info.vt != VT_BSTR) {
        CountError();
        CString text;
        text.Format("GetSensorInfo() returned %s",
                    GetResultCodeText(RESULT_OXBEL_GET_SENSORINFO_FAILED).GetString());
        m_OxbelLog.LogDeepError(kMethod, "Call Error", text);
        return RESULT_OXBEL_GET_SENSORINFO_FAILED;
    }
    CXmlSaxHandler parser;
    if (!parser.Parse(static_cast<CXmlSensorInfo*>(this), BSTRToCString(info.bstrVal))) {
        m_OxbelLog.LogDeepError(kMethod, "Parser Error", "Failed to parse XML");
    }
    CComVariant processing;
    if (!Invoke(COxbelAddress::Function(kFunctionProcessingTime), nullptr, m_dwRequestTimeout, &processing)) {
        CountError();
        return RESULT_OXBEL_INVOKE_COMMAND_FAILED;
    }
    // An answer of another type leaves the processing time unchanged, and the refresh still
    // succeeds.
    if (processing.vt == VT_I4) SetProcessingTime(processing.lVal);
    return 0;
}

// Turns an absolute time into the relative delay that is sent to the node. A time 2500 ms ahead
// gives 2500, one that has passed gives 0, and one further off than a LONG can hold is cut to
// 0x7FFFFFFF, about 24.8 days.
BOOL COxbelSensor::DelayOf(VARIANT* pvTime, const char* signature, LONG* delayMs) {
    CSystemTime time;
    if (pvTime == nullptr || !RetrieveVARClass(&time, pvTime)) {
        m_OxbelLog.LogDeepError(signature, "VARClass Error", "Failed to retrive CSystemTime");
        return FALSE;
    }
    const LONGLONG ms = time.DiffMs(CSystemTime::GetCurrentTime());
    *delayMs = ms <= 0 ? 0 : (ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(ms));
    return TRUE;
}

// The delay is worked out before the channel is opened, so a VARIANT without a time returns early,
// with no traffic and no change to the error counter.
LONG COxbelSensor::RequestMeasurements(VARIANT* pvTimeObject) {
    LONG delay = 0;
    if (!DelayOf(pvTimeObject, "RequestMeasurements(VARIANT*)", &delay)) return RESULT_VARCLASS_ERROR;
    OxbelChannelUse channel(this);
    if (!channel.IsOpen()) {
        CountError();
        return OXBEL_RESULT_NO_CHANNEL;
    }
    CComVariant argument(delay);
    if (!Invoke(COxbelAddress::Function(kFunctionRequest), &argument, m_dwRequestTimeout, nullptr)) {
        CountError();
        return RESULT_OXBEL_INVOKE_COMMAND_FAILED;
    }
    return 0;
}

LONG COxbelSensor::GetMeasuredParametersAsync(VARIANT* pvTimeObject) {
    LONG delay = 0;
    if (!DelayOf(pvTimeObject, "GetMeasuredParametersAsync(VARIANT*)", &delay)) return RESULT_VARCLASS_ERROR;
    // Cleared for each request; otherwise an earlier failure would make the coming wait report a
    // failed post.
    m_bPostFailed = FALSE;
    // Opened by hand rather than through OxbelChannelUse, whose destructor would close the channel
    // on return, while the reply is still to come.
    if (!OpenChannel()) {
        CountError();
        m_bPostFailed = TRUE;
        // Signals completion although nothing was sent, so that IsMeasurementReady reports ready
        // at once and the caller goes on to collect the failure. The next BeginWait resets the
        // event.
        SignalReply();
        return OXBEL_RESULT_NO_CHANNEL;
    }
    // Must come before the post: it discards waiting input and resets the event, so run afterwards
    // it could throw away the reply to this very request.
    BeginWait(m_dwMeasureTimeout);
    CComVariant argument(delay);
    if (PostToOxbel(COxbelAddress::Function(kFunctionMeasure), &argument, cmdInvoke, kPostWriteTimeoutMs)) {
        // The channel stays open until the worker has the reply.
        m_pService->AddPending(this);
        return 0;
    }
    CountError();
    DiagnosticLog("PostToOxbel Failed\r\n");
    // The worker never got this layer, so the open made above has to be given back here.
    CloseChannel();
    m_bPostFailed = TRUE;
    SignalReply();
    return RESULT_OXBEL_POST_COMMAND_FAILED;
}

// Ready means finished, not successful: the event is also signalled after a failed post or a
// timed-out wait. WaitForMeasuredParameters tells these cases apart.
LONG COxbelSensor::IsMeasurementReady(VARIANT_BOOL* pbReady) {
    if (pbReady == nullptr) return RESULT_NULL_ARGUMENT;
    if (WaitForSingleObject(GetReplyEvent(), 1) == WAIT_OBJECT_0) {
        *pbReady = VARIANT_TRUE;
        SetEvent(GetReplyEvent());  // auto-reset: the next ask sees it too
    } else {
        *pbReady = VARIANT_FALSE;
    }
    return 0;
}

// Checks from the outside in: header length, command and address, payload, then the records. Each
// failed check sets its own status and returns before the result's parameters or the store are
// touched.
void COxbelSensor::DecodeMeasurement(const std::vector<BYTE>& reply, CSensorDataValues* pResult,
                                     COxbelAddressStore* pStore) {
    static const char kMethod[] = "WaitForMeasuredParameters(VARIANT*)";
    BYTE command = 0;
    COxbelAddress address;
    const BYTE* payload = nullptr;
    size_t payloadSize = 0;
    const BYTE result = DecodeReplyHeader(reply.data(), reply.size(), &command, &address, &payload, &payloadSize);
    const COxbelAddress expected = COxbelAddress::Function(kFunctionMeasure);
    // The length is tested here because the decoder returns its code for a short buffer in the
    // same byte as the node's result code, so that byte alone cannot tell them apart.
    if (reply.size() < kReplyHeaderSize) {
        // Not even a header: nothing of it can be trusted.
        pResult->SetStatus(OXBEL_STATUS_NO_DATA);
        m_OxbelLog.LogDeepError(kMethod, "NULL pointer", "pData is NULL");
        return;
    }
    if (command != cmdInvoke || address != expected) {
        pResult->SetStatus(OXBEL_STATUS_MISMATCH);
        CString text;
        text.Format("Command - reply mismatch, byCmd: %d, CmdVector: %s, CfgVector: %s", command,
                    address.Format().GetString(), expected.Format().GetString());
        m_OxbelLog.LogDeepError(kMethod, "Error", text);
        return;
    }
    // The node's own result code becomes the record status. It stands when the records decode, but
    // a reply without payload replaces it with OXBEL_STATUS_NO_DATA.
    pResult->SetStatus(result);
    if (payload == nullptr || payloadSize == 0) {
        pResult->SetStatus(OXBEL_STATUS_NO_DATA);
        m_OxbelLog.LogDeepError(kMethod, "NULL pointer", "pData is NULL");
        return;
    }
    // The records are checked whole before any is used: a list that runs short is refused.
    CSensorDataValues values;
    COxbelAddressStore store;
    int badFormat = -1;
    if (!ParseRecordList(payload, payloadSize, &values, &store, &badFormat)) {
        pResult->SetStatus(OXBEL_STATUS_NO_DATA);
        m_OxbelLog.LogDeepError(kMethod, "Format Error", "Malformed record list");
        return;
    }
    // An unknown format is logged only. The records before it are still handed over below, and the
    // status stays the node's result code.
    if (badFormat >= 0) {
        CString text;
        text.Format("Data format (%d) is not supported", badFormat);
        m_OxbelLog.LogDeepError(kMethod, "Format Error", text);
    }
    pResult->GetParameters().Swap(values.GetParameters());
    *pStore = std::move(store);
}

// Walks records of format (1 byte), address (4), status (1), a tagged value and, for format 1, an
// 8-byte offset. With a VT_I4 value a record takes 6 + 2 + 4 = 12 bytes, or 20 with the offset. On
// FALSE the outputs may already hold earlier records, so the caller passes scratch objects and
// takes them over only on TRUE. An empty payload gives TRUE with no records.
BOOL COxbelSensor::ParseRecordList(const BYTE* payload, size_t payloadSize, CSensorDataValues* pValues,
                                   COxbelAddressStore* pStore, int* pBadFormat) {
    size_t pos = 0;
    while (pos < payloadSize) {
        const BYTE format = payload[pos];
        // Tested before the length check, so even a lone byte of an unknown format at the end
        // closes the list normally instead of failing it.
        if (format > 1) {
            // The rest is of a form this service does not read: ignored, the records before kept.
            if (pBadFormat != nullptr) *pBadFormat = format;
            return TRUE;
        }
        if (payloadSize - pos < 1 + 4 + 1) return FALSE;
        const COxbelAddress at(payload[pos + 1], payload[pos + 2], payload[pos + 3], payload[pos + 4]);
        const BYTE status = payload[pos + 5];
        pos += 6;
        CComVariant value;
        // Moves pos past the type tag and the data, and only on success. It never leaves pos
        // beyond payloadSize, so the subtraction for the offset below cannot wrap.
        if (!DecodeValue(payload, payloadSize, &pos, &value)) return FALSE;
        double offset = 0.0;
        if (format == 1) {
            if (payloadSize - pos < 8) return FALSE;
            unsigned long long bits = 0;
            // The offset arrives as the bits of a double, lowest byte first. They are gathered in
            // an integer and copied over, since a cast would convert the number instead of its
            // bits.
            for (int i = 0; i < 8; ++i) bits |= static_cast<unsigned long long>(payload[pos + i]) << (8 * i);
            std::memcpy(&offset, &bits, 8);
            pos += 8;
        }
        // Address (7, 255, 255, 255) goes into the result as parameter 7. With any other byte
        // among the last three, the value goes to the store under its full address.
        if (at.a[1] == 255 && at.a[2] == 255 && at.a[3] == 255) {
            pValues->SetParameterValue(&value, at.a[0], status, offset);
        } else {
            CParameterValue parameter;
            parameter.SetValue(at.a[3], &value, status, offset);
            // When an address occurs twice in the list, the first value stays and the later one is
            // dropped without an error.
            pStore->Add(at.a[0], at.a[1], at.a[2], at.a[3], parameter);
        }
    }
    return TRUE;
}

// Returns 0 even when the measurement failed, with the reason in the result's status; only a
// result that cannot be stored in the VARIANT gives an error. The address store is emptied first,
// so a failed measurement does not leave the previous one's values behind.
LONG COxbelSensor::WaitForMeasuredParameters(VARIANT* pvValuesObject) {
    static const char kMethod[] = "WaitForMeasuredParameters(VARIANT*)";
    CSensorDataValues result;
    result.SetSensorID(GetID());
    result.SetStatus(0);
    m_AddressStore.Clear();
    if (m_bPostFailed) {
        result.SetStatus(OXBEL_STATUS_POST_FAILED);
        m_OxbelLog.LogDeepError(kMethod, "Error", "GetMeasureCmd Failed");
    } else if (!WaitForCommandReturned(m_dwMeasureTimeout + kWorkerSlackMs)) {
        result.SetStatus(OXBEL_STATUS_NO_REPLY);
        m_OxbelLog.LogDeepError(kMethod, "Time-out", "WaitForCommandReturned timed out");
    } else {
        const std::vector<BYTE> reply = TakePostReply();
        if (reply.empty()) {
            result.SetStatus(OXBEL_STATUS_NO_BUFFER);
            m_OxbelLog.LogDeepError(kMethod, "NULL pointer", "m_pbyPostReplyBuffer is NULL");
        } else {
            DecodeMeasurement(reply, &result, &m_AddressStore);
        }
    }
    if (pvValuesObject == nullptr || !StoreVARClass(&result, pvValuesObject)) {
        CountError();
        return RESULT_VARCLASS_ERROR;
    }
    return 0;
}

// Only tells the node to cancel. The wait state of a posted measurement is not changed here, so
// that request still ends through its reply or its time-out.
LONG COxbelSensor::CancelMeasurements() {
    OxbelChannelUse channel(this);
    if (!channel.IsOpen()) {
        CountError();
        return OXBEL_RESULT_NO_CHANNEL;
    }
    if (!Invoke(COxbelAddress::Function(kFunctionCancel), nullptr, m_dwCommandTimeout, nullptr)) {
        CountError();
        return RESULT_OXBEL_INVOKE_COMMAND_FAILED;
    }
    return 0;
}

// The value is written to the node without waiting for an answer, so 0 means that the message was
// sent, not that the node accepted it.
LONG COxbelSensor::DelivereInputParameter(LONG lInputID, VARIANT* pvParameterValue) {
    static const char kMethod[] = "DelivereInputParameter(long, VARIANT*)";
    if (pvParameterValue == nullptr) return RESULT_NULL_ARGUMENT;
    CParameterValue value;
    if (!RetrieveVARClass(&value, pvParameterValue)) {
        m_OxbelLog.LogDeepError(kMethod, "VARClass Error", "Failed to retrive CSystemTime");
        return RESULT_VARCLASS_ERROR;
    }
    OxbelChannelUse channel(this);
    if (!channel.IsOpen()) {
        CountError();
        return OXBEL_RESULT_NO_CHANNEL;
    }
    // The input id becomes the first address byte, so it has to fit in 0 to 255: id 7 is sent to
    // (7, 255, 255, 255).
    const COxbelAddress address(static_cast<BYTE>(lInputID), 255, 255, 255);
    if (!DeliverInput(address, value.GetValue(), value.GetStatusCode(), value.GetTimeOffset(), m_dwCommandTimeout)) {
        CountError();
        return RESULT_UNKNOWN_ERROR;
    }
    return 0;
}
