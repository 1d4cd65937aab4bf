// The main window's background operations on feature classes and on the feature selection:
// changing the owner of highlighted classes, snapshots of a class and of the selection. The
// entries ask the user for the owner and the name; the server work runs as a blocking task and
// a callback in the GUI thread reports the outcome and brings the views up to date.

#include "kyr_gui/main_window/main_window.h"
#include "kyr_gui/colors/color_map_editor.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/color_models.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/edit_jobs.h"
#include "kyr_gui/download/download.h"
#include "kyr_gui/tables/filters.h"
#include "kyr_gui/admin/owner_dialogs.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/download/selection_widget.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/helpers.h"
#include "kyr_api-3/utils.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <memory>
#include <set>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::Console;

namespace {

QString trWindow(const char* text) { return QCoreApplication::translate("QtClientMainWindow", text); }

std::string ownerName(const FeatureClassDesc& cls) { return cls.getOwner() ? cls.getOwner()->getName() : std::string(); }

/// The names of the catalog's classes owned by `owner` (compared byte for byte).
std::set<std::string, Utils::UpperCaseCompare> classNamesOf(const std::string& owner) {
    std::set<std::string, Utils::UpperCaseCompare> names;
    if (auto classes = Catalog::getInstance()->getFeatureClasses())
        for (const auto& cls : *classes)
            if (cls && ownerName(*cls) == owner) names.insert(cls->getName());
    return names;
}

/// Lets the user pick the new owner of the listed items among the accessible owners.
std::optional<Owner> chooseNewOwner(QWidget* parent, const QStringList& items) {
    auto owners = Catalog::getInstance()->getAccessibleOwnerList();
    if (!owners || owners->empty()) return std::nullopt;
    SelectNewOwnerDialog dialog(parent, owners, items);
    std::optional<Owner> chosen;
    QObject::connect(&dialog, &SelectNewOwnerDialog::newOwnerAccepted, &dialog,
                     [&chosen](const Owner& owner) { chosen = owner; });
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return chosen;
}

/// Owner and name for something new made from `cls`: the owner preselected is the class's, the
/// name proposed is free among that owner's classes. Nothing when the user cancels.
std::optional<std::pair<Owner, std::string>> chooseOwnerAndName(QWidget* parent, const FeatureClassDesc& cls) {
    SelectOwnerAndNameDialog dialog(parent, boost::make_shared<FeatureClassDesc>(cls));
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    auto chosen = dialog.getContent()->getOwnerAndName();
    if (chosen.second.empty()) return std::nullopt;
    return chosen;
}

}  // namespace

void QtClientMainWindow::setupOperationEntries() {
    QObject::connect(action_ChownSelectedClasses, &QAction::triggered, this, &QtClientMainWindow::chownSelectedFeatureClasses);
    QObject::connect(action_CreateSnapshotFeatureClass, &QAction::triggered, this,
                     &QtClientMainWindow::createSnapshotContextedFeatureClass);
    QObject::connect(selectionWidget, &SelectionWidget::CreateSnapshotClicked, this, &QtClientMainWindow::createSnapshotOfSelection);
    QObject::connect(action_ApplyThemeAsColor, &QAction::triggered, this, &QtClientMainWindow::colorWithThemeFeatureClass);
    QObject::connect(action_ApplyThemeAsColorSelectedClasses, &QAction::triggered, this,
                     &QtClientMainWindow::colorWithThemeFeatureClasses);
    // The entries of the "Color Maps" submenu carry a colour map or a simplex property.
    qRegisterMetaType<ColorMapDescPtr>("KYR::ClientUtils::ColorMapDescPtr");
    qRegisterMetaType<SimplexPropertyDescPtr>("KYR::ClientUtils::SimplexPropertyDescPtr");
    // The colour-scheme manager, run modally.
    QObject::connect(action_ManageColorSchemes, &QAction::triggered, this, [this] {
        ManageColorSchemesDialog dialog(this);
        execDialog(dialog);
    });
}

