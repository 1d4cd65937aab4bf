#pragma once
// The colour schemes: the two definition editors (a list of colour stops, a list of colours) with
// their modal dialogs, and the manager of the schemes the catalog holds.

#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/color_records.h"

#include <boost/optional.hpp>

#include <QItemEditorFactory>
#include <QWidget>

#include <memory>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTabWidget;
class QTableWidget;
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

class DefineContinuousColorSchemeWidget : public QWidget {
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

    QLineEdit* lineEditName = nullptr;
    QTableWidget* tableWidgetValues = nullptr;
    QPushButton* pushButtonAdd = nullptr;
    QPushButton* pushButtonDel = nullptr;
    QLabel* labelPreview = nullptr;

private:
    void updatePreview();
    void putRow(int row, const QColor& color, double percent, bool editable);
    void listen(bool on);
    QMetaObject::Connection m_changed;
    std::unique_ptr<DoubleEditorFactory> m_editorFactory;
};

class DefineDiscreteColorSchemeWidget : public QWidget {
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

    QLineEdit* lineEditName = nullptr;
    QListWidget* listWidgetValues = nullptr;
    QPushButton* pushButtonAdd = nullptr;
    QPushButton* pushButtonDel = nullptr;
    QLabel* labelPreview = nullptr;
    QLabel* labelEntriesNum = nullptr;

private:
    void appendColor(const QColor& color);
    void updatePreview();
};

class ManageColorSchemesWidget : public QWidget {
    Q_OBJECT
public:
    explicit ManageColorSchemesWidget(QWidget* parent = nullptr);

    QTabWidget* tabWidget = nullptr;
    QListView* listViewContinuous = nullptr;
    QListView* listViewDiscrete = nullptr;
    QPushButton* pushButtonImportExportContinuous = nullptr;
    QPushButton* pushButtonImportExportDiscrete = nullptr;
    QPushButton* pushButtonAddContinuous = nullptr;
    QPushButton* pushButtonAddDiscrete = nullptr;
    QPushButton* pushButtonCopyContinuous = nullptr;
    QPushButton* pushButtonCopyDiscrete = nullptr;
    QPushButton* pushButtonDelContinuous = nullptr;
    QPushButton* pushButtonDelDiscrete = nullptr;
    QPushButton* pushButtonEditContinuous = nullptr;
    QPushButton* pushButtonEditDiscrete = nullptr;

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
    /// Runs an operation; a failure is shown in a "Failure" box with the operation's text.
    template <typename F>
    void guarded(const QString& failureText, F&& work);
    void appendItem(const ClientUtils::ColorSchemePtr& scheme);
    void setItem(const QModelIndex& index, const ClientUtils::ColorSchemePtr& scheme);

    QStandardItemModel* m_continuous = nullptr;
    QStandardItemModel* m_discrete = nullptr;
    QSortFilterProxyModel* m_continuousProxy = nullptr;
    QSortFilterProxyModel* m_discreteProxy = nullptr;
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
