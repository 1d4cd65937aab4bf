// The feature description tree: owners, feature classes and features with check states, and the
// global selection that mirrors the checked features.

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/gui_thread.h"
#include "kyr_gui/frame/commit_log.h"
#include "kyr_gui/model_tree/model_tree_items.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/helpers.h"

#include <boost/make_shared.hpp>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <locale>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;
using Utils::Console;

namespace {
/// Whether a failed call ended because KYR Storage did not answer (the transport gave up on it:
/// keepalive timeout, unreachable, deadline), not because it refused the call.
bool serverDidNotAnswer(const std::exception& e) {
    if (dynamic_cast<const ex::NoConnection*>(&e)) return true;
    // Timeouts that come as another exception type are recognised by their wording alone, whatever
    // the letter case. If the transport's texts change, these strings have to follow, or a silent
    // server is reported to the user as a refused call.
    const QString text = QString::fromUtf8(e.what());
    return text.contains(QLatin1String("deadline exceeded"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("keepalive watchdog timeout"), Qt::CaseInsensitive);
}

/// How a failed look-up of a checked feature is reported: an unknown geometry in the server's words,
/// any other failure wrapped with the hint to reconnect.
std::string featureFetchFailure(const std::string& message) {
    // The text becomes the internal message of the failure box, for a look-up that failed for some
    // other reason as well as for a feature that is missing after its class was listed.
    return "FeatureDescModel::FetchFeatureAndSilblings failed.(Detailed Message: \"" + message +
           "\")Please reconnect the app and try again.";
}

// A task hands its failure over as an exception_ptr, which shows neither type nor text. Rethrowing
// it here gets the exception back so that the overload above can judge it. A null pointer, meaning
// no error, and anything not derived from std::exception count as an answer from the server.
bool serverDidNotAnswer(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return serverDidNotAnswer(e);
    } catch (...) {
        return false;
    }
}

/// The box of a selection that failed because KYR Storage did not answer: `what` names what was
/// being selected; the call's own text goes under the details.
void tellSelectionUnanswered(const QString& what, const std::string& message) {
    askUser(QMessageBox::Critical, nullptr, QCoreApplication::translate("FeatureDescModel", "Selection failed"),
            QCoreApplication::translate("FeatureDescModel", "Selecting of %1 failed.\n\nKYR Storage did not answer.").arg(what),
            QMessageBox::Ok, QMessageBox::NoButton, QString(), QString::fromStdString(message));
}
}  // namespace

// ---- items ---------------------------------------------------------------------------------------

QVariant FeatureOwnerItem::data(int column, int role) const {
    if (column != 0 || !owner) return QVariant();
    if (role == Qt::DisplayRole) return ToQString(owner->getName());
    if (role == Qt::DecorationRole)
        return QIcon(owner->getIsGroup() ? QStringLiteral(":/images/resources/group.png")
                                         : QStringLiteral(":/images/resources/user.png"));
    if (role == Qt::ToolTipRole) return OwnerToolTip(*owner);
    // Owner rows have no geometry of their own; they answer 0 so that a reader of this role gets a
    // number at the owner level too.
    if (role == kGeometryTypeRole) return 0;
    return QVariant();
}

QVariant FeatureClassDescItem::data(int column, int role) const {
    if (column != 0 || !featureClass) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return ToQString(featureClass->getName());
    case Qt::ToolTipRole: return ToQString(featureClass->getFullName());
    case Qt::CheckStateRole: return checkState();
    case Qt::DecorationRole: return QIcon(GeometryType2FolderIconPath(featureClass->getGeomtype()));
    case kGeometryTypeRole: return int(featureClass->getGeomtype());
    case Qt::ForegroundRole: {
        // A class greys out when the active theme selects none of its object properties.
        auto* model = Catalog::getInstance()->getFeatureModel();
        const auto theme = model->getCurrentTheme();
        // Without a current theme the empty QVariant leaves the colour to the view, so the class
        // keeps its normal text colour.
        if (!theme) return QVariant();
        // GetDetailedDesc throws when the class has no description in the model. That ends in the
        // same disabled brush as a theme that matches none of the properties: the failure is
        // logged, and the class is drawn grey.
        try {
            if (theme->GetMatched(model->GetDetailedDesc(*featureClass)->getObjectProperties())) return QVariant();
        } catch (const std::exception& e) {
            Console::SendDebug(std::string("FeatureClassDescItem::data(): no description of the class. Message: ") + e.what());
        }
        return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    }
    default: return QVariant();
    }
}

// The class's state is derived from its feature rows: of three features, three checked give
// Checked, one or two give PartiallyChecked, none gives Unchecked. A class without rows comes out
// as Checked. applyFeatureCheck calls this after it changed a row, so there at least one feature
// exists.
void FeatureClassDescItem::updateCheckState() {
    const auto items = featureItems();
    const auto checked = std::count_if(items.begin(), items.end(), [](auto* f) { return f->isChecked(); });
    setCheckState(items.empty() || checked == long(items.size()) ? Qt::Checked
                  : checked > 0                                    ? Qt::PartiallyChecked
                                                                   : Qt::Unchecked);
}

// The cast drops children that are not features. The pointers are borrowed from `children`: they
// hold until the rows of the class are replaced, so don't keep them across a reload of the class
// or the tree.
std::vector<FeatureDescItem*> FeatureClassDescItem::featureItems() const {
    std::vector<FeatureDescItem*> items;
    for (const auto& child : children)
        if (auto* f = dynamic_cast<FeatureDescItem*>(child.get())) items.push_back(f);
    return items;
}

QVariant FeatureDescItem::data(int column, int role) const {
    if (column != 0 || !feature) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return ToQString(feature->getName());
    case Qt::CheckStateRole: return checkState();
    case Qt::ToolTipRole: return toolTip();
    case kAssignedRole: return feature->assigned;
    case kGeometryTypeRole: {
        // The geometry type belongs to the class, not to the feature, so it is read through the
        // parent item. A feature that hangs under no class item answers with an empty value.
        auto* cls = dynamic_cast<FeatureClassDescItem*>(parent);
        return cls && cls->featureClass ? QVariant(int(cls->featureClass->getGeomtype())) : QVariant();
    }
    case kLockStateRole: return lockState();
    case Qt::DecorationRole: {
        auto* cls = dynamic_cast<FeatureClassDescItem*>(parent);
        if (!cls || !cls->featureClass) return QVariant();
        // The icon is built for each request, because the theme strip painted into it depends on
        // the current theme and on whether the feature's values have arrived.
        QPixmap icon(GeometryType2IconPath(cls->featureClass->getGeomtype()));
        paintThemeColor(&icon);
        return icon;
    }
    case Qt::ForegroundRole: {
        const ThemeLookup found = lookupTheme();
        // The normal colour is kept under the default theme and for a matched feature. Under
        // another theme a feature also stays grey while its values are still being loaded.
        if (found.isDefaultTheme || found.matched) return QVariant();
        return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    }
    default: return QVariant();
    }
}

// Finds the colour in steps: the loaded theme, the property of the class it matches, the feature's
// value of that property, and the theme's entry for that value. Each step that finds nothing
// returns what is known so far, with `matched` not set. Painting, tooltips and getThemeValue all
// go through here.
FeatureDescItem::ThemeLookup FeatureDescItem::lookupTheme() const {
    ThemeLookup found;
    auto* catalog = Catalog::getInstance();
    auto themes = catalog->getThemesModel();
    // This return comes before isDefaultTheme is cleared, so a missing themes model is treated
    // like the default theme: no strip, no greying, no theme line in the tooltip.
    if (!themes || themes->isDefaultTheme(themes->getCurrentTheme())) return found;
    found.isDefaultTheme = false;
    try {
        auto* cls = dynamic_cast<FeatureClassDescItem*>(parent);
        if (!feature || !cls || !cls->featureClass) return found;
        // A paint asks the server nothing: the theme and the values are taken as far as they are
        // loaded (the theme is read as a task when chosen, the values by the model's task).
        found.theme = themes->loadedTheme(themes->getCurrentTheme());
        if (!found.theme) return found;
        auto* model = catalog->getFeatureModel();
        const auto detailed = model->GetDetailedDesc(*cls->featureClass);
        const auto property = found.theme->GetMatched(detailed->getObjectProperties());
        if (!property) return found;
        // The step from NotAsked to Asked lets only the first paint ask for the values. Without it
        // each repaint would put the feature on the list again while the load is running. The
        // state is changed in a const method because painting is what triggers the load.
        if (!m_propertyValues && m_valuesLoad == ValuesLoad::NotAsked) {
            m_valuesLoad = ValuesLoad::Asked;
            model->askThemeValues(long(feature->geometryId));
        }
        // Values not loaded yet, failed to load, or lacking the property leave the feature unmatched.
        if (!m_propertyValues) return found;
        const auto value = m_propertyValues->find(property->getName());
        // The record may hold the property's name with a null pointer as its value; that is
        // treated like a missing property.
        if (value == m_propertyValues->end() || !value->second) return found;
        // A stored null value takes the theme's no-data entry. Any other value is turned into text
        // and looked up, and `matched` becomes true only if the theme has an entry for that text.
        found.value = value->second->isNullValue() ? found.theme->getNoDataValue()
                                                   : found.theme->getColorValue(value->second->ToString());
        found.matched = bool(found.value);
    } catch (const std::exception& e) {
        // This runs while a view paints, so a failure is logged and not passed on. The result
        // keeps what was found before it, for example a theme without a value.
        Console::SendDebug(std::string("FeatureDescItem::getThemeValue() failed. Message: ") + e.what());
    }
    return found;
}

DynamicColorValuePtr FeatureDescItem::getThemeValue(bool* isDefaultTheme, bool* matched) const {
    const ThemeLookup found = lookupTheme();
    if (isDefaultTheme) *isDefaultTheme = found.isDefaultTheme;
    // Under the default theme `*matched` is left as the caller set it. Callers have to initialise
    // it, or look at isDefaultTheme first.
    if (matched && !found.isDefaultTheme) *matched = found.matched;
    return found.value;
}

void FeatureDescItem::paintThemeColor(QPaintDevice* device) const {
    if (!device) return;
    const ThemeLookup found = lookupTheme();
    if (found.isDefaultTheme || !found.matched) return;
    // `matched` is set only together with a non-null value, which is why the value can be
    // dereferenced here after the check above.
    const QPixmap swatch = SolidColorPixmap(found.value->color, 15, 15, false);
    QPainter painter(device);
    // The 15 x 15 swatch is scaled into the strip from x = 8 to x = 14 over the full 15 rows. The
    // left eight columns of the icon stay visible, so the geometry type can still be recognised
    // beside the colour.
    painter.drawPixmap(QRect(8, 0, 7, 15), swatch);
}

// Runs on the pool thread for one feature after another in the task of startThemeValues. A
// std::exception becomes a null result, so a feature that cannot be read does not end the load for
// those behind it.
RecordPtr FeatureDescItem::fetchPropertyValues(const NetworkPtr& connection, const FeatureDesc& feature) {
    try {
        auto values = connection->GetObjectPropertyValues(feature);
        Utils::checkPointer(values, "invalid pointer");
        return values;
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("FeatureDescItem::fetchPropertyValues(): Fetching failed. Message: ") + e.what());
        return nullptr;
    }
}

// After a success the state returns to NotAsked, but lookupTheme asks only while there are no
// values, so nothing is loaded twice. A null record sets Failed, which keeps later paints from
// asking until SetCurrentTheme forgets the failure.
void FeatureDescItem::takePropertyValues(RecordPtr values) {
    m_valuesLoad = values ? ValuesLoad::NotAsked : ValuesLoad::Failed;
    if (values) m_propertyValues = std::move(values);
}

// The class carries an owner of its own; this looks for the entry of the same name in the
// catalog's complete owner list, and the first match wins. It throws when the list is missing or
// holds no such owner.
void FeatureDescItem::resolveOwnerFromFeatureClass() {
    const FeatureClassDesc& cls = getFeatureClassDesc();
    const std::string name = cls.getOwner() ? cls.getOwner()->getName() : std::string();
    const std::locale locale;
    auto upper = [&](std::string text) {
        // Upper-casing uses the program's global C++ locale and goes char by char, so a letter
        // encoded in several bytes is not handled as one letter.
        for (char& c : text) c = std::toupper(c, locale);
        return text;
    };
    const std::string upperName = upper(name);
    if (auto owners = Catalog::getInstance()->getCompleteOwnerList())
        for (const auto& owner : *owners) {
            if (!owner) continue;
            // Group names are compared without regard to case, user names exactly. A class owned
            // by "Planning" finds a group "PLANNING" but not a user "PLANNING".
            const bool same = owner->getIsGroup() ? upper(owner->getName()) == upperName : owner->getName() == name;
            if (same) {
                m_owner = owner;
                return;
            }
        }
    throw ex::KYRRuntimeException("Can't resolve owner.", 1);
}

