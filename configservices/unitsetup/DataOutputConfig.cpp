// The node builders of the data outputs (see DataOutputConfig.h).
#include "configservices/unitsetup/DataOutputConfig.h"

#include <initializer_list>
#include <vector>

#include "common/ErrorLog.h"
#include "configservices/base/ConfigServiceBase.h"
#include "configservices/unitsetup/DataOutputTables.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutCommunication.h"

namespace dataoutput {

namespace {

// The config categories of the node skeleton that the data outputs fill.
enum : int { CONFIG_CATEGORY_USER = 1, CONFIG_CATEGORY_SYSTEM = 2 };

// Modem types whose outputs may thin out their records, and the one that keeps a record history
// (null modem, AIS AtoN transponder, Iridium transceiver).
bool LimitsRecordFrequency(LONG protocolID, LONG modemTypeID) {
    const bool modem = modemTypeID == 0 || modemTypeID == 30 || modemTypeID == 60;
    const bool protocol = protocolID == PROTOCOL_REALTIME_OUTPUT || protocolID == PROTOCOL_PSEUDO_BINARY ||
                          protocolID == PROTOCOL_ASCII_OUTPUT || protocolID == PROTOCOL_AIS_MET_HYDRO;
    return modem && protocol;
}
bool KeepsRecordHistory(LONG modemTypeID) { return modemTypeID == 60; }

// A property made from its row, with the next free ID of its category.
CXmlProperty* MakeProperty(LONG id, const PropertyRow& row) {
    return new CXmlProperty(id, row.descr, row.type, row.readLevel, row.writeLevel, row.enumText, row.unit,
                            CString(), row.min, row.max, FALSE, CString(), row.enableDependencyID, FALSE,
                            row.sensorLookup, row.parameterLookupSensorRef, row.lookupUnits, CString());
}

// Appends a property category with the table's rows to configCategory, with the next free
// category ID; the properties are numbered in row order. A multi-instance category starts with no
// instance (count element R2W2, 0 to 255), so its properties get no value. The IDs follow the
// child count, so neither the category nor a property is ever refused.
CXmlPropertyCategory* AddCategory(CConfigServiceBase& service, CXmlConfigCategory* configCategory,
                                  const CategoryTable& table) {
    if (!configCategory) return nullptr;
    auto* category = new CXmlPropertyCategory(configCategory->GetChildCount(), table.descr, table.multiInstance);
    if (configCategory->AddChild(category) < 0) {
        delete category;
        return nullptr;
    }
    if (table.multiInstance) {
        category->GetInstanceCountElement()->SetAccessAndRange(2, 2, 0, 255);
        category->SetInstanceCount(0, FALSE);
    }
    for (std::size_t i = 0; i < table.count; ++i) {
        const PropertyRow& row = table.rows[i];
        service.AddProperty(category, MakeProperty(static_cast<LONG>(i), row),
                            row.defaultValue ? CString(row.defaultValue) : CString());
    }
    return category;
}

void AddCategories(CConfigServiceBase& service, CXmlNodeConfig* node, int configCategoryIndex,
                   std::initializer_list<const CategoryTable*> tables) {
    if (!node) return;
    CXmlConfigCategory* configCategory = node->GetConfigCategory(configCategoryIndex);
    for (const CategoryTable* table : tables) AddCategory(service, configCategory, *table);
}

void AddSystemCategories(CConfigServiceBase& service, CXmlNodeConfig* node, const CategoryTable* tables,
                         std::size_t count) {
    if (!node) return;
    CXmlConfigCategory* configCategory = node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM);
    for (std::size_t i = 0; i < count; ++i) AddCategory(service, configCategory, tables[i]);
}

// The common "Data Output" category: the switch, then the record-frequency limit and the history
// size where the modem type has them; a left-out row uses up no ID.
void AddCommonDataOutput(CConfigServiceBase& service, CXmlNodeConfig* node, LONG protocolID, LONG modemTypeID) {
    std::vector<PropertyRow> rows{kDataOutputEnabled};
    if (LimitsRecordFrequency(protocolID, modemTypeID)) {
        rows.push_back(kLimitRecordFrequency);
        rows.push_back(kRecordsDenominator);
    }
    if (KeepsRecordHistory(modemTypeID)) rows.push_back(kRecordHistorySize);
    AddCategory(service, node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM),
                CategoryTable{kDataOutputDescr, FALSE, rows.data(), rows.size()});
}

}  // namespace

