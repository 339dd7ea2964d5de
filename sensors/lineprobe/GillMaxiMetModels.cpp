/*
 * Holds the constant tables that describe three weather sensor models; there is no logic here.
 * Each row ties a parameter ID to its name, variant type, unit, limits, short tag and the way its
 * value is read. Rows that models have in common come from two macros, one for GPS and one for
 * weather. Each model record at the end joins a main table, a GPS table with its first ID, and a
 * list of speed IDs, so these parts have to be changed together.
 */
#include "sensors/lineprobe/GillMaxiMetModels.h"

namespace {

using MaxiMetKind = EMaxiMetValue;

// IDs run from 0 to 14 without a gap, and the GPS rows continue at 15. Here each VT_R4 row is read
// as Float and each VT_I4 row as Long, so type and kind have to be changed as a pair.
const SMaxiMetRow kMaxiMet200Main[] = {
    {0, "Relative Wind Speed", "VT_R4", "m/s", "0", "60", "SPEED", MaxiMetKind::Float, nullptr},
    {1, "Relative Wind Direction", "VT_I4", "Deg", "0", "360", "DIR", MaxiMetKind::Long, nullptr},
    {2, "Heading Compass", "VT_I4", "Deg", "0", "360", "COMPASSH", MaxiMetKind::Long, nullptr},
    {3, "Average Speed", "VT_R4", "m/s", "0", "60", "AVGSPEED", MaxiMetKind::Float, nullptr},
    {4, "Average Direction", "VT_I4", "Deg", "0", "360", "AVGDIR", MaxiMetKind::Long, nullptr},
    {5, "Average Corrected Direction", "VT_I4", "Deg", "0", "360", "AVGCDIR", MaxiMetKind::Long, nullptr},
    {6, "Corrected Direction", "VT_I4", "Deg", "0", "360", "CDIR", MaxiMetKind::Long, nullptr},
    {7, "Gust Direction", "VT_I4", "Deg", "0", "360", "GDIR", MaxiMetKind::Long, nullptr},
    {8, "Gust Speed", "VT_R4", "m/s", "0", "60", "GSPEED", MaxiMetKind::Float, nullptr},
    {9, "Sensor status", "VT_I4", "", "0", "100", "STATUS", MaxiMetKind::Long, nullptr},
    {10, "Wind status", "VT_I4", "", "0", "200", "WINDSTAT", MaxiMetKind::Long, nullptr},
    {11, "XTilt", "VT_R4", "Deg", "-90", "90", "XTILT", MaxiMetKind::Float, nullptr},
    {12, "YTilt", "VT_R4", "Deg", "-90", "90", "YTILT", MaxiMetKind::Float, nullptr},
    {13, "ZOrient", "VT_R4", "Deg", "-1", "1", "ZORIENT", MaxiMetKind::Float, nullptr},
    {14, "Volts (Supply)", "VT_R4", "volts", "", "", "VOLT", MaxiMetKind::Float, nullptr},
};

// The GPS rows of the 200 and the 500, from their first GPS ID on.
#define KELP_MAXIMET_GPS_ROWS(first)                                                                       \
    {(first) + 0, "Corrected Speed", "VT_R4", "m/s", "0", "60", "CSPEED", MaxiMetKind::Float, nullptr},              \
    {(first) + 1, "Average Corrected Speed", "VT_R4", "m/s", "0", "60", "AVGCSPEED", MaxiMetKind::Float, nullptr},   \
    {(first) + 2, "Corrected Gust Speed", "VT_R4", "m/s", "0", "60", "CGSPEED", MaxiMetKind::Float, nullptr},        \
    {(first) + 3, "Corrected Gust Direction", "VT_I4", "Deg", "0", "360", "CGDIR", MaxiMetKind::Long, nullptr},      \
    {(first) + 4, "GPS Latitude", "VT_R8", "Deg", "-90", "90", "GPSLOCATION", MaxiMetKind::LocationLat, "GPS Location"}, \
    {(first) + 5, "GPS Longitude", "VT_R8", "Deg", "-180", "180", "GPSLOCATION", MaxiMetKind::LocationPart, "GPS Location"}, \
    {(first) + 6, "GPS Altitude", "VT_R8", "m", "", "", "GPSLOCATION", MaxiMetKind::LocationPart, "GPS Location"},   \
    {(first) + 7, "GPS Heading", "VT_I4", "Deg", "0", "360", "GPSHEADING", MaxiMetKind::Long, nullptr},              \
    {(first) + 8, "GPS Speed", "VT_R4", "m/s", "0", "60", "GPSSPEED", MaxiMetKind::Float, nullptr},                  \
    {(first) + 9, "GPS Status", "VT_I4", "", "", "", "GPSSTATUS", MaxiMetKind::Hex, nullptr}

// The argument gives the rows the IDs 15 to 24. Latitude, longitude and altitude (19, 20 and 21)
// share the tag GPSLOCATION and the name "GPS Location": three parameters stand for one tag, with
// latitude marked LocationLat and the other two LocationPart. The GPS status is the one VT_I4 row
// here that is read as Hex instead of Long.
const SMaxiMetRow kMaxiMet200Gps[] = {KELP_MAXIMET_GPS_ROWS(15)};
// These are the IDs of all rows in m/s: 0, 3 and 8 from the main table, and 15, 16, 17 and 23 from
// the GPS rows, the last being 15 + 8. A speed row that is added or renumbered has to be followed
// here by hand.
const LONG kMaxiMet200Speeds[] = {0, 3, 8, 15, 16, 17, 23};

// The weather rows the 500 and the 551 share (IDs 0 to 25).
#define KELP_MAXIMET_WEATHER_ROWS(voltUnit)                                                            \
    {0, "Relative Wind Speed", "VT_R4", "m/s", "0", "60", "SPEED", MaxiMetKind::Float, nullptr},                 \
    {1, "Relative Wind Direction", "VT_I4", "Deg", "0", "360", "DIR", MaxiMetKind::Long, nullptr},               \
    {2, "Heading Compass", "VT_I4", "Deg", "0", "360", "COMPASSH", MaxiMetKind::Long, nullptr},                  \
    {3, "Air Temperature", "VT_R4", "C", "-40", "70", "TEMP", MaxiMetKind::Float, nullptr},                      \
    {4, "Relative Humidity", "VT_R4", "%", "0", "100", "RH", MaxiMetKind::Float, nullptr},                       \
    {5, "Barometric Pressure", "VT_R4", "hPa", "300", "1100", "PRESS", MaxiMetKind::Float, nullptr},             \
    {6, "Average Speed", "VT_R4", "m/s", "0", "60", "AVGSPEED", MaxiMetKind::Float, nullptr},                    \
    {7, "Average Direction", "VT_I4", "Deg", "0", "360", "AVGDIR", MaxiMetKind::Long, nullptr},                  \
    {8, "Average Corrected Direction", "VT_I4", "Deg", "0", "360", "AVGCDIR", MaxiMetKind::Long, nullptr},       \
    {9, "Corrected Direction", "VT_I4", "Deg", "0", "360", "CDIR", MaxiMetKind::Long, nullptr},                  \
    {10, "Gust Direction", "VT_I4", "Deg", "0", "360", "GDIR", MaxiMetKind::Long, nullptr},                      \
    {11, "Gust Speed", "VT_R4", "m/s", "0", "60", "GSPEED", MaxiMetKind::Float, nullptr},                        \
    {12, "Sensor status", "VT_I4", "", "0", "100", "STATUS", MaxiMetKind::Long, nullptr},                        \
    {13, "Wind status", "VT_I4", "", "0", "200", "WINDSTAT", MaxiMetKind::Long, nullptr},                        \
    {14, "Dewpoint", "VT_R4", "C", "-40", "70", "DEWPOINT", MaxiMetKind::Float, nullptr},                        \
    {15, "Absolute Humidity", "VT_R4", "g/m3", "0", "100", "AH", MaxiMetKind::Float, nullptr},                   \
    {16, "Pressure at Sea Level", "VT_R4", "hPa", "", "", "PASL", MaxiMetKind::Float, nullptr},                  \
    {17, "Pressure at Station", "VT_R4", "hPa", "", "", "PSTN", MaxiMetKind::Float, nullptr},                    \
    {18, "Wind Chill", "VT_R4", "C", "", "", "WCHILL", MaxiMetKind::Float, nullptr},                             \
    {19, "Heat Index", "VT_R4", "C", "", "", "HEATIDX", MaxiMetKind::Float, nullptr},                            \
    {20, "Air Density", "VT_R4", "kgm-3", "", "", "AIRDENS", MaxiMetKind::Float, nullptr},                       \
    {21, "Wet Bulb Temperature", "VT_R4", "C", "", "", "WBTEMP", MaxiMetKind::Float, nullptr},                   \
    {22, "XTilt", "VT_R4", "Deg", "-90", "90", "XTILT", MaxiMetKind::Float, nullptr},                            \
    {23, "YTilt", "VT_R4", "Deg", "-90", "90", "YTILT", MaxiMetKind::Float, nullptr},                            \
    {24, "ZOrient", "VT_R4", "Deg", "-1", "1", "ZORIENT", MaxiMetKind::Float, nullptr},                          \
    {25, "Volts (Supply)", "VT_R4", voltUnit, "", "", "VOLT", MaxiMetKind::Float, nullptr}

// Takes IDs 0 to 25 from the shared rows. The macro argument sets the unit text of the supply
// voltage, the one difference between these rows in the 500 and the 551.
const SMaxiMetRow kMaxiMet500Main[] = {KELP_MAXIMET_WEATHER_ROWS("volts")};
// Starts right after the last weather ID, 25, and so covers 26 to 35, with the location rows at
// 30, 31 and 32.
const SMaxiMetRow kMaxiMet500Gps[] = {KELP_MAXIMET_GPS_ROWS(26)};
// The m/s rows again: 0, 6 and 11 among the weather rows, then 26, 27, 28 and 34 (26 + 8) among
// the GPS rows.
const LONG kMaxiMet500Speeds[] = {0, 6, 11, 26, 27, 28, 34};

// After the shared rows the IDs jump from 25 to 36, leaving out 26 to 35, which the 500 uses for
// GPS. An ID is therefore not a position in this array: the row at index 26 has ID 36. The rain
// increment status is the one row read as YesNo, which fits its limits of 0 and 1.
const SMaxiMetRow kMaxiMet551Main[] = {
    KELP_MAXIMET_WEATHER_ROWS("V"),
    {36, "Rainfall Total 24h", "VT_R4", "mm", "", "", "PRECIPT", MaxiMetKind::Float, nullptr},
    {37, "Rainfall Total 1h", "VT_R4", "mm/h", "0", "1000", "PRECIPI", MaxiMetKind::Float, nullptr},
    {38, "Rain Increment Status", "VT_I4", "", "0", "1", "PRECIPS", MaxiMetKind::YesNo, nullptr},
    {39, "Solar Radiation", "VT_R4", "W/m2", "0", "1600", "SOLARRAD", MaxiMetKind::Float, nullptr},
    {40, "Solar Duration", "VT_R4", "h", "", "", "SOLARHOURS", MaxiMetKind::Float, nullptr},
};
// Three IDs are enough, because this model has no GPS rows and its added rows hold no speeds.
const LONG kMaxiMet551Speeds[] = {0, 6, 11};

#undef KELP_MAXIMET_GPS_ROWS
#undef KELP_MAXIMET_WEATHER_ROWS

}  // namespace

// The 15 repeats the argument given to the GPS row macro, and both have to stay equal. A const
// object at namespace scope can be used from other source files only if an extern declaration
// comes before it, so the include at the top is needed for linking as well as for the types.
const SMaxiMetModel kGillMaxiMet200Model = {
    "CGillMaxiMet200Sensor", "0", 0, TRUE, TRUE, kMaxiMet200Main, kMaxiMet200Gps, 15, kMaxiMet200Speeds,
};
// Here the first GPS ID is 26, again the same number as in the row table.
const SMaxiMetModel kGillMaxiMet500Model = {
    "CGillMaxiMet500Sensor", "A", 10000, TRUE, TRUE, kMaxiMet500Main, kMaxiMet500Gps, 26, kMaxiMet500Speeds,
};
// The empty list stands in the place of the GPS rows, with 0 as their first ID.
const SMaxiMetModel kGillMaxiMet551Model = {
    "CGillMaxiMet551Sensor", "A", 10000, FALSE, FALSE, kMaxiMet551Main, {}, 0, kMaxiMet551Speeds,
};
