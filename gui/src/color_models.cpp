/*
 * Two Qt item models, one for colour maps and one for themes, show server listings as rows and
 * load the full record behind a row only when it is needed. Loaded and locally made records sit in
 * m_entries, keyed by name, with a state that drives the row's look and the lists of work still to
 * be stored. Row text, entry key and the record's own name must agree, because lookups between
 * them go by name. A refresh supplies connection and listing; edits then collect locally until
 * markStored or markDropped settles them, or discardChanges throws them away.
 */
#include "kyr_gui/color_models.h"

#include "kyr_gui/display.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QBrush>
#include <QFont>

#include <stdexcept>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

// Being noreturn lets value-returning functions such as getMapById end in a call to this without a
// return statement.
[[noreturn]] void fail(const std::string& message) { throw ex::KYRRuntimeException(message, 1); }

// Gives null for an invalid index and for one that belongs to another model, such as a proxy, so
// callers need a single null test. The root index that views pass is invalid too and ends up here.
QStandardItem* itemOf(const QStandardItemModel& model, const QModelIndex& index) {
    return index.isValid() && index.model() == &model ? model.itemFromIndex(index) : nullptr;
}

Id idOf(const QStandardItem& item) { return Id(item.data(kRecordIdRole).toInt()); }

// The caller must hand the item to appendRow, which takes ownership. Editing in place is off
// because a changed text would no longer match the key in m_entries; renameMap moves both
// together.
QStandardItem* newRow(const std::string& name, Id id) {
    auto* item = new QStandardItem(ToQString(name));
    item->setData(int(id), kRecordIdRole);
    item->setEditable(false);
    return item;
}

// Changed entries in italics, deleted ones in faded italics.
template <typename Entries>
QVariant markedData(const Entries& entries, const QStandardItem* item, int role) {
    // An invalid QVariant means "no mark", and the data() methods then fall back to the stored
    // item data. Rows not yet fetched have no entry and so look normal.
    if (!item || (role != Qt::FontRole && role != Qt::ForegroundRole)) return {};
    const auto it = entries.find(ToStdString(item->text()));
    if (it == entries.end()) return {};
    const int state = it->second.state;
    if (role == Qt::FontRole && (state == RecordChanged || state == RecordDeleted)) {
        QFont font;
        font.setItalic(true);
        return font;
    }
    // Alpha 50 out of 255 leaves the black text at about 20 percent opacity.
    if (role == Qt::ForegroundRole && state == RecordDeleted) return QBrush(QColor(0, 0, 0, 50));
    return {};
}

// Record has to be named by the caller, as it can't be deduced from the arguments. The list is new
// but shares its records with m_entries, so editing one through the list edits the model's record.
// With no match the list is empty, not null.
template <typename Record, typename Entries>
boost::shared_ptr<std::vector<boost::shared_ptr<Record>>> recordsInState(const Entries& entries, int state) {
    auto list = boost::make_shared<std::vector<boost::shared_ptr<Record>>>();
    for (const auto& [name, entry] : entries)
        if (entry.state == state) list->push_back(entry.map);
    return list;
}

// Deleted entries count as changes too, since their removal is still to be carried out.
template <typename Entries>
bool anyChanged(const Entries& entries) {
    for (const auto& [name, entry] : entries)
        if (entry.state != RecordUnchanged) return true;
    return false;
}

// A local name collides with an entry of another record: one made or renamed locally, or a
// fetched one under a different id.
template <typename Entries>
bool entryHasName(const Entries& entries, const std::string& name, Id id) {
    // With id -2 or kInvalidId there is no record to exempt, so an entry with that name is enough.
    // With id 7, an entry of that name whose map has id 7 is the record itself and gives false;
    // another id gives true.
    const auto it = entries.find(name);
    if (it == entries.end() || !it->second.map) return false;
    return id == -2 || id == kInvalidId || it->second.map->id != id;
}

}  // namespace

// ---- colour maps ------------------------------------------------------------------------------

