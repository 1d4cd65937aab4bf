// The geological profile browser (its form is profile_browser.ui): a file row per sub-feature
// kind, the header read of each chosen file (attributes, and the SRS of the position line), the
// automatic and the explicit attribute mapping, the input checks and the result record.

#include "kyr_gui/upload/profile_browser.h"

#include "kyr_gui/upload/attribute_matching.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/shared_models.h"
#include "kyr_gui/frame/srs_widgets.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/network_interface.h"

#include <boost/make_shared.hpp>

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <locale>
#include <memory>
#include <mutex>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using ClientUtils::FeatureClassDetailedDescPtr;

namespace {

// Guards g_matcher, which is shared by all instances of the widget.
std::mutex g_matcherMutex;
// Empty until a matcher is installed. While it is empty, the attribute buttons are created
// disabled and mapAttributes does nothing.
BrowseGeologicalProfileWidget::AttributeMatcher g_matcher;

// Returns a copy, so the lock is released before the matcher is called. A matcher may keep a
// dialog open for long, and calling it under the lock would block setAttributeMatcher.
BrowseGeologicalProfileWidget::AttributeMatcher installedMatcher() {
    std::lock_guard lock(g_matcherMutex);
    return g_matcher;
}

// Names of kinds, classes and features are held in the local 8-bit encoding. This function and the
// next convert them to and from Qt's text.
QString local8Bit(const std::string& text) { return QString::fromLocal8Bit(text.data(), int(text.size())); }
std::string toLocal8Bit(const QString& text) { return text.toLocal8Bit().toStdString(); }

// Works byte by byte with the global locale in force at the call. It serves the sorting of
// features and the comparison of attribute names.
std::string lowered(const std::string& text) {
    const std::locale locale;
    std::string out = text;
    for (char& c : out) c = std::tolower(c, locale);
    return out;
}

QToolButton* attributeToolButton(QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(QStringLiteral(":/images/resources/table_refresh.png")));
    return button;
}

}  // namespace

// Adapts the matching dialog to the AttributeMatcher signature: the file's attributes are copied
// from pointers to values, with null ones left out, and the mapping is converted in both
// directions. A cancelled dialog gives none, which differs from an accepted but empty mapping.
BrowseGeologicalProfileWidget::AttributeMatcher BrowseGeologicalProfileWidget::matchAttributesDialog() {
    return [](const FileAttributeMapPtr& attributes, const FeatureClassDetailedDescPtr& target, const std::string& kind,
              const boost::optional<AttributeMapping>& current, QWidget* parent) -> boost::optional<AttributeMapping> {
        auto fileAttributes = boost::make_shared<MatchAttributesWidget::FileAttributeMap>();
        if (attributes)
            for (const auto& [name, desc] : *attributes)
                if (desc) fileAttributes->emplace(name, *desc);
        std::optional<MatchAttributesWidget::Matching> earlier;
        if (current) earlier = MatchAttributesWidget::Matching(current->begin(), current->end());
        const auto chosen = MatchAttributesWidget::getAttributeMatching(fileAttributes, target, kind, earlier, parent);
        if (!chosen) return boost::none;
        return AttributeMapping(chosen->begin(), chosen->end());
    };
}

// Installs the new matcher and returns the previous one, so a caller can put it back. The buttons
// look for a matcher when their row is set up, so one installed later does not enable those of an
// open widget.
BrowseGeologicalProfileWidget::AttributeMatcher BrowseGeologicalProfileWidget::setAttributeMatcher(AttributeMatcher matcher) {
    std::lock_guard lock(g_matcherMutex);
    std::swap(g_matcher, matcher);
    return matcher;
}

