// The simplex property matching panel of the upload wizard: three lists (pairs, file properties,
// class properties), matching by hand and by name, type and alignment, and the creation of
// missing class properties on the main connection.

#include "kyr_gui/upload/simplex_matching.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/shared_models.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <memory>
#include <vector>

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Geometry::ClientGeometry;
using Geometry::PropertyAlignments;
using Geometry::SimplexPropertyMatchList;
using Geometry::SimplexPropertyMatchListPtr;
using Utils::Console;
namespace ex = KYR::exceptions;

// Reserved property name for the vertex index. setAll leaves a file property of this name out of
// the list, compared without case, and setDBSimplexProperties may show a class row with this text.
const std::string SimlpexPropertyMatchingWidget::VRTX_IDX_IDENT = "vrtx_idx";

// Folds the two integer widths into Int64 so that an Int32 file property and an Int64 class
// property count as equal types in the later checks. The other listed types pass through
// unchanged. An unlisted type throws, and since setAll does not catch it, one such property aborts
// filling the panel.
DataType normalizePropertyType(DataType type) {
    switch (type) {
    case DataType::Bool: return DataType::Bool;
    case DataType::Int32:
    case DataType::Int64: return DataType::Int64;
    case DataType::Float:
    case DataType::FloatVector:
    case DataType::Double:
    case DataType::Text:
    case DataType::Date: return type;
    default: break;
    }
    throw ex::KYRRuntimeException("Unexpected property type.", 1);
}

namespace {

// Names are held as std::string in the local 8-bit encoding and shown as QString. This helper and
// toLocal are the two directions of that conversion, so use them as a pair or names with non-ASCII
// characters will stop comparing equal.
QString local(const std::string& text) { return QString::fromLocal8Bit(text.c_str()); }
std::string toLocal(const QString& text) { return text.toLocal8Bit().toStdString(); }

QString rowText(const std::string& name, DataType type, PropertyAlignments alignment) {
    return QStringLiteral("%1 : %2 : %3").arg(local(name), PropertyType2Str(type), PropertyAlignment2Str(alignment));
}

// Builds a list row whose visible text is for the user, while the matching code reads the name,
// type and alignment back from the data roles. The row has no parent here; the list it is added to
// takes ownership.
QListWidgetItem* propertyRow(const std::string& name, DataType type, PropertyAlignments alignment) {
    auto* item = new QListWidgetItem(rowText(name, type, alignment));
    item->setData(SimlpexPropertyMatchingWidget::NameRole, local(name));
    item->setData(SimlpexPropertyMatchingWidget::TypeRole, int(type));
    item->setData(SimlpexPropertyMatchingWidget::AlignmentRole, int(alignment));
    return item;
}

std::string nameOf(const QListWidgetItem* item) { return toLocal(item->data(SimlpexPropertyMatchingWidget::NameRole).toString()); }
// The role can be chosen because a row in the matched list stores two types, one for the file side
// and one for the class side, whereas rows of the other two lists use the default role.
// alignmentOf works the same way.
DataType typeOf(const QListWidgetItem* item, int role = SimlpexPropertyMatchingWidget::TypeRole) {
    return DataType(item->data(role).toInt());
}
PropertyAlignments alignmentOf(const QListWidgetItem* item, int role = SimlpexPropertyMatchingWidget::AlignmentRole) {
    return PropertyAlignments(item->data(role).toInt());
}

/// File type -> class type pairs that may be matched although the types differ.
bool typesMatch(DataType file, DataType cls) {
    // The table below is directional and is reached only for unequal types. Float into Double is
    // accepted but Double into Float is not, and Text may go into Date but not Date into Text.
    // Int32 needs no entry because propertyRow is given normalized types.
    if (file == cls) return true;
    using T = DataType;
    static const std::pair<T, T> kAllowed[] = {{T::Int64, T::Float}, {T::Int64, T::Double}, {T::Float, T::Int64},
                                               {T::Float, T::Double}, {T::Double, T::Int64}, {T::Text, T::Date}};
    for (const auto& [f, c] : kAllowed)
        if (f == file && c == cls) return true;
    return false;
}

/// What the automatic matching accepts: equal types, or a 4-byte float into an 8-byte one.
bool autoTypesMatch(DataType file, DataType cls) { return file == cls || (file == DataType::Float && cls == DataType::Double); }

// Property names are compared without regard to case, so "Density" in the file finds "density" in
// the class.
bool sameName(const std::string& a, const std::string& b) { return boost::algorithm::iequals(a, b); }

// Switches a list between a plain box two pixels wide and the normal sunken panel of width one.
// Both branches set shape, shadow and width, so a call fully undoes the opposite one.
void setFrame(QListWidget* list, bool highlight) {
    list->setFrameShape(highlight ? QFrame::Box : QFrame::StyledPanel);
    list->setFrameShadow(highlight ? QFrame::Plain : QFrame::Sunken);
    list->setLineWidth(highlight ? 2 : 1);
}

}  // namespace

