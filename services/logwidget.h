// The log pane: one coloured, time-stamped line per message, with a link to the message's folder when it has one.
#pragma once

#include "message.h"

#include <QDockWidget>
#include <QUrl>
#include <memory>

namespace Ui {
class LogWidget;
}

class LogWidget : public QDockWidget
{
    Q_OBJECT

public:
    explicit LogWidget(QWidget* parent = nullptr);
    ~LogWidget() override;

    // The text reads as it stands, or as rich text when the message is marked as markup; the link opens its folder.
    void append(Message message);

public slots:
    void onSave();
    void onLinkActivated(QUrl i_url);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString messageColor(int type);

    std::unique_ptr<Ui::LogWidget> ui;
};
