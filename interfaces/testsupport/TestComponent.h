// The object behind ITestComponent (interfaces/ITestComponent.h), used by the marshalling tests
// and benchmark in process and in their test host program, and that program's class object: a
// single object shared by every client, as the component host programs do.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "interfaces/ITestComponent.h"
#include "platform/runtime/comserver.h"

namespace platform::testing {

// Clients on different threads may reach the one object at once, so m_lock guards what outlives a
// call: m_state, m_arrived and m_generation. The echo methods work on their arguments alone and
// take no lock. Null pointers are handled in one of two ways: some methods refuse them with
// E_POINTER, while EchoString, EchoVariant and ReportNulls accept them and skip that output.
// plReturCode may be null wherever it appears.
class CTestComponent : public IDispatchImpl<ITestComponent>, public ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CTestComponent)
    KELP_INTERFACE_ENTRY(ITestComponent)
    KELP_INTERFACE_ENTRY2(IDispatch, ITestComponent)
    KELP_END_INTERFACE_MAP()

    HRESULT EchoScalars(LONG lValue, LONGLONG i64Value, DOUBLE dValue, FLOAT fValue, BYTE bValue, SHORT sValue,
                        VARIANT_BOOL vbValue, DATE dtValue, LONG* plValue, LONGLONG* pi64Value, DOUBLE* pdValue,
                        FLOAT* pfValue, BYTE* pbValue, SHORT* psValue, VARIANT_BOOL* pvbValue, DATE* pdtValue,
                        LONG* plReturCode) override {
        // All the pointers are checked before the first write, so a refused call leaves every
        // output as it was.
        if (!plValue || !pi64Value || !pdValue || !pfValue || !pbValue || !psValue || !pvbValue || !pdtValue)
            return E_POINTER;
        *plValue = lValue;
        *pi64Value = i64Value;
        *pdValue = dValue;
        *pfValue = fValue;
        *pbValue = bValue;
        *psValue = sValue;
        *pvbValue = vbValue;
        *pdtValue = dtValue;
        if (plReturCode) *plReturCode = 0;
        return S_OK;
    }

    // Each value is read and written through the same pointer, so a right answer needs both
    // directions of an in/out argument to work. A byte of 255 wraps to 0, and a nonzero boolean of
    // any value becomes VARIANT_FALSE.
    HRESULT BumpScalars(LONG* plValue, LONGLONG* pi64Value, DOUBLE* pdValue, FLOAT* pfValue, BYTE* pbValue,
                        VARIANT_BOOL* pvbValue, LONG* plReturCode) override {
        if (!plValue || !pi64Value || !pdValue || !pfValue || !pbValue || !pvbValue) return E_POINTER;
        *plValue += 1;
        *pi64Value += 1;
        *pdValue += 1;
        *pfValue += 1;
        *pbValue = static_cast<BYTE>(*pbValue + 1);
        *pvbValue = *pvbValue ? VARIANT_FALSE : VARIANT_TRUE;
        if (plReturCode) *plReturCode = 0;
        return S_OK;
    }

    // With bstrIn "ab" and *pbstrInOut "x", the outputs are "ab!" and "x|ab" and the return code
    // is 2.
    HRESULT EchoString(BSTR bstrIn, BSTR* pbstrOut, BSTR* pbstrInOut, LONG* plReturCode) override {
        if (pbstrOut) {
            CString text = BSTRToCString(bstrIn);
            text += "!";
            *pbstrOut = CStringToBSTR(text);
        }
        if (pbstrInOut) {
            // The joined text is built before the old string is freed, because it is read from
            // that string. The caller then owns the replacement.
            CString text = BSTRToCString(*pbstrInOut) + "|" + BSTRToCString(bstrIn);
            SysFreeString(*pbstrInOut);
            *pbstrInOut = CStringToBSTR(text);
        }
        // SysStringLen gives 0 for a null BSTR as well as for an empty one, so null is reported as
        // -1 to keep the two apart.
        if (plReturCode) *plReturCode = bstrIn ? static_cast<LONG>(SysStringLen(bstrIn)) : -1;
        return S_OK;
    }

    HRESULT EchoVariant(VARIANT vIn, VARIANT* pvIn, VARIANT* pvOut, VARIANT* pvInOut, LONG* plReturCode) override {
        HRESULT hr = S_OK;
        if (pvOut) {
            // An out argument may arrive uninitialised, so it is initialised here and not cleared;
            // clearing could free a garbage pointer.
            VariantInit(pvOut);
            hr = VariantCopy(pvOut, &vIn);
        }
        // A failed first copy skips the in/out part, and its error is what the method returns.
        // Here the variant does hold a value on entry, which is cleared before being replaced. A
        // null pvIn is answered with VT_NULL, which differs from the VT_EMPTY an empty variant
        // would give.
        if (SUCCEEDED(hr) && pvInOut) {
            VariantClear(pvInOut);
            if (pvIn)
                hr = VariantCopy(pvInOut, pvIn);
            else
                pvInOut->vt = VT_NULL;
        }
        if (plReturCode) *plReturCode = 0;
        return hr;
    }

    // Each null pointer sets its own bit, from 1 for plValue to 8 for pvbValue: with plValue and
    // pvValue null, the mask is 1 | 4 = 5.
    HRESULT ReportNulls(LONG* plValue, BSTR* pbstrValue, VARIANT* pvValue, VARIANT_BOOL* pvbValue,
                        LONG* plMask) override {
        LONG mask = 0;
        if (plValue)
            *plValue = 7;
        else
            mask |= 1;
        if (pbstrValue)
            *pbstrValue = CStringToBSTR("seven");
        else
            mask |= 2;
        if (pvValue) {
            VariantClear(pvValue);
            pvValue->vt = VT_I4;
            pvValue->lVal = 7;
        } else {
            mask |= 4;
        }
        // The boolean is tested for null but never written, so the caller's value stays.
        if (!pvbValue) mask |= 8;
        if (plMask) *plMask = mask;
        return S_OK;
    }

    HRESULT SetState(BSTR bstrState) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_state = BSTRToCString(bstrState);
        return S_OK;
    }
    HRESULT GetState(BSTR* pbstrState) override {
        if (!pbstrState) return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *pbstrState = CStringToBSTR(m_state);
        return S_OK;
    }

    HRESULT GetProcessId(LONG* plProcessId) override {
        if (!plProcessId) return E_POINTER;
        *plProcessId = static_cast<LONG>(::getpid());
        return S_OK;
    }

    // Blocks until lCount callers have arrived, which proves that calls run side by side. With
    // lCount 3, two callers wait and the third releases them; all get 0. An lCount of 1 or less
    // returns at once. A caller left waiting for ten seconds gets -1 in plReturCode, while the
    // HRESULT stays S_OK.
    HRESULT Rendezvous(LONG lCount, LONG* plReturCode) override {
        std::unique_lock<std::mutex> guard(m_lock);
        // Waiters compare generations because m_arrived is back at 0 by the time they wake, and a
        // new round may already be counting. The predicate also absorbs spurious wakeups.
        const unsigned generation = m_generation;
        if (++m_arrived >= lCount) {
            ++m_generation;
            m_arrived = 0;
            m_wake.notify_all();
        } else if (!m_wake.wait_for(guard, std::chrono::seconds(10), [&] { return m_generation != generation; })) {
            // The round is still open here, as the generation has not changed under the lock, so
            // this caller takes back its own arrival and later callers are not counted against it.
            --m_arrived;
            if (plReturCode) *plReturCode = -1;
            return S_OK;
        }
        if (plReturCode) *plReturCode = 0;
        return S_OK;
    }

    // Can be called while others are blocked in Rendezvous, since their wait releases m_lock.
    HRESULT CountWaiting(LONG* plWaiting) override {
        if (!plWaiting) return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *plWaiting = m_arrived;
        return S_OK;
    }

    // An lFault of 1 leaves by a C++ exception instead of a result; with any other value hrResult
    // comes back unchanged, success codes included.
    HRESULT Fail(HRESULT hrResult, LONG lFault) override {
        if (lFault == 1) throw std::runtime_error("test fault");
        return hrResult;
    }

    HRESULT Ping() override { return S_OK; }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    CString m_state;
    LONG m_arrived = 0;
    unsigned m_generation = 0;
};

// The class object of a host program: every CreateInstance hands out the one object.
class CTestComponentHostFactory : public IClassFactory, public ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CTestComponentHostFactory)
    KELP_INTERFACE_ENTRY(IClassFactory)
    KELP_END_INTERFACE_MAP()

    CTestComponentHostFactory() { ComObjectNoLock<CTestComponent>::CreateInstance(IID_IUnknown, reinterpret_cast<void**>(&m_object)); }
    ~CTestComponentHostFactory() {
        if (m_object) m_object->Release();
    }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        if (ppvObject == nullptr) return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
        if (m_object == nullptr) return E_OUTOFMEMORY;
        // QueryInterface adds the client's own reference, so a client's Release does not use up
        // the one the factory holds until its destructor.
        return m_object->QueryInterface(riid, ppvObject);
    }
    HRESULT LockServer(BOOL fLock) override {
        if (fLock)
            LocalServerModule().Lock();
        else
            LocalServerModule().Unlock();
        return S_OK;
    }

private:
    // Owned reference, taken in the constructor and released in the destructor.
    IUnknown* m_object = nullptr;
};

}  // namespace platform::testing
