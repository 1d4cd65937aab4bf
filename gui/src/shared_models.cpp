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

int ThemesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_themes->size()) + 1; }
QVariant ThemesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return QVariant();
    if (index.row() == DefaultThemePosition) return tr("<Default>");
    return ToQString((*m_themes)[size_t(index.row() - 1)]->getLabel());
}
void ThemesModel::refreshFromNetwork(NetworkPtr connection) {
    Utils::checkPointer(connection, "Bad connection pointer.");
    beginResetModel();
    try {
        m_themes = connection->ListDynamicColorScales();
    } catch (...) {
        endResetModel();
        throw;
    }
    m_current = DefaultThemePosition;
    m_fetched.clear();
    endResetModel();
}
DynamicColorScalePtr ThemesModel::getThemeByPosition(int position) const {
    if (position < 1 || position > int(m_themes->size())) throw std::out_of_range("theme position");
    return (*m_themes)[size_t(position - 1)];
}
DynamicColorScalePtr ThemesModel::getThemeFetchedByPosition(int position) const {
    const DynamicColorScalePtr listed = getThemeByPosition(position);
    Utils::checkPointer(listed, "invalid pointer");
    auto cached = m_fetched.find(listed->getId());
    if (cached != m_fetched.end()) return cached->second;
    auto fetched = Catalog::getInstance()->getMainConnection()->GetDynamicColorScale(listed->getId());
    Utils::checkPointer(fetched, "invalid pointer");
    m_fetched[listed->getId()] = fetched;
    return fetched;
}

int ColorMapModel::rowCount(const QModelIndex& parent) const { return sizeOf(m_maps, parent); }
QVariant ColorMapModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    return nameOf((*m_maps)[size_t(index.row())]->GetName(), role);
}
ColorMapDescPtr ColorMapModel::getMap(int row) const {
    if (!m_maps || row < 0 || row >= int(m_maps->size())) return nullptr;
    return (*m_maps)[size_t(row)];
}
void ColorMapModel::refreshFromNetwork(NetworkPtr connection) {
    if (!connection) throw ex::KYRRuntimeException("Bad connection pointer.", 1);
    if (!connection->isConnected()) throw ex::KYRRuntimeException("Not connected.", 1);
    ColorMapDescListPtr maps;
    try {
        maps = connection->ListColorMaps();
    } catch (const std::exception& e) {
        throw ex::KYRRuntimeException(std::string("ListColorMaps failed. Message: ") + e.what(), 1);
    }
    beginResetModel();
    m_maps = maps;
    endResetModel();
}

}  // namespace KYR::ClientGUI
