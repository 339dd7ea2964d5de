/*
 * Turns the latest record of a storage group into NMEA sentences. CModemFormatNmea owns one object
 * per sentence kind, passes configuration and metadata to all of them and record values to the
 * enabled ones, and joins their sentences in a fixed order. SetConfig has to run first, since it
 * maps the parameters and sets the enable flags; GetDataString then clears old values, loads the
 * record and builds the text. The sentences keep plain pointers to their mapped parameters, which
 * each SetConfig resets before mapping anew. Missing values leave out a field, a group of fields
 * or the whole sentence, depending on the kind.
 */
#include "components/modem/formats/ModemFormatNmea.h"

#include <charconv>

namespace {

constexpr const char* kNmeaSetConfigMethod = "SetConfig(CNodeConfigReader*)";
constexpr const char* kNmeaDataOutputCategory = "Data Output";
constexpr const char* kNmeaCurReferenceCategory = "Water Current Reference (CUR)";
constexpr const char* kNmeaCurLayersCategory = "Water Current Layers (CUR)";

// A value a sentence can send as it is: mapped, with a usable status code and a number.
bool NmeaUsableValue(const CMappedParameter* p, double& value) {
    // The order of the tests matters: the null check protects the status call, and a value with an
    // unusable status is never read. If either of these two fails, value keeps its former content.
    return p != nullptr && CModemFormatNmeaBase::IsUsableStatus(p->GetStatusCode()) && p->GetValueAsDouble(value);
}

// The sentences write every number as "%f" does; to_chars writes exactly those characters at a
// fraction of printf's cost.
void NmeaAppendFixed(CString& text, double value) {
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // makes 317 characters, so 400 suffice and the conversion cannot run out of room. 1.5 gives
    // "1.500000".
    char digits[400];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6).ptr;
    text.str().append(digits, static_cast<size_t>(end - digits));
}

void NmeaAppendDecimal(CString& text, long value) {
    // A 64-bit long needs at most 20 characters with its sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.str().append(digits, static_cast<size_t>(end - digits));
}

