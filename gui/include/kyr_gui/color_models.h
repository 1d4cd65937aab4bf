#pragma once
// The models of the colour maps and of the dynamic colour scales (themes) stored on the server.
// Each lists its records by name, fetches a record's full definition when first needed and keeps
// the user's unapplied work (new, edited, renamed and deleted records) until it is applied or
// discarded. The themes model also holds the client's current theme, by position.

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/network_interface.h"

#include <QStandardItemModel>

#include <map>
#include <string>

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

class ColorMapModel : public QStandardItemModel {
    Q_OBJECT
public:
    explicit ColorMapModel(QObject* parent = nullptr);

    void refreshFromNetwork(ClientUtils::NetworkPtr connection);
    void setColorMapList(ClientUtils::ColorMapDescListPtr list);
    bool canFetchMore(const QModelIndex& index) const override;
    void fetchMore(const QModelIndex& index) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    ClientUtils::ColorMapPtr getMap(const QModelIndex& index);
    ClientUtils::ColorMapPtr getMapById(const ClientUtils::Id& id);
    ClientUtils::Id getMapId(const int& row);
    QModelIndex getIndex(ClientUtils::ColorMapPtr map) const;
    /// The description the server listed at a row, or null outside the listed rows.
    ClientUtils::ColorMapDescPtr getListedMap(int row) const;

    ClientUtils::ColorMapPtr createNewMap(const QString& name, ClientUtils::ColorMapType type);
    void addNewMap(ClientUtils::ColorMapPtr map);
    void renameMap(const QModelIndex& index, const QString& name);
    void setChanged(ClientUtils::ColorMapPtr map);
    void setDeleted(const QModelIndex& index);
    void discardChanges();
    bool hasChanges() const;
    ClientUtils::ColorMapListPtr getChangedMaps() const;
    ClientUtils::ColorMapListPtr getDeletedMaps() const;
    /// True when a listed map other than the one with this id (-2: any) has the name.
    bool mapExists(const QString& name, const ClientUtils::Id& id) const;
    /// `mapExists`, or a map created or renamed locally already has the name.
    bool nameInUse(const QString& name, const ClientUtils::Id& id) const;
    /// After an apply stored some records: the stored ones become unchanged (new ones take their
    /// server ids), deleted ones that were dropped go; the others keep their marks.
    void markStored(const std::string& name, ClientUtils::Id newId);
    void markDropped(const std::string& name);

protected:
    ColorMapItem& ColorMapItemFromIndex(const QModelIndex& index);

private:
    ClientUtils::ColorMapDescListPtr m_list;
    std::map<std::string, ColorMapItem> m_entries;
    ClientUtils::NetworkPtr m_connection;
};

class ThemesModel : public QStandardItemModel {
    Q_OBJECT
public:
    static constexpr int DefaultThemeId = -2;
    static constexpr int DefaultThemePosition = 0;

    explicit ThemesModel(QObject* parent = nullptr);

    void refreshFromNetwork(ClientUtils::NetworkPtr connection);
    void setColorMapList(ClientUtils::DynamicColorScaleListPtr list);
    bool canFetchMore(const QModelIndex& index) const override;
    void fetchMore(const QModelIndex& index) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    ClientUtils::DynamicColorScalePtr getMap(const QModelIndex& index);
    ClientUtils::DynamicColorScalePtr getMapById(const ClientUtils::Id& id);
    ClientUtils::Id getMapId(const int& row);
    QModelIndex getIndex(ClientUtils::DynamicColorScalePtr scale) const;

    ClientUtils::DynamicColorScalePtr createNewMap(const QString& name, ClientUtils::DynamicCSType type);
    void addNewMap(ClientUtils::DynamicColorScalePtr scale);
    void renameMap(const QModelIndex& index, const QString& name);
    void setChanged(ClientUtils::DynamicColorScalePtr scale);
    void setDeleted(const QModelIndex& index);
    void discardChanges();
    bool hasChanges() const;
    ClientUtils::DynamicColorScaleListPtr getChangedMaps() const;
    ClientUtils::DynamicColorScaleListPtr getDeletedMaps() const;
    bool mapExists(const QString& name, const ClientUtils::Id& id) const;
    bool nameInUse(const QString& name, const ClientUtils::Id& id) const;
    void markStored(const std::string& label, ClientUtils::Id newId);
    void markDropped(const std::string& label);

    int themeCount() const;
    /// The listed scale at a position, as listed; `std::out_of_range` outside the list.
    ClientUtils::DynamicColorScalePtr getThemeByPosition(int position) const;
    ClientUtils::DynamicColorScalePtr getThemeFetchedByPosition(int position);
    ClientUtils::DynamicColorScalePtr getThemeById(ClientUtils::Id id);
    bool isDefaultTheme(int position) const { return position == DefaultThemePosition; }
    int getCurrentTheme() const { return m_current; }
    void setCurrentThemePosition(int position);
    void setCurrentTheme(int position) { setCurrentThemePosition(position); }

signals:
    void CurrentThemeChanged(int themePosition);

protected:
    ColorScaleItem& ColorScaleItemFromIndex(const QModelIndex& index);

private:
    ClientUtils::DynamicColorScaleListPtr m_list;
    std::map<std::string, ColorScaleItem> m_entries;
    ClientUtils::NetworkPtr m_connection;
    int m_current = DefaultThemePosition;
};

}  // namespace KYR::ClientGUI