Id FeatureDescItem::getOwnerId() {
    // The owner is resolved on first use and then kept in m_owner. A failed look-up throws out of
    // here and leaves m_owner empty, so the next call tries again.
    if (!m_owner) resolveOwnerFromFeatureClass();
    return m_owner->getId();
}

QVariant FeatureDescItem::toolTip() const {
    if (!feature) return QVariant();
    QString text = QStringLiteral("Feature %1\n").arg(ToQString(feature->getName()));
    if (auto* cls = dynamic_cast<FeatureClassDescItem*>(parent); cls && cls->featureClass) {
        const auto owner = cls->featureClass->getOwner();
        text += QStringLiteral("Featureclass: %1\n").arg(ToQString(cls->featureClass->getName()));
        text += QStringLiteral("Owner: %1").arg(owner ? ToQString(owner->getName()) : QString());
    }
    const ThemeLookup found = lookupTheme();
    // The theme line appears only for a match under a theme other than the default one. A match
    // implies that both the theme and the value are set, so their labels can be read here.
    if (!found.isDefaultTheme && found.matched)
        text += QStringLiteral("\nThemeValue: %1 (%2)").arg(ToQString(found.value->getLabel()), ToQString(found.theme->getLabel()));
    return text;
}

// 0 means that the locks were not read yet, 1 that they were read and there is none, 2 that there
// is exactly one lock and its state is 1, and 3 covers the rest. A null m_lockInfo and an empty
// list therefore mean different things and must not be swapped.
int FeatureDescItem::lockState() const {
    if (!m_lockInfo) return 0;
    if (m_lockInfo->empty()) return 1;
    if (m_lockInfo->size() == 1 && m_lockInfo->front() && m_lockInfo->front()->getLockState() == 1) return 2;
    return 3;
}

void FeatureDescItem::setCheckState(int newState) {
    // Unchecking puts a default-built value in place of the feature's simplexPropertySelection, so
    // a choice made earlier does not come back when the feature is checked again.
    if (newState == Qt::Unchecked) simplexPropertySelection.emplace();
    CheckableItem::setCheckState(newState);
}

// Asks the server on the calling thread, for this one feature. A failure is only logged and leaves
// m_lockInfo as it was, so a feature never read before still reports lock state 0.
void FeatureDescItem::fetchLockInfo() {
    try {
        if (!feature) throw ex::KYRRuntimeException("invalid pointer", 1);
        // The server answers with the one lock holding the geometry, or none.
        auto lock = Catalog::getInstance()->getMainConnection()->GetLockInfo(feature->getGeometryId());
        // The list is created even when there is no lock: an empty list records that the question
        // was answered, which lockState() shows as 1.
        auto locks = boost::make_shared<std::vector<LockInfoPtr>>();
        if (lock) locks->push_back(lock);
        m_lockInfo = locks;
    } catch (const std::exception& e) {
        Console::SendDebug(std::string("FeatureDescItem::fetchLockInfo() failed. Message: ") + e.what());
    }
}

// Throws instead of returning null, as callers use the reference at once. The reference belongs to
// the model's class record, which a reload of the class replaces, so copy it if it has to last
// longer.
const FeatureClassDesc& FeatureDescItem::getFeatureClassDesc() const {
    auto* cls = dynamic_cast<FeatureClassDescItem*>(parent);
    if (!cls || !cls->featureClass) throw ex::KYRRuntimeException("invalid pointer", 1);
    return *cls->featureClass;
}

// ---- the model -----------------------------------------------------------------------------------

FeatureDescModel::FeatureDescModel()
    : m_selection(std::make_unique<FeatureSelectionModel>(this)), m_classes(makeList<FeatureClassDetailedDesc>()) {}
FeatureDescModel::~FeatureDescModel() { KYR_ASSERT_GUI_THREAD("~FeatureDescModel"); }

// An index carries the bare address of its item. Items may therefore be dropped only between the
// begin and end calls of a row removal or a model reset, which tell the views to let go of their
// indices.
FeatureTreeItem* FeatureDescModel::indexToItem(const QModelIndex& index) const {
    return index.isValid() ? static_cast<FeatureTreeItem*>(index.internalPointer()) : nullptr;
}

QModelIndex FeatureDescModel::indexFromItem(FeatureTreeItem* item) const {
    // The item's stored row is trusted and not searched for. applyFeatures and applyTree set it to
    // the position among the siblings; code that removes or moves single children has to renumber
    // the rest.
    return item ? createIndex(item->row, 0, item) : QModelIndex();
}

QModelIndex FeatureDescModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return QModelIndex();
    // The top level is the list of owners; the levels below are reached through the children of
    // the parent item.
    if (!parent.isValid()) return row < int(m_owners.size()) ? createIndex(row, column, m_owners[size_t(row)].get()) : QModelIndex();
    FeatureTreeItem* item = indexToItem(parent);
    // The test uses the real children, so a row that childCount() reports before the class is
    // loaded has no valid index yet.
    if (!item || row >= int(item->children.size())) return QModelIndex();
    return createIndex(row, column, item->children[size_t(row)].get());
}

QModelIndex FeatureDescModel::parent(const QModelIndex& child) const {
    FeatureTreeItem* item = indexToItem(child);
    // Owners have no parent item, and the invalid index marks them as top-level rows.
    if (!item || !item->parent) return QModelIndex();
    return createIndex(item->parent->row, 0, item->parent);
}

int FeatureDescModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children, following the Qt convention for tree models.
    if (parent.column() > 0) return 0;
    if (!parent.isValid()) return int(m_owners.size());
    // Asks the item for its count instead of taking the size of `children`: a class not loaded yet
    // can report a placeholder row.
    return indexToItem(parent)->childCount();
}

int FeatureDescModel::columnCount(const QModelIndex&) const { return 1; }

bool FeatureDescModel::hasChildren(const QModelIndex& parent) const {
    // Everything but a feature claims to have children, even a class that is not loaded or turns
    // out empty. This gives the class an expander, and expanding it leads to fetchMore.
    return !dynamic_cast<FeatureDescItem*>(indexToItem(parent));
}

QVariant FeatureDescModel::data(const QModelIndex& index, int role) const {
    FeatureTreeItem* item = indexToItem(index);
    if (!item) return QVariant();
    // Owners and classes answer Qt::UserRole with false here; a feature passes on to its own
    // data().
    if (role == Qt::UserRole && !dynamic_cast<FeatureDescItem*>(item)) return false;
    return item->data(index.column(), role);
}

bool FeatureDescModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role == Qt::CheckStateRole) {
        if (auto* feature = dynamic_cast<FeatureDescItem*>(indexToItem(index))) {
            // For a feature only Qt::Checked means checking. The call may return before the state
            // has changed, because a feature whose row is missing is loaded first; the row is
            // announced when the check is applied.
            SetCheckedByGeometryId(long(feature->feature->geometryId), value.toInt() == Qt::Checked, nullptr);
            return true;
        }
        if (auto* cls = dynamic_cast<FeatureClassDescItem*>(indexToItem(index))) {
            // For a class any state but Unchecked means checking, so a partial state from the view
            // checks the whole class, whereas for a feature it would uncheck it. A class not
            // loaded yet changes when its load ends.
            CheckFeatureClassOnClick(*cls->featureClass, value.toInt() != Qt::Unchecked, nullptr);
            return true;
        }
    }
    return false;
}

QVariant FeatureDescModel::headerData(int, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return QStringLiteral("Featureclass hierarchy");
    return QVariant();
}

Qt::ItemFlags FeatureDescModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (dynamic_cast<FeatureDescItem*>(indexToItem(index))) flags |= Qt::ItemIsDragEnabled | Qt::ItemIsUserCheckable;
    if (dynamic_cast<FeatureClassDescItem*>(indexToItem(index))) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool FeatureDescModel::canFetchMore(const QModelIndex& parent) const {
    auto* cls = dynamic_cast<FeatureClassDescItem*>(indexToItem(parent));
    // Only a class has rows that come later. `fetched` is also set for a class whose listing was
    // empty, so an empty class is not asked for again and again.
    return cls && !cls->fetched;
}

void FeatureDescModel::fetchMore(const QModelIndex& parent) {
    auto* cls = dynamic_cast<FeatureClassDescItem*>(indexToItem(parent));
    // An entry in m_pendingFetches means that a load of this class is under way, so a view that
    // asks repeatedly starts just one. The entry made here carries no check; a click during the
    // load puts its own in its place, and finishLoad applies it.
    if (!cls || cls->fetched || m_pendingFetches.count(cls->featureClass->getId())) return;
    // The view goes on: the rows come when the server answers.
    m_pendingFetches[cls->featureClass->getId()] = PendingCheck{};
    // The entry has to exist before the load starts: finishLoad ignores an answer for which it
    // finds none.
    startLoad(*cls->featureClass);
}

QMimeData* FeatureDescModel::mimeData(const QModelIndexList& indexes) const {
    auto dragged = boost::make_shared<DragableList>();
    for (const QModelIndex& index : indexes) {
        FeatureTreeItem* item = indexToItem(index);
        // Selected rows of other kinds are skipped, so dragging a mixed selection takes along only
        // the items with this drag kind.
        if (item && item->dragKind() == FeatureTreeItem::kDragKind) dragged->push_back(item);
    }
    return Catalog::getInstance()->getDragNDropControler()->Encode(dragged);
}

namespace {
/// The model belongs to no window (the data tree, the class table and the query panel all work
/// on it): a load the user started shows its wait in the window the user acts in.
ServerCallOptions inUsersWindow() {
    ServerCallOptions options;
    options.window = windowUserActsIn();
    return options;
}

QString loadingLabel(const FeatureClassDesc& featureClass) {
    return QCoreApplication::translate("FeatureDescModel", "Loading the features of %1 ...")
        .arg(ToQString(featureClass.getFullName()));
}

/// Lists a class's features and those created after the viewed commit (pool thread).
std::pair<FeatureDescListPtr, FeatureDescListPtr> listFeatures(const NetworkPtr& connection,
                                                               const FeatureClassDesc& featureClass, Id viewed) {
    auto listed = connection->ListAllFeatures(featureClass);
    // A missing answer is an error, an empty list is not. Letting null through would mark the
    // class as loaded and show it as empty.
    if (!listed) throw ex::KYRRuntimeException("No answer", 1);
    // The second list holds the features created after the viewed commit. The two stay apart here
    // and are set against each other when the rows are counted and built.
    return {listed, Catalog::featuresAfterCommit(*connection, viewed)};
}
}  // namespace

namespace {
/// How many features of a listing a class shows: those not created after the viewed commit.
int shownCount(const FeatureDescListPtr& listed, const FeatureDescListPtr& created) {
    // The filter must stay the same as the one in applyFeatures: this count is announced to the
    // views before the rows are made. With features 1 to 5 listed and 4 and 5 created later, both
    // come to three rows.
    std::set<Id> later;
    if (created)
        for (const auto& f : *created)
            if (f) later.insert(f->getGeometryId());
    int count = 0;
    if (listed)
        for (const auto& f : *listed)
            if (f && !later.contains(f->getGeometryId())) ++count;
    return count;
}
}  // namespace

// Blocks the GUI thread until the class is listed, for look-ups that need the rows at once. A
// failure is thrown to the caller and leaves the item unloaded. For loads that a user starts,
// fetchFeaturesThen and startLoad keep the window responsive.
void FeatureDescModel::FetchFeatures(FeatureClassDescItem* item) const {
    if (!item) throw ex::KYRRuntimeException("FeatureClassDescItem pointer is invalid!", 1);
    if (item->fetched) return;
    // A plain call: the GUI thread serves no events meanwhile, so the item stays what it was.
    const FeatureClassDesc featureClass = *item->featureClass;
    const auto [listed, created] =
        listFeatures(serverCallConnection(), featureClass, Catalog::getInstance()->viewedCommitKey());
    // Loading on demand happens inside const look-ups such as FeatureToItem, while announcing rows
    // needs the non-const model; hence the cast.
    const_cast<FeatureDescModel*>(this)->insertFeatureRows(item, listed, created);
}

