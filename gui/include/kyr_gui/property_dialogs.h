#pragma once
// The dialogs that define one new object or simplex property (name, data type, alias), and the
// group entries of visibility choices. The property administration builds on them.

#include "kyr_gui/listable_items.h"

#include "kyr_api-3/records.h"

#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;

namespace KYR::ClientGUI {

/// Whether the list a new object property goes into holds a constrained colour property (1) or
/// not (0).
using ConstrainedColorTabState = int;
/// Alignments a new simplex property may take: 0 Vertex, 1 Cell, 2 either.
using AllowedPropertyAlignment = int;

struct ObjectPropertyDefinition {
    ClientUtils::ObjectPropertyDescPtr property;
    ClientUtils::PropertyAliasMap aliases;
};

/// Name, data type and optional alias of a new property.
class AddFeaturePropertyWidget : public QWidget {
    Q_OBJECT
public:
    explicit AddFeaturePropertyWidget(QWidget* parent = nullptr, bool withAlignment = true);
    QString name() const;
    DataType dataType() const;
    Geometry::PropertyAlignments alignment() const;
    /// The alias, null when the alias group is not checked or empty.
    ClientUtils::PropertyAliasPtr alias() const;
    void setAllowedAlignment(AllowedPropertyAlignment allowed, int preselected);

    static std::optional<std::pair<ClientUtils::SimplexPropertyDescPtr, ClientUtils::PropertyAliasPtr>>
    getSimplexProperty(AllowedPropertyAlignment allowed, int preselected, QWidget* parent);
    static AllowedPropertyAlignment allowedAlignment(Geometry::GeometryTypes type,
                                                     const ClientUtils::SimplexPropertyMap& properties);
    static bool isSimplexKind(Geometry::GeometryTypes type);

    QLineEdit* lineEdit_name = nullptr;
    QComboBox* comboBox_type = nullptr;
    QComboBox* comboBox_alignment = nullptr;
    QGroupBox* groupBox_alias = nullptr;
    QLineEdit* lineEdit_alias = nullptr;
};

class AddObjectPropertyCombinedWidget {
public:
    static std::optional<ObjectPropertyDefinition> getObjectProperty(ConstrainedColorTabState state, QWidget* parent);
};

}  // namespace KYR::ClientGUI
