#pragma once
// The small widgets that show the upload wizard's state: the two-line rows of its object list (a
// state mark, the name, markers for a key, the kind of upload, a transformation and what the file's
// reader leaves out, and below the target or, in red, what is missing), the overall progress and
// the status bar content.

#include "kyr_api-3/records.h"

#include <QModelIndex>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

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
    /// Shows the warning sign, with the warnings as its tool tip, while `warnings` is not empty.
    void setDisplayReaderWarnings(const QStringList& warnings);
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
    QLabel* label_readerWarnings;
    QLabel* label_target;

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

/// The overall progress of the background tasks and the label of the latest one; both are shown
/// only while a task is between 1 and 99 percent.
class ProgressWidget : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWidget(QWidget* parent = nullptr);
    int getLabelWidth() const { return m_labelWidth; }
    /// Stores the width and fixes the label's width to it.
    void setLabelWidth(int width);

    QLabel* label_progressText;
    QProgressBar* progressBar;

public slots:
    void SetProgressPercent(int percent);
    /// Shows the text shortened at its end to the label width, the whole text as tool tip.
    void setProgressLabel(const QString& label);

private:
    int m_labelWidth = 0;
};

/// The wizard's status bar content: a status text, the progress and the three buttons, which the
/// wizard connects itself.
class UploadWizard2StatusbarElements : public QWidget {
    Q_OBJECT
public:
    explicit UploadWizard2StatusbarElements(QWidget* parent = nullptr);
    /// Sets the text; an empty text hides the label.
    void setStatusText(const QString& text);

    QLabel* label_statusText;
    ProgressWidget* widget_progress;
    QPushButton* pushButton_uploadSelection;
    QPushButton* pushButton_uploadAll;
    QPushButton* pushButton_close;
};

}  // namespace KYR::ClientGUI
