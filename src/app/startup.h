#pragma once

// The program's start-up: the login window first, then the session record, the login run
// modally and, after a successful sign-in, the main window and the message loop.
int RunProgram(int argc, char **argv);

// What the program passes on to Qt of its command line: the program's name alone. The program
// reads no command line, and neither does Qt then: its own options (-reverse, -stylesheet,
// -platform...) change nothing. argc and argv stay valid as long as this object.
struct QtCommandLine {
    QtCommandLine(int argc, char **argv);
    int argc = 1;
    char *argv[2] = {};
};

// The same sequence inside an application object that already exists, with the settings in place.
int RunStartup();
