#pragma once
// The dynamic-colour-scale (theme) definition editor and the list editor that manages the stored
// themes through the themes model with an apply bar; the twins of the colour-map editors.

#include "kyr_gui/async_connection.h"
#include "kyr_gui/color_list_editor.h"
#include "kyr_gui/kyr_dialog.h"
#include "kyr_gui/task.h"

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

Q_DECLARE_METATYPE(KYR::ClientUtils::DynamicColorScalePtr)

namespace KYR::ClientGUI {

class AccessLevelCombobox;
class ColorButton;
class HintLabel;
class MultiSlider;
class ThemesModel;
class WidgetApply;

class ManageDCSWidget : public QWidget {
    Q_OBJECT
public:
    explicit ManageDCSWidget(QWidget* parent = nullptr);

    void setColorScale(ClientUtils::DynamicColorScalePtr scale);
    /// `setColorScale`, then the scale counts as changed at once.
    void setFromNew(ClientUtils::DynamicColorScalePtr scale);
    /// Writes the form into the loaded scale object and returns it.
    ClientUtils::DynamicColorScalePtr getColorScale();
    /// True, or throws `KYRRuntimeException` with the reason.
    bool validate() const;
    bool isChanged() const { return m_changed; }
    void clear();
    void refreshColorSchemes();

    QColor getColor(int row) const;
    double getValue(int row) const;

signals:
    void DefintionChanged(KYR::ClientUtils::DynamicColorScalePtr sender);
    void DefinitionRenamed(KYR::ClientUtils::DynamicColorScalePtr oldCM, const QString& newName);

public slots:
    /// Asks for a theme file and reads it as a new scale of the kind, named and matched by the
    /// form; null when the user cancelled. Read failures are thrown.
    KYR::ClientUtils::DynamicColorScalePtr importColorScale(bool cont = true);
    /// Asks where to store the scale and writes it there.
    void exportColorScale(KYR::ClientUtils::DynamicColorScalePtr scale);