// Builds the widgets, wires the signals and ends in the state of an empty panel. The lists stay
// empty until setAll supplies an object and a target. Labels, lists and buttons get this widget as
// parent, which therefore deletes them.
SimlpexPropertyMatchingWidget::SimlpexPropertyMatchingWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SimplexPropMatchWidget"));
    setWindowTitle(tr("Form"));
    resize(576, 506);
    auto* grid = new QGridLayout(this);
    lbl_matched = new QLabel(tr("Matched Properties:"), this);
    lbl_matched->setObjectName(QStringLiteral("lbl_matched"));
    lstMatchedProperties = new QListWidget(this);
    lstMatchedProperties->setObjectName(QStringLiteral("lstMatchedProperties"));
    lbl_local = new QLabel(tr("Properties in Object (in file):"), this);
    lbl_local->setObjectName(QStringLiteral("lbl_local"));
    lstLocalProperties = new QListWidget(this);
    lstLocalProperties->setObjectName(QStringLiteral("lstLocalProperties"));
    lbl_db = new QLabel(tr("Properties in Class (in db):"), this);
    lbl_db->setObjectName(QStringLiteral("lbl_db"));
    lstDatabaseProperties = new QListWidget(this);
    lstDatabaseProperties->setObjectName(QStringLiteral("lstDatabaseProperties"));
    // Sets the object name along with text and icon, so that the five buttons are created alike
    // and can be found by name.
    auto button = [this](const char* name, const QString& text, const char* icon) {
        auto* b = new QPushButton(QIcon(QLatin1String(icon)), text, this);
        b->setObjectName(QLatin1String(name));
        return b;
    };
    btn_autoCreate = button("btn_autoCreate", tr("autocreate"), ":/images/resources/table_row_insert.png");
    btn_autoCreate->setToolTip(tr("<html><head/><body><p>Creates missing properties in the db (needs privilegs to alter "
                                  "table).</p></body></html>"));
    btnCreate = button("btnCreate", tr("create ..."), ":/images/resources/bullet_add.png");
    btnCreate->setToolTip(tr("Creates a custom property in the db."));
    btn_autoMatch = button("btn_autoMatch", tr("automatch"), ":/images/resources/table_refresh.png");
    btnMatch = button("btnMatch", tr("match"), ":/images/resources/table_relationship.png");
    btnDisMiss = button("btnDisMiss", tr("break"), ":/images/resources/table_diconnect.png");
    // The matched list spans all three columns on top. Below it the file list is in column 0, the
    // class list in column 2, and the buttons stand between them in column 1.
    grid->addWidget(lbl_matched, 0, 0, 1, 3);
    grid->addWidget(lstMatchedProperties, 1, 0, 1, 3);
    grid->addWidget(lbl_local, 2, 0);
    grid->addWidget(lbl_db, 2, 2);
    grid->addWidget(lstLocalProperties, 3, 0);
    auto* column = new QVBoxLayout;
    for (QPushButton* b : {btn_autoCreate, btnCreate, btn_autoMatch, btnMatch, btnDisMiss}) column->addWidget(b);
    column->addStretch();
    grid->addLayout(column, 3, 1);
    grid->addWidget(lstDatabaseProperties, 3, 2);

    connect(btnMatch, &QPushButton::clicked, this, &SimlpexPropertyMatchingWidget::matchPair);
    connect(btnDisMiss, &QPushButton::clicked, this, &SimlpexPropertyMatchingWidget::releasePair);
    connect(btnCreate, &QPushButton::clicked, this, &SimlpexPropertyMatchingWidget::addFeatureProperty);
    connect(btn_autoCreate, &QPushButton::clicked, this, &SimlpexPropertyMatchingWidget::autocreateProperties);
    connect(btn_autoMatch, &QPushButton::clicked, this, &SimlpexPropertyMatchingWidget::autoMatch);
    // The three currentRowChanged connections keep the match and break buttons in step with the
    // selection, whether the user or the code changes the current row.
    connect(lstLocalProperties, &QListWidget::currentRowChanged, this, &SimlpexPropertyMatchingWidget::localPropertySelected);
    connect(lstDatabaseProperties, &QListWidget::currentRowChanged, this, &SimlpexPropertyMatchingWidget::dbPropertySelected);
    connect(lstMatchedProperties, &QListWidget::currentRowChanged, this, &SimlpexPropertyMatchingWidget::matchedPairSelected);
    connect(lstMatchedProperties, &QListWidget::itemDoubleClicked, this,
            &SimlpexPropertyMatchingWidget::onMatchedPairDoubleClicked);
    // The panel listens to its own signals: after a pair is made or broken, the number of open
    // file properties has changed, and the autocreate and automatch buttons depend on it.
    connect(this, &SimlpexPropertyMatchingWidget::PairMatched, this, &SimlpexPropertyMatchingWidget::updateButtonStates);
    connect(this, &SimlpexPropertyMatchingWidget::PairDismissed, this, &SimlpexPropertyMatchingWidget::updateButtonStates);
    ResetSelection();
    updateButtonStates();
}

