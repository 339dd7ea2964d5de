// IStorageManager: the interface of the storage manager (recvault), which keeps one storage
// session per recording group, takes the group records, keeps them as history, writes them to
// session data files on the SD card and signals record listeners. Records, definitions and status
// objects travel packed into a VARIANT (the VARClass byte-array form). Every method answers S_OK
// and its result code in the last, [out, retval] parameter (0 success, -1, -2 NULL argument,
// -4 obsolete, -5 busy, -6 VARClass error, -7, -8, -9 second Init, -13, -80 to -85 session codes).
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_IStorageManager(METHOD)                                                            \
    /* Creates the clients and the sessions of groups 0, 1 and 2 and starts the worker; runs once. */  \
    METHOD(Init, (retval, LONG*, plReturCode))                                                          \
    /* Obsolete: no effect (-4). */                                                                    \
    METHOD(SetRootFolder, (in, BSTR, bstrFolderName), (retval, LONG*, plReturCode))                     \
    /* Starts the group's session with its record definition (CXmlData); lHistorySize is not used. */  \
    METHOD(InitiateStorageSession, (in, LONG, lGroupIndex), (in, VARIANT*, pvDataObject),               \
           (in, VARIANT_BOOL, vbStoreToFile), (in, LONG, lHistorySize), (retval, LONG*, plReturCode))  \
    /* Adds one group record (CGroupDataValues) to the session. */                                     \
    METHOD(DeliverRecord, (in, LONG, lGroupIndex), (in, VARIANT*, pvRecordObject), (retval, LONG*, plReturCode)) \
    METHOD(EndStorageSession, (in, LONG, lGroupIndex), (retval, LONG*, plReturCode))                    \
    /* The newest history record as a data document (CXmlData). */                                   \
    METHOD(GetLastRecord, (in, LONG, lGroupIndex), (out, VARIANT*, pvRecordObject), (retval, LONG*, plReturCode)) \
    METHOD(GetNoOfHistoryRecords, (in, LONG, lGroupIndex), (out, LONG*, plCount), (retval, LONG*, plReturCode)) \
    /* A history record by index (0 = newest) as a data document (CXmlData). */                       \
    METHOD(GetHistoryRecord, (in, LONG, lGroupIndex), (in, LONG, lHistoryIndex), (out, VARIANT*, pvRecordObject), \
           (retval, LONG*, plReturCode))                                                                \
    METHOD(GetNoOfSessions, (out, LONG*, plCount), (retval, LONG*, plReturCode))                        \
    METHOD(IsSessionsActive, (in, LONG, lGroupIndex), (out, VARIANT_BOOL*, pvbActive), (retval, LONG*, plReturCode)) \
    /* The session's status (CFileStorageInfo). */                                                    \
    METHOD(GetSessionStatus, (in, LONG, lGroupIndex), (out, VARIANT*, pvStatusObject), (retval, LONG*, plReturCode)) \
    /* The session's file summary (CStorageSessionSummary). */                                        \
    METHOD(GetSessionFileInfo, (in, LONG, lGroupIndex), (out, VARIANT*, pvFileInfoObject),              \
           (retval, LONG*, plReturCode))                                                                \
    /* The component status object (CComComponentStatus). */                                           \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))        \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                              \
    /* The root folder of the session folders, and VARIANT_TRUE while any session is active. */        \
    METHOD(GetRootFolder, (out, BSTR*, pbstrFolderName), (out, VARIANT_BOOL*, pvbIsLocked),             \
           (retval, LONG*, plReturCode))                                                                \
    /* The newest history record as group values (CGroupDataValues). */                                \
    METHOD(GetLastRecordValues, (in, LONG, lGroupIndex), (out, VARIANT*, pvRecordValueObject),          \
           (retval, LONG*, plReturCode))                                                                \
    /* The named event set on every new record of the group. */                                        \
    METHOD(RegisterRecordListener, (in, LONG, lGroupIndex), (in, BSTR, bstrEventName), (retval, LONG*, plReturCode)) \
    METHOD(FormatDisk, (in, LONG, lDiskNo), (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(IStorageManager, "{7AF20501-093F-458E-8CE3-4CECE6DF5CD5}", KELP_METHODS_IStorageManager);

// The in-process component (coclass StorageManager; the versioned ProgID is the ProgID followed by ".1").
inline constexpr CLSID CLSID_StorageManager = platform::GuidLiteral("{BED60F7A-106A-44EC-A14F-B05F674DD3E0}");
inline constexpr char kProgIdStorageManager[] = "recvault.StorageManager";