// Loads those of the given classes that are not loaded yet in one task and then calls `then` on
// the outcome. Ids the model does not know are skipped. serverCallConnection() can throw before
// the task exists; in that case `then` is not called.
void FeatureDescModel::fetchFeaturesThen(const std::vector<Id>& classIds, QObject* context,
                                         std::function<void(const ServerAnswer&)> then) {
    struct Listing {
        FeatureClassDesc featureClass;
        FeatureDescListPtr listed;
        FeatureDescListPtr created;
    };
    // Shared between the task, which fills in the lists, and the closing function, which turns
    // them into rows. The class records are copies, since the model may replace its own during the
    // load.
    auto listings = std::make_shared<std::vector<Listing>>();
    for (const Id id : classIds) {
        const FeatureClassDesc* featureClass = FeatureClassById(id);
        if (!featureClass) continue;
        try {
            if (!FeatureClassToItem(*featureClass)->fetched) listings->push_back(Listing{*featureClass, {}, {}});
        } catch (const ex::KYRRuntimeException&) {
        }
    }
    // With nothing to load, `then` runs right here, before this method returns. Callers must be
    // prepared for both the immediate and the later call.
    if (listings->empty()) return then(ServerAnswer{});
    const QString label = listings->size() == 1
                              ? loadingLabel(listings->front().featureClass)
                              : tr("Loading the features of %1 feature classes ...").arg(listings->size());
    // Taken once for all classes, so that every listing of this load refers to the same viewed
    // commit.
    const Id viewed = Catalog::getInstance()->viewedCommitKey();
    const unsigned generation = m_generation;
    const NetworkPtr connection = serverCallConnection();
    callServerThen(
        context, label,
        [connection, listings, viewed] {
            // The first class that fails ends the task with an error. The closing function then
            // inserts nothing, not even the classes that were listed before the failure.
            for (auto& l : *listings) std::tie(l.listed, l.created) = listFeatures(connection, l.featureClass, viewed);
        },
        [model = QPointer<FeatureDescModel>(this), listings, viewed, generation, then = std::move(then)](const ServerAnswer& answer) {
            // What was listed belongs to the items and the commit of the start: a reload or another
            // active commit meanwhile leaves the tree as it is now.
            if (answer.ok() && model && model->m_generation == generation &&
                viewed == Catalog::getInstance()->viewedCommitKey())
                for (const auto& l : *listings) {
                    // Only the id is carried across the wait. The class record and its item are
                    // looked up again, because a reload of the class may have replaced the record.
                    const FeatureClassDesc* featureClass = model->FeatureClassById(l.featureClass.getId());
                    FeatureClassDescItem* item = nullptr;
                    try {
                        if (featureClass) item = model->FeatureClassToItem(*featureClass);
                    } catch (const ex::KYRRuntimeException&) {
                    }
                    // The class may have been loaded by another route meanwhile, such as an expand
                    // or a blocking look-up; inserting the listing again would double its rows.
                    if (item && !item->fetched) model->insertFeatureRows(item, l.listed, l.created);
                }
            // `then` also gets a good answer when the listings were dropped because of a reload or
            // another commit. Callers that need the rows have to check `fetched`, as
            // readLockInfoThen and whenAllClassesLoaded do.
            then(answer);
        },
        inUsersWindow());
}

void FeatureDescModel::insertFeatureRows(FeatureClassDescItem* item, const FeatureDescListPtr& listed,
                                         const FeatureDescListPtr& created) {
    // The placeholder row gives way to the features: it is the first of them, or leaves.
    const QModelIndex parent = indexFromItem(item);
    // Read before the items are made, so that it is the row count the views still know, a
    // placeholder included.
    const int before = item->childCount();
    const int count = shownCount(listed, created);
    // Only the difference is announced. From one placeholder to five features, rows 1 to 4 are
    // inserted; to none, row 0 is removed; to exactly one, no rows come or go. Qt wants the begin
    // call before the model changes and the end call after it.
    if (count < before) beginRemoveRows(parent, count, before - 1);
    else if (count > before) beginInsertRows(parent, before, count - 1);
    applyFeatures(item, listed, created);
    if (count < before) endRemoveRows();
    else if (count > before) endInsertRows();
    // The rows that stay in place now show other content. In the step from one to five this
    // refreshes row 0, where the placeholder was.
    if (const int kept = std::min(before, count); kept > 0) emit dataChanged(index(0, 0, parent), index(kept - 1, 0, parent));
}

// Builds the items and tells the views nothing; the caller wraps it in the begin and end calls for
// its row change. Items are appended, so `children` has to be empty, or the class would get old
// and new rows together.
void FeatureDescModel::applyFeatures(FeatureClassDescItem* item, const FeatureDescListPtr& listed,
                                     const FeatureDescListPtr& created) const {
    // At an older active commit the class shows the features that commit held.
    std::set<Id> later;
    if (created)
        for (const auto& f : *created)
            if (f) later.insert(f->getGeometryId());
    auto features = makeList<AssignableFeatureDesc>();
    if (listed)
        for (const auto& f : *listed) {
            if (!f || later.contains(f->getGeometryId())) continue;
            boost::shared_ptr<AssignableFeatureDesc> a(new AssignableFeatureDesc);
            // Copies the server's part of the record; the `assigned` mark is not part of it and
            // keeps its initial value.
            static_cast<FeatureDesc&>(*a) = *f;
            features->push_back(a);
            auto child = boost::make_shared<FeatureDescItem>();
            // The item and the list set as item->features below share this record.
            child->feature = a;
            child->parent = item;
            // Taken before the push, so the first child gets row 0. indexFromItem relies on this
            // number.
            child->row = int(item->children.size());
            // A class checked as a whole checks the features it brings.
            child->setChecked(item->checkState() == Qt::Checked);
            item->children.push_back(child);
        }
    item->features = features;
    // Set for an empty listing too, which records that the server was asked.
    item->fetched = true;
}

/// What the pool thread hands back from a load a click or an expand started.
struct FeatureDescModel::FetchOutcome {
    Id viewed = kInvalidId;
    FeatureDescListPtr listed;
    FeatureDescListPtr created;
};

// The way in for clicks on a class. A loaded class is checked at once; otherwise the wish is
// stored and applied by finishLoad, so the click does not block the window.
void FeatureDescModel::CheckFeatureClassOnClick(const FeatureClassDesc& featureClass, bool checked, QObject* sender) {
    const FeatureClassDescItem* item = nullptr;
    try {
        item = FeatureClassToItem(featureClass);
    } catch (const ex::KYRRuntimeException&) {
    }
    // A class without an item goes the direct way as well: SetCheckedByFeatureClass fails to find
    // it and tells the user so in a box.
    if (!item || item->fetched) return SetCheckedByFeatureClass(featureClass, checked, sender);
    const Id id = featureClass.getId();
    // If an expand or an earlier click already started the load, this click only replaces the
    // stored wish. Checking and then unchecking during one load therefore ends unchecked, with one
    // listing read.
    const bool running = m_pendingFetches.count(id) > 0;
    m_pendingFetches[id] = PendingCheck{true, checked, QPointer<QObject>(sender)};
    if (!running) startLoad(featureClass);
}

// The caller must have put an entry for the class into m_pendingFetches. The viewed commit and the
// generation of the tree are noted at the start, so that finishLoad can tell whether the answer
// still fits.
void FeatureDescModel::startLoad(const FeatureClassDesc& featureClass) {
    auto outcome = std::make_shared<FetchOutcome>();
    outcome->viewed = Catalog::getInstance()->viewedCommitKey();
    const unsigned generation = m_generation;
    const Id id = featureClass.getId();
    // The task works on a copy, as a reload may replace the model's record while the pool thread
    // is reading.
    const FeatureClassDesc cls = featureClass;
    NetworkPtr connection;
    try {
        connection = serverCallConnection();
    } catch (...) {
        // Without this an entry would stay behind with no load to it, and fetchMore would take the
        // class for one that is loading and never ask again.
        m_pendingFetches.erase(id);
        throw;
    }
    callServerThen(
        this, loadingLabel(featureClass),
        [connection, outcome, cls] {
            std::tie(outcome->listed, outcome->created) = listFeatures(connection, cls, outcome->viewed);
        },
        [this, id, generation, outcome](const ServerAnswer& answer) { finishLoad(id, generation, outcome, answer); },
        inUsersWindow());
}

void FeatureDescModel::finishLoad(Id featureClassId, unsigned generation, const std::shared_ptr<FetchOutcome>& outcome,
                                  const ServerAnswer& answer) {
    // A full reload meanwhile made new items; the load belongs to those gone.
    if (generation != m_generation) return;
    auto pending = m_pendingFetches.find(featureClassId);
    if (pending == m_pendingFetches.end()) return;
    // The entry is copied and removed before anything else happens, so that the class can be
    // loaded again from here on, by a new click as well as by the restart below.
    const PendingCheck check = pending->second;
    m_pendingFetches.erase(pending);
    const FeatureClassDesc* featureClass = FeatureClassById(featureClassId);
    FeatureClassDescItem* item = nullptr;
    try {
        if (featureClass) item = FeatureClassToItem(*featureClass);
    } catch (const ex::KYRRuntimeException&) {
    }
    // The class is gone from the tree, so there is no row left to fill or check.
    if (!item) return;
    if (answer.stopped) {
        // Stopped: nothing changed, and the class can be loaded again.
        Console::Send("Loading the features of " + featureClass->getFullName() + ": cancelled.");
        // The view that was clicked may already show the new state. The announcement makes
        // listeners read the unchanged one again.
        if (check.wanted) showCheckStatesAgain();
        return;
    }
    if (answer.error) {
        // A load that only an expand asked for reports its failure to the console. A box appears
        // only when a check was asked for and could not be carried out.
        if (!check.wanted) {
            Console::SendError("An error occurred while loading Features from class " + featureClass->getFullName() +
                               ". Message: " + answer.message());
            return;
        }
        // Done before the box opens, so the check boxes are back to the true state while the user
        // reads the message.
        showCheckStatesAgain();
        if (serverDidNotAnswer(answer.error)) {
            tellSelectionUnanswered(tr("features in class %1").arg(ToQString(featureClass->getFullName())), answer.message());
            return;
        }
        askUser(QMessageBox::Critical, nullptr, tr("Selection failed"),
                tr("Selecting of features in class %1 failed.\n\nInternal message: %2\n\nThis can have various reasons "
                   "e.g. somebody else was modifying this data in meantime.")
                    .arg(ToQString(featureClass->getFullName()), ToQString(answer.message())));
        return;
    }
    // If the class was loaded by other means meanwhile, the commit no longer matters here: no rows
    // are inserted and the stored check can be applied.
    if (outcome->viewed != Catalog::getInstance()->viewedCommitKey() && !item->fetched) {
        // Another commit became active meanwhile: what was listed is that of the one before.
        m_pendingFetches[featureClassId] = check;
        return startLoad(*featureClass);
    }
    if (!item->fetched) insertFeatureRows(item, outcome->listed, outcome->created);
    // By now the class is loaded, so this call finds its rows and makes no blocking request.
    if (check.wanted) SetCheckedByFeatureClass(*featureClass, check.checked, check.sender.data());
}

// -1 stands for no single feature. No state is changed: the selection rebuilds its list and sends
// its signal, which lets listeners put right a box that was switched ahead of the result.
void FeatureDescModel::showCheckStatesAgain() { m_selection->emitAboutChanged(-1, false, nullptr); }

/// What a rebuild read from the server: the classes in the server's order with their counts,
/// the owner rows with the classes under them, and the current user's access rights.
struct FeatureTreeContent {
    // The number given by requestTree; applyTree uses it to turn down an answer that was overtaken
    // by a later request.
    std::uint64_t order = 0;
    FeatureClassDetailedDescListPtr classes;
    // These records are pointed to from OwnerRow::classes and later from the class items. Holding
    // each by unique_ptr keeps its address the same when the vector grows or is moved into the
    // model.
    std::vector<std::unique_ptr<FeatureClassDesc>> simpleClasses;
    struct OwnerRow {
        OwnerPtr owner;
        std::vector<const FeatureClassDesc*> classes;
    };
    std::vector<OwnerRow> owners;
    // Class id and right. accessRightOfFeatureClass returns the number as it is, and
    // isFeatureClassWritable takes values above 1 as writable.
    std::vector<std::pair<Id, int>> accessRights;
};

