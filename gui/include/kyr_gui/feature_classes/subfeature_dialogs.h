#pragma once
// Defining one subfeature kind of a profile class, and the list of a class's kinds with add, edit
// and remove. A fixed row (the position line) can be neither edited nor removed.

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace KYR::ClientGUI {

struct SubfeatureData {
    QString name;
    QString type;
    bool required = false;
    bool allowImageData = false;
};

struct SubfeatureDataIn {
    QString name;
    QString type;
    bool required = false;
    bool fixed = false;  ///< the position line: neither edited nor removed
    bool allowImageData = false;
};

struct SubfeatureDataOut {
    QString name;
    QString previousName;  ///< the name the row was handed in with; empty for added rows
    QString type;
    bool required = false;
    bool allowImageData = false;
};

class DefineSubfeatureWidget : public QWidget {
    Q_OBJECT
public:
    explicit DefineSubfeatureWidget(QWidget* parent = nullptr);
    ~DefineSubfeatureWidget() override;
    SubfeatureData getData() const;
    /// Shows why the name cannot be taken (empty or reserved) and returns whether it can.
    bool inputValid() const;
    void setInitialData(const SubfeatureData& data);
    void setReservedName(std::vector<QString> names);

    static std::optional<SubfeatureData> getSubfeatureDefinition(const SubfeatureData& initial,
                                                                 std::vector<QString> reserved, QWidget* parent);
    static std::optional<SubfeatureData> getSubfeatureDefinition(std::vector<QString> reserved, QWidget* parent);

    QLineEdit* lineEditName = nullptr;
    QComboBox* comboBoxType = nullptr;
    QCheckBox* checkBoxAllowImageData = nullptr;
    QCheckBox* checkBoxRequired = nullptr;
    QLabel* labelHint = nullptr;

private:
    std::vector<QString> m_reserved;
};

class ManageSubfeaturesWidget : public QWidget {
    Q_OBJECT
public:
    explicit ManageSubfeaturesWidget(QWidget* parent = nullptr);
    ~ManageSubfeaturesWidget() override;
    std::vector<SubfeatureDataOut> getData() const;
    void setInitialData(const std::vector<SubfeatureDataIn>& rows);

    static std::optional<std::vector<SubfeatureDataOut>> getSubfeatureDefinitions(
        const std::vector<SubfeatureDataIn>& rows, QWidget* parent);

    QTableWidget* tableWidgetSubfeatures = nullptr;
    QPushButton* pushButtonAdd = nullptr;
    QPushButton* pushButtonEdit = nullptr;
    QPushButton* pushButtonRemove = nullptr;

    void add();
    void edit();
    void remove();

private:
    std::vector<QString> reservedNames(int exceptRow) const;
    void updateButtons();
    void writeRow(int row, const SubfeatureData& data);
};

}  // namespace KYR::ClientGUI
