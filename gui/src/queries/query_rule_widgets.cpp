/*
 * Lets the user build rules over feature attributes and edit them in a table. Choosing an
 * attribute sets the operator list, the suggested values and the validator of the input boxes;
 * adding a rule turns these inputs into a Rule and appends it to the rule model, whose insert,
 * remove and reset signals are passed on as rulesChanged. The delegate edits operators and values
 * in the table with the same models and validators. Suggested values come from a cache that the
 * widget and the delegate share; it is filled from the feature classes first, and the values
 * themselves are fetched from the server on request.
 */
#include "kyr_gui/queries/query_rule_widgets.h"
#include "kyr_gui/frame/gui_thread.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"

#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QToolButton>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace KYR::ClientGUI {

// ---- AttributeModel ----------------------------------------------------------------------

int AttributeModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_attributes.size()); }

// An integer attribute named size is shown as "size: integer". Both texts go into one arg() call,
// which replaces in a single pass, so a "%2" inside a name is left alone.
QVariant AttributeModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 || index.row() >= rowCount()) return QVariant();
    const Attribute& attribute = m_attributes[static_cast<std::size_t>(index.row())];
    return QStringLiteral("%1: %2").arg(attribute.name, attributeTypeLabel(attribute.type));
}

// The swap must lie between beginResetModel() and endResetModel(), so that attached views drop
// their indexes to the old list. A combo box loses its current entry by this, which is why
// applyFeatureClasses() selects one again.
void AttributeModel::setAttributes(std::vector<Attribute> attributes) {
    KYR_ASSERT_GUI_THREAD("AttributeModel::setAttributes");
    beginResetModel();
    m_attributes = std::move(attributes);
    endResetModel();
}

// An index outside the list gives a default-built Attribute instead of an error, so callers check
// the box's current index first.
Attribute AttributeModel::attributeAt(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return Attribute{};
    return m_attributes[static_cast<std::size_t>(index.row())];
}

// ---- OperatorModel -----------------------------------------------------------------------

int OperatorModel::rowCount(const QModelIndex&) const {
    // No type means no attribute is chosen, and the operator box is empty.
    if (!m_type) return 0;
    switch (*m_type) {
    case AttributeType::Bool: return 1;
    case AttributeType::Integer:
    // This count must match the number of texts numberOpText() knows, since data() casts each row
    // straight to a NumberOp and an unknown one throws.
    case AttributeType::Float: return 6;
    case AttributeType::Text: return 2;
    }
    return 0;
}

QVariant OperatorModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !m_type || !index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    const int row = index.row();
    switch (*m_type) {
    case AttributeType::Bool: return row == 0 ? QStringLiteral("=") : QString();
    case AttributeType::Integer:
    // The row number is the operator's number: row 3 gives ">=". addRule() and the delegate rely
    // on this when they hand a combo box index to Rule::setOperator().
    case AttributeType::Float: return QString::fromStdString(numberOpText(static_cast<NumberOp>(row)));
    case AttributeType::Text: return textOpText(row);
    }
    return QVariant();
}

void OperatorModel::setType(std::optional<AttributeType> type) {
    // Setting the same type again causes no reset, so an attached box keeps its current entry.
    if (type == m_type) return;
    KYR_ASSERT_GUI_THREAD("OperatorModel::setType");
    beginResetModel();
    m_type = type;
    endResetModel();
}

// ---- ValueModel --------------------------------------------------------------------------

int ValueModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_values.size()); }

QVariant ValueModel::data(const QModelIndex& index, int role) const {
    // The edit role is answered too, because an editable combo box takes the text for its line
    // edit from it.
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || !index.isValid() || index.row() < 0 ||
        index.row() >= rowCount())
        return QVariant();
    return m_values[static_cast<std::size_t>(index.row())];
}

void ValueModel::setValues(std::vector<QVariant> values) {
    KYR_ASSERT_GUI_THREAD("ValueModel::setValues");
    beginResetModel();
    m_values = std::move(values);
    endResetModel();
}

void ValueModel::clear() { setValues({}); }

// ---- RuleModel ---------------------------------------------------------------------------

bool RuleModel::inside(const QModelIndex& index) const {
    // The model check refuses an index that belongs to another model but happens to have a fitting
    // row and column. The methods below rely on this test before they index m_rules.
    return index.isValid() && index.model() == this && index.row() >= 0 && index.row() < rowCount() &&
           index.column() >= 0 && index.column() < columnCount();
}