namespace {
/// Numbers the rebuilds in the order they are asked for, from any thread.
std::atomic<std::uint64_t> g_treeRequests{0};
}  // namespace

// Collects the owner lists, the user and the groups from the catalog before the read begins, so
// that readTree works on one fixed set of them.
FeatureDescModel::TreeRequest FeatureDescModel::requestTree(NetworkPtr connection) {
    auto* catalog = Catalog::getInstance();
    TreeRequest request;
    request.connection = std::move(connection);
    request.accessible = catalog->getAccessibleOwnerList();
    request.complete = catalog->getCompleteOwnerList();
    request.user = catalog->getCurrentUser();
    request.groups = catalog->getGroupsOfCurrentUser();
    // Numbered when asked, not when answered: the order of the requests decides which tree is
    // shown, however long each read takes.
    request.order = ++g_treeRequests;
    return request;
}

// Reads everything a new tree needs without touching the model, so it can run on the pool thread.
// Only applyTree, on the GUI thread, puts the result in place.
std::shared_ptr<FeatureTreeContent> FeatureDescModel::readTree(const TreeRequest& request) {
    if (!request.connection) throw ex::KYRRuntimeException("invalid pointer", 1);
    auto content = std::make_shared<FeatureTreeContent>();
    content->order = request.order;
    content->classes = makeList<FeatureClassDetailedDesc>();
    auto& connection = *request.connection;
    // A null listing leaves the empty list made above, and the tree then has owners but no
    // classes.
    if (auto detailed = connection.ListFeatureClassesDetailed()) content->classes = detailed;
    // The counts are those of the latest state: at an older active commit the features
    // created later are not counted.
    std::map<Id, std::int64_t> later;
    const auto created = Catalog::getInstance()->featuresAfterActiveCommit(connection);
    for (const auto& f : *created)
        if (f) ++later[f->featureClassId];
    // With 10 features counted by the server and 3 created after the active commit, the class
    // shows 7. The lower bound of 0 covers the case that the later features outnumber the count,
    // which comes from a separate call.
    for (const auto& desc : *content->classes)
        if (auto it = desc ? later.find(desc->getId()) : later.end(); it != later.end())
            desc->numberOfFeatures = std::max<std::int64_t>(0, desc->numberOfFeatures - it->second);
    const auto& accessible = request.accessible;
    const auto& complete = request.complete;
    const auto& user = request.user;
    const auto& groups = request.groups;
    const bool superUser = connection.isSuperUserConnection();
    if (!accessible || !complete) throw ex::KYRRuntimeException("ownersCatalog is null", 1);
    auto& owners = content->owners;
    // All owner rows are made before the classes are spread over them, so the iterators found in
    // the loop below stay valid.
    for (const auto& owner : *complete) owners.push_back(FeatureTreeContent::OwnerRow{owner, {}});
    for (const auto& desc : *content->classes) {
        if (!desc) continue;
        // The try covers one class at a time, so a class that fails is logged and the others still
        // come in. If the failure comes from reading the rights, the class is already in its
        // owner's row and this read simply adds no right for it.
        try {
            content->simpleClasses.push_back(std::make_unique<FeatureClassDesc>(*desc->getSimpleDesc()));
            const FeatureClassDesc* simple = content->simpleClasses.back().get();
            const std::string ownerName = simple->getOwner() ? simple->getOwner()->getName() : std::string();
            auto owner = std::find_if(owners.begin(), owners.end(),
                                      [&](const auto& o) { return o.owner && o.owner->getName() == ownerName; });
            // A class without a known owner stays in simpleClasses but gets neither a row nor a
            // right. FeatureClassById then finds it while FeatureClassToItem throws, which is why
            // code using both catches that exception.
            if (owner == owners.end()) {
                Console::SendDebug("FeatureDescModel(): A feature class (" + simple->getFullName() +
                                   ") can not be matched with a owner of Catalog.getCompleteOwnerList().");
                continue;
            }
            owner->classes.push_back(simple);
            const Owner& o = *owner->owner;
            // Users and groups are numbered apart: an owner is matched by its kind and id.
            const bool ownGroup = o.getIsGroup() && groups &&
                                  std::any_of(groups->begin(), groups->end(),
                                              [&](const auto& g) { return g && g->getId() == o.getId(); });
            const bool ownClass = !o.getIsGroup() && user && o.getId() == user->getId();
            int right = 0;
            // A super user, the owning user and members of the owning group get 3 without a
            // request for the rights of the class; for the rest the server is asked once per
            // class.
            if (superUser || ownGroup || ownClass) {
                right = 3;
            } else {
                auto rights = connection.listAccessRightsOfFeatureClass(*simple);
                if (user) right = determineAccessRight(*user, groups, rights);
            }
            content->accessRights.emplace_back(simple->getId(), right);
        } catch (const std::exception& e) {
            Console::SendWarning("Fetching data for FeatureDescModel failed. (location: FeatureDescModel::ResetFullModel()). "
                                 "Message: " +
                                 std::string(e.what()));
        }
    }
    // Owners that hold no class are shown only when they are accessible.
    std::erase_if(owners, [&](const FeatureTreeContent::OwnerRow& row) {
        // Accessible owners are recognised by name. An owner with classes is kept even if it is
        // not among them.
        const bool listed = std::any_of(accessible->begin(), accessible->end(), [&](const auto& a) {
            return a && row.owner && a->getName() == row.owner->getName();
        });
        return row.classes.empty() && !listed;
    });
    return content;
}

// `then` runs only when the tree was read; a stop or an error ends with a line on the console. The
// old tree stays in use in the meantime.
void FeatureDescModel::readTreeThen(QObject* context, std::function<void(std::shared_ptr<FeatureTreeContent>)> then) {
    const TreeRequest request = requestTree(serverCallConnection());
    // A slot shared by both functions: the task puts the tree in, the closing function takes it
    // out.
    auto content = std::make_shared<std::shared_ptr<FeatureTreeContent>>();
    callServerThen(
        context, QCoreApplication::translate("FeatureDescModel", "Loading the feature classes ..."),
        [request, content] { *content = readTree(request); },
        [content, then = std::move(then)](const ServerAnswer& answer) {
            if (answer.stopped) return Console::Send("Loading the feature classes was stopped.");
            if (answer.error)
                return Console::SendWarning("The feature classes could not be loaded. Message: " + answer.message());
            then(*content);
        });
}

