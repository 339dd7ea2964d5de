// The launcher on a real temporary device folder and registry: the favourites' order, the tenth
// dropped, entries that cannot make a program path, the "\Windows" view (hidden files, names without
// ".exe", icons from sound and malformed bitmap files), programs started by path, a missing
// program's shown error, and the screen as a PNG and by its widget texts.
#include <gtest/gtest.h>

#include <QImage>
#include <QListWidget>
#include <QTest>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/shell/ServicePrograms.h"
#include "gui/shell/testsupport/ServiceProgramTestSupport.h"
#include "platform/runtime/registry.h"
#include "platform/testsupport/ErrorLogTestSupport.h"
#include "platform/testsupport/ScopedDeviceFolder.h"
#include "tools/launcher/LauncherDlg.h"

namespace launcher_test {

using serviceprogramtest::MessageBoxAnswerer;
using serviceprogramtest::RunModal;

// Plain strings let a failed comparison print the names and their order.
std::vector<std::string> Names(const launcher::CFavourites& f) {
    std::vector<std::string> names;
    for (const CString& n : f.names) names.push_back(n.str());
    return names;
}

std::vector<std::string> ListTexts(const QListWidget& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.count(); ++i) texts.push_back(list.item(i)->text().toStdString());
    return texts;
}

// Stores the bytes exactly as given, with no closing zero added and no check of the type against
// the content, so that tests can plant values StoreFavourites would not write. A failed ASSERT
// leaves only this helper; the calling test goes on.
void SetRaw(const std::string& subKey, const char* value, DWORD type, const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, value, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                            static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetCount(DWORD count) {
    // The value is the DWORD's four bytes in memory order, the same form StoreFavourites writes.
    SetRaw(launcher::kFavouritesKey, "Count", REG_DWORD, std::string(reinterpret_cast<const char*>(&count), 4));
}

// Plants an entry without the IsSoundFavourite check and without touching "Count", so a test must
// set the count itself for the entry to be read.
void SetEntry(int index, const std::string& path, const std::string& name) {
    const std::string key = std::string(launcher::kFavouritesKey) + "\\" + std::to_string(index);
    // The appended zero closes the text as WriteText does; an empty name is therefore stored as
    // one byte, not none.
    SetRaw(key, "Path", REG_SZ, path + '\0');
    SetRaw(key, "Name", REG_SZ, name + '\0');
}

DWORD StoredCount() {
    HKEY key = nullptr;
    // Opening instead of creating keeps the question from making the key. A missing key and a
    // missing "Count" both answer 0.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, launcher::kFavouritesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD count = 0, type = 0, size = 4;
    RegQueryValueEx(key, "Count", nullptr, &type, reinterpret_cast<LPBYTE>(&count), &size);
    RegCloseKey(key);
    return count;
}

// A 24-bit BMP file of one colour, written from the file format's byte layout.
std::string SolidBmp(int width, int height, QRgb colour) {
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16, while
    // 8, 16 and 32 pixels need no padding.
    const int rowBytes = (width * 3 + 3) & ~3;
    const int pixelBytes = rowBytes * height;
    // 54 bytes of headers, 14 for the file and 40 for the picture, come before the pixels;
    // whatever is not set below stays zero.
    std::string file(54 + static_cast<size_t>(pixelBytes), '\0');
    // memcpy copes with offsets that are not aligned, such as 2. It writes in the machine's byte
    // order, which must be little-endian for the file to be valid.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A positive height means the rows run from bottom to top, which makes no difference in a
    // picture of one colour.
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, static_cast<uint32_t>(pixelBytes));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(y * rowBytes + x * 3);
            // The format stores blue first, so the order is the reverse of qRgb's arguments.
            file[at] = static_cast<char>(qBlue(colour));
            file[at + 1] = static_cast<char>(qGreen(colour));
            file[at + 2] = static_cast<char>(qRed(colour));
        }
    return file;
}

// The colour at the middle of a row's icon.
QRgb IconMiddle(const QListWidgetItem* item, int size) {
    const QImage image = item->icon().pixmap(size, size).toImage();
    // The mask drops the alpha byte, so callers must mask the expected colour the same way.
    return image.pixel(size / 2, size / 2) & 0xFFFFFFu;
}

int FindRow(const QListWidget& list, const char* text) {
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->text() == text) return i;
    return -1;
}

