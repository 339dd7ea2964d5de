// The diagnostics menu on a real temporary device folder: its entries in order, the factory entries
// only after the right access code (wrong codes, many in a row, the code from the device setting,
// never shown or logged), the display switched off only when it is on, and every entry's program
// started by its path with its argument (a missing one shown as not implemented).
#include <gtest/gtest.h>

#include <QImage>
#include <QListWidget>
#include <QTest>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/AccessCodes.h"
#include "gui/shell/testsupport/ServiceProgramTestSupport.h"
#include "platform/board/display.h"
#include "platform/board/simboard.h"
#include "platform/device/settings.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/healthcheck/HealthCheckDlg.h"

namespace healthcheck_test {

using serviceprogramtest::RunModal;
using serviceprogramtest::ShownMessage;

// The table rows whose factory flag is false, in table order. There are nine, at rows 0 to 8, and
// the tests below use some of these positions directly, such as row 5 for "Display Off". A row
// added to the table belongs here too unless it is a factory row.
const std::vector<std::string> kUserMenu = {
    "User Maintenance", "Sensor Monitor", "Calculator", "Import/Export Configuration", "Instrument Identification",
    "Display Off", "Command Promt", "Option Modules", "Error Logs"};
// Factory entries are mixed in at rows 3, 4, 6 and 7 rather than appended, so later entries move
// when they appear: "Display Off" goes from row 5 to row 9.
const std::vector<std::string> kFullMenu = {
    "User Maintenance", "Sensor Monitor", "Calculator", "Factory Maintenance", "Sleep",
    "Import/Export Configuration", "Device", "RTC_Cal", "Instrument Identification", "Display Off",
    "Command Promt", "Option Modules", "Error Logs"};

std::vector<std::string> Labels(const QListWidget& list) {
    std::vector<std::string> labels;
    for (int i = 0; i < list.count(); ++i) labels.push_back(list.item(i)->text().toStdString());
    return labels;
}

// Clicks the middle of a row as a user would. A failed assertion here returns from Tap only, and
// the calling test goes on.
void Tap(QListWidget& list, int row) {
    QListWidgetItem* item = list.item(row);
    ASSERT_NE(item, nullptr);
    // A row outside the visible part has no place in the viewport to click, so it is scrolled in
    // and pending events are handled before its rectangle is read.
    list.scrollToItem(item);
    QCoreApplication::processEvents();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(item).center());
}

int Row(const QListWidget& list, const char* label) {
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->text() == label) return i;
    // Passed on to Tap, -1 gives a null item, so a misspelt label fails there instead of clicking
    // another row.
    return -1;
}

// Types the codes into the access dialogs as they come (Escape for a null code) and answers every
// message box, noting what it said and what the password field showed.
class AccessAnswerer {
public:
    // The callback runs for each modal window the answerer reports and tells the access dialog
    // from a message box by its type. One code is used up per access dialog, in list order, also
    // when that dialog is cancelled.
    AccessAnswerer(const QWidget* main, std::vector<const char*> codes)
        : m_codes(std::move(codes)), m_answerer(main, [this](QWidget* modal) {
              if (auto* access = dynamic_cast<CAccessCodeDlg*>(modal)) {
                  // Once the codes run out, further access dialogs are treated like a null code
                  // and cancelled, so an unexpected one cannot keep the test waiting.
                  const char* code = m_next < m_codes.size() ? m_codes[m_next] : nullptr;
                  ++m_next;
                  EXPECT_EQ(access->m_text.text(), "Access requires Password");
                  EXPECT_TRUE(access->m_code.text().isEmpty()) << "the field starts empty";
                  if (code == nullptr) {
                      QTest::keyClick(&access->m_code, Qt::Key_Escape);
                      return;
                  }
                  QTest::keyClicks(&access->m_code, code);
                  // Read before the click on OK, because OK empties the field. displayText gives
                  // what the field shows on the screen, while text would give the typed
                  // characters.
                  m_displayed.push_back(access->m_code.displayText().toStdString());
                  QTest::mouseClick(&access->m_ok, Qt::LeftButton);
              } else if (auto* box = dynamic_cast<CConfirmationDlg*>(modal)) {
                  // The texts are copied before Return is sent, as the key ends the box.
                  m_shown.push_back({box->m_title.GetText(), box->m_message.GetText()});
                  QTest::keyClick(box, Qt::Key_Return);
              }
          }) {}
    const std::vector<ShownMessage>& Shown() const { return m_shown; }
    const std::vector<std::string>& Displayed() const { return m_displayed; }

private:
    std::vector<const char*> m_codes;
    size_t m_next = 0;
    std::vector<ShownMessage> m_shown;
    std::vector<std::string> m_displayed;
    // Declared last on purpose: members are built in this order and destroyed in reverse, so the
    // codes and lists that the callback uses exist for as long as the answerer does.
    serviceprogramtest::ModalAnswerer m_answerer;
};

