#pragma once
// The colour schemes: the two definition editors (a list of colour stops, a list of colours) with
// their modal dialogs, and the manager of the schemes the catalog holds.

#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/color_records.h"

#include "ui_color_schemes_manager.h"
#include "ui_continuous_scheme_editor.h"
#include "ui_discrete_scheme_editor.h"

#include <boost/optional.hpp>

#include <QItemEditorFactory>
#include <QPointer>
#include <QWidget>

#include <memory>

#include <string>
#include <vector>

class QListWidgetItem;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableWidgetItem;

namespace KYR::ClientGUI {

struct ContinuousColorSchemeData {
    std::string name;
    std::vector<ClientUtils::ContinuousColorSchemeValue> values;
};

struct DiscreteColorSchemeData {
    std::string name;
    std::vector<Utils::ColorRGB> colors;
};

/// Editors of the stop table: a stop position (a double, in percent) is edited in a frameless
/// spin box from 0.1 to 99.9 with one decimal, so an inner stop stays inside the scheme; other
/// values get the standard editors.
class DoubleEditorFactory : public QItemEditorFactory {
public:
    QWidget* createEditor(int userType, QWidget* parent) const override;
};

/// The stops of a continuous scheme; the controls are the members of the form
/// "DefineContinuousColorSchemeWidget" (continuous_scheme_editor.ui).
class DefineContinuousColorSchemeWidget : public QWidget, public Ui::DefineContinuousColorSchemeWidget {
    Q_OBJECT
public:
    explicit DefineContinuousColorSchemeWidget(QWidget* parent = nullptr);
    static boost::optional<ContinuousColorSchemeData> getContinuousColorSchemesData(QWidget* parent);
    static boost::optional<ContinuousColorSchemeData> getContinuousColorSchemesData(
        const std::string& name, const std::vector<ClientUtils::ContinuousColorSchemeValue>& values, QWidget* parent);
    ContinuousColorSchemeData getContinuousColorSchemesDataFromInput() const;
    bool inputValid() const;
    void setExistingData(const std::string& name, const std::vector<ClientUtils::ContinuousColorSchemeValue>& values);

    void addValue();
    void deleteValue();
    void editValue(QTableWidgetItem* item);

private:
    void updatePreview();
    void putRow(int row, const QColor& color, double percent, bool editable);
    void listen(bool on);
    QMetaObject::Connection m_changed;
    std::unique_ptr<DoubleEditorFactory> m_editorFactory;
};

/// The colours of a discrete scheme; the controls are the members of the form
/// "DefineDiscreteColorSchemeWidget" (discrete_scheme_editor.ui).
class DefineDiscreteColorSchemeWidget : public QWidget, public Ui::DefineDiscreteColorSchemeWidget {
    Q_OBJECT
public:
    explicit DefineDiscreteColorSchemeWidget(QWidget* parent = nullptr);
    static boost::optional<DiscreteColorSchemeData> getDiscreteColorSchemesData(QWidget* parent);
    static boost::optional<DiscreteColorSchemeData> getDiscreteColorSchemesData(const std::string& name,
                                                                               const std::vector<Utils::ColorRGB>& colors,
                                                                               QWidget* parent);
    DiscreteColorSchemeData getDiscreteColorSchemesDataFromInput() const;
    bool inputValid() const;
    void setExistingData(const std::string& name, const std::vector<Utils::ColorRGB>& colors);

    void addValue();
    void deleteValue();
    void editValue(QListWidgetItem* item);

private:
    void appendColor(const QColor& color);
    void updatePreview();
};

/// Opens the editor of a new scheme of each kind holding `start`; its OK stores the scheme as a
/// task with Stop, the editor's buttons disabled until the answer, and the catalog keeps it. A
/// refusal is shown and the editor left open with what was entered. True when it was stored.
bool storeNewColorScheme(QWidget* parent, const ContinuousColorSchemeData& start);
bool storeNewColorScheme(QWidget* parent, const DiscreteColorSchemeData& start);

/// The stored schemes of both kinds; the controls are the members of the form
/// "ManageColorSchemesWidget" (color_schemes_manager.ui).
class ManageColorSchemesWidget : public QWidget, public Ui::ManageColorSchemesWidget {
    Q_OBJECT
public:
    explicit ManageColorSchemesWidget(QWidget* parent = nullptr);

    /// The rows of one kind as shown (sorted by name).
    QStringList shownNames(bool continuous) const;

private:
    void setupFromCatalog();
    QModelIndex currentScheme(bool continuous) const;
    /// The source index of the current row of each list; invalid without one.
    QModelIndex currentContinuousColorScheme() const;
    QModelIndex currentDiscreteColorScheme() const;
    void addContinuousColorScheme() { add(true); }
    void addDiscreteColorScheme() { add(false); }
    void copyCurrentContinuousColorScheme() { copyCurrent(true); }
    void copyCurrentDiscreteColorScheme() { copyCurrent(false); }
    void deleteCurrentContinuousColorScheme() { deleteCurrent(true); }
    void deleteCurrentDiscreteColorScheme() { deleteCurrent(false); }
    void editCurrentContinuousColorScheme() { editCurrent(true); }
    void editCurrentDiscreteColorScheme() { editCurrent(false); }
    void importContinuousColorScheme() { importScheme(true); }
    void importDiscreteColorScheme() { importScheme(false); }
    void exportContinuousColorScheme() { exportScheme(true); }
    void exportDiscreteColorScheme() { exportScheme(false); }
    void add(bool continuous);
    void copyCurrent(bool continuous);
    void editCurrent(bool continuous);
    void deleteCurrent(bool continuous);
    void importScheme(bool continuous);
    void exportScheme(bool continuous);
    /// Runs an operation; a failure is shown in a "Failure" box with the operation's text. True
    /// when the operation ran through.
    template <typename F>
    bool guarded(const QString& failureText, F&& work);
    /// Opens the editor of a scheme of each kind, holding `start` (a new scheme's defaults when
    /// null); its OK stores the scheme as a task: a new one, or `changed` (kept by its id, sent only
    /// when the editor changed it). A refusal is shown under `failureText`, the editor left open.
    void storeContinuous(const QString& failureText, const ContinuousColorSchemeData* start,
                         const ClientUtils::ContinuousColorScheme* changed);
    void storeDiscrete(const QString& failureText, const DiscreteColorSchemeData* start,
                       const ClientUtils::DiscreteColorScheme* changed);
    /// Shows a scheme the server stored: in the catalog's list, and in the row of its id (a new
    /// row when the list has none).
    void showStored(const ClientUtils::ColorSchemePtr& scheme);
    void appendItem(const ClientUtils::ColorSchemePtr& scheme);
    /// Removes the row of scheme `id` from the list of its kind, wherever it is by now.
    void removeItem(bool continuous, qint64 id);
    void setItem(const QModelIndex& index, const ClientUtils::ColorSchemePtr& scheme);

    QStandardItemModel* m_continuous = nullptr;
    QStandardItemModel* m_discrete = nullptr;
    QSortFilterProxyModel* m_continuousProxy = nullptr;
    QSortFilterProxyModel* m_discreteProxy = nullptr;
    /// The context of the running deletions: deleting it stops them (the manager hidden or closed).
    QPointer<QObject> m_deletions;

protected:
    void hideEvent(QHideEvent* event) override;
};

class ManageColorSchemesDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit ManageColorSchemesDialog(QWidget* parent);
    ManageColorSchemesWidget* getMainWidget() const { return m_widget; }

private:
    ManageColorSchemesWidget* m_widget = nullptr;
};

}  // namespace KYR::ClientGUI