SimlpexPropertyMatchingWidget::~SimlpexPropertyMatchingWidget() = default;

// ---- showing an object --------------------------------------------------------------------------------------

void SimlpexPropertyMatchingWidget::setAll(ClientGeometry* geometry, UploadTargetInformationPtr target) {
    // The geometry is kept as a plain pointer and is not owned here. It must stay alive while the
    // panel can still match, because writeBack stores the match list in it after each change.
    m_geometry = geometry;
    m_target = std::move(target);
    // The lists are emptied before the pointers are checked, so a call with a null argument throws
    // but leaves no rows of the previous object behind.
    lstMatchedProperties->clear();
    lstLocalProperties->clear();
    lstDatabaseProperties->clear();
    if (!m_geometry || !m_target) throw ex::KYRRuntimeException("invalid pointer", 1);
    lbl_local->setText(tr("Properties in Object <b>") + local(m_geometry->getName()) + QStringLiteral("</b>:"));
    for (const auto& property : m_geometry->getProperties()) {
        // The vertex index is not offered for matching among the file properties.
        if (sameName(property.getName(), VRTX_IDX_IDENT)) continue;
        lstLocalProperties->addItem(propertyRow(property.getName(), normalizePropertyType(property.getType()), property.getAlignment()));
    }
    // Without a target class the file properties are still listed, but the class list and the
    // create button are disabled, and the null map passed below adds no class properties.
    const bool hasClass = m_target->isTargetClassSpecified();
    lstDatabaseProperties->setEnabled(hasClass);
    btnCreate->setEnabled(hasClass);
    if (hasClass)
        lbl_db->setText(tr("Properties in Class <b>") + local(m_target->targetClass->getName()) + QStringLiteral("</b>:"));
    else
        lbl_db->setText(tr("<No target class specified>"));
    setDBSimplexProperties(hasClass ? getSimplexDBProperties() : SimplexPropertyMapPtr());
    ResetSelection();
    updateButtonStates();
    UnsetHighlight();
    // Listeners are told the starting counts here, since an object with no stored pairs would
    // otherwise cause no notification at all. Each pair restored afterwards sends updated counts
    // through matchPair.
    emit_NotifyMatched();
    emit_NotifyUnsetted();
    // Must come last: stored pairs are restored by selecting rows and calling matchPair, which
    // needs both lists already filled. It throws if the object has no match list, even an empty
    // one.
    setupFromMatchList(m_geometry);
}

void SimlpexPropertyMatchingWidget::setDBSimplexProperties(const SimplexPropertyMapPtr& properties) {
    lstDatabaseProperties->clear();
    // A partly locked feature on the older backends carries its vertex index as a class property.
    if (m_target && m_target->lockInfoSpecified() && m_target->lockInfo->getLockState() == 2) {
        // This row is given a text but none of the data roles. doAutoMatch recognises it by the
        // missing NameRole and passes over it.
        const auto connection = Catalog::getInstance()->getMainConnection();
        if (connection && connection->GetBackendType() != NetworkInterface::GRPC_BACKEND)
            lstDatabaseProperties->addItem(new QListWidgetItem(local(VRTX_IDX_IDENT)));
    }
    // A null map means that no class is specified, which is a valid state and not an error.
    if (!properties) return;
    for (const auto& [name, property] : *properties) {
        if (!property) continue;
        auto* row = propertyRow(property->getName(), normalizePropertyType(property->getType()), property->getAlignment());
        // Constrained properties are shown in grey and without the selectable flag, but they stay
        // in the list so the user can see that the class has them.
        if (dynamic_cast<const ConstrainedSimplexPropertyDesc*>(property.get())) {
            row->setFlags(Qt::ItemIsEnabled);
            row->setForeground(Qt::gray);
        }
        lstDatabaseProperties->addItem(row);
    }
}

