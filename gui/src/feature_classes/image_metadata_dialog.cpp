#include "kyr_gui/feature_classes/image_metadata_dialog.h"

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/prompter.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QSpinBox>

namespace KYR::ClientGUI {

namespace {
// The row "( x , y )" of one corner, in a widget of its own so that it is enabled as one.
QWidget* cornerRow(QWidget* parent, const char* layoutName, QSpinBox*& x, QSpinBox*& y, const char* xName,
                   const char* yName) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setObjectName(QString::fromLatin1(layoutName));
    layout->setContentsMargins(0, 0, 0, 0);
    auto spin = [row](const char* name) {
        auto* s = new QSpinBox(row);
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(0, 9999);
        return s;
    };
    x = spin(xName);
    y = spin(yName);
    layout->addWidget(new QLabel(QStringLiteral("("), row));
    layout->addWidget(x);
    layout->addWidget(new QLabel(QStringLiteral(","), row));
    layout->addWidget(y);
    layout->addWidget(new QLabel(QStringLiteral(")"), row));
    layout->addStretch();
    row->setEnabled(false);
    return row;
}
}  // namespace

DefineImageMetadataWidget::DefineImageMetadataWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DefineImageMetadataWidget"));
    resize(375, 208);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));

    const QString fileTip = tr("The file name of the provided image.");
    labelFileName = new QLabel(tr("File Name"), this);
    labelFileName->setObjectName(QStringLiteral("labelFileName"));
    labelFileNameValue = new QLabel(this);
    labelFileNameValue->setObjectName(QStringLiteral("labelFileNameValue"));
    labelFileName->setToolTip(fileTip);
    labelFileNameValue->setToolTip(fileTip);
    grid->addWidget(labelFileName, 0, 0);
    grid->addWidget(labelFileNameValue, 0, 1);

    const QString depthTip = tr("The height of the image will be mapped to the depth extent in the Viewer.");
    labelDepthExtent = new QLabel(tr("Depth Extent"), this);
    labelDepthExtent->setObjectName(QStringLiteral("labelDepthExtent"));
    labelDepthExtent->setToolTip(depthTip);
    auto* depthRow = new QHBoxLayout();
    depthRow->setObjectName(QStringLiteral("horizontalLayout_4"));
    doubleSpinBoxDepthExtent = new QDoubleSpinBox(this);
    doubleSpinBoxDepthExtent->setObjectName(QStringLiteral("doubleSpinBoxDepthExtent"));
    doubleSpinBoxDepthExtent->setRange(0, 99999999);
    doubleSpinBoxDepthExtent->setDecimals(2);
    doubleSpinBoxDepthExtent->setValue(1000);
    doubleSpinBoxDepthExtent->setToolTip(depthTip);
    depthRow->addWidget(doubleSpinBoxDepthExtent);
    depthRow->addStretch();
    grid->addWidget(labelDepthExtent, 1, 0);
    grid->addLayout(depthRow, 1, 1);

    groupBoxLimitImageExtent = new QGroupBox(tr("Limit Image Extent in Viewer (in pixel coordinates)"), this);
    groupBoxLimitImageExtent->setObjectName(QStringLiteral("groupBoxLimitImageExtent"));
    groupBoxLimitImageExtent->setToolTip(
        tr("<html><head/><body><p>Define the image extent used when displaying the image in the Viewer.</p><p>(0, 0) is "
           "the first pixel.</p><p>(width-1, height-1) is the last pixel.</p><p>Both are optional. Upper Left defaults "
           "to the first pixel and Lower Right to the last pixel.</p></body></html>"));
    auto* inner = new QGridLayout(groupBoxLimitImageExtent);
    inner->setObjectName(QStringLiteral("gridLayout_2"));
    auto margins = inner->contentsMargins();
    inner->setContentsMargins(0, margins.top(), 0, margins.bottom());
    const QString sizeTip = tr("The width and height read from the provided image.");
    labelImageSize = new QLabel(tr("Image Size"), groupBoxLimitImageExtent);
    labelImageSize->setObjectName(QStringLiteral("labelImageSize"));
    labelImageSizeValue = new QLabel(groupBoxLimitImageExtent);
    labelImageSizeValue->setObjectName(QStringLiteral("labelImageSizeValue"));
    for (QLabel* l : {labelImageSize, labelImageSizeValue}) {
        l->setEnabled(false);
        l->setToolTip(sizeTip);
    }
    inner->addWidget(labelImageSize, 0, 0);
    inner->addWidget(labelImageSizeValue, 0, 1);
    checkBoxUpperLeft = new QCheckBox(tr("Upper Left"), groupBoxLimitImageExtent);
    checkBoxUpperLeft->setObjectName(QStringLiteral("checkBoxUpperLeft"));
    m_upperLeftRow = cornerRow(groupBoxLimitImageExtent, "horizontalLayoutUpperLeft", spinBoxUpperLeftX, spinBoxUpperLeftY,
                               "spinBoxUpperLeftX", "spinBoxUpperLeftY");
    checkBoxLowerRight = new QCheckBox(tr("Lower Right"), groupBoxLimitImageExtent);
    checkBoxLowerRight->setObjectName(QStringLiteral("checkBoxLowerRight"));
    m_lowerRightRow = cornerRow(groupBoxLimitImageExtent, "horizontalLayoutLowerRight", spinBoxLowerRightX,
                                spinBoxLowerRightY, "spinBoxLowerRightX", "spinBoxLowerRightY");
    inner->addWidget(checkBoxUpperLeft, 1, 0);
    inner->addWidget(m_upperLeftRow, 1, 1);
    inner->addWidget(checkBoxLowerRight, 2, 0);
    inner->addWidget(m_lowerRightRow, 2, 1);
    grid->addWidget(groupBoxLimitImageExtent, 2, 0, 1, 2);

    auto* hintRow = new QHBoxLayout();
    hintRow->setObjectName(QStringLiteral("horizontalLayout"));
    hintRow->addStretch();
    labelHint = new QLabel(this);
    labelHint->setObjectName(QStringLiteral("labelHint"));
    labelHint->setStyleSheet(QStringLiteral("QLabel { color : #ef5350 }"));
    hintRow->addWidget(labelHint);
    grid->addLayout(hintRow, 3, 0, 1, 2);
    grid->setRowStretch(4, 1);

    connect(checkBoxUpperLeft, &QCheckBox::clicked, m_upperLeftRow, &QWidget::setEnabled);
    connect(checkBoxLowerRight, &QCheckBox::clicked, m_lowerRightRow, &QWidget::setEnabled);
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
