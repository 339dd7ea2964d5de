// The network-service nodes and the data-output settings of every data protocol, checked property
// by property against tables typed from the node definitions: names, IDs, types, access levels,
// defaults, ranges, enumerations and the sensor-selection attributes; then the readers' view: every
// property that the modem manager's formats and the network service manager read, with its type.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/ErrorLog.h"
#include "configservices/base/ConfigServiceBase.h"
#include "configservices/unitsetup/DataOutputConfig.h"
#include "configservices/unitsetup/tests/UnitsetupTestSupport.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlLayoutCommunication.h"

namespace dataoutput_nodes_test {

using unitsetuptest::FindReadProperty;
using unitsetuptest::TypeCode;

// ---------------------------------------------------------------------------------------------
// The expected property categories. One line per property:
//   ID | Descr | Type | Access | Default | Unit | Min | Max | Enum | Other
// Default "-" means no value (a multi-instance category starts with no instance). Other holds
// "Sensor" (SensorLookup), "Ref n" (ParameterLookupSensorRef), "Units list" (LookupUnits) and
// "Dep n" (EnableDependencyID), separated by ", ".

// OPC Server Address
const char* const kOpcServerAddress = R"(
0 | IP Address | VT_BSTR | R3W3 | 0.0.0.0 |  |  |  |  |
1 | IP Port | VT_I4 | R3W3 | 54320 |  |  |  |  |
)";

// Station Settings
const char* const kStationSettings = R"(
0 | OPC Tag | VT_BSTR | R3W3 | TagKelpstream |  |  |  |  |
1 | X Coordinate | VT_I4 | R3W3 | 0 |  |  |  |  |
2 | Y Coordinate | VT_I4 | R3W3 | 0 |  |  |  |  |
3 | Altitude | VT_I4 | R3W3 | 0 | m |  |  |  |
)";

// Time Synchronization
const char* const kTimeSynchronization = R"(
0 | Enable Time Synchronization | VT_BOOL | R3W3 | true |  |  |  |  |
1 | Synchronization Threshold | VT_I4 | R3W3 | 20 | sec | 0 | 600 |  | Dep 0
)";

// Debug Settings
const char* const kDebugSettings = R"(
0 | Enable Communication Log | VT_BOOL | R3W3 | false |  |  |  |  |
1 | Enable Event Log | VT_BOOL | R3W3 | false |  |  |  |  |
2 | Log Files Max Size | VT_I4 | R3W3 | 100000 | Bytes | -1 | 1000000 |  |
)";

// Data Source, protocols 0 and 30
const char* const kDataSourceAll = R"(
0 | Recorder Group Index | VT_I4 | R2W2 | -1 |  |  |  | All=-1;Group1=0;Group2=1;Group3=2 |
)";

// Data Source, every other protocol
const char* const kDataSourceOne = R"(
0 | Recorder Group Index | VT_I4 | R2W2 | 0 |  |  |  | Group1=0;Group2=1;Group3=2 |
)";

// Data Output of a network service and of most modems
const char* const kDataOutputSwitch = R"(
0 | Data Output Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
)";

// Data Output of modem types 0 and 30 with protocols 0, 10, 20, 40
const char* const kDataOutputLimited = R"(
0 | Data Output Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
1 | Limit Record Frequency | VT_BOOL | R2W2 | false |  |  |  |  |
2 | Records Denominator | VT_I4 | R2W2 | 2 |  | 2 | 1800 |  | Dep 1
)";

// Data Output of modem type 60 with protocols 0, 10, 20, 40
const char* const kDataOutputLimitedWithHistory = R"(
0 | Data Output Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
1 | Limit Record Frequency | VT_BOOL | R2W2 | false |  |  |  |  |
2 | Records Denominator | VT_I4 | R2W2 | 2 |  | 2 | 1800 |  | Dep 1
3 | Record History Size | VT_I4 | R2W2 | 100 |  | 1 | 1000 |  |
)";

// Data Output of modem type 60 with any other protocol
const char* const kDataOutputHistory = R"(
0 | Data Output Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
1 | Record History Size | VT_I4 | R2W2 | 100 |  | 1 | 1000 |  |
)";

// GPS and Time Sync Settings
const char* const kGpsAndTimeSync = R"(
0 | Enable Wakeup for GPS and Time Sync | VT_BOOL | R2W2 | false |  |  |  |  |
)";

// Data Format Settings
const char* const kRealTimeFormat = R"(
0 | Override Forward Disabled Function | VT_BOOL | R2W2 | false |  |  |  |  |
1 | Reduced Data XML | VT_BOOL | R2W2 | false |  |  |  |  |
2 | Hide Status OK | VT_BOOL | R2W2 | true |  |  |  |  |
3 | Enable Compression | VT_BOOL | R2W2 | false |  |  |  |  |
)";

// Data Format Settings
const char* const kAsciiFormat = R"(
0 | Include Device Product Number | VT_BOOL | R2W2 | true |  |  |  |  |
1 | Include Device Product Name | VT_BOOL | R2W2 | true |  |  |  |  |
2 | Include Device Serial Number | VT_BOOL | R2W2 | true |  |  |  |  |
3 | Include Device Product Description | VT_BOOL | R2W2 | false |  |  |  |  |
4 | Include Record Time Stamp | VT_BOOL | R2W2 | true |  |  |  |  |
5 | Include Record Number | VT_BOOL | R2W2 | true |  |  |  |  |
6 | Include Parameter Name | VT_BOOL | R2W2 | false |  |  |  |  |
7 | Include Parameter Unit | VT_BOOL | R2W2 | false |  |  |  |  |
)";

// Data Parameters
const char* const kDataParameters = R"(
0 | Sensor Source | VT_BSTR | R2W2 | - |  |  |  |  | Sensor
1 | Parameter Source | VT_I4 | R2W2 | - |  |  |  |  | Ref 0
)";

// Data Parameters
const char* const kSmsDataParameters = R"(
0 | Sensor Source | VT_BSTR | R2W2 | - |  |  |  |  | Sensor
1 | Parameter Source | VT_I4 | R2W2 | - |  |  |  |  | Ref 0
2 | Alias Name | VT_BSTR | R2W2 | - |  |  |  |  |
3 | Number of Decimals | VT_I4 | R2W2 | - |  |  |  |  |
)";

// System Parameters
const char* const kSystemParameters = R"(
0 | Parameter Source | VT_I4 | R2W2 | - |  |  |  | Input Voltage=0;Input Voltage Avg=1;Input Voltage Min=2;Input Voltage Max=3;CPU Core Active=4;Memory Used=5;Internal Temperature=6;GPS Latitude=7;GPS Longitude=8;GPS Altitude=9 |
)";

// System Parameters
const char* const kSmsSystemParameters = R"(
0 | Parameter Source | VT_I4 | R2W2 | - |  |  |  | Input Voltage=0;Input Voltage Avg=1;Input Voltage Min=2;Input Voltage Max=3;CPU Core Active=4;Memory Used=5;Internal Temperature=6;GPS Latitude=7;GPS Longitude=8;GPS Altitude=9 |
1 | Alias Name | VT_BSTR | R2W2 | - |  |  |  |  |
2 | Number of Decimals | VT_I4 | R2W2 | - |  |  |  |  |
)";

// Seadesk Support
const char* const kSeadeskSupport = R"(
0 | Export Seadesk Formats to SD | VT_BOOL | R2W2 | true |  |  |  |  |
)";

// Data Output
const char* const kNmeaDataOutput = R"(
0 | CUR Sentence Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
1 | DPT Sentence Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
2 | MTW Sentence Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
3 | MWD Sentence Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
4 | MWV Sentence Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
5 | XDR Sentence Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
6 | Proprietary Sentence Enabled | VT_BOOL | R2W2 | true |  |  |  |  |
)";

// Water Current Reference (CUR)
const char* const kNmeaCurReference = R"(
0 | Reference Depth | VT_R4 | R2W2 | 0 | m |  |  |  |
1 | Speed Reference | VT_I4 | R2W2 | 0 |  |  |  | Bottom Track=0;Water Track=1;Positioning System=2 |
2 | Heading Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
3 | Heading Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 2, Units Deg;DegM;Deg.M
4 | Heading Reference | VT_I4 | R2W2 | 1 |  |  |  | TRUE=0;Magnetic=1 |
)";

// Water Current Layers (CUR)
const char* const kNmeaCurLayers = R"(
0 | Current Depth | VT_R4 | R2W2 | - | m |  |  |  |
1 | Current Speed Sensor | VT_BSTR | R2W2 | - |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
2 | Current Speed Parameter | VT_I4 | R2W2 | - |  |  |  |  | Ref 1, Units m/s;dm/s;cm/s;mm/s;knot;knots
3 | Current Direction Sensor | VT_BSTR | R2W2 | - |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
4 | Current Direction Parameter | VT_I4 | R2W2 | - |  |  |  |  | Ref 3, Units Deg;DegM;Deg.M
)";

// Depth (DPT)
const char* const kNmeaDepth = R"(
0 | Offset from Transducer | VT_R4 | R2W2 | 0 | m |  |  |  |
1 | Maximum Range | VT_R4 | R2W2 | 1000 | m |  |  |  |
2 | Depth Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m
3 | Depth Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 2, Units m
)";

// Water Temperature (MTW)
const char* const kNmeaWaterTemperature = R"(
0 | Water Temperature Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC;Deg.C;DegF;Deg.F
1 | Water Temperature Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 0, Units DegC;Deg.C;DegF;Deg.F
)";

// Wind Direction and Speed (MWD)
const char* const kNmeaMwd = R"(
0 | Wind Speed Output Unit | VT_I4 | R2W2 | 0 |  |  |  | knot=0;m/s=1 |
1 | Wind Speed Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
2 | Wind Speed Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 1, Units m/s;dm/s;cm/s;mm/s;knot;knots
3 | Wind Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
4 | Wind Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 3, Units Deg;DegM;Deg.M
5 | Wind Direction Reference | VT_I4 | R2W2 | 1 |  |  |  | True=0;Magnetic=1 |
)";

// Wind Speed and Angle (MWV)
const char* const kNmeaMwv = R"(
0 | Wind Reference | VT_I4 | R2 | 0 |  |  |  | Relative=0; Theoretical=1 |
1 | Wind Speed Output Unit | VT_I4 | R2W2 | 0 |  |  |  | knot=0;m/s=1 |
2 | Wind Speed Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
3 | Wind Speed Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 2, Units m/s;dm/s;cm/s;mm/s;knot;knots
4 | Wind Angle Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
5 | Wind Angle Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 4, Units Deg;DegM;Deg.M
)";

