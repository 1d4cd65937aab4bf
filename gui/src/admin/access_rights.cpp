/*
 * Shows who holds which access right on one target (a feature class, an element or a DiVa
 * property) and lets the user grant, change and revoke rights. A setup method stores a copy of the
 * target; the rights are then read from the server or handed in already loaded, and both ways end
 * in showLoaded, which fills a table with the owner in column 0 and the right in column 1. Buttons
 * and the combo box of a cell start tasks through runCall; these work on copies taken beforehand,
 * and the widget is touched again in the answer callback. Adding and removing end with a fresh
 * read of the table, while a changed cell is updated in place once the server has agreed.
 */
#include "kyr_gui/admin/access_rights.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/utils.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

constexpr int kOfferedRights[] = {1, 2, 3};  // Read, Read/Write, Admin; "Deny" is never offered

// Each entry carries its number as user data, so readers take currentData(Qt::UserRole) and depend
// neither on the order nor on the wording. The text comes from AccessRightToString, as in the
// table cells, and setEditorData relies on that match.
void fillRights(QComboBox* box) {
    for (int right : kOfferedRights) box->addItem(QIcon(), AccessRightToString(right), right);
}

// Every type other than USER gets the group icon.
QIcon ownerIcon(const Owner& owner) {
    return QIcon(owner.type != Owner::USER ? QStringLiteral(":/images/resources/group.png")
                                           : QStringLiteral(":/images/resources/user.png"));
}

// Gives a null pointer for an invalid index or an item without an owner, so callers must test the
// result before they use it.
OwnerPtr ownerOf(const QModelIndex& index) {
    const QVariant data = index.data(kOwnerRole);
    if (data.canConvert<OwnerPtr>()) return data.value<OwnerPtr>();
    return {};
}

}  // namespace

// ---- DefineAccessRightWidget -------------------------------------------------------------------

DefineAccessRightWidget::DefineAccessRightWidget(const std::vector<OwnerPtr>& assignees, QWidget* parent)
    : QWidget(parent) {
    model = new QStandardItemModel(this);
    setObjectName(QStringLiteral("DefineAccessRightWidget"));
    resize(399, 372);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    labelUserGroup = new QLabel(tr("User / Group"), this);
    labelUserGroup->setObjectName(QStringLiteral("labelUserGroup"));
    labelAccessRight = new QLabel(tr("Access Right"), this);
    labelAccessRight->setObjectName(QStringLiteral("labelAccessRight"));
    listViewUserGroup = new QListView(this);
    listViewUserGroup->setObjectName(QStringLiteral("listViewUserGroup"));
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout"));
    comboBoxAccessRight = new QComboBox(this);
    comboBoxAccessRight->setObjectName(QStringLiteral("comboBoxAccessRight"));
    labelDescription = new QLabel(this);
    labelDescription->setObjectName(QStringLiteral("labelDescription"));
    labelDescription->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    labelDescription->setWordWrap(true);
    labelDescription->setText(
        tr("<html><head/><body><p>Select one or more user(s) or group(s).<br/>Select the right to give to them.</p>"
           "<p>Note: Existing entries for a user or group will be overwritten.</p></body></html>"));
    column->addWidget(comboBoxAccessRight);
    column->addWidget(labelDescription);
    // The spacer takes up the spare height and keeps the combo box and its description at the top.
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    grid->addWidget(labelUserGroup, 0, 0);
    grid->addWidget(labelAccessRight, 0, 1);
    grid->addWidget(listViewUserGroup, 1, 0);
    grid->addLayout(column, 1, 1);

    for (const auto& owner : assignees) {
        // Null entries are dropped here, because the icon and the name below dereference the
        // owner.
        if (!owner) continue;
        auto* item = new QStandardItem(ownerIcon(*owner), ToQString(owner->name));
        // Standard items are editable by default; without this a double click would let the user
        // retype the owner's name.
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        // The item keeps the owner itself, so the selection can be turned back into owners without
        // a search by name.
        item->setData(QVariant::fromValue(owner), kOwnerRole);
        model->appendRow(item);
    }
    // The list view gets its selection model together with the model, and inputValid and
    // getAccessRightDataFromInput both depend on it.
    listViewUserGroup->setModel(model);
    listViewUserGroup->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listViewUserGroup->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Filling an empty combo box makes its first entry current, so an untouched dialog yields
    // right 1.
    fillRights(comboBoxAccessRight);
}

