#pragma once
// The binding of the widgets that the colour-map and the theme definition forms share: both forms
// (color_map_definition.ui, color_scale_definition.ui) give them the same names.

#include "kyr_gui/colors/color_definition_editor.h"

#include <QTableWidget>
#include <QWidget>

namespace KYR::ClientGUI {

template <class Form>
void ColorDefinitionEditor::bindSharedWidgets(const Form& form) {
    textEdit_description = form.textEdit_description;
    lineEdit_interpretationLabel = form.lineEdit_interpretationLabel;
    lineEdit_matchList = form.lineEdit_matchList;
    label_hintMatchList = form.label_hintMatchList;
    comboBox_accessLevel = form.comboBox_accessLevel;
    label_hintAccessLevel = form.label_hintAccessLevel;
    widget_cont = form.widget_cont;
    pushButtonManageColorSchemesCont = form.pushButtonManageColorSchemesCont;
    pushButtonReverseColors = form.pushButtonReverseColors;
    widget_labels = form.widget_labels;
    // The label strip keeps the object name it has always had (a form's names are unique).
    widget_labels->setObjectName(QStringLiteral("widget"));
    slider_intervalEditing = form.slider_intervalEditing;
    widget_discrete = form.widget_discrete;
    comboBoxColorSchemeDiscrete = form.comboBoxColorSchemeDiscrete;
    pushButtonManageColorSchemesDisc = form.pushButtonManageColorSchemesDisc;
    tableWidget_discreteValues = form.tableWidget_discreteValues;
    tableWidget_discreteValues->sortByColumn(3, Qt::AscendingOrder);  // by the order column
    btn_clipboardInserter_discrete = form.btn_clipboardInserter_discrete;
    pushButton_delDiscrete = form.pushButton_delDiscrete;
    pushButton_addDiscrete = form.pushButton_addDiscrete;
}

}  // namespace KYR::ClientGUI
