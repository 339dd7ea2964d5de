/*
 * Shows the device's identity and settings in tabs by decoding raw driver blocks at fixed byte
 * offsets. Create opens the drivers, which has to come before Activate starts a read. ReadBlocks
 * fetches the blocks, on the file worker when there is one, into a copy that the completion then
 * takes over as m_blocks. DeviceInfoRows turns a tab number and the blocks into label and value
 * pairs without touching the panel, and OnFillTab adds these to the list.
 */
#include "gui/screens/DeviceInfoPnl.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

#include "gui/screens/ScreenCallWorkers.h"
#include "gui/shell/Resources.h"

namespace {

// The comma expression registers the template during static initialization; the constant's own
// value carries no information.
const bool g_deviceInfoTemplate = (gui::RegisterTabbedStatusTemplate(gui::IDD_DEVICE_INFO), true);

template <size_t N>
LONG IntAt(const std::array<BYTE, N>& block, size_t offset) {
    // Copied bytewise because the offset need not be aligned for a LONG. A value that would cross
    // the block's end reads as 0.
    LONG value = 0;
    if (offset + sizeof(value) <= N) std::memcpy(&value, block.data() + offset, sizeof(value));
    return value;
}

// A UTF-16 text of `bytes` bytes at the offset, up to its first zero unit, never past its field.
template <size_t N>
CString TextAt(const std::array<BYTE, N>& block, size_t offset, size_t bytes) {
    // A field that does not fit in the block gives an empty text, not a shortened one.
    if (offset + bytes > N) return CString();
    // Sizes are in bytes, units are two bytes: a 64-byte field holds up to 32 units, and all 32
    // are taken when there is no zero unit.
    std::vector<char16_t> units(bytes / 2);
    std::memcpy(units.data(), block.data() + offset, units.size() * 2);
    size_t n = 0;
    while (n < units.size() && units[n] != 0) ++n;
    return CString::FromUtf16(units.data(), n);
}

CString Number(const char* format, LONG value) {
    CString text;
    // The cast makes the variadic argument match %d and %X whatever type LONG is.
    text.Format(format, static_cast<int>(value));
    return text;
}

CString Version(LONG major, LONG minor, LONG build) {
    CString text;
    text.Format("%d.%d.%d", static_cast<int>(major), static_cast<int>(minor), static_cast<int>(build));
    return text;
}

CString YesNo(LONG flag) { return flag != 0 ? "Yes" : "No"; }

template <size_t N>
CString MacAt(const std::array<BYTE, N>& block, size_t offset) {
    // The caller must pass an offset with six bytes left in the block; the offsets used below are
    // 0 and 8.
    CString text;
    text.Format("%02X.%02X.%02X.%02X.%02X.%02X", block[offset], block[offset + 1], block[offset + 2],
                block[offset + 3], block[offset + 4], block[offset + 5]);
    return text;
}

// Shared by the main, extension and pulse boards, whose blocks have the same layout. The fields
// adjoin: text at 64 to 127, the serial number at 128 to 131, then three 64-byte texts from 132,
// 196 and 260, and the date at 324.
void AddBoardRows(std::vector<DeviceInfoRow>& rows, const std::array<BYTE, KIP_SETTINGS_BLOCK_SIZE>& board) {
    rows.emplace_back("Product Number", TextAt(board, 64, 64));
    rows.emplace_back("Serial Number", Number("%d", IntAt(board, 128)));
    rows.emplace_back("Version", TextAt(board, 132, 64));
    rows.emplace_back("Drawing Number", TextAt(board, 196, 64));
    rows.emplace_back("Batch Number", TextAt(board, 260, 64));
    SYSTEMTIME date{};
    // The block holds a raw SYSTEMTIME, copied out whole to avoid an unaligned access. March 5,
    // 2011 shows as 05.03.2011.
    std::memcpy(&date, board.data() + 324, sizeof(date));
    CString text;
    text.Format("%02d.%02d.%04d", date.wDay, date.wMonth, date.wYear);
    rows.emplace_back("Production Date", text);
}

CString DisplayTypeText(BYTE type) {
    switch (type) {
    case 0: return "No display";
    case 1: return "Seiko LCD";
    case 2: return "CMEL OLED";
    // An unlisted type is shown by its number, so the row still tells something.
    default: return Number("%d", type);
    }
}

}  // namespace

