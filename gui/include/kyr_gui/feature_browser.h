#pragma once
// The feature browser: the modal window that shows the features of one class as a table and
// starts per-feature operations on them. This is its frame: the form, the dialog's apply and
// discard, and the deletion and forced lock removal over a list of features. The table itself
// is handed in through `FeatureBrowserTable`, which the feature table of the attribute tables
// fills.

#include "kyr_gui/kyr_dialog.h"
#include "kyr_gui/task.h"

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;

namespace KYR::ClientGUI {

class QtClientMainWindow;

/// What the browser needs of its feature table.
class FeatureBrowserTable {
public:
    virtual ~FeatureBrowserTable();
    virtual QWidget* widget() = 0;
    /// Reads the table's data from the server again.
    virtual void reload() = 0;
    virtual void applyChanges() = 0;
    virtual void discardChanges() = 0;
};

class SelectFeaturesWidget : public QWidget {
    Q_OBJECT
public:
    SelectFeaturesWidget(QWidget* parent, ClientUtils::NetworkPtr connection, QtClientMainWindow* mainWindow,
                         const ClientUtils::FeatureClassDesc& featureClass, ClientUtils::NetworkPtr secondConnection);
    ~SelectFeaturesWidget() override;
    /// Takes the table; without one the browser shows a note in its place.
    void setTable(std::unique_ptr<FeatureBrowserTable> table);
    FeatureBrowserTable* table() const { return m_table.get(); }
    const ClientUtils::FeatureClassDesc& featureClass() const { return m_class; }

    QLabel* label_theme = nullptr;
    QComboBox* cmb_kind_to_show = nullptr;
    QSplitter* splitter = nullptr;
    QWidget* layoutWidget = nullptr;
    QCheckBox* checkBox_hideColumns = nullptr;
    QPushButton* btn_clipboardInserter = nullptr;
    QPushButton* btn_filter = nullptr;
    QScrollArea* rightWidgetArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;

signals:
    void RequestClose();

public slots:
    void applyChanges();
    void discardChanges();
    void refresh();
    void DeleteFeatures(KYR::ClientUtils::FeatureDescListPtr deletionList);
    void ForceRemoveAllLocks(KYR::ClientUtils::FeatureDescListPtr unlockList);
    void unlockByKey();

private:
    QWidget* m_tableSlot = nullptr;
    QLabel* m_noTable = nullptr;
    std::unique_ptr<FeatureBrowserTable> m_table;
    CallbackIdCollector m_callbacks;
    ClientUtils::NetworkPtr m_connection;
    ClientUtils::NetworkPtr m_secondConnection;
    QtClientMainWindow* m_mainWindow = nullptr;
    ClientUtils::FeatureClassDesc m_class;
    bool m_reportAsyncFailure = true;
};

class SelectFeaturesDialog : public KYRDialog {
    Q_OBJECT
public:
    /// Feature-class mode: the features of `featureClass`.
    SelectFeaturesDialog(QWidget* parent, ClientUtils::NetworkPtr connection, QtClientMainWindow* mainWindow,
                         const ClientUtils::FeatureClassDesc& featureClass, ClientUtils::NetworkPtr secondConnection);
    SelectFeaturesWidget* content() const { return m_content; }

public slots:
    void accept() override;
    void reject() override;

private:
    SelectFeaturesWidget* m_content;
};

}  // namespace KYR::ClientGUI
