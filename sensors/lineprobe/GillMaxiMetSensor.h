// The Gill MaxiMet weather stations (MaxiMet 200 and 500 with optional GPS, MaxiMet 551): they send
// a header line naming their output fields ("NODE,DIR,SPEED,...") and comma-separated data lines
// with the values of those fields ("Q,090,001.20,..."). From the end of the init sequence the model
// parses every line at once on the port's receiver thread and keeps the fields of the newest data
// line by name; the end of a measurement's receive phase turns them into the parameters through the
// model's table (field tag, parameter ID, value type) and forgets them, so a measurement without a
// new data line reports every parameter "not ready" (84).
//
// CGillMaxiMetSensor holds that behaviour once; each model (GillMaxiMetModels.h) gives its table,
// poll command, receive window and log texts. The settings reader fixes power (continuous, 1000 ms
// warm-up), wake-up, session, poll and receive settings; the output choices come from
// configuration category 2. After a measurement the 200 and 500 switch the sensor off and schedule
// its power-on "Sensor Averaging Time" before the next measurement, when the interval allows.
//
// Bounds: a header of more than kMaxFields fields is refused (no field names until the next good
// header); the receiver bounds a line's length.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/threads/critsec.h"
#include "sensors/lineprobe/SerialSensor.h"
#include "sensors/lineprobe/SerialSensorConfig.h"

// How a field's text becomes a value.
enum class EMaxiMetValue {
    Float,        // VT_R4: the leading decimal number (0 without one)
    Long,         // VT_I4: optional sign and decimal digits only
    Hex,          // VT_I4: leading hexadecimal digits
    YesNo,        // VT_I4: "N" 0, "Y" 1
    LocationLat,  // VT_R8: latitude of "lat:lon:alt"; the two rows after it take longitude and altitude
    LocationPart  // VT_R8: longitude or altitude, filled by the latitude row
};

struct SMaxiMetRow {
    LONG id;
    const char* descr;
    const char* type;
    const char* unit;
    const char* rangeMin;
    const char* rangeMax;
    const char* tag;
    EMaxiMetValue kind;
    const char* output;  // the property that shows or hides it (NULL: named like descr)
};

struct SMaxiMetModel {
    const char* className;  // the model's own log texts start with it
    const char* pollCommand;
    long receiveWindow;
    BOOL powerSaving;
    BOOL gpsCategory;  // "Output GPS Parameters" is read
    std::span<const SMaxiMetRow> mainRows;
    std::span<const SMaxiMetRow> gpsRows;
    LONG firstGpsID;
    std::span<const LONG> speedIDs;
};

// The fields of the last header line and of the newest data line that matches it.
class CMaxiMetTagLines {
public:
    static constexpr size_t kMaxFields = 128;

    // One line: clears the values; a line with "NODE" gives the names, a line with "Q," the values
    // when its field count equals the names'. FALSE when the line was refused ("Invalid input").
    BOOL ParseLine(std::string_view line);
    BOOL HasValues() const { return m_bHasValues; }
    void ClearValues() { m_bHasValues = FALSE; }
    void Clear() {
        m_Names.clear();
        m_bHasValues = FALSE;
    }
    size_t NameCount() const { return m_Names.size(); }
    // The text of the field (the last of that name); NULL when there is none.
    const std::string* Find(std::string_view name) const;

private:
    std::vector<std::string> m_Names;
    std::vector<std::string> m_Values;
    std::vector<std::string_view> m_Split;
    BOOL m_bHasValues = FALSE;
};

class CGillMaxiMetConfig : public CFixedCommandSensorConfig {
public:
    explicit CGillMaxiMetConfig(const SMaxiMetModel& model)
        : CFixedCommandSensorConfig(model.pollCommand, model.receiveWindow), m_Model(model) {}

    BOOL GetPowerSettings(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff,
                          BOOL* pSoftStart, long* pSoftStartTime, BOOL* pAutoReset) override;
    // FALSE without "Power Settings"; otherwise never unregulated power.
    BOOL GetPowerSettingsEx(BOOL* pPowerControl, BOOL* pContinuous, long* pWarmup, long* pMinPowerOff,
                            BOOL* pSoftStart, long* pSoftStartTime, BOOL* pAutoReset, BOOL* pUnregulated) override;
    // List 1: one flag per main-table row ("Output Parameters"); list 2: "GPS Option" and one flag
    // per GPS row ("Output GPS Parameters"); "Speed Unit" of "Output Unit Settings".
    BOOL GetOutputSettings(std::vector<BOOL>* pList1, std::vector<BOOL>* pList2, long* pSpeedUnit);
    // "Sensor Averaging Time" of "Power Settings" (ms); 0 when missing.
    long GetAveragingTime();

private:
    const SMaxiMetModel& m_Model;
};

class CGillMaxiMetSensor : public CSerialSensor {
public:
    ~CGillMaxiMetSensor() override;

    BOOL SetupParameters(CXmlLayoutSerial* pSerialLayout, const CString& strSensorID) override;
    BOOL RefreshParameterAttributes() override;
    long GetMeasureLeadTime() override;
    long GetProcessingTime() override;

    void OnNewComportResponse(const CString& line) override;
    BOOL ParseDataLine(const CString& line) override;
    void OnInitSequenceStarted() override;
    void OnInitSequenceDone() override;
    void OnWarmupDone() override;
    void OnReadDataDone() override;

    long GetStartTimeBeforInterval();
    BOOL IsReady();
    BOOL GetGpsOption() const { return m_bGpsOption; }
    // TRUE while the fields of a data line wait for the next result.
    BOOL HasFieldValues();
    // Lines handed to ParseDataLine so far (for diagnosis and tests).
    long GetParsedLineCount() const { return m_lParsedLines.load(); }
    // The result of the fields held now (empties them).
    void BuildMeasuredValues(CSensorDataValues* pResult);
    BOOL SchedulePowerSaving();

protected:
    CGillMaxiMetSensor(const SMaxiMetModel& model, CGillMaxiMetConfig* pConfig, CXmlLayoutSerial* pSerialLayout,
                       CXmlLayoutSerialSensor* pLayoutSensor, CConfigManagerClient* pConfigManager, HANDLE hErrorLog);

private:
    CString ModelText(const char* what) const;
    void StoreRow(const SMaxiMetRow& row, CSensorDataValues* pResult);
    void StoreNotReady(const SMaxiMetRow& row, CSensorDataValues* pResult);
    void StoreLocation(const SMaxiMetRow& row, CSensorDataValues* pResult);
    BOOL GetFloatField(std::string_view name, float* pValue);
    BOOL GetLongField(std::string_view name, LONG* pValue);
    const std::string* GetTextField(std::string_view name);

    const SMaxiMetModel& m_Model;
    CCriticalSection m_ReadyLock;
    BOOL m_bReady = FALSE;
    std::mutex m_FieldLock;
    CMaxiMetTagLines m_Fields;
    BOOL m_bGpsOption = FALSE;
    long m_lSpeedUnit = 0;
    std::atomic<long> m_lParsedLines{0};
};
