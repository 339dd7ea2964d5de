// CKelpAsciiCommandHandler: runs the one-line ASCII commands that arrive through a modem (a line on
// a plain serial output, an Iridium message) and computes their answers. The modem manager owns
// one handler and hands it to every modem that takes commands; each modem calls it from its own
// operation thread.
//
// Syntax: name "(" arguments separated by "," ")", blanks around the line ignored, the name matched
// without regard to case. Long answers (the configuration XML, the collector connection text) are
// compressed, framed and cut into numbered pieces that the asking modem sends one by one; the
// pieces that could not be sent stay with that modem for its "...pend" command.
//
// Locks: the piece lists have their own lock and the context objects (groups setup, sensor
// information) theirs; neither is ever held while a modem sends anything.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "common/ErrorLog.h"
#include "platform/threads/critsec.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CConfigManagerClient;
class CStorageManagerClient;
class CSensorManagerClient;
class CGroupRecorderClient;
class CRecorderSetup;
class CXmlSensorInformation;
class CXmlConfig;

// What the handler needs of the modem that received a command.
class IAsciiCommandModem {
public:
    virtual ~IAsciiCommandModem() = default;
    // Sends one answer (the modem's own way, e.g. "RSP:" + command + ":" + answer).
    virtual BOOL SendCommandAnswer(int nResult, const CString& strCommand, const CString& strAnswer) = 0;
    // Completes the transmission of what SendCommandAnswer queued (TRUE when it went out).
    virtual BOOL HandleTransmission() = 0;
    virtual BOOL GetLastDataRecord(int nGroup, CString& strText) = 0;
    virtual BOOL GetRecordFromHistory(long lRecord, CString& strText) = 0;
    virtual BOOL ClearRecordHistory() = 0;
    // The collector connection text kept by the last collector-setup export (FALSE: none).
    virtual BOOL GetCollectorConnectionText(CString& strText) = 0;
    // The longest answer text the modem can send for this command in one message; 0 for no limit.
    virtual int GetMaxAnswerLength(const CString& strCommand) = 0;
    // Waits ms milliseconds between two pieces of a long answer; FALSE when the modem is stopping
    // (the rest of the answer then stays pending).
    virtual BOOL PauseBetweenPieces(DWORD ms) = 0;
};

class CKelpAsciiCommandHandler {
public:
    // Results of HandleCommand.
    enum : int { COMMAND_REFUSED = 0, COMMAND_DONE = 1 };
    // The longest piece of a long answer, the pause between two pieces and the features word.
    static constexpr int kPieceLength = 310;
    static constexpr DWORD kPiecePauseMs = 500;
    static constexpr int kFeatures = 63;

    CKelpAsciiCommandHandler();
    virtual ~CKelpAsciiCommandHandler();
    CKelpAsciiCommandHandler(const CKelpAsciiCommandHandler&) = delete;
    CKelpAsciiCommandHandler& operator=(const CKelpAsciiCommandHandler&) = delete;

    // The manager's clients and objects (not owned; any may be NULL) and the system's version text.
    void SetContext(CConfigManagerClient* pConfig, CStorageManagerClient* pStorage, CSensorManagerClient* pSensors,
                    CGroupRecorderClient* pRecorder, CRecorderSetup* pGroupsSetup,
                    CXmlSensorInformation* pSensorInformation, const CString& strVersion);
    // Guards the groups setup and sensor information handed in SetContext: the manager takes it
    // while it refreshes them.
    CCriticalSection& GetContextLock() { return m_ContextLock; }

    // Runs one command line for the modem and fills the answer; COMMAND_DONE or COMMAND_REFUSED.
    int HandleCommand(IAsciiCommandModem* pModem, const CString& strCommand, CString& strAnswer);
    // Requests the reset that "systemreset" asked for, once; called after its answer was sent.
    BOOL DoPendingReset();
    BOOL DoSystemReset();
    // Forgets the pending pieces of a modem that goes away.
    void ForgetModem(IAsciiCommandModem* pModem);

    BOOL StartRecorder(int nGroup, float fInterval);
    BOOL StopRecorder(int nGroup);
    BOOL SetConfigProperty(CXmlConfig& config, BOOL bFlash);

    // The command line for logs and echoes: the password arguments of "getconfigxml" (third) and
    // "setconfig" (second) shown as "***".
    static CString MaskSecrets(const CString& strCommand);
    // The frame of a long answer: "{{++!!" "1" "%06X" (length) Base64(zlib) "%04X" (CRC-16 of the
    // payload) "!!--}}". Empty when compression fails or the text is too long for six digits.
    static CString BuildLongAnswerFrame(const CString& strText);

    // Cuts the frame into "%d|%d|%d|%s" pieces (request, number from 1, total, up to kPieceLength
    // characters) that fit nMaxAnswer characters (0: no limit); FALSE when none fit.
    static BOOL CutPieces(const CString& strFrame, long lRequest, int nMaxAnswer, std::deque<CString>& pieces);

    // For tests: the pause between pieces and the pieces a modem has pending.
    void SetPiecePause(DWORD ms) { m_dwPiecePauseMs = ms; }
    int GetPendingPieceCount(IAsciiCommandModem* pModem, BOOL bConnection);
    BOOL IsResetRequested() const { return m_bResetRequested.load(); }

private:
    struct PieceLists {
        std::deque<CString> config;
        std::deque<CString> connection;
    };
    using Arguments = std::vector<CString>;

    static BOOL ParseLine(const CString& strLine, CString& strName, Arguments& args);
    // Replaces the modem's list of that kind with the pieces of the text and sends them.
    CString SendLongAnswer(IAsciiCommandModem* pModem, BOOL bConnection, const CString& strCommand, long lRequest,
                           const CString& strText);
    CString SendPendingPieces(IAsciiCommandModem* pModem, BOOL bConnection, const CString& strCommand);
    std::deque<CString>& ListOf(IAsciiCommandModem* pModem, BOOL bConnection);

    int GetConfigXml(IAsciiCommandModem* pModem, const Arguments& args, CString& strAnswer);
    int GetConnectionXml(IAsciiCommandModem* pModem, const Arguments& args, CString& strAnswer);
    int SetConfig(const Arguments& args, CString& strAnswer);
    BOOL ApplyConfigText(const CString& strText, BOOL bFlash, CString& strNewID, CString& strNewTime);
    BOOL RestartGroups(const std::vector<float>& intervals);
    LONG SumWarmUpTime(int nGroup);

    CErrorLog m_ErrorLog;
    CConfigManagerClient* m_pConfig = nullptr;
    CStorageManagerClient* m_pStorage = nullptr;
    CSensorManagerClient* m_pSensors = nullptr;
    CGroupRecorderClient* m_pRecorder = nullptr;
    CRecorderSetup* m_pGroupsSetup = nullptr;
    CXmlSensorInformation* m_pSensorInformation = nullptr;
    CString m_strVersion = "0.0.0";
    CCriticalSection m_ContextLock;
    // One configuration change at a time: setconfig stops, changes and restarts the groups.
    std::mutex m_ConfigChangeLock;
    HANDLE m_hSetupChangedEvent = nullptr;
    std::mutex m_PieceLock;
    std::map<IAsciiCommandModem*, PieceLists> m_Pieces;
    DWORD m_dwPiecePauseMs = kPiecePauseMs;
    std::atomic<BOOL> m_bResetRequested{FALSE};
};
