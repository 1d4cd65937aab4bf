#pragma once
// The colour-map definition editor (one map: name, match string, access level, no-data colour,
// and either the stops of a continuous map or the entries of a discrete one), and the list
// editor that manages the stored maps through the colour-map model with an apply bar.

#include "kyr_gui/colors/color_definition_editor.h"
#include "kyr_gui/colors/color_list_editor.h"
#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/exceptions.h"

#include <QWidget>

#include <memory>

Q_DECLARE_METATYPE(KYR::ClientUtils::ColorMapPtr)
Q_DECLARE_METATYPE(KYR::ClientUtils::ColorSchemePtr)


namespace KYR::ClientGUI {

class ColorMapModel;

/// The colour of entry i of a discrete scheme; colours repeat past the scheme's end.
QColor ColorFromDiscreteScheme(const ClientUtils::ColorSchemePtr& scheme, int i);

class ColorMapDefinitionWidget : public ColorDefinitionEditor {
    Q_OBJECT
public:
    explicit ColorMapDefinitionWidget(QWidget* parent = nullptr);

    void setColorMap(ClientUtils::ColorMapPtr map);
    /// `setColorMap`, then the map counts as changed at once.
    void setFromNew(ClientUtils::ColorMapPtr map);
    /// The map loaded, as loaded.
    ClientUtils::ColorMapPtr loadedMap() const { return m_map; }
    /// Writes the form into the loaded map object and returns it.
    ClientUtils::ColorMapPtr getColorMap();

    /// Asks for a colour-map file and reads it as a new map of the kind, named and matched by the
    /// form; null when the user cancelled. Read failures are thrown.
    ClientUtils::ColorMapPtr importColorMap(bool continuous);
    /// Asks where to store the map and writes it there (the map as passed, not the form).
    void exportColorMap(ClientUtils::ColorMapPtr map);

signals:
    void DefintionChanged(KYR::ClientUtils::ColorMapPtr sender);
    void DefinitionRenamed(KYR::ClientUtils::ColorMapPtr oldCM, const QString& newName);

public slots:
    void updateColorMapPreview() { updatePreview(); }
    void SetBounds(double lowerBound, double upperBound);

protected:
    Loaded loaded() const override;
    void announceChange() override;
    void announceRename(const QString& text) override;
    void appendStop(const QColor& color) override;
    std::vector<QMetaObject::Connection> ownListeners() override;
    void clearOwnFields() override;

private:
    void addRow(const QColor& color, const double& value, bool withoutValue);
    void setContinuousMap(const ClientUtils::ContinuousColorMap& map);
    void setDiscreteMap(const ClientUtils::DiscreteColorMap& map);

public:
    QComboBox* comboBox_predefinedColorMaps = nullptr;
    QLineEdit* lineEdit_lowerBound = nullptr;
    QLineEdit* lineEdit_upperBound = nullptr;
    QPushButton* pushButton_showData = nullptr;
    QSpinBox* spinBox_segments = nullptr;
    QCheckBox* checkBox_interpolateMidValues = nullptr;
    QTableWidget* tableWidget_midValues = nullptr;
    QPushButton* pushButton_updatePreview = nullptr;
    QWidget* widget_preview = nullptr;  ///< the preview container, holding the slider form
    QWidget* widget_sliderForm = nullptr;
    ColorButton* toolButton_noDataColor = nullptr;
    QCheckBox* checkBox_transparentForGrids = nullptr;

private:
    ClientUtils::ColorMapPtr m_map;
};

/// The stored maps of a colour-map model beside the definition editor.
class EditColorMapsWidget : public ColorListEditor {
    Q_OBJECT
public:
    explicit EditColorMapsWidget(QWidget* parent = nullptr);
    /// Shows `model`, which the caller keeps alive as long as the widget.
    void setColorMapModel(ColorMapModel* model);
    /// Shows `model` and holds a share of it: the model stays while the widget shows it. The
    /// catalog's model is followed: once a refresh replaced it, the widget takes the new one as
    /// soon as it is idle with no unapplied changes, on the map it showed.
    void setColorMapModel(std::shared_ptr<ColorMapModel> model);
    /// The definition editor, of its own kind.
    ColorMapDefinitionWidget* definition() const { return widget_mapDefinition; }

public slots:
    void CreateNewColorMap();
    void CreateNewColorMapDiscrete();
    void CreateNewColorMapDiscreteConstrained();
    void CreateNewColorMapContinuousConstrained();
    void CreateNewColorMap(const QString& mapName, const QString& regex, KYR::ClientUtils::ColorMapType mapType);
    void DeleteSelectedMaps();
    void RenameSelectedMap();

public:
    QListView* listView_colorMaps = nullptr;
    QPushButton* pushButton_deleteCM = nullptr;
    QPushButton* pushButton_addCMDiscrete = nullptr;
    QPushButton* pushButton_addCM = nullptr;
    ColorMapDefinitionWidget* widget_mapDefinition = nullptr;

protected:
    QModelIndex addConstrained(bool continuous) override;
    void keepEdits() override;
    void loadAt(const QModelIndex& source) override;
    void loadAsNewAt(const QModelIndex& source) override;
    bool importInto(const QModelIndex& source, bool continuous) override;
    void exportAt(const QModelIndex& source) override;
    /// The form must also give a map (its stops' values are read).
    void checkShown() override;
    ApplyJob makeApplyJob() override;
    void refreshAfterApply(std::function<void()> then) override;
    void settled() override;

private:
    /// The record of a row; throws when it cannot be read.
    ClientUtils::ColorMapPtr mapAt(const QModelIndex& source);

    ColorMapModel* m_maps = nullptr;
    std::shared_ptr<ColorMapModel> m_heldMaps;
    /// The catalog's model replaced the one shown; taken once the widget is idle.
    bool m_replaced = false;
    bool m_takingReplaced = false;  ///< the take of the new model is queued
    QMetaObject::Connection m_followCatalog;
    /// Shows the catalog's model in place of the replaced one, on the map shown before.
    void takeReplacedModel();
};

class EditColorMapsDialog : public ColorListDialog {
    Q_OBJECT
public:
    explicit EditColorMapsDialog(QWidget* parent);
    EditColorMapsWidget* getMainWidget() const { return static_cast<EditColorMapsWidget*>(editor()); }
};

/// The editor of one given map; it stores nothing itself: its user reads the edited map from
/// the content after the dialog was accepted (only a valid definition is accepted).
class SingleColorMapDisplay : public KYRDialogTemplate<ColorMapDefinitionWidget> {
    Q_OBJECT
public:
    SingleColorMapDisplay(ClientUtils::ColorMapPtr map, QWidget* parent);
    ColorMapDefinitionWidget* getMainWidget() const { return m_widget; }

private:
    ColorMapDefinitionWidget* m_widget = nullptr;
};

}  // namespace KYR::ClientGUI
