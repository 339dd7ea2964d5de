/*
 * Keeps the remotely set limits and flags as XML elements and moves them to and from the settings
 * file. The setting objects are themselves part of the element tree, so saving hangs the live
 * objects under a temporary root and writes it. Loading fills separate objects and copies their
 * values by name into the live ones. Each limit exists as text for the file and as a cached number
 * for the filters, and StoreLimit is where the two are set together.
 */
#include "components/netservice/OpcSettings.h"

#include "common/ByteBuffer.h"
#include "common/FileUtils.h"
#include "common/XmlEscape.h"
#include "platform/files/files.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

// Indexed by OpcLimit, so the order must follow that enum. The texts are also the element names in
// the file, so a renamed entry would no longer find its value in files already written.
const char* const kLimitNames[OPC_LIMIT_COUNT] = {
    "ErroneousErrorDelay", "MinValue",         "MaxValue",          "LeapValue",
    "LeapTime",            "LowCriticalValue", "HighCriticalValue", "AreaLowCriticalValue",
    "AreaHighCriticalValue", "AveragingTime",  "SensorDepth",       "DistToGround"};

// The largest settings file read (22 quantities take about 20 kB).
constexpr size_t kMaxSettingsFileBytes = 1024 * 1024;

// The sensor settings of a file being read: every "OpcSensorSetting" becomes an owned child.
class COpcSensorSettingsReader : public CXmlElement {
public:
    COpcSensorSettingsReader() : CXmlElement("OpcSensorSettings") {}
    ~COpcSensorSettingsReader() override { DeleteChildren(TRUE); }

    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override {
        // The base class handles the reader's own start tag and everything while a child is open.
        // Only a tag directly inside the reader gets past this line, and it must be an
        // "OpcSensorSetting".
        if (!m_bInside || m_pActiveChild != nullptr) return CXmlElement::OnStartElement(name, attributes);
        if (name != "OpcSensorSetting") return FALSE;
        auto* child = new COpcSensorSetting("");
        if (AddChild(child) < 0) {
            // A child that was not added is not covered by DeleteChildren in the destructor, so it
            // is freed here.
            delete child;
            return FALSE;
        }
        // Later events belong to this child until it closes. Its own start tag is passed on as
        // well, because the tag carries the Name attribute that ParseAttribute stores.
        m_pActiveChild = child;
        return child->OnStartElement(name, attributes);
    }
};

class COpcSettingsReader : public CXmlStructElement {
public:
    COpcSettingsReader() : CXmlStructElement("OpcSettings") {
        AddMember(&m_Station);
        AddMember(&m_Sensors);
    }
    ~COpcSettingsReader() override = default;
    COpcStationSettings m_Station;
    COpcSensorSettingsReader m_Sensors;
};

// A root for one save. It takes the addresses of the live settings, so they must outlive it.
class COpcSettingsWriter : public CXmlStructElement {
public:
    COpcSettingsWriter(COpcStationSettings& station, COpcSensorSettings& sensors) : CXmlStructElement("OpcSettings") {
        AddMember(&station);
        AddMember(&sensors);
    }
};

}  // namespace

namespace netservice {

// Tests the characters only, so "1-2" passes here while "+5" and "1e3" do not; LimitValue decides
// whether the text is a number.
BOOL IsLimitNumeric(const CString& text) {
    CString trimmed(text);
    trimmed.Trim();
    if (trimmed.IsEmpty()) return FALSE;
    for (int i = 0; i < trimmed.GetLength(); ++i) {
        const char c = trimmed[i];
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return FALSE;
    }
    return TRUE;
}

BOOL LimitValue(const CString& text, double* pValue) {
    if (!IsLimitNumeric(text)) return FALSE;
    CString trimmed(text);
    trimmed.Trim();
    char* end = nullptr;
    // The character test above keeps out forms that strtod would accept, such as "1e3", "inf" or
    // "0x10". "-0.5" is read to its end and gives -0.5, while "1-2" stops at the second character
    // and is refused.
    const double value = strtod(trimmed.GetString(), &end);
    if (end == trimmed.GetString() || *end != '\0') return FALSE;  // "1-2", "--", "." and the like
    *pValue = value;
    return TRUE;
}

}  // namespace netservice

