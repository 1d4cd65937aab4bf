#pragma once
// Small panels of the upload and download entry: the upload button's menu (upload or update,
// return locks), the question what to do with dropped files, and a menu form of download options.

#include "kyr_api-3/records.h"

#include <QStringList>
#include <QWidget>
#include <QWidgetAction>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QToolButton;

namespace KYR::ClientGUI {

/// The panel of the upload button's menu: upload new features or update features with keys, and
/// return locks without updating.
class UploadMenuWidget : public QWidget {
    Q_OBJECT
public:
    explicit UploadMenuWidget(QWidget* parent = nullptr);

    QGroupBox* groupBox_update;
    QRadioButton* radioButton_uploadFeature;
    QRadioButton* radioButton_updateFeature;
    QGroupBox* groupBox;
    QPushButton* pushButton_returnLock;

signals:
    void MenuStateChangedToUpload(bool uploadChecked);
    void ReturnLocksTriggered();

public slots:
    /// Enabling an unavailable upload choice selects it; disabling it selects the update.
    void setUploadEnabled(bool optionEnabled);
};

class UploadMenuAction : public QWidgetAction {
    Q_OBJECT
public:
    explicit UploadMenuAction(QObject* parent = nullptr);
    /// The panel created last, or null.
    UploadMenuWidget* getWidget() const { return m_widget; }

protected:
    QWidget* createWidget(QWidget* parent) override;
    void deleteWidget(QWidget* widget) override;

private:
    UploadMenuWidget* m_widget = nullptr;
};

/// The question asked for dropped files: upload them into a class, update features, return locks
/// or import class definitions.
class ResolveUploadDropWidget : public QWidget {
    Q_OBJECT
public:
    enum DialogOption : int { UploadFiles = 0, UpdateFeatures = 1, ReturnLocks = 2, ImportDefinitions = 3 };

    /// The offered classes are those of the catalog's feature model.
    explicit ResolveUploadDropWidget(QWidget* parent = nullptr);
    /// Offers `classes` instead (`KYRRuntimeException` "invalid pointer" for null).
    ResolveUploadDropWidget(ClientUtils::FeatureClassDescListPtr classes, QWidget* parent);

    void setFileList(const QStringList& paths);
    void selectFeatureClass(const ClientUtils::FeatureClassDesc& featureClass);
    /// The class named by the combo box's text; `KYRRuntimeException` "Specified Feature Class
    /// does not exists." when none is.
    ClientUtils::FeatureClassDesc getSelectedClass() const;
    /// The dialog's input check: an upload needs a known class (else the user is told).
    bool checkInput();
    DialogOption getOption() const;

    QLabel* label_fileList;
    QTextEdit* textEdit_fileList;
    QGroupBox* groupBox_update;
    QRadioButton* radioButton_uploadFilesTo;
    QComboBox* comboBox_featureClassSelection;
    QRadioButton* radioButton_updateFeature;
    QRadioButton* radioButton_returnLock;
    QRadioButton* radioButton_loadFcdxml;

protected:
    void setupClassDropdown(ClientUtils::FeatureClassDescListPtr classes);

private:
    void setupForm();
    ClientUtils::FeatureClassDescListPtr m_classes;
};

/// A compact form of download options for a menu: inside a box, lock for editing, transform to an
/// SRS. It holds no logic; whoever adds it wires the controls.
class CustomDownloadOptionAction : public QWidgetAction {
public:
    explicit CustomDownloadOptionAction(QObject* parent = nullptr);
    ~CustomDownloadOptionAction() override;

    QToolButton* get_btn_inside() const { return m_btnInside; }
    QToolButton* get_btn_srs() const { return m_btnSrs; }
    QCheckBox* get_cbx_doLock() const { return m_cbxDoLock; }
    QCheckBox* get_cbx_transform() const { return m_cbxTransform; }
    QCheckBox* get_cbx_filterInside() const { return m_cbxFilterInside; }
    QLineEdit* get_edt_srs() const { return m_edtSrs; }

    QWidget* createWidget(QWidget* parent) override;

private:
    QToolButton* m_btnInside = nullptr;
    QToolButton* m_btnSrs = nullptr;
    QCheckBox* m_cbxDoLock = nullptr;
    QCheckBox* m_cbxTransform = nullptr;
    QCheckBox* m_cbxFilterInside = nullptr;
    QLineEdit* m_edtSrs = nullptr;
};

}  // namespace KYR::ClientGUI
