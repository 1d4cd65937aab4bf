// The rows of the upload wizard's object list, drawn by rendering one configured row widget, and
// the wizard's progress and status bar content.

#include "kyr_gui/upload/upload_list_items.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/upload/upload_geometry_model.h"

#include "kyr_api-3/exceptions.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>


namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

namespace {
// Names arrive as bytes in the system's 8-bit encoding. Going through c_str() ends the text at the
// first zero byte.
QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }
QPixmap resourcePixmap(const char* image) { return QPixmap(QStringLiteral(":/images/resources/%1").arg(QLatin1String(image))); }
const char* const kRed = "QLabel {color : red; }";
// Gives the class's full name. If the model has no class for the id, or the lookup throws a
// KYRRuntimeException, the id itself is returned as digits, so the row label is never left blank.
// Other exceptions pass to the caller.
QString classNameOf(Id classId) {
    try {
        if (const auto* cls = Catalog::getInstance()->getFeatureModel()->FeatureClassById(classId)) return local(cls->getFullName());
    } catch (const exceptions::KYRRuntimeException&) {
    }
    return QString::number(classId);
}
}  // namespace

// Builds one row that serves every list entry: markers and name on top, target line below. The
// texts and pictures set here are only starting values, which setupUI() replaces before each
// drawing.
UpdateListWidget::UpdateListWidget(QWidget* parent) : QWidget(parent) {
    // The qualified call is needed because this class has its own setObjectName(), which sets the
    // visible name of the row and not Qt's object name.
    QWidget::setObjectName(QStringLiteral("widget_updateListDelegate"));
    // The height of 42 matters beyond the start: UpdateListDelegate::sizeHint() reports the
    // widget's current height as the row height.
    resize(264, 42);
    setAutoFillBackground(false);
    // The fully transparent background lets the selection and hover colours that the delegate
    // paints first show through the row.
    setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));
    auto* grid = new QGridLayout(this);
    grid->setSpacing(1);
    grid->setContentsMargins(2, 2, 2, 2);
    auto pixmapLabel = [this](const char* name, const char* image) {
        auto* label = new QLabel(this);
        label->QWidget::setObjectName(QLatin1String(name));
        label->setPixmap(resourcePixmap(image));
        return label;
    };
    label_select = pixmapLabel("label_select", "bullet_black.png");
    label_select->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    label_objectName = new QLabel(tr("Object name"), this);
    label_objectName->QWidget::setObjectName(QStringLiteral("label_objectName"));
    // Ignored keeps the text's own length out of the layout. The label gets the width the visible
    // markers leave over, and adjustTextToWidth() can then shorten the name to it. With a normal
    // policy a long name would claim space from the markers.
    label_objectName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label_keyAvailable = pixmapLabel("label_keyAvailable", "key.png");
    label_keyAvailable->setToolTip(tr("<html><head/><body><p>A valid key is available</p></body></html>"));
    label_uploadType = pixmapLabel("label_uploadType", "update.png");
    label_srstransform = pixmapLabel("label_srstransform", "srs_transform.png");
    label_srstransform->setToolTip(tr("<html><head/><body><p>Coordinates of this object will be tranformed</p></body></html>"));
    label_readerWarnings = pixmapLabel("label_readerWarnings", "small_warning.png");
    auto* top = new QHBoxLayout;
    top->addWidget(label_select);
    top->addSpacing(2);
    top->addWidget(label_objectName, 1);
    top->addWidget(label_keyAvailable);
    top->addWidget(label_uploadType);
    top->addWidget(label_srstransform);
    top->addWidget(label_readerWarnings);
    label_target = new QLabel(tr("(Into Feature Class: name)"), this);
    label_target->QWidget::setObjectName(QStringLiteral("label_target"));
    label_target->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    label_target->setTextFormat(Qt::AutoText);
    auto* bottom = new QHBoxLayout;
    bottom->addSpacing(30);
    bottom->addWidget(label_target, 1);
    grid->addLayout(top, 0, 0);
    grid->addLayout(bottom, 1, 0);
}