// Replays the match list stored in the object against freshly filled lists. Each pair goes through
// matchPair, so the type and alignment checks apply again and a pair that no longer fits the class
// is refused with a message.
void SimlpexPropertyMatchingWidget::setupFromMatchList(ClientGeometry* geometry) {
    if (!geometry || !geometry->getSimplexPropertyMatchList()) throw ex::KYRRuntimeException("invalid pointer", 1);
    // Matching replaces the object's list while it is walked: hold the stored one.
    const SimplexPropertyMatchListPtr stored = geometry->getSimplexPropertyMatchList();
    for (const auto& [fileName, className] : *stored) {
        int found = -1;
        for (int row = 0; row < lstLocalProperties->count() && found < 0; ++row)
            if (sameName(nameOf(lstLocalProperties->item(row)), fileName)) found = row;
        // A stored file name with no open row is only logged, and the remaining pairs are still
        // restored.
        if (found < 0) {
            Console::SendDebug(
                "Internal error: ClientGeometry has a local property in SimplexPropertyMatchList that do not occur in object "
                "local properties");
            continue;
        }
        lstLocalProperties->setCurrentRow(found);
        // If the class no longer has the property, for instance because another target was chosen,
        // the file property simply stays in the unmatched list.
        if (selectDBPropertyByName(className)) matchPair();
    }
}

// ---- pairs ----------------------------------------------------------------------------------------------------

SimplexPropertyMatchListPtr SimlpexPropertyMatchingWidget::GetMatchList() const {
    // The matched list is the single source of the pairs, and the map from file name to class name
    // is built anew on each call. Since the file name is the key, a repeated name would keep only
    // its last class name.
    auto list = boost::make_shared<SimplexPropertyMatchList>();
    for (int row = 0; row < lstMatchedProperties->count(); ++row) {
        const auto* item = lstMatchedProperties->item(row);
        (*list)[toLocal(item->data(PairFileNameRole).toString())] = toLocal(item->data(PairClassNameRole).toString());
    }
    return list;
}

void SimlpexPropertyMatchingWidget::writeBack() {
    // The object receives a new list instead of changes to its old one, so a pointer taken earlier
    // keeps the earlier content. setupFromMatchList relies on this while it iterates.
    if (m_geometry) m_geometry->setSimplexPropertyMatchList(GetMatchList());
}

// Turns the current rows of the two lists into one pair. Manual matching, doAutoMatch and the
// restoring of stored pairs all end here, so they share the checks, the signals and the
// write-back. A refusal shows a message and leaves both lists unchanged, which doAutoMatch detects
// by the row count.
void SimlpexPropertyMatchingWidget::matchPair() {
    auto* file = lstLocalProperties->currentItem();
    auto* cls = lstDatabaseProperties->currentItem();
    if (!file || !cls) return;
    // Everything needed is copied out now, because both rows are deleted further down.
    const std::string fileName = nameOf(file), className = nameOf(cls);
    const DataType fileType = typeOf(file), classType = typeOf(cls);
    const PropertyAlignments fileAlignment = alignmentOf(file), classAlignment = alignmentOf(cls);
    // The name is needed for the details of an error message only, so a type that cannot be turned
    // into text yields an empty string instead of replacing that message with an exception.
    auto typeName = [](DataType t) {
        try {
            return PropertyType2Str(t);
        } catch (const ex::KYRRuntimeException&) {
            return QString();
        }
    };
    if (!typesMatch(fileType, classType)) {
        askUser(QMessageBox::Critical, this, QString(), tr("Cannot match object and class property with these types."),
                QMessageBox::Ok, QMessageBox::NoButton,
                QStringLiteral("%1: %2 => %3: %4").arg(local(fileName), typeName(fileType), local(className), typeName(classType)));
        return;
    }
    // Unlike types, alignments have no table of tolerated differences: a vertex property fits only
    // a vertex property, and a cell property only a cell property.
    if (fileAlignment != classAlignment) {
        askUser(QMessageBox::Critical, this, QString(), tr("Cannot match object and class property with different alignment."),
                QMessageBox::Ok, QMessageBox::NoButton,
                QStringLiteral("%1: %2 => %3: %4")
                    .arg(local(fileName), PropertyAlignment2Str(fileAlignment), local(className), PropertyAlignment2Str(classAlignment)));
        return;
    }
    // The pair row carries the name, type and alignment of both sides, because the original rows
    // disappear and releasePair has to rebuild them from this data alone.
    auto* pair = new QListWidgetItem(QStringLiteral("%1=%2").arg(local(fileName), local(className)));
    pair->setData(PairFileNameRole, local(fileName));
    pair->setData(PairClassNameRole, local(className));
    pair->setData(PairFileTypeRole, int(fileType));
    pair->setData(PairClassTypeRole, int(classType));
    pair->setData(PairFileAlignmentRole, int(fileAlignment));
    pair->setData(PairClassAlignmentRole, int(classAlignment));
    lstMatchedProperties->addItem(pair);
    // Deleting a QListWidgetItem also takes it out of its list. Qt may then make a neighbouring
    // row current, so the selection is reset right afterwards to keep a further click on match
    // from pairing rows the user did not pick.
    delete file;
    delete cls;
    ResetSelection();
    emit PairMatched();
    emit_NotifyMatched();
    emit_NotifyUnsetted();
    // Done after the pair row is in place, as the stored list is read from the rows.
    writeBack();
}