// Runs the dialog modally and gives no value when it is cancelled. The input is copied into the
// result before the local dialog, and the widget with it, is destroyed.
boost::optional<DefineAccessRightData> DefineAccessRightWidget::getAccessRightData(const std::vector<OwnerPtr>& assignees,
                                                                                   QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* widget = new DefineAccessRightWidget(assignees, &dialog);
    dialog.SetContentWidget(widget);
    // The check holds a raw pointer to the widget, so it must not outlive it; here both belong to
    // the local dialog.
    dialog.setInputCheck([widget] { return widget->inputValid(); });
    dialog.setWindowTitle(tr("Define Access Right"));
    if (execDialog(dialog) != QDialog::Accepted) return boost::none;
    return widget->getAccessRightDataFromInput();
}

// More than a query: when nothing is selected it shows the warning itself before it returns false.
// The const_cast is there to pass this widget as the parent of that message.
bool DefineAccessRightWidget::inputValid() const {
    if (listViewUserGroup->selectionModel()->hasSelection()) return true;
    askUser(QMessageBox::Warning, const_cast<DefineAccessRightWidget*>(this), tr("Invalid Input"),
            tr("Please select one or more user(s) or group(s)."));
    return false;
}

DefineAccessRightData DefineAccessRightWidget::getAccessRightDataFromInput() const {
    DefineAccessRightData data;
    // The model has a single column, so each selected owner yields one index here.
    for (const auto& index : listViewUserGroup->selectionModel()->selectedRows(0)) {
        if (auto owner = ownerOf(index)) data.assignees.push_back(owner);
    }
    // One right applies to all chosen owners. The number is read from the entry's user data, not
    // worked out from its position.
    data.accessRight = comboBoxAccessRight->currentData(Qt::UserRole).toInt();
    return data;
}

// ---- AccessRightsDelegate ----------------------------------------------------------------------

namespace {
// Accepts cells of column 1 whose row still lies within the model. The range test matters because
// the table can shrink when it is read anew, and an index taken earlier may then point past its
// end.
bool isRightCell(const QModelIndex& index) {
    return index.isValid() && index.model() && index.model()->hasIndex(index.row(), index.column(), index.parent()) &&
           index.column() == 1;
}
}  // namespace

// A null result means that no editor opens for the cell. The box is only filled here;
// setEditorData selects the entry that matches the cell.
QWidget* AccessRightsDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                            const QModelIndex& index) const {
    if (!isRightCell(index)) return nullptr;
    auto* box = new QComboBox(parent);
    fillRights(box);
    return box;
}

void AccessRightsDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (!isRightCell(index)) return;
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        const QString text = index.data(Qt::DisplayRole).toString();
        // The search goes by the displayed text, which works because the cell and the box both get
        // it from AccessRightToString. It gives -1 for a text that is not offered, and the box
        // then stays on its first entry.
        const int found = box->findText(text);
        if (found >= 0) box->setCurrentIndex(found);
    }
}

// Does not write to the model, unlike a usual delegate. It emits the wish for a change, and the
// cell keeps its old value until the server has accepted the new one.
void AccessRightsDelegate::setModelData(QWidget* editor, QAbstractItemModel* /*model*/, const QModelIndex& index) const {
    if (!isRightCell(index)) return;
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        const int newRight = box->currentData(Qt::UserRole).toInt();
        const int oldRight = index.data(kAccessRightRole).toInt();
        // Closing the editor without a change must not cause a server call. With 2 in the cell,
        // choosing 2 emits nothing, while choosing 3 emits accessRightChanged(index, 3).
        if (newRight != oldRight) emit accessRightChanged(index, newRight);
    }
}

void AccessRightsDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                const QModelIndex& /*index*/) const {
    if (editor) editor->setGeometry(option.rect);
}

// ---- ManageAccessRightsWidget ------------------------------------------------------------------

namespace {

// Takes the three explanations as untranslated source texts, in the order read, write, admin, and
// translates them here in the context of ManageAccessRightsWidget. The headings of the list are
// fixed and not translated.
QString definitions(const char* read, const char* write, const char* admin, bool leadingParagraph) {
    const QString item = QStringLiteral("<dt><b>%1</b></dt><dd style=\"margin-bottom:1em\">%2</dd>");
    return (leadingParagraph ? QStringLiteral("<p></p>") : QString()) + QStringLiteral("<dl>") +
           item.arg(QStringLiteral("Read "), ManageAccessRightsWidget::tr(read)) +
           item.arg(QStringLiteral("Write"), ManageAccessRightsWidget::tr(write)) +
           item.arg(QStringLiteral("Admin"), ManageAccessRightsWidget::tr(admin)) + QStringLiteral("</dl>");
}

QString featureClassDefinitions() {
    return definitions("Can access the Feature Class and download Features.",
                       "Can upload and update Features and change Attribute Values.",
                       "Can delete Features and manage Access Rights.", false);
}

QString elementDefinitions() {
    return definitions("Can see the Element and the Node with accessible children.",
                       "Can add new child nodes and rename the Element.",
                       "Can delete the Element and manage Access Rights.", true);
}

}  // namespace

