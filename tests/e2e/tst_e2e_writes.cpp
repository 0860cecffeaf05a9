// The persons page's writes against the local back end over a real PostgreSQL, when the network
// loses answers (a relay drops them), when rows hold what earlier clients stored ("" for nothing)
// and when ids pass 32 bits: what the database holds afterwards and what the user is told.
#include "Principal.h"
#include "application.h"
#include "dialogtesthook.h"
#include "droprelay.h"
#include "memtable.h"
#include "personspage.h"
#include "restwrites.h"
#include "settings.h"
#include "uRotinasH.h"
#include "ui_unLogin.h"
#include "unDmRodidad.h"
#include "unLogin.h"
#include "unMsg.h"

#include <QDateTime>
#include <QFile>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>

#include "backenddb.h"

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {
using Relay = DropRelay::When;
} // namespace

class TestWrites : public QObject {
    Q_OBJECT
    QMap<QByteArray, QByteArray> env;
    PgConnection db;
    std::unique_ptr<TDmRodidad> session;
    std::unique_ptr<DropRelay> relay;
    std::unique_ptr<TfrmPrincipal> window;

    // One value read straight from the database, as the superuser ($1 = param when given).
    QString sql(const QString &query, const QString &param = QString())
    {
        const QByteArray p = param.toUtf8();
        const char *values[] = {p.constData()};
        PGresult *r = PQexecParams(db.get(), query.toUtf8().constData(), param.isNull() ? 0 : 1, nullptr,
                                   param.isNull() ? nullptr : values, nullptr, nullptr, 0);
        QString out;
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
            out = QString::fromUtf8(PQgetvalue(r, 0, 0));
        else if (PQresultStatus(r) != PGRES_TUPLES_OK && PQresultStatus(r) != PGRES_COMMAND_OK)
            qWarning("%s", PQresultErrorMessage(r));
        PQclear(r);
        return out;
    }
    QString count(const QString &where, const QString &param)
    {
        return sql(QStringLiteral("select count(*) from pessoa where ") + where, param);
    }
    // A person of the demo organisation stored by the superuser; its id.
    QString storePerson(const QString &name)
    {
        return sql(QStringLiteral("insert into pessoa (pes_nome, id_tenant) values ($1, 1) returning id::text"), name);
    }

    // A name no other run has used.
    static QString unique(const QString &name)
    {
        return name + u' ' + QString::number(QDateTime::currentMSecsSinceEpoch());
    }

    // The window, signed in through the relay, with the persons loaded.
    void openPersons()
    {
        TdfmLogin login;
        login.ui().edt_user->setText(QStringLiteral("ativo@tarvin.test"));
        login.ui().edt_password->setText(QStringLiteral("tarvin123"));
        login.btnLogarClick();
        QCOMPARE(login.result(), int(QDialog::Accepted));
        window = std::make_unique<TfrmPrincipal>();
        window->PraButtonStyle12Click();
        window->PraButtonStyle11Click();
        QVERIFY(window->FDMemTable1->RecordCount() > 0);
    }
    MemTable &table() { return *window->FDMemTable1; }
    // Makes the person with this id the current record.
    bool select(const QString &id)
    {
        for (int row = 0; row < table().RecordCount(); ++row) {
            table().moveTo(row);
            if (table().FieldByName(QStringLiteral("id")).AsString() == id)
                return true;
        }
        return false;
    }
    bool memoEndsWith(const QString &line) { return window->Memo1->toPlainText().endsWith(line); }
    QStringList shownTexts()
    {
        QStringList texts;
        for (const DialogTestHook::Shown &s : DialogTestHook::shown())
            texts << s.text;
        return texts;
    }

