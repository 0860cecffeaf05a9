#include "placement.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// The middle of the screen for the window's frame as it is known now.
QPoint centredFramePosition(const QWidget *window, const QScreen *screen)
{
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    return frame.topLeft();
}

// Before a window is on screen nobody knows its frame: the window manager adds it when it maps
// the window (a title bar and borders, or none), so a window centred by its size alone ends up
// off the middle by half its frame. And a window manager that frames every window, frameless ones
// too (openbox does), can leave Qt believing the window's place inside its new frame (0,0) is its
// place on the screen: every position worked out from the window (a dialog centred over it, the
// pointer sent into it) then misses by that much. So once the window is on screen its place is
// worked out again with the frame it has, and asked for when Qt's idea differs: the window
// manager moves it, or answers where it is (a synthetic ConfigureNotify, as ICCCM wants), and Qt
// knows it from then on.
class CentreOnceShown : public QObject {
public:
    CentreOnceShown(QWidget *widget, QWindow *window) : QObject(window), widget_(widget), window_(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) {
            window_->removeEventFilter(this);
            // The native window's own size and frame: the widget's may lag behind at this point.
            const QSize size = window_->size().grownBy(window_->frameMargins());
            if (widget_ && !widget_->isMaximized() && window_->screen() && !size.isEmpty()) {
                QRect frame(QPoint(), size);
                frame.moveCenter(window_->screen()->availableGeometry().center());
                if (window_->framePosition() != frame.topLeft())
                    window_->setFramePosition(frame.topLeft());
            }
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> widget_;
    QPointer<QWindow> window_;
};

} // namespace

void centreOnScreen(QWidget *window)
{
    QScreen *screen = window->screen();
    if (!screen)
        return;
    window->move(centredFramePosition(window, screen));
    window->winId(); // the native window, to follow it until it is on screen
    if (QWindow *handle = window->windowHandle())
        new CentreOnceShown(window, handle);
}
