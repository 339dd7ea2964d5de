/*
 * Parses one text command of the form name(arg,arg), carries it out through the configuration,
 * storage, sensor and recorder clients, and hands back an answer text with a done or refused code.
 * HandleCommand() is the entry point: ParseLine() splits the line and the lower-cased name selects
 * the branch. XML answers are compressed, framed, cut into numbered pieces and queued per modem,
 * so an interrupted transfer can go on with a later "pend" command. A setconfig builds a small XML
 * document, stops the active recorder groups, stores the change, refreshes the clients and starts
 * the groups again. A system reset is merely noted by its command and performed when
 * DoPendingReset() is called. Separate locks guard the shared context, the piece queues and the
 * configuration change as a whole.
 */
#include "components/modem/AsciiCommandHandler.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>

#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "common/AccessCodes.h"
#include "common/Base64.h"
#include "common/ByteBuffer.h"
#include "common/ChannelFrame.h"
#include "common/IntegerText.h"
#include "common/RecorderObjects.h"
#include "common/XmlEscape.h"
#include "platform/device/device.h"
#include "platform/threads/sync.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlSaxHandler.h"
#include "xmlmodel/XmlSensorInformation.h"

namespace {

constexpr const char* kSetupChangedEvent = "__EvToGUIRecorderSetupChanged__";
constexpr const char* kRequestResetEvent = "__EvRequestReset__";
constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
// A change to the node with this ID leads to the same reload as a change to a sensor node.
constexpr const char* kPlatformNode = "TLX500-0";

constexpr const char* kParseError = "PARSE ERROR";
constexpr const char* kBadArgumentCount = "INVALID NO OF ARGUMENTS";
constexpr const char* kBadArgumentType = "INVALID TYPE OF ARGUMENTS";

// The interval argument: its 8-bit text read as a decimal number; a text that is no number reads
// as 0, only an empty text is refused.
BOOL ReadFloatArgument(const CString& text, float* pValue) {
    if (text.IsEmpty()) return FALSE;
    std::string s = text.str();
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand.
    // Thus " +2.5" reads as 2.5, and a text of blanks alone ends up as 0.
    size_t at = s.find_first_not_of(" \t");
    if (at == std::string::npos) at = s.size();
    if (at < s.size() && s[at] == '+') ++at;
    double value = 0.0;
    // Parsing stops at the first character that doesn't fit, so "2.5s" still gives 2.5. A number
    // outside the range of double sets ec and reads as 0 like a non-number.
    const auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), value);
    (void)end;
    *pValue = ec == std::errc() ? static_cast<float>(value) : 0.0f;
    return TRUE;
}

BOOL ReadIntArgument(const CString& text, long* pValue) { return ParseInteger(text, pValue); }

}  // namespace

CKelpAsciiCommandHandler::CKelpAsciiCommandHandler() : m_ErrorLog("dialcore.dll", "CKelpAsciiCommandHandler") {
    m_ErrorLog.Open();
    // An auto-reset event, initially not signalled: each SetEvent() releases at most one waiter.
    // The handle stays null if creation fails, so it is tested before use.
    m_hSetupChangedEvent = CreateEvent(nullptr, FALSE, FALSE, kSetupChangedEvent);
}

CKelpAsciiCommandHandler::~CKelpAsciiCommandHandler() {
    if (m_hSetupChangedEvent != nullptr) CloseHandle(m_hSetupChangedEvent);
}

void CKelpAsciiCommandHandler::SetContext(CConfigManagerClient* pConfig, CStorageManagerClient* pStorage,
                                          CSensorManagerClient* pSensors, CGroupRecorderClient* pRecorder,
                                          CRecorderSetup* pGroupsSetup, CXmlSensorInformation* pSensorInformation,
                                          const CString& strVersion) {
    // The pointers are borrowed: the destructor doesn't delete them, so the objects must outlive
    // their use here. A null client is allowed, and the commands that need it then report failure.
    CSingleLock lock(&m_ContextLock, TRUE);
    m_pConfig = pConfig;
    m_pStorage = pStorage;
    m_pSensors = pSensors;
    m_pRecorder = pRecorder;
    m_pGroupsSetup = pGroupsSetup;
    m_pSensorInformation = pSensorInformation;
    m_strVersion = strVersion;
}

// ---------------------------------------------------------------------------------------------
// The command line

