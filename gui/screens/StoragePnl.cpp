/*
 * Builds the storage screen from its dialog template and fills it from two independent reads, one
 * of the SD card and one of the storage sessions. Showing the panel starts both reads, and a
 * notification starts the one it concerns. Each read posts a job to the call worker of its
 * component; the job fills an answer struct, and a show lambda then turns that struct into control
 * texts. When the client or the workers are missing, the same lambda is called directly with a
 * failure code, so both ways end in the same display code.
 */
#include "gui/screens/StoragePnl.h"

#include "clients/StorageManagerClient.h"
#include "clients/SystemManagerClient.h"
#include "common/ComponentStatus.h"
#include "common/StorageObjects.h"
#include "gui/screens/ScreenCallWorkers.h"
#include "gui/screens/StatusTexts.h"
#include "gui/shell/Resources.h"

namespace {

// These ids tie the template below to the SubclassDlgItem calls in OnInitPanel: a control added
// here needs an entry in both, under an id that no other control of the template uses.
enum StorageControl : UINT {
    kTotalLabel = 1035,
    kAvailableLabel = 1036,
    kStoredLabel = 1037,
    kTotalValue = 1038,
    kAvailableValue = 1039,
    kHeading = 1040,
    kInstruction = 1041,
    kStoredValue = 1042,
    kRootFolder = 1043,
    kLostLabel = 1044,
    kLostValue = 1045,
    kSeparator = 1034,
    kCardPicture = 1046,
    kExchangePicture = 1047,
};

// The constant exists for its initializer, which registers the layout during static
// initialization, before Create asks for IDD_STORAGE. Code run from here must not rely on
// namespace-scope objects of other source files being constructed already.
const bool g_storageTemplate = [] {
    // After the id come x, y, width and height. The four value rows are 18 high and follow without
    // a gap (2, 20, 38, 56); the values start 2 pixels right of their labels (44 + 120 + 2 = 166)
    // and end at 316.
    CShellDialog::RegisterTemplate(gui::IDD_STORAGE, {
                                                         {kCardPicture, 4, 4, 32, 32, "CardPicture"},
                                                         {kTotalLabel, 44, 2, 120, 18, "TotalLabel"},
                                                         {kTotalValue, 166, 2, 150, 18, "TotalValue"},
                                                         {kAvailableLabel, 44, 20, 120, 18, "AvailableLabel"},
                                                         {kAvailableValue, 166, 20, 150, 18, "AvailableValue"},
                                                         {kStoredLabel, 44, 38, 120, 18, "StoredLabel"},
                                                         {kStoredValue, 166, 38, 150, 18, "StoredValue"},
                                                         {kLostLabel, 44, 56, 120, 18, "LostLabel"},
                                                         {kLostValue, 166, 56, 150, 18, "LostValue"},
                                                         {kRootFolder, 44, 76, 272, 16, "RootFolder"},
                                                         {kSeparator, 2, 95, 316, 1, "Separator"},
                                                         {kExchangePicture, 4, 102, 32, 32, "ExchangePicture"},
                                                         {kHeading, 44, 100, 272, 20, "Heading"},
                                                         {kInstruction, 44, 120, 272, 74, "Instruction"},
                                                     });
    return true;
}();

// Carries one card read from the worker to the display code; sd counts only when lResult is 0.
struct SDCardAnswer {
    LONG lResult = 0;
    CSDCardDriveData sd;
};

// Result of one pass over all sessions. When lSessionsResult is not 0, the other fields still hold
// their defaults and mean nothing, so it has to be tested first; lFolderResult in particular would
// then read as success.
struct StorageSumsAnswer {
    LONG lSessionsResult = 0;
    // The number of sessions reported, including those whose own read failed and which are
    // therefore missing from the sums.
    LONG lSessions = 0;
    // Results of the sessions that failed, in order (each is logged).
    std::vector<LONG> failedSessions;
    LONGLONG stored = 0;
    LONGLONG pending = 0;
    LONGLONG lost = 0;
    LONG lFolderResult = 0;
    CString folder;
};

// Job for the storage worker: asks for the session count, then for each session by index, then for
// the root folder. It works only on its two arguments and touches no panel member, which keeps the
// controls out of the worker's reach.
void ReadStorageSums(CReconnectingCall<CStorageManagerClient>* calls, StorageSumsAnswer& answer) {
    answer.lSessionsResult =
        CallOrUnavailable(calls, [&](CStorageManagerClient& c) { return c.GetNoOfSessions(&answer.lSessions); });
    // The calls below dereference calls directly and use lSessions as their bound, so they have to
    // stay behind this check.
    if (answer.lSessionsResult != 0) return;
    for (LONG i = 0; i < answer.lSessions; ++i) {
        // A new summary for each session, so that no counts of the previous one can be added
        // twice.
        CStorageSessionSummary summary;
        const LONG r = (*calls)([&](CStorageManagerClient& c) { return c.GetSessionFileInfo(i, &summary); });
        if (r != 0) {
            // A failed session adds nothing, and the loop goes on with the next. With three
            // sessions storing 10, (failed) and 5 records, stored ends at 15 and failedSessions
            // holds one result.
            answer.failedSessions.push_back(r);
            if (r == RESULT_COM_CALL_ERROR) break;  // the component went: the rest would only wait
            continue;
        }
        // 64-bit sums: many sessions of many records never wrap.
        answer.stored += summary.GetRecordsStored();
        answer.pending += summary.GetRecordsPending();
        answer.lost += summary.GetRecordsLost();
    }
    // The call needs this flag as an output, but it is not passed on to the screen.
    BOOL bLocked = FALSE;
    // The folder has a result of its own, so a failure here leaves the sums usable.
    answer.lFolderResult = (*calls)([&](CStorageManagerClient& c) { return c.GetRootFolder(answer.folder, bLocked); });
}

}  // namespace

