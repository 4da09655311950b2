// The operator's requisites for the registry service: editing them, or asking for them before a request.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class RequisitesDialog;
}

class RequisitesDialog : public QDialog
{
    Q_OBJECT
public:
    enum Variant
    {
        // "Изменение реквезитов" from the page's button.
        Edit,
        // "Отправка запроса" before a request sent from the page.
        PageRequest,
        // "Отправка запроса" before a request of the automatic download (no parent).
        TimedRequest
    };

    // Prefilled from the UI state ZapretOrgName, ZapretInn, ZapretOgrn and ZapretEmail, which save() writes.
    RequisitesDialog(Variant variant, QWidget* parent = nullptr);
    ~RequisitesDialog() override;

    // Runs the dialog; when accepted, writes the four texts to their keys and returns true.
    static bool ask(Variant variant, QWidget* parent);

protected:
    // A click into the INN or OGRN field puts the caret at the first empty place of its mask at most.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // Accepts only with the name filled in, 10 digits of INN and 13 of OGRN; otherwise says which field is wrong.
    void onAcceptClicked();

private:
    void save() const;

    std::unique_ptr<Ui::RequisitesDialog> ui;
};
