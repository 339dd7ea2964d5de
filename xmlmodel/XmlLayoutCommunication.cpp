/*
 * Builds the communication branch of the layout as a tree of typed elements and gives three of its
 * tables a lookup by ID. A struct constructor names its element and registers its by-value members
 * with the base, which then reads, writes, archives and clears them through that registration. The
 * AddMember sequence is therefore the document and archive order, and changing it breaks the
 * exchange with existing data. Modems and network services refer to their types and protocols by
 * plain integer IDs, which FindByID on the matching table turns into entries.
 */
#include "xmlmodel/XmlLayoutCommunication.h"

namespace {

// The first entry of a list whose ID equals id.
template <class List>
auto FindEntryByID(const List& list, LONG id) -> decltype(list.GetAt(0)) {
    // Walks in list order, so with the IDs 3, 5, 5 a search for 5 returns the entry at index 1 and
    // the last one is not reached. The list still owns the result, which is valid only until that
    // entry is deleted.
    for (int i = 0; i < list.GetCount(); ++i) {
        auto* entry = list.GetAt(i);
        // GetAt gives NULL for a child that is not of the list's class; such a child is passed
        // over and does not end the search.
        if (entry != nullptr && entry->GetID() == id) return entry;
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlLayoutDataProtocol

CXmlLayoutDataProtocol::CXmlLayoutDataProtocol(LONG id, const CString& descr, const CString& info,
                                               const CString& version)
    : CXmlLayoutNumberedStruct("DataProtocol", "ID", id),
      m_Descr("Descr", descr),
      m_Version("Version", version),
      m_Info("Info", info) {
    // Version is registered before Info, while the constructor takes info before version. Both are
    // texts, so swapped arguments compile without complaint and end up in the wrong elements.
    AddMember(&m_Descr);
    AddMember(&m_Version);
    AddMember(&m_Info);
}

CXmlLayoutDataProtocol::~CXmlLayoutDataProtocol() = default;

void CXmlLayoutDataProtocol::Clear() {
    // The base call clears the three texts but leaves the number alone, so the ID needs its own
    // reset, to the 0 a default-constructed entry has.
    CXmlLayoutNumberedStruct::Clear();
    m_lNumber = 0;
}

// The second text is the tag that creates an entry on reading. The entries are bare protocol
// numbers, so removing a protocol from the DataProtocols table leaves its number standing here.
CXmlLayoutSupportedProtocols::CXmlLayoutSupportedProtocols() : CXmlLayoutIntList("SupportedProtocols", "DataProtocolID") {}
CXmlLayoutSupportedProtocols::~CXmlLayoutSupportedProtocols() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutModemType

CXmlLayoutModemType::CXmlLayoutModemType(LONG id, const CString& descr, const CString& info,
                                         const CString& defaultProductNumber)
    : CXmlLayoutNumberedStruct("ModemType", "ID", id),
      m_Descr("Descr", descr),
      m_Info("Info", info),
      m_DefaultProductNumber("DefaultProductNumber", defaultProductNumber) {
    // SupportedProtocols goes third, ahead of DefaultProductNumber. It has no constructor
    // argument: a new type starts with an empty list, filled by AddDataProtocolID or by reading.
    AddMember(&m_Descr);
    AddMember(&m_Info);
    AddMember(&m_SupportedProtocols);
    AddMember(&m_DefaultProductNumber);
}

CXmlLayoutModemType::~CXmlLayoutModemType() = default;

void CXmlLayoutModemType::Clear() {
    CXmlLayoutNumberedStruct::Clear();
    // Matches the constructor default. A cleared type is thus not found by FindByID(0), but
    // FindByID(-1) does match it.
    m_lNumber = -1;
}

// ---------------------------------------------------------------------------------------------
// CXmlLayoutModem

CXmlLayoutModem::CXmlLayoutModem()
    : CXmlLayoutTextIDStruct("Modem", CString()),
      m_ProductNumber("ProductNumber"),
      m_ProductName("ProductName"),
      m_SerialNumber("SerialNumber"),
      m_ModemTypeID("ModemTypeID", 0),
      m_ComPort("ComPort", 0),
      m_ComPortModeID("ComPortModeID", 0),
      m_DataProtocolID("DataProtocolID", 0) {
    // In the archive the three texts come first, each with its element name, then four bare 32-bit
    // integers, 16 bytes in all. The integers carry no names, so two of them swapped here would
    // load into each other's fields without an error.
    AddMember(&m_ProductNumber);
    AddMember(&m_ProductName);
    AddMember(&m_SerialNumber);
    AddMember(&m_ModemTypeID);
    AddMember(&m_ComPort);
    AddMember(&m_ComPortModeID);
    AddMember(&m_DataProtocolID);
}

// Delegates to the default constructor so that the copy registers its own members. Taking over the
// registration of the other modem would leave this one pointing into an object it does not own.
CXmlLayoutModem::CXmlLayoutModem(const CXmlLayoutModem& other) : CXmlLayoutModem() {
    // The ID is an attribute field and not a registered member, so it is copied directly. A member
    // added to the class needs a line here too, or copies silently keep its default.
    m_strID = other.m_strID;
    m_ProductNumber.SetValue(other.m_ProductNumber.GetValue());
    m_ProductName.SetValue(other.m_ProductName.GetValue());
    m_SerialNumber.SetValue(other.m_SerialNumber.GetValue());
    m_ModemTypeID.SetInt(other.m_ModemTypeID.GetInt());
    m_ComPort.SetInt(other.m_ComPort.GetInt());
    m_ComPortModeID.SetInt(other.m_ComPortModeID.GetInt());
    m_DataProtocolID.SetInt(other.m_DataProtocolID.GetInt());
}

CXmlLayoutModem::~CXmlLayoutModem() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutRoutingPort

CXmlLayoutRoutingPort::CXmlLayoutRoutingPort()
    : CXmlLayoutTextIDStruct("RoutingPort", CString()),
      m_Descr("Descr"),
      m_ComPort("ComPort", 0),
      m_ComPortModeID("ComPortModeID", 0),
      m_RoutingID("RoutingID", 0) {
    AddMember(&m_Descr);
    AddMember(&m_ComPort);
    AddMember(&m_ComPortModeID);
    AddMember(&m_RoutingID);
}

// Same scheme as the modem copy: register the new object's own members first, then carry over the
// ID and the values one by one.
CXmlLayoutRoutingPort::CXmlLayoutRoutingPort(const CXmlLayoutRoutingPort& other) : CXmlLayoutRoutingPort() {
    m_strID = other.m_strID;
    m_Descr.SetValue(other.m_Descr.GetValue());
    m_ComPort.SetInt(other.m_ComPort.GetInt());
    m_ComPortModeID.SetInt(other.m_ComPortModeID.GetInt());
    m_RoutingID.SetInt(other.m_RoutingID.GetInt());
}

CXmlLayoutRoutingPort::~CXmlLayoutRoutingPort() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutRealTimeComPort

CXmlLayoutRealTimeComPort::CXmlLayoutRealTimeComPort(const CString& id, const CString& descr, LONG comPort,
                                                     LONG comPortModeID)
    : CXmlLayoutTextIDStruct("RealTimeComPort", id),
      m_Descr("Descr", descr),
      m_ComPort("ComPort", comPort),
      m_ComPortModeID("ComPortModeID", comPortModeID) {
    AddMember(&m_Descr);
    AddMember(&m_ComPort);
    AddMember(&m_ComPortModeID);
}

// Goes through the value constructor, which registers the members of the new object; the four
// arguments cover the ID and every member.
CXmlLayoutRealTimeComPort::CXmlLayoutRealTimeComPort(const CXmlLayoutRealTimeComPort& other)
    : CXmlLayoutRealTimeComPort(other.m_strID, other.m_Descr.GetValue(), other.m_ComPort.GetInt(),
                                other.m_ComPortModeID.GetInt()) {}

CXmlLayoutRealTimeComPort::~CXmlLayoutRealTimeComPort() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutNetworkServiceType

CXmlLayoutNetworkServiceType::CXmlLayoutNetworkServiceType(LONG id, const CString& descr, const CString& info,
                                                           const CString& productNumber,
                                                           const CString& productName, LONG maxInstances)
    : CXmlLayoutNumberedStruct("NetworkServiceType", "ID", id),
      m_Descr("Descr", descr),
      m_Info("Info", info),
      m_ProductNumber("ProductNumber", productNumber),
      m_ProductName("ProductName", productName),
      m_MaxInstances("MaxInstances", maxInstances) {
    // MaxInstances is registered last, after the protocol list, although it is an ordinary
    // constructor argument and the list is not.
    AddMember(&m_Descr);
    AddMember(&m_Info);
    AddMember(&m_ProductNumber);
    AddMember(&m_ProductName);
    AddMember(&m_SupportedProtocols);
    AddMember(&m_MaxInstances);
}

CXmlLayoutNetworkServiceType::~CXmlLayoutNetworkServiceType() = default;

void CXmlLayoutNetworkServiceType::Clear() {
    CXmlLayoutNumberedStruct::Clear();
    m_lNumber = -1;
    // Has to follow the base call, which clears all members including this one; set earlier, the
    // default of 1 would be lost.
    m_MaxInstances.SetInt(1);
}

// ---------------------------------------------------------------------------------------------
// CXmlLayoutNetworkService

CXmlLayoutNetworkService::CXmlLayoutNetworkService()
    : CXmlLayoutTextIDStruct("NetworkService", CString()),
      m_Description("Description"),
      m_NetworkServiceTypeID("NetworkServiceTypeID", 0),
      m_DataProtocolID("DataProtocolID", 0),
      m_Instance("Instance", 0) {
    AddMember(&m_Description);
    AddMember(&m_NetworkServiceTypeID);
    AddMember(&m_DataProtocolID);
    AddMember(&m_Instance);
}

// A copy keeps the ID and the instance number of its source, so a caller that wants a distinct
// service must set them afterwards.
CXmlLayoutNetworkService::CXmlLayoutNetworkService(const CXmlLayoutNetworkService& other)
    : CXmlLayoutNetworkService() {
    m_strID = other.m_strID;
    m_Description.SetValue(other.m_Description.GetValue());
    m_NetworkServiceTypeID.SetInt(other.m_NetworkServiceTypeID.GetInt());
    m_DataProtocolID.SetInt(other.m_DataProtocolID.GetInt());
    m_Instance.SetInt(other.m_Instance.GetInt());
}

CXmlLayoutNetworkService::~CXmlLayoutNetworkService() = default;

// ---------------------------------------------------------------------------------------------
// Lists

CXmlLayoutDataProtocols::CXmlLayoutDataProtocols() : CXmlLayoutListOf("DataProtocols", "DataProtocol") {}
CXmlLayoutDataProtocols::~CXmlLayoutDataProtocols() = default;
// The argument is the ID attribute and not a position: with a single protocol of ID 7, FindByID(7)
// finds it and GetAt(7) gives NULL.
CXmlLayoutDataProtocol* CXmlLayoutDataProtocols::FindByID(LONG id) const { return FindEntryByID(*this, id); }

CXmlLayoutModemTypes::CXmlLayoutModemTypes() : CXmlLayoutListOf("ModemTypes", "ModemType") {}
CXmlLayoutModemTypes::~CXmlLayoutModemTypes() = default;
CXmlLayoutModemType* CXmlLayoutModemTypes::FindByID(LONG id) const { return FindEntryByID(*this, id); }

// The first text names the list element, the second the child tag. The child tag has to equal the
// name CXmlLayoutModem gives itself, since the list refuses other tags.
CXmlLayoutModems::CXmlLayoutModems() : CXmlLayoutListOf("Modems", "Modem") {}
CXmlLayoutModems::~CXmlLayoutModems() = default;

CXmlLayoutRoutingPorts::CXmlLayoutRoutingPorts() : CXmlLayoutListOf("RoutingPorts", "RoutingPort") {}
CXmlLayoutRoutingPorts::~CXmlLayoutRoutingPorts() = default;

CXmlLayoutRealTimeComPorts::CXmlLayoutRealTimeComPorts() : CXmlLayoutListOf("RealTimeComPorts", "RealTimeComPort") {}
CXmlLayoutRealTimeComPorts::~CXmlLayoutRealTimeComPorts() = default;

CXmlLayoutNetworkServiceTypes::CXmlLayoutNetworkServiceTypes()
    : CXmlLayoutListOf("NetworkServiceTypes", "NetworkServiceType") {}
CXmlLayoutNetworkServiceTypes::~CXmlLayoutNetworkServiceTypes() = default;
CXmlLayoutNetworkServiceType* CXmlLayoutNetworkServiceTypes::FindByID(LONG id) const {
    return FindEntryByID(*this, id);
}

CXmlLayoutNetworkServices::CXmlLayoutNetworkServices() : CXmlLayoutListOf("NetworkServices", "NetworkService") {}
CXmlLayoutNetworkServices::~CXmlLayoutNetworkServices() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayoutCommunication

CXmlLayoutCommunication::CXmlLayoutCommunication() : CXmlLayoutStruct("Communication") {
    // All seven lists are registered and none is left out when empty: an empty one is still
    // written as an empty-element tag and archived as version word 1 and count 0, which keeps the
    // later lists in step on loading.
    AddMember(&m_DataProtocols);
    AddMember(&m_ModemTypes);
    AddMember(&m_Modems);
    AddMember(&m_RoutingPorts);
    AddMember(&m_RealTimeComPorts);
    AddMember(&m_NetworkServiceTypes);
    AddMember(&m_NetworkServices);
}

// The lists are values and delete their own entries. They are destroyed before the base destructor
// runs, so the base must not touch its registered members there.
CXmlLayoutCommunication::~CXmlLayoutCommunication() = default;
