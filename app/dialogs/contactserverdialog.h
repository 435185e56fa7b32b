#ifndef CONTACTSERVERDIALOG_H
#define CONTACTSERVERDIALOG_H

#include <QDialog>

// The customer-service notice: where to reach the maker's online service.
// Opened modally from the main window; its result is not used.
class ContactServerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ContactServerDialog(QWidget *parent = nullptr);
};

#endif // CONTACTSERVERDIALOG_H
