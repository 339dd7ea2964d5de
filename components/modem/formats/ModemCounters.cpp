/*
 * Guards a fixed array of counters and its reset time with one lock, so calls from several threads
 * do not lose increments. Two Get calls are two separate lockings, and a Reset may fall between
 * them.
 */
#include "components/modem/formats/ModemCounters.h"

CModemCounters::CModemCounters() { Reset(); }

CModemCounters::~CModemCounters() = default;

void CModemCounters::Reset() {
    CSingleLock lock(&m_Lock, TRUE);
    // Counters and reset time change under the same lock, so no Add can land between the two.
    for (DWORD& c : m_Counters) c = 0;
    m_ResetTime = CSystemTime::GetCurrentTime();
}

void CModemCounters::Add(int counter, DWORD amount) {
    if (counter < 0 || counter >= COUNTER_COUNT) return;
    CSingleLock lock(&m_Lock, TRUE);
    m_Counters[counter] += amount;
}

void CModemCounters::Set(int counter, DWORD value) {
    if (counter < 0 || counter >= COUNTER_COUNT) return;
    CSingleLock lock(&m_Lock, TRUE);
    m_Counters[counter] = value;
}

DWORD CModemCounters::Get(int counter) {
    if (counter < 0 || counter >= COUNTER_COUNT) return 0;
    CSingleLock lock(&m_Lock, TRUE);
    return m_Counters[counter];
}

CSystemTime CModemCounters::GetResetTime() {
    CSingleLock lock(&m_Lock, TRUE);
    return m_ResetTime;
}

const char* CModemCounters::GetCounterName(int counter) {
    // Indexed by the Counter value, so the names must stay in the order of the enum.
    static const char* const kNames[COUNTER_COUNT] = {
        "Comport Bytes Transmitted", "Comport Bytes Received", "Payload Bytes Delivered",
        "Payload Bytes Pending",     "Payload Bytes Transmitted", "Messages Delivered",
        "Messages Transmitted",      "Failed Transmissions",      "Modem Errors"};
    return counter >= 0 && counter < COUNTER_COUNT ? kNames[counter] : "";
}