// The ",<type>,<value>,<unit>,<sensor>:<parameter>" quadruple of an XDR sentence.
void AppendNmeaTransducer(CString& body, const char* type, double value, const char* unit, const CMappedParameter* p) {
    // Starts with the comma, so quadruples can follow the sentence name and each other directly.
    // Type C, value 12.5, unit C, sensor S and key 3 give ",C,12.500000,C,S:3". p is dereferenced
    // and must not be null.
    body += ',';
    body += type;
    body += ',';
    NmeaAppendFixed(body, value);
    body += ',';
    body += unit;
    body += ',';
    body += p->GetSensorID();
    body += ':';
    NmeaAppendDecimal(body, p->GetKey());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sentence base

CNmeaSentenceBase::~CNmeaSentenceBase() = default;

// A sentence does not fetch records itself: CModemFormatNmea reads the record once and passes it
// to its sentences, which deliver through BuildSentence.
BOOL CNmeaSentenceBase::GetDataString(int, CString&) { return FALSE; }

// First step of each SetConfig. Output stays off until ReadEnabled switches it on, so a
// configuration that stops early leaves the sentence disabled. Subclasses must reset their own
// parameter pointers right after this call, since those belong to the former mapping.
void CNmeaSentenceBase::StartConfig() {
    ClearMappedParameters();
    m_bDataOutputEnabled = FALSE;
}

BOOL CNmeaSentenceBase::ReadEnabled(CNodeConfigReader* pConfig, const char* sentenceName) {
    if (pConfig == nullptr) return FALSE;
    BOOL enabled = FALSE;
    CString name(sentenceName);
    // "DPT" becomes the property "DPT Sentence Enabled". If it cannot be read, the flag stays
    // FALSE from StartConfig.
    name += " Sentence Enabled";
    if (!pConfig->GetBoolValue(kDataOutputConfigCategory, kNmeaDataOutputCategory, name, &enabled, 0)) return FALSE;
    m_bDataOutputEnabled = enabled ? TRUE : FALSE;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CUR

CNmeaCurLayer::CNmeaCurLayer(LONG lLayerIndex) : m_lLayerIndex(lLayerIndex) {}
CNmeaCurLayer::~CNmeaCurLayer() = default;

// The layer index selects the instance of the repeated layer category. The result covers only the
// depth; a missing speed or direction shows up in BuildSentence. The layer never reads an enable
// flag, because the CUR sentence holds the one for all layers.
BOOL CNmeaCurLayer::SetConfig(CNodeConfigReader* pConfig) {
    StartConfig();
    m_pCurrentSpeed = m_pCurrentDirection = nullptr;
    if (pConfig == nullptr) return FALSE;
    const BOOL ok = pConfig->GetFloatValue(kDataOutputConfigCategory, kNmeaCurLayersCategory, "Current Depth",
                                           &m_fCurrentDepth, m_lLayerIndex);
    m_pCurrentSpeed = AddMappedParameterFromConfig(pConfig, kNmeaCurLayersCategory, "Current Speed", m_lLayerIndex);
    m_pCurrentDirection =
        AddMappedParameterFromConfig(pConfig, kNmeaCurLayersCategory, "Current Direction", m_lLayerIndex);
    return ok;
}

// Builds only the layer's part of a CUR sentence, without name or wrapping. Layer 2 at depth 10,
// direction 90 and 1.5 knots give "A,0,2,10.000000,90.000000,T,1.500000". FALSE means that this
// layer is to be skipped.
BOOL CNmeaCurLayer::BuildSentence(CString& strText) {
    strText.Empty();
    double knots = 0.0;
    if (m_pCurrentSpeed == nullptr || m_pCurrentDirection == nullptr ||
        !IsUsableStatus(m_pCurrentDirection->GetStatusCode()) || !ConvertToKnots(m_pCurrentSpeed, knots))
        return FALSE;
    double direction = 0.0;
    if (!m_pCurrentDirection->GetValueAsDouble(direction)) direction = 0.0;
    // "A,0,<layer>,<depth>,<direction>,T,<speed>"
    strText = "A,0,";
    NmeaAppendDecimal(strText, m_lLayerIndex);
    strText += ',';
    NmeaAppendFixed(strText, static_cast<double>(m_fCurrentDepth));
    strText += ',';
    NmeaAppendFixed(strText, direction);
    strText += ",T,";
    NmeaAppendFixed(strText, knots);
    return TRUE;
}

CNmeaSentenceCur::CNmeaSentenceCur() = default;
CNmeaSentenceCur::~CNmeaSentenceCur() = default;

// The layers hold their own mapped parameters, which the base class does not reach, so this and
// the next two methods must pass each call on to them.
void CNmeaSentenceCur::ClearValues() {
    CNmeaSentenceBase::ClearValues();
    for (auto& layer : m_Layers) layer->ClearValues();
}

// A failing layer does not stop the loop: the others still get their values, and the failure shows
// in the result.
BOOL CNmeaSentenceCur::SetDataValues(CGroupDataValues* pRecord) {
    BOOL ok = CNmeaSentenceBase::SetDataValues(pRecord);
    for (auto& layer : m_Layers)
        if (!layer->SetDataValues(pRecord)) ok = FALSE;
    return ok;
}

BOOL CNmeaSentenceCur::SetMappedParametersMetaData(CXmlSensorInformation* pSensorInfo) {
    BOOL ok = CNmeaSentenceBase::SetMappedParametersMetaData(pSensorInfo);
    for (auto& layer : m_Layers)
        if (!layer->SetMappedParametersMetaData(pSensorInfo)) ok = FALSE;
    return ok;
}

BOOL CNmeaSentenceCur::SetConfig(CNodeConfigReader* pConfig) {
    StartConfig();
    m_pHeading = nullptr;
    // Emptied before the null test, so a missing configuration leaves no layers from the former
    // one.
    m_Layers.clear();
    if (pConfig == nullptr) return FALSE;
    BOOL ok = pConfig->GetFloatValue(kDataOutputConfigCategory, kNmeaCurReferenceCategory, "Reference Depth",
                                     &m_fReferenceDepth, 0);
    if (!pConfig->GetLongValue(kDataOutputConfigCategory, kNmeaCurReferenceCategory, "Heading Reference",
                               &m_lHeadingReference, 0))
        ok = FALSE;
    if (!pConfig->GetLongValue(kDataOutputConfigCategory, kNmeaCurReferenceCategory, "Speed Reference",
                               &m_lSpeedReference, 0))
        ok = FALSE;
    m_pHeading = AddMappedParameterFromConfig(pConfig, kNmeaCurReferenceCategory, "Heading", 0);

    // The configuration tree is searched only to learn how many layer instances exist. Without
    // that category the method returns before ReadEnabled, and the sentence stays disabled.
    auto* category = dynamic_cast<CXmlConfigCategory*>(pConfig->GetChildByID(kDataOutputConfigCategory));
    auto* layers = category != nullptr
                       ? dynamic_cast<CXmlPropertyCategory*>(category->GetChildByDescr(kNmeaCurLayersCategory))
                       : nullptr;
    if (layers == nullptr) return FALSE;
    const int count = layers->GetInstanceCount();
    for (int i = 0; i < count; ++i) {
        // The loop index serves both as configuration instance and as the layer number sent, so
        // layers count from 0.
        m_Layers.push_back(std::make_unique<CNmeaCurLayer>(static_cast<LONG>(i)));
        if (!m_Layers.back()->SetConfig(pConfig)) ok = FALSE;
    }
    if (!ReadEnabled(pConfig, "CUR")) ok = FALSE;
    return ok;
}

// Gives one complete sentence per usable layer, one after the other in strText. Returns FALSE if
// no layer has data.
BOOL CNmeaSentenceCur::BuildSentence(CString& strText) {
    strText.Empty();
    static const char* const kSpeedReferences[] = {"B", "W", "P"};
    // The value comes from the configuration and is used as an index into the three letters, so it
    // must be checked first.
    if (m_lSpeedReference < 0 || m_lSpeedReference > 2) return FALSE;
    // "<reference depth>,<heading>,<heading reference>,<speed reference>"
    CString tail;
    NmeaAppendFixed(tail, static_cast<double>(m_fReferenceDepth));
    tail += ',';
    double value = 0.0;
    // An unusable heading leaves its field empty but does not stop the sentence. Reference depth
    // 5, no heading, heading reference 0 and speed reference 1 give "5.000000,,T,W".
    if (NmeaUsableValue(m_pHeading, value)) NmeaAppendFixed(tail, value);
    tail += m_lHeadingReference == 0 ? ",T," : ",M,";
    tail += kSpeedReferences[m_lSpeedReference];
    BOOL any = FALSE;
    CString part, body;
    for (auto& layer : m_Layers) {
        if (!layer->BuildSentence(part)) continue;
        // The tail is the same for all layers and was built once; only the part in the middle
        // changes.
        body = "WICUR,";
        body += part;
        body += ',';
        body += tail;
        strText += WrapNmeaSentence(body, TRUE);
        any = TRUE;
    }
    return any;
}

// ---------------------------------------------------------------------------------------------
// DPT, MTW

CNmeaSentenceDpt::CNmeaSentenceDpt() = default;
CNmeaSentenceDpt::~CNmeaSentenceDpt() = default;

// A failed read does not end the method, so the remaining properties are still loaded and the
// result reports the failure.
BOOL CNmeaSentenceDpt::SetConfig(CNodeConfigReader* pConfig) {
    StartConfig();
    m_pDepth = nullptr;
    if (pConfig == nullptr) return FALSE;
    BOOL ok = pConfig->GetFloatValue(kDataOutputConfigCategory, "Depth (DPT)", "Offset from Transducer",
                                     &m_fOffsetFromTransducer, 0);
    if (!pConfig->GetFloatValue(kDataOutputConfigCategory, "Depth (DPT)", "Maximum Range", &m_fMaximumRange, 0))
        ok = FALSE;
    m_pDepth = AddMappedParameterFromConfig(pConfig, "Depth (DPT)", "Depth", 0);
    if (!ReadEnabled(pConfig, "DPT")) ok = FALSE;
    return ok;
}

// Only the depth is measured and required; offset and range are sent as configured. Depth 12.5,
// offset 0.5 and range 100 give the body "WIDPT,12.500000,0.500000,100.000000".
BOOL CNmeaSentenceDpt::BuildSentence(CString& strText) {
    strText.Empty();
    double metres = 0.0;
    if (!ConvertToMetres(m_pDepth, metres)) return FALSE;
    CString body("WIDPT,");
    NmeaAppendFixed(body, metres);
    body += ',';
    NmeaAppendFixed(body, static_cast<double>(m_fOffsetFromTransducer));
    body += ',';
    NmeaAppendFixed(body, static_cast<double>(m_fMaximumRange));
    strText = WrapNmeaSentence(body, TRUE);
    return TRUE;
}

CNmeaSentenceMtw::CNmeaSentenceMtw() = default;
CNmeaSentenceMtw::~CNmeaSentenceMtw() = default;

BOOL CNmeaSentenceMtw::SetConfig(CNodeConfigReader* pConfig) {
    StartConfig();
    m_pWaterTemperature = nullptr;
    if (pConfig == nullptr) return FALSE;
    m_pWaterTemperature = AddMappedParameterFromConfig(pConfig, "Water Temperature (MTW)", "Water Temperature", 0);
    // The result depends on the enable flag alone. A temperature that is not mapped does not fail
    // the configuration; BuildSentence then delivers nothing.
    return ReadEnabled(pConfig, "MTW");
}

BOOL CNmeaSentenceMtw::BuildSentence(CString& strText) {
    strText.Empty();
    double celsius = 0.0;
    // The unit field is a fixed C, so the value must be converted before it is written.
    if (!ConvertToCelsius(m_pWaterTemperature, celsius)) return FALSE;
    CString body("WIMTW,");
    NmeaAppendFixed(body, celsius);
    body += ",C";
    strText = WrapNmeaSentence(body, TRUE);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// MWD, MWV

CNmeaSentenceMwd::CNmeaSentenceMwd() = default;
CNmeaSentenceMwd::~CNmeaSentenceMwd() = default;

BOOL CNmeaSentenceMwd::SetConfig(CNodeConfigReader* pConfig) {
    StartConfig();
    // Both pointers are cleared before the null test, so an early return cannot leave them
    // referring to the former mapping.
    m_pWindSpeed = m_pWindDirection = nullptr;
    if (pConfig == nullptr) return FALSE;
    const char* category = "Wind Direction and Speed (MWD)";
    BOOL ok = pConfig->GetLongValue(kDataOutputConfigCategory, category, "Wind Speed Output Unit",
                                    &m_lWindSpeedOutputUnit, 0);
    if (!pConfig->GetLongValue(kDataOutputConfigCategory, category, "Wind Direction Reference",
                               &m_lWindDirectionReference, 0))
        ok = FALSE;
    m_pWindSpeed = AddMappedParameterFromConfig(pConfig, category, "Wind Speed", 0);
    m_pWindDirection = AddMappedParameterFromConfig(pConfig, category, "Wind Direction", 0);
    if (!ReadEnabled(pConfig, "MWD")) ok = FALSE;
    return ok;
}

// Keeps all field positions and fills one of each pair. Direction 270 true at 10 knots gives
// "WIMWD,270.000000,T,,M,10.000000,N,,M"; 270 magnetic at 5 m/s gives
// "WIMWD,,T,270.000000,M,,N,5.000000,M".
BOOL CNmeaSentenceMwd::BuildSentence(CString& strText) {
    strText.Empty();
    double direction = 0.0, speed = 0.0;
    if (m_pWindSpeed == nullptr || !NmeaUsableValue(m_pWindDirection, direction)) return FALSE;
    // Unit 0 means knots and any other number metres per second; the direction reference below
    // works alike, 0 for true and the rest for magnetic. MWV instead rejects numbers other than 0
    // and 1.
    const bool knots = m_lWindSpeedOutputUnit == 0;
    if (!(knots ? ConvertToKnots(m_pWindSpeed, speed) : ConvertToMetresPerSecond(m_pWindSpeed, speed))) return FALSE;
    // The direction in the true or the magnetic field, the speed in the knots or the m/s field.
    const bool trueReference = m_lWindDirectionReference == 0;
    CString body("WIMWD,");
    if (trueReference) NmeaAppendFixed(body, direction);
    body += ",T,";
    if (!trueReference) NmeaAppendFixed(body, direction);
    body += ",M,";
    if (knots) NmeaAppendFixed(body, speed);
    body += ",N,";
    if (!knots) NmeaAppendFixed(body, speed);
    body += ",M";
    strText = WrapNmeaSentence(body, TRUE);
    return TRUE;
}

CNmeaSentenceMwv::CNmeaSentenceMwv() = default;
CNmeaSentenceMwv::~CNmeaSentenceMwv() = default;

BOOL CNmeaSentenceMwv::SetConfig(CNodeConfigReader* pConfig) {
    StartConfig();
    m_pWindSpeed = m_pWindAngle = nullptr;
    if (pConfig == nullptr) return FALSE;
    const char* category = "Wind Speed and Angle (MWV)";
    BOOL ok = pConfig->GetLongValue(kDataOutputConfigCategory, category, "Wind Reference", &m_lWindReference, 0);
    if (!pConfig->GetLongValue(kDataOutputConfigCategory, category, "Wind Speed Output Unit", &m_lWindSpeedOutputUnit,
                               0))
        ok = FALSE;
    m_pWindSpeed = AddMappedParameterFromConfig(pConfig, category, "Wind Speed", 0);
    m_pWindAngle = AddMappedParameterFromConfig(pConfig, category, "Wind Angle", 0);
    if (!ReadEnabled(pConfig, "MWV")) ok = FALSE;
    return ok;
}

// An angle of 45, wind reference 0 and 10 knots give the body "WIMWV,45.000000,R,10.000000,N,A".
BOOL CNmeaSentenceMwv::BuildSentence(CString& strText) {
    strText.Empty();
    double angle = 0.0, speed = 0.0;
    if (m_pWindSpeed == nullptr || !NmeaUsableValue(m_pWindAngle, angle)) return FALSE;
    // The conditionals below know two cases each, so without these checks an unknown reference
    // would be sent as T and an unknown unit as metres per second.
    if (m_lWindReference != 0 && m_lWindReference != 1) return FALSE;
    if (m_lWindSpeedOutputUnit != 0 && m_lWindSpeedOutputUnit != 1) return FALSE;
    const bool knots = m_lWindSpeedOutputUnit == 0;
    if (!(knots ? ConvertToKnots(m_pWindSpeed, speed) : ConvertToMetresPerSecond(m_pWindSpeed, speed))) return FALSE;
    CString body("WIMWV,");
    NmeaAppendFixed(body, angle);
    body += m_lWindReference == 0 ? ",R," : ",T,";
    NmeaAppendFixed(body, speed);
    // The closing A marks the data as valid. It can be fixed, because unusable values have
    // returned before this point.
    body += knots ? ",N,A" : ",M,A";
    strText = WrapNmeaSentence(body, TRUE);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// XDR

CNmeaSentenceXdr::CNmeaSentenceXdr() { m_pSystemVoltage = AddSystemParameter(0, CString(), -1); }
CNmeaSentenceXdr::~CNmeaSentenceXdr() = default;

BOOL CNmeaSentenceXdr::SetConfig(CNodeConfigReader* pConfig) {
    StartConfig();
    m_pTemperature = m_pPressure = m_pHumidity = m_pSalinity = m_pGeneric = nullptr;
    // The system voltage has no source in the configuration, so it is added in code, in the
    // constructor and again after each StartConfig. This stands before the null test so that the
    // pointer is set even without a configuration.
    m_pSystemVoltage = AddSystemParameter(0, CString(), -1);
    if (pConfig == nullptr) return FALSE;
    const char* category = "Transducer Measurements (XDR)";
    BOOL ok = pConfig->GetLongValue(kDataOutputConfigCategory, category, "Pressure Output Unit",
                                    &m_lPressureOutputUnit, 0);
    if (!pConfig->GetBoolValue(kDataOutputConfigCategory, category, "Include System Voltage",
                               &m_bIncludeSystemVoltage, 0))
        ok = FALSE;
    m_pTemperature = AddMappedParameterFromConfig(pConfig, category, "Temperature", 0);
    m_pPressure = AddMappedParameterFromConfig(pConfig, category, "Pressure", 0);
    m_pHumidity = AddMappedParameterFromConfig(pConfig, category, "Humidity", 0);
    m_pSalinity = AddMappedParameterFromConfig(pConfig, category, "Salinity", 0);
    m_pGeneric = AddMappedParameterFromConfig(pConfig, category, "Generic", 0);
    if (!ReadEnabled(pConfig, "XDR")) ok = FALSE;
    return ok;
}

// Each usable measurement adds its own quadruple, and a missing one is left out entirely, since
// type and name identify the values rather than their position. Value is shared, but a quadruple
// is written only right after its own conversion or test succeeded.
BOOL CNmeaSentenceXdr::BuildSentence(CString& strText) {
    strText.Empty();
    CString body("WIXDR");
    const int start = body.GetLength();
    double value = 0.0;
    if (ConvertToCelsius(m_pTemperature, value)) AppendNmeaTransducer(body, "C", value, "C", m_pTemperature);
    // The pressure unit decides both the conversion and the unit letter: 0 sends bar as B, 1 sends
    // pascal as P. With any other number the pressure is left out.
    if (m_lPressureOutputUnit == 0 && ConvertToBar(m_pPressure, value))
        AppendNmeaTransducer(body, "P", value, "B", m_pPressure);
    if (m_lPressureOutputUnit == 1 && ConvertToPascal(m_pPressure, value))
        AppendNmeaTransducer(body, "P", value, "P", m_pPressure);
    // The second P is the unit, here percent; in the pressure quadruple the same letter stands for
    // the type or for pascal.
    if (NmeaUsableValue(m_pHumidity, value)) AppendNmeaTransducer(body, "H", value, "P", m_pHumidity);
    if (NmeaUsableValue(m_pSalinity, value)) AppendNmeaTransducer(body, "L", value, "S", m_pSalinity);
    // The unit of the generic value is left empty, which gives two commas in a row before the
    // sensor name.
    if (NmeaUsableValue(m_pGeneric, value)) AppendNmeaTransducer(body, "G", value, "", m_pGeneric);
    if (m_bIncludeSystemVoltage && NmeaUsableValue(m_pSystemVoltage, value))
        AppendNmeaTransducer(body, "U", value, "V", m_pSystemVoltage);
    // An unchanged length means that no quadruple was added, and a bare sentence name must not be
    // sent.
    if (body.GetLength() == start) return FALSE;
    strText = WrapNmeaSentence(body, TRUE);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Proprietary

CNmeaSentenceProprietary::CNmeaSentenceProprietary() = default;
CNmeaSentenceProprietary::~CNmeaSentenceProprietary() = default;

BOOL CNmeaSentenceProprietary::SetConfig(CNodeConfigReader* pConfig) {
    StartConfig();
    if (pConfig == nullptr) return FALSE;
    const BOOL addressOk = pConfig->GetStringValue(kDataOutputConfigCategory, "Proprietary Sentence", "Address Field",
                                                   &m_strAddressField, 0);
    // Maps the data and system parameters in one call. A failure returns before ReadEnabled, so
    // the sentence stays disabled.
    if (!MapTextFormatParameters(pConfig, kNmeaSetConfigMethod, FALSE, "Proprietary Data Parameters",
                                 "Proprietary System Parameters", TRUE))
        return FALSE;
    // Without an address field the mapped parameters could not be sent under a name, so they are
    // dropped and the sentence stays disabled.
    if (!addressOk && GetMappedParameterCount() > 0) {
        m_ErrorLog.LogDeepError(kNmeaSetConfigMethod, "Error", "Failed to get sensor/parameter source");
        ClearMappedParameters();
        return FALSE;
    }
    return ReadEnabled(pConfig, "Proprietary") && addressOk;
}

BOOL CNmeaSentenceProprietary::BuildSentence(CString& strText) {
    strText.Empty();
    CString body("P");
    body += m_strAddressField;
    BOOL any = FALSE;
    CString value;
    // The separator is written even when the value is missing, so later fields keep their
    // position. Address ABC, data values 1, missing and 3 and a system value 12.1 give
    // "PABC,1,,3,,12.1".
    auto append = [&](const CMappedParameter* p, const char* separator) {
        body += separator;
        if (p == nullptr || !IsUsableStatus(p->GetStatusCode()) || !p->FormatValue(value)) return;
        body += value;
        any = TRUE;
    };
    for (int i = 0; i < GetMappedParameterCount(); ++i) append(GetMappedParameter(i), ",");
    // System values come after all data values and have two commas in front, which leaves an empty
    // field before each.
    for (int i = 0; i < GetSystemParameterCount(); ++i) append(GetSystemParameter(i), ",,");
    // Without a single value strText stays empty although the method returns TRUE; the caller then
    // appends nothing.
    if (any) strText = WrapNmeaSentence(body, TRUE);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The format

CModemFormatNmea::CModemFormatNmea(CStorageManagerClient* pStorageClient) : CModemFormatBase(pStorageClient) {
    // The order here is both the order of the sentences in the output and the index used by
    // GetSentence, from 0 for CUR to 6 for the proprietary sentence.
    m_Sentences.push_back(std::make_unique<CNmeaSentenceCur>());
    m_Sentences.push_back(std::make_unique<CNmeaSentenceDpt>());
    m_Sentences.push_back(std::make_unique<CNmeaSentenceMtw>());
    m_Sentences.push_back(std::make_unique<CNmeaSentenceMwd>());
    m_Sentences.push_back(std::make_unique<CNmeaSentenceMwv>());
    m_Sentences.push_back(std::make_unique<CNmeaSentenceXdr>());
    m_Sentences.push_back(std::make_unique<CNmeaSentenceProprietary>());
}

CModemFormatNmea::~CModemFormatNmea() = default;

// An index out of range gives NULL. The sentence stays owned by this object, so the caller must
// not delete it.
CNmeaSentenceBase* CModemFormatNmea::GetSentence(int index) const {
    return index >= 0 && index < GetSentenceCount() ? m_Sentences[index].get() : nullptr;
}

void CModemFormatNmea::ClearValues() {
    // Disabled sentences are cleared too; SetDataValues passes them over, and they would otherwise
    // keep values of an older record.
    for (auto& sentence : m_Sentences) sentence->ClearValues();
}

BOOL CModemFormatNmea::SetDataValues(CGroupDataValues* pRecord) {
    if (!CModemFormatBase::SetDataValues(pRecord)) return FALSE;
    BOOL ok = TRUE;
    // After a failure the remaining enabled sentences still receive the record; the result only
    // reports that one of them failed.
    for (auto& sentence : m_Sentences)
        if (sentence->IsDataOutputEnabled() && !sentence->SetDataValues(pRecord)) ok = FALSE;
    return ok;
}

CString CModemFormatNmea::BuildSentences() {
    CString text, sentence;
    // Each BuildSentence empties its argument first, so the shared string holds nothing from the
    // sentence before.
    for (auto& s : m_Sentences)
        if (s->BuildSentence(sentence) && s->IsDataOutputEnabled()) text += sentence;
    return text;
}

// Values are cleared before anything can fail, so no later build can send an old record as new.
// The storage client reports success with 0.
BOOL CModemFormatNmea::GetDataString(int nGroup, CString& strText) {
    strText.Empty();
    ClearValues();
    if (m_pStorageClient == nullptr) return FALSE;
    CGroupDataValues record;
    // If one enabled sentence cannot take the record, no text is returned at all, not even from
    // the others.
    if (m_pStorageClient->GetLastRecordValues(nGroup, &record) != 0 || !SetDataValues(&record)) return FALSE;
    strText = BuildSentences();
    // TRUE means that the record was read and distributed; the text can still be empty if no
    // enabled sentence had usable data.
    return TRUE;
}

// The format counts as enabled as soon as one sentence is. A failing sentence does not stop the
// others, and with a null configuration each one resets itself and returns FALSE, so everything
// ends up disabled.
BOOL CModemFormatNmea::SetConfig(CNodeConfigReader* pConfig) {
    m_bDataOutputEnabled = FALSE;
    BOOL ok = TRUE;
    for (auto& sentence : m_Sentences) {
        if (!sentence->SetConfig(pConfig)) ok = FALSE;
        if (sentence->IsDataOutputEnabled()) m_bDataOutputEnabled = TRUE;
    }
    return ok;
}

// The sentences receive their metadata first, but the result is that of the base class alone.
BOOL CModemFormatNmea::SetMappedParametersMetaData(CXmlSensorInformation* pSensorInfo) {
    for (auto& sentence : m_Sentences) sentence->SetMappedParametersMetaData(pSensorInfo);
    return CModemFormatBase::SetMappedParametersMetaData(pSensorInfo);
}
