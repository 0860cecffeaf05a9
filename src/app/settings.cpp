/*
 * Finds tarvin.ini, parses it into Settings and keeps the settings the process runs with. The path
 * goes load → locate (the environment variable, else the first existing searchPaths() entry) →
 * loadFrom. loadFrom checks each value and throws SettingsError naming the setting and the file.
 * current() and setCurrent() share one function-local static.
 */
#include "settings.h"

#include "http.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace {

Settings &currentSettings()
{
    static Settings settings;
    return settings;
}

// Paths in messages are written the way the system writes them (C:\Program Files\… on Windows).
QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void fail(const QString &setting, const QString &file, const QString &problem)
{
    throw SettingsError(QStringLiteral("Configuração \"%1\" inválida em %2: %3").arg(setting, shown(file), problem));
}

QString baseUrl(const QString &value, const QString &file)
{
    const QString name = QStringLiteral("BackendBaseUrl");
    QString text = value.trimmed();
    if (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        fail(name, file, QStringLiteral("não é um endereço válido (esperado https://servidor)."));
    if (!url.path().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        fail(name, file, QStringLiteral("deve conter só o esquema e o servidor, sem caminho nem consulta."));
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" && !isLoopbackHost(url.host()))
        fail(name, file, QStringLiteral("deve usar https; http só é aceito para o próprio computador (127.0.0.1)."));
    if (scheme != u"https" && scheme != u"http")
        fail(name, file, QStringLiteral("deve usar https."));
    return text;
}

} // namespace

QStringList Settings::searchPaths()
{
    const QString name = QStringLiteral("tarvin.ini");
    QStringList paths;
    QString programFolder;
    if (QCoreApplication::instance()) {
        programFolder = QDir(QCoreApplication::applicationDirPath()).absolutePath();
        paths << QDir(programFolder).filePath(name);
    }
    // The folder is named after the program, whatever the executable is called. On Windows Qt
    // also lists the program's own folder and its data subfolder after ProgramData; the program
    // folder is looked at once, first.
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (const QString &folder : folders) {
        const QString absolute = QDir(folder).absolutePath();
        // Skips configuration folders equal to or under the program folder, which was already
        // added first. The appended '/' keeps "/opt/tarvin2" from counting as inside
        // "/opt/tarvin".
        if (!programFolder.isEmpty() && (absolute == programFolder || absolute.startsWith(programFolder + u'/')))
            continue;
        paths << QDir(folder).filePath(QStringLiteral("tarvin/") + name);
    }
    // removeDuplicates keeps the first occurrence, so the search order is unchanged.
    paths.removeDuplicates();
    return paths;
}

QString Settings::locate()
{
    // The named file is returned without checking that it exists; loadFrom then reports it as
    // missing.
    const QString fromEnv = qEnvironmentVariable("TARVIN_SETTINGS");
    if (!fromEnv.isEmpty())
        return fromEnv; // named explicitly: used, or reported missing, as it is
    const QStringList paths = searchPaths();
    for (const QString &path : paths)
        if (QFileInfo(path).isFile())
            return path;
    return {};
}

Settings Settings::load()
{
    const QString path = locate();
    if (path.isEmpty()) {
        QStringList places;
        const QStringList paths = searchPaths();
        for (const QString &p : paths)
            places << shown(p);
        // Lists every searched path, one per line, in the system's separators.
        throw SettingsError(QStringLiteral("Arquivo de configurações não encontrado. A variável TARVIN_SETTINGS não "
                                           "está definida e não há tarvin.ini em:\n%1")
                                .arg(places.join(u'\n')));
    }
    return loadFrom(path);
}

Settings Settings::loadFrom(const QString &path)
{
    // Checked first so that the error names the absent file itself.
    if (!QFileInfo(path).isFile())
        throw SettingsError(QStringLiteral("Arquivo de configurações não encontrado: %1").arg(shown(path)));
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw SettingsError(QStringLiteral("Arquivo de configurações ilegível: %1").arg(shown(path)));

    Settings s;
    s.file = path;
    // No silent fall-back to the local back end: an installation names its project.
    if (ini.value(QStringLiteral("BackendBaseUrl")).toString().trimmed().isEmpty())
        fail(QStringLiteral("BackendBaseUrl"), path, QStringLiteral("está ausente (o endereço do projeto, https://…)."));
    // The emptiness test before this line gives a missing address its own message, apart from
    // baseUrl's malformed-address messages.
    s.BackendBaseUrl = baseUrl(ini.value(QStringLiteral("BackendBaseUrl")).toString(), path);

    s.BackendApiKey = ini.value(QStringLiteral("BackendApiKey")).toString().trimmed();
    if (s.BackendApiKey.isEmpty())
        fail(QStringLiteral("BackendApiKey"), path, QStringLiteral("está ausente (a chave pública do projeto)."));
    // Only characters 0x21 to 0x7e pass: a space, tab or accented letter anywhere in the key
    // fails.
    for (QChar c : std::as_const(s.BackendApiKey))
        if (c.unicode() <= u' ' || c.unicode() > 0x7e)
            fail(QStringLiteral("BackendApiKey"), path, QStringLiteral("contém caracteres inválidos."));

    // An absent key keeps the default true. The value is trimmed and lower-cased, so " TRUE "
    // gives true, while "yes" fails.
    if (ini.contains(QStringLiteral("SignInMode"))) {
        const QString mode = ini.value(QStringLiteral("SignInMode")).toString().trimmed().toLower();
        if (mode == u"true" || mode == u"1")
            s.SignInMode = true;
        else if (mode == u"false" || mode == u"0")
            s.SignInMode = false;
        else
            fail(QStringLiteral("SignInMode"), path, QStringLiteral("deve ser true ou false."));
    }
    // The demo fields are taken as they are, untrimmed and unchecked; an absent key gives an empty
    // string.
    s.DemoUserEmail = ini.value(QStringLiteral("DemoUserEmail")).toString();
    s.DemoUserPassword = ini.value(QStringLiteral("DemoUserPassword")).toString();
    return s;
}

const Settings &Settings::current()
{
    return currentSettings();
}

void Settings::setCurrent(const Settings &settings)
{
    currentSettings() = settings;
}