class HealthCheck : public ::testing::Test {
protected:
    // A new fixture object is made for each test, so settings and programs put in the folder by
    // one test do not reach the next.
    platform::ScopedDeviceFolder device{"kelp-healthcheck"};
};

TEST_F(HealthCheck, UserMenuInOrderAndTheScreenByPixelsAndTexts) {
    CHealthCheckDlg dialog;
    // The checks run while the dialog is open. An ASSERT inside the lambda leaves only the lambda,
    // not the test function.
    RunModal(dialog, healthcheck::IDD_HEALTHCHECK, [&] {
        EXPECT_EQ(Labels(dialog.m_list), kUserMenu);
        EXPECT_FALSE(dialog.ShowsFactoryEntries());
        EXPECT_EQ(dialog.windowTitle(), "Administrative Tools");
        EXPECT_EQ(dialog.size(), QSize(320, 240));
        EXPECT_EQ(dialog.m_access.text(), "KELP Authorized Access");
        EXPECT_TRUE(dialog.m_access.isEnabled());
        EXPECT_EQ(dialog.m_description.text(),
                  "This menu holds special applications that are used for instrument diagnostics, testing and "
                  "hardware setup.");
        // The whole description fits its place.
        const QRect needed = dialog.m_description.fontMetrics().boundingRect(
            QRect(0, 0, dialog.m_description.width(), 1000), Qt::TextWordWrap, dialog.m_description.text());
        EXPECT_LE(needed.height(), dialog.m_description.height());
        // Every label, of the full menu too, fits its grid cell in two lines under the icon.
        const QFontMetrics labels(dialog.m_list.font());
        const QSize cell = dialog.m_list.gridSize();
        for (const std::string& label : kFullMenu) {
            // The height of 1000 only leaves room to wrap, so the result is the height the label
            // really needs at this width.
            const QRect wrapped = labels.boundingRect(QRect(0, 0, cell.width() - 6, 1000), Qt::TextWordWrap,
                                                      QString::fromStdString(label));
            EXPECT_LE(wrapped.width(), cell.width() - 6) << label;
            // A third line would bring the height to at least three font heights, while two lines
            // stay below that.
            EXPECT_LT(wrapped.height(), 3 * labels.height()) << label;  // two lines at most
            // Icon height, a gap of 4 and the text together: a label of 28 pixels, for example,
            // needs a cell at least 64 high.
            EXPECT_LE(32 + 4 + wrapped.height(), cell.height()) << label;
        }
        // Each entry's label and picture: the entries of the table, and icons that differ.
        const CToolEntry* monitor = dialog.GetEntry(1);
        ASSERT_NE(monitor, nullptr);
        EXPECT_EQ(monitor->program, "\\Windows\\probeview.exe");
        EXPECT_FALSE(monitor->internal);
        const CToolEntry* display = dialog.GetEntry(5);
        ASSERT_NE(display, nullptr);
        EXPECT_TRUE(display->internal);
        EXPECT_EQ(display->command, "DisplayOff");
        EXPECT_EQ(dialog.GetEntry(0)->argument, "User");
        // The user menu ends at row 8, so row 9 is the first one past the end and must give NULL.
        EXPECT_EQ(dialog.GetEntry(9), nullptr);
        const QImage picture = shelltest::Snapshot(dialog);
        picture.save(QString::fromStdString(device.path() + "/healthcheck.png"));
        EXPECT_EQ(picture.size(), QSize(320, 240));
        // The side picture fills the left edge; the first entry's icon is drawn in its row.
        EXPECT_NE(picture.pixel(10, 120) & 0xFFFFFFu, picture.pixel(200, 120) & 0xFFFFFFu);
        const QRect first = dialog.m_list.visualItemRect(dialog.m_list.item(0));
        const QPoint at = dialog.m_list.viewport()->mapTo(&dialog, first.topLeft());
        const QImage icon = dialog.m_list.item(0)->icon().pixmap(32, 32).toImage();
        // One pixel of the icon serves as the colour to look for. The mask drops the alpha byte,
        // which may differ between the icon and the dialog's picture.
        const QRgb iconMiddle = icon.pixel(16, 8) & 0xFFFFFFu;
        bool found = false;
        // Looks through the row's rectangle and stops at the first match, so the test does not
        // depend on where in the cell the icon is drawn.
        for (int y = 0; y < first.height() && !found; ++y)
            for (int x = 0; x < first.width() && !found; ++x)
                found = (picture.pixel(at + QPoint(x, y)) & 0xFFFFFFu) == iconMiddle;
        EXPECT_TRUE(found) << "the first entry's icon is on the screen";
        EXPECT_NE(dialog.m_list.item(0)->icon().pixmap(32, 32).toImage(),
                  dialog.m_list.item(1)->icon().pixmap(32, 32).toImage());
    });
}

