#pragma once

// What a screen reader learns about the owner-drawn widgets of this library. Qt describes its
// own widgets; these draw themselves, so they say what they are here: the styled button is a
// button named by its caption (also while the caption is not drawn) or else by its hint, the
// split view is a pane that is expanded or collapsed, and the status bar lists its panels as
// texts. An accessible name or description set on the widget always comes first.
class StatusBar;

namespace widgetaccessibility {

// Registers the descriptions with Qt's accessibility; the widgets call it themselves, and every
// call after the first does nothing.
void install();

// Tells a screen reader that a panel of the bar shows another text.
void panelTextChanged(StatusBar *bar, int index);

} // namespace widgetaccessibility
