// Construction, the one-time initialisation, the layout ID, the getters and queries, and the export
// of the layout manager's working object.
#include "components/layout/LayoutManagerImplement.h"

#include <memory>

#include "common/ComponentStatus.h"
#include "common/SystemTime.h"
#include "common/VarClass.h"
#include "platform/files/files.h"

namespace {

// A modem entry that delivers GPS positions: the GOES transmitters and AIS transponders carry a
// GPS receiver, and every modem that speaks "NMEA GPS Input" (protocol 51) is one.
BOOL IsGpsSourceModem(const CXmlLayoutModem& modem) {
    switch (modem.m_ModemTypeID.GetInt()) {
        case 10:
        case 11:
        case 20:
        case 21:
        case 22:
        case 30:
        case 31:
        case 32:
        case 33:
            return TRUE;
        default:
            return modem.m_DataProtocolID.GetInt() == 51 ? TRUE : FALSE;
    }
}

// Packs one part of the layout into the caller's [out] VARIANT; on failure writes the getter's
// deep-error line and answers -6.
template <class T>
LONG StorePart(CErrorLog& log, T& part, VARIANT* pVariant, const char* methodText, const char* failureText) {
    VariantInit(pVariant);
    if (!StoreVARClass(&part, pVariant)) {
        log.LogDeepError(methodText, "VARClass error", failureText);
        return -6;
    }
    return 0;
}

// An independent copy of a layout element, made through its archive form (which carries every
// field of the element), so that the original is neither shared nor touched.
template <class T>
std::unique_ptr<T> CopyByArchive(T& source) {
    CArchive out;
    source.Serialize(out);
    auto copy = std::make_unique<T>();
    CArchive in(out.GetData(), out.GetLength());
    copy->Serialize(in);
    return copy;
}

}  // namespace

CLayoutManagerImplement::CLayoutManagerImplement()
    : m_ErrorLog("rigmap.dll", "CLayoutManagerImplement"),
      m_strLayoutFileName("SystemLayout.xml"),
      m_bInitialized(FALSE),
      m_strPrimaryFolder("S-Flash"),
      m_strFlashBackupFolder("S8F\\LayoutBackup"),
      m_strCrcFileName("SystemLayout.crc"),
      m_strCardBackupFolder("SD Card\\Backups\\S8FBackup\\LayoutBackup"),
      m_bLayoutFromValidSource(FALSE) {
    m_ErrorLog.Open();
}

CLayoutManagerImplement::~CLayoutManagerImplement() {
    // The error log closes its handle in its own destructor.
    m_KernelIOProxy.Close();
}

// ---------------------------------------------------------------------------------------------
// Initialisation

LONG CLayoutManagerImplement::Init() {
    static const char* const kMethod = "Init()";
    if (m_bInitialized) {
        m_ErrorLog.LogDeepError(kMethod, "Logical", "Allready initialized, re-inti is not allowed");
        return -9;
    }
    m_bInitialized = TRUE;

    LONG result = 0;
    if (!CreatePath(m_strPrimaryFolder, TRUE)) {
        m_ErrorLog.LogError(kMethod, "File", "Failed to create storage directory " + m_strPrimaryFolder);
        return -12;
    }
    if (!CreatePath(m_strFlashBackupFolder, TRUE)) {
        m_ErrorLog.LogError(kMethod, "File", "Failed to create storage backup directory " + m_strFlashBackupFolder);
        return -12;
    }
    // The card copy is a convenience: without the card the layout still lives on the flash.
    CreatePath(m_strCardBackupFolder, FALSE);
    // Writes cut off by a kill or a power cut leave their temporaries beside the files.
    for (const CString& path : {PrimaryLayoutPath(), PrimaryCrcPath(), FlashBackupLayoutPath(), FlashBackupCrcPath(),
                                CardBackupLayoutPath(), CardBackupCrcPath()}) {
        platform::RemoveStaleTemporaryFiles(path);
    }

    if (!m_KernelIOProxy.Open()) {
        m_ErrorLog.LogDeepError(kMethod, "Driver", "Failed creating KernelIOProxy");
        result = -302;
    }
    UpdateLayoutID();
    if (!SetupInstrument()) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "SetupInstrument failed");
        result = -302;
    }
    if (!AddPreDefinedFormats()) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "AddPreDefinedFormats failed");
        result = -302;
    }
    if (!SetupCommunication()) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "SetupCommunication failed");
        result = -302;
    }
    if (!LoadLayout()) {
        m_ErrorLog.LogError(kMethod, "File Error", "Failed to load layout, creating default");
        result = -300;
    }
    // The module settings win over the file; this step logs its own failures.
    LoadFromFRAM();
    if (!SetupPortsAndChannels()) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "SetupPortsAndChannels failed");
        result = -302;
    }
    if (!SaveLayout()) {
        m_ErrorLog.LogDeepError(kMethod, "File operation", "Failed to save layout");
        result = -301;
    }
    SaveToFRAM();
    return result;
}

