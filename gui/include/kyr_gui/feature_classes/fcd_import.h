#pragma once
// Picking the feature class definitions of a definition file that take part in an export or an
// import. In import mode every definition is checked against the connected server; one that
// cannot be created is shown gray, explains why in its tool tip and offers repairs that edit the
// caller's definition in place.

#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/records.h"

#include <QMetaType>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QTextEdit;

namespace KYR::ClientGUI {

/// What blocks the insertion of a definition: a copy of the exception that said so.
using IssueResolver = boost::shared_ptr<KYR::exceptions::KYRRuntimeException>;

class SelectFeatureClassDetailedDescWidget : public QWidget {
    Q_OBJECT
public:
    explicit SelectFeatureClassDetailedDescWidget(QWidget* parent = nullptr);
    void setFeatureClassDetailedDescs(const ClientUtils::FeatureClassDetailedDescListPtr& list);
    /// The checked definitions in list order.
    ClientUtils::FeatureClassDetailedDescListPtr getSelected();
    ClientUtils::FeatureClassDetailedDescPtr ItemToFeatureClass(QListWidgetItem* item) const;
    bool itemIsValidForInsert(QListWidgetItem* item) const;
    /// The menu entries for the item (suggestions first), as the context menu shows them.
    QStringList menuEntries(QListWidgetItem* item);
    void setContextItem(QListWidgetItem* item) { contextItem = item; }
    QListWidgetItem* getContextItem() const { return contextItem; }

    QListWidget* featureClassList = nullptr;
    QTextEdit* textEdit_details = nullptr;
    QCheckBox* checkBox_selectAll = nullptr;

public slots:
    void validateForInsert();
    void selectAll(int checkState);
    void showContextMenu(const QPoint& pos);
    void RenameContextClass(bool repeatForSelected);
    void RenameContextClass() { RenameContextClass(true); }
    void ChangeOwnerOfContextClass(bool repeatForSelected);
    void ChangeOwnerOfContextClass() { ChangeOwnerOfContextClass(true); }
    void UnsetSRSOfContextClass(bool repeatForSelected);
    void UnsetSRSOfContextClass() { UnsetSRSOfContextClass(true); }
    void ChooseSRSForContextClass(bool repeatForSelected);
    void ChooseSRSForContextClass() { ChooseSRSForContextClass(true); }
    void RemoveConstrainedPropertiesOfContextClass(bool repeatForSelected);
    void RemoveConstrainedPropertiesOfContextClass() { RemoveConstrainedPropertiesOfContextClass(true); }
    void ChangeTargetDatabaseOfAllCPs(bool repeatForSelected);
    void ChangeTargetDatabaseOfAllCPs() { ChangeTargetDatabaseOfAllCPs(true); }
    void ApplyResolveAction(QListWidgetItem* item);

protected:
    QListWidgetItem* setupItem(const ClientUtils::FeatureClassDetailedDescPtr& definition, int position);
    void UpdateItemView(QListWidgetItem* item);
    void RenderToolTip(QListWidgetItem* item);
    void validateForInsert(QListWidgetItem* item);
    void CheckForDublicatesInDialog(QListWidgetItem* item);
    void setItemIsValid(bool valid, QListWidgetItem* item);

private:
    struct PendingCheck;
    struct CheckOutcome;
    /// Checks the items' definitions with the server as a task; each item is gray and cannot be
    /// checked until its answer comes (or the task is stopped: it stays so, saying why).
    void checkForInsert(const std::vector<QListWidgetItem*>& items);
    /// Puts the answer into the items still waiting for exactly these checks.
    void finishInsertChecks(const std::vector<PendingCheck>& pending, const std::vector<CheckOutcome>& outcomes,
                            bool stopped);
    struct MenuEntry {
        QString text;
        bool suggestion;
        void (SelectFeatureClassDetailedDescWidget::*slot)();
    };
    std::vector<MenuEntry> buildMenu(QListWidgetItem* item);
    std::vector<QListWidgetItem*> repairTargets(bool repeatForSelected) const;
    /// Shows a report; false once the user pressed No to All.
    bool report(const QString& text, bool several, bool& silenced);

    ClientUtils::FeatureClassDetailedDescListPtr featureClasses;
    QListWidgetItem* contextItem = nullptr;
    bool validatingForInsert = false;
    int m_checkNumber = 0;
};

class SelectFeatureClassDetailedDescDialog : public KYRDialog {
    Q_OBJECT
public:
    enum StandardHints : int { HintExport = 0, HintImport = 1, HintImportSingle = 2 };
    explicit SelectFeatureClassDetailedDescDialog(QWidget* parent = nullptr);
    SelectFeatureClassDetailedDescWidget* mainwidget() const { return m_widget; }
    void setStandardHint(int hint);

public slots:
    void accept() override;
    void reject() override;
    void updateDetailsTextboxToSelection();

private:
    SelectFeatureClassDetailedDescWidget* m_widget;
};

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientGUI::IssueResolver)
