#pragma once
// The models of the colour maps and of the dynamic colour scales (themes) stored on the server.
// Each lists its records by name, fetches a record's full definition when first needed and keeps
// the user's unapplied work (new, edited, renamed and deleted records) until it is applied or
// discarded. The themes model also holds the client's current theme, by position.

#include "kyr_gui/frame/server_wait.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/network_interface.h"

#include <QStandardItemModel>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace KYR::ClientGUI {

/// What the models keep of a record once it was fetched or created.
enum RecordState : int { RecordUnchanged = 0, RecordChanged = 1, RecordDeleted = 2 };

struct ColorMapItem {
    ClientUtils::ColorMapPtr map;
    int state = RecordUnchanged;
};

struct ColorScaleItem {
    ClientUtils::DynamicColorScalePtr map;
    int state = RecordUnchanged;
};

/// The id of a row's record at this role; -1 for a record created locally.
inline constexpr int kRecordIdRole = Qt::UserRole + 1;

/// What the list editors ask of a model whatever the kind of its records: a row's record, the
/// marks of the user's unapplied work and the names in use.
class ColorRecordList : public QStandardItemModel {
public:
    ~ColorRecordList() override;
    /// The colours of a record as a colour scheme's values: the stops of a continuous record or
    /// the colours of a discrete one.
    using SchemeValues =
        std::variant<std::vector<ClientUtils::ContinuousColorSchemeValue>, std::vector<ClientUtils::ColorRGB>>;
    struct RecordScheme {
        std::string name;
        SchemeValues values;
    };

    explicit ColorRecordList(QObject* parent = nullptr) : QStandardItemModel(parent) {}

    /// The id a row lists, read from the row alone (-1 for a record created locally; -1 too for
    /// an index of no row of the model).
    ClientUtils::Id rowId(const QModelIndex& index) const;
    /// The row listing the record with this id; invalid when none does.
    QModelIndex rowOfId(ClientUtils::Id id) const;
    /// The row named `name`; invalid when none is.
    QModelIndex rowNamed(const QString& name) const;
    /// Reads the record of a listed row that is not read yet as a stoppable task labelled `label`,
    /// over the model's connection. `then` runs on the GUI thread with how the read ended; when it
    /// came, the record is in the model by then, kept for the row that lists its id at that time.
    /// A row with nothing to read gets `then` at once, with an ok answer. Nothing runs when
    /// `context` or the model went meanwhile.
    virtual void readRowThen(const QModelIndex& index, QObject* context, const QString& label,
                             std::function<void(const ServerAnswer&)> then) = 0;

    // A row's record; these throw when the record cannot be read. A row not read yet is read on
    // the spot, holding the calling thread until the server answers: a click reads it first with
    // `readRowThen`.
    virtual ClientUtils::Id recordId(const QModelIndex& index) = 0;
    virtual std::string recordName(const QModelIndex& index) = 0;
    virtual void setMatch(const QModelIndex& index, const QString& match) = 0;
    /// False for a record that is listed but cannot be edited (told by the row alone).
    virtual bool editable(const QModelIndex& index) {
        (void)index;
        return true;
    }
    /// The row's record as a scheme's values under its name; none for a row without a record.
    virtual std::optional<RecordScheme> schemeOf(const QModelIndex& index) = 0;

    /// Creates a record of the kind, continuous or discrete; returns its row.
    virtual QModelIndex createRecord(const QString& name, bool continuous) = 0;
    /// The rows of the changed records.
    virtual std::vector<QModelIndex> changedRows() const = 0;

    virtual void renameMap(const QModelIndex& index, const QString& name) = 0;
    virtual void setDeleted(const QModelIndex& index) = 0;
    virtual bool hasChanges() const = 0;
    /// True when a listed record other than the one with this id (-2: any) has the name.
    virtual bool mapExists(const QString& name, const ClientUtils::Id& id) const = 0;
    /// `mapExists`, or a record created or renamed locally already has the name.
    virtual bool nameInUse(const QString& name, const ClientUtils::Id& id) const = 0;
    /// After an apply stored some records: the stored one becomes unchanged (a new one takes its
    /// server id); the others keep their marks.
    virtual void markStored(const std::string& name, ClientUtils::Id newId) = 0;
    /// Forgets a record and its row (a new record whose store was taken back or dropped).
    virtual void markDropped(const std::string& name) = 0;
    virtual void discardChanges() = 0;
};