// Builds an empty table and connects its controls. Nothing is read from the server until one of
// the setup methods has named a target.
ManageAccessRightsWidget::ManageAccessRightsWidget(QWidget* parent) : QWidget(parent) {
    model = new QStandardItemModel(this);
    setObjectName(QStringLiteral("ManageAccessRightsWidget"));
    resize(598, 422);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    tableViewAccessRights = new QTableView(this);
    tableViewAccessRights->setObjectName(QStringLiteral("tableViewAccessRights"));
    grid->addWidget(tableViewAccessRights, 0, 0);
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout"));
    labelDescription = new QLabel(this);
    labelDescription->setObjectName(QStringLiteral("labelDescription"));
    labelDescription->setWordWrap(true);
    labelDescription->setText(
        tr("<html><head/><body><p><b>View and Manage Access Rights</b></p><p>This dialog displays the currently set "
           "Access Rights for each user or group.</p><p>The owner and users with <b>Admin</b> Access Right can manage "
           "the Access Rights.</p></body></html>"));
    labelHint = new QLabel(this);
    labelHint->setObjectName(QStringLiteral("labelHint"));
    labelHint->setWordWrap(true);
    // A starting text; each setup method replaces it with the definitions that fit its kind of
    // target.
    labelHint->setText(featureClassDefinitions());
    column->addWidget(labelDescription);
    column->addWidget(labelHint);
    column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    grid->addLayout(column, 0, 1);
    auto* actions = new QHBoxLayout();
    actions->setObjectName(QStringLiteral("horizontalLayoutActions"));
    pushButtonAdd = new QPushButton(QIcon(QStringLiteral(":/images/resources/add.png")), tr("Add"), this);
    pushButtonAdd->setObjectName(QStringLiteral("pushButtonAdd"));
    pushButtonAdd->setToolTip(tr("Add a new access right for one or more user(s) or group(s)."));
    pushButtonRemove = new QPushButton(QIcon(QStringLiteral(":/images/resources/delete.png")), tr("Remove"), this);
    pushButtonRemove->setObjectName(QStringLiteral("pushButtonRemove"));
    pushButtonRemove->setToolTip(tr("Remove the highlighted access right(s)."));
    actions->addWidget(pushButtonAdd);
    actions->addWidget(pushButtonRemove);
    actions->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addLayout(actions, 1, 0, 1, 2);

    connect(pushButtonAdd, &QPushButton::clicked, this, [this] { addAccessRight(); });
    connect(pushButtonRemove, &QPushButton::clicked, this, [this] { removeAccessRight(); });
    // The headers are set once. showLoaded later changes just the row count and the items, so they
    // survive each new read.
    model->setColumnCount(2);
    model->setHorizontalHeaderItem(0, new QStandardItem(QStringLiteral("User / Group")));
    model->setHorizontalHeaderItem(1, new QStandardItem(QStringLiteral("Access Right")));
    tableViewAccessRights->setModel(model);
    // Remembers the view's own edit triggers before anything switches them off, so that
    // setManageable(true) can bring back exactly these.
    m_editTriggers = tableViewAccessRights->editTriggers();
    tableViewAccessRights->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableViewAccessRights->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The order matters: this call sets the mode of all columns, and the next one makes an
    // exception for column 1. Addressing column 1 also requires that the model with its two
    // columns is already set.
    tableViewAccessRights->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tableViewAccessRights->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    // The view does not take ownership of a column delegate, so the table is made its parent and
    // deletes it.
    auto* delegate = new AccessRightsDelegate(tableViewAccessRights);
    tableViewAccessRights->setItemDelegateForColumn(1, delegate);
    connect(delegate, &AccessRightsDelegate::accessRightChanged, this,
            [this](const QModelIndex& index, int right) { accessRightChanged(index, right); });
}

// Switches between managing and mere viewing. When not manageable, both buttons are disabled and
// show whyNot as their tooltip, and no cell opens an editor. The normal tooltips repeat those of
// the constructor, so a new wording has to go into both places.
void ManageAccessRightsWidget::setManageable(bool manageable, const QString& whyNot) {
    pushButtonAdd->setEnabled(manageable);
    pushButtonRemove->setEnabled(manageable);
    pushButtonAdd->setToolTip(manageable ? tr("Add a new access right for one or more user(s) or group(s).") : whyNot);
    pushButtonRemove->setToolTip(manageable ? tr("Remove the highlighted access right(s).") : whyNot);
    tableViewAccessRights->setEditTriggers(manageable ? m_editTriggers : QAbstractItemView::NoEditTriggers);
}

