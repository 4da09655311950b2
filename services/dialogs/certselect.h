// Chooser of recipient certificates from the current user's AddressBook store.
#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui {
class CertSelect;
}

class CertSelect : public QDialog
{
    Q_OBJECT

public:
    // Lists the AddressBook certificates that have not expired, in ascending fingerprint order; without an engine
    // the list is empty.
    explicit CertSelect(QWidget* parent = nullptr);
    ~CertSelect() override;

    // The fingerprints of the rows selected when "Добавить" was pressed, in the tree's selection order; empty until
    // then and when the dialog was closed without "Добавить".
    const QStringList& selected() const;

private slots:
    void onOkClicked();

private:
    std::unique_ptr<Ui::CertSelect> m_ui;
    QStringList m_selected;
};