// The reverse of matchPair: it rebuilds both rows from the data of the pair, removes the pair and
// stores the shortened list in the object. The rows are appended at the end of their lists, so
// they do not return to their former positions.
void SimlpexPropertyMatchingWidget::releasePair() {
    auto* pair = lstMatchedProperties->currentItem();
    if (!pair) return;
    lstLocalProperties->addItem(propertyRow(toLocal(pair->data(PairFileNameRole).toString()), typeOf(pair, PairFileTypeRole),
                                            alignmentOf(pair, PairFileAlignmentRole)));
    lstDatabaseProperties->addItem(propertyRow(toLocal(pair->data(PairClassNameRole).toString()),
                                               typeOf(pair, PairClassTypeRole), alignmentOf(pair, PairClassAlignmentRole)));
    delete pair;
    ResetSelection();
    emit PairDismissed();
    emit_NotifyMatched();
    emit_NotifyUnsetted();
    writeBack();
}

void SimlpexPropertyMatchingWidget::onMatchedPairDoubleClicked(QListWidgetItem* item) {
    // releasePair works on the current row, so the double-clicked one is made current first.
    if (item) lstMatchedProperties->setCurrentItem(item);
    releasePair();
}

// Walks the open file properties and pairs each with the first class row of equal name and
// alignment and an acceptable type. It is stricter than matching by hand: Int64 into Double can be
// matched by the user but is not done automatically.
void SimlpexPropertyMatchingWidget::doAutoMatch() {
    int i = 0;
    while (i < lstLocalProperties->count()) {
        const auto* file = lstLocalProperties->item(i);
        int found = -1;
        for (int j = 0; j < lstDatabaseProperties->count() && found < 0; ++j) {
            const auto* cls = lstDatabaseProperties->item(j);
            // A row without a stored name has no type or alignment to compare either.
            if (!cls->data(NameRole).isValid()) continue;
            if (sameName(nameOf(file), nameOf(cls)) && alignmentOf(file) == alignmentOf(cls) &&
                autoTypesMatch(typeOf(file), typeOf(cls)))
                found = j;
        }
        if (found < 0) {
            ++i;
            continue;
        }
        // matchPair takes its input from the current rows, so both must be set before the call.
        lstLocalProperties->setCurrentRow(i);
        lstDatabaseProperties->setCurrentRow(found);
        const int before = lstLocalProperties->count();
        matchPair();
        // After a success row i is gone and the next property has moved into its place, so i must
        // not advance. With rows A, B, C and a match for A, row 0 is now B. Without the increment
        // after a refusal the loop would try the same row forever.
        if (lstLocalProperties->count() == before) ++i;  // refused: go on with the next one
    }
    updateButtonStates();
}

void SimlpexPropertyMatchingWidget::autoMatch() {
    // Success is measured by the number of open file rows. If it did not drop, nothing was paired
    // and the user is told; this also covers a list that was empty to begin with.
    const int before = lstLocalProperties->count();
    doAutoMatch();
    if (lstLocalProperties->count() == before)
        askUser(QMessageBox::Information, this, tr("No matching"), tr("No properties can be matched by name and type. Please match manually!"));
}

SimplexPropertyMatchListPtr SimlpexPropertyMatchingWidget::autoMatchMatchingList(const ClientGeometry& geometry,
                                                                                 const UploadTargetInformation& target) {
    // Computes matches from the descriptions alone, without reading the lists or storing the
    // result in the object. It applies the same name, type and alignment rules as doAutoMatch.
    // With no target class or no detailed description the result is an empty list, not null.
    auto list = boost::make_shared<SimplexPropertyMatchList>();
    if (!target.isTargetClassSpecified()) return list;
    const auto detailed = Catalog::getInstance()->getDetailedDesc(*target.targetClass);
    if (!detailed) return list;
    const auto& classProperties = detailed->getSimplexProperties();
    for (const auto& property : geometry.getProperties()) {
        const DataType fileType = normalizePropertyType(property.getType());
        for (const auto& [name, cls] : classProperties) {
            if (!cls || !sameName(property.getName(), cls->getName())) continue;
            if (!autoTypesMatch(fileType, normalizePropertyType(cls->getType())) || cls->getAlignment() != property.getAlignment())
                continue;
            list->emplace(property.getName(), cls->getName());  // an earlier entry of the name stays
            break;
        }
    }
    return list;
}

// ---- selection and buttons ------------------------------------------------------------------------------------

