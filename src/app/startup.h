#pragma once

// The program's start-up: the login window first, then the session record, the login run
// modally and, after a successful sign-in, the main window and the message loop.
int RunProgram(int argc, char **argv);

// The same sequence inside an application object that already exists, with the settings in place.
int RunStartup();
