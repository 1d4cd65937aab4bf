// The owner, class and feature chooser over the catalog's data tree, and the lock dialog.

#include "kyr_gui/feature_classes/feature_selector.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSplitter>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;

namespace {
/// The catalog's data tree, or null while none is loaded (before the first connection).
FeatureDescModel* catalogTree() {
    // The exception that getFeatureModel() raises is turned into null here, so the chooser can be
    // built before there is a tree. Callers test the pointer instead of catching.
    try {
        return Catalog::getInstance()->getFeatureModel();
    } catch (const exceptions::KYRRuntimeException&) {
        return nullptr;
    }
}
}  // namespace

// ---- the filter ---------------------------------------------------------------------------------------------

bool FeatureSelectorFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    // With another source model, or none, the row is accepted, since the tests below need the item
    // behind the row.
    auto* model = qobject_cast<FeatureDescModel*>(sourceModel());
    if (!model) return true;
    const QModelIndex index = model->index(sourceRow, 0, sourceParent);
    FeatureTreeItem* item = model->indexToItem(index);
    // A row for an owner leaves both pointers null, so it passes the lock, protection and
    // writability tests untouched and can be sorted out by the geometry test alone.
    auto* feature = dynamic_cast<FeatureDescItem*>(item);
    auto* cls = dynamic_cast<FeatureClassDescItem*>(item);
    // The geometry test applies to rows of every level. A type of 0 passes, as does the wanted
    // type; a value that does not convert to int is rejected. With geometryType 2, for example,
    // rows of type 0 and 2 stay and a row of type 1 goes. A geometryType of 0 turns the test off
    // even when filterGeometry is set.
    if (filterGeometry && int(geometryType) != 0) {
        bool ok = false;
        const int type = model->data(index, kGeometryTypeRole).toInt(&ok);
        if (!ok || (type != 0 && type != int(geometryType))) return false;
    }
    // Lock states 0 and 1 pass, 2 and above are hidden. A feature whose state cannot be read as a
    // number is hidden too, which is why the locks have to be loaded before this filter can show
    // anything useful.
    if (unlockedOnly && feature) {
        bool ok = false;
        const int state = model->data(index, kLockStateRole).toInt(&ok);
        if (!ok || state > 1) return false;
    }
    // The flag is checked on both levels: a class row is dropped through its own description, a
    // feature row through the description of its class. A class item without a description is
    // kept.
    if (hideProtected) {
        if (feature && feature->getFeatureClassDesc().getIsProtected()) return false;
        if (cls && cls->featureClass && cls->featureClass->getIsProtected()) return false;
    }
    // Writability is asked of the source model by class id, so all features of one class get the
    // same answer.
    if (hideNonWritable) {
        if (feature && !model->isFeatureClassWritable(feature->getFeatureClassDesc().getId())) return false;
        if (cls && cls->featureClass && !model->isFeatureClassWritable(cls->featureClass->getId())) return false;
    }
    return true;
}

// ---- the chooser --------------------------------------------------------------------------------------------

FeatureSelectorCombobox::FeatureSelectorCombobox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_featureSelector"));
    setWindowTitle(tr("Form"));
    // The types are registered under the names used in the signal signatures, because Qt looks
    // arguments up by name when a connection is queued.
    qRegisterMetaType<OwnerPtr>("ClientUtils::OwnerPtr");
    qRegisterMetaType<FeatureClassDesc>("ClientUtils::FeatureClassDesc");
    qRegisterMetaType<FeatureDescPtr>("ClientUtils::FeatureDescPtr");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    // The boxes are created as children of the splitter, which takes them in as panes in the order
    // of creation. The stretch factors further down rely on that order: 0 is the owner, 1 the
    // class, 2 the feature.
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    comboBox_owner = new QComboBox(splitter);
    comboBox_owner->setObjectName(QStringLiteral("comboBox_owner"));
    comboBox_featureClass = new QComboBox(splitter);
    comboBox_featureClass->setObjectName(QStringLiteral("comboBox_featureClass"));
    comboBox_feature = new QComboBox(splitter);
    comboBox_feature->setObjectName(QStringLiteral("comboBox_feature"));
    for (QComboBox* box : {comboBox_owner, comboBox_featureClass, comboBox_feature})
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 2);
    splitter->setStretchFactor(2, 2);
    grid->addWidget(splitter, 0, 0);
    m_filter = new FeatureSelectorFilter(this);
    // Without a tree the filter has no source and lists no rows. The reset handler below attaches
    // the tree once the catalog reports one.
    if (auto* tree = catalogTree()) m_filter->setSourceModel(tree);
    fill(comboBox_owner, QModelIndex());
    comboBox_featureClass->setEnabled(false);
    comboBox_feature->setEnabled(false);
    // A reset of the data tree (or its first load) replaces its rows: the owners are listed anew
    // and nothing stays chosen.
    QObject::connect(Catalog::getInstance(), &Catalog::FeatureModelReseted, this, [this] {
        // The source is set again only when the catalog hands out a different model object; a
        // reset of the same one already reaches the filter through the model's own signals.
        if (auto* tree = catalogTree(); tree && m_filter->sourceModel() != tree) m_filter->setSourceModel(tree);
        fill(comboBox_owner, QModelIndex());
        clear();
    });
    // The connections are made after the first fill, and later code that must change a box quietly
    // uses a QSignalBlocker.
    QObject::connect(comboBox_owner, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     &FeatureSelectorCombobox::AdjustToSelectedOwner);
    QObject::connect(comboBox_featureClass, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     &FeatureSelectorCombobox::AdjustToSelectedFeatureClass);
    QObject::connect(comboBox_feature, qOverload<int>(&QComboBox::currentIndexChanged), this,
                     &FeatureSelectorCombobox::AdjustToSelectedFeature);
}

