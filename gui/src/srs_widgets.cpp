#include "kyr_gui/srs_widgets.h"

#include "kyr_gui/catalog.h"
#include "kyr_gui/display.h"

#include "kyr_api-3/exceptions.h"

#include <charconv>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using Geometry::SRS;

std::string EncodeSRS(const SRS& srs) {
    return std::to_string(int(srs.kind)) + ";" + std::to_string(srs.ref.id) + ";" + srs.definition;
}

SRS DecodeSRS(const std::string& text) {
    auto bad = [&]() -> SRS { throw ex::KYRRuntimeException("Can not decode SRS text '" + text + "'.", 1); };
    const auto first = text.find(';');
    if (first == std::string::npos) return bad();
    const auto second = text.find(';', first + 1);
    if (second == std::string::npos) return bad();
    int kind = -1;
    Id id = 0;
    const char* begin = text.data();
    if (auto r = std::from_chars(begin, begin + first, kind); r.ec != std::errc() || r.ptr != begin + first)
        return bad();
    if (auto r = std::from_chars(begin + first + 1, begin + second, id);
        r.ec != std::errc() || r.ptr != begin + second)
        return bad();
    if (kind < SRS::None || kind > SRS::EsriWkt) return bad();
    SRS srs;
    srs.kind = SRS::Kind(kind);
    srs.ref.id = id;
    srs.definition = text.substr(second + 1);
    return srs;
}

SRSCombobox::SRSCombobox(QWidget* parent) : QComboBox(parent) { unset(); }

Geometry::SRSItemDescPtr SRSCombobox::getSelectedItem() const {
    if (currentIndex() < 0) return nullptr;
    const QVariant id = currentData(Qt::UserRole);
    if (!id.isValid()) return nullptr;
    auto list = Catalog::getInstance()->getSrsList();
    auto item = list->getByKey(id.toLongLong());
    return item ? Geometry::SRSItemDescPtr(new Geometry::SRSItemDesc(*item)) : nullptr;
}

void SRSCombobox::fillFromCatalog() {
    Geometry::SRSItemDescListPtr list;
    try {
        list = Catalog::getInstance()->getSrsList();
    } catch (const ex::KYRRuntimeException&) {
        throw ex::KYRRuntimeException("Can not set item by id. Global Catalog SRS list is not initialized.", 1);
    }
    clear();
    addItem(tr("<none>"));
    for (const auto& item : *list)
        if (item) addItem(RenderSRSItem(*item), QVariant::fromValue<qlonglong>(item->id));
}

void SRSCombobox::selectItem(const long& id) {
    fillFromCatalog();
    const int at = findData(QVariant::fromValue<qlonglong>(id), Qt::UserRole);
    if (at >= 0) setCurrentIndex(at);
}

void SRSCombobox::unset() {
    clear();
    addItem(tr("<none>"));
    setCurrentIndex(0);
}

}  // namespace KYR::ClientGUI
