#include "sessionrenewal.h"

#include "application.h"
#include "json.h"
#include "requests.h"
#include "text.h"
#include "unDmRodidad.h"
#include "unMsg.h"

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

bool renewing = false;
bool keepingAlive = false;
// The user gave up after a failed renewal: the program is ending, nothing more is asked.
bool gaveUp = false;

// The lifetime of the session's token in milliseconds; nothing when it is not known.
std::optional<qint64> lifetimeMs()
{
    bool ok = false;
    const qint64 seconds = DmRodidad->expires_in.toLongLong(&ok, 10);
    if (!ok || seconds <= 0)
        return std::nullopt;
    return seconds * 1000;
}

// Milliseconds until the renewal is due; nothing when the session cannot be renewed.
std::optional<qint64> msUntilRenewal()
{
    if (!DmRodidad || DmRodidad->refresh_token.isEmpty() || !DmRodidad->StopWatch.IsRunning())
        return std::nullopt;
    const std::optional<qint64> lifetime = lifetimeMs();
    if (!lifetime)
        return std::nullopt;
    return *lifetime - renewalMarginMs(*lifetime) - DmRodidad->StopWatch.ElapsedMilliseconds();
}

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
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, DmRodidad, [] { accessToken(); });
    }
    return timer;
}

void scheduleRenewal()
{
    const std::optional<qint64> due = keepingAlive ? msUntilRenewal() : std::nullopt;
    QTimer *timer = renewalTimer(due.has_value());
    if (!timer)
        return;
    if (!due) {
        timer->stop();
        return;
    }
    timer->start(int(std::clamp<qint64>(*due, 0, std::numeric_limits<int>::max())));
}

bool hasControlCharacter(const QString &token)
{
    return std::any_of(token.begin(), token.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// Why the refresh answer gives no new session, in words for the user; empty when it does (and the
// tokens are then stored).
QString readRenewal(const HttpResponse &response)
{
    JsonDocument document;
    document.parse(QByteArrayView(response.utf8Body()));
    const JsonValue answer = document.root();
    const int status = response.StatusCode();
    if (status == 200 && answer.isObject()) {
        const SessionTokens tokens = SessionTokens::of(answer);
        if (!tokens.accessToken || text::isBlank(*tokens.accessToken) || !tokens.refreshToken
            || text::isBlank(*tokens.refreshToken) || !tokens.usable())
            return QStringLiteral("o servidor respondeu sem um token válido");
        // The new session must be the same user's.
        const JsonValue user = answer.find(QStringLiteral("user.id"));
        if (user && !DmRodidad->user_id.isEmpty() && user.text() != DmRodidad->user_id)
            return QStringLiteral("o servidor respondeu com a sessão de outro usuário");
        storeTokens(tokens);
        return {};
    }
    if (!answer.isObject())
        return QStringLiteral("o servidor respondeu algo que não é um retorno válido (status %1)").arg(status);

    // Current services say why in error_code; older ones in error_description.
    const QString code = answer.member("error_code").isString() ? answer.member("error_code").text()
                                                                 : answer.member("code").text();
    const QString description = answer.member("error_description").text() + answer.member("msg").text()
        + answer.member("message").text();
    if (code == u"user_banned" || description.contains(QStringLiteral("banned"), Qt::CaseInsensitive))
        return QStringLiteral("a conta está bloqueada");
    if (code == u"user_not_found" || description.contains(QStringLiteral("User not found"), Qt::CaseInsensitive))
        return QStringLiteral("a conta não existe mais");
    if (code.startsWith(QStringLiteral("refresh_token_")) || code.startsWith(QStringLiteral("session_"))
        || description.contains(QStringLiteral("Refresh Token"), Qt::CaseInsensitive))
        return QStringLiteral("o servidor não aceita mais esta sessão (encerrada, revogada ou já renovada em outro lugar)");
    if (status == 429)
        return QStringLiteral("o servidor recusou por excesso de tentativas (status 429)");
    if (status >= 500)
        return QStringLiteral("o servidor falhou ao renovar (status %1)").arg(status);
    return QStringLiteral("o servidor recusou a renovação (status %1)").arg(status);
}

// Says why the renewal failed and offers to sign in again; true when the user did.
bool offerSignInAgain(const QString &cause)
{
    const int answer = ShowMsgCaption(renewalFailureText(cause), renewalFailureCaption(), 3, false);
    if (answer == mrYes && signInAgainHook()) {
        // Leaving the login window without signing in ends the program by itself.
        const bool signedIn = signInAgainHook()();
        if (signedIn)
            scheduleRenewal();
        gaveUp = !signedIn;
        return signedIn;
    }
    gaveUp = true;
    Application::Terminate();
    return false;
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

void storeTokens(const SessionTokens &tokens)
{
    TDmRodidad &dm = *DmRodidad;
    gaveUp = false;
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
    // Without a refresh token (a session filled by hand) there is nothing to renew with.
    if (renewing || gaveUp || !DmRodidad || text::isBlank(DmRodidad->refresh_token))
        return false;
    renewing = true;
    const auto done = qScopeGuard([] { renewing = false; });
    if (QTimer *timer = renewalTimer(false))
        timer->stop();

    QString cause;
    try {
        HttpRequest request = newRequest(url(QStringLiteral("/auth/v1/token?grant_type=refresh_token")), false);
        request.AddBody(QStringLiteral("{\"refresh_token\":") + text::jsonQuoted(DmRodidad->refresh_token) + u'}');
        const ResponsePtr response = execute(request, HttpMethod::Post);
        cause = readRenewal(*response);
        if (cause.isEmpty())
            return true;
    } catch (const ConnectionFailure &) {
        cause = QStringLiteral("não foi possível conectar ao servidor");
    } catch (const NetworkError &e) {
        cause = e.message();
    }
    return offerSignInAgain(cause);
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
    accessToken();
}

} // namespace backend
