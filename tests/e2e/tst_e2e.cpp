// The client's routines and its sign-in against the local back end over a real PostgreSQL: what a
// user of each demo account gets, and what reaches the database.
#include "application.h"
#include "dialogtesthook.h"
#include "memtable.h"
#include "settings.h"
#include "uRotinasH.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"

#include <QCollator>
#include <QFile>
#include <QTest>

#include <libpq-fe.h>

#include <memory>

namespace {
struct PgDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};
} // namespace

class TestEndToEnd : public QObject {
    Q_OBJECT
    QMap<QByteArray, QByteArray> env;
    std::unique_ptr<PGconn, PgDeleter> db;
    std::unique_ptr<TDmRodidad> session;
    std::unique_ptr<TdfmLogin> login;

    // One value read straight from the database, as the superuser.
    QString sql(const QString &query, const QString &param = QString())
    {
        const QByteArray p = param.toUtf8();
        const char *values[] = {p.constData()};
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
        login->btnLogarClick();
        return login->result() == QDialog::Accepted;
    }

private slots:
    void initTestCase()
    {
        QFile file(qEnvironmentVariable("DEVBACKEND_DIR") + QStringLiteral("/env"));
        QVERIFY2(file.open(QIODevice::ReadOnly), "the local back end is not running: run through CTest");
        for (const QByteArray &line : file.readAll().split('\n'))
            if (const auto eq = line.indexOf('='); eq > 0)
                env.insert(line.left(eq), line.mid(eq + 1).trimmed());
        const char *keys[] = {"host", "port", "dbname", "user", nullptr};
        const char *values[] = {env.value("DEVBACKEND_PGHOST").constData(), env.value("DEVBACKEND_PGPORT").constData(),
                                "postgres", "postgres", nullptr};
        db.reset(PQconnectdbParams(keys, values, 0));
        QVERIFY2(PQstatus(db.get()) == CONNECTION_OK, PQerrorMessage(db.get()));
    }

    void init()
    {
        useSettings(true);
        login = std::make_unique<TdfmLogin>();
        session = std::make_unique<TDmRodidad>();
        DmRodidad = session.get();
        DialogTestHook::enable();
    }
    void cleanup()
    {
        login.reset();
        DmRodidad = nullptr;
        session.reset();
        DialogTestHook::disable();
    }