// Runs the whole input modally and returns null when the user cancels. The target is set before
// the dialog is shown, because the rows for the sub-feature files are built from it.
GeologicalProfileInfoPtr BrowseGeologicalProfileWidget::getGeologicalProfileInfo(FeatureClassDetailedDescPtr target,
                                                                                 QWidget* parent) {
    KYRDialog dialog(parent, KYRDialog::DefaultButtons, false);
    auto* widget = new BrowseGeologicalProfileWidget(&dialog);
    widget->setTargetFeatureClass(std::move(target));
    dialog.SetContentWidget(widget);
    dialog.setInputCheck([widget] { return widget->inputValid(); });
    dialog.setWindowTitle(tr("Upload Geological Profile"));
    if (execDialog(dialog) != QDialog::Accepted) return {};
    // The widget belongs to the dialog, so its input must be read before the dialog goes out of
    // scope.
    return widget->getGeologicalProfileInfoFromInput();
}

// Connects the fixed parts of the form. The position line has its row in the form itself; the rows
// of the other kinds are added in setTargetFeatureClass.
BrowseGeologicalProfileWidget::BrowseGeologicalProfileWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    comboBoxSrs->setGlobalSRSList();
    connect(pushButtonApplyClassSrs, &QPushButton::clicked, this, [this] {
        // There is no SRS to take over until a target class has been set.
        if (m_target) comboBoxSrs->setItem(m_target->getSrs());
    });
    connect(toolButtonBrowseLocationFile, &QToolButton::clicked, this,
            [this] { browseFile(kPositionLine, Geometry::GeometryTypes::MultiLine, lineEditLocationFile); });
    connect(toolButtonLocationAttributes, &QToolButton::clicked, this,
            [this] { mapAttributes(kPositionLine, lineEditLocationFile); });
    connect(radioButtonWithTolerance, &QRadioButton::toggled, doubleSpinBoxTolerance, &QWidget::setEnabled);
    connect(radioButtonSelectedSrs, &QRadioButton::toggled, this, [this](bool on) {
        pushButtonApplyClassSrs->setEnabled(on);
        comboBoxSrs->setEnabled(on);
    });
    connect(radioButtonFileSrs, &QRadioButton::toggled, labelFileSrs, &QWidget::setEnabled);
    connect(checkBoxUpdate, &QCheckBox::toggled, comboBoxUpdate, &QWidget::setEnabled);
    // The fixed row is registered like the added ones, so that fileEdit, browseButton and
    // attributeButton find it by its kind too.
    m_fileEdits[kPositionLine] = lineEditLocationFile;
    m_rowButtons[kPositionLine] = {toolButtonBrowseLocationFile, toolButtonLocationAttributes};
    if (!installedMatcher()) {
        toolButtonLocationAttributes->setEnabled(false);
        toolButtonLocationAttributes->setToolTip(tr("Attribute matching by hand is not available in this version yet."));
    }
    // Layout requests of the scrolled content arrive in eventFilter, which then adjusts the width.
    scrollAreaFieldsContents->installEventFilter(this);
    keepFieldsWide();
}

void BrowseGeologicalProfileWidget::keepFieldsWide() {
    // The fields scroll up and down only: their area is as wide as they need with the scroll bar,
    // also after their texts and rows change.
    const int wanted = scrollAreaFieldsContents->minimumSizeHint().width() +
                       scrollAreaFields->verticalScrollBar()->sizeHint().width();
    // Set only when it differs: this runs in answer to layout requests, and a new minimum width
    // causes another layout. If the content needs 380 and the scroll bar 17 pixels, the area's
    // minimum is 397.
    if (scrollAreaFields->minimumWidth() != wanted) scrollAreaFields->setMinimumWidth(wanted);
}

bool BrowseGeologicalProfileWidget::eventFilter(QObject* watched, QEvent* event) {
    // The event is looked at and not consumed; it goes on to the contents as usual.
    if (watched == scrollAreaFieldsContents && event->type() == QEvent::LayoutRequest) keepFieldsWide();
    return QWidget::eventFilter(watched, event);
}

