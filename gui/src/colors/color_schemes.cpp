/*
 * Edits, stores, deletes, imports and exports colour schemes, which are either continuous (colours
 * at stops) or discrete (a plain list of colours). An editor widget keeps its data in its table or
 * list and turns it into a data struct on request; `runEditor` just returns that struct, while
 * `runStoringEditor` sends it to the server and keeps the dialog open until an answer succeeds.
 * The manager holds one source model per kind, shown through a sorting proxy, and changes its rows
 * only after the server has answered. Widgets are read on the GUI thread before a call starts, and
 * the shared `Catalog` is updated along with the lists.
 */
#include "kyr_gui/colors/color_schemes.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/window_fit.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/grpc_access.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableWidget>

#include <boost/make_shared.hpp>

#include <cmath>
#include <stdexcept>
#include <tuple>

// Lets a scheme pointer be stored in a `QVariant`, as the model items do. The macro has to stand
// outside the namespaces. Reading a role that was not filled gives a null pointer, hence the null
// checks after `value<ColorSchemePtr>()`.
Q_DECLARE_METATYPE(KYR::ClientUtils::ColorSchemePtr)

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

// The two roles may share a number because they sit on different items: the scheme on the rows of
// the manager's models, the colour on the rows of the discrete editor's list.
constexpr int kSchemeRole = Qt::UserRole + 1;
constexpr int kColorRole = Qt::UserRole + 1;

Utils::ColorRGB rgbOf(const QColor& c) { return Utils::ColorRGB(float(c.redF()), float(c.greenF()), float(c.blueF())); }
QColor colorOf(const Utils::ColorRGB& c) { return ColorRGBA2QColor(ColorRGBA(c)); }

/// A percentage to the nearest tenth, kept inside (0, 100).
double innerPercent(double percent) {
    // 33.333 becomes 33.3; 0.04 rounds to 0 and is lifted to 0.1; 99.97 rounds to 100 and is
    // lowered to 99.9. An inner stop therefore never lands on the 0 or 100 of the end rows.
    double p = std::round(percent * 10.0) / 10.0;
    if (p <= 0) p = 0.1;
    if (p >= 100) p = 99.9;
    return p;
}

/// Colours as equal as the editor can tell them apart: its colours pass through `QColor`, whose
/// channels carry 16 bits, so an unchanged colour comes back a little off.
bool sameColor(const Utils::ColorRGB& a, const Utils::ColorRGB& b) {
    // One step of a 16-bit channel is about 0.000015, so the tolerance spans some six steps. A
    // change of one step in 8 bits, about 0.004, is still seen as a different colour.
    constexpr float tolerance = 1e-4f;
    return std::fabs(a.r - b.r) < tolerance && std::fabs(a.g - b.g) < tolerance && std::fabs(a.b - b.b) < tolerance;
}

// Count and order matter. Stops are compared exactly; only the colours get the tolerance.
bool sameValues(const std::vector<ContinuousColorSchemeValue>& a, const std::vector<ContinuousColorSchemeValue>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].stop != b[i].stop || !sameColor(a[i].color, b[i].color)) return false;
    return true;
}

bool sameColors(const std::vector<Utils::ColorRGB>& a, const std::vector<Utils::ColorRGB>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameColor(a[i], b[i])) return false;
    return true;
}

// The height follows the width, so the preview keeps the proportions of the pixmap it is given.
QPixmap previewOf(const QPixmap& pixmap) { return pixmap.scaledToWidth(256, Qt::SmoothTransformation); }

QLabel* swatch(const QColor& color) {
    QPixmap pixmap(96, 32);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRect(0, 0, 96, 32);
    // The painter has to let go of the pixmap before the label takes a copy of it. The label has
    // no parent yet; the callers hand it to `setItemWidget`, which makes the list its owner.
    painter.end();
    auto* label = new QLabel();
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(pixmap);
    return label;
}

/// Runs the editor in a modal dialog; the data when accepted.
template <typename Editor, typename Read>
auto runEditor(Editor* editor, KYRDialog& dialog, const QString& title, Read&& read) -> boost::optional<decltype(read())> {
    // A failed check keeps the dialog open. `read` runs after the dialog has closed but before the
    // caller's dialog object is destroyed, so the editor it reads is still there.
    dialog.SetContentWidget(editor);
    dialog.setInputCheck([editor] { return editor->inputValid(); });
    dialog.setWindowTitle(title);
    if (execDialog(dialog) != QDialog::Accepted) return boost::none;
    return read();
}

}  // namespace

// ---- continuous editor ------------------------------------------------------------------------

QWidget* DoubleEditorFactory::createEditor(int userType, QWidget* parent) const {
    // Cells holding a double get a spin box with the same limits and single decimal as
    // `innerPercent`, so typing cannot move an inner stop onto 0 or 100. Other types get Qt's
    // usual editor.
    if (userType != QMetaType::Double) return QItemEditorFactory::createEditor(userType, parent);
    auto* box = new QDoubleSpinBox(parent);
    box->setFrame(false);
    box->setMinimum(0.1);
    box->setMaximum(99.9);
    box->setDecimals(1);
    return box;
}

DefineContinuousColorSchemeWidget::DefineContinuousColorSchemeWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // The delegate only borrows the factory, so the widget has to keep it in a member.
    m_editorFactory = std::make_unique<DoubleEditorFactory>();
    auto* delegate = new QStyledItemDelegate(tableWidgetValues);
    delegate->setItemEditorFactory(m_editorFactory.get());
    tableWidgetValues->setItemDelegate(delegate);
    // The two end rows are put in before sorting is switched on, because a sorted table may move a
    // row while its cells are still being set. Their stops are fixed at 0 and 100.
    tableWidgetValues->setRowCount(2);
    putRow(0, QColor(69, 116, 40), 0, false);
    putRow(1, QColor(188, 220, 60), 100, false);
    tableWidgetValues->setSortingEnabled(true);
    tableWidgetValues->sortByColumn(1, Qt::AscendingOrder);
    updatePreview();
    connect(pushButtonAdd, &QPushButton::clicked, this, &DefineContinuousColorSchemeWidget::addValue);
    connect(pushButtonDel, &QPushButton::clicked, this, &DefineContinuousColorSchemeWidget::deleteValue);
    connect(tableWidgetValues, &QTableWidget::itemDoubleClicked, this, &DefineContinuousColorSchemeWidget::editValue);
    // Listening starts only after the first rows are in, which is why the preview was drawn by
    // hand above.
    listen(true);
    // The stops stay sorted by position, whatever header is clicked.
    connect(tableWidgetValues->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                // The sort called here raises the same signal again. That second time it reports
                // column 1 ascending, the test fails, and the recursion ends.
                if (column != 1 || order != Qt::AscendingOrder) tableWidgetValues->sortByColumn(1, Qt::AscendingOrder);
            });
}

