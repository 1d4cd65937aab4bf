#include "kyr_gui/frame/clipboard_inserter.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"

#include "ui_clipboard_inserter.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;

namespace {
const QString kIgnored = QStringLiteral("<ignored>");

std::optional<QString> askItem(QWidget* parent, const QString& title, const QString& label, const QStringList& items) {
    ItemRequest request;
    request.parent = parent;
    request.title = title;
    request.label = label;
    request.items = items;
    request.current = 0;
    request.editable = false;
    return Prompter::instance().item(request);
}
}  // namespace

// ---- editor table -----------------------------------------------------------------------------

ClipboardEditorTableWidget::ClipboardEditorTableWidget(QWidget* parent) : QTableWidget(parent) {
    static const int registered =
        qRegisterMetaType<PasteAction>("KYR::ClientGUI::ClipboardEditorTableWidget::PasteAction");
    (void)registered;
    setContextMenuPolicy(Qt::CustomContextMenu);
    actAddRow = new QAction(tr("Add row"), this);
    actRemoveRow = new QAction(tr("Remove row"), this);
    connect(this, &QWidget::customContextMenuRequested, this, &ClipboardEditorTableWidget::showContextMenu);
    connect(actAddRow, &QAction::triggered, this, &ClipboardEditorTableWidget::AddSelectedRow);
    connect(actRemoveRow, &QAction::triggered, this, &ClipboardEditorTableWidget::RemoveSelectedRow);
}

void ClipboardEditorTableWidget::clearParse() {
    m_rows = m_columns = 0;
    m_cells.clear();
    m_headerNames.clear();
}

bool ClipboardEditorTableWidget::ParseClipboardData(bool dataContainColumnInfo) {
    const QString text = QApplication::clipboard()->text(QClipboard::Clipboard);
    m_cells = text.split(QRegularExpression(QStringLiteral("\\n|\\t")), Qt::KeepEmptyParts);
    while (!m_cells.isEmpty() && m_cells.last().isEmpty()) m_cells.removeLast();
    m_rows = text.count(QLatin1Char('\n'));
    if (m_rows == 0) {
        clearParse();
        return false;
    }
    m_columns = m_cells.size() / m_rows;
    // The rows are the line feeds. Fewer cells than line feeds give no column at all, and cells
    // beyond rows x columns would be dropped: neither is a matrix.
    if (m_columns == 0 || m_cells.size() != m_rows * m_columns) {
        askUser(QMessageBox::Critical, this, tr("Error"), tr("Clipboard data is not a matrix."));
        clearParse();
        return false;
    }
    m_headerNames.clear();
    if (dataContainColumnInfo) {
        for (int c = 0; c < m_columns; ++c) {
            QString name = m_cells.at(c);
            if (name.endsWith(QLatin1Char('*'))) name.chop(1);
            m_headerNames << name;
        }
        m_cells = m_cells.mid(m_columns);
        --m_rows;
    }
    return true;
}

void ClipboardEditorTableWidget::setColumnCountAndHeader(int cols) {
    if (cols < 0) return;
    if (horizontalHeader()->count() < cols) {
        setColumnCount(cols);
        for (int c = 0; c < cols; ++c) setHorizontalHeaderItem(c, new QTableWidgetItem(kIgnored));
        emit TableColumnCountChanged(cols);
    }
    for (int c = 0; c < columnCount(); ++c)
        if (auto* item = horizontalHeaderItem(c)) item->setText(kIgnored);
}

void ClipboardEditorTableWidget::setHeaderText(int column, const QString& label, bool required) {
    if (column < 0 || column >= horizontalHeader()->count()) return;
    if (!horizontalHeaderItem(column)) setHorizontalHeaderItem(column, new QTableWidgetItem);
    horizontalHeaderItem(column)->setText(QStringLiteral("%1%2").arg(label, required ? QStringLiteral("*") : QString()));
}

void ClipboardEditorTableWidget::PasteFromClipboard(PasteAction pa) {
    const auto answer = askItem(this, tr("Paste data"), tr("Does the data contains column information in first row?"),
                                {QStringLiteral("No header data. Data only."), QStringLiteral("First row contains header text.")});
    if (!answer) return;
    PasteFromClipboard(pa, *answer == QStringLiteral("First row contains header text."));
}

