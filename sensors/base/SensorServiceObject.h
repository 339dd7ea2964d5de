// CSensorServiceObject<TImplement>: the COM object of a sensor service (coclass SensorService,
// interface ISensorService). It holds the service object (a CSensorServiceBase) and runs every
// method under one component lock taken with a 20000 ms limit (-5 when it cannot be had);
// GetComponentStatus only tries the lock for 1 ms and tells the service whether it got it. The
// [out] and [in] pointers a method needs are checked first (-2). Every method answers S_OK and
// its result code in *plReturCode when that pointer is given.
#pragma once

#include "common/ComponentCall.h"
#include "interfaces/ISensorService.h"
#include "platform/runtime/comserver.h"
#include "platform/threads/critsec.h"
#include "sensors/base/SensorServiceBase.h"

// Adapts the COM interface to plain calls on a service object held by value, so TImplement needs a
// default constructor. Each method except GetComponentStatus wraps its call in a lambda and hands
// it to Run, which puts the locking and the result code in one place; the pointer checks in those
// lambdas therefore run once the lock is held. GetComponentStatus takes its own path so that it
// can answer while a long call keeps the lock. Sensor indexes are not checked here: the service
// does that and its -113 passes through as the result code.
template <class TImplement>
class CSensorServiceObject : public platform::IDispatchImpl<ISensorService>, public platform::ComObjectRootBase {
public:
    static constexpr DWORD kLockTimeoutMs = 20000;
    static constexpr DWORD kStatusLockTimeoutMs = 1;

    CSensorServiceObject() = default;
    virtual ~CSensorServiceObject() = default;
    CSensorServiceObject(const CSensorServiceObject&) = delete;
    CSensorServiceObject& operator=(const CSensorServiceObject&) = delete;

    // IDispatch is answered through the ISensorService base, so both interfaces lead to the same
    // object and methods.
    KELP_BEGIN_INTERFACE_MAP(CSensorServiceObject)
    KELP_INTERFACE_ENTRY(ISensorService)
    KELP_INTERFACE_ENTRY2(IDispatch, ISensorService)
    KELP_END_INTERFACE_MAP()

