// The dialog shown while the page is built on a machine without any personal certificate.
#include "nocertificatedialog.h"

#include "widgethelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

NoCertificateDialog::NoCertificateDialog(const QString& buyAddress, QWidget* parent) : QDialog(parent)
{
    // Drops the title bar's context-help button, which the dialog has no use for.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Нимбо.подпись"));

    auto* layout = new QVBoxLayout(this);
    // SetFixedSize sizes the window to its layout's hint and stops resizing, so the wrapped label
    // texts set the dialog's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* row = new QHBoxLayout;
    row->addLayout(pictureColumn(QStringLiteral(":/icons/qv-red.png"), this));
    auto* textColumn = new QVBoxLayout;
    auto* selfSigned = new QLabel(this);
    selfSigned->setTextFormat(Qt::RichText);
    // The "#" link is never opened: linkActivated is passed on as selfSignedAsked, so the code
    // that made the dialog decides what happens, and the dialog stays open.
    selfSigned->setText(
        tr("<p>На вашем компьютере не установлено ни одного личного сертификата.</p><p><a href=\"#\">Вы "
           "можете сгенерировать самоподписанный сертификат</a>, либо</p>"));
    connect(selfSigned, &QLabel::linkActivated, this, &NoCertificateDialog::selfSignedAsked);
    textColumn->addWidget(selfSigned);
    auto* buy = new QLabel(this);
    buy->setTextFormat(Qt::RichText);
    // Unlike the first label, this one opens its link in the system browser itself.
    buy->setOpenExternalLinks(true);
    // The address is HTML-escaped so that a quote or ampersand in it cannot break the href
    // attribute.
    buy->setText(
        QStringLiteral("<p><a href=\"%1\">%2</a></p>")
            .arg(buyAddress.toHtmlEscaped(), tr("Приобрести квалифицированный сертификат электронной подписи.")));
    textColumn->addWidget(buy);
    row->addLayout(textColumn);
    layout->addLayout(row);

    auto* buttonRow = new QHBoxLayout;
    // Spacers on both sides centre the single button.
    buttonRow->addItem(expandingSpacer(QSizePolicy::Minimum));
    auto* proceed = rowButton(tr("Продолжить"), this);
    // Accepts whether or not either link was followed.
    connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
    buttonRow->addWidget(proceed);
    buttonRow->addItem(expandingSpacer(QSizePolicy::Minimum));
    layout->addLayout(buttonRow);
}
