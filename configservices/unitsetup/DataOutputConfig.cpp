// The node builders of the data outputs (see DataOutputConfig.h).
#include "configservices/unitsetup/DataOutputConfig.h"

#include <initializer_list>

#include "common/ErrorLog.h"
#include "configservices/base/ConfigServiceBase.h"
#include "configservices/unitsetup/DataOutputTables.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutCommunication.h"

namespace dataoutput {

namespace {

// Modem types whose outputs may thin out their records (null modem, AIS AtoN transponder, Iridium
// transceiver) with the protocols that send whole records, and the one that keeps a record history.
unsigned DataOutputConditions(LONG protocolID, LONG modemTypeID) {
    // The two flags are independent. Type 60 with the ASCII protocol gets both, type 60 with SMS
    // only the history, type 0 with ASCII only the frequency limit, and -1 (a network service)
    // neither.
    unsigned active = 0;
    const bool modem = modemTypeID == 0 || modemTypeID == 30 || modemTypeID == 60;
    const bool protocol = protocolID == PROTOCOL_REALTIME_OUTPUT || protocolID == PROTOCOL_PSEUDO_BINARY ||
                          protocolID == PROTOCOL_ASCII_OUTPUT || protocolID == PROTOCOL_AIS_MET_HYDRO;
    if (modem && protocol) active |= DATA_OUTPUT_LIMIT_FREQUENCY;
    if (modemTypeID == 60) active |= DATA_OUTPUT_HISTORY;
    return active;
}

// Appends a property category with the table's rows (those whose conditions are active) to the
// node's config category, with the next free category ID. A multi-instance category starts with
// no instance (count element R2W2, 0 to 255), so its properties get no value.
void AddCategory(CConfigServiceBase& service, CXmlNodeConfig* node, LONG configCategoryID, const CategoryTable& table,
                 unsigned active = 0) {
    // A null node is handed on as a null config category, and a null result ends the call before a
    // row is added.
    CXmlPropertyCategory* category = CConfigServiceBase::AddPropertyCategory(
        node ? node->GetConfigCategory(configCategoryID) : nullptr, table.descr, table.multiInstance);
    if (!category) return;
    if (table.multiInstance) {
        // The count is set to zero before the rows go in, so the rows meet a category that has no
        // instance to hold a value.
        category->GetInstanceCountElement()->SetAccessAndRange(2, 2, 0, 255);
        category->SetInstanceCount(0, FALSE);
    }
    service.AddPropertyRows(category, table.rows, table.count, active);
}

// The list order becomes the category order in the node. No condition flags are passed, so a table
// with conditional rows, such as kDataOutput, must go through AddCategory with its flags.
void AddCategories(CConfigServiceBase& service, CXmlNodeConfig* node, LONG configCategoryID,
                   std::initializer_list<const CategoryTable*> tables) {
    for (const CategoryTable* table : tables) AddCategory(service, node, configCategoryID, *table);
}

// Serves the protocols whose categories lie in one array; the count must be that of the array, as
// the pointer alone does not carry it.
void AddSystemCategories(CConfigServiceBase& service, CXmlNodeConfig* node, const CategoryTable* tables,
                         std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) AddCategory(service, node, CONFIG_CATEGORY_SYSTEM, tables[i]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

LONG GenerateNetworkServiceConfig(CConfigServiceBase& service, const CXmlLayoutCommunication& communication,
                                  CErrorLog& log) {
    const int count = communication.m_NetworkServices.GetChildCount();
    for (int i = 0; i < count; ++i) {
        const CXmlLayoutNetworkService* entry = communication.m_NetworkServices.GetAt(i);
        if (!entry) continue;
        // Type and protocol are both looked up before the node is created, so a service lacking
        // either leaves no half-filled node behind.
        const CXmlLayoutNetworkServiceType* type =
            communication.m_NetworkServiceTypes.FindByID(entry->m_NetworkServiceTypeID.GetInt());
        const CXmlLayoutDataProtocol* protocol =
            communication.m_DataProtocols.FindByID(entry->m_DataProtocolID.GetInt());
        if (!type || !protocol) continue;

        const LONG instance = entry->m_Instance.GetInt();
        const CString productName = type->m_ProductName.GetValue();
        const CString productNumber = type->m_ProductNumber.GetValue();
        CString nodeID, descr, serialNo;
        // A type with product number 1234 and name Server gives, for instance 2, the ID "1234-2",
        // the description "Server #2" and the serial number "2". The casts match the LONG to the
        // %d of the format.
        nodeID.Format("%s-%d", productNumber.GetString(), static_cast<int>(instance));
        descr.Format("%s #%d", productName.GetString(), static_cast<int>(instance));
        serialNo.Format("%d", static_cast<int>(instance));

        // The node file is named after the node ID: a second node of the same ID would read and
        // overwrite the first one's values.
        if (service.GetNodeConfig(nodeID)) {
            CString text;
            text.Format("Network service %d has the node ID %s of an earlier node; skipped", i, nodeID.GetString());
            log.LogWarning("GenerateNetworkServiceConfig()", "Configuration", text);
            continue;
        }

        CXmlNodeConfig* node = service.CreateNodeConfig(nodeID, productName, productNumber, serialNo, descr, FALSE,
                                                        NODE_TYPE_NETWORK_SERVICE);
        if (!node) continue;
        // Once added, the node is found by the GetNodeConfig check above, which is how a later
        // entry with the same type and instance is caught.
        service.AddNodeConfig(node);

        // The type's ID decides on the station settings, while the protocol's ID decides on the
        // output settings below; the two are chosen separately.
        if (type->GetID() == NETWORK_SERVICE_TYPE_SORVALINE) {
            AddCategories(service, node, CONFIG_CATEGORY_USER,
                          {&kOpcServerAddress, &kStationSettings, &kTimeSynchronization, &kNetworkDebugSettings});
        }
        // The result is not needed: a protocol without a builder returns 0, but the node stays
        // with its common categories. Modem type -1 matches no condition, so "Data Output" holds
        // just its switch.
        GenerateOutputProtocolConfig(service, protocol->GetID(), -1, node);
    }
    return 1;
}

// Common categories come first and the protocol's own ones after them, so the call order fixes the
// category IDs. A return of 0 means either a null node, with nothing added, or an unknown
// protocol, whose common categories are already in place.
LONG GenerateOutputProtocolConfig(CConfigServiceBase& service, LONG protocolID, LONG modemTypeID,
                                  CXmlNodeConfig* node) {
    if (!node) return 0;
    if (protocolID != PROTOCOL_NMEA_GPS_INPUT) {
        // These two protocols may send the records of all recorder groups and start with that
        // choice (-1); the others must name one group and start with the first (0).
        const bool allGroups = protocolID == PROTOCOL_REALTIME_OUTPUT || protocolID == PROTOCOL_NMEA_OUTPUT;
        AddCategory(service, node, CONFIG_CATEGORY_SYSTEM, allGroups ? kDataSourceAllGroups : kDataSourceOneGroup);
        // The NMEA output's "Data Output" holds its sentence switches instead.
        if (protocolID != PROTOCOL_NMEA_OUTPUT)
            AddCategory(service, node, CONFIG_CATEGORY_SYSTEM, kDataOutput,
                        DataOutputConditions(protocolID, modemTypeID));
    }

    // For the ASCII protocol the node now holds "Data Source" and "Data Output", so "Data Format
    // Settings" comes third. The GPS input arrives here with neither, and its category is the
    // first one added.
    switch (protocolID) {
        case PROTOCOL_REALTIME_OUTPUT: GenerateRealTimeOutputConfig(service, node); return 1;
        case PROTOCOL_PSEUDO_BINARY: GeneratePseudoBinaryConfig(service, node); return 1;
        case PROTOCOL_ASCII_OUTPUT: GenerateAsciiOutputConfig(service, node); return 1;
        case PROTOCOL_NMEA_OUTPUT: GenerateNmeaOutputConfig(service, node); return 1;
        case PROTOCOL_AIS_MET_HYDRO: GenerateAisMetHydroConfig(service, node); return 1;
        case PROTOCOL_AIS_MET_HYDRO_EXT: GenerateAisMetHydroExtConfig(service, node); return 1;
        case PROTOCOL_NMEA_GPS_INPUT: GenerateNmeaGpsInputConfig(service, node); return 1;
        case PROTOCOL_SMS: GenerateSmsProtocolConfig(service, node); return 1;
        case PROTOCOL_SORVALINE: GenerateSorvalineProtocolConfig(service, node); return 1;
        default: return 0;
    }
}

void GenerateRealTimeOutputConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM, {&kRealTimeDataFormat});
}

void GeneratePseudoBinaryConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM, {&kDataParameters, &kSystemParameters, &kSeadeskSupport});
}