// Keeps the full name in m_name, since the label may later hold a shortened one. Shortening starts
// from m_name each time, so a wider row shows the whole name again.
void UpdateListWidget::setObjectName(const QString& name) {
    m_name = name;
    label_objectName->setText(name);
}

// A hidden marker takes no space in the layout, so the name grows into its place once
// adjustTextToWidth() has laid the row out again.
void UpdateListWidget::setDisplayKeyAvailable(bool show) { label_keyAvailable->setVisible(show); }
void UpdateListWidget::setDisplaySRSTransform(bool show) { label_srstransform->setVisible(show); }

void UpdateListWidget::setDisplayReaderWarnings(const QStringList& warnings) {
    label_readerWarnings->setVisible(!warnings.isEmpty());
    label_readerWarnings->setToolTip(warnings.join(QLatin1Char('\n')));
}

// A type other than Update and NewFeature gets the broken link picture; setupUI() passes Broken
// for placeholders.
void UpdateListWidget::setDisplayUpdateType(UploadType type) {
    const char* image = type == Update ? "database_edit.png" : type == NewFeature ? "upload.png" : "link_error.png";
    label_uploadType->setPixmap(resourcePixmap(image));
}

void UpdateListWidget::setDisplayObjectTargetClass(const FeatureClassDesc& featureClass) {
    // Clears the red that a highlight method may have left behind when the same widget showed
    // another row.
    label_target->setStyleSheet(QString());
    m_target = tr("(Into Feature Class: %1)").arg(local(featureClass.getFullName()));
    label_target->setText(m_target);
}

void UpdateListWidget::setDisplayObjectUpdatedFeature(const FeatureDesc& feature) {
    label_target->setStyleSheet(QString());
    // Both values go in with one arg() call, so a "%2" inside a feature name stays as it is. A
    // feature "North" whose class id 7 cannot be resolved reads "(Updating Feature: North in Class
    // 7)".
    m_target = tr("(Updating Feature: %1 in Class %2)").arg(local(feature.getName()), classNameOf(feature.getFeatureClassId()));
    label_target->setText(m_target);
}

void UpdateListWidget::highlightNoFeatureClassSpecified() {
    label_target->setStyleSheet(QLatin1String(kRed));
    m_target = tr("(Please specify a Target Feature Class!)");
    label_target->setText(m_target);
}

void UpdateListWidget::highlightNoGeometryConnected() {
    label_target->setStyleSheet(QLatin1String(kRed));
    m_target = tr("(No Geometry associated.)");
    label_target->setText(m_target);
}

void UpdateListWidget::highlightNoGeometryConnectedButFeatureUpdateAvailable(const FeatureDesc& feature) {
    label_target->setStyleSheet(QLatin1String(kRed));
    m_target = tr("(No Geometry associated but key for updating Feature %1 found.)").arg(local(feature.getName()));
    label_target->setText(m_target);
}

// Must run after the resize and after setupUI(), as the label widths depend on the row size and on
// which markers are visible.
void UpdateListWidget::adjustTextToWidth() {
    // The widget is never shown, so nothing lays it out on its own (its resize events stay pending):
    // place the labels for the current size and the markers the last configuration showed or hid.
    layout()->invalidate();
    layout()->activate();
    const QFontMetrics metrics(label_objectName->font());
    // Cutting in the middle keeps both ends readable, which helps with names that differ only in
    // their last characters. The new text cannot shift the layout, because the label's width does
    // not depend on it.
    label_objectName->setText(metrics.elidedText(m_name, Qt::ElideMiddle, label_objectName->width()));
    label_target->setText(metrics.elidedText(m_target, Qt::ElideMiddle, label_target->width()));
}