// At most one of featureClass, element and divaProperty is set at a time, because the code that
// picks a server call or a name takes the first one it finds. The two others are therefore reset,
// and this must happen before loadDataFromNetwork, which takes its copy of the target at once.
void ManageAccessRightsWidget::setupFromFeatureClass(FeatureClassDesc target) {
    featureClass = boost::make_shared<FeatureClassDesc>(std::move(target));
    element.reset();
    divaProperty.reset();
    loadDataFromNetwork();
    labelHint->setText(featureClassDefinitions());
}

// The variant for data that was read beforehand, for example by readFeatureClass: the table is
// filled immediately and no server call is started.
void ManageAccessRightsWidget::setupFromFeatureClass(FeatureClassDesc target, const Loaded& loaded) {
    featureClass = boost::make_shared<FeatureClassDesc>(std::move(target));
    element.reset();
    divaProperty.reset();
    showLoaded(loaded);
    labelHint->setText(featureClassDefinitions());
}

// Works on its arguments alone and touches no widget, so the data can be read before there is
// anything to show it in.
ManageAccessRightsWidget::Loaded ManageAccessRightsWidget::readFeatureClass(NetworkInterface& connection,
                                                                            const FeatureClassDesc& target) {
    Loaded loaded;
    readOwners(connection, loaded);
    loaded.rights = connection.listAccessRightsOfFeatureClass(target);
    return loaded;
}

// Same rule as for a feature class: the new target is stored and the other two are cleared before
// the read begins.
void ManageAccessRightsWidget::setupFromElement(Element target) {
    element = boost::make_shared<Element>(std::move(target));
    featureClass.reset();
    divaProperty.reset();
    loadDataFromNetwork();
    labelHint->setText(elementDefinitions());
}

ManageAccessRightsWidget::Loaded ManageAccessRightsWidget::readElement(NetworkInterface& connection, const Element& target) {
    Loaded loaded;
    readOwners(connection, loaded);
    loaded.rights = connection.listAccessRightsOfElement(target);
    return loaded;
}

// Fills the table from data that readElement or a similar call delivered, without a server call of
// its own.
void ManageAccessRightsWidget::setupFromElement(Element target, const Loaded& loaded) {
    element = boost::make_shared<Element>(std::move(target));
    featureClass.reset();
    divaProperty.reset();
    showLoaded(loaded);
    labelHint->setText(elementDefinitions());
}

void ManageAccessRightsWidget::setupFromDiVaProperty(DiVaPropertyDesc target) {
    divaProperty = boost::make_shared<DiVaPropertyDesc>(std::move(target));
    featureClass.reset();
    element.reset();
    loadDataFromNetwork();
    labelHint->setText(definitions("Can see the DiVa-Property and its values.", "Can change the DiVa-Property values.",
                                   "Can delete the DiVa-Property and manage Access Rights.", true));
}

// Collects the owners that can be offered or shown, and the current user. A superuser connection
// gets all users and all groups; any other connection gets the groups of its own user only. A
// right held by a foreign group then has no match in the list, and getOwner shows it as "Unknown
// Group".
void ManageAccessRightsWidget::readOwners(NetworkInterface& connection, Loaded& loaded) {
    auto& owners = loaded.owners;
    if (connection.isSuperUserConnection()) {
        const auto users = connection.GetAllKYRUsers();
        const auto groups = connection.GetAllKYRGroups();
        // A missing list counts as empty, and null entries are skipped, so the collected owners
        // are never null.
        if (users)
            for (const auto& u : *users)
                if (u) owners.push_back(boost::make_shared<User>(*u));
        if (groups)
            for (const auto& g : *groups)
                if (g) owners.push_back(boost::make_shared<Group>(*g));
    } else {
        // Groups are filtered out of this list because they come from the separate query below;
        // taking both would list the user's own groups twice.
        const auto all = connection.GetAllOwners();
        if (all)
            for (const auto& o : *all)
                if (o && o->type != Owner::GROUP) owners.push_back(o);
        const auto groups = connection.GetGroupsByCurrentUser();
        if (groups)
            for (const auto& g : *groups)
                if (g) owners.push_back(boost::make_shared<Group>(*g));
    }
    loaded.currentUser = connection.getCurrentKYRUser();
}

// The set pointer decides which list is requested. With no target at all no rights are requested,
// whereas grant and revoke throw in that case.
ManageAccessRightsWidget::Loaded ManageAccessRightsWidget::readTarget(NetworkInterface& connection, const Target& target) {
    Loaded loaded;
    readOwners(connection, loaded);
    if (target.featureClass) loaded.rights = connection.listAccessRightsOfFeatureClass(*target.featureClass);
    else if (target.element) loaded.rights = connection.listAccessRightsOfElement(*target.element);
    else if (target.divaProperty) loaded.rights = connection.listAccessRightsOfDiVaProperty(*target.divaProperty);
    return loaded;
}