void QtClientMainWindow::chownSelectedFeatureClasses() {
    try {
        std::vector<FeatureClassDesc> classes;
        const auto highlighted = GetHighlightedFeatureClasses();
        for (const auto& cls : *highlighted)
            if (!cls->getIsProtected()) classes.push_back(*cls);
        if (classes.empty()) return;
        QStringList names;
        for (const auto& cls : classes) names << QString::fromLocal8Bit(cls.getFullName().c_str());
        const auto owner = chooseNewOwner(this, names);
        if (owner) chownFeatureClasses(std::move(classes), *owner);
    } catch (const std::exception& e) {
        Console::SendError(e.what());
    }
}

void QtClientMainWindow::chownFeatureClasses(std::vector<FeatureClassDesc> classes, const Owner& owner) {
    // A class the owner holds already stays out of the batch.
    classes.erase(std::remove_if(classes.begin(), classes.end(),
                                 [&](const FeatureClassDesc& cls) { return ownerName(cls) == owner.getName(); }),
                  classes.end());
    if (classes.empty()) return;
    auto entries = boost::make_shared<std::vector<TaskInfo>>();
    // The catalog's lists belong to the GUI thread: the names are collected here.
    auto taken = classNamesOf(owner.getName());
    // Stays false when "cancel all" reaches the task before a pool thread takes it up.
    auto ran = boost::make_shared<bool>(false);
    // The report after a Stop names the classes done and those not reached: it waits for the batch's end.
    callServerThen(
        this, trWindow("ChownFeatureClass"),
        [classes, owner, entries, taken, ran]() mutable {
            *ran = true;
            auto connection = Catalog::getInstance()->getMainConnection();
            // Later classes of the batch avoid the names the earlier ones took.
            for (const auto& cls : classes) {
                try {
                    std::string newName;
                    if (taken.contains(cls.getName())) newName = nextFreeName(cls.getName() + "_", "", taken);
                    const auto changed = connection->ChownFeatureClass(cls, owner, newName);
                    taken.insert(changed ? changed->getName() : (newName.empty() ? cls.getName() : newName));
                    entries->push_back(TaskInfo::succeeded(cls.getFullName()));
                } catch (const ex::GeometryIsLocked&) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), "One or more Features are locked"));
                } catch (const std::exception& e) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), failureCause(e), e.what()));
                } catch (const ex::TaskInterrupted&) {
                    entries->push_back(TaskInfo::notReached(cls.getFullName()));
                } catch (...) {
                    entries->push_back(TaskInfo::failed(cls.getFullName(), "Other", "Unknown Error"));
                }
            }
        },
        [this, classes, entries, ran](const ServerAnswer& answer) {
            // A batch that could not begin (no connection) reached no class: its failure is told.
            if (answer.error) {
                Console::SendError("ChownFeatureClass failed: " + answer.message());
                tellFailure(this, trWindow("Change of owner failed"), trWindow("No owner was changed."), answer.error);
                return;
            }
            // A batch that never ran changed no owner: each of its classes is reported as interrupted.
            if (!*ran)
                for (const auto& cls : classes) entries->push_back(TaskInfo::notReached(cls.getFullName()));
            ShowReportDialog(*entries,
                             ReportTexts{trWindow("Chown Feature Class Error Report"), trWindow("Owner changed successfully for"),
                                         trWindow("Failed to change the owner for")},
                             this);
            // The classes are read again only when one changed its owner: a batch that was stopped
            // before any class was done changed nothing, and reads nothing (a refresh logs in anew).
            if (std::any_of(entries->begin(), entries->end(), [](const TaskInfo& e) { return e.isSucceeded(); })) refresh();
        },
        ServerCallOptions{.blocking = true, .answerAtWorkEnd = true});
}

void QtClientMainWindow::createSnapshotContextedFeatureClass() {
    if (m_contextRow < 0) return;
    try {
        const FeatureClassDesc cls = GetFeatureClassOfRow(m_contextRow);
        if (const auto chosen = chooseOwnerAndName(this, cls))
            createSnapshotOfFeatureClass(cls, chosen->first, chosen->second);
    } catch (const std::exception& e) {
        Console::SendError(e.what());
    }
}

