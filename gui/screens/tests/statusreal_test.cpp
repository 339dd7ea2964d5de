// The status screens against the real components in their host programs: the power status, device
// status, system status lines and storage SD status against the system manager in hostwatchd (the
// board's values set through the simulated board), and the modem status screen against the modem
// manager in dialcored with a plain serial output on a pseudo-terminal, whose peer's bytes move the
// counters shown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clients/ConfigManagerClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/ModemManagerClient.h"
#include "clients/SystemManagerClient.h"
#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "gui/screens/ModemStatusPnl.h"
#include "gui/screens/StoragePnl.h"
#include "gui/screens/SystemStatusPnl.h"
#include "gui/screens/tests/ScreenTestSupport.h"
#include "gui/shell/testsupport/ShellTestSupport.h"
#include "platform/board/simboard.h"
#include "platform/files/files.h"
#include "platform/testsupport/HostTestSupport.h"
#include "platform/testsupport/PseudoTerminalPeer.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "xmlmodel/XmlLayout.h"

namespace statusreal_test {

namespace sb = platform::simboard;
using shelltest::ProcessEventsUntil;

using screentest::RowValue;

// Sets one record (last, minimum, maximum, average) of the board's system-monitor block and its
// sample count.
void SetMonitorRecord(int channel, float last, float minimum, float maximum, float average, DWORD samples) {
    sb::Bytes block = sb::GetValue("MSP1", "system_monitor");
    ASSERT_EQ(block.size(), 152u);
    const float values[4] = {last, minimum, maximum, average};
    std::memcpy(block.data() + channel * 16, values, sizeof values);
    std::memcpy(block.data() + 148, &samples, 4);
    sb::SetValue("MSP1", "system_monitor", block);
}

// The SD card's validity as the system manager reports it, or -1 when the call fails.
LONG SDValid(CSystemManagerClient& system) {
    CSDCardDriveData sd;
    return system.GetSDStatus(&sd) == 0 ? sd.GetValid() : -1;
}

TEST(StatusRealTest, SystemScreensFollowTheRealSystemManager) {
    platform::ScopedDeviceFolder folder("kelp-statusreal");
    // The stand-ins serve what the system manager and the menu ask besides (communication server);
    // the real system manager then takes its own ProgID over.
    ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
        {"\\Windows\\kelptest_guistandins.dll", "\\Windows\\hostwatch.dll"},
        {"\\Windows\\hostwatchd.exe", "\\Windows\\linkhubd.exe", "\\Windows\\cyclerund.exe",
         "\\Windows\\recvaultd.exe"}));
    ASSERT_NO_FATAL_FAILURE(SetMonitorRecord(CPowerMonitorData::InputPowerVoltage, 13.7f, 13.25f, 14.0f, 13.5f, 1));
    sb::SetTemperature(27.5);
    {
        CSystemManagerClient system("statusreal");
        ASSERT_TRUE(system.Create(TRUE, nullptr));
        system.Init();  // runs on its defaults without the layout and configuration managers
        // The first reading of the board's block.
        ASSERT_TRUE(kelptest::WaitUntil([&] {
            CPowerMonitorData data;
            return system.GetPowerMonitorData(&data) == 0 && data.GetSamples() == 1;
        }, 30000));
        CScreenCallWorkers workers;
        workers.Start(nullptr, nullptr, nullptr, nullptr, &system, nullptr, nullptr, nullptr, nullptr);
        {
            shelltest::TestScreen screen;
            CSystemStatusPnl menu;
            CStoragePnl storage;
            for (CBasePnl* panel : {static_cast<CBasePnl*>(&menu), static_cast<CBasePnl*>(&storage)}) {
                panel->SetStrips(&screen.navigation, &screen.status);
                panel->SetClients(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &system, nullptr, nullptr,
                                  nullptr);
                panel->SetCallWorkers(&workers);
            }
            ASSERT_TRUE(menu.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr, "System Status",
                                    &screen.top));
            ASSERT_TRUE(storage.Create(0, 0, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr, "Storage",
                                       &screen.top));

            // The system status lines: the board's input voltage and the machine's memory.
            menu.Activate(TRUE, nullptr);
            ASSERT_TRUE(ProcessEventsUntil([&] {
                const CString power = menu.m_pPowerStatusItem->GetSubText();
                return power.Left(13) == CString("Input Voltage") && power.Right(6) == CString("13.7 V") &&
                       menu.m_pDeviceStatusItem->GetSubText().Left(16) == CString("Available memory");
            }, 30000)) << menu.m_pPowerStatusItem->GetSubText().GetString();
            EXPECT_EQ(menu.m_pDeviceStatusItem->GetSubText().Right(3), CString(" kB"));

            // The power screen: the block's record, then its next reading on a later tick.
            CPowerStatusPnl& power = menu.GetPowerStatus();
            power.Activate(TRUE, &menu);
            ASSERT_TRUE(ProcessEventsUntil([&] {
                return power.GetItem(0)->GetSubText() == CString("Last: 13.7, Min: 13.2, Max: 14.0, Avg: 13.5");
            }, 30000)) << power.GetItem(0)->GetSubText().GetString();
            ASSERT_NO_FATAL_FAILURE(SetMonitorRecord(CPowerMonitorData::MainboardVoltage, 3.125f, 3.0f, 3.5f, 3.25f, 2));
            ASSERT_TRUE(ProcessEventsUntil([&] {
                return power.GetItem(6)->GetSubText() == CString("Last: 3.125, Min: 3.000, Max: 3.500, Avg: 3.250") &&
                       power.GetItem(9)->GetSubText().Left(22) == CString("Number of samples: 2, ");
            }, 30000)) << power.GetItem(6)->GetSubText().GetString();
            power.Activate(FALSE, nullptr);

            // Device status: the machine's RAM through the system manager, the board's temperature.
            MEMORYSTATUS memory{};
            memory.dwLength = sizeof memory;
            GlobalMemoryStatus(&memory);
            CString total;
            total.Format("%d kB", static_cast<int>(memory.dwTotalPhys / 1024));
            CDeviceStatusPnl& device = menu.GetDeviceStatus();
            device.Activate(TRUE, &menu);
            ASSERT_TRUE(ProcessEventsUntil([&] { return RowValue(device.m_list, "Total Physical Memory") == total; }, 30000))
                << RowValue(device.m_list, "Total Physical Memory").GetString();
            EXPECT_EQ(RowValue(device.m_list, "Available Physical Memory").Right(3), CString(" kB"));
            EXPECT_EQ(RowValue(device.m_list, "Internal Temperature"), CString("27.5 DegC"));
            device.Activate(FALSE, nullptr);

            // Storage: the SD card's size from the manager, then "Not Present" once its folder is gone.
            ULARGE_INTEGER available, size, free;
            ASSERT_TRUE(GetDiskFreeSpaceEx("\\SD Card", &available, &size, &free));
            CString sizeText;
            sizeText.Format("%.1f MB", static_cast<double>(size.QuadPart / 1024) / 1024.0);
            storage.Activate(TRUE, nullptr);
            ASSERT_TRUE(ProcessEventsUntil([&] { return storage.m_totalValue.GetText() == sizeText; }, 30000))
                << storage.m_totalValue.GetText().GetString() << " / " << sizeText.GetString();
            ASSERT_TRUE(MoveFile("\\SD Card", "\\SD Card Away"));
            ASSERT_TRUE(kelptest::WaitUntil([&] { return SDValid(system) == 0; }, 30000));
            storage.OnSDStatusChanged(0, 0);
            ASSERT_TRUE(ProcessEventsUntil([&] { return storage.m_totalLabel.GetText() == CString("Not Present"); }, 30000));
            EXPECT_EQ(storage.m_totalValue.GetText(), CString(""));
            // Back: the values again, with no restart.
            ASSERT_TRUE(MoveFile("\\SD Card Away", "\\SD Card"));
            ASSERT_TRUE(kelptest::WaitUntil([&] { return SDValid(system) == 1; }, 30000));
            storage.OnSDStatusChanged(0, 0);
            ASSERT_TRUE(ProcessEventsUntil([&] { return storage.m_totalValue.GetText() == sizeText; }, 30000));

            menu.DestroyWindow();
            storage.DestroyWindow();
        }
        workers.Stop();
    }
    EXPECT_TRUE(kelptest::LeaveHostTest(folder.path()));
}

