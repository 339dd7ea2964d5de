/*
 * Writes the held values of a group's last record as text in two layouts: one delimited line, and
 * a short text with one line per parameter. In both classes SetConfig maps the parameters and
 * reads the settings, and GetDataString loads the record, calls the const builder and advances the
 * output counter. The builders fetch nothing themselves, so they show whatever values are held at
 * that moment. The site description is a separate text that needs no record.
 */
#include "components/modem/formats/ModemFormatText.h"

#include "common/TextConversions.h"

namespace {

// Sets the text formats' defaults beyond the base's.
void SetTextFormatDefaults(CModemFormatBase& format) {
    // The device switches are not set here and keep the base's defaults. The status code switch
    // lasts only until SetConfig gets past the mapping, which turns it off in both formats.
    format.SetIncludeSwitch(CModemFormatBase::INCLUDE_RECORD_TIME_STAMP, TRUE);
    format.SetIncludeSwitch(CModemFormatBase::INCLUDE_RECORD_NUMBER, TRUE);
    format.SetIncludeSwitch(CModemFormatBase::INCLUDE_PARAMETER_NAME, TRUE);
    format.SetIncludeSwitch(CModemFormatBase::INCLUDE_PARAMETER_UNIT, TRUE);
    format.SetIncludeSwitch(CModemFormatBase::INCLUDE_PARAMETER_STATUS_CODE, TRUE);
}

const char* const kOneLineSetConfig = "SetConfig(CNodeConfigReader*)";
const char* const kSiteTextSetConfig = "SetConfig(CNodeConfigReader*, CXmlSensorInformation*)";

}  // namespace

// ---------------------------------------------------------------------------------------------
// One-line ASCII

CModemFormatOneLine::CModemFormatOneLine(CStorageManagerClient* pStorageClient)
    : CModemFormatBase(pStorageClient), m_strDelimiter("\t") {
    m_bExportFlag = TRUE;
    SetTextFormatDefaults(*this);
}

CModemFormatOneLine::~CModemFormatOneLine() = default;

// A failed mapping returns before any setting is read, so the switches keep their former values.
BOOL CModemFormatOneLine::SetConfig(CNodeConfigReader* pConfig) {
    if (!MapTextFormatParameters(pConfig, kOneLineSetConfig, FALSE)) return FALSE;
    const LONG cat = kDataOutputConfigCategory;
    BOOL ok = pConfig->GetBoolValue(cat, "Data Output", "Data Output Enabled", &m_bDataOutputEnabled, 0);
    struct SwitchName {
        int which;
        const char* name;
    };
    // Pairs each index of m_bInclude with its setting name. The order here has no effect on the
    // output; BuildLine fixes the order of the fields.
    const SwitchName switches[] = {
        {INCLUDE_DEVICE_PRODUCT_NUMBER, "Include Device Product Number"},
        {INCLUDE_DEVICE_PRODUCT_NAME, "Include Device Product Name"},
        {INCLUDE_DEVICE_SERIAL_NUMBER, "Include Device Serial Number"},
        {INCLUDE_DEVICE_DESCRIPTION, "Include Device Product Description"},
        {INCLUDE_RECORD_TIME_STAMP, "Include Record Time Stamp"},
        {INCLUDE_RECORD_NUMBER, "Include Record Number"},
        {INCLUDE_PARAMETER_NAME, "Include Parameter Name"},
        {INCLUDE_PARAMETER_UNIT, "Include Parameter Unit"},
    };
    // Goes on after a failed read so that the remaining switches are still updated; the failure
    // shows only in the result.
    for (const SwitchName& s : switches)
        if (!pConfig->GetBoolValue(cat, "Data Format Settings", s.name, &m_bInclude[s.which], 0)) ok = FALSE;
    // Has no setting of its own, so status fields appear after a configuration only if
    // SetIncludeSwitch turns them on again.
    m_bInclude[INCLUDE_PARAMETER_STATUS_CODE] = FALSE;
    if (!pConfig->GetBoolValue(cat, "Seadesk Support", "Export Seadesk Formats to SD", &m_bExportFlag, 0)) ok = FALSE;
    return ok;
}

// The sequence of the tests below is the column order a receiver sees; the serial number comes
// before the product name.
CString CModemFormatOneLine::BuildLine() const {
    CString text;
    bool first = true;
    // Tracks the first field by a flag and not by an empty text, so an empty first field keeps its
    // column: an empty product number followed by serial number 12 gives a tab and then "12".
    auto field = [&](const CString& value) {
        if (!first) text += m_strDelimiter;
        first = false;
        text += value;
    };
    if (m_bInclude[INCLUDE_DEVICE_PRODUCT_NUMBER]) field(m_strDeviceProductNumber);
    if (m_bInclude[INCLUDE_DEVICE_SERIAL_NUMBER]) field(m_strDeviceSerialNumber);
    if (m_bInclude[INCLUDE_DEVICE_PRODUCT_NAME]) field(m_strDeviceProductName);
    if (m_bInclude[INCLUDE_DEVICE_DESCRIPTION]) field(m_strDeviceDescription);
    if (m_bInclude[INCLUDE_RECORD_TIME_STAMP]) field(m_RecordTime.FormatISO8601(FALSE));
    if (m_bInclude[INCLUDE_RECORD_NUMBER]) {
        CString number;
        number.Format("%d", static_cast<int>(m_lRecordNumber));
        field(number);
    }
    // The value is written in any case, even when its text is empty, so every parameter takes the
    // same number of columns. With time, record number, name and unit switched on, two parameters
    // give 2 + 2 * 3 = 8 columns.
    auto parameter = [&](const CMappedParameter& p) {
        if (m_bInclude[INCLUDE_PARAMETER_STATUS_CODE]) {
            CString status;
            status.Format("%d", static_cast<int>(p.GetStatusCode()));
            field(status);
        }
        if (m_bInclude[INCLUDE_PARAMETER_NAME]) field(p.GetMetaData().GetDescr());
        field(p.GetValueText());
        if (m_bInclude[INCLUDE_PARAMETER_UNIT]) field(p.GetMetaData().GetUnit());
    };
    ForEachParameter(parameter);
    return text;
}

