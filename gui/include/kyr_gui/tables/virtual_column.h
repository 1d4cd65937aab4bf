#pragma once
// A GUI-only column of an attribute table: per-row data and flags beside the record columns.

#include <QObject>
#include <QString>
#include <QVariant>

#include <boost/shared_ptr.hpp>

#include <map>
#include <vector>

namespace KYR::ClientGUI {

using RecordColumn = int;
using ModelColumn = int;

class TableModel;

/// A GUI-only column of a table model with per-row data and flags.
class VirtualColumn : public QObject {
    Q_OBJECT
public:
    VirtualColumn(QString name, bool hidden);

    virtual Qt::ItemFlags getFlags(int row) const;
    virtual QVariant data(int role, int row) const;
    virtual bool isModified(int row) const;
    virtual void setRowCount(int rows);
    virtual void onInserted();

    bool setData(int role, int row, const QVariant& value);
    void setFlags(Qt::ItemFlags flags, int row);
    void setFlag(Qt::ItemFlags flags, bool on, int row = -1);
    void setCheckable(bool on);

    QString name;
    TableModel* model = nullptr;
    bool hidden = false;
    Qt::ItemFlags defaultFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    std::map<int, QVariant> defaultData;
    ModelColumn m_column = -1;

protected:
    void checkRow(int row) const;
    std::vector<std::map<int, QVariant>> rowData;
    std::vector<Qt::ItemFlags> rowFlags;
};
using VirtualColumnPtr = boost::shared_ptr<VirtualColumn>;

}  // namespace KYR::ClientGUI