// Transducer Measurements (XDR)
const char* const kNmeaXdr = R"(
0 | Temperature Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC;Deg.C;DegF;Deg.F
1 | Temperature Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 0, Units DegC;Deg.C;DegF;Deg.F
2 | Pressure Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Pa;hPa;kPa;bar;psi;atm
3 | Pressure Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 2, Units Pa;hPa;kPa;bar;psi;atm
4 | Pressure Output Unit | VT_I4 | R2W2 | 0 |  |  |  | bar=0;Pa=1 |
5 | Humidity Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units RH;%%RH;%%
6 | Humidity Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 5, Units RH;%%RH;%%
7 | Salinity Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units ppt;PSU
8 | Salinity Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 7, Units ppt;PSU
9 | Generic Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor
10 | Generic Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 9
11 | Include System Voltage | VT_BOOL | R2W2 | false |  |  |  |  |
)";

// Proprietary Sentence
const char* const kNmeaProprietarySentence = R"(
0 | Address Field | VT_BSTR | R2W2 | XXX |  |  |  |  |
)";

// Proprietary Data Parameters
const char* const kNmeaProprietaryData = R"(
0 | Sensor Source | VT_BSTR | R2W2 | - |  |  |  |  | Sensor
1 | Parameter Source | VT_I4 | R2W2 | - |  |  |  |  | Ref 0
)";

// Proprietary System Parameters
const char* const kNmeaProprietarySystem = R"(
0 | Parameter Source | VT_I4 | R2W2 | - |  |  |  | Input Voltage=0;Input Voltage Avg=1;Input Voltage Min=2;Input Voltage Max=3;CPU Core Active=4;Memory Used=5;Internal Temperature=6;GPS Latitude=7;GPS Longitude=8;GPS Altitude=9 |
)";

// General Settings
const char* const kAisGeneral = R"(
0 | AIS Channel | VT_I4 | R2W2 | 0 |  |  |  | No Preference=0;Channel A=1;Channel B=2;Channel A and B=3 |
1 | Position Source | VT_I4 | R2W2 | 2 |  |  |  | Not Available=0;Fixed=1;GPS=2; |
2 | Position Accuracy | VT_I4 | R2W2 | 0 |  |  |  | Low=0;High=1 |
3 | Sequential Message Identifier | VT_BOOL | R2W2 | false |  |  |  |  |
)";

// Meteorological Data
const char* const kAisMeteorological = R"(
0 | Wind Speed Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
1 | Wind Speed Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 0, Units m/s;dm/s;cm/s;mm/s;knot;knots
2 | Wind Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
3 | Wind Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 2, Units Deg;DegM;Deg.M
4 | Wind Gust Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
5 | Wind Gust Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 4, Units m/s;dm/s;cm/s;mm/s;knot;knots
6 | Wind Gust Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
7 | Wind Gust Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 6, Units Deg;DegM;Deg.M
8 | Air Temperature Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units C;F;DegC;Deg.C;DegF;Deg.F
9 | Air Temperature Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 8, Units C;F;DegC;Deg.C;DegF;Deg.F
10 | Relative Humidity Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units RH;%RH;%
11 | Relative Humidity Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 10, Units RH;%RH;%
12 | Dew Point Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units C;F;DegC;Deg.C;DegF;Deg.F
13 | Dew Point Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 12, Units C;F;DegC;Deg.C;DegF;Deg.F
14 | Air Pressure Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Pa;hPa;kPa;bar;psi;atm
15 | Air Pressure Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 14, Units Pa;hPa;kPa;bar;psi;atm
16 | Horizontal Visibility Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m
17 | Horizontal Visibility Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 16, Units m
)";

// Hydrographic Data
const char* const kAisHydrographic = R"(
0 | Water Level Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m
1 | Water Level Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 0, Units m
2 | Surface Current Speed Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
3 | Surface Current Speed Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 2, Units m/s;dm/s;cm/s;mm/s;knot;knots
4 | Surface Current Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
5 | Surface Current Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 4, Units Deg;DegM;Deg.M
6 | Current Speed 2 Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
7 | Current Speed 2 Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 6, Units m/s;dm/s;cm/s;mm/s;knot;knots
8 | Current Direction 2 Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
9 | Current Direction 2 Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 8, Units Deg;DegM;Deg.M
10 | Current Measuring Level 2 | VT_I4 | R2W2 | 0 | m | 0 | 30 |  |
11 | Current Speed 3 Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
12 | Current Speed 3 Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 11, Units m/s;dm/s;cm/s;mm/s;knot;knots
13 | Current Direction 3 Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
14 | Current Direction 3 Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 13, Units Deg;DegM;Deg.M
15 | Current Measuring Level 3 | VT_I4 | R2W2 | 0 | m | 0 | 30 |  |
16 | Significant Wave Height Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m
17 | Significant Wave Height Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 16, Units m
18 | Wave Period Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units s;sec;Sec
19 | Wave Period Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 18, Units s;sec;Sec
20 | Wave Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
21 | Wave Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 20, Units Deg;DegM;Deg.M
22 | Swell Height Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m
23 | Swell Height Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 22, Units m
24 | Swell Period Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units s;sec;Sec
25 | Swell Period Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 24, Units s;sec;Sec
26 | Swell Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
27 | Swell Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 26, Units Deg;DegM;Deg.M
28 | Water Temperature Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC;Deg.C;DegF;Deg.F
29 | Water Temperature Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 28, Units DegC;Deg.C;DegF;Deg.F
30 | Salinity Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units ppt;PSU
31 | Salinity Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 30, Units ppt;PSU
)";

// General Settings
const char* const kAisExtGeneral = R"(
0 | AIS Channel | VT_I4 | R2W2 | 0 |  |  |  | No Preference=0;Channel A=1;Channel B=2;Channel A and B=3 |
1 | Position Source | VT_I4 | R2W2 | 3 |  |  |  | Not Available=0;Fixed=1;System GPS=2;Transponder GPS=3; |
2 | Position Accuracy | VT_I4 | R2W2 | 0 |  |  |  | Low=0;High=1 |
3 | Time Zone Offset | VT_R4 | R2W2 | -4.5 | Hours | -12 | 14 |  |
)";

// Meteorological Data
const char* const kAisExtMeteorological = R"(
0 | Wind Speed Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
1 | Wind Speed Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 0, Units m/s;dm/s;cm/s;mm/s;knot;knots
2 | Wind Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
3 | Wind Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 2, Units Deg;DegM;Deg.M
4 | Wind Gust Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
5 | Wind Gust Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 4, Units m/s;dm/s;cm/s;mm/s;knot;knots
6 | Wind Gust Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
7 | Wind Gust Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 6, Units Deg;DegM;Deg.M
8 | Air Temperature Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC;Deg.C;DegF;Deg.F
9 | Air Temperature Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 8, Units DegC;Deg.C;DegF;Deg.F
10 | Relative Humidity Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units RH;%%RH;%%
11 | Relative Humidity Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 10, Units RH;%%RH;%%
12 | Dew Point Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC;Deg.C;DegF;Deg.F
13 | Dew Point Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 12, Units DegC;Deg.C;DegF;Deg.F
14 | Air Pressure Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Pa;hPa;kPa;bar;psi;atm
15 | Air Pressure Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 14, Units Pa;hPa;kPa;bar;psi;atm
16 | Horizontal Visibility Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m;NM
17 | Horizontal Visibility Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 16, Units m;NM
18 | Solar Radiation Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units W/m2
19 | Solar Radiation Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 18, Units W/m2
20 | Precipitation Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units mm
21 | Precipitation Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 20, Units mm
22 | Rain Level Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units mm;mm/h
23 | Rain Level Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 22, Units mm;mm/h
)";

// Hydrographic Data
const char* const kAisExtHydrographic = R"(
0 | Water Level Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m
1 | Water Level Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 0, Units m
2 | Water Pressure Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units kPa
3 | Water Pressure Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 2, Units kPa
4 | Surface Current Speed Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
5 | Surface Current Speed Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 4, Units m/s;dm/s;cm/s;mm/s;knot;knots
6 | Surface Current Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
7 | Surface Current Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 6, Units Deg;DegM;Deg.M
8 | Current Speed 2 Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
9 | Current Speed 2 Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 8, Units m/s;dm/s;cm/s;mm/s;knot;knots
10 | Current Direction 2 Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
11 | Current Direction 2 Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 10, Units Deg;DegM;Deg.M
12 | Current Measuring Level 2 | VT_I4 | R2W2 | 0 | m | 0 | 30 |  |
13 | Current Speed 3 Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s;dm/s;cm/s;mm/s;knot;knots
14 | Current Speed 3 Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 13, Units m/s;dm/s;cm/s;mm/s;knot;knots
15 | Current Direction 3 Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
16 | Current Direction 3 Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 15, Units Deg;DegM;Deg.M
17 | Current Measuring Level 3 | VT_I4 | R2W2 | 0 | m | 0 | 30 |  |
18 | Tilt X Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg
19 | Tilt X Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 18, Units Deg
20 | Tilt Y Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg
21 | Tilt Y Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 20, Units Deg
22 | Significant Wave Height Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m
23 | Significant Wave Height Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 22, Units m
24 | Wave Period Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units s;sec;Sec
25 | Wave Period Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 24, Units s;sec;Sec
26 | Wave Direction Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg;DegM;Deg.M
27 | Wave Direction Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 26, Units Deg;DegM;Deg.M
28 | Water Temperature Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC;Deg.C;DegF;Deg.F
29 | Water Temperature Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 28, Units DegC;Deg.C;DegF;Deg.F
30 | Salinity Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units ppt;PSU
31 | Salinity Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 30, Units ppt;PSU
32 | Conductivity Sensor | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units S/m;mS/cm
33 | Conductivity Parameter | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 32, Units S/m;mS/cm
)";

