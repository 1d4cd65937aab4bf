#pragma once
// The colour scale (theme) editor dialog in its least form: the theme's values, to which the user
// adds new ones. The colour scale tools complete it.

#include "kyr_gui/kyr_dialog.h"

#include "kyr_api-3/color_records.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace KYR::ClientGUI {

class EditColorScalesWidget : public QWidget {
    Q_OBJECT
public:
    explicit EditColorScalesWidget(QWidget* parent = nullptr);
    /// Edits a copy of `scale`.
    void setColorScale(const ClientUtils::DynamicColorScalePtr& scale);
    /// The edited copy (null before `setColorScale`).
    ClientUtils::DynamicColorScalePtr getColorScale() const { return m_scale; }
    /// Adds a value named `text` (a discrete theme's value and label) in the theme's no-data colour.
    void addValue(const QString& text);

    QLabel* label_scale;
    QListWidget* listWidget_values;
    QLineEdit* lineEdit_newValue;
    QPushButton* pushButton_addValue;

private:
    void showValues();
    ClientUtils::DynamicColorScalePtr m_scale;
};

class EditColorScalesDialog : public KYRDialogTemplate<EditColorScalesWidget> {
public:
    explicit EditColorScalesDialog(QWidget* parent);
};

}  // namespace KYR::ClientGUI