// Builds one file row for each sub-feature kind other than the position line, then starts loading
// the features that may be updated. A null target throws before anything is changed.
void BrowseGeologicalProfileWidget::setTargetFeatureClass(FeatureClassDetailedDescPtr target) {
    if (!target) throw ex::KYRRuntimeException("No target feature class for the geological profile.", 1);
    m_target = std::move(target);
    labelTargetFeatureClass->setText(local8Bit(m_target->getFullName()));
    Catalog* catalog = Catalog::getInstance();
    const auto srsList = catalog->getSrsList();
    labelClassSrsVal->setText(RenderSRSDescription(m_target->getSrs().get(), srsList.get()));

    // The last two rows are taken out of the grid and put back below the new ones. Removing them
    // from the layout does not delete them.
    gridLayout->removeWidget(labelErrorHandling);
    gridLayout->removeItem(verticalLayoutErrorHandling);
    gridLayout->removeWidget(labelExaggeration);
    gridLayout->removeItem(horizontalLayoutExaggeration);
    // The file rows start at 5. With two further kinds they take 5 and 6, the error handling moves
    // to 7 and the exaggeration to 8.
    int row = 5;
    const bool canMatch = bool(installedMatcher());
    for (const auto& kind : m_target->getSubfeatureKinds()) {
        if (!kind || kind->name == kPositionLine) continue;
        const std::string name = kind->name;
        const QString text = tr("%1 File").arg(local8Bit(name));
        auto* label = new QLabel(text, this);
        label->setMaximumWidth(100);
        // The label is no wider than the maximum set just above, so a long kind name is shortened
        // in its middle; the full text then goes into the tool tip.
        const QString elided = label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width());
        if (elided.size() < text.size()) {
            label->setText(elided);
            label->setToolTip(text);
        }
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        // Read-only, yet the user may empty the row.
        edit->setClearButtonEnabled(true);
        auto* browse = new QToolButton(this);
        browse->setText(QStringLiteral("..."));
        auto* attributes = attributeToolButton(this);
        if (!canMatch) {
            attributes->setEnabled(false);
            attributes->setToolTip(tr("Attribute matching by hand is not available in this version yet."));
        }
        gridLayout->addWidget(label, row, 0);
        gridLayout->addWidget(edit, row, 1);
        gridLayout->addWidget(browse, row, 2);
        gridLayout->addWidget(attributes, row, 3);
        const auto type = kind->geometryType;
        // The name, the type and the edit are captured by value, as the loop's variables are gone
        // when the button is clicked.
        connect(browse, &QToolButton::clicked, this, [this, name, type, edit] { browseFile(name, type, edit); });
        connect(attributes, &QToolButton::clicked, this, [this, name, edit] { mapAttributes(name, edit); });
        m_fileEdits[name] = edit;
        m_rowButtons[name] = {browse, attributes};
        ++row;
    }
    gridLayout->addWidget(labelErrorHandling, row, 0);
    gridLayout->addLayout(verticalLayoutErrorHandling, row, 1, 1, 3);
    gridLayout->addWidget(labelExaggeration, row + 1, 0);
    gridLayout->addLayout(horizontalLayoutExaggeration, row + 1, 1, 1, 3);
    keepFieldsWide();

    // The features a profile may update are listed once the class's features are loaded (a
    // stoppable task when the tree has not loaded them); the update choice is off meanwhile.
    comboBoxUpdate->clear();
    checkBoxUpdate->setEnabled(false);
    const ClientUtils::Id targetId = m_target->getId();
    catalog->getFeatureModel()->fetchFeaturesThen({targetId}, this, [this, targetId](const ServerAnswer& answer) {
        // A failed load is only logged: the update choice stays off, and the rest of the form can
        // still be filled in.
        if (answer.error)
            Utils::Console::SendWarning("The features of the profile's class could not be loaded. Message: " + answer.message());
        // The target may have changed while the features were loading. The ids are compared and
        // not the pointers, because mapAttributes may replace m_target with a freshly read
        // description.
        if (answer.ok() && m_target && m_target->getId() == targetId) showUpdatableFeatures();
    });
}

