// The channel groups of a digital sensor: one group per digital input channel of the sensor, of
// one of three kinds (logic, frequency, pulse rainfall). A group creates its parameters (IDs: the
// group's base ID + offset), configures its channel of the board microcontroller from the sensor's
// node configuration, requests and collects the measurements and adds its enabled values to the
// sensor's record.
#pragma once

#include <memory>
#include <vector>

#include "common/DataValues.h"
#include "common/ErrorLog.h"
#include "common/MSPDriverWrapper.h"
#include "common/SystemTime.h"
#include "platform/runtime/oleauto.h"

class CXmlNodeConfig;
class CXmlParameter;

// Channel types of the layout's digital channels.
enum : LONG {
    DIGITAL_CHANNEL_LOGIC = 0,
    DIGITAL_CHANNEL_FREQUENCY = 1,
    DIGITAL_CHANNEL_PULSE_RAINFALL = 2,
};

class CDigitalChannelGroup {
public:
    CDigitalChannelGroup(const char* className, LONG channelNumber, const CString& name, LONG baseID,
                         CMSPDriverWrapper* pMSPDriver, HANDLE hErrorLog);
    virtual ~CDigitalChannelGroup();
    CDigitalChannelGroup(const CDigitalChannelGroup&) = delete;
    CDigitalChannelGroup& operator=(const CDigitalChannelGroup&) = delete;

    // Each returns TRUE on success.
    virtual BOOL RefreshSensorSettings(const CXmlNodeConfig* pNode, LONG* pMinProcessingTimeMs) = 0;
    virtual BOOL RequestMeasurement(VARIANT* pvTime) = 0;
    virtual BOOL GetMeasurementAsync(VARIANT* pvTime) = 0;
    virtual BOOL IsMeasurementReady(LONG* pReady) = 0;
    virtual BOOL WaitForMeasurement(CSensorDataValues* pValues) = 0;
    virtual BOOL CancelMeasurements() = 0;

    // The group's parameter elements in offset order. The sensor adds them to its parameter list
    // with TakeParameter, which hands the element over when the list took it.
    int GetParameterCount() const { return static_cast<int>(m_Parameters.size()); }
    CXmlParameter* GetParameter(int offset) const;
    void ReleaseParameter(int offset);

    LONG GetBaseID() const { return m_lBaseID; }
    LONG GetChannelNumber() const { return m_lChannelNumber; }
    const CString& GetName() const { return m_strName; }

    // Debug log of the group in "SD Card\Logs\DigitalSensorService".
    void SetDebugLog(BOOL bEnable, const CString& fileName, LONG maxSize);
    void WriteDebugLog(const CString& text);

    // Adds a VT_BOOL value (-1 true, 0 false).
    static void SetParameterBool(CSensorDataValues* pValues, BOOL value, LONG id, BYTE status, double timeOffset);

protected:
    // Creates the parameter of the offset (base ID + offset, name + suffix).
    void AddParameterDef(const char* suffix, const char* type, const char* unit = "", const char* rangeMin = "",
                         const char* rangeMax = "");
    // The parameter of the offset when it is enabled, else NULL.
    CXmlParameter* Enabled(int offset) const;
    void SetDisabled(int offset, BOOL disabled);
    void SetUnitAndRange(int offset, const CString& unit, const CString& rangeMin, const CString& rangeMax);
    // A driver and a channel number of 1 or more.
    BOOL CanCallDriver() const { return m_pMSPDriver != nullptr && m_lChannelNumber >= 1; }
    LONG DriverChannel() const { return static_cast<BYTE>(m_lChannelNumber - 1); }
    // The requested time of a measurement call; FALSE (logged) when the VARIANT holds none.
    BOOL RetrieveTime(VARIANT* pvTime, const char* method, CSystemTime* pTime);

    // Readers of the sensor's node.
    BOOL IsMainParametersEnabled(const CXmlNodeConfig* pNode, BOOL* pMain, BOOL* pRaw) const;
    BOOL GetFilterSettings(const CXmlNodeConfig* pNode, float* pSpacing) const;
    BOOL GetCalculationRange(const CXmlNodeConfig* pNode, CString* pUnit, CString* pMin, CString* pMax) const;

