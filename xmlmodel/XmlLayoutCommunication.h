// The communication part of the hardware layout: the data protocols, the modem types with the
// protocols each carries, the fitted modems, the routed and real-time COM ports and the network
// services with their types.
#pragma once

#include "xmlmodel/XmlLayoutCommon.h"

// ---------------------------------------------------------------------------------------------
// The entries. Integer IDs are written ID="%d", text IDs ID="%s" (also when empty); every entry
// archives as version word 1, its ID and its member block, and writes all its members.

// "DataProtocol" (a child read from XML has ID 0 and empty texts).
class CXmlLayoutDataProtocol : public CXmlLayoutNumberedStruct {
public:
    CXmlLayoutDataProtocol(LONG id = 0, const CString& descr = CString(), const CString& info = CString(),
                           const CString& version = CString());
    ~CXmlLayoutDataProtocol() override;

    LONG GetID() const { return m_lNumber; }
    void SetID(LONG id) { m_lNumber = id; }

    void Clear() override;  // ID 0, texts empty

    CXmlElementString m_Descr;
    CXmlElementString m_Version;
    CXmlElementString m_Info;
};

// "SupportedProtocols": "DataProtocolID" leaves.
class CXmlLayoutSupportedProtocols : public CXmlLayoutIntList {
public:
    CXmlLayoutSupportedProtocols();
    ~CXmlLayoutSupportedProtocols() override;

    int AddDataProtocolID(LONG protocolID) { return AddValue(protocolID); }
};

// "ModemType" (a child read from XML has ID -1 and empty texts).
class CXmlLayoutModemType : public CXmlLayoutNumberedStruct {
public:
    CXmlLayoutModemType(LONG id = -1, const CString& descr = CString(), const CString& info = CString(),
                        const CString& defaultProductNumber = CString());
    ~CXmlLayoutModemType() override;

    LONG GetID() const { return m_lNumber; }
    void SetID(LONG id) { m_lNumber = id; }

    void Clear() override;  // ID -1, members cleared

    CXmlElementString m_Descr;
    CXmlElementString m_Info;
    CXmlLayoutSupportedProtocols m_SupportedProtocols;
    CXmlElementString m_DefaultProductNumber;
};

// "Modem": a fitted modem (a new modem has an empty ID, empty texts and all integers 0).
class CXmlLayoutModem : public CXmlLayoutTextIDStruct {
public:
    CXmlLayoutModem();
    CXmlLayoutModem(const CXmlLayoutModem& other);
    CXmlLayoutModem& operator=(const CXmlLayoutModem&) = delete;
    ~CXmlLayoutModem() override;

    CXmlElementString m_ProductNumber;
    CXmlElementString m_ProductName;
    CXmlElementString m_SerialNumber;
    CXmlElementInt m_ModemTypeID;
    CXmlElementInt m_ComPort;
    CXmlElementInt m_ComPortModeID;
    CXmlElementInt m_DataProtocolID;
};

// "RoutingPort" (a new one has an empty ID, an empty Descr and all integers 0).
class CXmlLayoutRoutingPort : public CXmlLayoutTextIDStruct {
public:
    CXmlLayoutRoutingPort();
    CXmlLayoutRoutingPort(const CXmlLayoutRoutingPort& other);
    CXmlLayoutRoutingPort& operator=(const CXmlLayoutRoutingPort&) = delete;
    ~CXmlLayoutRoutingPort() override;

    CXmlElementString m_Descr;
    CXmlElementInt m_ComPort;
    CXmlElementInt m_ComPortModeID;
    CXmlElementInt m_RoutingID;
};

// "RealTimeComPort" (a child read from XML has empty texts and 0, 0).
class CXmlLayoutRealTimeComPort : public CXmlLayoutTextIDStruct {
public:
    CXmlLayoutRealTimeComPort(const CString& id = CString(), const CString& descr = CString(), LONG comPort = 0,
                              LONG comPortModeID = 0);
    CXmlLayoutRealTimeComPort(const CXmlLayoutRealTimeComPort& other);
    CXmlLayoutRealTimeComPort& operator=(const CXmlLayoutRealTimeComPort&) = delete;
    ~CXmlLayoutRealTimeComPort() override;

    CXmlElementString m_Descr;
    CXmlElementInt m_ComPort;
    CXmlElementInt m_ComPortModeID;
};