void SimlpexPropertyMatchingWidget::localPropertySelected(int rowSelected) {
    // A match needs a current row on both sides. The row of the signalling list comes as the
    // argument and the other list is asked directly; -1 means that no row is current.
    btnMatch->setEnabled(rowSelected >= 0 && lstDatabaseProperties->currentRow() >= 0);
}

void SimlpexPropertyMatchingWidget::dbPropertySelected(int rowSelected) {
    btnMatch->setEnabled(rowSelected >= 0 && lstLocalProperties->currentRow() >= 0);
}

void SimlpexPropertyMatchingWidget::matchedPairSelected(int rowSelected) { btnDisMiss->setEnabled(rowSelected >= 0); }

// Makes the first row with this name current, ignoring case. If there is none, it returns false
// and leaves the selection as it was. selectDBPropertyByName does the same for the class list.
bool SimlpexPropertyMatchingWidget::selectLocalPropertyByName(std::string propertyName) {
    for (int row = 0; row < lstLocalProperties->count(); ++row)
        if (sameName(nameOf(lstLocalProperties->item(row)), propertyName)) {
            lstLocalProperties->setCurrentRow(row);
            return true;
        }
    return false;
}

bool SimlpexPropertyMatchingWidget::selectDBPropertyByName(std::string propertyName) {
    for (int row = 0; row < lstDatabaseProperties->count(); ++row)
        if (sameName(nameOf(lstDatabaseProperties->item(row)), propertyName)) {
            lstDatabaseProperties->setCurrentRow(row);
            return true;
        }
    return false;
}

// Both automatic actions start from unmatched file properties, so they are available only while at
// least one is left. The create button does not depend on this and is handled elsewhere.
void SimlpexPropertyMatchingWidget::updateButtonStates() {
    const bool any = lstLocalProperties->count() > 0;
    btn_autoCreate->setEnabled(any);
    btn_autoMatch->setEnabled(any);
}

void SimlpexPropertyMatchingWidget::ResetSelection() {
    lstLocalProperties->setCurrentRow(-1);
    lstDatabaseProperties->setCurrentRow(-1);
    lstMatchedProperties->setCurrentRow(-1);
    // The buttons are set explicitly because currentRowChanged is not emitted when a list had no
    // current row already.
    btnDisMiss->setEnabled(false);
    btnMatch->setEnabled(false);
}

void SimlpexPropertyMatchingWidget::HighlightObjProperties() {
    // Clearing both frames first ensures that at most one list is highlighted.
    // HighlightDBProperties follows the same order.
    UnsetHighlight();
    setFrame(lstLocalProperties, true);
}

void SimlpexPropertyMatchingWidget::HighlightDBProperties() {
    UnsetHighlight();
    setFrame(lstDatabaseProperties, true);
}

void SimlpexPropertyMatchingWidget::UnsetHighlight() {
    setFrame(lstLocalProperties, false);
    setFrame(lstDatabaseProperties, false);
}

void SimlpexPropertyMatchingWidget::emit_NotifyMatched() {
    QStringList names;
    for (int row = 0; row < lstLocalProperties->count(); ++row) names << lstLocalProperties->item(row)->data(NameRole).toString();
    // Each file property is either paired or still open, so the total is the sum of both. With 2
    // pairs and 3 open rows the signal carries 2, 5 and the three open names.
    const int pairs = lstMatchedProperties->count();
    emit NotifyMatched(pairs, pairs + lstLocalProperties->count(), names.join(QStringLiteral(", ")));
}

// The counterpart for the class side: it reports the class properties that have no file property
// assigned yet.
void SimlpexPropertyMatchingWidget::emit_NotifyUnsetted() {
    QStringList names;
    for (int row = 0; row < lstDatabaseProperties->count(); ++row)
        names << lstDatabaseProperties->item(row)->data(NameRole).toString();
    emit NotifyUnsetted(lstDatabaseProperties->count(), names.join(QStringLiteral(", ")));
}

// ---- class properties -----------------------------------------------------------------------------------------

FeatureClassDesc SimlpexPropertyMatchingWidget::getTargetClass() const {
    // Throws instead of returning an empty description, so callers either run when a class is
    // known to be set or catch the exception, as createDBProperty does.
    if (!m_target || !m_target->isTargetClassSpecified()) throw ex::KYRRuntimeException("No target Feature Class specified.", 1);
    return *m_target->targetClass;
}

SimplexPropertyMapPtr SimlpexPropertyMatchingWidget::getSimplexDBProperties() const {
    const auto detailed = Catalog::getInstance()->getDetailedDesc(getTargetClass());
    // The result is never null, which lets allowedAlignment dereference it without a check. The
    // map is a copy, so adding or removing entries in it does not change the catalog's
    // description.
    if (!detailed) return boost::make_shared<SimplexPropertyMap>();
    return boost::make_shared<SimplexPropertyMap>(detailed->getSimplexProperties());
}