FeatureSelectorCombobox::~FeatureSelectorCombobox() = default;

// Null while the filter has no source model, so callers check it before use.
FeatureDescModel* FeatureSelectorCombobox::tree() const { return qobject_cast<FeatureDescModel*>(m_filter->sourceModel()); }

// Takes an index of the filter, not of the data tree; it is mapped to the source before the item
// is looked up. An invalid index or a missing tree gives null.
FeatureTreeItem* FeatureSelectorCombobox::IndexToTreeItem(const QModelIndex& index) const {
    auto* model = tree();
    if (!index.isValid() || !model) return nullptr;
    return model->indexToItem(m_filter->mapToSource(index));
}

// Lists the filter's rows under the given parent, an invalid parent meaning the owners. Row n of
// the box is row n of the filter under that parent, and the lookups by currentIndex() depend on
// this.
void FeatureSelectorCombobox::fill(QComboBox* box, const QModelIndex& parent) {
    // Clearing the box and adding the first entry both change the current index. Unblocked, that
    // would run the Adjust slots in the middle of the fill.
    const QSignalBlocker blocker(box);
    box->clear();
    for (int row = 0; row < m_filter->rowCount(parent); ++row) {
        const QModelIndex index = m_filter->index(row, 0, parent);
        const QVariant decoration = m_filter->data(index, Qt::DecorationRole);
        // The decoration may be an icon or a pixmap; a pixmap is wrapped in an icon, and a missing
        // decoration ends up as an empty one.
        QIcon icon = decoration.canConvert<QIcon>() ? decoration.value<QIcon>() : QIcon(decoration.value<QPixmap>());
        box->addItem(icon, m_filter->data(index, Qt::DisplayRole).toString());
    }
    // Adding to an empty box makes its first entry current, so the choice is taken back: a filled
    // box starts with nothing chosen.
    box->setCurrentIndex(-1);
}

// With nothing chosen the current index is -1, for which the filter returns an invalid index.
QModelIndex FeatureSelectorCombobox::ownerIndex() const { return m_filter->index(comboBox_owner->currentIndex(), 0); }

QModelIndex FeatureSelectorCombobox::classIndex() const {
    const QModelIndex owner = ownerIndex();
    // The owner must be checked first: an invalid parent stands for the root, so the class row
    // would otherwise be looked up among the owners.
    return owner.isValid() ? m_filter->index(comboBox_featureClass->currentIndex(), 0, owner) : QModelIndex();
}

// Refills the class box for the owner in the given row and announces the owner. It is called as a
// slot and also directly by the preselection methods. A row of -1 changes nothing.
void FeatureSelectorCombobox::AdjustToSelectedOwner(int index) {
    const QModelIndex owner = m_filter->index(index, 0);
    if (!owner.isValid()) return;
    // m_signalsOn gates this widget's own selection signals. It is saved and put back rather than
    // set to true, because a preselection may be running with the signals off.
    const bool on = m_signalsOn;
    m_signalsOn = false;
    fill(comboBox_featureClass, owner);
    comboBox_featureClass->setEnabled(true);
    comboBox_feature->setEnabled(false);
    // The remembered row belonged to the former owner's class list. With -1, a failed load falls
    // back to no class instead of to an unrelated one.
    m_shownClassRow = -1;
    m_signalsOn = on;
    if (auto* item = dynamic_cast<FeatureOwnerItem*>(IndexToTreeItem(owner)); item && m_signalsOn) emit OwnerSelected(item->owner);
}

