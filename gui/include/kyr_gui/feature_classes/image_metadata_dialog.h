#pragma once
// The dialog in which the user states how an image attached to a feature is shown: the depth
// extent its height is mapped to and, optionally, the corners of the pixel rectangle shown.

#include "kyr_api-3/image_metadata.h"

#include "ui_image_metadata_dialog.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace KYR::ClientGUI {

/// The controls are the members of the form "DefineImageMetadataWidget" (image_metadata_dialog.ui).
class DefineImageMetadataWidget : public QWidget, public Ui::DefineImageMetadataWidget {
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
};

}  // namespace KYR::ClientGUI
