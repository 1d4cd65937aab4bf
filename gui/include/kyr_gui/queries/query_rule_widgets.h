#pragma once
// The editor of the attribute rules of a query filter: the item models of attributes, operators,
// values and rules, the delegate that edits a rule's operator and value in place, and the widget
// that puts them together.

#include "kyr_gui/queries/query_rules.h"
#include "kyr_gui/frame/task.h"

#include "ui_query_rule_widgets.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QValidator;

namespace KYR::ClientGUI {

/// The attributes that rules can be made for, shown as "name: type".
class AttributeModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void setAttributes(std::vector<Attribute> attributes);
    Attribute attributeAt(const QModelIndex& index) const;

private:
    std::vector<Attribute> m_attributes;
};

/// The operators of one rule kind; the row is the operator number.
class OperatorModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    /// A new type resets the model; the same type changes nothing.
    void setType(std::optional<AttributeType> type);
    std::optional<AttributeType> type() const { return m_type; }

private:
    std::optional<AttributeType> m_type;
};

/// Candidate values of a rule.
class ValueModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void setValues(std::vector<QVariant> values);
    void clear();

private:
    std::vector<QVariant> m_values;
};

/// The rules as a table: attribute, operator, value; operator and value are editable.
class RuleModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void addRule(Rule rule);
    void clear();
    void setRules(std::vector<Rule> rules);
    const std::vector<Rule>& rules() const { return m_rules; }
    /// The rule of the index's row; null outside the model.
    Rule* ruleAt(const QModelIndex& index);

private:
    bool inside(const QModelIndex& index) const;
    std::vector<Rule> m_rules;
};

/// Edits a rule's operator and value with combo boxes; the value box offers the values fetched
/// into the cache and takes typed text that the kind's validator allows.
class RuleModelDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RuleModelDelegate(const ValueModelCache* cache, QObject* parent = nullptr);
    void setValidators(const QValidator* boolean, const QValidator* integer, const QValidator* floating,
                       const QValidator* text);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QValidator* validatorFor(AttributeType type) const;
    const ValueModelCache* m_cache;
    const QValidator* m_validators[4] = {nullptr, nullptr, nullptr, nullptr};
};

/// A rule's value from the text typed for it: "true" exactly, a base-10 integer or a number (0 when
/// the text is none), or the text.
QVariant ruleValueFromText(AttributeType type, const QString& text);

/// The editor of the attribute rules of a query filter. Its controls are the members of the form
/// "widget_feature_attribute_query" (query_rule_widgets.ui).
class FeatureAttributeQueryWidget : public QWidget, private Ui::widget_feature_attribute_query {
    Q_OBJECT
public:
    using FeatureClassList = ValueModelCache::FeatureClassList;

    explicit FeatureAttributeQueryWidget(QWidget* parent = nullptr);
    ~FeatureAttributeQueryWidget() override;

    const std::vector<Rule>& rules() const { return m_ruleModel->rules(); }
    void setRules(std::vector<Rule> rules);
    void clearRules();
    /// Offers the attributes of the classes and removes every rule.
    void setupFromFeatureClasses(const FeatureClassList& featureClasses);
    /// Offers the attributes of the classes and keeps the rules.
    void updateFromFeatureClasses(const FeatureClassList& featureClasses);

    const ValueModelCache& cache() const { return *m_cache; }

signals:
    void rulesChanged();

private:
    void attributeSelected(int index);
    void valueTextChanged(const QString& text);
    void addRule();
    void loadValues();
    void removeSelectedRules();
    void applyFeatureClasses(const FeatureClassList& featureClasses);
    const QValidator* validatorFor(AttributeType type) const;

    std::shared_ptr<ValueModelCache> m_cache;
    AttributeModel* m_attributeModel;
    OperatorModel* m_operatorModel;
    ValueModel* m_valueModel;
    RuleModel* m_ruleModel;
    RuleModelDelegate* m_delegate;
    QValidator* m_boolValidator;
    QValidator* m_integerValidator;
    QValidator* m_floatValidator;

};

}  // namespace KYR::ClientGUI