// Fills the update choice from features already loaded and does not start a load itself.
void BrowseGeologicalProfileWidget::showUpdatableFeatures() {
    auto* catalog = Catalog::getInstance();
    auto* tree = catalog->getFeatureModel();
    const ClientUtils::FeatureClassDesc target = *m_target->getSimpleDesc();
    // Only what the tree holds loaded: a reload meanwhile lists nothing.
    const QModelIndex index = tree->FeatureClassToIndex(target);
    if (!index.isValid() || tree->canFetchMore(index)) return;
    auto features = catalog->getFeatures(target);
    std::vector<boost::shared_ptr<ClientUtils::AssignableFeatureDesc>> sorted;
    if (features)
        for (const auto& f : *features)
            if (f) sorted.push_back(f);
    const bool caseSensitive = catalog->getSortCaseSensitive();
    // With letter case ignored, "Fault" and "fault" compare equal, and the stable sort then keeps
    // them in the order in which they came.
    std::stable_sort(sorted.begin(), sorted.end(), [caseSensitive](const auto& a, const auto& b) {
        return caseSensitive ? a->name < b->name : lowered(a->name) < lowered(b->name);
    });
    comboBoxUpdate->clear();
    // The geometry id travels as the item's data; getGeologicalProfileInfoFromInput reads it back
    // as the feature to update.
    for (const auto& f : sorted) comboBoxUpdate->addItem(local8Bit(f->name), QVariant::fromValue(qlonglong(f->geometryId)));
    // With no features there is nothing to update, so the box stays off.
    checkBoxUpdate->setEnabled(!sorted.empty());
}

// Gives null for a kind that has no row; getFiles and validFileInput treat that like an empty
// path.
QLineEdit* BrowseGeologicalProfileWidget::fileEdit(const std::string& kind) const {
    const auto it = m_fileEdits.find(kind);
    return it == m_fileEdits.end() ? nullptr : it->second;
}

// The stored pair holds the browse button first and the attribute button second; both lookups give
// null for an unknown kind.
QToolButton* BrowseGeologicalProfileWidget::browseButton(const std::string& kind) const {
    const auto it = m_rowButtons.find(kind);
    return it == m_rowButtons.end() ? nullptr : it->second.first;
}

QToolButton* BrowseGeologicalProfileWidget::attributeButton(const std::string& kind) const {
    const auto it = m_rowButtons.find(kind);
    return it == m_rowButtons.end() ? nullptr : it->second.second;
}

// Asks for a file, reads its header in a task and hands the result to takeFileHeaders. The row's
// text changes only there, so a cancelled, stopped or failed read keeps the earlier file.
void BrowseGeologicalProfileWidget::browseFile(const std::string& kind, Geometry::GeometryTypes geometryType,
                                               QLineEdit* edit) {
    Catalog* catalog = Catalog::getInstance();
    FileRequest request;
    request.kind = FileRequest::OpenFile;
    request.parent = this;
    request.caption = tr("Open %1 File").arg(local8Bit(kind));
    request.filter = tr("Shapefile (*.shp);;All files (*)");
    request.directory = catalog->getLastUsedUploadFromFilePath();
    const QString path = Prompter::instance().file(request);
    if (path.isEmpty()) return;
    // The folder is remembered as soon as a file is chosen, even if reading it fails later.
    catalog->setLastUsedUploadFromFilePath(QFileInfo(path).absolutePath());

    // The header read walks every feature of the file, so it runs as a task: a large file leaves
    // the window alive, with its sign and Stop. The row's "..." waits for the answer; a stopped
    // read leaves the row as it was.
    QToolButton* browse = browseButton(kind);
    if (browse) browse->setEnabled(false);
    // The button may be deleted before the answer comes; the guarded pointer is then null and is
    // skipped.
    const QPointer<QToolButton> button(browse);
    const std::string file = path.toUtf8().toStdString();
    // The task writes the headers into this holder and the answer reads them from it. Both
    // callbacks share ownership, so it lives until the later of the two is released.
    auto headers = std::make_shared<ClientUtils::ParsedFeatureHeaderListPtr>();
    const QString label = tr("Reading %1 ...").arg(QFileInfo(path).fileName());
    callServerThen(
        this, label,
        [file, geometryType, headers] {
            *headers = ClientUtils::NetworkInterface::ParseGeneralFeatureHeader(file, Geometry::IFileSerialisable::SHAPEFILE,
                                                                               geometryType);
        },
        [this, kind, edit, path, headers, button, label](const ServerAnswer& answer) {
            // Comes before the returns below, or a stopped or failed read would leave the button
            // disabled.
            if (button) button->setEnabled(true);
            if (answer.stopped) return;
            if (answer.error) return tellCallFailure(label, answer);
            takeFileHeaders(kind, edit, path, *headers);
        });
}

