#include "personchecks.h"

#include "cpf.h"
#include "text.h"

#include <QStringList>

namespace personchecks {

Verdict check(const std::optional<Value> &name, const std::optional<Value> &cpf)
{
    Verdict verdict;
    // The user's own input first: what they typed is what they can correct at once.
    if (name && name->changed() && text::isBlankName(name->now.value_or(QString())))
        verdict.refusedInput = QStringLiteral("o nome (pes_nome) é obrigatório");
    else if (cpf && cpf->changed() && cpf->now) {
        const std::optional<QString> written = cpf::normalized(*cpf->now);
        if (!written)
            verdict.refusedInput = QStringLiteral("o CPF \"%1\" não é válido (11 dígitos com os dígitos verificadores "
                                                  "corretos, 000.000.000-00)")
                                       .arg(*cpf->now);
        else if (*written != *cpf->now)
            verdict.writtenCpf = written;
    }
    if (!verdict.refusedInput.isEmpty())
        return verdict;

    // Then what was stored before the rules held: the database checks the whole row, so it
    // would refuse the save for a value the user never touched.
    QStringList stored;
    // An empty text (an earlier client stored "" for "no CPF") shows as no CPF and is written as
    // none, the only "no CPF" the database takes; the save still finds the row by its "".
    if (cpf && !cpf->changed() && cpf->now && cpf->now->isEmpty())
        verdict.writtenCpf = QString();
    else if (cpf && !cpf->changed() && cpf->now && cpf::normalized(*cpf->now) != cpf->now)
        stored << QStringLiteral("O CPF gravado (%1) é inválido; corrija-o antes de gravar.").arg(*cpf->now);
    if (name && !name->changed() && text::isBlankName(name->now.value_or(QString())))
        stored << QStringLiteral("O nome gravado está em branco; preencha-o antes de gravar.");
    verdict.refusedStored = stored.join(QStringLiteral("\r\r"));
    return verdict;
}

} // namespace personchecks