// Serves the task labels and messages; without a target it is an empty string.
QString ManageAccessRightsWidget::targetName() const {
    if (featureClass) return ToQString(featureClass->getFullName());
    if (element) return ToQString(element->name);
    if (divaProperty) return ToQString(divaProperty->getDiVaPropertyName());
    return QString();
}

// The calls of the widget's buttons and cells run as tasks: the widget is disabled until the
// answer is applied, and the answer finds its rows again by the owner's id.

void ManageAccessRightsWidget::runCall(const QString& label, std::function<void()> call,
                                       std::function<void(const ServerAnswer&)> then) {
    m_serverCalls.run(label, std::move(call), std::move(then));
}

// After a stop the answer callbacks see answer.stopped first and return without touching the table
// or showing a message.
void ManageAccessRightsWidget::stopCalls() { m_serverCalls.stop(); }

void ManageAccessRightsWidget::loadDataFromNetwork() {
    auto connection = Catalog::getInstance()->getMainConnection();
    Utils::checkPointer(connection);
    // Shared by the task, which fills it, and the callback, which shows it. It has to live on the
    // heap because this method may return before either has run.
    auto loaded = std::make_shared<Loaded>();
    // Target and name are copied now, so the task and its message refer to the same target even if
    // another one is set up in the meantime.
    const Target shown = target();
    const QString name = targetName();
    runCall(tr("Reading the access rights of %1").arg(name),
            [connection, loaded, shown] { *loaded = readTarget(*connection, shown); },
            [this, loaded, name](const ServerAnswer& answer) {
                // A stopped or failed read leaves the rows as they were; only a failure is
                // reported.
                if (answer.stopped) return;
                if (answer.error) {
                    showRefusal(QMessageBox::Warning, this, tr("Manage Access Rights"),
                                {tr("The access rights of %1 could not be read.").arg(name), ToQString(answer.message())});
                    return;
                }
                showLoaded(*loaded);
            });
}

// Replaces the whole table content. The owners must be stored first, because getOwner searches
// them for every row.
void ManageAccessRightsWidget::showLoaded(const Loaded& loaded) {
    owners = loaded.owners;
    currentUser = loaded.currentUser;
    const auto& rights = loaded.rights;
    // A missing list of rights gives an empty table, not an error.
    const std::size_t count = rights ? rights->size() : 0;
    // Going from 5 rights to 3 removes two rows here, and setItem below replaces the items in the
    // remaining three.
    model->setRowCount(int(count));
    for (std::size_t row = 0; row < count; ++row) {
        const auto& right = (*rights)[row];
        // The owner is looked up by id and type to get its name. An entry without an owner is
        // looked up with the invalid id, which normally leads to the "Unknown User" placeholder;
        // the result is never null, so it can be dereferenced below.
        const OwnerPtr owner = right && right->owner ? getOwner(right->owner->id, right->owner->type)
                                                     : getOwner(kInvalidId, Owner::USER);
        auto* who = new QStandardItem(ownerIcon(*owner), ToQString(owner->name));
        who->setFlags(who->flags() & ~Qt::ItemIsEditable);
        who->setData(QVariant::fromValue(owner), kOwnerRole);
        // A null entry still gets its row, with level 0.
        const int level = right ? right->accessLevel : 0;
        // Unlike the owner's item this one stays editable, since the delegate's combo box could
        // not open otherwise.
        auto* what = new QStandardItem(AccessRightToString(level));
        // The number is stored beside the text because setModelData compares it and
        // accessRightChanged needs it as the previous right.
        what->setData(level, kAccessRightRole);
        model->setItem(int(row), 0, who);
        model->setItem(int(row), 1, what);
    }
}

// Id and type must both match, because a user and a group may carry the same id. If nothing
// matches, a placeholder with the requested id is created, so the row can still be recognised by
// id and type. The result is never null.
OwnerPtr ManageAccessRightsWidget::getOwner(long id, Owner::OwnerType type) const {
    for (const auto& owner : owners)
        if (owner && owner->id == id && owner->type == type) return owner;
    if (type != Owner::USER) return boost::make_shared<Group>(id, "Unknown Group");
    return boost::make_shared<User>(id, "Unknown User");
}

