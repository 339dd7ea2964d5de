// The platform node: the logger's identity, boards, software image and the settings of its own
// services (watchdog, display, sleep, CAN-bus driver and service, memory, power, temperature, GPS,
// debug logs) and the site information.
#include <cstring>
#include <vector>

#include "common/KernelIOProxy.h"
#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "platform/types/cstring.h"

namespace platformnode {

// Builds the platform node from the instrument layout, the image block of the kernel I/O proxy and
// constant tables of property rows. GeneratePlatformConfig adds the node first and then fills its
// factory, user and deployment categories. The factory categories get explicit IDs counted from
// the child count found at the start, so a part that is absent moves nothing behind it.
// BuildGpsSourceEnum supplies the one enumeration that depends on the connected devices and
// refills the member m_SerialLayout on the way. The two bits here choose between the variants of a
// row that depend on the LAN chip.
enum : unsigned {
    ROW_LAN = 1u << 8,     // the LAN chip is enabled
    ROW_NO_LAN = 1u << 9,
};

constexpr LONG kNodeTypePlatform = 101;
// The position in this list is the offset of the part's category ID. The loop over it runs to a
// literal 3 and the categories behind the parts use first + 3 to first + 6, so a new key means
// changing all of these together.
const char* const kPartKeys[] = {"Mainboard", "Extension board", "QD40KM73 Logger"};

// The number that ends a row is its enable dependency, the position of another row in the same
// table. Both intervals and the margin name 0 and so depend on "Enable Watchdog"; inserting a row
// before it would make these numbers point elsewhere.
const CConfigPropertyRow kWatchdogSettings[] = {
    {"Enable Watchdog", "VT_BOOL", 4, 4, "true"},
    {"Watchdog Awake Interval", "VT_R4", 4, 4, "60", "sec", "", "", "10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120", 0},
    {"Watchdog Sleep Interval", "VT_R4", 4, 4, "3600", "sec", "", "",
     "1 min=60;2 min=120;3 min=180;5 min=300;10 min=600;15 min=900;20 min=1200;30 min=1800;1 hour=3600;2 hours=7200", 0},
    // The entry labelled "3 sec" has the value 30: stored node files and the peers that read the
    // node know the list in this form.
    {"Watchdog Feed Margin", "VT_R4", 4, 4, "60", "sec", "", "",
     "3 sec=30;5 sec=5;10 sec=10;1 min=60;2 min=120;3 min=180;5 min=300;10 min=600;15 min=900;20 min=1200;"
     "30 min=1800;1 hour=3600;2 hours=7200",
     0},
};

// The bound of -30.0 is a minimum only; no maximum is given.
const CConfigPropertyRow kDisplayTemperatureSettings[] = {
    {"Display Disable Temperature", "VT_R4", 4, 4, "-18.0", "DegC", "-30.0"},
};

const CConfigPropertyRow kErrorHandling[] = {
    {"Scan Components for Crash", "VT_BOOL", 4, 4, "true"},
    {"Reset on Component Crash", "VT_BOOL", 4, 4, "true"},
};

// A logger whose LAN chip is enabled does not sleep.
const CConfigPropertyRow kSleepSettings[] = {
    {.descr = "Enable Sleep", .type = "VT_BOOL", .readLevel = 3, .writeLevel = 3, .defaultValue = "true",
     .condition = ROW_NO_LAN},
    {.descr = "Enable Sleep", .type = "VT_BOOL", .readLevel = 3, .writeLevel = -1, .defaultValue = "false",
     .condition = ROW_LAN},
    {"Idle Time before Sleep", "VT_R4", 3, 3, "0", "sec", "", "",
     "0 ms=0;500 ms=0.5;1 sec=1;2 sec=2;3 sec=3;4 sec=4;5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;"
     "3 min=180;5 min=300;10 min=600",
     0},
    {"Time Margin Before Wakeup", "VT_R4", 3, 3, "2", "sec", "", "",
     "1 sec=1;2 sec=2;3 sec=3;4 sec=4;5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;"
     "5 min=300;10 min=600",
     0},
    {"Minimum Sleep Time", "VT_R4", 3, 3, "5", "sec", "", "",
     "5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;5 min=300;10 min=600", 0},
};

// The wait time depends on row 0, the automatic switch-off.
const CConfigPropertyRow kDisplayPowerSettings[] = {
    {"Enable Auto Display Off", "VT_BOOL", 3, 3, "true"},
    {"Display Off Wait Time", "VT_R4", 3, 3, "60", "sec", "", "",
     "5 sec=5;10 sec=10;20 sec=20;30 sec=30;1 min=60;2 min=120;3 min=180;5 min=300;10 min=600;15 min=900;"
     "20 min=1200;30 min=1800",
     0},
};

const CConfigPropertyRow kDisplayUserInterface[] = {
    {"Disable User Interface", "VT_BOOL", 3, 3, "false"},
};

// "Soft Start Time" depends on row 1, "Enable Soft Start", and not on row 0, so the order of the
// first two rows matters.
const CConfigPropertyRow kOxbelDriverSettings[] = {
    {"Default Power On", "VT_BOOL", 3, 3, "true"},
    {"Enable Soft Start", "VT_BOOL", 3, 3, "true"},
    {"Soft Start Time", "VT_I4", 3, 3, "1000", "ms", "", "", "", 1},
    {"Debug Level", "VT_I4", 3, 3, "0"},
};

const CConfigPropertyRow kOxbelServiceSettings[] = {
    {"Config Init Time Delay", "VT_I4", 3, 3, "0", "ms", "0"},
};

const CConfigPropertyRow kSDCardSettings[] = {
    {"Enable Memory Notifications", "VT_BOOL", 3, 3, "true"},
    {"Memory Low Threshold", "VT_I4", 3, 3, "10000", "kB", "", "", "", 0},
};

const CConfigPropertyRow kSystemMemorySettings[] = {
    {"Enable Memory Notifications", "VT_BOOL", 3, 3, "true"},
    {"Memory Low Threshold", "VT_I4", 3, 3, "2000", "kB", "", "", "", 0},
};

// Each threshold is bounded on its outer side only: the low one from 6 V upwards, the high one up
// to 32 V. Both depend on row 0.
const CConfigPropertyRow kPowerSettings[] = {
    {"Enable Power Notifications", "VT_BOOL", 3, 3, "true"},
    {"Low Voltage Threshold", "VT_R4", 3, 3, "11.0", "V", "6", "", "", 0},
    {"High Voltage Threshold", "VT_R4", 3, 3, "30.0", "V", "", "32", "", 0},
};

const CConfigPropertyRow kSystemTemperatureSettings[] = {
    {"Enable Temperature Notifications", "VT_BOOL", 3, 3, "true"},
    {"High Temperature Threshold", "VT_R4", 3, 3, "80.0", "DegC", "", "", "", 0},
};

// Row 0 ("GPS Source") takes its enumeration at run time.
const CConfigPropertyRow kGpsSettings[] = {
    {"GPS Source", "VT_I4", 3, 3, "-1"},
    {"GPS Data Valid Period", "VT_I4", 3, 3, "600", "s"},
    {"Enable GPS Time Sync", "VT_BOOL", 3, 3, "true"},
    {"Time Sync Threshold", "VT_I4", 3, 3, "2", "s", "2", "5"},
    {"Full Time Sync Threshold", "VT_I4", 3, 3, "5", "s", "3", "60"},
};

// The log size has a lower bound of -1, so a negative value passes the range check of this row,
// and an upper bound of 1000000 bytes.
const CConfigPropertyRow kDebugSettings[] = {
    {"Enable SystemManager Log", "VT_BOOL", 3, 3, "false"},
    {"Enable Memory Log", "VT_BOOL", 3, 3, "false"},
    {"Enable QD40KM73 Log", "VT_BOOL", 3, 3, "false"},
    {"Log Files Max Size", "VT_I4", 3, 3, "100000", "Bytes", "-1", "1000000"},
    {"Enable QD40KM73 Demo Mode", "VT_BOOL", 3, 3, "false"},
};

const CConfigPropertyRow kSiteInfo[] = {
    {"Owner", "VT_BSTR", 1, 1, ""},
    {"Location", "VT_BSTR", 1, 1, ""},
    {"Geographic Position", "VT_BSTR", 1, 1, ""},
    {"Vertical Position", "VT_BSTR", 1, 1, ""},
    {"Reference", "VT_BSTR", 1, 1, ""},
};

// A modem is a GPS source when it is on a port and is a GOES transmitter or AIS transponder (they
// deliver positions) or reads NMEA GPS input.
bool IsGpsModem(const CXmlLayoutModem& modem) {
    // A port number of 0 or less means the modem is not connected, which rules it out whatever its
    // type or protocol.
    if (modem.m_ComPort.GetInt() <= 0) return false;
    switch (modem.m_ModemTypeID.GetInt()) {
        case 10: case 11: case 20: case 21: case 22: case 30: case 31: case 32: case 33: return true;
        // Other types count by their protocol alone: type 40 with protocol 51 is a source, type 50
        // with protocol 60 is not.
        default: return modem.m_DataProtocolID.GetInt() == 51;
    }
}

}  // namespace platformnode

