/*
 * Keeps the colour maps and themes shown by the GUI as rows, together with the full records read
 * from the server and the user's unsaved edits. A listing fills the rows with names and ids only;
 * a record is read when first needed, either blocking through getMap or as a task through
 * readRowThen, and lands in m_entries. That table is keyed by name and a row finds its entry by
 * its text, so row text, key and record name have to change together. Edits mark entries changed
 * or deleted, and markStored or markDropped settles them after a store. Showing a listing drops
 * every entry, unsaved work included.
 */
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/gui_thread.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QBrush>
#include <QFont>
#include <QPointer>

#include <stdexcept>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

// Being noreturn, it can end a function that has to return a value, as in getMapById or the catch
// blocks of readList.
[[noreturn]] void fail(const std::string& message) { throw ex::KYRRuntimeException(message, 1); }

// An index of another model, such as a proxy's, gives null just like an invalid one, so callers
// need only one check.
QStandardItem* itemOf(const QStandardItemModel& model, const QModelIndex& index) {
    return index.isValid() && index.model() == &model ? model.itemFromIndex(index) : nullptr;
}

Id idOf(const QStandardItem& item) { return Id(item.data(kRecordIdRole).toInt()); }

// The row is not editable in place because its text is the key into m_entries: typing over it
// would cut the row off from its record. Names change through renameMap, which moves the entry
// too. The model owns the item once it is appended.
QStandardItem* newRow(const std::string& name, Id id) {
    auto* item = new QStandardItem(ToQString(name));
    item->setData(int(id), kRecordIdRole);
    item->setEditable(false);
    return item;
}

// The list holds the records themselves, not copies, so a change made through it shows in the
// model as well. With no match it is empty, never null.
template <typename Record, typename Entries>
boost::shared_ptr<std::vector<boost::shared_ptr<Record>>> recordsInState(const Entries& entries, int state) {
    auto list = boost::make_shared<std::vector<boost::shared_ptr<Record>>>();
    for (const auto& [name, entry] : entries)
        if (entry.state == state) list->push_back(entry.map);
    return list;
}

// The name and id of a record and of a listing entry, for either kind.
const std::string& nameOf(const ColorMap& map) { return map.name; }
const std::string& nameOf(const DynamicColorScale& scale) { return scale.getLabel(); }
void rename(ColorMap& map, const std::string& name) { map.name = name; }
void rename(DynamicColorScale& scale, const std::string& name) { scale.setLabel(name); }
const std::string& nameOf(const ColorMapDesc& desc) { return desc.GetName(); }
Id idOf(const ColorMapDesc& desc) { return desc.GetId(); }
Id idOf(const DynamicColorScale& scale) { return scale.id; }

void setMatchOf(ColorMap& map, const std::string& match) { map.matchString = match; }
void setMatchOf(DynamicColorScale& scale, const std::string& match) { scale.setRegEx(match); }

// Gives nullopt for a null record and for one that is neither discrete nor continuous, since both
// casts then yield null.
std::optional<ColorRecordList::SchemeValues> schemeValuesOf(const ColorMapPtr& map) {
    if (auto discrete = boost::dynamic_pointer_cast<DiscreteColorMap>(map)) return ColorSchemeValuesFromColorMap(*discrete);
    if (auto continuous = boost::dynamic_pointer_cast<ContinuousColorMap>(map))
        return ColorSchemeValuesFromColorMap(*continuous);
    return std::nullopt;
}
std::optional<ColorRecordList::SchemeValues> schemeValuesOf(const DynamicColorScalePtr& scale) {
    if (auto discrete = boost::dynamic_pointer_cast<DynamicDiscreteScale>(scale))
        return ColorSchemeValuesFromDynamicColorScale(*discrete);
    if (auto continuous = boost::dynamic_pointer_cast<DynamicContinousScale>(scale))
        return ColorSchemeValuesFromDynamicColorScale(*continuous);
    return std::nullopt;
}

// The unnamed pointer only picks the overload: C++ can't choose by return type, so the template
// passes a null pointer of its record type.
boost::shared_ptr<ColorMap> fetchRecord(NetworkInterface& connection, Id id, const ColorMap*) {
    return connection.GetColorMap(id);
}
boost::shared_ptr<DynamicColorScale> fetchRecord(NetworkInterface& connection, Id id, const DynamicColorScale*) {
    return connection.GetDynamicColorScale(id);
}

}  // namespace

