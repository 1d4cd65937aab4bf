#pragma once
// The forms that define one object property of a feature class: a plain one (name, data type,
// optional alias), a constrained one (values from the rows of a server table, with chosen
// columns, each with alias and access level), and the chooser that shows one of them.

#include "kyr_gui/feature_classes/property_dialogs.h"
#include "kyr_gui/feature_classes/property_model.h"

#include "kyr_api-3/records.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QVBoxLayout;

namespace KYR::ClientGUI {

class EditPropertyAliasWidget;
class HintLabel;
class ReferencedValueComboBox;

class AddObjectPropertyWidget : public QWidget {
    Q_OBJECT
public:
    explicit AddObjectPropertyWidget(QWidget* parent = nullptr);
    /// Nothing: the plain form is only shown inside the chooser.
    static std::optional<ObjectPropertyDefinition> getObjectProperty(QWidget* parent);
    ObjectPropertyDefinition getObjectPropertyFromInputs() const;
    /// Shows the first problem of the input in a message box.
    bool inputValid() const;

    QFormLayout* formLayout = nullptr;
    QLabel* label_name = nullptr;
    QLineEdit* lineEdit_name = nullptr;
    QLabel* label_dtype = nullptr;
    QComboBox* comboBox_dataType = nullptr;
    QGroupBox* groupBox_alias = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    EditPropertyAliasWidget* widget_alias = nullptr;
};

class AddObjectPropertyConstrainedWidget : public QWidget {
    Q_OBJECT
public:
    /// A new constrained property, or the given one (its name fixed, its columns and aliases shown;
    /// the aliases keyed by column id).
    explicit AddObjectPropertyConstrainedWidget(QWidget* parent = nullptr,
                                                const ClientUtils::ObjectPropertyDescPtr& property = {},
                                                const ClientUtils::PropertyAliasMap& aliases = {});
    ~AddObjectPropertyConstrainedWidget() override;
    static std::optional<ObjectPropertyDefinition> getObjectProperty(QWidget* parent,
                                                                     const ClientUtils::ObjectPropertyDescPtr& property = {},
                                                                     const ClientUtils::PropertyAliasMap& aliases = {});
    /// The description, and the aliases of the rows that have an alias text, keyed by row.
    ObjectPropertyDefinition getObjectPropertyFromInputs() const;
    bool inputValid() const;
    AddProperty_DataModel* model() const { return m_model.get(); }

    QGridLayout* gridLayout = nullptr;
    QLabel* label_name = nullptr;
    QLineEdit* edt_name = nullptr;
    QLabel* label_cpTableName = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    ReferencedValueComboBox* referenced_tablename = nullptr;
    HintLabel* label_hintCOP = nullptr;
    QTableWidget* constrainedTableColumns = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QPushButton* btnAddRow = nullptr;
    QPushButton* btnRemoveAll = nullptr;

private:
    void setupUi();
    void setupCopHintTooltip();
    void SetupViewFromCop(const ClientUtils::ConstrainedObjectPropertyDescPtr& property,
                          const ClientUtils::PropertyAliasMap& aliases);
    void UpdateView(int index);
    void addRowRequested();
    /// The controls a column read disables.
    std::vector<QWidget*> columnControls() const;

    /// The edited property whose own columns have not shown yet (their read was stopped or refused).
    struct UnshownProperty {
        ClientUtils::ConstrainedObjectPropertyDescPtr property;
        ClientUtils::PropertyAliasMap aliases;
        int tableIndex = -1;
    };
    /// Reads the columns of the edited property's table and shows the property's own rows.
    void readOwnColumns();
    void showOwnColumns(const UnshownProperty& own);

    std::shared_ptr<AddProperty_DataModel> m_model;
    std::optional<UnshownProperty> m_unshown;
};

/// How the chooser offers a constrained colour: offered, shown disabled, or not shown.
enum ConstrainedColorTabState : int { Enabled = 0, Disabled = 1, Hidden = 2 };

class AddObjectPropertyCombinedWidget : public QWidget {
    Q_OBJECT
public:
    explicit AddObjectPropertyCombinedWidget(ConstrainedColorTabState state, QWidget* parent = nullptr);
    /// Runs "Add Object Property"; the definition on Ok, nothing on Cancel.
    static std::optional<ObjectPropertyDefinition> getObjectProperty(ConstrainedColorTabState state, QWidget* parent);
    ObjectPropertyDefinition getObjectPropertyFromInputs() const;
    bool inputValid() const;
    QWidget* content() const { return m_content; }

    QVBoxLayout* verticalLayout = nullptr;
    QGroupBox* groupBoxPropertyChoice = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QRadioButton* radioButtonDefault = nullptr;
    QRadioButton* radioButtonConstrainedTable = nullptr;
    QRadioButton* radioButtonConstrainedColor = nullptr;
    QWidget* placeholder = nullptr;

private:
    void replacePlaceholder(QWidget* widget);

    QWidget* m_content = nullptr;
};

}  // namespace KYR::ClientGUI
