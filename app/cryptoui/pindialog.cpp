// The PIN question before a token signs.
#include "pindialog.h"

#include "widgethelpers.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PinDialog::PinDialog(QWidget* parent) : QDialog(parent), m_field(new QLineEdit(this))
{
    // No context-help button in the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Введите PIN-код"));

    // Typed characters are hidden.
    m_field->setEchoMode(QLineEdit::Password);
    auto* ok = rowButton(tr("Ok"), this);
    auto* cancel = rowButton(tr("Отмена"), this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    // Spacers on both sides centre the two buttons.
    buttons->addItem(expandingSpacer());
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addItem(expandingSpacer());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_field);
    layout->addLayout(buttons);
    // The dialog only closes; the PIN is read afterwards through takePin.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

std::string PinDialog::takePin()
{
    // toStdString gives the UTF-8 bytes of the text.
    const std::string pin = m_field->text().toStdString();
    // Emptied once read, so showing the same dialog again starts with a blank field.
    m_field->clear();
    return pin;
}