// Sensor Mapping
const char* const kSensorMapping = R"(
0 | NETT1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor
1 | NETT1.STATUS.NETTFALL | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 0
2 | NETT1.STATUS.JORDFEILVARSLER | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 0
3 | TEMPL1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC
4 | TEMPL1.LUFTTEMPERATUR | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 3, Units DegC
5 | RH1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units RH;%%RH;%%
6 | RH1.LUFTFUKTIGHET | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 5, Units RH;%%RH;%%
7 | TEMPV1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC
8 | TEMPV1.VEGBANETEMPERATUR | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 7, Units DegC
9 | NEDB1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m;mm;mm/h
10 | NEDB1.STATUSKODE | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 9
11 | NEDB1.NEDBORSTYPE | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 9
12 | NEDB1.NEDBORSINTENSITET | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 9, Units mm/h
13 | NEDB1.AKKUMELERTNEDBOR | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 9, Units mm
14 | NEDB1.SIKT | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 9, Units m
15 | VINDS1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m/s
16 | VINDS1.VINDSTYRKE | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 15, Units m/s
17 | VINDS1.VINDKAST | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 15, Units m/s
18 | VINDR1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units Deg
19 | VINDR1.VINDRETNING | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 18, Units Deg
20 | VINDR1.VINDKASTRETNING | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 18, Units Deg
21 | STRL1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units W/m2
22 | STRL1.SOLINNSTRALING | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 21, Units W/m2
23 | STRL1.SOLUTSTRALING | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 21, Units W/m2
24 | STRL1.IRINNSTRALING | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 21, Units W/m2
25 | STRL1.IRUTSTRALING | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 21, Units W/m2
26 | STRL1.NETTOSTRALING | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 21, Units W/m2
27 | VEGTILST1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor
28 | VEGTILST1.STATUSKODE | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 27
29 | VANN1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units mm
30 | VANN1.VANNVEGBANE | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 29, Units mm
31 | IS1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units mm
32 | IS1.ISVEGBANE | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 31, Units mm
33 | SNO1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units mm
34 | SNO1.SNOVEGBANE | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 33, Units mm
35 | FRIKSJON1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor
36 | FRIKSJON1.FRIKSJON | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 35
37 | VKRTEMP1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC
38 | VKRTEMP1.VKROPPTEMP | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 37, Units DegC
39 | VKRTEMP2 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC
40 | VKRTEMP2.VKROPPTEMP | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 39, Units DegC
41 | VKRTEMP3 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC
42 | VKRTEMP3.VKROPPTEMP | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 41, Units DegC
43 | VKRTEMP4 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC
44 | VKRTEMP4.VKROPPTEMP | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 43, Units DegC
45 | VKRTEMP5 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC
46 | VKRTEMP5.VKROPPTEMP | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 45, Units DegC
47 | SALINITET1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units DegC
48 | SALINITET1.FRYSEPUNKT | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 47, Units DegC
49 | SNODYBDE1 | VT_BSTR | R2W2 | 0 |  |  |  |  | Sensor, Units m
50 | SNODYBDE1.SNODYBDE | VT_I4 | R2W2 | -1 |  |  |  |  | Ref 49, Units m
51 | SNODYBDE TEMPERATURKORRIGERING | VT_BOOL | R2W2 | false |  |  |  |  |
)";

// ---------------------------------------------------------------------------------------------

struct Row {
    // The property ID, which is also the zero-based position of the line in its table.
    // ExpectCategories pairs the rows with the properties by position, and ExpectProperty then
    // compares this ID, so a table with a gap or two swapped lines fails.
    long id = -1;
    // All of these stay text, because the property hands back its own unit, limits and default as
    // text and the comparison is made there. An empty min or max therefore expects that the
    // property declares no such limit. Only enumText needs further splitting, which EnumEntries
    // does.
    std::string descr, type, access, def, unit, min, max, enumText, lookupUnits;
    // Tells "no value" apart from a default that happens to be empty text. An empty Default cell
    // would expect one instance holding an empty string, while "-" expects no instance at all.
    bool hasDefault = true;
    bool sensorLookup = false;
    // The ID of the sensor property, in the same category, that this parameter property belongs
    // to. In kNmeaDepth, "Depth Parameter" (ID 3) carries "Ref 2" and so points at "Depth Sensor"
    // (ID 2). The value for "no reference" has to be -1, because 0 is a valid ID and is used, for
    // example by "Parameter Source" in kDataParameters.
    long parameterRef = -1;
    // The ID of the switch in the same category that enables this property. "Synchronization
    // Threshold" has "Dep 0", the ID of "Enable Time Synchronization". As with parameterRef, -1
    // stands for none because 0 is a real ID.
    long dependency = -1;
};

// Removes leading and trailing spaces and keeps inner ones, so "  IP Address " becomes "IP
// Address". Text made of nothing but spaces gives an empty string, which ParseRows relies on to
// recognise blank lines. Other white space is not removed, so the tables have to be padded with
// spaces and not with tabs.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Cuts the text at each separator and trims every piece. Empty pieces are kept, so n separators
// give n + 1 parts and the column numbers stay fixed even where cells are blank. Empty text gives
// one empty part, not zero parts. The separator must not be empty, or the search would find the
// same place again without end.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // The last piece runs to the end of the text and is empty when the text ends in a
        // separator. That is how a table line closing with "|" still yields its tenth cell.
        parts.push_back(Trim(text.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) return parts;
        // Steps over the whole separator, not one character, because the attribute cell is split
        // at ", ". The new start may equal the length of the text; find and substr both accept
        // that and the loop ends with an empty last piece.
        start = at + separator.size();
    }
}

