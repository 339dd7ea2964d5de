/*
 * Runs a device's start-up sequence on a worker thread while a dialog stays responsive.
 * StartInitialization launches the thread, and InitializationProc walks through the steps in a
 * fixed order: abort check, boot flags, USB function, updates, firmware, flash backup, component
 * creation and recorder recovery. A BOOL step that returns FALSE ends the sequence; most failures
 * are logged, shown and passed over. Progress reaches the dialog through posted messages, and
 * InitDoneId is posted only at the very end. One stop event is shared by the waits, so
 * StopInitialization, which the destructor also calls, can cut them short and join the thread.
 */
#include "gui/startup/DeckscreenStartup.h"

#include <cstring>
#include <functional>

#include "common/FileUtils.h"
#include "common/ResultCodes.h"
#include "common/SystemTime.h"
#include "platform/runtime/com.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"
#include "platform/runtime/process.h"
#include "platform/threads/sync.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlProperty.h"

namespace deckscreen_startup_detail {

constexpr const char* kModuleName = "deckscreen.exe";
constexpr const char* kProcMethod = "InitializationProc()";

constexpr const char* kAbortFile = "SD Card\\AbortInit.txt";
constexpr const char* kTestBoxFile = "SD Card\\RunTestBoxServer.txt";
constexpr const char* kTestBoxProgram = "\\windows\\benchlink.exe";
constexpr const char* kStartupConfigFile = "SD CARD\\StartupConfig.txt";
constexpr const char* kUpdateFolder = "SD Card\\Updates";
constexpr const char* kUsedUpdateFolder = "SD Card\\_Updates";
constexpr const char* kMainProgram = "deckscreen.exe";
// Besides being the program to start, this file's presence in \windows tells StepUpdates that the
// new main program is already there, so it goes on to the other files.
constexpr const char* kRestartProgram = "\\windows\\deckscreen1.exe";
constexpr const char* kMspImageFolder = "SD Card\\MSP";
constexpr const char* kMspImageName = "KLP_MSP_Image.txt";
// Must stay the path that CopyFileToWindows builds from kMspImageName: StepMspImage writes the
// file there and StepMspFirmware programs from here.
constexpr const char* kMspImageInWindows = "\\Windows\\KLP_MSP_Image.txt";
constexpr const char* kCopySFlashFile = "SD Card\\CopySFlashToSD.txt";
constexpr const char* kSFlashUpdateFolder = "SD Card\\SFlashUpdates";
constexpr const char* kUsedSFlashUpdateFolder = "SD Card\\_SFlashUpdates";
constexpr const char* kSFlash = "S-Flash";
constexpr const char* kSDCard = "SD Card";

// Reads a little-endian word byte by byte, so the offset needs no alignment: bytes 2C 01 00 00
// give 0x12C, which is 300. Each byte is widened to DWORD before the shift, since a byte of 0x80
// or more shifted by 24 as an int would reach the sign bit. The caller must make sure that offset
// + 3 is inside the block.
DWORD WordAt(const BYTE* block, DWORD offset) {
    return static_cast<DWORD>(block[offset]) | static_cast<DWORD>(block[offset + 1]) << 8 |
           static_cast<DWORD>(block[offset + 2]) << 16 | static_cast<DWORD>(block[offset + 3]) << 24;
}

// The inverse of WordAt: the lowest byte goes first, so 300 is stored as 2C 01 00 00. Just these
// four bytes change.
void PutWordAt(BYTE* block, DWORD offset, DWORD value) {
    for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

// A UTF-16 text of at most `bytes` bytes, ended by a zero unit or the field's end.
CString Text16At(const BYTE* block, DWORD offset, DWORD bytes) {
    std::u16string text;
    // Steps by whole units; an odd last byte is ignored because i + 1 must stay inside the field.
    // Bytes 41 00 42 00 00 00 give "AB".
    for (DWORD i = 0; i + 1 < bytes; i += 2) {
        char16_t unit = static_cast<char16_t>(block[offset + i] | block[offset + i + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return CString::FromUtf16(text);
}

// One component of the creation order: its texts and how to create and initialise it.
struct ComponentStep {
    const char* progressText;
    const char* createFailureText;
    // Needs exactly one %s, which StepComponents fills with the text of the result code.
    const char* initFailureFormat;
    // FALSE means the creation failed, and init is then not called.
    std::function<BOOL()> create;
    // Zero means success; another value is a result code.
    std::function<LONG()> init;
};

}  // namespace deckscreen_startup_detail

using namespace deckscreen_startup_detail;

// ---------------------------------------------------------------------------------------------

CDeckscreenStartup::CDeckscreenStartup()
    : m_LayoutManagerClient(kModuleName),
      m_TimeManagerClient(kModuleName),
      m_CommunicationServerClient(kModuleName),
      m_ConfigManagerClient(kModuleName),
      m_SensorManagerClient(kModuleName),
      m_StorageManagerClient(kModuleName),
      m_GroupRecorderClient(kModuleName),
      m_SystemManagerClient(""),
      m_ModemManagerClient(""),
      m_NetworkServiceManagerClient(""),
      m_ErrorLog(kModuleName, "CDeckscreenDlg") {
    // Manual reset, initially not signalled: once set, the event stays set, so the checks in
    // IsStopRequested and Pause don't use it up and later waits see the stop too.
    m_hStopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The log is opened before the drivers so that a failed driver open below can be written to
    // it.
    m_ErrorLog.Open();
    CString text;
    text.Format("ProcessID: 0x%08X", static_cast<unsigned>(GetCurrentProcessId()));
    m_ErrorLog.LogInfo("CDeckscreenDlg(CWnd*)", "Startup Info", text);
    // A driver that can't be opened is logged and construction goes on; the object exists either
    // way.
    if (!m_MSPDriver.Open())
        m_ErrorLog.LogError("CDeckscreenDlg(CWnd*)", "Driver create", "Failed to create MSP driver");
    if (!m_KernelIOProxy.Open())
        m_ErrorLog.LogError("CDeckscreenDlg(CWnd*)", "Driver create", "Failed to create KernelIOProxy driver");
}

// The thread works on this object's members and waits on the event, so it has to be joined before
// the handle is closed and the members go away. Destroying a std::thread that is still joinable
// would also end the program.
CDeckscreenStartup::~CDeckscreenStartup() {
    StopInitialization();
    if (m_hStopEvent != nullptr) CloseHandle(m_hStopEvent);
}

// The message number is assigned at run time and is the same for whoever registers the same name,
// so sender and dialog must share the name, not a number. The static registers it once, on the
// first call.
UINT CDeckscreenStartup::AddDebugMessageId() {
    static const UINT id = RegisterWindowMessage(kWmuAddDebugMessageName);
    return id;
}

UINT CDeckscreenStartup::ClearDebugId() {
    static const UINT id = RegisterWindowMessage(kWmuClearDebugName);
    return id;
}

UINT CDeckscreenStartup::InitDoneId() {
    static const UINT id = RegisterWindowMessage(kWmuInitDoneName);
    return id;
}

// The atomic exchange lets one caller through; a later call finds the flag already true and
// returns FALSE without a second thread. The window handle is stored before the thread is created,
// so the thread sees it from its first PostMessage on.
BOOL CDeckscreenStartup::StartInitialization(HWND hDialog) {
    bool expected = false;
    if (!m_bInitStarted.compare_exchange_strong(expected, true)) return FALSE;
    m_hDialog = hDialog;
    m_InitThread = std::thread([this] {
        (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Runs between CoInitializeEx and CoUninitialize because the component clients are created
        // on this thread.
        InitializationProc();
        CoUninitialize();
        // Set last and on each return path of the procedure, so it says that the thread's work is
        // over, not that the start-up succeeded.
        m_bInitFinished = true;
    });
    return TRUE;
}

// Signals first and joins second; the other way round the join could wait through every remaining
// step. The call blocks until the current step notices the event. A second call is harmless, as
// the thread is no longer joinable, but the initialization thread must not call this, since it
// can't join itself.
void CDeckscreenStartup::StopInitialization() {
    if (m_hStopEvent != nullptr) SetEvent(m_hStopEvent);
    if (m_InitThread.joinable()) m_InitThread.join();
}

BOOL CDeckscreenStartup::IsStopRequested() const {
    // A wait of 0 ms only looks at the event and returns at once. With no event the answer is
    // FALSE.
    return m_hStopEvent != nullptr && WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0 ? TRUE : FALSE;
}

// Returns TRUE when the time has run out and FALSE as soon as a stop is requested, so callers
// write "if (!Pause(1000)) return FALSE". If the event could not be created, it returns TRUE at
// once without a delay.
BOOL CDeckscreenStartup::Pause(DWORD ms) {
    if (m_hStopEvent == nullptr) return TRUE;
    return WaitForSingleObject(m_hStopEvent, ms) == WAIT_OBJECT_0 ? FALSE : TRUE;
}

// The text travels as a heap pointer in the LPARAM because the message is handled later, on the
// window's thread. Once posted, the string belongs to the receiver, which has to delete it; if the
// post fails nobody will receive it, so it is deleted here.
void CDeckscreenStartup::PostLine(WPARAM line, const CString& text) {
    CString* heapText = new CString(text);
    if (!PostMessage(m_hDialog, AddDebugMessageId(), line, reinterpret_cast<LPARAM>(heapText))) delete heapText;
}

void CDeckscreenStartup::PostToDialog(UINT msg) { (void)PostMessage(m_hDialog, msg, 0, 0); }

void CDeckscreenStartup::LogInfo(const CString& category, const CString& text) {
    m_ErrorLog.LogInfo(kProcMethod, category, text);
}

void CDeckscreenStartup::LogError(const CString& category, const CString& text) {
    m_ErrorLog.LogError(kProcMethod, category, text);
}

// ---------------------------------------------------------------------------------------------
// Operations

BOOL CDeckscreenStartup::FileExists(const CString& path) {
    WIN32_FIND_DATA data{};
    // This is a search, so the path may hold a wildcard: StepSerialFlash passes a folder followed
    // by \*.* to ask whether it has any match.
    HANDLE find = FindFirstFile(path, &data);
    if (find == INVALID_HANDLE_VALUE || find == nullptr) return FALSE;
    FindClose(find);
    return TRUE;
}

// Replaces the content of names. A missing folder and a folder without usable files both give
// FALSE, so StepUpdates needs just one test.
BOOL CDeckscreenStartup::ListFolderFiles(const CString& folder, CStringArray& names) {
    names.RemoveAll();
    WIN32_FIND_DATA data{};
    HANDLE find = FindFirstFile(folder + "\\*.*", &data);
    if (find == INVALID_HANDLE_VALUE || find == nullptr) return FALSE;
    do {
        const CString name(data.cFileName);
        // In a do-while loop, continue jumps to the condition, so FindNextFile still advances past
        // a skipped entry.
        if (name == "." || name == "..") continue;
        if (data.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY || data.dwFileAttributes == 0) continue;
        names.Add(name);
    } while (FindNextFile(find, &data));
    FindClose(find);
    return names.GetSize() > 0 ? TRUE : FALSE;
}

// The last argument, FALSE, turns off failing on an existing target, so an older file of that name
// in \windows is replaced.
BOOL CDeckscreenStartup::CopyFileToWindows(const CString& folder, const CString& name) {
    return ::CopyFile(folder + "\\" + name, CString("\\windows\\") + name, FALSE);
}

BOOL CDeckscreenStartup::CopyFolder(const CString& from, const CString& to) { return ::CopyFolder(from, to); }

BOOL CDeckscreenStartup::MovePath(const CString& from, const CString& to) { return ::MoveFile(from, to); }

BOOL CDeckscreenStartup::StartProgram(const CString& path) {
    HANDLE process = platform::StartProgram(path, {}, nullptr, platform::ProgramStart::Detached);
    if (process == nullptr) return FALSE;
    // Closing the handle doesn't end the process; it gives up this program's reference to it. TRUE
    // therefore means started, not finished.
    CloseHandle(process);
    return TRUE;
}

// Reads the file line by line (blocks of up to 100 bytes; a line ends at LF, a CR before it is cut;
// the rest after the last LF is the last line). In each line the first "=" splits key and value; a
// line is used only when "=" is neither its first nor its last character. The key is trimmed and
// compared without case; the first match gives the trimmed value. An empty line ends the search.
BOOL CDeckscreenStartup::ReadConfigFileValue(const CString& file, const CString& key, CString& value) {
    HANDLE h = CreateFile(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return FALSE;
    CString wanted = key;
    wanted.Trim();
    wanted.MakeLower();

    // Looks at one line: 1 found, 0 go on, -1 end of the search.
    auto examine = [&](CString line) -> int {
        if (line.GetLength() > 0 && line.GetAt(line.GetLength() - 1) == '\r') line = line.Left(line.GetLength() - 1);
        if (line.IsEmpty()) return -1;
        const int eq = line.Find('=');
        // Find gives -1 without "=" and 0 when it comes first; both are skipped, as is a line that
        // ends in "=". For "usbfunction=ActiveSync" eq is 11, so the key is the first 11
        // characters and the value starts at 12.
        if (eq <= 0 || eq == line.GetLength() - 1) return 0;
        CString name = line.Left(eq);
        name.Trim();
        name.MakeLower();
        if (name != wanted) return 0;
        CString found = line.Mid(eq + 1);
        found.Trim();
        // The caller's string is written only on a match; in the other cases it keeps what it
        // held.
        value = found;
        return 1;
    };

    BOOL result = FALSE;
    bool done = false;
    std::string pending;
    char block[100];
    while (!done) {
        DWORD got = 0;
        if (!ReadFile(h, block, sizeof block, &got, nullptr) || got == 0) break;
        // A block can end in the middle of a line, so the unfinished part stays in pending until a
        // later block brings its LF. One block may also complete several lines, which the inner
        // loop takes one after the other.
        pending.append(block, got);
        size_t lf;
        while ((lf = pending.find('\n')) != std::string::npos) {
            const int verdict = examine(CString(pending.substr(0, lf)));
            pending.erase(0, lf + 1);
            if (verdict != 0) {
                result = verdict > 0 ? TRUE : FALSE;
                done = true;
                break;
            }
        }
    }
    // Handles a last line with no LF. It is skipped once a match or an empty line has settled the
    // search, because pending may then still hold lines that must not count.
    if (!done && !pending.empty()) result = examine(CString(pending)) > 0 ? TRUE : FALSE;
    CloseHandle(h);
    return result;
}

// Follows the path from instrument ID to node configuration, category, property category and
// property. If a link is missing or has another type the answer is FALSE, so the interface stays
// on unless the setting is found and reads "true". The layout and config clients are asked here,
// which is why this runs after StepComponents.
BOOL CDeckscreenStartup::IsUserInterfaceDisabled() {
    CString nodeID;
    if (m_LayoutManagerClient.GetInstrumentID(nodeID) != 0) return FALSE;
    CXmlNodeConfig node;
    if (m_ConfigManagerClient.GetNodeConfigObject(nodeID, &node) != 0) return FALSE;
    // The second child, index 1, is read next, so at least two must exist.
    if (node.GetChildCount() < 2) return FALSE;
    auto* category = dynamic_cast<CXmlConfigCategory*>(node.GetChild(1));
    if (category == nullptr) return FALSE;
    // dynamic_cast of a null pointer yields null, so the check below covers both a missing child
    // and one of another type.
    auto* display = dynamic_cast<CXmlPropertyCategory*>(category->GetChildByDescr("Display User Interface"));
    if (display == nullptr) return FALSE;
    auto* disable = dynamic_cast<CXmlProperty*>(display->GetChildByDescr("Disable User Interface"));
    if (disable == nullptr) return FALSE;
    return disable->GetValueText(0, FALSE) == "true" ? TRUE : FALSE;
}

// The version is three words at offsets 64, 68 and 72; the values 2, 1 and 7 give "IMAGE 2.1.7".
// If the block can't be read the text is empty, and the dialog's second line is posted empty.
CString CDeckscreenStartup::GetImageVersionText() {
    BYTE block[KIP_IMAGE_VERSION_SIZE] = {};
    if (!m_KernelIOProxy.GetImageVersion(block)) return CString();
    CString text;
    text.Format("IMAGE %d.%d.%d", static_cast<int>(WordAt(block, 64)), static_cast<int>(WordAt(block, 68)),
                static_cast<int>(WordAt(block, 72)));
    return text;
}

CString CDeckscreenStartup::GetInstrumentText() {
    BYTE block[KIP_SETTINGS_BLOCK_SIZE] = {};
    if (!m_KernelIOProxy.GetInstrumentSettings(block)) return CString("KELPSTREAM");
    CString text;
    // The name field ends where the instrument number begins, so its size is the difference of the
    // two offsets. A name "AB" with number 12 gives "KELPSTREAM AB-12". The temporary string lives
    // until the Format call is over, so its GetString pointer is valid there.
    text.Format("KELPSTREAM %s-%d",
                Text16At(block, KIP_INSTRUMENT_PRODUCT_NAME_OFFSET,
                         KIP_INSTRUMENT_NUMBER_OFFSET - KIP_INSTRUMENT_PRODUCT_NAME_OFFSET)
                    .GetString(),
                static_cast<int>(WordAt(block, KIP_INSTRUMENT_NUMBER_OFFSET)));
    return text;
}

// The result is 0 to 255, or -1 when the block can't be read; StepBootFlags treats -1 like "no
// flags".
int CDeckscreenStartup::GetBootFlags() {
    BYTE block[KIP_BOOT_BLOCK_SIZE] = {};
    if (!m_KernelIOProxy.Control82E(block)) return -1;
    return block[1];
}

// Reads the block first and clears one byte in it, so the other bytes are written back as they
// were.
BOOL CDeckscreenStartup::ClearBootFlags() {
    BYTE block[KIP_BOOT_BLOCK_SIZE] = {};
    if (!m_KernelIOProxy.Control82E(block)) return FALSE;
    block[1] = 0;
    return m_KernelIOProxy.Control82F(block);
}

// Compares the running version, at offset 0, with the image version, at offset 44, from the most
// significant word down; the first difference decides. Running 1.4.2 against image 1.5.0 ties on
// 1, then 4 < 5 returns 1, an upgrade; -1 means the image is older. The last word read starts at
// 52, so the block needs at least 56 bytes.
int CDeckscreenStartup::CompareMspVersions(const BYTE* versionBlock) {
    for (DWORD field = 0; field < 3; ++field) {
        const LONG running = static_cast<LONG>(WordAt(versionBlock, field * 4));
        const LONG image = static_cast<LONG>(WordAt(versionBlock, 44 + field * 4));
        if (running < image) return 1;
        if (running > image) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The procedure

void CDeckscreenStartup::InitializationProc() {
    // 1, 2: what the board says, and the two fixed lines.
    m_nStartReason = m_KernelIOProxy.GetStartupReason();
    // Kept in a member because StepBootFlags clears the flags on the board before it acts on them.
    m_nBootFlags = GetBootFlags();
    const CString imageText = GetImageVersionText();
    const CString instrumentText = GetInstrumentText();
    // Posted before the first step, so both lines are sent even when the abort file ends the
    // procedure early.
    PostLine(1, instrumentText);
    PostLine(2, imageText);

    // 3: the watchdog runs from here on.
    (void)m_KernelIOProxy.SetWatchDogTime(300);
    (void)m_KernelIOProxy.EnableWatchDog(TRUE);

    // Comes before StepBootFlags, so an aborted start leaves the boot flags on the board for the
    // next one.
    if (!StepAbort()) return;
    StepBootFlags();
    // StepBootFlags returns nothing, so a stop during its pauses has to be checked for here.
    if (IsStopRequested()) return;
    LogInfo("Startup", instrumentText + " " + imageText);
    StepLogStartReason();
    if (!StepUsbFunction()) return;
    if (!StepTestBox()) return;
    if (!StepUpdates()) return;
    // Must run before StepMspFirmware, which programs from the copy that this step places in
    // \Windows.
    if (!StepMspImage()) return;
    if (!StepMspFirmware()) return;
    if (!StepSerialFlash()) return;
    if (!StepInitMsp()) return;
    if (!StepComponents()) return;
    if (!StepRecover()) return;
    StepUserInterface();
    if (IsStopRequested()) return;
    // Reached only when no step ended the procedure and no stop was requested; the abort, test
    // program and restart paths post WM_CLOSE instead.
    PostToDialog(InitDoneId());
}

BOOL CDeckscreenStartup::StepAbort() {
    if (!m_bAbortStep || !FileExists(kAbortFile)) return TRUE;
    (void)m_KernelIOProxy.EnableWatchDog(FALSE);
    // The watchdog was switched off just before, since it would otherwise keep running with the
    // start-up given up.
    ShowText("Aborting...");
    // When a stop cuts the pause short, WM_CLOSE is not posted.
    if (!Pause(1000)) return FALSE;
    PostToDialog(WM_CLOSE);
    return FALSE;
}

void CDeckscreenStartup::StepBootFlags() {
    const int flags = m_nBootFlags;
    // Covers both 0, nothing to report, and -1, a failed read. Past this point the flags are
    // cleared on the board, so the next start doesn't report them again; the local copy drives the
    // rest of the step.
    if (flags < 1) return;
    (void)ClearBootFlags();
    CString text;
    text.Format("Bootloader flags: 0x%X", static_cast<unsigned>(flags));
    LogInfo("Startup", text);
    // The flags are tested as single bits, so bootloader and image results can both be reported in
    // one start. Within each pair, "updated" wins over "not completed".
    if (flags & BOOT_FLAG_BOOTLOADER_UPDATED) {
        ShowText("Bootloader was updated");
        if (!Pause(2000)) return;
    } else if (flags & BOOT_FLAG_BOOTLOADER_NOT_COMPLETED) {
        LogError("Error", "Bootloader upgrade was not completed!");
    }
    if (flags & BOOT_FLAG_IMAGE_UPDATED) {
        ShowText("Image was updated");
        // The update folder is renamed right after this, so StepUpdates, later in the same run,
        // doesn't find its files under the old name.
        LogInfo("Info", "Image was updated");
        (void)MovePath(kUpdateFolder, kUsedUpdateFolder);
        (void)Pause(2000);
    } else if (flags & BOOT_FLAG_IMAGE_NOT_COMPLETED) {
        LogError("Error", "Image upgrade was not completed!");
    }
}

void CDeckscreenStartup::StepLogStartReason() {
    switch (m_nStartReason) {
    case START_REASON_POWER_RESET: LogInfo("Startup", "Startup from power reset"); break;
    case START_REASON_COMMAND_RESET: LogInfo("Startup", "Startup from command reset"); break;
    // Watchdog starts go to the log as errors, while power and command resets are plain
    // information.
    case START_REASON_WATCHDOG: LogError("Startup", "Startup from watch dog"); break;
    case START_REASON_WATCHDOG_FORCED: LogError("Startup", "Startup from watch dog (forced by software)"); break;
    default: {
        CString text;
        text.Format("Unknown startup reason %d", m_nStartReason);
        LogError("Error", text);
    }
    }
}

BOOL CDeckscreenStartup::StepUsbFunction() {
    BYTE block[KIP_SETTINGS_BLOCK_SIZE] = {};
    if (!m_KernelIOProxy.GetInstrumentSettings(block)) {
        LogError("Error", "GetInstrumentSettings failed");
        return TRUE;
    }
    const DWORD current = WordAt(block, KIP_INSTRUMENT_USB_FUNCTION_OFFSET);
    LogInfo("Startup", current == 1 ? "UsbFunction is VirtualComPort" : "UsbFunction is ActiveSync");

    CString value;
    // No file, no such key, or an empty line before it: the current setting stays and start-up
    // goes on.
    if (!ReadConfigFileValue(kStartupConfigFile, "usbfunction", value)) return TRUE;
    value.MakeLower();
    DWORD wanted;
    if (value == "activesync") {
        wanted = 0;
    } else if (value == "virtualcomport") {
        wanted = 1;
    } else {
        CString text;
        text.Format("Invalid UsbFunction: %s", value.GetString());
        LogError("Startup", text);
        return TRUE;
    }
    // Ends the reset cycle. With VirtualComPort in the file and 0 on the board, wanted is 1, the
    // block is written and the board resets; on the next start current is 1 and the step returns
    // here. The file can therefore stay on the card.
    if (wanted == current) return TRUE;

    // Changes one word in the block read above, so the other settings are written back unchanged.
    PutWordAt(block, KIP_INSTRUMENT_USB_FUNCTION_OFFSET, wanted);
    LogInfo("Startup", wanted == 1 ? "Setting UsbFunction to VirtualComPort" : "Setting UsbFunction to ActiveSync");
    ShowText("Setting USB function, reset required");
    if (!m_KernelIOProxy.SetInstrumentSettings(block)) {
        LogError("Error", "SetInstrumentSettings failed");
        return TRUE;
    }

    // A command reset through the watchdog: the reason is left for the next start.
    BYTE reason[KIP_RESET_REASON_SIZE] = {};
    PutWordAt(reason, 0, 1);
    (void)m_KernelIOProxy.Control82D(reason);
    if (!m_KernelIOProxy.EnableWatchDog(TRUE)) {
        LogError("Error", "EnableWatchDog failed");
        return TRUE;
    }
    // Shortens the period from the 300 set in InitializationProc to 3, so the reset comes soon. It
    // follows the write of the settings, which must be done before the board goes down.
    if (!m_KernelIOProxy.SetWatchDogTime(3)) {
        LogError("Error", "SetWatchDogTime failed");
        return TRUE;
    }
    LogInfo("Startup", "Resetting instrument");
    // The watchdog resets the board; only the stop event (the dialog going) ends this wait.
    if (m_hStopEvent != nullptr) WaitForSingleObject(m_hStopEvent, INFINITE);
    // FALSE keeps the later steps from running once the reset is under way.
    return FALSE;
}

// When the file is present the start-up hands over to the other program: the procedure ends before
// updates, firmware and components, and the dialog is asked to close after a second.
BOOL CDeckscreenStartup::StepTestBox() {
    if (!m_bTestBoxStep || !FileExists(kTestBoxFile)) return TRUE;
    ShowText("Starting Test Program...");
    (void)StartProgram(kTestBoxProgram);
    if (!Pause(1000)) return FALSE;
    PostToDialog(WM_CLOSE);
    return FALSE;
}

BOOL CDeckscreenStartup::StepUpdates() {
    if (!m_bUpdateStep) return TRUE;
    ShowText("Looking for updates");
    const CString newProgram = CString(kUpdateFolder) + "\\" + kMainProgram;
    // The main program is replaced in two runs. The first finds no deckscreen1.exe, copies the new
    // program under that name, starts it and closes. The next run finds the file, skips this
    // branch and copies the remaining files below. Without the second test, each run would restart
    // again.
    if (FileExists(newProgram) && !FileExists(kRestartProgram)) {
        ShowText("Updating main program");
        (void)::CopyFile(newProgram, kRestartProgram, FALSE);
        ShowText("Restarting main program...");
        (void)StartProgram(kRestartProgram);
        if (!Pause(1000)) return FALSE;
        // Set before WM_CLOSE is posted, so the value is in place when the dialog handles the
        // message.
        m_bRestoreShell = FALSE;
        PostToDialog(WM_CLOSE);
        return FALSE;
    }
    CStringArray names;
    if (!ListFolderFiles(kUpdateFolder, names)) return TRUE;
    ShowText("Updating components");
    const int count = names.GetSize();
    for (int i = 0; i < count; ++i) {
        const CString& name = names[i];
        CString progress;
        progress.Format("Updating %d of %d", i + 1, count);
        ShowText(progress);
        LogInfo("File operation", CString("Copying file to windows: ") + name);
        // The main program is left to the branch above, which copies it under its restart name; it
        // still counts in the "of %d" total.
        if (name == kMainProgram) continue;
        // A failed copy is reported and the loop goes on with the next file; only a stop during
        // the pause ends the step.
        if (!CopyFileToWindows(kUpdateFolder, name)) {
            LogError("File operation", CString("Failed to copy file ") + name);
            ShowText("Copy failed");
            if (!Pause(1000)) return FALSE;
        }
    }
    return TRUE;
}

BOOL CDeckscreenStartup::StepMspImage() {
    if (!m_bMspImageStep || !FileExists(CString(kMspImageFolder) + "\\" + kMspImageName)) return TRUE;
    LogInfo("File operation", "Copying KLP_MSP_Image from SD Card");
    ShowText("Copying KLP_MSP_Image from SD Card");
    if (!CopyFileToWindows(kMspImageFolder, kMspImageName)) {
        LogError("File operation", "failed to copy file KLP_MSP_Image.txt");
        ShowText("Copy failed");
        if (!Pause(1000)) return FALSE;
    }
    return TRUE;
}

// One version block holds both the running and the image version, so a single read decides. Equal
// versions, or a failed read, skip the programming; an older image is programmed too, as a
// downgrade.
BOOL CDeckscreenStartup::StepMspFirmware() {
    if (!m_bMspFirmwareStep) return TRUE;
    BYTE version[MSP_VERSION_SIZE] = {};
    if (!m_MSPDriver.GetVersion(version)) return TRUE;
    const int compared = CompareMspVersions(version);
    if (compared == 0) return TRUE;
    CString text;
    // With 1.4.2 running and 1.5.0 in the image, this reads "Upgrading MSP from version 1.4.2 to
    // 1.5.0".
    text.Format("%s MSP from version %d.%d.%d to %d.%d.%d", compared > 0 ? "Upgrading" : "Downgrading",
                static_cast<int>(WordAt(version, 0)), static_cast<int>(WordAt(version, 4)),
                static_cast<int>(WordAt(version, 8)), static_cast<int>(WordAt(version, 44)),
                static_cast<int>(WordAt(version, 48)), static_cast<int>(WordAt(version, 52)));
    LogInfo("File operation", text);
    ShowText(text);
    LONG second = 0;
    BYTE status = 255;
    CString errorText;
    // A programming failure is logged and shown, yet the step still returns TRUE, so the remaining
    // start-up runs.
    if (!m_MSPDriver.ProgramFirmware(kMspImageInWindows, &second, &status, &errorText)) {
        CString failed;
        failed.Format("MSP update failed, %s", errorText.GetString());
        LogError("MSP Program", failed);
        ShowText(failed);
        if (!Pause(1000)) return FALSE;
    }
    return TRUE;
}

// Two things trigger this step: content in the update folder, or the copy request file. Both lead
// to a backup, but only the first also replaces files on S-Flash. The request file isn't removed
// here, so each start that gets this far with it makes another backup.
BOOL CDeckscreenStartup::StepSerialFlash() {
    const BOOL updatePending = FileExists(CString(kSFlashUpdateFolder) + "\\*.*");
    if (!updatePending && !FileExists(kCopySFlashFile)) return TRUE;

    CString folder;
    folder.Format(updatePending ? "SD Card\\Backups\\SFlash(BeforeUpdate)_%s" : "SD Card\\Backups\\SFlashBackup_%s",
                  CSystemTime::GetCurrentTime().FormatISO8601(FALSE).GetString());
    // Colons aren't allowed in file names, so a time such as 10:15:30 becomes 10-15-30. The path
    // has no drive letter, so only the time is affected.
    folder.Replace(':', '-');
    (void)CreateDirectoryPath(folder);

    LogInfo("File operation", CString("Backup S-Flash to ") + folder);
    ShowText("Copy S-Flash to SD Card");
    // Copied before UpdateSerialFlash runs, so the backup holds the files as they were before the
    // update.
    if (!CopyFolder(kSFlash, folder)) {
        LogError("Error", "Copy operation failed, check SD Card");
        ShowText("Copy operation failed, check SD Card");
        if (!Pause(2000)) return FALSE;
    }
    if (updatePending) {
        ShowText("Replacing S-Flash Files");
        LogInfo("File operation", "Updating S-Flash");
        if (!UpdateSerialFlash()) {
            LogError("Error", "Failed to update S-Flash");
            ShowText("Copy operation failed, check S-Flash");
            if (!Pause(2000)) return FALSE;
        }
    }
    return TRUE;
}

// Each file goes in whole (a flushed temporary renamed over the old file, the folder flushed), so an
// S-Flash file is never empty or torn; the update folder is moved away only once every file is in
// place on the medium, and the move is flushed too. A power cut at any point leaves the update
// folder where it was, or the update done: the next start does it again, or has nothing to do.
BOOL CDeckscreenStartup::UpdateSerialFlash() {
    if (!CopyFolderAtomically(kSFlashUpdateFolder, kSFlash) || !platform::FlushFolder(kSFlash)) return FALSE;
    // The folder of an earlier update makes room: the move never replaces anything.
    if (GetFileAttributes(kUsedSFlashUpdateFolder) != INVALID_FILE_ATTRIBUTES &&
        !DeleteFolderTree(kUsedSFlashUpdateFolder))
        return FALSE;
    // The rename changes entries in the card's root, so that is the folder to flush, and only
    // after the move has succeeded.
    return MovePath(kSFlashUpdateFolder, kUsedSFlashUpdateFolder) && platform::FlushFolder(kSDCard);
}

// Comes after StepMspFirmware, so the driver is initialized once any programming is over. A
// failure is reported and doesn't end the start-up.
BOOL CDeckscreenStartup::StepInitMsp() {
    ShowText("Initializing MSP");
    if (!m_MSPDriver.InitDriver()) {
        LogError("COM call", "Init MSP Driver failed");
        ShowText("Init MSP Driver failed");
        if (!Pause(1000)) return FALSE;
    }
    return TRUE;
}

// Builds a table of the clients and runs it from top to bottom, so the table's order is the
// creation order. A component that fails is logged and shown, and the next one is still tried;
// only a stop request gives FALSE.
BOOL CDeckscreenStartup::StepComponents() {
    const HANDLE hLog = m_ErrorLog.GetHandle();
    auto clientStep = [hLog](const char* progress, const char* createFailure, const char* initFailure, auto& client) {
        // The lambdas hold a reference to the client member itself, not to clientStep's parameter,
        // so they stay valid after clientStep returns. The log handle is copied.
        return ComponentStep{progress, createFailure, initFailure, [&client, hLog] { return client.Create(TRUE, hLog); },
                             [&client] { return client.Init(); }};
    };
    const ComponentStep steps[] = {
        clientStep("Initializing Layout Manager", "Create Layout Manager failed",
                   "Initializing Layout Manager failed (%s)", m_LayoutManagerClient),
        clientStep("Initializing Time Manager", "Create Time Manager failed", "Initializing Time Manager failed (%s)",
                   m_TimeManagerClient),
        clientStep("Initializing Config Manager", "Create Config Manager failed",
                   "Initializing Config Manager failed (%s)", m_ConfigManagerClient),
        clientStep("Initializing Storage Manager", "Create Storage Manager failed",
                   "Initializing Storage Manager failed (%s)", m_StorageManagerClient),
        clientStep("Initializing Sensor Manager", "Create Sensor Manager failed",
                   "Initializing Sensor Manager failed (%s)", m_SensorManagerClient),
        clientStep("Initializing Group Recorder", "Create Group Recorder failed",
                   "Initializing Group Recorder failed (%s)", m_GroupRecorderClient),
        clientStep("Initializing Communication Server", "Create Communication Server failed",
                   "Initializing Communication Server failed (%s)", m_CommunicationServerClient),
        clientStep("Initializing Modem Manager", "Create Modem Manager failed",
                   "Initializing Modem Manager failed (%s)", m_ModemManagerClient),
        clientStep("Initializing Network Service Manager", "Create Network Service Manager failed",
                   "Initializing Network Service Manager failed (%s)", m_NetworkServiceManagerClient),
        clientStep("Initializing System Manager", "Create System Manager failed",
                   "Initializing System Manager failed (%s)", m_SystemManagerClient),
    };
    for (const ComponentStep& step : steps) {
        // Checked before each component, so a stop doesn't have to wait for the rest of the table.
        if (IsStopRequested()) return FALSE;
        ShowText(step.progressText);
        CString failure, category;
        if (!step.create()) {
            failure = step.createFailureText;
            category = "COM create";
        } else {
            const LONG code = step.init();
            if (code != 0) {
                failure.Format(step.initFailureFormat, GetResultCodeText(code).GetString());
                category = "COM call";
            }
        }
        // An empty text means that both create and init succeeded.
        if (!failure.IsEmpty()) {
            LogError(category, failure);
            ShowText(failure);
            if (!Pause(1000)) return FALSE;
        }
    }
    return TRUE;
}

BOOL CDeckscreenStartup::StepRecover() {
    if (!m_bRecoverStep) return TRUE;
    ShowText("Recovering Recorder");
    // Needs the recorder client that StepComponents set up, and passes on the start reason read at
    // the beginning of the procedure.
    const LONG code = m_GroupRecorderClient.RecoverFromPowerUp(m_nStartReason);
    if (code != 0) {
        CString text;
        text.Format("Failed to Recover Recorder (%s)", GetResultCodeText(code).GetString());
        LogError("COM call", text);
        ShowText(text);
        if (!Pause(1000)) return FALSE;
    }
    return TRUE;
}

void CDeckscreenStartup::StepUserInterface() {
    // If the member is already set, the configuration isn't queried. Otherwise the outcome is
    // stored in it below, where it can be read after the procedure has ended.
    if (m_bUserInterfaceDisabled || IsUserInterfaceDisabled()) {
        ShowText("User Interface Disabled");
        m_bUserInterfaceDisabled = TRUE;
    } else {
        // The result of the pause that follows is dropped because InitializationProc checks for a
        // stop right after this step.
        ShowText("Initializing User Interface");
        (void)Pause(500);
    }
}