// ---- what both models share -------------------------------------------------------------------

ColorRecordList::~ColorRecordList() { KYR_ASSERT_GUI_THREAD("~ColorRecordList"); }

// Takes the id from the row alone and so never causes a read, unlike recordId, which goes through
// getMap.
Id ColorRecordList::rowId(const QModelIndex& index) const {
    const auto* item = itemOf(*this, index);
    return item ? idOf(*item) : kInvalidId;
}

// Records made locally share kInvalidId until they are stored, so asking for that id finds just
// the first of them.
QModelIndex ColorRecordList::rowOfId(Id id) const {
    for (int row = 0; row < rowCount(); ++row)
        if (const auto* it = item(row, 0); it && idOf(*it) == id) return index(row, 0);
    return {};
}

QModelIndex ColorRecordList::rowNamed(const QString& name) const {
    for (int row = 0; row < rowCount(); ++row)
        if (const auto* it = item(row, 0); it && it->text() == name) return index(row, 0);
    return {};
}

// The state is looked up at each call rather than kept in the item, so a state change needs no
// update of the row's own data. Rows not read yet have no entry and look plain.
template <typename Record, typename Listed, typename Entry>
QVariant ColorRecordModel<Record, Listed, Entry>::data(const QModelIndex& index, int role) const {
    // Changed entries in italics, deleted ones in faded italics.
    const auto* item = itemOf(*this, index);
    if (!item || (role != Qt::FontRole && role != Qt::ForegroundRole)) return QStandardItemModel::data(index, role);
    const auto it = m_entries.find(ToStdString(item->text()));
    if (it == m_entries.end()) return QStandardItemModel::data(index, role);
    const int state = it->second.state;
    if (role == Qt::FontRole && (state == RecordChanged || state == RecordDeleted)) {
        QFont font;
        font.setItalic(true);
        return font;
    }
    // Black at an alpha of 50 out of 255, so the text stays readable but faded.
    if (role == Qt::ForegroundRole && state == RecordDeleted) return QBrush(QColor(0, 0, 0, 50));
    return QStandardItemModel::data(index, role);
}

// Works on the full record, so a row not read yet is read from the server first, blocking the
// caller; getMap throws if that fails.
template <typename Record, typename Listed, typename Entry>
Id ColorRecordModel<Record, Listed, Entry>::recordId(const QModelIndex& index) {
    const auto record = getMap(index);
    Utils::checkPointer(record, "invalid pointer");
    return record->id;
}

template <typename Record, typename Listed, typename Entry>
std::string ColorRecordModel<Record, Listed, Entry>::recordName(const QModelIndex& index) {
    const auto record = getMap(index);
    Utils::checkPointer(record, "invalid pointer");
    return nameOf(*record);
}

// Changes the record in place but leaves its state alone; setChanged is what marks it for storing.
template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::setMatch(const QModelIndex& index, const QString& match) {
    const auto record = getMap(index);
    Utils::checkPointer(record, "invalid pointer");
    setMatchOf(*record, ToStdString(match));
}

// An empty result means that the record has no scheme values to offer, not that reading it failed;
// a failed read throws from getMap.
template <typename Record, typename Listed, typename Entry>
auto ColorRecordModel<Record, Listed, Entry>::schemeOf(const QModelIndex& index) -> std::optional<RecordScheme> {
    const auto record = getMap(index);
    auto values = schemeValuesOf(record);
    if (!values) return std::nullopt;
    return RecordScheme{nameOf(*record), std::move(*values)};
}

template <typename Record, typename Listed, typename Entry>
std::vector<QModelIndex> ColorRecordModel<Record, Listed, Entry>::changedRows() const {
    std::vector<QModelIndex> rows;
    const auto changed = getChangedMaps();
    for (const auto& record : *changed) rows.push_back(getIndex(record));
    return rows;
}

template <typename Record, typename Listed, typename Entry>
Id ColorRecordModel<Record, Listed, Entry>::getMapId(const int& row) {
    const auto* it = item(row, 0);
    if (!it) fail("Invalid row.");
    return idOf(*it);
}