// ---------------------------------------------------------------------------------------------

COpcSensorSetting::COpcSensorSetting(const CString& name)
    : CXmlStructElement("OpcSensorSetting"),
      m_strSettingName(name),
      m_SensorBlocked("SensorBlocked", FALSE),
      m_AreaBlocked("AreaBlocked", FALSE) {
    AddMember(&m_SensorBlocked);
    AddMember(&m_AreaBlocked);
    for (const char* limit : kLimitNames) {
        // Each element is allocated on its own, so the address passed to AddMember stays valid
        // when the vector grows.
        m_Limits.push_back(std::make_unique<CXmlElementString>(limit, "NA"));
        AddMember(m_Limits.back().get());
    }
}

COpcSensorSetting::~COpcSensorSetting() = default;

CString COpcSensorSetting::GetAttributes(BOOL) const {
    CString text;
    text.Format("Name=\"%s\"", XmlEscapeAttribute(m_strSettingName).GetString());
    return text;
}

BOOL COpcSensorSetting::ParseAttribute(const CString& name, const CString& value) {
    if (name != "Name") return FALSE;
    m_strSettingName = value;
    return TRUE;
}

BOOL COpcSensorSetting::SetLimits(const CString* texts) {
    BOOL changed = FALSE;
    for (int i = 0; i < OPC_LIMIT_COUNT; ++i) {
        // An empty text or "NA" leaves the limit as it is, so a limit that was set cannot be
        // cleared through this method.
        if (!netservice::IsLimitNumeric(texts[i])) continue;
        CString trimmed(texts[i]);
        trimmed.Trim();
        StoreLimit(i, trimmed);
        changed = TRUE;
    }
    return changed;
}

BOOL COpcSensorSetting::SetLeapLimits(const CString& minValue, const CString& maxValue, const CString& leapValue,
                                      const CString& leapTime) {
    // The eight entries not filled in stay empty, and SetLimits skips them.
    CString texts[OPC_LIMIT_COUNT];
    texts[OPC_MIN_VALUE] = minValue;
    texts[OPC_MAX_VALUE] = maxValue;
    texts[OPC_LEAP_VALUE] = leapValue;
    texts[OPC_LEAP_TIME] = leapTime;
    return SetLimits(texts);
}

CString COpcSensorSetting::GetLimitsText() const {
    CString text;
    for (int i = 0; i < OPC_LIMIT_COUNT; ++i) {
        if (i > 0) text += '\t';
        text += GetLimitText(i);
    }
    return text;
}

CString COpcSensorSetting::GetLimitText(int limit) const {
    if (limit < 0 || limit >= OPC_LIMIT_COUNT) return CString("NA");
    const CString value = m_Limits[limit]->GetValue();
    return value.IsEmpty() ? CString("NA") : value;
}

BOOL COpcSensorSetting::GetLimit(int limit, double* pValue) const {
    // Answers from the cached number without parsing the text, so a limit changed past StoreLimit
    // would not be seen here.
    if (limit < 0 || limit >= OPC_LIMIT_COUNT || !m_bLimitNumeric[limit]) return FALSE;
    *pValue = m_dLimits[limit];
    return TRUE;
}

void COpcSensorSetting::StoreLimit(int limit, const CString& text) {
    m_Limits[limit]->SetValue(text);
    double value = 0;
    m_bLimitNumeric[limit] = netservice::LimitValue(text, &value) != FALSE;
    m_dLimits[limit] = value;
}

// Copies through the texts, not the cached numbers: an object filled by the XML parser has its
// limit texts but never went through StoreLimit. Unlike SetLimits, this also puts "NA" over a
// limit that was set.
void COpcSensorSetting::CopyValuesFrom(const COpcSensorSetting& other) {
    m_SensorBlocked.SetBool(other.m_SensorBlocked.GetBool());
    m_AreaBlocked.SetBool(other.m_AreaBlocked.GetBool());
    for (int i = 0; i < OPC_LIMIT_COUNT; ++i) {
        CString value = other.GetLimitText(i);
        // Only "NA" or a numeric text is ever held.
        StoreLimit(i, netservice::IsLimitNumeric(value) ? value.Trim() : CString("NA"));
    }
}