// Fills the shared widget for one row. Each path has to set every marker, text and enabled state,
// since whatever it leaves alone still shows the row drawn before.
void UpdateListWidget::setupUI(UploadGeometryModel* model, const QModelIndex& index) {
    const auto geometry = model->IndexToGeometry(index);
    const auto info = model->IndexToUploadInfo(index);
    // Checked before the widget is touched, so a bad index changes nothing in it.
    if (!geometry || !info) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    const bool placeholder = UploadGeometryModel::isPlaceholder(geometry);
    setObjectName(local(geometry->getName()));
    setDisplayKeyAvailable(geometry->isLocked());
    if (placeholder) {
        setDisplayUpdateType(Broken);
        if (info->isUpdate())
            highlightNoGeometryConnectedButFeatureUpdateAvailable(*info->featureToUpdate);
        else
            highlightNoGeometryConnected();
        // Switched off explicitly, or a placeholder would inherit these markers from the previous
        // row.
        setDisplaySRSTransform(false);
        setDisplayReaderWarnings({});
    } else {
        setDisplayUpdateType(info->isUpdate() ? Update : NewFeature);
        setDisplaySRSTransform(model->geometryCoordinatesNeedTransformation(index));
        setDisplayReaderWarnings(model->readerWarnings(index));
        // The update is asked about first because resolveArchiveLock() stores a target class along
        // with the feature to update. In the other order such a row would read as a plain upload
        // into that class.
        if (info->isUpdate())
            setDisplayObjectUpdatedFeature(*info->featureToUpdate);
        else if (info->isTargetClassSpecified())
            setDisplayObjectTargetClass(*info->targetClass);
        else
            highlightNoFeatureClassSpecified();
    }
    // A started row is drawn greyed with its mark in full colour: the tick, or the cross of an
    // upload that ended without storing the object. Qt keeps every child of a disabled widget
    // disabled, so the row greys its other labels instead of itself.
    const bool started = info->uploadStarted;
    // Set in both directions, so that a row not yet started gets its colours back after a started
    // one was drawn.
    for (QLabel* label : {label_objectName, label_keyAvailable, label_uploadType, label_srstransform, label_readerWarnings, label_target})
        label->setEnabled(!started);
    if (started) {
        // The failure flag counts only once the upload has started; before that the row shows its
        // type icon or the placeholder's bullet.
        label_select->setPixmap(resourcePixmap(info->uploadFailed ? "cancel.png" : "tick.png"));
    } else {
        label_select->setPixmap(placeholder ? resourcePixmap("bullet_black.png")
                                            : QPixmap(GeometryType2IconPath(geometry->getGeometryType())));
    }
}

UpdateListDelegate::UpdateListDelegate(UploadGeometryModel* model, QWidget* parent)
    : QStyledItemDelegate(parent), m_widget(new UpdateListWidget(parent)), m_model(model) {
    // The widget is a child of the view's parent widget and would appear on screen together with
    // it if it were not hidden.
    m_widget->hide();
}

// Draws in two layers: the style paints the item's background and selection, then the row widget
// is rendered over it. The widget must be resized, filled and fitted in that order before
// rendering.
void UpdateListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    QStyleOptionViewItem standard(option);
    initStyleOption(&standard, index);
    standard.text.clear();  // the row widget shows the name; the view's text would show through
    QStyle* style = standard.widget ? standard.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &standard, painter, standard.widget);
    painter->restore();
    m_widget->resize(option.rect.size());
    m_widget->setupUI(m_model, index);
    m_widget->adjustTextToWidth();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the row's corner, since render() draws the widget from point (0, 0).
    painter->translate(option.rect.topLeft());
    m_widget->render(painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    painter->restore();
}

// No width is requested beyond the widget's set minimum, so long names are shortened instead of
// widening the list. The height is the one from the constructor until paint() first resizes the
// widget to a row.
QSize UpdateListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {m_widget->minimumWidth(), m_widget->height()};
}

// ---- progress -------------------------------------------------------------------------------------------------

