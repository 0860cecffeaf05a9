// The client's routines and its sign-in against the local back end over a real PostgreSQL: what a
// user of each demo account gets, and what reaches the database.
#include "Principal.h"
#include "application.h"
#include "dialogtesthook.h"
#include "http.h"
#include "memtable.h"
#include "pagedload.h"
#include "personsfilter.h"
#include "personspage.h"
#include "requests.h"
#include "sessionrenewal.h"
#include "settings.h"
#include "uRotinasH.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"
#include "unMsg.h"

#include <QElapsedTimer>
#include <QCollator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "backenddb.h"

#include <libpq-fe.h>

#include <memory>

// env and db are filled once by initTestCase and shared by every test. init builds login and
// session fresh for each test and cleanup tears them down, with the global DmRodidad pointing at
// session in between. The short-lived server, once a test starts it, serves every later test that
// calls useShortLivedTokens, and cleanupTestCase stops it.
class TestEndToEnd : public QObject {
    Q_OBJECT
    QMap<QByteArray, QByteArray> env;
    // Superuser connection that sql uses to read and change the database without going through the
    // client.
    PgConnection db;
    std::unique_ptr<TDmRodidad> session;
    std::unique_ptr<TdfmLogin> login;
    std::unique_ptr<QProcess> shortLived; // a second server whose tokens end after three seconds
    QString shortLivedUrl;

    // One value read straight from the database, as the superuser.
    QString sql(const QString &query, const QString &param = QString())
    {
        // p must outlive the call, since values points into its bytes.
        const QByteArray p = param.toUtf8();
        const char *values[] = {p.constData()};
        // With a null param no parameter is sent, so the query must have no $1; any other param,
        // even an empty one, fills $1 as text. The result is the first column of the first row. No
        // rows, a SQL null or an error all give an empty string, and an error is also printed as a
        // warning.
        PGresult *r = PQexecParams(db.get(), query.toUtf8().constData(), param.isNull() ? 0 : 1, nullptr,
                                   param.isNull() ? nullptr : values, nullptr, nullptr, 0);
        QString out;
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
            out = QString::fromUtf8(PQgetvalue(r, 0, 0));
        else if (PQresultStatus(r) != PGRES_TUPLES_OK)
            qWarning("%s", PQresultErrorMessage(r));
        PQclear(r);
        return out;
    }

    void useSettings(bool signIn)
    {
        // Builds Settings from defaults plus the fixture's address and key, so it also undoes the
        // short-lived server's address that useShortLivedTokens set. With signIn false the login
        // window's button signs a new user up instead of signing in, as signUp relies on.
        Settings s;
        s.BackendBaseUrl = QString::fromUtf8(env.value("DEVBACKEND_URL"));
        s.BackendApiKey = QString::fromUtf8(env.value("DEVBACKEND_ANON_KEY"));
        s.SignInMode = signIn;
        Settings::setCurrent(s);
    }

    // Signs in through the login window as a user would; true when the window closed with OK.
    bool signIn(const QString &email, const QString &password = QStringLiteral("tarvin123"))
    {
        login->ui().edt_user->setText(email);
        login->ui().edt_password->setText(password);
        // btnLogarClick finishes the whole exchange before returning, so result() is read right
        // away; login must exist, which init sees to.
        login->btnLogarClick();
        return login->result() == QDialog::Accepted;
    }

private slots:
    void initTestCase()
    {
        env = readBackendEnv();
        // A failure in initTestCase skips every test of the run.
        QVERIFY2(!env.isEmpty(), "the local back end is not running: run through CTest");
        db = connectAsSuperuser(env);
        QVERIFY2(PQstatus(db.get()) == CONNECTION_OK, PQerrorMessage(db.get()));
    }