void QtClientMainWindow::createSnapshotOfFeatureClass(const FeatureClassDesc& cls, const Owner& owner, const std::string& name) {
    auto succeeded = std::make_shared<bool>(true);
    auto failure = std::make_shared<std::exception_ptr>();
    callServerThen(
        this, trWindow("createSnapshotOfFeatureClass"),
        [cls, owner, name, succeeded, failure] {
            try {
                Catalog::getInstance()->getMainConnection()->CreateFeatureClassSnapshot(
                    cls, owner, name, "Snapshot of feature class " + cls.getFullName());
            } catch (const std::exception& e) {
                *succeeded = false;
                *failure = std::current_exception();
                Console::SendError(e.what());
            }
        },
        [this, succeeded, failure, shown = ToQString(cls.getFullName())](const ServerAnswer& answer) {
            if (answer.ok() && *succeeded) Catalog::getInstance()->EmitFeatureClassModified();
            // A refusal is told where the user looks, not only in the log.
            else if (answer.ok() || answer.error)
                tellFailure(this, trWindow("Snapshot failed"), trWindow("No snapshot of %1 was made.").arg(shown),
                            answer.error ? answer.error : *failure);
        },
        ServerCallOptions{.blocking = true});
}

void QtClientMainWindow::createSnapshotOfSelection() {
    try {
        DownloadInformation information;
        if (!setDownloadInformation(information)) return;
        auto selected = Catalog::getInstance()->getFeatureSelectionModel()->getFeatures();
        if (!selected || selected->empty()) return;
        // The owner and name are proposed from the class of the last selected feature.
        FeatureClassDesc proposedFrom;
        if (auto classes = Catalog::getInstance()->getFeatureClasses())
            for (const auto& cls : *classes)
                if (cls && cls->getId() == selected->back()->getFeatureClassId()) proposedFrom = *cls;
        const auto features = boost::make_shared<std::vector<FeatureDescPtr>>(*selected);
        if (const auto chosen = chooseOwnerAndName(this, proposedFrom))
            createSnapshotOfFeatures(features, chosen->first, chosen->second, information.areaLimiter);
    } catch (const std::exception& e) {
        Console::SendError(e.what());
    }
}

void QtClientMainWindow::createSnapshotOfFeatures(FeatureDescListPtr features, const Owner& owner, const std::string& name,
                                                  AreaLimiterPtr area) {
    if (!features || features->empty()) return;
    auto succeeded = std::make_shared<bool>(true);
    auto failure = std::make_shared<std::exception_ptr>();
    auto rejected = boost::make_shared<std::vector<FeatureDescPtr>>();
    callServerThen(
        this, trWindow("Creating Snapshot of Feature Selection..."),
        [features, owner, name, area, succeeded, rejected, failure] {
            try {
                auto result = Catalog::getInstance()->getMainConnection()->CreateFeatureSelectionSnapshot(
                    features, owner, name, "Snapshot of Feature Selection", area);
                if (result.second) *rejected = *result.second;
            } catch (const std::exception& e) {
                *succeeded = false;
                *failure = std::current_exception();
                Console::SendError(e.what());
            }
        },
        [this, features, succeeded, rejected, failure](const ServerAnswer& answer) {
            if (answer.stopped) return;
            if (answer.error || !*succeeded)
                return tellFailure(this, trWindow("Snapshot failed"), trWindow("No snapshot of the selection was made."),
                                   answer.error ? answer.error : *failure);
            Catalog::getInstance()->EmitFeatureClassModified();
            if (rejected->empty()) return;
            std::set<Id> rejectedIds;
            for (const auto& feature : *rejected)
                if (feature) rejectedIds.insert(feature->getGeometryId());
            std::vector<TaskInfo> entries;
            for (const auto& feature : *features)
                if (feature && !rejectedIds.contains(feature->getGeometryId()))
                    entries.push_back(TaskInfo::succeeded(feature->getName()));
            for (const auto& feature : *rejected)
                if (feature) entries.push_back(TaskInfo::failed(feature->getName(), "Rejected by Selection Criteria"));
            ShowReportDialog(entries,
                             ReportTexts{trWindow("Snapshot Feature Selection Report"), trWindow("Features successfully copied"),
                                         trWindow("Features rejected by Selection Criteria")},
                             this);
        },
        ServerCallOptions{.blocking = true});
}

