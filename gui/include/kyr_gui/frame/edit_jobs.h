#pragma once
// Background jobs that write edits collected in editors: colour maps, colour scales, table rows,
// the model-management tree; and the jobs of the model-management side that cut images through
// the model, resolve the geometries below a node and run a script.
//
// Every job ends with exactly one of `Finished`, `Canceled` (interrupted) or `Stopped`, then `Done`.

#include "kyr_gui/frame/async_connection.h"

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/records.h"
#include "kyr_api-3/section_records.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace KYR::ClientGUI {

/// Opens a local file or folder with the desktop's default application (replaceable in tests).
using UrlOpener = std::function<bool(const QUrl&)>;
/// Installs the opener (an empty one restores the desktop's) and returns the previous one.
UrlOpener setUrlOpener(UrlOpener opener);
/// Opens through the installed opener; call it in the GUI thread.
bool openUrl(const QUrl& url);

// ---- colours ----------------------------------------------------------------------------------

/// Creates (id -1), updates and then deletes colour maps, item by item; a refused item is
/// reported and the others still go. Ends stopped when any failed.
class ApplyColorMapChangesAsync : public AsyncConnection {
    Q_OBJECT
public:
    explicit ApplyColorMapChangesAsync(NetworkPoolPtr pool);
    void run() override;
    /// Runs also when cancelled before a pool thread took it up: it then ends as cancelled before
    /// anything is sent, so that the editor that waits for its outcome offers the changes again.
    bool runsWhenInterrupted() const override { return true; }

    ClientUtils::ColorMapListPtr m_changedMaps;
    ClientUtils::ColorMapListPtr m_deletedMaps;
    /// What the run did, read after `Done`: the maps stored (name and server id), the deleted
    /// maps dropped (by name) and the maps the server refused (by name).
    std::vector<std::pair<std::string, ClientUtils::Id>> m_storedMaps;
    std::vector<std::string> m_droppedMaps;
    std::vector<std::string> m_failedMaps;
};

class ApplyColorScaleChangesAsync : public AsyncConnection {
    Q_OBJECT
public:
    explicit ApplyColorScaleChangesAsync(NetworkPoolPtr pool);
    void run() override;
    /// Runs also when cancelled before a pool thread took it up: it then ends as cancelled before
    /// anything is sent, so that the editor that waits for its outcome offers the changes again.
    bool runsWhenInterrupted() const override { return true; }

    ClientUtils::DynamicColorScaleListPtr m_changedScales;
    ClientUtils::DynamicColorScaleListPtr m_deletedScales;
    /// What the run did, read after `Done`: the scales stored (label and server id), the deleted
    /// scales dropped (by label) and the scales the server refused (by label).
    std::vector<std::pair<std::string, ClientUtils::Id>> m_storedScales;
    std::vector<std::string> m_droppedScales;
    std::vector<std::string> m_failedScales;

signals:
    void DynamicColorScaleUpdated(long id);
    void DynamicColorScaleDeleted(long id);
};

// ---- tables -----------------------------------------------------------------------------------

class TableModel;
class Column;

/// One row of a GUI table model: the library's record of the row, its columns in table order and
/// which cells were edited.
class Record {
public:
    Record() = default;
    Record(std::vector<std::string> columns, ClientUtils::Record data);
    /// A row of `model`, whose columns it takes (in the model's order).
    Record(const ClientUtils::RecordPtr& data, TableModel* model);

    bool isModified() const;
    bool isModified(int column) const;
    const ClientUtils::Record& getData() const { return m_data; }
    /// The column of a name (compared without case), -1 when the row has none.
    int columnOf(const std::string& name) const;
    /// The name of a column; empty for an unknown column.
    std::string columnName(int column) const;
    /// The cell of a column; null for an unknown column or an empty cell.
    ClientUtils::TableAttributeValPtr getValue(int column) const;
    ClientUtils::TableAttributeValPtr getValue(const std::string& name) const { return getValue(columnOf(name)); }
    /// Changes a cell and marks it modified; `KYRRuntimeException` for an unknown column.
    void setValue(int column, const ClientUtils::TableAttributeValPtr& value);
    void ResetModificationFlag();

    // ---- as a row of a table model --------------------------------------------------------
    /// The model's column at `col`; "Parameter col out of range.".
    boost::shared_ptr<Column> getColumn(int col) const;
    /// The cell as the model shows it for a role.
    QVariant render(int col, int role) const;
    /// An edit: converts the value to the column's type (an empty text makes the cell NULL) and
    /// keeps the previous content for `DiscardChanges`.
    bool setData(int col, const QVariant& value);
    /// Restores every edited cell and clears the marks.
    void DiscardChanges();
    bool getHighlightThemes() const { return m_highlightThemes; }
    void setHighlightThemes(bool on) { m_highlightThemes = on; }
    int size() const { return int(m_columns.size()); }

