// The texts of the status screens worked out from what the components report: status lines with
// their icons (system status menu), the rows of the device, communication, power and storage
// screens. The screens read the components on their call workers and show what these give; the
// tests check the rules here as tables.
//
// A number that is not finite (a component's NaN or infinity) is shown as "---".
#pragma once

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"

class CPowerMonitorData;
class CSDDriveData;

// Status icons of the system status menu's second list.
enum SystemStatusIcon : int {
    kNoSystemIcon = -1,
    kSystemIconInfo = 3,
    kSystemIconWarning = 4,
    kSystemIconError = 5,
};

struct StatusLine {
    CString line;
    int icon = kNoSystemIcon;
};

// printf of one double with the format, or "---" when the value is not finite.
CString FormatFinite(const char* format, double value);

// The error-log item: bRead FALSE when the driver's counters could not be read.
StatusLine ErrorLogCountsLine(BOOL bRead, LONG lErrors, LONG lWarnings, LONG lInfos);
// The power item: pData NULL when the power data could not be fetched.
StatusLine InputVoltageLine(const CPowerMonitorData* pData);
// The server's overall state as the system status menu and the connections screen show it.
CString CommunicationStateText(BOOL bRead, LONG lState);
// The device status item: pData NULL when the RAM status could not be fetched.
StatusLine MemoryStatusLine(const CSDDriveData* pData);

// Device status rows.
CString KilobytesText(LONG kb);  // "%d kB", negative shown as 0
CString TemperatureText(BOOL bRead, double celsius);
CString RunHoursText(BOOL bRead, DWORD minutes);

// A channel's state on the "Connections" tab, and its name with the master mark.
CString ConnectionStateText(LONG state);
CString ConnectionNameText(const CString& name, LONG master);
// Bytes as "%.03f kB".
CString KilobytesOfBytesText(double bytes);

// Power status lines.
CString PowerChannelLine(const char* valueFormat, float last, float minimum, float maximum, float average);
CString PowerStatisticsLine(LONG samples, float coreActive);

// The storage screen's SD card part: pData NULL when the status could not be fetched.
struct StorageCardTexts {
    CString totalLabel;
    CString totalValue;
    CString availableLabel;
    CString availableValue;
};
StorageCardTexts StorageCardStatus(const CSDDriveData* pData);
// Its record part from the sums over the sessions (bShown FALSE: labels and values emptied).
struct StorageRecordTexts {
    BOOL bShown = FALSE;
    CString storedValue;
    CString lostValue;
};
StorageRecordTexts StorageRecordSums(LONG lSessions, LONGLONG stored, LONGLONG pending, LONGLONG lost);
