#pragma once
// The dialog in which the user states how an image attached to a feature is shown: the depth
// extent its height is mapped to and, optionally, the corners of the pixel rectangle shown.

#include "kyr_api-3/image_metadata.h"

#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QSpinBox;

namespace KYR::ClientGUI {

class DefineImageMetadataWidget : public QWidget {
    Q_OBJECT
public:
    explicit DefineImageMetadataWidget(QWidget* parent = nullptr);
    ~DefineImageMetadataWidget() override;
    /// Reads the image and sets the corner limits; false when the file is no readable image.
    bool loadInitialData(const QString& path);
    /// Shows why the corners cannot be taken and returns whether they can.
    bool inputValid() const;
    ClientUtils::ImageMetadata getData() const;

    /// Runs the dialog for one image file; nothing on Cancel, or when the image cannot be read
    /// (which is told to the user).
    static std::optional<ClientUtils::ImageMetadata> getImageMetadata(const QString& path, QWidget* parent);

    QLabel* labelFileName = nullptr;
    QLabel* labelFileNameValue = nullptr;
    QLabel* labelDepthExtent = nullptr;
    QDoubleSpinBox* doubleSpinBoxDepthExtent = nullptr;
    QGroupBox* groupBoxLimitImageExtent = nullptr;
    QLabel* labelImageSize = nullptr;
    QLabel* labelImageSizeValue = nullptr;
    QCheckBox* checkBoxUpperLeft = nullptr;
    QSpinBox* spinBoxUpperLeftX = nullptr;
    QSpinBox* spinBoxUpperLeftY = nullptr;
    QCheckBox* checkBoxLowerRight = nullptr;
    QSpinBox* spinBoxLowerRightX = nullptr;
    QSpinBox* spinBoxLowerRightY = nullptr;
    QLabel* labelHint = nullptr;

private:
    QWidget* m_upperLeftRow = nullptr;
    QWidget* m_lowerRightRow = nullptr;
};

}  // namespace KYR::ClientGUI
