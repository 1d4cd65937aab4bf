#pragma once
// Setting the colour and plain attribute values of several selected features in one step.

#include "kyr_api-3/geometry_records.h"

#include <QModelIndexList>
#include <QVariant>

class QDialog;
class QWidget;

namespace KYR::ClientGUI {

class FeatureClassModel;

/// Asks for the values and writes every checked one into each given row of the model.
void ChangeAttributesOfMultipleFeatures(FeatureClassModel* model, QModelIndexList rows);
/// The input widget for a data type (owned by `parent`); throws for types without one.
QWidget* inputByAttributeType(const DataType type, QDialog* parent);
QVariant inputValueByAttributeType(const DataType type, QWidget* input);

}  // namespace KYR::ClientGUI
