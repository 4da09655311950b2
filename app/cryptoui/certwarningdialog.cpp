// The warning of the personal-certificate check.
#include "certwarningdialog.h"

#include "widgethelpers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CertWarningDialog::CertWarningDialog(const QString& warning, bool mayGoOn, bool checkEachTime, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Нимбо.подпись"));
    // Drops the title-bar help button Qt adds to dialogs, leaving only the close button.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* text = new QLabel(warning, this);
    text->setTextFormat(Qt::RichText);
    text->setOpenExternalLinks(true);
    auto* right = new QVBoxLayout;
    right->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addItem(expandingSpacer());
    if (mayGoOn) {
        // The check box and "Продолжить" exist only with mayGoOn; otherwise m_checkBox stays null,
        // which checkEachTime() tests before reading it.
        m_checkBox = new QCheckBox(tr("Выполнять проверку личных сертификатов каждый раз"), this);
        m_checkBox->setChecked(checkEachTime);
        right->addWidget(m_checkBox);
        auto* goOn = rowButton(tr("Продолжить"), this);
        // Not auto-default, so focusing "Продолжить" does not make Enter press it; Enter stays
        // with "Отмена".
        goOn->setAutoDefault(false);
        buttons->addWidget(goOn);
        connect(goOn, &QPushButton::clicked, this, &QDialog::accept);
    }
    // Enter cancels: going on with a faulty certificate takes a deliberate click on "Продолжить".
    auto* cancel = rowButton(tr("Отмена"), this);
    cancel->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addItem(expandingSpacer());
    right->addLayout(buttons);

    auto* outer = new QHBoxLayout(this);
    // The dialog takes exactly the size its layout asks for and cannot be resized.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->addLayout(pictureColumn(QStringLiteral(":/icons/qv-red.png"), this));
    outer->addLayout(right);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool CertWarningDialog::checkEachTime() const
{
    // Without mayGoOn the checkEachTime passed to the constructor is dropped and the answer is
    // false.
    return m_checkBox && m_checkBox->isChecked();
}