void Select(QListWidget& list, int row) {
    // Stops a row of -1 before item() returns null and is dereferenced.
    ASSERT_GE(row, 0);
    // The row is made both current and selected, because OnStart closes the dialog without
    // starting anything unless both hold.
    list.setCurrentRow(row);
    list.item(row)->setSelected(true);
}

class Launcher : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so each gets a device folder object of its own.
    platform::ScopedDeviceFolder device{"kelp-launcher"};
};

TEST_F(Launcher, AddingKeepsAKnownNamesPlaceAndPutsANewOneFirstDroppingTheTenth) {
    struct Case {
        const char* what;
        std::vector<std::string> before;
        const char* added;
        std::vector<std::string> after;
    };
    // Exactly kMaxFavourites names, so one more must push out "i".
    const std::vector<std::string> nine = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    const Case cases[] = {
        {"into none", {}, "notes", {"notes"}},
        {"a new one goes first", {"a", "b"}, "c", {"c", "a", "b"}},
        {"a known one keeps its place", {"a", "b", "c"}, "b", {"a", "b", "c"}},
        {"names differing in case are two", {"notes"}, "Notes", {"Notes", "notes"}},
        {"the ninth goes when a tenth comes", nine, "new", {"new", "a", "b", "c", "d", "e", "f", "g", "h"}},
        {"nine stay nine for a known one", nine, "i", nine},
    };
    // The cases share one registry, so leftovers are tested too: the third stores three entries
    // and the fourth two, which leaves "c" in subkey "2", and only the count of 2 keeps it from
    // being read.
    for (const Case& c : cases) {
        launcher::CFavourites f;
        for (const std::string& n : c.before) {
            f.paths.emplace_back("\\Windows\\");
            f.names.emplace_back(n.c_str());
        }
        launcher::AddFavourite(f, "\\Windows\\", c.added);
        EXPECT_EQ(Names(f), c.after) << c.what;
        // A folder left behind or dropped alone would pair the later names with wrong folders.
        EXPECT_EQ(f.paths.size(), f.names.size()) << c.what;
        // Stored and read back in the same order.
        ASSERT_TRUE(launcher::StoreFavourites(f)) << c.what;
        // A fresh list, so that names still in f cannot make a failed load look right.
        launcher::CFavourites back;
        ASSERT_TRUE(launcher::LoadFavourites(back)) << c.what;
        EXPECT_EQ(Names(back), c.after) << c.what;
        EXPECT_EQ(back.ProgramPath(0), CString("\\Windows\\") + c.after.front().c_str() + ".exe") << c.what;
    }
}

TEST_F(Launcher, RegistryEntriesThatCannotMakeAProgramPathAreLeftOutWithALogLine) {
    // With its closing zero this takes 301 bytes, more than ReadText's 255-byte buffer holds, so
    // the registry query itself fails and IsSoundFavourite is not asked.
    const std::string longText(300, 'n');
    struct Bad {
        const char* what;
        std::string path, name;
    };
    const Bad bad[] = {
        {"empty name", "\\Windows\\", ""},
        {"empty path", "", "notes"},
        {"overlong name", "\\Windows\\", longText},
        {"overlong path", "\\" + longText + "\\", "notes"},
        {"name with a folder", "\\Windows\\", "..\\..\\bin\\sh"},
        {"path stepping out", "\\Windows\\..\\", "notes"},
        {"path without its backslash", "\\Windows", "notes"},
        {"name with a line break", "\\Windows\\", "no\ntes"},
    };
    int index = 0;
    // The sound entry takes index 0 and the eight bad ones 1 to 8, which together are the nine
    // that get read.
    SetEntry(index++, "\\Windows\\", "first");
    for (const Bad& b : bad) SetEntry(index++, b.path, b.name);
    // Too many for the nine read: the rest is never looked at.
    SetCount(0xFFFFFFFFu);
    launcher::CFavourites f;
    ASSERT_TRUE(launcher::LoadFavourites(f));
    // The sound entry survives although every one after it is refused: a bad entry is skipped and
    // does not end the load.
    EXPECT_EQ(Names(f), std::vector<std::string>({"first"}));
    int leftOut = 0;
    for (const kelptest::LogLine& line : kelptest::LogLines())
        if (line.component == "launcher" && line.text.find("left out") != std::string::npos) ++leftOut;
    EXPECT_EQ(leftOut, 8);

    // A value that is not text, and a count that is not a DWORD.
    SetRaw(std::string(launcher::kFavouritesKey) + "\\0", "Name", REG_BINARY, "abc");
    // Entry 0 was the one sound entry; with its name now binary all nine are left out, and an
    // empty result counts as FALSE.
    EXPECT_FALSE(launcher::LoadFavourites(f));
    // The length is given because a plain literal would end at the zero. Both the type and the
    // size of 2 differ from what a DWORD needs.
    SetRaw(launcher::kFavouritesKey, "Count", REG_SZ, std::string("1\0", 2));
    EXPECT_FALSE(launcher::LoadFavourites(f));
    SetCount(0);
    EXPECT_FALSE(launcher::LoadFavourites(f));
}