    void prototypeChanged(int index);
    void colorSchemeDiscreteChanged(int index);
    void toggleInterpolateMidValues(bool interpolateIsActive);
    void setTableValues(const double& min, const double& max);
    void setTableValuesFromMinMax();
    void updateColorScalePreview();
    void emitDefintionChanged();
    void emitDefintionRenamed(QString text);
    void changeSegments(int segCount);
    void addDiscreteValue(const QString& value = QString());
    void loadUniqueDiscreteValues();
    void delSelectedDiscreteValues();
    /// Edits the discrete values through the clipboard dialog.
    void editViaClipboard();
    void reverseContinuousColors();
    /// Runs the scheme manager; afterwards the scheme boxes show the schemes as they are, the
    /// scheme chosen before (when the button of its kind was used) chosen again.
    void manageColorSchemes(bool continuous);

protected:
    void addRow(const QColor& color, const double& value, const std::string& label, bool noValue);
    void dropRow();
    void setRowColor(int row, const QColor& color);
    void removeEmptyRows();
    void setupDefaultColorScales();

private:
    void addInterval(double value);
    void addListeners();
    void removeListeners();
    void setContinuousScale(const ClientUtils::DynamicContinousScale& scale);
    void setDiscreteScale(const ClientUtils::DynamicDiscreteScale& scale);
    void setDialogState(ClientUtils::DynamicCSType type, bool constrained);
    void updateLowerBound(int row, int column);
    void addDiscreteRow(const QColor& color, const QString& value, const QString& label, int order);
    void setValueFlags();

public:
    QTextEdit* textEdit_description = nullptr;
    QLineEdit* lineEdit_interpretationLabel = nullptr;
    QLineEdit* lineEdit_matchList = nullptr;
    HintLabel* label_hintMatchList = nullptr;
    AccessLevelCombobox* comboBox_accessLevel = nullptr;
    HintLabel* label_hintAccessLevel = nullptr;
    QWidget* widget_cont = nullptr;
    QComboBox* comboBox_predefinedColorScales_2 = nullptr;
    QPushButton* pushButtonManageColorSchemesCont = nullptr;
    QLineEdit* lineEdit_lowerBound_2 = nullptr;
    QLineEdit* lineEdit_upperBound_2 = nullptr;
    QSpinBox* spinBox_segments_2 = nullptr;
    QToolButton* pushButtonReverseColors = nullptr;
    QCheckBox* checkBox_interpolateMidValues_2 = nullptr;
    QTableWidget* tableWidget_midValues_2 = nullptr;
    QPushButton* pushButton_updatePreview_2 = nullptr;
    QWidget* widget_2 = nullptr;
    QWidget* widget_labels = nullptr;
    MultiSlider* slider_intervalEditing = nullptr;
    QWidget* widget_discrete = nullptr;
    QComboBox* comboBoxColorSchemeDiscrete = nullptr;
    QPushButton* pushButtonManageColorSchemesDisc = nullptr;
    QTableWidget* tableWidget_discreteValues = nullptr;
    QPushButton* btn_clipboardInserter_discrete = nullptr;
    QPushButton* pushButton_delDiscrete = nullptr;
    QPushButton* pushButton_addDiscrete = nullptr;
    QPushButton* pushButtonLoadUniqueValuesDiscrete = nullptr;
    QWidget* widget_noDataColor = nullptr;
    QLineEdit* lineEdit_noDataLabel = nullptr;
    HintLabel* label_hintNdv = nullptr;
    ColorButton* toolButton_notDataColor = nullptr;
    QCheckBox* checkBox_ndv_color_dominates = nullptr;

private:
    ClientUtils::DynamicColorScalePtr m_scale;
    bool m_interpolate = false;
    bool m_listening = false;
    bool m_changed = false;
    std::vector<QMetaObject::Connection> m_listeners;
    CallbackIdCollector m_callbacks;
};

using ColorScaleListEditor = ColorListEditor<ThemesModel, ManageDCSWidget, ClientUtils::DynamicColorScalePtr,
                                             ClientUtils::DynamicCSType>;

/// The stored themes of a themes model beside the definition editor.
class EditColorScalesWidget : public ColorScaleListEditor {
    Q_OBJECT
public:
    explicit EditColorScalesWidget(QWidget* parent = nullptr);
    void setColorScalesModel(ThemesModel* model);
    /// Makes the scale's row current, which loads it into the editor.
    void setColorScale(ClientUtils::DynamicColorScalePtr scale);
    /// The scale as currently edited.
    ClientUtils::DynamicColorScalePtr getColorScale() const;

public slots:
    void CreateNewColorScale();
    void CreateNewColorScaleDiscrete();
    void CreateNewColorScaleDiscreteConstrained();
    void CreateNewColorScaleContinuousConstrained();
    void CreateNewColorScale(const QString& mapName, const QString& regex, KYR::ClientUtils::DynamicCSType scaleType);
    void DeleteSelectedScales();
    void RenameSelectedScale();

public:
    QListView* listView_colorScales = nullptr;
    QPushButton* pushButton_deleteCS = nullptr;
    QPushButton* pushButton_addCSDiscrete = nullptr;
    QPushButton* pushButton_addCS = nullptr;
    ManageDCSWidget* widget_scaleDefinition = nullptr;
protected:
    /// The list's context menu: creating and importing always, the rest for a selected row.
    void createActions();
    /// Lists a new record, selects it and shows it in the editor.
    void SetupFromNewColorScale(ClientUtils::DynamicColorScalePtr record);

private:
    /// Asks for the name of a new record; `ok` tells whether the user accepted.
    QString GetNewScaleName(bool* ok);
};

/// "Edit Theme %1" around an empty theme editor; the colour scale given names the dialog only.
class SingleColorScaleDisplay : public KYRDialogTemplate<ManageDCSWidget> {
    Q_OBJECT
public:
    SingleColorScaleDisplay(ClientUtils::ColorScalePtr scale, QWidget* parent);
    ManageDCSWidget* getMainWidget() const { return m_widget; }

private:
    ManageDCSWidget* m_widget = nullptr;
};

class EditColorScalesDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit EditColorScalesDialog(QWidget* parent);
    EditColorScalesWidget* getMainWidget() const { return m_widget; }

public slots:
    void reject() override;

private:
    EditColorScalesWidget* m_widget = nullptr;
};

}  // namespace KYR::ClientGUI
