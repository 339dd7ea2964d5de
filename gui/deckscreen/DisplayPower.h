// The display's power as the board keeps it, shown on the screen: while the display is off a black
// cover lies over the whole dialog (so the picture, and a grab of it, is black), and every key the
// keypad sends presses the board's keypad (the keypad event, and a wake-up when the board sleeps).
#pragma once

#include <QObject>
#include <QTimer>
#include <QWidget>

class CDisplayPower : public QObject {
public:
    // Covers `dialog` while the display is off; looks at the board's state every 100 ms.
    explicit CDisplayPower(QWidget* dialog);
    ~CDisplayPower() override;
    CDisplayPower(const CDisplayPower&) = delete;
    CDisplayPower& operator=(const CDisplayPower&) = delete;

    bool IsCovered() const { return m_cover.isVisible(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Follow();

    QWidget* m_dialog;
    QWidget m_cover;
    QTimer m_poll;
    const QEvent* m_lastKey = nullptr;
};