BOOL CKelpAsciiCommandHandler::ParseLine(const CString& strLine, CString& strName, Arguments& args) {
    // Splits the line into a lower-cased name and its raw arguments: "StartRecorder(1, 60)" gives
    // "startrecorder" with "1" and " 60". Blanks around an argument are kept, and there is no
    // escape for a comma or a closing bracket inside one.
    CString line = strLine;
    line.Trim();
    const int open = line.Find('(');
    // Refuses both a missing bracket (-1) and a bracket with no name in front of it (0).
    if (open < 1) return FALSE;
    // The first ")" from the third character on must close the line.
    const int close = line.Find(')', 2);
    // The search starts at index 2 because the shortest valid line, "a()", has its closing bracket
    // there.
    if (close < 0 || close != line.GetLength() - 1 || close < open) return FALSE;
    strName = line.Left(open);
    strName.MakeLower();
    args.clear();
    const CString inner = line.Mid(open + 1, close - open - 1);
    // Without this return, "name()" would come out as one empty argument and fail the commands
    // that expect none.
    if (inner.IsEmpty()) return TRUE;
    int start = 0;
    for (;;) {
        // Empty arguments count: "a,,b" gives three and "a," gives two, so the positions of later
        // arguments stay fixed.
        const int comma = inner.Find(',', start);
        if (comma < 0) {
            args.push_back(inner.Mid(start));
            break;
        }
        args.push_back(inner.Mid(start, comma - start));
        start = comma + 1;
    }
    return TRUE;
}

// Rebuilds the command with its password replaced by ***, so "setconfig(3,abc,0)" becomes
// "setconfig(3,***,0)". Other commands, lines that don't parse and lines too short to reach the
// password position are returned unchanged.
CString CKelpAsciiCommandHandler::MaskSecrets(const CString& strCommand) {
    CString name;
    Arguments args;
    if (!ParseLine(strCommand, name, args)) return strCommand;
    size_t secret;
    // These zero-based positions must match the ones GetConfigXml() and SetConfig() compare with
    // the password; moving an argument there means changing it here too.
    if (name == "getconfigxml") secret = 2;
    else if (name == "setconfig") secret = 1;
    else return strCommand;
    if (args.size() <= secret) return strCommand;
    CString trimmed = strCommand;
    trimmed.Trim();
    // The name is copied from the command itself, since ParseLine() has lower-cased its own copy.
    CString masked = trimmed.Left(trimmed.Find('(') + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) masked += ",";
        masked += i == secret ? CString("***") : args[i];
    }
    masked += ")";
    return masked;
}

