/*
 * Lists feature class definitions with check boxes, asks the server which of them could be created
 * there, and offers repairs for those that could not. A list item carries the index of its
 * definition and the state of its latest check; a check runs from checkForInsert through a server
 * task to finishInsertChecks, which writes the verdict back to the item. Tool tip, context menu
 * and double click read that stored verdict. A repair changes the definition in place and calls
 * UpdateItemView, which starts a new check once validateForInsert has switched checking on. The
 * dialog adds titles, hints and the details box.
 */
#include "kyr_gui/feature_classes/fcd_import.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/serializer.h"
#include "kyr_api-3/utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QTextEdit>

#include <boost/make_shared.hpp>

#include <memory>
#include <vector>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;

namespace {

// The free functions here have no tr() of their own, so the context is given as a fixed string.
// The widget's methods use the same helper, which keeps their texts in one translation context.
QString trWidget(const char* text) { return QCoreApplication::translate("widget_selectFeatureClassDetailedDesc", text); }

// Each role is its own slot in an item's data, so the offsets must stay distinct. The position is
// an index into featureClasses and not a row: the list sorts itself, so definitions B and A loaded
// in that order get positions 0 and 1 while A is shown in row 0.
constexpr int kPositionRole = Qt::UserRole;
constexpr int kValidRole = Qt::UserRole + 1;
constexpr int kIssueRole = Qt::UserRole + 2;
// The number of the item's latest check with the server: an answer for an older one is dropped.
constexpr int kCheckNumberRole = Qt::UserRole + 3;
// Where that check is (`CheckState`).
constexpr int kCheckStateRole = Qt::UserRole + 4;

// CheckDone has to stay 0. An item that was never checked has no state stored, and toInt() on the
// empty value gives 0, so it is not taken for running or stopped.
enum CheckState : int { CheckDone = 0, CheckRunning = 1, CheckStopped = 2 };

// A copy of the caught exception, of its own kind.
IssueResolver copyIssue(const ex::KYRRuntimeException& e) {
    // The caught exception ends with its handler, while the copy is kept in the item and told
    // apart later by dynamic_cast. Copying through the base class would cut off the kind and
    // fields such as srsName, hence one branch per kind. A new kind with its own repair needs a
    // branch here, in statusText, in buildMenu and in ApplyResolveAction.
    if (auto* k = dynamic_cast<const ex::OwnerNotAvailable*>(&e)) return IssueResolver(new ex::OwnerNotAvailable(*k));
    if (auto* k = dynamic_cast<const ex::FeatureClassInUse*>(&e)) return IssueResolver(new ex::FeatureClassInUse(*k));
    if (auto* k = dynamic_cast<const ex::SRSNotAvailable*>(&e)) return IssueResolver(new ex::SRSNotAvailable(*k));
    if (auto* k = dynamic_cast<const ex::SourceTableNotAvailable*>(&e))
        return IssueResolver(new ex::SourceTableNotAvailable(*k));
    if (auto* k = dynamic_cast<const ex::SourceColumnNotAvailable*>(&e))
        return IssueResolver(new ex::SourceColumnNotAvailable(*k));
    return IssueResolver(new ex::KYRRuntimeException(e));
}

// Gives an empty resolver for a null item and for one without a stored issue. Callers may cast its
// pointer without a test, because dynamic_cast of null gives null and no branch matches.
IssueResolver issueOf(const QListWidgetItem* item) {
    if (!item) return {};
    return item->data(kIssueRole).value<IssueResolver>();
}

// A missing reference system and one of type None are shown alike.
QString srsText(const FeatureClassDetailedDesc& d) {
    const Geometry::SRSPtr srs = d.getSrs();
    if (!srs || srs->getType() == Geometry::SRS::None) return trWidget("<None>");
    return ToQString(srs->ToString());
}

QString propertyTable(const std::vector<std::pair<TableAttributeDescPtr, PropertyAliasMap>>& rows) {
    QString table = QStringLiteral("<table>");
    for (const auto& [property, aliases] : rows) {
        QString toolTip;
        table += QStringLiteral("<tr><td>") + RenderPropertyDescription(property, &toolTip, aliases) +
                 QStringLiteral("</td></tr>");
    }
    return table + QStringLiteral("</table>");
}

// A property without an entry gets an empty alias map; find is used because the const map has no
// operator[].
PropertyAliasMap aliasesOf(const std::map<std::string, PropertyAliasMap>& all, const std::string& name) {
    auto found = all.find(name);
    return found == all.end() ? PropertyAliasMap() : found->second;
}

// The check state is asked before validity. checkForInsert marks a waiting item invalid, so
// without this order the item would show as not importable, with the issue of an earlier check.
QString statusText(const QListWidgetItem* item, bool valid) {
    const int check = item->data(kCheckStateRole).toInt();
    if (check == CheckRunning)
        return QStringLiteral("<div style=\"color:gray\">") + trWidget("Checking with the server ...") +
               QStringLiteral("</div>");
    if (check == CheckStopped)
        return QStringLiteral("<div style=\"color:red\">") +
               trWidget("The check with the server was stopped: this class is not imported.") + QStringLiteral("</div>");
    if (valid) return QStringLiteral("<div style=\"color:green\">") + trWidget("This class can be imported.") +
                      QStringLiteral("</div>");
    const IssueResolver issue = issueOf(item);
    QString text = trWidget("<i>No resolution available.</i>");
    if (auto* k = dynamic_cast<ex::OwnerNotAvailable*>(issue.get())) {
        text = k->ownerIsGroup ? trWidget("Owner is a group. The current user may not assigned to this group.<br><b>Change "
                                          "the owner of the class or add the current user to group \"%1\"!</b>")
                                     .arg(ToQString(k->ownerName))
                               : trWidget("Owner does not exist.<br><b>Please change the owner!</b>");
    } else if (auto* k = dynamic_cast<ex::FeatureClassInUse*>(issue.get())) {
        text = trWidget("A Feature Class with name \"%1\" already exist.<br><b>Please change the class name or change the "
                        "owner!</b>")
                   .arg(ToQString(k->featureClassName));
    } else if (auto* k = dynamic_cast<ex::SRSNotAvailable*>(issue.get())) {
        // Both values go in with a single arg() call, which replaces the markers in one pass. With
        // chained calls a "%2" inside the name would be taken for the marker of the next value.
        text = trWidget("The referenced SRS \"%1\" does not exist.<br><i>Reported error message: %2</i><br><b>Please import "
                        "the SRS or simply unset the SRS!</b> (SRS can be assigned after feature class creation.)")
                   .arg(ToQString(k->srsName), ToQString(k->what()));
    } else if (auto* k = dynamic_cast<ex::SourceTableNotAvailable*>(issue.get())) {
        text = trWidget("The Feature Class has a Constrained Properties where the linked table \"%1\" is not "
                        "accessible.<br><b>Please verify you have permission to select and reference the linked table "
                        "\"%1\" or drop the Constrained Property!</b><br>Error reported: <i>%2</i>")
                   .arg(ToQString(k->table), ToQString(k->errorText));
    } else if (auto* k = dynamic_cast<ex::SourceColumnNotAvailable*>(issue.get())) {
        text = trWidget("The Feature Class as Constrained Properties where the linked table \"%1\" is accessible but the "
                        "referenced column \"%2\" is not present.<br><b>Please verify you have permission to select and "
                        "reference the linked table \"%1\" on column \"%2\" or drop the Constrained Property!</b><br>Error "
                        "reported: <i>%3</i>")
                   .arg(ToQString(k->table), ToQString(k->column), ToQString(k->errorText));
    }
    return QStringLiteral("<div style=\"color:red\">%1</div><br>").arg(text) +
           trWidget("This class can not be inserted to the current KYR Storage instance.");
}

}  // namespace

