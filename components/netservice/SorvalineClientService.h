// CSorvalineClientService: the road-weather client service. It connects as a TCP client to a
// road-weather server, identifies the logger ("DRCLID"), and sends one record line ("DRCL01") per
// accepted group record, each waiting for the server's acknowledgement ("DRCL") and sent again
// every 5 s until it comes. Records are first appended to a ring of eight record files on the SD
// card ("SD Card\Sorvaline Service\Data\SorvalineData000.txt" ...), so that nothing is lost while
// the server is away or the logger restarts; the index file "DataFilesInfo.bin" keeps where the
// last acknowledged record lies. The server may also query and set the station's status, block
// it, ask for or delete the stored history, reset the logger, set limits per quantity and set the
// logger's clock (through the time manager).
//
// Threads and locks:
//   - the manager's threads: Setup, LoadConfig, Init, Open, DeliverRecordValues,
//     TimeAdjustmentCommmitted;
//   - the socket's event thread: OnConnected..., ProcessLine and the command handlers;
//   - the transmission worker: sends the current record, resends it, checks the timed flags.
//   m_RecordLock guards the record-file indices, the current record and the record files;
//   m_SettingsFileLock orders the writes of "OpcSettings.xml"; m_MappingLock guards the mappings,
//   the clock and the time-adjustment state; the station has its own lock. Order: record, settings
//   file, mapping, station. No lock is held while a line is sent.
//   The destructor stops the worker and the socket (both joined) before the mappings go.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "components/netservice/NetworkServiceBase.h"
#include "components/netservice/OpcSettings.h"
#include "components/netservice/SensorMapping.h"
#include "components/netservice/SorvalineStation.h"
#include "components/netservice/TextLogFile.h"

// One record line with its place in the record files.
class CSorvalineRecord {
public:
    CSorvalineRecord();
    virtual ~CSorvalineRecord();

    // "@@@", the time, the group value, the reserved number, the text length and the text (which
    // ends with CR LF).
    CString FormatLine() const;
    // A file line read with its CR LF; NULL when it is not a valid record line.
    static std::unique_ptr<CSorvalineRecord> Parse(const CString& line);

    CSystemTime m_Time;
    int m_nGroupValue = 0;
    CString m_strText;
    int m_nTextLength = 0;
    WORD m_wReserved = 0;
    BOOL m_bSent = FALSE;
    BOOL m_bAcknowledged = FALSE;
    CSystemTime m_LastSending;
    BOOL m_bInFile = FALSE;
    int m_nFileIndex = -1;
    int m_nPosition = -1;
    int m_nLineLength = 0;  // length of the file line
};

class CSorvalineClientService : public CNetworkServiceBase {
public:
    static constexpr int kRecordFileCount = 8;
    static constexpr int kRecordFileLimit = 500000;
    static constexpr LONGLONG kResendMs = 5000;
    static constexpr DWORD kWorkerTickMs = 1000;
    static constexpr DWORD kReopenDelayMs = 1000;
    // While a backlog drains, the index file is written at most this often (a power cut may make
    // the lines acknowledged within the last interval go out once more after the restart).
    static constexpr DWORD kIndexSaveIntervalMs = 1000;
    // A server that accepts the connection but does not complete the handshake within this time
    // is left: the service connects again.
    static constexpr DWORD kHandshakeLimitMs = 60000;

    // root: the folder that holds the service folder ("SD Card" on the device).
    explicit CSorvalineClientService(const CString& strModule, const CString& root = "SD Card");
    ~CSorvalineClientService() override;

    // ---- The manager's interface
    void OnOpen() override;
    void OnClosed() override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnReceive(const CString& strText) override;
    BOOL Setup(CXmlLayoutNetworkService* pService, CXmlLayoutNetworkServiceType* pType,
               const CComInterfacePtr<IConfigManager>& configManager, CStorageManagerClient* pStorage) override;
    BOOL Init() override;
    BOOL Open() override;
    BOOL StartDataSession(int nGroup) override;
    BOOL EndDataSession(int nGroup) override;
    BOOL DeliverRecordValues(int nGroup, CGroupDataValues* pValues) override;
    BOOL LoadConfig(CXmlSensorInformation* pSensorInformation) override;
    void TimeAdjustmentCommmitted(LONGLONG i64AdjustMs) override;
    void ProcessLine(CString& strLine) override;
    // The configuration object (made when missing) and the part of LoadConfig after the node was
    // read: the mappings, the station's position and tag and the clock synchronisation.
    CSorvalineServiceConfig* GetServiceConfig();
    void ApplyConfiguration(CXmlSensorInformation* pSensorInformation);

    // ---- Lines and commands
    BOOL TransmitToOpcServer(const CString& strText);
    BOOL Reconnect();
    BOOL SendInitializationMessage();
    void OnOpcInitializeDone();
    BOOL IsOpcInitialized() const { return m_bHandshakeDone.load(); }
    CSensorMapping* FindMapping(const CString& name) const;
    CString GetMappingText(const CString& name) const;
    // Every mapping takes the record, the derived quantities follow; the record line of it.
    CString MapRecord(CGroupDataValues* pValues);
    // The record line of the mappings' current values for the time.
    CString BuildRecordLine(const CSystemTime& time);
    CString BuildIdentificationLine();

