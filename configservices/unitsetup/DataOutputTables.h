// The property tables of the data-output settings: the network-service nodes' own categories and
// the categories that every network-service and modem node gets by its data protocol.
//
// One row per property (CConfigPropertyRow of the service base). A property's ID is not stored:
// the rows of a category are numbered 0, 1, 2 ... in the order they are added, and a row that a
// condition leaves out uses up no number. The descriptions are the keys by which the modem
// manager, the network service manager and the configuration clients find the values: they are
// spelled exactly as those readers ask.
#pragma once

#include <cstddef>

#include "configservices/base/ConfigServiceBase.h"
#include "platform/types/wintypes.h"

namespace dataoutput {

// A property category: its description, whether it is multi-instance, and its rows in ID order.
struct CategoryTable {
    const char* descr;
    BOOL multiInstance;
    const CConfigPropertyRow* rows;
    std::size_t count;
};

// The data-protocol IDs that have a builder.
enum : LONG {
    PROTOCOL_REALTIME_OUTPUT = 0,
    PROTOCOL_PSEUDO_BINARY = 10,
    PROTOCOL_ASCII_OUTPUT = 20,
    PROTOCOL_NMEA_OUTPUT = 30,
    PROTOCOL_AIS_MET_HYDRO = 40,
    PROTOCOL_AIS_MET_HYDRO_EXT = 41,
    PROTOCOL_NMEA_GPS_INPUT = 51,
    PROTOCOL_SMS = 60,
    PROTOCOL_SORVALINE = 1000,
};

// The network-service type whose nodes get the road-weather station settings.
enum : LONG { NETWORK_SERVICE_TYPE_SORVALINE = 10 };
// Node type of every network-service node.
enum : LONG { NODE_TYPE_NETWORK_SERVICE = 228 };

// Config category 1 of a network service of type NETWORK_SERVICE_TYPE_SORVALINE, in order.
extern const CategoryTable kOpcServerAddress;
extern const CategoryTable kStationSettings;
extern const CategoryTable kTimeSynchronization;
extern const CategoryTable kNetworkDebugSettings;

// "Data Source": one of these two single-row tables, by data protocol.
extern const CategoryTable kDataSourceAllGroups;  // protocols 0 and 30: "All=-1" offered, default -1
extern const CategoryTable kDataSourceOneGroup;   // every other protocol but 51

// "Data Output" of every protocol but 30 and 51: the switch, then the rows of these conditions.
enum : unsigned {
    DATA_OUTPUT_LIMIT_FREQUENCY = 1u,  // "Limit Record Frequency" and "Records Denominator"
    DATA_OUTPUT_HISTORY = 2u,          // "Record History Size"
};
extern const CategoryTable kDataOutput;

// Real-time output (0), pseudo-binary (10), ASCII output (20), NMEA GPS input (51), SMS (60).
extern const CategoryTable kRealTimeDataFormat;
extern const CategoryTable kAsciiDataFormat;
extern const CategoryTable kDataParameters;
extern const CategoryTable kSystemParameters;
extern const CategoryTable kSmsDataParameters;
extern const CategoryTable kSmsSystemParameters;
extern const CategoryTable kSeadeskSupport;
extern const CategoryTable kGpsAndTimeSync;

// NMEA sentence output (30), in order.
extern const CategoryTable kNmeaCategories[];
extern const std::size_t kNmeaCategoryCount;

// AIS message 8 DAC 1 FI 31 (40) and DAC 9 FI 13 (41), each in order.
extern const CategoryTable kAisMetHydroCategories[];
extern const std::size_t kAisMetHydroCategoryCount;
extern const CategoryTable kAisMetHydroExtCategories[];
extern const std::size_t kAisMetHydroExtCategoryCount;

// Road-weather sensor mapping (1000).
extern const CategoryTable kSorvalineSensorMapping;

}  // namespace dataoutput