// Depends on its arguments alone, so it gives the same rows for the same blocks; an unknown tab
// gives none.
std::vector<DeviceInfoRow> DeviceInfoRows(int tab, const DeviceInfoBlocks& b) {
    std::vector<DeviceInfoRow> rows;
    switch (tab) {
    case kPlatformTab:
        rows.emplace_back("Product Name", TextAt(b.instrument, 0, 64));
        rows.emplace_back("Product Number", TextAt(b.instrument, 64, 64));
        rows.emplace_back("Serial Number", Number("%d", IntAt(b.instrument, 128)));
        rows.emplace_back("Image Name", TextAt(b.image, 0, 64));
        rows.emplace_back("Image Version", Version(IntAt(b.image, 64), IntAt(b.image, 68), IntAt(b.image, 72)));
        rows.emplace_back("Bootloader Version",
                          Version(IntAt(b.bootLoader, 0), IntAt(b.bootLoader, 4), IntAt(b.bootLoader, 8)));
        rows.emplace_back("Xilinx Version", Number("%d", b.logicVersion));
        rows.emplace_back("Display Type", DisplayTypeText(b.displayType));
        break;
    case kLanTab: {
        // The enabled flag sits in the instrument block, not in the LAN block. The installed flags
        // of the extension and pulse boards are there too, at 276 and 280, so these tabs depend on
        // two reads.
        if (IntAt(b.instrument, 284) == 0) {
            rows.emplace_back("Not enabled", "");
            break;
        }
        const BOOL bDhcp = IntAt(b.lan, 36) != 0;
        // Comes from the operating system's interface list, unlike the configured addresses below,
        // which come from the settings block.
        rows.emplace_back("Current IP Address", b.currentIPAddress);
        rows.emplace_back("Auto Config", YesNo(IntAt(b.lan, 32)));
        rows.emplace_back("DHCP Enabled", YesNo(bDhcp));
        // The stored static addresses are listed only with DHCP off, when they are the ones
        // configured for use.
        if (!bDhcp) {
            rows.emplace_back("IP Address", TextAt(b.lan, 40, 32));
            rows.emplace_back("Subnet Mask", TextAt(b.lan, 72, 32));
            rows.emplace_back("Default Gateway", TextAt(b.lan, 104, 32));
        }
        rows.emplace_back("Production MAC", MacAt(b.lan, 0));
        const BOOL bCustom = IntAt(b.lan, 16) != 0;
        rows.emplace_back("Use Custom MAC", YesNo(bCustom));
        // The block holds the production MAC at 0 to 5, the custom one at 8 to 13 and the flag
        // that selects the custom one at 16.
        if (bCustom) rows.emplace_back("Custom MAC", MacAt(b.lan, 8));
        rows.emplace_back("Activity LED Enabled", YesNo(IntAt(b.lan, 20)));
        rows.emplace_back("Status LED Enabled", YesNo(IntAt(b.lan, 24)));
        rows.emplace_back("DMA Enabled", YesNo(IntAt(b.lan, 28)));
        break;
    }
    case kMainBoardTab:
        AddBoardRows(rows, b.mainBoard);
        rows.emplace_back("Layout Version", b.layoutVersion == 255 ? CString("Prototype") : Number("%d", b.layoutVersion));
        break;
    case kExtensionBoardTab:
        if (IntAt(b.instrument, 276) != 0)
            AddBoardRows(rows, b.extensionBoard);
        else
            rows.emplace_back("Not installed", "");
        break;
    case kPulseBoardTab:
        if (IntAt(b.instrument, 280) != 0)
            AddBoardRows(rows, b.pulseBoard);
        else
            rows.emplace_back("Not installed", "");
        break;
    case kMspTab: {
        rows.emplace_back("Device ID", Number("0x%X", IntAt(b.msp, 12)));
        rows.emplace_back("Software Version", Version(IntAt(b.msp, 0), IntAt(b.msp, 4), IntAt(b.msp, 8)));
        CString bsl;
        // Four single bytes in hex, unlike the decimal Version texts: bytes 2 and 10 show as
        // 02.0A.
        bsl.Format("%02X.%02X.%02X.%02X", b.msp[40], b.msp[41], b.msp[42], b.msp[43]);
        rows.emplace_back("BSL Version", bsl);
        rows.emplace_back("Hardware Revision", Number("0x%X", IntAt(b.msp, 16)));
        rows.emplace_back("Firmware Revision", Number("0x%X", IntAt(b.msp, 20)));
        rows.emplace_back("LOT ID", Number("0x%X", IntAt(b.msp, 24)));
        rows.emplace_back("DieX", Number("0x%X", IntAt(b.msp, 28)));
        rows.emplace_back("DieY", Number("0x%X", IntAt(b.msp, 32)));
        rows.emplace_back("Test Results", Number("0x%X", IntAt(b.msp, 36)));
        break;
    }
    default: break;
    }
    return rows;
}

// Returns the first IPv4 address of a non-loopback interface in the order the system lists them,
// or an empty text when there is none or the list cannot be read.
CString CurrentIPv4Address() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return CString();
    CString address;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so this test must come before the
        // family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
            address = text;
            break;
        }
    }
    // The break above also ends here, so the list is released whether or not an address was found.
    freeifaddrs(list);
    return address;
}

CDeviceInfoPnl::CDeviceInfoPnl(QWidget* parent) : CTabbedStatusPnl(Options{"Name", "Value", 150, 0, TRUE, TRUE}, parent) {
    m_errorLog.SetClassName("CDeviceInfoPnl");
    setObjectName("CDeviceInfoPnl");
}