// Compares names, not pointers, so a listing entry finds the row of its full record and the other
// way round. If two rows bore the same text, the first would be returned.
template <typename Record, typename Listed, typename Entry>
QModelIndex ColorRecordModel<Record, Listed, Entry>::getIndex(RecordPtr record) const {
    if (!record) return {};
    for (int row = 0; row < rowCount(); ++row)
        if (ToStdString(item(row, 0)->text()) == nameOf(*record)) return index(row, 0);
    return {};
}

// Throws for a row that was never read, because only read or locally made records have an entry.
// The reference is good until the entry is erased, which renameMap, markDropped and showList do.
template <typename Record, typename Listed, typename Entry>
Entry& ColorRecordModel<Record, Listed, Entry>::entryFromIndex(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item) fail("Invalid index.");
    const auto it = m_entries.find(ToStdString(item->text()));
    if (it == m_entries.end()) fail("Invalid index.");
    return it->second;
}

// Fetched records and unsaved edits are dropped with the old rows, so each row starts unread. A
// null list leaves the model empty. Null entries in the listing get no row.
template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::showList(ListedListPtr list) {
    m_list = list;
    m_entries.clear();
    removeRows(0, rowCount());
    if (!m_list) return;
    for (const auto& listed : *m_list)
        if (listed) appendRow(newRow(nameOf(*listed), idOf(*listed)));
}

// Reads on the calling thread and reports a failure to the console instead of throwing. A caller
// learns of it by finding no entry afterwards, as entryOfRow does.
template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::fetchEntry(Id id, const char* owner) {
    if (!m_connection || !m_connection->isConnected()) {
        Utils::Console::SendError(std::string(owner) + "::fetchMore(): Can not fetch. Invalid network access.");
        return;
    }
    try {
        auto record = fetchRecord(*m_connection, id, static_cast<const Record*>(nullptr));
        if (!record) throw std::runtime_error("invalid pointer");
        // keepRead says false here only when no row bears the id any more; the record is then kept
        // under its own name without a row.
        if (!keepRead(id, record)) m_entries[nameOf(*record)] = Entry{record, RecordUnchanged};
    } catch (const std::exception& e) {
        Utils::Console::SendError(std::string(owner) + "::fetchMore(): Fetching color maps failed. Message: " + e.what());
    }
}

// Tells whether a row for the id was found, not whether this record was taken: it is also true
// when an earlier read won and the new record is ignored.
template <typename Record, typename Listed, typename Entry>
bool ColorRecordModel<Record, Listed, Entry>::keepRead(Id id, const RecordPtr& record) {
    const QModelIndex row = rowOfId(id);
    if (!row.isValid() || !record) return false;
    // A row read by two clicks keeps the first record, and the user's work on it.
    if (!canFetchMore(row)) return true;
    // A record renamed on the server since the listing: its row takes the stored name, so that
    // the row finds its record (and is not read again by every choice of it).
    auto* item = itemOf(*this, row);
    const QString stored = ToQString(nameOf(*record));
    // The id is passed so that the record's own listing entry does not count as a collision. For
    // example, a row "A" with id 7 whose record is now called "B" becomes "B", unless another
    // record already uses that name.
    if (item && item->text() != stored && !nameInUse(stored, id)) item->setText(stored);
    m_entries[nameOf(*record)] = Entry{record, RecordUnchanged};
    return true;
}

// The continuation may run before this returns: at once with a blank answer if there is nothing to
// read, at once with an error if there is no connection, and otherwise when the task ends. Callers
// must have their own state ready before the call.
template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::readRowThen(const QModelIndex& index, QObject* context, const QString& label,
                                                          std::function<void(const ServerAnswer&)> then) {
    KYR_ASSERT_GUI_THREAD("ColorRecordModel::readRowThen");
    if (!canFetchMore(index)) return then(ServerAnswer{});
    if (!m_connection || !m_connection->isConnected()) {
        ServerAnswer answer;
        answer.error = std::make_exception_ptr(ex::KYRRuntimeException("Not connected.", 1));
        return then(answer);
    }
    // The task works on the id and its own copy of the record; the row is found again by the id
    // once the answer is back, whatever became of the rows meanwhile.
    const Id id = rowId(index);
    // The shared holder carries the record from the task to the continuation. Neither the model
    // nor its entries are touched inside the task.
    auto record = std::make_shared<RecordPtr>();
    QPointer<QObject> self(this);
    callServerThen(
        context, label,
        [connection = m_connection, id, record] {
            *record = fetchRecord(*connection, id, static_cast<const Record*>(nullptr));
            if (!*record) throw std::runtime_error("invalid pointer");
        },
        [this, self, id, record, then = std::move(then)](const ServerAnswer& answer) {
            // The model may be gone by the time the answer comes. The continuation is then
            // dropped, since it may use the model too.
            if (!self) return;
            // The record is stored before the continuation runs, so that the continuation finds
            // the row already read.
            if (answer.ok()) keepRead(id, *record);
            then(answer);
        });
}