// Takes over a file that was read: its path, its attributes and, for the position line, its SRS.
// These must change together, because getAttributeMapping pairs the path in the row with the
// attributes stored here.
void BrowseGeologicalProfileWidget::takeFileHeaders(const std::string& kind, QLineEdit* edit, const QString& path,
                                                    const ClientUtils::ParsedFeatureHeaderListPtr& headers) {
    Catalog* catalog = Catalog::getInstance();
    // Without a header nothing is taken over, and the row keeps the file it had.
    if (!headers || headers->empty()) {
        askUser(QMessageBox::Warning, this, tr("Problem with the Selected File"),
                tr("The selected file does not contain any line features."));
        return;
    }
    edit->setText(path);
    // The first header stands for the whole file: the attributes and the SRS are taken from it.
    const auto& header = headers->front();
    auto attributes = boost::make_shared<FileAttributeMap>();
    for (const auto& [name, attribute] : header.attributes) {
        const auto desc = attribute.getTableAttributeDesc();
        if (desc) (*attributes)[desc->getName()] = desc;
    }
    m_fileAttributes[kind] = attributes;
    // A mapping chosen by hand belonged to the previous file. Once it is erased, the automatic
    // matching applies until the user maps again.
    m_explicitMappings.erase(kind);

    // The profile has a single SRS and takes it from the position line; the files of other kinds
    // do not touch it.
    if (kind != kPositionLine) return;
    const auto srsList = catalog->getSrsList();
    // Three cases follow in this order: an EPSG code, PROJ parameters without a code, and neither.
    // The first two select the file's SRS, while the last one switches to the SRS chosen in the
    // form.
    if (header.epsgCode > 0) {
        Geometry::SRSItemDescPtr item;
        try {
            // A code that is not listed throws KYRNotFound, and a missing SRS list leaves the item
            // null. Both end in the fallback to the PROJ parameters.
            if (srsList) item = srsList->getByCodeAndCodeType("EPSG", std::to_string(header.epsgCode));
        } catch (const ex::KYRNotFound&) {
            item.reset();
        }
        if (item) {
            m_fileSrs = Geometry::SRS::FromRef(*item);
            labelFileSrs->setText(RenderSRSDescription(m_fileSrs.get(), srsList.get()));
        } else {
            // A code the server does not list: the file's own PROJ parameters stand in.
            m_fileSrs = Geometry::SRS::FromPROJ4(header.proj4);
            labelFileSrs->setText(tr("EPSG:%1").arg(header.epsgCode));
        }
        radioButtonFileSrs->setEnabled(true);
        radioButtonFileSrs->setChecked(true);
    } else if (!header.proj4.empty()) {
        m_fileSrs = Geometry::SRS::FromPROJ4(header.proj4);
        labelFileSrs->setText(tr("Custom SRS PROJ parameter"));
        radioButtonFileSrs->setEnabled(true);
        radioButtonFileSrs->setChecked(true);
    } else {
        m_fileSrs.reset();
        labelFileSrs->setText(tr("File has no SRS information"));
        // The other choice is checked before this one is disabled, so the disabled button does not
        // remain the checked one.
        radioButtonSelectedSrs->setChecked(true);
        radioButtonFileSrs->setEnabled(false);
    }
    // The choice of SRS opens up once a position line has been read, whichever case applied.
    widgetSrs->setEnabled(true);
}