    // Lets rows hold an empty text, as databases of earlier clients do: the checks come back
    // NOT VALID while the rows are there, and validated once the test has removed them.
    QScopeGuard<std::function<void()>> allowOldRows(const QString &marker)
    {
        QStringList constraints{QStringLiteral("pessoa_pes_nome_check"), QStringLiteral("pessoa_pes_cpf_check")};
        QStringList definitions;
        for (const QString &name : constraints) {
            definitions << sql(QStringLiteral("select pg_get_constraintdef(oid) from pg_constraint where conname = $1"), name);
            sql(QStringLiteral("alter table pessoa drop constraint %1").arg(name));
        }
        std::function<void()> restore = [this, constraints, definitions, marker] {
            sql(QStringLiteral("delete from pessoa where pes_nome like '%' || $1 || '%' or pes_nome = '' "
                               "or pes_cpf = ''"),
                marker);
            for (int i = 0; i < constraints.size(); ++i) {
                sql(QStringLiteral("alter table pessoa add constraint %1 %2 not valid").arg(constraints[i], definitions[i]));
                sql(QStringLiteral("alter table pessoa validate constraint %1").arg(constraints[i]));
            }
        };
        return qScopeGuard(restore);
    }

private slots:
    void initTestCase()
    {
        env = readBackendEnv();
        QVERIFY2(!env.isEmpty(), "the local back end is not running: run through CTest");
        db = connectAsSuperuser(env);
        QVERIFY2(PQstatus(db.get()) == CONNECTION_OK, PQerrorMessage(db.get()));
        relay = std::make_unique<DropRelay>(QUrl(QString::fromUtf8(env.value("DEVBACKEND_URL"))).port());
    }

    void init()
    {
        Settings s;
        s.BackendBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(relay->port());
        s.BackendApiKey = QString::fromUtf8(env.value("DEVBACKEND_ANON_KEY"));
        s.SignInMode = true;
        Settings::setCurrent(s);
        session = std::make_unique<TDmRodidad>();
        DmRodidad = session.get();
        DialogTestHook::enable();
        openPersons();
        DialogTestHook::clear();
    }
    void cleanup()
    {
        relay->clearDrops();
        window.reset();
        DmRodidad = nullptr;
        session.reset();
        DialogTestHook::disable();
    }

    // "Novo" whose answer is lost on the way: the person is stored exactly once, and the grid
    // shows it stored, with the id the database gave it.
    void lostInsertIsStoredOnce_data()
    {
        QTest::addColumn<int>("when");     // DropRelay::When of the POST's loss
        QTest::addColumn<bool>("askLost"); // the question that follows loses its answer too
        QTest::newRow("stored, answer lost") << int(Relay::AfterServer) << false;
        QTest::newRow("lost before the server") << int(Relay::BeforeServer) << false;
        QTest::newRow("stored, and the question lost too") << int(Relay::AfterServer) << true;
    }
    void lostInsertIsStoredOnce()
    {
        QFETCH(int, when);
        QFETCH(bool, askLost);
        const QString name = unique(QStringLiteral("Lúcia Perdida"));
        const auto tidy = qScopeGuard([&] { sql(QStringLiteral("delete from pessoa where pes_nome = $1"), name); });
        const int before = table().RecordCount();
        window->persons()->newPerson();
        table().FieldByName(QStringLiteral("pes_nome")).setAsString(name);
        relay->drop("POST", Relay(when));
        if (askLost)
            relay->drop("GET");

        bool saved = window->savePerson();
        if (askLost) {
            // Nobody knows yet, and the user is told so; the record waits, and the next Gravar
            // asks first.
            QVERIFY(!saved);
            QCOMPARE(table().state(), MemTable::State::Insert);
            QVERIFY2(shownTexts().value(0).startsWith(QStringLiteral("Não se sabe se a pessoa foi incluída")),
                     qPrintable(shownTexts().value(0)));
            QVERIFY(memoEndsWith(QStringLiteral("não se sabe se Gravou: o servidor é consultado na próxima gravação")));
            saved = window->savePerson();
        } else if (!saved && table().state() == MemTable::State::Insert) {
            saved = window->savePerson(); // what a user told "não foi incluída" would do
        }
        QVERIFY(saved);
        QCOMPARE(count(QStringLiteral("pes_nome = $1"), name), QStringLiteral("1"));
        QCOMPARE(table().state(), MemTable::State::Browse);
        QCOMPARE(table().RecordCount(), before + 1);
        QCOMPARE(table().FieldByName(QStringLiteral("id")).AsString(),
                 sql(QStringLiteral("select id::text from pessoa where pes_nome = $1"), name));
        QVERIFY2(memoEndsWith(QStringLiteral("Gravou: nova pessoa, id ") + table().FieldByName(QStringLiteral("id")).AsString()),
                 qPrintable(window->Memo1->toPlainText()));
        for (const QString &text : shownTexts())
            QVERIFY2(!text.contains(QStringLiteral("não foi incluída")), qPrintable(text));
        QCOMPARE(shownTexts().size(), askLost ? 1 : 0);
    }