CDeviceInfoPnl::~CDeviceInfoPnl() {
    DestroyWindow();
}

BOOL CDeviceInfoPnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                            QWidget* parentWindow) {
    const BOOL result = CBasePnl::Create(x, y, cx, cy, gui::IDD_DEVICE_INFO, pParent, icon, title, parentWindow);
    // A driver that does not open does not fail Create: the result speaks for the panel only.
    m_MSPDriver.Open();
    m_KernelIOProxy.Open();
    return result;
}

void CDeviceInfoPnl::OnInitPanel() {
    CTabbedStatusPnl::OnInitPanel();
    ShowPicture(gui::IDB_DEVICE_PICTURE);
    // The order must match the tab constants that DeviceInfoRows switches on, because rows are
    // chosen by tab number and not by name.
    for (const char* tab : {"Platform", "LAN", "Main Board", "Extention Board", "QD40KM73", "MSP"})
        m_tabs.InsertItem(-1, tab);
}

BOOL CDeviceInfoPnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CTabbedStatusPnl::Activate(bShow, pParent);
    if (bShow) {
        // Comes before SelectTab so that, without workers, the first tab is already built from
        // fresh blocks. With workers it shows the previous ones until the completion refills the
        // list.
        ReadDeviceInfo();
        SelectTab(0);
    }
    return result;
}

void CDeviceInfoPnl::ReadDeviceInfo() {
    m_titleText.SetText("Device Info");
    m_subtitleText.SetText("Kelpstream Platform");
    // The drivers are read on the file worker (the board's drivers may be slow); the rows show the
    // blocks as they are until the reads come back.
    if (CallWorkers() == nullptr) {
        // Reads on the calling thread, straight into m_blocks; no refill is needed here because
        // Activate selects a tab afterwards.
        ReadBlocks(m_blocks);
        return;
    }
    // The copy starts from the current blocks, so a read that fails keeps the last good values.
    // The shared pointer keeps it alive from the worker to the completion, and the worker never
    // writes m_blocks.
    auto blocks = std::make_shared<DeviceInfoBlocks>(m_blocks);
    const UINT generation = m_callGeneration;
    CallWorkers()->m_files.Post(GetSafeHwnd(), "deviceinfo.read", [this, blocks, generation]() -> CallCompletion {
        ReadBlocks(*blocks);
        return [this, blocks, generation]() {
            // An answer for a visit that has ended is dropped; the next activation reads again.
            if (!m_bActive || generation != m_callGeneration) return;
            m_blocks = *blocks;
            // Asks for the tab now, since the operator may have changed it while the read was
            // running.
            FillList(GetCurrentTab());
        };
    });
}

void CDeviceInfoPnl::ReadBlocks(DeviceInfoBlocks& blocks) {
    // Each read goes into a scratch block first: a failing read leaves the block as it was.
    auto read = [](auto& block, auto&& call) {
        auto scratch = block;
        if (call(scratch.data())) block = scratch;
    };
    read(blocks.msp, [&](void* p) { return m_MSPDriver.GetVersion(p); });
    read(blocks.image, [&](void* p) { return m_KernelIOProxy.GetImageVersion(p); });
    read(blocks.bootLoader, [&](void* p) { return m_KernelIOProxy.GetBootLoaderVersion(p); });
    read(blocks.instrument, [&](void* p) { return m_KernelIOProxy.GetInstrumentSettings(p); });
    read(blocks.mainBoard, [&](void* p) { return m_KernelIOProxy.GetMainBoardModule(p); });
    read(blocks.pulseBoard, [&](void* p) { return m_KernelIOProxy.GetLM7140Module(p); });
    read(blocks.extensionBoard, [&](void* p) { return m_KernelIOProxy.GetExtensionModule(p); });
    BYTE value = 0;
    // value is shared by three reads, so it is stored only after a success; otherwise a failing
    // read could store the previous one's byte.
    if (m_KernelIOProxy.ReadHardwareId(&value)) blocks.layoutVersion = value;
    if (m_KernelIOProxy.GetDisplayType(&value)) blocks.displayType = value;
    if (m_KernelIOProxy.GetXilinxVersion(&value)) blocks.logicVersion = value;
    read(blocks.lan, [&](void* p) { return m_KernelIOProxy.GetLANSettings(p); });
    // Replaced on each read, unlike the blocks: once the address is lost the row turns empty and
    // does not keep the old one.
    blocks.currentIPAddress = CurrentIPv4Address();
}

void CDeviceInfoPnl::OnFillTab(int tab) {
    // Builds the rows anew from m_blocks, so a refill after a finished read picks up the new
    // values.
    for (const DeviceInfoRow& row : DeviceInfoRows(tab, m_blocks)) AddRow(row.first, row.second);
}
