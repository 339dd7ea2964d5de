// The client of one configuration-service component (IConfigService).
//
// The configuration manager constructs the client, creates the service in process with
//   CreateInstance(progID, IID_IConfigService, FALSE),
// stores the ProgID in m_strProgID when that succeeds and deletes the client when it fails.
// Every operation follows the standard call of the wrappers (ComponentClient.h); an operation
// called while no service is held returns -7.
#pragma once

#include "clients/ComponentClient.h"
#include "interfaces/IConfigService.h"
#include "xmlmodel/XmlConfig.h"

class CConfigServiceComponent : public CComInterfacePtr<IConfigService> {
public:
    // Builds the error log (class "CConfigServiceComponent") and opens it with its own handle.
    explicit CConfigServiceComponent(const CString& strComponentName);
    ~CConfigServiceComponent() override;

    virtual LONG Init();
    virtual LONG GetNumberOfNodes(LONG* plNumberONodes);
    virtual LONG GetServiceVersion(LONG lNodeIndex, LONG* plServiceVersion);
    virtual LONG GetNodeConfigVersion(LONG lNodeIndex, LONG* plNodeConfigVersion);
    virtual LONG GetNodeConfigCheckSum(LONG lNodeIndex, LONG* plNodeConfigCheckSum);
    // The answer is unpacked before the service's code is looked at: an answer that cannot be
    // unpacked is -6 (logged under "VarClass"), whatever code the service gave.
    virtual LONG GetNodeConfigObject(LONG lNodeIndex, CXmlNodeConfig* pNodeConfig);
    // The service fills the caller's VARIANT.
    virtual LONG GetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                                  LONG lInstance, VARIANT* pvPropertyValue);
    // The VARIANT is passed unchanged.
    virtual LONG SetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                                  LONG lInstance, VARIANT vPropertyValue);
    virtual LONG SetInstanceCount(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                  LONG lInstanceCount);
    virtual LONG FlashConfiguration(LONG lNodeIndex);
    virtual LONG UpdateToFlashedConfig(LONG lNodeIndex);
    virtual LONG UnlockNode(LONG lNodeIndex);

    CErrorLog m_ErrorLog;
    // The ProgID the service was created from; set by the owner, empty before.
    CString m_strProgID;
};