// Lets the user map the attributes of a file already read; without one there is nothing to map and
// the click has no effect. The result takes precedence over the automatic matching in
// getAttributeMapping.
void BrowseGeologicalProfileWidget::mapAttributes(const std::string& kind, QLineEdit* /*edit*/) {
    const auto stored = m_fileAttributes.find(kind);
    if (stored == m_fileAttributes.end()) return;
    const AttributeMatcher matcher = installedMatcher();
    if (!matcher) return;
    boost::optional<AttributeMapping> current;
    // Hands the earlier choice to the matcher, so that it can start from it.
    if (const auto it = m_explicitMappings.find(kind); it != m_explicitMappings.end()) current = it->second;
    const auto chosen = matcher(stored->second, m_target, kind, current, this);
    // The matching may have added attributes to the class: read it again whatever the answer.
    if (auto fresh = Catalog::getInstance()->getDetailedDesc(*m_target->getSimpleDesc())) m_target = fresh;
    // A cancelled matching keeps the mapping chosen before, if there was one.
    if (chosen) m_explicitMappings[kind] = *chosen;
}

// The position line is entered even when its path is empty, whereas another kind appears only with
// a path. Readers can thus count on the entry for the position line, and inputValid refuses an
// empty one.
std::map<std::string, std::string> BrowseGeologicalProfileWidget::getFiles() const {
    std::map<std::string, std::string> files;
    files[kPositionLine] = toLocal8Bit(lineEditLocationFile->text().trimmed());
    if (!m_target) return files;
    for (const auto& kind : m_target->getSubfeatureKinds()) {
        if (!kind || kind->name == kPositionLine) continue;
        const QLineEdit* edit = fileEdit(kind->name);
        const QString path = edit ? edit->text().trimmed() : QString();
        if (!path.isEmpty()) files[kind->name] = toLocal8Bit(path);
    }
    return files;
}

// Gives a mapping for each chosen file: the one made by hand if there is one, otherwise pairs
// found by name and type. It needs the stored attributes of those files and throws if they are
// missing, so it is meant to run after inputValid has passed.
std::map<std::string, AttributeMapping> BrowseGeologicalProfileWidget::getAttributeMapping() const {
    std::map<std::string, AttributeMapping> mapping;
    const auto classAttributes = m_target ? m_target->getSubFeatureAttributesByKindMap()
                                          : ClientUtils::FeatureClassDetailedDesc::ObjectPropertiesByKind();
    // Goes by the paths now in the rows, so attributes still stored for a row that the user has
    // emptied are left out.
    for (const auto& [kind, path] : getFiles()) {
        if (const auto it = m_explicitMappings.find(kind); it != m_explicitMappings.end()) {
            mapping[kind] = it->second;
            continue;
        }
        const auto stored = m_fileAttributes.find(kind);
        if (stored == m_fileAttributes.end() || !stored->second)
            throw ex::KYRRuntimeException("missing file attributes for " + kind, 1);
        AttributeMapping pairs;
        const auto ofKind = classAttributes.find(kind);
        for (const auto& [name, attribute] : *stored->second) {
            if (!attribute) continue;
            const std::string fileName = lowered(attribute->getName());
            // The id column of the file is not mapped automatically, in whatever letter case it is
            // written.
            if (fileName == "id") continue;
            // A kind without class attributes still gets an entry below, with no pairs in it.
            if (ofKind == classAttributes.end()) continue;
            // The first class attribute of the same name (letter case ignored) and type.
            for (const auto& [className, classAttribute] : ofKind->second) {
                if (!classAttribute) continue;
                // A file attribute "Depth" of type Double fits a class attribute "depth" of type
                // Double with id 17 and gives the pair ("Depth", 17). If the class attribute were
                // an Int32, it would not fit and the file attribute would stay unmapped.
                if (lowered(classAttribute->getName()) == fileName && classAttribute->getType() == attribute->getType()) {
                    pairs.emplace_back(attribute->getName(), classAttribute->getId());
                    break;
                }
            }
        }
        mapping[kind] = std::move(pairs);
    }
    return mapping;
}