// Returns TRUE even when the image version cannot be read or a category is refused; such a failure
// costs only the affected part of the node.
BOOL CConfigServiceImplement::GeneratePlatformConfig() {
    using namespace platformnode;
    const BOOL lan = LanEnabled();
    const CString serialNumber = m_InstrumentLayout.m_SerialNumber.GetValue();
    const CString productNumber = m_InstrumentLayout.m_ProductNumber.GetValue();
    const CString productName = m_InstrumentLayout.m_ProductName.GetValue();
    // Product number first, then serial number: "42" and "7" give the node ID "42-7".
    CString nodeID;
    nodeID.Format("%s-%s", productNumber.GetString(), serialNumber.GetString());
    CXmlNodeConfig* node = CreateNodeConfig(nodeID, productName, productNumber, serialNumber, "KELPSTREAM Platform",
                                            FALSE, kNodeTypePlatform);
    // The node joins the configuration before it has any of its settings. Everything below fills
    // it through the same pointer, so that pointer has to stay valid to the end of the method.
    AddNodeConfig(node);

    CXmlConfigCategory* factory = node->GetConfigCategory(CONFIG_CATEGORY_FACTORY);
    // Taken once, before anything is added here, because all the factory IDs below are offsets
    // from it. With a count of 2 the parts get 2 to 4, "Software" 5 and "Error Handling" 8, even
    // if only the mainboard is installed.
    const LONG first = factory->GetChildCount();
    // The result is ignored on purpose of the numbering: a part that is missing or not installed
    // just leaves its ID unused.
    for (LONG i = 0; i < 3; ++i)
        AddInstrumentPartCategory(factory, first + i, m_InstrumentLayout.m_Parts.FindPart(kPartKeys[i]));

    BYTE block[KIP_IMAGE_VERSION_SIZE] = {};
    // These two texts stay in place when the driver call fails, so the "Software" rows have a
    // value either way.
    CString imageName = "Not Found";
    CString imageVersion = "0;0;0";
    if (m_KernelIOProxy.GetImageVersion(block)) {
        std::u16string name;
        // The name is read as little-endian 16-bit units from the first 64 bytes. It ends at a
        // unit whose two bytes are both zero, or after 32 units if there is none. The bytes 0x41
        // 0x00 give the unit 0x0041, the letter A.
        for (size_t i = 0; i + 1 < 64 && (block[i] | block[i + 1]) != 0; i += 2)
            name.push_back(static_cast<char16_t>(block[i] | (block[i + 1] << 8)));
        imageName = CString(platform::Utf16ToUtf8(name.data(), name.size()));
        LONG version[3];
        // The three version numbers follow the name at byte 64. Copying them avoids reading a LONG
        // through a byte pointer that may not be aligned for it. The block must hold at least 64 +
        // sizeof(version) bytes.
        std::memcpy(version, block + 64, sizeof(version));
        imageVersion.Format("%d;%d;%d", static_cast<int>(version[0]), static_cast<int>(version[1]),
                            static_cast<int>(version[2]));
    } else {
        m_ErrorLog.LogDeepError("GeneratePlatformConfig()", "Driver error", "GetImageVersion failed");
    }
    // The rows point into imageName and imageVersion, so neither string may change or go out of
    // scope before AddPropertyRows has run.
    const CConfigPropertyRow software[] = {
        {"Image Name", "VT_BSTR", 1, -1, imageName.GetString()},
        {"Image Version", "VT_ARRAY|VT_I2", 1, -1, imageVersion.GetString()},
    };
    // "Software" keeps its ID whether the part categories before it exist or not.
    CXmlPropertyCategory* softwareCategory = new CXmlPropertyCategory(first + 3, "Software", FALSE);
    // A negative result means the category was not taken over, so it is still owned here and must
    // be deleted. The pointer is cleared because it is passed on below.
    if (factory->AddChild(softwareCategory) < 0) {
        delete softwareCategory;
        softwareCategory = nullptr;
    }
    AddPropertyRows(softwareCategory, software);
    // The categories after it follow "Software" (IDs first + 4 ...), whatever the parts left free.
    const auto addAfterSoftware = [&](const char* descr, const CConfigPropertyRow* rows, size_t count, LONG id) {
        auto* category = new CXmlPropertyCategory(id, descr, FALSE);
        // Same ownership rule as for "Software", but here a refused category ends the call before
        // any rows are handed over.
        if (factory->AddChild(category) < 0) {
            delete category;
            return;
        }
        AddPropertyRows(category, rows, count);
    };
    addAfterSoftware("Watchdog Settings", kWatchdogSettings, std::size(kWatchdogSettings), first + 4);
    addAfterSoftware("Display Temperature Settings", kDisplayTemperatureSettings,
                     std::size(kDisplayTemperatureSettings), first + 5);
    addAfterSoftware("Error Handling", kErrorHandling, std::size(kErrorHandling), first + 6);

    CXmlConfigCategory* user = node->GetConfigCategory(CONFIG_CATEGORY_USER);
    // Exactly one of the two bits is passed, so one variant of "Enable Sleep" applies: writable
    // with default true without the LAN chip, read-only with default false with it. The other rows
    // depend on ID 0, which is that row in both cases.
    AddCategoryWithRows(user, "Sleep Settings", kSleepSettings, lan ? ROW_LAN : ROW_NO_LAN);
    AddCategoryWithRows(user, "Display Power Settings", kDisplayPowerSettings);
    AddCategoryWithRows(user, "Display User Interface", kDisplayUserInterface);
    AddCategoryWithRows(user, "Oxbel Driver Settings", kOxbelDriverSettings);
    AddCategoryWithRows(user, "Oxbel Service Settings", kOxbelServiceSettings);
    AddCategoryWithRows(user, "SD Card Settings", kSDCardSettings);
    AddCategoryWithRows(user, "System Memory Settings", kSystemMemorySettings);
    AddCategoryWithRows(user, "Power Settings", kPowerSettings);
    AddCategoryWithRows(user, "System Temperature Settings", kSystemTemperatureSettings);
    CString gpsSources;
    BuildGpsSourceEnum(gpsSources);
    // The shared table is constant, so the run-time enumeration goes into a local copy of the
    // rows. That copy points into gpsSources, which has to outlive the call that adds the
    // category.
    CConfigPropertyRow gps[std::size(kGpsSettings)];
    std::copy(std::begin(kGpsSettings), std::end(kGpsSettings), gps);
    gps[0].enumText = gpsSources.GetString();
    AddCategoryWithRows(user, "GPS Settings", gps);
    AddCategoryWithRows(user, "Debug Settings", kDebugSettings);

    AddCategoryWithRows(node->GetConfigCategory(CONFIG_CATEGORY_DEPLOYMENT), "Site Info", kSiteInfo);
    return TRUE;
}

