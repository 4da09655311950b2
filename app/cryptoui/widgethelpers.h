// Small pieces the page's code-built dialogs are made of.
#pragma once

#include <QSizePolicy>

class QDialog;
class QHBoxLayout;
class QLayout;
class QPushButton;
class QSpacerItem;
class QString;
class QVBoxLayout;
class QWidget;

// A spacer that takes the room left in its row (40 by 20 at least).
QSpacerItem* expandingSpacer(QSizePolicy::Policy vertical = QSizePolicy::Expanding);
// A button of a centred button row: as wide as its text, of fixed height.
QPushButton* rowButton(const QString& text, QWidget* parent);
// A picture at the top of its own column.
QVBoxLayout* pictureColumn(const QString& picture, QWidget* parent);
// The cloud picture beside the content of a cloud dialog.
QHBoxLayout* cloudPictureRow(QDialog* dialog, QLayout* content);
// A centred "Ok" that accepts the dialog.
QHBoxLayout* okRow(QDialog* dialog);
