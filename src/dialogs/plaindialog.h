#pragma once

#include <QString>

// The windowing platform's plain message dialog: the text and an OK button, captioned with the
// application's title. Blocks until closed.
void ShowMessage(const QString &text);