// Switches the redraw on `itemChanged` off while several cells are rewritten, so the preview is
// not drawn for each half-filled state. Code that turns it off has to call `updatePreview` itself
// afterwards.
void DefineContinuousColorSchemeWidget::listen(bool on) {
    disconnect(m_changed);
    if (on)
        m_changed = connect(tableWidgetValues, &QTableWidget::itemChanged, this, &DefineContinuousColorSchemeWidget::updatePreview);
}

void DefineContinuousColorSchemeWidget::putRow(int row, const QColor& color, double percent, bool editable) {
    auto* colour = new QTableWidgetItem();
    colour->setBackground(QBrush(color));
    // The colour cell cannot be typed into; a double click on it goes to `editValue` and its
    // colour picker.
    colour->setFlags(colour->flags() & ~Qt::ItemIsEditable);
    auto* stop = new QTableWidgetItem();
    // The stop is stored as a number, not as text. Sorting is then numeric, with 9.5 before 10,
    // and the delegate's factory sees a double and offers its spin box.
    stop->setData(Qt::DisplayRole, percent);
    if (!editable) stop->setFlags(stop->flags() & ~Qt::ItemIsEditable);
    tableWidgetValues->setItem(row, 0, colour);
    tableWidgetValues->setItem(row, 1, stop);
}

void DefineContinuousColorSchemeWidget::addValue() {
    const int rows = tableWidgetValues->rowCount();
    // A new stop goes between two neighbours, so there must be two rows.
    if (rows < 2) return;
    int r = tableWidgetValues->currentRow();
    // `r` becomes the upper row of the gap to fill. The last row has no successor, so the gap
    // above it is used: with 2 rows and row 1 current, `r` is 0. With no current row, `r` is -1
    // and the first gap is taken.
    if (r == rows - 1) r = r - 1;
    if (r < 0 || r >= rows) r = 0;
    const QColor c1 = tableWidgetValues->item(r, 0)->background().color();
    const QColor c2 = tableWidgetValues->item(r + 1, 0)->background().color();
    const double p1 = tableWidgetValues->item(r, 1)->data(Qt::DisplayRole).toDouble();
    const double p2 = tableWidgetValues->item(r + 1, 1)->data(Qt::DisplayRole).toDouble();
    // With sorting on, the inserted row could jump as soon as one cell is set, and the next cell
    // would go into another row. The signal is off because the new row has no items at first.
    tableWidgetValues->setSortingEnabled(false);
    listen(false);
    tableWidgetValues->insertRow(r + 1);
    QColor mid;
    mid.setRgbF(c1.redF() + (c2.redF() - c1.redF()) * 0.5, c1.greenF() + (c2.greenF() - c1.greenF()) * 0.5,
                c1.blueF() + (c2.blueF() - c1.blueF()) * 0.5, 1.0);
    // Between 0 and 100 the new stop is 50, and the next one put into the first gap is 25.
    // Neighbours only a tenth apart, such as 10 and 10.1, give a stop equal to one of them;
    // duplicates are not refused.
    putRow(r + 1, mid, innerPercent(p1 + (p2 - p1) * 0.5), true);
    listen(true);
    tableWidgetValues->setSortingEnabled(true);
    tableWidgetValues->sortByColumn(1, Qt::AscendingOrder);
    updatePreview();
}

void DefineContinuousColorSchemeWidget::deleteValue() {
    const int r = tableWidgetValues->currentRow();
    // The first and last rows hold the ends of the scale and stay. The test also covers the -1 of
    // a table without a current row.
    if (r <= 0 || r >= tableWidgetValues->rowCount() - 1) return;
    tableWidgetValues->removeRow(r);
    // Removing a row does not raise `itemChanged`, so the preview is redrawn here.
    updatePreview();
}

void DefineContinuousColorSchemeWidget::editValue(QTableWidgetItem* item) {
    // Only the colour column is handled; a double click on an inner stop opens the delegate's
    // editor in place.
    if (!item || item->column() != 0) return;
    ColorRequest request;
    request.parent = this;
    request.initial = item->background().color();
    request.withAlpha = false;
    request.title = tr("Pick a Color");
    const auto color = Prompter::instance().color(request);
    // A cancelled picker leaves the cell alone. Setting the background raises `itemChanged`, which
    // redraws the preview, so no call for that is needed here.
    if (color && color->isValid()) item->setBackground(QBrush(*color));
}

