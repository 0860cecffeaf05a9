#include "sessionrenewal.h"

#include "application.h"
#include "json.h"
#include "requests.h"
#include "text.h"
#include "unDmRodidad.h"
#include "unMsg.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace backend {
namespace {

SignInAgainFunction &signInAgainHook()
{
    static SignInAgainFunction hook;
    return hook;
}

EndCheckFunction &endCheckHook()
{
    static EndCheckFunction hook;
    return hook;
}

bool renewing = false;
bool keepingAlive = false;
// The user gave up after a refused renewal: the program is ending, nothing more is asked.
bool gaveUp = false;

// Renewals that failed for a passing reason, in a row, and the pause before the next try.
int failures = 0;
Stopwatch sinceFailure;
qint64 pauseMs = 0;
constexpr qint64 kFirstPauseMs = 5000;
constexpr qint64 kLongestPauseMs = 60000;

// A refusal the timer met while a dialog was open: asked about once no dialog is open.
std::optional<QString> pendingRefusal;

// The renewal timer looks again at least this often. It runs on the steady clock, which stands
// still while the machine sleeps: a single long wait would end as late as the sleep was long.
constexpr int kLookAgainMs = 5000;
// How often it looks whether the open dialog has closed.
constexpr int kDialogLookMs = 250;

// A lifetime in whole seconds above 0 and within what the countdown reads (an int); larger
// values would overflow the milliseconds and make every renewal due at once.
std::optional<qint64> usableSeconds(const QString &text)
{
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok, 10);
    if (!ok || seconds <= 0 || seconds > std::numeric_limits<int>::max())
        return std::nullopt;
    return seconds;
}

// The lifetime of the session's token in milliseconds; nothing when it is not known.
std::optional<qint64> lifetimeMs()
{
    const std::optional<qint64> seconds = usableSeconds(DmRodidad->expires_in);
    if (!seconds)
        return std::nullopt;
    return *seconds * 1000;
}

// Milliseconds until the renewal is due, a pause after a failed one included; nothing when the
// session cannot be renewed.
std::optional<qint64> msUntilRenewal()
{
    if (!DmRodidad || DmRodidad->refresh_token.isEmpty() || !DmRodidad->StopWatch.IsRunning())
        return std::nullopt;
    const std::optional<qint64> lifetime = lifetimeMs();
    if (!lifetime)
        return std::nullopt;
    const qint64 due = *lifetime - renewalMarginMs(*lifetime) - DmRodidad->StopWatch.ElapsedAcrossSleep();
    if (failures == 0)
        return due;
    return std::max(due, pauseMs - sinceFailure.ElapsedAcrossSleep());
}

bool dialogOpen()
{
    return QApplication::activeModalWidget() != nullptr;
}

void onRenewalTimer();

// The session's renewal timer: single-shot, a child of the session record so that it goes with it.
QTimer *renewalTimer(bool create)
{
    if (!DmRodidad)
        return nullptr;
    auto *timer = DmRodidad->findChild<QTimer *>(QStringLiteral("renewalTimer"), Qt::FindDirectChildrenOnly);
    if (!timer && create) {
        timer = new QTimer(DmRodidad);
        timer->setObjectName(QStringLiteral("renewalTimer"));
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, DmRodidad, [] { onRenewalTimer(); });
    }
    return timer;
}

void scheduleRenewal()
{
    const std::optional<qint64> due = keepingAlive && !gaveUp ? msUntilRenewal() : std::nullopt;
    const bool waiting = keepingAlive && pendingRefusal.has_value();
    QTimer *timer = renewalTimer(due.has_value() || waiting);
    if (!timer)
        return;
    if (waiting)
        timer->start(kDialogLookMs);
    else if (due)
        timer->start(int(std::clamp<qint64>(*due, 0, kLookAgainMs)));
    else
        timer->stop();
}

