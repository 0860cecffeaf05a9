#pragma once

#include <QList>
#include <QString>

// Lets tests run code that shows dialogs without blocking on them. While enabled, every dialog
// routine of this library (ShowMsg, ShowMsgCaption, ShowMessage and the five operations of the
// web-style dialog) shows no window: it records the call and returns the next queued answer.
namespace DialogTestHook {

struct Shown {
    QString routine; // "ShowMsg", "ShowMsgCaption", "ShowMessage", "ShowSuccess", ...
    QString text;    // the message text as passed
    QString caption; // the caption or title the window would have shown
    int kind = 0;    // the message kind passed (0 for the web-style and plain dialogs)
};

// From now on no dialog window is shown; starts with nothing recorded and nothing queued.
void enable();
// Dialogs show again; recorded calls and queued answers are dropped.
void disable();
bool isEnabled();

// Queues the answer of a later call, one per call in order: 1 OK, 2 Cancel, 6 Yes, 7 No.
// The web-style dialog takes 1 and 6 as true, anything else as false; ShowMessage consumes an
// answer too and ignores it. With nothing queued a call is answered OK (true).
void setNextAnswer(int result);

QList<Shown> shown();
// Forgets recorded calls and queued answers.
void clear();

// For the dialog routines: records a call and returns its answer. Only call while enabled.
int record(const Shown &call);

} // namespace DialogTestHook
