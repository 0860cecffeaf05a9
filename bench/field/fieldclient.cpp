// fieldclient: one program run of the client's own code against a back end far away: the sign-in
// (the login window's ENTRAR, with its look-ups), the persons' load (the persons page's paged
// load), a save of one person's name (the persons page's save) and the speed test's cities load.
// Prints one JSON line with each flow's wall time in milliseconds. "fieldclient parallel N" signs in
// and then sends N requests at once instead.
//
// Environment: FIELD_URL (https://…), FIELD_ANON_KEY, FIELD_EMAIL, FIELD_PASSWORD, FIELD_CA (the
// authority that signed the server's certificate), FIELD_SAVE_ID (the person whose name is saved).

#include "dialogtesthook.h"
#include "http.h"
#include "memtable.h"
#include "pagedload.h"
#include "requests.h"
#include "settings.h"
#include "uRotinasH.h"
#include "unDmRodidad.h"
#include "unLogin.h"
#include "ui_unLogin.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

int fail(const char *what)
{
    std::fprintf(stderr, "fieldclient: %s\n", what);
    for (const DialogTestHook::Shown &shown : DialogTestHook::shown())
        std::fprintf(stderr, "  %s: %s\n", qPrintable(shown.routine), qPrintable(shown.text));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogTestHook::enable(); // a message would wait for a click: it is recorded and reported instead
    HttpRequest::defaultLimits().caFile = qgetenv("FIELD_CA");

    Settings settings;
    settings.BackendBaseUrl = qEnvironmentVariable("FIELD_URL");
    settings.BackendApiKey = qEnvironmentVariable("FIELD_ANON_KEY");
    Settings::setCurrent(settings);

    // As at start-up: the login window, then the session.
    dfmLogin = new TdfmLogin();
    DmRodidad = new TDmRodidad();
    dfmLogin->ui().edt_user->setText(qEnvironmentVariable("FIELD_EMAIL"));
    dfmLogin->ui().edt_password->setText(qEnvironmentVariable("FIELD_PASSWORD"));

    QElapsedTimer timer;
    timer.start();
    dfmLogin->btnLogarClick();
    const double signIn = msSince(timer);
    if (dfmLogin->result() != QDialog::Accepted)
        return fail("the sign-in did not go through");

    // fieldclient parallel N: after the sign-in, N requests at once on threads of their own, as the
    // pages of a load in flight go: how many connections and full handshakes they take.
    if (argc > 2 && QByteArrayView(argv[1]) == "parallel") {
        std::vector<std::thread> threads;
        std::atomic<int> answered{0};
        for (int i = 0; i < std::atoi(argv[2]); ++i) {
            threads.emplace_back([&answered, i] {
                HttpRequest request = backend::newRequest(backend::restUrl(
                    QStringLiteral("pessoa"), QStringLiteral("order=id.asc&limit=1000&offset=%1").arg(i * 1000),
                    QStringLiteral("id,pes_nome")));
                if (request.Get()->StatusCode() == 200)
                    ++answered;
            });
        }
        for (std::thread &t : threads)
            t.join();
        std::printf("{\"client\":\"tarvin\",\"parallel\":%d}\n", answered.load());
        std::fflush(stdout);
        std::_Exit(0);
    }

    MemTable persons;
    backend::PagedLoad load(QStringLiteral("pessoa"), QStringLiteral("id,pes_nome,pes_cpf,pes_data_cadastro"));
    timer.start();
    const backend::PagedLoad::Result loaded = load.run(persons);
    const double personsMs = msSince(timer);
    if (loaded.outcome != backend::PagedLoad::Outcome::Loaded)
        return fail("the persons' load failed");

    // The save: one person's name changed in the loaded table, written back.
    const int saveId = qEnvironmentVariableIntValue("FIELD_SAVE_ID");
    bool found = false;
    for (int row = 0; row < persons.RecordCount() && !found; ++row) {
        persons.moveTo(row);
        found = persons.FieldByName(QStringLiteral("id")).AsInteger() == saveId;
    }
    if (!found)
        return fail("the person to save is not among those loaded");
    const QString name = persons.FieldByName(QStringLiteral("pes_nome")).AsString();
    persons.Edit();
    persons.FieldByName(QStringLiteral("pes_nome"))
        .setAsString(name.endsWith(QStringLiteral(" B")) ? name.chopped(2) : name + QStringLiteral(" B"));
    timer.start();
    const bool saved = UpdateRestRecord(persons, QStringLiteral("pessoa"), saveId);
    const double saveMs = msSince(timer);
    if (!saved)
        return fail("the save did not go through");
    persons.Post();

    MemTable cities;
    timer.start();
    const int status = OpenRestTable(cities, QStringLiteral("cidade"), QString(), QStringLiteral("*"));
    const double citiesMs = msSince(timer);
    if (status != 200 || cities.RecordCount() == 0)
        return fail("the cities' load failed");

    std::printf("{\"client\":\"tarvin\",\"signin\":%.1f,\"persons\":%.1f,\"save\":%.1f,\"cities\":%.1f,"
                "\"rows\":%lld,\"pages\":%d,\"cityRows\":%d}\n",
                signIn, personsMs, saveMs, citiesMs, static_cast<long long>(loaded.rows), loaded.pages,
                cities.RecordCount());
    std::fflush(stdout);
    // The windows go with the program; nothing else to do.
    std::_Exit(0);
}