int RuleModel::rowCount(const QModelIndex&) const { return static_cast<int>(m_rules.size()); }
int RuleModel::columnCount(const QModelIndex&) const { return 3; }

QVariant RuleModel::data(const QModelIndex& index, int role) const {
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || !inside(index)) return QVariant();
    const Rule& rule = m_rules[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case 0: return rule.attribute().name;
    case 1: return rule.operatorText();
    // inside() has limited the column to 0, 1 or 2, so this is the value column.
    default: return rule.value();
    }
}

// Column 1 expects the operator's number, not its text; column 2 expects the value, which the rule
// converts to its own type. The attribute in column 0 cannot be changed, since its type decides
// which kind of rule is stored.
bool RuleModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !inside(index) || index.column() == 0) return false;
    Rule& rule = m_rules[static_cast<std::size_t>(index.row())];
    if (index.column() == 1)
        rule.setOperator(value.toInt());
    else
        rule.setValue(value);
    emit dataChanged(index, index, {Qt::EditRole});
    return true;
}

bool RuleModel::removeRows(int row, int count, const QModelIndex& parent) {
    // The last row to go is row + count - 1. With five rows, row 3 and count 2 end at row 4 and
    // are accepted; count 3 would end at row 5 and is refused, with nothing removed.
    if (count < 1 || parent.isValid() || row < 0 || row + count - 1 >= rowCount()) return false;
    beginRemoveRows(parent, row, row + count - 1);
    m_rules.erase(m_rules.begin() + row, m_rules.begin() + row + count);
    endRemoveRows();
    return true;
}

Qt::ItemFlags RuleModel::flags(const QModelIndex& index) const {
    if (!inside(index)) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Without this flag a view opens no editor, so the attribute column stays read-only.
    if (index.column() != 0) flags |= Qt::ItemIsEditable;
    return flags;
}

void RuleModel::addRule(Rule rule) {
    const int row = rowCount();
    // Both numbers are the row the new rule will get, which is the old row count; it has to be
    // taken before the push_back.
    beginInsertRows(QModelIndex(), row, row);
    m_rules.push_back(std::move(rule));
    endInsertRows();
}

// Goes through setRules(), so listeners get one modelReset rather than a removal per row, even if
// the list was empty already.
void RuleModel::clear() { setRules({}); }

void RuleModel::setRules(std::vector<Rule> rules) {
    KYR_ASSERT_GUI_THREAD("RuleModel::setRules");
    beginResetModel();
    m_rules = std::move(rules);
    endResetModel();
}

// The pointer leads into m_rules and must not be kept across adding, removing or replacing rules,
// which can move or destroy the elements. Changes made through it emit no dataChanged; setData()
// does.
Rule* RuleModel::ruleAt(const QModelIndex& index) {
    if (!inside(index)) return nullptr;
    return &m_rules[static_cast<std::size_t>(index.row())];
}

// ---- RuleModelDelegate -------------------------------------------------------------------

QVariant ruleValueFromText(AttributeType type, const QString& text) {
    switch (type) {
    // Only the exact lowercase "true" counts as true; "True" or an empty text gives false. The
    // boolean validator lets just the two lowercase words through.
    case AttributeType::Bool: return text == QLatin1String("true");
    case AttributeType::Integer: return qlonglong(text.toLongLong(nullptr, 10));
    case AttributeType::Float: return text.toDouble();
    case AttributeType::Text: return text;
    }
    return QVariant();
}

// The cache is borrowed, not owned: it has to exist for as long as editors are created. A null
// cache is allowed and gives value editors without suggestions.
RuleModelDelegate::RuleModelDelegate(const ValueModelCache* cache, QObject* parent)
    : QStyledItemDelegate(parent), m_cache(cache) {}

// The slots are read by the number of the AttributeType in validatorFor(), so the order boolean,
// integer, floating, text must match the enum. A null entry means any text is accepted.
void RuleModelDelegate::setValidators(const QValidator* boolean, const QValidator* integer, const QValidator* floating,
                                      const QValidator* text) {
    m_validators[0] = boolean;
    m_validators[1] = integer;
    m_validators[2] = floating;
    m_validators[3] = text;
}