void DefineContinuousColorSchemeWidget::setExistingData(const std::string& name,
                                                        const std::vector<ContinuousColorSchemeValue>& values) {
    lineEditName->setText(ToQString(name));
    // Sorting and listening stay off until the last row is in, for the reasons given in
    // `addValue`. Old items in the rows that remain are replaced by `putRow`.
    tableWidgetValues->setSortingEnabled(false);
    listen(false);
    tableWidgetValues->setRowCount(int(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        // The outer values keep their exact stops and are locked, while the inner ones are rounded
        // to what the spin box can show. Stops 0, 0.3333 and 1 become 0, 33.3 and 100, of which
        // only 33.3 can be edited.
        const bool outer = i == 0 || i + 1 == values.size();
        double percent = values[i].stop * 100.0;
        if (!outer) percent = innerPercent(percent);
        putRow(int(i), colorOf(values[i].color), percent, !outer);
    }
    listen(true);
    tableWidgetValues->setSortingEnabled(true);
    tableWidgetValues->sortByColumn(1, Qt::AscendingOrder);
    updatePreview();
}

// Goes through the rows as they are shown, so the values come out in ascending order of stop.
// Percentages turn back into fractions: 33.3 gives 0.333.
ContinuousColorSchemeData DefineContinuousColorSchemeWidget::getContinuousColorSchemesDataFromInput() const {
    ContinuousColorSchemeData data;
    data.name = ToStdString(lineEditName->text());
    for (int row = 0; row < tableWidgetValues->rowCount(); ++row) {
        const auto* colour = tableWidgetValues->item(row, 0);
        const auto* stop = tableWidgetValues->item(row, 1);
        // A row may lack its items while the table is being filled, so such a row is left out.
        if (!colour || !stop) continue;
        data.values.push_back(
            ContinuousColorSchemeValue{rgbOf(colour->background().color()), stop->data(Qt::DisplayRole).toDouble() / 100.0});
    }
    return data;
}

// Tells the user itself what is missing, so callers only need the result. Blanks are ignored for
// the test only; the name is read out as typed. The cast is there because the message box wants a
// parent that is not const.
bool DefineContinuousColorSchemeWidget::inputValid() const {
    if (lineEditName->text().trimmed().isEmpty()) {
        askUser(QMessageBox::Warning, const_cast<DefineContinuousColorSchemeWidget*>(this), tr("Bad Input"),
                tr("Please enter a name"));
        return false;
    }
    return true;
}

// Draws from the same data that OK would hand out. Only the label is written, never the table, so
// a call caused by `itemChanged` cannot set off another.
void DefineContinuousColorSchemeWidget::updatePreview() {
    ContinuousColorScheme scheme;
    scheme.values = getContinuousColorSchemesDataFromInput().values;
    labelPreview->setPixmap(previewOf(ContinuousColorSchemePixmap(scheme)));
}

// Blocks until the dialog is closed and gives `boost::none` when it was cancelled. Nothing is
// stored; the caller decides what happens with the data.
boost::optional<ContinuousColorSchemeData> DefineContinuousColorSchemeWidget::getContinuousColorSchemesData(QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* editor = new DefineContinuousColorSchemeWidget(&dialog);
    return runEditor(editor, dialog, tr("Define Continuous Color Scheme"),
                     [editor] { return editor->getContinuousColorSchemesDataFromInput(); });
}

boost::optional<ContinuousColorSchemeData> DefineContinuousColorSchemeWidget::getContinuousColorSchemesData(
    const std::string& name, const std::vector<ContinuousColorSchemeValue>& values, QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* editor = new DefineContinuousColorSchemeWidget(&dialog);
    // The values go in before the dialog runs, replacing the two default rows that the constructor
    // made.
    editor->setExistingData(name, values);
    return runEditor(editor, dialog, tr("Define Continuous Color Scheme"),
                     [editor] { return editor->getContinuousColorSchemesDataFromInput(); });
}

// ---- discrete editor --------------------------------------------------------------------------

DefineDiscreteColorSchemeWidget::DefineDiscreteColorSchemeWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    connect(pushButtonAdd, &QPushButton::clicked, this, &DefineDiscreteColorSchemeWidget::addValue);
    connect(pushButtonDel, &QPushButton::clicked, this, &DefineDiscreteColorSchemeWidget::deleteValue);
    connect(listWidgetValues, &QListWidget::itemDoubleClicked, this, &DefineDiscreteColorSchemeWidget::editValue);
    // Dragging a row changes the order of the colours without passing through a method of this
    // class, so the move itself has to trigger the redraw. The other changes call `updatePreview`
    // on their own.
    connect(listWidgetValues->model(), &QAbstractItemModel::rowsMoved, this, &DefineDiscreteColorSchemeWidget::updatePreview);
}

// The colour kept under `kColorRole` is what gets read back later; the label is only its picture.
// The item has no text to give it a size, so it takes the label's size hint, without which the row
// would not fit the swatch.
void DefineDiscreteColorSchemeWidget::appendColor(const QColor& color) {
    auto* item = new QListWidgetItem(listWidgetValues);
    item->setData(kColorRole, color);
    auto* label = swatch(color);
    item->setSizeHint(label->sizeHint());
    listWidgetValues->setItemWidget(item, label);
}

void DefineDiscreteColorSchemeWidget::addValue() {
    ColorRequest request;
    request.parent = this;
    request.initial = Qt::white;
    request.withAlpha = false;
    request.title = tr("Pick a Color");
    const auto color = Prompter::instance().color(request);
    // Cancelling the picker adds nothing.
    if (!color || !color->isValid()) return;
    appendColor(*color);
    updatePreview();
}

void DefineDiscreteColorSchemeWidget::deleteValue() {
    // Deleting an item takes it out of its list widget. The loop runs over the list that
    // `selectedItems` returned, which does not shrink along with the widget.
    for (auto* item : listWidgetValues->selectedItems()) delete item;
    updatePreview();
}

void DefineDiscreteColorSchemeWidget::editValue(QListWidgetItem* item) {
    if (!item) return;
    ColorRequest request;
    request.parent = this;
    request.initial = item->data(kColorRole).value<QColor>();
    request.withAlpha = false;
    request.title = tr("Pick a Color");
    const auto color = Prompter::instance().color(request);
    if (!color || !color->isValid()) return;
    // Data and swatch have to change together, or the list would show one colour and store
    // another. Setting a new item widget also disposes of the old one.
    item->setData(kColorRole, *color);
    listWidgetValues->setItemWidget(item, swatch(*color));
    updatePreview();
}

// Appends to what is there and does not clear the list, so it is meant for an editor that has just
// been made.
void DefineDiscreteColorSchemeWidget::setExistingData(const std::string& name, const std::vector<Utils::ColorRGB>& colors) {
    lineEditName->setText(ToQString(name));
    for (const auto& c : colors) appendColor(colorOf(c));
    updatePreview();
}

// The order of the rows is the order of the colours in the scheme.
DiscreteColorSchemeData DefineDiscreteColorSchemeWidget::getDiscreteColorSchemesDataFromInput() const {
    DiscreteColorSchemeData data;
    data.name = ToStdString(lineEditName->text());
    for (int row = 0; row < listWidgetValues->count(); ++row)
        data.colors.push_back(rgbOf(listWidgetValues->item(row)->data(kColorRole).value<QColor>()));
    return data;
}

