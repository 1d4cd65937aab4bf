/*
 * Shows one row of buttons per filter criterion and writes the user's choices straight into a
 * FeatureClassFilterState that the caller supplies. A click leads to an edit or clear method,
 * which changes the state and then emits filterChanged; that signal refreshes the clear buttons
 * and is passed on by the dialog that hosts the panel. Nothing can be edited until setState has
 * supplied a state, because the handlers return early on a null pointer. Edits take effect at
 * once, so closing the dialog neither commits nor discards anything.
 */
#include "kyr_gui/feature_classes/featureclass_filter_widget.h"

#include "kyr_gui/tables/filter_dialogs.h"
#include "kyr_gui/frame/prompter.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QPushButton>
#include <QSpacerItem>

namespace KYR::ClientGUI {

namespace {
// An empty toolTip leaves the button without one, and narrow caps its width at 28 pixels. The
// parent owns the button, but the caller still has to place it in a layout.
QPushButton* clearButton(QWidget* parent, const char* name, const QString& toolTip, bool narrow) {
    auto* button = new QPushButton(QIcon(QStringLiteral(":/images/resources/funnel--minus.png")), QString(), parent);
    button->setObjectName(QString::fromLatin1(name));
    if (!toolTip.isEmpty()) button->setToolTip(toolTip);
    if (narrow) button->setMaximumWidth(28);
    return button;
}
}  // namespace

FeatureClassFilterWidget::FeatureClassFilterWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FeatureClassFilterWidget"));
    setWindowTitle(tr("Form"));
    auto* grid = new QGridLayout(this);
    // The object name repeats the member's name, so findChild or a style sheet can address the
    // button by it.
    auto editButton = [this](const char* name, const QString& text) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        return button;
    };
    pushButton_owner = editButton("pushButton_owner", tr("Owner..."));
    pushButton_clearFilterOwner = clearButton(this, "pushButton_clearFilterOwner", tr("Clear Owner Filter"), true);
    pushButton_name = editButton("pushButton_name", tr("Name..."));
    pushbutton_clearFilterName = clearButton(this, "pushbutton_clearFilterName", tr("Clear Name Filter"), true);
    pushButton_geometryType = editButton("pushButton_geometryType", tr("Geometry Type..."));
    pushButton_clearFilterGeometryType =
        clearButton(this, "pushButton_clearFilterGeometryType", tr("Clear Geometry Type Filter"), true);
    pushButton_srs = editButton("pushButton_srs", tr("SRS..."));
    pushButton_clearFilterSrs = clearButton(this, "pushButton_clearFilterSrs", tr("Clear SRS Filter"), true);
    pushButton_zAxisDomain = editButton("pushButton_zAxisDomain", tr("Z-Axis Domain..."));
    // This row and the next pass no tooltip and no width cap, unlike the four rows above.
    pushButton_clearFilterZAxisDomain = clearButton(this, "pushButton_clearFilterZAxisDomain", QString(), false);
    pushButton_semantics = editButton("pushButton_semantics", tr("Semantic..."));
    pushButton_clearFilterSemantic = clearButton(this, "pushButton_clearFilterSemantic", QString(), false);
    // The order of the pairs is the order on screen: owner lands in row 0, semantics in row 5. The
    // separator, Clear All and the spacer below use the fixed rows 6, 7 and 8, so a new pair also
    // means moving those.
    const std::pair<QPushButton*, QPushButton*> rows[] = {
        {pushButton_owner, pushButton_clearFilterOwner},         {pushButton_name, pushbutton_clearFilterName},
        {pushButton_geometryType, pushButton_clearFilterGeometryType}, {pushButton_srs, pushButton_clearFilterSrs},
        {pushButton_zAxisDomain, pushButton_clearFilterZAxisDomain},   {pushButton_semantics, pushButton_clearFilterSemantic},
    };
    int row = 0;
    for (const auto& [edit, clear] : rows) {
        grid->addWidget(edit, row, 0);
        grid->addWidget(clear, row, 1);
        ++row;
    }
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, 6, 0, 1, 2);
    pushButton_clearAll = new QPushButton(QIcon(QStringLiteral(":/images/resources/funnel--minus.png")), tr("Clear All"), this);
    pushButton_clearAll->setObjectName(QStringLiteral("pushButton_clearAll"));
    pushButton_clearAll->setToolTip(tr("Clear All Filters"));
    grid->addWidget(pushButton_clearAll, 7, 0, 1, 2);
    // The expanding spacer takes up spare height, which keeps the buttons together at the top when
    // the panel grows.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 8, 0, 1, 2);

    using S = FeatureClassFilterState;
    // The five list criteria share editList and clearList and differ only in the pointer to member
    // they pass. The name has its own pair of methods because it is a pattern with a case setting,
    // not a list.
    connect(pushButton_owner, &QPushButton::clicked, this, [this] { editList(&S::owners, QStringLiteral("Owner Filter")); });
    connect(pushButton_name, &QPushButton::clicked, this, &FeatureClassFilterWidget::editName);
    connect(pushButton_geometryType, &QPushButton::clicked, this,
            [this] { editList(&S::geometryTypes, QStringLiteral("Geometry Type Filter")); });
    connect(pushButton_srs, &QPushButton::clicked, this, [this] { editList(&S::srs, QStringLiteral("SRS Filter")); });
    connect(pushButton_zAxisDomain, &QPushButton::clicked, this,
            [this] { editList(&S::zAxisDomains, QStringLiteral("Z-Axis Domain Filter")); });
    connect(pushButton_semantics, &QPushButton::clicked, this,
            [this] { editList(&S::tags, QStringLiteral("Semantics Filter")); });
    connect(pushButton_clearFilterOwner, &QPushButton::clicked, this, [this] { clearList(&S::owners); });
    connect(pushbutton_clearFilterName, &QPushButton::clicked, this, &FeatureClassFilterWidget::clearName);
    connect(pushButton_clearFilterGeometryType, &QPushButton::clicked, this, [this] { clearList(&S::geometryTypes); });
    connect(pushButton_clearFilterSrs, &QPushButton::clicked, this, [this] { clearList(&S::srs); });
    connect(pushButton_clearFilterZAxisDomain, &QPushButton::clicked, this, [this] { clearList(&S::zAxisDomains); });
    connect(pushButton_clearFilterSemantic, &QPushButton::clicked, this, [this] { clearList(&S::tags); });
    connect(pushButton_clearAll, &QPushButton::clicked, this, &FeatureClassFilterWidget::clearAll);
    // The widget listens to its own signal, so an edit method only has to emit filterChanged to
    // get the buttons refreshed. Qt calls slots in the order they were connected, so this refresh
    // runs before slots that are connected from outside later.
    connect(this, &FeatureClassFilterWidget::filterChanged, this, &FeatureClassFilterWidget::updateUiState);
}

