/*
 * Reads the transmitter's properties from two tables whose rows tie a property name to a member
 * pointer, a range and a mask of models. LoadConfig runs the shared load first and then walks both
 * tables, skipping the rows of the other model. A value is stored in its member only after the
 * read succeeded and the range check passed. A failed read lowers the result, while a value out of
 * range is only added to m_strRangeErrors, so a caller has to look at both.
 */
#include "components/modem/formats/H2221Settings.h"

namespace {

// One bit per model, so a row's mask can be tested with a single &. A model string other than "1"
// counts as MODEL_TWO, which covers "2" and "2.2".
enum H2221Models : unsigned { MODEL_ONE = 1u, MODEL_TWO = 2u, ALL_MODELS = MODEL_ONE | MODEL_TWO };

// The whole-number properties with the ranges of the transmitter's node; a property without a
// range in the node only has to be non-negative.
struct H2221LongRow {
    const char* category;
    const char* name;
    // The pointer to member lets one loop fill many different fields; a new property needs a row
    // here and no further reading code.
    LONG CH2221Settings::*field;
    LONG min;
    LONG max;
    unsigned models;
};

const H2221LongRow kH2221Longs[] = {
    {"H-2221 Config", "Timed Tx Interval", &CH2221Settings::m_lTimedTxInterval, 300, 86400, ALL_MODELS},
    {"H-2221 Config", "Offset Time", &CH2221Settings::m_lOffsetTime, 0, 86399, ALL_MODELS},
    {"H-2221 Config", "Timed Channel", &CH2221Settings::m_lTimedChannel, 1, 266, ALL_MODELS},
    {"H-2221 Config", "Timed Bps", &CH2221Settings::m_lTimedBps, 0, 1200, ALL_MODELS},
    {"H-2221 Config", "Timed Window Length", &CH2221Settings::m_lTimedWindowLength, 5, 240, ALL_MODELS},
    {"H-2221 Config", "Timed Window Align", &CH2221Settings::m_lTimedWindowAlign, 0, 1, ALL_MODELS},
    {"H-2221 Config", "Timed Empty Buffer Mode", &CH2221Settings::m_lTimedEmptyBufferMode, 0, 2, ALL_MODELS},
    {"H-2221 Config", "Timed Buffer Mode", &CH2221Settings::m_lTimedBufferMode, 0, 1, MODEL_TWO},
    {"H-2221 Config", "Timed Preamble", &CH2221Settings::m_lTimedPreamble, 0, 1, MODEL_ONE},
    {"H-2221 Config", "Timed Interleaver", &CH2221Settings::m_lTimedInterleaver, 0, 2, MODEL_ONE},
    {"H-2221 Config", "Timed Data Format", &CH2221Settings::m_lTimedDataFormat, 0, 1, ALL_MODELS},
    {"H-2221 Config", "GPS Sync Rate", &CH2221Settings::m_lGpsSyncRate, 0, 24, ALL_MODELS},
    {"Data Delivery", "Time Margin Before Tx", &CH2221Settings::m_lTimeMarginBeforeTx, 0, 86400, ALL_MODELS},
    {"GPS", "GPS Warm Up Time", &CH2221Settings::m_lGpsWarmUpTime, 0, 86400, ALL_MODELS},
};

// The lower limit is shared but the upper one depends on the model: a Tx Power of 9.0 is accepted
// for model "1" (limit 11.2) and refused for the others (limit 8.0).
struct H2221FloatRow {
    const char* name;
    float CH2221Settings::*field;
    float min;
    float maxModelOne;
    float maxModelTwo;
    unsigned models;
};

const H2221FloatRow kH2221Floats[] = {
    {"Tx Power", &CH2221Settings::m_fTxPower, 1.0f, 11.2f, 8.0f, ALL_MODELS},
    {"Tx Power L", &CH2221Settings::m_fTxPowerL, 1.0f, 2.8f, 2.8f, MODEL_TWO},
};

}  // namespace

CH2221Settings::CH2221Settings(const CString& strModel) : m_strModel(strModel) {
    // Runs after m_strModel is set, because IsModelOne compares it. This replaces the in-class
    // default and is what remains when the node's Tx Power is refused.
    m_fTxPower = IsModelOne() ? 11.2f : 5.6f;
}

CH2221Settings::~CH2221Settings() = default;

BOOL CH2221Settings::ReadH2221Settings() {
    const unsigned model = IsModelOne() ? MODEL_ONE : MODEL_TWO;
    m_strRangeErrors.Empty();
    // Joins the entries with a comma, for example "Offset Time=90000, Timed Bps=1500".
    const auto outOfRange = [this](const char* name, const CString& value) {
        m_strRangeErrors.AppendFormat("%s%s=%s", m_strRangeErrors.IsEmpty() ? "" : ", ", name, value.GetString());
    };
    BOOL ok = GetBoolValue(1, "H-2221 Config", "Configure H-2221", &m_bConfigureTransmitter, 0);
    if (!GetStringValue(1, "H-2221 Config", "Platform ID", &m_strPlatformID, 0)) ok = FALSE;
    for (const auto& row : kH2221Longs) {
        if ((row.models & model) == 0) continue;
        // Read into a local first, so neither a failed read nor a refused value touches the
        // member.
        LONG value = 0;
        if (!GetLongValue(1, row.category, row.name, &value, 0)) {
            ok = FALSE;
        } else if (value < row.min || value > row.max) {
            CString text;
            text.Format("%d", value);
            outOfRange(row.name, text);
        } else {
            this->*row.field = value;
        }
    }
    for (const auto& row : kH2221Floats) {
        if ((row.models & model) == 0) continue;
        float value = 0.0f;
        const float max = model == MODEL_ONE ? row.maxModelOne : row.maxModelTwo;
        if (!GetFloatValue(1, "H-2221 Config", row.name, &value, 0)) {
            ok = FALSE;
        } else if (!(value >= row.min && value <= max)) {  // NaN is out of range too
            CString text;
            text.Format("%.1f", static_cast<double>(value));
            outOfRange(row.name, text);
        } else {
            this->*row.field = value;
        }
    }
    if (!GetBoolValue(1, "GPS", "Enable GPS Read", &m_bGpsReadEnabled, 0)) ok = FALSE;
    return ok;
}

LONG CH2221Settings::LoadConfig() {
    const LONG result = CModemSettings::LoadConfig();
    if (result != 0 && result != -1) return result;
    // The read stands to the left of && so that it also runs when the shared load gave -1; with
    // the operands swapped, the transmitter's properties would then keep their defaults.
    return ReadH2221Settings() && result == 0 ? 0 : -1;
}