// ---- the "Color Maps" submenu -------------------------------------------------------------------------------------

void QtClientMainWindow::setupSimplexPropertyContextMenu(QMenu* menu, const FeatureClassDesc& featureClass) {
    auto* catalog = Catalog::getInstance();
    auto* maps = catalog->getColorMapModel();
    auto* features = catalog->getFeatureModel();
    Utils::checkPointer(maps);
    Utils::checkPointer(features);
    const auto detailed = features->GetDetailedDesc(featureClass);
    Utils::checkPointer(detailed);
    // A class still read to be coloured keeps its entry disabled in the rebuilt menu.
    if (m_themeColorings.contains(featureClass.getId())) action_ApplyThemeAsColor->setEnabled(false);
    menu->setEnabled(true);
    menu->clear();
    menu->addAction(trWindow("Edit Color Maps ..."));
    QObject::connect(menu, &QMenu::triggered, this, &QtClientMainWindow::showEditColorMaps, Qt::UniqueConnection);
    const int count = maps->rowCount();
    bool separatorDue = true;
    for (const auto& [name, property] : detailed->getSimplexProperties()) {
        ColorMapDescPtr matched;
        for (int row = 0; row < count && !matched; ++row) {
            auto map = maps->getListedMap(row);
            Utils::checkPointer(map);
            if (separatorDue) {
                menu->addSeparator();
                separatorDue = false;
            }
            if (property && map->Matches(*property)) matched = map;
        }
        QAction* entry = nullptr;
        if (matched) {
            entry = menu->addAction(trWindow("%1: plotted as %2 ...").arg(ToQString(name), ToQString(matched->GetName())));
            entry->setData(QVariant::fromValue(matched));
            entry->setEnabled(!m_colorMapReads.contains(matched->GetId()));
        } else {
            entry = menu->addAction(trWindow("%1: no colormap, create ...").arg(ToQString(name)));
            QFont italic = entry->font();
            italic.setItalic(true);
            entry->setFont(italic);
            entry->setData(QVariant::fromValue(property));
        }
    }
}

void QtClientMainWindow::showEditColorMaps(QAction* triggeredAction) {
    if (!triggeredAction) return;
    auto* maps = Catalog::getInstance()->getColorMapModel();
    if (triggeredAction->data().canConvert<ColorMapDescPtr>()) {
        // The entry names the matching map by its listing; the editor works on a copy of the
        // full map, so that a cancelled edit leaves the model's record as it was.
        const auto desc = triggeredAction->data().value<ColorMapDescPtr>();
        Utils::checkPointer(desc);
        Utils::checkPointer(maps);
        QPointer<QtClientMainWindow> self(this);
        const auto open = [self](const ColorMapPtr& map) {
            Utils::checkPointer(map);
            auto* display = new SingleColorMapDisplay(map->clone(), self);
            QObject::connect(display, &QDialog::finished, self, [self, display](int result) {
                display->deleteLater();
                if (!self || result != QDialog::Accepted) return;
                self->storeColorMap(display->getMainWidget()->getColorMap());
            });
            display->show();
        };
        // The model's full map when it holds it; else the map is read as a task with Stop.
        const Id id = desc->GetId();
        for (int row = 0; row < maps->rowCount(); ++row)
            if (maps->getMapId(row) == id && !maps->canFetchMore(maps->index(row, 0))) return open(maps->getMap(maps->index(row, 0)));
        if (m_colorMapReads.contains(id)) return;
        const auto connection = serverCallConnection();
        auto read = std::make_shared<ColorMapPtr>();
        const QString name = ToQString(desc->GetName());
        // The entries of the map stay disabled while it is read, in this menu and when rebuilt.
        m_colorMapReads.insert(id);
        triggeredAction->setEnabled(false);
        callServerThen(
            this, trWindow("Reading the color map %1 ...").arg(name), [connection, id, read] { *read = connection->GetColorMap(id); },
            [self, open, read, name, id](const ServerAnswer& answer) {
                if (!self) return;
                self->enablePlottedEntries(id);
                if (answer.stopped) return;
                if (answer.error || !*read) {
                    askUser(QMessageBox::Critical, self, trWindow("Reading the color map failed"),
                            trWindow("The color map %1 could not be read.").arg(name), QMessageBox::Ok, QMessageBox::NoButton,
                            QString(), ToQString(answer.message()));
                    return;
                }
                open(*read);
            });
        return;
    }
    EditColorMapsDialog dialog(this);
    dialog.getMainWidget()->setColorMapModel(Catalog::getInstance()->sharedColorMapModel());
    if (triggeredAction->data().canConvert<SimplexPropertyDescPtr>()) {
        const auto property = triggeredAction->data().value<SimplexPropertyDescPtr>();
        if (property) {
            // Floating-point properties get a continuous map, all others a discrete one.
            const auto type = property->getType();
            const bool continuous =
                type == KYR::DataType::Float || type == KYR::DataType::FloatVector || type == KYR::DataType::Double;
            dialog.getMainWidget()->CreateNewColorMap(ToQString(property->getName()), ToQString(property->getName()),
                                                      continuous ? CONTINUOUS_COLORMAP : DISCRETE_COLORMAP);
        }
    }
    execDialog(dialog);
}

