// What the migrations of supabase/ leave in a database, whatever it held before and whoever
// writes to it afterwards. Each case builds its own databases in the cluster that the
// "devbackend" CTest fixture starts (its socket folder and port are in $DEVBACKEND_DIR/env), so
// it neither needs nor disturbs the database that the server uses.
#include "blanknamecases.h"
#include "text.h"

#include <libpq-fe.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// One connection to one database of the cluster, as the superuser.
class Database {
public:
    Database(const std::string &host, const std::string &port, const std::string &name)
    {
        const char *keys[] = {"host", "port", "dbname", "user", nullptr};
        const char *values[] = {host.c_str(), port.c_str(), name.c_str(), "postgres", nullptr};
        conn_.reset(PQconnectdbParams(keys, values, 0));
        // The migrations' warnings (checks left NOT VALID) are expected here, not output.
        PQsetNoticeProcessor(conn_.get(), [](void *, const char *) {}, nullptr);
    }
    bool connected() const { return PQstatus(conn_.get()) == CONNECTION_OK; }
    QByteArray connectionError() const { return PQerrorMessage(conn_.get()); }

    struct Result {
        QByteArray state;   // SQLSTATE of the failure; empty on success
        QByteArray message; // the failure's message
        QString value;      // first column of the first row of the last statement
    };

    Result run(const QByteArray &statements, const QByteArray &parameter = {}) const
    {
        const char *values[] = {parameter.constData()};
        PGresult *r = parameter.isNull() ? PQexec(conn_.get(), statements.constData())
                                         : PQexecParams(conn_.get(), statements.constData(), 1, nullptr, values, nullptr,
                                                        nullptr, 0);
        Result result;
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            if (PQntuples(r) > 0 && PQnfields(r) > 0)
                result.value = QString::fromUtf8(PQgetvalue(r, 0, 0));
        } else {
            const char *code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            result.state = code ? QByteArray(code) : QByteArray("?");
            result.message = PQresultErrorMessage(r);
        }
        PQclear(r);
        return result;
    }

    // The SQLSTATE of the statements run in a transaction that is then rolled back.
    QByteArray stateRolledBack(const QByteArray &statements) const
    {
        run("begin");
        const QByteArray state = run(statements).state;
        run("rollback");
        return state;
    }

    // One file in one transaction, as the Supabase CLI and scripts/dev-backend apply them.
    Result apply(const QString &path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {"?", "cannot read " + path.toUtf8(), {}};
        const Result r = run("begin;\n" + file.readAll() + "\n;commit;");
        if (!r.state.isEmpty())
            run("rollback");
        return r;
    }

private:
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn_{nullptr, &PQfinish};
};

// The seed's first person of the first organisation, as SQL.
constexpr char kFirstPerson[] = "(select min(id) from public.pessoa where id_tenant = 1)";

// An administrator's script with the service key adds an organisation and a person in it.
constexpr char kServiceRoleInserts[] = "set local role service_role;"
                                       "insert into public.tenant (ten_nome) values ('Uma Ltda');"
                                       "insert into public.pessoa (pes_nome, pes_cpf, id_tenant)"
                                       " values ('Ana', '529.982.247-25', (select max(id) from public.tenant))";

} // namespace

class TstDevbackendSchema : public QObject {
    Q_OBJECT

    std::string host_, port_;
    std::unique_ptr<Database> admin_;
    std::unique_ptr<Database> fresh_; // every migration, the seed and the demo accounts
    QDir supabase_;
    QStringList created_;

    // A new, empty database of this name (dropped first when a run before left it behind).
    std::unique_ptr<Database> newDatabase(const QByteArray &name)
    {
        admin_->run("drop database if exists " + name + " with (force)");
        const Database::Result r = admin_->run("create database " + name);
        if (!r.state.isEmpty())
            qFatal("create database %s: %s", name.constData(), r.message.constData());
        created_ << QString::fromUtf8(name);
        return std::make_unique<Database>(host_, port_, name.toStdString());
    }

    // The migrations in the order they are applied, the stand-in for the hosted auth schema first.
    QStringList migrations() const
    {
        QStringList files{supabase_.filePath(u"local-only/00000000000000_auth_stand_in.sql"_qs)};
        const QDir dir(supabase_.filePath(u"migrations"_qs));
        for (const QString &name : dir.entryList({u"*.sql"_qs}, QDir::Files, QDir::Name))
            files << dir.filePath(name);
        return files;
    }

