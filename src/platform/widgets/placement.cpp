#include "placement.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// Under a window manager that frames every window, frameless ones too (openbox does), Qt can keep
// the window's place inside its new frame (0,0) as the window's place on the screen, although the
// window is where it was asked to be. Every position worked out from the window then misses by
// that much: a dialog centred over it, the pointer sent into it. Once the window is on screen the
// place is asked for again: the window manager answers with where the window is (a synthetic
// ConfigureNotify, as ICCCM wants for a window it does not move), and Qt knows it from then on.
class PlaceOnceShown : public QObject {
public:
    PlaceOnceShown(QWindow *window, QPoint place) : QObject(window), window_(window), place_(place)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
            window_->removeEventFilter(this);
            // Moved by Qt's own idea first, so the request differs from it and is sent.
            const QPoint believed = window_->framePosition();
            if (believed != place_)
                window_->setFramePosition(place_);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWindow> window_;
    QPoint place_;
};

} // namespace

void centreOnScreen(QWidget *window)
{
    QScreen *screen = window->screen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
    if (QWindow *handle = window->windowHandle())
        new PlaceOnceShown(handle, frame.topLeft());
}