bool FeatureDescModel::applyTree(const std::shared_ptr<FeatureTreeContent>& content) {
    // Returns false when the answer is out of date. If request 5 was answered and applied before
    // request 4, then 4 is less than 5 and its tree is dropped, so an older state never replaces a
    // newer one.
    if (!content || content->order < m_appliedTreeOrder) return false;
    m_appliedTreeOrder = content->order;
    KYR_ASSERT_GUI_THREAD("FeatureDescModel::applyTree");
    // Announced before the old items go, because the indices held by the views point straight at
    // them.
    beginResetModel();
    // Loads that clicks started belong to the items dropped here.
    ++m_generation;
    // These entries have to go along with the generation: the closing functions return early on an
    // old one and leave the entries alone, so a leftover would make its class look busy for good.
    m_pendingFetches.clear();
    m_pendingFeatureChecks.clear();
    m_reloads.clear();
    m_owners.clear();
    m_classes = content->classes ? content->classes : makeList<FeatureClassDetailedDesc>();
    // Replaced only after the owners were cleared, since the old items point to the old records.
    // The content is emptied by the move, so it can be applied just once.
    m_simpleClasses = std::move(content->simpleClasses);
    for (const auto& row : content->owners) {
        auto owner = boost::make_shared<FeatureOwnerItem>();
        owner->owner = row.owner;
        owner->row = int(m_owners.size());
        for (const FeatureClassDesc* simple : row.classes) {
            auto cls = boost::make_shared<FeatureClassDescItem>();
            // The item borrows the record now held by m_simpleClasses; it does not own it.
            cls->featureClass = simple;
            cls->parent = owner.get();
            cls->row = int(owner->children.size());
            owner->children.push_back(cls);
        }
        m_owners.push_back(owner);
    }
    for (const auto& [id, right] : content->accessRights) m_accessRights[id] = right;
    // The new items hold no checks yet, so this brings the selection in line with the new tree. If
    // it throws, the model reset still has to be closed, or the views would wait for its end
    // forever.
    try {
        m_selection->reset();
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
    return true;
}

void FeatureDescModel::ResetFullModel() {
    // Returns at once; the rows are exchanged when the server has answered, provided no later
    // request was applied first.
    readTreeThen(this, [this](const std::shared_ptr<FeatureTreeContent>& content) { applyTree(content); });
}

// Hands out copies, so callers can go through the list while reloads replace the model's own
// records. Classes for which no owner was found are included.
FeatureClassDescListPtr FeatureDescModel::GetFeatureClasses() const {
    auto list = makeList<FeatureClassDesc>();
    for (const auto& simple : m_simpleClasses) list->push_back(boost::make_shared<FeatureClassDesc>(*simple));
    return list;
}

// Returns the model's own description, not a copy. A class that is not in the list throws, and so
// does a missing list.
FeatureClassDetailedDescPtr FeatureDescModel::GetDetailedDesc(const FeatureClassDesc& featureClass) const {
    if (!m_classes) throw ex::KYRRuntimeException("invalid pointer", 1);
    for (const auto& detailed : *m_classes)
        if (*detailed->getSimpleDesc() == featureClass) return detailed;
    throw ex::KYRRuntimeException("Feature class not found", 1);
}

// Searches the rows of all owners one by one and throws if the class has none. The item belongs to
// the tree: it goes with the next applyTree, so code that waits for the server keeps the id and
// looks it up again.
FeatureClassDescItem* FeatureDescModel::FeatureClassToItem(const FeatureClassDesc& featureClass) const {
    for (const auto& owner : m_owners)
        for (const auto& child : owner->children)
            if (auto* cls = dynamic_cast<FeatureClassDescItem*>(child.get()); cls && *cls->featureClass == featureClass)
                return cls;
    throw ex::KYRRuntimeException("Class not found in model", 1);
}

QModelIndex FeatureDescModel::FeatureClassToIndex(const FeatureClassDesc& featureClass) const {
    try {
        return indexFromItem(FeatureClassToItem(featureClass));
    } catch (const ex::KYRRuntimeException&) {
        return QModelIndex();
    }
}

// Finds the row of a feature and, if its class is not loaded yet, first loads the class with a
// blocking call. Not to be used where the GUI must not wait.
FeatureDescItem* FeatureDescModel::FeatureToItem(const FeatureDesc& feature) const {
    const FeatureClassDesc* featureClass = FeatureClassById(feature.getFeatureClassId());
    const QModelIndex classIndex = featureClass ? FeatureClassToIndex(*featureClass) : QModelIndex();
    // An invalid index gives false here, so for an unknown class nothing is fetched and the search
    // ends in the exception below.
    if (canFetchMore(classIndex)) FetchFeatures(static_cast<FeatureClassDescItem*>(indexToItem(classIndex)));
    if (auto* cls = dynamic_cast<FeatureClassDescItem*>(indexToItem(classIndex)))
        for (auto* item : cls->featureItems())
            if (item->feature && static_cast<const FeatureDesc&>(*item->feature) == feature) return item;
    throw ex::KYRRuntimeException("Feature not found in model", 1);
}

QModelIndex FeatureDescModel::FeatureToIndex(const FeatureDesc& feature) const {
    try {
        // The look-up may have to ask the server, so any std::exception, connection failures
        // included, becomes an invalid index. FeatureClassToIndex asks nobody and catches just the
        // one type.
        return indexFromItem(FeatureToItem(feature));
    } catch (const std::exception&) {
        return QModelIndex();
    }
}

const FeatureDescItem* FeatureDescModel::findFeatureItemByName(const FeatureClassDesc& featureClass,
                                                               const std::string& name) const {
    try {
        FeatureClassDescItem* cls = FeatureClassToItem(featureClass);
        // The class is loaded with a blocking call if needed. After that the first feature in row
        // order with exactly this name is returned.
        if (!cls->fetched) FetchFeatures(cls);
        for (auto* item : cls->featureItems())
            if (item->feature && item->feature->getName() == name) return item;
    } catch (const ex::KYRRuntimeException& e) {
        Console::SendDebug(e.what());
    }
    return nullptr;
}

const AssignableFeatureDesc* FeatureDescModel::findFeatureDescByName(const FeatureClassDesc& featureClass,
                                                                     const std::string& name) const {
    const FeatureDescItem* item = findFeatureItemByName(featureClass, name);
    // The pointer is borrowed from the item and ends with its record, which a reload of the
    // feature or the class replaces.
    return item ? item->feature.get() : nullptr;
}

void FeatureDescModel::FetchFeatureLockInfo(FeatureClassDescItem* item) const {
    if (!item) throw ex::KYRRuntimeException("invalid pointer", 1);
    if (!item->fetched) FetchFeatures(item);
    // One blocking request per feature. fetchLockInfoThen does the same work as a task.
    for (auto* feature : item->featureItems()) feature->fetchLockInfo();
}

namespace {
/// How a load ends whose rows a reload of the tree replaced meanwhile.
ServerAnswer reloadedMeanwhile() {
    ServerAnswer gone;
    gone.error = std::make_exception_ptr(ex::KYRRuntimeException("The feature classes were reloaded meanwhile.", 1));
    return gone;
}
}  // namespace

// Works in two tasks: the first loads the features of the class if they are missing, the second
// reads their locks. `then` gets the outcome of the step at which it ended.
void FeatureDescModel::fetchLockInfoThen(Id classId, QObject* context, std::function<void(const ServerAnswer&)> then) {
    fetchFeaturesThen({classId}, context,
                      [model = QPointer<FeatureDescModel>(this), classId, context = QPointer<QObject>(context),
                       then = std::move(then)](const ServerAnswer& answer) mutable {
                          // The model or the context may be gone when the first task ends. The
                          // guarded pointers notice this, and the second step is left out.
                          if (!answer.ok() || !model || !context) return then(answer);
                          model->readLockInfoThen(classId, context, std::move(then));
                      });
}

void FeatureDescModel::readLockInfoThen(Id classId, QObject* context, std::function<void(const ServerAnswer&)> then) {
    const FeatureClassDesc* featureClass = FeatureClassById(classId);
    FeatureClassDescItem* item = nullptr;
    try {
        if (featureClass) item = FeatureClassToItem(*featureClass);
    } catch (const ex::KYRRuntimeException&) {
    }
    // A reload of the tree (or another commit made active) meanwhile left the class unloaded.
    if (!item || !item->fetched) return then(reloadedMeanwhile());
    // Locks already read are not read again, and a class without features has none to read; both
    // end at once with a good answer.
    if (!CanFetchMoreLockInfo(item)) return then(ServerAnswer{});
    // Shared between the pool thread and the closing function. `stopped` is atomic because it is
    // set on one thread while the loop on the other may still be running.
    struct Read {
        std::vector<long> geometryIds;
        std::map<long, LockInfoPtr> locks;
        std::map<long, std::string> failed;
        /// Set when the task was stopped: the reads still to come are left out.
        std::atomic<bool> stopped{false};
    };
    auto read = std::make_shared<Read>();
    // The ids are collected here because the task must not touch the items, which belong to the
    // GUI thread.
    for (auto* feature : item->featureItems()) read->geometryIds.push_back(long(feature->feature->getGeometryId()));
    const NetworkPtr connection = serverCallConnection();
    const unsigned generation = m_generation;
    callServerThen(
        context, tr("Reading the locks of the features of %1 ...").arg(ToQString(featureClass->getFullName())),
        [connection, read] {
            for (const long id : read->geometryIds) {
                if (read->stopped) return;
                // The server answers with the one lock holding the geometry, or none.
                try {
                    read->locks[id] = connection->GetLockInfo(Id(id));
                } catch (const std::exception& e) {
                    // A lock that cannot be read is noted and the loop goes on. The answer as a
                    // whole stays good, and the feature keeps the lock info it had before.
                    read->failed[id] = e.what();
                }
            }
        },
        [model = QPointer<FeatureDescModel>(this), classId, generation, read, then = std::move(then)](const ServerAnswer& answer) {
            if (answer.stopped) read->stopped = true;
            // The locks were read for rows that no longer exist. The caller gets an error instead
            // of a good answer, so it won't take the new rows for ones with known locks.
            if (answer.ok() && (!model || model->m_generation != generation)) return then(reloadedMeanwhile());
            if (answer.ok()) {
                for (const auto& [id, message] : read->failed)
                    Console::SendDebug("Reading the lock of geometry " + std::to_string(id) + " failed. Message: " + message);
                for (const auto& [id, lock] : read->locks) {
                    auto feature = model->GetFeatureDescByGeometryId(id);
                    // The row is found again by geometry id. It is passed over if it has gone or
                    // now belongs to another class.
                    if (!feature || feature->getFeatureClassDesc().getId() != classId) continue;
                    auto locks = boost::make_shared<std::vector<LockInfoPtr>>();
                    // A null lock leaves the list empty, which marks the feature as read and not
                    // locked.
                    if (lock) locks->push_back(lock);
                    feature->setLockInfo(locks);
                }
            }
            then(answer);
        });
}

bool FeatureDescModel::CanFetchMoreLockInfo(FeatureClassDescItem* item) const {
    if (!item) throw ex::KYRRuntimeException("invalid pointer", 1);
    if (!item->fetched) return true;
    const auto features = item->featureItems();
    // The first feature stands for the whole class, since the locks are read for a class at a
    // time. If the read failed for just that one, the class counts as unread and is read again as
    // a whole.
    return !features.empty() && !features.front()->getLockInfo();
}

// Goes through the loaded classes and starts no load. A class is listed when at least one of its
// features is checked, an owner when at least one of its classes is; a checked class without
// features therefore gives no index.
FeatureTreeIndices FeatureDescModel::GetCheckedFeatureTreeIndices() const {
    FeatureTreeIndices indices;
    for (const auto& owner : m_owners) {
        bool ownerHasClass = false;
        for (const auto& child : owner->children) {
            auto* cls = dynamic_cast<FeatureClassDescItem*>(child.get());
            if (!cls || !cls->fetched) continue;
            bool classHasFeature = false;
            for (auto* feature : cls->featureItems())
                if (feature->isChecked()) {
                    indices.featureIndices.push_back(indexFromItem(feature));
                    classHasFeature = true;
                }
            if (classHasFeature) {
                indices.featureClassIndices.push_back(indexFromItem(cls));
                ownerHasClass = true;
            }
        }
        if (ownerHasClass) indices.ownerIndices.push_back(indexFromItem(owner.get()));
    }
    return indices;
}

AssignableFeatureDescListPtr FeatureDescModel::GetFeatures(const QModelIndex& index) const {
    auto* cls = dynamic_cast<FeatureClassDescItem*>(indexToItem(index));
    if (!cls) throw ex::KYRRuntimeException("ModelIndex does not reference a FeatureClassDescItem.", 1);
    // Loads the class with a blocking call when needed. The list returned is the one the item
    // holds, so changes to its records show in the tree.
    if (!cls->fetched) FetchFeatures(cls);
    return cls->features;
}

// Searches loaded classes only and asks the server nothing. Null thus means either an unknown
// geometry or one whose class is not loaded; SetCheckedByGeometryId takes it as the sign to load.
FeatureDescItemPtr FeatureDescModel::GetFeatureDescByGeometryId(long geometryId) const {
    for (const auto& owner : m_owners)
        for (const auto& child : owner->children)
            for (const auto& f : child->children)
                if (auto item = boost::dynamic_pointer_cast<FeatureDescItem>(f); item && item->feature->geometryId == geometryId)
                    return item;
    return nullptr;
}

bool FeatureDescModel::IsCheckedByGeometryId(long geometryId) const {
    // A feature whose class is not loaded counts as unchecked, even when the class itself is
    // checked.
    auto item = GetFeatureDescByGeometryId(geometryId);
    return item && item->isChecked();
}

std::vector<FeatureDescItemPtr> FeatureDescModel::GetCheckedFeatureDescItems() const {
    std::vector<FeatureDescItemPtr> items;
    for (const auto& owner : m_owners)
        for (const auto& child : owner->children)
            for (const auto& f : child->children)
                if (auto item = boost::dynamic_pointer_cast<FeatureDescItem>(f); item && item->isChecked()) items.push_back(item);
    return items;
}

FeatureDescListPtr FeatureDescModel::GetCheckedFeatures() const {
    auto list = makeList<FeatureDesc>();
    // The records are copied, so the list kept by the selection stays usable when the tree is
    // rebuilt.
    for (const auto& item : GetCheckedFeatureDescItems()) list->push_back(boost::make_shared<FeatureDesc>(*item->feature));
    return list;
}

NetworkPtr FeatureDescModel::getNetwork() const { return Catalog::getInstance()->getMainConnection(); }

bool FeatureDescModel::isFeatureClassWritable(Id featureClassId) const {
    auto it = m_accessRights.find(featureClassId);
    // An unknown class throws instead of passing for read-only, so callers can tell the two apart.
    if (it == m_accessRights.end()) throw ex::KYRNotFound("Feature class not in model", 20);
    return it->second > 1;
}

int FeatureDescModel::accessRightOfFeatureClass(Id featureClassId) const {
    auto it = m_accessRights.find(featureClassId);
    if (it == m_accessRights.end()) throw ex::KYRNotFound("Feature class not in model", 20);
    return it->second;
}

struct FeatureDescModel::FeatureCheckOutcome {
    // The viewed commit when the task was started. finishFeatureChecks compares it with the one
    // viewed at the end before it uses the listings.
    Id viewed = kInvalidId;
    std::vector<long> geometryIds;
    /// The class of each geometry that resolved, and why the others did not.
    std::map<long, Id> classOf;
    std::map<long, std::string> failed;
    /// The geometries among `failed` whose look-up KYR Storage did not answer.
    std::set<long> unanswered;
    struct Listing {
        FeatureDescListPtr listed;
        FeatureDescListPtr created;
    };
    // Keyed by class, so several geometries of one class share a single listing.
    std::map<Id, Listing> listings;
};

void FeatureDescModel::SetCheckedByGeometryId(long geometryId, bool checked, QObject* sender) {
    // For a loaded feature the change is made before this returns; only a feature without a row
    // takes the way through the server.
    if (auto item = GetFeatureDescByGeometryId(geometryId)) return applyFeatureCheck(item, checked, sender);
    // The class is loaded first, as a task; the last check asked meanwhile applies then.
    m_pendingFeatureChecks[geometryId] = PendingCheck{true, checked, QPointer<QObject>(sender)};
    // One task runs at a time. If geometries 8 and 9 are asked for while 7 is loading, they wait
    // in the map, and finishFeatureChecks starts one further task for both.
    if (!m_featureChecksRunning) startFeatureChecks();
}

void FeatureDescModel::applyFeatureCheck(const FeatureDescItemPtr& item, bool checked, QObject* sender) {
    // Nothing is announced when nothing changes. This also ends the circle when a listener answers
    // the signal by setting the same state again.
    if (item->isChecked() == checked) return;
    auto* cls = dynamic_cast<FeatureClassDescItem*>(item->parent);
    if (!cls) return reportFeatureCheckFailure(long(item->feature->geometryId), "invalid pointer");
    item->setChecked(checked);
    // The class is brought up to date before the signal goes out, so that listeners who ask for
    // its state see the one that includes this change.
    cls->updateCheckState();
    m_selection->emitAboutChanged(long(item->feature->geometryId), checked, sender);
    const QModelIndex index = indexFromItem(item.get());
    emit dataChanged(index, index);
}

void FeatureDescModel::reportFeatureCheckFailure(long geometryId, const std::string& message) {
    askUser(QMessageBox::Critical, nullptr, tr("Selection failed"),
            tr("Selecting of feature with geometry id = %1 failed.\n\nInternal message: %2\n\nThis can have various "
               "reasons e.g. somebody else was modifying this data in meantime.")
                .arg(geometryId)
                .arg(ToQString(message)));
}

// Runs on the pool thread and writes only to `outcome`. It first finds the class of each geometry,
// then lists every class found once: geometries 11 and 12 in class 3 and 20 in class 4 need three
// look-ups but two listings.
void FeatureDescModel::FetchFeatureAndSilblings(const NetworkPtr& connection, FeatureCheckOutcome& outcome) {
    std::map<Id, FeatureClassDesc> classes;
    for (const long id : outcome.geometryIds) {
        // A geometry that cannot be resolved is noted with its reason, and the others go on. An
        // exception from the listings further down is not caught here and fails the whole batch.
        try {
            auto cls = connection->ResolveFeatureClassFromGeometryId(Id(id));
            if (!cls) throw ex::KYRRuntimeException("Can not resolve feature class in the feature model.", 1);
            outcome.classOf[id] = cls->getId();
            classes.emplace(cls->getId(), *cls);
        } catch (const ex::GeometryIdUnknown& e) {
            outcome.failed[id] = e.what();
        } catch (const std::exception& e) {
            if (serverDidNotAnswer(e)) {
                outcome.failed[id] = e.what();
                // Noted separately so that the user is told that the server did not answer, not
                // that the selection was refused.
                outcome.unanswered.insert(id);
            } else {
                outcome.failed[id] = featureFetchFailure(e.what());
            }
        }
    }
    for (const auto& [classId, cls] : classes) {
        auto [listed, created] = listFeatures(connection, cls, outcome.viewed);
        outcome.listings[classId] = {listed, created};
    }
}

void FeatureDescModel::startFeatureChecks() {
    auto outcome = std::make_shared<FeatureCheckOutcome>();
    outcome->viewed = Catalog::getInstance()->viewedCommitKey();
    // Takes everything asked so far into one batch. The entries stay in the map, so a later check
    // of the same geometry can still change the wanted state until the answer is handled.
    for (const auto& [id, check] : m_pendingFeatureChecks) outcome->geometryIds.push_back(id);
    NetworkPtr connection;
    try {
        connection = serverCallConnection();
    } catch (const std::exception& e) {
        // Emptied before listeners are called and boxes open, so that checks asked from there
        // begin a fresh batch. The ids live on in `outcome`.
        m_pendingFeatureChecks.clear();
        showFeatureChecksAgain(outcome->geometryIds);
        for (const long id : outcome->geometryIds) reportFeatureCheckFailure(id, e.what());
        return;
    }
    // Set only once the connection is there: after a failure above the flag stays false, and the
    // next check can start a task.
    m_featureChecksRunning = true;
    const unsigned generation = m_generation;
    const QString label = outcome->geometryIds.size() == 1
                              ? tr("Loading the feature class of geometry %1 ...").arg(outcome->geometryIds.front())
                              : tr("Loading the feature classes of %1 geometries ...").arg(outcome->geometryIds.size());
    callServerThen(
        this, label,
        [connection, outcome] { FetchFeatureAndSilblings(connection, *outcome); },
        [this, generation, outcome](const ServerAnswer& answer) { finishFeatureChecks(generation, outcome, answer); });
}

void FeatureDescModel::finishFeatureChecks(unsigned generation, const std::shared_ptr<FeatureCheckOutcome>& outcome,
                                           const ServerAnswer& answer) {
    // SetCheckedByGeometryId starts a task only while this flag is clear, so it is reset ahead of
    // the early returns.
    m_featureChecksRunning = false;
    // A full reload meanwhile dropped the checks asked for the items it replaced.
    if (generation != m_generation) return;
    // Stop means all the waiting checks, also those asked while the task was running, so the whole
    // map is emptied.
    if (answer.stopped) {
        std::vector<long> asked;
        for (const auto& [id, check] : m_pendingFeatureChecks) asked.push_back(id);
        m_pendingFeatureChecks.clear();
        showCheckStatesAgain();
        return showFeatureChecksAgain(asked);
    }
    if (answer.error) {
        // An error drops just the checks of this batch. Those asked later stay in the map and get
        // a task of their own at the end.
        for (const long id : outcome->geometryIds) m_pendingFeatureChecks.erase(id);
        showCheckStatesAgain();
        showFeatureChecksAgain(outcome->geometryIds);
        for (const long id : outcome->geometryIds) {
            if (serverDidNotAnswer(answer.error))
                tellSelectionUnanswered(tr("feature with geometry id = %1").arg(id), answer.message());
            else
                reportFeatureCheckFailure(id, answer.message());
        }
    } else {
        const bool sameCommit = outcome->viewed == Catalog::getInstance()->viewedCommitKey();
        // The rows of all listed classes are put in before the checks are applied, because the
        // loop after this one finds its features by their rows. Listings of a commit no longer
        // viewed are not used.
        for (const auto& [classId, listing] : outcome->listings) {
            const FeatureClassDesc* featureClass = FeatureClassById(classId);
            FeatureClassDescItem* item = nullptr;
            try {
                if (featureClass) item = FeatureClassToItem(*featureClass);
            } catch (const ex::KYRRuntimeException&) {
            }
            if (item && !item->fetched && sameCommit) insertFeatureRows(item, listing.listed, listing.created);
        }
        for (const long id : outcome->geometryIds) {
            auto pending = m_pendingFeatureChecks.find(id);
            if (pending == m_pendingFeatureChecks.end()) continue;
            // The wish is read now, not at the start, so the last check asked during the load is
            // the one applied. It is copied because the entry is erased before listeners run.
            const PendingCheck check = pending->second;
            if (auto item = GetFeatureDescByGeometryId(id)) {
                m_pendingFeatureChecks.erase(pending);
                applyFeatureCheck(item, check.checked, check.sender.data());
            } else if (!sameCommit && !outcome->failed.contains(id)) {
                continue;  // listed at the commit viewed before: loaded again below
            } else {
                m_pendingFeatureChecks.erase(pending);
                showFeatureChecksAgain({id});
                if (outcome->unanswered.contains(id))
                    tellSelectionUnanswered(tr("feature with geometry id = %1").arg(id), outcome->failed.at(id));
                else
                    reportFeatureCheckFailure(id, outcome->failed.contains(id) ? outcome->failed.at(id)
                                                                               : featureFetchFailure("FeatureDesc after fetching not found"));
            }
        }
    }
    // Covers the checks asked while this task ran as well as those to be repeated for another
    // commit.
    if (!m_pendingFeatureChecks.empty()) startFeatureChecks();
}

// `apply` runs only when every class row is loaded and the tree is still the one of the start.
// `done` runs at the end in every case, also after a stop, an error or a reload, so callers can
// use it to leave a busy state.
void FeatureDescModel::whenAllClassesLoaded(std::function<void()> apply, std::function<void()> done) {
    std::vector<Id> ids;
    for (const auto& simple : m_simpleClasses) ids.push_back(simple->getId());
    const unsigned generation = m_generation;
    // Tells the catch below whether `finish` has already run. With nothing to load it is called
    // from inside fetchFeaturesThen, and an exception thrown by `apply` would then come out of
    // that call.
    const auto ended = std::make_shared<bool>(false);
    std::function<void(const ServerAnswer&)> finish = [this, generation, ended, apply = std::move(apply),
                                                       done = std::move(done)](const ServerAnswer& answer) {
        *ended = true;
        // Calls `done` from a destructor, so that it follows each of the returns below and also an
        // exception from `apply`. In the error case this is after the box was closed.
        struct Done {
            const std::function<void()>& done;
            ~Done() {
                if (done) done();
            }
        } atEnd{done};
        if (answer.stopped) return showCheckStatesAgain();
        if (answer.error) {
            showCheckStatesAgain();
            // The reason in words: a server that did not answer is told so; the call's text is detail.
            QString text = tr("The features of the feature classes could not be loaded, so nothing was selected.");
            if (serverDidNotAnswer(answer.error)) text += tr("\n\nKYR Storage did not answer.");
            askUser(QMessageBox::Critical, nullptr, tr("Selection failed"), text, QMessageBox::Ok, QMessageBox::NoButton,
                    QString(), ToQString(answer.message()));
            return;
        }
        // A reload of the tree or another active commit meanwhile left classes unloaded: the
        // checks belong to the rows of the start.
        const bool loaded = std::all_of(m_owners.begin(), m_owners.end(), [](const auto& owner) {
            return std::all_of(owner->children.begin(), owner->children.end(), [](const auto& child) {
                auto* cls = dynamic_cast<FeatureClassDescItem*>(child.get());
                return !cls || cls->fetched;
            });
        });
        if (generation != m_generation || !loaded) return showCheckStatesAgain();
        apply();
    };
    // A load that cannot start (no connection) ends as a refused one, so that `done` runs.
    try {
        // `finish` is passed as a copy and stays usable in the catch. Both copies share the
        // `ended` flag.
        fetchFeaturesThen(ids, this, finish);
    } catch (const std::exception&) {
        // `finish` ran and has called `done` already; a second run would call it twice, so the
        // exception goes on to the caller.
        if (*ended) throw;
        ServerAnswer refused;
        refused.error = std::current_exception();
        finish(refused);
    }
}

void FeatureDescModel::showFeatureChecksAgain(const std::vector<long>& geometryIds) {
    // The signal is sent without the selection being rebuilt, since the list of checked features
    // has not changed. A feature that is not loaded is reported as unchecked.
    for (const long id : geometryIds) emit m_selection->FeatureCheckStateChanged(id, IsCheckedByGeometryId(id), nullptr);
}

// Checks or unchecks a class with all its features and announces each one that changed. Failures
// end in a box, not in an exception, so the caller does not learn of them. Checking a class that
// is not loaded blocks until its features are listed.
void FeatureDescModel::SetCheckedByFeatureClass(const FeatureClassDesc& featureClass, bool checked, QObject* sender) {
    try {
        const QModelIndex index = FeatureClassToIndex(featureClass);
        if (!index.isValid()) throw ex::KYRRuntimeException("Feature class not found in model", 1);
        auto* cls = static_cast<FeatureClassDescItem*>(indexToItem(index));
        // The features of an unloaded class come in with the class's state: unchecking needs no rows.
        if (!cls->fetched && !checked) {
            // A class already unchecked needs no signal. Otherwise -1 tells listeners that the
            // change concerns no single feature.
            if (cls->checkState() == Qt::Unchecked) return;
            cls->setChecked(false);
            m_selection->emitAboutChanged(-1, false, sender);
            emit dataChanged(index, index);
            return;
        }
        if (!cls->fetched) FetchFeatures(cls);
        // The class gets its state ahead of its features, so listeners called in the loop below
        // already see the class as it will be.
        cls->setChecked(checked);
        const auto features = cls->featureItems();
        // Without features the loop sends nothing, so the change of an empty class is announced
        // here, with -1 in place of a geometry id.
        if (features.empty()) m_selection->emitAboutChanged(-1, checked, sender);
        for (auto* f : features) {
            const bool was = f->isChecked();
            f->setChecked(checked);
            // Only real changes are announced: if one of three features was checked before,
            // checking the class sends two signals. The loop holds borrowed item pointers, so a
            // listener must not replace the rows of the class from within the signal.
            if (was != checked) m_selection->emitAboutChanged(long(f->feature->geometryId), checked, sender);
        }
        if (!features.empty())
            emit dataChanged(this->index(0, 0, index), this->index(int(features.size()) - 1, 0, index));
    } catch (const std::exception& e) {
        if (serverDidNotAnswer(e))
            return tellSelectionUnanswered(tr("features in class %1").arg(ToQString(featureClass.getFullName())), e.what());
        askUser(QMessageBox::Critical, nullptr, tr("Selection failed"),
                tr("Selecting of features in class %1 failed.\n\nInternal message: %2\n\nThis can have various reasons "
                   "e.g. somebody else was modifying this data in meantime.")
                    .arg(ToQString(featureClass.getFullName()), ToQString(e.what())));
    }
}

FeatureClassDescListPtr FeatureDescModel::GetCheckedEmptyClasses() const {
    auto list = makeList<FeatureClassDesc>();
    for (const auto& owner : m_owners)
        for (const auto& child : owner->children) {
            auto* cls = static_cast<FeatureClassDescItem*>(child.get());
            if (cls->checkState() != Qt::Checked) continue;
            // Whether a checked class is empty is known only after its listing, so an unloaded one
            // is loaded here with a blocking call. GetCheckedClasses, in contrast, counts it
            // without loading.
            if (!cls->fetched) FetchFeatures(cls);
            if (cls->featureItems().empty()) list->push_back(boost::make_shared<FeatureClassDesc>(*cls->featureClass));
        }
    return list;
}

namespace {
/// The whole model reloaded after one feature could not be (`message` says why).
void reloadAllInstead(const std::string& message) {
    Console::SendWarning("Reloading of one feature failed. Message: " + message + "\n Whole model getting reloaded instead.");
    // A slot run from the event loop lets nothing escape.
    try {
        Catalog::getInstance()->resetFeatureModel();
    } catch (const std::exception& failed) {
        Console::SendWarning(std::string("The feature model could not be reloaded. Message: ") + failed.what());
    }
}
}  // namespace

void FeatureDescModel::ReloadFeature(long geometryId) {
    auto item = GetFeatureDescByGeometryId(geometryId);
    // A feature without a row has nothing to refresh; its class reads the current record when it
    // is loaded.
    if (!item) return;
    NetworkPtr connection;
    try {
        connection = getNetwork();
    } catch (const std::exception& e) {
        return reloadAllInstead(e.what());
    }
    // Read as a task, shown in the main window's "Task" window with Stop: a stalled server holds
    // the call, not the GUI thread. The row is found again by its id when the record came.
    auto fresh = std::make_shared<FeatureDescPtr>();
    callServerThen(
        this, tr("Reloading the feature %1").arg(ToQString(item->getFeatureDesc().getName())),
        [connection, geometryId, fresh] { *fresh = connection->GetFeatureDescByGeomId(Id(geometryId)); },
        [this, geometryId, fresh](const ServerAnswer& answer) {
            if (answer.stopped) return Console::Send("Reloading a feature was stopped.");
            // A missing record is handled like an error and leads to a rebuild of the whole tree.
            // A stop by the user does not.
            if (!answer.ok() || !*fresh) return reloadAllInstead(answer.error ? answer.message() : "no feature record");
            auto now = GetFeatureDescByGeometryId(geometryId);
            if (!now) return;
            // A new record takes the place of the old one instead of being written into it, so
            // whoever still shares the old record keeps consistent data.
            boost::shared_ptr<AssignableFeatureDesc> replaced(new AssignableFeatureDesc);
            static_cast<FeatureDesc&>(*replaced) = **fresh;
            // The mark exists only on this side and is not in the server's record, so it has to be
            // carried over.
            replaced->assigned = now->feature->assigned;
            now->feature = replaced;
            const QModelIndex index = indexFromItem(now.get());
            emit dataChanged(index, index);
        },
        ServerCallOptions{.blocking = true});
}

// `done` is called after a successful reload only, not after a stop or an error. A class without a
// row gives an invalid index, and then nothing happens.
void FeatureDescModel::ReloadFeatureClass(const FeatureClassDesc& featureClass, std::function<void()> done) {
    ReloadFeatureClass(FeatureClassToIndex(featureClass), std::move(done));
}

/// What the pool thread hands back from a reload of a class.
struct FeatureDescModel::ReloadOutcome {
    Id viewed = kInvalidId;
    FeatureDescListPtr listed;
    FeatureDescListPtr created;
    FeatureClassDetailedDescPtr detailed;
};

void FeatureDescModel::ReloadFeatureClass(const QModelIndex& index, std::function<void()> done) {
    auto* cls = dynamic_cast<FeatureClassDescItem*>(indexToItem(index));
    if (!cls) return;
    // Copied because the item's record is replaced at the end of a reload, and because the task
    // needs one of its own.
    const FeatureClassDesc featureClass = *cls->featureClass;
    const Id id = featureClass.getId();
    // The class is unchecked before its rows are replaced, as the new rows start unchecked. Going
    // through the selection tells listeners about each feature that drops out; a class not loaded
    // has just its own state to take back.
    if (cls->fetched) {
        m_selection->SetCheckedByFeatureClass(featureClass, false, nullptr);
    } else if (cls->checkState() != Qt::Unchecked) {
        cls->setCheckState(Qt::Unchecked);
        m_selection->emitAboutChanged(-1, false, nullptr);
        emit dataChanged(index, index);
    }
    if (auto running = m_reloads.find(id); running != m_reloads.end()) {
        // The running reload may have listed before what this one is for: one more follows it.
        running->second.again = true;
        if (done) running->second.doneAgain.push_back(std::move(done));
        return;
    }
    // Fetched before the entry in m_reloads is made: if it throws, no entry stays behind to make
    // later reloads wait for one that never ran.
    const NetworkPtr connection = serverCallConnection();
    auto& pending = m_reloads[id];
    // A first caller is kept in `done`. Those who come during the run are kept in `doneAgain` and
    // are called after the second pass, so three calls during one reload lead to one further
    // reload, not three.
    if (done) pending.done.push_back(std::move(done));
    auto outcome = std::make_shared<ReloadOutcome>();
    outcome->viewed = Catalog::getInstance()->viewedCommitKey();
    const unsigned generation = m_generation;
    callServerThen(
        this, tr("Reloading the feature class %1 ...").arg(ToQString(featureClass.getFullName())),
        [connection, outcome, featureClass] {
            std::tie(outcome->listed, outcome->created) = listFeatures(connection, featureClass, outcome->viewed);
            outcome->detailed = connection->GetFeatureClassDescription(featureClass);
            // Without a description the class record could not be replaced, so the reload fails as
            // a whole and the old rows stay.
            if (!outcome->detailed) throw ex::KYRRuntimeException("No answer", 1);
        },
        [this, id, generation, outcome](const ServerAnswer& answer) { finishReload(id, generation, outcome, answer); });
}

void FeatureDescModel::finishReload(Id featureClassId, unsigned generation, const std::shared_ptr<ReloadOutcome>& outcome,
                                    const ServerAnswer& answer) {
    // A full reload meanwhile listed the class anew (and dropped the reloads running then).
    if (generation != m_generation) return;
    auto pending = m_reloads.find(featureClassId);
    if (pending == m_reloads.end()) return;
    PendingReload reload = std::move(pending->second);
    // Removed before `again` can run; otherwise ReloadFeatureClass would find the entry, take the
    // reload for a running one and only mark it.
    m_reloads.erase(pending);
    const FeatureClassDesc* featureClass = FeatureClassById(featureClassId);
    FeatureClassDescItem* cls = nullptr;
    try {
        if (featureClass) cls = FeatureClassToItem(*featureClass);
    } catch (const ex::KYRRuntimeException&) {
    }
    if (!cls) return;
    // Starts the further reload that was asked for while this one ran, with the callbacks gathered
    // for it joined into one. It is also called after a stop or an error, because the later
    // request still stands.
    const auto again = [&] {
        if (!reload.again) return;
        std::function<void()> all = [done = std::move(reload.doneAgain)] {
            for (const auto& d : done)
                if (d) d();
        };
        // The class's record is made anew by a reload: it is looked up again.
        if (const FeatureClassDesc* current = FeatureClassById(featureClassId)) ReloadFeatureClass(*current, std::move(all));
    };
    if (answer.stopped) {
        Console::Send("Reloading the feature class " + featureClass->getFullName() + ": cancelled.");
        return again();
    }
    if (answer.error) {
        Console::SendWarning("Reloading the feature class " + featureClass->getFullName() + " failed. Message: " +
                             answer.message());
        return again();
    }
    try {
        const QModelIndex index = indexFromItem(cls);
        // The user may have checked the class during the reload. applyFeatures checks the rows it
        // adds to a checked class, so the state is taken back first.
        if (cls->checkState() != Qt::Unchecked) cls->setCheckState(Qt::Unchecked);
        if (!cls->fetched) {
            insertFeatureRows(cls, outcome->listed, outcome->created);
        } else {
            // The rows of the class leave, then those listed now come in their place.
            if (!cls->children.empty()) {
                // All old rows are removed and then the new ones added, as features may have come,
                // gone or changed places. The items are destroyed between the begin and end calls,
                // when the views have given up their indices.
                beginRemoveRows(index, 0, int(cls->children.size()) - 1);
                cls->children.clear();
                endRemoveRows();
            }
            const int count = shownCount(outcome->listed, outcome->created);
            // Qt does not accept an empty range of rows, so for a class that is now empty no
            // insertion is announced.
            if (count > 0) beginInsertRows(index, 0, count - 1);
            applyFeatures(cls, outcome->listed, outcome->created);
            if (count > 0) endInsertRows();
        }
        auto detailed = outcome->detailed;
        // The description of one class carries no count: the features just listed give it, so
        // that the class table's count follows uploads and deletions.
        detailed->numberOfFeatures = std::int64_t(cls->children.size());
        auto simple = std::make_unique<FeatureClassDesc>(*detailed->getSimpleDesc());
        // Searched by address, because the new record may differ from the old one in the fields
        // that a comparison by value would use.
        auto it = std::find_if(m_simpleClasses.begin(), m_simpleClasses.end(),
                               [&](const auto& c) { return c.get() == cls->featureClass; });
        if (it == m_simpleClasses.end()) throw ex::KYRRuntimeException("Feature class not found in featureClass_container", 1);
        // The item is turned to the new record before the assignment below destroys the old one,
        // so it never points to a freed record.
        cls->featureClass = simple.get();
        *it = std::move(simple);
        auto old = std::find_if(m_classes->begin(), m_classes->end(),
                                [&](const auto& d) { return d->getFullName() == detailed->getFullName(); });
        if (old != m_classes->end()) *old = detailed;
        else m_classes->push_back(detailed);  // renamed on the server meanwhile: the new description joins
        emit dataChanged(index, index);
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("Reloading the feature class failed. Message: ") + e.what());
        return again();
    }
    // A change of the class's features made a commit: the commit log lists it at once.
    try {
        // Failing to refresh the commit log is ignored here; the class itself is already up to
        // date.
        if (auto* commits = Catalog::getInstance()->getGlobalCommitLogModel()) commits->LoadNewCommitsFromNetwork();
    } catch (const ex::KYRRuntimeException&) {
    }
    // A callback may cause the model to be deleted. The guarded pointer notices it, and the second
    // reload is then not started.
    QPointer<FeatureDescModel> self(this);
    for (const auto& d : reload.done)
        if (d) d();
    if (self) again();
}

