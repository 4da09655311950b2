// The installed cryptographic providers, the user's default of each type marked.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class ProviderDialog;
}

class ProviderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProviderDialog(QWidget* parent = nullptr);
    ~ProviderDialog() override;

public slots:
    void onSetDefaultClicked();

private:
    void fillProviders();

    std::unique_ptr<Ui::ProviderDialog> ui;
};
