// The dialog in which the user administers Rutoken devices: login, PIN change, certificates and keys on a device.
#pragma once

#include <QDialog>
#include <memory>

class PKCS11;

namespace Ui {
class RutokenAdmin;
}

class RutokenAdmin : public QDialog
{
    Q_OBJECT

public:
    // The PIN field starts with the UI state RutokenDefaultPin.
    explicit RutokenAdmin(QWidget* parent = nullptr);
    ~RutokenAdmin() override;

private slots:
    void updateDevices();
    void onDeviceChanged(int idx);
    void onChangePinClicked();
    void onLoginClicked();
    void onLogoutClicked();
    void onSaveCertClicked();
    void onDeleteClicked();

private:
    // The Rutoken token object; when there is none, logs it, shows the internal-error box and returns null.
    PKCS11* tokenOrError();
    // A login left by a signing is no PIN typed here: the dialog starts with every device logged out.
    void logOutEverySlot();
    void refreshLists();
    // Empties the three PIN fields.
    void clearPins();
    // The selected device's slot; false when the device list is empty.
    bool selectedSlot(unsigned long& slot) const;

    std::unique_ptr<Ui::RutokenAdmin> m_ui;
};
