// The about box: version, product description, the maker's contacts and the provider in use.
#include "about.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "ui_about.h"

About::About(QString versionText, QWidget* parent) : QDialog(parent), ui(new Ui::About)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->version->setText(versionText);
    // Plain text, so markup in a provider name is shown as typed rather than rendered.
    ui->label_CryptProvider->setTextFormat(Qt::PlainText);
    // Without an engine the label keeps the text the form gave it.
    if (CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin())
        ui->label_CryptProvider->setText(tr("Используемый криптопровайдер: ") + plugin->getProviderName());
    connect(ui->buttonClose, SIGNAL(clicked()), this, SLOT(close()));
    // The minimum height is set to the laid-out height, so the window cannot be shrunk below what
    // its labels need.
    setMinimumHeight(sizeHint().height());
}

About::~About() = default;
