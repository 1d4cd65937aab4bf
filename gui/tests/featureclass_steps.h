#pragma once
// The steps of a user through the main window's feature class and SRS dialogs that the tests over
// the in-memory server and over the stand-in server share: the answers of the dialogs, and the
// table actions between them.

#include "kyr_gui/feature_classes/fcd_import.h"
#include "kyr_gui/feature_classes/featureclass_dialogs.h"
#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/feature_classes/srs_dialogs.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "support.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QString>
#include <QTableWidget>

#include <functional>
#include <memory>

namespace KYR::ClientGUI::testing::steps {

using DialogAnswer = std::function<int(QDialog&)>;

/// The creation dialog's answer: the class name and the SRS entered, accepted.
inline DialogAnswer createClassAnswer(const QString& name, long srsId) {
    return [name, srsId](QDialog& d) {
        auto& dialog = static_cast<dia_addFeatureclass&>(d);
        dialog.setClassName(name);
        dialog.cbx_srs->selectItem(srsId);
        return int(QDialog::Accepted);
    };
}

/// What the import dialog showed of the first class: refused as read, and valid once repaired.
struct ImportRepair {
    bool wasGray = false;
    bool validAfterRepair = false;
};

/// Imports the classes of `file`; the import dialog's answer notes whether the first class could
/// be inserted as read and after a double click repaired it by a rename to `newName`, then checks
/// and accepts it.
inline ImportRepair importRepairingFirst(QtClientMainWindow& window, PrompterScope& prompter, const QString& file,
                                         const QString& newName) {
    auto seen = std::make_shared<ImportRepair>();
    prompter->fileAnswers = {file};
    prompter->textAnswers = {newName};
    prompter->dialogAnswers = {[seen](QDialog& d) {
        auto* w = static_cast<SelectFeatureClassDetailedDescDialog&>(d).mainwidget();
        auto* item = w->featureClassList->item(0);
        seen->wasGray = !w->itemIsValidForInsert(item);
        w->ApplyResolveAction(item);
        // The renamed class is checked by the server again; its answer comes from the event loop.
        waitFor([] { return !taskRow(QStringLiteral("Checking ")).isValid() && serverAnswersWaiting() == 0; });
        item = w->featureClassList->item(0);
        seen->validAfterRepair = w->itemIsValidForInsert(item);
        item->setCheckState(Qt::Checked);
        return int(QDialog::Accepted);
    }};
    window.importClassesFromFile();
    return *seen;
}

/// The SRS dialog's answer: "ETRS89 / UTM 32N", EPSG 25832, with the description, accepted.
inline DialogAnswer addUtm32Answer(const QString& description) {
    return [description](QDialog& d) {
        auto* w = static_cast<AddSRSDialog&>(d).mainwidget();
        w->lineEdit_label->setText(QStringLiteral("ETRS89 / UTM 32N"));
        w->lineEdit_codeType->setText(QStringLiteral("EPSG"));
        w->lineEdit_Value->setText(QStringLiteral("25832"));
        w->plainTextEdit_description->setPlainText(description);
        return int(QDialog::Accepted);
    };
}

/// Selects the row of the class table alone and exports its class to `file`.
inline void exportClassOfRow(QtClientMainWindow& window, PrompterScope& prompter, int row, const QString& file) {
    window.tbl_featureList->clearSelection();
    window.tbl_featureList->selectRow(row);
    prompter->dialogAnswers = {[](QDialog&) { return int(QDialog::Accepted); }};
    prompter->fileAnswers = {file};
    window.exportSelectedClasses();
}

/// Prepares the class table's context menu over the row.
inline void prepareTableMenuAt(QtClientMainWindow& window, int row) {
    const QPoint pos = window.tbl_featureList->visualItemRect(window.tbl_featureList->item(row, 1)).center();
    window.prepareContextMenuAtTable(pos);
}

/// Deletes the SRS table's entry of the id, answering the question and the message that follows.
inline void deleteSrsEntry(SRSTableWidget& table, PrompterScope& prompter, long id) {
    prompter->messages.clear();
    prompter->answers = {QMessageBox::Yes, QMessageBox::Ok};
    table.selectRow(table.getRow(id));
    table.DeleteSRS();
    // The deletion's answer (a refusal box or the list read again) comes from the event loop.
    EXPECT_TRUE(settled());
}

}  // namespace KYR::ClientGUI::testing::steps