    void signInFillsTheSession()
    {
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        QVERIFY(!DmRodidad->access_token.isEmpty());
        QCOMPARE(DmRodidad->expires_in, QStringLiteral("3600"));
        QCOMPARE(DmRodidad->user_email, QStringLiteral("ativo@tarvin.test"));
        QCOMPARE(DmRodidad->user_id, sql(QStringLiteral("select id::text from auth.users where email = $1"),
                                         QStringLiteral("ativo@tarvin.test")));
        QCOMPARE(DmRodidad->tenant_nome, QStringLiteral("Tarvin Demonstração Ltda"));
        QVERIFY(DialogTestHook::shown().isEmpty());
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
        QVERIFY(!signIn(email, password));
        const auto shown = DialogTestHook::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].routine, routine);
        QVERIFY2(shown[0].text.startsWith(textStart), qPrintable(shown[0].text));
    }

    void signUp()
    {
        useSettings(false);
        const QString email = QStringLiteral("novo.%1@tarvin.test").arg(QDateTime::currentMSecsSinceEpoch());
        QVERIFY(!signIn(email, QStringLiteral("12345")));
        QCOMPARE(DialogTestHook::shown().value(0).routine, QStringLiteral("ShowInformation"));
        QCOMPARE(sql(QStringLiteral("select count(*) from auth.users where email = $1"), email), QStringLiteral("0"));

        QVERIFY(!signIn(email, QStringLiteral("123456")));
        QVERIFY(login->ui().mmLogin->toPlainText().endsWith(QStringLiteral("Usuário cadastrado com sucesso!")));
        QCOMPARE(sql(QStringLiteral("select count(*) from auth.users where email = $1"), email), QStringLiteral("1"));

        QVERIFY(!signIn(email, QStringLiteral("123456")));
        QVERIFY(login->ui().mmLogin->toPlainText().endsWith(QStringLiteral("Usuário já existente!!")));
    }

    void personsLoadSortedAndSaveReachesTheDatabase()
    {
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        MemTable persons;
        persons.setIndexFieldName(QStringLiteral("pes_nome"));
        OpenRestTable(persons, QStringLiteral("pessoa"), QString(), QStringLiteral("id,pes_nome,pes_cpf,pes_data_cadastro"));
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 200);
        QCOMPARE(QString::number(persons.RecordCount()),
                 sql(QStringLiteral("select count(*) from pessoa where id_tenant = 1")));
        // In Brazilian Portuguese order, whatever the system's locale.
        const QCollator brazil(QLocale(QLocale::Portuguese, QLocale::Brazil));
        QString previous;
        for (persons.First(); !persons.Eof(); persons.Next()) {
            const QString name = persons.FieldByName(QStringLiteral("pes_nome")).AsString();
            QVERIFY2(brazil.compare(previous, name) <= 0, qPrintable(name));
            previous = name;
        }

        persons.First();
        const int id = persons.FieldByName(QStringLiteral("id")).AsInteger();
        const QString newName = QStringLiteral("Conceição \"Zé\" d'Ávila \\ %1").arg(QDateTime::currentMSecsSinceEpoch());
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setAsString(newName);
        QVERIFY(UpdateRestRecord(persons, QStringLiteral("pessoa"), id));
        persons.Post();
        QCOMPARE(sql(QStringLiteral("select pes_nome from pessoa where id = $1"), QString::number(id)), newName);

        // Typed back unchanged: nothing is sent.
        persons.Edit();
        persons.FieldByName(QStringLiteral("pes_nome")).setAsString(newName);
        QVERIFY(!UpdateRestRecord(persons, QStringLiteral("pessoa"), id));
        persons.Cancel();
    }

    void secondOrganisationSeesAndChangesOnlyItsOwn()
    {
        QVERIFY(signIn(QStringLiteral("segunda@tarvin.test")));
        MemTable persons;
        OpenRestTable(persons, QStringLiteral("pessoa"), QString(), QStringLiteral("id,pes_nome,id_tenant"));
        QVERIFY(persons.RecordCount() > 0);
        QCOMPARE(QString::number(persons.RecordCount()), sql(QStringLiteral("select count(*) from pessoa where id_tenant = 2")));
        for (persons.First(); !persons.Eof(); persons.Next())
            QCOMPARE(persons.FieldByName(QStringLiteral("id_tenant")).AsInteger(), 2);

        // A person of the first organisation, changed through a table that holds its row.
        const QString foreignId = sql(QStringLiteral("select min(id)::text from pessoa where id_tenant = 1"));
        const QString before = sql(QStringLiteral("select pes_nome from pessoa where id = $1"), foreignId);
        MemTable foreign;
        foreign.AddField(QStringLiteral("id"), FieldType::Integer);
        foreign.AddField(QStringLiteral("pes_nome"), FieldType::String, 4096);
        foreign.Open();
        foreign.Append();
        foreign.FieldByName(QStringLiteral("id")).setValue(foreignId.toInt());
        foreign.FieldByName(QStringLiteral("pes_nome")).setAsString(QStringLiteral("Invasor"));
        // The stored row is invisible to this user, so the fetch finds no fields at all.
        QVERIFY_THROWS_EXCEPTION(DataSetError, UpdateRestRecord(foreign, QStringLiteral("pessoa"), foreignId.toInt()));
        QCOMPARE(sql(QStringLiteral("select pes_nome from pessoa where id = $1"), foreignId), before);
    }

    void citiesLoadStopsAtTheRowLimit()
    {
        QVERIFY(signIn(QStringLiteral("ativo@tarvin.test")));
        MemTable cities;
        OpenRestTable(cities, QStringLiteral("cidade"), QString(), QStringLiteral("*"));
        QCOMPARE(DmRodidad->LResponse->StatusCode(), 200);
        QCOMPARE(cities.RecordCount(), 1000);
        QCOMPARE(cities.FieldCount(), 5);
    }
};

int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e.moc"
