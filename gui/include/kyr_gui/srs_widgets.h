#pragma once
// The SRS choice box in the least form the frame needs: the catalog's registered SRS list, an
// entry "<none>", selection by id. The SRS dialogs extend it. SRS values are kept in settings as a
// short encoded text.

#include "kyr_api-3/geometry_records.h"

#include <QComboBox>

#include <string>

namespace KYR::ClientGUI {

/// The text under which an SRS is kept in the settings: kind, reference id and definition.
std::string EncodeSRS(const Geometry::SRS& srs);
/// Reads `EncodeSRS`'s text back; throws `KYRRuntimeException` for text it cannot read.
Geometry::SRS DecodeSRS(const std::string& text);

class SRSCombobox : public QComboBox {
    Q_OBJECT
public:
    explicit SRSCombobox(QWidget* parent = nullptr);
    /// The selected registered SRS, null when nothing (or "<none>") is selected.
    Geometry::SRSItemDescPtr getSelectedItem() const;
    /// Selects the catalog's SRS with that id; throws when the catalog holds no SRS list.
    void selectItem(const long& id);
    /// Only "<none>" remains, nothing is selected.
    void unset();
    /// Fills the box from the catalog's SRS list, "<none>" first.
    void fillFromCatalog();
};

}  // namespace KYR::ClientGUI