// Returns the record of a row, reading it first if needed. It throws if the row is invalid or no
// entry exists under its name after the read.
template <typename Record, typename Listed, typename Entry>
auto ColorRecordModel<Record, Listed, Entry>::entryOfRow(const QModelIndex& index) -> RecordPtr {
    const auto* item = itemOf(*this, index);
    if (!item) fail("Invalid index.");
    // The row's name, not its item, is kept across the read.
    const std::string name = ToStdString(item->text());
    if (canFetchMore(index)) fetchMore(index);
    const auto it = m_entries.find(name);
    if (it == m_entries.end()) fail("Getting map failed. Map wasn't fetched or fetching failed.");
    return it->second.map;
}

// Adds a record that exists only locally: it starts as changed, so it is among those to store, and
// its row has kInvalidId, so it is never fetched. The name check needs a listing and throws if
// none was ever shown.
template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::addNewMap(RecordPtr record) {
    if (!record) fail("Map is nullptr");
    if (nameOf(*record).empty()) fail("A map name can not be an empty string");
    if (nameInUse(ToQString(nameOf(*record)), -2)) fail("A map with this name already exists");
    m_entries[nameOf(*record)] = Entry{record, RecordChanged};
    appendRow(newRow(nameOf(*record), kInvalidId));
}

// Moves the entry to the new name and marks it changed, even if it was marked deleted before. The
// name is not checked here: it must be free, as nameInUse tells, or the entry already under it is
// overwritten.
template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::renameMap(const QModelIndex& index, const QString& name) {
    if (!index.isValid()) return;
    Entry& entry = entryFromIndex(index);
    auto* item = itemOf(*this, index);
    if (!entry.map || !item) return;
    // This copy keeps the record alive across the erase below, which destroys the entry that the
    // reference points to.
    RecordPtr record = entry.map;
    const std::string oldName = nameOf(*record);
    rename(*record, ToStdString(name));
    // Erasing comes before inserting so that a rename to the same name keeps its entry; the other
    // way round the new entry would be erased.
    m_entries.erase(oldName);
    m_entries[nameOf(*record)] = Entry{record, RecordChanged};
    // The text is set last: it makes the views ask data() again, which then finds the entry under
    // the new name and shows it in italics.
    item->setText(name);
}

// The record given replaces the stored one of the same name, so an edited copy can be handed in. A
// deletion is not undone by it, and a record without an entry is ignored.
template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::setChanged(RecordPtr record) {
    if (!record) return;
    const auto it = m_entries.find(nameOf(*record));
    if (it == m_entries.end() || it->second.state == RecordDeleted) return;
    it->second.map = record;
    it->second.state = RecordChanged;
}

// Only marks the entry; row and record stay until markDropped, so that the deletion can still be
// discarded. The row must have been read, or entryFromIndex throws.
template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::setDeleted(const QModelIndex& index) {
    if (!index.isValid()) return;
    entryFromIndex(index).state = RecordDeleted;
}

template <typename Record, typename Listed, typename Entry>
bool ColorRecordModel<Record, Listed, Entry>::hasChanges() const {
    for (const auto& [name, entry] : m_entries)
        if (entry.state != RecordUnchanged) return true;
    return false;
}

template <typename Record, typename Listed, typename Entry>
auto ColorRecordModel<Record, Listed, Entry>::getChangedMaps() const -> RecordListPtr {
    return recordsInState<Record>(m_entries, RecordChanged);
}