    // The constraints, triggers and rights that the migrations leave: what two ways of reaching
    // the same migrations must have in common.
    static QString schemaFingerprint(const Database &db)
    {
        return db
            .run("select concat_ws(' | ',"
                 " (select string_agg(format('%s %s %s %s', conrelid::regclass, conname, convalidated, pg_get_constraintdef(oid)), '; '"
                 "                    order by conrelid::regclass::text, conname)"
                 "  from pg_constraint where connamespace = 'public'::regnamespace),"
                 " (select string_agg(format('%s %s', tgrelid::regclass, tgname), '; ' order by tgrelid::regclass::text, tgname)"
                 "  from pg_trigger where not tgisinternal),"
                 " (select string_agg(format('%s %s %s', p.oid::regprocedure, p.proacl, md5(p.prosrc)), '; ' order by p.oid::regprocedure::text)"
                 "  from pg_proc p where p.pronamespace = 'private'::regnamespace),"
                 " (select nspacl::text from pg_namespace where nspname = 'private'),"
                 " (select string_agg(format('%s %s', oid::regclass, relacl), '; ' order by oid::regclass::text)"
                 "  from pg_class where relnamespace = 'public'::regnamespace and relkind = 'r'))")
            .value;
    }

private slots:
    void initTestCase()
    {
        const QByteArray dir = qgetenv("DEVBACKEND_DIR");
        QVERIFY2(!dir.isEmpty(), "DEVBACKEND_DIR is not set: run through CTest, whose fixture starts the back end");
        QFile env(QString::fromLocal8Bit(dir) + u"/env"_qs);
        QVERIFY2(env.open(QIODevice::ReadOnly), "the back end is not running (no env file)");
        while (!env.atEnd()) {
            const QByteArray line = env.readLine().trimmed();
            const QByteArray key = line.left(line.indexOf('='));
            const std::string value = line.mid(line.indexOf('=') + 1).toStdString();
            if (key == "DEVBACKEND_PGHOST")
                host_ = value;
            else if (key == "DEVBACKEND_PGPORT")
                port_ = value;
        }
        const QByteArray source = qgetenv("TARVIN_SOURCE_DIR");
        QVERIFY2(!source.isEmpty(), "TARVIN_SOURCE_DIR is not set");
        supabase_ = QDir(QString::fromLocal8Bit(source) + u"/supabase"_qs);
        admin_ = std::make_unique<Database>(host_, port_, "postgres");
        QVERIFY2(admin_->connected(), admin_->connectionError().constData());

        fresh_ = newDatabase("tarvin_schema_fresh");
        QStringList files = migrations();
        files << supabase_.filePath(u"seed.sql"_qs) << supabase_.filePath(u"local-only/demo_accounts.sql"_qs);
        for (const QString &path : files) {
            const Database::Result r = fresh_->apply(path);
            QVERIFY2(r.state.isEmpty(), qPrintable(path + u": "_qs + QString::fromUtf8(r.message)));
        }
    }

