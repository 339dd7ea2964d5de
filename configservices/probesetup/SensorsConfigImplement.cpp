// The installed-sensors service: construction, Init and the channel-defaults file (see
// SensorsConfigImplement.h). The node builders are in their own files.
#include "configservices/probesetup/SensorsConfigImplement.h"

#include <vector>

#include "common/FileUtils.h"
#include "configservices/probesetup/ChannelNodes.h"
#include "configservices/probesetup/SerialNodes.h"
#include "xmlmodel/XmlSaxHandler.h"

// Brings up the sensor service in one pass driven by Init. The constructor sets the storage
// directories, so they are in place before Init runs the base class's own Init. The hardware
// layout and the channel defaults are then read into local documents, which BuildNodes turns into
// nodes held by the service. Stored values are loaded last, onto the finished nodes.
CSensorsConfigImplement::CSensorsConfigImplement()
    : CConfigServiceBase("Cprobesetup.dll"), m_LayoutClient("Cprobesetup.dll") {
    m_strPrimaryDirectory = "S-Flash";
    m_strBackupDirectory = "S8F\\ConfigBackup\\Sensors";
    m_strSDCardDirectory = "SD Card\\Backups\\S8FBackup\\ConfigBackup\\Sensors";
}

CSensorsConfigImplement::~CSensorsConfigImplement() = default;

LONG CSensorsConfigImplement::Init() {
    static const char* const kMethod = "Init()";
    if (m_bInitialised) {
        m_ErrorLog.LogWarning(kMethod, "Logical", "Allready initialized, re-inti is not allowed");
        return CONFIGSERVICE_REINIT_NOT_ALLOWED;
    }
    // Set before the work starts, so a call that fails further down also uses up the one attempt.
    m_bInitialised = TRUE;
    CXmlLayoutHardware layout;
    CXmlDefaultChannelSettings channelDefaults;
    // Kept until the end instead of acted on at once; the layout errors below return their own
    // codes in its place.
    const LONG result = CConfigServiceBase::Init();

    if (!m_LayoutClient.Create(TRUE, m_ErrorLog.GetHandle())) return CONFIGSERVICE_COM_CREATE_FAILED;
    const LONG layoutResult = m_LayoutClient.GetHardwareLayout(&layout);
    if (layoutResult != 0) return layoutResult;
    // A failure here does not stop Init: without entries the pulse-format builder falls back to
    // its fixed coefficients.
    GetChannelDefaults(&channelDefaults, kChannelDefaultsPath);

    BuildNodes(layout, channelDefaults);
    // Loading goes by node index, so it has to follow BuildNodes, which settles the child count.
    for (LONG i = 0; i < GetChildCount(); ++i) LoadConfiguration(i);
    return result;
}

// The call order sets the node indexes: with 2 serial and 3 pulse-format sensors that all get a
// node, the first analog node has index 5.
void CSensorsConfigImplement::BuildNodes(const CXmlLayoutHardware& layout,
                                         const CXmlDefaultChannelSettings& channelDefaults) {
    GenerateSerialConfig(*this, layout.m_Serial, nullptr);
    GenerateQD40KM73Config(*this, layout.m_QD40KM73, &channelDefaults);
    GenerateAnalogConfig(*this, layout.m_Analog, nullptr);
    GenerateDigitalConfig(*this, layout.m_Digital, nullptr);
}

BOOL CSensorsConfigImplement::GetChannelDefaults(CXmlDefaultChannelSettings* pDocument, const CString& path) {
    static const char* const kMethod = "GetChannelDefaults(CXmlDefaultChannelSettings*, CString)";
    if (pDocument == nullptr) return FALSE;
    CString text;
    if (!ReadTextFile(path, text)) {
        m_ErrorLog.LogDeepError(kMethod, "Parser error", "Failed to read file " + path);
        return FALSE;
    }
    CXmlSaxHandler parser;
    if (!parser.Parse(pDocument, text.GetString(), static_cast<size_t>(text.GetLength()))) {
        // A damaged file may break off inside an entry: nothing of it is used.
        pDocument->Clear();
        m_ErrorLog.LogDeepError(kMethod, "Parser error", "Failed to parse file " + path);
        return FALSE;
    }
    return TRUE;
}

BOOL CSensorsConfigImplement::ReadTextFile(const CString& path, CString& text) {
    std::vector<BYTE> bytes;
    // On a result other than Ok the caller's text is left as it was.
    if (ReadWholeFile(path, kMaxChannelDefaultsBytes, &bytes) != FileReadResult::Ok) return FALSE;
    text = CString(std::string(bytes.begin(), bytes.end()));
    return TRUE;
}