// Only the pointer is kept, so the state must outlive its use here or be replaced by another call.
// Passing null detaches the panel. Listeners are notified in either case, as a different state
// means a different filter.
void FeatureClassFilterWidget::setState(FeatureClassFilterState* state) {
    m_state = state;
    updateUiState();
    emit filterChanged();
}

// A clear button is enabled only while its own criterion restricts something. With just a name
// pattern active, the name's clear button is on and those of the five lists are off.
void FeatureClassFilterWidget::updateUiState() {
    if (!m_state) return;
    pushButton_clearAll->setEnabled(IsAnyCriterionEnabled(*m_state));
    pushButton_clearFilterOwner->setEnabled(FilterListRestricts(m_state->owners));
    pushbutton_clearFilterName->setEnabled(m_state->namePattern.isActive());
    pushButton_clearFilterGeometryType->setEnabled(FilterListRestricts(m_state->geometryTypes));
    pushButton_clearFilterSrs->setEnabled(FilterListRestricts(m_state->srs));
    pushButton_clearFilterZAxisDomain->setEnabled(FilterListRestricts(m_state->zAxisDomains));
    pushButton_clearFilterSemantic->setEnabled(FilterListRestricts(m_state->tags));
}

// The dialog works on data handed to it through setData, and the member is overwritten only after
// acceptance. Cancelling therefore leaves the state as it was and emits nothing.
void FeatureClassFilterWidget::editList(FilterList FeatureClassFilterState::*list, const QString& title) {
    if (!m_state) return;
    FilterListDialog dialog(this);
    dialog.setWindowTitle(title);
    dialog.setData(m_state->*list);
    // The pointer is tested again because setState may have been given null while the dialog was
    // open. Reading m_state afresh also makes the result go to the state that is current now.
    if (execDialog(dialog) != QDialog::Accepted || !m_state) return;
    m_state->*list = dialog.getData();
    emit filterChanged();
}

void FeatureClassFilterWidget::editName() {
    if (!m_state) return;
    FilterTextDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Name Filter"));
    dialog.setText(m_state->namePattern.pattern());
    dialog.setCaseSensitivity(m_state->namePattern.caseSensitivity());
    if (execDialog(dialog) != QDialog::Accepted || !m_state) return;
    // Pattern and case sensitivity are both written before the signal, so listeners do not see the
    // new pattern combined with the old case setting.
    m_state->namePattern.setPattern(dialog.text());
    m_state->namePattern.setCaseSensitivity(dialog.caseSensitivity());
    emit filterChanged();
}

void FeatureClassFilterWidget::clearList(FilterList FeatureClassFilterState::*list) {
    if (!m_state) return;
    FilterListReset(m_state->*list);
    emit filterChanged();
}

void FeatureClassFilterWidget::clearName() {
    if (!m_state) return;
    m_state->namePattern.reset();
    emit filterChanged();
}

// Resets the whole state in one call and emits a single filterChanged, where clearing criterion by
// criterion would notify listeners once for each.
void FeatureClassFilterWidget::clearAll() {
    if (!m_state) return;
    ResetFeatureClassFilterState(*m_state);
    emit filterChanged();
}

FeatureClassFilterDialog::FeatureClassFilterDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Feature Class Filter"));
    auto* grid = new QGridLayout(this);
    m_widget = new FeatureClassFilterWidget(this);
    grid->addWidget(m_widget, 0, 0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    grid->addWidget(buttons, 1, 0);
    // The Close button has the reject role, so it ends the dialog as Rejected although the edits
    // made so far stay in the state. Callers should follow filterChanged instead of the dialog's
    // result.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Signal is chained to signal, so the dialog also emits when setState is called on it, not
    // just after an edit.
    connect(m_widget, &FeatureClassFilterWidget::filterChanged, this, &FeatureClassFilterDialog::filterChanged);
}

void FeatureClassFilterDialog::setState(FeatureClassFilterState* state) { m_widget->setState(state); }

}  // namespace KYR::ClientGUI
