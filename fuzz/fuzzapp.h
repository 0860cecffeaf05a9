#pragma once

#include "dialogtesthook.h"
#include "http.h"
#include "settings.h"
#include "unDmRodidad.h"

#include "fuzzinput.h"

#include <QApplication>

#include <deque>

// What the client-side targets share: an offscreen application, a session, dialogs that only
// record, and a transport that answers each request with the next answer of the input.
namespace fuzzapp {

inline void start()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the process
    Settings s;
    s.BackendBaseUrl = QStringLiteral("https://fuzz.invalid");
    s.BackendApiKey = QStringLiteral("anon-key");
    Settings::setCurrent(s);
    static TDmRodidad session;
    DmRodidad = &session;
    DialogTestHook::enable();
}

struct Answers {
    std::deque<ResponsePtr> queue;
    bool timeOutAtEnd = false; // what a request past the last answer meets
    ResponsePtr last;          // the answer handed out most recently
};

// Reads `count` answers from the input: status, content type, then the body up to the marker.
inline void read(FuzzInput &in, Answers &answers, int count)
{
    answers.timeOutAtEnd = in.choice() & 1;
    for (int i = 0; i < count && !in.atEnd(); ++i) {
        const int status = statusFor(in.choice());
        const QByteArray type = contentTypeFor(in.choice());
        answers.queue.push_back(std::make_shared<const HttpResponse>(status, in.piece(), type));
    }
}

inline void install(Answers &answers)
{
    HttpRequest::setTransport([&answers](const HttpRequest &, HttpMethod, const QByteArray &) -> ResponsePtr {
        if (answers.queue.empty()) {
            if (answers.timeOutAtEnd)
                throw NetworkError(QStringLiteral("Tempo esgotado"));
            throw ConnectionFailure(QStringLiteral("refused"));
        }
        answers.last = answers.queue.front();
        answers.queue.pop_front();
        return answers.last;
    });
}

} // namespace fuzzapp
