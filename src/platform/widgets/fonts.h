#pragma once

// The forms name Windows fonts (Segoe UI, Tahoma, Verdana). Where they are not installed, Qt is
// told which installed families come closest in width, so that texts fit the sizes the forms give.
// On Windows nothing is substituted: the forms get the real fonts. Idempotent; call once after the
// application object exists.
void registerFontSubstitutes();