    // "Novo" stored, its answer and the question after it lost; before the next Gravar the row
    // goes out of this user's sight (another user removes it, or it is another organisation's,
    // as after signing in to another one). The repeat is not stored as a second person, is not
    // said stored, and says what is known; a Gravar after that is a new person.
    void lostInsertWhoseRowWentAway_data()
    {
        QTest::addColumn<QString>("meanwhile"); // SQL on the stored row ($1: its name)
        QTest::addColumn<int>("left");          // rows with the name left by it
        QTest::newRow("another user removed it") << QStringLiteral("delete from pessoa where pes_nome = $1") << 0;
        QTest::newRow("it is another organisation's")
            << QStringLiteral("update pessoa set id_tenant = 2 where pes_nome = $1") << 1;
    }
    void lostInsertWhoseRowWentAway()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, left);
        const QString name = unique(QStringLiteral("Olga Sumida"));
        const auto tidy = qScopeGuard([&] { sql(QStringLiteral("delete from pessoa where pes_nome = $1"), name); });
        window->persons()->newPerson();
        table().FieldByName(QStringLiteral("pes_nome")).setAsString(name);
        relay->drop("POST");
        relay->drop("GET");
        QVERIFY(!window->savePerson());
        QCOMPARE(count(QStringLiteral("pes_nome = $1"), name), QStringLiteral("1"));
        sql(meanwhile, name);
        DialogTestHook::clear();

        QVERIFY(!window->savePerson());
        QCOMPARE(count(QStringLiteral("pes_nome = $1"), name), QString::number(left));
        QCOMPARE(table().state(), MemTable::State::Insert);
        QCOMPARE(shownTexts().size(), 1);
        QVERIFY2(shownTexts()[0].startsWith(QStringLiteral("A pessoa não foi incluída de novo: uma gravação anterior dela "
                                                           "chegou ao servidor")),
                 qPrintable(shownTexts()[0]));

        DialogTestHook::clear();
        QVERIFY(window->savePerson());
        QCOMPARE(count(QStringLiteral("pes_nome = $1 and id_tenant = 1"), name), QStringLiteral("1"));
        QCOMPARE(table().FieldByName(QStringLiteral("id")).AsString(),
                 sql(QStringLiteral("select id::text from pessoa where pes_nome = $1 and id_tenant = 1"), name));
        QVERIFY2(shownTexts().isEmpty(), qPrintable(shownTexts().join(u'\n')));
    }

    // Two users insert the same CPF at the same moment: the other user's insert holds the CPF,
    // uncommitted, while this one arrives and waits for it. Committed, this user is told the CPF
    // is another person's (never "stored"); rolled back, this user's person is stored.
    void sameCpfAtTheSameMoment_data()
    {
        QTest::addColumn<bool>("otherCommits");
        QTest::newRow("the other commits") << true;
        QTest::newRow("the other rolls back") << false;
    }
    void sameCpfAtTheSameMoment()
    {
        QFETCH(bool, otherCommits);
        const QString cpf = QStringLiteral("714.602.388-50");
        const QString name = unique(QStringLiteral("Vera Simultânea"));
        const auto tidy = qScopeGuard([&] { sql(QStringLiteral("delete from pessoa where pes_cpf = $1"), cpf); });
        const PgConnection other = connectAsSuperuser(env);
        const PgConnection watcher = connectAsSuperuser(env);
        QVERIFY(PQstatus(other.get()) == CONNECTION_OK && PQstatus(watcher.get()) == CONNECTION_OK);
        const auto exec = [](PGconn *c, const QByteArray &query) {
            PGresult *r = PQexec(c, query.constData());
            const QByteArray out = PQntuples(r) > 0 ? QByteArray(PQgetvalue(r, 0, 0)) : QByteArray(PQresultErrorMessage(r));
            PQclear(r);
            return out;
        };
        QCOMPARE(exec(other.get(), "begin; insert into pessoa (pes_nome, pes_cpf, id_tenant) values ('Outra Vera', '"
                                       + cpf.toUtf8() + "', 1) returning 'held'"),
                 QByteArray("held"));
        const QByteArray otherPid = exec(other.get(), "select pg_backend_pid()");
        // Ends the other transaction once this user's insert waits for it (a lock not granted).
        std::thread ender([&] {
            for (int i = 0; i < 20000; ++i) {
                if (exec(watcher.get(), "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and "
                                        "pid <> " + otherPid)
                    != "0")
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            exec(other.get(), otherCommits ? "commit" : "rollback");
        });
        const auto join = qScopeGuard([&] { ender.join(); });

        window->persons()->newPerson();
        table().FieldByName(QStringLiteral("pes_nome")).setAsString(name);
        table().FieldByName(QStringLiteral("pes_cpf")).setAsString(cpf);
        const bool saved = window->savePerson();
        QCOMPARE(saved, !otherCommits);
        QCOMPARE(count(QStringLiteral("pes_cpf = $1"), cpf), QStringLiteral("1"));
        QCOMPARE(count(QStringLiteral("pes_nome = $1"), name), otherCommits ? QStringLiteral("0") : QStringLiteral("1"));
        if (otherCommits) {
            QCOMPARE(table().state(), MemTable::State::Insert);
            QCOMPARE(shownTexts().size(), 1);
            QVERIFY2(shownTexts()[0].startsWith(QStringLiteral("A pessoa não foi incluída: este CPF já está cadastrado "
                                                               "para outra pessoa")),
                     qPrintable(shownTexts()[0]));
        } else {
            QCOMPARE(table().state(), MemTable::State::Browse);
            QVERIFY2(shownTexts().isEmpty(), qPrintable(shownTexts().join(u'\n')));
        }
    }

    // Excluir whose answer is lost: the person is gone, and the user is told it was removed —
    // also when the question after the loss is lost too and Excluir is pressed again.
    void lostRemovalIsSaidRemoved_data()
    {
        QTest::addColumn<bool>("askLost");
        QTest::newRow("answer lost") << false;
        QTest::newRow("answer and question lost") << true;
    }
    void lostRemovalIsSaidRemoved()
    {
        QFETCH(bool, askLost);
        const QString name = unique(QStringLiteral("Rui Removido"));
        const QString id = storePerson(name);
        const auto tidy = qScopeGuard([&] { sql(QStringLiteral("delete from pessoa where pes_nome = $1"), name); });
        window->PraButtonStyle11Click();
        QVERIFY(select(id));
        const int before = table().RecordCount();
        relay->drop("DELETE");
        if (askLost)
            relay->drop("GET");
        DialogTestHook::setNextAnswer(mrYes); // "Deseja excluir…?"
        window->persons()->removePerson();
        QCOMPARE(count(QStringLiteral("id = $1::int"), id), QStringLiteral("0"));
        if (askLost) {
            QCOMPARE(shownTexts().size(), 2);
            QVERIFY2(shownTexts()[1].startsWith(QStringLiteral("Não se sabe se a pessoa \"%1\" foi excluída").arg(name)),
                     qPrintable(shownTexts()[1]));
            QCOMPARE(table().RecordCount(), before);
            QVERIFY(memoEndsWith(QStringLiteral("não se sabe se Excluiu: ") + name));
            DialogTestHook::clear();
            DialogTestHook::setNextAnswer(mrYes);
            window->persons()->removePerson(); // the row is gone: this user's earlier removal
        }
        QCOMPARE(shownTexts().size(), 1); // the question before removing, nothing after it
        QCOMPARE(table().RecordCount(), before - 1);
        QVERIFY2(memoEndsWith(QStringLiteral("Excluiu: ") + name), qPrintable(window->Memo1->toPlainText()));
    }

    // Gravar Alteração whose answer is lost: the row read back tells the user what happened, and
    // a second Gravar after a question that went unanswered too neither fails nor conflicts.
    void lostSaveIsAskedAbout_data()
    {
        QTest::addColumn<int>("when");
        QTest::addColumn<bool>("askLost");
        QTest::addColumn<QString>("message"); // the start of the first message, none when saved
        QTest::newRow("stored, answer lost") << int(Relay::AfterServer) << false << QString();
        QTest::newRow("lost before the server") << int(Relay::BeforeServer) << false
                                                << QStringLiteral("A alteração não foi gravada: a resposta do servidor se perdeu");
        QTest::newRow("stored, and the question lost too") << int(Relay::AfterServer) << true
                                                           << QStringLiteral("Não se sabe se a alteração foi gravada");
        QTest::newRow("lost before the server, and the question too") << int(Relay::BeforeServer) << true
                                                                      << QStringLiteral("Não se sabe se a alteração foi gravada");
    }
    void lostSaveIsAskedAbout()
    {
        QFETCH(int, when);
        QFETCH(bool, askLost);
        QFETCH(QString, message);
        const QString name = unique(QStringLiteral("Sara Salva"));
        const QString id = storePerson(name);
        const auto tidy = qScopeGuard([&] { sql(QStringLiteral("delete from pessoa where id = $1::int"), id); });
        window->PraButtonStyle11Click();
        QVERIFY(select(id));
        table().Edit();
        table().FieldByName(QStringLiteral("pes_nome")).setAsString(name + QStringLiteral(" Lima"));
        relay->drop("PATCH", Relay(when));
        if (askLost)
            relay->drop("GET");

        const bool saved = window->savePerson();
        QCOMPARE(saved, message.isEmpty());
        QCOMPARE(shownTexts().size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QVERIFY2(shownTexts()[0].startsWith(message), qPrintable(shownTexts()[0]));
        if (!saved) {
            QCOMPARE(table().state(), MemTable::State::Edit);
            DialogTestHook::clear();
            QVERIFY(window->savePerson());
            QVERIFY2(shownTexts().isEmpty(), qPrintable(shownTexts().join(u'\n')));
        }
        QCOMPARE(sql(QStringLiteral("select pes_nome from pessoa where id = $1::int"), id), name + QStringLiteral(" Lima"));
        QCOMPARE(table().state(), MemTable::State::Browse);
        QCOMPARE(table().FieldByName(QStringLiteral("pes_nome")).OldValue().toString(), name + QStringLiteral(" Lima"));
    }

    // Rows that an earlier client stored with "" for nothing: the filters find them by their "",
    // so they save and remove like any other; the empty CPF is written as none.
    void emptyTextRowsSaveAndRemove()
    {
        const QString marker = unique(QStringLiteral("Antigo"));
        const auto restore = allowOldRows(marker);
        const QString cpfEmpty = sql(QStringLiteral("insert into pessoa (pes_nome, pes_cpf, id_tenant) values ($1, '', 1) "
                                                    "returning id::text"),
                                     marker + QStringLiteral(" CPF vazio"));
        const QString nameEmpty = sql(QStringLiteral("insert into pessoa (pes_nome, id_tenant) values ('', 1) returning id::text"));
        window->PraButtonStyle11Click();
        const auto stored = [&](const QString &id) {
            return sql(QStringLiteral("select pes_nome || '|' || coalesce(pes_cpf, '(null)') from pessoa where id = $1::int"), id);
        };

        QVERIFY(select(cpfEmpty));
        table().Edit();
        table().FieldByName(QStringLiteral("pes_nome")).setAsString(marker + QStringLiteral(" novo nome"));
        QVERIFY(window->savePerson());
        QCOMPARE(stored(cpfEmpty), marker + QStringLiteral(" novo nome|(null)"));

        QVERIFY(select(nameEmpty));
        table().Edit();
        table().FieldByName(QStringLiteral("pes_nome")).setAsString(marker + QStringLiteral(" nome preenchido"));
        QVERIFY(window->savePerson());
        QCOMPARE(stored(nameEmpty), marker + QStringLiteral(" nome preenchido|(null)"));
        QVERIFY2(shownTexts().isEmpty(), qPrintable(shownTexts().join(u'\n')));

        // (One "" CPF per organisation: the CPF is unique within it.)
        const QString toRemove = sql(QStringLiteral("insert into pessoa (pes_nome, pes_cpf, id_tenant) values ($1, '', 1) "
                                                    "returning id::text"),
                                     marker + QStringLiteral(" remover"));
        window->PraButtonStyle11Click();
        QVERIFY(select(toRemove));
        DialogTestHook::setNextAnswer(mrYes);
        window->persons()->removePerson();
        QCOMPARE(count(QStringLiteral("id = $1::int"), toRemove), QStringLiteral("0"));
        QCOMPARE(shownTexts().size(), 1); // the question before removing
        QVERIFY(memoEndsWith(QStringLiteral("Excluiu: ") + marker + QStringLiteral(" remover")));
    }

    // Every conditional filter names the value as stored, whatever characters it holds: the save
    // (filtered by the name as loaded) and the removal (by every value as loaded) find the row.
    void filtersFindTheValueAsStored_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QStringLiteral("");
        QTest::newRow("blanks around and between") << QStringLiteral("  Ana   Maria  ");
        QTest::newRow("double and single quotes") << QStringLiteral("Ana \"Bia\" d'Ávila");
        QTest::newRow("commas") << QStringLiteral("Silva, Ana, Bia");
        QTest::newRow("parentheses") << QStringLiteral("Ana (filha) )(");
        QTest::newRow("looks like a list") << QStringLiteral("in.(a,\"b\")");
        QTest::newRow("accents") << QStringLiteral("Conceição Ñúñez Åström");
        QTest::newRow("plus sign") << QStringLiteral("Ana+Bia + 1");
        QTest::newRow("percent") << QStringLiteral("100% Ana");
        QTest::newRow("percent-encoded text") << QStringLiteral("Ana%20Bia%2B");
        QTest::newRow("ampersand, hash, equals") << QStringLiteral("A&B=C #1?x");
        QTest::newRow("the word null") << QStringLiteral("null");
        QTest::newRow("backslash, asterisk, dots") << QStringLiteral("Ana\\*. ..");
        QTest::newRow("emoji and a combining accent") << QStringLiteral("Ana 😀👩🏽‍💻 Jose\u0301");
        QTest::newRow("a line break and a tab inside") << QStringLiteral("Ana\nBia\tCaio");
        // (Room left for the marker the test adds: the name holds 150 characters at most.)
        QTest::newRow("a long name of astral characters")
            << QString(60, u'x') + QString::fromUcs4(std::u32string(60, U'\U0001F600').data(), 60);
    }
    void filtersFindTheValueAsStored()
    {
        QFETCH(QString, name);
        const QString marker = unique(QStringLiteral("Filtro"));
        const auto restore = allowOldRows(marker);
        const QString id = sql(QStringLiteral("insert into pessoa (pes_nome, id_tenant) values ($1, 1) returning id::text"), name);
        QVERIFY(!id.isEmpty());
        const auto tidy = qScopeGuard([&] { sql(QStringLiteral("delete from pessoa where id = $1::int"), id); });
        MemTable person;
        OpenRestTable(person, QStringLiteral("pessoa"), QStringLiteral("id=eq.") + id,
                      QStringLiteral("id,pes_nome,pes_cpf,pes_data_cadastro"));
        QCOMPARE(person.RecordCount(), 1);
        QCOMPARE(person.FieldByName(QStringLiteral("pes_nome")).Value(), QVariant(name));

        const QString renamed = name + QStringLiteral(" ") + marker;
        person.Edit();
        person.FieldByName(QStringLiteral("pes_nome")).setAsString(renamed);
        QVERIFY(UpdateRestRecord(person, QStringLiteral("pessoa"), id.toLongLong()));
        person.Post();
        QCOMPARE(sql(QStringLiteral("select pes_nome from pessoa where id = $1::int"), id), renamed);

        LostAnswers lost;
        QCOMPARE(DeleteRestRecord(person, QStringLiteral("pessoa"), lost), Removal::Removed);
        QCOMPARE(count(QStringLiteral("id = $1::int"), id), QStringLiteral("0"));
        QVERIFY2(shownTexts().isEmpty(), qPrintable(shownTexts().join(u'\n')));
    }

    // An id past 32 bits is written as it is, never cut to another person's id; one past what a
    // floating-point number holds exactly is refused, with nothing sent.
    void idsPastThirtyTwoBits()
    {
        const QString name = unique(QStringLiteral("Ida Grande"));
        const QString id = storePerson(name);
        const auto tidy = qScopeGuard([&] { sql(QStringLiteral("delete from pessoa where id = $1::int"), id); });
        const auto load = [&](const QString &rowId) {
            table().LoadFromJson(QStringLiteral(R"([{"id":%1,"pes_nome":"%2","pes_cpf":null,"pes_data_cadastro":"2024-01-02"}])")
                                     .arg(rowId, name)
                                     .toUtf8());
            table().First();
            table().Edit();
            table().FieldByName(QStringLiteral("pes_nome")).setAsString(QStringLiteral("Outro Nome"));
        };

        // Cut to 32 bits this id would be the person's.
        const QString wide = QString::number(id.toLongLong() + (qint64(1) << 32));
        load(wide);
        QVERIFY(!window->savePerson());
        QCOMPARE(sql(QStringLiteral("select pes_nome from pessoa where id = $1::int"), id), name);
        QVERIFY2(relay->seen().last().startsWith(QByteArray("PATCH /rest/v1/pessoa?id=eq." + wide.toUtf8() + "&")),
                 relay->seen().last().constData());

        DialogTestHook::clear();
        const qsizetype sent = relay->seen().size();
        load(QStringLiteral("9007199254740994"));
        QVERIFY(!window->savePerson());
        QVERIFY2(shownTexts().value(0).contains(QStringLiteral("não é um número inteiro que o programa guarde exato")),
                 qPrintable(shownTexts().value(0)));
        table().Cancel();
        DialogTestHook::setNextAnswer(mrYes);
        window->persons()->removePerson();
        QCOMPARE(shownTexts().size(), 3);
        QVERIFY2(shownTexts()[2].contains(QStringLiteral("não é um número inteiro que o programa guarde exato")),
                 qPrintable(shownTexts()[2]));
        QCOMPARE(relay->seen().size(), sent); // nothing went to the server
        QCOMPARE(table().RecordCount(), 1);
    }
};

int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestWrites test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_writes.moc"
