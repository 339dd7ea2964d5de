// The clock the group recorder plans its schedules by: the device clock. Tests hand the recorder a
// clock of their own to drive its schedules through aligned starts, skips and jumps.
#pragma once

#include "common/SystemTime.h"

class CRecorderClock {
public:
    virtual ~CRecorderClock() = default;
    // The current UTC time.
    virtual CSystemTime Now() const { return CSystemTime::GetCurrentTime(); }
};
