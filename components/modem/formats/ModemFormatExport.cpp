// The collector set-up export of CModemFormatBase: the format and connection documents of the PC
// collector program for the text and pseudo-binary formats.
#include <set>

#include "common/XmlEscape.h"
#include "components/modem/formats/ModemFormatBase.h"
#include "platform/runtime/com.h"
#include "platform/files/files.h"

namespace {

const char* const kExportMethod = "ExportCollectorSetup(CString, CString, CXmlSensorInformation*, CString)";
// A binary export uses this fixed ID with version code 0 in place of generated ones, because it
// writes no format document of its own that could carry a new ID.
const char* const kBinaryFormatID = "76a74415-24b3-47f6-98eb-0adf7c8a42ce";
const char* const kSchemaDeclarations =
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"";

// One line: tabs, the text, CR LF.
void Line(CString& out, int tabs, const CString& text) {
    // The text is appended unescaped, so callers must pass literal markup or text that has already
    // been escaped.
    out += CString('\t', tabs);
    out += text;
    out += "\r\n";
}

// One element holding escaped text on one line.
void Element(CString& out, int tabs, const char* name, const CString& value) {
    CString text;
    // Only the value is escaped; name is written as given in both tags and must be a valid tag
    // name. The temporary from XmlEscapeText lives until the end of this statement, so the pointer
    // handed to Format stays valid.
    text.Format("<%s>%s</%s>", name, XmlEscapeText(value).GetString(), name);
    Line(out, tabs, text);
}

// The kinds of field of a one-line message and their three texts (already XML text).
struct PartTexts {
    const char* dataPart;
    const char* description;
    const char* shortDescription;
};
// The description and short text show the tab as the two characters backslash and t; no real tab
// character is written here.
constexpr PartTexts kDelimiterPart = {"DataDelimiter", "TAB (\\t)", "\\t"};
// The order must match deviceSwitches in ExportCollectorSetup, because one index runs through both
// arrays. The last entry, Discard, therefore stands for the record number; inserting a row in one
// array alone would label the following fields wrongly.
constexpr PartTexts kDevicePartTexts[] = {
    {"DeviceProductNumber", "Device Product Number", "&lt;ProdNo&gt;"},
    {"DeviceSerialNumber", "Device Serial Number", "&lt;SerialNo&gt;"},
    {"DeviceProductName", "Device Product Name", "&lt;ProdName&gt;"},
    {"DeviceDescription", "Device Description", "&lt;Description&gt;"},
    {"Timestamp", "Timestamp (ISO 8601)", "&lt;Timestamp&gt;"},
    {"Discard", "Discard", "&lt;Discard&gt;"},
};
constexpr PartTexts kDiscardPart = {"Discard", "Discard", "&lt;Discard&gt;"};
constexpr PartTexts kNamePart = {"PointParameterDescription", "Input Channel Description",
                                 "&lt;InputChannelDescription&gt;"};
constexpr PartTexts kValuePart = {"PointParameter", "Input Channel", "&lt;InputChannel&gt;"};

// The three texts are joined in without escaping, which is why the tables above already hold
// character entities for the angle brackets.
void AppendPart(CString& out, const PartTexts& part) {
    Line(out, 2, "<CustomOneLineFormatPart>");
    Line(out, 3, CString("<DataPart>") + part.dataPart + "</DataPart>");
    Line(out, 3, CString("<Description>") + part.description + "</Description>");
    Line(out, 3, CString("<ShortDescription>") + part.shortDescription + "</ShortDescription>");
    Line(out, 2, "</CustomOneLineFormatPart>");
}

// Used both for real sensors and for the fixed entry that represents the system parameters. The
// depth of 5 tabs fits the Sensors element of the connection document.
void AppendSensorEntry(CString& out, const CString& id, const CString& productName, const CString& productNumber,
                       const CString& serialNumber, const CString& description) {
    Line(out, 5, "<Sensor>");
    Element(out, 6, "Id", id);
    Element(out, 6, "ProductName", productName);
    Element(out, 6, "ProductNumber", productNumber);
    Element(out, 6, "SerialNumber", serialNumber);
    Element(out, 6, "Description", description);
    Line(out, 5, "</Sensor>");
}

// The same fixed values go into the Primary and the Derived block of a channel. Taken as
// polynomial coefficients, 0, 1, 0, 0, 0 leave a value x unchanged: 0 + 1 * x.
void AppendCoefficients(CString& out) {
    Line(out, 7, "<Coef0>0</Coef0>");
    Line(out, 7, "<Coef1>1</Coef1>");
    Line(out, 7, "<Coef2>0</Coef2>");
    Line(out, 7, "<Coef3>0</Coef3>");
    Line(out, 7, "<Coef4>0</Coef4>");
}

// For a profile cell the ID and description come from the mapped parameter's own key and label,
// for other parameters from the metadata. Type, unit and range come from the metadata in both
// cases.
void AppendChannelEntry(CString& out, const CMappedParameter& p) {
    const CXmlParameter& meta = p.GetMetaData();
    const bool cell = p.GetMetaDataKind() == CMappedParameter::kProfileCellKind;
    CString id;
    id.Format("%d", static_cast<int>(cell ? p.GetKey() : meta.GetID()));
    Line(out, 5, "<ChannelConfiguration>");
    Line(out, 6, "<Primary>");
    Element(out, 7, "Id", id);
    Element(out, 7, "Description", cell ? p.GetLabel() : meta.GetDescr());
    Element(out, 7, "DataType", meta.GetType());
    Element(out, 7, "Unit", meta.GetUnit());
    Element(out, 7, "RangeMin", meta.GetRangeMin());
    Element(out, 7, "RangeMax", meta.GetRangeMax());
    Line(out, 7, "<Enabled>true</Enabled>");
    AppendCoefficients(out);
    Line(out, 6, "</Primary>");
    // The derived channel is written but disabled, with the same neutral coefficients as the
    // primary one.
    Line(out, 6, "<Derived>");
    Line(out, 7, "<DataType>VT_R8</DataType>");
    Line(out, 7, "<Enabled>false</Enabled>");
    AppendCoefficients(out);
    Line(out, 6, "</Derived>");
    Element(out, 6, "SensorId", p.GetSensorID());
    Line(out, 5, "</ChannelConfiguration>");
}

}  // namespace