void ClipboardEditorTableWidget::PasteFromClipboard(PasteAction pa, bool dataContaintColumnInfo) {
    if (!ParseClipboardData(dataContaintColumnInfo)) return;
    const QStringList cells = m_cells;
    const QStringList names = m_headerNames;
    const int rows = m_rows, columns = m_columns;
    if (pa == Replace) {
        setColumnCountAndHeader(columns);
        if (rowCount() != rows) setRowCount(rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) setItem(r, c, new QTableWidgetItem(cells.at(r * columns + c)));
        if (!names.isEmpty()) emit HeaderDataAvailable(names);
        return;
    }
    std::vector<int> map;
    int matchingCol = -1;
    if (!InterpretClipboardData(map, matchingCol, pa, dataContaintColumnInfo)) return;
    const int n = horizontalHeader()->count();
    for (int r = 0; r < rows; ++r) {
        const int base = r * columns;
        int target = -1;
        QString key;
        if (pa == Merge && matchingCol >= 0 && matchingCol < int(map.size()) && map[std::size_t(matchingCol)] >= 0) {
            key = cells.at(base + map[std::size_t(matchingCol)]);
            for (int row = 0; row < rowCount(); ++row) {
                const auto* item = this->item(row, matchingCol);
                if (item && item->text().toUpper() == key.toUpper()) {
                    target = row;
                    break;
                }
            }
        }
        if (target < 0) {
            if (m_mergeOnly) {
                Utils::Console::SendWarning("Paste: \"" + ToStdString(key) +
                                            "\" (value in identifying column of clipboard insert) not found table. Skipping this row.");
                continue;
            }
            target = rowCount();
            insertRow(target);
        }
        for (int i = 0; i < n && i < int(map.size()); ++i)
            if (map[std::size_t(i)] >= 0) setItem(target, i, new QTableWidgetItem(cells.at(base + map[std::size_t(i)])));
    }
}

bool ClipboardEditorTableWidget::InterpretClipboardData(std::vector<int>& map, int& matchingCol, PasteAction pa,
                                                        bool dataContainColumnInfo) {
    for (;;) {
        map.assign(std::size_t(horizontalHeader()->count()), -1);
        auto* dialog = new ClipboardInserterDialog(this, false);
        std::unique_ptr<ClipboardInserterDialog> owner(dialog);
        ClipboardInserterWidget* inserter = dialog->getMainWidget();
        dialog->setAutoclose(true);
        inserter->setInterpretationPanelVisible(true);
        std::vector<int> keys;
        for (int i = 0; i < horizontalHeader()->count(); ++i) {
            const auto* header = horizontalHeaderItem(i);
            keys.push_back(inserter->addInterpretation(header ? header->text() : QString(), false));
        }
        inserter->getTableWidget()->PasteFromClipboard(Replace, dataContainColumnInfo);
        inserter->setButtonsHidden(true);
        inserter->setHint(tr("Your data in clipboard is shown here. Please interpret the columns!"));
        // Autoclose may have accepted it already, when the header row named every column.
        const int result = dialog->result() == QDialog::Accepted ? int(QDialog::Accepted) : execDialog(*dialog);
        if (result != QDialog::Accepted) return false;
        for (std::size_t i = 0; i < keys.size(); ++i) map[i] = inserter->getColumnForKey(keys[i]);
        if (pa != Merge) return true;
        matchingCol = AskForMatchingColumn();
        // A cancelled choice of the identifying column abandons the paste.
        if (matchingCol < 0) return false;
        if (map[std::size_t(matchingCol)] != -1) return true;
        askUser(QMessageBox::Information, this, tr("Missing interpretation"),
                tr("The column specified as matching column is not interpreted. Merge is not possible. Please interpret "
                   "this column your pasted data!"));
    }
}

int ClipboardEditorTableWidget::AskForMatchingColumn() {
    QStringList headers;
    for (int c = 0; c < columnCount(); ++c) headers << (horizontalHeaderItem(c) ? horizontalHeaderItem(c)->text() : QString());
    const auto answer = askItem(this, tr("Specify matched column"),
                                tr("Choose the column which matches the data (identify row criteria)?"), headers);
    if (!answer) return -1;
    return int(headers.indexOf(*answer));
}

