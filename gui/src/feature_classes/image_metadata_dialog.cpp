#include "kyr_gui/feature_classes/image_metadata_dialog.h"

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/prompter.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QImageReader>
#include <QSpinBox>

namespace KYR::ClientGUI {

DefineImageMetadataWidget::DefineImageMetadataWidget(QWidget* parent) : QWidget(parent) {
    // The controls come from the form; each corner row lies in a widget of its own, enabled as one.
    setupUi(this);
    connect(checkBoxUpperLeft, &QCheckBox::clicked, widgetUpperLeft, &QWidget::setEnabled);
    connect(checkBoxLowerRight, &QCheckBox::clicked, widgetLowerRight, &QWidget::setEnabled);
}

DefineImageMetadataWidget::~DefineImageMetadataWidget() = default;

bool DefineImageMetadataWidget::loadInitialData(const QString& path) {
    // Only the size is needed: the reader does not decode the pixels.
    QImageReader reader(path);
    const QSize size = reader.canRead() ? reader.size() : QSize();
    const bool readable = size.isValid() && size.width() > 0 && size.height() > 0;
    const int w = readable ? size.width() : 0;
    const int h = readable ? size.height() : 0;
    labelFileNameValue->setText(QFileInfo(path).fileName());
    labelImageSizeValue->setText(tr("Width: %1 px, Height: %2 px").arg(w).arg(h));
    if (!readable) return false;
    spinBoxUpperLeftX->setMaximum(w - 1);
    spinBoxUpperLeftY->setMaximum(h - 1);
    spinBoxLowerRightX->setMaximum(w - 1);
    spinBoxLowerRightX->setValue(w - 1);
    spinBoxLowerRightY->setMaximum(h - 1);
    spinBoxLowerRightY->setValue(h - 1);
    return true;
}

bool DefineImageMetadataWidget::inputValid() const {
    if (checkBoxUpperLeft->isChecked()) {
        if (spinBoxUpperLeftX->value() > spinBoxLowerRightX->value()) {
            labelHint->setText(tr("Upper Left x mustn't be larger than Lower Right x."));
            return false;
        }
        if (spinBoxUpperLeftY->value() > spinBoxLowerRightY->value()) {
            labelHint->setText(tr("Upper Left y mustn't be larger than Lower Right y."));
            return false;
        }
    }
    labelHint->clear();
    return true;
}

ClientUtils::ImageMetadata DefineImageMetadataWidget::getData() const {
    ClientUtils::ImageMetadata data;
    data.depthExtent = doubleSpinBoxDepthExtent->value();
    if (checkBoxUpperLeft->isChecked()) data.upperLeft = {spinBoxUpperLeftX->value(), spinBoxUpperLeftY->value()};
    if (checkBoxLowerRight->isChecked()) data.lowerRight = {spinBoxLowerRightX->value(), spinBoxLowerRightY->value()};
    return data;
}

std::optional<ClientUtils::ImageMetadata> DefineImageMetadataWidget::getImageMetadata(const QString& path,
                                                                                     QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* widget = new DefineImageMetadataWidget(&dialog);
    if (!widget->loadInitialData(path)) {
        askUser(QMessageBox::Critical, parent, tr("Define Image Metadata"),
                tr("The file %1 cannot be read as an image.").arg(QFileInfo(path).fileName()));
        return std::nullopt;
    }
    dialog.SetContentWidget(widget);
    dialog.setWindowTitle(tr("Define Image Metadata"));
    dialog.setInputCheck([widget] { return widget->inputValid(); });
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return widget->getData();
}

}  // namespace KYR::ClientGUI
