// The program's own save dialog: Enter takes a new name as a click on its save button does, and a name that is
// already a file is taken only after one question of the program's own, whose default answer keeps the file.
#pragma once

#include <QFileDialog>

class SaveFileDialog : public QFileDialog
{
    Q_OBJECT

public:
    SaveFileDialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                   QFileDialog::Options options = QFileDialog::Options());

public slots:
    void accept() override;
};