CString CModemFormatBase::CreateGuidText() {
    GUID guid{};
    CoCreateGuid(&guid);
    CString text;
    // Gives 36 characters without braces: groups of 8, 4, 4, 4 and 12 upper-case digits and four
    // hyphens. The first two bytes of Data4 form the fourth group, the other six the last one.
    text.Format("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(guid.Data1),
                static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// Works byte by byte and keeps the length of a non-empty name, so "a/b:c" becomes "a_b_c". Names
// that differ only in replaced characters give the same file name, and a later export then
// replaces the earlier files.
CString CModemFormatBase::MakeSafeFileName(const CString& name) {
    std::string out;
    // The byte must be unsigned: as a signed char, the bytes from 0x80 up would be negative, pass
    // the test c < 0x20 and be replaced, which would destroy every non-ASCII letter.
    for (unsigned char c : name.str()) {
        const bool reserved = c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' ||
                              c == '"' || c == '<' || c == '>' || c == '|';
        out += reserved ? '_' : static_cast<char>(c);
    }
    // No "..": every run of two or more dots becomes underscores; a leading dot too, so the name
    // never hides or climbs.
    for (size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '.' && out[i + 1] == '.') out[i] = out[i + 1] = '_';
    if (!out.empty() && out[0] == '.') out[0] = '_';
    // The suffixes start with a space, so an empty name would otherwise give a file name with a
    // leading space.
    if (out.empty()) out = "_";
    return CString(out);
}

// Collects message parts, sensors and channels as XML fragments first, then places them into the
// documents. A text format writes a format and a connection document, a binary format only the
// connection document. Returns FALSE if a write failed.
BOOL CModemFormatBase::ExportCollectorSetup(CString strModemID, CString strConnectionName,
                                            CXmlSensorInformation* pSensorInfo, CString strConnectionPart) {
    const BOOL binary = IsBinaryFormat();
    const CString connectionID = CreateGuidText();
    CString formatID = CreateGuidText();
    CString versionCode = CreateGuidText();
    // The ID and version code link the connection to its format: a text export writes the same
    // pair into both documents, so they must be settled before either is built.
    if (binary) {
        formatID = kBinaryFormatID;
        versionCode = "0";
    }

    // Message parts: the device parts, then per parameter its parts, each after a delimiter part
    // unless nothing precedes it.
    CString parts;
    const int deviceSwitches[] = {INCLUDE_DEVICE_PRODUCT_NUMBER, INCLUDE_DEVICE_SERIAL_NUMBER,
                                  INCLUDE_DEVICE_PRODUCT_NAME,   INCLUDE_DEVICE_DESCRIPTION,
                                  INCLUDE_RECORD_TIME_STAMP,     INCLUDE_RECORD_NUMBER};
    for (size_t i = 0; i < std::size(deviceSwitches); ++i) {
        if (!m_bInclude[deviceSwitches[i]]) continue;
        // With only product number and time stamp switched on, parts holds DeviceProductNumber,
        // DataDelimiter, Timestamp: no delimiter at the start or the end.
        if (!parts.IsEmpty()) AppendPart(parts, kDelimiterPart);
        AppendPart(parts, kDevicePartTexts[i]);
    }
    // The value part is unconditional, the other three depend on their switches. With all of them
    // on, one parameter gives Discard, PointParameterDescription, PointParameter, Discard, with
    // delimiters between; status code and unit are the two discarded fields.
    auto appendParameterParts = [&](void) {
        auto part = [&](const PartTexts& texts) {
            if (!parts.IsEmpty()) AppendPart(parts, kDelimiterPart);
            AppendPart(parts, texts);
        };
        if (m_bInclude[INCLUDE_PARAMETER_STATUS_CODE]) part(kDiscardPart);
        if (m_bInclude[INCLUDE_PARAMETER_NAME]) part(kNamePart);
        part(kValuePart);
        if (m_bInclude[INCLUDE_PARAMETER_UNIT]) part(kDiscardPart);
    };

    CString sensors, channels;
    int channelCount = 0;
    // Several parameters can share a sensor, which must be listed once. An ID is entered only
    // after its sensor was found, so an unknown one is looked up again for each parameter, and its
    // channels are still written.
    std::set<CString> sensorsDone;
    for (const auto& p : m_MappedParameters) {
        if (!p) continue;
        if (sensorsDone.count(p->GetSensorID()) == 0 && pSensorInfo != nullptr) {
            if (CXmlSensorInfo* sensor = pSensorInfo->FindSensorInfo(p->GetSensorID())) {
                sensorsDone.insert(p->GetSensorID());
                AppendSensorEntry(sensors, sensor->GetID(), sensor->GetProdName(), sensor->GetProdNo(),
                                  sensor->GetSerialNo(), sensor->GetDescr());
            }
        }
        AppendChannelEntry(channels, *p);
        ++channelCount;
        // Channels and message parts grow in the same pass, mapped parameters before system
        // parameters, so the n-th PointParameter part belongs to the n-th channel. Reordering one
        // without the other would break that pairing.
        appendParameterParts();
    }
    // All system parameters share one sensor entry, written at the first non-null parameter;
    // without any, the entry is left out.
    bool systemSensorDone = false;
    for (const auto& p : m_SystemParameters) {
        if (!p) continue;
        if (!systemSensorDone) {
            AppendSensorEntry(sensors, kSystemParametersSensorID, "System Parameters", "SYSDATA", "0",
                              "System Parameters");
            systemSensorDone = true;
        }
        AppendChannelEntry(channels, *p);
        ++channelCount;
        appendParameterParts();
    }

    // Only the file names use the cleaned name; the documents keep the connection name as given,
    // escaped by Element.
    const CString safeName = MakeSafeFileName(strConnectionName);
    BOOL result = TRUE;
    // A failed write is logged and remembered but does not stop the export: if the format document
    // fails, the connection document is still written and the result stays FALSE.
    auto writeFile = [&](const CString& suffix, const CString& text) {
        const CString path = CString("SD CARD\\") + safeName + suffix;
        if (!platform::WriteFileAtomically(path, text.GetString(), static_cast<size_t>(text.GetLength()))) {
            m_ErrorLog.LogError(kExportMethod, "Error", CString("Failed to write ") + path);
            result = FALSE;
        }
    };

    if (!binary) {
        CString doc;
        Line(doc, 0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
        Line(doc, 0, CString("<CustomOneLineFormat ") + kSchemaDeclarations + ">");
        Line(doc, 1, "<DelimiterMethod>String</DelimiterMethod>");
        Line(doc, 1, "<MessageTimeout>5000</MessageTimeout>");
        Element(doc, 1, "Id", formatID);
        Element(doc, 1, "VersionCode", versionCode);
        Element(doc, 1, "Description", strConnectionName);
        Line(doc, 1, "<MatchMode>StartAndEnd</MatchMode>");
        Line(doc, 1, "<MessageParts>");
        doc += parts;
        Line(doc, 1, "</MessageParts>");
        // Appended directly instead of through Line, so the file ends at the root tag without a
        // final CR LF.
        doc += "</CustomOneLineFormat>";
        writeFile(" Seadesk Format.xml", doc);
    }

    CString doc;
    Line(doc, 0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    Line(doc, 0, CString("<ArrayOfCConnectionSettings  ") + kSchemaDeclarations + ">");
    Line(doc, 1, "<CConnectionSettings>");
    Element(doc, 2, "ConnectionId", connectionID);
    Element(doc, 2, "ConnectionName", strConnectionName);
    // Inserted as finished XML without escaping or indenting: the caller must supply well-formed
    // elements and end them with a line break.
    doc += strConnectionPart;
    Line(doc, 2, "<InputFormat>CustomDataFormat</InputFormat>");
    Element(doc, 2, "CustomDataFormatId", formatID);
    Line(doc, 2, "<CustomDataFormatConfigurations>");
    Line(doc, 3, "<DataFormatConfiguration>");
    Element(doc, 4, "DataFormatId", formatID);
    Element(doc, 4, "DataFormatVersionCode", versionCode);
    Element(doc, 4, "DeviceProductNumber", m_strDeviceProductNumber);
    Element(doc, 4, "DeviceProductName", m_strDeviceProductName);
    Element(doc, 4, "DeviceSerialNumber", m_strDeviceSerialNumber);
    Element(doc, 4, "DeviceDescription", m_strDeviceDescription);
    Line(doc, 4, "<MultiSensorDevice>true</MultiSensorDevice>");
    CString count;
    // Counts the entries actually written, so null parameters are left out: 3 mapped and 1 system
    // parameter give 4.
    count.Format("%d", channelCount);
    Element(doc, 4, "NumberOfActiveChannels", count);
    Line(doc, 4, "<PolledModeEnabled>false</PolledModeEnabled>");
    Line(doc, 4, "<PollCommand>NA</PollCommand>");
    Line(doc, 4, "<PollInterval>10000</PollInterval>");
    Line(doc, 4, "<AllowedNoise />");
    Line(doc, 4, binary ? "<IsBinary>true</IsBinary>" : "<IsBinary>false</IsBinary>");
    Line(doc, 4, "<Sensors>");
    doc += sensors;
    Line(doc, 4, "</Sensors>");
    Line(doc, 4, "<Channels>");
    doc += channels;
    Line(doc, 4, "</Channels>");
    Line(doc, 3, "</DataFormatConfiguration>");
    Line(doc, 2, "</CustomDataFormatConfigurations>");
    Line(doc, 1, "</CConnectionSettings>");
    doc += "</ArrayOfCConnectionSettings>";
    writeFile(" Seadesk Connection.xml", doc);
    // The document is kept even when writing it failed, so this member says nothing about what is
    // on the card.
    m_strLastConnection = doc;
    return result;
}
