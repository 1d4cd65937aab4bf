#pragma once
// The dialog that defines one new property (name and data type, an optional alias, or instead a
// constrained definition over columns of a server table, each with its own alias and access
// level), the form it shows, and the picker of one more constrained column.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/feature_classes/property_model.h"

#include "kyr_api-3/records.h"

#include "ui_property_definition_dialog.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace KYR::ClientGUI {

class EditPropertyAliasWidget;
class HintLabel;
class ReferencedValueComboBox;

/// The controls are the members of the form "widget_addConstrainedProperty" (property_definition_dialog.ui).
class AddPropertyWidget : public QWidget, public Ui::widget_addConstrainedProperty {
    Q_OBJECT
public:
    /// A new definition of that kind, offering `tables` for a constrained one.
    AddPropertyWidget(QWidget* parent, NameListPtr tables, const PropertyType& kind);
    /// The form of an existing constrained property: its name, table and columns fixed.
    AddPropertyWidget(QWidget* parent, const ClientUtils::TableConstrainedAttributeDescPtr& description);
    ~AddPropertyWidget() override;

    /// Key -1 the property's own alias; keys 0, 1, ... the aliases of the constrained columns by row.
    ClientUtils::PropertyAliasMap getAlias() const;
    /// True, or `BadUserInput` naming what is missing.
    bool testInput();
    void setAliasHidden(bool hidden);
    AddProperty_DataModel* model() const { return m_model.get(); }

    /// The form of an existing property: shown while its columns are not read (the read was
    /// stopped or refused); reads them again. Null in the form of a new definition.
    QPushButton* btnReadColumns = nullptr;

public slots:
    ClientUtils::TableAttributeDescPtr getProperty();
    void setConstrained(bool state);
    void UpdateView(int index);
    void setPropertyName();
    void setNameEditDisabled(bool disable);

private:
    void setupForm();
    void setupCOPHintTooltip();
    void constrainedToggled(bool on);
    void addRowRequested();
    void removeAllRows();
    /// The table chosen again: read when its columns are not shown (a read stopped or refused).
    void readTableAgain(int index);
    /// The controls a column read disables.
    std::vector<QWidget*> columnControls() const;
    /// The existing property's columns read, chosen by the names the property holds.
    void readOwnColumns();

    std::unique_ptr<AddProperty_DataModel> m_model;
    PropertyType m_kind = ObjectProperty;
};

class dia_addProperty : public KYRDialog {
    Q_OBJECT
public:
    dia_addProperty(QWidget* parent, PropertyType kind, NameListPtr tables);
    dia_addProperty(QWidget* parent, const ClientUtils::TableConstrainedAttributeDescPtr& description);

public slots:
    /// Closes only when the form's input is complete; otherwise says what is missing.
    void accept() override;
    void reject() override;
    ClientUtils::TableAttributeDescPtr getProperty();
    ClientUtils::PropertyAliasMap getAlias();
    void setRenamingEnabled(bool renameEnabled);

private:
    AddPropertyWidget* form() const;
};

/// Picks one column for the constrained column table, optionally with an alias.
class dia_defineCOP : public QDialog {
    Q_OBJECT
public:
    explicit dia_defineCOP(QWidget* parent);
    /// Refuses an empty choice and a typed name that is not among the offered ones.
    void accept() override;

    QWidget* gridLayoutWidget = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QLabel* label_constrainedColumn = nullptr;
    ReferencedValueComboBox* referenced_columnname = nullptr;
    QGroupBox* groupBox_alias = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    EditPropertyAliasWidget* widget_alias_2 = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};

/// The column table of the constrained property forms: a row per source column with its alias
/// text, access level and a delete button. The model's selected columns follow the rows.
namespace ConstrainedColumnTable {
enum Cell { NameCell = 0, AliasCell = 1, AccessCell = 2, DeleteCell = 3 };
/// Appends a row for `column` (alias text and level from `alias`, none when null) and selects the
/// column in `model`; its delete button removes the row and the selection again.
void appendRow(QTableWidget* table, AddProperty_DataModel& model, const std::string& column,
               const ClientUtils::PropertyAliasPtr& alias);
/// Rows for every column of the model's current table, each aliased by its own name; the
/// selection restarts with them.
void showAllColumns(QTableWidget* table, AddProperty_DataModel& model);
/// Whether choosing the table at `tableIndex` again in `tables` needs no read: its columns are
/// the ones read last, or a read runs (the list is disabled meanwhile).
bool columnsShownFor(const AddProperty_DataModel& model, const QWidget* tables, int tableIndex);
/// Reads the columns of the table at `tableIndex` as a task (Stop on its row), with `controls`
/// and the OK button of the form's dialog disabled until it answers; the model takes them and
/// `then(true)` runs. Stopped or refused, the model stays as it was and `then(false)` runs (a
/// refusal shown over `form` first). The form going stops the read; `then` runs no more.
void readColumnsThen(QWidget* form, AddProperty_DataModel& model, int tableIndex, std::vector<QWidget*> controls,
                     std::function<void(bool taken)> then);
/// Offers `names` in the column picker: the chosen name and its alias (null without one), or
/// nothing when cancelled or when a typed name is not among them.
std::optional<std::pair<std::string, ClientUtils::PropertyAliasPtr>> pickColumn(QWidget* parent, const NameListPtr& names);
}  // namespace ConstrainedColumnTable

}  // namespace KYR::ClientGUI
