#pragma once
// The list model of the upload wizard: one row per geometry opened for upload, mapped to its
// (target, geometry) pair in the shared upload list through the row's internal index.

#include "kyr_gui/upload/upload_target.h"

#include <QModelIndexList>
#include <QStandardItemModel>
#include <QStringList>

namespace KYR::ClientGUI {

class UploadGeometryModel : public QStandardItemModel {
    Q_OBJECT
public:
    /// 1 for a placeholder or a started row (hidden from geometry choosers), else 0.
    static constexpr int HiddenFromChooserRole = Qt::UserRole + 1;

    explicit UploadGeometryModel(QObject* parent = nullptr);

    /// Appends the pairs (shared with the caller); `KYRRuntimeException` "invalid pointer" for null.
    void addGeometries(const UploadGeometryListPtr& list);
    /// The model's own list, also holding the pairs whose rows were removed.
    UploadGeometryListPtr getUploadGeometryList() const { return m_uploadList; }
    /// A new list of the given rows' pairs, in the given order.
    UploadGeometryListPtr getUploadGeometryList(const QModelIndexList& indexes) const;
    boost::shared_ptr<std::vector<Geometry::ClientGeometryPtr>> getGeometries(const QModelIndexList& indexes) const;

    /// "Index out of range" for a row whose internal index lies outside the list.
    Geometry::ClientGeometryPtr IndexToGeometry(const QModelIndex& index) const;
    UploadTargetInformationPtr IndexToUploadInfo(const QModelIndex& index) const;
    void setUploadInfo(const QModelIndex& index, const UploadTargetInformationPtr& info);
    void setGeometrySRS(const QModelIndex& index, const Geometry::SRSPtr& srs);
    /// The first row showing `geometry` (same object), else an invalid index.
    QModelIndex GeometryToIndex(const Geometry::ClientGeometryPtr& geometry) const;
    /// The next row after `start` (wrapping once to the top) not started; from the top for an
    /// invalid `start`; an invalid index when every row is started.
    QModelIndex getNextUnstartedUpload(const QModelIndex& start) const;

    bool geometryCoordinatesNeedTransformation(const QModelIndex& index) const;
    /// Both typed and different; an SRS without type never needs a transformation.
    static bool GeometryCoordinatesNeedTransformation(const Geometry::SRSPtr& objectSrs, const Geometry::SRSPtr& targetSrs);
    /// The SRS the geometry's coordinates go up in: its own, else the one its file states, taken
    /// as the class's (`classSrs`) or another registered SRS where it is the same (`FileSRS`).
    static Geometry::SRSPtr UploadSRS(const Geometry::ClientGeometryPtr& geometry, const Geometry::SRSPtr& classSrs);
    QString RenderToolTip(const QModelIndex& index) const;
    /// What the reader of the row's file told, when it listed the file, that it leaves out (empty
    /// for a geometry not read from a file, or read without a warning).
    QStringList readerWarnings(const QModelIndex& index) const;
    /// Gives `a`'s row the target of `b` and `b`'s row that of `a`, exchanging their lock ids; with
    /// `ask`, a lock lost on the way is confirmed first and placeholder rows are removed after.
    bool swapGeometry(const Geometry::ClientGeometryPtr& a, const Geometry::ClientGeometryPtr& b, bool ask);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static bool isPlaceholder(const Geometry::ClientGeometryPtr& geometry);

public slots:
    void Refresh();

protected:
    QModelIndex InternalRowToIndex(int internalIndex) const;

private:
    int internalIndex(const QModelIndex& index) const;
    const UploadGeometryPair& pairOf(const QModelIndex& index) const;
    UploadGeometryListPtr m_uploadList;
};

}  // namespace KYR::ClientGUI
