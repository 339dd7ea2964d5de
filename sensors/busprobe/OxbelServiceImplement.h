// COxbelServiceImplement: the service object of the CAN-bus sensor service (busprobe).
//
// It holds the client of "CAN1:" (channel byte 1), enumerates the bus's Oxbel nodes into
// COxbelSensor objects (sorted by node identifier; nodes of service version 12345 or below 2 are
// not supported), reports the component status, power-cycles the bus on a sensor reset, and runs
// one worker thread that collects the replies of posted measurements for every sensor, so that
// many nodes measure at once.
//
// The worker is stopped and joined in the destructor before the base frees the sensors it polls.
#pragma once

#include "sensors/base/SensorServiceBase.h"
#include "sensors/busprobe/CanDriver.h"
#include "sensors/busprobe/OxbelReplyWorker.h"
#include "sensors/busprobe/OxbelSensor.h"

class COxbelServiceImplement : public CSensorServiceBase {
public:
    static constexpr DWORD kVersionWriteTimeoutMs = 2000;
    static constexpr DWORD kVersionReplyTimeoutMs = 5000;
    static constexpr DWORD kWorkerRoundMs = 100;
    static constexpr DWORD kPowerSettleMs = 1000;

    COxbelServiceImplement();
    ~COxbelServiceImplement() override;

    LONG Init() override;
    LONG InitTestMode(VARIANT*) override { return -3; }
    LONG GetComponentStatus(VARIANT* pvStatus, BOOL bLockFree) override;
    LONG RecoverFromSleep() override { return -3; }
    LONG ResetSensorPower(LONG lIndex) override;

    // Hands a sensor with a posted measurement to the worker.
    void AddPending(COxbelSensor* pSensor);
    // TRUE when every node answered its version request properly.
    BOOL GetSensorList();

    CCanDriver& GetDriver() { return m_driver; }
    COxbelSensor* GetOxbelSensor(int index) const { return static_cast<COxbelSensor*>(GetSensorAt(index)); }
    BOOL IsIdle() { return m_worker.IsIdle(); }

private:
    CCanDriver m_driver;
    BOOL m_bInitialised = FALSE;
    COxbelReplyWorker m_worker;
};