void FeatureSelectorCombobox::AdjustToSelectedFeatureClass(int index) {
    const QModelIndex owner = ownerIndex();
    const QModelIndex cls = owner.isValid() ? m_filter->index(index, 0, owner) : QModelIndex();
    if (!cls.isValid()) return;
    auto* item = dynamic_cast<FeatureClassDescItem*>(IndexToTreeItem(cls));
    if (!item) {
        Console::SendDebug("FeatureSelectorCombobox::AdjustToSelectedFeatureClass(int row): Referred row is not a FeatureClassDesc");
        return;
    }
    // A class that lacks data is loaded first and shown when the answer comes; the others are
    // shown at once.
    if (needsLoad(item)) return loadChosenClass(index, item->featureClass->getId());
    showChosenClass(index);
}

// A class already fetched can still need a load: with the unlocked filter on, its locks may be
// outstanding. The tree is used unchecked, as an item can only have come from an existing tree.
bool FeatureSelectorCombobox::needsLoad(FeatureClassDescItem* item) const {
    return !item->fetched || (m_filter->unlockedOnly && tree()->CanFetchMoreLockInfo(item));
}

// Both callers disable the boxes before this call and enable them again in the callback, so the
// chooser stays locked until the callback runs.
void FeatureSelectorCombobox::loadClass(Id classId, std::function<void(const ServerAnswer&)> then) {
    // The filter of unlocked features judges by the locks: they are read with the features.
    if (m_filter->unlockedOnly) tree()->fetchLockInfoThen(classId, this, std::move(then));
    else tree()->fetchFeaturesThen({classId}, this, std::move(then));
}

// Fills the feature box for a class whose data is present and never starts a load itself. The row
// is looked up and tested again because time may have passed since it was chosen.
void FeatureSelectorCombobox::showChosenClass(int index) {
    const QModelIndex owner = ownerIndex();
    const QModelIndex cls = owner.isValid() ? m_filter->index(index, 0, owner) : QModelIndex();
    auto* item = cls.isValid() ? dynamic_cast<FeatureClassDescItem*>(IndexToTreeItem(cls)) : nullptr;
    // A reload of the tree meanwhile left the class unloaded: the choice before stays.
    if (!item || !item->fetched) return restoreClassChoice();
    // The loads changed the tree's rows: the filter reads them anew.
    m_filter->invalidate();
    // The index above was taken before the filter was invalidated, so the class is looked up again
    // from the rows current in the boxes.
    const QModelIndex current = classIndex();
    const bool on = m_signalsOn;
    m_signalsOn = false;
    fill(comboBox_feature, current.isValid() ? current : cls);
    comboBox_feature->setEnabled(true);
    // Remembered as the row to return to if loading the next chosen class fails.
    m_shownClassRow = index;
    m_signalsOn = on;
    if (m_signalsOn) emit FeatureClassSelected(item->featureClass);
}

void FeatureSelectorCombobox::loadChosenClass(int row, Id classId) {
    // No other choice can be made by hand while the load runs; the callback below opens the boxes
    // again.
    for (QComboBox* box : {comboBox_owner, comboBox_featureClass, comboBox_feature}) box->setEnabled(false);
    // The setting is kept for the callback because setFeatureClass() turns the signals back on as
    // soon as it returns. After setFeatureClass(c, false), m_signalsOn is true when the answer
    // arrives, yet the class must still be shown without a signal.
    const bool emitting = m_signalsOn;
    const int owner = comboBox_owner->currentIndex();
    loadClass(classId, [this, row, owner, emitting](const ServerAnswer& answer) {
        comboBox_owner->setEnabled(true);
        comboBox_featureClass->setEnabled(ownerIndex().isValid());
        // A reset of the tree or another owner meanwhile made a new choice: the load is not its.
        if (comboBox_owner->currentIndex() != owner || comboBox_featureClass->currentIndex() != row) return;
        if (!answer.ok()) {
            restoreClassChoice();
            // A stopped load puts the former choice back without a message; the dialog is for
            // failures.
            if (answer.stopped) return;
            askUser(QMessageBox::Critical, this, tr("Loading features failed"),
                    tr("The features of the class %1 could not be loaded.").arg(comboBox_featureClass->itemText(row)),
                    QMessageBox::Ok, QMessageBox::NoButton, QString(), QString::fromStdString(answer.message()));
            return;
        }
        // The setting of the time of choosing applies just to this call, then the present one
        // returns.
        const bool on = m_signalsOn;
        m_signalsOn = emitting;
        showChosenClass(row);
        m_signalsOn = on;
    });
}

