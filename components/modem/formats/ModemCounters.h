// The statistics counters of one modem, read and counted under the object's own lock.
#pragma once

#include "common/SystemTime.h"
#include "platform/threads/critsec.h"
#include "platform/types/wintypes.h"

class CModemCounters {
public:
    // The counters, in declaration order; their status-line names are in GetCounterName.
    enum Counter {
        COMPORT_BYTES_TRANSMITTED = 0,
        COMPORT_BYTES_RECEIVED,
        PAYLOAD_BYTES_DELIVERED,
        PAYLOAD_BYTES_PENDING,
        PAYLOAD_BYTES_TRANSMITTED,
        MESSAGES_DELIVERED,
        MESSAGES_TRANSMITTED,
        FAILED_TRANSMISSIONS,
        MODEM_ERRORS,
        COUNTER_COUNT
    };

    // All counters 0, reset time now.
    CModemCounters();
    virtual ~CModemCounters();
    CModemCounters(const CModemCounters&) = delete;
    CModemCounters& operator=(const CModemCounters&) = delete;

    void Reset();
    // Adds to a counter (32 bits, wraps); an unknown counter is ignored.
    void Add(int counter, DWORD amount = 1);
    void Set(int counter, DWORD value);
    // 0 for an unknown counter.
    DWORD Get(int counter);
    CSystemTime GetResetTime();
    // "Comport Bytes Transmitted", ..., "Modem Errors"; "" for an unknown counter.
    static const char* GetCounterName(int counter);

private:
    CCriticalSection m_Lock;
    DWORD m_Counters[COUNTER_COUNT] = {};
    CSystemTime m_ResetTime;
};