CStoragePnl::CStoragePnl(QWidget* parent) : CBasePnl(parent) {
    m_errorLog.SetClassName("CStoragePnl");
    setObjectName("CStoragePnl");
}

CStoragePnl::~CStoragePnl() {
    // Done here while this class is still whole: once the base destructor runs, a virtual call
    // such as DestroyIcons no longer reaches this class.
    DestroyWindow();
}

BOOL CStoragePnl::Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                         QWidget* parentWindow) {
    return CBasePnl::Create(x, y, cx, cy, gui::IDD_STORAGE, pParent, icon, title, parentWindow);
}

void CStoragePnl::OnInitPanel() {
    struct TextControl {
        UINT id;
        CStaticText* text;
        const char* initial;
        int height;
        BOOL bBold;
    };
    // One row per text control: id, member, first text, font height and bold. The value controls
    // start empty and get their text from the first answer.
    const TextControl texts[] = {
        {kTotalLabel, &m_totalLabel, "Total:", 15, FALSE},
        {kTotalValue, &m_totalValue, "", 15, FALSE},
        {kAvailableLabel, &m_availableLabel, "Available:", 15, FALSE},
        {kAvailableValue, &m_availableValue, "", 15, FALSE},
        {kStoredLabel, &m_storedLabel, "Records Stored:", 15, FALSE},
        {kStoredValue, &m_storedValue, "", 15, FALSE},
        {kLostLabel, &m_lostLabel, "Records Lost:", 15, FALSE},
        {kLostValue, &m_lostValue, "", 15, FALSE},
        {kRootFolder, &m_rootFolder, "Storage Root Folder", 13, FALSE},
        {kHeading, &m_heading, "Card removal and exchange:", 16, TRUE},
        {kInstruction, &m_instruction,
         "Stop current recording session before retracting the card from the slot. Insert new card before "
         "starting a new recording session.",
         13, FALSE},
    };
    for (const TextControl& t : texts) {
        SubclassDlgItem(t.id, t.text);
        // The name comes from the template entry and the lookup result is used unchecked, so each
        // id in the table above must also be registered in the template.
        t.text->SetName(FindTemplateControl(t.id)->name);
        t.text->SetFont(t.height, t.bBold, FALSE, "Arial");
        t.text->SetText(t.initial);
    }
    m_instruction.SetWordWrap(TRUE);
    SubclassDlgItem(kSeparator, &m_separator);
    m_separator.SetName("Separator");
    m_separator.SetBackColor(RGB(255, 255, 255));
    SubclassDlgItem(kCardPicture, &m_cardPicture);
    SubclassDlgItem(kExchangePicture, &m_exchangePicture);
    m_cardPicture.SetName("CardPicture");
    m_exchangePicture.SetName("ExchangePicture");
    LoadIconList(&m_hPictures[0], 1, gui::IDB_STORAGE_CARD, 32, RGB(0, 0, 0));
    LoadIconList(&m_hPictures[1], 1, gui::IDB_STORAGE_EXCHANGE, 32, RGB(0, 0, 0));
    // The handles also stay in m_hPictures, from where DestroyIcons frees them.
    m_cardPicture.SetIcon(m_hPictures[0]);
    m_exchangePicture.SetIcon(m_hPictures[1]);
}

// Takes the icons away from the controls before destroying them, so that no control is left
// drawing a dead handle. Clearing the slots keeps a second call from destroying the same handle
// again.
void CStoragePnl::DestroyIcons() {
    m_cardPicture.SetIcon(nullptr, FALSE);
    m_exchangePicture.SetIcon(nullptr, FALSE);
    for (HICON& icon : m_hPictures) {
        DestroyIcon(icon);
        icon = nullptr;
    }
    CBasePnl::DestroyIcons();
}

