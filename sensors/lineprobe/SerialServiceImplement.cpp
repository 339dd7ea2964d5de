/*
 * Turns the serial part of the hardware layout into sensor objects and answers for them as one
 * service. Init prepares the clients, loads the layout into m_SerialLayout and hands over to
 * BuildSensors, which walks the layout once and creates, registers and initialises a sensor for
 * each usable entry. Status and wake-up calls later run over the registered sensors in m_Sensors.
 * The sensors keep pointers into m_SerialLayout and to the configuration client, so both must stay
 * in place as long as a sensor lives.
 */
#include "sensors/lineprobe/SerialServiceImplement.h"

#include "common/ComponentStatus.h"
#include "common/ResultCodes.h"
#include "common/VarClass.h"
#include "sensors/lineprobe/CampbellSR50Sensor.h"
#include "sensors/lineprobe/DIModuleSensor.h"
#include "sensors/lineprobe/GillMaxiMetModels.h"
#include "sensors/lineprobe/GillWindSonicSensor.h"
#include "sensors/lineprobe/NmeaShipLogSensor.h"
#include "sensors/lineprobe/SerialSensor.h"
#include "sensors/lineprobe/Thies2DCompactSensor.h"

namespace {

// The sensor object of a predefined format, or NULL when no model serves it.
CSerialSensor* CreateModel(const CString& formatID, CXmlLayoutSerial* serial, CXmlLayoutSerialSensor* layout,
                           CConfigManagerClient* config, HANDLE log) {
    // A format that has no line here ends in the NULL below, which BuildSensors logs and skips, so
    // a new predefined model needs its own line.
    if (formatID == "CAMPBELL_SR50") return new CCampbellSR50Sensor(serial, layout, config, log);
    if (formatID == "GILL_MAXIMET_200_GPS") return new CGillMaxiMet200Sensor(serial, layout, config, log);
    if (formatID == "GILL_MAXIMET_500_GPS") return new CGillMaxiMet500Sensor(serial, layout, config, log);
    if (formatID == "GILL_MAXIMET_551") return new CGillMaxiMet551Sensor(serial, layout, config, log);
    // Four formats share this class, and the constructor is not told which one matched; only the
    // layout entry carries it.
    if (formatID == "KELP_DI_MODULE_12_1" || formatID == "KELP_DI_MODULE_12_2" || formatID == "KELP_DI_MODULE_12_3" ||
        formatID == "KELP_DI_MODULE_12_4")
        return new CDIModuleSensor(serial, layout, config, log);
    if (formatID == "GILL_WIND_M2") return new CGillWindSonicSensor(serial, layout, config, log);
    if (formatID == "THIES_2D_COMPACT") return new CThies2DCompactSensor(serial, layout, config, log);
    if (formatID == "NMEA_SHIP_LOG") return new CNmeaShipLogSensor(serial, layout, config, log);
    return nullptr;
}

}  // namespace

CSerialServiceImplement::CSerialServiceImplement()
    : CSensorServiceBase("lineprobe.dll"), m_LayoutManager("lineprobe.dll"), m_ConfigManager("lineprobe.dll") {}

// m_Sensors is inherited, so without the explicit clear it would be destroyed only after this
// class's own members, the layout and both clients, were gone.
CSerialServiceImplement::~CSerialServiceImplement() {
    // The sensors hold pointers into the layout and to the configuration client: they go first.
    m_Sensors.clear();
}

// Each step needs the one before it: the layout is read through a client that BeginInit sets up,
// and the sensors are built from that layout. The first failure returns its code and no sensor is
// built.
LONG CSerialServiceImplement::Init() {
    const LONG clients = BeginInit(m_ErrorLog, m_bInitialised, m_LayoutManager, m_ConfigManager);
    if (clients != RESULT_OK) return clients;
    const LONG layout = m_LayoutManager.GetSerialLayout(&m_SerialLayout);
    if (layout != 0) return layout;
    return BuildSensors(&m_ConfigManager);
}

