#pragma once
// What the colour-map and theme editors share: the scheme boxes of the definition editors, and
// the list editors' sorted list and the end of their apply job.

#include "kyr_gui/display.h"

#include "kyr_api-3/color_records.h"

#include <QString>
#include <QStringList>

#include <initializer_list>

class QAbstractItemModel;
class QComboBox;
class QObject;
class QSortFilterProxyModel;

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

/// Applies what an apply job reported to the model: stored records lose their marks (new ones
/// take their server ids), dropped ones go; returns the names of the failed ones.
template <typename Model, typename Outcome>
QStringList markApplyOutcome(Model& model, const Outcome& outcome) {
    QStringList failed;
    for (const auto& [name, id] : outcome.stored) model.markStored(name, id);
    for (const auto& name : outcome.dropped) model.markDropped(name);
    for (const auto& name : outcome.failed) failed << ToQString(name);
    return failed;
}

/// The text of the "Apply failed" box, naming what was not stored.
QString applyFailedText(const QStringList& failed);

}  // namespace KYR::ClientGUI
