/*
 * Pasting starts in the table widget, which parses the clipboard and has signals for a new column
 * count and for header names; the inserter has slots taking the same arguments, to build the
 * selectors and to assign interpretations. Callers then read a cell by row and interpretation key,
 * whatever column the user's data came in, because the inserter keeps the pairing of keys and
 * columns. An interpretation therefore has to be added before a column can be assigned to it. The
 * colour helper works on top of an inserter and holds the keys of its colour columns.
 */
#pragma once
// The clipboard inserter: a text table filled from tab-separated clipboard data (appended,
// replaced or merged by an identifying column), a selector per column that tells which target
// column (interpretation) it holds, and the dialog "Insert data from Clipboard" around them.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/shared_widgets.h"

#include <QColor>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>

#include <map>
#include <optional>
#include <vector>

// Pointers need only these names; code that uses the public members through them must include the
// Qt headers itself.
class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace KYR::ClientGUI {

class ClipboardEditorTableWidget : public QTableWidget {
    Q_OBJECT
public:
    enum PasteAction { Add = 0, Replace = 1, Merge = 2 };
    explicit ClipboardEditorTableWidget(QWidget* parent);

    /// Reads the clipboard into cells, rows, columns and header names; false for no matrix.
    bool ParseClipboardData(bool dataContainColumnInfo);
    /// The identifying column chosen by the user, -1 when cancelled.
    int AskForMatchingColumn();
    bool isMergeOnly() const { return m_mergeOnly; }
    // Only stores the flag: no signal is emitted and no action is enabled or disabled here.
    void setMergeOnly(bool mergeOnly) { m_mergeOnly = mergeOnly; }
    int parsedRows() const { return m_rows; }
    int parsedColumns() const { return m_columns; }
    // Refers to the member itself, so a later parse changes what the caller sees; copy the list to
    // keep it.
    const QStringList& parsedCells() const { return m_cells; }
    const QStringList& headerNames() const { return m_headerNames; }

signals:
    void TableColumnCountChanged(int colCount);
    void HeaderDataAvailable(QStringList headerNameInfo);

public slots:
    void showContextMenu(QPoint pos);
    void AddSelectedRow();
    void RemoveSelectedRow();
    void CopyToClipboard();
    // The parameter type is written in full because string-based signal and slot connections
    // compare type names as text.
    void PasteFromClipboard(KYR::ClientGUI::ClipboardEditorTableWidget::PasteAction pa);
    void PasteFromClipboard(KYR::ClientGUI::ClipboardEditorTableWidget::PasteAction pa, bool dataContaintColumnInfo);
    // The three wrappers fix the action, so a signal that carries no PasteAction, such as
    // QAction::triggered, can start a paste directly.
    void PasteFromClipboardAdd() { PasteFromClipboard(Add); }
    void PasteFromClipboardReplace() { PasteFromClipboard(Replace); }
    void PasteFromClipboardMerge() { PasteFromClipboard(Merge); }
    bool InterpretClipboardData(std::vector<int>& map_col_to_cpdata, int& matchingCol, KYR::ClientGUI::ClipboardEditorTableWidget::PasteAction pa,
                                bool dataContainColumnInfo);
    void setColumnCountAndHeader(int cols);
    void setHeaderText(int column, const QString& label, bool required = false);

public:
    QAction* actAddRow = nullptr;
    QAction* actRemoveRow = nullptr;

private:
    void clearParse();
    bool m_mergeOnly = false;
    // A flat list for the whole matrix; it has meaning only together with m_rows and m_columns
    // from the same parse.
    QStringList m_cells;
    QStringList m_headerNames;
    int m_rows = 0;
    int m_columns = 0;
};

class ClipboardInserterWidget : public QWidget {
    Q_OBJECT
public:
    explicit ClipboardInserterWidget(QWidget* parent);

