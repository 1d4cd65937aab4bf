#include "kyr_gui/admin/owner_dialogs.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <set>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
namespace ex = KYR::exceptions;

namespace {

std::string ownerNameOf(const FeatureClassDesc& cls) {
    return cls.getOwner() ? cls.getOwner()->getName() : std::string();
}

void addOwnerRows(QComboBox* box, const OwnerListPtr& owners) {
    if (!owners) return;
    for (const auto& owner : *owners) box->addItem(owner ? ToQString(owner->getName()) : QString());
}

}  // namespace

// ---- new owner ---------------------------------------------------------------------------------

SelectNewOwnerWidget::SelectNewOwnerWidget(QWidget* parent, OwnerListPtr owners, QStringList items)
    : QWidget(parent), m_owners(std::move(owners)) {
    setObjectName(QStringLiteral("widget_SelectNewOwner"));
    setWindowTitle(tr("Form"));
    resize(300, 280);
    verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    label_newOwner = new QLabel(tr("New Owner"), this);
    label_newOwner->setObjectName(QStringLiteral("label_newOwner"));
    verticalLayout_2->addWidget(label_newOwner);
    comboBox_newOwner = new QComboBox(this);
    comboBox_newOwner->setObjectName(QStringLiteral("comboBox_newOwner"));
    verticalLayout_2->addWidget(comboBox_newOwner);
    labelDescription = new QLabel(
        tr("<html><head/><body><p>The owner of an item has admin access rights for that item.</p><p>If the owner is a "
           "group, every member of that group has admin access rights for that item.</p><p>When changing the "
           "ownership, all currently set access rights will be removed.</p></body></html>"),
        this);
    labelDescription->setObjectName(QStringLiteral("labelDescription"));
    labelDescription->setWordWrap(true);
    verticalLayout_2->addWidget(labelDescription);
    verticalLayout_2->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Fixed));
    label_selectedObjects = new QLabel(tr("Selected Items"), this);
    label_selectedObjects->setObjectName(QStringLiteral("label_selectedObjects"));
    verticalLayout_2->addWidget(label_selectedObjects);
    plainTextEdit_selectedObjects = new QPlainTextEdit(this);
    plainTextEdit_selectedObjects->setObjectName(QStringLiteral("plainTextEdit_selectedObjects"));
    plainTextEdit_selectedObjects->setEnabled(false);
    plainTextEdit_selectedObjects->setFocusPolicy(Qt::NoFocus);
    plainTextEdit_selectedObjects->setAcceptDrops(false);
    plainTextEdit_selectedObjects->setUndoRedoEnabled(false);
    plainTextEdit_selectedObjects->setLineWrapMode(QPlainTextEdit::NoWrap);
    plainTextEdit_selectedObjects->setReadOnly(true);
    plainTextEdit_selectedObjects->setTextInteractionFlags(Qt::NoTextInteraction);
    plainTextEdit_selectedObjects->setBackgroundVisible(false);
    verticalLayout_2->addWidget(plainTextEdit_selectedObjects);

    addOwnerRows(comboBox_newOwner, m_owners);
    items.sort(Qt::CaseSensitive);
    plainTextEdit_selectedObjects->setPlainText(items.join(QStringLiteral("\n")));
}

OwnerPtr SelectNewOwnerWidget::currentOwner() const {
    const int row = comboBox_newOwner->currentIndex();
    if (row < 0 || !m_owners || row >= int(m_owners->size())) return {};
    return (*m_owners)[std::size_t(row)];
}

SelectNewOwnerDialog::SelectNewOwnerDialog(QWidget* parent, OwnerListPtr owners, QStringList items)
    : KYRDialogTemplate<SelectNewOwnerWidget>(parent, DefaultButtons, true) {
    SetContentWidget(new SelectNewOwnerWidget(this, std::move(owners), std::move(items)));
    setWindowTitle(tr("Select new owner"));
}

void SelectNewOwnerDialog::accept() {
    if (const auto owner = getContent()->currentOwner()) emit newOwnerAccepted(Owner(*owner));
    KYRDialog::accept();
}

// ---- owner and name ----------------------------------------------------------------------------

