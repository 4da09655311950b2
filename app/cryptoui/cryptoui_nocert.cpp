// The dialog shown while the page is built on a machine without any personal certificate.
#include "cryptoui.h"

#include "appsettings.h"
#include "dialogseam.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

void CryptoUI::showNoCertificateDialog()
{
    QDialog dialog(this);
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog.setWindowTitle(tr("Нимбо.подпись"));

    auto* layout = new QVBoxLayout(&dialog);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* row = new QHBoxLayout;
    auto* pictureColumn = new QVBoxLayout;
    auto* picture = new QLabel(&dialog);
    picture->setPixmap(QPixmap(QStringLiteral(":/icons/qv-red.png")));
    pictureColumn->addWidget(picture);
    pictureColumn->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Expanding));
    row->addLayout(pictureColumn);

    auto* textColumn = new QVBoxLayout;
    auto* selfSigned = new QLabel(&dialog);
    selfSigned->setTextFormat(Qt::RichText);
    selfSigned->setText(tr("<p>На вашем компьютере не установлено ни одного личного сертификата.</p><p><a href=\"#\">Вы "
                           "можете сгенерировать самоподписанный сертификат</a>, либо</p>"));
    connect(selfSigned, SIGNAL(linkActivated(QString)), this, SLOT(createSelfSignedCert()));
    textColumn->addWidget(selfSigned);
    auto* buy = new QLabel(&dialog);
    buy->setTextFormat(Qt::RichText);
    buy->setOpenExternalLinks(true);
    buy->setText(QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                     .arg(settingValue(Setting::BuyCertificateUrl).toHtmlEscaped(),
                          tr("Приобрести квалифицированный сертификат электронной подписи.")));
    textColumn->addWidget(buy);
    row->addLayout(textColumn);
    layout->addLayout(row);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* proceed = new QPushButton(tr("Продолжить"), &dialog);
    proceed->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    connect(proceed, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttonRow->addWidget(proceed);
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addLayout(buttonRow);

    DialogSeam::exec(&dialog);
}
