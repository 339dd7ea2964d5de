// The storage screen: the SD card's total and available space as the system manager reports it,
// the records stored, pending and lost over all storage sessions, the storage root folder, and the
// instruction for changing the card. Both parts are read on their components' call workers each
// time the screen is shown and on the SD and storage notifications.
#pragma once

#include "gui/shell/BasePnl.h"
#include "gui/shell/StaticControls.h"

struct StorageCardTexts;

namespace gui {
constexpr UINT IDD_STORAGE = 163;
}  // namespace gui

class CStoragePnl : public CBasePnl {
public:
    explicit CStoragePnl(QWidget* parent = nullptr);
    ~CStoragePnl() override;

    BOOL Create(int x, int y, int cx, int cy, CBasePnl* pParent, HICON icon, const CString& title,
                QWidget* parentWindow = nullptr);
    BOOL Activate(BOOL bShow, CBasePnl* pParent) override;
    LRESULT OnSDStatusChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnStorageRecordChanged(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnStorageGroupRecordAdded(WPARAM wParam, LPARAM lParam) override;

    void UpdateSDCardStatus();
    void UpdateStorageManagerInfo();

    CStaticText m_totalLabel;
    CStaticText m_totalValue;
    CStaticText m_availableLabel;
    CStaticText m_availableValue;
    CStaticText m_storedLabel;
    CStaticText m_storedValue;
    CStaticText m_lostLabel;
    CStaticText m_lostValue;
    CStaticText m_rootFolder;
    CStaticText m_heading;
    CStaticText m_instruction;
    CStaticLine m_separator;
    CStaticIcon m_cardPicture;
    CStaticIcon m_exchangePicture;

protected:
    void OnInitPanel() override;
    void DestroyIcons() override;

private:
    void ShowCard(const StorageCardTexts& texts);

    HICON m_hPictures[2] = {};
    CFailureOnce m_sessionFailures;
    CFailureOnce m_sessionItemFailures;
    CFailureOnce m_folderFailures;
};
