#pragma once

#include <QString>

#include <optional>

// The Brazilian individual taxpayer number (CPF) as the persons registry keeps it: eleven digits
// written 000.000.000-00, the last two being the check digits of the first nine. Eleven equal
// digits pass the arithmetic but are no CPF.
namespace cpf {

// The number in its written form when the text holds a valid CPF: eleven digits, with or without
// the points and the hyphen of the mask (blanks around it are ignored). Nothing otherwise.
std::optional<QString> normalized(const QString &typed);

} // namespace cpf