void FeatureSelectorCombobox::restoreClassChoice() {
    // Going back must not run AdjustToSelectedFeatureClass(), which could start another load. If
    // row 2 is shown and loading row 5 fails, the class box returns to 2, and the feature box, not
    // refilled meanwhile, still lists the features of row 2.
    const QSignalBlocker blocker(comboBox_featureClass);
    comboBox_featureClass->setCurrentIndex(m_shownClassRow);
    comboBox_feature->setEnabled(m_shownClassRow >= 0);
}

void FeatureSelectorCombobox::AdjustToSelectedFeature(int index) {
    const QModelIndex cls = classIndex();
    const QModelIndex feature = cls.isValid() ? m_filter->index(index, 0, cls) : QModelIndex();
    // Announcing the feature is all this slot does, so it can stop early when the signals are off.
    if (!feature.isValid() || !m_signalsOn) return;
    if (auto* item = dynamic_cast<FeatureDescItem*>(IndexToTreeItem(feature)))
        emit FeatureSelected(boost::make_shared<FeatureDesc>(item->getFeatureDesc()));
}

// The choice is read from the boxes at each call, not stored. The result is a new object made from
// the item's description, or null when no class or feature is chosen.
FeatureDescPtr FeatureSelectorCombobox::getFeature() const {
    const QModelIndex cls = classIndex();
    if (!cls.isValid() || comboBox_feature->currentIndex() < 0) return nullptr;
    const QModelIndex feature = m_filter->index(comboBox_feature->currentIndex(), 0, cls);
    if (auto* item = dynamic_cast<FeatureDescItem*>(IndexToTreeItem(feature)))
        return boost::make_shared<FeatureDesc>(item->getFeatureDesc());
    return nullptr;
}

void FeatureSelectorCombobox::clear() {
    // A choice starts anew from the owner: a preselection still loading gives way.
    ++m_preselection;
    // A load in progress has disabled the owner box, and its callback may return without touching
    // it once the counter has moved on.
    comboBox_owner->setEnabled(true);
    const bool on = m_signalsOn;
    m_signalsOn = false;
    // The entries stay in the boxes; just the current choice is dropped, without running the
    // slots.
    for (QComboBox* box : {comboBox_owner, comboBox_featureClass, comboBox_feature}) {
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(-1);
    }
    comboBox_featureClass->setEnabled(false);
    comboBox_feature->setEnabled(false);
    m_shownClassRow = -1;
    m_signalsOn = on;
}

void FeatureSelectorCombobox::setFeature(const FeatureDesc& feature, bool emitSignals) {
    // Outdates the callback of any earlier preselection still loading.
    ++m_preselection;
    auto* model = tree();
    const FeatureClassDesc* featureClass = model ? model->FeatureClassById(feature.getFeatureClassId()) : nullptr;
    FeatureClassDescItem* item = nullptr;
    // A class missing from the tree leaves the item null. chooseFeature() then runs without a load
    // and clears the chooser if it does not find the feature.
    try {
        if (featureClass) item = model->FeatureClassToItem(*featureClass);
    } catch (const exceptions::KYRRuntimeException&) {
    }
    // The class's features (and locks) are loaded first, so that the filter can judge the feature.
    if (item && needsLoad(item)) return preselectOnceLoaded(feature, emitSignals);
    chooseFeature(feature, emitSignals);
}

