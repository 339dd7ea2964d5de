// The list selection dialog: a small modal dialog with which a screen lets the operator pick one
// entry of a list with the keypad - a title with its icon, a list box, and "Cancel" and "Select"
// at the bottom. Up and down move the selection (held: again after 1000 ms, then every 100 ms),
// Enter ends it with IDOK, Escape with IDCANCEL; either way the selection index keeps the entry
// that was current. A derived dialog owns the entries and fills the list (FillList).
//
// CSelectIntervalDlg is the recorder screen's interval dialog: entries of a text and a value in
// seconds.
#pragma once

#include <vector>

#include "gui/shell/ListBox.h"
#include "gui/shell/ShellWnd.h"
#include "gui/shell/StaticControls.h"

namespace gui {
constexpr UINT IDD_SELECT_LIST = 164;
constexpr int kSelectListWidth = 200;
constexpr int kSelectListHeight = 186;
constexpr UINT_PTR kHoldDelayTimerId = 1;
constexpr UINT_PTR kHoldRepeatTimerId = 2;
constexpr UINT kHoldDelayMs = 1000;
constexpr UINT kHoldRepeatMs = 100;
}  // namespace gui

class CSelectListDlg : public CShellDialog {
public:
    explicit CSelectListDlg(QWidget* parent = nullptr);
    ~CSelectListDlg() override;

    // Stores both (the icon stays the caller's) and shows them at once when the dialog exists.
    void SetTitle(const CString& text, HICON icon);
    // Runs the dialog centred on its parent's window: IDOK or IDCANCEL. The hold timers are
    // stopped whichever way it ends.
    INT_PTR DoModal();
    // The list index current when the dialog ended (before: the one to select when it opens).
    int GetSelection() const { return m_selection; }
    void EnableHold(BOOL bEnable) { m_bHoldEnabled = bEnable; }
    BOOL IsHoldActive() const { return m_bHoldActive; }

    virtual BOOL OnKeyLeft(BOOL bPressed) { return TRUE; }
    virtual BOOL OnKeyRight(BOOL bPressed) { return TRUE; }
    virtual BOOL OnKeyUp(BOOL bPressed);
    virtual BOOL OnKeyDown(BOOL bPressed);
    virtual BOOL OnKeyEnter(BOOL bPressed);
    virtual BOOL OnKeyCancel(BOOL bPressed);
    virtual void FillList() = 0;

    CStaticText m_title;
    CStaticIcon m_titleIcon;
    CStaticLine m_upperLine;
    CShellListBox m_list;
    CStaticLine m_lowerLine;
    CStaticIcon m_cancelIcon;
    CStaticIcon m_okIcon;
    CStaticText m_cancelText;
    CStaticText m_okText;

protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateKey(UINT message, UINT vkey) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    void hideEvent(QHideEvent* e) override;

    int m_selection = 0;

private:
    void Layout();
    void StartHold(UINT vkey);
    void StopHold();

    CString m_titleText;
    HICON m_hTitleIcon = nullptr;
    HICON m_hOkIcon = nullptr;
    HICON m_hCancelIcon = nullptr;
    BOOL m_bHoldEnabled = TRUE;
    BOOL m_bHoldActive = FALSE;
    UINT m_holdKey = 0;
    UINT m_holdPeriod = gui::kHoldRepeatMs;
};

// A list selection dialog whose entries are a text and a value: the entries and the selection by
// value, for the interval dialog and the log file chooser.
template <class Value>
class CSelectValueDlg : public CSelectListDlg {
public:
    using CSelectListDlg::CSelectListDlg;
    ~CSelectValueDlg() override { DestroyWindow(); }

    void AddItem(const CString& text, const Value& value, BOOL bSelect) {
        m_items.push_back(Item{text, value});
        if (bSelect) m_selection = GetItemCount() - 1;
    }
    // The first entry whose value is exactly the one given becomes the selection; FALSE (and the
    // selection 0) when none has it.
    BOOL SelectValue(const Value& value) {
        for (int i = 0; i < GetItemCount(); ++i) {
            if (m_items[static_cast<size_t>(i)].value == value) {
                m_selection = i;
                return TRUE;
            }
        }
        m_selection = 0;
        return FALSE;
    }
    // FALSE, value untouched, when the selection is outside the entries.
    BOOL GetSelectedValue(Value& value) const {
        if (m_selection < 0 || m_selection >= GetItemCount()) return FALSE;
        value = m_items[static_cast<size_t>(m_selection)].value;
        return TRUE;
    }
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    const CString& GetItemText(int index) const { return m_items.at(static_cast<size_t>(index)).text; }

    void FillList() override {
        m_list.ResetContent();
        for (int i = 0; i < GetItemCount(); ++i) m_list.InsertString(i, m_items[static_cast<size_t>(i)].text);
        m_list.SetCurSel(m_selection);
    }

private:
    struct Item {
        CString text;
        Value value;
    };
    std::vector<Item> m_items;
};

// The recorder screen's interval dialog: a text and the interval in seconds per entry.
class CSelectIntervalDlg : public CSelectValueDlg<float> {
public:
    using CSelectValueDlg<float>::CSelectValueDlg;
};

// The error-log viewer's file chooser: the file name and its path per entry.
class CSelectLogFileDlg : public CSelectValueDlg<CString> {
public:
    using CSelectValueDlg<CString>::CSelectValueDlg;
};
