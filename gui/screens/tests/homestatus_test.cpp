// The home screen's four status lines from what the components report: texts, icons and the
// recorder-running flag, including the error forms.
#include <gtest/gtest.h>

#include <initializer_list>

#include "common/RecorderObjects.h"
#include "gui/screens/HomeStatus.h"

namespace homestatus_test {

// A recorder status with the given group states.
void Fill(CRecorderStatus& status, std::initializer_list<LONG> states) {
    for (LONG state : states) {
        auto* group = new CRecorderGroupStatus();
        group->SetState(state);
        status.Add(group);
    }
}

// A group counts as running only in state 0: {0, 1, 0} gives 2, while states 1, 2 and 3 add
// nothing. One running group takes the singular text, and with none the icon and the flag are off
// as well.
TEST(HomeStatusTest, RecorderLineCountsRunningGroups) {
    struct Case {
        // Initializing a table entry directly extends the life of its braced array to that of the
        // table. This holds while Case stays an aggregate; with a constructor taking the list, the
        // loop would read dead arrays.
        std::initializer_list<LONG> states;
        const char* line;
        int icon;
        BOOL running;
    };
    const Case cases[] = {
        {{1, 2, 1}, "recorder is stopped", kNoStatusIcon, FALSE},
        {{3, 1, 2}, "recorder is stopped", kNoStatusIcon, FALSE},  // armed is not running
        {{1, 0, 2}, "1 running group", kIconRecorderRunning, TRUE},
        {{0, 1, 0}, "2 running groups", kIconRecorderRunning, TRUE},
        {{0, 0, 0}, "3 running groups", kIconRecorderRunning, TRUE},
    };
    for (const Case& c : cases) {
        // A fresh status for each case, so that groups of an earlier one don't add to the count.
        CRecorderStatus status;
        Fill(status, c.states);
        const HomeStatusLine s = RecorderStatusLine(&status);
        EXPECT_EQ(s.line, CString(c.line));
        EXPECT_EQ(s.icon, c.icon) << c.line;
        EXPECT_EQ(s.bRunning, c.running) << c.line;
    }
    // No status object at all is a warning, kept apart from a recorder that reports no running
    // group.
    const HomeStatusLine failed = RecorderStatusLine(nullptr);
    EXPECT_EQ(failed.line, CString("status is unavailable"));
    EXPECT_EQ(failed.icon, kIconWarning);
    EXPECT_FALSE(failed.bRunning);
}

TEST(HomeStatusTest, DataAndSystemLines) {
    HomeStatusLine s = DataViewerStatusLine(TRUE, 0);  // sessions all without records: not "0"
    EXPECT_EQ(s.line, CString("no available data"));
    EXPECT_EQ(s.iconText, CString(""));
    EXPECT_EQ(s.icon, kNoStatusIcon);
    s = DataViewerStatusLine(TRUE, 1234);
    EXPECT_EQ(s.line, CString("view recorded data"));
    EXPECT_EQ(s.iconText, CString("1234"));
    EXPECT_EQ(s.icon, kIconDataAvailable);
    // After a failed read the count is ignored: 99 appears nowhere.
    s = DataViewerStatusLine(FALSE, 99);
    EXPECT_EQ(s.line, CString("storage manager error"));
    EXPECT_EQ(s.iconText, CString(""));
    EXPECT_EQ(s.icon, kIconWarning);

    // Warnings come first, errors second. Any error hides the warnings, so the 5 isn't mentioned.
    s = SystemStatusLine(5, 3);
    EXPECT_EQ(s.line, CString("3 errors"));
    EXPECT_EQ(s.icon, kIconError);
    s = SystemStatusLine(5, 0);
    EXPECT_EQ(s.line, CString("5 warnings"));
    EXPECT_EQ(s.icon, kIconWarning);
    s = SystemStatusLine(0, 0);
    EXPECT_EQ(s.line, CString("view status"));
    EXPECT_EQ(s.icon, kNoStatusIcon);
}

TEST(HomeStatusTest, StorageLineAgainstReserveAndLowLimit) {
    struct Case {
        BOOL read, present;
        LONG above;
        BOOL running;
        const char* line;
        int icon;
    };
    // The first two rows have ample space, so only the failed read or the absent storage can
    // decide them. The limit itself is still low: 10000 warns. Above it the amount is divided by
    // 1024: 10241 / 1024 = 10.001, shown as 10.0, and running changes just the icon.
    const Case cases[] = {
        {FALSE, TRUE, 50000, FALSE, "faile to get status", kIconError},
        {TRUE, FALSE, 50000, FALSE, "not pressent", kIconError},
        {TRUE, TRUE, 0, FALSE, "memory is full", kIconStorageFull},
        {TRUE, TRUE, 10000, FALSE, "low memory", kIconWarning},
        {TRUE, TRUE, 10241, FALSE, "10.0 MB free", kNoStatusIcon},
        {TRUE, TRUE, 10241, TRUE, "10.0 MB free", kIconStorageRecording},
        {TRUE, TRUE, 2097152, TRUE, "2048.0 MB free", kIconStorageRecording},
    };
    for (const Case& c : cases) {
        const HomeStatusLine s = StorageStatusLine(c.read, c.present, c.above, 10000, c.running);
        EXPECT_EQ(s.line, CString(c.line)) << c.above;
        EXPECT_EQ(s.icon, c.icon) << c.line;
    }
}

}  // namespace homestatus_test