    HRESULT Init(LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Implement.Init(); });
    }
    HRESULT GetNumberOfSensors(LONG* plNumberOfSensors, LONG* plReturCode) override {
        // No pointer check here: the service makes it and answers -2 for a NULL count.
        return Run(plReturCode, [&] { return m_Implement.GetNumberOfSensors(plNumberOfSensors); });
    }
    HRESULT RefreshSensor(LONG lIndex, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Implement.RefreshSensor(lIndex); });
    }
    HRESULT GetSensorInfoObject(LONG lIndex, VARIANT* pvSensorInfo, LONG* plReturCode) override {
        // The conditional gives the lambda a single return type although -2 is an int literal.
        return Run(plReturCode,
                   [&] { return pvSensorInfo ? m_Implement.GetSensorInfoObject(lIndex, pvSensorInfo) : -2; });
    }
    HRESULT RequestMeasurements(LONG lIndex, VARIANT* pvTimeObject, LONG* plReturCode) override {
        return Run(plReturCode,
                   [&] { return pvTimeObject ? m_Implement.RequestMeasurements(lIndex, pvTimeObject) : -2; });
    }
    HRESULT GetMeasuredParameters(LONG lIndex, VARIANT* pvValuesObject, LONG* plReturCode) override {
        return Run(plReturCode,
                   [&] { return pvValuesObject ? m_Implement.GetMeasuredParameters(lIndex, pvValuesObject) : -2; });
    }
    HRESULT GetMeasuredParametersAsync(LONG lIndex, VARIANT* pvTimeObject, LONG* plReturCode) override {
        return Run(plReturCode, [&] {
            return pvTimeObject ? m_Implement.GetMeasuredParametersAsync(lIndex, pvTimeObject) : -2;
        });
    }
    HRESULT WaitForMeasuredParameters(LONG lIndex, VARIANT* pvValuesObject, LONG* plReturCode) override {
        // The wait runs with the component lock held, so calls from other threads queue behind it
        // and give -5 if they cannot get the lock within 20000 ms.
        return Run(plReturCode, [&] {
            return pvValuesObject ? m_Implement.WaitForMeasuredParameters(lIndex, pvValuesObject) : -2;
        });
    }
    HRESULT IsMeasurementReady(LONG lIndex, VARIANT_BOOL* pbReady, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return pbReady ? m_Implement.IsMeasurementReady(lIndex, pbReady) : -2; });
    }
    HRESULT CancelPendingData(LONG lIndex, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Implement.CancelPendingData(lIndex); });
    }
    HRESULT CancelMeasurements(LONG lIndex, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Implement.CancelMeasurements(lIndex); });
    }
    HRESULT GetDependencyID(LONG lIndex, BSTR* pbstrDependencyID, BSTR* pbstrDescription,
                            LONG* plReturCode) override {
        return Run(plReturCode, [&] {
            // All return statements of a lambda must deduce the same type, hence LONG(-2) beside
            // the LONG of the forwarded call.
            if (pbstrDependencyID == nullptr || pbstrDescription == nullptr) return LONG(-2);
            return m_Implement.GetDependencyID(lIndex, pbstrDependencyID, pbstrDescription);
        });
    }
    HRESULT ResetSensorPower(LONG lIndex, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Implement.ResetSensorPower(lIndex); });
    }
    HRESULT InitTestMode(VARIANT* pvTestParameters, LONG* plReturCode) override {
        // The pointer is passed on unchecked, so a service that overrides InitTestMode has to
        // handle NULL itself.
        return Run(plReturCode, [&] { return m_Implement.InitTestMode(pvTestParameters); });
    }
    HRESULT GetComponentStatus(VARIANT* pvComponentStatus, LONG* plReturCode) override {
        // This code stays for a NULL status pointer; the lock is then not tried at all.
        LONG code = -2;
        if (pvComponentStatus != nullptr) {
            CSingleLock lock(&m_Lock);
            const BOOL obtained = lock.Lock(kStatusLockTimeoutMs);
            // The service is called whether or not the lock was had. With obtained FALSE another
            // thread may be inside the service, so an implementation must then keep to state it
            // can read without the lock. The lock object goes out of scope right after this call,
            // which releases a lock that was obtained.
            code = m_Implement.GetComponentStatus(pvComponentStatus, obtained);
        }
        // The HRESULT is S_OK even for -2, so a caller that passes NULL here cannot learn of a
        // failure.
        if (plReturCode != nullptr) *plReturCode = code;
        return S_OK;
    }
    HRESULT RecoverFromSleep(LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Implement.RecoverFromSleep(); });
    }
    // A NULL value gives -2: there is nothing to hand on.
    HRESULT DelivereInputParameter(LONG lSensorIndex, LONG lInputID, VARIANT* pvParameterValue,
                                   LONG* plReturCode) override {
        return Run(plReturCode, [&] {
            return pvParameterValue ? m_Implement.DelivereInputParameter(lSensorIndex, lInputID, pvParameterValue)
                                    : -2;
        });
    }
    // NULL counters give -2: the caller gets no answer it could mistake for one.
    HRESULT GetSensorErrorStatus(LONG lIndex, LONG* plNoOfErrors, LONG* plNoOfResets, LONG* plReturCode) override {
        return Run(plReturCode, [&] {
            if (plNoOfErrors == nullptr || plNoOfResets == nullptr) return LONG(-2);
            return m_Implement.GetSensorErrorStatus(lIndex, plNoOfErrors, plNoOfResets);
        });
    }

    // For tests: the component lock and the service object.
    CCriticalSection& ComponentLock() { return m_Lock; }
    // Calls through this reference bypass the component lock, so nothing else may be using the
    // service at the same time.
    TImplement& Implementation() { return m_Implement; }

private:
    template <class Body>
    HRESULT Run(LONG* plReturCode, Body&& body) {
        // The lambdas capture the caller's arguments by reference, so the body must have finished
        // before this returns; it cannot be stored or run later.
        return RunLocked(m_Lock, kLockTimeoutMs, plReturCode, std::forward<Body>(body));
    }

    // Declared before the service on purpose of order: members are destroyed in reverse, so the
    // service and its sensors go while the lock still exists.
    CCriticalSection m_Lock;
    TImplement m_Implement;
};
