// The base of every data-output format of the modems: turns the last record of a recording group
// into the text a modem sends. It holds what all formats share: the mapped sensor and system
// parameters with their descriptions and current values, the device and site texts, the time and
// number of the record last applied, a GPS fix, the include switches and the collector set-up
// export.
//
// A format object is configured (SetConfig, SetMappedParametersMetaData, SetDeviceInfo) before
// it is handed to the thread that formats with it; its configuration is never changed while
// another thread formats with it. An owner that reconfigures builds a new object and swaps it in
// under its own lock. Only the GPS fix has a lock of its own (a receiving modem sets it at any time).
#pragma once

#include <memory>
#include <vector>

#include "common/DataValues.h"
#include "common/ErrorLog.h"
#include "common/GPSData.h"
#include "common/SystemTime.h"
#include "clients/NodeConfigReader.h"
#include "clients/StorageManagerClient.h"
#include "components/modem/formats/MappedParameter.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlSensorInformation.h"

// The data protocol numbers of the layout that have a format.
enum : LONG {
    DATA_PROTOCOL_REALTIME_XML = 0,
    DATA_PROTOCOL_PSEUDO_BINARY = 10,
    DATA_PROTOCOL_ONE_LINE = 20,
    DATA_PROTOCOL_NMEA = 30,
    DATA_PROTOCOL_AIS_MET_HYDRO = 40,
    DATA_PROTOCOL_AIS_MET_HYDRO_EXT = 41,
    DATA_PROTOCOL_SMS_TEXT = 60,
};

// The configuration category of a modem node that holds the data-output settings.
constexpr LONG kDataOutputConfigCategory = 2;
// The sensor ID of the system parameters.
extern const char* const kSystemParametersSensorID;

class CModemFormatBase {
public:
    // The include switches, in their order.
    enum IncludeSwitch {
        INCLUDE_DEVICE_PRODUCT_NUMBER = 0,
        INCLUDE_DEVICE_PRODUCT_NAME,
        INCLUDE_DEVICE_SERIAL_NUMBER,
        INCLUDE_DEVICE_DESCRIPTION,
        INCLUDE_RECORD_TIME_STAMP,
        INCLUDE_RECORD_NUMBER,
        INCLUDE_PARAMETER_NAME,
        INCLUDE_PARAMETER_UNIT,
        INCLUDE_PARAMETER_STATUS_CODE,
        INCLUDE_SWITCH_COUNT
    };

    // The storage client is the modem manager's, not owned; a format without one produces nothing.
    explicit CModemFormatBase(CStorageManagerClient* pStorageClient);
    virtual ~CModemFormatBase();
    CModemFormatBase(const CModemFormatBase&) = delete;
    CModemFormatBase& operator=(const CModemFormatBase&) = delete;

    // Called when the modem starts a data session; the AIS formats forget their trend values.
    virtual void Reset() {}
    // Clears the value of every mapped data and system parameter.
    virtual void ClearValues();
    // Takes the record's time and number and the values of every mapped parameter. FALSE for NULL.
    virtual BOOL SetDataValues(CGroupDataValues* pRecord);
    // The text of the last record of the group.
    virtual BOOL GetDataString(int nGroup, CString& strText) = 0;
    virtual CString GetSiteInfoText();
    // Product name, product number and serial number, separated by blanks.
    virtual CString GetDeviceInfoText();
    virtual BOOL SetConfig(CNodeConfigReader* pConfig) = 0;
    // Copies the descriptions of the mapped parameters from the sensor information (a missing
    // sensor or parameter is a warning and keeps the entry) and of the system parameters from
    // their fixed table. FALSE for NULL.
    virtual BOOL SetMappedParametersMetaData(CXmlSensorInformation* pSensorInfo);
    // Stores the last nine texts; the configuration ID is not used here.
    virtual BOOL SetDeviceInfo(CString strConfigID, CString strProductNumber, CString strSerialNumber,
                               CString strProductName, CString strDescription, CString strGeographicPosition,
                               CString strLocation, CString strOwner, CString strReference,
                               CString strVerticalPosition);
    // A copy of the fix, taken and given under the format's GPS lock.
    virtual void SetGPSData(CGPSData& gpsData);
    virtual void GetGPSData(CGPSData* pGpsData);
    virtual BOOL GetRecordFromHistory(LONG lRecordNumber, CString& strText) { return FALSE; }
    virtual BOOL ClearRecordHistory() { return FALSE; }
    // Writes the collector program's set-up files for this format to the SD card:
    // "<connection name> Seadesk Format.xml" (text formats only) and
    // "<connection name> Seadesk Connection.xml". The connection name is made safe for a file name
    // (path separators, "..", reserved and control characters become "_"). Each file is written
    // whole or not at all. FALSE when a file could not be written (an error-log line names it);
    // the connection document is kept in either case.
    virtual BOOL ExportCollectorSetup(CString strModemID, CString strConnectionName, CXmlSensorInformation* pSensorInfo,
                                      CString strConnectionPart);
    virtual BOOL IsBinaryFormat() { return FALSE; }

