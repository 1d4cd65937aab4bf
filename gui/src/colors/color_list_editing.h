#pragma once
// What the colour-map and theme editors share: the scheme boxes of the definition editors, and
// the list editors' sorted list and the end of their apply job.

#include "kyr_gui/frame/display.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/console.h"

#include <QListView>
#include <QSortFilterProxyModel>

#include <QString>
#include <QStringList>

#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

class QAbstractItemModel;
class QComboBox;
class QObject;
class QWidget;

namespace KYR::ClientGUI {

// ---- scheme boxes ------------------------------------------------------------------------------

/// Appends "<custom>" and then every scheme of the client's list to the box of its kind
/// (continuous schemes to `continuous`, the others to `discrete`), with its preview as icon.
void fillSchemeBoxes(QComboBox* continuous, QComboBox* discrete);
/// Empties the boxes quietly and cuts their index signals to `receiver`.
void emptySchemeBoxes(std::initializer_list<QComboBox*> boxes, QObject* receiver);
/// The scheme a box shows; null on "<custom>".
ClientUtils::ColorSchemePtr chosenScheme(const QComboBox* box);
/// Chooses the scheme with the id of `noted` again, in the box of its kind.
void chooseSchemeAgain(QComboBox* continuous, QComboBox* discrete, const ClientUtils::ColorSchemePtr& noted);

// ---- list editors ------------------------------------------------------------------------------

/// The list's proxy: sorted by name, ascending, as the catalog compares names.
QSortFilterProxyModel* sortedListProxy(QObject* owner, QAbstractItemModel* model);

/// The text of the "Apply failed" box, naming what was not stored.
QString applyFailedText(const QStringList& failed);

/// Says why the row the user chose cannot be shown (`where` names the caller in the log) and
/// makes the row shown before current again, quietly.
void refuseRowChoice(QWidget* owner, QListView* list, const QModelIndex& fromIndex, const std::exception& e,
                     const char* where);

/// Says why the changes cannot be applied ("Incomplete input").
void reportIncompleteInput(QWidget* owner, const std::exception& e);

// ---- colour schemes from a map or theme -----------------------------------------------------

/// Offers the scheme editor of the kind filled from the colours or stops under `name`, whose OK
/// stores the scheme as a task (see `storeNewColorScheme`); true when one was stored.
bool createColorSchemeFrom(QWidget* parent, const std::string& name, const std::vector<ClientUtils::ColorRGB>& discrete);
bool createColorSchemeFrom(QWidget* parent, const std::string& name,
                           const std::vector<ClientUtils::ContinuousColorSchemeValue>& continuous);
/// The "Unconfirmed Changes" warning of the two editors; true when it was shown.
bool refuseWithUnconfirmedChanges(QWidget* parent, bool unconfirmedChanges);

}  // namespace KYR::ClientGUI