// Called from painting, so it only notes the id and posts one queued call. That call runs after
// the current paint, and so one task serves all the rows painted together.
void FeatureDescModel::askThemeValues(long geometryId) {
    m_themeValuesWanted.insert(geometryId);
    // While a load is posted or running the id just waits in the set; the posted call or the end
    // of the running load picks it up.
    if (m_themeValuesDue || m_themeValuesRunning) return;
    m_themeValuesDue = true;
    QMetaObject::invokeMethod(this, [this] { startThemeValues(); }, Qt::QueuedConnection);
}

void FeatureDescModel::startThemeValues() {
    m_themeValuesDue = false;
    if (m_themeValuesRunning || m_themeValuesWanted.empty()) return;
    struct Load {
        std::vector<std::pair<long, FeatureDesc>> features;
        std::map<long, RecordPtr> values;
    };
    auto load = std::make_shared<Load>();
    // The set is emptied in the same step, so ids noted from now on belong to the next load. Ids
    // without a row are dropped. The features are copied for the pool thread.
    for (const long id : std::exchange(m_themeValuesWanted, {}))
        if (auto item = GetFeatureDescByGeometryId(id); item && item->feature) load->features.emplace_back(id, *item->feature);
    if (load->features.empty()) return;
    NetworkPtr connection;
    try {
        connection = serverCallConnection();
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("The values of the theme were not loaded. Message: ") + e.what());
        for (const auto& [id, feature] : load->features)
            if (auto item = GetFeatureDescByGeometryId(id)) item->takePropertyValues(nullptr);
        return;
    }
    m_themeValuesRunning = true;
    const unsigned generation = m_generation;
    const QString label = load->features.size() == 1
                              ? tr("Loading the theme values of %1 ...").arg(ToQString(load->features.front().second.getName()))
                              : tr("Loading the theme values of %1 features ...").arg(load->features.size());
    callServerThen(
        this, label,
        [connection, load] {
            for (const auto& [id, feature] : load->features)
                if (auto values = FeatureDescItem::fetchPropertyValues(connection, feature)) load->values[id] = values;
        },
        [this, generation, load](const ServerAnswer& answer) {
            m_themeValuesRunning = false;
            if (answer.error) Console::SendWarning("The values of the theme were not loaded. Message: " + answer.message());
            // Rows of a tree loaded anew meanwhile ask again when they are painted.
            if (generation == m_generation)
                for (const auto& [id, feature] : load->features) {
                    auto item = GetFeatureDescByGeometryId(id);
                    // Only a row still waiting takes the result; one whose state has changed since
                    // then is left alone.
                    if (!item || item->valuesLoad() != FeatureDescItem::ValuesLoad::Asked) continue;
                    // A failed or stopped load is not asked again by the next paint (a choice of
                    // theme asks again).
                    const auto loaded = load->values.find(id);
                    item->takePropertyValues(loaded == load->values.end() ? RecordPtr() : loaded->second);
                    const QModelIndex index = indexFromItem(item.get());
                    // The repaint calls lookupTheme again, which now finds the values and gives
                    // the row its colour.
                    emit dataChanged(index, index);
                }
            if (!m_themeValuesWanted.empty()) startThemeValues();
        });
}

