#pragma once
// The dynamic-colour-scale (theme) definition editor and the list editor that manages the stored
// themes through the themes model with an apply bar; the theme
// counterparts of the colour-map editors, on the shared definition and list editors.

#include "kyr_gui/colors/color_definition_editor.h"
#include "kyr_gui/colors/color_list_editor.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/task.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <QWidget>

#include <functional>
#include <memory>

Q_DECLARE_METATYPE(KYR::ClientUtils::DynamicColorScalePtr)

namespace KYR::ClientGUI {

class ThemesModel;

class ManageDCSWidget : public ColorDefinitionEditor {
    Q_OBJECT
public:
    explicit ManageDCSWidget(QWidget* parent = nullptr);

    void setColorScale(ClientUtils::DynamicColorScalePtr scale);
    /// `setColorScale`, then the scale counts as changed at once.
    void setFromNew(ClientUtils::DynamicColorScalePtr scale);
    /// The scale loaded, as loaded.
    ClientUtils::DynamicColorScalePtr loadedScale() const { return m_scale; }
    /// Writes the form into the loaded scale object and returns it.
    ClientUtils::DynamicColorScalePtr getColorScale();

signals:
    void DefintionChanged(KYR::ClientUtils::DynamicColorScalePtr sender);
    void DefinitionRenamed(KYR::ClientUtils::DynamicColorScalePtr oldCM, const QString& newName);

public slots:
    /// Asks for a theme file and reads it as a new scale of the kind, named and matched by the
    /// form; null when the user cancelled. Read failures are thrown.
    KYR::ClientUtils::DynamicColorScalePtr importColorScale(bool cont = true);
    /// Asks where to store the scale and writes it there.
    void exportColorScale(KYR::ClientUtils::DynamicColorScalePtr scale);

    void updateColorScalePreview() { updatePreview(); }
    void loadUniqueDiscreteValues();

protected:
    void addRow(const QColor& color, const double& value, const std::string& label, bool noValue);
    void dropRow();
    void setRowColor(int row, const QColor& color);
    void removeEmptyRows();

    Loaded loaded() const override;
    void announceChange() override;
    void announceRename(const QString& text) override;
    void appendStop(const QColor& color) override;
    std::vector<QMetaObject::Connection> ownListeners() override;
    void clearOwnFields() override;

private:
    void setContinuousScale(const ClientUtils::DynamicContinousScale& scale);
    void setDiscreteScale(const ClientUtils::DynamicDiscreteScale& scale);
    void updateLowerBound(int row, int column);

public:
    QComboBox* comboBox_predefinedColorScales_2 = nullptr;
    QLineEdit* lineEdit_lowerBound_2 = nullptr;
    QLineEdit* lineEdit_upperBound_2 = nullptr;
    QSpinBox* spinBox_segments_2 = nullptr;
    QCheckBox* checkBox_interpolateMidValues_2 = nullptr;
    QTableWidget* tableWidget_midValues_2 = nullptr;
    QPushButton* pushButton_updatePreview_2 = nullptr;
    QWidget* widget_2 = nullptr;
    QPushButton* pushButtonLoadUniqueValuesDiscrete = nullptr;
    QWidget* widget_noDataColor = nullptr;
    QLineEdit* lineEdit_noDataLabel = nullptr;
    HintLabel* label_hintNdv = nullptr;
    ColorButton* toolButton_notDataColor = nullptr;
    QCheckBox* checkBox_ndv_color_dominates = nullptr;

private:
    ClientUtils::DynamicColorScalePtr m_scale;
};

/// The stored themes of a themes model beside the definition editor.
class EditColorScalesWidget : public ColorListEditor {
    Q_OBJECT
public:
    explicit EditColorScalesWidget(QWidget* parent = nullptr);
    void setColorScalesModel(ThemesModel* model);
    /// The same, holding a share of the model: the editor goes on with it while it is open, also
    /// after the catalog replaced it.
    void setColorScalesModel(std::shared_ptr<ThemesModel> model);
    /// The definition editor, of its own kind.
    ManageDCSWidget* definition() const { return widget_scaleDefinition; }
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
    QModelIndex addConstrained(bool continuous) override;
    void keepEdits() override;
    void loadAt(const QModelIndex& source) override;
    void loadAsNewAt(const QModelIndex& source) override;
    /// The no-data value of the file is not taken: the theme keeps its own.
    bool importInto(const QModelIndex& source, bool continuous) override;
    void exportAt(const QModelIndex& source) override;
    /// The rename proposes the theme's name.
    QString renameProposal(const QModelIndex& source) override;
    void checkShown() override;
    /// The model tree also learns of the themes changed and deleted.
    ApplyJob makeApplyJob() override;
    /// The themes are listed anew over a fresh connection.
    void refreshAfterApply(std::function<void()> then) override;

private:
    /// The record of a row; throws when it cannot be read.
    ClientUtils::DynamicColorScalePtr scaleAt(const QModelIndex& source);

    ThemesModel* m_themes = nullptr;
    std::shared_ptr<ThemesModel> m_heldThemes;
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

/// Its editor shows the client's themes.
class EditColorScalesDialog : public ColorListDialog {
    Q_OBJECT
public:
    explicit EditColorScalesDialog(QWidget* parent);
    EditColorScalesWidget* getMainWidget() const { return static_cast<EditColorScalesWidget*>(editor()); }
};

/// Tells the user that a theme edit accepted in the editor was not stored: "cancel all" stopped
/// its store task before a pool thread took it up, so the server still holds the theme as it was.
void tellThemeEditNotStored(QWidget* parent, const ClientUtils::DynamicColorScale& theme);

/// Stores a theme edit accepted in the editor as a blocking call of `context` ("Storing the edited
/// color scale"), lists the themes again over `listing` and puts the list into the catalog's themes
/// model; then `stored` runs. A store stopped before it started is told over `parent()`, a failed
/// one as a failed task; neither runs `stored`, nor does anything once `context` is gone.
void storeEditedTheme(QObject* context, std::function<QWidget*()> parent, ClientUtils::DynamicColorScalePtr edited,
                      ClientUtils::NetworkPtr listing, std::function<void()> stored);

}  // namespace KYR::ClientGUI