// FALSE is returned only when the layout has no such part. A part that is not installed and a
// category that is refused both give TRUE, so TRUE does not prove that a category was added.
BOOL CConfigServiceImplement::AddInstrumentPartCategory(CXmlConfigCategory* pConfigCategory, LONG id,
                                                        const CXmlLayoutInstrumentPart* pPart) {
    if (pPart == nullptr) return FALSE;
    if (!pPart->m_Installed.GetBool()) return TRUE;
    auto* category = new CXmlPropertyCategory(id, pPart->GetDescr(), FALSE);
    if (pConfigCategory->AddChild(category) < 0) {
        delete category;
        return TRUE;
    }
    // The values are kept in local strings because the rows below hold plain pointers to their
    // text.
    const CString productNumber = pPart->m_ProductNumber.GetValue();
    const CString serialNumber = pPart->m_SerialNumber.GetValue();
    const CString version = pPart->m_Version.GetValue();
    // Serial numbers of the boards run past 32767: a 32-bit integer holds every one.
    const CConfigPropertyRow rows[] = {
        {"Product Number", "VT_BSTR", 1, -1, productNumber.GetString()},
        {"Serial Number", "VT_I4", 1, -1, serialNumber.GetString()},
        {"Version", "VT_BSTR", 1, -1, version.GetString()},
        {"Last Service", "VT_BSTR", 1, 4, ""},
    };
    AddPropertyRows(category, rows);
    return TRUE;
}

