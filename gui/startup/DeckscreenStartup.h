// The start-up procedure of the touch GUI (deckscreen), without the window system.
//
// CDeckscreenStartup holds what the main dialog owns besides its windows: the ten client wrappers,
// the drivers "MSP1:" and "KIP1:", the dialog's error log and the switches of the optional start-up
// steps. Its start-up thread runs InitializationProc: start reason and boot flags, watchdog, the
// control files and folders of the SD card (abort, test box, program and component updates,
// microcontroller image and firmware, serial-flash backup and update, USB function), then the ten
// components in their order, the recorder's power-up recovery and the user-interface check; it
// ends by posting WMU_INIT_DONE to the dialog.
//
// The thread talks to the dialog only by posted messages (platform/threads/winmsg.h): each progress text is
// a heap CString in lParam of WMU_ADD_DEBUG_MESSAGE (wParam: line 0, 1 or 2), which the receiver
// deletes; a text whose post fails is deleted here. WM_CLOSE asks the dialog to close (abort file,
// test box, program update).
//
// Every pause of the procedure, and the endless block after a USB-function change (the watchdog
// resets the board), waits on the stop event: StopInitialization (also run by the destructor) sets
// it and joins the thread, so the dialog can always go. A class that overrides Pause or StartProgram
// calls StopInitialization in its own destructor.
#pragma once

#include <atomic>
#include <thread>

#include "common/ErrorLog.h"
#include "common/KernelIOProxy.h"
#include "common/MSPDriverWrapper.h"
#include "clients/CommunicationServerClient.h"
#include "clients/ConfigManagerClient.h"
#include "clients/GroupRecorderClient.h"
#include "clients/LayoutManagerClient.h"
#include "clients/ModemManagerClient.h"
#include "clients/NetworkServiceManagerClient.h"
#include "clients/SensorManagerClient.h"
#include "clients/StorageManagerClient.h"
#include "clients/SystemManagerClient.h"
#include "clients/TimeManagerClient.h"
#include "platform/types/cstring.h"
#include "platform/threads/winmsg.h"
#include "platform/types/wintypes.h"

#ifndef WM_CLOSE
#define WM_CLOSE 0x0010u
#endif

// The registered messages of start-up (names with their GUIDs, as every part of the program
// registers them).
inline constexpr const char* kWmuAddDebugMessageName = "WMU_ADD_DEBUG_MESSAGE-{F842101C-906B-4a90-AC62-E47B237EDD5E}";
inline constexpr const char* kWmuClearDebugName = "WMU_CLEAR_DEBUG-{F3D214F0-D1AF-479a-A372-F1BCA134000D}";
inline constexpr const char* kWmuInitDoneName = "WMU_INIT_DONE-{9440AB3D-EEB3-454b-92F2-D2091C747813}";

// Start reasons (passed on to the group recorder as lPowerUpReason).
enum : int {
    START_REASON_UNKNOWN = -1,
    START_REASON_POWER_RESET = 0,
    START_REASON_COMMAND_RESET = 1,
    START_REASON_WATCHDOG = 2,
    START_REASON_WATCHDOG_FORCED = 3,
};

// Boot flags (byte 1 of the kernel I/O proxy's boot block).
enum : int {
    BOOT_FLAG_IMAGE_NOT_COMPLETED = 1,
    BOOT_FLAG_IMAGE_UPDATED = 2,
    BOOT_FLAG_BOOTLOADER_NOT_COMPLETED = 4,
    BOOT_FLAG_BOOTLOADER_UPDATED = 8,
};

// Offsets of the blocks start-up reads.
inline constexpr DWORD KIP_INSTRUMENT_USB_FUNCTION_OFFSET = 368;
inline constexpr DWORD KIP_INSTRUMENT_PRODUCT_NAME_OFFSET = 64;
inline constexpr DWORD KIP_INSTRUMENT_NUMBER_OFFSET = 128;
inline constexpr DWORD KIP_BOOT_BLOCK_SIZE = 8;
inline constexpr DWORD KIP_RESET_REASON_SIZE = 8;

class CDeckscreenStartup {
public:
    // Builds the wrappers, opens the error log ("ERL1:"), logs the process id, opens "MSP1:" and
    // "KIP1:" (a failure is logged; the driver then stays closed and every call on it fails).
    CDeckscreenStartup();
    virtual ~CDeckscreenStartup();
    CDeckscreenStartup(const CDeckscreenStartup&) = delete;
    CDeckscreenStartup& operator=(const CDeckscreenStartup&) = delete;

    // The registered identifiers of the three messages.
    static UINT AddDebugMessageId();
    static UINT ClearDebugId();
    static UINT InitDoneId();

    // Starts the start-up thread posting to hDialog. FALSE when it was started before.
    BOOL StartInitialization(HWND hDialog);
    // Sets the stop event (every pause and the block after a USB-function change end at once, and
    // the procedure ends at its next pause) and joins the thread. Safe to call more than once.
    void StopInitialization();
    // TRUE once the start-up thread has left InitializationProc (whatever way it ended).
    BOOL IsInitializationFinished() const { return m_bInitFinished.load() ? TRUE : FALSE; }