/// What both models share: one row per record, named after it; the records fetched or made
/// locally, each with its mark, keyed by name; the names in use; marking, applying and
/// discarding. `Record` is the stored kind, `Listed` what the server's listing holds of one.
template <typename Record, typename Listed, typename Entry>
class ColorRecordModel : public ColorRecordList {
public:
    using RecordPtr = boost::shared_ptr<Record>;
    using RecordListPtr = boost::shared_ptr<std::vector<RecordPtr>>;
    using ListedListPtr = boost::shared_ptr<std::vector<boost::shared_ptr<Listed>>>;

    explicit ColorRecordModel(QObject* parent = nullptr) : ColorRecordList(parent) {}

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /// The record of a row, fetched first when it is not yet; throws when it cannot be.
    virtual RecordPtr getMap(const QModelIndex& index) = 0;
    void readRowThen(const QModelIndex& index, QObject* context, const QString& label,
                     std::function<void(const ServerAnswer&)> then) override;
    ClientUtils::Id recordId(const QModelIndex& index) override;
    std::string recordName(const QModelIndex& index) override;
    void setMatch(const QModelIndex& index, const QString& match) override;
    std::optional<RecordScheme> schemeOf(const QModelIndex& index) override;
    std::vector<QModelIndex> changedRows() const override;
    /// The connection the model reads its records over (null before the first refresh).
    ClientUtils::NetworkPtr connection() const { return m_connection; }

    ClientUtils::Id getMapId(const int& row);
    QModelIndex getIndex(RecordPtr record) const;
    void addNewMap(RecordPtr record);
    void renameMap(const QModelIndex& index, const QString& name) override;
    void setChanged(RecordPtr record);
    void setDeleted(const QModelIndex& index) override;
    bool hasChanges() const override;
    RecordListPtr getChangedMaps() const;
    RecordListPtr getDeletedMaps() const;
    bool mapExists(const QString& name, const ClientUtils::Id& id) const override;
    bool nameInUse(const QString& name, const ClientUtils::Id& id) const override;
    void markStored(const std::string& name, ClientUtils::Id newId) override;
    void markDropped(const std::string& name) override;

protected:
    Entry& entryFromIndex(const QModelIndex& index);
    /// Rows for the listed records; the local entries are forgotten.
    void showList(ListedListPtr list);
    /// Fetches the full record listed under `id` into the entries, holding the calling thread
    /// until the server answers (errors are logged).
    void fetchEntry(ClientUtils::Id id, const char* owner);
    /// Keeps a record read for the row that lists `id` now, unless that row's record is kept
    /// already; false when no row lists it any more.
    bool keepRead(ClientUtils::Id id, const RecordPtr& record);
    /// The entry of a row, fetched first when it is not yet.
    RecordPtr entryOfRow(const QModelIndex& index);

    ListedListPtr m_list;
    std::map<std::string, Entry> m_entries;
    ClientUtils::NetworkPtr m_connection;
};

class ColorMapModel : public ColorRecordModel<ClientUtils::ColorMap, ClientUtils::ColorMapDesc, ColorMapItem> {
    Q_OBJECT
public:
    explicit ColorMapModel(QObject* parent = nullptr);

    void refreshFromNetwork(ClientUtils::NetworkPtr connection);
    /// The listing `refreshFromNetwork` shows, read on the calling thread; throws as it does.
    static ClientUtils::ColorMapDescListPtr readList(const ClientUtils::NetworkPtr& connection);
    /// Shows a listing read over `connection`, which the model reads its records over from now
    /// on; a null listing leaves the model empty.
    void takeList(ClientUtils::NetworkPtr connection, ClientUtils::ColorMapDescListPtr list);
    void setColorMapList(ClientUtils::ColorMapDescListPtr list);
    bool canFetchMore(const QModelIndex& index) const override;
    void fetchMore(const QModelIndex& index) override;

    ClientUtils::ColorMapPtr getMap(const QModelIndex& index) override;
    ClientUtils::ColorMapPtr getMapById(const ClientUtils::Id& id);
    /// The description the server listed at a row, or null outside the listed rows.
    ClientUtils::ColorMapDescPtr getListedMap(int row) const;

    ClientUtils::ColorMapPtr createNewMap(const QString& name, ClientUtils::ColorMapType type);
    QModelIndex createRecord(const QString& name, bool continuous) override;
    void discardChanges() override;

protected:
    ColorMapItem& ColorMapItemFromIndex(const QModelIndex& index) { return entryFromIndex(index); }
};

