/*
 * Checks the session object's starting state, that each new JSON reading clears the views taken
 * from the previous one, and the Stopwatch's two elapsed-time measures under injected clocks. The
 * stopwatch tests swap the steady and wall clocks through static setters and hand back an empty
 * function at the end, so the lambdas over locals are not kept after the test.
 */
#include "memtable.h"
#include "unDmRodidad.h"

#include <QTest>

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void startsEmpty()
    {
        TDmRodidad dm;
        // All eight text fields are checked through pointers in one loop, so none is copied.
        for (const QString *text : {&dm.erro, &dm.access_token, &dm.refresh_token, &dm.expires_in, &dm.user_id,
                                    &dm.user_email, &dm.tenant_id, &dm.tenant_nome})
            QVERIFY(text->isEmpty());
        QVERIFY(dm.JSONObject.isEmpty() && dm.JsonRet.isEmpty() && dm.JSONArray.isEmpty() && dm.JSONValue.isEmpty());
        QVERIFY(!dm.LResponse);
        QVERIFY(!dm.StopWatch.IsRunning());
        QCOMPARE(dm.StopWatch.ElapsedMilliseconds(), 0);
        // Unlike LResponse, which starts null, FDMemTable1 exists from construction.
        QVERIFY(dm.FDMemTable1);
    }

    void newReadingReplacesTheViews()
    {
        TDmRodidad dm;
        // Four views are taken from one document: the array itself, its first object, and two
        // members of that object.
        JsonValue root = dm.ReadJson(QStringLiteral(R"([{"usr_ativo":true,"error":{"message":"m"}}])"));
        dm.JSONArray = root;
        dm.JSONObject = root.at(0);
        dm.JsonRet = dm.JSONObject.member("error");
        dm.JSONValue = dm.JSONObject.member("usr_ativo");
        // The boolean member reads back as the text "true".
        QCOMPARE(dm.JSONValue.text(), QStringLiteral("true"));

        // A text that is no JSON leaves every view empty: none refers to the released document.
        root = dm.ReadJson(QStringLiteral("<html>"));
        QVERIFY(root.isEmpty());
        QVERIFY(dm.JSONObject.isEmpty() && dm.JsonRet.isEmpty() && dm.JSONArray.isEmpty() && dm.JSONValue.isEmpty());

        root = dm.ReadJson(QStringLiteral(R"({"access_token":"t"})"));
        QCOMPARE(root.member("access_token").text(), QStringLiteral("t"));
    }

    void stopwatchFollowsItsClock()
    {
        qint64 now = 1000;
        // The clock reads a local, so time moves only when the test adds to now; 3,599,500 ms is
        // half a second short of an hour.
        Stopwatch::setClock([&] { return now; });
        Stopwatch w = Stopwatch::StartNew();
        now += 3'599'500;
        QCOMPARE(w.ElapsedMilliseconds(), 3'599'500);
        w.Stop();
        // After Stop the value is frozen: these 10 ms do not show.
        now += 10;
        QCOMPARE(w.ElapsedMilliseconds(), 3'599'500);
        Stopwatch::setClock({});
    }

    void stopwatchCountsTheMachinesSleep()
    {
        qint64 steady = 1000;
        qint64 wall = 1'700'000'000'000;
        Stopwatch::setClock([&] { return steady; });
        Stopwatch::setWallClock([&] { return wall; });
        Stopwatch w = Stopwatch::StartNew();
        steady += 1000;
        wall += 1000;
        // Both clocks moved 1000 ms, so the two measures agree.
        QCOMPARE(w.ElapsedAcrossSleep(), 1000);
        wall += 3'600'000; // an hour asleep: the steady clock stood still
        QCOMPARE(w.ElapsedMilliseconds(), 1000);
        // The wall clock gained 3,600,000 ms while the steady one stood still: 1000 + 3,600,000 =
        // 3,601,000.
        QCOMPARE(w.ElapsedAcrossSleep(), 3'601'000);
        wall -= 7'200'000; // the wall clock set back: the steady clock counts
        steady += 500;
        // The wall measure is now far below the steady one, and the steady 1000 + 500 = 1500 is
        // what comes back.
        QCOMPARE(w.ElapsedAcrossSleep(), 1500);
        Stopwatch::setClock({});
        Stopwatch::setWallClock({});
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