void ClipboardEditorTableWidget::CopyToClipboard() {
    QString text;
    for (int c = 0; c < columnCount(); ++c) {
        if (c > 0) text += QLatin1Char('\t');
        text += model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    text += QLatin1Char('\n');
    for (int r = 0; r < rowCount(); ++r)
        for (int c = 0; c < columnCount(); ++c) {
            if (r > 0 || c > 0) text += c > 0 ? QLatin1Char('\t') : QLatin1Char('\n');
            const QString cell = item(r, c) ? item(r, c)->text() : QString();
            text += cell.isEmpty() ? QStringLiteral(" ") : cell;
        }
    text += QLatin1Char('\n');
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
    askUser(QMessageBox::Information, this, tr("Info"), tr("Table cells are copied to clipboard."));
}

void ClipboardEditorTableWidget::AddSelectedRow() {
    const auto rows = selectionModel() ? selectionModel()->selectedRows(0) : QModelIndexList();
    insertRow(rows.isEmpty() ? rowCount() : rows.first().row());
}

void ClipboardEditorTableWidget::RemoveSelectedRow() {
    const auto rows = selectionModel() ? selectionModel()->selectedRows(0) : QModelIndexList();
    if (!rows.isEmpty()) removeRow(rows.first().row());
}

void ClipboardEditorTableWidget::showContextMenu(QPoint pos) {
    if (m_mergeOnly) return;
    QMenu menu(tr("ClipboardInserterWidget Contextmenu"), this);
    menu.addAction(actAddRow);
    menu.addAction(actRemoveRow);
    if (auto* under = itemAt(pos)) selectRow(under->row());
    actRemoveRow->setEnabled(selectionModel() && !selectionModel()->selectedRows(0).isEmpty());
    menu.exec(viewport()->mapToGlobal(pos));
}

// ---- inserter widget --------------------------------------------------------------------------

ClipboardInserterWidget::ClipboardInserterWidget(QWidget* parent) : QWidget(parent) {
    // The form's widgets are bound to the members, so that the header needs no generated code
    // (the form's table is a class of that header).
    Ui::widget_ClipboardInserter form;
    form.setupUi(this);
    label_hint = form.label_hint;
    tableWidget_ClipboardEditor = form.tableWidget_ClipboardEditor;
    scrollArea_control = form.scrollArea_control;
    groupBox_columns = form.groupBox_columns;
    btn_paste = form.btn_paste;
    pushButton_copyTable = form.pushButton_copyTable;

    connect(tableWidget_ClipboardEditor, &ClipboardEditorTableWidget::TableColumnCountChanged, this,
            &ClipboardInserterWidget::CreateColumnInterpreter);
    connect(tableWidget_ClipboardEditor, &ClipboardEditorTableWidget::HeaderDataAvailable, this,
            &ClipboardInserterWidget::InterpretByList);
    connect(pushButton_copyTable, &QPushButton::clicked, tableWidget_ClipboardEditor, &ClipboardEditorTableWidget::CopyToClipboard);
    const QIcon paste(QStringLiteral(":/images/resources/paste_plain.png"));
    actPasteInsert = new QAction(paste, QObject::tr("Paste content to the end (insert)"), this);
    actPasteReplace = new QAction(paste, QObject::tr("Paste content instead (replace)"), this);
    actPasteMerge = new QAction(paste, QObject::tr("Paste content, modify changes (merge by a row)"), this);
    connect(actPasteInsert, &QAction::triggered, tableWidget_ClipboardEditor, &ClipboardEditorTableWidget::PasteFromClipboardAdd);
    connect(actPasteReplace, &QAction::triggered, tableWidget_ClipboardEditor, &ClipboardEditorTableWidget::PasteFromClipboardReplace);
    connect(actPasteMerge, &QAction::triggered, tableWidget_ClipboardEditor, &ClipboardEditorTableWidget::PasteFromClipboardMerge);
    auto* menu = new QMenu(this);
    menu->addActions({actPasteInsert, actPasteReplace, actPasteMerge});
    btn_paste->setMenu(menu);
    connect(btn_paste, &QToolButton::clicked, btn_paste, &QToolButton::showMenu);
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, &ClipboardInserterWidget::CheckClipboardAndSetPasteButtonState);
    scrollArea_control->hide();
    m_selectorLayout = new QVBoxLayout(groupBox_columns);
    btn_paste->setEnabled(tableWidget_ClipboardEditor->ParseClipboardData(false));
}

