#pragma once

#include <QString>

#include <optional>

// The checks a person's record passes before its save is sent: the rules the database holds
// (a name that is not blank, a CPF that is absent or valid in its written form), told apart by
// whose value breaks them. A value the user changed is their input and is refused as such; a
// value they left alone was stored earlier, under older rules, and the database refuses the
// whole row while it holds it, so the message names that stored value.
namespace personchecks {

// One text field of the record: what it holds now and what it held when loaded (nothing: null).
struct Value {
    std::optional<QString> now;
    std::optional<QString> loaded;
    // A new record: everything in it is the user's input.
    bool isNew = false;
    bool changed() const { return isNew || now != loaded; }
};

struct Verdict {
    // The user's input refused: the cause, as it follows "A alteração não foi gravada: ".
    QString refusedInput;
    // Stored values the user did not change that keep the row from being saved: the message.
    QString refusedStored;
    // The CPF to send in its written form, when the user typed it otherwise; a null text: none
    // (a CPF stored as an empty text).
    std::optional<QString> writtenCpf;

    bool passes() const { return refusedInput.isEmpty() && refusedStored.isEmpty(); }
};

// Either field may be missing from the record (nothing to check).
Verdict check(const std::optional<Value> &name, const std::optional<Value> &cpf);

} // namespace personchecks
