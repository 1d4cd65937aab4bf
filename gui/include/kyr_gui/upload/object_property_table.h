#pragma once
// The upload wizard's table of object property matches, with value editors that fit each
// property's data type and the offer to add an unknown value to the theme that colours it.

#include "kyr_gui/frame/task.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/records.h"

#include <QStyledItemDelegate>

class QComboBox;
#include <QTableView>

#include <string>
#include <utility>

namespace KYR::ClientGUI {

class ObjectPropertyMatchModel;

class ObjectPropertyMatchDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ObjectPropertyMatchDelegate(ObjectPropertyMatchModel* model, QObject* parent);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    /// The theme whose values the editors offer (read in full), and the row of the property it
    /// matched.
    void setTheme(ClientUtils::DynamicColorScalePtr theme, int row) {
        m_theme = std::move(theme);
        m_themeRow = row;
    }
    bool isThemeActive() const { return m_theme && m_themeRow != -1; }
    /// The model's text of a value cell; `KYRRuntimeException` for other cells.
    std::string getObjPropertyValue(const QModelIndex& index) const;

signals:
    void themeEdited(int dyncs_id);

private:
    /// Reads the allowed values into `combo` as a task (`readAllowedValuesThen`); Stop or a
    /// refusal closes the editor.
    void readAllowedValues(QComboBox* combo, const ClientUtils::ConstrainedObjectPropertyDesc& property,
                           const std::string& current) const;
    static void fillAllowedValues(QComboBox* combo, const ClientUtils::ConstrainedTableAttributeValListPtr& values,
                                  const std::string& current);
    /// Asks to add a value the theme does not know; yes opens the theme's editor.
    void askToExtendTheme(const ClientUtils::ObjectPropertyDescPtr& desc, const std::string& committed) const;
    /// Opens the theme's editor once the themes model has read the theme (a task meanwhile).
    void editThemeWhenRead(const ClientUtils::DynamicColorScalePtr& theme);
    /// The theme's editor; an accepted edit is stored as a task.
    void editTheme(const ClientUtils::DynamicColorScalePtr& theme);
    ObjectPropertyMatchModel* m_model;
    /// Kept in the delegate: its editors offer the theme's values without asking the model.
    mutable ClientUtils::DynamicColorScalePtr m_theme;
    int m_themeRow = -1;
};

class ObjectPropertyTableView : public QTableView {
    Q_OBJECT
public:
    explicit ObjectPropertyTableView(QWidget* parent = nullptr);
    /// A new delegate for `model` each time; `KYRRuntimeException` "invalid pointer" for null.
    void setModel(ObjectPropertyMatchModel* model);
    ObjectPropertyMatchDelegate* delegate() const { return m_delegate; }

signals:
    void themeEdited(int dyncs_id);

public slots:
    /// Opens the value of the class property `propertyName` for editing with the theme's values,
    /// once the theme is read (as a stoppable task when the themes model has not read it yet; a
    /// later call wins). An unknown theme throws `KYRRuntimeException`.
    void highlightThemeMatchedRow(QString propertyName, int DynScaleId);

private:
    void showThemeMatchedRow(const QString& propertyName, const ClientUtils::DynamicColorScalePtr& theme);
    ObjectPropertyMatchModel* m_model = nullptr;
    ObjectPropertyMatchDelegate* m_delegate = nullptr;
    /// Counts the highlights asked for: only the last one's read is shown.
    unsigned m_themeReads = 0;
};

}  // namespace KYR::ClientGUI
