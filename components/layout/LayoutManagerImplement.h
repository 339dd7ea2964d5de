// CLayoutManagerImplement: the working object of the layout manager (rigmap). It owns the
// instrument's one hardware layout document, builds its fixed tables at start-up, loads the stored
// layout (three copies guarded by CRC files), mirrors the instrument's identity, module data and LAN
// settings to and from the "KIP1:" settings blocks, saves the layout again, and answers every query
// of ILayoutManager. The COM object (LayoutManager.h) holds one and serialises every call with its
// method lock; this object takes no lock of its own and starts no thread.
//
// The code is spread over several files by concern:
//   LayoutManagerImplement.cpp  construction, Init, the layout ID, the getters and queries, export
//   LayoutStore.cpp             the layout files: save, load, take over a stored or received layout
//   LayoutDefaults.cpp          the fixed tables rebuilt at every start (parts, formats, types,
//                               COM ports and channel numbers)
//   LayoutModuleSettings.cpp    the instrument's settings blocks on "KIP1:"
#pragma once

#include "common/ByteBuffer.h"
#include "common/ErrorLog.h"
#include "common/KernelIOProxy.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlLayout.h"

class CLayoutManagerImplement {
public:
    CLayoutManagerImplement();
    virtual ~CLayoutManagerImplement();
    CLayoutManagerImplement(const CLayoutManagerImplement&) = delete;
    CLayoutManagerImplement& operator=(const CLayoutManagerImplement&) = delete;

    // ---- Bodies of the interface methods (the caller holds the method lock and has checked the
    // ---- [out] pointers the method needs). Each returns the method's result code.

    // The one-time initialisation: folders, driver, fixed tables, stored layout, module settings,
    // COM ports and channels, save. 0, -9, -12, -300, -301 or -302.
    LONG Init();
    // The whole layout or one of its parts packed into the VARIANT; 0 or -6.
    LONG GetLayoutObject(VARIANT* pvLayoutObject);
    LONG GetHardwareLayout(VARIANT* pvHardwareLayout);
    LONG GetInstrumentLayout(VARIANT* pvInstrumentLayout);
    LONG GetInstrumentPartLayout(const CString& strDescrID, VARIANT* pvInstrumentPartLayout);
    LONG GetLanSettings(VARIANT* pvLanSettings);
    LONG GetComPortsLayout(VARIANT* pvComPortsLayout);
    LONG GetSerialLayout(VARIANT* pvSerialLayout);
    LONG GetQD40KM73Layout(VARIANT* pvQD40KM73Layout);
    LONG GetAnalogLayout(VARIANT* pvAnalogLayout);
    LONG GetDigitalLayout(VARIANT* pvDigitalLayout);
    LONG GetCommunicationLayout(VARIANT* pvCommunicationLayout);
    // The component status ("Layout Manager", status 1, default time); 0 or -6.
    LONG GetComponentStatus(VARIANT* pvComponentStatus);
    // Takes over a layout sent by a client and saves it; 0, -6 or -301.
    LONG SetLayoutObject(VARIANT* pvLayoutObject);
    // Product number, serial number and product name as new BSTRs; a NULL pointer is skipped. 0.
    LONG GetInstrumentIdentification(BSTR* pbstrProductNumber, BSTR* pbstrSerialNumber, BSTR* pbstrProductName);
    // The COM ports that no serial sensor uses; 0 or -6.
    LONG GetAvailableComPorts(VARIANT* pvAvailableComPorts);
    // VARIANT_TRUE when a GPS source modem is in the layout. 0.
    LONG IsGPSInstalled(VARIANT_BOOL* pvbInstalled);
    // The serial sensor at a GPS selection index: its ID and ProductName. 0.
    LONG GetSelGpsSensor(LONG lSelectedIdx, BSTR* pbstrSensorID, BSTR* pbstrSensorName);
    // Writes the layout XML into the file; 0 or -12.
    LONG ExportLayout(const CString& strFileName);

    // ---- Start-up helpers

