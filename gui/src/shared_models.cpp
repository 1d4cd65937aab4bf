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


}  // namespace KYR::ClientGUI
