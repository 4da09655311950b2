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

    // Prefilled from "Zapret/OrgName", "Zapret/Inn", "Zapret/Ogrn" and "Zapret/Email".
    RequisitesDialog(Variant variant, QWidget* parent = nullptr);
    ~RequisitesDialog() override;

    // Runs the dialog; when accepted, writes the four texts to their keys and returns true.
    static bool ask(Variant variant, QWidget* parent);

private:
    void save() const;

    std::unique_ptr<Ui::RequisitesDialog> ui;
};