template <typename Record, typename Listed, typename Entry>
auto ColorRecordModel<Record, Listed, Entry>::getDeletedMaps() const -> RecordListPtr {
    return recordsInState<Record>(m_entries, RecordDeleted);
}

// Looks only at the listing, not at local records. The id is that of the record to leave out: if
// record 7 is listed as "A", asking for "A" with id 7 gives false and with id 3 true. With -2 no
// record is left out.
template <typename Record, typename Listed, typename Entry>
bool ColorRecordModel<Record, Listed, Entry>::mapExists(const QString& name, const Id& id) const {
    if (!m_list) fail("invalid pointer");
    const std::string bytes = ToStdString(name);
    for (const auto& listed : *m_list)
        if (listed && nameOf(*listed) == bytes && (id == -2 || idOf(*listed) != id)) return true;
    return false;
}

template <typename Record, typename Listed, typename Entry>
bool ColorRecordModel<Record, Listed, Entry>::nameInUse(const QString& name, const Id& id) const {
    if (mapExists(name, id)) return true;
    // A local name collides with an entry of another record: one made or renamed locally, or a
    // fetched one under a different id.
    const auto it = m_entries.find(ToStdString(name));
    if (it == m_entries.end() || !it->second.map) return false;
    // Local records all have kInvalidId, so that id can't tell one from another and any entry of
    // the name counts as a collision. With a real id, only an entry whose record has a different
    // id does.
    return id == -2 || id == kInvalidId || it->second.map->id != id;
}

// Called with the name under which the record was stored. Its row gets the id as well, so that
// rowOfId can find it from then on. An unknown name is ignored.
template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::markStored(const std::string& name, Id newId) {
    const auto it = m_entries.find(name);
    if (it == m_entries.end()) return;
    // The store may already have given the record its id; the row learns it here.
    if (it->second.map->id == kInvalidId || it->second.map->id == newId) {
        it->second.map->id = newId;
        const QModelIndex row = getIndex(it->second.map);
        if (row.isValid()) itemFromIndex(row)->setData(int(newId), kRecordIdRole);
    }
    it->second.state = RecordUnchanged;
}

template <typename Record, typename Listed, typename Entry>
void ColorRecordModel<Record, Listed, Entry>::markDropped(const std::string& name) {
    const auto it = m_entries.find(name);
    if (it == m_entries.end()) return;
    // The row has to be found before the erase, because the record that names it is reached
    // through the entry.
    const QModelIndex row = getIndex(it->second.map);
    m_entries.erase(it);
    if (row.isValid()) removeRow(row.row());
}

// The member templates are defined in this source file, so each record type has to be instantiated
// here; a further one would otherwise fail to link.
template class ColorRecordModel<ColorMap, ColorMapDesc, ColorMapItem>;
template class ColorRecordModel<DynamicColorScale, DynamicColorScale, ColorScaleItem>;

// ---- colour maps ------------------------------------------------------------------------------

ColorMapModel::ColorMapModel(QObject* parent) : ColorRecordModel(parent) { KYR_ASSERT_GUI_THREAD("ColorMapModel"); }

// A null connection means reading again over the one in use. If the read throws, the rows and
// entries stay as they were, because the list is shown only after it arrived.
void ColorMapModel::refreshFromNetwork(NetworkPtr connection) {
    if (connection) m_connection = connection;
    setColorMapList(readList(m_connection));
}

// Uses no member of the model, just the connection passed in, and turns a failure of the listing
// call into the GUI's own exception type.
ColorMapDescListPtr ColorMapModel::readList(const NetworkPtr& connection) {
    if (!connection) fail("Bad connection pointer.");
    if (!connection->isConnected()) fail("Not connected.");
    try {
        return connection->ListColorMaps();
    } catch (const std::exception& e) {
        fail(std::string("ListColorMaps failed. Message: ") + e.what());
    }
}

// Takes over a list that was read elsewhere. A null list means that reading it failed: the rows
// and unsaved edits then stay, though the connection is replaced all the same.
void ColorMapModel::takeList(NetworkPtr connection, ColorMapDescListPtr list) {
    m_connection = std::move(connection);
    if (list) setColorMapList(list);
}