ColorMapModel::ColorMapModel(QObject* parent) : QStandardItemModel(parent) {}

// A null connection reuses the one from an earlier call. The listing is requested before
// setColorMapList touches anything, so a failed request leaves rows and local edits as they were,
// while a successful one drops unsaved edits.
void ColorMapModel::refreshFromNetwork(NetworkPtr connection) {
    if (connection) m_connection = connection;
    if (!m_connection) fail("Bad connection pointer.");
    if (!m_connection->isConnected()) fail("Not connected.");
    try {
        setColorMapList(m_connection->ListColorMaps());
    } catch (const std::exception& e) {
        fail(std::string("ListColorMaps failed. Message: ") + e.what());
    }
}

// Clears the entries along with the rows, so fetched records and local edits go as well. A null
// list leaves the model empty, and mapExists then throws until a listing is set.
void ColorMapModel::setColorMapList(ColorMapDescListPtr list) {
    m_list = list;
    m_entries.clear();
    removeRows(0, rowCount());
    if (!m_list) return;
    for (const auto& desc : *m_list)
        if (desc) appendRow(newRow(desc->GetName(), desc->GetId()));
}

// Here "more" means the full record behind a row, not child rows. Once an entry exists the answer
// is false, which keeps a fetch from overwriting local edits. Rows with kInvalidId exist only
// locally and have nothing to fetch.
bool ColorMapModel::canFetchMore(const QModelIndex& index) const {
    const auto* item = itemOf(*this, index);
    return item && idOf(*item) != kInvalidId && !m_entries.count(ToStdString(item->text()));
}

// Test canFetchMore first: this method does not look for an existing entry and would replace it.
// Failures go to the console instead of being thrown, and getMap notices them by the absent entry.
void ColorMapModel::fetchMore(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item || idOf(*item) == kInvalidId) return;
    if (!m_connection || !m_connection->isConnected()) {
        Utils::Console::SendError("ColorMapModel::fetchMore(): Can not fetch. Invalid network access.");
        return;
    }
    try {
        const Id id = idOf(*item);
        auto map = m_connection->GetColorMap(id);
        if (!map) throw std::runtime_error("invalid pointer");
        // The key comes from the fetched record, while getMap searches by row text, so the two
        // names must match for the record to be found.
        m_entries[map->name] = ColorMapItem{map, RecordUnchanged};
    } catch (const std::exception& e) {
        Utils::Console::SendError(std::string("ColorMapModel::fetchMore(): Fetching color maps failed. Message: ") + e.what());
    }
}

QVariant ColorMapModel::data(const QModelIndex& index, int role) const {
    const QVariant marked = markedData(m_entries, itemOf(*this, index), role);
    return marked.isValid() ? marked : QStandardItemModel::data(index, role);
}

// May block on a network request the first time a row is used. Locally made rows already have an
// entry and skip the fetch.
ColorMapPtr ColorMapModel::getMap(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item) fail("Invalid index.");
    if (canFetchMore(index)) fetchMore(index);
    const auto it = m_entries.find(ToStdString(item->text()));
    // fetchMore reports no result, so a failed fetch first shows up here.
    if (it == m_entries.end()) fail("Getting map failed. Map wasn't fetched or fetching failed.");
    return it->second.map;
}

// The first matching row wins. Rows not yet stored share kInvalidId, so that value can't pick out
// a particular one.
ColorMapPtr ColorMapModel::getMapById(const Id& id) {
    for (int row = 0; row < rowCount(); ++row)
        if (getMapId(row) == id) return getMap(index(row, 0));
    fail("Invalid map id");
}

Id ColorMapModel::getMapId(const int& row) {
    const auto* it = item(row, 0);
    if (!it) fail("Invalid row.");
    return idOf(*it);
}

// Compares names, not pointers, so an edited copy of a map still finds its row.
QModelIndex ColorMapModel::getIndex(ColorMapPtr map) const {
    if (!map) return {};
    for (int row = 0; row < rowCount(); ++row)
        if (ToStdString(item(row, 0)->text()) == map->name) return index(row, 0);
    return {};
}