// ---------------------------------------------------------------------------------------------

COpcStationSettings::COpcStationSettings()
    : CXmlStructElement("OpcStaionSettings"), m_StationID("StationID", 0), m_LastStatus("LastStatus", 0) {
    AddMember(&m_StationID);
    AddMember(&m_LastStatus);
}

COpcStationSettings::~COpcStationSettings() = default;

// ---------------------------------------------------------------------------------------------

COpcSensorSettings::COpcSensorSettings() : CXmlElement("OpcSensorSettings") {}

// Only unlinks the settings, because the mapping objects own them.
COpcSensorSettings::~COpcSensorSettings() { RemoveAllChildren(); }

// The setting goes into the name map, the order list and the element tree, and must stay alive as
// long as it is used through them. The name is the key from this moment, so it should not change
// afterwards. The first setting gets index 0.
int COpcSensorSettings::Add(COpcSensorSetting* pSetting) {
    if (pSetting == nullptr || m_ByName.count(pSetting->GetSettingName()) != 0) return -1;
    m_ByName[pSetting->GetSettingName()] = pSetting;
    m_Order.push_back(pSetting);
    AddChild(pSetting);
    return static_cast<int>(m_Order.size()) - 1;
}

COpcSensorSetting* COpcSensorSettings::Find(const CString& name) const {
    auto it = m_ByName.find(name);
    return it == m_ByName.end() ? nullptr : it->second;
}

COpcSensorSetting* COpcSensorSettings::GetAt(int index) const {
    return index >= 0 && index < GetCount() ? m_Order[index] : nullptr;
}

// ---------------------------------------------------------------------------------------------

namespace netservice {

BOOL SaveOpcSettingsFile(const CString& path, COpcStationSettings& station, COpcSensorSettings& sensors) {
    CByteBuffer buffer(1024);
    COpcSettingsWriter root(station, sensors);
    root.Write(buffer, 0, 0);
    // For "D:\Data\OpcSettings.xml" the folder "D:\Data" is made. A path with no backslash, or
    // with one only at its start, has no folder to make.
    const int slash = path.ReverseFind('\\');
    if (slash > 0 && !CreateDirectoryPath(path.Left(slash))) return FALSE;
    return platform::WriteFileAtomically(path, buffer.GetData(), static_cast<size_t>(buffer.GetLength()));
}

OpcLoadResult LoadOpcSettingsFile(const CString& path, COpcStationSettings& station, COpcSensorSettings& sensors) {
    std::vector<BYTE> bytes;
    // A missing file, an unreadable one and one above the size limit all give CannotOpen.
    if (ReadWholeFile(path, kMaxSettingsFileBytes, &bytes) != FileReadResult::Ok) return OpcLoadResult::CannotOpen;
    COpcSettingsReader root;
    CXmlSaxHandler handler;
    // A file with a document type declaration counts as unparsable, which keeps entity definitions
    // out.
    handler.SetRefuseDocumentType(TRUE);
    if (!handler.Parse(&root, bytes.data(), bytes.size())) return OpcLoadResult::CannotParse;
    station.SetStationID(root.m_Station.GetStationID());
    station.SetLastStatus(root.m_Station.GetLastStatus());
    for (int i = 0; i < root.m_Sensors.GetChildCount(); ++i) {
        auto* read = dynamic_cast<COpcSensorSetting*>(root.m_Sensors.GetChild(i));
        if (read == nullptr) continue;
        // If a name occurs twice in the file, the later entry wins.
        if (COpcSensorSetting* live = sensors.Find(read->GetSettingName())) live->CopyValuesFrom(*read);
    }
    return OpcLoadResult::Ok;
}

}  // namespace netservice
