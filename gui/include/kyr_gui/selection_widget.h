#pragma once
// The download panel of the main window: the global selection and the download options.

#include "kyr_api-3/network_interface.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QListView;
class QPushButton;
class QToolButton;

namespace KYR::ClientGUI {

class FeatureSelectionModel;
class FeatureSelectionCustomSortProxyModel;

class SelectionWidget : public QWidget {
    Q_OBJECT
public:
    struct DownloadOptions {
        int fileType = 0;
        bool lock = false;
        bool insideSpatialFilterArea = false;
        bool oneFilePerFeatureClass = false;
        bool writeObjectArchive = false;
        bool writeSessionArchive = false;
        ClientUtils::WriterOptionsPtr writerOptions;
    };

    explicit SelectionWidget(QWidget* parent = nullptr);
    void setSelectionModel(FeatureSelectionModel* model);
    /// Tells the user what is missing; false when the options cannot be used.
    bool validateDownloadOptionInput();
    DownloadOptions getDownloadOptions() const;
    void setWriteArchiveOptionsFromGlobalSettings();
    /// Selects the output format by its file type value; false when the list has none.
    bool selectFileType(int fileType);

    QListView* selectionTable;
    QComboBox* combobox_SaveFileType;
    QPushButton* btn_clearGlobalSelection;
    QCheckBox* cbx_filterInside;
    QCheckBox* cbx_doLock;
    QCheckBox* checkBoxCombine;
    QCheckBox* checkBoxWriteObjectArchive;
    QCheckBox* checkBoxWriteSessionArchive;
    QPushButton* pushButton_createSnapshot;
    QToolButton* toolButton_getSelectedFeature;

signals:
    void DownloadClicked();
    void CreateSnapshotClicked();
    void InsideSpatialFilterAreaActivated();

private:
    void selectionChanged();
    FeatureSelectionModel* m_model = nullptr;
    FeatureSelectionCustomSortProxyModel* m_proxy = nullptr;
};

}  // namespace KYR::ClientGUI