// Indexes the server listing, not the rows: maps appended by addNewMap are not in it.
ColorMapDescPtr ColorMapModel::getListedMap(int row) const {
    if (!m_list || row < 0 || row >= int(m_list->size())) return nullptr;
    return (*m_list)[size_t(row)];
}

// Does not fetch, unlike getMap, so renameMap and setDeleted throw on a row whose record was never
// loaded. The reference dies when its entry is erased.
ColorMapItem& ColorMapModel::ColorMapItemFromIndex(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item) fail("Invalid index.");
    const auto it = m_entries.find(ToStdString(item->text()));
    if (it == m_entries.end()) fail("Invalid index.");
    return it->second;
}

ColorMapPtr ColorMapModel::createNewMap(const QString& name, ColorMapType type) {
    ColorMapPtr map;
    if (type == CONTINUOUS_COLORMAP)
        map.reset(new ContinuousColorMap(ToStdString(name)));
    else
        map.reset(new DiscreteColorMap(ToStdString(name)));
    addNewMap(map);
    return map;
}

// Needs a listing to be set, because nameInUse throws without one. The row gets kInvalidId until
// markStored supplies the real id, and the RecordChanged state puts the map into getChangedMaps.
void ColorMapModel::addNewMap(ColorMapPtr map) {
    if (!map) fail("Map is nullptr");
    if (map->name.empty()) fail("A map name can not be an empty string");
    if (nameInUse(ToQString(map->name), -2)) fail("A map with this name already exists");
    m_entries[map->name] = ColorMapItem{map, RecordChanged};
    appendRow(newRow(map->name, kInvalidId));
}

// Check the new name with nameInUse beforehand, since an entry already under that key would be
// replaced.
void ColorMapModel::renameMap(const QModelIndex& index, const QString& name) {
    if (!index.isValid()) return;
    ColorMapItem& entry = ColorMapItemFromIndex(index);
    auto* item = itemOf(*this, index);
    if (!entry.map || !item) return;
    // Keeps the map alive and reachable: entry refers into m_entries and is gone after the erase
    // below.
    ColorMapPtr map = entry.map;
    const std::string oldName = map->name;
    map->name = ToStdString(name);
    m_entries.erase(oldName);
    m_entries[map->name] = ColorMapItem{map, RecordChanged};
    // Set last, because the change signal makes views call data(), which looks up the new text.
    // Renaming "a" to "b" thus moves the key to "b" before the row says "b".
    item->setText(name);
}

// Accepts a different object under the same name and puts it in place of the old one. Unknown
// names are ignored, and a deleted entry stays deleted.
void ColorMapModel::setChanged(ColorMapPtr map) {
    if (!map) return;
    const auto it = m_entries.find(map->name);
    if (it == m_entries.end() || it->second.state == RecordDeleted) return;
    it->second.map = map;
    it->second.state = RecordChanged;
}

// Only marks the entry; the row stays visible, faded, until markDropped removes it.
void ColorMapModel::setDeleted(const QModelIndex& index) {
    if (!index.isValid()) return;
    ColorMapItemFromIndex(index).state = RecordDeleted;
}

// Rebuilds from the last listing without a network call. Locally added rows vanish, and fetched
// records are forgotten so that the next use loads them again.
void ColorMapModel::discardChanges() {
    if (m_list) setColorMapList(m_list);
    else {
        m_entries.clear();
        removeRows(0, rowCount());
    }
}

bool ColorMapModel::hasChanges() const { return anyChanged(m_entries); }
ColorMapListPtr ColorMapModel::getChangedMaps() const { return recordsInState<ColorMap>(m_entries, RecordChanged); }
ColorMapListPtr ColorMapModel::getDeletedMaps() const { return recordsInState<ColorMap>(m_entries, RecordDeleted); }

