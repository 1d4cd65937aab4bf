#pragma once
// The colour-map definition editor (one map: name, match string, access level, no-data colour,
// and either the stops of a continuous map or the entries of a discrete one), and the list
// editor that manages the stored maps through the colour-map model with an apply bar.

#include "kyr_gui/async_connection.h"
#include "kyr_gui/color_list_editor.h"
#include "kyr_gui/kyr_dialog.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/exceptions.h"

#include <QWidget>

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListView;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTableWidget;
class QTextEdit;
class QToolButton;

Q_DECLARE_METATYPE(KYR::ClientUtils::ColorMapPtr)
Q_DECLARE_METATYPE(KYR::ClientUtils::ColorSchemePtr)


namespace KYR::ClientGUI {

class AccessLevelCombobox;
class ColorButton;
class ColorMapModel;
class HintLabel;
class MultiSlider;
class WidgetApply;

/// The colour of entry i of a discrete scheme; colours repeat past the scheme's end.
QColor ColorFromDiscreteScheme(const ClientUtils::ColorSchemePtr& scheme, int i);

class ColorMapDefinitionWidget : public QWidget {
    Q_OBJECT
public:
    explicit ColorMapDefinitionWidget(QWidget* parent = nullptr);

    void setColorMap(ClientUtils::ColorMapPtr map);
    /// `setColorMap`, then the map counts as changed at once.
    void setFromNew(ClientUtils::ColorMapPtr map);
    /// Writes the form into the loaded map object and returns it.
    ClientUtils::ColorMapPtr getColorMap();
    /// True, or throws `KYRRuntimeException` with the reason.
    bool validate() const;
    bool isChanged() const { return m_changed; }
    void clear();
    void refreshColorSchemes();

    QColor getColor(int row) const;
    double getValue(int row) const;

    /// Asks for a colour-map file and reads it as a new map of the kind, named and matched by the
    /// form; null when the user cancelled. Read failures are thrown.
    ClientUtils::ColorMapPtr importColorMap(bool continuous);
    /// Asks where to store the map and writes it there (the map as passed, not the form).
    void exportColorMap(ClientUtils::ColorMapPtr map);

signals:
    void DefintionChanged(KYR::ClientUtils::ColorMapPtr sender);
    void DefinitionRenamed(KYR::ClientUtils::ColorMapPtr oldCM, const QString& newName);

public slots:
    void prototypeChanged(int index);
    void colorSchemeDiscreteChanged(int index);
    void toggleInterpolateMidValues(bool interpolateIsActive);
    void setTableValues(const double& min, const double& max);
    void setTableValuesFromMinMax();
    /// Redraws the preview slider from the continuous stops.
    void updateColorMapPreview();
    void emitDefintionChanged();
    void emitDefintionRenamed(QString text);
    void changeSegments(int segCount);
    void addDiscreteValue();
    void delSelectedDiscreteValues();
    /// Edits the discrete values through the clipboard dialog.
    void editViaClipboard();
    void reverseContinuousColors();
    void SetBounds(double lowerBound, double upperBound);
    /// Runs the scheme manager; afterwards the scheme boxes show the schemes as they are, the
    /// scheme chosen before (when the button of its kind was used) chosen again.
    void manageColorSchemes(bool continuous);

private:
    void addRow(const QColor& color, const double& value, bool withoutValue);
    void addInterval(const double& value);
    void setRowColor(int row, const QColor& color);
    void addDiscreteRow(const QColor& color, const QString& value, const QString& label, int order);
    void setupDefaultColorMaps();
    void addListeners();
    void removeListeners();
    void setContinuousMap(const ClientUtils::ContinuousColorMap& map);
    void setDiscreteMap(const ClientUtils::DiscreteColorMap& map);
    void showPage(bool continuous, bool enabled);
    void setValueFlags();

public:
    QTextEdit* textEdit_description = nullptr;
    QLineEdit* lineEdit_interpretationLabel = nullptr;
    QLineEdit* lineEdit_matchList = nullptr;
    HintLabel* label_hintMatchList = nullptr;
    AccessLevelCombobox* comboBox_accessLevel = nullptr;
    HintLabel* label_hintAccessLevel = nullptr;
    QWidget* widget_cont = nullptr;
    QComboBox* comboBox_predefinedColorMaps = nullptr;
    QPushButton* pushButtonManageColorSchemesCont = nullptr;
    QLineEdit* lineEdit_lowerBound = nullptr;
    QLineEdit* lineEdit_upperBound = nullptr;
    QPushButton* pushButton_showData = nullptr;
    QSpinBox* spinBox_segments = nullptr;
    QToolButton* pushButtonReverseColors = nullptr;
    QCheckBox* checkBox_interpolateMidValues = nullptr;
    QTableWidget* tableWidget_midValues = nullptr;
    QPushButton* pushButton_updatePreview = nullptr;
    QWidget* widget_preview = nullptr;  ///< the preview container, holding the slider form
    QWidget* widget_sliderForm = nullptr;
    QWidget* widget_labels = nullptr;  ///< the value labels above the slider
    MultiSlider* slider_intervalEditing = nullptr;
    QWidget* widget_discrete = nullptr;
    QComboBox* comboBoxColorSchemeDiscrete = nullptr;
    QPushButton* pushButtonManageColorSchemesDisc = nullptr;
    QTableWidget* tableWidget_discreteValues = nullptr;
    QPushButton* btn_clipboardInserter_discrete = nullptr;
    QPushButton* pushButton_delDiscrete = nullptr;
    QPushButton* pushButton_addDiscrete = nullptr;
    ColorButton* toolButton_noDataColor = nullptr;
    QCheckBox* checkBox_transparentForGrids = nullptr;

private:
    ClientUtils::ColorMapPtr m_map;
    bool m_interpolate = false;
    bool m_listening = false;
    bool m_changed = false;
    std::vector<QMetaObject::Connection> m_listeners;
};

using ColorMapListEditor =
    ColorListEditor<ColorMapModel, ColorMapDefinitionWidget, ClientUtils::ColorMapPtr, ClientUtils::ColorMapType>;

/// The stored maps of a colour-map model beside the definition editor.
class EditColorMapsWidget : public ColorMapListEditor {
    Q_OBJECT
public:
    explicit EditColorMapsWidget(QWidget* parent = nullptr);
    void setColorMapModel(ColorMapModel* model);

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
    /// The list's context menu: creating and importing always, the rest for a selected row.
    void createActions();
    /// Lists a new record, selects it and shows it in the editor.
    void SetupFromNewColorMap(ClientUtils::ColorMapPtr record);

private:
    /// Asks for the name of a new record; `ok` tells whether the user accepted.
    QString GetNewMapName(bool* ok);
};

class EditColorMapsDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit EditColorMapsDialog(QWidget* parent);
    EditColorMapsWidget* getMainWidget() const { return m_widget; }

public slots:
    void reject() override;

private:
    EditColorMapsWidget* m_widget = nullptr;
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