// Leaves out the user named admin, the current user and the owner of the target; groups are never
// left out. From admin, the current user 7, the target's owner 8, user 9 and group 8 it offers
// user 9 and group 8. Owners that already have a right stay in the list, and addAccessRight
// replaces their right.
std::vector<OwnerPtr> ManageAccessRightsWidget::getAddAccessRightAssignees() const {
    std::vector<OwnerPtr> offered;
    for (const auto& owner : owners) {
        if (!owner) continue;
        if (owner->type == Owner::USER) {
            if (owner->name == "admin") continue;
            if (currentUser && owner->id == currentUser->id) continue;
            bool targetOwner = false;
            if (featureClass) {
                // A feature class is compared by the owner's name, the other two kinds by id. A
                // class without an owner excludes nobody.
                const auto classOwner = featureClass->getOwner();
                targetOwner = classOwner && owner->name == classOwner->name;
            } else if (element) {
                targetOwner = owner->id == element->ownerId;
            } else if (divaProperty) {
                // The id of the owner object takes precedence; the plain ownerId is used when that
                // object is missing.
                targetOwner = owner->id == (divaProperty->owner ? divaProperty->owner->id : divaProperty->ownerId);
            } else {
                throw ex::KYRRuntimeException("Unexpected dialog state.", 1);
            }
            if (targetOwner) continue;
        }
        offered.push_back(owner);
    }
    return offered;
}

// Answers from the rows on display, not from the server, so it is as recent as the last read. Type
// and id are compared together, as in getOwner.
bool ManageAccessRightsWidget::hasExistingAccessRight(const Owner& owner) const {
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto shown = ownerOf(model->index(row, 0));
        if (shown && shown->type == owner.type && shown->id == owner.id) return true;
    }
    return false;
}

// Uses just its arguments, so tasks can call it without touching the widget. A target with nothing
// set is a programming error and throws.
void ManageAccessRightsWidget::grant(NetworkInterface& connection, const Target& target, const Owner& owner, int right) {
    if (target.featureClass) connection.grantAccessRightOnFeatureClass(*target.featureClass, owner, right);
    else if (target.element) connection.grantAccessRightOnElement(*target.element, owner, right);
    else if (target.divaProperty) connection.grantAccessRightOnDiVaProperty(*target.divaProperty, owner, right);
    else throw ex::KYRRuntimeException("Unexpected dialog state.", 1);
}

// Takes no level: the owner's right on the target is withdrawn, whatever it was.
void ManageAccessRightsWidget::revoke(NetworkInterface& connection, const Target& target, const Owner& owner) {
    if (target.featureClass) connection.revokeAccessRightFromFeatureClass(*target.featureClass, owner);
    else if (target.element) connection.revokeAccessRightFromElement(*target.element, owner);
    else if (target.divaProperty) connection.revokeAccessRightFromDiVaProperty(*target.divaProperty, owner);
    else throw ex::KYRRuntimeException("Unexpected dialog state.", 1);
}

void ManageAccessRightsWidget::addAccessRight() {
    const auto chosen = DefineAccessRightWidget::getAccessRightData(getAddAccessRightAssignees(), this);
    // No value means the dialog was cancelled, and nothing is sent.
    if (!chosen) return;
    auto connection = Catalog::getInstance()->getMainConnection();
    Utils::checkPointer(connection);
    // Whether an old right has to go first is worked out from the table before the task starts, so
    // the task itself never has to look at the table.
    struct Step {
        OwnerPtr owner;
        bool revokeFirst;
        std::string item;
    };
    auto steps = std::make_shared<std::vector<Step>>();
    for (const auto& owner : chosen->assignees)
        steps->push_back({owner, hasExistingAccessRight(*owner),
                          owner->name + " => " + ToStdString(AccessRightToString(chosen->accessRight))});
    auto entries = std::make_shared<std::vector<TaskInfo>>();
    // Copied together with the right, so the whole batch applies to the target for which the
    // dialog was opened.
    const Target on = target();
    const int right = chosen->accessRight;
    runCall(
        tr("Granting access rights on %1").arg(targetName()),
        [connection, steps, entries, on, right] {
            for (const auto& step : *steps) {
                // Each owner has its own try block: a refusal is noted and the next owner still
                // gets its turn. With three owners and a refusal for the second, the report has
                // three entries, one of them failed.
                try {
                    // An existing right is revoked before the new one is granted. If the revoke
                    // throws, the grant is skipped and the step counts as failed.
                    if (step.revokeFirst) revoke(*connection, on, *step.owner);
                    grant(*connection, on, *step.owner, right);
                    entries->push_back(TaskInfo::succeeded(step.item));
                } catch (const std::exception& e) {
                    entries->push_back(TaskInfo::failed(step.item, failureCause(e), e.what()));
                } catch (const ex::TaskInterrupted&) {
                    // An interrupted step is listed as not reached, which keeps it apart from one
                    // that the server refused.
                    entries->push_back(TaskInfo::notReached(step.item));
                } catch (...) {
                    entries->push_back(TaskInfo::failed(step.item, "Other", "Unknown Error"));
                }
            }
        },
        [this, entries](const ServerAnswer& answer) {
            // Only a stop is tested here, because the task catches the failures of its steps and
            // keeps them in the entries, not in answer.error.
            if (!answer.stopped) reportBatch(*entries, true);
        });
}

