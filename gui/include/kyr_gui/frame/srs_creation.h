#pragma once
// Registering a new SRS: the dialog that defines it (label, code, definition text and its format)
// and the job that stores it on the server.

#include "kyr_gui/frame/async_connection.h"
#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/records.h"

#include <QWidget>

#include <memory>
#include <string>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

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

/// Registers an SRS definition under a label and a code. A refusal hands the inputs back through
/// `CreationFailed`, so that the caller can offer them again.
class CreateSRSAsync : public AsyncConnection {
    Q_OBJECT
public:
    explicit CreateSRSAsync(NetworkPoolPtr pool);
    void run() override;

    Geometry::SRSPtr m_srs;
    std::string m_label;
    std::string m_codeType;
    std::string m_codeValue;
    /// The list of the registered SRS the job reads after the registration (empty when that read
    /// failed): the GUI thread shows it without a call of its own.
    std::shared_ptr<Geometry::SRSItemDescListPtr> m_listed = std::make_shared<Geometry::SRSItemDescListPtr>();

signals:
    void CreationFailed(KYR::Geometry::SRSPtr srs, std::string label, std::string codeType, std::string codeValue,
                        std::string errorMessage);
};

/// The registration record of an SRS definition with its label and code.
Geometry::SRSItemDesc SRSItemFromDefinition(const Geometry::SRS& srs, const std::string& label,
                                            const std::string& codeType, const std::string& codeValue);

}  // namespace KYR::ClientGUI
