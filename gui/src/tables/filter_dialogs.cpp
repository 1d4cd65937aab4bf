/*
 * Builds the dialogs that edit a feature filter: three small editors and the main dialog that
 * opens them. The main dialog works directly on a filter state set by pointer. An edit button
 * fills an editor from that state, runs it, and writes the values back only after OK, while a
 * clear button changes the state at once. Both ways end in filterChanged, which also refreshes the
 * clear buttons. An editor runs in its own loop, so the dialog and its state have to be checked
 * again when that loop returns.
 */
#include "kyr_gui/tables/filter_dialogs.h"

#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/console.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace KYR::ClientGUI {

namespace {

/// An editor of a filter dialog, run in its own loop. The window the filter dialog belongs to may
/// be closed and deleted while that loop runs, the editor with it: `accepted` is false then, and
/// the caller must not touch the filter dialog any more.
template <class Editor>
class OwnedEditor {
public:
    // The editor is a child of the owner, so Qt deletes it together with the owner. Both guarded
    // pointers then turn null by themselves.
    explicit OwnedEditor(QWidget* owner) : m_owner(owner), m_editor(new Editor(owner)) {}
    // Deletes the editor when it outlived its run. If the owner already took it along, the pointer
    // is null and the delete does nothing.
    ~OwnedEditor() { delete m_editor.data(); }
    // A copy would delete the editor in its destructor while the other object still uses it.
    OwnedEditor(const OwnedEditor&) = delete;
    OwnedEditor& operator=(const OwnedEditor&) = delete;
    Editor* operator->() const { return m_editor.data(); }
    bool accepted() {
        // The result is kept in a local first, because the members tested next may have become
        // null while the loop ran.
        const int result = execDialog(*m_editor);
        return m_owner && m_editor && result == QDialog::Accepted;
    }

private:
    QPointer<QWidget> m_owner;
    QPointer<Editor> m_editor;
};

// Ok ends the dialog with Accepted and Cancel with Rejected, which is the result
// OwnedEditor::accepted tests. The box belongs to the dialog, but the caller still has to place it
// in a layout.
QDialogButtonBox* okCancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    box->setObjectName(QStringLiteral("buttonBox"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// The pattern edit, the case switch and the two wildcard hints of the text editors.
void addPatternRows(QDialog* dialog, QVBoxLayout* layout, QLineEdit*& edit, QCheckBox*& check) {
    // Both pointer parameters are references to the caller's members, so the dialog's getters and
    // setters work only after this has run.
    edit = new QLineEdit(dialog);
    edit->setObjectName(QStringLiteral("lineEdit"));
    check = new QCheckBox(QDialog::tr("case sensitive"), dialog);
    check->setObjectName(QStringLiteral("checkBox"));
    auto* single = new QLabel(QDialog::tr("? for a single character wildcard"), dialog);
    single->setObjectName(QStringLiteral("label"));
    auto* run = new QLabel(QDialog::tr("* for a 0..n character wildcard"), dialog);
    run->setObjectName(QStringLiteral("label_2"));
    layout->addWidget(edit);
    layout->addWidget(check);
    layout->addWidget(single);
    layout->addWidget(run);
}

// The caller places the button and connects it. Auto-default is off so that Enter in the dialog
// does not press it and wipe a filter.
QPushButton* clearButton(QWidget* parent, const char* name, const QString& tip) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(QIcon(QStringLiteral(":/images/resources/funnel--minus.png")));
    button->setMaximumWidth(28);
    button->setToolTip(tip);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// ---- list editor ------------------------------------------------------------------------------

FilterListDialog::FilterListDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FilterListDialog"));
    setWindowTitle(tr("List Filter"));
    setSizeGripEnabled(false);
    auto* grid = new QGridLayout(this);
    listWidget_filterItems = new QListWidget(this);
    listWidget_filterItems->setObjectName(QStringLiteral("listWidget_filterItems"));
    pushButton_selectAll = new QPushButton(QIcon(QStringLiteral(":/images/resources/select_all.png")), tr("Select All"), this);
    pushButton_selectAll->setObjectName(QStringLiteral("pushButton_selectAll"));
    // Without auto-default, Enter is left to the Ok button instead of changing the selection.
    pushButton_selectAll->setAutoDefault(false);
    pushButton_selectNone =
        new QPushButton(QIcon(QStringLiteral(":/images/resources/select_clear.png")), tr("Clear Selection"), this);
    pushButton_selectNone->setObjectName(QStringLiteral("pushButton_selectNone"));
    pushButton_selectNone->setAutoDefault(false);
    buttonBox = okCancel(this);
    grid->addWidget(listWidget_filterItems, 0, 0, 1, 2);
    grid->addWidget(pushButton_selectAll, 1, 0);
    grid->addWidget(pushButton_selectNone, 1, 1);
    grid->addWidget(buttonBox, 2, 0, 1, 2);
    // The click on a row is what changes its check mark; see toggle for why the item's own check
    // handling is off.
    connect(listWidget_filterItems, &QListWidget::itemClicked, this, &FilterListDialog::toggle);
    connect(pushButton_selectAll, &QPushButton::clicked, this, &FilterListDialog::selectAll);
    connect(pushButton_selectNone, &QPushButton::clicked, this, &FilterListDialog::selectNone);
}

// Adds one row for each entry, in list order, and does not remove rows that are already there, so
// a second call would append to the first. The list widget owns the new items.
void FilterListDialog::setData(const FilterList& items) {
    for (const auto& entry : items) {
        auto* item = new QListWidgetItem(entry.value, listWidget_filterItems);
        item->setCheckState(entry.isEnabled ? Qt::Checked : Qt::Unchecked);
        // Rows toggle on a click anywhere, not through the check box alone.
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    }
}

// Rebuilds the list from the rows, so values and order come back as setData got them and just the
// flags can differ. With A on and B off, a click on B returns A on and B on.
FilterList FilterListDialog::getData() const {
    FilterList items;
    for (int row = 0; row < listWidget_filterItems->count(); ++row) {
        const auto* item = listWidget_filterItems->item(row);
        items.push_back({item->text(), item->checkState() == Qt::Checked});
    }
    return items;
}

// Runs once per click. If the items were user checkable, a click on the box itself would be
// switched by Qt and then switched back here, leaving the row unchanged.
void FilterListDialog::toggle(QListWidgetItem* item) {
    if (item) item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void FilterListDialog::selectAll() {
    for (int row = 0; row < listWidget_filterItems->count(); ++row) listWidget_filterItems->item(row)->setCheckState(Qt::Checked);
}

// Accepting the dialog in this state yields a list with no enabled entry, which lets no value
// through. It is the opposite of a cleared filter, where the entries are all on.
void FilterListDialog::selectNone() {
    for (int row = 0; row < listWidget_filterItems->count(); ++row) listWidget_filterItems->item(row)->setCheckState(Qt::Unchecked);
}

// ---- text editor ------------------------------------------------------------------------------

FilterTextDialog::FilterTextDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FilterTextDialog"));
    setWindowTitle(tr("Text Filter"));
    auto* layout = new QVBoxLayout(this);
    // Sets lineEdit and checkBox, which the accessors below use without a null test.
    addPatternRows(this, layout, lineEdit, checkBox);
    buttonBox = okCancel(this);
    layout->addWidget(buttonBox);
}

void FilterTextDialog::setText(const QString& text) { lineEdit->setText(text); }
QString FilterTextDialog::text() const { return lineEdit->text(); }
void FilterTextDialog::setCaseSensitivity(Qt::CaseSensitivity s) { checkBox->setChecked(s == Qt::CaseSensitive); }
// The check box is the sole store of the setting while the dialog is open: ticked means case
// sensitive, and setCaseSensitivity maps it the same way.
Qt::CaseSensitivity FilterTextDialog::caseSensitivity() const {
    return checkBox->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

// ---- column editor ----------------------------------------------------------------------------

FilterUserColumnDialog::FilterUserColumnDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FilterUserColumnDialog"));
    setWindowTitle(tr("Column Filter"));
    auto* layout = new QVBoxLayout(this);
    comboBox = new QComboBox(this);
    comboBox->setObjectName(QStringLiteral("comboBox"));
    layout->addWidget(comboBox);
    addPatternRows(this, layout, lineEdit, checkBox);
    buttonBox = okCancel(this);
    layout->addWidget(buttonBox);
    setTabOrder(comboBox, lineEdit);
    // From here on, a change of the combo box, also one made by setData, clears the pattern.
    connect(comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &FilterUserColumnDialog::columnChanged);
}

// A pattern belongs to the column it was typed for, so a new column starts with an empty one.
// Index 0 stands for no column and an empty combo box reports -1; both disable the edit, while 1
// and above enable it.
void FilterUserColumnDialog::columnChanged(int index) {
    lineEdit->clear();
    lineEdit->setEnabled(index > 0);
}

// The pattern has to be set last, because filling the combo box and choosing the index both run
// columnChanged, which clears the edit. With three columns, index 2 and pattern "ro*", the edit is
// cleared on the way to index 2, enabled, and only then given "ro*".
void FilterUserColumnDialog::setData(const QStringList& columns, const QString& pattern, int activeIndex) {
    comboBox->clear();
    comboBox->addItems(columns);
    comboBox->setCurrentIndex(activeIndex);
    // Called directly as well, since the combo box sends no signal when its index stays the same.
    // With an empty column list it remains at -1, and this call is what disables the edit.
    columnChanged(comboBox->currentIndex());
    lineEdit->setText(pattern);
}

// Returns -1 when the dialog was given no columns.
int FilterUserColumnDialog::activeColumnIndex() const { return comboBox->currentIndex(); }
QString FilterUserColumnDialog::pattern() const { return lineEdit->text(); }
void FilterUserColumnDialog::setCaseSensitivity(Qt::CaseSensitivity s) { checkBox->setChecked(s == Qt::CaseSensitive); }
Qt::CaseSensitivity FilterUserColumnDialog::caseSensitivity() const {
    return checkBox->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

// ---- feature filter ---------------------------------------------------------------------------

FeatureFilterDialog::FeatureFilterDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FeatureFilterDialog"));
    setWindowTitle(tr("Feature Filter"));
    auto* grid = new QGridLayout(this);
    // Makes a button that opens an editor. Auto-default is off so that Enter does not open one by
    // accident.
    const auto edit = [this](const char* name, const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        return button;
    };
    pushButton_name = edit("pushButton_name", tr("Name..."));
    pushbutton_clearFilterName = clearButton(this, "pushbutton_clearFilterName", tr("Clear Name Filter"));
    pushButton_lockStatus = edit("pushButton_lockStatus", tr("Lock Status..."));
    pushButton_clearFilterLockStatus = clearButton(this, "pushButton_clearFilterLockStatus", tr("Clear Lock Status Filter"));
    pushButton_hull = edit("pushButton_hull", tr("Hull..."));
    pushButton_clearFilterHull = clearButton(this, "pushButton_clearFilterHull", tr("Clear Hull Filter"));
    pushButton_userColumn = edit("pushButton_userColumn", tr("User Column..."));
    pushButton_clearFilterUserColumn = clearButton(this, "pushButton_clearFilterUserColumn", tr("Clear User Column Filter"));
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    pushButton_clearAll = new QPushButton(QIcon(QStringLiteral(":/images/resources/funnel--minus.png")), tr("Clear All"), this);
    pushButton_clearAll->setObjectName(QStringLiteral("pushButton_clearAll"));
    pushButton_clearAll->setToolTip(tr("Clear All Filters"));
    pushButton_clearAll->setAutoDefault(false);
    // There is just a Close button, since edits are written to the state as soon as an editor is
    // accepted and nothing is left to confirm or take back here.
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    grid->addWidget(pushButton_name, 0, 0);
    grid->addWidget(pushbutton_clearFilterName, 0, 1);
    grid->addWidget(pushButton_lockStatus, 1, 0);
    grid->addWidget(pushButton_clearFilterLockStatus, 1, 1);
    grid->addWidget(pushButton_hull, 2, 0);
    grid->addWidget(pushButton_clearFilterHull, 2, 1);
    grid->addWidget(pushButton_userColumn, 3, 0);
    grid->addWidget(pushButton_clearFilterUserColumn, 3, 1);
    grid->addWidget(line, 4, 0, 1, 2);
    grid->addWidget(pushButton_clearAll, 5, 0, 1, 2);
    grid->addWidget(buttonBox, 6, 0, 1, 2);
    // Tab moves row by row, from an edit button to its clear button, and ends at Clear All. The
    // loop links neighbours, so nine buttons give eight links; a new button has to be entered here
    // at its place.
    QWidget* order[] = {pushButton_name,      pushbutton_clearFilterName, pushButton_lockStatus,
                        pushButton_clearFilterLockStatus, pushButton_hull, pushButton_clearFilterHull,
                        pushButton_userColumn, pushButton_clearFilterUserColumn, pushButton_clearAll};
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    connect(pushButton_name, &QPushButton::clicked, this, &FeatureFilterDialog::editName);
    connect(pushButton_lockStatus, &QPushButton::clicked, this, &FeatureFilterDialog::editLockStatus);
    connect(pushButton_hull, &QPushButton::clicked, this, &FeatureFilterDialog::editHull);
    connect(pushButton_userColumn, &QPushButton::clicked, this, &FeatureFilterDialog::editUserColumn);
    connect(pushbutton_clearFilterName, &QPushButton::clicked, this, &FeatureFilterDialog::clearName);
    connect(pushButton_clearFilterLockStatus, &QPushButton::clicked, this, &FeatureFilterDialog::clearLockStatus);
    connect(pushButton_clearFilterHull, &QPushButton::clicked, this, &FeatureFilterDialog::clearHull);
    connect(pushButton_clearFilterUserColumn, &QPushButton::clicked, this, &FeatureFilterDialog::clearUserColumn);
    connect(pushButton_clearAll, &QPushButton::clicked, this, &FeatureFilterDialog::clearAll);
    // The handlers just emit the signal and leave the enabling of the clear buttons to this
    // connection. A handler that changes the state without emitting would leave them outdated.
    connect(this, &FeatureFilterDialog::filterChanged, this, &FeatureFilterDialog::updateUiState);
}

// Keeps the pointer and copies nothing, so the state has to stay alive as long as it is set here.
// With null, the handlers do nothing and the buttons keep the look they had.
void FeatureFilterDialog::setState(FeatureFilterState* state) {
    m_state = state;
    updateUiState();
}

// Hides the two buttons only; a name pattern in the state stays as it is.
void FeatureFilterDialog::hideNameFilter() {
    pushButton_name->hide();
    pushbutton_clearFilterName->hide();
}

// Enables a clear button only where there is something to clear. For the two value lists that
// means at least one entry is off: A on and B off enables the button, A and B both on disables it.
void FeatureFilterDialog::updateUiState() {
    if (!m_state) return;
    pushButton_clearAll->setEnabled(m_state->isActive());
    pushbutton_clearFilterName->setEnabled(m_state->nameFilter.isActive());
    pushButton_clearFilterLockStatus->setEnabled(FilterListRestricts(m_state->lockList));
    pushButton_clearFilterHull->setEnabled(FilterListRestricts(m_state->hullList));
    pushButton_clearFilterUserColumn->setEnabled(m_state->attributeFilter.isActive());
}

// Works on copies held by the editor, so Cancel leaves the filter untouched.
void FeatureFilterDialog::editName() {
    if (!m_state) return;
    OwnedEditor<FilterTextDialog> editor(this);
    editor->setWindowTitle(QStringLiteral("Name Filter"));
    editor->setText(m_state->nameFilter.pattern());
    editor->setCaseSensitivity(m_state->nameFilter.caseSensitivity());
    // The order of the two tests matters. When accepted() is false this dialog may be deleted, and
    // reading m_state would touch freed memory; the short circuit prevents that. The second test
    // covers a state that was unset while the editor was open.
    if (!editor.accepted() || !m_state) return;
    m_state->nameFilter.setPattern(editor->text());
    m_state->nameFilter.setCaseSensitivity(editor->caseSensitivity());
    // Sent after both values are written, so a receiver does not see the new pattern with the old
    // case setting.
    emit filterChanged();
}

// Edits one value list of the state and returns true only if it was written back, which also tells
// the caller that this dialog still exists. The list is given as a member pointer so that it is
// looked up through m_state again after the editor closes; a reference taken before could point
// into a state that is gone.
bool FeatureFilterDialog::editList(FilterList FeatureFilterState::*list, const QString& title) {
    OwnedEditor<FilterListDialog> editor(this);
    editor->setWindowTitle(title);
    editor->setData(m_state->*list);
    if (!editor.accepted() || !m_state) return false;
    m_state->*list = editor->getData();
    return true;
}

void FeatureFilterDialog::editLockStatus() {
    // The signal may be sent only after true. After false this object may no longer exist, so
    // nothing of it is used then.
    if (m_state && editList(&FeatureFilterState::lockList, QStringLiteral("Lock Status Filter"))) emit filterChanged();
}

void FeatureFilterDialog::editHull() {
    if (m_state && editList(&FeatureFilterState::hullList, QStringLiteral("Hull Status Filter"))) emit filterChanged();
}

void FeatureFilterDialog::editUserColumn() {
    if (!m_state) return;
    OwnedEditor<FilterUserColumnDialog> editor(this);
    editor->setWindowTitle(tr("Column Filter"));
    // A copy of the names, needed to compare with the state's columns after the editor has closed.
    const QStringList columns = m_state->attributeFilter.columns();
    editor->setData(columns, m_state->attributeFilter.pattern(), m_state->attributeFilter.activeColumnIndex());
    editor->setCaseSensitivity(m_state->attributeFilter.caseSensitivity());
    if (!editor.accepted() || !m_state) return;
    // The chosen column is an index into the columns the editor showed: a table loaded again
    // meanwhile with other columns keeps its own filter.
    if (m_state->attributeFilter.columns() != columns) {
        Utils::Console::SendDebug("FeatureFilterDialog: the table's columns changed while its column filter was edited; the edit is dropped.");
        return;
    }
    // Pattern and column are set in one call, since the pattern has a meaning only for that
    // column. The index counts from the same list the editor showed, so 2 is the third entry.
    m_state->attributeFilter.set(editor->pattern(), editor->activeColumnIndex());
    m_state->attributeFilter.setCaseSensitivity(editor->caseSensitivity());
    emit filterChanged();
}

void FeatureFilterDialog::clearName() {
    if (!m_state) return;
    // Empties the pattern but leaves the case setting as it was.
    m_state->nameFilter.reset();
    emit filterChanged();
}

void FeatureFilterDialog::clearLockStatus() {
    if (!m_state) return;
    // Switches the entries on and keeps them. Emptying the list would lose the values the editor
    // offers, and FilterListContains would then accept nothing.
    FilterListReset(m_state->lockList);
    emit filterChanged();
}

void FeatureFilterDialog::clearHull() {
    if (!m_state) return;
    FilterListReset(m_state->hullList);
    emit filterChanged();
}

void FeatureFilterDialog::clearUserColumn() {
    if (!m_state) return;
    // Goes back to index 0, no column, and keeps the column names for the next edit.
    m_state->attributeFilter.reset();
    emit filterChanged();
}

void FeatureFilterDialog::clearAll() {
    if (!m_state) return;
    // Resets the four filters in one step, so receivers get one signal and not four.
    m_state->reset();
    emit filterChanged();
}

}  // namespace KYR::ClientGUI
