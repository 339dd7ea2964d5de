// The device info screen: the identity and versions of the logger's hardware and software, read
// from the "KIP1:" and "MSP1:" drivers on the file worker each time the screen is shown, on six tabs: platform,
// LAN, main board, extension board, pulse-format board and the board microcontroller. A read that
// fails leaves its block as it was (zero at first); the screen shows what the blocks hold.
//
// The rows of a tab are worked out from the blocks by DeviceInfoRows (a table per tab); texts are
// UTF-16 fields decoded only within their field.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "gui/screens/TabbedStatusPnl.h"

namespace gui {
constexpr UINT IDD_DEVICE_INFO = 174;
}  // namespace gui

// What the screen reads, each block zero-filled at first.
struct DeviceInfoBlocks {
    std::array<BYTE, 56> msp{};
    std::array<BYTE, KIP_IMAGE_VERSION_SIZE> image{};
    std::array<BYTE, KIP_BOOTLOADER_VERSION_SIZE> bootLoader{};
    std::array<BYTE, KIP_SETTINGS_BLOCK_SIZE> instrument{};
    std::array<BYTE, KIP_SETTINGS_BLOCK_SIZE> mainBoard{};
    std::array<BYTE, KIP_SETTINGS_BLOCK_SIZE> pulseBoard{};
    std::array<BYTE, KIP_SETTINGS_BLOCK_SIZE> extensionBoard{};
    std::array<BYTE, KIP_LAN_SETTINGS_SIZE> lan{};
    BYTE layoutVersion = 255;
    BYTE displayType = 255;
    BYTE logicVersion = 255;
    CString currentIPAddress;
};

enum DeviceInfoTab { kPlatformTab = 0, kLanTab, kMainBoardTab, kExtensionBoardTab, kPulseBoardTab, kMspTab };

using DeviceInfoRow = std::pair<CString, CString>;
std::vector<DeviceInfoRow> DeviceInfoRows(int tab, const DeviceInfoBlocks& blocks);
// The first IPv4 address of the host's interfaces that is not a loopback one, as dotted text;
// empty when there is none. No name lookup.
CString CurrentIPv4Address();

class CDeviceInfoPnl : public CTabbedStatusPnl {
public:
    explicit CDeviceInfoPnl(QWidget* parent = nullptr);
    ~CDeviceInfoPnl() override;

    // The panel, then both drivers on handles of their own.
    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;

    void ReadDeviceInfo();
    const DeviceInfoBlocks& GetBlocks() const { return m_blocks; }

protected:
    void OnInitPanel() override;
    void OnFillTab(int tab) override;

private:
    // The reads of the drivers, on the worker: only it uses the two wrappers once they are open.
    void ReadBlocks(DeviceInfoBlocks& blocks);

    CMSPDriverWrapper m_MSPDriver;
    CKernelIOProxy m_KernelIOProxy;
    DeviceInfoBlocks m_blocks;
};