// ---- the widget ----------------------------------------------------------------------------------

SelectFeatureClassDetailedDescWidget::SelectFeatureClassDetailedDescWidget(QWidget* parent) : QWidget(parent) {
    // Makes the resolver type known to Qt's meta type system, since items store it in a QVariant.
    // The static runs this once, however many widgets are created.
    static const int registered = qRegisterMetaType<IssueResolver>("KYR::ClientGUI::IssueResolver");
    (void)registered;
    setObjectName(QStringLiteral("widget_selectFeatureClassDetailedDesc"));
    resize(756, 574);
    setWindowTitle(trWidget("Form"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    featureClassList = new QListWidget(splitter);
    featureClassList->setObjectName(QStringLiteral("featureClassList"));
    featureClassList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    featureClassList->setSpacing(1);
    featureClassList->setSelectionRectVisible(true);
    // With sorting on, an item's row can change when its text does. Code that edits several items
    // in a loop therefore has to hold item pointers and not rows.
    featureClassList->setSortingEnabled(true);
    auto* frame = new QFrame(splitter);
    frame->setObjectName(QStringLiteral("frame_details"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto* details = new QGridLayout(frame);
    details->setObjectName(QStringLiteral("gridLayout"));
    details->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(trWidget("Details:"), frame);
    label->setObjectName(QStringLiteral("label_details"));
    details->addWidget(label, 0, 0);
    textEdit_details = new QTextEdit(frame);
    textEdit_details->setObjectName(QStringLiteral("textEdit_details"));
    details->addWidget(textEdit_details, 1, 0, 1, 2);
    details->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);
    splitter->addWidget(featureClassList);
    splitter->addWidget(frame);
    splitter->setStretchFactor(1, 2);
    grid->addWidget(splitter, 0, 0);
    checkBox_selectAll = new QCheckBox(trWidget("Select All"), this);
    checkBox_selectAll->setObjectName(QStringLiteral("checkBox_selectAll"));
    grid->addWidget(checkBox_selectAll, 1, 0);
    // These placeholders carry no position, so ItemToFeatureClass throws for them.
    // setFeatureClassDetailedDescs clears them before it adds real items; until then getSelected
    // returns an empty list although some are ticked, because featureClasses is not set.
    for (auto [text, state] : {std::pair{"Class1", Qt::Checked}, std::pair{"Class2", Qt::PartiallyChecked},
                               std::pair{"Class3", Qt::Checked}}) {
        auto* placeholder = new QListWidgetItem(trWidget(text), featureClassList);
        placeholder->setCheckState(state);
    }
    // The list emits customContextMenuRequested only under this policy.
    featureClassList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(checkBox_selectAll, &QCheckBox::stateChanged, this, &SelectFeatureClassDetailedDescWidget::selectAll);
    connect(featureClassList, &QListWidget::customContextMenuRequested, this,
            &SelectFeatureClassDetailedDescWidget::showContextMenu);
    connect(featureClassList, &QListWidget::itemDoubleClicked, this,
            &SelectFeatureClassDetailedDescWidget::ApplyResolveAction);
}

// Replaces the contents of the list. Only the vector of pointers is copied, so the definitions
// stay shared with the caller and repairs show up there too. A null list is logged and leaves the
// current contents alone.
void SelectFeatureClassDetailedDescWidget::setFeatureClassDetailedDescs(const FeatureClassDetailedDescListPtr& list) {
    if (!list) {
        Console::SendDebug("SelectFeatureClassDetailedDescWidget::setFeatureClassDetailedDescs(): fclasses is bad pointer.");
        return;
    }
    featureClasses.reset(new std::vector<FeatureClassDetailedDescPtr>(*list));
    featureClassList->clear();
    // clear() has deleted the items, so the remembered pointer would dangle.
    contextItem = nullptr;
    for (int position = 0; position < int(featureClasses->size()); ++position) {
        const auto& definition = (*featureClasses)[std::size_t(position)];
        // A null entry gets no item but still uses up its index: for the list A, null, C the item
        // of C has position 2.
        if (!definition) continue;
        auto* item = setupItem(definition, position);
        // The item must be in the list before UpdateItemView, because finishInsertChecks finds
        // items by going through the rows, and it runs before checkForInsert returns when the
        // catalog data cannot be fetched. addItem also passes ownership to the list.
        featureClassList->addItem(item);
        UpdateItemView(item);
    }
}

QListWidgetItem* SelectFeatureClassDetailedDescWidget::setupItem(const FeatureClassDetailedDescPtr& definition,
                                                                 int position) {
    auto* item = new QListWidgetItem(ToQString(definition->getFullName()));
    item->setCheckState(Qt::Unchecked);
    item->setIcon(GeometryType2Icon(definition->getGeomtype()));
    item->setData(kPositionRole, position);
    return item;
}

// Leads from an item to its definition through the stored position and throws when there is none,
// so loops over arbitrary items have to catch that. The result points to the definition held in
// featureClasses and not to a copy, which is how repairs change it in place.
FeatureClassDetailedDescPtr SelectFeatureClassDetailedDescWidget::ItemToFeatureClass(QListWidgetItem* item) const {
    if (!item) throw ex::KYRRuntimeException("Invalid item pointer.", 1);
    bool ok = false;
    const int position = item->data(kPositionRole).toInt(&ok);
    if (!ok || !featureClasses || position < 0 || position >= int(featureClasses->size())) {
        throw ex::KYRRuntimeException("Invalid model index.", 1);
    }
    const auto& definition = (*featureClasses)[std::size_t(position)];
    if (!definition) throw ex::KYRRuntimeException("Invalid pointer at model index position.", 1);
    return definition;
}

// Brings an item in line with its definition after a load or a repair. Errors derived from
// std::exception are logged and not passed on, so one bad item does not end the caller's loop.
void SelectFeatureClassDetailedDescWidget::UpdateItemView(QListWidgetItem* item) {
    try {
        auto definition = ItemToFeatureClass(item);
        item->setText(ToQString(definition->getFullName()));
        // With checking switched on, a repair leads to a new server check of this item, which
        // stays unticked until the answer arrives.
        if (validatingForInsert) validateForInsert(item);
        RenderToolTip(item);
        // Dropping a selection emits itemSelectionChanged, on which the dialog copies the current
        // item's tool tip into the details box. The tool tip therefore has to be rendered first.
        featureClassList->clearSelection();
    } catch (const std::exception& e) {
        Console::SendDebug(std::string("SelectFeatureClassDetailedDescWidget::UpdateItemView(): Exception reported: ") +
                           e.what());
    }
}

// Builds the item's HTML from its definition and its stored check result. Call it after the roles
// are set, because statusText reads them. It throws when the item has no definition.
void SelectFeatureClassDetailedDescWidget::RenderToolTip(QListWidgetItem* item) {
    auto d = ItemToFeatureClass(item);
    std::vector<std::pair<TableAttributeDescPtr, PropertyAliasMap>> objects, simplexes;
    for (const auto& [name, p] : d->objectProperties)
        if (p) objects.emplace_back(p, aliasesOf(d->objectPropertyAliases, name));
    for (const auto& [name, p] : d->simplexProperties)
        if (p) simplexes.emplace_back(p, aliasesOf(d->simplexPropertyAliases, name));
    const QString objectTable = propertyTable(objects);
    const QString simplexTable = simplexes.empty() ? QStringLiteral("<i>none</i>") : propertyTable(simplexes);
    // The verdict stays empty until validation is switched on; items that were never checked would
    // otherwise read as not importable.
    const QString status = validatingForInsert ? statusText(item, itemIsValidForInsert(item)) : QString();
    const bool profile = d->getGeomtype() == Geometry::GeometryTypes::Profile;
    QString text = status + QStringLiteral("<p><table><tr>");
    text += QStringLiteral("<td><b>Name</b>:</td><td>") + ToQString(d->getName()) + QStringLiteral("</td>");
    text += QStringLiteral("</tr><tr>");
    text += QStringLiteral("<td><b>Type</b>:</td><td>") + GeometryType2Str(d->getGeomtype()) + QStringLiteral("</td>");
    text += QStringLiteral("</tr><tr>");
    text += QStringLiteral("<td><b>SRS</b>:</td><td>") + srsText(*d) + QStringLiteral("</td>");
    text += QStringLiteral("</tr><tr>");
    text += QStringLiteral("<td><b>Owner</b>:</td><td>") + ToQString(d->owner ? d->owner->getName() : std::string()) +
            QStringLiteral("</td>");
    text += QStringLiteral("</tr><tr>");
    text += QStringLiteral("<td><b>Is Group Visible</b>:</td><td>") +
            (d->isPublic() ? QStringLiteral("yes") : QStringLiteral("no")) +
            QStringLiteral("</td>");
    text += QStringLiteral("</tr><tr>");
    text += QStringLiteral("<td><b>Object Properties</b>:</td><td>") + objectTable + QStringLiteral("</td>");
    text += QStringLiteral("</tr><tr>");
    text += QStringLiteral("<td><b>Simplex Properties</b>:</td><td>") + simplexTable + QStringLiteral("</td>");
    text += QStringLiteral("</tr>");
    if (profile) {
        QString kinds = QStringLiteral("<table>");
        for (const auto& kind : d->subfeatureKinds)
            if (kind) kinds += QStringLiteral("<tr><td>") + ToQString(kind->getName()) + QStringLiteral("</td></tr>");
        kinds += QStringLiteral("</table>");
        text += QStringLiteral("<tr><td><b>Subfeature Kinds</b>:</td><td>") + kinds + QStringLiteral("</td></tr>");
    }
    text += QStringLiteral("</table></p>");
    item->setToolTip(text);
}

// Applies the box's state to the items that can be ticked. When ticking, the items that cannot be
// ticked are selected instead, which makes them targets for repairTargets. The selection is
// cleared first so that no others remain in it.
void SelectFeatureClassDetailedDescWidget::selectAll(int checkState) {
    featureClassList->clearSelection();
    int checked = 0;
    for (int row = 0; row < featureClassList->count(); ++row) {
        auto* item = featureClassList->item(row);
        if (item->flags() & Qt::ItemIsUserCheckable) {
            item->setCheckState(Qt::CheckState(checkState));
            ++checked;
        } else if (checkState == Qt::Checked) {
            // The Select flag adds to the selection, so the items that cannot be ticked end up
            // selected together and do not replace one another.
            featureClassList->setCurrentItem(item, QItemSelectionModel::Select);
        }
    }
    // Not everything could be ticked, so the box goes back to unticked. With five items of which
    // two are invalid, three are ticked, two are selected, and 3 < 5 resets the box. Signals are
    // blocked because stateChanged would otherwise call this method again with Unchecked and undo
    // the ticks.
    if (checkState == Qt::Checked && checked < featureClassList->count()) {
        const bool blocked = checkBox_selectAll->blockSignals(true);
        checkBox_selectAll->setCheckState(Qt::Unchecked);
        checkBox_selectAll->blockSignals(blocked);
    }
}

// Returns the ticked definitions in row order, with the repairs made so far. Items that failed or
// still wait for a check were unticked by setItemIsValid and are left out.
FeatureClassDetailedDescListPtr SelectFeatureClassDetailedDescWidget::getSelected() {
    auto result = makeList<FeatureClassDetailedDesc>();
    if (!featureClasses) {
        Console::SendDebug("SelectFeatureClassDetailedDescWidget::getSelected(): Empty member featureClasses. Please set "
                           "via setFeatureClassDetailedDescs() before asking for selection!");
        return result;
    }
    for (int row = 0; row < featureClassList->count(); ++row) {
        auto* item = featureClassList->item(row);
        if (item->checkState() != Qt::Checked) continue;
        try {
            result->push_back(ItemToFeatureClass(item));
        } catch (const ex::KYRRuntimeException& e) {
            Console::SendDebug(std::string("SelectFeatureClassDetailedDescWidget::getSelected(): ") + e.what());
        }
    }
    return result;
}

// ---- validation ----------------------------------------------------------------------------------

void SelectFeatureClassDetailedDescWidget::validateForInsert() {
    if (!featureClasses) {
        Console::SendDebug("Empty member featureClasses. Please set via setFeatureClassDetailedDescs()!");
        return;
    }
    // Has to be set before the checks start: RenderToolTip shows a verdict only with this flag,
    // and UpdateItemView uses it to decide whether a repaired item is checked again.
    validatingForInsert = true;
    if (featureClasses->empty()) {
        askUser(QMessageBox::Information, this, trWidget("Information"),
                trWidget("No Feature Class Descriptions loaded.") + QStringLiteral("\n\n") + trWidget("Nothing to insert."));
    }
    std::vector<QListWidgetItem*> items;
    for (int row = 0; row < featureClassList->count(); ++row) items.push_back(featureClassList->item(row));
    checkForInsert(items);
    featureClassList->clearSelection();
}

void SelectFeatureClassDetailedDescWidget::validateForInsert(QListWidgetItem* item) { checkForInsert({item}); }

/// An item whose check runs, found again by its place in the definitions and its check number.
struct SelectFeatureClassDetailedDescWidget::PendingCheck {
    int position;
    int number;
    // The tick from before the check, put back if the item passes.
    bool wasChecked;
};
/// What the server said of one definition (written by the task only).
struct SelectFeatureClassDetailedDescWidget::CheckOutcome {
    // Starts as false, so an outcome that was never filled in counts as not passed.
    bool passed = false;
    IssueResolver issue;
};

// Marks the items as waiting, gathers what the test needs and leaves the test to callServerThen.
// The vectors pending, definitions and outcomes run in parallel, entry i of each belonging to the
// same item, so an item without a definition is skipped before anything is pushed.
void SelectFeatureClassDetailedDescWidget::checkForInsert(const std::vector<QListWidgetItem*>& items) {
    // The definitions are checked as one task on copies; the items wait unchecked and gray.
    std::vector<PendingCheck> pending;
    std::vector<FeatureClassDetailedDescPtr> definitions;
    for (auto* item : items) {
        FeatureClassDetailedDescPtr definition;
        try {
            definition = ItemToFeatureClass(item);
        } catch (const ex::KYRRuntimeException& e) {
            Console::SendDebug(std::string("SelectFeatureClassDetailedDescWidget::validateForInsert(): ") + e.what());
            continue;
        }
        // The tick must be read here, because setItemIsValid(false) below removes it. The new
        // number tells a late answer from the latest one: if an item went from check 4 to check 7,
        // the answer to 4 no longer matches it.
        pending.push_back({item->data(kPositionRole).toInt(), ++m_checkNumber, item->checkState() == Qt::Checked});
        definitions.push_back(boost::make_shared<FeatureClassDetailedDesc>(*definition));
        item->setData(kCheckNumberRole, pending.back().number);
        item->setData(kCheckStateRole, CheckRunning);
        setItemIsValid(false, item);
        RenderToolTip(item);
    }
    if (pending.empty()) return;
    // Given its full length now, so the task only fills existing entries. It is shared because the
    // task and the answer callback both use it after this method has returned.
    auto outcomes = std::make_shared<std::vector<CheckOutcome>>(definitions.size());
    NetworkPtr connection;
    OwnerListPtr owners;
    FeatureClassDescListPtr classes;
    Geometry::SRSItemDescListPtr srsList;
    // Fetched once for all definitions before the task starts. If this fails no test is possible,
    // so each item gets its own copy of the error and the check is closed at once.
    try {
        auto* catalog = Catalog::getInstance();
        connection = serverCallConnection();
        owners = catalog->getAccessibleOwnerList();
        classes = catalog->getFeatureClasses();
        srsList = catalog->getSrsList();
    } catch (const ex::KYRRuntimeException& e) {
        for (auto& outcome : *outcomes) outcome.issue = copyIssue(e);
        return finishInsertChecks(pending, *outcomes, false);
    }
    const QString label = definitions.size() == 1
                              ? trWidget("Checking the feature class %1 for the import").arg(ToQString(definitions.front()->getFullName()))
                              : trWidget("Checking %1 feature classes for the import").arg(definitions.size());
    callServerThen(
        this, label,
        [definitions, outcomes, connection, owners, classes, srsList] {
            for (std::size_t i = 0; i < definitions.size(); ++i) {
                auto& outcome = (*outcomes)[i];
                // Each definition has its own handlers, so a failed one does not keep the rest
                // from being tested.
                try {
                    Serializer::TestInsertIsValid(definitions[i], connection, owners, classes, srsList);
                    outcome.passed = true;
                } catch (const ex::KYRRuntimeException& e) {
                    outcome.issue = copyIssue(e);
                } catch (...) {
                    outcome.issue.reset(new ex::KYRRuntimeException("unknown reason. (Unresolvable)", 1));
                }
            }
        },
        [this, pending, outcomes](const ServerAnswer& answer) {
            if (answer.ok()) return finishInsertChecks(pending, *outcomes, false);
            // A stopped task may still write its outcomes: they are not read.
            std::vector<CheckOutcome> failed(pending.size());
            // After an error each fresh outcome carries the server call's message. After a stop
            // without an error they carry no issue, and the stopped flag makes statusText give the
            // reason.
            if (answer.error)
                for (auto& outcome : failed) outcome.issue.reset(new ex::KYRRuntimeException(answer.message(), 1));
            finishInsertChecks(pending, failed, answer.stopped);
        });
}

// Writes the answers back to the items. They are looked up again by position and check number,
// because the list may have been refilled or sorted anew since the check began. A refill does not
// reset m_checkNumber, so a new item in an old position is not mistaken for the one that was
// checked.
void SelectFeatureClassDetailedDescWidget::finishInsertChecks(const std::vector<PendingCheck>& pending,
                                                             const std::vector<CheckOutcome>& outcomes, bool stopped) {
    for (std::size_t i = 0; i < pending.size(); ++i) {
        QListWidgetItem* item = nullptr;
        for (int row = 0; row < featureClassList->count() && !item; ++row) {
            auto* candidate = featureClassList->item(row);
            if (candidate->data(kPositionRole).toInt() == pending[i].position &&
                candidate->data(kCheckNumberRole).toInt() == pending[i].number)
                item = candidate;
        }
        // The list was filled anew, or the item is checked again: this answer is not its last.
        if (!item) continue;
        item->setData(kCheckStateRole, stopped ? CheckStopped : CheckDone);
        IssueResolver issue = outcomes[i].issue;
        // A definition that passed on its own may still clash with another one in this list. The
        // item turns valid, and gets its tick back, only if that test does not throw; otherwise
        // the clash becomes its issue.
        if (outcomes[i].passed) {
            try {
                CheckForDublicatesInDialog(item);
                setItemIsValid(true, item);
                if (pending[i].wasChecked) item->setCheckState(Qt::Checked);
            } catch (const ex::KYRRuntimeException& e) {
                issue = copyIssue(e);
            }
        }
        // checkForInsert left the item marked invalid, so it still is unless the branch above
        // accepted it. An accepted item may keep an older issue in its data, which goes unread
        // because the readers test validity first.
        if (!itemIsValidForInsert(item)) {
            item->setData(kIssueRole, QVariant::fromValue(issue));
            setItemIsValid(false, item);
        }
        RenderToolTip(item);
    }
}

// Throws FeatureClassInUse when another item's simple description equals this one's. Two equal
// definitions that both passed the server are both refused, as each finds the other. Using this
// kind gives the clash the same text and the same rename suggestion as a name already taken on the
// server.
void SelectFeatureClassDetailedDescWidget::CheckForDublicatesInDialog(QListWidgetItem* item) {
    const std::string where = "KYR::ClientGUI::SelectFeatureClassDetailedDescWidget::CheckForDublicatesInDialog(): ";
    FeatureClassDetailedDescPtr definition;
    try {
        definition = ItemToFeatureClass(item);
    } catch (const ex::KYRRuntimeException& e) {
        Console::SendDebug(where + e.what());
        return;
    }
    const auto mine = definition->getSimpleDesc();
    for (int row = 0; row < featureClassList->count(); ++row) {
        auto* other = featureClassList->item(row);
        // Without this the item would find itself and be refused.
        if (other == item) continue;
        FeatureClassDetailedDescPtr otherDefinition;
        try {
            otherDefinition = ItemToFeatureClass(other);
        } catch (const ex::KYRRuntimeException& e) {
            Console::SendDebug(where + e.what());
            return;
        }
        if (*otherDefinition->getSimpleDesc() == *mine) {
            ex::FeatureClassInUse error("FeatureClassInUse", 1);
            error.featureClassName = definition->getFullName();
            throw error;
        }
    }
}

// Keeps the stored flag, the permission to tick and the text colour in step. An invalid item loses
// only the checkable flag, so it can still be selected, show its tool tip and receive a repair.
void SelectFeatureClassDetailedDescWidget::setItemIsValid(bool valid, QListWidgetItem* item) {
    item->setData(kValidRole, valid);
    if (valid) {
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setForeground(QApplication::palette().color(QPalette::Active, QPalette::Text));
    } else {
        // An item that cannot be created is never left checked, also when it turned invalid after
        // the user checked it.
        item->setCheckState(Qt::Unchecked);
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
        item->setForeground(QApplication::palette().color(QPalette::Disabled, QPalette::Text));
    }
}

// An item that was never validated has no flag and counts as invalid, so true means that a check
// has passed.
bool SelectFeatureClassDetailedDescWidget::itemIsValidForInsert(QListWidgetItem* item) const {
    if (!item) return false;
    const QVariant flag = item->data(kValidRole);
    return flag.isValid() && flag.toBool();
}

// ---- context menu and repairs --------------------------------------------------------------------

std::vector<SelectFeatureClassDetailedDescWidget::MenuEntry> SelectFeatureClassDetailedDescWidget::buildMenu(
    QListWidgetItem* item) {
    using W = SelectFeatureClassDetailedDescWidget;
    using Slot = void (W::*)();
    // Puts the suggestions for the stored issue first and then the general repairs not yet
    // suggested, so each of the six repairs is offered once. FeatureClassInUse gives one
    // suggestion and five general entries, OwnerNotAvailable gives two and four. A valid item gets
    // the general ones only.
    std::vector<MenuEntry> entries;
    auto suggest = [&entries](const QString& text, Slot slot) {
        entries.push_back({trWidget("Suggest: %1").arg(text), true, slot});
    };
    if (!itemIsValidForInsert(item)) {
        const IssueResolver issue = issueOf(item);
        if (dynamic_cast<ex::OwnerNotAvailable*>(issue.get())) {
            suggest(trWidget("Change Owner"), &W::ChangeOwnerOfContextClass);
            suggest(trWidget("Change ClassName"), &W::RenameContextClass);
        } else if (dynamic_cast<ex::FeatureClassInUse*>(issue.get())) {
            suggest(trWidget("Change ClassName"), &W::RenameContextClass);
        } else if (dynamic_cast<ex::SRSNotAvailable*>(issue.get())) {
            suggest(trWidget("Choose SRS from list ..."), &W::ChooseSRSForContextClass);
            suggest(trWidget("Unset SRS"), &W::UnsetSRSOfContextClass);
        } else if (dynamic_cast<ex::SourceColumnNotAvailable*>(issue.get())) {
            suggest(trWidget("Drop Constrained Object Properties"), &W::RemoveConstrainedPropertiesOfContextClass);
        } else if (dynamic_cast<ex::SourceTableNotAvailable*>(issue.get())) {
            suggest(trWidget("Remove Cross Database Link"), &W::ChangeTargetDatabaseOfAllCPs);
        }
    }
    auto suggested = [&entries](Slot slot) {
        for (const auto& e : entries)
            if (e.slot == slot) return true;
        return false;
    };
    // The repair methods exist with and without the bool parameter; the conversion to Slot picks
    // the one without.
    const bool srsSuggested = suggested(Slot(&W::UnsetSRSOfContextClass)) || suggested(Slot(&W::ChooseSRSForContextClass));
    const std::pair<const char*, Slot> general[] = {
        {"Rename Class ...", &W::RenameContextClass},
        {"Change Owner ...", &W::ChangeOwnerOfContextClass},
        {"Unset SRS ...", &W::UnsetSRSOfContextClass},
        {"Choose SRS from list ...", &W::ChooseSRSForContextClass},
        {"Remove Constrained Properties ...", &W::RemoveConstrainedPropertiesOfContextClass},
        {"Remove Cross Database Link ...", &W::ChangeTargetDatabaseOfAllCPs},
    };
    for (const auto& [text, slot] : general) {
        const bool srsEntry = slot == Slot(&W::UnsetSRSOfContextClass) || slot == Slot(&W::ChooseSRSForContextClass);
        // The two SRS entries are left out together as soon as either of them was suggested.
        if (suggested(slot) || (srsEntry && srsSuggested)) continue;
        entries.push_back({trWidget(text), false, slot});
    }
    return entries;
}

// Gives the texts that showContextMenu would show, in the same order, without opening a menu.
QStringList SelectFeatureClassDetailedDescWidget::menuEntries(QListWidgetItem* item) {
    QStringList texts;
    for (const auto& e : buildMenu(item)) texts << e.text;
    return texts;
}

void SelectFeatureClassDetailedDescWidget::showContextMenu(const QPoint& pos) {
    auto* item = featureClassList->itemAt(pos);
    // Stored before the null test, so a click on empty space also clears the item remembered from
    // an earlier click.
    contextItem = item;
    if (!item) return;
    QMenu menu(featureClassList);
    for (const auto& entry : buildMenu(item)) {
        auto* action = menu.addAction(entry.text);
        if (entry.suggestion) {
            QFont font = action->font();
            font.setBold(true);
            action->setFont(font);
        }
        // Copied for the lambda to capture by value, because entry refers to a temporary list that
        // is gone when the loop ends.
        const auto slot = entry.slot;
        connect(action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    }
    menu.exec(featureClassList->mapToGlobal(pos));
}

// Picks one repair by the stored issue without opening a menu. Passing false limits it to
// contextItem. A valid item, or an issue of another kind, leads to no change. For a linked table
// that is not accessible this drops the constrained object properties, while the menu suggests
// changing the database link.
void SelectFeatureClassDetailedDescWidget::ApplyResolveAction(QListWidgetItem* item) {
    if (!item) return;
    contextItem = item;
    featureClassList->clearSelection();
    if (itemIsValidForInsert(item)) return;
    const IssueResolver issue = issueOf(item);
    if (dynamic_cast<ex::OwnerNotAvailable*>(issue.get())) {
        ChangeOwnerOfContextClass(false);
    } else if (dynamic_cast<ex::FeatureClassInUse*>(issue.get())) {
        RenameContextClass(false);
    } else if (dynamic_cast<ex::SRSNotAvailable*>(issue.get())) {
        UnsetSRSOfContextClass(false);
    } else if (dynamic_cast<ex::SourceTableNotAvailable*>(issue.get()) ||
               dynamic_cast<ex::SourceColumnNotAvailable*>(issue.get())) {
        RemoveConstrainedPropertiesOfContextClass(false);
    }
}

// Returns the targets as a snapshot, which the repairs depend on: UpdateItemView clears the
// selection and may move rows, so searching for selected rows during the loop would miss items
// after the first. Without repeatForSelected the result is the context item, or nothing if there
// is none.
std::vector<QListWidgetItem*> SelectFeatureClassDetailedDescWidget::repairTargets(bool repeatForSelected) const {
    std::vector<QListWidgetItem*> items;
    if (repeatForSelected) {
        for (int row = 0; row < featureClassList->count(); ++row)
            if (featureClassList->item(row)->isSelected()) items.push_back(featureClassList->item(row));
    } else if (contextItem) {
        items.push_back(contextItem);
    }
    return items;
}

// Tells the user about one repaired item. With several items it offers No to All, which sets the
// caller's flag: pressed at the second of four classes, it still lets the third and fourth be
// changed, only without a message.
bool SelectFeatureClassDetailedDescWidget::report(const QString& text, bool several, bool& silenced) {
    if (silenced) return false;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    if (several) buttons |= QMessageBox::NoToAll;
    if (askUser(QMessageBox::Information, this, trWidget("Information"), text, buttons) == QMessageBox::NoToAll) {
        silenced = true;
    }
    return !silenced;
}

// Asks anew for each item and offers its current name. Cancelling one question ends the whole run,
// and classes renamed before it keep their new names.
void SelectFeatureClassDetailedDescWidget::RenameContextClass(bool repeatForSelected) {
    for (auto* item : repairTargets(repeatForSelected)) {
        auto definition = ItemToFeatureClass(item);
        auto name = askText(this, trWidget("Rename Feature Class"), trWidget("Feature Class name:"),
                            ToQString(definition->getName()));
        if (!name) return;
        definition->name = ToStdString(*name);
        UpdateItemView(item);
    }
}

// Asks for the owner once and applies it to the targets. A cancelled choice or a missing owner
// list changes nothing.
void SelectFeatureClassDetailedDescWidget::ChangeOwnerOfContextClass(bool repeatForSelected) {
    auto owners = Catalog::getInstance()->getAccessibleOwnerList();
    if (!owners) return;
    ItemRequest request;
    request.parent = this;
    for (const auto& owner : *owners)
        if (owner) request.items << ToQString(owner->getName());
    const auto chosen = Prompter::instance().item(request);
    if (!chosen) return;
    OwnerPtr newOwner;
    // Makes a copy of the catalog's owner, so the definitions do not hold the catalog's own
    // object. The repaired definitions share this one copy.
    for (const auto& owner : *owners)
        if (owner && ToQString(owner->getName()) == *chosen) newOwner.reset(new Owner(*owner));
    if (!newOwner) return;
    for (auto* item : repairTargets(repeatForSelected)) {
        auto definition = ItemToFeatureClass(item);
        definition->owner = newOwner;
        // The schema in the table names has to follow the new owner. Constrained object properties
        // are left out below, because their table is the linked one and does not move with the
        // class.
        for (auto& [name, p] : definition->simplexProperties)
            if (p) p->setTableName(ReplaceSchema(p->getTableName(), newOwner->getName()));
        for (auto& [name, p] : definition->objectProperties)
            if (p && !p->isConstrained()) p->setTableName(ReplaceSchema(p->getTableName(), newOwner->getName()));
        UpdateItemView(item);
    }
}

void SelectFeatureClassDetailedDescWidget::UnsetSRSOfContextClass(bool repeatForSelected) {
    const auto items = repairTargets(repeatForSelected);
    // Lives for one run, so a No to All is not carried over to the next repair.
    bool silenced = false;
    for (auto* item : items) {
        auto definition = ItemToFeatureClass(item);
        definition->setSrsRef({});
        UpdateItemView(item);
        report(trWidget("SRS set to <No SRS> for class %1.").arg(ToQString(definition->getFullName())), items.size() > 1,
               silenced);
    }
}

void SelectFeatureClassDetailedDescWidget::ChooseSRSForContextClass(bool repeatForSelected) {
    SRSTableDialog dialog(this);
    dialog.mainwidget()->setSRSList(Catalog::getInstance()->getSrsList());
    if (execDialog(dialog) != QDialog::Accepted) return;
    const auto chosen = dialog.getselectedSRS();
    // Accepting the dialog without a choice unsets the reference system; the empty one is then
    // used only for the text of the message.
    const auto srs = chosen ? Geometry::SRS::FromRef(chosen->getRef()) : Geometry::SRS::EmptySRS();
    const auto items = repairTargets(repeatForSelected);
    bool silenced = false;
    for (auto* item : items) {
        auto definition = ItemToFeatureClass(item);
        definition->setSrsRef(chosen ? chosen->getRef() : Geometry::KYRSRSRef{});
        UpdateItemView(item);
        report(trWidget("SRS set to %2 for class %1.").arg(ToQString(definition->getFullName()), ToQString(srs->ToString())),
               items.size() > 1, silenced);
    }
}

// Drops the constrained object properties, which it finds by their type, and leaves simplex
// properties alone. Of three object properties with one constrained, two remain and the message
// reports 1.
void SelectFeatureClassDetailedDescWidget::RemoveConstrainedPropertiesOfContextClass(bool repeatForSelected) {
    const auto items = repairTargets(repeatForSelected);
    bool silenced = false;
    for (auto* item : items) {
        auto definition = ItemToFeatureClass(item);
        int dropped = 0;
        for (auto it = definition->objectProperties.begin(); it != definition->objectProperties.end();) {
            if (boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(it->second)) {
                // erase() makes the iterator invalid and returns the next one, so the loop may
                // step forward itself only when nothing was erased.
                it = definition->objectProperties.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        UpdateItemView(item);
        report(trWidget("%1 Properties dropped from class %2.").arg(dropped).arg(ToQString(definition->getFullName())),
               items.size() > 1, silenced);
    }
}

// Points the constrained properties to the database named by the main connection's end point and
// keeps them in the definition. Object and simplex properties are counted together, so two of the
// first and one of the second are reported as 3.
void SelectFeatureClassDetailedDescWidget::ChangeTargetDatabaseOfAllCPs(bool repeatForSelected) {
    auto connection = Catalog::getInstance()->getMainConnection();
    Utils::checkPointer(connection);
    auto endPoint = connection->getEndPoint();
    Utils::checkPointer(endPoint);
    const std::string database = endPoint->getName();
    const auto items = repairTargets(repeatForSelected);
    bool silenced = false;
    for (auto* item : items) {
        auto definition = ItemToFeatureClass(item);
        int changed = 0;
        for (auto& [name, p] : definition->objectProperties) {
            // The cast gives null for a plain property and for a null pointer alike, so both are
            // passed over.
            if (auto c = boost::dynamic_pointer_cast<ConstrainedObjectPropertyDesc>(p)) {
                c->changeDatabaseName(database);
                ++changed;
            }
        }
        for (auto& [name, p] : definition->simplexProperties) {
            if (auto c = boost::dynamic_pointer_cast<ConstrainedSimplexPropertyDesc>(p)) {
                c->changeDatabaseName(database);
                ++changed;
            }
        }
        UpdateItemView(item);
        report(trWidget("Constrained Property database link \nchanged to \"%1\" \nin %2 Constrained Properties.")
                   .arg(ToQString(database))
                   .arg(changed),
               items.size() > 1, silenced);
    }
}

// ---- the dialog ----------------------------------------------------------------------------------

SelectFeatureClassDetailedDescDialog::SelectFeatureClassDetailedDescDialog(QWidget* parent)
    : KYRDialog(parent, DefaultButtons, true) {
    setWindowTitle(tr("Feature Classes"));
    m_widget = new SelectFeatureClassDetailedDescWidget(this);
    SetContentWidget(m_widget);
    // The widget does not fill its details box itself; this connection does it whenever the
    // selection changes.
    connect(m_widget->featureClassList, &QListWidget::itemSelectionChanged, this,
            &SelectFeatureClassDetailedDescDialog::updateDetailsTextboxToSelection);
}

// Sets only the title and the info line; the import check itself is started through
// validateForInsert. An unknown value empties the info line and keeps the title as it was.
void SelectFeatureClassDetailedDescDialog::setStandardHint(int hint) {
    switch (hint) {
    case HintExport:
        setWindowTitle(tr("Export Feature Classes into fcdxml"));
        setInfoLineText(tr("<p>Select the feature classes from list you want to export.</p>"));
        break;
    case HintImport:
        setWindowTitle(tr("Import Feature Classes from fcdxml"));
        setInfoLineText(tr("<p>Select the feature classes from list you want to import.</p><p>Classes that can't be "
                           "imported are displayed in gray. You can solve this issues.<br>Locate the mouse over a gray "
                           "item to get further instructions.<br>Use the context menu or double click on an item to "
                           "solve for import.</p>"));
        break;
    case HintImportSingle:
        setWindowTitle(tr("Import Feature Class from fcdxml"));
        setInfoLineText(tr("<p>Select <i>one</i> item to load.</p>"));
        break;
    default: setInfoLineText(QString()); break;
    }
}

// Ends the dialog with a result and does nothing else; the ticked classes remain available through
// the widget's getSelected.
void SelectFeatureClassDetailedDescDialog::accept() { QDialog::done(QDialog::Accepted); }
void SelectFeatureClassDetailedDescDialog::reject() { QDialog::done(QDialog::Rejected); }

void SelectFeatureClassDetailedDescDialog::updateDetailsTextboxToSelection() {
    // With several items selected the box shows just the current one. Its text is the item's tool
    // tip, so it is as recent as the last RenderToolTip call.
    auto* current = m_widget->featureClassList->currentItem();
    m_widget->textEdit_details->setHtml(current ? current->toolTip() : QString());
}

}  // namespace KYR::ClientGUI