    // Creates the folder and its parents; TRUE when it exists afterwards.
    BOOL CreatePath(const CString& strPath, BOOL bLogFailure);
    // Sets the layout's ID ("<product number>-<serial number>-<UTC time>") and Time to now. TRUE.
    BOOL UpdateLayoutID();

    // ---- The layout files

    // Writes the layout to the primary, flash backup and card backup copies; TRUE when the first
    // two were written.
    BOOL SaveLayout();
    // Writes the bytes to the file and, when strCrcPath is not empty, the CRC file.
    BOOL SaveFile(const CByteBuffer& buffer, const CString& strPath, const CString& strCrcPath, BOOL bLogFailures);
    // Reads a stored layout and takes it over; FALSE when no copy could be used.
    BOOL LoadLayout();
    // The text of a valid file (CRC checked when strCrcPath is not empty).
    BOOL LoadFile(CString& strText, const CString& strPath, const CString& strCrcPath);
    // Takes over the instance data of another layout (the fixed tables stay). TRUE.
    BOOL SetLayout(const CXmlLayout& other);
    // Appends the real-time port "Real-Time on COM2" (port 2, mode 0) with a new GUID as ID.
    void AddDefaultRealTimeComPort();

    // ---- The fixed tables

    BOOL SetupInstrument();
    BOOL AddPreDefinedFormats();
    BOOL SetupCommunication();
    BOOL SetupPortsAndChannels();

    // ---- The instrument's settings blocks on "KIP1:"

    BOOL LoadFromFRAM();
    BOOL SaveToFRAM();

    // ---- Access for the component object and for tests

    CXmlLayout& GetLayout() { return m_Layout; }
    const CXmlLayout& GetLayout() const { return m_Layout; }
    CKernelIOProxy& GetDriver() { return m_KernelIOProxy; }
    CErrorLog& GetErrorLog() { return m_ErrorLog; }

    // The paths of the copies (folder, a backslash, the file name).
    CString PrimaryLayoutPath() const { return m_strPrimaryFolder + "\\" + m_strLayoutFileName; }
    CString PrimaryCrcPath() const { return m_strPrimaryFolder + "\\" + m_strCrcFileName; }
    CString FlashBackupLayoutPath() const { return m_strFlashBackupFolder + "\\" + m_strLayoutFileName; }
    CString FlashBackupCrcPath() const { return m_strFlashBackupFolder + "\\" + m_strCrcFileName; }
    CString CardBackupLayoutPath() const { return m_strCardBackupFolder + "\\" + m_strLayoutFileName; }
    CString CardBackupCrcPath() const { return m_strCardBackupFolder + "\\" + m_strCrcFileName; }
    CString OldLayoutPath() const { return m_strPrimaryFolder + "\\SystemLayout.txt"; }

private:
    // The running layout written as the layout file's bytes (flags 0, indentation 0).
    BOOL WriteLayout(CByteBuffer& buffer);
    // LoadFile's work; bLog FALSE reads without writing a line (to probe a copy).
    BOOL ReadCheckedFile(CString& strText, const CString& strPath, const CString& strCrcPath, BOOL bLog);
    // Parses a layout text into target; with bLog a failure writes the parser line.
    BOOL ParseLayoutText(CXmlLayout& target, const CString& strText, BOOL bLog);
    // TRUE when the copy's files hold a valid layout (CRC good and the text parses); logs nothing.
    BOOL HoldsValidLayout(const CString& strPath, const CString& strCrcPath);

    CErrorLog m_ErrorLog;
    CKernelIOProxy m_KernelIOProxy;
    CXmlLayout m_Layout;
    CString m_strLayoutFileName;
    BOOL m_bInitialized;
    CString m_strPrimaryFolder;
    CString m_strFlashBackupFolder;
    CString m_strCrcFileName;
    CString m_strCardBackupFolder;
    // TRUE once the running layout came from a valid stored copy or from a client: only such a
    // layout may overwrite a valid copy on the medium.
    BOOL m_bLayoutFromValidSource;
};
