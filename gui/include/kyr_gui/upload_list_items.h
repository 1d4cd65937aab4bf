#pragma once
// The two-line rows of the upload wizard's object list: a state mark, the name, markers for a
// key, the kind of upload and a transformation, and below the target or, in red, what is missing.

#include "kyr_api-3/records.h"

#include <QModelIndex>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;

namespace KYR::ClientGUI {

class UploadGeometryModel;

class UpdateListWidget : public QWidget {
    Q_OBJECT
public:
    enum UploadType : int { Update = 0, NewFeature = 1, Broken = 2 };

    explicit UpdateListWidget(QWidget* parent = nullptr);
    void setupUI(UploadGeometryModel* model, const QModelIndex& index);
    /// Shortens the name and target in the middle to fit their labels.
    void adjustTextToWidth();
    void setObjectName(const QString& name);
    void setDisplayKeyAvailable(bool show);
    void setDisplaySRSTransform(bool show);
    void setDisplayUpdateType(UploadType type);
    void setDisplayObjectTargetClass(const ClientUtils::FeatureClassDesc& featureClass);
    void setDisplayObjectUpdatedFeature(const ClientUtils::FeatureDesc& feature);
    void highlightNoFeatureClassSpecified();
    void highlightNoGeometryConnected();
    void highlightNoGeometryConnectedButFeatureUpdateAvailable(const ClientUtils::FeatureDesc& feature);

    QLabel* label_select;
    QLabel* label_objectName;
    QLabel* label_keyAvailable;
    QLabel* label_uploadType;
    QLabel* label_srstransform;
    QLabel* label_target;
    UploadType displayedType = NewFeature;

private:
    QString m_name, m_target;
};

class UpdateListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    UpdateListDelegate(UploadGeometryModel* model, QWidget* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    UpdateListWidget* rowWidget() const { return m_widget; }

private:
    UpdateListWidget* m_widget;
    UploadGeometryModel* m_model;
};

}  // namespace KYR::ClientGUI
