/*
 * Declares a dialog that presents an icon, a product name and a version line.
 */
#pragma once

#include <QDialog>

class QLabel;

// The program information box.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* owner);

    QLabel* ProgramIcon = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;

private:
    void FormCreate();
};