SelectOwnerAndNameWidget::SelectOwnerAndNameWidget(QWidget* parent) : QWidget(parent) {
    setupUi();
    try {
        if (const auto connection = Catalog::getInstance()->getMainConnection())
            selectOwnerNamed(connection->getUserName());
    } catch (const ex::KYRRuntimeException&) {
        // Not connected: the first owner stays preselected.
    }
}

SelectOwnerAndNameWidget::SelectOwnerAndNameWidget(QWidget* parent, const boost::shared_ptr<FeatureClassDesc>& featureClass)
    : QWidget(parent) {
    setupUi();
    Utils::checkPointer(featureClass);
    const std::string owner = ownerNameOf(*featureClass);
    selectOwnerNamed(owner);
    std::set<std::string, Utils::UpperCaseCompare> taken;
    if (const auto classes = Catalog::getInstance()->getFeatureClasses())
        for (const auto& cls : *classes)
            if (cls && ownerNameOf(*cls) == owner) taken.insert(cls->getName());
    lineEdit_name->setText(ToQString(nextFreeName(featureClass->getName() + "_copy(", ")", taken)));
}

void SelectOwnerAndNameWidget::setupUi() {
    setObjectName(QStringLiteral("widget_selectOwnerAndName"));
    setWindowTitle(tr("Form"));
    resize(295, 85);
    formLayout = new QFormLayout(this);
    formLayout->setObjectName(QStringLiteral("formLayout"));
    label_owner = new QLabel(tr("Owner"), this);
    label_owner->setObjectName(QStringLiteral("label_owner"));
    comboBox_owner = new QComboBox(this);
    comboBox_owner->setObjectName(QStringLiteral("comboBox_owner"));
    formLayout->setWidget(0, QFormLayout::LabelRole, label_owner);
    formLayout->setWidget(0, QFormLayout::FieldRole, comboBox_owner);
    label_name = new QLabel(tr("Name"), this);
    label_name->setObjectName(QStringLiteral("label_name"));
    lineEdit_name = new QLineEdit(this);
    lineEdit_name->setObjectName(QStringLiteral("lineEdit_name"));
    formLayout->setWidget(2, QFormLayout::LabelRole, label_name);
    formLayout->setWidget(2, QFormLayout::FieldRole, lineEdit_name);
    m_owners = Catalog::getInstance()->getAccessibleOwnerList();
    addOwnerRows(comboBox_owner, m_owners);
}

void SelectOwnerAndNameWidget::selectOwnerNamed(const std::string& name) {
    const int row = comboBox_owner->findText(ToQString(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (row >= 0) comboBox_owner->setCurrentIndex(row);
}

OwnerAndName SelectOwnerAndNameWidget::getOwnerAndName() const {
    const int row = comboBox_owner->currentIndex();
    if (row < 0 || !m_owners || row >= int(m_owners->size()) || !(*m_owners)[std::size_t(row)])
        throw ex::KYRRuntimeException("Unexpected owner comboBox state", 1);
    return {Owner(*(*m_owners)[std::size_t(row)]), ToStdString(lineEdit_name->text())};
}

SelectOwnerAndNameDialog::SelectOwnerAndNameDialog(QWidget* parent)
    : KYRDialogTemplate<SelectOwnerAndNameWidget>(parent, DefaultButtons, true) {
    SetContentWidget(new SelectOwnerAndNameWidget(this));
    setWindowTitle(tr("Select owner and name"));
}

SelectOwnerAndNameDialog::SelectOwnerAndNameDialog(QWidget* parent, const boost::shared_ptr<FeatureClassDesc>& featureClass)
    : KYRDialogTemplate<SelectOwnerAndNameWidget>(parent, DefaultButtons, true) {
    SetContentWidget(new SelectOwnerAndNameWidget(this, featureClass));
    setWindowTitle(tr("Select owner and name"));
}

std::optional<OwnerAndName> SelectOwnerAndNameDialog::getOwnerAndName(QWidget* parent) {
    SelectOwnerAndNameDialog dialog(parent);
    if (execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.getContent()->getOwnerAndName();
}

void SelectOwnerAndNameDialog::accept() {
    const OwnerAndName chosen = getContent()->getOwnerAndName();
    if (chosen.second.empty()) return;
    emit ownerAndNameAccepted(chosen);
    KYRDialog::accept();
}

}  // namespace KYR::ClientGUI
