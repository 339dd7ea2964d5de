// COxbelConfigImplement: the configuration service of the Oxbel CAN-bus sensors (bussetup).
//
// Each Oxbel node describes its own configuration as a NodeConfig document and holds the values
// itself. Init powers the bus, enumerates the nodes (sorted by identifier; service version 666 or
// below 2 is not supported), unlocks them, fetches every node's description (posted; the worker
// collects the replies, which may take up to 90 s) and reads all its values in one bulk request.
// Writes go to the node first: the service keeps a value only when the node took it. Flashing
// asks the node to store its values. Node index i is the i-th node object and the i-th node
// configuration of the base, kept in the same order; a node whose description failed is left out.
//
// The worker is stopped and joined in the destructor before the nodes it polls are freed.
#pragma once

#include <memory>
#include <vector>

#include "configservices/base/ConfigServiceBase.h"
#include "sensors/busprobe/CanDriver.h"
#include "sensors/busprobe/OxbelReplyWorker.h"
#include "sensors/busprobe/OxbelServiceBase.h"

enum : LONG {
    OXBEL_CONFIG_NODE_LIST_FAILED = -122,
    OXBEL_CONFIG_FLASH_FAILED = -218,
    OXBEL_CONFIG_UNLOCK_FAILED = -220,
    OXBEL_CONFIG_VALUES_FAILED = -222,
    OXBEL_CONFIG_WRITE_FAILED = -223,
};

// One configured node: its message layer and whether its description request failed.
class COxbelConfigNode : public COxbelServiceBase {
public:
    static constexpr DWORD kValueTimeoutMs = 2000;

    explicit COxbelConfigNode(int serviceVersion) : COxbelServiceBase(serviceVersion) {}

    // The value of the address: from the cache while it is on (OXBEL_CACHE_ codes), else from the
    // node (its code).
    int GetValue(const COxbelAddress& address, VARIANT* pValue);
    // Writes the value to the node; with the cache on, the cached copy is replaced (an address not
    // in the cache fails). FALSE when the node refused it.
    BOOL SetValue(const COxbelAddress& address, const VARIANT* pValue);
    // All values of the node into the cache (emptied first); FALSE for no fitting reply in time or
    // a malformed record (the values before it stay).
    BOOL BulkRead(DWORD timeoutMs);
    // Decodes the records of a bulk reply's payload into the cache; FALSE for a malformed one.
    BOOL CacheRecords(const BYTE* payload, size_t size);

    BOOL m_bGetXMLCmdFailed = FALSE;
};

class COxbelConfigImplement : public CConfigServiceBase {
public:
    static constexpr DWORD kVersionWriteTimeoutMs = 2000;
    static constexpr DWORD kVersionReplyTimeoutMs = 5000;
    static constexpr DWORD kPowerUpWaitMs = 2000;
    static constexpr DWORD kDescriptionWriteTimeoutMs = 20000;
    static constexpr DWORD kDescriptionReplyTimeoutMs = 90000;
    static constexpr DWORD kBulkReadTimeoutMs = 2000;
    static constexpr DWORD kStoreTimeoutMs = 25000;
    static constexpr DWORD kLockTimeoutMs = 5000;
    static constexpr DWORD kWorkerRoundMs = 50;

    COxbelConfigImplement();
    ~COxbelConfigImplement() override;

    LONG Init() override;
    LONG SetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                          LONG lInstance, const VARIANT* pvPropertyValue) override;
    BOOL RefreshDynamicAttributes(CXmlNodeConfig* pNode, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                  LONG lPropertyID, LONG lInstance, const VARIANT* pvValue) override;
    LONG FlashConfiguration(LONG lNodeIndex) override;
    LONG UnlockNode(LONG lNodeIndex) override;

    BOOL LoadSettings();
    BOOL GetNodeList();
    BOOL UnlockNodes();
    BOOL GetConfigXml();
    BOOL GetConfigValues();

    COxbelConfigNode* GetNode(LONG index) const {
        return index >= 0 && index < static_cast<LONG>(m_nodes.size()) ? m_nodes[index].get() : nullptr;
    }
    DWORD GetPowerUpDelay() const { return m_dwPowerUpDelay; }
    CCanDriver& GetDriver() { return m_driver; }

private:
    CCanDriver m_driver;
    std::vector<std::unique_ptr<COxbelConfigNode>> m_nodes;
    BOOL m_bInitialised = FALSE;
    DWORD m_dwPowerUpDelay = 0;
    COxbelReplyWorker m_worker;
};