bool DefineDiscreteColorSchemeWidget::inputValid() const {
    auto* self = const_cast<DefineDiscreteColorSchemeWidget*>(this);
    if (lineEditName->text().trimmed().isEmpty()) {
        askUser(QMessageBox::Warning, self, tr("Bad Input"), tr("Please enter a name"));
        return false;
    }
    // An empty list is possible here, because each colour can be deleted, unlike the end rows of
    // the continuous editor.
    if (listWidgetValues->count() == 0) {
        askUser(QMessageBox::Warning, self, tr("Bad Input"), tr("Please provide at least one value"));
        return false;
    }
    return true;
}

void DefineDiscreteColorSchemeWidget::updatePreview() {
    const auto data = getDiscreteColorSchemesDataFromInput();
    // With no colours there is nothing to draw, so the old preview is removed and the count below
    // shows 0.
    if (data.colors.empty()) {
        labelPreview->clear();
    } else {
        DiscreteColorScheme scheme;
        scheme.colors = data.colors;
        labelPreview->setPixmap(previewOf(DiscreteColorSchemePixmap(scheme)));
    }
    labelEntriesNum->setText(QString::number(data.colors.size()));
}

boost::optional<DiscreteColorSchemeData> DefineDiscreteColorSchemeWidget::getDiscreteColorSchemesData(QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* editor = new DefineDiscreteColorSchemeWidget(&dialog);
    return runEditor(editor, dialog, tr("Define Discrete Color Scheme"),
                     [editor] { return editor->getDiscreteColorSchemesDataFromInput(); });
}

boost::optional<DiscreteColorSchemeData> DefineDiscreteColorSchemeWidget::getDiscreteColorSchemesData(
    const std::string& name, const std::vector<Utils::ColorRGB>& colors, QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* editor = new DefineDiscreteColorSchemeWidget(&dialog);
    // Fills the new editor before it is shown; the list is still empty at this point, as
    // `setExistingData` needs.
    editor->setExistingData(name, colors);
    return runEditor(editor, dialog, tr("Define Discrete Color Scheme"),
                     [editor] { return editor->getDiscreteColorSchemesDataFromInput(); });
}

// ---- the manager ------------------------------------------------------------------------------

ManageColorSchemesWidget::ManageColorSchemesWidget(QWidget* parent) : QWidget(parent) {
    qRegisterMetaType<ColorSchemePtr>("KYR::ClientUtils::ColorSchemePtr");
    // Both source models have to exist before `setupFromCatalog` appends to them. The proxies come
    // later and sort whatever is already there.
    m_continuous = new QStandardItemModel(this);
    m_discrete = new QStandardItemModel(this);
    setupUi(this);

    setupFromCatalog();
    const auto sensitivity = Catalog::getInstance()->getSortCaseSensitivity();
    // The tuples carry the address of each proxy member, so the loop can assign it, beside the
    // model and view that belong to it. Dynamic sorting then keeps a row in its place by name
    // after it is added or renamed.
    for (auto [proxy, model, view] : {std::tuple{&m_continuousProxy, m_continuous, listViewContinuous},
                                      std::tuple{&m_discreteProxy, m_discrete, listViewDiscrete}}) {
        *proxy = new QSortFilterProxyModel(this);
        (*proxy)->setSortCaseSensitivity(sensitivity);
        (*proxy)->setDynamicSortFilter(true);
        (*proxy)->setSourceModel(model);
        (*proxy)->sort(0, Qt::AscendingOrder);
        view->setModel(*proxy);
        view->setIconSize(QSize(32, 16));
    }
    using W = ManageColorSchemesWidget;
    // One row of this table describes the buttons, view and slots of one kind of scheme, so that
    // both halves of the window are wired by the same loop. A new action needs a field here and an
    // entry in both rows.
    struct Kind {
        QPushButton *importExport, *add, *copy, *del, *edit;
        QListView* view;
        void (W::*onAdd)(), (W::*onCopy)(), (W::*onDelete)(), (W::*onEdit)(), (W::*onImport)(), (W::*onExport)();
    };
    for (const Kind& k : {Kind{pushButtonImportExportContinuous, pushButtonAddContinuous, pushButtonCopyContinuous,
                               pushButtonDelContinuous, pushButtonEditContinuous, listViewContinuous,
                               &W::addContinuousColorScheme, &W::copyCurrentContinuousColorScheme,
                               &W::deleteCurrentContinuousColorScheme, &W::editCurrentContinuousColorScheme,
                               &W::importContinuousColorScheme, &W::exportContinuousColorScheme},
                          Kind{pushButtonImportExportDiscrete, pushButtonAddDiscrete, pushButtonCopyDiscrete,
                               pushButtonDelDiscrete, pushButtonEditDiscrete, listViewDiscrete,
                               &W::addDiscreteColorScheme, &W::copyCurrentDiscreteColorScheme,
                               &W::deleteCurrentDiscreteColorScheme, &W::editCurrentDiscreteColorScheme,
                               &W::importDiscreteColorScheme, &W::exportDiscreteColorScheme}}) {
        auto* menu = new QMenu(this);
        connect(menu->addAction(tr("Import from cpt...")), &QAction::triggered, this, k.onImport);
        connect(menu->addAction(tr("Export as cpt...")), &QAction::triggered, this, k.onExport);
        k.importExport->setMenu(menu);
        connect(k.add, &QPushButton::clicked, this, k.onAdd);
        connect(k.copy, &QPushButton::clicked, this, k.onCopy);
        connect(k.del, &QPushButton::clicked, this, k.onDelete);
        connect(k.edit, &QPushButton::clicked, this, k.onEdit);
        // A double click in the list does the same as the edit button.
        connect(k.view, &QListView::doubleClicked, this, k.onEdit);
    }
}

// The index has to come from one of the source models. An index of a proxy would make the cast
// below wrong, which is why `currentScheme` maps to the source first.
void ManageColorSchemesWidget::setItem(const QModelIndex& index, const ColorSchemePtr& scheme) {
    auto* model = const_cast<QStandardItemModel*>(static_cast<const QStandardItemModel*>(index.model()));
    auto* item = model->itemFromIndex(index);
    item->setText(ToQString(scheme->getName()));
    item->setIcon(QIcon(ColorSchemePixmap(*scheme)));
    // The item shares the scheme object itself; later actions read it from here instead of asking
    // the catalog.
    item->setData(QVariant::fromValue(scheme), kSchemeRole);
}

