// "Загруженные файлы": the files the user uploaded before, in a scrolled list.
#include "uploadedfilesdialog.h"

#include "widgethelpers.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

UploadedFilesDialog::UploadedFilesDialog(const QStringList& lines, QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowTitle(tr("Загруженные файлы"));
    // The list has no parent until setWidget on the scroll area takes it over.
    auto* listWidget = new QWidget;
    auto* list = new QVBoxLayout(listWidget);
    for (const QString& line : lines) {
        auto* label = new QLabel(line, listWidget);
        // Rich text, so the links in each line show as links. With setOpenExternalLinks, a click
        // opens them through the system rather than emitting linkActivated.
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                       | Qt::LinksAccessibleByKeyboard);
        label->setOpenExternalLinks(true);
        list->addWidget(label);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // No horizontal scrolling; only the vertical bar moves through a long list.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(listWidget);
    auto* scrollLayout = new QVBoxLayout;
    scrollLayout->addWidget(scroll);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(cloudPictureRow(this, scrollLayout));
    layout->addLayout(okRow(this));
}