// Turns one table into rows in the order of its lines. A line that cannot be read is reported and
// left out instead of ending the run. The shorter result then also fails the count check in
// ExpectCategories, so a typing slip in a table cannot pass unnoticed.
std::vector<Row> ParseRows(const char* table) {
    std::vector<Row> rows;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        // Each raw string begins with a line break straight after its opening bracket, so the
        // first line read is empty. Without this skip every table would report a bad line.
        if (Trim(line).empty()) continue;
        const std::vector<std::string> cells = Split(line, "|");
        // Ten columns need nine bars. The line "1 | IP Port | VT_I4 | R3W3 | 54320 |  |  |  |  |"
        // has nine, with unit, minimum, maximum, enumeration and attributes all empty. A missing
        // bar would shift the later cells into the wrong fields, so the whole line is rejected.
        if (cells.size() != 10) {
            // A non-fatal failure is used because the fatal ASSERT macros return without a value
            // and so do not compile in a function that returns the rows.
            ADD_FAILURE() << "bad table line: " << line;
            continue;
        }
        Row row;
        // The ID cell has to start with a number. stol throws on other text, which ends the test
        // instead of producing a row with a wrong ID.
        row.id = std::stol(cells[0]);
        row.descr = cells[1];
        row.type = cells[2];
        row.access = cells[3];
        // The whole cell is compared, so "-" means no value while "-1", the default of many
        // parameter properties, is an ordinary value.
        row.hasDefault = cells[4] != "-";
        row.def = row.hasDefault ? cells[4] : std::string();
        row.unit = cells[5];
        row.min = cells[6];
        row.max = cells[7];
        row.enumText = cells[8];
        // Splitting an empty cell would give one empty token, and that would be reported below as
        // a bad attribute.
        if (!cells[9].empty()) {
            // Unit lists use ";" between their entries, so they survive the split at ", " as one
            // token. The cell "Ref 2, Units Deg;DegM;Deg.M" gives "Ref 2" and "Units
            // Deg;DegM;Deg.M", which set parameterRef to 2 and lookupUnits to "Deg;DegM;Deg.M".
            for (const std::string& token : Split(cells[9], ", ")) {
                // "Sensor" must match exactly. The other attributes are recognised by their
                // prefix: rfind with position 0 can match at the start only, so it is a
                // starts-with test. Each prefix includes the space after the word, so the rest of
                // the token is the bare number or unit list. An unknown token is reported, since a
                // misspelt one would otherwise quietly weaken the expectation.
                if (token == "Sensor")
                    row.sensorLookup = true;
                else if (token.rfind("Ref ", 0) == 0)
                    row.parameterRef = std::stol(token.substr(4));
                else if (token.rfind("Dep ", 0) == 0)
                    row.dependency = std::stol(token.substr(4));
                else if (token.rfind("Units ", 0) == 0)
                    row.lookupUnits = token.substr(6);
                else
                    ADD_FAILURE() << "bad attribute " << token << " in " << line;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The entries of an enumeration text: pieces between ";", each split at its first "=".
std::vector<std::pair<std::string, std::string>> EnumEntries(const std::string& text) {
    // The entries keep the order of the text, because ExpectProperty compares them with the
    // property's entries index by index. Duplicated names or values would be kept as well.
    std::vector<std::pair<std::string, std::string>> entries;
    if (text.empty()) return entries;
    // Split also trims, so the space in "Relative=0; Theoretical=1" does not end up in the name
    // "Theoretical". A closing ";" leaves an empty last piece, which the next check drops: "Not
    // Available=0;Fixed=1;GPS=2;" gives three entries, not four.
    for (const std::string& piece : Split(text, ";")) {
        const size_t eq = piece.find('=');
        // A piece without "=" or with nothing after it is no entry. Skipping it here lowers the
        // expected count, so the property itself has to leave such pieces out too.
        if (eq == std::string::npos || eq + 1 == piece.size()) continue;
        entries.emplace_back(Trim(piece.substr(0, eq)), Trim(piece.substr(eq + 1)));
    }
    return entries;
}

// One expected property category. The rows stay as unparsed table text until ExpectCategories
// needs them, which lets several categories and protocols share one table. The pointers refer to
// string literals and constants, so the lists can be copied and returned freely.
struct ExpectedCategory {
    const char* descr;
    // Decides which half of the checks applies. When it is set, the category must have an instance
    // count starting at 0 and its rows must have "-" as default. When it is not set, each property
    // must hold exactly one instance with the default from the table.
    bool multiInstance;
    const char* rows;
};
using CategoryList = std::vector<ExpectedCategory>;

// Compares one property with its row: first the declaration, then the value it starts with. The
// ASSERT macros leave this function and not the calling test, so after a broken property the
// caller goes on to the next one and a single run lists all deviations.
void ExpectProperty(const CXmlProperty* property, const Row& row, bool multiInstance, const std::string& where) {
    SCOPED_TRACE(where + " / " + row.descr);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->GetID(), row.id);
    EXPECT_EQ(std::string(property->GetDescr()), row.descr);
    // TypeCode turns the type name of the table, such as "VT_I4", into the number that the
    // property reports. The same conversion is used for the held value further down, so
    // declaration and value are measured against one source.
    EXPECT_EQ(property->GetType(), TypeCode(row.type));
    EXPECT_EQ(std::string(property->GetAccessText()), row.access);
    // Read-only is a negative write level, as the write path and the node file store expect.
    if (row.access.find('W') == std::string::npos) {
        // In these tables this applies to one row, "Wind Reference" of kNmeaMwv, whose access is
        // "R2" without a write part. WritesOutsideTheDeclaredLimitsAreRefused shows the effect of
        // it: a different value for that property is turned down.
        EXPECT_LT(property->GetWriteLevel(), 0);
    }
    EXPECT_EQ(std::string(property->GetUnit()), row.unit);
    EXPECT_EQ(std::string(property->GetMin()), row.min);
    EXPECT_EQ(std::string(property->GetMax()), row.max);
    const auto entries = EnumEntries(row.enumText);
    // This has to be fatal, since the loop below runs over the expected entries and asks the
    // property for each index. A row without an enumeration expects a count of 0.
    ASSERT_EQ(property->GetEnumCount(), static_cast<int>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        CString name, value;
        ASSERT_TRUE(property->GetEnumEntry(static_cast<int>(i), &name, &value));
        EXPECT_EQ(std::string(name), entries[i].first);
        EXPECT_EQ(std::string(value), entries[i].second);
    }
    EXPECT_EQ(property->GetEnableDependencyID(), row.dependency);
    // GetSensorLookup returns a BOOL, which is an integer. The comparison with FALSE makes it a
    // real bool, so that any non-zero value counts as true.
    EXPECT_EQ(property->GetSensorLookup() != FALSE, row.sensorLookup);
    EXPECT_EQ(property->GetParameterLookupSensorRef(), row.parameterRef);
    EXPECT_EQ(std::string(property->GetLookupUnits()), row.lookupUnits);
    // The attributes from here to the additional text have no column in the tables and are
    // expected to be unset on every property. A node definition that starts to use one of them
    // needs a new column, or its rows will fail here.
    EXPECT_TRUE(property->GetFormat().IsEmpty());
    EXPECT_TRUE(property->GetDefaults().IsEmpty());
    EXPECT_FALSE(property->GetStandAlone());
    EXPECT_FALSE(property->GetEditWhileRecording());
    EXPECT_TRUE(property->GetAdditionalText().IsEmpty());
    // In a multi-instance category the instances come into being when the instance count is
    // raised, so a freshly built property has none and there is no default to compare. The first
    // check guards the table itself: a default typed into such a row would otherwise be ignored.
    if (multiInstance) {
        EXPECT_FALSE(row.hasDefault);
        EXPECT_EQ(property->GetInstanceCount(), 0);
        return;
    }
    // The counterpart for ordinary categories: "-" is not allowed here, because there is a value
    // and the table has to say which.
    ASSERT_TRUE(row.hasDefault);
    ASSERT_EQ(property->GetInstanceCount(), 1);
    const CXmlPropertyInstance* instance = property->GetInstance(0);
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(instance->HasValue());
    // The default placed by the node definition must not look like an edit, or a node that nobody
    // has touched would appear modified.
    EXPECT_FALSE(instance->IsChanged());
    // The held variant must have the declared type and not merely print the right text. A sensor
    // property such as "Heading Sensor" is VT_BSTR with default 0, so it has to hold the text "0";
    // a numeric zero would pass the text comparison but fail here.
    EXPECT_EQ(instance->GetVariant().vt, TypeCode(row.type));
    // Values are compared in their text form, which lets one column serve every type: "true" for a
    // VT_BOOL, "-4.5" for the VT_R4 "Time Zone Offset", "100000" for a VT_I4.
    EXPECT_EQ(std::string(instance->ValueToString()), row.def);
}

// The property categories of configCategory from position first on are exactly the expected ones,
// with IDs equal to their positions.
void ExpectCategories(const CXmlConfigCategory* configCategory, int first, const CategoryList& expected,
                      const std::string& where) {
    // The category pointer comes straight from the node in the callers, so a missing one ends the
    // check here with the place named. The argument first lets a caller leave out categories that
    // it has checked itself.
    ASSERT_NE(configCategory, nullptr) << where;
    // The total must match exactly, so an extra category fails as much as a missing one. For the
    // road-weather service first is 1 and four categories are expected, which asks for five in
    // config category 1.
    ASSERT_EQ(configCategory->GetChildCount(), first + static_cast<int>(expected.size())) << where;
    for (size_t c = 0; c < expected.size(); ++c) {
        const int position = first + static_cast<int>(c);
        const CXmlPropertyCategory* category = configCategory->GetPropertyCategory(position);
        const std::string at = where + " / " + expected[c].descr;
        ASSERT_NE(category, nullptr) << at;
        // The ID matters beyond this check, because settings are written by ID. In the
        // road-weather station settings "Time Synchronization" comes third after "Mandatory", so
        // its ID is 3, and the write test addresses its threshold as 1/3/1. Inserting a category
        // in the middle would move every later ID.
        EXPECT_EQ(category->GetID(), position) << at;
        EXPECT_EQ(std::string(category->GetDescr()), expected[c].descr) << at;
        EXPECT_EQ(category->IsMultiInstance() != FALSE, expected[c].multiInstance) << at;
        // A multi-instance category carries an element for its instance count. It starts at 0, can
        // be read and written at level 2 and accepts 0 to 255, the limits that the write test then
        // tries with 255 and 256.
        if (expected[c].multiInstance) {
            const CXmlInstanceCount* count = category->GetInstanceCountElement();
            ASSERT_NE(count, nullptr) << at;
            EXPECT_EQ(count->GetCount(), 0) << at;
            EXPECT_EQ(count->GetReadLevel(), 2) << at;
            EXPECT_EQ(count->GetWriteLevel(), 2) << at;
            EXPECT_EQ(count->GetMin(), 0) << at;
            EXPECT_EQ(count->GetMax(), 255) << at;
        }
        const std::vector<Row> rows = ParseRows(expected[c].rows);
        // Fatal, because the loop uses the same index for the rows and for the properties. A table
        // with a rejected line ends here too, since it yields fewer rows than the category has
        // properties.
        ASSERT_EQ(category->GetChildCount(), static_cast<int>(rows.size())) << at;
        for (size_t p = 0; p < rows.size(); ++p)
            ExpectProperty(category->GetProperty(static_cast<int>(p)), rows[p], expected[c].multiInstance, at);
    }
}

// Config category 2 of a node: "Data Source" and the common "Data Output" as the protocol and the
// modem type give them, then the protocol's own categories.
CategoryList SystemCategories(long protocol, const char* dataOutput) {
    // Protocols 0 and 30 add the choice "All=-1" and make it the default. With every other
    // protocol one recorder group has to be chosen, and the default is 0, the first group.
    const ExpectedCategory dataSource = {"Data Source", false,
                                         protocol == 0 || protocol == 30 ? kDataSourceAll : kDataSourceOne};
    // dataOutput may be null for protocols 30 and 51. Their lists do not contain this entry, so
    // the null pointer is stored here but never handed to ParseRows. For the remaining protocols
    // it must be a table.
    const ExpectedCategory output = {"Data Output", false, dataOutput};
    // The order inside each list is part of the expectation, because ExpectCategories takes the
    // position as the ID. The two common categories come first, so "Data Source" has ID 0 and
    // "Data Output" ID 1 wherever they occur.
    switch (protocol) {
        case 0: return {dataSource, output, {"Data Format Settings", false, kRealTimeFormat}};
        case 10:
            // Compared with protocol 20, the format settings are absent. "Data Parameters"
            // therefore has ID 2 here and ID 3 there, so code that addresses it by ID has to know
            // the protocol.
            return {dataSource,
                    output,
                    {"Data Parameters", true, kDataParameters},
                    {"System Parameters", true, kSystemParameters},
                    {"Seadesk Support", false, kSeadeskSupport}};
        case 20:
            // The parameter tables and the Seadesk switch are the same ones as for protocol 10,
            // moved up by one ID because "Data Format Settings" takes ID 2.
            return {dataSource,
                    output,
                    {"Data Format Settings", false, kAsciiFormat},
                    {"Data Parameters", true, kDataParameters},
                    {"System Parameters", true, kSystemParameters},
                    {"Seadesk Support", false, kSeadeskSupport}};
        case 30:
            // The NMEA output has its own "Data Output" under the usual name and at the usual ID
            // 1, but with one switch per sentence instead of the single "Data Output Enabled". The
            // argument dataOutput is not used for it, so the modem type makes no difference to
            // this list.
            return {dataSource,
                    {"Data Output", false, kNmeaDataOutput},
                    {"Water Current Reference (CUR)", false, kNmeaCurReference},
                    {"Water Current Layers (CUR)", true, kNmeaCurLayers},
                    {"Depth (DPT)", false, kNmeaDepth},
                    {"Water Temperature (MTW)", false, kNmeaWaterTemperature},
                    {"Wind Direction and Speed (MWD)", false, kNmeaMwd},
                    {"Wind Speed and Angle (MWV)", false, kNmeaMwv},
                    {"Transducer Measurements (XDR)", false, kNmeaXdr},
                    {"Proprietary Sentence", false, kNmeaProprietarySentence},
                    {"Proprietary Data Parameters", true, kNmeaProprietaryData},
                    {"Proprietary System Parameters", true, kNmeaProprietarySystem}};
        case 40:
            return {dataSource,
                    output,
                    {"General Settings", false, kAisGeneral},
                    {"Meteorological Data", false, kAisMeteorological},
                    {"Hydrographic Data", false, kAisHydrographic}};
        case 41:
            // The category names and IDs equal those of protocol 40, but the tables differ and so
            // do the property IDs. "Current Measuring Level 2" has ID 10 there and ID 12 here,
            // because the water pressure pair is inserted near the top. Property ID 3 of "General
            // Settings" is a message identifier switch there and the time zone offset here.
            return {dataSource,
                    output,
                    {"General Settings", false, kAisExtGeneral},
                    {"Meteorological Data", false, kAisExtMeteorological},
                    {"Hydrographic Data", false, kAisExtHydrographic}};
        // The one protocol without the two common categories. Its single category takes ID 0, and
        // dataOutput is ignored.
        case 51: return {{"GPS and Time Sync Settings", false, kGpsAndTimeSync}};
        case 60:
            // Same category names as for protocols 10 and 20, but with tables that add an alias
            // name and a number of decimals to every parameter.
            return {dataSource,
                    output,
                    {"Data Parameters", true, kSmsDataParameters},
                    {"System Parameters", true, kSmsSystemParameters}};
        case 1000: return {dataSource, output, {"Sensor Mapping", false, kSensorMapping}};
        // A protocol without categories of its own, such as 55, is expected to have just the two
        // common ones.
        default: return {dataSource, output};
    }
}

// These follow "Mandatory" in config category 1, so they get the IDs 1 to 4 in this order. They
// belong to the service type QSV300 and not to the protocol: a service of that type with protocol
// 30 has them as well.
const CategoryList kRoadWeatherStation = {
    {"OPC Server Address", false, kOpcServerAddress},
    {"Station Settings", false, kStationSettings},
    {"Time Synchronization", false, kTimeSynchronization},
    {"Debug Settings", false, kDebugSettings},
};

// ---------------------------------------------------------------------------------------------
// Layouts.

// The data protocols of the default layout, and one without a builder.
void AddDataProtocols(CXmlLayoutCommunication& communication) {
    // Protocol 55 is listed here although no builder exists for it, so a service that names it is
    // known to the layout and gets a node with the common categories. That differs from an ID
    // missing from this list, such as 77 in a later test, for which no node is made.
    const struct {
        long id;
        const char* descr;
    } protocols[] = {{0, "KELP Real-Time Output"}, {10, "KELP Pseudo-Binary"}, {20, "KELP ASCII"},
                     {30, "NMEA Output"},          {51, "NMEA GPS Input"},     {40, "AIS M8,DAC=1,FI=31"},
                     {41, "AIS M8,DAC=9,FI=13"},   {1000, "KELP Sorvaline Protocol"},
                     {60, "KELP SMS Protocol"},    {55, "Unassigned"}};
    for (const auto& p : protocols)
        communication.m_DataProtocols.Add(new CXmlLayoutDataProtocol(p.id, p.descr, "", "1"));
}

// The ID is what AddService refers to. The product number becomes the first part of the node ID
// and the product name appears in the node's description, so type 10 with "QSV300" and instance 1
// leads to a node "QSV300-1" described as "KELP Sorvaline Service #1".
void AddServiceType(CXmlLayoutCommunication& communication, long id, const char* productNumber,
                    const char* productName) {
    communication.m_NetworkServiceTypes.Add(
        new CXmlLayoutNetworkServiceType(id, productName, "", productNumber, productName, 8));
}

// Adds a service that names its type and its protocol by ID. Nothing is looked up at this point,
// so a test can add a service with an unknown type or protocol and see how the generation treats
// it. The instance becomes the serial number and the last part of the node ID, so two services of
// one type with the same instance collide.
void AddService(CXmlLayoutCommunication& communication, long type, long protocol, long instance) {
    auto* service = new CXmlLayoutNetworkService();
    service->m_NetworkServiceTypeID.SetInt(type);
    service->m_DataProtocolID.SetInt(protocol);
    service->m_Instance.SetInt(instance);
    communication.m_NetworkServices.Add(service);
}

// The expected identity of a node. It holds bare pointers and copies nothing, so strings built at
// run time must stay alive until ExpectNode has returned.
struct NodeAttributes {
    const char* id;
    const char* descr;
    const char* prodName;
    const char* prodNo;
    const char* serialNo;
};

// Checks a complete network-service node: its identity, the shape of its four config categories
// and every property in them. The service type is passed separately as roadWeather, because it
// decides config category 1 while the protocol decides config category 2, and the two can be
// combined freely.
void ExpectNode(const CXmlNodeConfig* node, const NodeAttributes& expected, long protocol, bool roadWeather) {
    ASSERT_NE(node, nullptr) << expected.id;
    SCOPED_TRACE(expected.id);
    EXPECT_EQ(std::string(node->GetNodeID()), expected.id);
    EXPECT_EQ(std::string(node->GetDescr()), expected.descr);
    EXPECT_EQ(std::string(node->GetProdName()), expected.prodName);
    EXPECT_EQ(std::string(node->GetProdNo()), expected.prodNo);
    EXPECT_EQ(std::string(node->GetSerialNo()), expected.serialNo);
    EXPECT_FALSE(node->IsSensor());
    EXPECT_EQ(node->GetNodeTypeID(), 228);
    EXPECT_EQ(node->GetConfigVer(), 0);
    // Fatal, because the config categories 0 to 3 are fetched and partly used without a null check
    // below.
    ASSERT_EQ(node->GetChildCount(), 4);
    // Config category 0 is the skeleton's alone; 1 adds the station settings of the road-weather
    // service after "Mandatory"; 3 stays empty.
    EXPECT_EQ(node->GetConfigCategory(0)->GetChildCount(), 1);
    const CXmlConfigCategory* user = node->GetConfigCategory(1);
    ASSERT_NE(user, nullptr);
    ASSERT_GE(user->GetChildCount(), 1);
    EXPECT_EQ(std::string(user->GetPropertyCategory(0)->GetDescr()), "Mandatory");
    // Starting at 1 steps over "Mandatory", which was checked just above. For any other service
    // the expected list is empty, and the check then requires that nothing follows "Mandatory".
    ExpectCategories(user, 1, roadWeather ? kRoadWeatherStation : CategoryList{}, "config category 1");
    // A network service gets the plain switch as its data output, whatever the protocol; the
    // record limit and the history size belong to certain modem types. For protocols 30 and 51 the
    // argument has no effect.
    ExpectCategories(node->GetConfigCategory(2), 0, SystemCategories(protocol, kDataOutputSwitch),
                     "config category 2");
    EXPECT_EQ(node->GetConfigCategory(3)->GetChildCount(), 0);
}

// ---------------------------------------------------------------------------------------------

class DataOutputNodes : public ::testing::Test {
protected:
    // A modem-like node on the skeleton, with the data outputs of protocol and modem type.
    CXmlNodeConfig* OutputNode(long protocol, long modemType, LONG* result = nullptr) {
        // Protocol and modem type together form the ID, so protocol 20 on modem type 60 gives
        // "MODEM20-60". Within a test each pair should be built once, since a second node would
        // carry the same ID.
        CString id;
        id.Format("MODEM%ld-%ld", protocol, modemType);
        CXmlNodeConfig* node = m_service.CreateNodeConfig(id, "Modem", "MODEM", "1", "Modem", FALSE, 222);
        // The node joins the service before its categories are built and takes the next free
        // index. The write test depends on this order: it adds two network services first and then
        // addresses this node as number 2.
        m_service.AddNodeConfig(node);
        const LONG built = dataoutput::GenerateOutputProtocolConfig(m_service, protocol, modemType, node);
        // The result is optional, because most callers want just the node. A result of 0 means
        // that the protocol has no builder, and the node is returned in that case too.
        if (result) *result = built;
        return node;
    }

    // The test framework creates a new fixture for every test, so each one starts with a service
    // without nodes and indexes count from 0. Nodes made within one test pile up in it.
    CConfigServiceBase m_service{"unitsetup.dll"};
};

// One run of the generation covers every protocol. The services are placed so that the index of a
// node follows from the order in which they were added, which also proves that the generation
// keeps that order.
TEST_F(DataOutputNodes, EveryDataProtocolOnANetworkServiceGivesItsCategories) {
    CXmlLayoutCommunication communication;
    AddDataProtocols(communication);
    AddServiceType(communication, 10, "QSV300", "KELP Sorvaline Service");
    AddServiceType(communication, 20, "TSV200", "Test Service");
    AddService(communication, 10, 1000, 1);
    // 1000 is left out because the service before the loop has it. 55 is the protocol without a
    // builder and has to give a node as well.
    const long protocols[] = {0, 10, 20, 30, 40, 41, 51, 60, 55};
    // Instances count from 1, so the service at position i becomes "TSV200-" followed by i + 1.
    // The protocol 30 at index 3, for example, is found in node "TSV200-4".
    for (size_t i = 0; i < std::size(protocols); ++i) AddService(communication, 20, protocols[i], long(i) + 1);
    AddService(communication, 10, 30, 2);  // the road-weather type with another protocol

    // The result is 1 although protocol 55 has no builder. GenerateOutputProtocolConfig answers 0
    // for that protocol, as the modem test shows, but this does not make the generation of the
    // services as a whole fail.
    EXPECT_EQ(dataoutput::GenerateNetworkServiceConfig(m_service, communication, m_service.GetErrorLog()), 1);

    // One road-weather service, nine services from the loop and the second road-weather service.
    ASSERT_EQ(m_service.GetChildCount(), 11);
    ExpectNode(m_service.GetNodeConfigAt(0),
               {"QSV300-1", "KELP Sorvaline Service #1", "KELP Sorvaline Service", "QSV300", "1"}, 1000, true);
    for (size_t i = 0; i < std::size(protocols); ++i) {
        const std::string serial = std::to_string(i + 1);
        // Named strings are needed here, because NodeAttributes keeps only the pointers and the
        // text has to outlive the ExpectNode call.
        const std::string id = "TSV200-" + serial, descr = "Test Service #" + serial;
        SCOPED_TRACE(protocols[i]);
        ExpectNode(m_service.GetNodeConfigAt(int(i) + 1),
                   {id.c_str(), descr.c_str(), "Test Service", "TSV200", serial.c_str()}, protocols[i], false);
    }
    ExpectNode(m_service.GetNodeConfigAt(10),
               {"QSV300-2", "KELP Sorvaline Service #2", "KELP Sorvaline Service", "QSV300", "2"}, 30, true);
    // Nodes are found by their IDs (the node file store names the files after them).
    EXPECT_EQ(m_service.GetNodeConfig("QSV300-1"), m_service.GetNodeConfigAt(0));
    // Index 0 is the first road-weather service, so the loop services take the indexes 1 to 9 and
    // "TSV200-9", the one with protocol 55, sits at index 9.
    EXPECT_EQ(m_service.GetNodeConfig("TSV200-9"), m_service.GetNodeConfigAt(9));
}

// Shows that an unusable service is passed over on its own: it gets no node, and the services
// behind it are still handled.
TEST_F(DataOutputNodes, ServicesWithoutTypeOrProtocolOrWithARepeatedIdGetNoNode) {
    CXmlLayoutCommunication empty;
    AddDataProtocols(empty);
    AddServiceType(empty, 10, "QSV300", "KELP Sorvaline Service");
    // A layout that lists types and protocols but no services is a normal case: the result is 1
    // and no node appears.
    EXPECT_EQ(dataoutput::GenerateNetworkServiceConfig(m_service, empty, m_service.GetErrorLog()), 1);
    EXPECT_EQ(m_service.GetChildCount(), 0);

    CXmlLayoutCommunication communication;
    AddDataProtocols(communication);
    AddServiceType(communication, 10, "QSV300", "KELP Sorvaline Service");
    AddService(communication, 10, 1000, 1);
    AddService(communication, 99, 1000, 4);  // no such type
    AddService(communication, 10, 77, 5);    // no such data protocol
    AddService(communication, 10, 20, 1);    // QSV300-1 again, with another protocol
    // Placed behind the three unusable entries to show that the generation carries on after each
    // of them.
    AddService(communication, 10, 1000, 3);
    // Skipped services do not change the result either, so a caller cannot tell from it that
    // something was left out. For the repeated ID the error log has to be read.
    EXPECT_EQ(dataoutput::GenerateNetworkServiceConfig(m_service, communication, m_service.GetErrorLog()), 1);

    // Two of the five services remain, those with the instances 1 and 3. The indexes have no gaps
    // for the skipped ones, so "QSV300-3" is at index 1.
    ASSERT_EQ(m_service.GetChildCount(), 2);
    // The first QSV300-1 keeps its own categories; the repeated one added nothing to it.
    ExpectNode(m_service.GetNodeConfigAt(0),
               {"QSV300-1", "KELP Sorvaline Service #1", "KELP Sorvaline Service", "QSV300", "1"}, 1000, true);
    ExpectNode(m_service.GetNodeConfigAt(1),
               {"QSV300-3", "KELP Sorvaline Service #3", "KELP Sorvaline Service", "QSV300", "3"}, 1000, true);
    EXPECT_EQ(m_service.GetNodeConfig("QSV300-1"), m_service.GetNodeConfigAt(0));

    // Only the repeated ID is reported; missing types and protocols are passed over silently.
    std::vector<kelptest::LogLine> lines;
    // The log is filtered by method name, because building the nodes may write other lines that
    // are of no interest here.
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.method == "GenerateNetworkServiceConfig()") lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    // The line has to name the repeated ID, as that is what leads a reader of the log to the two
    // services in conflict. The rest of the wording is left open.
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_NE(lines[0].text.find("QSV300-1"), std::string::npos) << lines[0].text;
}

// The record settings depend on modem type and protocol together. Type 0 with protocol 10 has the
// frequency limit, but type 0 with protocol 60 has just the switch, because 60 is not among the
// protocols with a limit. Type 31 with protocol 40 has just the switch too, this time because of
// the modem type.
TEST_F(DataOutputNodes, ModemNodesGetTheRecordSettingsOfTheirModemType) {
    const struct {
        // The order here is modem type, then protocol, the reverse of the OutputNode arguments.
        // Both are plain longs, so a mix-up would compile.
        long modemType, protocol;
        // Null in the rows with protocols 30 and 51, where SystemCategories does not use it.
        const char* dataOutput;
    } cases[] = {
        {0, 0, kDataOutputLimited},     {0, 10, kDataOutputLimited},  {0, 20, kDataOutputLimited},
        {0, 40, kDataOutputLimited},    {0, 60, kDataOutputSwitch},   {0, 30, nullptr},
        {30, 40, kDataOutputLimited},   {31, 41, kDataOutputSwitch},  {31, 40, kDataOutputSwitch},
        {60, 10, kDataOutputLimitedWithHistory}, {60, 20, kDataOutputLimitedWithHistory},
        {60, 60, kDataOutputHistory},   {50, 60, kDataOutputSwitch},  {50, 10, kDataOutputSwitch},
        {10, 20, kDataOutputSwitch},    {40, 51, nullptr},            {0, 1000, kDataOutputSwitch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "modem type " << c.modemType << ", protocol " << c.protocol);
        // Starts at a value that is neither of the two answers, so that a result that was never
        // written cannot pass as 1.
        LONG result = -1;
        CXmlNodeConfig* node = OutputNode(c.protocol, c.modemType, &result);
        EXPECT_EQ(result, 1);
        ExpectCategories(node->GetConfigCategory(2), 0, SystemCategories(c.protocol, c.dataOutput),
                         "config category 2");
        // A modem node keeps config category 1 as the skeleton made it, with one property
        // category. Station settings are added for the road-weather service and not by the data
        // outputs.
        EXPECT_EQ(node->GetConfigCategory(1)->GetChildCount(), 1);
    }
    // A protocol without a builder keeps the common categories; the result says so.
    LONG result = -1;
    // Modem type 60 still adds its history size, but without the frequency limit, since 55 is not
    // one of the protocols 0, 10, 20 and 40. The common part therefore does not depend on whether
    // the protocol has a builder.
    CXmlNodeConfig* node = OutputNode(55, 60, &result);
    EXPECT_EQ(result, 0);
    ExpectCategories(node->GetConfigCategory(2), 0, SystemCategories(55, kDataOutputHistory), "protocol 55");
}

// Builds a VARIANT holding a 32-bit integer. It owns no string or object, so it can be returned by
// value and copied into the table of writes without being cleared afterwards.
VARIANT Long(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

// The same for a single-precision number. The values used with it, such as 14.5 and -12.5, are
// exact in binary, so rounding cannot blur the comparison with a limit.
VARIANT Real(float value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R4;
    v.fltVal = value;
    return v;
}

// Values and counts that the nodes declare impossible are refused and leave the value held; the
// limits themselves are accepted.
TEST_F(DataOutputNodes, WritesOutsideTheDeclaredLimitsAreRefused) {
    CXmlLayoutCommunication communication;
    AddDataProtocols(communication);
    AddServiceType(communication, 10, "QSV300", "KELP Sorvaline Service");
    AddService(communication, 10, 30, 1);   // node 0: station settings and NMEA output
    AddService(communication, 10, 41, 2);   // node 1: the extended AIS message
    // The result is not looked at here. If a node were missing, the count check below would stop
    // the test before the fixed node indexes are used.
    dataoutput::GenerateNetworkServiceConfig(m_service, communication, m_service.GetErrorLog());
    OutputNode(10, 60);                     // node 2: pseudo-binary on the Iridium transceiver
    ASSERT_EQ(m_service.GetChildCount(), 3);

    const struct {
        // The node is given by its index, the other three by their IDs. {0, 1, 3, 1} is therefore
        // the first node, config category 1, "Time Synchronization" with ID 3, "Synchronization
        // Threshold" with ID 1.
        LONG node, configCategory, category, property;
        VARIANT value;
        // 0 is an accepted write and -214 a refused one, whether the value lies outside the limits
        // or the property is read-only.
        LONG result;
        const char* held;  // the value afterwards
    } writes[] = {
        {0, 1, 3, 1, Long(601), -214, "20"},      // Synchronization Threshold, 0 to 600
        {0, 1, 3, 1, Long(-1), -214, "20"},
        {0, 1, 3, 1, Long(600), 0, "600"},
        {0, 1, 3, 1, Long(0), 0, "0"},
        {0, 1, 4, 2, Long(1000001), -214, "100000"},  // Log Files Max Size, -1 to 1000000
        {0, 1, 4, 2, Long(-2), -214, "100000"},
        {0, 1, 4, 2, Long(-1), 0, "-1"},
        {0, 2, 7, 0, Long(1), -214, "0"},         // Wind Reference is read-only...
        {0, 2, 7, 0, Long(0), 0, "0"},            // ...but the value held is no change
        {0, 2, 7, 1, Long(1), 0, "1"},            // Wind Speed Output Unit
        {1, 2, 2, 3, Real(14.5f), -214, "-4.5"},  // Time Zone Offset, -12 to 14
        {1, 2, 2, 3, Real(-12.5f), -214, "-4.5"},
        {1, 2, 2, 3, Real(14.0f), 0, "14"},
        {1, 2, 4, 12, Long(31), -214, "0"},       // Current Measuring Level 2, 0 to 30
        {1, 2, 4, 17, Long(30), 0, "30"},         // Current Measuring Level 3
        {2, 2, 1, 2, Long(1), -214, "2"},         // Records Denominator, 2 to 1800
        {2, 2, 1, 2, Long(1801), -214, "2"},
        {2, 2, 1, 2, Long(1800), 0, "1800"},
        {2, 2, 1, 3, Long(0), -214, "100"},       // Record History Size, 1 to 1000
        {2, 2, 1, 3, Long(1000), 0, "1000"},
    };
    // The writes run in order on the same three nodes, so what a row expects depends on the rows
    // before it. The threshold keeps its default 20 through the refusals of 601 and -1, then
    // becomes 600 and then 0. Moving a row can change the values expected in others.
    for (const auto& w : writes) {
        SCOPED_TRACE(testing::Message() << "node " << w.node << " property " << w.configCategory << "/" << w.category
                                        << "/" << w.property);
        // The 0 before the value is the instance index. All properties written here are in
        // single-instance categories and so have just that one instance.
        EXPECT_EQ(m_service.SetPropertyValue(w.node, w.configCategory, w.category, w.property, 0, &w.value),
                  w.result);
        // Read back after every write, refused or not, because a correct result code alone would
        // not show that the old value survived.
        const CXmlProperty* property =
            m_service.GetNodeConfig(w.node)->GetPropertyByIDs(w.configCategory, w.category, w.property);
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(std::string(property->GetInstance(0)->ValueToString()), w.held);
    }

    // Counts: the multi-instance categories take 0 to 255 instances, the others none.
    EXPECT_EQ(m_service.SetInstanceCount(0, 2, 3, 256), -217);  // Water Current Layers (CUR)
    // A category without multiple instances refuses every count, even 1, the number of instances
    // that its properties already hold.
    EXPECT_EQ(m_service.SetInstanceCount(0, 2, 2, 1), -217);    // Water Current Reference (CUR)
    // ID 2 means something else on this node: with protocol 10 it is "Data Parameters", while on
    // node 0 with protocol 30 it is the water current reference used in the line above.
    EXPECT_EQ(m_service.SetInstanceCount(2, 2, 2, 256), -217);  // Data Parameters
    EXPECT_EQ(m_service.SetInstanceCount(0, 2, 3, 3), 0);
    // The L suffix is needed: GetNodeConfig can take an index or an ID text, and a bare 0 would
    // fit both a long and a null pointer equally well, so the call would be ambiguous. The cast
    // reaches the category type that offers GetProperty.
    const auto* layers = dynamic_cast<const CXmlPropertyCategory*>(
        m_service.GetNodeConfig(0L)->GetConfigCategory(2)->GetChildByID(3));
    ASSERT_NE(layers, nullptr);
    // Fatal, since the loop below fetches the five properties of kNmeaCurLayers by position and
    // uses them at once.
    ASSERT_EQ(layers->GetChildCount(), 5);
    for (int p = 0; p < 5; ++p) {
        // The count belongs to the category, and raising it has to give every property in it the
        // same number of instances. They start without a value, because the table declares no
        // default for them.
        ASSERT_EQ(layers->GetProperty(p)->GetInstanceCount(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(layers->GetProperty(p)->GetInstance(i)->HasValue());
    }
    VARIANT depth = Real(12.5f);
    // Writes to index 2, the last of the three new instances, which shows that instances made by
    // the count can be filled like any other.
    EXPECT_EQ(m_service.SetPropertyValue(0, 2, 3, 0, 2, &depth), 0);
    // The largest count allowed, on the category that refused 256 above.
    EXPECT_EQ(m_service.SetInstanceCount(2, 2, 2, 255), 0);
}

// ---------------------------------------------------------------------------------------------
// What the readers of these nodes ask for: (protocol, modem type) of the node, config category,
// property category, property, type. The modem manager's formats and modem settings, and the
// network service manager's road-weather service.

struct Read {
    // A modem type of -1 stands for a network-service node, which has no modem type. Protocol and
    // modem type together select the node on which the property is looked for.
    long protocol, modemType, configCategory;
    const char* category;
    // Stored as a string and not as a pointer, because many names are put together at run time,
    // such as "Wind Speed" and " Sensor". Category and type are literals and stay pointers.
    std::string property;
    const char* type;
};

// Collects everything the readers ask for in three steps: settings with a name of their own are
// listed one by one, then come the regular names built from sentence names and sensor/parameter
// pairs, and last the road-weather tags. A reader that starts to use another setting needs an
// entry here, or a renamed property would go unnoticed by this test.
std::vector<Read> Readers() {
    std::vector<Read> reads = {
        // Network service (road-weather): Debug, Data Source, Data Output, station.
        {1000, -1, 1, "Debug Settings", "Enable Communication Log", "VT_BOOL"},
        {1000, -1, 1, "Debug Settings", "Enable Event Log", "VT_BOOL"},
        {1000, -1, 1, "Debug Settings", "Log Files Max Size", "VT_I4"},
        {1000, -1, 2, "Data Source", "Recorder Group Index", "VT_I4"},
        {1000, -1, 2, "Data Output", "Data Output Enabled", "VT_BOOL"},
        {1000, -1, 1, "OPC Server Address", "IP Address", "VT_BSTR"},
        {1000, -1, 1, "OPC Server Address", "IP Port", "VT_I4"},
        {1000, -1, 1, "Station Settings", "OPC Tag", "VT_BSTR"},
        {1000, -1, 1, "Station Settings", "X Coordinate", "VT_I4"},
        {1000, -1, 1, "Station Settings", "Y Coordinate", "VT_I4"},
        {1000, -1, 1, "Station Settings", "Altitude", "VT_I4"},
        {1000, -1, 1, "Time Synchronization", "Enable Time Synchronization", "VT_BOOL"},
        {1000, -1, 1, "Time Synchronization", "Synchronization Threshold", "VT_I4"},
        {1000, -1, 2, "Sensor Mapping", "SNODYBDE TEMPERATURKORRIGERING", "VT_BOOL"},
        // Every modem's settings.
        {0, 0, 2, "Data Source", "Recorder Group Index", "VT_I4"},
        // Real-time XML.
        {0, 0, 2, "Data Output", "Data Output Enabled", "VT_BOOL"},
        {0, 0, 2, "Data Format Settings", "Override Forward Disabled Function", "VT_BOOL"},
        {0, 0, 2, "Data Format Settings", "Reduced Data XML", "VT_BOOL"},
        {0, 0, 2, "Data Format Settings", "Hide Status OK", "VT_BOOL"},
        {0, 0, 2, "Data Format Settings", "Enable Compression", "VT_BOOL"},
        // Record-frequency limit (serial output, AIS transponder, Iridium).
        {0, 0, 2, "Data Output", "Limit Record Frequency", "VT_BOOL"},
        {0, 0, 2, "Data Output", "Records Denominator", "VT_I4"},
        {40, 30, 2, "Data Output", "Limit Record Frequency", "VT_BOOL"},
        {40, 30, 2, "Data Output", "Records Denominator", "VT_I4"},
        {20, 60, 2, "Data Output", "Limit Record Frequency", "VT_BOOL"},
        {20, 60, 2, "Data Output", "Records Denominator", "VT_I4"},
        // GPS receiver.
        {51, 40, 2, "GPS and Time Sync Settings", "Enable Wakeup for GPS and Time Sync", "VT_BOOL"},
        // One-line ASCII.
        {20, 0, 2, "Data Parameters", "Sensor Source", "VT_BSTR"},
        {20, 0, 2, "Data Parameters", "Parameter Source", "VT_I4"},
        {20, 0, 2, "System Parameters", "Parameter Source", "VT_I4"},
        {20, 0, 2, "Data Output", "Data Output Enabled", "VT_BOOL"},
        {20, 0, 2, "Seadesk Support", "Export Seadesk Formats to SD", "VT_BOOL"},
        // SMS text.
        {60, 50, 2, "Data Parameters", "Sensor Source", "VT_BSTR"},
        {60, 50, 2, "Data Parameters", "Parameter Source", "VT_I4"},
        {60, 50, 2, "Data Parameters", "Alias Name", "VT_BSTR"},
        {60, 50, 2, "Data Parameters", "Number of Decimals", "VT_I4"},
        {60, 50, 2, "System Parameters", "Parameter Source", "VT_I4"},
        {60, 50, 2, "System Parameters", "Alias Name", "VT_BSTR"},
        {60, 50, 2, "System Parameters", "Number of Decimals", "VT_I4"},
        {60, 50, 2, "Data Output", "Data Output Enabled", "VT_BOOL"},
        // Pseudo-binary (the history size exists on the Iridium transceiver).
        {10, 60, 2, "Data Parameters", "Sensor Source", "VT_BSTR"},
        {10, 60, 2, "Data Parameters", "Parameter Source", "VT_I4"},
        {10, 60, 2, "System Parameters", "Parameter Source", "VT_I4"},
        {10, 60, 2, "Data Output", "Data Output Enabled", "VT_BOOL"},
        {10, 60, 2, "Data Output", "Record History Size", "VT_I4"},
        {10, 60, 2, "Seadesk Support", "Export Seadesk Formats to SD", "VT_BOOL"},
        // AIS DAC 1 FI 31 and DAC 9 FI 13.
        {40, 30, 2, "Data Output", "Data Output Enabled", "VT_BOOL"},
        {40, 30, 2, "General Settings", "AIS Channel", "VT_I4"},
        {40, 30, 2, "General Settings", "Position Source", "VT_I4"},
        {40, 30, 2, "General Settings", "Position Accuracy", "VT_I4"},
        {40, 30, 2, "General Settings", "Sequential Message Identifier", "VT_BOOL"},
        {40, 30, 2, "Hydrographic Data", "Current Measuring Level 2", "VT_I4"},
        {40, 30, 2, "Hydrographic Data", "Current Measuring Level 3", "VT_I4"},
        {41, 31, 2, "Data Output", "Data Output Enabled", "VT_BOOL"},
        {41, 31, 2, "General Settings", "AIS Channel", "VT_I4"},
        {41, 31, 2, "General Settings", "Position Source", "VT_I4"},
        {41, 31, 2, "General Settings", "Position Accuracy", "VT_I4"},
        {41, 31, 2, "General Settings", "Time Zone Offset", "VT_R4"},
        {41, 31, 2, "Hydrographic Data", "Current Measuring Level 2", "VT_I4"},
        {41, 31, 2, "Hydrographic Data", "Current Measuring Level 3", "VT_I4"},
        // NMEA sentences.
        {30, 0, 2, "Water Current Reference (CUR)", "Reference Depth", "VT_R4"},
        {30, 0, 2, "Water Current Reference (CUR)", "Heading Reference", "VT_I4"},
        {30, 0, 2, "Water Current Reference (CUR)", "Speed Reference", "VT_I4"},
        {30, 0, 2, "Water Current Layers (CUR)", "Current Depth", "VT_R4"},
        {30, 0, 2, "Depth (DPT)", "Offset from Transducer", "VT_R4"},
        {30, 0, 2, "Depth (DPT)", "Maximum Range", "VT_R4"},
        {30, 0, 2, "Wind Direction and Speed (MWD)", "Wind Speed Output Unit", "VT_I4"},
        {30, 0, 2, "Wind Direction and Speed (MWD)", "Wind Direction Reference", "VT_I4"},
        {30, 0, 2, "Wind Speed and Angle (MWV)", "Wind Reference", "VT_I4"},
        {30, 0, 2, "Wind Speed and Angle (MWV)", "Wind Speed Output Unit", "VT_I4"},
        {30, 0, 2, "Transducer Measurements (XDR)", "Pressure Output Unit", "VT_I4"},
        {30, 0, 2, "Transducer Measurements (XDR)", "Include System Voltage", "VT_BOOL"},
        {30, 0, 2, "Proprietary Sentence", "Address Field", "VT_BSTR"},
        {30, 0, 2, "Proprietary Data Parameters", "Sensor Source", "VT_BSTR"},
        {30, 0, 2, "Proprietary Data Parameters", "Parameter Source", "VT_I4"},
        {30, 0, 2, "Proprietary System Parameters", "Parameter Source", "VT_I4"},
    };
    // Builds the seven switches of the NMEA "Data Output", from "CUR Sentence Enabled" to
    // "Proprietary Sentence Enabled". They replace the single "Data Output Enabled" that the other
    // protocols have.
    for (const char* sentence : {"CUR", "DPT", "MTW", "MWD", "MWV", "XDR", "Proprietary"})
        reads.push_back({30, 0, 2, "Data Output", std::string(sentence) + " Sentence Enabled", "VT_BOOL"});

    // Fields read as a pair: the name and " Sensor" (text), the name and " Parameter" (long).
    const struct {
        long protocol, modemType;
        const char* category;
        // The names without their suffix. They must be spelt exactly as in the tables, as "Wind
        // Speed" stands for the two properties "Wind Speed Sensor" and "Wind Speed Parameter".
        std::vector<const char*> fields;
    } pairs[] = {
        {30, 0, "Water Current Reference (CUR)", {"Heading"}},
        {30, 0, "Water Current Layers (CUR)", {"Current Speed", "Current Direction"}},
        {30, 0, "Depth (DPT)", {"Depth"}},
        {30, 0, "Water Temperature (MTW)", {"Water Temperature"}},
        {30, 0, "Wind Direction and Speed (MWD)", {"Wind Speed", "Wind Direction"}},
        {30, 0, "Wind Speed and Angle (MWV)", {"Wind Speed", "Wind Angle"}},
        {30, 0, "Transducer Measurements (XDR)", {"Temperature", "Pressure", "Humidity", "Salinity", "Generic"}},
        {40, 30, "Meteorological Data",
         {"Wind Speed", "Wind Gust", "Wind Direction", "Wind Gust Direction", "Air Temperature",
          "Relative Humidity", "Dew Point", "Air Pressure", "Horizontal Visibility"}},
        {40, 30, "Hydrographic Data",
         {"Water Level", "Surface Current Speed", "Surface Current Direction", "Current Speed 2",
          "Current Direction 2", "Current Speed 3", "Current Direction 3", "Significant Wave Height", "Wave Period",
          "Wave Direction", "Swell Height", "Swell Period", "Swell Direction", "Water Temperature", "Salinity"}},
        // The extended message: the fields it shares with the first one, and its own.
        {41, 31, "Meteorological Data",
         {"Wind Speed", "Wind Gust", "Wind Direction", "Wind Gust Direction", "Air Temperature",
          "Relative Humidity", "Dew Point", "Air Pressure", "Horizontal Visibility", "Solar Radiation",
          "Precipitation", "Rain Level"}},
        {41, 31, "Hydrographic Data",
         {"Water Level", "Surface Current Speed", "Surface Current Direction", "Current Speed 2",
          "Current Direction 2", "Current Speed 3", "Current Direction 3", "Significant Wave Height", "Wave Period",
          "Wave Direction", "Water Temperature", "Salinity", "Water Pressure", "Tilt X", "Tilt Y", "Conductivity"}},
    };
    // Every field gives two reads, so the 66 fields listed above add 132 entries. The config
    // category is fixed at 2, where all the data-output settings are.
    for (const auto& p : pairs) {
        for (const char* field : p.fields) {
            reads.push_back({p.protocol, p.modemType, 2, p.category, std::string(field) + " Sensor", "VT_BSTR"});
            reads.push_back({p.protocol, p.modemType, 2, p.category, std::string(field) + " Parameter", "VT_I4"});
        }
    }

    // Road-weather tags: the sensor (text) and each parameter (long) of a tag.
    const struct {
        const char* tag;
        // Full property names, each with the tag as its beginning. The list may be empty, as for
        // STRL1: then just the sensor property of the tag is looked for, although the node
        // declares parameters below it.
        std::vector<const char*> parameters;
    } tags[] = {
        {"NETT1", {"NETT1.STATUS.NETTFALL", "NETT1.STATUS.JORDFEILVARSLER"}},
        {"TEMPL1", {"TEMPL1.LUFTTEMPERATUR"}},
        {"RH1", {"RH1.LUFTFUKTIGHET"}},
        {"TEMPV1", {"TEMPV1.VEGBANETEMPERATUR"}},
        {"NEDB1",
         {"NEDB1.STATUSKODE", "NEDB1.NEDBORSTYPE", "NEDB1.SIKT", "NEDB1.AKKUMELERTNEDBOR", "NEDB1.NEDBORSINTENSITET"}},
        {"VINDS1", {"VINDS1.VINDSTYRKE", "VINDS1.VINDKAST"}},
        {"VINDR1", {"VINDR1.VINDRETNING", "VINDR1.VINDKASTRETNING"}},
        {"STRL1", {}},
        {"VEGTILST1", {"VEGTILST1.STATUSKODE"}},
        {"VANN1", {"VANN1.VANNVEGBANE"}},
        {"IS1", {"IS1.ISVEGBANE"}},
        {"SNO1", {"SNO1.SNOVEGBANE"}},
        {"FRIKSJON1", {"FRIKSJON1.FRIKSJON"}},
        {"VKRTEMP1", {"VKRTEMP1.VKROPPTEMP"}},
        {"VKRTEMP2", {"VKRTEMP2.VKROPPTEMP"}},
        {"VKRTEMP3", {"VKRTEMP3.VKROPPTEMP"}},
        {"VKRTEMP4", {"VKRTEMP4.VKROPPTEMP"}},
        {"VKRTEMP5", {"VKRTEMP5.VKROPPTEMP"}},
        {"SALINITET1", {"SALINITET1.FRYSEPUNKT"}},
        {"SNODYBDE1", {"SNODYBDE1.SNODYBDE"}},
    };
    for (const auto& t : tags) {
        // The tag itself is the name of the sensor property, without any suffix. This is why the
        // tags cannot go through the pair list above.
        reads.push_back({1000, -1, 2, "Sensor Mapping", t.tag, "VT_BSTR"});
        for (const char* parameter : t.parameters) reads.push_back({1000, -1, 2, "Sensor Mapping", parameter, "VT_I4"});
    }
    return reads;
}

// Looks at the nodes from the side of their readers: by name and type, not by ID or position. A
// property that is renamed together with its table would still pass the table tests, but it fails
// here because the reader keeps asking for the old name.
TEST_F(DataOutputNodes, ReadersFindEverySettingWithItsType) {
    CXmlLayoutCommunication communication;
    AddDataProtocols(communication);
    AddServiceType(communication, 10, "QSV300", "KELP Sorvaline Service");
    AddService(communication, 10, 1000, 1);
    dataoutput::GenerateNetworkServiceConfig(m_service, communication, m_service.GetErrorLog());
    // The road-weather node is entered beforehand under modem type -1, because it comes from the
    // network service generation. All other nodes are modem-like and are made when the first read
    // asks for them.
    std::map<std::pair<long, long>, CXmlNodeConfig*> nodes = {{{1000, -1}, m_service.GetNodeConfig("QSV300-1")}};

    for (const Read& read : Readers()) {
        SCOPED_TRACE(testing::Message() << "protocol " << read.protocol << " modem type " << read.modemType << ": "
                                        << read.category << " / " << read.property);
        // A reference into the map: a pair not seen before is inserted with a null pointer, and
        // the assignment below fills that same entry. Each pair is therefore built once and shared
        // by all its reads, which also keeps the node IDs unique.
        CXmlNodeConfig*& node = nodes[{read.protocol, read.modemType}];
        if (!node) node = OutputNode(read.protocol, read.modemType);
        ASSERT_NE(node, nullptr);
        const CXmlProperty* property = FindReadProperty(node, read.configCategory, read.category, read.property);
        // Fatal, so the first setting that cannot be found ends the test, with the trace naming
        // its category and property. A wrong type is reported without stopping the loop.
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->GetType(), TypeCode(read.type));
    }
}

// ---------------------------------------------------------------------------------------------
// Through the device service itself: the nodes that Init builds from the layout manager's layout
// and hands out whole (GetNodeConfigObject).

class DataOutputServiceNodes : public unitsetuptest::UnitsetupTest {};

// Every modem of the full layout (a modem of every type and data protocol) and two network
// services, one of them the road-weather service.
void MakeLayoutWithNetworkServices(CXmlLayout& layout) {
    // The full layout is the base, since it brings the modems as well as the service types and
    // data protocols that the two services below refer to by ID.
    unitsetuptest::MakeFullLayout(layout);
    CXmlLayoutCommunication& communication = layout.m_HardwareLayout.m_Communication;
    // Clears the services of the full layout first, so that exactly the two added here exist. The
    // test expects them to be the last two nodes, and another service of the same type and
    // instance would collide with them.
    communication.m_NetworkServices.RemoveAll();
    AddService(communication, 10, 1000, 1);
    AddService(communication, 10, 30, 2);
}

// Network services in the list, but no LAN chip.
void MakeMinimalLayoutWithServices(CXmlLayout& layout) {
    // The service is added just as in the full layout, so if its node is missing the reason lies
    // in the rest of the layout and not in an empty list.
    unitsetuptest::MakeMinimalLayout(layout);
    AddService(layout.m_HardwareLayout.m_Communication, 10, 1000, 1);
}

// Repeats the category checks on nodes that went the whole way through Init. The tests above hand
// protocol and modem type to the builder themselves; here the service has to work out both from
// the layout, so a wrong pairing for a modem shows up.
TEST_F(DataOutputServiceNodes, EveryModemAndNetworkServiceGetsTheDataOutputsOfItsProtocol) {
    // The layout has to be in place before InitService, because Init builds the nodes from it.
    SetLayout(MakeLayoutWithNetworkServices);
    // A start value that is not a success code, so that a code that was never written cannot be
    // taken for 0.
    LONG code = -1000;
    IConfigService* service = InitService(&code);
    ASSERT_EQ(code, 0);
    const auto nodes = NodesByID(service);

    const struct {
        const char* id;
        long protocol;
        // What the modem's type and protocol give together. Two modems with protocol 10 differ
        // here: "GTX10-2" has the plain switch, while "IR9602-12" has the frequency limit and the
        // history size. The two GPS rows have null, as protocol 51 has no "Data Output".
        const char* dataOutput;
    } modems[] = {
        {"BX050-1", 0, kDataOutputLimited},       {"GTX10-2", 10, kDataOutputSwitch},
        {"GTX20-3", 20, kDataOutputSwitch},       {"H2221-4", 10, kDataOutputSwitch},
        {"H2221-5", 20, kDataOutputSwitch},       {"MANDO-303-6", 40, kDataOutputLimited},
        {"PMAPI-7", 41, kDataOutputSwitch},       {"SRT-8", 40, kDataOutputSwitch},
        {"GPS-9", 51, nullptr},                   {"GPS-10", 51, nullptr},
        {"PYR650-11", 60, kDataOutputSwitch},     {"IR9602-12", 10, kDataOutputLimitedWithHistory},
    };
    for (const auto& m : modems) {
        SCOPED_TRACE(m.id);
        const auto it = nodes.find(m.id);
        // Fatal, because the iterator is used right below; a modem that got no node ends the test
        // with its ID in the trace.
        ASSERT_NE(it, nodes.end());
        ExpectCategories(it->second->GetConfigCategory(2), 0, SystemCategories(m.protocol, m.dataOutput),
                         "config category 2");
    }

    const auto first = nodes.find("QSV300-1");
    const auto second = nodes.find("QSV300-2");
    ASSERT_NE(first, nodes.end());
    ASSERT_NE(second, nodes.end());
    // The map holds the nodes through a smart pointer, so the bare pointer handed to ExpectNode is
    // valid for as long as the map is.
    ExpectNode(first->second.get(),
               {"QSV300-1", "KELP Sorvaline Service #1", "KELP Sorvaline Service", "QSV300", "1"}, 1000, true);
    ExpectNode(second->second.get(),
               {"QSV300-2", "KELP Sorvaline Service #2", "KELP Sorvaline Service", "QSV300", "2"}, 30, true);
    // The network services are the last nodes, after the routing ports.
    const LONG count = NodeCount(service);
    // Counted from the end, so the check does not depend on how many modems and ports the full
    // layout contains. It also shows that the services keep the order of the layout.
    EXPECT_EQ(Node(service, count - 2)->GetNodeID().str(), "QSV300-1");
    EXPECT_EQ(Node(service, count - 1)->GetNodeID().str(), "QSV300-2");
}

// The network services depend on the LAN chip and not just on their own list. Init still succeeds
// and the other nodes are built, so the missing chip counts as a normal configuration and not as
// an error.
TEST_F(DataOutputServiceNodes, WithoutTheLanChipNoNetworkServiceGetsANode) {
    SetLayout(MakeMinimalLayoutWithServices);
    LONG code = -1000;
    IConfigService* service = InitService(&code);
    ASSERT_EQ(code, 0);
    const auto nodes = NodesByID(service);
    // The exact number is checked as well as the ID below, so a service node that appeared under
    // some other ID would also be noticed.
    EXPECT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes.count("QSV300-1"), 0u);
}

}  // namespace dataoutput_nodes_test