const QValidator* RuleModelDelegate::validatorFor(AttributeType type) const {
    const auto index = static_cast<std::size_t>(type);
    return index < 4 ? m_validators[index] : nullptr;
}

// Column 1 gets a fixed list of operators, column 2 an editable box that suggests the cached
// values but takes others as well. Both models are children of the box and go away with it.
QWidget* RuleModelDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    if (!index.isValid() || index.column() == 0) return nullptr;
    // ruleAt() is not const, while an index hands out a const model, hence the cast. An index of
    // any other model type gives null here and so no editor.
    auto* model = qobject_cast<RuleModel*>(const_cast<QAbstractItemModel*>(index.model()));
    if (!model) return nullptr;
    const Rule* rule = model->ruleAt(index);
    if (!rule) return nullptr;
    auto* box = new QComboBox(parent);
    if (index.column() == 1) {
        auto* operators = new OperatorModel(box);
        operators->setType(rule->attribute().type);
        box->setModel(operators);
        return box;
    }
    box->setEditable(true);
    // Confirming a typed text must not add it to the suggestions.
    box->setInsertPolicy(QComboBox::NoInsert);
    auto* values = new ValueModel(box);
    if (m_cache) {
        // Values not fetched yet leave the suggestions empty; opening an editor starts no server
        // call.
        if (const auto* cached = m_cache->values(rule->attribute())) values->setValues(*cached);
    }
    box->setModel(values);
    box->setValidator(validatorFor(rule->attribute().type));
    return box;
}

void RuleModelDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* box = qobject_cast<QComboBox*>(editor);
    if (!box || !index.isValid() || index.column() == 0 || !index.model()) return;
    const QString text = index.model()->data(index, Qt::DisplayRole).toString();
    // The operator box is not editable, so setting its text selects the entry with that text; the
    // rule's operator text and the model's row text are spelled alike. The value box takes the
    // text as it is, listed or not.
    if (index.column() == 1)
        box->setCurrentText(text);
    else
        box->setEditText(text);
}

void RuleModelDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* box = qobject_cast<QComboBox*>(editor);
    if (!box || !model || !index.isValid() || index.column() == 0) return;
    if (index.column() == 1) {
        // The operator is written as its row number. With nothing selected the index is -1 and the
        // rule keeps its operator.
        if (box->currentIndex() >= 0) model->setData(index, box->currentIndex(), Qt::EditRole);
        return;
    }
    auto* rules = qobject_cast<RuleModel*>(model);
    if (!rules) return;
    const Rule* rule = rules->ruleAt(index);
    if (!rule || !box->lineEdit()) return;
    // The text is read from the line edit, not from the selected entry, because a typed value need
    // not be in the list. The rule's type decides how it is converted.
    const QVariant value = ruleValueFromText(rule->attribute().type, box->lineEdit()->text());
    if (value.isValid()) model->setData(index, value, Qt::EditRole);
}

void RuleModelDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex&) const {
    if (editor) editor->setGeometry(option.rect);
}

// ---- FeatureAttributeQueryWidget ---------------------------------------------------------

