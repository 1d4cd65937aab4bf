#pragma once
// The dialogs that define one new object or simplex property (name, data type, alias), and the
// group entries of visibility choices. The property administration builds on them.

#include "kyr_gui/admin/listable_items.h"

#include "kyr_api-3/records.h"

#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGridLayout;
class QLabel;
class QGroupBox;
class QLineEdit;

namespace KYR::ClientGUI {

/// Alignments a new simplex property may take: 0 Vertex, 1 Cell, 2 either.
using AllowedPropertyAlignment = int;

struct ObjectPropertyDefinition {
    ClientUtils::ObjectPropertyDescPtr property;
    ClientUtils::PropertyAliasMap aliases;
};

class EditPropertyAliasWidget;

/// Name, data type, alignment and optional alias of a new simplex property.
class AddFeaturePropertyWidget : public QWidget {
    Q_OBJECT
public:
    AddFeaturePropertyWidget(AllowedPropertyAlignment allowed, Geometry::PropertyAlignments preferred,
                             QWidget* parent = nullptr);
    ClientUtils::SimplexPropertyDescPtr getSimplexPropertyDesc() const;
    /// The alias, null when the alias group is not checked.
    ClientUtils::PropertyAliasPtr getAlias() const;
    /// Shows the first problem of the input in a message box.
    bool inputValid();

    /// The alignments a new property of a class of that geometry type may take, given its
    /// existing properties (a structured grid's new properties follow its existing ones).
    static AllowedPropertyAlignment admittedAlignments(Geometry::GeometryTypes type,
                                                       const ClientUtils::SimplexPropertyMap& properties);
    /// True for structured grids, whose properties are usually per cell.
    static bool prefersCellAlignment(Geometry::GeometryTypes type);
    /// Runs "Add Property"; the description and alias (null without one) on Ok, nothing on Cancel.
    static std::optional<std::pair<ClientUtils::SimplexPropertyDescPtr, ClientUtils::PropertyAliasPtr>>
    getSimplexProperty(AllowedPropertyAlignment allowed, Geometry::PropertyAlignments preferred, QWidget* parent);

    QFormLayout* formLayout = nullptr;
    QLabel* label_name = nullptr;
    QLineEdit* lineEdit_name = nullptr;
    QLabel* label_dataType = nullptr;
    QComboBox* comboBox_dataType = nullptr;
    QLabel* label_alignment = nullptr;
    QComboBox* comboBox_alignment = nullptr;
    QGroupBox* groupBox_alias = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    EditPropertyAliasWidget* widget_alias = nullptr;
};

}  // namespace KYR::ClientGUI
