/*
 * A timer compares the board's power state with the cover's visibility, while a filter on the
 * whole application turns key presses into keypad presses, whichever widget they are meant for.
 */
#include "gui/deckscreen/DisplayPower.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPalette>

#include "platform/board/display.h"
#include "platform/board/notify.h"

CDisplayPower::CDisplayPower(QWidget* dialog) : m_dialog(dialog), m_cover(dialog) {
    m_cover.setAutoFillBackground(true);
    QPalette palette = m_cover.palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_cover.setPalette(palette);
    m_cover.hide();
    m_poll.setInterval(100);
    QObject::connect(&m_poll, &QTimer::timeout, this, [this] { Follow(); });
    m_poll.start();
    QCoreApplication::instance()->installEventFilter(this);
    Follow();
}

CDisplayPower::~CDisplayPower() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

void CDisplayPower::Follow() {
    const bool off = platform::DisplayPowerState() == VideoPowerOff;
    if (off) {
        // Repeated at each poll while the display is off, so a resized dialog or a panel raised
        // later is covered again.
        m_cover.setGeometry(m_dialog->rect());
        m_cover.raise();
    }
    if (off != m_cover.isVisible()) m_cover.setVisible(off);
}

bool CDisplayPower::eventFilter(QObject* watched, QEvent* event) {
    // A key event travels up the parents of its target: one press of the keypad per key event.
    if (event->type() == QEvent::KeyPress && event != m_lastKey &&
        !static_cast<const QKeyEvent*>(event)->isAutoRepeat()) {
        // The pointer is only compared, never dereferenced. A release clears it, because a later
        // event may be allocated at the same address.
        m_lastKey = event;
        platform::PressKey();
    }
    if (event->type() == QEvent::KeyRelease) m_lastKey = nullptr;
    return QObject::eventFilter(watched, event);
}