    int addInterpretation(const QString& name, bool required);
    void refreshInterpretations();
    /// "Key is not a valid interpretation key." for a key outside the list.
    ColumnInterpretation getColumnInterpretation(const int& key) const;
    int getColumnForKey(int key) const;
    QString getCellText(int row, int key) const;
    // Takes a table column where getCellText takes a key, and both are plain ints, so the compiler
    // catches no mix-up. With key 0 assigned to column 2, the cell is read with getCellText(row,
    // 0) and written with setCellText(row, 2).
    void setCellText(int row, int column, const QString& text);
    int rowCount() const;
    void setSortingEnabled(bool enabled);
    void setButtonsHidden(bool hidden);
    void setInterpretationPanelVisible(bool visible);
    void setHint(const QString& text);
    ClipboardEditorTableWidget* getTableWidget() const { return tableWidget_ClipboardEditor; }
    int interpretationCount() const { return int(m_interpretations.size()); }

    QLabel* label_hint = nullptr;
    ClipboardEditorTableWidget* tableWidget_ClipboardEditor = nullptr;
    QScrollArea* scrollArea_control = nullptr;
    QGroupBox* groupBox_columns = nullptr;
    QToolButton* btn_paste = nullptr;
    QPushButton* pushButton_copyTable = nullptr;
    QAction* actPasteInsert = nullptr;
    QAction* actPasteReplace = nullptr;
    QAction* actPasteMerge = nullptr;
    // Plain pointers: clearing the vector deletes no widget.
    std::vector<ColumnInterpretationWidget*> selectors;

signals:
    void AllColumnsInterpreted();

public slots:
    void CreateColumnInterpreter(int colCount);
    void ChangeInterpretation(int column, int interpretationKey);
    void HighlightColumn(int column);
    void InterpretByList(QStringList headerInfo);
    void CheckClipboardAndSetPasteButtonState();

private:
    void setAssignedHeader(int column, int key);
    QVBoxLayout* m_selectorLayout = nullptr;
    std::vector<ColumnInterpretation> m_interpretations;
    // Holds the same pairing as m_columnByKey from the other end, so both must change together:
    // key 0 on column 2 is the entry 2 to 0 here and 0 to 2 there. Look up with find, since
    // operator[] on a missing entry inserts 0, which reads as a real assignment.
    std::map<int, int> m_keyByColumn;
    std::map<int, int> m_columnByKey;
};

class ClipboardInserterDialog : public KYRDialog {
    Q_OBJECT
public:
    ClipboardInserterDialog(QWidget* parent, bool mergeOnly);
    ClipboardInserterWidget* getMainWidget() const { return m_content; }
    void setAutoclose(bool on) { m_autoclose = on; }
    bool getAutoclose() const { return m_autoclose; }

public slots:
    void accept() override;
    void reject() override;
    void AutocloseReceived();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Has no default value, unlike m_autoclose, so the constructor must set it before
    // getMainWidget is used.
    ClipboardInserterWidget* m_content;
    bool m_autoclose = false;
};

// ---- colour columns ---------------------------------------------------------------------------

enum class ClipboardInserterColorSchema : int { HexRRGGBB = 0, RgbInt = 1, RgbFloat = 2, HsvInt = 3, HsvFloat = 4, HslInt = 5, HslFloat = 6 };

/// Asks for a colour form; nothing when the user cancelled.
std::optional<ClipboardInserterColorSchema> SelectColorSchema(QWidget* parent);

/// Writes colours into the colour columns of an inserter's rows and reads them back.
class ClipboardInserterColorHelper {
public:
    // Adds no column yet, and keys() is empty at this point. The widget is not owned and must
    // outlive the helper.
    ClipboardInserterColorHelper(ClipboardInserterWidget* widget, ClipboardInserterColorSchema schema)
        : m_widget(widget), m_schema(schema) {}
    void appendColumnInterpretation();
    void ChangeInterpretation();
    QColor getAt(int row) const;
    void setCellValue(int row, const QColor& color);
    const std::vector<int>& keys() const { return m_keys; }

private:
    ClipboardInserterWidget* m_widget;
    std::vector<int> m_keys;
    ClipboardInserterColorSchema m_schema;
};

}  // namespace KYR::ClientGUI

// Lets a PasteAction be stored in a QVariant. The macro specialises a Qt template, so it has to
// stand outside the namespace and use the full name.
Q_DECLARE_METATYPE(KYR::ClientGUI::ClipboardEditorTableWidget::PasteAction)