// Replaces the text with a list of "name=value" entries separated by semicolons. -1 comes first
// and matches the default of "GPS Source"; modems follow, then serial sensors.
void CConfigServiceImplement::BuildGpsSourceEnum(CString& text) {
    text = "Not Selected=-1";
    // Counts accepted modems only, so their values run 0, 1, 2 without gaps, whatever else is in
    // the modem list.
    LONG k = 0;
    const CXmlLayoutModems& modems = m_CommunicationLayout.m_Modems;
    for (int i = 0; i < modems.GetChildCount(); ++i) {
        const CXmlLayoutModem* modem = modems.GetAt(i);
        if (modem == nullptr || !platformnode::IsGpsModem(*modem)) continue;
        CString entry;
        entry.Format(";%s=%d", modem->m_ProductName.GetValue().GetString(), static_cast<int>(k));
        text += entry;
        ++k;
    }
    // Without a serial layout the list ends with the modems, which is still a usable enumeration.
    if (m_LayoutClient.GetSerialLayout(&m_SerialLayout) != 0) return;
    const CXmlLayoutSerialSensors& sensors = m_SerialLayout.m_Sensors;
    const CXmlLayoutChannels& channels = m_SerialLayout.m_Channels;
    for (int n = 0; n < sensors.GetChildCount(); ++n) {
        const CXmlLayoutSerialSensor* sensor = sensors.GetAt(n);
        if (sensor == nullptr || sensor->m_ComPort.GetInt() <= 0) continue;
        bool longitude = false;
        bool latitude = false;
        // Longitude and latitude arrive on separate channels, so all channels are searched and the
        // two flags gather what belongs to this sensor.
        for (int c = 0; c < channels.GetChildCount(); ++c) {
            const CXmlLayoutChannel* channel = channels.GetAt(c);
            if (channel == nullptr || channel->m_SensorID.GetValue() != sensor->GetID()) continue;
            const CString param = channel->m_ParamName.GetValue();
            longitude = longitude || param == "GPS Longitude";
            latitude = latitude || param == "GPS Latitude";
        }
        const CString format = sensor->m_FormatID.GetValue();
        // A sensor qualifies with both position channels, or by one of the two formats even if it
        // has no such channels.
        if (!(longitude && latitude) && format != "GILL_MAXIMET_500_GPS" && format != "GILL_MAXIMET_200_GPS") continue;
        CString entry;
        // The value is the modem count plus the sensor's position in the whole list, skipped
        // sensors included. With nine GPS modems, sensors at positions 1 and 2 get 10 and 11, and
        // 9 is not used. Whoever decodes the setting must count the same way.
        entry.Format(";%s=%d", sensor->m_ProductName.GetValue().GetString(), static_cast<int>(k + n));
        text += entry;
    }
}
