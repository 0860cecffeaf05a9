#pragma once

#include <QString>

#include <memory>

// The web-style message dialog as callers see it. Each operation shows one message and blocks
// until the dialog closes: true when it was closed with OK or Sim, false with Não or Esc.
// The object behind it is reference counted (std::shared_ptr): it lives, with the backdrop that
// dims the main form, until its last reference goes.
class iPraMessageDlgWeb {
public:
    static constexpr char16_t iid[] = u"{459FC9BF-C2AA-47AD-86BE-929745430506}";

    virtual ~iPraMessageDlgWeb() = default;

    virtual bool ShowSuccess(const QString &text) = 0;
    virtual bool ShowInformation(const QString &text) = 0;
    virtual bool ShowWarning(const QString &text) = 0;
    virtual bool ShowError(const QString &text) = 0;
    virtual bool ShowQuestion(const QString &text) = 0;
};

using iPraMessageDlgWebRef = std::shared_ptr<iPraMessageDlgWeb>;
