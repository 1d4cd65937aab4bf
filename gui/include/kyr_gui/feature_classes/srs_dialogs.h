#pragma once
// The dialog that defines a new SRS (label, code, definition text and its format) and the dialog
// that changes the SRS of a feature class.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "kyr_api-3/records.h"

#include <QDialog>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTextEdit;

namespace KYR::ClientGUI {

class AddSRSWidget : public QWidget {
    Q_OBJECT
public:
    explicit AddSRSWidget(QWidget* parent = nullptr);
    /// Checks the input and builds the SRS from the definition in the chosen format.
    Geometry::SRSPtr getSRS() const;
    std::string getLabel() const;
    std::string getCodeType() const;
    std::string getCodeValue() const;
    void setLabel(const std::string& text);
    void setCodeType(const std::string& text);
    void setCodeValue(const std::string& text);
    /// Fills definition text and format from an SRS value (nothing for null).
    void setSRS(Geometry::SRSPtr srs);

    QLineEdit* lineEdit_label = nullptr;
    QLineEdit* lineEdit_codeType = nullptr;
    QLineEdit* lineEdit_Value = nullptr;
    QPlainTextEdit* plainTextEdit_description = nullptr;
    QComboBox* comboBox_descriptionFormat = nullptr;
};

class AddSRSDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit AddSRSDialog(QWidget* parent = nullptr);
    AddSRSWidget* mainwidget() const { return m_widget; }

public slots:
    void accept() override;
    void reject() override;

private:
    AddSRSWidget* m_widget;
};

class DialogTransformSrsFeatureClass : public QDialog {
    Q_OBJECT
public:
    explicit DialogTransformSrsFeatureClass(QWidget* parent = nullptr);
    void setupFromFeatureClass(const ClientUtils::FeatureClassDesc& featureClass);
    Geometry::SRSItemDescPtr getSelectedSrs();
    bool getTransformExistingFeatures() const;

    QTextEdit* textEdit = nullptr;
    QGroupBox* groupBox = nullptr;
    QLabel* label_featureClassName = nullptr;
    QLabel* label_currentSrsName = nullptr;
    SRSCombobox* comboBox_newSrs = nullptr;
    QCheckBox* checkBox_transform = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};

}  // namespace KYR::ClientGUI
