// Small pieces the page's code-built dialogs are made of.
#include "widgethelpers.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

QSpacerItem* expandingSpacer(QSizePolicy::Policy vertical)
{
    // 40 by 20 is only the size hint. The spacer grows horizontally and follows the given vertical
    // policy, which grows by default.
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, vertical);
}

QPushButton* rowButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return button;
}

QVBoxLayout* pictureColumn(const QString& picture, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap(picture));
    auto* column = new QVBoxLayout;
    column->addWidget(label);
    // The growing spacer below pushes the picture to the top of its column.
    column->addItem(expandingSpacer());
    return column;
}

QHBoxLayout* cloudPictureRow(QDialog* dialog, QLayout* content)
{
    auto* picture = new QLabel(dialog);
    picture->setPixmap(QPixmap(QStringLiteral(":/icons/Dwl-cloud.png")));
    auto* row = new QHBoxLayout;
    row->addWidget(picture);
    row->addLayout(content);
    return row;
}

QHBoxLayout* okRow(QDialog* dialog)
{
    auto* ok = new QPushButton(QStringLiteral("Ok"), dialog);
    ok->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The click accepts the dialog, so exec returns Accepted.
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* row = new QHBoxLayout;
    // Equal Minimum spacers on both sides keep the fixed-size Ok button centred in its row.
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Minimum));
    row->addWidget(ok);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Minimum));
    return row;
}
