#pragma once

// The forms name Windows fonts (Segoe UI, Tahoma, Verdana). Where they are not installed, Qt is
// told which installed families come closest in width, so that texts fit the sizes the forms give.
// Idempotent; call once after the application object exists.
void registerFontSubstitutes();