// Ignores null. The item joins its model while still blank, because `setItem` works through an
// index and an item has a valid one only inside a model.
void ManageColorSchemesWidget::appendItem(const ColorSchemePtr& scheme) {
    if (!scheme) return;
    auto* item = new QStandardItem();
    item->setEditable(false);
    (scheme->getType() == ColorScheme::Continuous ? m_continuous : m_discrete)->appendRow(item);
    setItem(item->index(), scheme);
}

void ManageColorSchemesWidget::setupFromCatalog() {
    const auto schemes = Catalog::getInstance()->getColorSchemes();
    for (const auto& scheme : schemes) appendItem(scheme);
}

// Reads through the proxy, so the names come in the sorted order the user sees, not in the order
// of the source model.
QStringList ManageColorSchemesWidget::shownNames(bool continuous) const {
    const auto* proxy = continuous ? m_continuousProxy : m_discreteProxy;
    QStringList names;
    for (int row = 0; row < proxy->rowCount(); ++row) names << proxy->index(row, 0).data().toString();
    return names;
}

QModelIndex ManageColorSchemesWidget::currentContinuousColorScheme() const { return currentScheme(true); }
QModelIndex ManageColorSchemesWidget::currentDiscreteColorScheme() const { return currentScheme(false); }

// Gives an index of the source model, or an invalid one when the view has no current row. Callers
// have to test `isValid` before using it.
QModelIndex ManageColorSchemesWidget::currentScheme(bool continuous) const {
    const auto* view = continuous ? listViewContinuous : listViewDiscrete;
    const auto* proxy = continuous ? m_continuousProxy : m_discreteProxy;
    return proxy->mapToSource(view->currentIndex());
}

namespace {

void showFailure(QWidget* parent, const QString& failureText, const QString& message) {
    MessageRequest request;
    request.icon = QMessageBox::Critical;
    request.parent = parent;
    request.title = QCoreApplication::translate("KYR::ClientGUI::ManageColorSchemesWidget", "Failure");
    request.text = failureText;
    // A reason in words of the window is told under the text; a technical one (a call's name
    // before the transport's text) goes under the details.
    if (isTechnicalReason(message)) request.detailedText = message;
    else request.informativeText = message;
    Prompter::instance().message(request);
}

/// The dialog of a scheme editor whose OK stores what the editor holds (see `runStoringEditor`).
/// While a store runs its buttons are disabled, and Escape or its close stops the store and leaves
/// the editor as it was.
class SchemeEditorDialog : public KYRDialog {
public:
    explicit SchemeEditorDialog(QWidget* parent) : KYRDialog(parent, DefaultButtons, false) {}
    bool storing() const { return bool(m_store); }
    /// The context of a store that starts: deleting it stops the store.
    QObject* beginStore() {
        ButtonBox->setEnabled(false);
        // As a child of the dialog, the context also goes when the dialog is destroyed, which ends
        // a store still running.
        m_store = new QObject(this);
        return m_store;
    }
    void endStore() {
        ButtonBox->setEnabled(true);
        // This is called from the answer of the very store that has this object as its context, so
        // the object is deleted later, not under its own callback. The pointer is cleared at once,
        // so `storing` is false straight away. It may already be null after `reject`.
        if (m_store) m_store->deleteLater();
        m_store = nullptr;
    }
    // The first Escape during a store only stops the store; a second one, with no store left,
    // closes the dialog.
    void reject() override {
        if (!m_store) {
            KYRDialog::reject();
            return;
        }
        // The `QPointer` turns null with the deletion, so `storing` is false from here on. The
        // buttons are enabled here without waiting for an answer.
        delete m_store.data();
        ButtonBox->setEnabled(true);
    }

private:
    QPointer<QObject> m_store;
};

/// What OK in a scheme editor sends: the label of its task and the call, run on the pool over the
/// connection it is given; no call when the editor holds nothing new.
struct PreparedStore {
    QString label;
    std::function<ColorSchemePtr(const ClientUtils::NetworkPtr&)> send;
};

/// Runs `editor` in a modal dialog whose OK, once `valid` holds, stores what `prepare` reads from
/// it as a task with Stop, the buttons disabled until the answer. A stored scheme goes to `stored`
/// and the dialog closes; a refusal is shown under `failureText` and the editor stays open with
/// what was entered, for another try. True when the scheme was stored.
bool runStoringEditor(QWidget* parent, QWidget* editor, const QString& title, std::function<bool()> valid,
                      const QString& failureText, std::function<PreparedStore()> prepare,
                      std::function<void(const ColorSchemePtr&)> stored) {
    SchemeEditorDialog dialog(parent);
    dialog.SetContentWidget(editor);
    dialog.setWindowTitle(title);
    // The callbacks below hold the dialog through this guarded pointer, because an answer can come
    // after the dialog on this stack frame is gone.
    QPointer<SchemeEditorDialog> shown(&dialog);
    const auto store = [shown, failureText, prepare = std::move(prepare), stored = std::move(stored)] {
        // The editor is read here, on the GUI thread. `send` carries copies of the values, so the
        // work on the pool never touches a widget.
        PreparedStore prepared = prepare();
        // Nothing changed, so the dialog is accepted without a call. The function returns true in
        // this case as well, though `stored` has not run.
        if (!prepared.send) {
            shown->done(QDialog::Accepted);
            return;
        }
        ClientUtils::NetworkPtr connection;
        // The connection is fetched before `beginStore`, so a failure here leaves the buttons
        // enabled and the editor ready for another try.
        try {
            connection = serverCallConnection();
        } catch (const std::exception& e) {
            showFailure(shown, failureText, QString::fromLocal8Bit(e.what()));
            return;
        }
        // The pool writes the scheme here and the answer reads it afterwards. Shared ownership
        // keeps the place valid for a call that outlives the dialog.
        auto result = std::make_shared<ColorSchemePtr>();
        callServerThen(
            shown->beginStore(), prepared.label,
            [connection, send = std::move(prepared.send), result] { *result = send(connection); },
            [shown, failureText, stored, result](const ServerAnswer& answer) {
                // The order counts: a dialog that is gone must not be touched, the buttons come
                // back before a failure box is shown, and a stopped store ends quietly. `stored`
                // runs before `done`, so the scheme is already listed when the dialog closes.
                if (!shown) return;
                shown->endStore();
                if (answer.stopped) return;
                if (answer.error) {
                    showFailure(shown, failureText, QString::fromLocal8Bit(answer.message().c_str()));
                    return;
                }
                stored(*result);
                shown->done(QDialog::Accepted);
            });
    };
    // The check of OK starts the store and never accepts itself: the answer closes the dialog.
    dialog.setInputCheck([shown, valid = std::move(valid), store] {
        // A further OK while a store runs does nothing, so a scheme is not sent twice. `valid`
        // shows its own message when it refuses.
        if (!shown->storing() && valid()) store();
        return false;
    });
    PlaceOverParent(&dialog);
    return execDialog(dialog) == QDialog::Accepted;
}

}  // namespace