class ThemesModel
    : public ColorRecordModel<ClientUtils::DynamicColorScale, ClientUtils::DynamicColorScale, ColorScaleItem> {
    Q_OBJECT
public:
    static constexpr int DefaultThemeId = -2;
    static constexpr int DefaultThemePosition = 0;

    explicit ThemesModel(QObject* parent = nullptr);

    void refreshFromNetwork(ClientUtils::NetworkPtr connection);
    /// The listing `refreshFromNetwork` shows, read on the calling thread; throws as it does.
    static ClientUtils::DynamicColorScaleListPtr readList(const ClientUtils::NetworkPtr& connection);
    /// The themes as the server lists them after a store, read in the store's task; nothing
    /// (logged) when they cannot be read.
    static ClientUtils::DynamicColorScaleListPtr listThemesAfterStore(const ClientUtils::NetworkPtr& connection);
    /// Shows a listing read over `connection`, which the model reads its records over from now
    /// on; a null listing leaves the model empty.
    void takeList(ClientUtils::NetworkPtr connection, ClientUtils::DynamicColorScaleListPtr list);
    void setColorMapList(ClientUtils::DynamicColorScaleListPtr list);
    bool canFetchMore(const QModelIndex& index) const override;
    void fetchMore(const QModelIndex& index) override;

    /// The default theme's row gives the listed default theme.
    ClientUtils::DynamicColorScalePtr getMap(const QModelIndex& index) override;
    ClientUtils::DynamicColorScalePtr getMapById(const ClientUtils::Id& id);

    ClientUtils::DynamicColorScalePtr createNewMap(const QString& name, ClientUtils::DynamicCSType type);
    QModelIndex createRecord(const QString& name, bool continuous) override;
    /// The built-in default theme can be chosen but not edited.
    bool editable(const QModelIndex& index) override;
    void discardChanges() override;

    int themeCount() const;
    /// The listed scale at a position, as listed; `std::out_of_range` outside the list.
    ClientUtils::DynamicColorScalePtr getThemeByPosition(int position) const;
    /// The full theme at a position, read on the spot when it is not yet (holding the calling
    /// thread until the server answers); `std::out_of_range` outside the list.
    ClientUtils::DynamicColorScalePtr getThemeFetchedByPosition(int position);
    /// The full theme at a position as far as it is read, never asking the server: null while it
    /// is not read (a chosen theme is read as a task before it is current, and read again so when
    /// a listing dropped it). What paints by the theme takes it here. `std::out_of_range` outside
    /// the list.
    ClientUtils::DynamicColorScalePtr loadedTheme(int position) const;
    /// The task form of `getThemeFetchedByPosition`: `then` gets the full theme on the GUI thread
    /// (null unless the answer is ok), read first as a stoppable task when it is not yet.
    void readThemeThen(int position, QObject* context,
                       std::function<void(ClientUtils::DynamicColorScalePtr, const ServerAnswer&)> then);
    /// True while a theme chosen as the current one is read.
    bool readingTheme() const { return m_reads > 0; }
    ClientUtils::DynamicColorScalePtr getThemeById(ClientUtils::Id id);
    /// The position of the theme with `id` in the listing, told by the listing alone; -1 when it
    /// lists none.
    int positionOfId(ClientUtils::Id id) const;
    bool isDefaultTheme(int position) const { return position == DefaultThemePosition; }
    int getCurrentTheme() const { return m_current; }
    void setCurrentThemePosition(int position);
    void setCurrentTheme(int position) { setCurrentThemePosition(position); }

signals:
    void CurrentThemeChanged(int themePosition);
    /// A chosen theme began to be read (true), or no chosen theme is read any more (false).
    void ThemeReadRunning(bool running);

protected:
    ColorScaleItem& ColorScaleItemFromIndex(const QModelIndex& index) { return entryFromIndex(index); }

private:
    /// Makes the theme at `position` the current one, with the signal.
    void showCurrentTheme(int position);
    /// Reads the full record of the current theme as a task when the model lost it (a new
    /// listing); the signal of the current theme once it came.
    void readCurrentThemeAgain();
    int m_current = DefaultThemePosition;
    /// The position last chosen; differs from `m_current` while its theme is read.
    int m_wanted = DefaultThemePosition;
    /// How many reads of chosen themes run.
    int m_reads = 0;
};

extern template class ColorRecordModel<ClientUtils::ColorMap, ClientUtils::ColorMapDesc, ColorMapItem>;
extern template class ColorRecordModel<ClientUtils::DynamicColorScale, ClientUtils::DynamicColorScale, ColorScaleItem>;

}  // namespace KYR::ClientGUI
