// "Загруженные файлы": the files the user uploaded before, one line each (rich text of our own with the links to
// them), in a scrolled list.
#pragma once

#include <QDialog>

class UploadedFilesDialog : public QDialog
{
    Q_OBJECT

public:
    UploadedFilesDialog(const QStringList& lines, QWidget* parent = nullptr);
};