constexpr unsigned kSerialPort = 1;

CXmlLayoutModem* SerialModem() {
    auto* modem = new CXmlLayoutModem();
    modem->m_ProductName.SetValue("Null Modem");
    modem->m_ProductNumber.SetValue("BX050");
    modem->m_SerialNumber.SetValue("1");
    modem->m_ModemTypeID.SetInt(0);
    modem->m_ComPort.SetInt(kSerialPort);
    modem->m_ComPortModeID.SetInt(0);
    modem->m_DataProtocolID.SetInt(20);
    return modem;
}

TEST(StatusRealTest, ModemScreenFollowsTheRealModemManager) {
    platform::ScopedDeviceFolder folder("kelp-statusreal-modem");
    kelptest::PseudoTerminalPeer line(kSerialPort);
    ASSERT_TRUE(line.ok());
    ASSERT_NO_FATAL_FAILURE(kelptest::EnterHostTest(
        {"\\Windows\\rigmap.dll", "\\Windows\\setupkeeper.dll", "\\Windows\\unitsetup.dll",
         "\\Windows\\probesetup.dll", "\\Windows\\dialcore.dll"},
        {"\\Windows\\rigmapd.exe", "\\Windows\\setupkeeperd.exe", "\\Windows\\dialcored.exe"}));
    {
        // The layout manager's own start sets up the modem types; then one plain serial output.
        CLayoutManagerClient layout("statusreal");
        ASSERT_TRUE(layout.Create(TRUE, nullptr));
        layout.Init();
        CXmlLayout edited;
        ASSERT_EQ(layout.GetLayoutObject(&edited), 0);
        CXmlLayoutModems& modems = edited.m_HardwareLayout.m_Communication.m_Modems;
        modems.RemoveAll();
        modems.Add(SerialModem());
        layout.SetLayoutObject(&edited);
        CConfigManagerClient config("statusreal");
        ASSERT_TRUE(config.Create(TRUE, nullptr));
        config.Init();
        CModemManagerClient manager("statusreal");
        ASSERT_TRUE(manager.Create(TRUE, nullptr));
        manager.Init();  // the recorder, sensor and storage managers are absent here
        CModemStatuses reported;
        ASSERT_EQ(manager.GetModemStatuses(&reported), 0);
        ASSERT_EQ(reported.GetCount(), 1);
        const CString name = reported.GetAt(0)->GetName();

        CScreenCallWorkers workers;
        workers.Start(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &manager, nullptr);
        {
            shelltest::TestScreen screen;
            CModemStatusPnl panel;
            panel.SetStrips(&screen.navigation, &screen.status);
            panel.SetClients(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &manager, nullptr, nullptr);
            panel.SetCallWorkers(&workers);
            ASSERT_TRUE(panel.Create(0, gui::kContentTop, gui::kScreenWidth, gui::kContentHeight, nullptr, nullptr,
                                     "Modem Status", &screen.top));
            panel.Activate(TRUE, nullptr);
            ASSERT_TRUE(ProcessEventsUntil([&] { return panel.m_tabs.GetItemCount() == 2 && panel.m_list.GetItemCount() == 1; }, 30000));
            EXPECT_EQ(panel.m_tabs.GetItemText(1), name);
            EXPECT_EQ(panel.m_list.GetItemText(0, 0), name);
            panel.SelectTab(1);
            ASSERT_TRUE(ProcessEventsUntil([&] { return RowValue(panel.m_list, "Comport Bytes Received") == CString("0"); }, 30000));
            EXPECT_EQ(panel.m_list.GetItemText(0, 0), CString("Status"));
            // The peer's bytes move the manager's counter, and the screen shows it on the next status
            // change. The modem opens its port on its own thread after the manager's start, and an
            // open drops what came before it: the peer says it again until the counter moved.
            const auto received = [&] {
                CModemStatuses now;
                if (manager.GetModemStatuses(&now) != 0 || now.GetCount() != 1 || now.GetAt(0)->GetStatusItemCount() <= 3)
                    return CString();
                return now.GetAt(0)->GetStatusItem(3)->GetValue();
            };
            auto said = std::chrono::steady_clock::now() - std::chrono::seconds(1);
            ASSERT_TRUE(kelptest::WaitUntil([&] {
                const CString counted = received();
                if (!counted.IsEmpty() && counted != CString("0")) return true;
                if (std::chrono::steady_clock::now() - said >= std::chrono::seconds(1)) {
                    said = std::chrono::steady_clock::now();
                    EXPECT_TRUE(line.Send("hello\r\n"));
                }
                return false;
            }, 60000)) << line.Receive(100, 1000);
            // The screen shows the count the manager has when the change is announced (the last
            // line's bytes may still be coming in: then it is announced again).
            CString counted;
            ASSERT_TRUE(kelptest::WaitUntil([&] {
                counted = received();
                panel.OnModemStatusChanged(0, 0);
                return ProcessEventsUntil([&] { return RowValue(panel.m_list, "Comport Bytes Received") == counted; }, 10000);
            }, 60000)) << counted.GetString() << " " << RowValue(panel.m_list, "Comport Bytes Received").GetString();
            EXPECT_EQ(std::atoi(counted.GetString()) % 7, 0) << counted.GetString();
            panel.DestroyWindow();
        }
        workers.Stop();
    }
    EXPECT_TRUE(kelptest::LeaveHostTest(folder.path()));
}

}  // namespace statusreal_test