void ColorMapModel::setColorMapList(ColorMapDescListPtr list) {
    KYR_ASSERT_GUI_THREAD("ColorMapModel::setColorMapList");
    showList(list);
}

// True only for a row that has a server id and no entry yet. This is the test for "not read yet"
// used throughout, so it must turn false once a record is stored under the row's text.
bool ColorMapModel::canFetchMore(const QModelIndex& index) const {
    const auto* item = itemOf(*this, index);
    return item && idOf(*item) != kInvalidId && !m_entries.count(ToStdString(item->text()));
}

void ColorMapModel::fetchMore(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item || idOf(*item) == kInvalidId) return;
    fetchEntry(idOf(*item), "ColorMapModel");
}

ColorMapPtr ColorMapModel::getMap(const QModelIndex& index) { return entryOfRow(index); }

QModelIndex ColorMapModel::createRecord(const QString& name, bool continuous) {
    return getIndex(createNewMap(name, continuous ? CONTINUOUS_COLORMAP : DISCRETE_COLORMAP));
}

// The matching row is read if needed, so this may block. It throws if no row has the id.
ColorMapPtr ColorMapModel::getMapById(const Id& id) {
    for (int row = 0; row < rowCount(); ++row)
        if (getMapId(row) == id) return getMap(index(row, 0));
    fail("Invalid map id");
}

// Reads the listing, not the rows. With five listed maps, a local one appended as row 5 gives
// null, because the valid positions are 0 to 4.
ColorMapDescPtr ColorMapModel::getListedMap(int row) const {
    if (!m_list || row < 0 || row >= int(m_list->size())) return nullptr;
    return (*m_list)[size_t(row)];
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

// Shows the last listing again without asking the server. Records that were merely read are
// dropped as well and will be fetched anew when needed.
void ColorMapModel::discardChanges() {
    if (m_list) setColorMapList(m_list);
    else {
        m_entries.clear();
        removeRows(0, rowCount());
    }
}

// ---- themes -----------------------------------------------------------------------------------

ThemesModel::ThemesModel(QObject* parent) : ColorRecordModel(parent) { KYR_ASSERT_GUI_THREAD("ThemesModel"); }

// Throws without touching the rows if the listing can't be read; a null connection keeps the one
// in use.
void ThemesModel::refreshFromNetwork(NetworkPtr connection) {
    if (connection) m_connection = connection;
    setColorMapList(readList(m_connection));
}

DynamicColorScaleListPtr ThemesModel::readList(const NetworkPtr& connection) {
    if (!connection) fail("Bad connection pointer.");
    if (!connection->isConnected()) fail("Not connected.");
    try {
        return connection->ListDynamicColorScales();
    } catch (const std::exception& e) {
        fail(std::string("ListDynamicColorScales failed. Message: ") + e.what());
    }
}

void ThemesModel::takeList(NetworkPtr connection, DynamicColorScaleListPtr list) {
    m_connection = std::move(connection);
    if (list) setColorMapList(list);
}

// Makes sure that the built-in theme is listed, even when the server gave no list at all. It is
// inserted into the list passed in, which the caller shares, and goes to the front, moving the
// stored themes up by one position.
void ThemesModel::setColorMapList(DynamicColorScaleListPtr list) {
    KYR_ASSERT_GUI_THREAD("ThemesModel::setColorMapList");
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
    showList(list);
    // Has to follow showList, which has just removed the entry of the current theme and made the
    // rows this looks up.
    readCurrentThemeAgain();
}

void ThemesModel::readCurrentThemeAgain() {
    // The listing dropped the full record of the current theme. It is read again at once, as a
    // task, so that the views that paint by the theme find it read instead of reading it
    // themselves; they are told to paint again once it came.
    if (!onGuiThread() || isDefaultTheme(m_current) || m_current >= themeCount()) return;
    const auto listed = getThemeByPosition(m_current);
    const QModelIndex row = getIndex(listed);
    if (!row.isValid() || !canFetchMore(row) || !m_connection || !m_connection->isConnected()) return;
    // The choice may change while the task runs, so the position asked for is kept to compare with
    // on return.
    const int position = m_current;
    // m_reads counts the overlapping reads so that the signal marks only the first start and the
    // last end: with two at once it goes 1, 2, 1, 0 and is emitted at the first and the last step.
    if (m_reads++ == 0) emit ThemeReadRunning(true);
    readRowThen(row, this, tr("Loading the theme %1 ...").arg(ToQString(nameOf(*listed))), [this, position](const ServerAnswer& answer) {
        if (--m_reads == 0) emit ThemeReadRunning(false);
        if (answer.ok() && position == m_current) emit CurrentThemeChanged(m_current);
    });
}

// The built-in theme is excluded too: it is complete in the listing and has nothing to be fetched.
bool ThemesModel::canFetchMore(const QModelIndex& index) const {
    const auto* item = itemOf(*this, index);
    if (!item) return false;
    const Id id = idOf(*item);
    return id != kInvalidId && id != DefaultThemeId && !m_entries.count(ToStdString(item->text()));
}

void ThemesModel::fetchMore(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item || idOf(*item) == kInvalidId || idOf(*item) == DefaultThemeId) return;
    fetchEntry(idOf(*item), "ThemesModel");
}