    static QVariant RenderNULLValue(int role);
    static QVariant RenderModifiedValue(int role);
    /// A theme's colour as a cell background: opaque.
    static QVariant RenderBackgroundByTheme(const ClientUtils::DynamicColorValuePtr& value);
    /// Text readable on that background: white on dark colours (HSL lightness below 0.5), else black.
    static QVariant RenderTextColorByTheme(const ClientUtils::DynamicColorValuePtr& value);

private:
    std::vector<std::string> m_columns;
    ClientUtils::Record m_data;
    std::vector<bool> m_modified;
    TableModel* m_model = nullptr;
    std::vector<boost::any> m_savedValues;
    bool m_highlightThemes = false;
};
using RecordPtr = boost::shared_ptr<Record>;
using RecordListPtr = boost::shared_ptr<std::vector<RecordPtr>>;

/// Writes the modified rows of a table, stopping at the first failure; a written row's flags are
/// reset, so a second run sends only what is still outstanding.
class ApplyTableManipulationAsync : public AsyncConnection {
    Q_OBJECT
public:
    explicit ApplyTableManipulationAsync(NetworkPoolPtr pool);
    void run() override;
    /// Runs also when cancelled before a pool thread took it up: it then ends as cancelled, so
    /// that the table that waits for its outcome takes input again.
    bool runsWhenInterrupted() const override { return true; }
    /// Called after each row was written (on the pool thread).
    virtual void EmitRecordChangeSucceed(const RecordPtr& row);

    RecordListPtr m_records;

protected:
    /// Looks at the modified rows before anything is written; throws to refuse the write-back.
    virtual void CheckRecords();
    /// Writes the modified cells of the row at `at`: server tables through the table calls.
    virtual void WriteRecord(ClientUtils::NetworkInterface& connection, std::size_t at, const RecordPtr& row);
    /// How a report names the row at `at`: its place and its key.
    virtual std::string DescribeRecord(std::size_t at, const RecordPtr& row) const;
};

/// The feature table of a class: a row's modified cells are written as the feature's attribute
/// values (feature rows are no server table rows), and every written feature is reported; a row
/// whose "oname" cell was edited also reports the feature's new name.
class ApplyFeatureTableManipulator : public ApplyTableManipulationAsync {
    Q_OBJECT
public:
    explicit ApplyFeatureTableManipulator(NetworkPoolPtr pool);
    void EmitRecordChangeSucceed(const RecordPtr& row) override;

    ClientUtils::FeatureClassDescPtr m_featureClass;
    /// The geometry id of each row, in the order of `m_records`.
    std::vector<ClientUtils::Id> m_geometryIds;
    /// The column of a feature's name.
    static constexpr const char* kNameColumn = "oname";

protected:
    void WriteRecord(ClientUtils::NetworkInterface& connection, std::size_t at, const RecordPtr& row) override;
    std::string DescribeRecord(std::size_t at, const RecordPtr& row) const override;

private:
    /// The geometry id of the row at `at`; `KYRRuntimeException` when none is known.
    ClientUtils::Id geometryIdOf(std::size_t at) const;
    /// The geometry id of the row written last.
    ClientUtils::Id m_written = KYR::kInvalidId;

signals:
    void FeatureChanged(long geometryId);
    /// After `FeatureChanged`, for a row whose name cell was written.
    void FeatureRenamed(long geometryId, std::string newName);
};

// ---- model management -------------------------------------------------------------------------

/// The item interface of the model-management tree that the apply job works on. Items belong to
/// the tree model; the job only reads them.
class DiVaItem {
public:
    enum ItemKind : int { ElementItem = 0, FeatureItem = 1 };
    virtual ~DiVaItem();
    virtual int getItemType() const = 0;
    /// The link id of the linked element above; `KYRRuntimeException` "Parent of item is not a
    /// FetchableLinkedElementItem." when the parent is none.
    virtual Id getParentLinkId() const = 0;
    /// The element's id, or the feature's geometry id.
    virtual Id getTargetId() const = 0;
    virtual Id getOwnerId() const = 0;
    virtual std::int64_t getSiblingRank() const = 0;
    /// The item's link on the server; null while it is not linked there.
    virtual ClientUtils::LinkAdjacencyPtr getLink() const = 0;
    /// Stores a new link (and takes over its sibling rank).
    virtual void setLink(const ClientUtils::LinkAdjacencyPtr& link) = 0;
    /// `KYRRuntimeException` "Target is null pointer. (DiVaItem is not linked permanent.)" without a link.
    Id getLinkId() const;
    /// True for element items that carry their element record (fetchable linked elements).
    virtual bool isFetchableLinkedElement() const { return false; }
    virtual ClientUtils::ElementPtr getElement() const { return {}; }
    /// Clears the text kept for a pending rename.
    virtual void clearPendingText() {}
    /// The item above in the same tree, or null; lets the apply job link a new item below a
    /// parent that the same apply has just linked.
    virtual DiVaItem* getParentDiVaItem() const { return nullptr; }
};