void QtClientMainWindow::enablePlottedEntries(Id mapId) {
    m_colorMapReads.erase(mapId);
    for (QAction* entry : m_colorMapMenu->actions())
        if (entry->data().canConvert<ColorMapDescPtr>())
            if (const auto desc = entry->data().value<ColorMapDescPtr>(); desc && desc->GetId() == mapId) entry->setEnabled(true);
}

void QtClientMainWindow::storeColorMap(const ColorMapPtr& map) {
    auto* job = new ApplyColorMapChangesAsync(Catalog::getInstance()->getConnectionPool());
    job->m_changedMaps = boost::make_shared<std::vector<ColorMapPtr>>(1, map);
    job->m_deletedMaps = boost::make_shared<std::vector<ColorMapPtr>>();
    job->SetupSlots(this);
    QPointer<QtClientMainWindow> self(this);
    const auto id = TaskManager::getInstance()->RunAsyncConnection(
        job, trWindow("Update Color Map ..."), true, true, false, 1, [self](const boost::any&) {
            if (self) self->reloadColorMaps();
        });
    m_callbacks.collect(id);
}

void QtClientMainWindow::reloadColorMaps() {
    // The list is read as a task; the model shown takes it in the GUI thread, whichever model
    // the catalog holds by then.
    ClientUtils::NetworkPtr connection;
    try {
        connection = serverCallConnection();
    } catch (const std::exception& e) {
        Console::SendError(std::string("Reading the color maps failed: ") + e.what());
        return;
    }
    auto list = std::make_shared<ColorMapDescListPtr>();
    callServerThen(
        this, trWindow("Reading the color maps ..."), [connection, list] { *list = connection->ListColorMaps(); },
        [list](const ServerAnswer& answer) {
            if (answer.stopped) return;
            if (answer.error) {
                Console::SendError("Reading the color maps failed: " + answer.message());
                return;
            }
            if (auto* model = Catalog::getInstance()->getColorMapModel()) model->setColorMapList(*list);
        });
}

// ---- the feature class table's filter ---------------------------------------------------------------------

