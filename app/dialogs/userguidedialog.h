#ifndef USERGUIDEDIALOG_H
#define USERGUIDEDIALOG_H

#include <QDialog>

// The user guide: how to connect a phone over USB and then over Wi-Fi. Opened
// modally from the main window's guide button and destroyed when it closes.
class UserGuideDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UserGuideDialog(QWidget *parent = nullptr);
};

#endif // USERGUIDEDIALOG_H
