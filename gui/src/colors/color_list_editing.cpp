/*
 * Fills, empties and reselects the scheme boxes, builds the sorted list and words the refusals for
 * the colour map and theme editors. Entry 0 of a scheme box stands for a custom choice and carries
 * no scheme, which is why only indexes above 0 are read as schemes. To reload the boxes and keep
 * the choice, a caller notes chosenScheme, then calls emptySchemeBoxes, fillSchemeBoxes and
 * chooseSchemeAgain in that order.
 */
#include "color_list_editing.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/colors/color_map_editor.h"
#include "kyr_gui/colors/color_schemes.h"
#include "kyr_gui/frame/failure_text.h"
#include "kyr_gui/frame/prompter.h"

#include <QComboBox>
#include <QMessageBox>
#include <QIcon>
#include <QSortFilterProxyModel>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

// Only appends, so boxes that already hold entries have to be emptied first, or the entries appear
// twice. Null schemes are skipped.
void fillSchemeBoxes(QComboBox* continuous, QComboBox* discrete) {
    const auto schemes = Catalog::getInstance()->getColorSchemes();
    for (auto* box : {continuous, discrete}) {
        box->setIconSize(QSize(32, 16));
        box->addItem(QStringLiteral("<custom>"));
    }
    for (const auto& scheme : schemes) {
        if (!scheme) continue;
        auto* box = scheme->getType() == 1 ? continuous : discrete;
        box->addItem(QIcon(ColorSchemePixmap(*scheme)), ToQString(scheme->getName()), QVariant::fromValue(scheme));
    }
}

void emptySchemeBoxes(std::initializer_list<QComboBox*> boxes, QObject* receiver) {
    for (auto* box : boxes) {
        // The null slot cuts each connection of this signal to the receiver, whichever of its
        // methods is called. With no receiver the connections stay and only the signals of clear
        // are held back.
        if (receiver) QObject::disconnect(box, qOverload<int>(&QComboBox::currentIndexChanged), receiver, nullptr);
        const QSignalBlocker block(box);
        box->clear();
    }
}

ColorSchemePtr chosenScheme(const QComboBox* box) {
    return box->currentIndex() > 0 ? box->currentData().value<ColorSchemePtr>() : ColorSchemePtr();
}

void chooseSchemeAgain(QComboBox* continuous, QComboBox* discrete, const ColorSchemePtr& noted) {
    if (!noted) return;
    auto* own = noted->getType() == ColorScheme::Continuous ? continuous : discrete;
    for (int i = 1; i < own->count(); ++i) {
        const auto scheme = own->itemData(i).value<ColorSchemePtr>();
        // Compared by id, as a refilled list may hold another object for the same scheme. If the
        // scheme is gone, the box stays where it is.
        if (scheme && scheme->getId() == noted->getId()) {
            own->setCurrentIndex(i);
            break;
        }
    }
}

QSortFilterProxyModel* sortedListProxy(QObject* owner, QAbstractItemModel* model) {
    auto* proxy = new QSortFilterProxyModel(owner);
    proxy->setDynamicSortFilter(true);
    proxy->setSourceModel(model);
    proxy->setSortCaseSensitivity(Catalog::getInstance()->getSortCaseSensitivity());
    proxy->sort(0, Qt::AscendingOrder);
    return proxy;
}

void refuseRowChoice(QWidget* owner, QListView* list, const QModelIndex& fromIndex, const std::exception& e,
                     const char* where) {
    showRefusal(QMessageBox::Warning, owner, QObject::tr("Invalid input"),
                refusalText(QObject::tr("The changes of this entry can not be kept."), QStringLiteral("%1"), e));
    Utils::Console::SendError(std::string(where) + "(): " + e.what());
    // Blocked so that moving back does not pass for a new choice and set off the handling of a row
    // change again.
    const QSignalBlocker block(list->selectionModel());
    list->selectionModel()->setCurrentIndex(fromIndex, QItemSelectionModel::Select);
}

void reportIncompleteInput(QWidget* owner, const std::exception& e) {
    showRefusal(QMessageBox::Critical, owner, QObject::tr("Incomplete input"),
                refusalText(QObject::tr("Can not apply changes."),
                            QObject::tr("Can not apply changes.\n\nMessage: %1"), e));
}

QString applyFailedText(const QStringList& failed) {
    QString text = QObject::tr("An error is occurred while applying. Please see the log for detailed information!");
    // With A and B failed this adds "Not stored: A, B"; an empty list leaves the general text
    // alone.
    if (!failed.isEmpty()) text += QObject::tr("\n\nNot stored: %1").arg(failed.join(QStringLiteral(", ")));
    return text;
}

bool refuseWithUnconfirmedChanges(QWidget* parent, bool unconfirmedChanges) {
    if (!unconfirmedChanges) return false;
    // The user's answer is not used: the result depends on the flag alone, and true tells the
    // caller to stop.
    askUser(QMessageBox::Warning, parent, QStringLiteral("Unconfirmed Changes"),
            QStringLiteral("Please apply or discard the unconfirmed changes first."));
    return true;
}

bool createColorSchemeFrom(QWidget* parent, const std::string& name, const std::vector<ClientUtils::ColorRGB>& discrete) {
    // The element type of the vector picks the overload and with it the kind of scheme.
    return storeNewColorScheme(parent, DiscreteColorSchemeData{name, discrete});
}

bool createColorSchemeFrom(QWidget* parent, const std::string& name,
                           const std::vector<ClientUtils::ContinuousColorSchemeValue>& continuous) {
    return storeNewColorScheme(parent, ContinuousColorSchemeData{name, continuous});
}

}  // namespace KYR::ClientGUI