void QtClientMainWindow::applyFeatureClassFilter(const FeatureClassFilterState* state) {
    const auto srsList = Catalog::getInstance()->getSrsList();
    Utils::checkPointer(srsList);
    if (!state) {
        Console::SendDebug("Feature class filter was not setup correctly.");
        return;
    }
    // A state without an enabled criterion restricts nothing: classes without an SRS or a tag,
    // which no list of choices can name, stay shown until the user narrows the table.
    const bool active = IsAnyCriterionEnabled(*state);
    for (int row = 0; row < tbl_featureList->rowCount(); ++row)
        tbl_featureList->setRowHidden(row, active && !IsFeatureClassAccepted(*state, GetFeatureClassOfRow(row), *srsList));
    btn_filterFeatureClassTable->setStyleSheet(IsAnyCriterionEnabled(*state) ? QStringLiteral("background-color: #9fe2bf")
                                                                             : QString());
}

// ---- Surpac style files ---------------------------------------------------------------------------------------------

QString QtClientMainWindow::askUserForSurpaceStyleFile(QString surpacFile) {
    // The style file is looked for next to the Surpac file.
    QString path = QFileInfo(surpacFile).absoluteFilePath();
    if (QFileInfo::exists(path)) path = QFileInfo(path).absolutePath();
    const QDir directory(path);
    const QFileInfoList styles = directory.entryInfoList({QStringLiteral("*.ssi")}, QDir::Files, QDir::Unsorted);
    if (styles.size() == 1) {
        const QString found = styles.front().absoluteFilePath();
        Console::Send("Surpac style file " + found.toStdString() + " found.");
        return found;
    }
    const QString question =
        trWindow("For the specified Surpac file\n%1\n no style file (*.ssi) was found.%2")
            .arg(surpacFile, QStringLiteral("\n\nDo have exported a ssi file from Surpac?\n(Press 'Yes' to select the ssi file "
                                            "manually. Press 'No' to skip the Surpac Style file and set the style manually in "
                                            "KYR Desktop.)"));
    if (askUser(QMessageBox::Information, this, trWindow("Surpac style file"), question, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return QString();
    return chooseFile(FileRequest::OpenFile, this, trWindow("Browse ssi file"), directory.absolutePath(),
                      trWindow("Surpac Style File (*.ssi);;All (*.*)"));
}

// ---- colouring features by the current theme ---------------------------------------------------------------

void ApplyThemeColorsToFeatures(const DynamicColorScalePtr& theme, const FeatureClassDetailedDescPtr& featureClass,
                                const FeatureDataListPtr& features) {
    if (!theme || !featureClass || !features) return;
    const auto property = theme->GetMatched(featureClass->getObjectProperties());
    if (!property) return;
    const auto& columns = featureClass->getObjectProperties();
    const auto valueOf = [&](const char* column, double value) {
        const auto found = columns.find(column);
        return TableAttributeValPtr(new TableAttributeVal(found == columns.end() ? nullptr : found->second, value));
    };
    const FeatureClassDesc target = *featureClass->getSimpleDesc();
    for (const auto& data : *features) {
        if (!data || !data->feature) continue;
        const auto value = data->values.find(property->getName());
        const auto colour = value == data->values.end() || !value->second || value->second->isNullValue()
                                ? theme->getNoDataValue()
                                : theme->getColorValue(value->second->ToString());
        if (!colour) continue;
        ObjectPropertyValues values;
        ClientUtils::Record& row = values[data->feature->getId()];
        row["color_red"] = valueOf("color_red", colour->color.r);
        row["color_green"] = valueOf("color_green", colour->color.g);
        row["color_blue"] = valueOf("color_blue", colour->color.b);
        row["style_transparency"] = valueOf("style_transparency", 1.0 - colour->color.a);
        TaskManager::getInstance()->RunAsynchron(
            QStringLiteral("Update Feature Color from Theme"),
            [target, values] {
                try {
                    Catalog::getInstance()->getMainConnection()->UpdateObjectPropertyValues(target, values);
                } catch (const std::exception& e) {
                    Console::SendError(e.what());
                }
            },
            [](const boost::any&) {}, true, true, false, 0);
    }
}

void QtClientMainWindow::colorFCWithTheme(FeatureClassDesc featureClass) {
    auto* catalog = Catalog::getInstance();
    auto themes = catalog->getThemesModel();
    if (!themes || themes->isDefaultTheme(themes->getCurrentTheme())) {
        Console::SendWarning("No theme chosen!");
        return;
    }
    // A class already read to be coloured is not read a second time meanwhile.
    const Id classId = featureClass.getId();
    if (m_themeColorings.contains(classId)) return;
    // The class, its feature table and the full theme (unless the model holds it) are read as a
    // task with Stop; the colours are sent from the GUI thread once they came.
    const auto listed = themes->getThemeByPosition(themes->getCurrentTheme());
    const QModelIndex row = themes->getIndex(listed);
    auto theme = std::make_shared<DynamicColorScalePtr>(themes->canFetchMore(row) ? nullptr : themes->getMap(row));
    const Id themeId = listed ? listed->id : kInvalidId;
    const auto connection = serverCallConnection();
    auto detailed = std::make_shared<FeatureClassDetailedDescPtr>();
    auto features = std::make_shared<FeatureDataListPtr>();
    const QString name = QString::fromLocal8Bit(featureClass.getFullName().c_str());
    m_themeColorings.insert(classId);
    if (m_contextRow >= 0 && contextClassId() == classId) action_ApplyThemeAsColor->setEnabled(false);
    QPointer<QtClientMainWindow> self(this);
    callServerThen(
        this, trWindow("Reading the features of %1 to color ...").arg(name),
        [connection, featureClass, detailed, features, theme, themeId] {
            if (!*theme) *theme = connection->GetDynamicColorScale(themeId);
            *detailed = connection->GetFeatureClassDescription(featureClass);
            *features = connection->ListFeatureData(featureClass);
        },
        [self, classId, theme, detailed, features, name](const ServerAnswer& answer) {
            if (self) self->enableThemeColoring(classId);
            if (answer.stopped) return;
            if (answer.error) {
                Console::SendError("Coloring " + name.toStdString() + " by the theme failed: " + answer.message());
                return;
            }
            ApplyThemeColorsToFeatures(*theme, *detailed, *features);
        });
}

Id QtClientMainWindow::contextClassId() const {
    try {
        return m_contextRow >= 0 ? GetFeatureClassOfRow(m_contextRow).getId() : kInvalidId;
    } catch (const std::exception&) {
        return kInvalidId;  // the table changed under the row
    }
}

void QtClientMainWindow::enableThemeColoring(Id classId) {
    m_themeColorings.erase(classId);
    // The entry was enabled for the class when it was chosen; another class's menu set its own.
    if (contextClassId() == classId) {
        const FeatureClassDesc& cls = GetFeatureClassOfRow(m_contextRow);
        const int right = accessRightOf(cls);
        if (!cls.getIsProtected() && (right >= ReadWrite || right < 0)) action_ApplyThemeAsColor->setEnabled(true);
    }
    enableHighlightedThemeColoring();
}

void QtClientMainWindow::enableHighlightedThemeColoring() {
    if (highlightedThemeColoringRuns()) return;
    action_ApplyThemeAsColorSelectedClasses->setEnabled(hasHighlightedRows());
    // Only for highlighted classes the user may write.
    if (hasHighlightedRows()) applySelectionRights();
}

bool QtClientMainWindow::hasHighlightedRows() const { return !tbl_featureList->selectionModel()->selectedRows().isEmpty(); }

bool QtClientMainWindow::highlightedThemeColoringRuns() const {
    if (m_themeColorings.empty()) return false;
    try {
        const auto highlighted = GetHighlightedFeatureClasses();
        return std::any_of(highlighted->begin(), highlighted->end(),
                           [this](const auto& cls) { return cls && m_themeColorings.contains(cls->getId()); });
    } catch (const std::exception&) {
        return false;  // the table changed under the rows
    }
}

void QtClientMainWindow::colorWithThemeFeatureClass() {
    if (m_contextRow < 0) return;
    try {
        colorFCWithTheme(GetFeatureClassOfRow(m_contextRow));
    } catch (const std::exception& e) {
        Console::SendError(e.what());
    }
}

void QtClientMainWindow::colorWithThemeFeatureClasses() {
    // The entry waits while any highlighted class is read to be coloured.
    action_ApplyThemeAsColorSelectedClasses->setEnabled(false);
    try {
        const auto highlighted = GetHighlightedFeatureClasses();
        for (const auto& cls : *highlighted)
            if (!cls->getIsProtected()) colorFCWithTheme(*cls);
    } catch (const std::exception& e) {
        Console::SendError(e.what());
    }
    if (highlightedThemeColoringRuns()) action_ApplyThemeAsColorSelectedClasses->setEnabled(false);
    else enableHighlightedThemeColoring();
}

// ---- geological profiles -------------------------------------------------------------------------------------

void QtClientMainWindow::uploadGeologicalProfile(Geometry::ClientGeometryPtr geometry, const FeatureClassDesc& featureClass,
                                                 const std::string& commitMessage, std::optional<Id> featureToUpdate) {
    auto error = std::make_shared<std::string>();
    // Stays false when "cancel all" reaches the task before a pool thread takes it up.
    auto ran = std::make_shared<bool>(false);
    // The commit opened for an upload that "cancel all" reached while the commit was made.
    auto cancelledCommit = std::make_shared<Id>(kInvalidId);
    auto* manager = TaskManager::getInstance();
    auto task = std::make_unique<Task>(*manager);
    task->setLabel(QStringLiteral("Uploading geological profile"));
    task->setBlocking(true);
    task->progress().setUndetermined(true, 1);
    Task* raw = task.get();
    task->setAsyncRunMethod([raw, geometry, featureClass, commitMessage, featureToUpdate, error, ran, cancelledCommit] {
        *ran = true;
        try {
            if (!geometry) throw ex::KYRRuntimeException("invalid pointer", 1);
            auto connection = Catalog::getInstance()->getThreadConnection();
            const Id commitKey = connection->BeginCommit(commitMessage);
            if (raw->isInterrupted()) {
                *cancelledCommit = commitKey;
                return;
            }
            if (featureToUpdate)
                connection->InstantUpdateFeature(*geometry, *featureToUpdate, featureClass, commitKey, true);
            else
                connection->UploadNewFeature(*geometry, featureClass, commitKey, true);
        } catch (const ex::KYRRuntimeException& e) {
            *error = e.what();
        } catch (...) {
            *error = "Unexpected Exception";
        }
    });
    const int index = task->attachCallback([this, featureClass, error, ran, cancelledCommit, geometry](const boost::any&) {
        const QString name = geometry ? QString::fromLocal8Bit(geometry->getName().c_str()) : QString();
        if (!*ran) {
            // Nothing was sent: the class is as it was (no reload), and the user learns that the
            // profile collected in the browser is not on the server.
            Console::Send("Uploading geological profile " + name.toStdString() + " cancelled.");
            askUser(QMessageBox::Warning, this, QStringLiteral("Upload cancelled"),
                    QStringLiteral("The upload of geological profile \"%1\" was cancelled before it started: nothing "
                                   "was uploaded.")
                        .arg(name));
            return;
        }
        if (*cancelledCommit != kInvalidId) {
            // The commit was made, the profile was not sent: the class is as it was.
            Console::Send("Uploading geological profile " + name.toStdString() + " cancelled after commit " +
                          std::to_string(*cancelledCommit) + " was created.");
            askUser(QMessageBox::Warning, this, QStringLiteral("Upload cancelled"),
                    QStringLiteral("The upload of geological profile \"%1\" was cancelled: its commit %2 was created, "
                                   "but nothing was uploaded.")
                        .arg(name)
                        .arg(*cancelledCommit));
            return;
        }
        if (error->empty()) {
            Catalog::getInstance()->ReloadFeatureClass(featureClass);
            return;
        }
        askUser(QMessageBox::Warning, this, QStringLiteral("Error"),
                QStringLiteral("Error during upload of geological profile: %1").arg(QString::fromLocal8Bit(error->c_str())));
    });
    m_callbacks.collect(raw->id(), index);
    manager->RunTask(std::move(task));
}

}  // namespace KYR::ClientGUI
