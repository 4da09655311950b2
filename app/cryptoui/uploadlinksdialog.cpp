// "Загрузка выполнена успешно": each uploaded file's name beside its download address.
#include "uploadlinksdialog.h"

#include "widgethelpers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

UploadLinksDialog::UploadLinksDialog(const QStringList& links, QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowTitle(tr("Загрузка выполнена успешно"));
    auto* rows = new QVBoxLayout;
    for (const QString& link : links) {
        // The name is the text before the first ';'. section(…, 1) below takes everything after
        // it, so "a.pdf;x;y" gives the name "a.pdf" and the address "x;y". A line with no ';'
        // gives an empty address.
        auto* name = new QLabel(link.section(QLatin1Char(';'), 0, 0) + QStringLiteral(": "), this);
        name->setTextFormat(Qt::PlainText);
        auto* address = new QLineEdit(link.section(QLatin1Char(';'), 1), this);
        // Read-only, so the address can be selected and copied but not changed.
        address->setReadOnly(true);
        address->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        address->setMinimumWidth(350);
        auto* row = new QHBoxLayout;
        row->addWidget(name);
        row->addWidget(address);
        rows->addLayout(row);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(cloudPictureRow(this, rows));
    layout->addLayout(okRow(this));
}