void ClipboardInserterWidget::CheckClipboardAndSetPasteButtonState() {
    btn_paste->setEnabled(tableWidget_ClipboardEditor->ParseClipboardData(false));
}

int ClipboardInserterWidget::addInterpretation(const QString& name, bool required) {
    const int key = int(m_interpretations.size());
    m_interpretations.push_back({key, name, required});
    return key;
}

void ClipboardInserterWidget::refreshInterpretations() {
    tableWidget_ClipboardEditor->setColumnCountAndHeader(int(m_interpretations.size()));
    for (const auto& i : m_interpretations) tableWidget_ClipboardEditor->setHeaderText(i.key, i.name, false);
}

void ClipboardInserterWidget::CreateColumnInterpreter(int colCount) {
    for (auto* selector : selectors) delete selector;
    selectors.clear();
    for (int i = 0; i < colCount; ++i) {
        auto* selector = new ColumnInterpretationWidget(this, i);
        selector->setInterpretations(m_interpretations);
        connect(selector, &ColumnInterpretationWidget::InterpretationChanged, this, &ClipboardInserterWidget::ChangeInterpretation);
        connect(selector, &ColumnInterpretationWidget::RetreiveFocus, this, &ClipboardInserterWidget::HighlightColumn);
        m_selectorLayout->addWidget(selector);
        selectors.push_back(selector);
    }
}

void ClipboardInserterWidget::setAssignedHeader(int column, int key) {
    if (key < 0) {
        tableWidget_ClipboardEditor->setHeaderText(column, tr("<ignored>"), false);
        return;
    }
    const auto& i = m_interpretations.at(std::size_t(key));
    tableWidget_ClipboardEditor->setHeaderText(column, i.name, i.marked);
}

void ClipboardInserterWidget::ChangeInterpretation(int column, int interpretationKey) {
    if (column < 0 || column >= tableWidget_ClipboardEditor->columnCount() || column >= int(selectors.size())) return;
    if (interpretationKey >= int(m_interpretations.size())) return;
    if (interpretationKey >= 0)
        if (auto held = m_columnByKey.find(interpretationKey); held != m_columnByKey.end()) {
            const int other = held->second;
            if (other < int(selectors.size())) selectors[std::size_t(other)]->setUnassigned();
            // A selector already showing "ignored" emits nothing: drop the assignment directly.
            if (m_columnByKey.count(interpretationKey) && m_columnByKey[interpretationKey] == other) {
                m_keyByColumn.erase(other);
                m_columnByKey.erase(interpretationKey);
                setAssignedHeader(other, -1);
            }
        }
    if (auto it = m_keyByColumn.find(column); it != m_keyByColumn.end()) {
        m_columnByKey.erase(it->second);
        m_keyByColumn.erase(it);
    }
    if (interpretationKey >= 0) {
        m_keyByColumn[column] = interpretationKey;
        m_columnByKey[interpretationKey] = column;
    }
    setAssignedHeader(column, interpretationKey);
    selectors[std::size_t(column)]->updateViewToInterpretation(interpretationKey);
}

void ClipboardInserterWidget::HighlightColumn(int column) { tableWidget_ClipboardEditor->selectColumn(column); }

void ClipboardInserterWidget::InterpretByList(QStringList headerInfo) {
    if (m_interpretations.empty()) {
        emit AllColumnsInterpreted();
        return;
    }
    bool all = true;
    for (const auto& i : m_interpretations) {
        QString name = i.name;
        if (name.endsWith(QLatin1Char('*'))) name.chop(1);
        const int at = int(headerInfo.indexOf(name));
        if (at >= 0) ChangeInterpretation(at, i.key);
        else all = false;
    }
    if (all) emit AllColumnsInterpreted();
}

ColumnInterpretation ClipboardInserterWidget::getColumnInterpretation(const int& key) const {
    if (key < 0 || key >= int(m_interpretations.size()))
        throw ex::KYRRuntimeException("Key is not a valid interpretation key.", 1);
    return m_interpretations[std::size_t(key)];
}