// On failure the text is empty and the output counter does not move, so the counter counts only
// lines that were built.
BOOL CModemFormatOneLine::GetDataString(int nGroup, CString& strText) {
    strText.Empty();
    if (!LoadLastRecord(nGroup)) return FALSE;
    strText = BuildLine();
    ++m_lOutputCounter;
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// SMS text

CModemFormatSiteText::CModemFormatSiteText(CStorageManagerClient* pStorageClient)
    : CModemFormatBase(pStorageClient), m_strDelimiter("\n") {
    m_bExportFlag = TRUE;
    SetTextFormatDefaults(*this);
}

CModemFormatSiteText::~CModemFormatSiteText() = default;

// Of the settings only the enabled switch is read here. The export flag keeps its value, and
// BuildText consults none of the include switches.
BOOL CModemFormatSiteText::SetConfig(CNodeConfigReader* pConfig) {
    if (!MapTextFormatParameters(pConfig, kSiteTextSetConfig, TRUE)) return FALSE;
    const BOOL ok = pConfig->GetBoolValue(kDataOutputConfigCategory, "Data Output", "Data Output Enabled",
                                          &m_bDataOutputEnabled, 0);
    m_bInclude[INCLUDE_PARAMETER_STATUS_CODE] = FALSE;
    return ok;
}

CString CModemFormatSiteText::FormatDecimals(const CString& valueText, LONG decimals) {
    // A number of decimals outside 0 to 7 means no rounding: the text is passed on as it is.
    if (decimals < 0 || decimals > 7) return valueText;
    double number = 0.0;
    StringToDouble(valueText, &number);  // C locale; a text that is not a number reads as 0
    // Narrowed to float first, so the output has only float precision: "16777217" with 0 decimals
    // becomes 16777216.
    const float value = static_cast<float>(number);
    CString format, text;
    // Builds the format in two steps, as "%%" yields a single percent sign: 2 decimals give
    // "%0.2f", which turns 12.5 into "12.50".
    format.Format("%%0.%df", static_cast<int>(decimals));
    text.Format(format.GetString(), static_cast<double>(value));
    return text;
}

// The first line is the record time as day.month.year and a 24-hour clock; each parameter follows
// in a line of its own, and the last line ends with the delimiter too.
CString CModemFormatSiteText::BuildText() const {
    const SYSTEMTIME& t = m_RecordTime.GetSystemTime();
    CString text;
    text.Format("%02d.%02d.%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
    text += m_strDelimiter;
    auto line = [&](const CMappedParameter& p) {
        // The alias takes precedence; the description from the metadata stands in when no alias is
        // set.
        text += p.GetAlias().IsEmpty() ? p.GetMetaData().GetDescr() : p.GetAlias();
        text += ": ";
        const CString value = p.GetValueText();
        // This space follows the one after the colon, so alias "Temp", value 12.5, 2 decimals and
        // unit "C" give "Temp:  12.50 C" with two spaces. An empty value must be skipped here,
        // since FormatDecimals would read it as 0 and show a measurement that does not exist.
        if (!value.IsEmpty()) text += " " + FormatDecimals(value, p.GetDecimals());
        if (!p.GetMetaData().GetUnit().IsEmpty()) text += " " + p.GetMetaData().GetUnit();
        text += m_strDelimiter;
    };
    ForEachParameter(line);
    return text;
}

// strText is emptied first, so a failed load cannot leave the text of an earlier call in it.
BOOL CModemFormatSiteText::GetDataString(int nGroup, CString& strText) {
    strText.Empty();
    if (!LoadLastRecord(nGroup)) return FALSE;
    strText = BuildText();
    ++m_lOutputCounter;
    return TRUE;
}

// Uses only the site fields already held and loads no record, so it leaves the output counter
// alone.
CString CModemFormatSiteText::GetSiteInfoText() {
    CString text;
    auto line = [&](const char* label, const CString& value) {
        // An empty field drops its label as well; with all five empty the whole text is empty.
        if (value.IsEmpty()) return;
        text += label;
        text += value;
        text += m_strDelimiter;
    };
    line("Owner: ", m_strOwner);
    line("Location: ", m_strLocation);
    line("Geographic Position: ", m_strGeographicPosition);
    line("Vertical Position: ", m_strVerticalPosition);
    line("Reference: ", m_strReference);
    return text;
}