void ManageAccessRightsWidget::removeAccessRight() {
    const auto rows = tableViewAccessRights->selectionModel()->selectedRows(0);
    // With nothing selected the button does nothing.
    if (rows.isEmpty()) return;
    auto connection = Catalog::getInstance()->getMainConnection();
    Utils::checkPointer(connection);
    // The owners are taken out of the rows now, since the indexes may no longer fit the table by
    // the time the task runs.
    auto chosen = std::make_shared<std::vector<OwnerPtr>>();
    for (const auto& index : rows)
        if (auto owner = ownerOf(index)) chosen->push_back(owner);
    auto entries = std::make_shared<std::vector<TaskInfo>>();
    const Target on = target();
    runCall(
        tr("Revoking access rights on %1").arg(targetName()),
        [connection, chosen, entries, on] {
            for (const auto& owner : *chosen) {
                // As with granting, every owner is handled on its own, so one refusal does not
                // keep the others from being revoked.
                try {
                    revoke(*connection, on, *owner);
                    entries->push_back(TaskInfo::succeeded(owner->name));
                } catch (const std::exception& e) {
                    entries->push_back(TaskInfo::failed(owner->name, failureCause(e), e.what()));
                } catch (const ex::TaskInterrupted&) {
                    entries->push_back(TaskInfo::notReached(owner->name));
                } catch (...) {
                    entries->push_back(TaskInfo::failed(owner->name, "Other", "Unknown Error"));
                }
            }
        },
        [this, entries](const ServerAnswer& answer) {
            if (!answer.stopped) reportBatch(*entries, false);
        });
}

// Shows the outcome of a batch and reads the table again afterwards. The read does not depend on
// the entries, because a batch that failed in part has still changed some rights on the server.
void ManageAccessRightsWidget::reportBatch(const std::vector<TaskInfo>& entries, bool granting) {
    ReportTexts texts;
    if (granting) {
        texts.title = tr("Grant Access Rights Report");
        texts.succeededHeading = tr("The following grant operations succeeded");
        texts.failedHeading = tr("The following grant operations failed");
    } else {
        texts.title = tr("Revoke Access Rights Report");
        texts.succeededHeading = tr("The following revoke operations succeeded");
        texts.failedHeading = tr("The following revoke operations failed");
    }
    ShowReportDialog(entries, texts, this);
    loadDataFromNetwork();
}