bool hasControlCharacter(const QString &token)
{
    return std::any_of(token.begin(), token.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

enum class Outcome { Renewed, Passing, Refused };

struct Attempt {
    Outcome outcome;
    QString cause; // in words for the user; empty when renewed
};

// What the refresh answer means; a usable one has been stored.
Attempt readRenewal(const HttpResponse &response)
{
    JsonDocument document;
    document.parse(QByteArrayView(response.utf8Body()));
    const JsonValue answer = document.root();
    const int status = response.StatusCode();
    if (status == 200 && answer.isObject()) {
        SessionTokens tokens = SessionTokens::of(answer);
        if (!tokens.accessToken || text::isBlank(*tokens.accessToken) || !tokens.refreshToken
            || text::isBlank(*tokens.refreshToken) || !tokens.usable())
            return {Outcome::Refused, QStringLiteral("o servidor respondeu sem um token válido")};
        // The new session must be the same user's.
        const JsonValue user = answer.find(QStringLiteral("user.id"));
        if (user && !DmRodidad->user_id.isEmpty() && user.text() != DmRodidad->user_id)
            return {Outcome::Refused, QStringLiteral("o servidor respondeu com a sessão de outro usuário")};
        // A new token always starts a new lifetime: the answer's, else the token's own, else the
        // one the session had (a lifetime is a setting of the project). Keeping the old clock
        // would make the next renewal due at once, again and again.
        if (const std::optional<qint64> lifetime = answeredLifetime(tokens))
            tokens.expiresIn = QString::number(*lifetime);
        else if (lifetimeMs())
            tokens.expiresIn = DmRodidad->expires_in;
        else
            tokens.expiresIn.reset();
        storeTokens(tokens);
        return {Outcome::Renewed, {}};
    }
    if (!answer.isObject()) // a gateway's or a proxy's page, an empty body: not the Auth service
        return {Outcome::Passing,
                QStringLiteral("o servidor respondeu algo que não é um retorno válido (status %1)").arg(status)};

    // Current services say why in error_code; older ones in error_description.
    const QString code = answer.member("error_code").isString() ? answer.member("error_code").text()
                                                                 : answer.member("code").text();
    const QString description = answer.member("error_description").text() + answer.member("msg").text()
        + answer.member("message").text();
    if (code == u"user_banned" || description.contains(QStringLiteral("banned"), Qt::CaseInsensitive))
        return {Outcome::Refused, QStringLiteral("a conta está bloqueada")};
    if (code == u"user_not_found" || description.contains(QStringLiteral("User not found"), Qt::CaseInsensitive))
        return {Outcome::Refused, QStringLiteral("a conta não existe mais")};
    if (code.startsWith(QStringLiteral("refresh_token_")) || code.startsWith(QStringLiteral("session_"))
        || description.contains(QStringLiteral("Refresh Token"), Qt::CaseInsensitive))
        return {Outcome::Refused,
                QStringLiteral("o servidor não aceita mais esta sessão (encerrada, revogada ou já renovada em outro lugar)")};
    // Anything else does not say that the session is over: too many requests, a server failure, a
    // gateway, a setting of the program.
    if (status == 429)
        return {Outcome::Passing, QStringLiteral("o servidor recusou por excesso de tentativas (status 429)")};
    if (status >= 500)
        return {Outcome::Passing, QStringLiteral("o servidor falhou ao renovar (status %1)").arg(status)};
    return {Outcome::Passing, QStringLiteral("o servidor recusou a renovação (status %1)").arg(status)};
}

// One renewal request.
Attempt tryRenewal()
{
    try {
        HttpRequest request = newRequest(url(QStringLiteral("/auth/v1/token?grant_type=refresh_token")), false);
        request.AddBody(QStringLiteral("{\"refresh_token\":") + text::jsonQuoted(DmRodidad->refresh_token) + u'}');
        const ResponsePtr response = execute(request, HttpMethod::Post);
        return readRenewal(*response);
    } catch (const ConnectionFailure &) {
        return {Outcome::Passing, QStringLiteral("não foi possível conectar ao servidor")};
    } catch (const NetworkError &e) {
        return {Outcome::Passing, e.message()};
    }
}

// The next try after a passing failure: 5 s, 10 s, 20 s... up to a minute. While the token still
// has time left the try comes no later than its end, so the session goes on without a gap as soon
// as the server is back.
void planRetry()
{
    ++failures;
    pauseMs = std::min<qint64>(kFirstPauseMs << std::min(failures - 1, 8), kLongestPauseMs);
    if (const std::optional<qint64> lifetime = lifetimeMs()) {
        const qint64 left = *lifetime - DmRodidad->StopWatch.ElapsedAcrossSleep();
        if (left > 0)
            pauseMs = std::min(pauseMs, std::max(left, kFirstPauseMs));
    }
    sinceFailure = Stopwatch::StartNew();
}

// Says why the renewal was refused and offers to sign in again; true when the user did. Ending the
// program takes the window's consent for any unsaved work; until then the question comes back.
bool offerSignInAgain(const QString &cause)
{
    pendingRefusal.reset();
    // Whose session the windows show: a sign-in of another account, or of the same account now in
    // another organisation, is a new session, never the continuation of this one.
    const QString userId = DmRodidad->user_id, tenantId = DmRodidad->tenant_id.trimmed();
    const QString email = DmRodidad->user_email, tenant = DmRodidad->tenant_nome;
    for (;;) {
        const int answer = ShowQuestion(renewalFailureText(cause), renewalFailureCaption(), false);
        if (answer == mrYes && signInAgainHook()) {
            if (!signInAgainHook()())
                continue; // the login window was left without signing in
            if (DmRodidad->user_id == userId && DmRodidad->tenant_id.trimmed() == tenantId)
                return true;
            // What was under way belongs to the previous session: given up, never sent with this one.
            emit DmRodidad->sessionReplaced(email, tenant);
            throw OperationAbandoned();
        }
        if (endCheckHook() && !endCheckHook()())
            continue;
        gaveUp = true;
        Application::Terminate();
        return false;
    }
}

// Renews now. mayAsk: a refusal is asked about at once; otherwise it waits for the open dialog.
bool renew(bool mayAsk)
{
    // Without a refresh token (a session filled by hand) there is nothing to renew with.
    if (renewing || gaveUp || !DmRodidad || text::isBlank(DmRodidad->refresh_token))
        return false;
    renewing = true;
    const auto done = qScopeGuard([] {
        renewing = false;
        scheduleRenewal();
    });
    if (QTimer *timer = renewalTimer(false))
        timer->stop();

    const Attempt attempt = tryRenewal();
    switch (attempt.outcome) {
    case Outcome::Renewed:
        return true;
    case Outcome::Passing:
        planRetry();
        return false;
    case Outcome::Refused:
        break;
    }
    if (!mayAsk) {
        pendingRefusal = attempt.cause;
        return false;
    }
    return offerSignInAgain(attempt.cause);
}

void onRenewalTimer()
{
    if (renewing || gaveUp || !DmRodidad)
        return;
    // The timer may fire inside another dialog's loop: a question of its own waits until that
    // dialog is closed; a quiet renewal need not.
    if (pendingRefusal) {
        if (dialogOpen()) {
            scheduleRenewal();
            return;
        }
        const QString cause = *pendingRefusal;
        renewing = true; // requests made meanwhile (the sign-in's) do not renew
        const auto done = qScopeGuard([] {
            renewing = false;
            scheduleRenewal();
        });
        offerSignInAgain(cause);
        return;
    }
    const std::optional<qint64> due = msUntilRenewal();
    if (due && *due <= 0)
        renew(!dialogOpen());
    else
        scheduleRenewal();
}

} // namespace

SessionTokens SessionTokens::of(const JsonValue &answer)
{
    auto text = [&answer](const char *name) -> std::optional<QString> {
        const JsonValue value = answer.member(name);
        if (value.isEmpty())
            return std::nullopt;
        return value.text();
    };
    return {text("access_token"), text("refresh_token"), text("expires_in")};
}

bool SessionTokens::usable() const
{
    return !(accessToken && hasControlCharacter(*accessToken)) && !(refreshToken && hasControlCharacter(*refreshToken));
}

std::optional<qint64> answeredLifetime(const SessionTokens &tokens)
{
    if (tokens.expiresIn) {
        if (const std::optional<qint64> seconds = usableSeconds(*tokens.expiresIn))
            return seconds;
    }
    // The token's payload, base64url between the first and second dot.
    if (!tokens.accessToken)
        return std::nullopt;
    const QStringList parts = tokens.accessToken->split(u'.');
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray payload = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    JsonDocument document;
    if (!document.parse(QByteArrayView(payload)) || !document.root().isObject())
        return std::nullopt;
    bool okExp = false, okIat = false;
    const qint64 exp = document.root().member("exp").text().toLongLong(&okExp, 10);
    const qint64 iat = document.root().member("iat").text().toLongLong(&okIat, 10);
    // Times since 1970: neither is negative, so the difference cannot overflow.
    if (!okExp || !okIat || iat < 0 || exp <= iat)
        return std::nullopt;
    return usableSeconds(QString::number(exp - iat));
}

void storeTokens(const SessionTokens &tokens)
{
    TDmRodidad &dm = *DmRodidad;
    gaveUp = false;
    failures = 0;
    pendingRefusal.reset();
    if (tokens.accessToken)
        dm.access_token = *tokens.accessToken;
    if (tokens.refreshToken)
        dm.refresh_token = *tokens.refreshToken;
    if (tokens.expiresIn) {
        dm.expires_in = *tokens.expiresIn;
        dm.StopWatch = Stopwatch::StartNew();
    }
    scheduleRenewal();
    emit dm.tokensChanged();
}

qint64 renewalMarginMs(qint64 lifetimeMs)
{
    return std::min<qint64>(60000, lifetimeMs / 3);
}

QString accessToken()
{
    if (!DmRodidad)
        return {};
    if (!renewing) {
        const std::optional<qint64> due = msUntilRenewal();
        if (due && *due <= 0)
            renewSession();
        else
            scheduleRenewal(); // a timer that fired early, or a lifetime changed from outside
    }
    return DmRodidad->access_token;
}

bool isJwtExpired(const HttpResponse &response)
{
    if (response.StatusCode() != 401)
        return false;
    JsonDocument document;
    if (!document.parse(QByteArrayView(response.utf8Body())) || !document.root().isObject())
        return false;
    const JsonValue root = document.root();
    const QString code = root.member("code").text();
    return (code == u"PGRST303" || code == u"PGRST301") && root.member("message").text() == u"JWT expired";
}

bool renewSession()
{
    return renew(true);
}

QString renewalStatusText()
{
    if (failures == 0 || gaveUp)
        return {};
    const qint64 left = std::max<qint64>(0, pauseMs - sinceFailure.ElapsedAcrossSleep());
    return QStringLiteral("Renovação falhou; nova tentativa em %1 s").arg((left + 999) / 1000);
}

void keepSessionAlive(bool on)
{
    keepingAlive = on;
    scheduleRenewal();
}

void setSignInAgain(SignInAgainFunction signInAgain)
{
    signInAgainHook() = std::move(signInAgain);
}

void setEndCheck(EndCheckFunction mayEnd)
{
    endCheckHook() = std::move(mayEnd);
}

QString renewalFailureCaption()
{
    return QStringLiteral("Sessão expirada");
}

QString renewalFailureText(const QString &cause)
{
    QString reason = cause.trimmed();
    if (reason.endsWith(u'.'))
        reason.chop(1);
    return QStringLiteral("Não foi possível renovar a sua sessão: ") + reason
        + QStringLiteral(".\r\rDeseja entrar novamente? Esta janela e as alterações ainda não gravadas continuam como "
                         "estão.\rRespondendo Não, o programa será encerrado.");
}

void holdRenewal(bool on)
{
    if (on) {
        if (QTimer *timer = renewalTimer(false))
            timer->stop();
        return;
    }
    // Never renewed here: the release runs as the load ends, an exception on its way included,
    // and a renewal may ask the user and give the operation up (OperationAbandoned). The timer
    // renews a due token at once from the event loop; without it the next request does.
    scheduleRenewal();
}

} // namespace backend