    // Mapping.
    void ClearMappedParameters();
    CMappedParameter* AddMappedParameter(const CString& sensorID, LONG key);
    CMappedParameter* AddMappedParameterWithAlias(const CString& sensorID, LONG key, const CString& alias,
                                                  LONG decimals);
    CMappedParameter* AddSystemParameter(LONG index, const CString& alias, LONG decimals);
    // Maps "<name> Sensor" (text, not "0") and "<name> Parameter" (long, not -1) of the property
    // category; NULL (nothing mapped) otherwise.
    CMappedParameter* AddMappedParameterFromConfig(CNodeConfigReader* pConfig, const CString& propertyCategory,
                                                   const CString& name, LONG instance);
    // NULL outside 0..count-1.
    CMappedParameter* GetMappedParameter(int index) const;
    CMappedParameter* GetSystemParameter(int index) const;
    int GetMappedParameterCount() const { return static_cast<int>(m_MappedParameters.size()); }
    int GetSystemParameterCount() const { return static_cast<int>(m_SystemParameters.size()); }

    // A new GUID as upper-case text.
    static CString CreateGuidText();
    // The name turned into one safe file-name component.
    static CString MakeSafeFileName(const CString& name);

    BOOL IsDataOutputEnabled() const { return m_bDataOutputEnabled; }
    BOOL GetExportFlag() const { return m_bExportFlag; }
    BOOL GetIncludeSwitch(int which) const;
    void SetIncludeSwitch(int which, BOOL on);
    LONG GetOutputCounter() const { return m_lOutputCounter; }
    LONG GetRecordNumber() const { return m_lRecordNumber; }
    const CSystemTime& GetRecordTime() const { return m_RecordTime; }
    const CString& GetLastConnectionDocument() const { return m_strLastConnection; }

protected:
    // Clears the held values and applies the last record of the group to them: FALSE without a
    // storage client, or (after an error line "GetLastRecordValues failed" or "SetDataValues
    // failed" with the method text "GetDataString(int, CString&)") when it cannot be had or applied.
    BOOL LoadLastRecord(int nGroup);

    // Calls f(const CMappedParameter&) for every mapped data parameter, then every system parameter.
    template <class F>
    void ForEachParameter(F&& f) const {
        for (const auto& p : m_MappedParameters)
            if (p) f(*p);
        for (const auto& p : m_SystemParameters)
            if (p) f(*p);
    }

    // Reads "Data Parameters" (with the alias columns when bWithAlias) and "System Parameters" of
    // the text formats (or the two categories named); the error texts go out with strMethod, as
    // errors or (bDeepErrors) deep errors. FALSE (and no mappings) on a failure.
    BOOL MapTextFormatParameters(CNodeConfigReader* pConfig, const CString& strMethod, BOOL bWithAlias,
                                 const CString& strDataCategory = "Data Parameters",
                                 const CString& strSystemCategory = "System Parameters", BOOL bDeepErrors = FALSE);

    CErrorLog m_ErrorLog;
    CStorageManagerClient* m_pStorageClient;
    LONG m_lOutputCounter = 0;
    BOOL m_bExportFlag = FALSE;
    CSystemTime m_RecordTime;
    LONG m_lRecordNumber = 0;
    CGPSData m_GPSData;
    CCriticalSection m_GPSLock;
    BOOL m_bInclude[INCLUDE_SWITCH_COUNT] = {};
    BOOL m_bDataOutputEnabled = TRUE;
    CString m_strDeviceProductNumber;
    CString m_strDeviceProductName;
    CString m_strDeviceSerialNumber;
    CString m_strDeviceDescription;
    CString m_strGeographicPosition;
    CString m_strLocation;
    CString m_strOwner;
    CString m_strReference;
    CString m_strVerticalPosition;
    CString m_strLastConnection;
    std::vector<std::unique_ptr<CMappedParameter>> m_MappedParameters;
    std::vector<std::unique_ptr<CMappedParameter>> m_SystemParameters;
};
