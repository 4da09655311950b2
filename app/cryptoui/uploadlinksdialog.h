// "Загрузка выполнена успешно": each uploaded file's name beside its download address, read-only to copy.
#pragma once

#include <QDialog>

class UploadLinksDialog : public QDialog
{
    Q_OBJECT

public:
    // links: "name;address" as the service answered each upload.
    UploadLinksDialog(const QStringList& links, QWidget* parent = nullptr);
};
