// The least colour scale editor: the values of one theme and adding values to it.

#include "kyr_gui/color_scale_dialogs.h"

#include "kyr_gui/display.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;

EditColorScalesWidget::EditColorScalesWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("EditColorScalesWidget"));
    auto* layout = new QVBoxLayout(this);
    label_scale = new QLabel(this);
    label_scale->setObjectName(QStringLiteral("label_scale"));
    listWidget_values = new QListWidget(this);
    listWidget_values->setObjectName(QStringLiteral("listWidget_values"));
    lineEdit_newValue = new QLineEdit(this);
    lineEdit_newValue->setObjectName(QStringLiteral("lineEdit_newValue"));
    pushButton_addValue = new QPushButton(tr("Add Value"), this);
    pushButton_addValue->setObjectName(QStringLiteral("pushButton_addValue"));
    auto* row = new QHBoxLayout;
    row->addWidget(lineEdit_newValue, 1);
    row->addWidget(pushButton_addValue);
    layout->addWidget(label_scale);
    layout->addWidget(listWidget_values, 1);
    layout->addLayout(row);
    connect(pushButton_addValue, &QPushButton::clicked, this, [this] {
        addValue(lineEdit_newValue->text());
        lineEdit_newValue->clear();
    });
}

// Editing happens on the object that clone() returns, so addValue works on that one and not on the
// pointer passed in. With a null scale the list is emptied and addValue ignores input. Text half
// typed for the previous scale is dropped when a new one arrives.
void EditColorScalesWidget::setColorScale(const DynamicColorScalePtr& scale) {
    m_scale = scale ? scale->clone() : DynamicColorScalePtr();
    if (m_scale && !lineEdit_newValue->text().isEmpty()) lineEdit_newValue->clear();
    showValues();
}

// Does nothing without a scale, for empty text or for a scale that is not discrete, because only
// quanta are built here. The text serves as both value and label, and the colour starts as the
// scale's no-data colour.
void EditColorScalesWidget::addValue(const QString& text) {
    if (!m_scale || text.isEmpty() || m_scale->getType() != DYNAMIC_DISCRETE) return;
    auto value = boost::make_shared<DCVQuantum>();
    value->value = ToStdString(text);
    value->label = value->value;
    value->color = m_scale->getNdvColor();
    // The count is taken before the value is added, so the new value goes to the end: with three
    // values present it gets order 3, after 0, 1 and 2.
    value->order = std::int32_t(m_scale->getValueCount());
    m_scale->addValue(value);
    showValues();
}

void EditColorScalesWidget::showValues() {
    listWidget_values->clear();
    if (!m_scale) return;
    label_scale->setText(ToQString(m_scale->getLabel()));
    for (const auto& value : m_scale->values())
        if (value) listWidget_values->addItem(ToQString(value->getLabel()));
}

EditColorScalesDialog::EditColorScalesDialog(QWidget* parent) : KYRDialogTemplate<EditColorScalesWidget>(parent) {
    SetContentWidget(new EditColorScalesWidget(this));
    setWindowTitle(tr("Edit Colorscales"));
}

}  // namespace KYR::ClientGUI
