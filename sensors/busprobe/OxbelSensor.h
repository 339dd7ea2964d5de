// COxbelSensor: the sensor object of one Oxbel node of the CAN-bus sensor service.
//
// The sensor is its own SensorInfo element, filled from the node's own sensor-information XML,
// and carries the node's message layer. Its operations invoke functions of the node (255, 0, 0, f):
// 26 sensor information, 20 minimum processing time, 16 request a measurement, 2 measure (posted;
// the service's worker collects the reply), 22 cancel; input parameters go out as command-5
// messages. It sits in the service base's sensor table, whose per-sensor operations it replaces
// wholesale (none of the base sensor's session machinery is used).
//
// Record statuses of a measurement that went wrong: 35 the post failed, 36 no reply in time, 37
// no reply bytes, 38 a reply to another command or address, 39 a reply without payload or with a
// malformed record list (nothing of it is used).
#pragma once

#include <map>
#include <memory>

#include "common/DataValues.h"
#include "common/ErrorLog.h"
#include "platform/threads/critsec.h"
#include "sensors/base/InternalProcSensor.h"
#include "sensors/busprobe/OxbelServiceBase.h"

class COxbelServiceImplement;

enum : BYTE {
    OXBEL_STATUS_POST_FAILED = 35,
    OXBEL_STATUS_NO_REPLY = 36,
    OXBEL_STATUS_NO_BUFFER = 37,
    OXBEL_STATUS_MISMATCH = 38,
    OXBEL_STATUS_NO_DATA = 39,
};

enum : LONG { OXBEL_RESULT_NO_CHANNEL = -93 };

// Values whose address is not an input-parameter address, by node, service, object and parameter;
// the first value of an address is kept.
class COxbelAddressStore {
public:
    // FALSE when the address held a value already (the new one is dropped).
    BOOL Add(BYTE node, BYTE service, BYTE object, BYTE parameter, const CParameterValue& value);
    const CParameterValue* Lookup(BYTE node, BYTE service, BYTE object, BYTE parameter) const;
    size_t Count() const { return m_values.size(); }
    void Clear() { m_values.clear(); }

private:
    std::map<DWORD, CParameterValue> m_values;
};

class COxbelSensor : public CInternalProcSensor, public COxbelServiceBase {
public:
    static constexpr DWORD kDefaultCommandTimeoutMs = 60000;
    static constexpr DWORD kDefaultMeasureTimeoutMs = 60000;
    static constexpr DWORD kPostWriteTimeoutMs = 5000;
    // The wait for a posted reply outlasts the worker's own limit by this much, so that a silent
    // node's request is finished (channel closed, out of the worker's list) before the caller
    // goes on to the next one.
    static constexpr DWORD kWorkerSlackMs = 1000;

    COxbelSensor(int serviceVersion, COxbelServiceImplement* pService, HANDLE hErrorLog,
                 DWORD requestTimeoutMs = 10000);
    ~COxbelSensor() override;

    LONG Init() override { return 0; }
    LONG RefreshSensor() override;
    LONG GetMeasuredParameters(VARIANT*) override { return RESULT_NOT_IMPLEMENTED_OXBEL; }
    LONG RequestMeasurements(VARIANT* pvTimeObject) override;
    LONG GetMeasuredParametersAsync(VARIANT* pvTimeObject) override;
    LONG IsMeasurementReady(VARIANT_BOOL* pbReady) override;
    LONG WaitForMeasuredParameters(VARIANT* pvValuesObject) override;
    LONG CancelPendingData() override { return 0; }
    LONG CancelMeasurements() override;
    LONG GetDependencyID(BSTR* pbstrID, BSTR* pbstrDescription) override;
    LONG DelivereInputParameter(LONG lInputID, VARIANT* pvParameterValue) override;
    LONG GetSensorErrorStatus(LONG* plErrors, LONG* plResets) override;

    // The base sensor's acquisition hooks: not used by an Oxbel node.
    BOOL RefreshSensorSettings() override { return TRUE; }
    BOOL ScheduleMeasure(const CSystemTime&) override { return TRUE; }
    BOOL StartInitSensor() override { return TRUE; }
    BOOL StopSensor() override { return TRUE; }

    // Decodes a measurement reply into the result (the record status carries the outcome).
    void DecodeMeasurement(const std::vector<BYTE>& reply, CSensorDataValues* pResult, COxbelAddressStore* pStore);

    // Reads a measurement's record list (format, address, status, typed value, the time offset for
    // format 1): values of input-parameter addresses (n, 255, 255, 255) under parameter n, others
    // into the store. FALSE for a list that runs short or holds a malformed value; a record of an
    // unknown format ends the list (its number in *pBadFormat).
    static BOOL ParseRecordList(const BYTE* payload, size_t size, CSensorDataValues* pValues,
                                COxbelAddressStore* pStore, int* pBadFormat);

    void AddReset();
    void ClearErrors();
    // For tests: shorter waits.
    void SetTimeouts(DWORD commandMs, DWORD measureMs) {
        m_dwCommandTimeout = commandMs;
        m_dwMeasureTimeout = measureMs;
    }
    // The address store of the last measurement.
    const COxbelAddressStore& GetAddressStore() const { return m_AddressStore; }

private:
    static constexpr LONG RESULT_NOT_IMPLEMENTED_OXBEL = -3;
    void CountError();
    // Milliseconds from now to the time in the VARIANT, 0 when it has passed; FALSE when the
    // VARIANT holds no time (logged under the signature).
    BOOL DelayOf(VARIANT* pvTime, const char* signature, LONG* delayMs);

    CErrorLog m_OxbelLog;
    CCriticalSection m_CounterLock;
    LONG m_lErrors = 0;
    LONG m_lResets = 0;
    COxbelServiceImplement* m_pService;
    BOOL m_bPostFailed = FALSE;
    DWORD m_dwCommandTimeout = kDefaultCommandTimeoutMs;
    DWORD m_dwMeasureTimeout = kDefaultMeasureTimeoutMs;
    DWORD m_dwRequestTimeout;
    COxbelAddressStore m_AddressStore;
};
