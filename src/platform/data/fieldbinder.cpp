/*
 * Keeps Qt editors in step with the current record of a MemTable, in both directions. Each bind
 * overload connects the editor's change signal to write, which puts the table into editing and
 * sets the field, and registers a show callback that fills the editor from the field. The table's
 * signals call refresh, which runs those callbacks. Two flags shared by all bindings stop the loop
 * between the two directions: typing_ keeps the editor being written from being refilled, and
 * showing_ keeps a fill from being written back. setBlank and show both set an editor's enabled
 * state, and each undoes only what it disabled itself.
 */
#include "fieldbinder.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QSpinBox>

FieldBinder::FieldBinder(MemTable *table, QObject *parent) : QObject(parent), table_(table)
{
    connect(table, &MemTable::dataSetChanged, this, &FieldBinder::refresh);
    connect(table, &MemTable::cursorMoved, this, &FieldBinder::refresh);
    // A change to a row other than the current one leaves the editors as they are.
    connect(table, &MemTable::recordChanged, this, [this](int row) {
        if (table_ && row == table_->currentRow())
            refresh();
    });
    // Cancel and post change the state without moving: show what the record holds now.
    connect(table, &MemTable::stateChanged, this, [this] {
        if (table_ && !table_->ControlsDisabled())
            refresh();
    });
}

void FieldBinder::add(QWidget *editor, const QString &fieldName, std::function<void(const Field *)> show)
{
    bindings_.push_back(Binding{editor, fieldName, std::move(show)});
    // The new editor shows the current value at once, without waiting for a table signal.
    this->show(bindings_.back());
}

void FieldBinder::bind(QLineEdit *editor, const QString &fieldName)
{
    // textEdited comes from the user only, never from setText.
    connect(editor, &QLineEdit::textEdited, this,
            [this, editor, fieldName](const QString &text) { write(editor, fieldName, text); });
    add(editor, fieldName, [editor](const Field *field) {
        const QString text = field ? field->AsString() : QString();
        // Only a differing text is set, so an editor already showing the value keeps its cursor
        // and selection.
        if (editor->text() != text)
            editor->setText(text);
    });
}

void FieldBinder::bind(QPlainTextEdit *editor, const QString &fieldName)
{
    // textChanged also fires from setPlainText, so the showing_ check keeps a fill from being
    // written back as an edit.
    connect(editor, &QPlainTextEdit::textChanged, this, [this, editor, fieldName] {
        if (!showing_)
            write(editor, fieldName, editor->toPlainText());
    });
    add(editor, fieldName, [editor](const Field *field) {
        const QString text = field ? field->AsString() : QString();
        if (editor->toPlainText() != text)
            editor->setPlainText(text);
    });
}

void FieldBinder::bind(QSpinBox *editor, const QString &fieldName)
{
    connect(editor, &QSpinBox::valueChanged, this, [this, editor, fieldName](int value) {
        if (!showing_)
            write(editor, fieldName, value);
    });
    add(editor, fieldName, [editor](const Field *field) {
        // A null or absent value shows as the box's minimum, e.g. 0 for a box ranging 0..99.
        const int value = field && !field->IsNull() ? field->AsInteger() : editor->minimum();
        if (editor->value() != value)
            editor->setValue(value);
    });
}

void FieldBinder::bind(QDoubleSpinBox *editor, const QString &fieldName)
{
    connect(editor, &QDoubleSpinBox::valueChanged, this, [this, editor, fieldName](double value) {
        if (!showing_)
            write(editor, fieldName, value);
    });
    add(editor, fieldName, [editor](const Field *field) {
        const double value = field && !field->IsNull() ? field->AsFloat() : editor->minimum();
        if (editor->value() != value)
            editor->setValue(value);
    });
}

void FieldBinder::bind(QCheckBox *editor, const QString &fieldName)
{
    // clicked comes from the user only.
    connect(editor, &QCheckBox::clicked, this,
            [this, editor, fieldName](bool checked) { write(editor, fieldName, checked); });
    // A null or absent value shows as unchecked.
    add(editor, fieldName, [editor](const Field *field) { editor->setChecked(field && field->AsBoolean()); });
}

void FieldBinder::write(QWidget *editor, const QString &fieldName, const QVariant &value)
{
    if (!table_ || !table_->Active() || !table_->FindField(fieldName))
        return;
    // Edit() and setValue raise table signals that reach refresh; typing_ keeps this editor from
    // being refilled while the user types, and the guard clears it even if the table throws.
    typing_ = editor;
    const auto done = qScopeGuard([this] { typing_ = nullptr; });
    // Only Browse is switched; in Insert or Edit the value goes straight into the buffer.
    if (table_->state() == MemTable::State::Browse)
        table_->Edit();
    table_->FieldByName(fieldName).setValue(value);
}

void FieldBinder::refresh()
{
    // While the views are suspended nothing is refilled.
    if (!table_ || table_->ControlsDisabled())
        return;
    for (Binding &b : bindings_)
        if (b.editor && b.editor != typing_)
            show(b);
}

void FieldBinder::show(Binding &binding)
{
    if (!binding.editor || !table_)
        return;
    showing_ = true;
    const auto done = qScopeGuard([this] { showing_ = false; });
    // With no record (an empty table not inserting) or while blank, the callback gets nullptr:
    // empty text, the minimum, or unchecked.
    const bool hasRecord = !blank_ && table_->Active()
        && (table_->RecordCount() > 0 || table_->state() == MemTable::State::Insert);
    // A table without the field (a load that brought an error answer) leaves nothing to edit.
    const bool missing = table_->Active() && !table_->FindField(binding.field);
    // The binder only changes enabling it owns. Field missing and editor enabled: it is disabled
    // and marked. Field back while marked: it is enabled again. An editor disabled elsewhere is
    // neither marked nor enabled.
    if (missing != binding.disabled && (binding.editor->isEnabled() || binding.disabled)) {
        binding.disabled = missing;
        binding.editor->setEnabled(!missing);
    }
    binding.show(hasRecord ? table_->FindField(binding.field) : nullptr);
}

void FieldBinder::setBlank(bool blank)
{
    if (blank == blank_)
        return;
    blank_ = blank;
    for (Binding &binding : bindings_) {
        if (!binding.editor)
            continue;
        // Only editors enabled now are marked, so clearing the blank re-enables just those.
        if (blank && binding.editor->isEnabled()) {
            binding.blanked = true;
            binding.editor->setEnabled(false);
        } else if (!blank && binding.blanked) {
            binding.blanked = false;
            binding.editor->setEnabled(true);
        }
    }
    // Refills with nullptr while blank, or with the current record once cleared.
    refresh();
}