ProgressWidget::ProgressWidget(QWidget* parent) : QWidget(parent) {
    QWidget::setObjectName(QStringLiteral("widget_progressWidget"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    label_progressText = new QLabel(tr("ProgressText"), this);
    label_progressText->setObjectName(QStringLiteral("label_progressText"));
    label_progressText->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    grid->addWidget(label_progressText, 0, 0);
    grid->addWidget(progressBar, 0, 1);
    setLabelWidth(150);
    auto* tasks = TaskManager::getInstance();
    // Both connections end by themselves when this widget is destroyed, as it is their receiver.
    QObject::connect(tasks, &TaskManager::ProgressChanged, this, &ProgressWidget::SetProgressPercent);
    QObject::connect(tasks, &TaskManager::LatestTaskLabelChanged, this, &ProgressWidget::setProgressLabel);
    // Bar and label stay hidden until SetProgressPercent() reports a running value.
    progressBar->hide();
    label_progressText->hide();
    progressBar->setValue(0);
}

// A fixed width keeps the bar from jumping as labels change. The new width applies to the next
// label; text already shown is not shortened again.
void ProgressWidget::setLabelWidth(int width) {
    m_labelWidth = width;
    label_progressText->setFixedWidth(width);
}

void ProgressWidget::SetProgressPercent(int percent) {
    // Both ends count as idle: 0 and 100 hide the bar and label, while 1 and 99 show them.
    const bool running = percent >= 1 && percent <= 99;
    progressBar->setVisible(running);
    label_progressText->setVisible(running);
    progressBar->setValue(percent);
}

void ProgressWidget::setProgressLabel(const QString& label) {
    // The visible text is cut at its end to fit m_labelWidth, and the tooltip keeps the whole
    // label.
    label_progressText->setText(label_progressText->fontMetrics().elidedText(label, Qt::ElideRight, m_labelWidth));
    label_progressText->setToolTip(label);
}

// ---- status bar -----------------------------------------------------------------------------------------------

UploadWizard2StatusbarElements::UploadWizard2StatusbarElements(QWidget* parent) : QWidget(parent) {
    QWidget::setObjectName(QStringLiteral("widget_uploadWizard2StatusbarElements"));
    auto* grid = new QGridLayout(this);
    label_statusText = new QLabel(this);
    label_statusText->setObjectName(QStringLiteral("label_statusText"));
    // A long status wraps rather than widening the window beyond a small screen.
    label_statusText->setWordWrap(true);
    widget_progress = new ProgressWidget(this);
    widget_progress->setObjectName(QStringLiteral("widget_progress"));
    widget_progress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pushButton_uploadSelection = new QPushButton(tr("Upload Selected"), this);
    pushButton_uploadSelection->setObjectName(QStringLiteral("pushButton_uploadSelection"));
    pushButton_uploadAll = new QPushButton(tr("Upload All"), this);
    pushButton_uploadAll->setObjectName(QStringLiteral("pushButton_uploadAll"));
    pushButton_close = new QPushButton(tr("Close Wizard"), this);
    pushButton_close->setObjectName(QStringLiteral("pushButton_close"));
    grid->addWidget(label_statusText, 0, 0);
    grid->addWidget(widget_progress, 0, 1);
    // The stretching spacer keeps the three buttons together at the right edge.
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    grid->addWidget(pushButton_uploadSelection, 0, 3);
    grid->addWidget(pushButton_uploadAll, 0, 4);
    grid->addWidget(pushButton_close, 0, 5);
    // Starts with an empty status, which hides the label.
    setStatusText(QString());
}

void UploadWizard2StatusbarElements::setStatusText(const QString& text) {
    label_statusText->setText(text);
    // An empty text hides the label, so it leaves its room in the grid to the progress display and
    // the spacer.
    label_statusText->setVisible(!text.isEmpty());
}

}  // namespace KYR::ClientGUI