// Looks at the server listing only. If it holds "Heat" under id 7, asking with id 7 gives false,
// as a record may keep its own name, while id 9 or -2 gives true.
bool ColorMapModel::mapExists(const QString& name, const Id& id) const {
    if (!m_list) fail("invalid pointer");
    const std::string bytes = ToStdString(name);
    for (const auto& desc : *m_list)
        if (desc && desc->GetName() == bytes && (id == -2 || desc->GetId() != id)) return true;
    return false;
}

// The listing covers rows not yet fetched, the entries cover local additions and renames. After a
// listed map is renamed locally from "a" to "b", "a" still counts as taken for a new map, because
// the listing keeps it.
bool ColorMapModel::nameInUse(const QString& name, const Id& id) const {
    return mapExists(name, id) || entryHasName(m_entries, ToStdString(name), id);
}

void ColorMapModel::markStored(const std::string& name, Id newId) {
    const auto it = m_entries.find(name);
    if (it == m_entries.end()) return;
    // Only a map without an id takes newId; for one already stored the argument is ignored and
    // just the state is reset.
    if (it->second.map->id == kInvalidId) {
        it->second.map->id = newId;
        const QModelIndex row = getIndex(it->second.map);
        if (row.isValid()) itemFromIndex(row)->setData(int(newId), kRecordIdRole);
    }
    it->second.state = RecordUnchanged;
}

void ColorMapModel::markDropped(const std::string& name) {
    const auto it = m_entries.find(name);
    if (it == m_entries.end()) return;
    // The row must be found before the erase, which destroys the entry holding the map.
    const QModelIndex row = getIndex(it->second.map);
    m_entries.erase(it);
    if (row.isValid()) removeRow(row.row());
}

// ---- themes -----------------------------------------------------------------------------------

ThemesModel::ThemesModel(QObject* parent) : QStandardItemModel(parent) {}

void ThemesModel::refreshFromNetwork(NetworkPtr connection) {
    if (connection) m_connection = connection;
    if (!m_connection) fail("Bad connection pointer.");
    if (!m_connection->isConnected()) fail("Not connected.");
    try {
        setColorMapList(m_connection->ListDynamicColorScales());
    } catch (const std::exception& e) {
        fail(std::string("ListDynamicColorScales failed. Message: ") + e.what());
    }
}

// Ensures that a "[Native]" theme is present, even for a null list. A listing of A and B becomes
// "[Native]", A, B, which shifts their positions by one. The insertion goes into the passed vector
// itself, so the caller's list grows too.
void ThemesModel::setColorMapList(DynamicColorScaleListPtr list) {
    if (!list) list = boost::make_shared<std::vector<DynamicColorScalePtr>>();
    bool hasNative = false;
    for (const auto& scale : *list)
        if (scale && scale->getLabel() == "[Native]") hasNative = true;
    if (!hasNative) {
        DynamicColorScalePtr native(new DynamicContinousScale());
        native->setLabel("[Native]");
        native->id = DefaultThemeId;
        list->insert(list->begin(), native);
    }
    m_list = list;
    m_entries.clear();
    removeRows(0, rowCount());
    for (const auto& scale : *m_list)
        if (scale) appendRow(newRow(scale->getLabel(), scale->id));
}

// The built-in theme is excluded because its record is created locally and has nothing to load
// from the server.
bool ThemesModel::canFetchMore(const QModelIndex& index) const {
    const auto* item = itemOf(*this, index);
    if (!item) return false;
    const Id id = idOf(*item);
    return id != kInvalidId && id != DefaultThemeId && !m_entries.count(ToStdString(item->text()));
}

void ThemesModel::fetchMore(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item || idOf(*item) == kInvalidId || idOf(*item) == DefaultThemeId) return;
    if (!m_connection || !m_connection->isConnected()) {
        Utils::Console::SendError("ThemesModel::fetchMore(): Can not fetch. Invalid network access.");
        return;
    }
    try {
        auto scale = m_connection->GetDynamicColorScale(idOf(*item));
        if (!scale) throw std::runtime_error("invalid pointer");
        m_entries[scale->getLabel()] = ColorScaleItem{scale, RecordUnchanged};
    } catch (const std::exception& e) {
        Utils::Console::SendError(std::string("ThemesModel::fetchMore(): Fetching color maps failed. Message: ") + e.what());
    }
}