template <typename F>
bool ManageColorSchemesWidget::guarded(const QString& failureText, F&& work) {
    // Both kinds get the same failure boxes.
    QString message;
    // Runs `work` at once and turns what it throws into a failure box and the result false.
    // Callers use that result to decide whether to go on, and no exception from `work` reaches
    // Qt's event loop.
    try {
        work();
        return true;
    } catch (const ex::KYRRuntimeException& e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (const std::exception& e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = tr("Unexpected Exception.");
    }
    showFailure(this, failureText, message);
    return false;
}

// Serves new and changed schemes alike: a row with the same id is refreshed in place, and a scheme
// whose id is not listed is appended. The scheme's own type picks the model. The catalog is
// updated first, so it is right even for a scheme that was not listed.
void ManageColorSchemesWidget::showStored(const ColorSchemePtr& scheme) {
    if (!scheme) return;
    Catalog::getInstance()->rememberColorScheme(scheme);
    QStandardItemModel* model = scheme->getType() == ColorScheme::Continuous ? m_continuous : m_discrete;
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto shown = model->index(row, 0).data(kSchemeRole).value<ColorSchemePtr>();
        if (shown && shown->id == scheme->id) {
            setItem(model->index(row, 0), scheme);
            return;
        }
    }
    appendItem(scheme);
}

namespace {

// The free functions here have no `tr` of the manager, so its translation context is named by hand
// and their texts are translated with the manager's own.
QString trManager(const char* text) { return QCoreApplication::translate("KYR::ClientGUI::ManageColorSchemesWidget", text); }

/// The editor of a continuous scheme holding `start` (a new scheme's defaults when null), run by
/// `runStoringEditor`: a new scheme, or `changed` (kept by its id, sent only when the editor
/// changed it). True when a scheme was stored.
bool editContinuous(QWidget* parent, const QString& failureText, const ContinuousColorSchemeData* start,
                    const ContinuousColorScheme* changed, std::function<void(const ColorSchemePtr&)> stored) {
    auto* editor = new DefineContinuousColorSchemeWidget();
    if (start) editor->setExistingData(start->name, start->values);
    // A copy, so that the comparison and the id do not depend on the caller's pointer while the
    // dialog is open.
    const boost::optional<ContinuousColorScheme> base = changed ? boost::make_optional(*changed) : boost::none;
    const auto prepare = [editor, base] {
        const auto d = editor->getContinuousColorSchemesDataFromInput();
        PreparedStore prepared;
        // Having no base, not having no start values, is what makes a scheme new: a copied or
        // imported scheme arrives with start values and is still created.
        if (!base) {
            prepared.label = trManager("Adding the color scheme %1 ...").arg(ToQString(d.name));
            prepared.send = [d](const NetworkPtr& c) { return c->CreateContinuousColorScheme(d.name, d.values); };
        } else if (d.name != base->name || !sameValues(d.values, base->values)) {
            prepared.label = trManager("Changing the color scheme %1 ...").arg(ToQString(base->name));
            // The id is copied into the call, which runs on another thread and needs nothing of
            // the editor or of `base`.
            prepared.send = [d, id = base->id](const NetworkPtr& c) { return c->UpdateContinuousColorScheme(id, d.name, d.values); };
        }
        // If the editor holds the same name and values as the base, `send` is still empty here and
        // `runStoringEditor` closes the dialog without a call.
        return prepared;
    };
    return runStoringEditor(parent, editor, DefineContinuousColorSchemeWidget::tr("Define Continuous Color Scheme"),
                            [editor] { return editor->inputValid(); }, failureText, prepare, std::move(stored));
}

/// `editContinuous` for a discrete scheme.
bool editDiscrete(QWidget* parent, const QString& failureText, const DiscreteColorSchemeData* start,
                  const DiscreteColorScheme* changed, std::function<void(const ColorSchemePtr&)> stored) {
    auto* editor = new DefineDiscreteColorSchemeWidget();
    if (start) editor->setExistingData(start->name, start->colors);
    const boost::optional<DiscreteColorScheme> base = changed ? boost::make_optional(*changed) : boost::none;
    // Follows the same choice between creating, updating and doing nothing. Moving a colour to
    // another row counts as a change, since `sameColors` compares position by position.
    const auto prepare = [editor, base] {
        const auto d = editor->getDiscreteColorSchemesDataFromInput();
        PreparedStore prepared;
        if (!base) {
            prepared.label = trManager("Adding the color scheme %1 ...").arg(ToQString(d.name));
            prepared.send = [d](const NetworkPtr& c) { return c->CreateDiscreteColorScheme(d.name, d.colors); };
        } else if (d.name != base->name || !sameColors(d.colors, base->colors)) {
            prepared.label = trManager("Changing the color scheme %1 ...").arg(ToQString(base->name));
            prepared.send = [d, id = base->id](const NetworkPtr& c) { return c->UpdateDiscreteColorScheme(id, d.name, d.colors); };
        }
        return prepared;
    };
    return runStoringEditor(parent, editor, DefineDiscreteColorSchemeWidget::tr("Define Discrete Color Scheme"),
                            [editor] { return editor->inputValid(); }, failureText, prepare, std::move(stored));
}

// For callers that have no manager window: only the catalog learns of the new scheme, and no list
// is touched.
void rememberStored(const ColorSchemePtr& scheme) {
    if (scheme) Catalog::getInstance()->rememberColorScheme(scheme);
}

}  // namespace