struct AddRemoveDiVaAction {
    enum ActionType : int { Add = 0, Remove = 1, Rename = 2, ChangeSiblingRank = 3 };
    ActionType type = Add;
    DiVaItem* item = nullptr;  ///< not owned

    // What the server answered, for the model to apply to the item in the GUI thread.
    ClientUtils::LinkAdjacencyPtr createdLink;  ///< Add
    bool renamed = false;                       ///< Rename of an element
    std::optional<int> storedRank;              ///< ChangeSiblingRank sent
};

struct AddRemoveDiVaActionList {
    std::vector<AddRemoveDiVaAction> actions;
    /// The job was stopped before it came to every action: those after the last one it sent
    /// were not sent.
    bool stopped = false;
};
using AddRemoveDiVaActionListPtr = boost::shared_ptr<AddRemoveDiVaActionList>;

/// Writes what the server answered into the items: the new links, the ranks stored in links and
/// the cleared rename texts. The model calls it in the GUI thread while handling `Executed`.
void ApplyExecutedActions(const AddRemoveDiVaActionList& executed);

/// Applies the pending actions of the model-management tree one by one; a refused action is
/// reported and left out of the executed list.
class ApplyDiVaAddRemoveActionsAsync : public AsyncConnection {
    Q_OBJECT
public:
    explicit ApplyDiVaAddRemoveActionsAsync(NetworkPoolPtr pool);
    void run() override;
    /// Runs also when cancelled before a pool thread took it up: it then ends as cancelled before
    /// its first action, so that the model that waits for it is released with its actions still
    /// pending. Stopped later, it breaks off the action it is sending (not done unless the server
    /// had done it already) and sends `Executed` with what it did, marked as stopped.
    bool runsWhenInterrupted() const override { return true; }

    AddRemoveDiVaActionListPtr m_actions;

signals:
    void Executed(KYR::ClientGUI::AddRemoveDiVaActionListPtr list);
};

/// Runs an SQL script on the server. The library cannot run scripts: callers keep it hidden.
class RunScriptAsync : public AsyncConnection {
    Q_OBJECT
public:
    explicit RunScriptAsync(NetworkPoolPtr pool);
    void run() override;

    std::string m_script;

signals:
    void ScriptFailed(QString message);
};

/// Cuts a borehole, a section or a map through the model into images (or a zipped shapefile) in
/// an output folder, writes the legend as JSON beside them and, on request, opens the results.
class RequestSliceImage : public AsyncConnection {
    Q_OBJECT
public:
    explicit RequestSliceImage(NetworkPoolPtr pool);
    void run() override;

    ClientUtils::OutputImageParametersPtr m_outputImageParams;
    ClientUtils::OutputShapeParametersPtr m_outputShapeParams;
    ClientUtils::BoreHoleImageParametersPtr m_boreholeParams;
    ClientUtils::SectionImageParametersPtr m_sectionParams;
    ClientUtils::MapImageParametersPtr m_mapParams;
    bool m_openResults = false;
};

/// The legend file of a section image: the image's stem made one safe file name, ".json", in the
/// output folder.
std::string LegendJsonPath(const std::string& outputFolder, const std::string& sectionImageFileName);

/// The records of one slice-image job: one output and one kind record, the others empty.
struct SliceJobRequest {
    ClientUtils::OutputImageParametersPtr image;
    ClientUtils::OutputShapeParametersPtr shape;
    ClientUtils::BoreHoleImageParametersPtr borehole;
    ClientUtils::SectionImageParametersPtr section;
    ClientUtils::MapImageParametersPtr map;
    bool openResults = false;
};

/// Starts the slice-image job of one request: "Generate image ... ", blocking, not stoppable.
void StartGetSliceTask(const SliceJobRequest& request);


/// Asks which geometries belong to a node of the model-management tree.
class ResolveGeometriesAsync : public AsyncConnection {
    Q_OBJECT
public:
    using PairListPtr = boost::shared_ptr<std::vector<ClientUtils::FeatureLinkIdGeometryIdPair>>;
    explicit ResolveGeometriesAsync(NetworkPoolPtr pool);
    void run() override;

    ClientUtils::DiVaKey m_key;

signals:
    void GeometriesResolved(KYR::ClientGUI::ResolveGeometriesAsync::PairListPtr linkIdGeometryIdPairs, long colorScaleItem,
                            long colorScale);
};

}  // namespace KYR::ClientGUI

Q_DECLARE_METATYPE(KYR::ClientGUI::AddRemoveDiVaActionListPtr)
Q_DECLARE_METATYPE(KYR::ClientGUI::ResolveGeometriesAsync::PairListPtr)