// The pseudo-binary list with a format category in front, so the three shared categories sit one
// place later than in a pseudo-binary node.
void GenerateAsciiOutputConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM,
                  {&kAsciiDataFormat, &kDataParameters, &kSystemParameters, &kSeadeskSupport});
}

// The first table of the array is the NMEA output's own "Data Output", which lands directly after
// "Data Source", where other outputs have the common one.
void GenerateNmeaOutputConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddSystemCategories(service, node, kNmeaCategories, kNmeaCategoryCount);
}

void GenerateAisMetHydroConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddSystemCategories(service, node, kAisMetHydroCategories, kAisMetHydroCategoryCount);
}

// Uses the same three category titles as the plain AIS builder but other rows, so property IDs of
// the one cannot be used for the other.
void GenerateAisMetHydroExtConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddSystemCategories(service, node, kAisMetHydroExtCategories, kAisMetHydroExtCategoryCount);
}

void GenerateNmeaGpsInputConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM, {&kGpsAndTimeSync});
}

// Has its own versions of the data and system parameter tables, with an alias name and a number of
// decimals for each instance.
void GenerateSmsProtocolConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM, {&kSmsDataParameters, &kSmsSystemParameters});
}

void GenerateSorvalineProtocolConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM, {&kSorvalineSensorMapping});
}

}  // namespace dataoutput