// Returns after the editor has closed, so `start` needs to live only for the length of the call.
// Its values are a proposal that the user may still change before OK.
bool storeNewColorScheme(QWidget* parent, const ContinuousColorSchemeData& start) {
    return editContinuous(parent, trManager("Failed to add the color scheme."), &start, nullptr, rememberStored);
}

bool storeNewColorScheme(QWidget* parent, const DiscreteColorSchemeData& start) {
    return editDiscrete(parent, trManager("Failed to add the color scheme."), &start, nullptr, rememberStored);
}

// `start` fills the editor, and `changed` makes the store an update of that scheme. The widget is
// held by a guarded pointer because the dialog runs its own event loop, during which the widget
// could be destroyed.
void ManageColorSchemesWidget::storeContinuous(const QString& failureText, const ContinuousColorSchemeData* start,
                                               const ContinuousColorScheme* changed) {
    QPointer<ManageColorSchemesWidget> self(this);
    editContinuous(this, failureText, start, changed, [self](const ColorSchemePtr& scheme) {
        if (self) self->showStored(scheme);
    });
}

void ManageColorSchemesWidget::storeDiscrete(const QString& failureText, const DiscreteColorSchemeData* start,
                                             const DiscreteColorScheme* changed) {
    QPointer<ManageColorSchemesWidget> self(this);
    editDiscrete(this, failureText, start, changed, [self](const ColorSchemePtr& scheme) {
        if (self) self->showStored(scheme);
    });
}

void ManageColorSchemesWidget::add(bool continuous) {
    const QString failure = tr("Failed to add the color scheme.");
    if (continuous) {
        storeContinuous(failure, nullptr, nullptr);
    } else {
        storeDiscrete(failure, nullptr, nullptr);
    }
}

// Opens the editor with the name and values of the current scheme but passes no scheme to change,
// so OK creates a second one and the original stays as it is. A null scheme matches neither cast,
// and nothing happens.
void ManageColorSchemesWidget::copyCurrent(bool continuous) {
    const QModelIndex index = currentScheme(continuous);
    if (!index.isValid()) return;
    const auto scheme = index.data(kSchemeRole).value<ColorSchemePtr>();
    const QString failure = tr("Failed to add the color scheme.");
    if (auto c = boost::dynamic_pointer_cast<ContinuousColorScheme>(scheme)) {
        const ContinuousColorSchemeData start{c->name, c->values};
        storeContinuous(failure, &start, nullptr);
    } else if (auto d = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme)) {
        const DiscreteColorSchemeData start{d->name, d->colors};
        storeDiscrete(failure, &start, nullptr);
    }
}

// Differs from `copyCurrent` in passing the scheme as the one to change, so its id is kept. The
// local shared pointer keeps the object alive while the editor runs.
void ManageColorSchemesWidget::editCurrent(bool continuous) {
    const QModelIndex index = currentScheme(continuous);
    if (!index.isValid()) return;
    const auto scheme = index.data(kSchemeRole).value<ColorSchemePtr>();
    const QString failure = tr("Failed to edit the color scheme.");
    if (auto c = boost::dynamic_pointer_cast<ContinuousColorScheme>(scheme)) {
        const ContinuousColorSchemeData start{c->name, c->values};
        storeContinuous(failure, &start, c.get());
    } else if (auto d = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme)) {
        const DiscreteColorSchemeData start{d->name, d->colors};
        storeDiscrete(failure, &start, d.get());
    }
}

void ManageColorSchemesWidget::deleteCurrent(bool continuous) {
    const QModelIndex index = currentScheme(continuous);
    if (!index.isValid()) return;
    const auto scheme = index.data(kSchemeRole).value<ColorSchemePtr>();
    if (!scheme) return;
    const auto answer = askUser(QMessageBox::Question, this, tr("Delete?"),
                                tr("Are you sure you want to delete \"%1\"?").arg(ToQString(scheme->getName())),
                                QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    const QString failure = tr("Failed to delete the color scheme.");
    ClientUtils::NetworkPtr connection;
    // Without a connection the failure is shown and the method ends before the button is disabled.
    if (!guarded(failure, [&] { connection = serverCallConnection(); })) return;
    // The deletion runs as a task with Stop; the button waits for its answer. A stopped deletion
    // leaves the list as it was, whatever the server answers later.
    const qint64 id = scheme->id;
    // Only the delete button of this kind is blocked, so one deletion can run in each of the two
    // lists at the same time.
    QPushButton* button = continuous ? pushButtonDelContinuous : pushButtonDelDiscrete;
    button->setEnabled(false);
    QPointer<ManageColorSchemesWidget> self(this);
    // The wait shows in this window, with Stop; the window's going or closing stops the deletion.
    const std::string name = scheme->getName();
    // Deletions of both kinds share this context object, which is how `hideEvent` can end them
    // together. It is made when first needed, and again after `hideEvent` has deleted it.
    if (!m_deletions) m_deletions = new QObject(this);
    callServerThen(
        m_deletions, tr("Deleting the color scheme %1 ...").arg(ToQString(name)),
        [connection, id] { connection->DeleteColorScheme(id); },
        [self, button, continuous, id, failure, name](const ServerAnswer& answer) {
            // The button belongs to the manager, so it may be touched only while the manager
            // exists.
            if (self) button->setEnabled(true);
            if (answer.stopped) return Utils::Console::Send("Deleting the color scheme " + name + " was stopped.");
            if (answer.error) Utils::Console::SendError("Deleting the color scheme " + name + " failed: " + answer.message());
            else {
                // The catalog and the console are served even when the manager is gone by now,
                // since the scheme no longer exists on the server either way. Only the list below
                // depends on the window.
                Catalog::getInstance()->forgetColorScheme(id);
                Utils::Console::Send("Deleted the color scheme " + name + ".");
            }
            if (!self) return;
            // The stored exception is thrown again inside `guarded`, so a failed deletion gets the
            // same box as a failure raised directly. Without an error the lambda does nothing,
            // `guarded` gives true and the row goes.
            if (self->guarded(failure, [&] {
                    if (answer.error) std::rethrow_exception(answer.error);
                }))
                self->removeItem(continuous, id);
        });
}

void ManageColorSchemesWidget::hideEvent(QHideEvent* event) {
    // Closing the manager ends its waits as Stop does: the deletions leave the list as it was.
    if (m_deletions) {
        // Both buttons are enabled by hand, because either kind may have had a deletion waiting,
        // and a manager shown again must not find them blocked.
        delete m_deletions.data();
        pushButtonDelContinuous->setEnabled(true);
        pushButtonDelDiscrete->setEnabled(true);
    }
    QWidget::hideEvent(event);
}

// Searches by id instead of using a row remembered from before the call, because rows can be added
// or removed while the server works. An id that is not listed changes nothing.
void ManageColorSchemesWidget::removeItem(bool continuous, qint64 id) {
    QStandardItemModel* model = continuous ? m_continuous : m_discrete;
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto scheme = model->index(row, 0).data(kSchemeRole).value<ColorSchemePtr>();
        if (scheme && scheme->id == id) {
            model->removeRow(row);
            return;
        }
    }
}