    // The database's rule against the table of cases that the client's rule meets too.
    void blankNames_data() { addBlankNameCases(); }
    void blankNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, blank);
        const QByteArray utf8 = name.isNull() ? QByteArray("") : name.toUtf8();
        QCOMPARE(fresh_->run("select private.nome_em_branco($1)", utf8).value, blank ? u"t"_qs : u"f"_qs);
        QCOMPARE(text::isBlankName(name), blank);
        // The constraint is that rule, for the API's users as for everybody.
        QCOMPARE(fresh_->stateRolledBack("update public.pessoa set pes_nome = " + fresh_->run("select quote_literal($1)", utf8).value.toUtf8()
                                         + " where id = " + kFirstPerson),
                 blank ? QByteArray("23514") : QByteArray());
    }

    // Client and database call the same characters blank, for every code point.
    void blankCodePointsAgree()
    {
        const QString fromDatabase = fresh_->run(
            "select string_agg(c::text, ',' order by c) from generate_series(1, 1114111) as s(c)"
            " where (c < 55296 or c > 57343) and private.nome_em_branco(chr(c))").value;
        QStringList fromClient;
        for (char32_t c = 1; c <= 0x10FFFF; ++c)
            if ((c < 0xD800 || c > 0xDFFF) && text::isBlankName(QString::fromUcs4(&c, 1)))
                fromClient << QString::number(c);
        QStringList sortedClient = fromClient;
        std::sort(sortedClient.begin(), sortedClient.end(), [](const QString &a, const QString &b) { return a.toUInt() < b.toUInt(); });
        sortedClient.removeDuplicates();
        QCOMPARE(fromDatabase, sortedClient.join(u','));
        QVERIFY(fromDatabase.split(u',').contains(u"12288"_qs)); // U+3000: not an empty agreement
    }

    // Every role that writes the tables passes their checks: the check functions are theirs to
    // run. A refused value is refused as a value (23514), never for want of a right (42501).
    void writersPassTheChecks_data()
    {
        QTest::addColumn<QByteArray>("statements");
        QTest::addColumn<QByteArray>("sqlstate");

        const QByteArray first = kFirstPerson;
        const QByteArray insert = "insert into public.pessoa (pes_nome, pes_cpf, id_tenant) values ";
        for (const QByteArray role : {"service_role", "postgres"}) {
            const QByteArray as = "set local role " + role + "; ";
            QTest::addRow("%s inserts a person", role.constData()) << (as + insert + "('Nova Pessoa', '529.982.247-25', 1)") << QByteArray();
            QTest::addRow("%s changes a name", role.constData())
                << (as + "update public.pessoa set pes_nome = 'Outro Nome' where id = " + first) << QByteArray();
            QTest::addRow("%s changes only a date", role.constData())
                << (as + "update public.pessoa set pes_data_cadastro = '2024-05-06' where id = " + first) << QByteArray();
            // The organisation's default is the signed-in user's: without one, the NOT NULL rule answers.
            QTest::addRow("%s inserts a person naming no organisation", role.constData())
                << (as + "insert into public.pessoa (pes_nome) values ('Nova Pessoa')") << QByteArray("23502");
            QTest::addRow("%s inserts a wrong CPF", role.constData()) << (as + insert + "('Nova Pessoa', '222', 1)") << QByteArray("23514");
            QTest::addRow("%s inserts a name of U+3000", role.constData()) << (as + insert + "(E'\\u3000', null, 1)") << QByteArray("23514");
            QTest::addRow("%s renames an organisation", role.constData())
                << (as + "update public.tenant set ten_nome = 'Outra Ltda' where id = 1") << QByteArray();
            QTest::addRow("%s names a city with a no-break space", role.constData())
                << (as + "update public.cidade set cid_nome = E'\\u00a0' where id = (select min(id) from public.cidade)")
                << QByteArray("23514");
        }
        // The API's signed-in user, as the REST side runs a PATCH.
        const QByteArray user = "select set_config('request.jwt.claims', json_build_object('sub', (select id from auth.users"
                                " where email = 'ativo@tarvin.test'), 'role', 'authenticated')::text, true);"
                                " set local role authenticated; ";
        QTest::newRow("authenticated changes a name") << (user + "update public.pessoa set pes_nome = 'Outro Nome' where id = " + first)
                                                     << QByteArray();
        QTest::newRow("authenticated sets a tab as the name")
            << (user + "update public.pessoa set pes_nome = E'\\t' where id = " + first) << QByteArray("23514");
    }
    void writersPassTheChecks()
    {
        QFETCH(QByteArray, statements);
        QFETCH(QByteArray, sqlstate);
        QCOMPARE(fresh_->stateRolledBack(statements), sqlstate);
    }

    // The insert key: written by the insert, changed by nobody, used once even after its person
    // was removed, and no way for the API's users to see another organisation's keys.
    void insertKeys_data()
    {
        QTest::addColumn<QByteArray>("statements");
        QTest::addColumn<QByteArray>("sqlstate");
        const QByteArray key = "'6f1c2a9e-8f0b-4c1d-9e2a-0b1c2d3e4f50'";
        const QByteArray user = "select set_config('request.jwt.claims', json_build_object('sub', (select id from auth.users"
                                " where email = 'ativo@tarvin.test'), 'role', 'authenticated')::text, true);"
                                " set local role authenticated; ";
        const QByteArray insert = "insert into public.pessoa (pes_nome, pes_chave_inclusao) values ('Nova Pessoa', " + key + ");";
        const QByteArray stored = "insert into public.pessoa (pes_nome, id_tenant, pes_chave_inclusao) values ('Eva', 1, " + key + ");";
        const QByteArray storedElsewhere =
            "insert into public.pessoa (pes_nome, id_tenant, pes_chave_inclusao) values ('Eva', 2, " + key + ");";
        const QByteArray removed = stored + "delete from public.pessoa where pes_chave_inclusao = " + key + ";";
        // Fails (P0001) when the statement before it left rows.
        const auto none = [](const QByteArray &query) -> QByteArray {
            return "do $$ begin if exists (" + query + ") then raise exception 'seen'; end if; end $$;";
        };
        QTest::newRow("authenticated inserts with a key") << (user + insert) << QByteArray();
        QTest::newRow("authenticated changes a key")
            << (stored + user + "update public.pessoa set pes_chave_inclusao = gen_random_uuid() where pes_chave_inclusao = " + key)
            << QByteArray("42501");
        QTest::newRow("anon inserts with a key")
            << ("set local role anon; " + insert) << QByteArray("42501");
        for (const QByteArray role : {"service_role", "postgres"})
            QTest::addRow("%s changes a key", role.constData())
                << (stored + "set local role " + role + "; update public.pessoa set pes_chave_inclusao = null where pes_chave_inclusao = " + key)
                << QByteArray("42501");
        QTest::newRow("postgres names the key unchanged")
            << (stored + "update public.pessoa set pes_chave_inclusao = " + key + ", pes_nome = 'Eva Lima' where pes_chave_inclusao = " + key)
            << QByteArray();
        QTest::newRow("a repeat after the row was removed") << (removed + user + insert) << QByteArray("23505");
        QTest::newRow("a repeat, the row still there") << (user + insert + insert) << QByteArray("23505");
        QTest::newRow("another organisation's key") << (storedElsewhere + user + insert) << QByteArray("23505");
        QTest::newRow("another organisation's key is not seen")
            << (storedElsewhere + user + none("select from public.pessoa where pes_chave_inclusao = " + key)) << QByteArray();
        QTest::newRow("the used keys are not seen")
            << (user + "select * from private.pessoa_chave_usada") << QByteArray("42501");
        QTest::newRow("rows without a key, any number")
            << QByteArray("insert into public.pessoa (pes_nome, id_tenant) values ('Eva', 1), ('Eva', 1)") << QByteArray();
    }
    void insertKeys()
    {
        QFETCH(QByteArray, statements);
        QFETCH(QByteArray, sqlstate);
        QCOMPARE(fresh_->stateRolledBack(statements), sqlstate);
    }

    // Emptying the organisations must not leave users linked to the ids the next organisation
    // takes: refused while anybody is linked, by the owner and by service_role alike.
    void truncatingOrganisations_data()
    {
        QTest::addColumn<QByteArray>("statements");
        QTest::addColumn<QByteArray>("sqlstate");
        QTest::newRow("owner, restarting the ids") << QByteArray("truncate public.tenant restart identity cascade") << QByteArray("23503");
        QTest::newRow("service_role") << QByteArray("set local role service_role; truncate public.tenant cascade") << QByteArray("23503");
        QTest::newRow("with the users in the same statement")
            << QByteArray("truncate public.tenant, public.usuario restart identity cascade") << QByteArray("23503");
        QTest::newRow("users unlinked first")
            << QByteArray("update public.usuario set id_tenant = 0 where id_tenant <> 0;"
                          "truncate public.tenant restart identity cascade;"
                          "insert into public.tenant (ten_nome) values ('Nova Ltda')")
            << QByteArray();
    }
    void truncatingOrganisations()
    {
        QFETCH(QByteArray, statements);
        QFETCH(QByteArray, sqlstate);
        QCOMPARE(fresh_->stateRolledBack(statements), sqlstate);
    }

    // A database holding what the earlier client let users store takes every migration; the
    // checks stay NOT VALID until an administrator fixes the rows that private.valores_invalidos()
    // lists, and new or changed rows meet the rules meanwhile.
    void olderValuesTakeEveryMigration()
    {
        const auto db = newDatabase("tarvin_schema_older");
        const QStringList files = migrations();
        const auto applyWhile = [&](auto &&keep) {
            for (const QString &path : files) {
                if (!keep(QFileInfo(path).fileName()))
                    continue;
                const Database::Result r = db->apply(path);
                QVERIFY2(r.state.isEmpty(), qPrintable(path + u": "_qs + QString::fromUtf8(r.message)));
            }
        };
        const auto upTo100 = [](const QString &name) { return name <= u"20250101000100"_qs; };
        applyWhile(upTo100);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(db->run("insert into public.tenant (ten_nome) values ('Antiga Ltda');"
                         "insert into public.pessoa (id, pes_nome, pes_cpf, id_tenant) values"
                         " (1, 'Ana', '222', 1), (2, 'Bia', 'abc', 1), (3, 'Caio', '52998224725', 1),"
                         " (4, E'\\t', '111.444.777-35', 1), (5, '  ', null, 1), (6, E'\\u00a0\\u200b', null, 1),"
                         " (7, 'Duda', '390.533.447-05', 1), (9, 'Duda Lima', '39053344705', 1)").state,
                 QByteArray());
        applyWhile([&](const QString &name) { return !upTo100(name); });
        if (QTest::currentTestFailed())
            return;

        // The rows stored before it have no insert key; a key is stored once.
        QCOMPARE(db->run("select count(*) from public.pessoa where pes_chave_inclusao is not null").value, u"0"_qs);
        QCOMPARE(db->stateRolledBack("insert into public.pessoa (id, pes_nome, id_tenant, pes_chave_inclusao) values"
                                     " (10, 'Eva', 1, '6f1c2a9e-8f0b-4c1d-9e2a-0b1c2d3e4f50'),"
                                     " (11, 'Eva', 1, '6f1c2a9e-8f0b-4c1d-9e2a-0b1c2d3e4f50')"),
                 QByteArray("23505"));
        QCOMPARE(db->run("select string_agg(format('%s %s', restricao, id), ', ' order by restricao, id) from private.valores_invalidos()").value,
                 u"pessoa_pes_cpf_check 1, pessoa_pes_cpf_check 2, pessoa_pes_cpf_check 3, pessoa_pes_cpf_check 9, "
                 "pessoa_pes_nome_check 4, pessoa_pes_nome_check 5, pessoa_pes_nome_check 6"_qs);
        QCOMPARE(db->run("select string_agg(conname, ', ' order by conname) from pg_constraint"
                         " where connamespace = 'public'::regnamespace and not convalidated").value,
                 u"pessoa_pes_cpf_check, pessoa_pes_nome_check"_qs);
        // Rows that keep the rules change as usual; a row holding an older value is refused whatever
        // the change, since the whole new row is checked (the client names that value).
        QCOMPARE(db->stateRolledBack("set local role service_role; update public.pessoa set pes_nome = 'Duda Lima' where id = 7"), QByteArray());
        QCOMPARE(db->stateRolledBack("update public.pessoa set pes_data_cadastro = '2024-05-06' where id = 1"), QByteArray("23514"));
        QCOMPARE(db->stateRolledBack("update public.pessoa set pes_cpf = '529.982.247-25' where id = 1"), QByteArray());
        QCOMPARE(db->stateRolledBack("insert into public.pessoa (id, pes_nome, pes_cpf, id_tenant) values (8, 'Eva', '52998224725', 1)"),
                 QByteArray("23514"));

        // The fixes that docs/schema.md describes: the masks first (9 is 7 again, left for a person
        // to look at), then by hand, then validating.
        QCOMPARE(db->run("update public.pessoa p set pes_cpf = m.cpf"
                         " from (select id, regexp_replace(pes_cpf, '^(\\d{3})(\\d{3})(\\d{3})(\\d{2})$', '\\1.\\2.\\3-\\4') as cpf"
                         "       from public.pessoa where pes_cpf ~ '^\\d{11}$') m"
                         " where p.id = m.id and private.cpf_valido(m.cpf)"
                         " and not exists (select from public.pessoa o where o.id_tenant = p.id_tenant and o.pes_cpf = m.cpf);"
                         "select string_agg(id::text, ',' order by id) from private.valores_invalidos()"
                         " where restricao = 'pessoa_pes_cpf_check'").value,
                 u"1,2,9"_qs);
        QCOMPARE(db->run("update public.pessoa set pes_cpf = null where id in (1, 2, 9);"
                         "update public.pessoa set pes_nome = 'Sem Nome ' || id where private.nome_em_branco(pes_nome);"
                         "alter table public.pessoa validate constraint pessoa_pes_cpf_check;"
                         "alter table public.pessoa validate constraint pessoa_pes_nome_check;"
                         "select count(*) from private.valores_invalidos()").value,
                 u"0"_qs);
        QCOMPARE(db->run("select pes_cpf from public.pessoa where id = 3").value, u"529.982.247-25"_qs);
    }

    // Names stored under the hand-written list that Unicode's data calls blank: the migration
    // that brings the wider rule applies, keeps those checks NOT VALID and lists the rows; new
    // rows meet the wider rule at once.
    void namesBlankByUnicodeStayUntilFixed()
    {
        const auto db = newDatabase("tarvin_schema_blank_names");
        const auto before700 = [](const QString &path) { return QFileInfo(path).fileName() < u"20250101000700"_qs; };
        const QStringList files = migrations();
        for (const bool early : {true, false}) {
            for (const QString &path : files) {
                if (before700(path) != early)
                    continue;
                const Database::Result r = db->apply(path);
                QVERIFY2(r.state.isEmpty(), qPrintable(path + u": "_qs + QString::fromUtf8(r.message)));
            }
            if (early)
                QCOMPARE(db->run("insert into public.tenant (ten_nome) values ('Antiga Ltda'), (E'\\U000E0080');"
                                 "insert into public.pessoa (id, pes_nome, id_tenant) values"
                                 " (1, 'Ana', 1), (2, E'\\U0001BCA0', 1), (3, E'\\uFFF0 \\U0001D173', 1)").state,
                         QByteArray());
        }
        QCOMPARE(db->run("select string_agg(format('%s %s', restricao, id), ', ' order by restricao, id) from private.valores_invalidos()").value,
                 u"pessoa_pes_nome_check 2, pessoa_pes_nome_check 3, tenant_ten_nome_not_blank 2"_qs);
        QCOMPARE(db->run("select string_agg(conname, ', ' order by conname) from pg_constraint"
                         " where connamespace = 'public'::regnamespace and not convalidated").value,
                 u"pessoa_pes_nome_check, tenant_ten_nome_not_blank"_qs);
        QCOMPARE(db->stateRolledBack("insert into public.pessoa (id, pes_nome, id_tenant) values (4, E'\\U000E01F0', 1)"), QByteArray("23514"));
        QCOMPARE(db->stateRolledBack("update public.pessoa set pes_nome = 'Bia' where id = 2;"
                                     "update public.pessoa set pes_nome = 'Caio' where id = 3;"
                                     "update public.tenant set ten_nome = 'Nova Ltda' where id = 2;"
                                     "alter table public.pessoa validate constraint pessoa_pes_nome_check;"
                                     "alter table public.tenant validate constraint tenant_ten_nome_not_blank"),
                 QByteArray());
    }

    // A database that applied the person checks and the hardening as first released (checks
    // validated at once, the CPF function for signed-in users only) reaches the state of a
    // fresh one: the same rules, rights and triggers.
    void firstReleaseReachesTheSameSchema()
    {
        const auto db = newDatabase("tarvin_schema_first_release");
        const QDir firstRelease(QFINDTESTDATA("data/first-release"));
        QVERIFY(firstRelease.exists());
        bool before400 = true;
        for (const QString &path : migrations()) {
            const QString name = QFileInfo(path).fileName();
            if (before400 && name >= u"20250101000400"_qs) {
                before400 = false;
                // The fault being mended: an administrator's script could not write a person.
                QCOMPARE(db->stateRolledBack(kServiceRoleInserts), QByteArray("42501"));
            }
            const QString used = firstRelease.exists(name) ? firstRelease.filePath(name) : path;
            const Database::Result r = db->apply(used);
            QVERIFY2(r.state.isEmpty(), qPrintable(used + u": "_qs + QString::fromUtf8(r.message)));
        }
        QVERIFY(!before400);
        QCOMPARE(schemaFingerprint(*db), schemaFingerprint(*fresh_));
        QCOMPARE(db->stateRolledBack(kServiceRoleInserts), QByteArray());
    }

    void cleanupTestCase()
    {
        fresh_.reset();
        for (const QString &name : std::as_const(created_))
            admin_->run("drop database if exists " + name.toUtf8() + " with (force)");
    }
};

QTEST_GUILESS_MAIN(TstDevbackendSchema)
#include "tst_devbackend_schema.moc"
