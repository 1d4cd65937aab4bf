#pragma once
// The dialog that changes the SRS of a feature class (the one that defines a new SRS is the
// frame's, srs_creation.h).

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/srs_creation.h"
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
