#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// A setting that is missing or malformed, or no settings file at all.
class SettingsError : public std::runtime_error {
public:
    explicit SettingsError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The five settings of an installation, read from an INI file.
struct Settings {
    QString BackendBaseUrl = QStringLiteral("http://127.0.0.1:54321");
    QString BackendApiKey;
    bool SignInMode = true;
    QString DemoUserEmail;
    QString DemoUserPassword;
    QString file; // the file they were read from

    // Where tarvin.ini is looked for when $TARVIN_SETTINGS is not set, first match wins: beside
    // the executable, then tarvin/tarvin.ini in each configuration folder of the system, the
    // user's own before the administrator's (Linux: $XDG_CONFIG_HOME, then each of
    // $XDG_CONFIG_DIRS, by default ~/.config and /etc/xdg; Windows: AppData\Local, then
    // ProgramData).
    static QStringList searchPaths();
    // The settings file: $TARVIN_SETTINGS, else the first of searchPaths() that exists. Empty
    // when none exists.
    static QString locate();
    // The settings of that file; SettingsError when there is none or a value is wrong.
    static Settings load();
    // The settings of one file; SettingsError names the setting and the file.
    static Settings loadFrom(const QString &path);

    // The settings the program runs with (set once at start-up; tests set their own).
    static const Settings &current();
    static void setCurrent(const Settings &settings);
};
