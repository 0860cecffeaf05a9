// How the local back end frames a request before the HTTP library sees it: what it hands on,
// what it refuses, and that it never reads into the next request.
#include "httpframe.h"

#include <QTest>

#include <zlib.h>

#include <algorithm>

using devbackend::RequestFramer;

namespace {

// `text` compressed with gzip (windowBits 31) or the zlib format of "deflate" (15).
QByteArray compressed(const QByteArray &text, int windowBits)
{
    // deflateBound gives the most space the compressed form can need, so one deflate call with
    // Z_FINISH writes it all, and the buffer is then cut to total_out. With windowBits 31 the
    // output carries a gzip header and trailer; with 15 it carries a zlib header and check.
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&z, uLong(text.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.constData()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// The headers argument must end each of its lines with CR LF; the blank line is added here. For
// example, post("", "") ends in "Host: x\r\n\r\n" with no body.
QByteArray post(const QByteArray &headers, const QByteArray &body)
{
    return "POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

// This value becomes maxBodyBytes below. A Content-Length of 1025, or one chunk of 0x401, is one
// byte over it.
constexpr std::size_t kLimit = 1024;
// This request is appended after every input that reaches a verdict. Finding it unread proves the
// framer stopped at the request's end.
const QByteArray kNext = "GET /next HTTP/1.1\r\n\r\n";

} // namespace

class TstHttpFrame : public QObject {
    Q_OBJECT

private slots:
    // A positive status is the HTTP status of a refusal; framing() then expects state Refused.
    void framing_data()
    {
        QTest::addColumn<QByteArray>("input");   // followed by kNext, which must stay unread
        QTest::addColumn<int>("status");         // 0: handed on, -1: closed without an answer
        QTest::addColumn<QByteArray>("handedOn"); // the request the library gets

        const QByteArray get = "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n";
        const QByteArray json = R"({"email":"a@b.test"})";
        const QByteArray signup = "POST /auth/v1/signup HTTP/1.1\r\nHost: x\r\n";
        // The JSON body is 20 bytes. Whatever framing or coding it arrives in, the request handed
        // on carries it plain with Content-Length: 20.
        const QByteArray handedOn = signup + "Content-Length: 20\r\n\r\n" + json;

        QTest::newRow("plain GET") << get << 0 << get;
        // kNext is exactly 22 bytes. Here it is the body, so it is consumed and dropped, and the
        // second copy appended by framing() must stay unread.
        QTest::newRow("GET with a body: read and dropped")
            << QByteArray("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: 22\r\n\r\n" + kNext) << 0 << get;
        QTest::newRow("POST with Content-Length") << post("Content-Length: 20\r\n", json) << 0 << handedOn;
        // A POST with neither length nor chunks is handed on with an explicit Content-Length: 0.
        QTest::newRow("POST without body or length: empty") << post("", "") << 0
                                                              << (signup + "Content-Length: 0\r\n\r\n");
        QTest::newRow("the same length twice") << post("Content-Length: 20\r\nContent-Length: 20\r\n", json) << 0 << handedOn;
        // The chunk sizes "a" and "A" are both hex 10, so the chunks add up to 20 bytes. The
        // extension and the trailer are not handed on.
        QTest::newRow("chunked, with extension and trailer")
            << post("Transfer-Encoding: chunked\r\n", "a;x=1\r\n" + json.left(10) + "\r\nA\r\n" + json.mid(10) + "\r\n0\r\nT: 1\r\n\r\n")
            << 0 << handedOn;
        QTest::newRow("gzip") << post("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(compressed(json, 31).size()) + "\r\n",
                                      compressed(json, 31))
                              << 0 << handedOn;
        // The chunk size is the compressed length written in hexadecimal.
        QTest::newRow("deflate, chunked")
            << post("Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\n",
                    QByteArray::number(compressed(json, 15).size(), 16) + "\r\n" + compressed(json, 15) + "\r\n0\r\n\r\n")
            << 0 << handedOn;
        // The framer offers the 100 Continue once through takeContinue(), which framing() counts.
        QTest::newRow("Expect: 100-continue is answered here") << post("Expect: 100-continue\r\nContent-Length: 20\r\n", json) << 0
                                                              << handedOn;

        // Bodies past the limit: refused before the rest is read or decoded.
        QTest::newRow("length over the limit") << post("Content-Length: 1025\r\n", "") << 413 << QByteArray();
        // 0x401 is 1025, so the size line alone is refused before any chunk data arrives.
        QTest::newRow("one chunk over the limit") << post("Transfer-Encoding: chunked\r\n", "401\r\n") << 413 << QByteArray();
        const QByteArray chunk = "200\r\n" + QByteArray(512, 'a') + "\r\n";
        // Two chunks of 0x200 (512 each) reach 1024 exactly, and the announced size 1 would make
        // 1025.
        QTest::newRow("chunks adding up past the limit") << post("Transfer-Encoding: chunked\r\n", chunk + chunk + "1\r\n") << 413
                                                         << QByteArray();
        // 100 KiB of one byte compresses far below the limit as sent, but decodes to 102400 bytes,
        // past 1024.
        const QByteArray bomb = compressed(QByteArray(100 * 1024, 'a'), 31);
        QTest::newRow("gzip decoding past the limit")
            << post("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n", bomb) << 413 << QByteArray();
        // Framing that a proxy could read otherwise.
        QTest::newRow("two different lengths") << post("Content-Length: 20\r\nContent-Length: 21\r\n", "") << 400 << QByteArray();
        QTest::newRow("a list of lengths") << post("Content-Length: 20, 21\r\n", "") << 400 << QByteArray();
        QTest::newRow("length not a number") << post("Content-Length: -1\r\n", "") << 400 << QByteArray();
        QTest::newRow("length and chunks") << post("Content-Length: 20\r\nTransfer-Encoding: chunked\r\n", "") << 400 << QByteArray();
        QTest::newRow("another transfer coding") << post("Transfer-Encoding: gzip, chunked\r\n", "") << 501 << QByteArray();
        QTest::newRow("chunk size not hexadecimal") << post("Transfer-Encoding: chunked\r\n", "zz\r\n") << 400 << QByteArray();
        // The chunk announces 2 bytes, so the framer expects CR LF after "ab" and finds "c\r"
        // instead.
        QTest::newRow("chunk without its CR LF") << post("Transfer-Encoding: chunked\r\n", "2\r\nabc\r\n0\r\n\r\n") << 400 << QByteArray();
        QTest::newRow("folded header") << post("X-A: 1\r\n  2\r\n", "") << 400 << QByteArray();
        QTest::newRow("blank before the colon") << post("Content-Length : 20\r\n", json) << 400 << QByteArray();
        QTest::newRow("unknown content coding") << post("Content-Encoding: br\r\nContent-Length: 20\r\n", json) << 415 << QByteArray();
        // Only the first 10 bytes of the gzip stream arrive. The length matches, but the stream
        // never ends.
        QTest::newRow("gzip cut short") << post("Content-Encoding: gzip\r\nContent-Length: 10\r\n", compressed(json, 31).left(10)) << 400
                                        << QByteArray();
        // Headers.
        QByteArray many;
        // This builds the lines X-0 to X-100, 101 in all, besides the Host line.
        for (int i = 0; i < 101; ++i)
            many += "X-" + QByteArray::number(i) + ": 1\r\n";
        QTest::newRow("101 header lines") << post(many, "") << 431 << QByteArray();
        // The value alone is 8192 bytes, so the line with its name is longer.
        QTest::newRow("header line over 8 KiB") << post("X-A: " + QByteArray(8192, 'a') + "\r\n", "") << 431 << QByteArray();
        QTest::newRow("request line over 8 KiB") << QByteArray("GET /" + QByteArray(8192, 'a') + " HTTP/1.1\r\n\r\n") << 414
                                                 << QByteArray();
        // Bytes that end a line in one reader and not in another (RFC 9112 §2.2, RFC 9110 §5.5).
        QTest::newRow("bare CR inside a header value") << post("X-A: 1\rX-B: 2\r\n", "") << 400 << QByteArray();
        QTest::newRow("bare CR ending a header line") << post("X-A: 1\r\rContent-Length: 20\r\n", json) << 400 << QByteArray();
        QTest::newRow("bare CR in the request line") << QByteArray("GET /a\rb HTTP/1.1\r\n\r\n") << 400 << QByteArray();
        // An explicit size is needed because the literal holds a NUL. "\000" is the NUL and "2"
        // follows it, 10 bytes in all.
        QTest::newRow("NUL in a header value") << post(QByteArray("X-A: 1\0002\r\n", 10), "") << 400 << QByteArray();
        // 9 bytes: "X-", NUL, "A: 1", CR LF.
        QTest::newRow("NUL in a header name") << post(QByteArray("X-\000A: 1\r\n", 9), "") << 400 << QByteArray();
        // 11 bytes: the last chunk, a trailer whose value is a NUL, then the blank line.
        QTest::newRow("NUL in a trailer")
            << post("Transfer-Encoding: chunked\r\n", QByteArray("0\r\nT: \000\r\n\r\n", 11)) << 400 << QByteArray();
        // Bare LF line ends are accepted and handed on rewritten as CR LF.
        QTest::newRow("bare LF line ends") << QByteArray("GET /auth/v1/health HTTP/1.1\nHost: x\n\n") << 0
                                           << QByteArray("GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n\r\n");
        // Rows with status -1 get no kNext, so every byte is fed and the framer must still be
        // waiting for more.
        QTest::newRow("headers cut short") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << -1 << QByteArray();
        QTest::newRow("body cut short") << post("Content-Length: 20\r\n", "{") << -1 << QByteArray();
    }

    // Every input is given in pieces of 7 bytes, as a slow network delivers it.
    void framing()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QByteArray, handedOn);
        // Only rows expected to reach a verdict get kNext appended.
        const bool complete = status >= 0;
        const QByteArray bytes = complete ? input + kNext : input;
        devbackend::FrameLimits limits;
        limits.maxBodyBytes = kLimit;
        RequestFramer framer(limits);
        int continues = 0;
        qsizetype used = 0;
        // Feeding stops as soon as the state leaves Head or Body, so nothing after a verdict is
        // offered. feed() returns how many bytes it took, which may be fewer than the piece, and
        // the next piece starts there.
        while (used < bytes.size() && (framer.state() == RequestFramer::State::Head || framer.state() == RequestFramer::State::Body)) {
            // With pieces of 7 bytes, line ends, chunk sizes and the gzip stream are split across
            // feed calls.
            const qsizetype piece = std::min<qsizetype>(7, bytes.size() - used);
            used += qsizetype(framer.feed(bytes.constData() + used, std::size_t(piece)));
            // takeContinue() is polled after every feed, so a continue offered once is counted
            // once.
            continues += framer.takeContinue() ? 1 : 0;
        }
        const QByteArray unread = bytes.mid(used);
        if (status == 0) {
            QCOMPARE(int(framer.state()), int(RequestFramer::State::Done));
            QCOMPARE(QByteArray::fromStdString(framer.take().text), handedOn);
            // The unread bytes must be exactly kNext: nothing of the next request was taken and
            // nothing of this one was left.
            QCOMPARE(unread, kNext);
            // Exactly one continue is expected for the row with Expect, and none for any other
            // row.
            QCOMPARE(continues, input.contains("Expect:") ? 1 : 0);
        } else if (status > 0) {
            QCOMPARE(int(framer.state()), int(RequestFramer::State::Refused));
            QCOMPARE(framer.take().status, status);
            // Nothing past the refusal was taken: a body over the limit stays in the connection.
            QVERIFY(unread.endsWith(kNext));
        } else {
            // For a request cut short, all bytes were taken and the framer still waits for more.
            QVERIFY(framer.state() == RequestFramer::State::Head || framer.state() == RequestFramer::State::Body);
        }
    }

    // The answer to a refusal ends the connection and carries the gateway's JSON shape.
    void refusalAnswer()
    {
        // 41 is the length of {"message":"Request size limit exceeded"}: 11 bytes before the text,
        // 29 for the quoted text and 1 for the brace.
        const std::string a = devbackend::refusalAnswer(413);
        QCOMPARE(QByteArray::fromStdString(a),
                 QByteArray("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: 41\r\n"
                            "Connection: close\r\n\r\n{\"message\":\"Request size limit exceeded\"}"));
        // For 431 only the blank line and the JSON body are checked.
        QVERIFY(devbackend::refusalAnswer(431).find("\r\n\r\n{\"message\":\"Request Header Fields Too Large\"}") != std::string::npos);
    }
};

// This main runs the tests without a GUI. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TstHttpFrame)
#include "tst_httpframe.moc"