void FeatureDescModel::SetCurrentTheme(int themePosition) {
    // The values that failed to load for the theme before are asked again by the next paint.
    for (const auto& owner : m_owners)
        for (const auto& child : owner->children)
            for (const auto& f : child->children)
                if (auto item = boost::dynamic_pointer_cast<FeatureDescItem>(f)) item->forgetFailedValues();
    auto themes = Catalog::getInstance()->getThemesModel();
    if (!themes || themes->isDefaultTheme(themePosition)) {
        // An empty m_theme stands for the default theme, and a missing themes model is handled the
        // same way.
        m_theme.reset();
        return;
    }
    m_theme = themes->getThemeByPosition(themePosition);
}

// Changes the states in the tree only. Neither the selection's list nor its signal is touched, so
// a caller who needs them in step has to see to that, for example with the selection's reset().
void FeatureDescModel::UncheckAll() {
    for (const auto& owner : m_owners)
        for (const auto& child : owner->children) {
            auto* cls = static_cast<FeatureClassDescItem*>(child.get());
            cls->uncheck();
            for (auto* f : cls->featureItems()) f->setChecked(false);
        }
    if (!m_owners.empty()) emit dataChanged(index(0, 0), index(int(m_owners.size()) - 1, 0));
}

// A class counts as checked when at least one of its features is, or when it is checked itself and
// has no feature rows, either because it is empty or because it is not loaded. Nothing is loaded
// here, and the result holds copies.
ClientUtils::FeatureClassDescListPtr FeatureDescModel::GetCheckedClasses() const {
    auto list = makeList<FeatureClassDesc>();
    for (const auto& owner : m_owners)
        for (const auto& child : owner->children) {
            auto* cls = static_cast<FeatureClassDescItem*>(child.get());
            const auto features = cls->featureItems();
            const bool any = std::any_of(features.begin(), features.end(), [](auto* f) { return f->isChecked(); });
            if (any || (cls->checkState() == Qt::Checked && features.empty()))
                list->push_back(boost::make_shared<FeatureClassDesc>(*cls->featureClass));
        }
    return list;
}