// Tells the user about the problem itself, so callers just pass the result on. Being required
// matters for an empty path alone: a path that is given must exist for an optional kind too.
bool BrowseGeologicalProfileWidget::validFileInput(const QString& kind, const QLineEdit* edit, bool required) const {
    const QString path = edit ? edit->text().trimmed() : QString();
    QWidget* parent = const_cast<BrowseGeologicalProfileWidget*>(this);
    if (!path.isEmpty()) {
        if (QFileInfo::exists(path)) return true;
        askUser(QMessageBox::Warning, parent, tr("Bad Input"), tr("The %1 file does not exist or is not accessible").arg(kind));
        return false;
    }
    if (!required) return true;
    askUser(QMessageBox::Warning, parent, tr("Bad Input"), tr("The %1 file is required. Please provide a file.").arg(kind));
    return false;
}

// Checks from top to bottom and stops at the first problem, so the user sees one message at a
// time.
bool BrowseGeologicalProfileWidget::inputValid() const {
    QWidget* parent = const_cast<BrowseGeologicalProfileWidget*>(this);
    // Shows the message and returns false, so that a check can report and leave in one statement.
    const auto bad = [parent](const QString& text) {
        askUser(QMessageBox::Warning, parent, tr("Bad Input"), text);
        return false;
    };
    if (lineEditName->text().trimmed().isEmpty()) return bad(tr("Please provide a name"));
    if (!validFileInput(QString::fromLatin1(kPositionLine), lineEditLocationFile, true)) return false;
    // The combo box counts only when its SRS is the one selected; with the file's SRS its content
    // does not matter.
    if (radioButtonSelectedSrs->isChecked() && comboBoxSrs->selectedItemIsEmptySRS())
        return bad(tr("Please select a SRS for the Geological Profile"));
    if (m_target) {
        for (const auto& kind : m_target->getSubfeatureKinds()) {
            if (!kind || kind->name == kPositionLine) continue;
            // validFileInput has already told the user, so no second message follows.
            if (!validFileInput(local8Bit(kind->name), fileEdit(kind->name), kind->required)) return false;
        }
    }
    if (plainTextEditCommitMessage->toPlainText().trimmed().isEmpty()) return bad(tr("Please provide a Commit Message"));
    return true;
}

// Gathers the input without checking it again, so inputValid must have passed. Without a position
// line file, for example, getAttributeMapping would throw for its missing attributes.
GeologicalProfileInfoPtr BrowseGeologicalProfileWidget::getGeologicalProfileInfoFromInput() {
    auto info = boost::make_shared<GeologicalProfileInfo>();
    info->name = toLocal8Bit(lineEditName->text().trimmed());
    info->files = getFiles();
    info->attributeMapping = getAttributeMapping();
    // m_fileSrs was set when the position line was read, and its radio button is enabled only if
    // the file gave an SRS.
    info->srs = radioButtonSelectedSrs->isChecked() ? comboBoxSrs->getCurrentSRS() : m_fileSrs;
    info->commitMessage = toLocal8Bit(plainTextEditCommitMessage->toPlainText().trimmed());
    // Without a tolerance the line check keeps the default mode and margin of the record.
    if (radioButtonWithTolerance->isChecked()) {
        info->lineCheck.mode = Geometry::GeologicalProfileLineCheck::CutoffWithMargin;
        info->lineCheck.margin = doubleSpinBoxTolerance->value();
    }
    // The update id is set only when the box is checked. The item's data is a 64-bit number and is
    // narrowed here to the 32 bits of the record.
    if (checkBoxUpdate->isChecked()) info->updateFeatureId = std::int32_t(comboBoxUpdate->currentData().toLongLong());
    info->exaggeration = doubleSpinBoxExaggeration->value();
    return info;
}

}  // namespace KYR::ClientGUI