BOOL CLayoutManagerImplement::CreatePath(const CString& strPath, BOOL bLogFailure) {
    const int lastBackslash = strPath.ReverseFind('\\');
    if (lastBackslash > 0 && lastBackslash != strPath.GetLength() - 1) {
        if (!CreatePath(strPath.Left(lastBackslash), TRUE)) return FALSE;
    }
    if (CreateDirectory(strPath.GetString(), nullptr)) return TRUE;
    // Only an existing folder will do: a file of that name leaves the folder missing.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributes(strPath.GetString());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return TRUE;
    }
    if (bLogFailure) {
        m_ErrorLog.LogDeepError("CreatePath(CString)", "File", "Failed to create storage directory " + strPath);
    }
    return FALSE;
}

BOOL CLayoutManagerImplement::UpdateLayoutID() {
    const CSystemTime now = CSystemTime::GetCurrentTime();
    const CXmlLayoutInstrument& instrument = m_Layout.m_HardwareLayout.m_Instrument;
    CString id;
    id.Format("%s-%s-%s", instrument.m_ProductNumber.GetValue().GetString(),
              instrument.m_SerialNumber.GetValue().GetString(), now.FormatISO8601(FALSE).GetString());
    m_Layout.SetIDAndTime(id, now);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The getters

LONG CLayoutManagerImplement::GetLayoutObject(VARIANT* pvLayoutObject) {
    return StorePart(m_ErrorLog, m_Layout, pvLayoutObject, "GetLayoutObject(VARIANT*)", "Failed to store CXmlLayout");
}

LONG CLayoutManagerImplement::GetHardwareLayout(VARIANT* pvHardwareLayout) {
    return StorePart(m_ErrorLog, m_Layout.m_HardwareLayout, pvHardwareLayout, "GetHardwareLayout(VARIANT*)",
                     "Failed to store CXmlLayoutHardware");
}

LONG CLayoutManagerImplement::GetInstrumentLayout(VARIANT* pvInstrumentLayout) {
    return StorePart(m_ErrorLog, m_Layout.m_HardwareLayout.m_Instrument, pvInstrumentLayout,
                     "GetInstrumentLayout(VARIANT*)", "Failed to store CXmlLayoutInstrument");
}

LONG CLayoutManagerImplement::GetInstrumentPartLayout(const CString& strDescrID, VARIANT* pvInstrumentPartLayout) {
    static const char* const kMethod = "GetInstrumentPartLayout(bstrDescrID, VARIANT*)";
    CXmlLayoutInstrumentPart* part = m_Layout.m_HardwareLayout.m_Instrument.m_Parts.GetPart(strDescrID);
    if (part == nullptr) {
        m_ErrorLog.LogDeepError(kMethod, "NULL", "Part not found");
        return -6;
    }
    return StorePart(m_ErrorLog, *part, pvInstrumentPartLayout, kMethod, "Failed to store CXmlLayoutInstrumentPart");
}

LONG CLayoutManagerImplement::GetLanSettings(VARIANT* pvLanSettings) {
    return StorePart(m_ErrorLog, m_Layout.m_HardwareLayout.m_Instrument.m_LANSettings, pvLanSettings,
                     "GetLanSettings(VARIANT*)", "Failed to store CXmlLayoutLANSettings");
}

LONG CLayoutManagerImplement::GetComPortsLayout(VARIANT* pvComPortsLayout) {
    return StorePart(m_ErrorLog, m_Layout.m_HardwareLayout.m_ComPorts, pvComPortsLayout, "GetComPortsLayout(VARIANT*)",
                     "Failed to store CXmlLayoutComPorts");
}

LONG CLayoutManagerImplement::GetSerialLayout(VARIANT* pvSerialLayout) {
    return StorePart(m_ErrorLog, m_Layout.m_HardwareLayout.m_Serial, pvSerialLayout, "GetSerialLayout(VARIANT*)",
                     "Failed to store CXmlLayoutSerial");
}

LONG CLayoutManagerImplement::GetQD40KM73Layout(VARIANT* pvQD40KM73Layout) {
    return StorePart(m_ErrorLog, m_Layout.m_HardwareLayout.m_QD40KM73, pvQD40KM73Layout, "GetQD40KM73Layout(VARIANT*)",
                     "Failed to store CXmlLayoutQD40KM73");
}

LONG CLayoutManagerImplement::GetAnalogLayout(VARIANT* pvAnalogLayout) {
    return StorePart(m_ErrorLog, m_Layout.m_HardwareLayout.m_Analog, pvAnalogLayout, "GetAnalogLayout(VARIANT*)",
                     "Failed to store CXmlLayoutSensorGroupDef");
}

LONG CLayoutManagerImplement::GetDigitalLayout(VARIANT* pvDigitalLayout) {
    return StorePart(m_ErrorLog, m_Layout.m_HardwareLayout.m_Digital, pvDigitalLayout, "GetDigitalLayout(VARIANT*)",
                     "Failed to store CXmlLayoutSensorGroupDef");
}

LONG CLayoutManagerImplement::GetCommunicationLayout(VARIANT* pvCommunicationLayout) {
    return StorePart(m_ErrorLog, m_Layout.m_HardwareLayout.m_Communication, pvCommunicationLayout,
                     "GetCommunicationLayout(VARIANT*)", "Failed to store CXmlLayoutCommunication");
}

LONG CLayoutManagerImplement::GetComponentStatus(VARIANT* pvComponentStatus) {
    // The layout lives in memory and in its files: nothing about it can go stale at run time.
    CComComponentStatus status("Layout Manager", 1, 0, CSystemTime::GetDefaultTime());
    VariantInit(pvComponentStatus);
    if (!StoreVARClass(&status, pvComponentStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus((VARIANT*)", "VARClass error", "Failed to store status");
        return -6;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The queries

LONG CLayoutManagerImplement::GetInstrumentIdentification(BSTR* pbstrProductNumber, BSTR* pbstrSerialNumber,
                                                          BSTR* pbstrProductName) {
    const CXmlLayoutInstrument& instrument = m_Layout.m_HardwareLayout.m_Instrument;
    if (pbstrProductNumber != nullptr) *pbstrProductNumber = CStringToBSTR(instrument.m_ProductNumber.GetValue());
    if (pbstrSerialNumber != nullptr) *pbstrSerialNumber = CStringToBSTR(instrument.m_SerialNumber.GetValue());
    if (pbstrProductName != nullptr) *pbstrProductName = CStringToBSTR(instrument.m_ProductName.GetValue());
    return 0;
}

LONG CLayoutManagerImplement::GetAvailableComPorts(VARIANT* pvAvailableComPorts) {
    CXmlLayoutHardware& hardware = m_Layout.m_HardwareLayout;
    const CXmlLayoutSerialSensors& sensors = hardware.m_Serial.m_Sensors;
    // The answer is a list of its own: copies of the free ports, so the layout's ports keep their
    // one owner and parent.
    CXmlLayoutComPorts available;
    for (int i = 0; i < hardware.m_ComPorts.GetCount(); ++i) {
        CXmlLayoutComPort* port = hardware.m_ComPorts.GetAt(i);
        if (port == nullptr) continue;
        BOOL used = FALSE;
        for (int s = 0; s < sensors.GetCount() && !used; ++s) {
            const CXmlLayoutSerialSensor* sensor = sensors.GetAt(s);
            if (sensor != nullptr && sensor->m_ComPort.GetInt() == port->GetPortNumber()) used = TRUE;
        }
        if (!used) available.Add(CopyByArchive(*port).release());
    }
    return StorePart(m_ErrorLog, available, pvAvailableComPorts, "GetAvailableComPorts(VARIANT*)",
                     "Failed to store CXmlLayoutComPorts");
}

LONG CLayoutManagerImplement::IsGPSInstalled(VARIANT_BOOL* pvbInstalled) {
    const CXmlLayoutModems& modems = m_Layout.m_HardwareLayout.m_Communication.m_Modems;
    VARIANT_BOOL installed = VARIANT_FALSE;
    for (int i = 0; i < modems.GetCount(); ++i) {
        const CXmlLayoutModem* modem = modems.GetAt(i);
        if (modem != nullptr && IsGpsSourceModem(*modem)) {
            installed = VARIANT_TRUE;
            break;
        }
    }
    *pvbInstalled = installed;
    return 0;
}

LONG CLayoutManagerImplement::GetSelGpsSensor(LONG lSelectedIdx, BSTR* pbstrSensorID, BSTR* pbstrSensorName) {
    const CXmlLayoutModems& modems = m_Layout.m_HardwareLayout.m_Communication.m_Modems;
    // The attached GPS source modems come first in the numbering, then every serial sensor.
    LONG attachedModems = 0;
    for (int i = 0; i < modems.GetCount(); ++i) {
        const CXmlLayoutModem* modem = modems.GetAt(i);
        if (modem != nullptr && IsGpsSourceModem(*modem) && modem->m_ComPort.GetInt() > 0) ++attachedModems;
    }
    const CXmlLayoutSerialSensors& sensors = m_Layout.m_HardwareLayout.m_Serial.m_Sensors;
    for (int i = 0; i < sensors.GetCount(); ++i) {
        if (lSelectedIdx != attachedModems + i) continue;
        const CXmlLayoutSerialSensor* sensor = sensors.GetAt(i);
        if (sensor != nullptr && sensor->m_ComPort.GetInt() > 0) {
            *pbstrSensorID = CStringToBSTR(sensor->GetID());
            *pbstrSensorName = CStringToBSTR(sensor->m_ProductName.GetValue());
        }
        break;
    }
    return 0;
}

LONG CLayoutManagerImplement::ExportLayout(const CString& strFileName) {
    CByteBuffer buffer(1024);
    WriteLayout(buffer);
    // Written whole under a temporary name and renamed, so a reader never sees half a document.
    if (strFileName.IsEmpty() ||
        !platform::WriteFileAtomically(strFileName, buffer.GetData(), static_cast<size_t>(buffer.GetLength()))) {
        m_ErrorLog.LogDeepError("ExportLayout(bstrFilename, long)", "File Error", "Failed to open file");
        return -12;
    }
    return 0;
}