// The built-in theme never gets an entry by fetching, so it is returned straight from the listing;
// entryOfRow would throw for it.
DynamicColorScalePtr ThemesModel::getMap(const QModelIndex& index) {
    const auto* item = itemOf(*this, index);
    if (!item) fail("Invalid index.");
    if (idOf(*item) == DefaultThemeId) return getThemeByPosition(DefaultThemePosition);
    return entryOfRow(index);
}

QModelIndex ThemesModel::createRecord(const QString& name, bool continuous) {
    return getIndex(createNewMap(name, continuous ? DYNAMIC_CONTINUOUS : DYNAMIC_DISCRETE));
}

bool ThemesModel::editable(const QModelIndex& index) { return rowId(index) != DefaultThemeId; }

// May block to read the theme, as getMap does, and throws if no row has the id.
DynamicColorScalePtr ThemesModel::getMapById(const Id& id) {
    for (int row = 0; row < rowCount(); ++row)
        if (getMapId(row) == id) return getMap(index(row, 0));
    fail("Invalid map id");
}

// The name is checked before the scale is made. A listing must have been shown, because nameInUse
// throws without one.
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

void ThemesModel::discardChanges() {
    // The stored list already holds the built-in entry, so no second one is added.
    setColorMapList(m_list);
}

int ThemesModel::themeCount() const { return m_list ? int(m_list->size()) : 0; }

// Positions count through the listing, so local themes not stored yet have none. The result is the
// listed entry, which need not be the full record; getThemeFetchedByPosition and loadedTheme
// return that.
DynamicColorScalePtr ThemesModel::getThemeByPosition(int position) const {
    if (!m_list || position < 0 || position >= int(m_list->size())) throw std::out_of_range("theme position");
    return (*m_list)[size_t(position)];
}

DynamicColorScalePtr ThemesModel::getThemeFetchedByPosition(int position) {
    const auto listed = getThemeByPosition(position);
    return getMap(getIndex(listed));
}

// Never reads: a theme not fetched yet gives null, so this suits code such as painting that must
// not wait for the server. A position out of range still throws.
DynamicColorScalePtr ThemesModel::loadedTheme(int position) const {
    const auto listed = getThemeByPosition(position);
    if (isDefaultTheme(position)) return listed;
    const QModelIndex row = getIndex(listed);
    if (!row.isValid() || canFetchMore(row)) return nullptr;
    const auto it = m_entries.find(nameOf(*listed));
    return it == m_entries.end() ? nullptr : it->second.map;
}

// Failures of the read reach the continuation as an error with a null theme, while a position out
// of range throws at once. As in readRowThen, the continuation may run before this returns.
void ThemesModel::readThemeThen(int position, QObject* context,
                                std::function<void(DynamicColorScalePtr, const ServerAnswer&)> then) {
    const auto listed = getThemeByPosition(position);
    const Id id = listed ? listed->id : kInvalidId;
    readRowThen(getIndex(listed), context, tr("Loading the theme %1 ...").arg(listed ? ToQString(listed->getLabel()) : QString()),
                [this, id, then = std::move(then)](const ServerAnswer& answer) {
                    // The theme is taken from its row again: the list may have changed meanwhile.
                    DynamicColorScalePtr theme;
                    ServerAnswer ended = answer;
                    if (answer.ok()) {
                        const QModelIndex row = id == DefaultThemeId ? getIndex(getThemeByPosition(DefaultThemePosition)) : rowOfId(id);
                        try {
                            // The check for an unread row keeps getMap from starting a blocking
                            // read inside the continuation.
                            if (!row.isValid() || canFetchMore(row)) fail("Could not find theme with id: " + std::to_string(id));
                            theme = getMap(row);
                        } catch (const std::exception&) {
                            ended.error = std::current_exception();
                        }
                    }
                    then(theme, ended);
                });
}