    // The whole procedure; runs on the start-up thread (tests may call it on their own thread
    // after setting m_hDialog).
    void InitializationProc();

    // ---- operations used by start-up ----
    // TRUE when FindFirstFile finds an entry for the path (a folder followed by "\*.*" only when it
    // holds something).
    BOOL FileExists(const CString& path);
    // The names of the folder's entries that are not folders; TRUE when at least one was added.
    BOOL ListFolderFiles(const CString& folder, CStringArray& names);
    // Copies folder\name into "\windows\" (replacing); TRUE on success.
    BOOL CopyFileToWindows(const CString& folder, const CString& name);
    // Copies every entry of the folder into the target folder (made when missing).
    BOOL CopyFolder(const CString& from, const CString& to);
    BOOL MovePath(const CString& from, const CString& to);
    // Starts the program by device path, detached from this one.
    virtual BOOL StartProgram(const CString& path);
    // One key of a key=value text file (lines end in LF or CR LF); see the .cpp for the rules.
    BOOL ReadConfigFileValue(const CString& file, const CString& key, CString& value);
    // TRUE only when the instrument's "Disable User Interface" setting reads exactly "true".
    BOOL IsUserInterfaceDisabled();
    // "IMAGE %d.%d.%d"; empty when the driver call fails.
    CString GetImageVersionText();
    // "KELPSTREAM <product name>-<number>"; "KELPSTREAM" when the driver call fails.
    CString GetInstrumentText();
    // Byte 1 of the boot block; -1 when the read fails.
    int GetBootFlags();
    BOOL ClearBootFlags();
    // 1 when the running firmware is older than the image, -1 when newer, 0 when equal.
    static int CompareMspVersions(const BYTE* versionBlock);

    // ---- members of the dialog ----
    CLayoutManagerClient m_LayoutManagerClient;
    CTimeManagerClient m_TimeManagerClient;
    CCommunicationServerClient m_CommunicationServerClient;
    CConfigManagerClient m_ConfigManagerClient;
    CSensorManagerClient m_SensorManagerClient;
    CStorageManagerClient m_StorageManagerClient;
    CGroupRecorderClient m_GroupRecorderClient;
    CSystemManagerClient m_SystemManagerClient;
    CModemManagerClient m_ModemManagerClient;
    CNetworkServiceManagerClient m_NetworkServiceManagerClient;
    CMSPDriverWrapper m_MSPDriver;
    CKernelIOProxy m_KernelIOProxy;
    CErrorLog m_ErrorLog;

    // When FALSE, closing the program leaves the task bar hidden and the colours set (a new
    // instance was started by the program update).
    std::atomic<BOOL> m_bRestoreShell{TRUE};
    std::atomic<BOOL> m_bUserInterfaceDisabled{FALSE};

    // Switches of the optional steps.
    BOOL m_bUpdateStep = TRUE;
    BOOL m_bAbortStep = TRUE;
    BOOL m_bTestBoxStep = TRUE;
    BOOL m_bMspImageStep = TRUE;
    BOOL m_bMspFirmwareStep = TRUE;
    BOOL m_bRecoverStep = TRUE;

    // What step 1 read (kept for the dialog and for tests).
    int m_nStartReason = START_REASON_UNKNOWN;
    int m_nBootFlags = -1;

    // The window start-up posts to.
    HWND m_hDialog = nullptr;

protected:
    // Waits ms milliseconds so a text can be read; FALSE when the stop event ended the wait.
    virtual BOOL Pause(DWORD ms);
    // TRUE once StopInitialization was called.
    BOOL IsStopRequested() const;

    // Posts the text to line 0, 1 or 2 of the dialog as a heap CString (freed here when the post
    // fails).
    void PostLine(WPARAM line, const CString& text);
    void ShowText(const CString& text) { PostLine(0, text); }
    void PostToDialog(UINT msg);

private:
    void LogInfo(const CString& category, const CString& text);
    void LogError(const CString& category, const CString& text);

    // The steps of InitializationProc; each returns FALSE when the procedure ends there.
    BOOL StepAbort();
    void StepBootFlags();
    void StepLogStartReason();
    BOOL StepUsbFunction();
    BOOL StepTestBox();
    BOOL StepUpdates();
    BOOL StepMspImage();
    BOOL StepMspFirmware();
    BOOL StepSerialFlash();
    // Replaces the S-Flash files with those of the update folder and moves that folder away; FALSE
    // when the update is not complete (the folder then stays for the next start).
    BOOL UpdateSerialFlash();
    BOOL StepInitMsp();
    BOOL StepComponents();
    BOOL StepRecover();
    void StepUserInterface();

    HANDLE m_hStopEvent = nullptr;
    std::thread m_InitThread;
    std::atomic<bool> m_bInitStarted{false};
    std::atomic<bool> m_bInitFinished{false};
};
