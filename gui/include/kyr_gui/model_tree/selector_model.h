#pragma once
// The element list of the selector lists: owners (users and groups) with the model-management
// elements they own. Elements are dragged from here into the model tree, and created, removed,
// renamed and moved to another owner through it.

#include "kyr_gui/model_tree/model_tree_items.h"
#include "kyr_gui/frame/task.h"

#include <QAbstractItemModel>

#include <functional>
#include <map>
#include <vector>

namespace KYR::ClientGUI {

struct ServerAnswer;

class SelectorModel : public QAbstractItemModel {
    Q_OBJECT
public:
    SelectorModel() = default;
    /// Every accessible owner gets a row, and every other owner that owns an element.
    /// `KYRRuntimeException` "Not connected." or "Missing Owner <id> for Element <id>".
    SelectorModel(ClientUtils::OwnerListPtr completeOwners, ClientUtils::OwnerListPtr accessibleOwners,
                  ClientUtils::AssignableElementListPtr elements, QObject* parent = nullptr);
    ~SelectorModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    virtual bool hasIndex(int row, int column, const QModelIndex& parent = QModelIndex()) const;

    QModelIndex IndexFromItem(FeatureTreeItem* item) const;
    FeatureTreeItem* indexToItem(const QModelIndex& index) const;
    /// The row of an element by its id, or an invalid index.
    QModelIndex IndexOfElement(Id elementId) const;

    // ---- element operations
    // The tasks below are the catalog's: a change goes on when the widget that asked (`context`)
    // goes, as a refresh makes the list anew; only `then` is dropped with it.
    /// Creates the element on the server and appends its row under the owner row.
    void CreateElement(const QModelIndex& parent, ClientUtils::ElementPtr element);
    /// Creates the element on the server as a stoppable task; once the server made it, its row is
    /// appended under the owner's row (found again by the owner, in the element list the catalog
    /// holds then when a refresh replaced this one). `then` runs in the GUI thread once the call
    /// ended any way (`DuplicateName` as its error for a name taken), unless `context` went.
    void CreateElement(const ClientUtils::Owner& owner, ClientUtils::ElementPtr element, QObject* context,
                       std::function<void(const ServerAnswer&)> then);
    /// Creates one element of the owner per name as one stoppable task, each on its own (a name
    /// refused does not stop the others); the rows of those made are appended once it ended.
    /// `then` gets how it ended and, when it ran to its end, a line per name refused, by the
    /// name's position in `names`.
    using Refusals = std::map<std::size_t, QString>;
    void CreateElements(const ClientUtils::Owner& owner, std::vector<std::string> names, QObject* context,
                        std::function<void(const ServerAnswer&, const Refusals&)> then);
    /// Drops the element on the server as a stoppable task; once the server dropped it its row
    /// goes, found again by id in the element list the catalog holds then. A refusal because the
    /// element is linked logs the links. `then` runs in the GUI thread once the call ended any
    /// way, unless `context` went meanwhile.
    void RemoveElement(Id elementId, QObject* context, std::function<void(const ServerAnswer&)> then);
    /// Renames on the server as a stoppable task; the row takes the name once the server did, a
    /// failure is shown and a stop leaves the name as it was. `ended` runs in the GUI thread once
    /// the call ended any way, or at once when the row holds no element.
    void RenameElement(const QModelIndex& index, const QString& newName, std::function<void()> ended = {});
    /// Moves the elements to the owner as a stoppable task; a name the owner has already gets the
    /// next free one. Once the server answered, the rows move, found again by element id (in the
    /// element list the catalog holds then when a refresh replaced this one); failures are
    /// reported together at the end. A stop moves no row, and no further element on the server.
    /// `KYRRuntimeException` "Could not find new owner in model owner list".
    void ChownElements(const std::vector<FetchableElementItem*>& items, ClientUtils::Owner newOwner);
    /// As above; `then` runs in the GUI thread once the task ended any way, unless `context`
    /// went meanwhile (the change goes on). False, and no task, when no element changes owner.
    bool ChownElements(const std::vector<FetchableElementItem*>& items, ClientUtils::Owner newOwner, QObject* context,
                       std::function<void(const ServerAnswer&)> then);

signals:
    void ElementRenamed(KYR::ClientUtils::ElementPtr element);
    /// A change of owner ended; each line names an element that did not move, with the reason.
    void ChownFailures(QStringList failures);

public slots:
    void UpdateFetchedElementPtrs(KYR::ClientUtils::ElementPtr element);

private:
    void dropRowOf(Id elementId);
    void appendElementRow(const ClientUtils::Owner& owner, const ClientUtils::Element& element);
    void moveElementRow(const ClientUtils::Element& moved, const ClientUtils::Owner& newOwner);
    void reportStoppedChown(const std::vector<ClientUtils::Element>& records, bool beforeItRan);
    boost::shared_ptr<FetchableOwnerItem> getOwnerItem(const ClientUtils::Owner& owner) const;
    /// Where each link sits in the model tree, read over `connection` (any thread, no GUI).
    static std::vector<std::string> placesOfLinks(ClientUtils::NetworkInterface& connection,
                                                  const boost::shared_ptr<std::vector<ClientUtils::LinkAdjacencyPtr>>& links);
    /// One log line per link: its place (from `placesOfLinks`) and the owner who made it.
    void ResolveLinksToConsole(const boost::shared_ptr<std::vector<ClientUtils::LinkAdjacencyPtr>>& links,
                               const std::vector<std::string>& places);

    QList<QVariant> m_headers;
    boost::shared_ptr<std::vector<boost::shared_ptr<FetchableOwnerItem>>> m_owners;
};

}  // namespace KYR::ClientGUI