    // ---- Settings, station and clock
    BOOL LoadOpcSettings();
    BOOL SaveOpcSettings();
    BOOL StartSyncronizeTime(BOOL* pbAdjustmentStarted);
    BOOL ResetInstrument();
    BOOL BlockStation(BOOL bBlock);
    // The timed status check of the worker (public for tests).
    void CheckTimedStatus(const CSystemTime& now);
    CSorvalineStation& GetStation() { return m_Station; }

    // ---- Record files and the transmission queue
    BOOL AddSorvalineRecord(const CSystemTime& time, int nValue, const CString& line);
    BOOL StartHistoryDataTransfer();
    BOOL DeleteHistoryData();
    BOOL LoadDataFileInfo();
    BOOL SaveDataFileInfo();
    std::unique_ptr<CSorvalineRecord> ReadRecord(int nFile, int nPos);
    void OnSorvalineAcknowledged(const CSystemTime& time);

    CString GetDataFolder() const { return m_strDataFolder; }
    CString GetSettingsPath() const { return m_strSettingsPath; }
    CString RecordFilePath(int index) const;
    void GetIndices(int* pStorage, int* pTransmission, int* pPosition);
    // Tests: a smaller size limit of the record files, a shorter wait for the handshake.
    void SetRecordFileLimit(int limit) { m_nRecordFileLimit = limit; }
    void SetHandshakeLimit(DWORD ms) { m_dwHandshakeLimitMs = ms; }

private:
    // ---- Protocol handlers (SorvalineProtocol.cpp)
    void OnNewRefXValueCommand(const std::vector<CString>& args);
    void OnNewNettCommand(const std::vector<CString>& args);
    void OnNewKlokkeCommand(const std::vector<CString>& args);
    void OnNewKlimaStCommand(const std::vector<CString>& args);
    void OnNewDRCLCommand(const std::vector<CString>& args);
    void SendStationStatus();

    // ---- Record files (SorvalineRecords.cpp), under m_RecordLock
    BOOL AppendToStorageFile(const CString& line, int* pOffset);
    void SwitchStorageFile();
    BOOL ScheduleSorvalineTransmission(std::unique_ptr<CSorvalineRecord>& record);
    BOOL CancelCurrentTransmission();
    void ResumeTransmission();
    // The first record behind the acknowledged one at (file, position).
    std::unique_ptr<CSorvalineRecord> ReadRecordAfter(int nFile, int nPos);
    BOOL ReadLineAt(HANDLE file, int nPos, LONGLONG fileLength, CString* pLine);
    // One step of the worker; TRUE when a record is in flight afterwards.
    BOOL TransmissionStep();
    void HistoryTransferCheck(CString* pStatusLine);
    void WorkerThread();
    // Connects again when the server left the handshake undone for too long (worker only).
    void CheckHandshake();
    void StopWorker();
    BOOL WaitOrShutdown(DWORD ms);

    void CreateMappings();
    void LogService(const char* format, ...) __attribute__((format(printf, 2, 3)));

    CString m_strServiceName = "Sorvaline Service";
    CString m_strDataFolder;
    CString m_strSettingsPath;
    CString m_strRecordPrefix = "SorvalineData";
    int m_nRecordFileLimit = kRecordFileLimit;

    CCriticalSection m_RecordLock;
    int m_nStorageFileIndex = 0;
    int m_nTransmissionFileIndex = 0;
    int m_nTransmissionPosition = -1;
    std::unique_ptr<CSorvalineRecord> m_pCurrentRecord;
    unsigned m_nRecordSerial = 0;  // changes with every scheduled record
    BOOL m_bIndexUnsaved = FALSE;  // an acknowledgement moved the position after the last write
    DWORD m_dwIndexSavedTick = 0;

    CSystemTime m_LastRecordTime;
    CTextLogFile m_QualityLog;

    CCriticalSection m_MappingLock;
    CCriticalSection m_SettingsFileLock;
    BOOL m_bTimeSyncEnabled = FALSE;
    long m_lSyncThreshold = 0;
    CString m_strRunCounter = "0";
    COpcSensorSettings m_SensorSettings;
    std::vector<std::unique_ptr<CSensorMapping>> m_Mappings;  // in creation order
    std::map<CString, CSensorMapping*> m_MappingTable;
    CPrecipitationMapping* m_pPrecipitation = nullptr;
    CPowerStatusMapping* m_pMains = nullptr;
    std::atomic<BOOL> m_bHandshakeDone{FALSE};
    std::atomic<DWORD> m_dwConnectedTick{0};
    std::atomic<DWORD> m_dwHandshakeLimitMs{kHandshakeLimitMs};
    BOOL m_bTimeAdjustmentPending = FALSE;
    CSorvalineStation m_Station;
    CSorvalineClock m_Clock;
    std::unique_ptr<CSorvalineServiceConfig> m_pServiceConfig;

    HANDLE m_hTransmitEvent = nullptr;  // auto-reset
    HANDLE m_hShutdownEvent = nullptr;  // manual reset, set by the destructor
    std::thread m_Worker;
};
