// The four status lines of the home screen, worked out from what the components report: the line
// text, the status icon (an index in the screen's second icon list, or kNoStatusIcon) and, for the
// recorder, whether a group runs. The home screen reads the components and shows the result.
#pragma once

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CRecorderStatus;

// Status icons of the home screen (second icon list).
enum HomeStatusIcon : int {
    kNoStatusIcon = -1,
    kIconRecorderRunning = 1,
    kIconDataAvailable = 9,
    kIconWarning = 13,
    kIconError = 14,
    kIconStorageFull = 15,
    kIconStorageRecording = 17,
};

struct HomeStatusLine {
    CString line;
    int icon = kNoStatusIcon;
    CString iconText;       // the data viewer's record count
    BOOL bRunning = FALSE;  // the recorder line: a group runs
};

// pStatus NULL: the status could not be read.
HomeStatusLine RecorderStatusLine(const CRecorderStatus* pStatus);
// bAvailable FALSE: the storage manager could not be asked; otherwise the sum of history records.
HomeStatusLine DataViewerStatusLine(BOOL bAvailable, LONG lRecords);
// The error-log counts (warnings, errors) of its properties block.
HomeStatusLine SystemStatusLine(LONG lWarnings, LONG lErrors);
// bRead FALSE: no system manager or the read failed. Kilobytes above the reserve and the low limit.
HomeStatusLine StorageStatusLine(BOOL bRead, BOOL bCardPresent, LONG lAvailableAboveReserve, LONG lLowLimit,
                                 BOOL bRecorderRunning);
