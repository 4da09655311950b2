// The about box: version, product description, the maker's contacts and the provider in use.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class About;
}

class About : public QDialog
{
    Q_OBJECT

public:
    About(QString versionText, QWidget* parent = nullptr);
    ~About() override;

private:
    std::unique_ptr<Ui::About> ui;
};
