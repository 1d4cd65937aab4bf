#pragma once
// The "About" window of the program and the launcher.

#include "ui_about_dialog.h"

#include <QDialog>

namespace KYR::AppLauncher {

class dia_AboutKYR : public QDialog, public Ui::dialog_about {
    Q_OBJECT
public:
    explicit dia_AboutKYR(QWidget* parent = nullptr);

public slots:
    void accept() override;
    void setupVersionInfo();
    void toggleShowBuildInfo(bool visible);
};

}  // namespace KYR::AppLauncher
