// CConfigServiceImplement: the device configuration service ("unitsetup"), the configuration
// nodes of the logger itself. Init fetches the instrument and communication layouts from the
// layout manager's host program and builds, in this order (the node index):
//   0 the platform node ("<product number>-<serial number>"), 1 the Multi Group Recorder
//   "TLX500-0", 2 the Storage Manager "VK250-0", 3 the Real-Time Server "QWN350-0", then one node
//   per modem, one per routing port and, when the LAN chip is enabled, one per network service;
// then it loads every node's stored values. A second Init is refused with -9.
//
// A layout entry whose node ID an earlier node already holds (two modems with the same product
// and serial number, two routing ports on one COM port) is logged and passed over: each node file
// is named after its node ID, so two such nodes would read and overwrite one file.
#pragma once

#include "common/KernelIOProxy.h"
#include "clients/LayoutManagerClient.h"
#include "configservices/base/ConfigServiceBase.h"
#include "xmlmodel/XmlLayout.h"

class CConfigServiceImplement : public CConfigServiceBase {
public:
    CConfigServiceImplement();
    ~CConfigServiceImplement() override;

    LONG Init() override;

    // The node builders, in the order Init runs them; each returns TRUE.
    BOOL GeneratePlatformConfig();
    BOOL GenerateRecorderConfig();
    BOOL GenerateStorageConfig();
    BOOL GenerateCommunicationConfig();
    BOOL GenerateModemConfig();
    BOOL GenerateRoutingPortConfig();
    BOOL GenerateNetworkServiceConfig();

    // Runs the builders on the layouts held (the network services only with the LAN chip).
    void BuildNodes();
    // Tests and benchmarks: takes copies of layouts instead of fetching them (Init not run).
    void AdoptLayouts(CXmlLayoutInstrument& instrument, CXmlLayoutCommunication& communication);

    // The "GPS Source" enumeration: "Not Selected=-1", the GPS-capable modems, the GPS serial
    // sensors (fetches the serial layout).
    void BuildGpsSourceEnum(CString& text);
    // One instrument-part category; FALSE when no part was given.
    BOOL AddInstrumentPartCategory(CXmlConfigCategory* pConfigCategory, LONG id, const CXmlLayoutInstrumentPart* pPart);

private:
    // TRUE when no node holds the ID yet; otherwise logs the repeated entry (builder's method
    // text) and returns FALSE.
    BOOL IsNewNodeID(const CString& nodeID, const char* method, const CString& entry);
    BOOL LanEnabled() const { return m_InstrumentLayout.m_LANSettings.m_EnableChip.GetBool(); }

    BOOL m_bInitialised = FALSE;
    CLayoutManagerClient m_LayoutClient;
    CXmlLayoutInstrument m_InstrumentLayout;
    CXmlLayoutCommunication m_CommunicationLayout;
    CXmlLayoutSerial m_SerialLayout;
    CKernelIOProxy m_KernelIOProxy;
};