LONG CSerialServiceImplement::BuildSensors(CConfigManagerClient* pConfigManager) {
    LONG result = RESULT_OK;
    CXmlLayoutSerialSensors& sensors = m_SerialLayout.m_Sensors;
    for (int i = 0; i < sensors.GetCount(); ++i) {
        CXmlLayoutSerialSensor* layoutSensor = sensors.GetAt(i);
        if (layoutSensor == nullptr) continue;
        // A port of 0 or below marks an entry as not connected. That is an ordinary state, logged
        // as information, and the remaining entries are still built.
        if (layoutSensor->m_ComPort.GetInt() <= 0) {
            CString message;
            message.Format("Sensor %s (%s-%s) is not connected", layoutSensor->m_ProductName.GetValue().GetString(),
                           layoutSensor->m_ProductNumber.GetValue().GetString(),
                           layoutSensor->m_SerialNumber.GetValue().GetString());
            m_ErrorLog.LogInfo("Init()", "Info", message);
            continue;
        }
        // Stays NULL both for a format type that is neither custom nor predefined and for a
        // FormatID unknown to CreateModel, so one test below covers both cases.
        CSerialSensor* sensor = nullptr;
        const LONG formatType = layoutSensor->m_FormatTypeID.GetInt();
        if (formatType == LAYOUT_FORMAT_TYPE_CUSTOM) {
            sensor = new CSerialSensor(&m_SerialLayout, layoutSensor, pConfigManager, m_ErrorLog.GetHandle());
        } else if (formatType == LAYOUT_FORMAT_TYPE_PREDEFINED) {
            sensor = CreateModel(layoutSensor->m_FormatID.GetValue(), &m_SerialLayout, layoutSensor, pConfigManager,
                                 m_ErrorLog.GetHandle());
        }
        if (sensor == nullptr) {
            m_ErrorLog.LogError("Init()", "Error", "Unsupported format type");
            continue;
        }
        // Registered before its Init runs, so the sensor stays with the service whatever Init
        // answers.
        AddSensor(sensor);
        const LONG sensorResult = sensor->Init();
        // A sensor that could not be created leaves its -2 until a later sensor's Init answers.
        if (result != RESULT_OK) result = sensorResult;
    }
    return result;
}

// Combines the sensors into one answer. Without the lock the sensors are not touched and the
// service reports itself busy with no start time.
LONG CSerialServiceImplement::GetComponentStatus(VARIANT* pvStatus, BOOL bLockObtained) {
    CSystemTime earliest = CSystemTime::GetDefaultTime();
    LONG hasTime = 0;
    BOOL busy = bLockObtained ? FALSE : TRUE;
    if (bLockObtained) {
        for (const auto& entry : m_Sensors) {
            auto* sensor = dynamic_cast<CSerialSensor*>(entry.get());
            if (sensor == nullptr) continue;
            long scheduled = 0;
            CSystemTime start;
            if (sensor->GetSensorStatus(&scheduled, &start)) {
                // One busy sensor decides the whole answer, so a start time gathered from earlier
                // sensors is taken back and the rest are not asked.
                busy = TRUE;
                hasTime = 0;
                earliest = CSystemTime::GetDefaultTime();
                break;
            }
            if (scheduled == 1) {
                // Keeps the earliest start: after 12:00:10, a sensor scheduled for 12:00:05 gives
                // a negative difference and replaces it. The hasTime test lets the first scheduled
                // sensor in without comparing it with the default time.
                if (hasTime == 0 || start.DiffMs(earliest) < 0) earliest = start;
                hasTime = 1;
            }
        }
    }
    CComComponentStatus status("Serial Sensor Service", busy ? 0 : 1, hasTime, earliest);
    // VariantClear reads the variant's type to release its old content, so the caller must pass an
    // initialised variant.
    if (pvStatus != nullptr) VariantClear(pvStatus);
    if (!StoreVARClass(&status, pvStatus)) {
        m_ErrorLog.LogDeepError("GetComponentStatus((VARIANT*)", "VARClass error", "Failed to store status");
        return RESULT_VARCLASS_ERROR;
    }
    return RESULT_OK;
}

LONG CSerialServiceImplement::RecoverFromSleep() {
    for (const auto& entry : m_Sensors) {
        auto* sensor = dynamic_cast<CSerialSensor*>(entry.get());
        if (sensor != nullptr) sensor->RecoverFromSleep();
    }
    return RESULT_OK;
}
