#pragma once
// The table of the property value model: a filter of the values mode's rows, the view, the
// delegate that picks and fills a cell's editor and writes it back, and the editors that tell an
// emptied input from a value.

#include <QDoubleSpinBox>
#include <QItemDelegate>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStringList>
#include <QTableView>

#include <functional>

namespace KYR::ClientGUI {

/// Values mode: without "show empty", stored rows without value are hidden; without "show
/// inherited", inherited rows are. Descriptions mode shows every row.
class ProVaViewFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ProVaViewFilterProxyModel(QObject* parent = nullptr, bool showEmptyValues = false,
                                       bool showInheritedValues = false);
    void setShowEmptyValues(bool on) { m_showEmpty = on; }
    void setShowInheritedValues(bool on) { m_showInherited = on; }
    bool showEmptyValues() const { return m_showEmpty; }
    bool showInheritedValues() const { return m_showInherited; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    bool m_showEmpty;
    bool m_showInherited;
};

class ManageProVaView : public QTableView {
    Q_OBJECT
public:
    explicit ManageProVaView(QWidget* parent = nullptr);
    /// The proxy over the property value model; the owner names are taken from its source.
    void setModel(QAbstractItemModel* model) override;
    const QStringList& ownerNames() const { return m_ownerNames; }

private:
    QStringList m_ownerNames;
};

class ProVaItemDelegate : public QItemDelegate {
    Q_OBJECT
public:
    /// Takes what an editor writes into a name, owner or value cell (the index of the property
    /// value model; an invalid value clears a node's value) in place of the model's `setData`.
    using CellWriter = std::function<void(const QModelIndex& source, const QVariant& value)>;

    explicit ProVaItemDelegate(QObject* parent = nullptr);
    void setCellWriter(CellWriter writer) { m_writeCell = std::move(writer); }
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    /// `UnregisteredType` for a value type without an editor of its own.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void writeCell(QAbstractItemModel& model, const QModelIndex& source, const QVariant& value) const;
    CellWriter m_writeCell;
};

class ProVaIntSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit ProVaIntSpinBox(QWidget* parent = nullptr);
    bool isEmpty() const { return m_empty; }

public slots:
    void checkIfEmpty(const QString& text);
    void checkIfEmpty(int value);

private:
    bool m_empty = false;
};

class ProVaDoubleSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    ProVaDoubleSpinBox(QWidget* parent, bool isFloat);
    bool isEmpty() const { return m_empty; }

public slots:
    void checkIfEmpty(const QString& text);
    void checkIfEmpty(double value);

private:
    bool m_empty = false;
};

/// Text, or a boolean in one of the words true/false, yes/no, 1/0.
class ProVaLineEdit : public QLineEdit {
    Q_OBJECT
public:
    ProVaLineEdit(QWidget* parent, bool isBoolean);
    bool isEmpty() const { return m_empty; }
    bool booleanValue() const { return m_boolean; }

public slots:
    void checkIfEmpty(const QString& text);
    void setBooleanValue(const QString& text);

private:
    bool m_empty = true;
    bool m_boolean = false;
};

/// Accepts the empty name; anything else by the pattern.
class NameValidator : public QRegularExpressionValidator {
public:
    using QRegularExpressionValidator::QRegularExpressionValidator;
    State validate(QString& input, int& pos) const override;
};

}  // namespace KYR::ClientGUI