TEST_F(Launcher, WindowsViewListsProgramsWithoutExeSkipsHiddenAndStartingMakesAFavourite) {
    serviceprogramtest::MakeRecordingProgram("notes");
    // The second point shows that only the last ending is cut off.
    serviceprogramtest::MakeRecordingProgram("notes.old");
    serviceprogramtest::MakeRecordingProgram(".secret");
    // Does not match the search for "*.exe".
    serviceprogramtest::PutWindowsFile("readme.txt");
    // The content is no program, which does not matter for a file that is listed but not started
    // here.
    serviceprogramtest::PutWindowsFile("alpha.exe", "x", 0755);
    serviceprogramtest::PutWindowsFile("alpha.bmp", SolidBmp(16, 16, qRgb(200, 30, 30)));
    // Begins with the right two letters, so it is the header behind them that has to be found
    // malformed.
    serviceprogramtest::PutWindowsFile("notes.bmp", "BM this is no bitmap");
    ::mkdir((device.path() + "/Windows/folder.exe").c_str(), 0755);

    CLauncherDlg dialog;
    const INT_PTR result = RunModal(dialog, launcher::IDD_LAUNCHER, [&] {
        // No "Count" has been stored, so loading fails and the dialog opens on this view.
        EXPECT_EQ(dialog.GetView(), CLauncherDlg::kWindows);
        EXPECT_TRUE(dialog.m_windowsRadio.isChecked());
        // The sorted order fixes the row numbers used below: 0 for "alpha", 1 for "notes", 2 for
        // "notes.old".
        EXPECT_EQ(ListTexts(dialog.m_list), std::vector<std::string>({"alpha", "notes", "notes.old"}));
        EXPECT_EQ(dialog.windowTitle(), "Program List");
        EXPECT_EQ(dialog.size(), QSize(320, 216));
        // alpha has its own picture; notes' picture is malformed and it shows the default icon,
        // which notes.old (no picture at all) shows too.
        EXPECT_EQ(IconMiddle(dialog.m_list.item(0), 16), qRgb(200, 30, 30) & 0xFFFFFFu);
        EXPECT_NE(IconMiddle(dialog.m_list.item(1), 16), qRgb(200, 30, 30) & 0xFFFFFFu);
        EXPECT_EQ(IconMiddle(dialog.m_list.item(1), 16), IconMiddle(dialog.m_list.item(2), 16));
        // A tap in this view only selects.
        const QRect second = dialog.m_list.visualItemRect(dialog.m_list.item(1));
        QTest::mouseClick(dialog.m_list.viewport(), Qt::LeftButton, {}, second.center());
        // Gives a wrongly posted start command the chance to arrive before the dialog is found
        // still running.
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog.IsModalRunning());
        EXPECT_EQ(dialog.m_list.currentRow(), 1);
        // Start acts on the row the tap has selected, so "notes" is the program expected below.
        QTest::mouseClick(&dialog.m_start, Qt::LeftButton);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetStartedProgram(), "\\Windows\\notes.exe");
    std::vector<std::string> args;
    ASSERT_TRUE(serviceprogramtest::WaitForStart("notes", &args));
    EXPECT_EQ(args, std::vector<std::string>({""}));  // started without arguments
    // The registry was empty before, so this one entry comes from the start.
    EXPECT_EQ(StoredCount(), 1u);
    launcher::CFavourites stored;
    ASSERT_TRUE(launcher::LoadFavourites(stored));
    EXPECT_EQ(stored.ProgramPath(0), "\\Windows\\notes.exe");
}