void FeatureSelectorCombobox::preselectOnceLoaded(const FeatureDesc& feature, bool emitSignals) {
    // The states are stored in the order owner, class, feature, and the callback reads them back
    // by the positions 0, 1 and 2.
    std::vector<bool> enabled;
    for (QComboBox* box : {comboBox_owner, comboBox_featureClass, comboBox_feature}) {
        enabled.push_back(box->isEnabled());
        box->setEnabled(false);
    }
    // If this one runs as number 5 and a later setFeature() raises the counter to 6, the answer
    // for 5 finds a mismatch and leaves the boxes to its successor.
    const unsigned preselection = m_preselection;
    // The feature is captured by value, since the caller's object may be gone when the answer
    // arrives.
    loadClass(feature.getFeatureClassId(), [this, feature, emitSignals, preselection, enabled](const ServerAnswer& answer) {
        // A later preselection or a new start of the choice took over meanwhile.
        if (preselection != m_preselection) return;
        // On success chooseFeature() sets the boxes' states itself, so the stored ones matter
        // after a failure, when the former choice stays in place.
        if (answer.ok()) return chooseFeature(feature, emitSignals);
        comboBox_owner->setEnabled(enabled[0]);
        comboBox_featureClass->setEnabled(enabled[1]);
        comboBox_feature->setEnabled(enabled[2]);
        if (answer.stopped) return;
        askUser(QMessageBox::Critical, this, tr("Loading features failed"),
                tr("The feature %1 could not be shown: the features of its class could not be loaded.")
                    .arg(QString::fromStdString(feature.getName())),
                QMessageBox::Ok, QMessageBox::NoButton, QString(), QString::fromStdString(answer.message()));
    });
}

// Walks the three boxes from owner to feature as a user would. Each step fills the next box, so
// the order is fixed; with emitSignals the owner, class and feature signals go out in that order.
void FeatureSelectorCombobox::chooseFeature(const FeatureDesc& feature, bool emitSignals) {
    m_signalsOn = emitSignals;
    auto* model = tree();
    // Found by its id among the loaded rows: nothing is loaded here.
    const auto item = model ? model->GetFeatureDescByGeometryId(long(feature.getGeometryId())) : nullptr;
    const QModelIndex source = item ? model->indexFromItem(item.get()) : QModelIndex();
    // The filter has to judge again with the data now loaded before the index is mapped.
    m_filter->invalidate();
    // A feature that the filter hides maps to an invalid index and is treated like one that was
    // not found.
    const QModelIndex index = source.isValid() ? m_filter->mapFromSource(source) : QModelIndex();
    comboBox_owner->setEnabled(true);
    if (index.isValid()) {
        {
            // The box changes silently and the slot's work is called by hand. A box emits nothing
            // when the row is already current, so this way the step runs exactly once in either
            // case.
            const QSignalBlocker blocker(comboBox_owner);
            comboBox_owner->setCurrentIndex(index.parent().parent().row());
        }
        AdjustToSelectedOwner(index.parent().parent().row());
        {
            const QSignalBlocker blocker(comboBox_featureClass);
            comboBox_featureClass->setCurrentIndex(index.parent().row());
        }
        showChosenClass(index.parent().row());
        {
            const QSignalBlocker blocker(comboBox_feature);
            comboBox_feature->setCurrentIndex(index.row());
        }
        AdjustToSelectedFeature(index.row());
    } else {
        Console::SendDebug("FeatureSelectorCombobox::setFeature: Feature not found to preselect");
        clear();
    }
    // An earlier setFeatureClass() may have hidden the box.
    comboBox_feature->show();
    // Set to true outright, not restored: whatever emitSignals was, later choices by the user are
    // announced.
    m_signalsOn = true;
}

void FeatureSelectorCombobox::setFeatureClass(const FeatureClassDesc& featureClass, bool emitSignals) {
    ++m_preselection;
    m_signalsOn = emitSignals;
    auto* model = tree();
    const QModelIndex index = model ? m_filter->mapFromSource(model->FeatureClassToIndex(featureClass)) : QModelIndex();
    if (index.isValid()) {
        {
            const QSignalBlocker blocker(comboBox_owner);
            comboBox_owner->setCurrentIndex(index.parent().row());
        }
        AdjustToSelectedOwner(index.parent().row());
        {
            const QSignalBlocker blocker(comboBox_featureClass);
            comboBox_featureClass->setCurrentIndex(index.row());
        }
        // Unlike chooseFeature(), this path may start a load. The method then returns before the
        // features are listed, and loadChosenClass() has kept the emitSignals setting for the
        // answer.
        AdjustToSelectedFeatureClass(index.row());
    } else {
        Console::SendDebug("FeatureSelectorCombobox::setFeatureClass: Feature Class not found to preselect");
        clear();
    }
    // A preselected class hides the feature box. A caller that wants a feature picked within the
    // class shows it again with setSelectFeatureClass(false).
    comboBox_feature->hide();
    m_signalsOn = true;
}

