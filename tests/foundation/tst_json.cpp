#include "json.h"

#include <QLocale>
#include <QTest>

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }

    void valueText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("text");

        const QByteArray doc = R"({"s":"Jos\u00e9 \u0022Z\u0022","i":42,"neg":-7,"big":18446744073709551615,
            "whole":3.0,"frac":2.5,"t":true,"f":false,"n":null,"o":{"a":1},"arr":[1,2],
            "user":{"id":"abc","inner":{"deep":"x"}},"user.id":"flat","e":""})";
        QTest::newRow("string unescaped") << doc << "s" << true << QStringLiteral("José \"Z\"");
        QTest::newRow("whole number") << doc << "i" << true << "42";
        QTest::newRow("negative number") << doc << "neg" << true << "-7";
        QTest::newRow("unsigned 64-bit") << doc << "big" << true << "18446744073709551615";
        QTest::newRow("whole written as fraction") << doc << "whole" << true << "3";
        QTest::newRow("fraction uses locale separator") << doc << "frac" << true << "2,5";
        QTest::newRow("true") << doc << "t" << true << "true";
        QTest::newRow("false") << doc << "f" << true << "false";
        QTest::newRow("null") << doc << "n" << true << "null";
        QTest::newRow("object gives empty text") << doc << "o" << true << "";
        QTest::newRow("array gives empty text") << doc << "arr" << true << "";
        QTest::newRow("empty string") << doc << "e" << true << "";
        QTest::newRow("dotted path") << doc << "user.id" << true << "abc";
        QTest::newRow("deeper path") << doc << "user.inner.deep" << true << "x";
        QTest::newRow("missing member") << doc << "nope" << false << "";
        QTest::newRow("path through a non-object") << doc << "s.x" << false << "";
        QTest::newRow("path is case-sensitive") << doc << "User.id" << false << "";

        // Numbers in plain decimal; those that no 64-bit integer or double holds keep their digits
        // (and do not make the document invalid).
        const QByteArray edges = R"({"e20":1E+20,"small":-2.5e-7,"max":1.7976931348623157e308,"tiny":1e-400,
            "wide":123456789012345678901234567890,"below":-9223372036854775809,"beyond":1.5e400,
            "text":"123456789012345678901234567890","list":[18446744073709551616,{"k":-1e999}]})";
        QTest::newRow("exponent written out") << edges << "e20" << true << "100000000000000000000";
        QTest::newRow("small fraction written out") << edges << "small" << true << "-0,00000025";
        QTest::newRow("largest double") << edges << "max" << true << QString(QStringLiteral("179769313486232") + QString(294, u'0'));
        QTest::newRow("below the smallest double is 0") << edges << "tiny" << true << "0";
        QTest::newRow("beyond 64 bits") << edges << "wide" << true << "123456789012345678901234567890";
        QTest::newRow("below 64 bits") << edges << "below" << true << "-9223372036854775809";
        QTest::newRow("beyond a double") << edges << "beyond" << true << QString(QStringLiteral("15") + QString(399, u'0'));
        QTest::newRow("a string of digits stays a string") << edges << "text" << true << "123456789012345678901234567890";
        QTest::newRow("nested beyond a double") << edges << "list" << true << "";
    }
    void valueText()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, path);
        QFETCH(bool, found);
        QFETCH(QString, text);
        JsonDocument doc;
        QVERIFY(doc.parse(QByteArrayView(json)));
        const JsonValue v = doc.root().find(path);
        QCOMPARE(!v.isEmpty(), found);
        QCOMPARE(v.text(), text);
    }

    void invalidTextGivesNoValue_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html>Bad gateway</html>");
        QTest::newRow("cut off") << QByteArray("[{\"id\":1,\"cid_nome\":\"Ab");
        QTest::newRow("invalid utf-8") << QByteArray("\"\xff\xfe\"");
        QTest::newRow("trailing garbage") << QByteArray("{} x");
        QTest::newRow("number with a bare point") << QByteArray("[1.e5]");
        QTest::newRow("number with a leading zero") << QByteArray("[012345678901234567890123]");
        QTest::newRow("wide number, then garbage") << QByteArray("[123456789012345678901234567890] x");
    }
    void invalidTextGivesNoValue()
    {
        QFETCH(QByteArray, text);
        JsonDocument doc;
        QVERIFY(!doc.parse(QByteArrayView(text)));
        QVERIFY(doc.root().isEmpty());
        QVERIFY(!doc.errorText().isEmpty());
    }

    void wideNumbersStayNumbers()
    {
        JsonDocument doc;
        const QString text = QStringLiteral(R"({"n":123456789012345678901234567890,"a":[1e400,"1e400",2],"s":"x"})");
        QVERIFY(doc.parse(text));
        const JsonValue n = doc.root().member("n");
        QVERIFY(n.isNumber());
        QVERIFY(!n.isString());
        QCOMPARE(n.kindName(), QStringLiteral("number"));
        QVERIFY(doc.root().member("a").at(0).isNumber());
        QVERIFY(doc.root().member("a").at(1).isString());
        QCOMPARE(doc.root().member("a").at(1).text(), QStringLiteral("1e400"));
        QCOMPARE(doc.root().member("a").at(2).text(), QStringLiteral("2"));
        QCOMPARE(doc.root().toJson(), text); // written back as they came
        QCOMPARE(doc.root().toJsonMasked({QStringLiteral("n")}), text);
    }

    void memberOrderIsKept()
    {
        JsonDocument doc;
        QVERIFY(doc.parse(QStringLiteral(R"({"z":1,"a":2,"m":3})")));
        QCOMPARE(doc.root().toJson(), QStringLiteral(R"({"z":1,"a":2,"m":3})"));
    }

    void maskedWriting()
    {
        JsonDocument doc;
        QVERIFY(doc.parse(QStringLiteral(
            "{\"access_token\":\"eyJ\\u00e9x\",\"expires_in\":3600,\"refresh_token\":\"r1\","
            "\"user\":{\"email\":\"a\\\"b@c\",\"refresh_token\":null,\"ok\":true,\"n\":1.5}}")));
        QCOMPARE(doc.root().toJsonMasked({QStringLiteral("access_token"), QStringLiteral("refresh_token")}),
                 QStringLiteral("{\"access_token\":\"*****\",\"expires_in\":3600,\"refresh_token\":\"**\","
                                "\"user\":{\"email\":\"a\\\"b@c\",\"refresh_token\":null,\"ok\":true,\"n\":1.5}}"));
    }

    void arraysAndKinds()
    {
        JsonDocument doc;
        QVERIFY(doc.parse(QStringLiteral(R"([{"id":1},"x",null])")));
        const JsonValue root = doc.root();
        QVERIFY(root.isArray());
        QCOMPARE(root.size(), 3);
        QVERIFY(root.at(0).isObject());
        QCOMPARE(root.at(0).member("id").text(), QStringLiteral("1"));
        QVERIFY(root.at(1).isString());
        QVERIFY(root.at(2).isNull());
        QVERIFY(root.at(3).isEmpty());
        QVERIFY(root.at(-1).isEmpty());
        QVERIFY(root.member("id").isEmpty()); // not an object
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
