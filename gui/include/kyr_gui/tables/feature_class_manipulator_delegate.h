#pragma once
// The item delegate of feature tables: drop-down lists for constrained-property cells.

#include <QStyledItemDelegate>

namespace KYR::ClientGUI {

class FeatureClassModel;

/// Creates the drop-down list for constrained-property cells of a feature table.
class FeatureClassManipulatorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FeatureClassManipulatorDelegate(FeatureClassModel* model, QObject* parent);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    FeatureClassModel* m_model;
};

}  // namespace KYR::ClientGUI
