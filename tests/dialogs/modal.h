#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs act on the next modal window as soon as one is open, from the event loop of the code
// under test. A window still open after a few seconds is closed, so no test waits on a dialog.
inline void whenModal(std::function<void(QWidget *)> act)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    auto started = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, started, act] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            poll->deleteLater();
            poll->stop();
            QPointer<QWidget> guard(modal);
            act(modal);
            // A safety net for an act that did not close the window.
            QTimer::singleShot(3000, guard, [guard] {
                if (guard && guard->isVisible())
                    guard->close();
            });
            return;
        }
        if (++*started > 1000) {
            poll->deleteLater();
            poll->stop();
        }
    });
    poll->start();
}

// Sends a key to the widget that has the focus in window, as the keyboard would.
inline QWidget *keyTarget(QWidget *window)
{
    QWidget *focus = window->focusWidget();
    return focus ? focus : window;
}