// Carries out the change picked in a cell as a revoke followed by a grant. The index serves only
// to find the owner and the old level before the task starts; afterwards the row is searched by
// owner.
void ManageAccessRightsWidget::accessRightChanged(const QModelIndex& index, int newAccessRight) {
    if (!index.isValid() || !index.model() || !index.model()->hasIndex(index.row(), index.column(), index.parent()))
        return;
    // The signal carries the cell of column 1, while the owner is stored in column 0 of the same
    // row.
    const auto owner = ownerOf(index.sibling(index.row(), 0));
    if (!owner) return;
    // Must be read before the task starts, because it is the right that is granted back if the new
    // one is refused.
    const int previous = index.sibling(index.row(), 1).data(kAccessRightRole).toInt();
    auto connection = Catalog::getInstance()->getMainConnection();
    // A grant refused after the revoke would leave the owner without any right: the previous one
    // is granted back, and the warning says whether that worked.
    struct Change {
        // With revoked false the old right was not withdrawn. With revoked true, restored tells
        // whether it was granted back, and if not, restoreError holds the reason.
        bool revoked = false;
        bool restored = false;
        std::string restoreError;
    };
    auto change = std::make_shared<Change>();
    const Target on = target();
    runCall(
        tr("Changing the access right of %1 on %2").arg(ToQString(owner->name), targetName()),
        [connection, on, owner, newAccessRight, previous, change] {
            // Checked inside the task, so a missing connection reaches the user through the same
            // answer as a refused change.
            Utils::checkPointer(connection);
            try {
                revoke(*connection, on, *owner);
                // Set only once the revoke has returned, so the handler below can tell a refused
                // revoke from a refused grant.
                change->revoked = true;
                grant(*connection, on, *owner, newAccessRight);
            } catch (...) {
                // The revoke itself failed, so there is nothing to grant back.
                if (!change->revoked) throw;
                // A failure of the restoring grant is caught and noted here, so it cannot take the
                // place of the error that started it. Example: the change from 1 to 3 is refused
                // at the grant, 1 is granted again, and the user reads the reason for refusing 3.
                try {
                    grant(*connection, on, *owner, previous);
                    change->restored = true;
                } catch (const std::exception& e) {
                    change->restoreError = e.what();
                } catch (...) {
                    change->restoreError = "Unknown Error";
                }
                // Passes on the original exception, whether or not the restoration worked, so that
                // the answer counts as failed.
                throw;
            }
        },
        [this, owner, newAccessRight, previous, change](const ServerAnswer& answer) {
            if (answer.stopped) return;
            if (answer.error) {
                QString message = QStringLiteral("Unknown Error");
                try {
                    // The stored exception is thrown again just to get at its text; one that is
                    // not a std::exception keeps the general message.
                    std::rethrow_exception(answer.error);
                } catch (const std::exception& e) {
                    message = ToQString(e.what());
                } catch (...) {
                }
                QString text = tr("Failed to grant access right: %1").arg(message);
                // The sentence about the previous right is added only if that right had actually
                // been withdrawn.
                if (change->revoked) {
                    text += QStringLiteral("\n") +
                            (change->restored
                                 ? tr("The previous access right %1 was restored.").arg(AccessRightToString(previous))
                                 : tr("The previous access right %1 could not be restored: %2")
                                       .arg(AccessRightToString(previous), ToQString(change->restoreError)));
                }
                askUser(QMessageBox::Warning, this, tr("Failure"), text);
                // The cell needs no reset, because the delegate never wrote the new value into it.
                return;
            }
            // The row of the owner, found again: the table may have been read anew meanwhile.
            for (int row = 0; row < model->rowCount(); ++row) {
                const auto shown = ownerOf(model->index(row, 0));
                if (!shown || shown->type != owner->type || shown->id != owner->id) continue;
                auto* cell = model->item(row, 1);
                // Text and number have to change together: the next edit preselects its entry by
                // the text and detects a change by the number.
                cell->setData(AccessRightToString(newAccessRight), Qt::EditRole);
                cell->setData(newAccessRight, kAccessRightRole);
            }
        });
}

// ---- ManageAccessRightsDialog ------------------------------------------------------------------

void ManageAccessRightsDialog::done(int result) {
    // Accepting and rejecting a dialog both end in done, so this is the one place to stop running
    // calls before the dialog closes and their answers find nothing left to update.
    content->stopCalls();
    KYRDialog::done(result);
}

ManageAccessRightsDialog::ManageAccessRightsDialog(QWidget* parent) : KYRDialog(parent, CloseButton, false) {
    content = new ManageAccessRightsWidget(this);
    SetContentWidget(content);
    frame_content->setContentsMargins(0, 0, 0, 0);
    // The frame may have no layout, hence the test.
    if (frame_content->layout()) frame_content->layout()->setContentsMargins(0, 0, 0, 0);
}

void ManageAccessRightsDialog::setupFromFeatureClass(FeatureClassDesc featureClass) {
    // The title has to be built first, because the next line moves the target away and leaves its
    // name unspecified.
    setWindowTitle(tr("Manage Access Rights %1").arg(ToQString(featureClass.getFullName())));
    content->setupFromFeatureClass(std::move(featureClass));
}

// Opens with data read beforehand, so the table is filled without a further server call.
void ManageAccessRightsDialog::setupFromFeatureClass(FeatureClassDesc featureClass,
                                                     const ManageAccessRightsWidget::Loaded& loaded) {
    setWindowTitle(tr("Manage Access Rights %1").arg(ToQString(featureClass.getFullName())));
    content->setupFromFeatureClass(std::move(featureClass), loaded);
}

void ManageAccessRightsDialog::setupFromElement(Element element) {
    // Uses the element's name before the element is moved into the content widget.
    setWindowTitle(tr("Manage Access Rights %1").arg(ToQString(element.name)));
    content->setupFromElement(std::move(element));
}

void ManageAccessRightsDialog::setupFromElement(Element element, const ManageAccessRightsWidget::Loaded& loaded) {
    setWindowTitle(tr("Manage Access Rights %1").arg(ToQString(element.name)));
    content->setupFromElement(std::move(element), loaded);
}

// Starts reading the rights from the server at once; the title is again taken before the move.
void ManageAccessRightsDialog::setupFromDiVaProperty(DiVaPropertyDesc property) {
    setWindowTitle(tr("Manage Access Rights %1").arg(ToQString(property.getDiVaPropertyName())));
    content->setupFromDiVaProperty(std::move(property));
}

}  // namespace KYR::ClientGUI