// The wrong codes are near misses: other case, empty, too short, too long, a space before or
// after, one letter changed. Twenty repeats then show that many failures in a row neither lock the
// button nor open the menu.
TEST_F(HealthCheck, FactoryEntriesOnlyAfterTheRightCodeNeverShownOrLogged) {
    CHealthCheckDlg dialog;
    // Wrong codes, many in a row, a cancel, then the right one.
    std::vector<const char*> codes = {"PIFO", "", "pif", "pifoo", " pifo", "pifo ", "xifo", "pifx"};
    for (int i = 0; i < 20; ++i) codes.push_back("zzzz");
    // Taken before the last two entries are added: 8 + 20 = 28 wrong codes, then the cancel at
    // index 28 and the right code at index 29.
    const size_t wrong = codes.size();
    codes.push_back(nullptr);
    codes.push_back("pifo");
    AccessAnswerer answers(&dialog, codes);
    RunModal(dialog, healthcheck::IDD_HEALTHCHECK, [&] {
        for (size_t i = 0; i < wrong; ++i) {
            QTest::mouseClick(&dialog.m_access, Qt::LeftButton);
            // The access dialog and its message box are both finished when mouseClick returns, so
            // the count can be checked at once. It has to be an ASSERT because the next line
            // indexes the list with i.
            ASSERT_EQ(answers.Shown().size(), i + 1) << codes[i];
            EXPECT_EQ(answers.Shown()[i].message, "Invalid Password");
            EXPECT_EQ(Labels(dialog.m_list), kUserMenu) << codes[i];
            EXPECT_TRUE(dialog.m_access.isEnabled());
        }
        QTest::mouseClick(&dialog.m_access, Qt::LeftButton);  // cancelled
        // A cancel is not a wrong code: no message is added and the count stays at 28.
        EXPECT_EQ(answers.Shown().size(), wrong);
        EXPECT_EQ(Labels(dialog.m_list), kUserMenu);
        QTest::mouseClick(&dialog.m_access, Qt::LeftButton);  // the right code
        EXPECT_EQ(answers.Shown().size(), wrong);
        EXPECT_EQ(Labels(dialog.m_list), kFullMenu);
        EXPECT_TRUE(dialog.ShowsFactoryEntries());
        EXPECT_FALSE(dialog.m_access.isEnabled());
        // Row 3 tells the two menus apart: here it is "Factory Maintenance", while in the user
        // menu it is "Import/Export Configuration", which has no argument.
        EXPECT_EQ(dialog.GetEntry(3)->argument, "Factory");
    });
    // The field never showed what was typed, and no log line holds a typed code.
    for (const std::string& shown : answers.Displayed()) EXPECT_EQ(shown.find_first_of("pifoxz"), std::string::npos);
    for (const kelptest::LogLine& line : kelptest::LogLines()) {
        EXPECT_EQ(line.text.find("pifo"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find("zzzz"), std::string::npos) << line.text;
    }
}

// Asks the code check directly, without a dialog. Once a setting is present it replaces the
// default code, which is then refused.
TEST_F(HealthCheck, TheAccessCodeComesFromTheDeviceSetting) {
    struct Case {
        const char* setting;  // nullptr: not set
        const char* typed;
        bool opens;
    };
    const Case cases[] = {
        {nullptr, "pifo", true},  {nullptr, "Pifo", false}, {nullptr, "", false}, {"kelp", "pifo", false},
        {"kelp", "kelp", true},   {"kelp", "kel", false},   {"kelp", "kelpx", false},
    };
    for (const Case& c : cases) {
        // Writing an empty value through SetDeviceSetting counts as not set, so the default code
        // applies again in these rows.
        if (c.setting == nullptr)
            platform::SetDeviceSetting(kDiagnosticsCodeSetting, "");
        else
            platform::SetDeviceSetting(kDiagnosticsCodeSetting, c.setting);
        EXPECT_EQ(IsDiagnosticsAccessCode(c.typed) != FALSE, c.opens)
            << (c.setting ? c.setting : "(default)") << " / " << c.typed;
    }
    // A setting line with an empty value makes the empty text the code.
    std::ofstream(platform::DeviceSettingsFile(), std::ios::app) << kDiagnosticsCodeSetting << "=\n";
    // Here the empty value is a code of its own and not a return to the default, so the default
    // code is refused on the next line.
    EXPECT_TRUE(IsDiagnosticsAccessCode(""));
    EXPECT_FALSE(IsDiagnosticsAccessCode("pifo"));
}

TEST_F(HealthCheck, DisplayOffSwitchesOnlyADisplayThatIsOnAndShowsFailures) {
    namespace sim = platform::simboard;
    CHealthCheckDlg dialog;
    AccessAnswerer answers(&dialog, {});
    RunModal(dialog, healthcheck::IDD_HEALTHCHECK, [&] {
        const int displayOff = Row(dialog.m_list, "Display Off");
        ASSERT_GE(displayOff, 0);
        // The first tap proves something only if the display starts out on.
        ASSERT_EQ(platform::DisplayPowerState(), static_cast<ULONG>(VideoPowerOn));
        Tap(dialog.m_list, displayOff);
        EXPECT_EQ(platform::DisplayPowerState(), static_cast<ULONG>(VideoPowerOff));
        EXPECT_TRUE(answers.Shown().empty());
        // Already off: nothing changes, nothing is shown; no set escape is sent.
        sim::ClearRecordedCalls("KIP1");
        Tap(dialog.m_list, displayOff);
        EXPECT_EQ(platform::DisplayPowerState(), static_cast<ULONG>(VideoPowerOff));
        EXPECT_TRUE(answers.Shown().empty());
        // The record was cleared after the first tap, which did send a set escape, so what is
        // looked at here comes from the second tap alone.
        for (const auto& call : sim::RecordedCalls("KIP1")) EXPECT_NE(call.code, static_cast<DWORD>(SETPOWERMANAGEMENT));

        // On again, with each escape failing in turn.
        struct Fault {
            DWORD code;
            const char* message;
        };
        const Fault faults[] = {{GETPOWERMANAGEMENT, "GETPOWERMANAGEMENT failed!"},
                                {SETPOWERMANAGEMENT, "SETPOWERMANAGEMENT failed!"}};
        // Each round switches the display on first, since the command sends no set escape to a
        // display that is off and the second fault would never be met.
        for (const Fault& f : faults) {
            // 12 is the structure's length in bytes, and the same number is passed to ExtEscape as
            // the input size.
            VIDEO_POWER_MANAGEMENT on = {12, 1, VideoPowerOn};
            ASSERT_GT(ExtEscape(GetDC(nullptr), SETPOWERMANAGEMENT, 12, reinterpret_cast<LPCSTR>(&on), 0, nullptr), 0);
            // Set after the test's own switch-on, which uses the set escape too and would
            // otherwise fail in the second round.
            sim::FailCall("KIP1", f.code);
            Tap(dialog.m_list, displayOff);
            // Cleared before the checks, so a failed ASSERT cannot leave the fault in place.
            sim::ClearFaults("KIP1");
            ASSERT_FALSE(answers.Shown().empty());
            // The list of messages grows over the rounds, so the newest one belongs to this fault.
            EXPECT_EQ(answers.Shown().back().caption, "Display Off");
            EXPECT_EQ(answers.Shown().back().message, f.message);
            // Either failure leaves the display on: without a known state no switch is tried, and
            // a failed switch changes nothing.
            EXPECT_EQ(platform::DisplayPowerState(), static_cast<ULONG>(VideoPowerOn));
        }
    });
}

TEST_F(HealthCheck, EveryEntryStartsItsProgramByPathAndAMissingOneIsNotImplemented) {
    struct Start {
        const char* label;
        const char* program;
        std::vector<std::string> args;
    };
    // Every entry of the full menu except "Display Off", which starts no program. Two entries
    // share tuneup, so only the argument shows which of them was tapped.
    const Start starts[] = {
        {"User Maintenance", "tuneup", {"User"}},
        {"Sensor Monitor", "probeview", {}},
        {"Calculator", "budgeteer", {}},
        {"Factory Maintenance", "tuneup", {"Factory"}},
        {"Sleep", "nightcap", {}},
        {"Import/Export Configuration", "setupferry", {}},
        {"Device", "unitkind", {}},
        {"RTC_Cal", "clocktrim", {}},
        {"Instrument Identification", "idplate", {}},
        {"Command Promt", "cmd", {}},
        {"Option Modules", "addonbay", {}},
        {"Error Logs", "faultbroom", {}},
    };
    for (const Start& s : starts) serviceprogramtest::MakeRecordingProgram(s.program);
    CHealthCheckDlg dialog;
    // The single code opens the full menu, without which the factory entries would have no row to
    // tap.
    AccessAnswerer answers(&dialog, {"pifo"});
    RunModal(dialog, healthcheck::IDD_HEALTHCHECK, [&] {
        QTest::mouseClick(&dialog.m_access, Qt::LeftButton);
        ASSERT_EQ(Labels(dialog.m_list), kFullMenu);
        // The old start record is deleted before each tap. Otherwise the one tuneup left for
        // "User" could be taken for the start with "Factory".
        for (const Start& s : starts) {
            ::unlink(serviceprogramtest::StartRecord(s.program).c_str());
            Tap(dialog.m_list, Row(dialog.m_list, s.label));
            EXPECT_EQ(dialog.GetStartedProgram(), CString("\\Windows\\") + s.program + ".exe") << s.label;
            std::vector<std::string> args;
            ASSERT_TRUE(serviceprogramtest::WaitForStart(s.program, &args)) << s.label;
            // A program started without arguments records one empty line.
            const std::vector<std::string> expected = s.args.empty() ? std::vector<std::string>{""} : s.args;
            EXPECT_EQ(args, expected) << s.label;
        }
        // No message so far means that the box found after the next tap, at index 0, comes from
        // the removed program.
        EXPECT_TRUE(answers.Shown().empty());
        // A program that is not on the device.
        ::unlink((device.path() + "/Windows/idplate.exe").c_str());
        Tap(dialog.m_list, Row(dialog.m_list, "Instrument Identification"));
        ASSERT_EQ(answers.Shown().size(), 1u);
        EXPECT_EQ(answers.Shown()[0].caption, "Diagnostics");
        EXPECT_EQ(answers.Shown()[0].message, "Not implemented at this time !");
        int logged = 0;
        // Each comparison adds 0 or 1, so the sum is the number of matching log lines; exactly one
        // is expected for the one failed start.
        for (const kelptest::LogLine& line : kelptest::LogLines())
            logged += line.component == "healthcheck" &&
                      line.text.find("\\Windows\\idplate.exe not started") != std::string::npos;
        EXPECT_EQ(logged, 1);
    });
}

}  // namespace healthcheck_test