    // Starts (once) a second server over the same database whose tokens live three seconds, with
    // no clock-skew leeway, and points the settings at it.
    void useShortLivedTokens()
    {
        // The server is started once per run and kept for later tests; the static QTemporaryDir
        // keeps the port file's folder until the program ends.
        if (!shortLived) {
            static QTemporaryDir dir;
            const QString portFile = dir.filePath(QStringLiteral("port"));
            shortLived = std::make_unique<QProcess>();
            shortLived->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // --port 0 lets that server pick a free port and write it into the port file. The file
            // is polled below for up to 10 s until it exists with some content, and the address is
            // built from the number read.
            shortLived->start(qEnvironmentVariable("DEVBACKEND_SERVER"),
                              {QStringLiteral("--config"), qEnvironmentVariable("DEVBACKEND_CONFIG"), QStringLiteral("--db-host"),
                               QString::fromUtf8(env.value("DEVBACKEND_PGHOST")), QStringLiteral("--db-port"),
                               QString::fromUtf8(env.value("DEVBACKEND_PGPORT")), QStringLiteral("--port"), QStringLiteral("0"),
                               QStringLiteral("--port-file"), portFile, QStringLiteral("--jwt-expiry"), QStringLiteral("3"),
                               QStringLiteral("--jwt-leeway"), QStringLiteral("0")});
            QVERIFY(shortLived->waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(portFile) && QFileInfo(portFile).size() > 0, 10000);
            QFile file(portFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            shortLivedUrl = QStringLiteral("http://127.0.0.1:") + QString::fromUtf8(file.readAll().trimmed());
        }
        // Only the address changes; key and sign-in mode stay as useSettings left them, so this
        // must run before signIn to get tokens from the short-lived server.
        Settings s = Settings::current();
        s.BackendBaseUrl = shortLivedUrl;
        Settings::setCurrent(s);
    }

    // Loads the persons and saves a new name for the one with this id; true when the database has it.
    bool loadAndSave(MemTable &persons, int id, const QString &name)
    {
        // Each call reloads the table, then walks from the first record to the one with this id.
        // The result is false on a load other than 200, a missing id, a failed save or a database
        // value that differs. Post runs whatever the save gave.
        OpenRestTable(persons, QStringLiteral("pessoa"), QString(), QStringLiteral("id,pes_nome,pes_cpf"));
        if (DmRodidad->LResponse->StatusCode() != 200)
            return false;
        for (persons.First(); !persons.Eof() && persons.FieldByName(QStringLiteral("id")).AsInteger() != id;)
            persons.Next();
        if (persons.Eof())
            return false;
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setAsString(name);
        const bool saved = UpdateRestRecord(persons, QStringLiteral("pessoa"), id);
        persons.Post();
        return saved && sql(QStringLiteral("select pes_nome from pessoa where id = $1"), QString::number(id)) == name;
    }

    void init()
    {
        // Settings come first, so the login window and session are built against the main server
        // in sign-in mode. With the hook on, dialogs are recorded for DialogTestHook::shown() and
        // answered from setNextAnswer.
        useSettings(true);
        login = std::make_unique<TdfmLogin>();
        session = std::make_unique<TDmRodidad>();
        DmRodidad = session.get();
        DialogTestHook::enable();
    }
    void cleanup()
    {
        // Renewal timer, sign-in-again handler and clock go back to their defaults so one test's
        // changes do not reach the next; DmRodidad is cleared before the session it points at is
        // destroyed.
        backend::keepSessionAlive(false);
        backend::setSignInAgain({});
        Stopwatch::setClock({});
        login.reset();
        DmRodidad = nullptr;
        session.reset();
        DialogTestHook::disable();
    }

    void signInFillsTheSession()
    {
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        QVERIFY(!DmRodidad->access_token.isEmpty());
        // The main server's tokens last 3600 s, against 3 s on the short-lived one.
        QCOMPARE(DmRodidad->expires_in, QStringLiteral("3600"));
        QCOMPARE(DmRodidad->user_email, QStringLiteral("ativo@tarvin.test"));
        QCOMPARE(DmRodidad->user_id, sql(QStringLiteral("select id::text from auth.users where email = $1"),
                                         QStringLiteral("ativo@tarvin.test")));
        QCOMPARE(DmRodidad->tenant_nome, QStringLiteral("Tarvin Demonstração Ltda"));
        QVERIFY(DialogTestHook::shown().isEmpty());
        // The access token must not appear in the login window's log.
        QVERIFY(!login->ui().mmLogin->toPlainText().contains(DmRodidad->access_token));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("routine");
        QTest::addColumn<QString>("textStart");
        QTest::newRow("wrong password") << QStringLiteral("ativo@tarvin.test") << QStringLiteral("errada")
                                        << QStringLiteral("ShowWarning") << QStringLiteral("Usuário ou Senha inválido");
        QTest::newRow("unknown e-mail") << QStringLiteral("ninguem@tarvin.test") << QStringLiteral("tarvin123")
                                        << QStringLiteral("ShowWarning") << QStringLiteral("Usuário ou Senha inválido");
        QTest::newRow("inactive user") << QStringLiteral("inativo@tarvin.test") << QStringLiteral("tarvin123")
                                       << QStringLiteral("ShowMsgCaption") << QStringLiteral("Você está cadastrado no sistema mas não possui");
        QTest::newRow("user without organisation") << QStringLiteral("semorg@tarvin.test") << QStringLiteral("tarvin123")
                                                   << QStringLiteral("ShowMsgCaption") << QStringLiteral("Você está cadastrado no sistema mas ainda não faz parte");
    }
    void refusals()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, routine);
        QFETCH(QString, textStart);
        // Each refusal leaves the window unaccepted and shows exactly one dialog, whose routine
        // and opening text identify the case.
        QVERIFY(!signIn(email, password));
        const auto shown = DialogTestHook::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].routine, routine);
        QVERIFY2(shown[0].text.startsWith(textStart), qPrintable(shown[0].text));
    }

    void signUp()
    {
        useSettings(false);
        // The millisecond timestamp gives each run an address not yet in auth.users.
        const QString email = QStringLiteral("novo.%1@tarvin.test").arg(QDateTime::currentMSecsSinceEpoch());
        // In sign-up mode the window is not accepted in any of the three steps, so the outcome is
        // read from the dialog, the login log and the database. A five-character password is
        // refused and no account is made.
        QVERIFY(!signIn(email, QStringLiteral("12345")));
        QCOMPARE(DialogTestHook::shown().value(0).routine, QStringLiteral("ShowInformation"));
        QCOMPARE(sql(QStringLiteral("select count(*) from auth.users where email = $1"), email), QStringLiteral("0"));

        // Six characters are enough: exactly one account appears.
        QVERIFY(!signIn(email, QStringLiteral("123456")));
        QVERIFY(login->ui().mmLogin->toPlainText().endsWith(QStringLiteral("Usuário cadastrado com sucesso!")));
        QCOMPARE(sql(QStringLiteral("select count(*) from auth.users where email = $1"), email), QStringLiteral("1"));

        // The same address again is reported as existing.
        QVERIFY(!signIn(email, QStringLiteral("123456")));
        QVERIFY(login->ui().mmLogin->toPlainText().endsWith(QStringLiteral("Usuário já existente!!")));
    }

    void personsLoadSortedAndSaveReachesTheDatabase()
    {
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        MemTable persons;
        persons.setIndexFieldName(QStringLiteral("pes_nome"));
        // With the index on pes_nome the records are walked in name order, as the loop below
        // checks.
        OpenRestTable(persons, QStringLiteral("pessoa"), QString(), QStringLiteral("id,pes_nome,pes_cpf,pes_data_cadastro"));
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 200);
        // The active account sees the first organisation's persons, so the count must match that
        // organisation's rows.
        QCOMPARE(QString::number(persons.RecordCount()),
                 sql(QStringLiteral("select count(*) from pessoa where id_tenant = 1")));
        // In Brazilian Portuguese order, whatever the system's locale.
        const QCollator brazil(QLocale(QLocale::Portuguese, QLocale::Brazil));
        QString previous;
        for (persons.First(); !persons.Eof(); persons.Next()) {
            const QString name = persons.FieldByName(QStringLiteral("pes_nome")).AsString();
            // previous starts empty, which sorts before any name, so the first record passes; each
            // later name must not sort before the one above it.
            QVERIFY2(brazil.compare(previous, name) <= 0, qPrintable(name));
            previous = name;
        }

        persons.First();
        const int id = persons.FieldByName(QStringLiteral("id")).AsInteger();
        // Quotes, an apostrophe, a backslash and accented letters must reach the database
        // unchanged. The timestamp keeps the name different from the stored one, so the save is a
        // real change.
        const QString newName = QStringLiteral("Conceição \"Zé\" d'Ávila \\ %1").arg(QDateTime::currentMSecsSinceEpoch());
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setAsString(newName);
        QVERIFY(UpdateRestRecord(persons, QStringLiteral("pessoa"), id));
        persons.Post();
        QCOMPARE(sql(QStringLiteral("select pes_nome from pessoa where id = $1"), QString::number(id)), newName);

        // Typed back unchanged: nothing is sent.
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setAsString(newName);
        // UpdateRestRecord gives false when no field differs from the loaded record, and Cancel
        // leaves edit mode.
        QVERIFY(!UpdateRestRecord(persons, QStringLiteral("pessoa"), id));
        persons.Cancel();
    }

    void secondOrganisationSeesAndChangesOnlyItsOwn()
    {
        QVERIFY(signIn(QStringLiteral("segunda@tarvin.test")));
        MemTable persons;
        // The segunda account belongs to the second organisation: every loaded row has id_tenant 2
        // and the count matches that organisation's rows.
        OpenRestTable(persons, QStringLiteral("pessoa"), QString(), QStringLiteral("id,pes_nome,id_tenant"));
        QVERIFY(persons.RecordCount() > 0);
        QCOMPARE(QString::number(persons.RecordCount()), sql(QStringLiteral("select count(*) from pessoa where id_tenant = 2")));
        for (persons.First(); !persons.Eof(); persons.Next())
            QCOMPARE(persons.FieldByName(QStringLiteral("id_tenant")).AsInteger(), 2);

        // A person of the first organisation, changed through a table that holds its row as if loaded.
        const QString foreignId = sql(QStringLiteral("select min(id)::text from pessoa where id_tenant = 1"));
        const QString before = sql(QStringLiteral("select pes_nome from pessoa where id = $1"), foreignId);
        MemTable foreign;
        // A one-row table built from JSON stands for a record this user never loaded, carrying the
        // real id and name of a first-organisation person.
        const QJsonObject row{{QStringLiteral("id"), foreignId.toInt()}, {QStringLiteral("pes_nome"), before}};
        foreign.LoadFromJson(QJsonDocument(QJsonArray{row}).toJson());
        foreign.Edit();
        foreign.FieldByName(QStringLiteral("pes_nome")).setAsString(QStringLiteral("Invasor"));
        // The row is invisible to this user: no row changes, and the re-read finds none.
        QVERIFY(!UpdateRestRecord(foreign, QStringLiteral("pessoa"), foreignId.toInt()));
        // Exactly one dialog, saying the record no longer exists, and the name in the database
        // unchanged.
        QCOMPARE(DialogTestHook::shown().size(), 1);
        QVERIFY(DialogTestHook::shown()[0].text.contains(QStringLiteral("não existe mais")));
        QCOMPARE(sql(QStringLiteral("select pes_nome from pessoa where id = $1"), foreignId), before);
    }

    // Two clients hold the same person as loaded. Changes to different fields both stay; a change
    // to a field that the other client changed meanwhile is a conflict, never a silent overwrite.
    void twoClientsEditingTheSamePerson()
    {
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        // The newest person of the first organisation; both tables load its row with every column
        // through the id=eq filter.
        const QString id = sql(QStringLiteral("select max(id)::text from pessoa where id_tenant = 1"));
        MemTable first, second;
        for (MemTable *t : {&first, &second})
            OpenRestTable(*t, QStringLiteral("pessoa"), QStringLiteral("id=eq.") + id, QStringLiteral("*"));
        // Post runs only after a successful save, so a refused save leaves the table in Edit, as
        // checked further down.
        const auto save = [&](MemTable &t, const char *field, const QString &value) {
            t.Edit();
            t.FieldByName(QString::fromLatin1(field)).setAsString(value);
            const bool saved = UpdateRestRecord(t, QStringLiteral("pessoa"), id.toInt());
            if (saved)
                t.Post();
            return saved;
        };
        const auto stored = [&](const char *column) {
            return sql(QStringLiteral("select %1 from pessoa where id = $1").arg(QString::fromLatin1(column)), id);
        };

        QVERIFY(save(first, "pes_nome", QStringLiteral("Nome do Primeiro")));
        // The second table still holds the old name, but only the CPF differs from what it loaded,
        // so no conflict arises.
        QVERIFY(save(second, "pes_cpf", QStringLiteral("529.982.247-25")));
        QCOMPARE(stored("pes_nome"), QStringLiteral("Nome do Primeiro"));
        QCOMPARE(stored("pes_cpf"), QStringLiteral("529.982.247-25"));
        QVERIFY(DialogTestHook::shown().isEmpty());

        // The same field: the second client still holds the name as it loaded it.
        DialogTestHook::setNextAnswer(mrCancel);
        QVERIFY(!save(second, "pes_nome", QStringLiteral("Nome do Segundo")));
        QCOMPARE(DialogTestHook::shown().size(), 1);
        QVERIFY2(DialogTestHook::shown()[0].text.contains(
                     QStringLiteral("pes_nome: no servidor \"Nome do Primeiro\", o seu \"Nome do Segundo\"")),
                 qPrintable(DialogTestHook::shown()[0].text));
        QCOMPARE(stored("pes_nome"), QStringLiteral("Nome do Primeiro"));
        QCOMPARE(second.state(), MemTable::State::Edit);

        // Taking the stored values: the record shows what the database holds, nothing is written.
        DialogTestHook::setNextAnswer(mrNo);
        // Answered No, the call returns false, yet the record takes the database's values for both
        // fields and counts as unmodified.
        QVERIFY(!UpdateRestRecord(second, QStringLiteral("pessoa"), id.toInt()));
        QCOMPARE(second.FieldByName(QStringLiteral("pes_nome")).AsString(), QStringLiteral("Nome do Primeiro"));
        QCOMPARE(second.FieldByName(QStringLiteral("pes_cpf")).AsString(), QStringLiteral("529.982.247-25"));
        QVERIFY(!second.RecordModified());

        // The first client's CPF is stale now too: a conflict, and overwriting is chosen knowingly.
        DialogTestHook::setNextAnswer(mrYes);
        // Answered Yes, the stale CPF is written over the stored one.
        QVERIFY(save(first, "pes_cpf", QStringLiteral("111.444.777-35")));
        QCOMPARE(stored("pes_cpf"), QStringLiteral("111.444.777-35"));
        DialogTestHook::clear();
    }

    // What other clients could send is refused by the database itself, with the cause named.
    void databaseRefusesBadPersons_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value"); // empty: cleared (sent as null)
        QTest::addColumn<QString>("cause");
        QTest::newRow("cleared name") << QStringLiteral("pes_nome") << QString() << QStringLiteral("o campo pes_nome é obrigatório");
        QTest::newRow("blank name") << QStringLiteral("pes_nome") << QStringLiteral("   ") << QStringLiteral("o nome não pode ficar em branco");
        QTest::newRow("letters as CPF") << QStringLiteral("pes_cpf") << QStringLiteral("abc") << QStringLiteral("o CPF não é válido");
        QTest::newRow("wrong check digit") << QStringLiteral("pes_cpf") << QStringLiteral("529.982.247-26") << QStringLiteral("o CPF não é válido");
        QTest::newRow("CPF without mask") << QStringLiteral("pes_cpf") << QStringLiteral("52998224725") << QStringLiteral("o CPF não é válido");
        QTest::newRow("equal digits") << QStringLiteral("pes_cpf") << QStringLiteral("111.111.111-11") << QStringLiteral("o CPF não é válido");
    }
    // Each row signs in, edits one field of the oldest first-organisation person and expects the
    // server to refuse it. It checks for one dialog that starts with the fixed prefix and the
    // row's cause, and for the database value unchanged.
    void databaseRefusesBadPersons()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, cause);
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        const QString id = sql(QStringLiteral("select min(id)::text from pessoa where id_tenant = 1"));
        // field comes only from the data rows above and is put into the SQL text as a column name.
        const QString before = sql(QStringLiteral("select %1 from pessoa where id = $1").arg(field), id);
        MemTable persons;
        OpenRestTable(persons, QStringLiteral("pessoa"), QStringLiteral("id=eq.") + id, QStringLiteral("*"));
        persons.Edit();
        persons.FieldByName(field).setAsString(value);
        QVERIFY(!UpdateRestRecord(persons, QStringLiteral("pessoa"), id.toInt()));
        QCOMPARE(DialogTestHook::shown().size(), 1);
        QVERIFY2(DialogTestHook::shown()[0].text.startsWith(QStringLiteral("A alteração não foi gravada: ") + cause),
                 qPrintable(DialogTestHook::shown()[0].text));
        QCOMPARE(sql(QStringLiteral("select %1 from pessoa where id = $1").arg(field), id), before);
    }

    // The persons page of the main window: a cleared name and a wrong CPF never leave the client,
    // and moving off an edited record saves it when the user says so.
    void personsPage()
    {
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        TfrmPrincipal w;
        // After these two clicks FDMemTable1 holds the loaded persons.
        w.PraButtonStyle12Click();
        w.PraButtonStyle11Click();
        MemTable &t = *w.FDMemTable1;
        QVERIFY(t.RecordCount() > 1);
        t.First();
        const QString id = t.FieldByName(QStringLiteral("id")).AsString();
        const auto stored = [&](const char *column) {
            return sql(QStringLiteral("select coalesce(%1, '') from pessoa where id = $1").arg(QString::fromLatin1(column)), id);
        };
        const QString name = stored("pes_nome"), number = stored("pes_cpf");

        t.Edit();
        t.FieldByName(QStringLiteral("pes_nome")).Clear();
        // Both invalid edits are refused by savePerson, one dialog each, and the stored name and
        // CPF stay as read before.
        QVERIFY(!w.savePerson());
        t.FieldByName(QStringLiteral("pes_nome")).setAsString(name);
        t.FieldByName(QStringLiteral("pes_cpf")).setAsString(QStringLiteral("abc"));
        QVERIFY(!w.savePerson());
        QCOMPARE(DialogTestHook::shown().size(), 2);
        QCOMPARE(stored("pes_nome"), name);
        QCOMPARE(stored("pes_cpf"), number);

        // Moving off asks; Sim saves (the CPF typed without its mask is stored with it).
        DialogTestHook::clear();
        // Eleven digits without the mask; the save stores them as 390.533.447-05.
        t.FieldByName(QStringLiteral("pes_cpf")).setAsString(QStringLiteral("39053344705"));
        DialogTestHook::setNextAnswer(mrYes);
        // moveTo(1) targets the second record, RecNo 2. The edited record prompts through
        // ShowMsgYesNoCancel first, and the Yes queued above saves it before the move.
        t.moveTo(1);
        QCOMPARE(DialogTestHook::shown().value(0).routine, QStringLiteral("ShowMsgYesNoCancel"));
        QCOMPARE(t.state(), MemTable::State::Browse);
        QCOMPARE(t.RecNo(), 2);
        QCOMPARE(stored("pes_cpf"), QStringLiteral("390.533.447-05"));
        QVERIFY(w.Memo1->toPlainText().endsWith(QStringLiteral("Gravou")));
    }

    // The persons registry of an organisation of its own with a few thousand persons: every row
    // loads and is counted, a search finds one, a new person reaches the database, a removal
    // removes it, and writes aimed at another organisation or at a row changed since the load
    // change nothing and say so.
    void personsRegistryOfALargeOrganisation()
    {
        // 2499 generated persons plus one named one make 2500; the timestamped address keeps the
        // account new on each run.
        constexpr int kPersons = 2500;
        const QString email = QStringLiteral("registro.%1@tarvin.test").arg(QDateTime::currentMSecsSinceEpoch());
        const QString tenant = sql(QStringLiteral("insert into tenant (ten_nome) values ($1) returning id::text"),
                                   QStringLiteral("Organização do registro de pessoas"));
        QVERIFY(!tenant.isEmpty());
        // Runs on every exit, a failed check included, removing the persons, the account and then
        // the organisation so the next run starts clean.
        const auto removeOrganisation = qScopeGuard([&] {
            sql(QStringLiteral("delete from pessoa where id_tenant = $1::int"), tenant);
            sql(QStringLiteral("delete from auth.users where email = $1"), email);
            sql(QStringLiteral("delete from tenant where id = $1::int"), tenant);
        });
        // A new account (signed up as a user would), placed in the organisation.
        useSettings(false);
        QVERIFY(!signIn(email, QStringLiteral("123456")));
        QVERIFY(login->ui().mmLogin->toPlainText().endsWith(QStringLiteral("Usuário cadastrado com sucesso!")));
        // The e-mail goes into the SQL text and the organisation id into $1; the account's usuario
        // row is moved into the new organisation and made active.
        sql(QStringLiteral("update usuario set id_tenant = $1::int, usr_ativo = true where id_auth_users = "
                           "(select id from auth.users where email = '%1')").arg(email),
            tenant);
        // lpad gives five-digit names, 'Pessoa 00001' to 'Pessoa 02499'.
        sql(QStringLiteral("insert into pessoa (pes_nome, id_tenant) select 'Pessoa ' || lpad(i::text, 5, '0'), $1::int "
                           "from generate_series(1, %1) as i").arg(kPersons - 1),
            tenant);
        // The only person with a CPF and accented words, for the search below.
        sql(QStringLiteral("insert into pessoa (pes_nome, pes_cpf, id_tenant) values ('Conceição Aparecida Brandão', "
                           "'529.982.247-25', $1::int)"),
            tenant);
        useSettings(true);
        // A fresh login window, now in sign-in mode, for the account just made.
        login = std::make_unique<TdfmLogin>();
        QVERIFY(signIn(email, QStringLiteral("123456")));

        TfrmPrincipal w;
        w.PraButtonStyle12Click();
        w.PraButtonStyle11Click();
        MemTable &t = *w.FDMemTable1;
        QCOMPARE(t.RecordCount(), kPersons);
        // Both the table and the label report all 2500 persons.
        QVERIFY2(w.Label1->text().endsWith(QStringLiteral(" %1 Registros").arg(kPersons)), qPrintable(w.Label1->text()));
        // Read in key ranges at once: every person of the organisation once.
        QList<qint64> ids;
        for (int row = 0; row < t.RecordCount(); ++row)
            ids << qint64(t.valueAt(row, t.FieldByName(QStringLiteral("id")).Index()).toDouble());
        std::sort(ids.begin(), ids.end());
        QStringList idTexts;
        for (const qint64 id : ids)
            idTexts << QString::number(id);
        QCOMPARE(idTexts.join(u','),
                 sql(QStringLiteral("select string_agg(id::text, ',' order by id) from pessoa where id_tenant = $1::int"), tenant));

        PersonsPage &page = *w.persons();
        // Lower case and no accents still find the person, and the two words match although they
        // are not adjacent in the name.
        page.edtPesquisa->setText(QStringLiteral("conceicao brandao"));
        QCOMPARE(page.view()->rowCount(), 1);
        QCOMPARE(page.view()->index(0, 1).data().toString(), QStringLiteral("Conceição Aparecida Brandão"));
        // Clearing the search restores the full grid for the steps below.
        page.edtPesquisa->clear();

        // Novo: stored with the organisation and the date the database gives.
        const auto countNamed = [&](const QString &name) {
            // tenant goes into the SQL text; only the name is a parameter.
            return sql(QStringLiteral("select count(*) from pessoa where id_tenant = %1 and pes_nome = $1").arg(tenant), name);
        };
        page.newPerson();
        t.FieldByName(QStringLiteral("pes_nome")).setAsString(QStringLiteral("Bruna Teixeira"));
        t.FieldByName(QStringLiteral("pes_cpf")).setAsString(QStringLiteral("39053344705"));
        QVERIFY(w.savePerson());
        QCOMPARE(countNamed(QStringLiteral("Bruna Teixeira")), QStringLiteral("1"));
        // The CPF is stored with its mask, and the registration date equals current_date, which
        // PostgreSQL prints as true.
        QCOMPARE(sql(QStringLiteral("select pes_cpf || ' ' || (pes_data_cadastro = current_date) from pessoa where id = $1::int"),
                     t.FieldByName(QStringLiteral("id")).AsString()),
                 QStringLiteral("390.533.447-05 true"));
        QCOMPARE(t.RecordCount(), kPersons + 1);

        // Excluir, answered Sim: the row leaves the database and the grid.
        DialogTestHook::clear();
        // Yes answers the removal confirmation.
        DialogTestHook::setNextAnswer(mrYes);
        page.removePerson();
        QCOMPARE(countNamed(QStringLiteral("Bruna Teixeira")), QStringLiteral("0"));
        QCOMPARE(t.RecordCount(), kPersons);

        // A person another client renamed after the load: nothing is removed, and the user is told.
        t.First();
        const QString id = t.FieldByName(QStringLiteral("id")).AsString();
        // The change is made straight in the database, so the client's copy of the row is now
        // stale.
        sql(QStringLiteral("update pessoa set pes_nome = pes_nome || ' (alterado)' where id = $1::int"), id);
        DialogTestHook::clear();
        DialogTestHook::setNextAnswer(mrYes);
        // Two answers queued in order: Yes to removing, No to the offer to reload after the
        // refusal.
        DialogTestHook::setNextAnswer(mrNo); // no new load
        page.removePerson();
        QCOMPARE(sql(QStringLiteral("select count(*) from pessoa where id = $1::int"), id), QStringLiteral("1"));
        // Two dialogs: the confirmation, then the refusal naming the other user's change.
        QCOMPARE(DialogTestHook::shown().size(), 2);
        QVERIFY2(DialogTestHook::shown()[1].text.contains(QStringLiteral("outro usuário alterou o registro")),
                 qPrintable(DialogTestHook::shown()[1].text));
        QCOMPARE(t.RecordCount(), kPersons);

        // Writes aimed at another organisation: an insert naming it is refused, a delete of its
        // person removes nothing.
        HttpRequest insert = backend::newRequest(backend::restUrl(QStringLiteral("pessoa"), QString(), QStringLiteral("id")), false);
        // These requests go past the client's routines, carrying the user's token by hand, to show
        // the server's own refusal.
        insert.Token(DmRodidad->access_token);
        insert.AddBody(QStringLiteral(R"({"pes_nome":"Intrusa","id_tenant":1})"), QStringLiteral("application/json"));
        const ResponsePtr refused = insert.execute(HttpMethod::Post);
        // Naming another organisation is refused with 403, and the body carries PostgreSQL's
        // insufficient-privilege code 42501.
        QCOMPARE(refused->StatusCode(), 403);
        QVERIFY2(refused->utf8Body().contains("\"42501\""), refused->utf8Body().constData());
        QCOMPARE(sql(QStringLiteral("select count(*) from pessoa where pes_nome = 'Intrusa'")), QStringLiteral("0"));

        const QString foreign = sql(QStringLiteral("select min(id)::text from pessoa where id_tenant = 1"));
        HttpRequest remove = backend::newRequest(
            backend::restUrl(QStringLiteral("pessoa"), QStringLiteral("id=eq.") + foreign, QStringLiteral("id")), false);
        remove.Token(DmRodidad->access_token);
        remove.AddHeader(QStringLiteral("Prefer"), QStringLiteral("return=minimal, count=exact"));
        const ResponsePtr none = remove.execute(HttpMethod::Delete);
        QCOMPARE(none->StatusCode(), 204);
        QCOMPARE(none->header("Content-Range"), QByteArray("*/0"));
        QCOMPARE(sql(QStringLiteral("select count(*) from pessoa where id = $1::int"), foreign), QStringLiteral("1"));

        // Another client inserts persons and renames one while the ranges travel: each person
        // loads once, the ones there before all of them, a new one at most once.
        const QString before = sql(QStringLiteral("select string_agg(id::text, ',' order by id) from pessoa where id_tenant = $1::int"), tenant);
        bool changed = false;
        // progress fires while the ranges arrive. changed limits the intervention to the first
        // report with something loaded: 300 new persons, and one existing person renamed.
        const QMetaObject::Connection meanwhile =
            connect(page.loader(), &backend::PagedLoad::progress, this, [&](qint64 loaded, qint64) {
                if (changed || loaded == 0)
                    return;
                changed = true;
                sql(QStringLiteral("insert into pessoa (pes_nome, id_tenant) select 'Nova ' || i, $1::int from generate_series(1, 300) as i"),
                    tenant);
                sql(QStringLiteral("update pessoa set pes_nome = 'Renomeada' where id = (select max(id) from pessoa where id_tenant = "
                                   "$1::int and pes_nome like 'Pessoa %')"),
                    tenant);
            });
        // The second load runs with the handler connected, and it is disconnected right after so
        // later progress does nothing.
        w.PraButtonStyle11Click();
        disconnect(meanwhile);
        QVERIFY(changed);
        QVERIFY2(w.Label1->text().startsWith(QStringLiteral("Tempo de abertura:")), qPrintable(w.Label1->text()));
        QSet<qint64> loaded;
        for (int row = 0; row < t.RecordCount(); ++row)
            loaded << qint64(t.valueAt(row, t.FieldByName(QStringLiteral("id")).Index()).toDouble());
        // A set size equal to the row count means no id was loaded twice. Every id present before
        // must be there, and every loaded id must still exist.
        QCOMPARE(loaded.size(), t.RecordCount());
        for (const QString &id : before.split(u','))
            QVERIFY2(loaded.contains(id.toLongLong()), qPrintable(id));
        const QStringList after = sql(QStringLiteral("select string_agg(id::text, ',' order by id) from pessoa where id_tenant = $1::int"), tenant)
                                      .split(u',');
        for (const qint64 id : loaded)
            QVERIFY2(after.contains(QString::number(id)), qPrintable(QString::number(id)));
    }

    void sessionStaysAliveOverSeveralLifetimes()
    {
        useShortLivedTokens();
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        // The short-lived server gives three-second tokens.
        QCOMPARE(DmRodidad->expires_in, QStringLiteral("3"));
        const int id = sql(QStringLiteral("select max(id) from pessoa where id_tenant = 1")).toInt();
        MemTable persons;

        // Loading and saving for four lifetimes, the timer renewing in between.
        backend::keepSessionAlive(true);
        QSet<QString> tokens{DmRodidad->access_token};
        QElapsedTimer clock;
        clock.start();
        // The round number changes the name each time, so each save sends something. Load, save
        // and a 400 ms wait repeat until twelve seconds have passed.
        for (int round = 0; clock.elapsed() < 12000; ++round) {
            QVERIFY2(loadAndSave(persons, id, QStringLiteral("Renovada %1").arg(round)), qPrintable(QString::number(round)));
            tokens << DmRodidad->access_token;
            QTest::qWait(400);
        }
        // At least four distinct tokens over twelve seconds of three-second tokens means the timer
        // renewed them repeatedly, and no dialog was needed.
        QVERIFY2(tokens.size() >= 4, qPrintable(QString::number(tokens.size())));
        QVERIFY(DialogTestHook::shown().isEmpty());

        // Without the timer, past the token's end: the request itself renews first.
        backend::keepSessionAlive(false);
        QString before = DmRodidad->access_token;
        // 3200 ms is past the three-second lifetime, with the timer off.
        QTest::qWait(3200);
        QVERIFY(loadAndSave(persons, id, QStringLiteral("Renovada antes do pedido")));
        QVERIFY(DmRodidad->access_token != before);

        // The client believes the token young (its clock stands still) while the server has ended
        // it: the answer "JWT expired" renews, and the request is sent once more.
        qint64 frozen = 0;
        Stopwatch::setClock([&frozen] { return frozen; });
        backend::storeTokens({std::nullopt, std::nullopt, DmRodidad->expires_in});
        before = DmRodidad->access_token;
        QTest::qWait(5200); // "exp" counts in whole seconds: the server ends the token 3 to 5 s after it arrived
        QList<int> statuses;
        // Connected after the waits, so only the responses of the next loadAndSave are recorded,
        // in order.
        connect(DmRodidad, &TDmRodidad::lastResponseChanged, this,
                [&statuses] { statuses << DmRodidad->LResponse->StatusCode(); });
        QVERIFY(loadAndSave(persons, id, QStringLiteral("Renovada depois do aviso")));
        QVERIFY(DmRodidad->access_token != before);
        QCOMPARE(statuses.mid(0, 3), (QList<int>{401, 200, 200})); // refused, renewed, repeated
        QVERIFY(DialogTestHook::shown().isEmpty());
    }

    void revokedSessionContinuesAfterSigningInAgain()
    {
        useShortLivedTokens();
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        // The test's own login window goes, so the window the timer finds through dfmLogin is one
        // opened during the renewal.
        login.reset();
        // Signed out elsewhere: every refresh token of the session is revoked, an hour ago (past
        // the interval in which the server still takes a spent token back).
        sql(QStringLiteral("update auth.refresh_tokens set revoked = true, updated_at = now() - interval '1 hour' where session_id = "
                           "(select session_id from auth.refresh_tokens where token = $1) returning 1"),
            DmRodidad->refresh_token);
        // Installs the handler used when the refresh is refused; cleanup resets it.
        backend::setSignInAgain(SignInAgain);
        DialogTestHook::setNextAnswer(6); // Sim: sign in again
        QTimer user;
        // Every 20 ms the timer plays the user: a visible login window with an empty password gets
        // the password typed and its button clicked. The empty check keeps one window from being
        // submitted twice.
        connect(&user, &QTimer::timeout, this, [] {
            if (dfmLogin && dfmLogin->isVisible() && dfmLogin->ui().edt_password->text().isEmpty()) {
                dfmLogin->ui().edt_password->setText(QStringLiteral("tarvin123"));
                dfmLogin->ui().btnLogar->click();
            }
        });
        user.start(20);
        const QString before = DmRodidad->access_token;

        // renewSession returns true once the refused refresh, the one dialog and the new sign-in
        // are through; the new session then loads persons with status 200.
        QVERIFY(backend::renewSession());

        const auto shown = DialogTestHook::shown();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].text.contains(QStringLiteral("o servidor não aceita mais esta sessão")), qPrintable(shown[0].text));
        QVERIFY(DmRodidad->access_token != before);
        QCOMPARE(DmRodidad->user_email, QStringLiteral("ativo@tarvin.test"));
        MemTable persons;
        OpenRestTable(persons, QStringLiteral("pessoa"), QString(), QStringLiteral("id"));
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 200);
    }

    // The account moved to another organisation between its two sign-ins: signing in again after
    // a refused renewal is a new session. The window says so, names the new organisation and
    // shows only that organisation's persons; nothing of the first stays on screen.
    void signingInAgainInAnotherOrganisationStartsAfresh()
    {
        const QString email = QStringLiteral("ativo@tarvin.test");
        const QString userId = sql(QStringLiteral("select id::text from auth.users where email = $1"), email);
        // Puts the account back in the first organisation on every exit, since other tests sign it
        // in expecting that.
        const auto restore = qScopeGuard([&] {
            sql(QStringLiteral("update usuario set id_tenant = 1 where id_auth_users = $1::uuid returning 1"), userId);
        });
        QVERIFY(signIn(email));
        login.reset();
        TfrmPrincipal w;
        w.show();
        w.PraButtonStyle12Click();
        w.PraButtonStyle11Click();
        MemTable &t = *w.FDMemTable1;
        QCOMPARE(QString::number(t.RecordCount()), sql(QStringLiteral("select count(*) from pessoa where id_tenant = 1")));
        QCOMPARE(w.barStatus->panelText(3), QStringLiteral("Licenciado: Tarvin Demonstração Ltda"));

        // Meanwhile an administrator moves the account, and its session is ended elsewhere.
        sql(QStringLiteral("update usuario set id_tenant = 2 where id_auth_users = $1::uuid returning 1"), userId);
        // Revoking the refresh token after the move makes the next renewal fail.
        sql(QStringLiteral("update auth.refresh_tokens set revoked = true, updated_at = now() - interval '1 hour' where session_id = "
                           "(select session_id from auth.refresh_tokens where token = $1) returning 1"),
            DmRodidad->refresh_token);
        backend::setSignInAgain(SignInAgain);
        DialogTestHook::setNextAnswer(6); // Sim: sign in again
        QTimer user;
        connect(&user, &QTimer::timeout, this, [] {
            if (dfmLogin && dfmLogin->isVisible() && dfmLogin->ui().edt_password->text().isEmpty()) {
                dfmLogin->ui().edt_password->setText(QStringLiteral("tarvin123"));
                dfmLogin->ui().btnLogar->click();
            }
        });
        user.start(20);
        // The renewal comes from the window's event loop, as it does in the program.
        QTimer::singleShot(0, &w, [] { backend::renewSession(); });

        const QString second = sql(QStringLiteral("select ten_nome from tenant where id = 2"));
        // The queued renewal runs once the event loop turns, which happens inside this macro's
        // waiting. The macro allows up to 20 s for the status bar to name the second organisation.
        QTRY_COMPARE_WITH_TIMEOUT(w.barStatus->panelText(3), QStringLiteral("Licenciado: ") + second, 20000);
        QCOMPARE(w.Label6->text(), second);
        QCOMPARE(DmRodidad->tenant_id, QStringLiteral("2"));
        const auto shown = DialogTestHook::shown();
        // Two dialogs: the refused session, then the change of organisation naming the new and the
        // old one.
        QCOMPARE(shown.size(), 2);
        QVERIFY2(shown[1].text.contains(QStringLiteral("da organização ") + second), qPrintable(shown[1].text));
        QVERIFY2(shown[1].text.contains(QStringLiteral("da organização Tarvin Demonstração Ltda")), qPrintable(shown[1].text));
        // The grid holds the second organisation's persons only, loaded again.
        const QString secondCount = sql(QStringLiteral("select count(*) from pessoa where id_tenant = 2"));
        // The grid reload is waited for in the same way, and no id of the first organisation may
        // remain.
        QTRY_COMPARE_WITH_TIMEOUT(QString::number(t.RecordCount()), secondCount, 20000);
        const QString firstIds = sql(QStringLiteral("select string_agg(id::text, ',') from pessoa where id_tenant = 1"));
        const QStringList foreign = firstIds.split(u',');
        for (t.First(); !t.Eof(); t.Next())
            QVERIFY(!foreign.contains(t.FieldByName(QStringLiteral("id")).AsString()));
        // The switch must not end the application.
        QVERIFY(!Application::Terminated());
    }

    void citiesLoadStopsAtTheRowLimit()
    {
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        MemTable cities;
        OpenRestTable(cities, QStringLiteral("cidade"), QString(), QStringLiteral("*"));
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 200);
        // The load of cities returns exactly 1000 rows with five fields each.
        QCOMPARE(cities.RecordCount(), 1000);
        QCOMPARE(cities.FieldCount(), 5);
    }

    void cleanupTestCase()
    {
        if (shortLived) {
            // terminate first, then kill if it has not ended within 5 s.
            shortLived->terminate();
            if (!shortLived->waitForFinished(5000))
                shortLived->kill();
        }
    }
};

int main(int argc, char **argv)
{
    // Application must exist before any widget the tests build. qExec then runs initTestCase, then
    // init, the test and cleanup for each test in turn, then cleanupTestCase.
    Application app(argc, argv);
    TestEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e.moc"