int ClipboardInserterWidget::getColumnForKey(int key) const {
    const auto it = m_columnByKey.find(key);
    return it == m_columnByKey.end() ? -1 : it->second;
}

QString ClipboardInserterWidget::getCellText(int row, int key) const {
    const int column = getColumnForKey(key);
    if (row < 0 || row >= tableWidget_ClipboardEditor->rowCount() || column < 0) return QString();
    const auto* item = tableWidget_ClipboardEditor->item(row, column);
    return item ? item->text() : QString();
}

void ClipboardInserterWidget::setCellText(int row, int column, const QString& text) {
    if (row < 0) return;
    if (row >= tableWidget_ClipboardEditor->rowCount()) tableWidget_ClipboardEditor->setRowCount(row + 1);
    if (column >= 0 && column < tableWidget_ClipboardEditor->columnCount())
        tableWidget_ClipboardEditor->setItem(row, column, new QTableWidgetItem(text));
}

int ClipboardInserterWidget::rowCount() const { return tableWidget_ClipboardEditor->rowCount(); }
void ClipboardInserterWidget::setSortingEnabled(bool enabled) { tableWidget_ClipboardEditor->setSortingEnabled(enabled); }
void ClipboardInserterWidget::setButtonsHidden(bool hidden) {
    btn_paste->setHidden(hidden);
    pushButton_copyTable->setHidden(hidden);
}
void ClipboardInserterWidget::setInterpretationPanelVisible(bool visible) { scrollArea_control->setVisible(visible); }
void ClipboardInserterWidget::setHint(const QString& text) { label_hint->setText(text); }

// ---- dialog -----------------------------------------------------------------------------------

ClipboardInserterDialog::ClipboardInserterDialog(QWidget* parent, bool mergeOnly) : KYRDialog(parent, DefaultButtons, true) {
    setWindowTitle(tr("Insert data from Clipboard"));
    m_content = new ClipboardInserterWidget(this);
    m_content->getTableWidget()->setMergeOnly(mergeOnly);
    m_content->actPasteInsert->setEnabled(!mergeOnly);
    m_content->actPasteReplace->setEnabled(!mergeOnly);
    SetContentWidget(m_content);
    connect(m_content, &ClipboardInserterWidget::AllColumnsInterpreted, this, &ClipboardInserterDialog::AutocloseReceived);
}

void ClipboardInserterDialog::accept() {
    for (int key = 0; key < m_content->interpretationCount(); ++key) {
        const auto interpretation = m_content->getColumnInterpretation(key);
        if (interpretation.marked && m_content->getColumnForKey(key) < 0) {
            askUser(QMessageBox::Warning, this, QString(), tr("At least one required interpretion is not found."),
                    QMessageBox::Ok, QMessageBox::NoButton, tr("Please assign \"%1\" to a column!").arg(interpretation.name));
            return;
        }
    }
    done(QDialog::Accepted);
}

void ClipboardInserterDialog::reject() { done(QDialog::Rejected); }

void ClipboardInserterDialog::AutocloseReceived() {
    if (m_autoclose) done(QDialog::Accepted);
}

void ClipboardInserterDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Paste)) {
        QApplication::sendEvent(m_content->getTableWidget(), event);
        return;
    }
    KYRDialog::keyPressEvent(event);
}

// ---- colour columns ---------------------------------------------------------------------------

namespace {
const QStringList kSchemaLabels{QStringLiteral("Hex #RRGGBB"),
                                QStringLiteral("RGB int [0..255]"),
                                QStringLiteral("RGB float [0..1]"),
                                QStringLiteral("HSV int [0..255] (Hue [0..359])"),
                                QStringLiteral("HSV float [0..1]"),
                                QStringLiteral("HSL int [0..255] (Hue [0..359])"),
                                QStringLiteral("HSL float [0..1]")};

QStringList schemaColumns(ClipboardInserterColorSchema schema) {
    switch (schema) {
    case ClipboardInserterColorSchema::HexRRGGBB: return {QStringLiteral("Color")};
    case ClipboardInserterColorSchema::RgbInt:
    case ClipboardInserterColorSchema::RgbFloat: return {QStringLiteral("ColorR"), QStringLiteral("ColorG"), QStringLiteral("ColorB")};
    case ClipboardInserterColorSchema::HsvInt:
    case ClipboardInserterColorSchema::HsvFloat: return {QStringLiteral("ColorH"), QStringLiteral("ColorS"), QStringLiteral("ColorV")};
    case ClipboardInserterColorSchema::HslInt:
    case ClipboardInserterColorSchema::HslFloat: return {QStringLiteral("ColorH"), QStringLiteral("ColorS"), QStringLiteral("ColorL")};
    }
    return {};
}
}  // namespace