    CMSPDriverWrapper* m_pMSPDriver;
    LONG m_lChannelNumber;
    LONG m_lBaseID;
    CString m_strName;
    CString m_strDebugFile;
    BOOL m_bDebugLog = FALSE;
    LONG m_lDebugMaxSize = 100000;
    CErrorLog m_ErrorLog;

private:
    std::vector<CXmlParameter*> m_Parameters;
    // Elements not handed over to the sensor's list.
    std::vector<std::unique_ptr<CXmlParameter>> m_Owned;
};

// Logic level of one input: high seen, low seen, level at the end.
class CDigitalLogicGroup : public CDigitalChannelGroup {
public:
    CDigitalLogicGroup(LONG channelNumber, const CString& name, LONG baseID, CMSPDriverWrapper* pMSPDriver,
                       HANDLE hErrorLog);
    BOOL RefreshSensorSettings(const CXmlNodeConfig* pNode, LONG* pMinProcessingTimeMs) override;
    BOOL RequestMeasurement(VARIANT* pvTime) override;
    BOOL GetMeasurementAsync(VARIANT* pvTime) override;
    BOOL IsMeasurementReady(LONG* pReady) override;
    BOOL WaitForMeasurement(CSensorDataValues* pValues) override;
    BOOL CancelMeasurements() override;
};

// Frequency of one input, with statistics and the pulse-spacing filter.
class CDigitalFrequencyGroup : public CDigitalChannelGroup {
public:
    CDigitalFrequencyGroup(LONG channelNumber, const CString& name, LONG baseID, CMSPDriverWrapper* pMSPDriver,
                           HANDLE hErrorLog);
    BOOL RefreshSensorSettings(const CXmlNodeConfig* pNode, LONG* pMinProcessingTimeMs) override;
    BOOL RequestMeasurement(VARIANT* pvTime) override;
    BOOL GetMeasurementAsync(VARIANT* pvTime) override;
    BOOL IsMeasurementReady(LONG* pReady) override;
    BOOL WaitForMeasurement(CSensorDataValues* pValues) override;
    BOOL CancelMeasurements() override;
};

// Pulses of one input (a tipping-bucket rain gauge) with clock-aligned accumulation windows of 10
// minutes, 1 hour and 24 hours (the day starting at a configured UTC hour). The board cuts the
// pulse count exactly at each window boundary on request.
class CDigitalPulseRainFallGroup : public CDigitalChannelGroup {
public:
    enum : int { kWindow10Minutes = 0, kWindowHour = 1, kWindow24Hours = 2, kWindows = 3 };

    CDigitalPulseRainFallGroup(LONG channelNumber, const CString& name, LONG baseID, CMSPDriverWrapper* pMSPDriver,
                               HANDLE hErrorLog);
    BOOL RefreshSensorSettings(const CXmlNodeConfig* pNode, LONG* pMinProcessingTimeMs) override;
    BOOL RequestMeasurement(VARIANT* pvTime) override;
    BOOL GetMeasurementAsync(VARIANT* pvTime) override;
    BOOL IsMeasurementReady(LONG* pReady) override;
    BOOL WaitForMeasurement(CSensorDataValues* pValues) override;
    BOOL CancelMeasurements() override;

    struct Window {
        LONGLONG lengthMs = 0;
        LONG count = 0;
        LONG latchedCount = 0;
        BOOL latchedValid = FALSE;
        BOOL hasData = FALSE;
        BOOL started = FALSE;
        BOOL armed = FALSE;
        BOOL due = FALSE;
        BOOL enabled = FALSE;
        CSystemTime nextSync;
        CSystemTime latchedTime;
        void Clear();
    };
    const Window& GetWindow(int w) const { return m_Windows[w]; }

private:
    void ComputeNextSyncTimes(const CSystemTime& now);
    // Arms the windows whose boundary falls within the delay; the ms to the (last) cut.
    BOOL CheckBoundaries(const CSystemTime& now, LONG delayMs, LONG* pMsToCut);

    float m_fUnitPerPulse = 0.0f;
    LONG m_lDayStartHour = 0;
    Window m_Windows[kWindows];
    CSystemTime m_CollectionStart;  // A
    CSystemTime m_NextStart;        // B
    CSystemTime m_CutTime;          // C
};