QVariant ThemesModel::data(const QModelIndex& index, int role) const {
    const QVariant marked = markedData(m_entries, itemOf(*this, index), role);
    return marked.isValid() ? marked : QStandardItemModel::data(index, role);
}

DynamicColorScalePtr ThemesModel::getMap(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item) fail("Invalid index.");
    // The built-in theme never gets fetched into m_entries, so it is taken straight from the
    // listing.
    if (idOf(*item) == DefaultThemeId) return getThemeByPosition(DefaultThemePosition);
    if (canFetchMore(index)) fetchMore(index);
    const auto it = m_entries.find(ToStdString(item->text()));
    if (it == m_entries.end()) fail("Getting map failed. Map wasn't fetched or fetching failed.");
    return it->second.map;
}

DynamicColorScalePtr ThemesModel::getMapById(const Id& id) {
    for (int row = 0; row < rowCount(); ++row)
        if (getMapId(row) == id) return getMap(index(row, 0));
    fail("Invalid map id");
}

Id ThemesModel::getMapId(const int& row) {
    const auto* it = item(row, 0);
    if (!it) fail("Invalid row.");
    return idOf(*it);
}

QModelIndex ThemesModel::getIndex(DynamicColorScalePtr scale) const {
    if (!scale) return {};
    for (int row = 0; row < rowCount(); ++row)
        if (ToStdString(item(row, 0)->text()) == scale->getLabel()) return index(row, 0);
    return {};
}

// Throws for the built-in theme as well while it has no entry, so renameMap and setDeleted do not
// apply to it.
ColorScaleItem& ThemesModel::ColorScaleItemFromIndex(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item) fail("Invalid index.");
    const auto it = m_entries.find(ToStdString(item->text()));
    if (it == m_entries.end()) fail("Invalid index.");
    return it->second;
}

// The name is checked before a scale is built; addNewMap checks again because it can also be
// called directly.
DynamicColorScalePtr ThemesModel::createNewMap(const QString& name, DynamicCSType type) {
    if (name.isEmpty()) fail("A map name can not be an empty string.");
    if (nameInUse(name, -2)) fail("A map with this name already exists.");
    DynamicColorScalePtr scale;
    if (type == DYNAMIC_CONTINUOUS)
        scale.reset(new DynamicContinousScale());
    else
        scale.reset(new DynamicDiscreteScale());
    scale->setLabel(ToStdString(name));
    addNewMap(scale);
    return scale;
}

void ThemesModel::addNewMap(DynamicColorScalePtr scale) {
    if (!scale) fail("Map is nullptr");
    if (scale->getLabel().empty()) fail("A map name can not be an empty string");
    if (nameInUse(ToQString(scale->getLabel()), -2)) fail("A map with this name already exists");
    m_entries[scale->getLabel()] = ColorScaleItem{scale, RecordChanged};
    appendRow(newRow(scale->getLabel(), kInvalidId));
}

void ThemesModel::renameMap(const QModelIndex& index, const QString& name) {
    if (!index.isValid()) return;
    ColorScaleItem& entry = ColorScaleItemFromIndex(index);
    auto* item = itemOf(*this, index);
    if (!entry.map || !item) return;
    DynamicColorScalePtr scale = entry.map;
    // Copied before setLabel changes it, as the old label is the key to erase.
    const std::string oldLabel = scale->getLabel();
    scale->setLabel(ToStdString(name));
    m_entries.erase(oldLabel);
    m_entries[scale->getLabel()] = ColorScaleItem{scale, RecordChanged};
    item->setText(name);
}