BOOL CStoragePnl::Activate(BOOL bShow, CBasePnl* pParent) {
    const BOOL result = CBasePnl::Activate(bShow, pParent);
    // Hiding the panel starts no read.
    if (bShow) {
        UpdateSDCardStatus();
        UpdateStorageManagerInfo();
    }
    return result;
}

// The labels are written along with the values, so the captions given in OnInitPanel last only
// until the first card answer.
void CStoragePnl::ShowCard(const StorageCardTexts& texts) {
    m_totalLabel.SetText(texts.totalLabel);
    m_totalValue.SetText(texts.totalValue);
    m_availableLabel.SetText(texts.availableLabel);
    m_availableValue.SetText(texts.availableValue);
}

void CStoragePnl::UpdateSDCardStatus() {
    auto show = [this](SDCardAnswer& answer) {
        // A failed read is passed on as a null pointer, so the contents of sd are never shown
        // after an error.
        ShowCard(StorageCardStatus(answer.lResult == 0 ? &answer.sd : nullptr));
    };
    // No job can be posted without a client and workers; the failure is shown at once, within this
    // call.
    if (m_pSystemManager == nullptr || CallWorkers() == nullptr) {
        SDCardAnswer none;
        none.lResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    // The job lambda captures nothing and sees only the answer; the show lambda holds this and is
    // the one that touches the controls.
    PostCall<CSystemManagerClient, SDCardAnswer>(
        CallWorkers()->m_system, "storage.sdcard",
        [](CReconnectingCall<CSystemManagerClient>* calls, SDCardAnswer& answer) {
            answer.lResult = CallOrUnavailable(calls, [&](CSystemManagerClient& c) { return c.GetSDStatus(&answer.sd); });
        },
        show);
}

void CStoragePnl::UpdateStorageManagerInfo() {
    auto show = [this](StorageSumsAnswer& answer) {
        // Report gets the result of each answer, successes included, because it needs them to
        // notice a change of outcome.
        if (m_sessionFailures.Report(answer.lSessionsResult))
            m_errorLog.LogError("UpdateStorageManagerInfo()", "COM call", "Failed to get number of sessions");
        // Leaves before the two other failure trackers, which learn nothing from an answer in
        // which sessions and folder were never asked for.
        if (answer.lSessionsResult != 0) {
            // Nothing could be read: the root folder is unknown too.
            m_rootFolder.SetText("xxx");
            return;
        }
        // A failing session is left out of the sums; logged once per change of outcome.
        if (m_sessionItemFailures.Report(answer.failedSessions.empty() ? 0 : answer.failedSessions.front()))
            m_errorLog.LogError("UpdateStorageManagerInfo()", "COM call", "Failed to get session");
        // The pending count goes into the texts built here; it has no control of its own on the
        // screen.
        const StorageRecordTexts sums = StorageRecordSums(answer.lSessions, answer.stored, answer.pending, answer.lost);
        m_storedLabel.SetText(sums.bShown ? "Records Stored:" : "");
        m_lostLabel.SetText(sums.bShown ? "Records Lost:" : "");
        m_storedValue.SetText(sums.storedValue);
        m_lostValue.SetText(sums.lostValue);
        if (m_folderFailures.Report(answer.lFolderResult))
            m_errorLog.LogError("UpdateStorageManagerInfo()", "COM call", "Failed to get storage root folder");
        m_rootFolder.SetText(answer.lFolderResult == 0 ? answer.folder : CString("xxx"));
    };
    if (m_pStorageManager == nullptr || CallWorkers() == nullptr) {
        StorageSumsAnswer none;
        none.lSessionsResult = RESULT_COM_CREATE_FAILED;
        show(none);
        return;
    }
    // Count, sums and folder are read in one job, so show gets them together in one answer.
    PostCall<CStorageManagerClient, StorageSumsAnswer>(CallWorkers()->m_storage, "storage.sums", ReadStorageSums,
                                                       show);
}

// The message parameters are ignored: the notification only says that something changed, and the
// state is read anew.
LRESULT CStoragePnl::OnSDStatusChanged(WPARAM, LPARAM) {
    UpdateSDCardStatus();
    return 0;
}

// Reads all sessions again instead of adjusting the sums shown, so a missed notification is made
// good by the next one.
LRESULT CStoragePnl::OnStorageRecordChanged(WPARAM, LPARAM) {
    UpdateStorageManagerInfo();
    return 0;
}

LRESULT CStoragePnl::OnStorageGroupRecordAdded(WPARAM, LPARAM) {
    UpdateStorageManagerInfo();
    return 0;
}