std::optional<ClipboardInserterColorSchema> SelectColorSchema(QWidget* parent) {
    const auto answer = askItem(parent, QStringLiteral("Select the Color Schema"), QStringLiteral("Color Schema"), kSchemaLabels);
    if (!answer || answer->isEmpty()) return std::nullopt;
    return ClipboardInserterColorSchema(int(kSchemaLabels.indexOf(*answer)));
}

void ClipboardInserterColorHelper::appendColumnInterpretation() {
    for (const QString& name : schemaColumns(m_schema)) m_keys.push_back(m_widget->addInterpretation(name, false));
}

void ClipboardInserterColorHelper::ChangeInterpretation() {
    for (int key : m_keys) m_widget->ChangeInterpretation(key, key);
}

QColor ClipboardInserterColorHelper::getAt(int row) const {
    QColor color;
    QStringList texts;
    for (int key : m_keys) texts << m_widget->getCellText(row, key);
    const auto i = [&](int k) { return k < texts.size() ? texts[k].toInt(nullptr, 10) : 0; };
    const auto f = [&](int k) { return k < texts.size() ? texts[k].toDouble() : 0.0; };
    switch (m_schema) {
    case ClipboardInserterColorSchema::HexRRGGBB: color.setNamedColor(texts.value(0)); break;
    case ClipboardInserterColorSchema::RgbInt: color.setRgb(i(0), i(1), i(2), 255); break;
    case ClipboardInserterColorSchema::HsvInt: color.setHsv(i(0), i(1), i(2), 255); break;
    case ClipboardInserterColorSchema::HslInt: color.setHsl(i(0), i(1), i(2), 255); break;
    case ClipboardInserterColorSchema::RgbFloat: color.setRgbF(f(0), f(1), f(2), 1.0); break;
    case ClipboardInserterColorSchema::HsvFloat: color.setHsvF(f(0), f(1), f(2), 1.0); break;
    case ClipboardInserterColorSchema::HslFloat: color.setHslF(f(0), f(1), f(2), 1.0); break;
    default: return QColor();
    }
    return color.isValid() ? color.toRgb() : QColor();
}

void ClipboardInserterColorHelper::setCellValue(int row, const QColor& color) {
    QStringList texts;
    const auto g = [](double v) { return QString::number(v, 'g', 6); };
    switch (m_schema) {
    case ClipboardInserterColorSchema::HexRRGGBB: texts << color.name(); break;
    case ClipboardInserterColorSchema::RgbInt:
        texts << QString::number(color.red()) << QString::number(color.green()) << QString::number(color.blue());
        break;
    case ClipboardInserterColorSchema::HsvInt:
        texts << QString::number(color.hsvHue()) << QString::number(color.hsvSaturation()) << QString::number(color.value());
        break;
    case ClipboardInserterColorSchema::HslInt:
        texts << QString::number(color.hslHue()) << QString::number(color.hslSaturation()) << QString::number(color.lightness());
        break;
    case ClipboardInserterColorSchema::RgbFloat: texts << g(color.redF()) << g(color.greenF()) << g(color.blueF()); break;
    case ClipboardInserterColorSchema::HsvFloat: texts << g(color.hsvHueF()) << g(color.hsvSaturationF()) << g(color.valueF()); break;
    case ClipboardInserterColorSchema::HslFloat: texts << g(color.hslHueF()) << g(color.hslSaturationF()) << g(color.lightnessF()); break;
    default: return;
    }
    for (int k = 0; k < texts.size() && k < int(m_keys.size()); ++k) m_widget->setCellText(row, m_keys[std::size_t(k)], texts[k]);
}

}  // namespace KYR::ClientGUI