// Searches the listing, so a theme that is only local is not found and this throws. If two entries
// had the same id, the last one would win.
DynamicColorScalePtr ThemesModel::getThemeById(Id id) {
    DynamicColorScalePtr found;
    if (m_list)
        for (const auto& scale : *m_list)
            if (scale && scale->id == id) found = getMap(getIndex(scale));
    if (!found) fail("Could not find theme with id: " + std::to_string(id));
    return found;
}

// Gives -1 for an id that is not listed; getThemeByPosition throws for that value, so callers have
// to test for it.
int ThemesModel::positionOfId(Id id) const {
    for (int position = 0; position < themeCount(); ++position)
        if (const auto& listed = (*m_list)[size_t(position)]; listed && listed->id == id) return position;
    return -1;
}

// m_current is the theme shown and m_wanted the latest choice; they differ only while a read is
// under way. Say 1 is shown and the unread 3 is chosen, then 1 again: m_wanted returns to 1, and
// the late answer for 3 is ignored.
void ThemesModel::setCurrentThemePosition(int position) {
    if (position == m_current && m_wanted == m_current) return;
    const auto listed = getThemeByPosition(position);
    const QModelIndex row = getIndex(listed);
    m_wanted = position;
    // Nothing can or need be read in these cases, so the choice is shown at once. Without a
    // connection this holds for an unread theme too.
    if (position == DefaultThemePosition || !row.isValid() || !canFetchMore(row) || !m_connection || !m_connection->isConnected())
        return showCurrentTheme(position);
    // The theme is read as a stoppable task; the last choice made meanwhile is the one shown.
    const Id id = rowId(row);
    const std::string name = nameOf(*listed);
    if (m_reads++ == 0) emit ThemeReadRunning(true);
    readRowThen(row, this, tr("Loading the theme %1 ...").arg(ToQString(name)), [this, position, id, name](const ServerAnswer& answer) {
        // Comes before the early returns, because every read that was counted has to be taken off
        // again, even if its theme is no longer wanted.
        if (--m_reads == 0) emit ThemeReadRunning(false);
        if (m_wanted != position) return;
        const auto shown = position < themeCount() ? getThemeByPosition(position) : DynamicColorScalePtr();
        // The listing may have been replaced during the read, so the position must still exist,
        // hold the same id and have its record read before it is shown.
        if (!answer.ok() || !shown || shown->id != id || canFetchMore(getIndex(shown))) {
            if (answer.error)
                Utils::Console::SendError("ThemesModel: Fetching the theme " + name + " failed. Message: " + answer.message());
            // The choice goes back to the theme shown before.
            m_wanted = m_current;
            // Emitted although m_current did not change, so that a view that already displays the
            // new choice goes back to the old one.
            emit CurrentThemeChanged(m_current);
            return;
        }
        showCurrentTheme(position);
    });
}

// Emits only on a real change, so choosing the shown theme again while another is being read
// causes no repaint.
void ThemesModel::showCurrentTheme(int position) {
    if (position == m_current) return;
    m_current = position;
    emit CurrentThemeChanged(position);
}

// A failure is only reported, not thrown, because the store itself is already done. The null
// result fits takeList, which then leaves the rows as they are.
DynamicColorScaleListPtr ThemesModel::listThemesAfterStore(const NetworkPtr& connection) {
    if (!connection) return {};
    try {
        return connection->ListDynamicColorScales();
    } catch (const std::exception& e) {
        Utils::Console::SendError(std::string("Reading the themes after storing one failed: ") + e.what());
        return {};
    }
}

}  // namespace KYR::ClientGUI
