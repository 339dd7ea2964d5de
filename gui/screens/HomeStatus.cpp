/*
 * Turns readings that the caller has already fetched into the text, icon and flags of a
 * home-screen line. The functions hold no state and call each other nowhere, so their order is
 * free. A result starts with no icon and bRunning FALSE, and the branches set what differs; a
 * failed reading is tested first, because the other arguments mean nothing then.
 */
#include "gui/screens/HomeStatus.h"

#include "common/RecorderObjects.h"

HomeStatusLine RecorderStatusLine(const CRecorderStatus* pStatus) {
    HomeStatusLine s;
    if (pStatus == nullptr) {
        s.line = "status is unavailable";
        s.icon = kIconWarning;
        return s;
    }
    if (pStatus->GetOverallStatus() != 0) {
        s.line = "recorder is stopped";
        return s;
    }
    // Follows from the overall status alone; the group count below shapes just the text.
    s.bRunning = TRUE;
    int running = 0;
    for (int i = 0; i < 3; ++i) {
        const CRecorderGroupStatus* group = pStatus->GetAt(i);
        if (group != nullptr && group->GetState() == 0) ++running;
    }
    if (running == 1)
        s.line = "1 running group";
    else
        s.line.Format("%d running groups", running);
    s.icon = kIconRecorderRunning;
    return s;
}

HomeStatusLine DataViewerStatusLine(BOOL bAvailable, LONG lRecords) {
    HomeStatusLine s;
    if (!bAvailable) {
        s.line = "storage manager error";
        s.icon = kIconWarning;
    } else if (lRecords > 0) {
        s.iconText.Format("%d", static_cast<int>(lRecords));
        s.line = "view recorded data";
        s.icon = kIconDataAvailable;
    } else {
        s.line = "no available data";
    }
    return s;
}

// Errors hide warnings: 5 warnings with 2 errors read "2 errors".
HomeStatusLine SystemStatusLine(LONG lWarnings, LONG lErrors) {
    HomeStatusLine s;
    if (lErrors > 0) {
        s.line.Format("%d errors", static_cast<int>(lErrors));
        s.icon = kIconError;
    } else if (lWarnings > 0) {
        s.line.Format("%d warnings", static_cast<int>(lWarnings));
        s.icon = kIconWarning;
    } else {
        s.line = "view status";
    }
    return s;
}

HomeStatusLine StorageStatusLine(BOOL bRead, BOOL bCardPresent, LONG lAvailableAboveReserve, LONG lLowLimit,
                                 BOOL bRecorderRunning) {
    HomeStatusLine s;
    if (!bRead) {
        s.line = "faile to get status";
        s.icon = kIconError;
    } else if (!bCardPresent) {
        s.line = "not pressent";
        s.icon = kIconError;
    } else if (lAvailableAboveReserve <= 0) {
        s.line = "memory is full";
        s.icon = kIconStorageFull;
    } else if (static_cast<long long>(lAvailableAboveReserve) - lLowLimit <= 0) {
        // Widened to 64 bits so that a negative limit cannot overflow the subtraction. With 3072
        // KB available and a limit of 2048 the difference is 1024, so the last branch shows "3.0
        // MB free".
        s.line = "low memory";
        s.icon = kIconWarning;
    } else {
        s.line.Format("%0.1f MB free", static_cast<double>(lAvailableAboveReserve) / 1024.0);
        s.icon = bRecorderRunning ? kIconStorageRecording : kNoStatusIcon;
    }
    return s;
}