// ---------------------------------------------------------------------------------------------

LONG GenerateNetworkServiceConfig(CConfigServiceBase& service, const CXmlLayoutCommunication& communication,
                                  CErrorLog& log) {
    const int count = communication.m_NetworkServices.GetChildCount();
    for (int i = 0; i < count; ++i) {
        const CXmlLayoutNetworkService* entry = communication.m_NetworkServices.GetAt(i);
        if (!entry) continue;
        const CXmlLayoutNetworkServiceType* type =
            communication.m_NetworkServiceTypes.FindByID(entry->m_NetworkServiceTypeID.GetInt());
        const CXmlLayoutDataProtocol* protocol = communication.m_DataProtocols.FindByID(entry->m_DataProtocolID.GetInt());
        if (!type || !protocol) continue;

        const LONG instance = entry->m_Instance.GetInt();
        const CString productName = type->m_ProductName.GetValue();
        const CString productNumber = type->m_ProductNumber.GetValue();
        CString nodeID, descr, serialNo;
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
        service.AddNodeConfig(node);

        if (type->GetID() == NETWORK_SERVICE_TYPE_SORVALINE) {
            AddCategories(service, node, CONFIG_CATEGORY_USER,
                          {&kOpcServerAddress, &kStationSettings, &kTimeSynchronization, &kNetworkDebugSettings});
        }
        GenerateOutputProtocolConfig(service, protocol->GetID(), -1, node);
    }
    return 1;
}

LONG GenerateOutputProtocolConfig(CConfigServiceBase& service, LONG protocolID, LONG modemTypeID,
                                  CXmlNodeConfig* node) {
    if (!node) return 0;
    if (protocolID != PROTOCOL_NMEA_GPS_INPUT) {
        const bool allGroups = protocolID == PROTOCOL_REALTIME_OUTPUT || protocolID == PROTOCOL_NMEA_OUTPUT;
        AddCategory(service, node->GetConfigCategory(CONFIG_CATEGORY_SYSTEM),
                    allGroups ? kDataSourceAllGroups : kDataSourceOneGroup);
        // The NMEA output's "Data Output" holds its sentence switches instead.
        if (protocolID != PROTOCOL_NMEA_OUTPUT) AddCommonDataOutput(service, node, protocolID, modemTypeID);
    }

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

void GenerateAsciiOutputConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM,
                  {&kAsciiDataFormat, &kDataParameters, &kSystemParameters, &kSeadeskSupport});
}

void GenerateNmeaOutputConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddSystemCategories(service, node, kNmeaCategories, kNmeaCategoryCount);
}

void GenerateAisMetHydroConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddSystemCategories(service, node, kAisMetHydroCategories, kAisMetHydroCategoryCount);
}

void GenerateAisMetHydroExtConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddSystemCategories(service, node, kAisMetHydroExtCategories, kAisMetHydroExtCategoryCount);
}

void GenerateNmeaGpsInputConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM, {&kGpsAndTimeSync});
}

void GenerateSmsProtocolConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM, {&kSmsDataParameters, &kSmsSystemParameters});
}

void GenerateSorvalineProtocolConfig(CConfigServiceBase& service, CXmlNodeConfig* node) {
    AddCategories(service, node, CONFIG_CATEGORY_SYSTEM, {&kSorvalineSensorMapping});
}

}  // namespace dataoutput
