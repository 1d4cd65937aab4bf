#pragma once
// The definition editor that the colour-map and the theme editors share: name, match string and
// access level of one record, a continuous page (scheme, bounds, the table of stops and the
// gradient preview) and a discrete page (scheme and the table of values with order), and the
// editing of both pages. What a record holds is left to the two editors; each lays its widgets
// out in a form of its own (color_map_definition.ui, color_scale_definition.ui).

#include <QColor>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTextEdit;
class QToolButton;

namespace KYR::ClientGUI {

class AccessLevelCombobox;
class ColorButton;
class HintLabel;
class MultiSlider;

class ColorDefinitionEditor : public QWidget {
    Q_OBJECT
public:
    /// True, or throws `KYRRuntimeException` with the reason.
    bool validate() const;
    bool isChanged() const { return m_changed; }
    void clear();
    void refreshColorSchemes();

    QColor getColor(int row) const;
    double getValue(int row) const;

signals:
    /// An edit of the record shown (besides the record's own signal of each editor).
    void edited();
    void renamed(const QString& newName);

public slots:
    void prototypeChanged(int index);
    void colorSchemeDiscreteChanged(int index);
    void toggleInterpolateMidValues(bool interpolateIsActive);
    void setTableValues(const double& min, const double& max);
    void setTableValuesFromMinMax();
    void emitDefintionChanged();
    void emitDefintionRenamed(QString text);
    void changeSegments(int segCount);
    /// Adds a row to the discrete values, the value and its label `value`, coloured from the
    /// scheme chosen (random without one).
    void addDiscreteValue(const QString& value = QString());
    void delSelectedDiscreteValues();
    /// Edits the discrete values through the clipboard dialog.
    void editViaClipboard();
    void reverseContinuousColors();
    /// Runs the scheme manager; afterwards the scheme boxes show the schemes as they are, the
    /// scheme chosen before (when the button of its kind was used) chosen again.
    void manageColorSchemes(bool continuous);
    /// Redraws the preview slider from the continuous stops.
    void updatePreview();

public:
    QTextEdit* textEdit_description = nullptr;
    QLineEdit* lineEdit_interpretationLabel = nullptr;
    QLineEdit* lineEdit_matchList = nullptr;
    HintLabel* label_hintMatchList = nullptr;
    AccessLevelCombobox* comboBox_accessLevel = nullptr;
    HintLabel* label_hintAccessLevel = nullptr;
    QWidget* widget_cont = nullptr;
    QPushButton* pushButtonManageColorSchemesCont = nullptr;
    QToolButton* pushButtonReverseColors = nullptr;
    QWidget* widget_labels = nullptr;  ///< the value labels above the slider
    MultiSlider* slider_intervalEditing = nullptr;
    QWidget* widget_discrete = nullptr;
    QComboBox* comboBoxColorSchemeDiscrete = nullptr;
    QPushButton* pushButtonManageColorSchemesDisc = nullptr;
    QTableWidget* tableWidget_discreteValues = nullptr;
    QPushButton* btn_clipboardInserter_discrete = nullptr;
    QPushButton* pushButton_delDiscrete = nullptr;
    QPushButton* pushButton_addDiscrete = nullptr;

protected:
    /// What the definition editor has loaded.
    enum class Loaded { Nothing, Constrained, Continuous, Discrete };

    /// `valueColumn` is the column of the stops' values.
    ColorDefinitionEditor(int valueColumn, QWidget* parent);

    /// Takes the widgets that both editors' forms share (same names) from a form built by uic;
    /// defined in color_definition_form.h, beside the forms.
    template <class Form>
    void bindSharedWidgets(const Form& form);
    /// A colour button of a stop, redrawing the preview and noting the edit when changed.
    ColorButton* makeStopButton(const QColor& color);
    /// The connections every editor makes once its form is built.
    void connectForm();
    /// The continuous page or the discrete one, enabled or not.
    void showPage(bool continuous, bool enabled);
    /// Lists the colour schemes in the scheme boxes.
    void setupSchemeBoxes();
    void addListeners();
    void removeListeners();
    void setValueFlags();
    void addDiscreteRow(const QColor& color, const QString& value, const QString& label, int order);
    /// Starts loading a record: the form empty, no listeners.
    void beginLoading();
    /// Ends loading a record: listeners on, edits noticed.
    void endLoading();

    // ---- what the editors differ in ----
    virtual Loaded loaded() const = 0;
    /// Emits the editor's own signal for the loaded record.
    virtual void announceChange() = 0;
    virtual void announceRename(const QString& text) = 0;
    /// Appends a stop without value.
    virtual void appendStop(const QColor& color) = 0;
    /// The listeners of the editor's own fields.
    virtual std::vector<QMetaObject::Connection> ownListeners() = 0;
    /// Sets the editor's own fields (the no-data part) as on an empty form.
    virtual void clearOwnFields() = 0;

    QComboBox* m_schemeBox = nullptr;  ///< the continuous scheme box
    QLineEdit* m_lower = nullptr;
    QLineEdit* m_upper = nullptr;
    QSpinBox* m_segments = nullptr;
    QCheckBox* m_interpolateBox = nullptr;
    QTableWidget* m_stops = nullptr;
    QPushButton* m_updatePreview = nullptr;

    bool m_interpolate = false;
    bool m_listening = false;
    bool m_changed = false;

private:
    int m_valueColumn;
    std::vector<QMetaObject::Connection> m_listeners;
};

}  // namespace KYR::ClientGUI
