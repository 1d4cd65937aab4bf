#pragma once
// A one-line chooser of the application's current theme over the shared themes model; several
// selectors on one model stay in step through the model's `CurrentThemeChanged`, and are greyed
// while a chosen theme is read.

#include "kyr_api-3/color_records.h"

#include <QWidget>

#include <memory>
#include <vector>

class QComboBox;
class QPushButton;

namespace KYR::ClientGUI {

class ThemesModel;

class DynamicColorScaleSelector : public QWidget {
    Q_OBJECT
public:
    explicit DynamicColorScaleSelector(QWidget* parent = nullptr);
    void setThemesModel(std::shared_ptr<ThemesModel> model);
    QComboBox* comboBox() const { return comboBox_dynamicColorScales; }

public slots:
    void editCurrentTheme();
    /// Shows a position without reporting it back to the model.
    void setCurrentThemePosition(int themePosition);

protected slots:
    void currentChanged();

private:
    void listen(bool on);
    QComboBox* comboBox_dynamicColorScales = nullptr;
    QPushButton* pushButton_editDCS = nullptr;
    std::shared_ptr<ThemesModel> m_model;
    /// Keeps the box from reporting the rows it chooses itself while the model lists anew.
    void quietWhileListed();
    QMetaObject::Connection m_choice;
    /// The connections to the model's read and listing signals.
    std::vector<QMetaObject::Connection> m_modelConnections;
    bool m_quiet = false;
};

}  // namespace KYR::ClientGUI