void ManageColorSchemesWidget::importScheme(bool continuous) {
    auto* catalog = Catalog::getInstance();
    const QString file = chooseFile(FileRequest::OpenFile, this, tr("Select the cpt to import"),
                                    catalog->getLastUsedColorMapPath(), tr("CPT (*.cpt)"));
    if (file.isEmpty()) return;
    // The folder is remembered before the file is read, so the next dialog starts there even if
    // this import fails.
    catalog->setLastUsedColorMapPath(QFileInfo(file).absolutePath());
    const QString failure = tr("Failed to import color scheme.");
    // The file is read first; what the editor then gives is stored as any new scheme.
    std::vector<ContinuousColorSchemeValue> stops;
    // Only the list that fits the requested kind is filled and later used.
    std::vector<Utils::ColorRGB> colours;
    if (!guarded(failure, [&] {
            Utils::checkPointer(catalog->getMainConnection(), "invalid pointer");
            const auto type = continuous ? CONTINUOUS_COLORMAP : DISCRETE_COLORMAP;
            const auto map = GRPCAccess::ImportColorMap(ToStdString(file), type);
            // A map of the other kind would match the wrong cast and leave the needed list empty,
            // so it is treated as a failed import and no editor opens.
            if (map->getType() != type) throw std::runtime_error("import returned wrong color map type");
            if (auto c = boost::dynamic_pointer_cast<ContinuousColorMap>(map)) stops = ColorSchemeValuesFromColorMap(*c);
            else if (auto d = boost::dynamic_pointer_cast<DiscreteColorMap>(map)) colours = ColorSchemeValuesFromColorMap(*d);
        }))
        return;
    // Only the last extension is dropped: "terrain.v2.cpt" proposes the name "terrain.v2", which
    // the user can change in the editor.
    const std::string name = ToStdString(QFileInfo(file).completeBaseName());
    if (continuous) {
        const ContinuousColorSchemeData start{name, stops};
        storeContinuous(failure, &start, nullptr);
    } else {
        const DiscreteColorSchemeData start{name, colours};
        storeDiscrete(failure, &start, nullptr);
    }
}

void ManageColorSchemesWidget::exportScheme(bool continuous) {
    const QModelIndex index = currentScheme(continuous);
    if (!index.isValid()) return;
    const auto scheme = index.data(kSchemeRole).value<ColorSchemePtr>();
    if (!scheme) return;
    auto* catalog = Catalog::getInstance();
    QString proposed = ToQString(scheme->getName());
    // With a remembered folder the dialog proposes the scheme's name inside it, otherwise just the
    // name.
    if (!catalog->getLastUsedColorMapPath().isEmpty())
        proposed = QFileInfo(QDir(catalog->getLastUsedColorMapPath()), proposed).filePath();
    QString file = chooseFile(FileRequest::SaveFile, this, tr("Select the cpt file name for export"), proposed,
                              tr("CPT (*.cpt)"));
    if (file.isEmpty()) return;
    catalog->setLastUsedColorMapPath(QFileInfo(file).absolutePath());
    // The extension is cut in either case of letters, so "map.cpt", "map.CPT" and "map" all reach
    // the exporter as "map". The format is given separately by the constant in the call.
    if (file.endsWith(QStringLiteral(".cpt"), Qt::CaseInsensitive)) file.chop(4);
    // The message of success is the last step inside the guarded work, so it appears only if
    // nothing before it has thrown. That is why the result of `guarded` is not needed.
    guarded(tr("Failed to export color scheme."), [&] {
        ColorMapPtr map;
        if (auto c = boost::dynamic_pointer_cast<ContinuousColorScheme>(scheme)) {
            auto out = boost::make_shared<ContinuousColorMap>(c->name);
            out->segments.reserve(c->values.size());
            // Stops go out as the fractions the scheme holds, not as the percentages of the
            // editor, and are narrowed to float. The segment's text stays empty, since a scheme
            // carries only stops and colours.
            for (const auto& v : c->values) out->segments.push_back(ColorMapToSegment{float(v.stop), v.color, std::string()});
            map = out;
        } else if (auto d = boost::dynamic_pointer_cast<DiscreteColorScheme>(scheme)) {
            auto out = boost::make_shared<DiscreteColorMap>(d->name);
            out->values.reserve(d->colors.size());
            // A discrete scheme knows only its colours, in order, so the other fields of a map
            // value are filled with empty texts and 0.
            for (const auto& color : d->colors) out->values.push_back(ColorMapDiscreteValue{std::string(), color, std::string(), 0});
            map = out;
        }
        Utils::checkPointer(catalog->getMainConnection(), "invalid pointer");
        GRPCAccess::ExportColorMap(map, ToStdString(file), COLORMAP_FILE_CPT);
        askUser(QMessageBox::Information, this, tr("Success"),
                tr("Successfully exported \"%1\" to the chosen location").arg(ToQString(scheme->getName())));
    });
}

// There is only a Close button because each action in the widget takes effect on its own; closing
// has nothing to confirm or discard, though it does stop deletions still waiting.
ManageColorSchemesDialog::ManageColorSchemesDialog(QWidget* parent) : KYRDialog(parent, CloseButton, false) {
    m_widget = new ManageColorSchemesWidget();
    SetContentWidget(m_widget);
    setWindowTitle(tr("Manage Color Schemes"));
    if (layout()) layout()->setContentsMargins(0, 0, 0, 0);
}

}  // namespace KYR::ClientGUI
