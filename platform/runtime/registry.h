// The device's registry and the components' registry scripts.
//
// Three hives (HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER) of keys with string,
// DWORD (and binary) values, kept in one file, <device>/.platform/registry, readable and writable
// by the owner only. Every call reads the file; every change takes an exclusive lock
// (<device>/.platform/registry.lock) around read-modify-write and replaces the file atomically
// (write a temporary file, rename), so concurrent writers in any processes lose nothing and a
// reader never sees a half-written file. Key and value names are matched without regard to ASCII
// case and keep the case they were created with. Text is UTF-8 (TCHAR is char).
//
// A key handle names a key by its path. Deleting a key deletes everything below it (as the board
// does); handles to a deleted key then fail with ERROR_KEY_DELETED. Access rights are accepted and
// not checked.
#pragma once

#include <vector>

#include "platform/runtime/com.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

// Value types (other type numbers are stored and returned as binary data of that type).
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

#define REG_OPTION_NON_VOLATILE 0x0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#ifndef ERROR_BADDB
#define ERROR_BADDB 1009u
#endif
#ifndef ERROR_CANTREAD
#define ERROR_CANTREAD 1012u
#endif
#ifndef ERROR_CANTWRITE
#define ERROR_CANTWRITE 1013u
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018u
#endif

// All functions return ERROR_SUCCESS or an error code (as LONG): ERROR_INVALID_HANDLE for a handle
// that is not open, ERROR_INVALID_PARAMETER for NULL outputs, names over 255 bytes (keys) or 16383
// bytes (values) and data over 1 MB, ERROR_FILE_NOT_FOUND for a key or value that does not exist,
// ERROR_CANTREAD / ERROR_CANTWRITE when the file cannot be read / written.
//
// Creates the key (and every missing key on its path) or opens it. Subkey paths use '\';
// empty names between separators are ignored. *lpdwDisposition (optional) tells which happened.
LONG RegCreateKeyEx(HKEY hKey, LPCTSTR lpSubKey, DWORD Reserved, LPTSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                    LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
// Opens an existing key (lpSubKey NULL or empty: a new handle to hKey's key).
LONG RegOpenKeyEx(HKEY hKey, LPCTSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);
// Sets a value (lpValueName NULL or "": the key's default value). REG_SZ data is text including
// its terminating zero; a zero is added when cbData leaves it out. REG_DWORD needs cbData 4.
LONG RegSetValueEx(HKEY hKey, LPCTSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
// Reads a value: its type to *lpType, its bytes to lpData, their count to *lpcbData. lpData NULL
// asks for the size only; a buffer that is too small gives ERROR_MORE_DATA with the size needed.
LONG RegQueryValueEx(HKEY hKey, LPCTSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                     LPDWORD lpcbData);
LONG RegDeleteValue(HKEY hKey, LPCTSTR lpValueName);
// Deletes the subkey with all its subkeys and values (lpSubKey must name a subkey).
LONG RegDeleteKey(HKEY hKey, LPCTSTR lpSubKey);
// The name of the dwIndex-th subkey (in order of their names without regard to case) into lpName,
// whose size in characters *lpcName gives (updated to the length without the zero).
// ERROR_NO_MORE_ITEMS past the last, ERROR_MORE_DATA when lpName is too small. Class and time are
// not kept: lpClass gets "" and *lpftLastWriteTime zero when given.
LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPTSTR lpName, LPDWORD lpcName, LPDWORD lpReserved, LPTSTR lpClass,
                  LPDWORD lpcClass, FILETIME* lpftLastWriteTime);

namespace platform {

// Conveniences over the calls above for the platform's own code and tests.
bool RegistryKeyExists(HKEY root, const CString& subKey);
// The REG_SZ value (valueName "" is the default value); false when missing or not a string.
bool RegistryGetString(HKEY root, const CString& subKey, const CString& valueName, CString* out);
// Sets a REG_SZ value, creating the key.
bool RegistrySetString(HKEY root, const CString& subKey, const CString& valueName, const CString& value);

// ---------------------------------------------------------------------------------------------
// Registry scripts: the registration of a component or host program in data form.

struct RegistryScriptValue {
    CString name;        // "" is the key's default value
    DWORD type = REG_SZ;  // REG_SZ or REG_DWORD
    CString text;        // REG_SZ
    DWORD number = 0;    // REG_DWORD
};

struct RegistryScriptKey {
    enum class Removal {
        Normal,       // created (merged) on registration, deleted with everything below on unregistration
        NoRemove,     // a shared parent ("CLSID", "AppID"): created if missing, never deleted; its
                      // listed subkeys are registered and unregistered
        ForceRemove,  // deleted with everything below before it is created on registration
    };
    CString name;
    Removal removal = Removal::Normal;
    std::vector<RegistryScriptValue> values;
    std::vector<RegistryScriptKey> subkeys;
};

struct RegistryScript {
    HKEY root = HKEY_CLASSES_ROOT;
    std::vector<RegistryScriptKey> keys;
};

// S_OK, or SELFREG_E_CLASS when a key or value could not be written (registration stops there).
HRESULT RegisterScript(const RegistryScript& script);
// Removes what the script registered (keys that are missing already are fine); S_OK, or
// SELFREG_E_CLASS when something present could not be removed.
HRESULT UnregisterScript(const RegistryScript& script);

// The registration of one coclass:
//   HKCR\<versionedProgId> = classText { CLSID = {clsid} }
//   HKCR\<progId> = classText { CLSID = {clsid}; CurVer = <versionedProgId> (when curVer) }
//   HKCR\CLSID (kept) \{clsid} (replaced on registration) = classText {
//       ProgID = <versionedProgId>; VersionIndependentProgID = <progId>;
//       Programmable (when programmable);
//       InprocServer32 = <inprocServer> { value ThreadingModel = <threadingModel> } (when set);
//       LocalServer32 = <localServer> (when set);
//       value AppID = {appId} (when not GUID_NULL); TypeLib = {typeLib} (when not GUID_NULL) }
// Paths are the device paths of the library or program ("\Windows\probehub.dll",
// "\Windows\probehubd.exe"); platform/runtime/comserver.h and platform/runtime/process.h resolve them.
struct ComClassRegistration {
    CLSID clsid = GUID_NULL;
    CString classText;        // e.g. "SensorManager Class"
    CString progId;           // version-independent ProgID, e.g. "probehub.SensorManager"
    CString versionedProgId;  // empty: progId followed by ".1"
    bool curVer = true;
    bool programmable = false;
    CString inprocServer;
    CString threadingModel = "Free";
    CString localServer;
    GUID appId = GUID_NULL;
    GUID typeLib = GUID_NULL;
};
RegistryScript MakeClassScript(const ComClassRegistration& reg);

// HKCR\AppID (kept) \{appId} = <programName>; HKCR\AppID\<programName>.EXE { value AppID = {appId} }.
RegistryScript MakeAppIdScript(REFGUID appId, const CString& programName);

// HKCR\TypeLib (kept) \{libId} \<version> = <name> { 0\win32 = <path>; FLAGS = "0"; HELPDIR = "" }.
RegistryScript MakeTypeLibScript(REFGUID libId, const CString& name, const CString& path,
                                 const CString& version = "1.0");

}  // namespace platform
