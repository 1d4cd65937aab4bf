#include "kyr_gui/shared_models.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/display.h"

#include "kyr_api-3/console.h"

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {
QVariant nameOf(const std::string& name, int role) {
    return role == Qt::DisplayRole ? QVariant(ToQString(name)) : QVariant();
}
template <typename List>
int sizeOf(const List& list, const QModelIndex& parent) {
    return parent.isValid() || !list ? 0 : int(list->size());
}
}  // namespace

// ---- model management ---------------------------------------------------------------------------------

ProVaModel::ProVaModel(int, QObject* parent) : QAbstractListModel(parent) { reload(); }
int ProVaModel::rowCount(const QModelIndex& parent) const { return sizeOf(m_descs, parent); }
QVariant ProVaModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    return nameOf((*m_descs)[size_t(index.row())]->getName(), role);
}
void ProVaModel::reload() {
    beginResetModel();
    try {
        m_descs = Catalog::getInstance()->getMainConnection()->ListDiVaPropertyDesc();
    } catch (const std::exception& e) {
        // Like the commit log: a model that cannot load stays empty and says why.
        m_descs = makeList<DiVaPropertyDesc>();
        Utils::Console::SendError(std::string("ProVaModel: Problem while retrieving property descriptions. ") + e.what());
    }
    endResetModel();
}

// ---- commits, themes, colour maps ---------------------------------------------------------------------


// ---- tables ------------------------------------------------------------------------------------

void TableModel::setTable(const QStringList& columns, std::vector<std::vector<QVariant>> rows) {
    beginResetModel();
    m_columns = columns;
    m_rows = std::move(rows);
    for (auto& row : m_rows) row.resize(size_t(m_columns.size()));
    m_pending.clear();
    endResetModel();
}

int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }
int TableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columns.size(); }

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole) return QVariant();
    if (auto it = m_pending.find({index.row(), index.column()}); it != m_pending.end()) return it->second;
    return m_rows[size_t(index.row())][size_t(index.column())];
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < m_columns.size())
        return m_columns.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return false;
    m_pending[{index.row(), index.column()}] = value;
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::NoItemFlags;
}

int TableModel::GetColumnNumber(const std::string& name) const {
    const QString wanted = ToQString(name).toUpper();
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns.at(c).toUpper() == wanted) return c;
    ex::ColumnNotFound error("Column not found.", 1);
    error.column = name;
    throw error;
}

namespace {
constexpr const char* kColorColumns[] = {"color_red", "color_green", "color_blue", "style_transparency"};
}

QColor FeatureClassModel::GetColor(const QModelIndex& row) const {
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = data(index(row.row(), GetColumnNumber(kColorColumns[i]))).toDouble();
    return QColor::fromRgbF(std::clamp(v[0], 0.0, 1.0), std::clamp(v[1], 0.0, 1.0), std::clamp(v[2], 0.0, 1.0),
                            std::clamp(1.0 - v[3], 0.0, 1.0));
}

void FeatureClassModel::SetColor(const QColor& color, const QModelIndex& row) {
    if (!row.isValid() || row.row() < 0 || row.row() >= rowCount()) return;
    if (GetColor(row).rgba() == color.rgba()) return;
    const double values[4] = {color.redF(), color.greenF(), color.blueF(), 1.0 - color.alphaF()};
    for (int i = 0; i < 4; ++i) setData(index(row.row(), GetColumnNumber(kColorColumns[i])), values[i], Qt::EditRole);
}

}  // namespace KYR::ClientGUI