// The return code and the answer text are separate results: some failures, such as a wrong
// password or a failed format, are answered with COMMAND_DONE and a text that tells of the
// failure.
int CKelpAsciiCommandHandler::HandleCommand(IAsciiCommandModem* pModem, const CString& strCommand, CString& strAnswer) {
    CString name;
    Arguments args;
    // A null modem is turned away here, which lets the branches below use pModem without a test.
    if (pModem == nullptr || !ParseLine(strCommand, name, args)) {
        strAnswer = kParseError;
        return COMMAND_REFUSED;
    }
    const size_t n = args.size();
    // Sets the error answer itself, so a branch has only to return when the count is wrong. It
    // also guarantees that the argument indexes used afterwards exist.
    auto countIs = [&](size_t expected) {
        if (n == expected) return true;
        strAnswer = kBadArgumentCount;
        return false;
    };

    if (name == "systemreset") {
        if (!countIs(0)) return COMMAND_REFUSED;
        // Only the flag is set, so this call can still return its answer before DoPendingReset()
        // acts on the request.
        m_bResetRequested = TRUE;
        strAnswer = "OK";
        return COMMAND_DONE;
    }
    if (name == "startrecorder") {
        if (!countIs(2)) return COMMAND_REFUSED;
        long group = 0;
        float interval = 0.0f;
        if (!ReadIntArgument(args[0], &group) || !ReadFloatArgument(args[1], &interval)) {
            strAnswer = kBadArgumentType;
            return COMMAND_REFUSED;
        }
        if (!StartRecorder(static_cast<int>(group), interval)) {
            strAnswer = "START RECORDER FAILED";
            return COMMAND_REFUSED;
        }
        // Reached only after a successful start; a failed one returns earlier and leaves the
        // modem's history alone.
        pModem->ClearRecordHistory();
        strAnswer = "OK";
        return COMMAND_DONE;
    }
    if (name == "stoprecorder") {
        if (!countIs(1)) return COMMAND_REFUSED;
        long group = 0;
        if (!ReadIntArgument(args[0], &group)) {
            strAnswer = kBadArgumentType;
            return COMMAND_REFUSED;
        }
        if (!StopRecorder(static_cast<int>(group))) {
            strAnswer = "STOP RECORDER FAILED";
            return COMMAND_REFUSED;
        }
        pModem->ClearRecordHistory();
        strAnswer = "OK";
        return COMMAND_DONE;
    }
    if (name == "getlastrecord") {
        if (!countIs(1)) return COMMAND_REFUSED;
        long group = 0;
        if (!ReadIntArgument(args[0], &group)) {
            strAnswer = kBadArgumentType;
            return COMMAND_REFUSED;
        }
        CString text;
        if (!pModem->GetLastDataRecord(static_cast<int>(group), text)) {
            strAnswer = "COMMAND FAILED";
            return COMMAND_REFUSED;
        }
        // An empty text from a successful call means there is no record yet, which is answered as
        // done, not as a failure.
        strAnswer = text.IsEmpty() ? CString("NO DATA AVAILABLE") : text;
        return COMMAND_DONE;
    }
    if (name == "getrecord") {
        if (!countIs(2)) return COMMAND_REFUSED;
        long session = 0;
        LONGLONG index = 0;
        if (!ReadIntArgument(args[0], &session) || !ParseInt64(args[1], &index)) {
            strAnswer = kBadArgumentType;
            return COMMAND_REFUSED;
        }
        // Session -1 is the one value accepted; any other number is well-formed but refused.
        if (session != -1) {
            strAnswer = "DATA SESSION NOT SUPPORTED";
            return COMMAND_REFUSED;
        }
        CString text;
        // The index is parsed as 64 bits and then reduced to its low 32 bits as a signed value, so
        // 4294967295 asks for record -1.
        if (!pModem->GetRecordFromHistory(static_cast<long>(static_cast<int32_t>(index)), text)) {
            strAnswer = "COMMAND FAILED";
            return COMMAND_REFUSED;
        }
        strAnswer = text.IsEmpty() ? CString("NO RECORD DATA AVAILABLE") : text;
        return COMMAND_DONE;
    }
    if (name == "getfeatures") {
        if (!countIs(0)) return COMMAND_REFUSED;
        CSingleLock lock(&m_ContextLock, TRUE);
        // The lock is needed because SetContext() may replace the version text at the same time.
        strAnswer.Format("%d|%s", kFeatures, m_strVersion.GetString());
        return COMMAND_DONE;
    }
    if (name == "formatsflash" || name == "formats8f") {
        if (!countIs(0)) return COMMAND_REFUSED;
        const LONG disk = name == "formatsflash" ? 1 : 2;
        const BOOL ok = m_pStorage != nullptr && m_pStorage->FormatDisk(disk) == 0;
        strAnswer = ok ? "Format OK" : "Format Failed";
        return COMMAND_DONE;
    }
    if (name == "getconfigxml") {
        if (!countIs(3)) return COMMAND_REFUSED;
        return GetConfigXml(pModem, args, strAnswer);
    }
    if (name == "getconfigxmlpend") {
        if (!countIs(0)) return COMMAND_REFUSED;
        // The pieces go out under the name of the command that created them, not under the "pend"
        // name, so they look the same as those of the first attempt.
        strAnswer = SendPendingPieces(pModem, FALSE, "getconfigxml");
        return COMMAND_DONE;
    }
    if (name == "setconfig") {
        // A minimum, not an exact count: SetConfig() reads up to args[11], and further arguments
        // are the values of a multi-instance property.
        if (n < 12) {
            strAnswer = kBadArgumentCount;
            return COMMAND_REFUSED;
        }
        return SetConfig(args, strAnswer);
    }
    if (name == "getconfigid") {
        if (!countIs(0)) return COMMAND_REFUSED;
        CString id;
        if (m_pConfig == nullptr || m_pConfig->GetConfigID(id) != 0) {
            strAnswer = "FAILED";
            return COMMAND_REFUSED;
        }
        strAnswer = "OK|" + id;
        return COMMAND_DONE;
    }
    if (name == "getconnectionxml") {
        if (!countIs(1)) return COMMAND_REFUSED;
        return GetConnectionXml(pModem, args, strAnswer);
    }
    if (name == "getconnectionxmlpend") {
        if (!countIs(0)) return COMMAND_REFUSED;
        strAnswer = SendPendingPieces(pModem, TRUE, "getconnectionxml");
        return COMMAND_DONE;
    }
    strAnswer = "UNKNOWN COMMAND";
    return COMMAND_REFUSED;
}

// ---------------------------------------------------------------------------------------------
// Reset

