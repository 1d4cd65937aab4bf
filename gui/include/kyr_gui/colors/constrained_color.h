#pragma once
// Where a constrained colour is stored: the colour column picker (how a row's colour is encoded
// and which columns of a table hold it), the constrained colour property form built on it, and
// the form that describes a constrained colour map or theme.

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/records.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;

namespace KYR::ClientGUI {

struct ConstrainedColorHelperWidgetSettings {
    bool allowAlpha = true;
};

/// The colour schemas a picker offers; the schema combo box carries the number as item data.
enum ConstrainedColorSchema : int {
    SchemaNone = 0,
    SchemaHex = 1,
    SchemaRGBInt = 2,
    SchemaRGBFloat = 3,
    SchemaRGBAInt = 4,
    SchemaRGBAFloat = 5,
};

class ConstrainedColorHelperWidget : public QWidget {
    Q_OBJECT
public:
    explicit ConstrainedColorHelperWidget(const ConstrainedColorHelperWidgetSettings& settings,
                                          QWidget* parent = nullptr);
    /// Takes the column list of the newly chosen table (empty: none) and refills the boxes.
    void setTableColumns(std::vector<ClientUtils::ColumnDescription> columns);
    /// Explains the first problem of the input in a "Bad Input" box.
    bool inputValid() const;
    ClientUtils::ConstrainedColorColumnDesc getConstrainedColorInfoFromInput() const;
    std::vector<ClientUtils::ConstrainedColumnDescription> getConstrainedColumnDescriptionsFromInput() const;

private:
    void selectSchema();
    void fillColumnsForCurrSchema();
    int schema() const;
    const ClientUtils::ColumnDescription& chosen(const QComboBox* box) const;

    QComboBox* comboBoxSchema = nullptr;
    QComboBox* comboBoxR = nullptr;
    QComboBox* comboBoxG = nullptr;
    QComboBox* comboBoxB = nullptr;
    QComboBox* comboBoxA = nullptr;
    QComboBox* comboBoxHex = nullptr;
    QLabel* labelR = nullptr;
    QLabel* labelG = nullptr;
    QLabel* labelB = nullptr;
    QLabel* labelA = nullptr;
    QLabel* labelHex = nullptr;
    std::vector<ClientUtils::ColumnDescription> m_columns;
};

/// A constrained colour property of a feature class: a table and the columns holding the colour.
class AddConstrainedColorWidget : public QWidget {
    Q_OBJECT
public:
    explicit AddConstrainedColorWidget(QWidget* parent = nullptr);
    bool inputValid() const;
    ClientUtils::ConstrainedObjectPropertyDescPtr getConstrainedColor() const;
    ConstrainedColorHelperWidget* helper() const { return m_helper; }

private:
    void selectTable(int index);

    QComboBox* comboBoxTable = nullptr;
    ConstrainedColorHelperWidget* m_helper = nullptr;
    std::vector<ClientUtils::ColumnDescription> m_columns;
};

struct ConstrainedColorMapOrScaleWidgetSettings {
    ClientUtils::ColorMapType type = ClientUtils::CONTINUOUS_COLORMAP;
    bool allowAlpha = false;
};

/// Names a new constrained colour map or theme and the table and columns it takes its entries from.
class ConstrainedColorMapOrScaleWidget : public QWidget {
    Q_OBJECT
public:
    ConstrainedColorMapOrScaleWidget(ConstrainedColorMapOrScaleWidgetSettings settings, QWidget* parent = nullptr);
    bool inputValid() const;
    ClientUtils::ColorMapPtr getConstrainedColorMapFromInput() const;
    ClientUtils::DynamicColorScalePtr getConstrainedDynamicColorScaleFromInput() const;
    ConstrainedColorHelperWidget* helper() const { return m_helper; }

    /// Modal dialogs; the new, unsaved record, or null when the user cancels.
    static ClientUtils::ColorMapPtr getConstrainedColorMap(ClientUtils::ColorMapType type, QWidget* parent);
    static ClientUtils::DynamicColorScalePtr getConstrainedDynamicColorScale(ClientUtils::ColorMapType type,
                                                                             QWidget* parent);

private:
    void selectTable(int index);
    void fillColumns();
    ClientUtils::ConstrainedColorValueDesc description() const;
    std::string columnOf(const QComboBox* box) const;

    ConstrainedColorMapOrScaleWidgetSettings m_settings;
    QLineEdit* lineEdit = nullptr;
    QComboBox* comboBoxTable = nullptr;
    QComboBox* comboBoxValue = nullptr;
    QComboBox* comboBoxLabel = nullptr;
    QComboBox* comboBoxOrder = nullptr;
    QLabel* labelOrder = nullptr;
    ConstrainedColorHelperWidget* m_helper = nullptr;
    std::vector<ClientUtils::ColumnDescription> m_columns;
};

}  // namespace KYR::ClientGUI