void ThemesModel::setChanged(DynamicColorScalePtr scale) {
    if (!scale) return;
    const auto it = m_entries.find(scale->getLabel());
    if (it == m_entries.end() || it->second.state == RecordDeleted) return;
    it->second.map = scale;
    it->second.state = RecordChanged;
}

void ThemesModel::setDeleted(const QModelIndex& index) {
    if (!index.isValid()) return;
    ColorScaleItemFromIndex(index).state = RecordDeleted;
}

void ThemesModel::discardChanges() {
    // The stored list already holds the built-in entry, so no second one is added.
    setColorMapList(m_list);
}

bool ThemesModel::hasChanges() const { return anyChanged(m_entries); }
DynamicColorScaleListPtr ThemesModel::getChangedMaps() const {
    return recordsInState<DynamicColorScale>(m_entries, RecordChanged);
}
DynamicColorScaleListPtr ThemesModel::getDeletedMaps() const {
    return recordsInState<DynamicColorScale>(m_entries, RecordDeleted);
}

bool ThemesModel::mapExists(const QString& name, const Id& id) const {
    if (!m_list) fail("invalid pointer");
    const std::string bytes = ToStdString(name);
    for (const auto& scale : *m_list)
        if (scale && scale->getLabel() == bytes && (id == -2 || scale->id != id)) return true;
    return false;
}

bool ThemesModel::nameInUse(const QString& name, const Id& id) const {
    return mapExists(name, id) || entryHasName(m_entries, ToStdString(name), id);
}

void ThemesModel::markStored(const std::string& label, Id newId) {
    const auto it = m_entries.find(label);
    if (it == m_entries.end()) return;
    // The store may already have given the record its id; the row learns it here.
    if (it->second.map->id == kInvalidId || it->second.map->id == newId) {
        it->second.map->id = newId;
        const QModelIndex row = getIndex(it->second.map);
        if (row.isValid()) itemFromIndex(row)->setData(int(newId), kRecordIdRole);
    }
    it->second.state = RecordUnchanged;
}

void ThemesModel::markDropped(const std::string& label) {
    const auto it = m_entries.find(label);
    if (it == m_entries.end()) return;
    const QModelIndex row = getIndex(it->second.map);
    m_entries.erase(it);
    if (row.isValid()) removeRow(row.row());
}

// Counts the listing, built-in theme included, so themes added by addNewMap don't show up in it or
// in the positions.
int ThemesModel::themeCount() const { return m_list ? int(m_list->size()) : 0; }

DynamicColorScalePtr ThemesModel::getThemeByPosition(int position) const {
    if (!m_list || position < 0 || position >= int(m_list->size())) throw std::out_of_range("theme position");
    return (*m_list)[size_t(position)];
}

// Goes from position to listed scale, then by label to the row, and returns the full record where
// getThemeByPosition gives the listed one.
DynamicColorScalePtr ThemesModel::getThemeFetchedByPosition(int position) {
    const auto listed = getThemeByPosition(position);
    return getMap(getIndex(listed));
}

// Searches the listing, whereas getMapById searches the rows and so also finds a theme stored
// after the listing was read. A match may trigger a fetch, whose failure makes getMap throw.
DynamicColorScalePtr ThemesModel::getThemeById(Id id) {
    DynamicColorScalePtr found;
    if (m_list)
        for (const auto& scale : *m_list)
            if (scale && scale->id == id) found = getMap(getIndex(scale));
    if (!found) fail("Could not find theme with id: " + std::to_string(id));
    return found;
}

// Choosing the current position again does nothing and emits no signal. A position out of range
// throws before m_current changes.
void ThemesModel::setCurrentThemePosition(int position) {
    if (position == m_current) return;
    const auto listed = getThemeByPosition(position);
    const QModelIndex row = getIndex(listed);
    // Fetching comes before the signal so that listeners can find the full record. A failed fetch
    // is only logged, and the switch still happens.
    if (position != DefaultThemePosition && canFetchMore(row)) fetchMore(row);
    m_current = position;
    emit CurrentThemeChanged(position);
}

}  // namespace KYR::ClientGUI