FeatureAttributeQueryWidget::FeatureAttributeQueryWidget(QWidget* parent)
    : QWidget(parent), m_cache(std::make_shared<ValueModelCache>()) {
    m_boolValidator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^(true|false)$")), this);
    m_integerValidator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[0-9]+$")), this);
    // Takes an optional sign and a decimal number such as "-2.75", "1." or ".5"; a lone "." and
    // exponents such as "1e5" do not match.
    m_floatValidator = new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^[-+]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)$")), this);
    // The delegate gets the cache as a plain pointer, while the widget holds the shared one. The
    // validators must exist before they are handed over here.
    m_delegate = new RuleModelDelegate(m_cache.get(), this);
    m_delegate->setValidators(m_boolValidator, m_integerValidator, m_floatValidator, nullptr);
    m_attributeModel = new AttributeModel(this);
    m_operatorModel = new OperatorModel(this);
    m_valueModel = new ValueModel(this);
    m_ruleModel = new RuleModel(this);

    // The controls come from the form; the table and the boxes get their models here.
    setupUi(this);
    // The operator box takes the width its longest operator needs (65 px cut "LIKE" and the arrow).
    tableViewQueryRules->setItemDelegate(m_delegate);
    tableViewQueryRules->setModel(m_ruleModel);
    // The modes are set per column, so the model has to be in place first: without it the header
    // has no columns to set them on.
    tableViewQueryRules->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    tableViewQueryRules->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    tableViewQueryRules->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    tableViewQueryRules->setColumnWidth(1, comboBoxOperator->width());
    comboBoxAttribute->setModel(m_attributeModel);
    comboBoxOperator->setModel(m_operatorModel);
    comboBoxValue->setModel(m_valueModel);

    // Connected after the models are set, so that setting up the boxes does not already run the
    // slots.
    connect(comboBoxAttribute, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &FeatureAttributeQueryWidget::attributeSelected);
    connect(comboBoxValue, &QComboBox::editTextChanged, this, &FeatureAttributeQueryWidget::valueTextChanged);
    connect(pushButtonAddQueryRule, &QPushButton::clicked, this, &FeatureAttributeQueryWidget::addRule);
    connect(toolButtonLoadValues, &QToolButton::clicked, this, &FeatureAttributeQueryWidget::loadValues);
    connect(pushButtonRemoveQueryRule, &QPushButton::clicked, this, &FeatureAttributeQueryWidget::removeSelectedRules);
    connect(pushButtonClearAllRules, &QPushButton::clicked, this, &FeatureAttributeQueryWidget::clearRules);
    connect(m_ruleModel, &QAbstractItemModel::rowsInserted, this, &FeatureAttributeQueryWidget::rulesChanged);
    connect(m_ruleModel, &QAbstractItemModel::rowsRemoved, this, &FeatureAttributeQueryWidget::rulesChanged);
    connect(m_ruleModel, &QAbstractItemModel::modelReset, this, &FeatureAttributeQueryWidget::rulesChanged);
}

FeatureAttributeQueryWidget::~FeatureAttributeQueryWidget() = default;

const QValidator* FeatureAttributeQueryWidget::validatorFor(AttributeType type) const {
    switch (type) {
    case AttributeType::Bool: return m_boolValidator;
    case AttributeType::Integer: return m_integerValidator;
    case AttributeType::Float: return m_floatValidator;
    case AttributeType::Text: return nullptr;
    }
    return nullptr;
}

void FeatureAttributeQueryWidget::setRules(std::vector<Rule> rules) { m_ruleModel->setRules(std::move(rules)); }

void FeatureAttributeQueryWidget::clearRules() { m_ruleModel->clear(); }

// Shared by setup and update: it refills the cache, which drops the fetched values, and selects
// the first attribute again. Existing rules are not touched here.
void FeatureAttributeQueryWidget::applyFeatureClasses(const FeatureClassList& featureClasses) {
    m_cache->setup(featureClasses);
    m_attributeModel->setAttributes(m_cache->attributes());
    // A reset model leaves the box without a current entry; selecting the first one sets the states.
    comboBoxAttribute->setCurrentIndex(-1);
    comboBoxAttribute->setCurrentIndex(m_attributeModel->rowCount() > 0 ? 0 : -1);
    // Called directly as well, because with an empty list the index goes from -1 to -1 and the box
    // sends no signal; the controls would then keep their former states.
    attributeSelected(comboBoxAttribute->currentIndex());
}

void FeatureAttributeQueryWidget::setupFromFeatureClasses(const FeatureClassList& featureClasses) {
    applyFeatureClasses(featureClasses);
    clearRules();
}

// Keeps the rules, even those whose attribute no longer occurs in the new classes;
// setupFromFeatureClasses() starts with an empty list instead.
void FeatureAttributeQueryWidget::updateFromFeatureClasses(const FeatureClassList& featureClasses) {
    applyFeatureClasses(featureClasses);
}

void FeatureAttributeQueryWidget::attributeSelected(int index) {
    if (index < 0) {
        m_operatorModel->setType(std::nullopt);
        m_valueModel->clear();
        comboBoxOperator->setEnabled(false);
        comboBoxValue->setEnabled(false);
        pushButtonAddQueryRule->setEnabled(false);
        toolButtonLoadValues->setEnabled(false);
        return;
    }
    const Attribute attribute = m_attributeModel->attributeAt(m_attributeModel->index(index, 0));
    m_operatorModel->setType(attribute.type);
    if (const auto* values = m_cache->values(attribute))
        m_valueModel->setValues(*values);
    else
        m_valueModel->clear();
    comboBoxOperator->setEnabled(true);
    comboBoxOperator->setCurrentIndex(0);
    comboBoxValue->setEnabled(true);
    // A text rule may have an empty value, so it can be added at once. For the other types the
    // button waits until valueTextChanged() finds an acceptable text.
    pushButtonAddQueryRule->setEnabled(attribute.type == AttributeType::Text);
    toolButtonLoadValues->setEnabled(true);
    comboBoxValue->setValidator(validatorFor(attribute.type));
}