// Null for an unknown id. The pointer is borrowed and ends when the class or the tree is reloaded,
// so across a wait for the server keep the id.
const FeatureClassDesc* FeatureDescModel::FeatureClassById(Id id) const {
    for (const auto& simple : m_simpleClasses)
        if (simple->getId() == id) return simple.get();
    return nullptr;
}

// ---- the selection ---------------------------------------------------------------------------------

int FeatureSelectionModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: rows exist below the invalid root index only, and there are none before
    // the first reset().
    return parent.isValid() || !m_features ? 0 : int(m_features->size());
}

QVariant FeatureSelectionModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const FeatureDesc& feature = *(*m_features)[size_t(index.row())];
    // The class may be unknown, as when there is no source model. Icon and tooltip are then left
    // out, while the name still shows.
    const FeatureClassDesc* cls = m_source ? m_source->FeatureClassById(feature.getFeatureClassId()) : nullptr;
    switch (role) {
    case Qt::DisplayRole: return QString::fromLocal8Bit(feature.getName().c_str());
    case Qt::DecorationRole: return cls ? QVariant(GeometryType2Icon(cls->getGeomtype())) : QVariant();
    case Qt::ToolTipRole:
        if (!cls) return QVariant();
        return tr("Feature class: %1\n").arg(QString::fromLocal8Bit(cls->getName().c_str())) +
               tr("Owner: %1").arg(cls->getOwner() ? ToQString(cls->getOwner()->getName()) : QString());
    // A row is here because its feature is checked, so the state is a constant and not stored.
    case Qt::CheckStateRole: return int(Qt::Checked);
    default: return QVariant();
    }
}

// The only edit accepted is unchecking. It goes to the tree model, which changes the feature and
// calls emitAboutChanged; that rebuilds this list without the row, so the index passed in is no
// longer valid afterwards.
bool FeatureSelectionModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::CheckStateRole || value.toInt() == Qt::Checked)
        return false;
    if (m_source) m_source->SetCheckedByGeometryId(long((*m_features)[size_t(index.row())]->geometryId), false, this);
    return true;
}

Qt::ItemFlags FeatureSelectionModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsEnabled;
}

QVariant FeatureSelectionModel::headerData(int, Qt::Orientation orientation, int role) const {
    return orientation == Qt::Horizontal && role == Qt::DisplayRole ? QVariant(tr("Name")) : QVariant();
}

// Takes a new snapshot of the checked features as copies. Views see a full model reset, so their
// indices and their own row selection in this list are lost each time.
void FeatureSelectionModel::reset() {
    KYR_ASSERT_GUI_THREAD("FeatureSelectionModel::reset");
    beginResetModel();
    m_features = m_source ? m_source->GetCheckedFeatures() : makeList<FeatureDesc>();
    endResetModel();
}

void FeatureSelectionModel::clear() {
    if (m_source) {
        // The classes are collected as copies first, so unchecking them does not disturb the loop.
        // Checked classes without rows are among them, which a walk over m_features would miss.
        const auto classes = m_source->GetCheckedClasses();
        for (const auto& cls : *classes) m_source->SetCheckedByFeatureClass(*cls, false, this);
    }
    reset();
}

// Asks the tree and not m_features: a checked class without features is a selection too, although
// it has no row here.
bool FeatureSelectionModel::empty() const { return !m_source || m_source->GetCheckedClasses()->empty(); }

FeatureClassDescListPtr FeatureSelectionModel::getClasses() const {
    return m_source ? m_source->GetCheckedClasses() : makeList<FeatureClassDesc>();
}

int FeatureSelectionModel::find(const FeatureDesc& feature) const {
    const auto checked = m_source ? m_source->GetCheckedFeatures() : makeList<FeatureDesc>();
    // Searches a newly built list from its end, so of several equal features the last position is
    // returned. -1 means that the feature is not checked.
    for (int i = int(checked->size()) - 1; i >= 0; --i)
        if (*(*checked)[size_t(i)] == feature) return i;
    return -1;
}

void FeatureSelectionModel::emitAboutChanged(long geometryId, bool checked, QObject* sender) {
    // The list is rebuilt before the signal goes out, so a slot that reads the selection finds the
    // change already in it.
    reset();
    emit FeatureCheckStateChanged(geometryId, checked, sender);
}

void FeatureSelectionModel::SetCheckedByFeatureClass(const FeatureClassDesc& featureClass, bool checked, QObject* sender) {
    if (m_source) m_source->SetCheckedByFeatureClass(featureClass, checked, sender);
}

void FeatureSelectionModel::SetCheckedByGeometryId(long geometryId, bool checked, QObject* sender) {
    if (m_source) m_source->SetCheckedByGeometryId(geometryId, checked, sender);
}

void FeatureSelectionModel::SetCheckedAll(QObject* sender, std::function<void()> done) {
    if (!m_source) {
        // Without a source there is nothing to wait for, but `done` still runs so that the
        // caller's busy state ends.
        if (done) done();
        return;
    }
    // All classes are loaded in one task beforehand, so none of the calls below has to block for
    // its rows. The sender is held by a guarded pointer, because it may be deleted during the
    // load, and null is passed on then.
    m_source->whenAllClassesLoaded(
        [source = m_source, sender = QPointer<QObject>(sender)] {
            const auto classes = source->GetFeatureClasses();
            for (const auto& cls : *classes) source->SetCheckedByFeatureClass(*cls, true, sender.data());
        },
        std::move(done));
}

// Inverts by class, not by feature. With class A partly checked and class B unchecked, A ends with
// nothing checked and B with everything, because one checked feature is enough for A to count as
// checked.
void FeatureSelectionModel::SetCheckInversByFeatureClass(QObject* sender, std::function<void()> done) {
    if (!m_source) {
        if (done) done();
        return;
    }
    m_source->whenAllClassesLoaded([this, source = m_source, sender = QPointer<QObject>(sender)] {
        // The checked classes are recorded before anything is unchecked; the second loop decides
        // by this copy, as the live states are all cleared by then.
        const auto before = source->GetCheckedClasses();
        const auto again = source->GetCheckedClasses();
        // These signals carry the selection as sender, those of the second loop the caller's
        // object. Listeners that skip their own changes can thus tell the two phases apart.
        for (const auto& cls : *again) source->SetCheckedByFeatureClass(*cls, false, this);
        const auto classes = source->GetFeatureClasses();
        for (const auto& cls : *classes) {
            const bool wasChecked = std::any_of(before->begin(), before->end(), [&](const auto& c) { return *c == *cls; });
            source->SetCheckedByFeatureClass(*cls, !wasChecked, sender.data());
        }
    }, std::move(done));
}

void FeatureSelectionModel::OnFeatureRenamed(long geometryId, std::string newName) {
    for (int row = 0; row < rowCount(); ++row) {
        auto& feature = *(*m_features)[size_t(row)];
        if (feature.geometryId != geometryId) continue;
        // Changes the copy shown in this list, not the record in the tree. The name is moved,
        // which is fine because the search ends with the first hit.
        feature.name = std::move(newName);
        emit dataChanged(index(row, 0), index(row, 0));
        return;
    }
}

namespace {
// Byte-wise, after lower-casing with the standard library's global locale when case-blind.
bool nameLess(std::string a, std::string b, Qt::CaseSensitivity sensitivity) {
    if (sensitivity == Qt::CaseInsensitive) {
        // The cast matters: std::tolower is undefined for negative values other than EOF, which
        // plain char gives for bytes from 0x80 on where it is signed.
        for (auto& c : a) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : b) c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    // Comparing as unsigned puts bytes from 0x80 on behind the ASCII letters on every platform.
    // Case-sensitively "Zeta" comes before "alpha", as 0x5A is less than 0x61; with case ignored
    // it comes after.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}
}  // namespace

// Compares rows that share a parent, so both items are normally of one kind: owners, classes or
// features. A pair of different kinds or with missing data yields false both ways and counts as
// equal. The indices must come straight from the tree model, as their pointers are cast to its
// items.
bool FeatureDescCustomSortProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    auto* l = static_cast<FeatureTreeItem*>(left.internalPointer());
    auto* r = static_cast<FeatureTreeItem*>(right.internalPointer());
    if (!l || !r) return false;
    // Only owners are without a parent; they are compared further down by functions of their own.
    if (left.parent().isValid()) {
        auto* lc = dynamic_cast<FeatureClassDescItem*>(l);
        auto* rc = dynamic_cast<FeatureClassDescItem*>(r);
        if (lc && rc) return nameLess(lc->featureClass->getName(), rc->featureClass->getName(), sortCaseSensitivity());
        auto* lf = dynamic_cast<FeatureDescItem*>(l);
        auto* rf = dynamic_cast<FeatureDescItem*>(r);
        if (lf && rf) return nameLess(lf->feature->getName(), rf->feature->getName(), sortCaseSensitivity());
        return false;
    }
    auto* lo = dynamic_cast<FeatureOwnerItem*>(l);
    auto* ro = dynamic_cast<FeatureOwnerItem*>(r);
    if (!lo || !ro || !lo->owner || !ro->owner) return false;
    return sortCaseSensitivity() == Qt::CaseSensitive ? OwnerLessThanCaseSensitive(*lo->owner, *ro->owner)
                                                      : OwnerLessThanCaseInsensitive(*lo->owner, *ro->owner);
}

bool FeatureSelectionCustomSortProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    auto* model = dynamic_cast<FeatureSelectionModel*>(sourceModel());
    // With another kind of source model the usual Qt comparison is used.
    if (!model) return QSortFilterProxyModel::lessThan(left, right);
    auto key = [&](const QModelIndex& index) {
        const auto features = model->getFeatures();
        // A row outside the list gets an empty key and sorts to the front.
        if (!features || index.row() < 0 || index.row() >= int(features->size())) return std::string();
        const FeatureDesc& f = *(*features)[size_t(index.row())];
        const FeatureClassDesc* cls = model->fdm() ? model->fdm()->FeatureClassById(f.getFeatureClassId()) : nullptr;
        // The class name comes first, so the features of one class stand together and are ordered
        // by name among themselves. Feature R1 of a class with the full name Roads has the key
        // "Roads.R1"; if the class is unknown, it is ".R1".
        std::string text = (cls ? cls->getFullName() : std::string()) + "." + f.getName();
        if (sortCaseSensitivity() == Qt::CaseInsensitive)
            for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return key(left) < key(right);
}

}  // namespace KYR::ClientGUI