TEST_F(Launcher, FavouritesShowInOrderAGoneOneIsLeftOutAndATapStartsByPath) {
    serviceprogramtest::MakeRecordingProgram("tide");
    serviceprogramtest::MakeRecordingProgram("buoy");
    serviceprogramtest::PutWindowsFile("buoy.bmp", SolidBmp(32, 32, qRgb(20, 160, 40)));
    SetEntry(0, "\\Windows\\", "tide");
    // No program of this name is made, so the entry is sound in form but its file is missing.
    SetEntry(1, "\\Windows\\", "gone");
    SetEntry(2, "\\Windows\\", "buoy");
    SetCount(3);

    CLauncherDlg dialog;
    const INT_PTR result = RunModal(dialog, launcher::IDD_LAUNCHER, [&] {
        EXPECT_EQ(dialog.GetView(), CLauncherDlg::kFavourites);
        EXPECT_TRUE(dialog.m_favouritesRadio.isChecked());
        // "buoy" moves up from index 2 to row 1, and the vectors behind the list have closed the
        // same gap.
        EXPECT_EQ(ListTexts(dialog.m_list), std::vector<std::string>({"tide", "buoy"}));
        EXPECT_EQ(IconMiddle(dialog.m_list.item(1), 32), qRgb(20, 160, 40) & 0xFFFFFFu);
        // The screen: every control's text, and the pictures where they should be.
        EXPECT_EQ(dialog.m_favouritesRadio.text(), "Favorites");
        EXPECT_EQ(dialog.m_windowsRadio.text(), "Windows");
        EXPECT_EQ(dialog.m_start.text(), "Start");
        EXPECT_EQ(dialog.m_close.text(), "Close");
        const QImage picture = shelltest::Snapshot(dialog);
        EXPECT_EQ(picture.size(), QSize(320, 216));
        picture.save(QString::fromStdString(device.path() + "/launcher-favourites.png"));
        // The rectangle covers the whole cell, icon and text, in the viewport's coordinates; the
        // snapshot uses the dialog's, hence the mapping.
        const QRect buoyIcon = dialog.m_list.visualItemRect(dialog.m_list.item(1));
        const QPoint inList = dialog.m_list.viewport()->mapTo(&dialog, buoyIcon.topLeft());
        // Any one pixel of the exact colour is enough, so the test does not depend on where in its
        // cell the icon is drawn.
        bool green = false;
        for (int y = 0; y < buoyIcon.height() && !green; ++y)
            for (int x = 0; x < buoyIcon.width() && !green; ++x)
                green = (picture.pixel(inList + QPoint(x, y)) & 0xFFFFFFu) == (qRgb(20, 160, 40) & 0xFFFFFFu);
        EXPECT_TRUE(green) << "buoy's own icon is on the screen";
        const QRect tide = dialog.m_list.visualItemRect(dialog.m_list.item(0));
        QTest::mouseClick(dialog.m_list.viewport(), Qt::LeftButton, {}, tide.center());
        // The tap posts Start; the program is started when the post is handled.
        EXPECT_TRUE(shelltest::ProcessEventsUntil([&] { return !dialog.GetStartedProgram().IsEmpty(); }));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetStartedProgram(), "\\Windows\\tide.exe");
    EXPECT_TRUE(serviceprogramtest::WaitForStart("tide", nullptr));
    // A row number taken for the wrong favourite would show here.
    EXPECT_FALSE(serviceprogramtest::WasStarted("buoy"));
    // Starting a favourite writes nothing: the gone entry stays until a start from "\Windows".
    EXPECT_EQ(StoredCount(), 3u);
}

TEST_F(Launcher, AProgramsIconIsItsSoundBitmapElseNone) {
    serviceprogramtest::MakeRecordingProgram("notes");
    const std::string sound = SolidBmp(8, 8, qRgb(10, 20, 200));
    // Overwrites four bytes at an offset in a copy of the sound file, so each case differs from it
    // in one header field.
    auto with = [&](size_t at, uint32_t v) {
        std::string file = sound;
        std::memcpy(&file[at], &v, 4);
        return file;
    };
    struct Case {
        const char* what;
        std::string file;
        bool icon;
    };
    // The sound file has 54 + 8 * 24 = 246 bytes. Cutting 10 leaves the header promising more
    // pixels than there are; 30 bytes do not even hold the headers; and a width of 0x7FFFFFFF
    // times three bytes exceeds 32 bits.
    const Case cases[] = {
        {"a sound 24-bit file", sound, true},
        {"no file", "", false},
        {"not BM", "XY" + sound.substr(2), false},
        {"header size 12", with(14, 12), false},
        {"pixels past the end", sound.substr(0, sound.size() - 10), false},
        {"pixel offset past the end", with(10, 0x7FFFFFF0u), false},
        {"sizes that overflow", with(18, 0x7FFFFFFFu), false},
        {"header only", sound.substr(0, 30), false},
    };
    for (const Case& c : cases) {
        ::unlink((device.path() + "/Windows/notes.bmp").c_str());
        // An empty string stands for no file. The last case's picture is removed first, so it
        // cannot serve this one.
        if (!c.file.empty()) serviceprogramtest::PutWindowsFile("notes.bmp", c.file);
        // Starts as a handle that is not null, so a null afterwards proves the function has set
        // it.
        HICON icon = reinterpret_cast<HICON>(1);
        // The program itself exists, so a missing or malformed picture costs the icon but not the
        // TRUE.
        EXPECT_TRUE(gui::GetProgramFileInfo("\\Windows\\notes.exe", 16, &icon)) << c.what;
        EXPECT_EQ(icon != nullptr, c.icon) << c.what;
        if (icon != nullptr) {
            // The picture is 8 by 8, so this also checks that it is scaled to the size asked for.
            EXPECT_EQ(icon->pixmap.size(), QSize(16, 16));
            EXPECT_EQ(icon->pixmap.toImage().pixel(8, 8) & 0xFFFFFFu, qRgb(10, 20, 200) & 0xFFFFFFu);
        }
        DestroyIcon(icon);
    }
    // A program that is not there has no file information at all.
    HICON icon = nullptr;
    EXPECT_FALSE(gui::GetProgramFileInfo("\\Windows\\absent.exe", 16, &icon));
    EXPECT_EQ(icon, nullptr);
}

TEST_F(Launcher, AProgramThatCannotStartShowsAnErrorAndNoSelectionOnlyCloses) {
    // Listed (it is an .exe file) but not a program that can be started.
    serviceprogramtest::PutWindowsFile("broken.exe", "not a program", 0644);
    {
        // The block ends this dialog's life before the second one opens on the same registry.
        CLauncherDlg dialog;
        // Set up before the dialog runs, since the error box appears while OnStart is still at
        // work.
        MessageBoxAnswerer boxes(&dialog);
        const INT_PTR result = RunModal(dialog, launcher::IDD_LAUNCHER, [&] {
            // A failed ASSERT inside the lambda leaves the lambda, not the test.
            ASSERT_EQ(ListTexts(dialog.m_list), std::vector<std::string>({"broken"}));
            Select(dialog.m_list, 0);
            QTest::mouseClick(&dialog.m_start, Qt::LeftButton);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_TRUE(dialog.StartFailed());
        // Exactly one box: the failure must be shown, and not twice.
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].caption, "Program List");
        EXPECT_EQ(boxes.Shown()[0].message, "Cannot start \\Windows\\broken.exe");
        int logged = 0;
        // Each match adds 1, as the bool converts to int.
        for (const kelptest::LogLine& line : kelptest::LogLines())
            logged += line.component == "launcher" && line.text.find("\\Windows\\broken.exe not started") != std::string::npos;
        EXPECT_EQ(logged, 1);
    }
    {
        serviceprogramtest::MakeRecordingProgram("idle");
        CLauncherDlg dialog;
        MessageBoxAnswerer boxes(&dialog);
        // The failed start above has already stored "broken" as a favourite, so the count is
        // compared with its present value and not with 0.
        const DWORD countBefore = StoredCount();
        const INT_PTR result = RunModal(dialog, launcher::IDD_LAUNCHER, [&] {
            // Either view will do, since what follows concerns a list with no selection.
            ASSERT_TRUE(dialog.m_windowsRadio.isChecked() || dialog.m_favouritesRadio.isChecked());
            dialog.m_list.clearSelection();
            // Clearing the selection can leave a current item; -1 removes that too, so OnStart
            // meets a null item.
            dialog.m_list.setCurrentRow(-1);
            QTest::mouseClick(&dialog.m_start, Qt::LeftButton);
        });
        // With nothing chosen, Start ends the dialog just as Close does, before any path is built
        // or favourite stored.
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(dialog.GetStartedProgram(), "");
        EXPECT_TRUE(boxes.Shown().empty());
        EXPECT_EQ(StoredCount(), countBefore);
        EXPECT_FALSE(serviceprogramtest::WasStarted("idle"));
    }
}

}  // namespace launcher_test