AllowedPropertyAlignment SimlpexPropertyMatchingWidget::allowedAlignment() const {
    const FeatureClassDesc cls = getTargetClass();
    // The admitted alignment depends on the geometry type of the class and on the properties it
    // already has, so it is worked out again for each request.
    return AddFeaturePropertyWidget::admittedAlignments(cls.getGeomtype(), *getSimplexDBProperties());
}

// Returns true once the creation has been started, not when the properties exist. False means
// nothing was started: the list was empty, or the class or connection could not be obtained. The
// outcome arrives later through DBPropertiesChanged and the error messages.
bool SimlpexPropertyMatchingWidget::createDBProperty(const std::vector<SimplexPropertyDesc>& properties) {
    if (properties.empty()) return false;
    FeatureClassDesc cls;
    NetworkPtr connection;
    try {
        cls = getTargetClass();
        connection = serverCallConnection();
    } catch (const std::exception& e) {
        const std::string text = std::string("Error during create property: ") + e.what();
        Console::SendError(text);
        askUser(QMessageBox::Critical, this, tr("Error"), local(text));
        return false;
    }
    // Added as one task with the create buttons off; the class is reloaded once it answered.
    auto failures = std::make_shared<std::vector<std::string>>();
    // Both buttons stay off while the task runs, so a second creation cannot be started from this
    // panel on top of the first. The answer handler below turns them on again.
    btnCreate->setEnabled(false);
    btn_autoCreate->setEnabled(false);
    const QString label = properties.size() == 1
                              ? tr("Adding the property %1 to the class %2").arg(local(properties.front().getName()), local(cls.getFullName()))
                              : tr("Adding %1 properties to the class %2").arg(properties.size()).arg(local(cls.getFullName()));
    // The task gets its own copies of connection, class and properties and does not use the
    // widget. The list of failures is shared by both functions, so it lives until the last of them
    // is released.
    callServerThen(
        this, label,
        [connection, cls, properties, failures] {
            // Each property has its own try block, so one failure does not stop the rest. If the
            // second of three is rejected, the first and third are still added and one message is
            // recorded.
            for (const auto& property : properties) {
                try {
                    connection->AppendSimplexProperty(cls, property, std::string());
                } catch (const std::exception& e) {
                    failures->push_back(e.what());
                } catch (...) {
                    failures->push_back("Unknown reason.");
                }
            }
        },
        [this, cls, failures](const ServerAnswer& answer) {
            // Done before the check for a stopped task, so the buttons come back in that case too.
            // updateButtonStates enables autocreate only if unmatched file properties remain.
            btnCreate->setEnabled(true);
            updateButtonStates();
            // Stopped: what it brings is not read (the task may still write it).
            if (answer.stopped) return;
            if (answer.error) failures->push_back(answer.message());
            try {
                // The class is reloaded even after failures, because some of the properties may
                // have been added. An error while reloading joins the list and is reported with
                // the others.
                Catalog::getInstance()->getFeatureModel()->ReloadFeatureClass(cls);
            } catch (const std::exception& e) {
                failures->push_back(e.what());
            }
            for (const auto& failure : *failures) {
                const std::string text = "Error during create property: " + failure;
                Console::SendError(text);
                askUser(QMessageBox::Critical, this, tr("Error"), local(text));
            }
            emit DBPropertiesChanged();
        });
    return true;
}

// Lets the user define a single property, restricted to the alignments the class admits and with a
// default that follows its geometry type. Nothing is created if the dialog yields no property.
void SimlpexPropertyMatchingWidget::addFeatureProperty() {
    const FeatureClassDesc cls = getTargetClass();
    const auto preferred = AddFeaturePropertyWidget::prefersCellAlignment(cls.getGeomtype()) ? PropertyAlignments::Cell
                                                                                             : PropertyAlignments::Vertex;
    const auto chosen = AddFeaturePropertyWidget::getSimplexProperty(allowedAlignment(), preferred, this);
    if (!chosen || !chosen->first) return;
    createDBProperty({*chosen->first});
}

// When no creation is started, because there was nothing to create, the user declined or an error
// occurred, DBPropertiesChanged is sent at once. Otherwise the answer handler of createDBProperty
// sends it, so it is not announced before the server has replied.
void SimlpexPropertyMatchingWidget::autocreateProperties() {
    if (lstLocalProperties->count() == 0)
        askUser(QMessageBox::Information, this, tr("Nothing to create."), tr("There are no unmatched properties in object left."));
    // The creation's task tells of the change when it is done.
    if (!TryCreateNotMatchedProperties()) emit DBPropertiesChanged();
}