// "NetworkServiceType" (a child read from XML has ID -1, empty texts and MaxInstances 1).
class CXmlLayoutNetworkServiceType : public CXmlLayoutNumberedStruct {
public:
    CXmlLayoutNetworkServiceType(LONG id = -1, const CString& descr = CString(), const CString& info = CString(),
                                 const CString& productNumber = CString(), const CString& productName = CString(),
                                 LONG maxInstances = 1);
    ~CXmlLayoutNetworkServiceType() override;

    LONG GetID() const { return m_lNumber; }
    void SetID(LONG id) { m_lNumber = id; }

    void Clear() override;  // ID -1, MaxInstances 1, the rest cleared

    CXmlElementString m_Descr;
    CXmlElementString m_Info;
    CXmlElementString m_ProductNumber;
    CXmlElementString m_ProductName;
    CXmlLayoutSupportedProtocols m_SupportedProtocols;
    CXmlElementInt m_MaxInstances;
};

// "NetworkService" (a new one has an empty ID, an empty Description and all integers 0).
class CXmlLayoutNetworkService : public CXmlLayoutTextIDStruct {
public:
    CXmlLayoutNetworkService();
    CXmlLayoutNetworkService(const CXmlLayoutNetworkService& other);
    CXmlLayoutNetworkService& operator=(const CXmlLayoutNetworkService&) = delete;
    ~CXmlLayoutNetworkService() override;

    CXmlElementString m_Description;
    CXmlElementInt m_NetworkServiceTypeID;
    CXmlElementInt m_DataProtocolID;
    CXmlElementInt m_Instance;
};

// ---------------------------------------------------------------------------------------------
// The lists. The three type tables look their entries up by ID: the first entry whose ID equals
// the value, or NULL.

class CXmlLayoutDataProtocols : public CXmlLayoutListOf<CXmlLayoutDataProtocol> {
public:
    CXmlLayoutDataProtocols();
    ~CXmlLayoutDataProtocols() override;
    CXmlLayoutDataProtocol* FindByID(LONG id) const;
};

class CXmlLayoutModemTypes : public CXmlLayoutListOf<CXmlLayoutModemType> {
public:
    CXmlLayoutModemTypes();
    ~CXmlLayoutModemTypes() override;
    CXmlLayoutModemType* FindByID(LONG id) const;
};

class CXmlLayoutModems : public CXmlLayoutListOf<CXmlLayoutModem> {
public:
    CXmlLayoutModems();
    ~CXmlLayoutModems() override;
};

class CXmlLayoutRoutingPorts : public CXmlLayoutListOf<CXmlLayoutRoutingPort> {
public:
    CXmlLayoutRoutingPorts();
    ~CXmlLayoutRoutingPorts() override;
};

class CXmlLayoutRealTimeComPorts : public CXmlLayoutListOf<CXmlLayoutRealTimeComPort> {
public:
    CXmlLayoutRealTimeComPorts();
    ~CXmlLayoutRealTimeComPorts() override;
};

class CXmlLayoutNetworkServiceTypes : public CXmlLayoutListOf<CXmlLayoutNetworkServiceType> {
public:
    CXmlLayoutNetworkServiceTypes();
    ~CXmlLayoutNetworkServiceTypes() override;
    CXmlLayoutNetworkServiceType* FindByID(LONG id) const;
};

class CXmlLayoutNetworkServices : public CXmlLayoutListOf<CXmlLayoutNetworkService> {
public:
    CXmlLayoutNetworkServices();
    ~CXmlLayoutNetworkServices() override;
};

// "Communication": a container of the seven lists.
class CXmlLayoutCommunication : public CXmlLayoutStruct {
public:
    CXmlLayoutCommunication();
    ~CXmlLayoutCommunication() override;

    CXmlLayoutDataProtocols m_DataProtocols;
    CXmlLayoutModemTypes m_ModemTypes;
    CXmlLayoutModems m_Modems;
    CXmlLayoutRoutingPorts m_RoutingPorts;
    CXmlLayoutRealTimeComPorts m_RealTimeComPorts;
    CXmlLayoutNetworkServiceTypes m_NetworkServiceTypes;
    CXmlLayoutNetworkServices m_NetworkServices;
};
