// The attribute matching dialog: the file's attribute columns, the class's attributes (own or of
// one subfeature kind) and the pairs between them; missing attributes are created on the server.

#include "kyr_gui/upload/attribute_matching.h"
#include "kyr_gui/frame/server_wait.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/featureclass_jobs.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/feature_classes/object_property_widgets.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

// The two conversions must mirror each other: names are stored in the items as QString and read
// back as local 8-bit text, which is then compared and sent to the server.
QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }
std::string toLocal(const QString& text) { return text.toLocal8Bit().toStdString(); }

// A type without a text gives an empty string, so one odd attribute does not stop a whole list
// from being filled.
QString typeName(DataType type) {
    try {
        return PropertyType2Str(type);
    } catch (const ex::KYRRuntimeException&) {
        return QString();
    }
}

// Name and type are read from their own roles and not from the item's text, which joins the two
// for display.
std::string itemName(const QStandardItem* item, int role) { return toLocal(item->data(role).toString()); }
DataType itemType(const QStandardItem* item, int role) { return DataType(item->data(role).toInt()); }

/// The row of the view's current index, or -1.
int currentRow(const QListView* view) {
    const QModelIndex current = view->currentIndex();
    return current.isValid() ? current.row() : -1;
}

}  // namespace

MatchAttributesWidget::MatchAttributesWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MatchAttributesWidget"));
    setWindowTitle(tr("Form"));
    resize(730, 496);
    auto* grid = new QGridLayout(this);
    labelMatchedAttributes = new QLabel(tr("Matched Attributes:"), this);
    labelMatchedAttributes->setObjectName(QStringLiteral("labelMatchedAttributes"));
    listViewMatchedAttributes = new QListView(this);
    listViewMatchedAttributes->setObjectName(QStringLiteral("listViewMatchedAttributes"));
    labelFileAttributes = new QLabel(tr("Attributes in File:"), this);
    labelFileAttributes->setObjectName(QStringLiteral("labelFileAttributes"));
    listViewFileAttributes = new QListView(this);
    listViewFileAttributes->setObjectName(QStringLiteral("listViewFileAttributes"));
    labelClassAttributes = new QLabel(tr("Attributes in Class:"), this);
    labelClassAttributes->setObjectName(QStringLiteral("labelClassAttributes"));
    listViewClassAttributes = new QListView(this);
    listViewClassAttributes->setObjectName(QStringLiteral("listViewClassAttributes"));
    // Rows must not be edited in place: that would change the shown text but not the name and type
    // kept in the other roles, which are what the matching uses.
    for (QListView* view : {listViewMatchedAttributes, listViewFileAttributes, listViewClassAttributes})
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto button = [this](const char* name, const QString& text, const char* icon) {
        auto* b = new QPushButton(QIcon(QLatin1String(icon)), text, this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    pushButtonAutoCreate = button("pushButtonAutoCreate", tr("autocreate"), ":/images/resources/table_row_insert.png");
    pushButtonCreate = button("pushButtonCreate", tr("create..."), ":/images/resources/add.png");
    pushButtonAutomatch = button("pushButtonAutomatch", tr("automatch"), ":/images/resources/table_refresh.png");
    pushButtonMatch = button("pushButtonMatch", tr("match"), ":/images/resources/table_relationship.png");
    pushButtonBreak = button("pushButtonBreak", tr("break"), ":/images/resources/table_diconnect.png");
    grid->addWidget(labelMatchedAttributes, 0, 0, 1, 3);
    grid->addWidget(listViewMatchedAttributes, 1, 0, 1, 3);
    grid->addWidget(labelFileAttributes, 2, 0);
    grid->addWidget(labelClassAttributes, 2, 2);
    grid->addWidget(listViewFileAttributes, 3, 0);
    auto* column = new QVBoxLayout;
    column->addWidget(pushButtonAutoCreate);
    column->addWidget(pushButtonCreate);
    column->addStretch();
    column->addWidget(pushButtonAutomatch);
    column->addWidget(pushButtonMatch);
    column->addWidget(pushButtonBreak);
    column->addStretch();
    grid->addLayout(column, 3, 1);
    grid->addWidget(listViewClassAttributes, 3, 2);
    // Empty models exist from the start, so a button pressed before setData finds no rows instead
    // of a null pointer. The views receive their models only in setData.
    m_fileModel = new QStandardItemModel(this);
    m_classModel = new QStandardItemModel(this);
    m_pairModel = new QStandardItemModel(this);
    connect(pushButtonMatch, &QPushButton::clicked, this, &MatchAttributesWidget::matchPair);
    connect(pushButtonBreak, &QPushButton::clicked, this, &MatchAttributesWidget::breakPair);
    connect(pushButtonAutomatch, &QPushButton::clicked, this, &MatchAttributesWidget::autoMatch);
    connect(pushButtonCreate, &QPushButton::clicked, this, &MatchAttributesWidget::createAttribute);
    connect(pushButtonAutoCreate, &QPushButton::clicked, this, &MatchAttributesWidget::autoCreateAttributes);
}

MatchAttributesWidget::~MatchAttributesWidget() = default;

// ---- rows -----------------------------------------------------------------------------------------------------

void MatchAttributesWidget::appendFileRow(const std::string& name, DataType type) {
    auto* item = new QStandardItem(QStringLiteral("%1: %2").arg(local(name), typeName(type)));
    // The text above is only for reading; matching works with these two roles.
    item->setData(local(name), NameRole);
    item->setData(int(type), TypeRole);
    m_fileModel->appendRow(item);
}

void MatchAttributesWidget::appendClassRow(const std::string& name, DataType type, Id id) {
    auto* item = new QStandardItem(QStringLiteral("%1: %2").arg(local(name), typeName(type)));
    item->setData(local(name), NameRole);
    item->setData(int(type), TypeRole);
    // The server's id travels with the row, because the final matching names class attributes by
    // id and not by name.
    item->setData(qlonglong(id), ClassIdRole);
    m_classModel->appendRow(item);
}

// A pair keeps name and type of both sides and the class attribute's id, so breakPair can rebuild
// both rows from it alone. The file side uses the same roles as a file row; the class side needs
// roles of its own.
void MatchAttributesWidget::appendPairRow(const std::string& fileName, DataType fileType, const std::string& className,
                                          DataType classType, Id id) {
    auto* item = new QStandardItem(
        QStringLiteral("%1: %2 => %3: %4").arg(local(fileName), typeName(fileType), local(className), typeName(classType)));
    item->setData(local(fileName), NameRole);
    item->setData(int(fileType), TypeRole);
    item->setData(local(className), PairClassNameRole);
    item->setData(int(classType), PairClassTypeRole);
    item->setData(qlonglong(id), PairClassIdRole);
    m_pairModel->appendRow(item);
}

// ---- filling --------------------------------------------------------------------------------------------------

void MatchAttributesWidget::setData(const FileAttributeMapPtr& fileAttributes, const FeatureClassDetailedDescPtr& featureClass,
                                    const std::string& subfeatureKind, const std::optional<Matching>& earlier) {
    // The test comes before any member changes, so a null class leaves the widget as it was.
    if (!featureClass) throw ex::KYRRuntimeException("invalid pointer", 1);
    m_featureClass = featureClass;
    m_subfeatureKind = subfeatureKind;
    // The old models are deleted later and not at once, because the views may still show them
    // until the new ones are set at the end.
    for (QStandardItemModel* old : {m_fileModel, m_classModel, m_pairModel}) old->deleteLater();
    m_fileModel = new QStandardItemModel(this);
    m_classModel = new QStandardItemModel(this);
    m_pairModel = new QStandardItemModel(this);

    ObjectPropertyMap classAttributes;
    // An empty kind selects the class's own attributes; otherwise only those of the named
    // subfeature kind are offered.
    if (subfeatureKind.empty()) {
        classAttributes = featureClass->getObjectProperties();
    } else {
        const auto byKind = featureClass->getSubFeatureAttributesByKindMap();
        const auto found = byKind.find(subfeatureKind);
        // Said in the user's words rather than as a failed map look-up.
        if (found == byKind.end())
            throw ex::KYRRuntimeException("The Feature Class " + featureClass->getFullName() + " has no attributes of the subfeature kind \"" +
                                              subfeatureKind + "\".",
                                          1);
        classAttributes = found->second;
    }
    // A missing map counts as a file without attributes: the file list stays empty, and any pair
    // in an earlier matching is then refused below.
    const FileAttributeMap files = fileAttributes ? *fileAttributes : FileAttributeMap();
    std::vector<std::string> pairedFiles;
    std::vector<Id> pairedIds;
    if (earlier) {
        // Each earlier pair holds a file attribute's key and a class attribute's id. A pair whose
        // side no longer exists throws instead of being dropped silently, so the caller learns
        // that the old matching does not fit.
        for (const auto& [fileName, classId] : *earlier) {
            const auto file = files.find(fileName);
            if (file == files.end()) throw ex::KYRRuntimeException("mapped file attribute not found", 1);
            const auto cls = std::find_if(classAttributes.begin(), classAttributes.end(),
                                          [id = classId](const auto& entry) { return entry.second && entry.second->getId() == id; });
            if (cls == classAttributes.end()) throw ex::KYRRuntimeException("mapped class attribute not found", 1);
            appendPairRow(file->second.getName(), file->second.getType(), cls->second->getName(), cls->second->getType(),
                          cls->second->getId());
            // Both sides are remembered so that the loops below leave them out. An attribute
            // should stand either among the pairs or in its own list; otherwise it could be
            // matched twice.
            pairedFiles.push_back(fileName);
            pairedIds.push_back(classId);
        }
    }
    for (const auto& [name, attribute] : files)
        if (std::find(pairedFiles.begin(), pairedFiles.end(), name) == pairedFiles.end())
            appendFileRow(attribute.getName().empty() ? name : attribute.getName(), attribute.getType());
    for (const auto& [name, attribute] : classAttributes) {
        // The attribute "id" is not offered for matching. The comparison is exact, so "ID" would
        // still be listed.
        if (!attribute || attribute->getName() == "id") continue;
        if (std::find(pairedIds.begin(), pairedIds.end(), attribute->getId()) != pairedIds.end()) continue;
        appendClassRow(attribute->getName(), attribute->getType(), attribute->getId());
    }
    listViewFileAttributes->setModel(m_fileModel);
    listViewClassAttributes->setModel(m_classModel);
    listViewMatchedAttributes->setModel(m_pairModel);
    // Automatic matching runs only when no earlier matching was given. An earlier one that is
    // empty also prevents it, so attributes the user chose to leave unmatched stay that way.
    if (!earlier) autoMatch();
}

// The result has the form that setData takes as an earlier matching, so it can be handed back when
// the dialog is opened again. The pairs come in the order of the list.
MatchAttributesWidget::Matching MatchAttributesWidget::getAttributeMatchingFromInput() const {
    Matching result;
    for (int row = 0; row < m_pairModel->rowCount(); ++row) {
        const auto* item = m_pairModel->item(row);
        result.emplace_back(itemName(item, NameRole), Id(item->data(PairClassIdRole).toLongLong()));
    }
    return result;
}

// ---- matching -------------------------------------------------------------------------------------------------

void MatchAttributesWidget::autoMatch() {
    // Matched rows are only noted during the search. Removing them at once would shift the row
    // numbers both loops are still using.
    std::vector<int> files, classes;
    for (int i = 0; i < m_fileModel->rowCount(); ++i) {
        const auto* file = m_fileModel->item(i);
        for (int j = 0; j < m_classModel->rowCount(); ++j) {
            // A class attribute can be taken once. If the file has "Name" and "NAME" and the class
            // one "name" of the same type, the first file row gets it and the second stays in the
            // list.
            if (std::find(classes.begin(), classes.end(), j) != classes.end()) continue;
            const auto* cls = m_classModel->item(j);
            // Names are compared without regard to case, but the types must be equal; a pair of
            // different types is left for the user to see in the two lists.
            if (!boost::algorithm::iequals(itemName(file, NameRole), itemName(cls, NameRole)) ||
                itemType(file, TypeRole) != itemType(cls, TypeRole))
                continue;
            appendPairRow(itemName(file, NameRole), itemType(file, TypeRole), itemName(cls, NameRole), itemType(cls, TypeRole),
                          Id(cls->data(ClassIdRole).toLongLong()));
            files.push_back(i);
            classes.push_back(j);
            break;
        }
    }
    // Rows are removed from the highest number down, so the remaining numbers stay right. With
    // rows 1 and 3 in rising order, removing 1 first would make the old row 4 the new row 3, and
    // the wrong one would go.
    std::sort(files.rbegin(), files.rend());
    std::sort(classes.rbegin(), classes.rend());
    for (int row : files) m_fileModel->removeRow(row);
    for (int row : classes) m_classModel->removeRow(row);
    listViewFileAttributes->clearSelection();
    listViewClassAttributes->clearSelection();
}

void MatchAttributesWidget::matchPair() {
    const int fileRow = currentRow(listViewFileAttributes), classRow = currentRow(listViewClassAttributes);
    // A match needs a current row on both sides; with only one the click has no effect.
    if (fileRow < 0 || classRow < 0) return;
    const auto* file = m_fileModel->item(fileRow);
    const auto* cls = m_classModel->item(classRow);
    const DataType fileType = itemType(file, TypeRole), classType = itemType(cls, TypeRole);
    // Unlike autoMatch, a match by hand does not compare the names: the user may pair differently
    // named attributes as long as the types agree.
    if (fileType != classType) {
        askUser(QMessageBox::Critical, this, QString(),
                tr("Cannot match file and class attribute with these types. The types need to be the same."), QMessageBox::Ok,
                QMessageBox::NoButton,
                QStringLiteral("%1: %2 => %3: %4")
                    .arg(file->data(NameRole).toString(), typeName(fileType), cls->data(NameRole).toString(), typeName(classType)));
        return;
    }
    // The pair must be added before the rows go, because removeRow deletes the items that both
    // pointers refer to.
    appendPairRow(itemName(file, NameRole), fileType, itemName(cls, NameRole), classType, Id(cls->data(ClassIdRole).toLongLong()));
    m_fileModel->removeRow(fileRow);
    m_classModel->removeRow(classRow);
    listViewFileAttributes->clearSelection();
    listViewClassAttributes->clearSelection();
}

void MatchAttributesWidget::breakPair() {
    const int row = currentRow(listViewMatchedAttributes);
    if (row < 0) return;
    const auto* pair = m_pairModel->item(row);
    // Both sides return to the end of their lists and not to their former places. The pair's row
    // is removed last, since its item supplies the data for both.
    appendFileRow(itemName(pair, NameRole), itemType(pair, TypeRole));
    appendClassRow(itemName(pair, PairClassNameRole), itemType(pair, PairClassTypeRole), Id(pair->data(PairClassIdRole).toLongLong()));
    m_pairModel->removeRow(row);
    listViewMatchedAttributes->clearSelection();
}

// ---- creating class attributes --------------------------------------------------------------------------------

void MatchAttributesWidget::createAttribute() {
    if (!m_featureClass) return;
    // The constrained colour tab is switched off when the class already has such a property.
    const auto state = hasConstrainedColor(m_featureClass->getObjectProperties()) ? ConstrainedColorTabState::Disabled
                                                                                   : ConstrainedColorTabState::Enabled;
    auto definition = AddObjectPropertyCombinedWidget::getObjectProperty(state, this);
    // Leaving the dialog without a definition ends here, before any job is made.
    if (!definition || !definition->property) return;
    // The dialog was not told which class the property is for, so the table name is filled in
    // here.
    definition->property->setTableName(m_featureClass->getFullName());
    auto* job = new AppendFeatureProperty(Catalog::getInstance()->getConnectionPool());
    job->m_featureClass = m_featureClass;
    job->m_objectProperty = definition->property;
    job->m_aliases = definition->aliases;
    job->m_subfeatureKind = m_subfeatureKind;
    // The handler runs later and m_featureClass may have been replaced by then, so it keeps its
    // own copy of the class description for the reload.
    const FeatureClassDesc simple = *m_featureClass->getSimpleDesc();
    // The queued connection runs the handler in this widget's thread, where the list may be
    // changed, whichever thread emits the signal. With the widget as receiver, the connection also
    // ends when the dialog is destroyed. It has to be made before the job starts, or a quick
    // result could be missed.
    connect(job, QOverload<TableAttributeDescPtr, PropertyAliasPtrMap>::of(&AppendFeatureProperty::Finished), this,
            [this, simple](TableAttributeDescPtr created, PropertyAliasPtrMap) {
                if (!created) return;
                appendClassRow(created->getName(), created->getType(), created->getId());
                Catalog::getInstance()->ReloadFeatureClass(simple);
            },
            Qt::QueuedConnection);
    // The callback is empty because the created attribute arrives through the signal connected
    // above.
    TaskManager::getInstance()->RunAsyncConnection(job, tr("Appending attribute"), true, true, false, 0, [](const boost::any&) {});
}

void MatchAttributesWidget::autoCreateAttributes() {
    if (!m_featureClass) return;
    std::vector<ObjectPropertyDesc> wanted;
    for (int i = 0; i < m_fileModel->rowCount(); ++i) {
        const auto* file = m_fileModel->item(i);
        // The test is the same as in autoMatch, so an attribute that could simply be matched is
        // not created. A class attribute of the same name but another type does not count: a
        // file's "height" as Double is still requested beside a "height" as Int32, and the server
        // decides.
        bool present = false;
        for (int j = 0; j < m_classModel->rowCount() && !present; ++j) {
            const auto* cls = m_classModel->item(j);
            present = boost::algorithm::iequals(itemName(file, NameRole), itemName(cls, NameRole)) &&
                      itemType(file, TypeRole) == itemType(cls, TypeRole);
        }
        if (!present)
            wanted.emplace_back(itemName(file, NameRole), m_featureClass->getFullName(), itemType(file, TypeRole), 1, false, "", -1,
                                kInvalidId);
    }
    if (wanted.empty()) return;
    struct Outcome {
        std::vector<ObjectPropertyDescPtr> created;
        std::vector<TaskInfo> report;
    };
    // The outcome is shared by the work on the pool thread and the answer that follows it, and
    // lives until both have let go of it. The work only writes it and the answer reads it
    // afterwards.
    auto outcome = boost::make_shared<Outcome>();
    const FeatureClassDesc simple = *m_featureClass->getSimpleDesc();
    const std::string kind = m_subfeatureKind;
    // Stays false when "cancel all" reaches the task before a pool thread takes it up.
    auto ran = boost::make_shared<bool>(false);
    // The report names the attributes made before a Stop too: it waits for the work's end.
    callServerThen(
        this, tr("Auto creating attributes"),
        [wanted, simple, kind, outcome, ran] {
            *ran = true;
            // The connection is fetched inside the work because it belongs to the thread that
            // makes the calls. A null one is turned into an exception per attribute below, so each
            // attribute gets its own line in the report.
            auto connection = Catalog::getInstance()->getThreadConnection();
            for (const auto& desc : wanted) {
                // The try block sits inside the loop, so one refused attribute is reported and the
                // rest are still attempted.
                try {
                    if (!connection) throw ex::NoConnection("bad pointer.", 1);
                    auto created = connection->AppendObjectProperty(simple, desc, kind);
                    if (created) outcome->created.push_back(created);
                    outcome->report.push_back(TaskInfo::succeeded(desc.getName()));
                } catch (const ex::KYRRuntimeException& e) {
                    outcome->report.push_back(TaskInfo::failed(desc.getName(), failureCause(e), e.what()));
                } catch (...) {
                    outcome->report.push_back(TaskInfo::failed(desc.getName(), "Other", "Unknown Error"));
                }
            }
        },
        [this, wanted, outcome, simple, ran](const ServerAnswer& answer) {
            // A creation that could not begin (no connection) created nothing: its failure is told.
            if (answer.error) {
                tellCallFailure(tr("Auto creating attributes"), answer);
                return;
            }
            // A creation that never ran created nothing: each attribute is reported as interrupted.
            if (!*ran)
                for (const auto& desc : wanted) outcome->report.push_back(TaskInfo::failed(desc.getName(), "Task Interrupted"));
            ReportTexts texts;
            texts.title = tr("Auto creating attributes");
            texts.succeededHeading = tr("Succeeded to add the following attributes");
            texts.failedHeading = tr("Failed to add the following attributes");
            ShowReportDialog(outcome->report, texts, this);
            // Failures alone change nothing in the class, so neither the lists nor the catalog
            // need an update.
            if (outcome->created.empty()) return;
            for (const auto& created : outcome->created) appendClassRow(created->getName(), created->getType(), created->getId());
            // The new class rows have the names and types asked for by the file rows, so this pass
            // normally pairs them at once. It covers the whole lists, and therefore also pairs
            // other rows that fit, including ones separated by hand before.
            autoMatch();
            Catalog::getInstance()->ReloadFeatureClass(simple);
        },
        ServerCallOptions{.blocking = true, .answerAtWorkEnd = true});
}

// ---- the dialog -----------------------------------------------------------------------------------------------

std::optional<MatchAttributesWidget::Matching> MatchAttributesWidget::getAttributeMatching(
    const FileAttributeMapPtr& fileAttributes, const FeatureClassDetailedDescPtr& featureClass, const std::string& subfeatureKind,
    const std::optional<Matching>& earlier, QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    // The widget is a child of the dialog on the stack and is destroyed with it, so the matching
    // has to be read before this function returns.
    auto* widget = new MatchAttributesWidget(&dialog);
    // Filling comes before the dialog is shown: if it throws, the exception goes to the caller and
    // no half-filled dialog appears.
    widget->setData(fileAttributes, featureClass, subfeatureKind, earlier);
    dialog.SetContentWidget(widget);
    dialog.setInputCheck([widget] { return widget->inputValid(); });
    dialog.setWindowTitle(tr("Match Attributes"));
    // No value means that the user cancelled. That differs from an empty matching, which means the
    // dialog was accepted without any pairs.
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return widget->getAttributeMatchingFromInput();
}

}  // namespace KYR::ClientGUI