void FeatureAttributeQueryWidget::valueTextChanged(const QString& text) {
    const QValidator* validator = comboBoxValue->validator();
    if (!validator) {
        pushButtonAddQueryRule->setEnabled(true);
        return;
    }
    // validate() takes its arguments by non-const reference and may change them, so it works on a
    // copy.
    QString copy = text;
    int position = 0;
    // An intermediate text is not enough: for a float attribute "-" leaves the button off and "-2"
    // turns it on.
    pushButtonAddQueryRule->setEnabled(validator->validate(copy, position) == QValidator::Acceptable);
}

void FeatureAttributeQueryWidget::addRule() {
    const int current = comboBoxAttribute->currentIndex();
    if (current < 0) return;
    const Attribute attribute = m_attributeModel->attributeAt(m_attributeModel->index(current, 0));
    // Starts with the default rule of the attribute's type, whose operator and value are then
    // replaced by the inputs.
    Rule rule = Rule::forAttribute(attribute);
    rule.setOperator(comboBoxOperator->currentIndex());
    const QString text = comboBoxValue->lineEdit() ? comboBoxValue->lineEdit()->text() : comboBoxValue->currentText();
    rule.setValue(ruleValueFromText(attribute.type, text));
    m_ruleModel->addRule(std::move(rule));
    // The first attribute is selected before the value is cleared, so that the cleared text is
    // checked by the validator of that attribute and the button ends in the matching state.
    comboBoxAttribute->setCurrentIndex(0);
    comboBoxValue->setEditText(QString());
    comboBoxValue->setCurrentIndex(-1);
}

void FeatureAttributeQueryWidget::loadValues() {
    const int current = comboBoxAttribute->currentIndex();
    if (current < 0) return;
    const Attribute attribute = m_attributeModel->attributeAt(m_attributeModel->index(current, 0));
    // The worker reads the values on a pooled connection from sources copied out of the cache;
    // the callback, in the GUI thread, stores them and shows what the cache holds (nothing new
    // after a failure). A stopped fetch, or one whose classes were set up anew meanwhile (its
    // worker may go on reading long after Stop), leaves the cache and the box as they are.
    const auto request = std::make_shared<const ValueModelCache::ValueRequest>(m_cache->request(attribute));
    const auto read = std::make_shared<std::vector<QVariant>>();
    // The generation is noted before the task starts; a different number in the callback means
    // setup() or clear() has run in between.
    const std::uint64_t setUp = m_cache->generation();
    auto pool = Catalog::getInstance()->getConnectionPool();
    const QString label = tr("Fetching attribute values...");
    callServerThen(
        this, label,
        [request, read, pool] {
            auto connection = pool->acquire();
            *read = ValueModelCache::readValues(*request, *connection);
        },
        [this, attribute, label, read, setUp](const ServerAnswer& answer) {
            if (answer.stopped) return;
            // After a failure the method goes on: the user is told, nothing is stored, and the box
            // shows the values cached earlier, if there are any.
            if (answer.error) tellCallFailure(label, answer);
            if (m_cache->generation() != setUp) return;
            if (!answer.error) m_cache->storeValues(attribute, std::move(*read));
            const auto* values = m_cache->values(attribute);
            m_valueModel->setValues(values ? *values : std::vector<QVariant>());
        },
        ServerCallOptions{.blocking = true});
}

void FeatureAttributeQueryWidget::removeSelectedRules() {
    auto* selection = tableViewQueryRules->selectionModel();
    if (!selection) return;
    QModelIndexList rows = selection->selectedRows(0);
    if (rows.isEmpty()) return;
    // Highest row first, because each removal moves the rows below it up. For rows 1 and 3,
    // removing 1 first would turn the old row 4 into row 3, and the wrong rule would go. Just the
    // row numbers are used after the first removal.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() > b.row(); });
    for (const QModelIndex& row : rows) m_ruleModel->removeRow(row.row());
}

}  // namespace KYR::ClientGUI