void FeatureSelectorCombobox::setFilterGeometryEnabled(bool enabled, Geometry::GeometryTypes type) {
    m_filter->filterGeometry = enabled;
    m_filter->geometryType = type;
    m_filter->invalidate();
}
void FeatureSelectorCombobox::setFilterNonWritable(bool enabled) {
    m_filter->hideNonWritable = enabled;
    m_filter->invalidate();
}
void FeatureSelectorCombobox::setFilterProtected(bool enabled) {
    m_filter->hideProtected = enabled;
    m_filter->invalidate();
}
void FeatureSelectorCombobox::setFilterUnlockedGeometries(bool enabled) {
    // This switch also changes loading: needsLoad() asks for outstanding locks and loadClass()
    // fetches them with the features.
    m_filter->unlockedOnly = enabled;
    m_filter->invalidate();
}
void FeatureSelectorCombobox::setSelectFeatureClass(bool selectClass) { comboBox_feature->setVisible(!selectClass); }

// ---- the lock dialog ----------------------------------------------------------------------------------------

SelectFeatureWidget::SelectFeatureWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_lockFeature"));
    setWindowTitle(tr("Form"));
    resize(333, 66);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    label_headline = new QLabel(tr("Feature to lock:"), this);
    label_headline->setObjectName(QStringLiteral("label_headline"));
    widget_featureSelector = new FeatureSelectorCombobox(this);
    grid->addWidget(label_headline, 0, 0, 1, 2);
    grid->addWidget(widget_featureSelector, 1, 0, 1, 2);
}

FeatureDescPtr SelectFeatureWidget::getSelection() const {
    // A missing selection is reported by exception, so callers need not test for null at this
    // point; isFeatureSelected() of the lock dialog relies on it.
    if (!widget_featureSelector->isFeatureSelected()) throw exceptions::KYRRuntimeException("No Feature Selected.", 1);
    return widget_featureSelector->getFeature();
}

void SelectFeatureWidget::preSelectFeature(const FeatureDesc& feature) { widget_featureSelector->setFeature(feature, false); }

void SelectFeatureWidget::preSelectFeatureClass(const FeatureClassDesc& featureClass) {
    widget_featureSelector->setFeatureClass(featureClass, false);
    // Must follow setFeatureClass(), which hides the feature box; here a feature of that class is
    // still to be picked.
    widget_featureSelector->setSelectFeatureClass(false);
}

GetLockFeatureDialog::GetLockFeatureDialog(QWidget* parent) : KYRDialogTemplate<SelectFeatureWidget>(parent, DefaultButtons, true) {
    auto* content = new SelectFeatureWidget(this);
    SetContentWidget(content);
    setWindowTitle(tr("Lock a Feature"));
    // Each line ends with its own break, which is why the placeholders %3, %4 and %5 below follow
    // one another without one.
    auto line = [](const char* icon, const QString& text) {
        return QStringLiteral("<img src=\":/images/resources/%1\"/> %2<br>").arg(QLatin1String(icon), text);
    };
    // All seven texts go into a single arg() call, which replaces the markers in one pass, so a
    // percent sign within a translated text is not taken for a marker.
    setInfoLineText(
        QStringLiteral("<p><span style=\"color:#ff0000;\">%1</span></p><p>%2<br>%3%4%5</p><p><b>%6</b></p><p><i>%7</i></p>")
            .arg(tr("Please note: This is not the suggested workflow. Please lock Features before start modeling!"),
                 tr("The following steps will be performed for you:"),
                 line("lock.png", tr("This Feature will be locked (key receive).")),
                 line("key.png", tr("A key will be obtained instantly.")),
                 line("database_edit.png", tr("With the key you can update this Feature using the Upload Wizard.")),
                 tr("Select a Feature which you are going to Update."),
                 tr("(Updating a Feature will not delete the old geometry. The new geometry is added where the old geometry "
                    "retain in the database as pre-version.)")));
    setInputCheck([this] { return isFeatureSelected(); });
    // Features with a lock state above 1 and protected classes are left out of the choice; the
    // first filter also makes each chosen class load its locks.
    content->widget_featureSelector->setFilterUnlockedGeometries(true);
    content->widget_featureSelector->setFilterProtected(true);
}

bool GetLockFeatureDialog::isFeatureSelected() const {
    try {
        // The result is dropped: the call serves as the test, and its exception means that nothing
        // is selected. Each failed check also writes the message to the console as an error.
        getContent()->getSelection();
        return true;
    } catch (const exceptions::KYRRuntimeException& e) {
        Console::SendError(e.what());
        return false;
    }
}

}  // namespace KYR::ClientGUI
