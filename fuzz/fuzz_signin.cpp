// The sign-in's handling of the Auth answer (status, content type, body) and of the three
// look-ups after it, in both modes, through the ENTRAR handler of a login window.
#include "fuzzapp.h"
#include "memtable.h"
#include "unLogin.h"

#include <QPlainTextEdit>
#include <QLineEdit>

#include "ui_unLogin.h"

#include <stdexcept>

namespace {
TdfmLogin *window = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzapp::start();
    window = new TdfmLogin; // lives as long as the process
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t mode = in.choice();
    Settings s = Settings::current();
    s.SignInMode = !(mode & 1);
    Settings::setCurrent(s);
    window->ui().edt_user->setText(QStringLiteral(" ana@x.com "));
    window->ui().edt_password->setText(mode & 2 ? QStringLiteral("12345") : QStringLiteral("123456"));
    if (mode & 4) {
        // What an earlier run left behind.
        DmRodidad->access_token = QStringLiteral("old-token");
    } else {
        DmRodidad->access_token.clear();
    }

    fuzzapp::Answers answers;
    fuzzapp::read(in, answers, 4);
    fuzzapp::install(answers);
    window->setResult(0);
    try {
        window->btnLogarClick();
    } catch (const std::exception &) {
        // What reaches the application's general handler (a tenant id that is no number, ...).
    }
    HttpRequest::setTransport({});
    DialogTestHook::clear();
    return 0;
}