// Offers the unmatched file properties for creation in the class: it sorts out those with an
// unsuitable alignment, asks the user, and hands the accepted ones to createDBProperty in one
// batch. The result says whether a task was started.
bool SimlpexPropertyMatchingWidget::TryCreateNotMatchedProperties() {
    bool started = false;
    const QString boxText = tr("An error occurred auto creating new db properties.");
    // Logs the message and returns it. The outer handlers keep the result to show it in a dialog,
    // while the handlers for a single property ignore it, so such a failure is only logged and the
    // loop goes on.
    auto failed = [&](const QString& informative) {
        Console::SendError(toLocal(QStringLiteral("%1. MESSAGE: %2").arg(boxText, informative)));
        return informative;
    };
    QString informative;
    try {
        const AllowedPropertyAlignment allowed = allowedAlignment();
        std::vector<Geometry::ClientSimplexProperty> candidates;
        QStringList candidateLines, conflicts;
        const auto properties = m_geometry ? m_geometry->getProperties() : std::vector<Geometry::ClientSimplexProperty>();
        for (int row = 0; row < lstLocalProperties->count(); ++row) {
            const std::string name = nameOf(lstLocalProperties->item(row));
            // The row only supplies the name; type and alignment come from the object's own
            // property. The list shows the normalized type, so an Int32 property appears there as
            // Int64 but is listed in the question and created as Int32.
            for (const auto& property : properties) {
                if (property.getName() != name) continue;
                const QString line = rowText(property.getName(), property.getType(), property.getAlignment());
                // As used here, 0 admits vertex properties, 1 admits cell properties and 2 admits
                // both. With 0, a cell property goes to the conflicts and is reported, but not
                // offered for creation.
                const bool accepted = allowed == 2 || (allowed == 0 && property.getAlignment() == PropertyAlignments::Vertex) ||
                                      (allowed == 1 && property.getAlignment() == PropertyAlignments::Cell);
                if (accepted) {
                    // Both lists must grow together, because the confirmation loop uses one index
                    // for the property and its text.
                    candidates.push_back(property);
                    candidateLines << line;
                } else {
                    conflicts << line;
                }
            }
        }
        if (!conflicts.isEmpty())
            askUser(QMessageBox::Warning, this, QString(),
                    tr("Some properties cannot be auto-created because they have a conflicting property alignment."),
                    QMessageBox::Ok, QMessageBox::NoButton, tr("See details for the list of affected properties."),
                    conflicts.join(QLatin1Char('\n')));
        if (!candidates.empty()) {
            const auto answer =
                askUser(QMessageBox::Information, this, QString(),
                        tr("There are %1 unmatched properties in object left.").arg(candidates.size()),
                        QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No, QMessageBox::YesToAll,
                        tr("Would you like to create them in database?"),
                        tr("List of unmatched properties:\n\n%1").arg(candidateLines.join(QLatin1Char('\n'))));
            if (answer == QMessageBox::Yes || answer == QMessageBox::YesToAll) {
                // Yes asks again for each property, while YesToAll takes them all without further
                // questions. With three candidates, Yes leads to three more dialogs.
                const bool confirm = answer == QMessageBox::Yes;
                std::vector<SimplexPropertyDesc> chosen;
                for (std::size_t i = 0; i < candidates.size(); ++i) {
                    try {
                        if (confirm &&
                            askUser(QMessageBox::Information, this, tr("Confirm create property in db"),
                                    tr("Create property %1 ?").arg(candidateLines[int(i)]), QMessageBox::Yes | QMessageBox::No) !=
                                QMessageBox::Yes)
                            continue;
                        SimplexPropertyDesc desc;
                        desc.name = candidates[i].getName();
                        desc.type = candidates[i].getType();
                        desc.alignment = candidates[i].getAlignment();
                        desc.tableName = getTargetClass().getFullName();
                        chosen.push_back(desc);
                    } catch (const std::exception& e) {
                        failed(local(e.what()));
                    } catch (...) {
                        failed(tr("Unknown reason."));
                    }
                }
                // If the user declined every single property, the batch is empty and
                // createDBProperty returns false without contacting the server.
                started = createDBProperty(chosen);
            }
        }
    } catch (const std::exception& e) {
        informative = failed(local(e.what()));
    } catch (...) {
        informative = failed(tr("Unknown reason."));
    }
    // Reached with a text only when an exception ended the whole attempt. Errors from the server
    // do not appear here, as they are shown by the answer handler of createDBProperty.
    if (!informative.isEmpty())
        askUser(QMessageBox::Critical, this, QString(), boxText, QMessageBox::Ok, QMessageBox::NoButton, informative);
    // A creation running keeps its buttons off until it answers.
    if (!started) updateButtonStates();
    return started;
}

}  // namespace KYR::ClientGUI
