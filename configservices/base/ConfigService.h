// CConfigServiceT<Implement>: the COM object of a configuration service (coclass ConfigService,
// interface IConfigService). The same object serves every configuration service; only the
// embedded implementation (a class derived from CConfigServiceBase) differs.
//
// Each method checks the [out] pointer it needs (-2, the service is not called), runs the
// service's operation and answers S_OK with the service's code in *plReturCode when that pointer
// is given. The calls are serialised on one lock, taken within kLockTimeoutMs (-5 when it is not
// had), so that clients of several threads never meet inside the node tree.
#pragma once

#include "common/ComponentCall.h"
#include "configservices/base/ConfigServiceBase.h"
#include "interfaces/IConfigService.h"
#include "platform/runtime/comserver.h"
#include "platform/threads/critsec.h"

template <class TImplement>
class CConfigServiceT : public platform::IDispatchImpl<IConfigService>, public platform::ComObjectRootBase {
public:
    CConfigServiceT() = default;
    virtual ~CConfigServiceT() = default;
    CConfigServiceT(const CConfigServiceT&) = delete;
    CConfigServiceT& operator=(const CConfigServiceT&) = delete;

    KELP_BEGIN_INTERFACE_MAP(CConfigServiceT)
    KELP_INTERFACE_ENTRY(IConfigService)
    KELP_INTERFACE_ENTRY2(IDispatch, IConfigService)
    KELP_END_INTERFACE_MAP()

    // Init may wait for the layout manager (each call bounded by the device's call limit).
    static constexpr DWORD kLockTimeoutMs = 60000;

    HRESULT Init(LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Service.Init(); });
    }
    HRESULT GetNumberOfNodes(LONG* plNumberONodes, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return plNumberONodes ? m_Service.GetNumberOfNodes(plNumberONodes) : -2; });
    }
    HRESULT GetServiceVersion(LONG, LONG* plServiceVersion, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return plServiceVersion ? m_Service.GetServiceVersion(plServiceVersion) : -2; });
    }
    HRESULT GetNodeConfigVersion(LONG lNodeIndex, LONG* plNodeConfigVersion, LONG* plReturCode) override {
        return Run(plReturCode, [&] {
            return plNodeConfigVersion ? m_Service.GetNodeConfigVersion(lNodeIndex, plNodeConfigVersion) : -2;
        });
    }
    // No checksum is produced: the out value is never written.
    HRESULT GetNodeConfigCheckSum(LONG lNodeIndex, LONG* plNodeConfigCheckSum, LONG* plReturCode) override {
        return Run(plReturCode,
                   [&] { return plNodeConfigCheckSum ? m_Service.GetNodeConfigCheckSum(lNodeIndex) : -2; });
    }
    HRESULT GetNodeConfigObject(LONG lNodeIndex, VARIANT* pvNodeConfig, LONG* plReturCode) override {
        return Run(plReturCode,
                   [&] { return pvNodeConfig ? m_Service.GetNodeConfigObject(lNodeIndex, pvNodeConfig) : -2; });
    }
    HRESULT GetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                             LONG lInstance, VARIANT* pvPropertyValue, LONG* plReturCode) override {
        return Run(plReturCode, [&] {
            if (pvPropertyValue == nullptr) return -2;
            return m_Service.GetPropertyValue(lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lPropertyID,
                                              lInstance, pvPropertyValue);
        });
    }
    HRESULT SetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                             LONG lInstance, VARIANT vPropertyValue, LONG* plReturCode) override {
        return Run(plReturCode, [&] {
            return m_Service.SetPropertyValue(lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lPropertyID,
                                              lInstance, &vPropertyValue);
        });
    }
    HRESULT SetInstanceCount(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lInstanceCount,
                             LONG* plReturCode) override {
        return Run(plReturCode, [&] {
            return m_Service.SetInstanceCount(lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lInstanceCount);
        });
    }
    HRESULT FlashConfiguration(LONG lNodeIndex, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Service.FlashConfiguration(lNodeIndex); });
    }
    HRESULT UpdateToFlashedConfig(LONG lNodeIndex, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Service.UpdateToFlashedConfig(lNodeIndex); });
    }
    HRESULT UnlockNode(LONG lNodeIndex, LONG* plReturCode) override {
        return Run(plReturCode, [&] { return m_Service.UnlockNode(lNodeIndex); });
    }

    // For tests: the embedded service.
    TImplement& Implementation() { return m_Service; }

private:
    template <class Body>
    HRESULT Run(LONG* plReturCode, Body&& body) {
        return RunLocked(m_Lock, kLockTimeoutMs, plReturCode, std::forward<Body>(body));
    }

    CCriticalSection m_Lock;
    TImplement m_Service;
};