BOOL CKelpAsciiCommandHandler::DoPendingReset() {
    // The flag is taken as the reset is requested, so one "systemreset" asks for one reset.
    if (!m_bResetRequested.exchange(FALSE)) return FALSE;
    return DoSystemReset();
}

// TRUE means that the event was signalled, not that a reset has taken place. The calling thread is
// held for one second first.
BOOL CKelpAsciiCommandHandler::DoSystemReset() {
    m_ErrorLog.LogInfo("DoSystemReset()", "Info", "Requesting reset");
    Sleep(1000);
    // CreateEvent() opens the event if one of this name already exists, so a process waiting on it
    // is woken by the SetEvent() below.
    HANDLE h = CreateEvent(nullptr, FALSE, FALSE, kRequestResetEvent);
    if (h == nullptr) return FALSE;
    SetEvent(h);
    CloseHandle(h);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Long answers

CString CKelpAsciiCommandHandler::BuildLongAnswerFrame(const CString& strText) {
    // Frame layout: start mark, "1", six hex digits of the uncompressed length, Base64 of the zlib
    // data, four CRC characters, end mark. A 300-byte text therefore has a payload starting with
    // "100012C". An empty result signals failure.
    const std::string& text = strText.str();
    const size_t n = text.size();
    // 0xFFFFFF is the largest length that six hex digits can hold; a longer text would shift all
    // that follows in the payload.
    if (n > 0xFFFFFF) return CString();
    // compress() needs room for the input plus 0.1 percent plus 12 bytes; the thirteenth byte
    // makes up for the fraction cut off by the cast. For 500 bytes this gives 513.
    uLongf capacity = static_cast<uLongf>(static_cast<double>(n) * 1.001) + 13;
    std::vector<Bytef> compressed(capacity);
    // On entry capacity is the buffer size; on success compress() replaces it with the compressed
    // size, which is the number of bytes encoded below.
    if (compress(compressed.data(), &capacity, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(n)) !=
        Z_OK)
        return CString();
    CString payload;
    payload.Format("1%06X", static_cast<unsigned>(n));
    payload += Base64Encode(compressed.data(), static_cast<int>(capacity));
    char crc[4];
    // The CRC covers the payload from its leading "1" on, without the marks. The four characters
    // have no terminating zero, hence the explicit length when they are appended.
    FormatFrameCrc(payload.GetString(), static_cast<size_t>(payload.GetLength()), crc);
    CString frame(std::string(ChannelFrame::kStartMark));
    frame += payload;
    frame += CString(std::string(crc, 4));
    frame += CString(std::string(ChannelFrame::kEndMark));
    return frame;
}

BOOL CKelpAsciiCommandHandler::CutPieces(const CString& strFrame, long lRequest, int nMaxAnswer,
                                         std::deque<CString>& pieces) {
    // Each piece reads "request|number|total|part of the frame", with numbers from 1. An empty
    // frame, or a message limit too small for the header and one character, gives FALSE.
    pieces.clear();
    const int length = strFrame.GetLength();
    if (length == 0) return FALSE;
    int pieceLength = kPieceLength;
    int total = (length + pieceLength - 1) / pieceLength;
    // A limit of zero or less means that the modem sets none, and kPieceLength alone decides.
    if (nMaxAnswer > 0) {
        // The numbers in front of a piece take room of the modem's message: shrink the pieces until
        // the longest header fits beside them (a few rounds settle the digit count of the total).
        for (int round = 0; round < 8; ++round) {
            // Were kPieceLength 1000, a frame of 950 for request 7 with a limit of 100 would start
            // at total 1: header "7|1|1|" leaves 94, which needs 11 pieces. The next header,
            // "7|11|11|", leaves 92, still 11 pieces, so the loop ends.
            CString header;
            header.Format("%ld|%d|%d|", lRequest, total, total);
            const int room = std::min(kPieceLength, nMaxAnswer - header.GetLength());
            if (room < 1) return FALSE;
            const int newTotal = (length + room - 1) / room;
            pieceLength = room;
            if (newTotal == total) break;
            total = newTotal;
        }
        // Computed again from the final length, so that total and pieceLength agree and the whole
        // frame is covered even if the rounds ran out before settling.
        total = (length + pieceLength - 1) / pieceLength;
    }
    for (int i = 0; i < total; ++i) {
        CString piece;
        piece.Format("%ld|%d|%d|", lRequest, i + 1, total);
        piece += strFrame.Mid(i * pieceLength, pieceLength);
        pieces.push_back(piece);
    }
    return TRUE;
}

// The caller must hold m_PieceLock and drop the reference before releasing it, as ForgetModem()
// may erase the entry. An unknown modem gets a new entry with empty lists.
std::deque<CString>& CKelpAsciiCommandHandler::ListOf(IAsciiCommandModem* pModem, BOOL bConnection) {
    PieceLists& lists = m_Pieces[pModem];
    return bConnection ? lists.connection : lists.config;
}

// Returns "OK" when all pieces went out, "PENDING" when some are left in the queue, or "FAILED"
// when the text could not be framed or cut.
CString CKelpAsciiCommandHandler::SendLongAnswer(IAsciiCommandModem* pModem, BOOL bConnection,
                                                 const CString& strCommand, long lRequest, const CString& strText) {
    const CString frame = BuildLongAnswerFrame(strText);
    if (frame.IsEmpty()) return "FAILED";
    std::deque<CString> pieces;
    if (!CutPieces(frame, lRequest, pModem->GetMaxAnswerLength(strCommand), pieces)) return "FAILED";
    {
        std::lock_guard<std::mutex> guard(m_PieceLock);
        // The swap replaces the whole queue, so pieces of an earlier answer can't mix with the new
        // ones. Framing and cutting happen before this, outside the lock.
        ListOf(pModem, bConnection).swap(pieces);
    }
    return SendPendingPieces(pModem, bConnection, strCommand);
}

// Sends from the front of the queue and removes a piece only once it has been transmitted. If the
// second of three fails, pieces 2 and 3 stay queued and the next call starts with 2 again.
CString CKelpAsciiCommandHandler::SendPendingPieces(IAsciiCommandModem* pModem, BOOL bConnection,
                                                    const CString& strCommand) {
    for (;;) {
        CString piece;
        {
            std::lock_guard<std::mutex> guard(m_PieceLock);
            std::deque<CString>& list = ListOf(pModem, bConnection);
            // With nothing queued the answer is "OK", so a "pend" command after a complete
            // transfer does no harm.
            if (list.empty()) return "OK";
            piece = list.front();
        }
        // Sent without the lock: another modem's answers go on meanwhile.
        if (!pModem->SendCommandAnswer(COMMAND_DONE, strCommand, piece) || !pModem->HandleTransmission())
            return "PENDING";
        {
            std::lock_guard<std::mutex> guard(m_PieceLock);
            // The list is looked up afresh and tested for emptiness, because it may have been
            // cleared or erased while the piece was being sent without the lock.
            std::deque<CString>& list = ListOf(pModem, bConnection);
            if (!list.empty()) list.pop_front();
            if (list.empty()) return "OK";
        }
        // The piece just sent is already off the queue here, so stopping at the pause resumes with
        // the following one. No pause follows the last piece.
        if (!pModem->PauseBetweenPieces(m_dwPiecePauseMs)) return "PENDING";
    }
}

// The queues are keyed by the modem's address, so a later modem object at the same address would
// otherwise inherit the leftover pieces.
void CKelpAsciiCommandHandler::ForgetModem(IAsciiCommandModem* pModem) {
    std::lock_guard<std::mutex> guard(m_PieceLock);
    m_Pieces.erase(pModem);
}

int CKelpAsciiCommandHandler::GetPendingPieceCount(IAsciiCommandModem* pModem, BOOL bConnection) {
    std::lock_guard<std::mutex> guard(m_PieceLock);
    // Uses find() and not ListOf(), so that merely asking for the count creates no entry.
    auto it = m_Pieces.find(pModem);
    if (it == m_Pieces.end()) return 0;
    return static_cast<int>((bConnection ? it->second.connection : it->second.config).size());
}

int CKelpAsciiCommandHandler::GetConfigXml(IAsciiCommandModem* pModem, const Arguments& args, CString& strAnswer) {
    long request = 0, level = 0;
    if (!ReadIntArgument(args[0], &request) || !ReadIntArgument(args[1], &level)) {
        strAnswer = kBadArgumentType;
        return COMMAND_REFUSED;
    }
    strAnswer = "FAILED";
    {
        std::lock_guard<std::mutex> guard(m_PieceLock);
        // The old queue is dropped before the access checks, so after a request refused by them
        // the "pend" command has nothing left to send.
        ListOf(pModem, FALSE).clear();
    }
    if (level != 3) {
        strAnswer = "Invalid AccessLevel";
        return COMMAND_DONE;
    }
    if (args[2] != GetLevel3Password()) {
        strAnswer = "Invalid Password";
        return COMMAND_DONE;
    }
    CXmlConfig config;
    if (m_pConfig == nullptr || m_pConfig->GetConfigObject(&config) != 0) {
        strAnswer = "Failed to Load Configuration";
        return COMMAND_DONE;
    }
    config.SetAccessLevel(3);
    CByteBuffer out(4096);
    config.Write(out, 0, 0);
    // Empty output leaves the "FAILED" set at the top as the answer.
    if (out.GetLength() == 0) return COMMAND_DONE;
    CString text(kXmlDeclaration);
    text += CString(std::string(reinterpret_cast<const char*>(out.GetData()), out.GetLength()));
    strAnswer = SendLongAnswer(pModem, FALSE, "getconfigxml", request, text);
    return COMMAND_DONE;
}

int CKelpAsciiCommandHandler::GetConnectionXml(IAsciiCommandModem* pModem, const Arguments& args,
                                               CString& strAnswer) {
    long request = 0;
    if (!ReadIntArgument(args[0], &request)) {
        strAnswer = kBadArgumentType;
        return COMMAND_REFUSED;
    }
    strAnswer = "FAILED";
    {
        std::lock_guard<std::mutex> guard(m_PieceLock);
        ListOf(pModem, TRUE).clear();
    }
    CString text;
    // A failed call and an empty text are treated alike: both keep "FAILED".
    if (pModem->GetCollectorConnectionText(text) && !text.IsEmpty())
        strAnswer = SendLongAnswer(pModem, TRUE, "getconnectionxml", request, text);
    return COMMAND_DONE;
}

// ---------------------------------------------------------------------------------------------
// setconfig

int CKelpAsciiCommandHandler::SetConfig(const Arguments& args, CString& strAnswer) {
    // Argument order: access level, password, flash flag, a number whose value has no effect,
    // configuration ID, node, configuration category, property category, property, type,
    // multi-instance flag, then the value or values from args[11] on.
    long level = 0, flash = 0, unused = 0, multiInstance = 0;
    if (!ReadIntArgument(args[0], &level)) {
        strAnswer = kBadArgumentType;
        return COMMAND_REFUSED;
    }
    if (level != 3) {
        strAnswer = "Invalid AccessLevel";
        return COMMAND_DONE;
    }
    if (args[1] != GetLevel3Password()) {
        strAnswer = "Invalid Password";
        return COMMAND_DONE;
    }
    if (!ReadIntArgument(args[2], &flash) || !ReadIntArgument(args[3], &unused)) {
        strAnswer = kBadArgumentType;
        return COMMAND_REFUSED;
    }
    CString currentID;
    if (m_pConfig == nullptr || m_pConfig->GetConfigID(currentID) != 0) currentID.Empty();
    // The peer must name the configuration that is current now, unless it sends a bypass word. If
    // the current ID can't be read it counts as empty, and then no ID is accepted, not even an
    // empty one.
    if (!IsBypassWord(args[4]) && (currentID.IsEmpty() || args[4] != currentID)) {
        strAnswer = "INVALID CONFIG ID";
        return COMMAND_DONE;
    }
    if (!ReadIntArgument(args[10], &multiInstance)) {
        strAnswer = kBadArgumentType;
        return COMMAND_REFUSED;
    }
    // Every argument is escaped, so the text names exactly one property whatever the peer sent;
    // a single value is the property's text as given, without a line end of its own.
    CString text;
    text.Format("<Config ID=\"%s\">\n", XmlEscapeAttribute(args[4]).GetString());
    CString line;
    line.Format("<NodeConfig ID=\"%s\">\n", XmlEscapeAttribute(args[5]).GetString());
    text += line;
    line.Format("<ConfigCategory ID=\"%s\">\n", XmlEscapeAttribute(args[6]).GetString());
    text += line;
    if (multiInstance == 0)
        line.Format("<PropertyCategory ID=\"%s\">\n", XmlEscapeAttribute(args[7]).GetString());
    else
        line.Format("<PropertyCategory ID=\"%s\" MultiInstance=\"true\">\n", XmlEscapeAttribute(args[7]).GetString());
    text += line;
    line.Format("<Property ID=\"%s\" Type=\"%s\">", XmlEscapeAttribute(args[8]).GetString(),
                XmlEscapeAttribute(args[9]).GetString());
    text += line;
    if (multiInstance == 0) {
        text += XmlEscapeText(args[11]);
    } else {
        text += "\n";
        for (size_t i = 11; i < args.size(); ++i) {
            // Instances are numbered from 0 in argument order: args[11], args[12] and args[13]
            // become Index 0, 1 and 2.
            line.Format("<Instance Index=\"%d\">%s</Instance>\n", static_cast<int>(i - 11),
                        XmlEscapeText(args[i]).GetString());
            text += line;
        }
    }
    text += "</Property>\n</PropertyCategory>\n</ConfigCategory>\n</NodeConfig>\n</Config>";

    CString newID, newTime;
    if (ApplyConfigText(text, flash != 0, newID, newTime)) {
        strAnswer.Format("OK|%s|%s", newID.GetString(), newTime.GetString());
    } else {
        strAnswer = "FAILED";
    }
    return COMMAND_DONE;
}

BOOL CKelpAsciiCommandHandler::ApplyConfigText(const CString& strText, BOOL bFlash, CString& strNewID,
                                               CString& strNewTime) {
    // Held through stop, store and restart, so that a second change can't take groups stopped by
    // the first for idle ones and leave them out of its own restart.
    std::lock_guard<std::mutex> change(m_ConfigChangeLock);
    CXmlConfig config;
    CXmlSaxHandler reader;
    reader.SetRefuseDocumentType(TRUE);
    // The text is parsed before any group is stopped, so unreadable XML doesn't interrupt a
    // recording.
    if (!reader.Parse(&config, strText)) return FALSE;
    if (m_pRecorder == nullptr) return FALSE;

    // Stop the running and armed groups, keeping their intervals to start them again.
    std::vector<float> intervals;
    CRecorderStatus status;
    // If the status can't be read, the list stays empty: no group is stopped and none is started
    // later.
    if (m_pRecorder->GetStatus(&status) == 0) {
        // One slot per group, where 0 means "not stopped here"; a slot is filled only after its
        // group has been stopped.
        intervals.assign(static_cast<size_t>(status.GetCount()), 0.0f);
        for (int i = 0; i < status.GetCount(); ++i) {
            const CRecorderGroupStatus* group = status.GetAt(i);
            if (group == nullptr || (group->GetState() != 0 && group->GetState() != 3)) continue;
            if (!StopRecorder(i)) return FALSE;
            intervals[static_cast<size_t>(i)] = group->GetInterval();
        }
    }
    if (m_pConfig == nullptr || m_pConfig->SetConfigObject(&config, strNewID, strNewTime) != 0) {
        // Storing failed, so the groups resume with their old intervals. The outcome is FALSE
        // whether or not they all start.
        RestartGroups(intervals);
        return FALSE;
    }
    // Must come before the restart, since StartRecorder() works out the warm-up time from the
    // setup that is refreshed here.
    SetConfigProperty(config, bFlash);
    // FALSE here means that a group didn't start again; the configuration has been stored by then
    // and stays so.
    return RestartGroups(intervals);
}

// The position in the list is the group number: {0, 5, 0, 60} starts group 1 with interval 5 and
// group 3 with 60. The first failure ends the loop, leaving later groups stopped.
BOOL CKelpAsciiCommandHandler::RestartGroups(const std::vector<float>& intervals) {
    for (size_t i = 0; i < intervals.size(); ++i) {
        if (intervals[i] == 0.0f) continue;
        if (!StartRecorder(static_cast<int>(i), intervals[i])) return FALSE;
    }
    return TRUE;
}

// Goes through the nodes named in the change, refreshes those that are sensors and, if needed,
// reloads the clients once at the end. Failures are logged and don't stop the remaining nodes; the
// result is TRUE even then.
BOOL CKelpAsciiCommandHandler::SetConfigProperty(CXmlConfig& config, BOOL bFlash) {
    std::vector<CString> nodes;
    BOOL reload = FALSE;
    for (int i = 0; i < config.GetChildCount(); ++i) {
        const CXmlNodeConfig* node = config.GetNodeConfigAt(i);
        if (node == nullptr) continue;
        const CString id = node->GetNodeID();
        nodes.push_back(id);
        if (id == kPlatformNode) reload = TRUE;
        BOOL isSensor = FALSE;
        // A missing client is given an error code of its own, so it takes the same logging path as
        // a failed call.
        const LONG result = m_pConfig != nullptr ? m_pConfig->IsSensor(id, &isSensor) : RESULT_COM_CREATE_FAILED;
        CString text;
        if (result != 0) {
            text.Format("GetNodeConfigObject(%s) returned %d", id.GetString(), static_cast<int>(result));
            m_ErrorLog.LogError("SetConfigProperty()", "COM Call", text);
        } else if (isSensor) {
            reload = TRUE;
            const LONG refreshed = m_pSensors != nullptr ? m_pSensors->RefreshSensor(id) : RESULT_COM_CREATE_FAILED;
            if (refreshed != 0) {
                text.Format("RefreshSensor(%s) returned %d", id.GetString(), static_cast<int>(refreshed));
                m_ErrorLog.LogError("SetConfigProperty()", "COM Call", text);
            }
        }
    }
    if (reload) {
        if (m_pSensors != nullptr) m_pSensors->RefreshConfig();
        if (m_pRecorder != nullptr) m_pRecorder->ReloadConfig();
        {
            CSingleLock lock(&m_ContextLock, TRUE);
            // SumWarmUpTime() reads this same setup object under the same lock, so it can't see it
            // half refreshed.
            if (m_pSensors != nullptr && m_pGroupsSetup != nullptr) m_pSensors->GetGroupsSetupObject(m_pGroupsSetup);
        }
        // Signalled last, so that whoever wakes up finds the setup object already refreshed.
        if (m_hSetupChangedEvent != nullptr) SetEvent(m_hSetupChangedEvent);
    }
    if (bFlash) {
        for (const CString& id : nodes) {
            // Flashing covers every node in the change, sensor or not, and comes after the reload.
            if (m_pConfig == nullptr || m_pConfig->FlashNodeConfig(id) != 0) {
                CString text;
                text.Format("FlashNode(%s) failed", id.GetString());
                m_ErrorLog.LogError("FlashNodeConfig", "COM Call", text);
            }
        }
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Recorder

LONG CKelpAsciiCommandHandler::SumWarmUpTime(int nGroup) {
    // Adds up the warm-up times of the group's sensors, not just the longest. A missing client,
    // setup or group gives 0, which StartRecorder() takes as "start at once"; a sensor without
    // information adds nothing.
    CSingleLock lock(&m_ContextLock, TRUE);
    if (m_pSensors == nullptr || m_pSensorInformation == nullptr || m_pGroupsSetup == nullptr) return 0;
    m_pSensors->GetSensorInformationObject(m_pSensorInformation);
    const CRecorderGroupSetup* setup = m_pGroupsSetup->GetAt(nGroup);
    if (setup == nullptr) return 0;
    LONG sum = 0;
    for (int i = 0; i < setup->GetNoOfSensors(); ++i) {
        const CXmlSensorInfo* info = m_pSensorInformation->FindSensorInfo(setup->GetSensorID(i));
        if (info != nullptr) sum += info->GetSettingD();  // the sensor's warm-up time in ms
    }
    return sum;
}

// Also serves as a restart: a group in state 0 or 3 is stopped first. The result of that stop
// isn't tested, as the start call below decides success.
BOOL CKelpAsciiCommandHandler::StartRecorder(int nGroup, float fInterval) {
    if (m_pRecorder == nullptr) return FALSE;
    CRecorderStatus status;
    if (m_pRecorder->GetStatus(&status) == 0) {
        const CRecorderGroupStatus* group = status.GetAt(nGroup);
        if (group != nullptr && (group->GetState() == 0 || group->GetState() == 3)) StopRecorder(nGroup);
    }
    const LONG warmUp = SumWarmUpTime(nGroup);
    // The clock is read after the warm-up query, so the time that query takes doesn't shorten the
    // delay.
    CSystemTime start = CSystemTime::GetCurrentTime();
    LONG method = 0;
    if (warmUp > 0) {
        method = 1;
        // Two seconds are added to the warm-up: sensors needing 500 and 1500 ms give a sum of 2000
        // and a start 4000 ms from now.
        start.AddMs(static_cast<LONGLONG>(warmUp) + 2000);
    }
    CRecorderStartArguments arguments;
    arguments.Add(new CGroupStartArgument(nGroup, method, start, 0, fInterval, -1));
    const LONG result = m_pRecorder->StartAllEx(&arguments);
    if (result == 0) return TRUE;
    CString text;
    if (result == -87) text = "Start error, check SD Card";
    else text.Format("Failed to start group(%d), error(%d)", nGroup, static_cast<int>(result));
    m_ErrorLog.LogDeepError("StartRecorder(int, float)", "Error", text);
    return FALSE;
}

// A missing recorder client gives FALSE without a log entry; an error code from the recorder is
// logged together with the group number.
BOOL CKelpAsciiCommandHandler::StopRecorder(int nGroup) {
    if (m_pRecorder == nullptr) return FALSE;
    const LONG result = m_pRecorder->StopGroup(nGroup);
    if (result == 0) return TRUE;
    CString text;
    text.Format("Failed to stop group(%d), error(%d)", nGroup, static_cast<int>(result));
    m_ErrorLog.LogDeepError("StopRecorder(int)", "Error", text);
    return FALSE;
}
