// What the system manager's tests over the real recording chain share: the time the recording
// components scheduled their next work, as the system manager reads it, the records a storage
// session holds, and a clock adjustment asked of the time manager.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/GroupRecorderClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "common/ComponentStatus.h"
#include "components/storage/tests/StorageTestSupport.h"
#include "platform/device/device.h"
#include "platform/testsupport/ProcessTestSupport.h"

namespace systemchain {

// The earliest time the recording components gave for their next work, on the device clock (ms
// since 1970): the sensor manager's start of the next measurement (the sensor's receive window
// before the record's time) or the recorder's next event. Asked until one of them reports a
// schedule (at most 30 s); 0 when none did.
inline long long ScheduledMs(CGroupRecorderClient& recorder, CSensorManagerClient& sensors) {
    long long earliest = 0;
    EXPECT_TRUE(kelptest::WaitUntil([&] {
        earliest = 0;
        CComComponentStatus recorderStatus, sensorsStatus;
        for (auto* status : {&recorderStatus, &sensorsStatus}) {
            const LONG r = status == &recorderStatus ? recorder.GetComponentStatus(status)
                                                     : sensors.GetComponentStatus(status);
            if (r != 0 || status->GetStatus() != 1) continue;
            const long long ms = platform::SystemTimeToUnixMs(status->GetTime().GetSystemTime());
            if (earliest == 0 || ms < earliest) earliest = ms;
        }
        return earliest != 0;
    }, 30000));
    return earliest;
}

// The records of a storage session's data files, in order.
inline std::vector<storagetest::DataFileRecord> SessionRecords(const CString& folder) {
    std::vector<storagetest::DataFileRecord> records;
    for (const std::string& file : storagetest::DataFiles(folder)) {
        storagetest::DataFileContent content = storagetest::ReadDataFile(file);
        EXPECT_EQ(content.error, "") << file;
        records.insert(records.end(), content.records.begin(), content.records.end());
    }
    return records;
}

// Asks the time manager, through its host, to move the clock by `ms`. Call within
// ASSERT_NO_FATAL_FAILURE: a fatal failure when the request is not accepted.
inline void RequestTimeAdjustment(const char* client, LONGLONG ms) {
    CTimeManagerClient time(client);
    ASSERT_TRUE(time.Create(TRUE, nullptr));
    BOOL accepted = FALSE;
    ASSERT_EQ(time.RequestTimeAdjustment(ms, &accepted), 0);
    ASSERT_TRUE(accepted);
}

}  // namespace systemchain
