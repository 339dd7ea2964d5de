// The instrument's settings blocks on "KIP1:" mirrored in the layout: the instrument block
// (identity, fitted modules, LAN chip, instrument ID text), one block per module (main board,
// extension board, logger module) and the LAN settings block.
//
// Every block is read whole, changed in its known fields and written whole; every other byte keeps
// what the driver gave, since it belongs to the driver and to other components. Integers and
// booleans are 32-bit little-endian (booleans written as 1 or 0); texts are UTF-16 with a zero
// character, each field bounded by its width: reading stops at the zero or at the field's end,
// writing cuts the text to the field and always ends it with a zero.
#include <cstring>

#include "common/TextConversions.h"
#include "components/layout/LayoutManagerImplement.h"

namespace {

// ---- field positions (byte offset, width in bytes) ----

struct Field {
    size_t offset;
    size_t width;
};

// Instrument settings block (KIP_SETTINGS_BLOCK_SIZE bytes).
constexpr Field kInstProductName{0, 64};
constexpr Field kInstProductNumber{64, 64};
constexpr size_t kInstSerialNumber = 128;
constexpr size_t kInstExtensionFitted = 276;
constexpr size_t kInstLoggerModuleFitted = 280;
constexpr size_t kInstLanChipEnabled = 284;
constexpr Field kInstInstrumentID{304, 64};

// Module block (KIP_SETTINGS_BLOCK_SIZE bytes), one layout for the three modules.
constexpr Field kModProductNumber{64, 64};
constexpr size_t kModSerialNumber = 128;
constexpr Field kModVersion{132, 208};
constexpr Field kModReference{340, 172};

// LAN settings block (KIP_LAN_SETTINGS_SIZE bytes).
constexpr size_t kLanProductionMAC = 0;  // 6 bytes
constexpr size_t kLanCustomMAC = 8;      // 8 bytes: the address on 8 to 13, 14 and 15 zero
constexpr size_t kLanUseCustomMAC = 16;
constexpr size_t kLanActivityLED = 20;
constexpr size_t kLanStatusLED = 24;
constexpr size_t kLanDMA = 28;
constexpr size_t kLanAutoConfig = 32;
constexpr size_t kLanDHCP = 36;
constexpr Field kLanIPAddress{40, 32};
constexpr Field kLanSubnetMask{72, 32};
constexpr Field kLanDefaultGateway{104, 32};
constexpr size_t kLanZeroBroadcast = 136;
constexpr Field kLanDefaultIPAddress{140, 116};

// ---- block access ----

LONG GetLong(const BYTE* block, size_t offset) {
    DWORD value = static_cast<DWORD>(block[offset]) | (static_cast<DWORD>(block[offset + 1]) << 8) |
                  (static_cast<DWORD>(block[offset + 2]) << 16) | (static_cast<DWORD>(block[offset + 3]) << 24);
    return static_cast<LONG>(value);
}

void PutLong(BYTE* block, size_t offset, LONG value) {
    const DWORD bits = static_cast<DWORD>(value);
    for (size_t i = 0; i < 4; ++i) block[offset + i] = static_cast<BYTE>(bits >> (8 * i));
}

BOOL GetBoolean(const BYTE* block, size_t offset) { return GetLong(block, offset) != 0 ? TRUE : FALSE; }
void PutBoolean(BYTE* block, size_t offset, BOOL value) { PutLong(block, offset, value ? 1 : 0); }

// The text of a field: UTF-16 units up to the first zero or the field's end.
CString GetText(const BYTE* block, const Field& field) {
    std::u16string units;
    for (size_t i = 0; i + 1 < field.width; i += 2) {
        const char16_t unit = static_cast<char16_t>(block[field.offset + i] | (block[field.offset + i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    return CString::FromUtf16(units);
}

// Writes the text into the field: at most width / 2 - 1 UTF-16 units (a surrogate pair is never
// split), then the zero; the rest of the field is zero-filled so no tail of an older, longer text
// stays behind it.
void PutText(BYTE* block, const Field& field, const CString& text) {
    std::u16string units = text.ToUtf16();
    // A zero inside the text would end it early for every reader: it ends it here already.
    const size_t zero = units.find(u'\0');
    if (zero != std::u16string::npos) units.resize(zero);
    const size_t room = field.width / 2 - 1;
    if (units.size() > room) {
        units.resize(room);
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
    }
    std::memset(block + field.offset, 0, field.width);
    for (size_t i = 0; i < units.size(); ++i) {
        block[field.offset + 2 * i] = static_cast<BYTE>(units[i] & 0xFF);
        block[field.offset + 2 * i + 1] = static_cast<BYTE>(units[i] >> 8);
    }
}

// The layout's form of a MAC address: "0x" and twelve upper-case hexadecimal digits.
CString MacText(const BYTE* mac) {
    CString text;
    text.Format("0x%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

// A serial number text as the blocks keep it: its leading decimal number (optional sign), 0 when
// there is none, clamped to the 32-bit range.
LONG SerialNumberValue(const CString& text) { return XmlTextToInt(text.GetString()); }

CString SerialNumberText(LONG value) {
    CString text;
    text.Format("%d", static_cast<int>(value));
    return text;
}

// ---- the three modules ----

struct ModuleAccess {
    const char* partDescr;
    BOOL (CKernelIOProxy::*get)(void*);
    BOOL (CKernelIOProxy::*set)(const void*);
    const char* getFailed;
    const char* setFailed;
    // The fitted flag's offset in the instrument block; 0 for the main board, which has none.
    size_t fittedOffset;
    // Only the logger module keeps its reference text.
    BOOL hasReference;
};

const ModuleAccess kModules[] = {
    {"Mainboard", &CKernelIOProxy::GetMainBoardModule, &CKernelIOProxy::SetMainBoardModule,
     "GetMainBoardModule failed", "SetMainBoardModule failed", 0, FALSE},
    {"Extension board", &CKernelIOProxy::GetExtensionModule, &CKernelIOProxy::SetExtensionModule,
     "GetExtensionModule failed", "SetExtensionModule failed", kInstExtensionFitted, FALSE},
    {"QD40KM73 Logger", &CKernelIOProxy::GetLM7140Module, &CKernelIOProxy::SetLM7140Module,
     "GetLM7140Module failed", "SetLM7140Module failed", kInstLoggerModuleFitted, TRUE},
};

const char* const kLoadMethod = "LoadFromFRAM()";
const char* const kSaveMethod = "SaveToFRAM()";

}  // namespace

BOOL CLayoutManagerImplement::LoadFromFRAM() {
    BYTE instrument[KIP_SETTINGS_BLOCK_SIZE] = {};
    BYTE lan[KIP_LAN_SETTINGS_SIZE] = {};
    if (!m_KernelIOProxy.GetInstrumentSettings(instrument)) {
        m_ErrorLog.LogDeepError(kLoadMethod, "Driver", "GetInstrumentSettings failed");
        return FALSE;
    }
    if (!m_KernelIOProxy.GetLANSettings(lan)) {
        m_ErrorLog.LogDeepError(kLoadMethod, "Driver", "GetLANSettings failed");
        return FALSE;
    }

    CXmlLayoutInstrument& inst = m_Layout.m_HardwareLayout.m_Instrument;
    inst.m_ProductName.SetValue(GetText(instrument, kInstProductName));
    inst.m_ProductNumber.SetValue(GetText(instrument, kInstProductNumber));
    inst.m_SerialNumber.SetValue(SerialNumberText(GetLong(instrument, kInstSerialNumber)));

    BOOL result = TRUE;
    for (const ModuleAccess& module : kModules) {
        CXmlLayoutInstrumentPart* part = inst.m_Parts.GetPart(module.partDescr);
        if (part == nullptr) {
            m_ErrorLog.LogDeepError(kLoadMethod, "NULL pointer", "pInstrumentPart is NULL");
            result = FALSE;
            continue;
        }
        part->m_Installed.SetBool(module.fittedOffset == 0 ? TRUE : GetBoolean(instrument, module.fittedOffset));

        BYTE block[KIP_SETTINGS_BLOCK_SIZE] = {};
        if (!(m_KernelIOProxy.*module.get)(block)) {
            // The part keeps the stored layout's values.
            m_ErrorLog.LogDeepError(kLoadMethod, "Driver", module.getFailed);
            result = FALSE;
            continue;
        }
        part->m_ProductNumber.SetValue(GetText(block, kModProductNumber));
        part->m_SerialNumber.SetValue(SerialNumberText(GetLong(block, kModSerialNumber)));
        part->m_Version.SetValue(GetText(block, kModVersion));
        if (module.hasReference) {
            // An empty reference in the block leaves the stored layout's reference.
            CString reference = GetText(block, kModReference);
            if (!reference.IsEmpty()) part->m_Reference.SetValue(reference);
        }
    }

    // PrimaryDNS and SecondaryDNS have no place in the blocks: they stay as the layout holds them.
    CXmlLayoutLANSettings& settings = inst.m_LANSettings;
    settings.m_EnableChip.SetBool(GetBoolean(instrument, kInstLanChipEnabled));
    settings.m_ProductionMAC.SetValue(MacText(lan + kLanProductionMAC));
    settings.m_CustomMAC.SetValue(MacText(lan + kLanCustomMAC));
    settings.m_UseCustomMAC.SetBool(GetBoolean(lan, kLanUseCustomMAC));
    settings.m_EnableActivityLED.SetBool(GetBoolean(lan, kLanActivityLED));
    settings.m_EnableStatusLED.SetBool(GetBoolean(lan, kLanStatusLED));
    settings.m_EnableDMA.SetBool(GetBoolean(lan, kLanDMA));
    settings.m_AutoConfig.SetBool(GetBoolean(lan, kLanAutoConfig));
    settings.m_EnableDHCP.SetBool(GetBoolean(lan, kLanDHCP));
    settings.m_IPAddress.SetValue(GetText(lan, kLanIPAddress));
    settings.m_SubnetMask.SetValue(GetText(lan, kLanSubnetMask));
    settings.m_DefaultGateway.SetValue(GetText(lan, kLanDefaultGateway));
    settings.m_UseZeroBroadcast.SetBool(GetBoolean(lan, kLanZeroBroadcast));
    settings.m_DefaultIPAddress.SetValue(GetText(lan, kLanDefaultIPAddress));
    return result;
}

BOOL CLayoutManagerImplement::SaveToFRAM() {
    BYTE instrument[KIP_SETTINGS_BLOCK_SIZE] = {};
    if (!m_KernelIOProxy.GetInstrumentSettings(instrument)) {
        m_ErrorLog.LogDeepError(kSaveMethod, "Driver", "GetInstrumentSettings failed");
        return FALSE;
    }

    const CXmlLayoutInstrument& inst = m_Layout.m_HardwareLayout.m_Instrument;
    const CString productNumber = inst.m_ProductNumber.GetValue();
    const LONG serialNumber = SerialNumberValue(inst.m_SerialNumber.GetValue());
    PutText(instrument, kInstProductName, inst.m_ProductName.GetValue());
    PutText(instrument, kInstProductNumber, productNumber);
    PutLong(instrument, kInstSerialNumber, serialNumber);
    // The instrument ID text: cut to the field's 31 characters by PutText.
    CString instrumentID;
    instrumentID.Format("KLP-%s-%d", productNumber.GetString(), static_cast<int>(serialNumber));
    PutText(instrument, kInstInstrumentID, instrumentID);

    BOOL result = TRUE;
    for (const ModuleAccess& module : kModules) {
        const CXmlLayoutInstrumentPart* part = inst.m_Parts.GetPart(module.partDescr);
        if (part == nullptr) {
            m_ErrorLog.LogDeepError(kSaveMethod, "NULL pointer", "pInstrumentPart is NULL");
            if (module.fittedOffset != 0) PutBoolean(instrument, module.fittedOffset, FALSE);
            result = FALSE;
            continue;
        }
        if (module.fittedOffset != 0) PutBoolean(instrument, module.fittedOffset, part->m_Installed.GetBool());

        BYTE block[KIP_SETTINGS_BLOCK_SIZE] = {};
        if (!(m_KernelIOProxy.*module.get)(block)) {
            m_ErrorLog.LogDeepError(kSaveMethod, "Driver", module.getFailed);
            result = FALSE;
            continue;
        }
        PutText(block, kModProductNumber, part->m_ProductNumber.GetValue());
        PutLong(block, kModSerialNumber, SerialNumberValue(part->m_SerialNumber.GetValue()));
        PutText(block, kModVersion, part->m_Version.GetValue());
        if (module.hasReference) PutText(block, kModReference, part->m_Reference.GetValue());
        if (!(m_KernelIOProxy.*module.set)(block)) {
            m_ErrorLog.LogDeepError(kSaveMethod, "Driver", module.setFailed);
            result = FALSE;
        }
    }

    const CXmlLayoutLANSettings& settings = inst.m_LANSettings;
    PutBoolean(instrument, kInstLanChipEnabled, settings.m_EnableChip.GetBool());

    BYTE lan[KIP_LAN_SETTINGS_SIZE] = {};
    BYTE customMAC[8] = {};
    if (!m_KernelIOProxy.GetLANSettings(lan)) {
        m_ErrorLog.LogDeepError(kSaveMethod, "Driver", "GetLANSettings failed");
        result = FALSE;
    } else if (!ParseMACAddress(settings.m_CustomMAC.GetValue(), customMAC)) {
        // Nothing of the LAN block is written; the instrument block still is.
        m_ErrorLog.LogDeepError(kSaveMethod, "Driver", "ParseMACAddress failed");
        result = FALSE;
    } else {
        // The production MAC (bytes 0 to 5) belongs to the board and is never written.
        std::memcpy(lan + kLanCustomMAC, customMAC, sizeof(customMAC));
        PutBoolean(lan, kLanUseCustomMAC, settings.m_UseCustomMAC.GetBool());
        PutBoolean(lan, kLanActivityLED, settings.m_EnableActivityLED.GetBool());
        PutBoolean(lan, kLanStatusLED, settings.m_EnableStatusLED.GetBool());
        PutBoolean(lan, kLanDMA, settings.m_EnableDMA.GetBool());
        PutBoolean(lan, kLanAutoConfig, settings.m_AutoConfig.GetBool());
        PutBoolean(lan, kLanDHCP, settings.m_EnableDHCP.GetBool());
        PutText(lan, kLanIPAddress, settings.m_IPAddress.GetValue());
        PutText(lan, kLanSubnetMask, settings.m_SubnetMask.GetValue());
        PutText(lan, kLanDefaultGateway, settings.m_DefaultGateway.GetValue());
        PutBoolean(lan, kLanZeroBroadcast, settings.m_UseZeroBroadcast.GetBool());
        PutText(lan, kLanDefaultIPAddress, settings.m_DefaultIPAddress.GetValue());
        if (!m_KernelIOProxy.SetLANSettings(lan)) {
            m_ErrorLog.LogDeepError(kSaveMethod, "Driver", "SetLANSettings failed");
            result = FALSE;
        }
    }

    if (!m_KernelIOProxy.SetInstrumentSettings(instrument)) {
        m_ErrorLog.LogDeepError(kSaveMethod, "Driver", "SetInstrumentSettings failed");
        result = FALSE;
    }
    return result;
}
