#pragma once
// Small choosers of the property dialogs: the editor of one property alias (as a widget and as a
// dialog) and the editable box that resolves a typed text to one of its referenced values; the
// access level chooser comes from the shared widgets.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/shared_widgets.h"

#include "kyr_api-3/records.h"

#include <QComboBox>
#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

class QCompleter;
class QFormLayout;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace KYR::ClientGUI {

/// The label and access level of one property alias.
class EditPropertyAliasWidget : public QWidget {
    Q_OBJECT
public:
    explicit EditPropertyAliasWidget(QWidget* parent = nullptr);
    ClientUtils::PropertyAliasPtr getAlias() const;
    void setAlias(const ClientUtils::PropertyAliasPtr& alias);
    /// True when a label is given; throws otherwise.
    bool validate() const;

    QLabel* label_aliasLabel = nullptr;
    QLineEdit* lineEdit_aliasLabel = nullptr;
    QLabel* label_accessLevel = nullptr;
    AccessLevelCombobox* comboBox_accessLevel = nullptr;
};

/// The box "Define Alias / Limit Access" of the add-property forms, added as a row of `form`:
/// checkable, unchecked, with an alias editor in its grid that is visible while the box is checked.
struct AliasGroup {
    QGroupBox* box = nullptr;
    QGridLayout* grid = nullptr;
    EditPropertyAliasWidget* editor = nullptr;
};
AliasGroup addAliasGroup(QFormLayout* form, QWidget* parent);

class EditPropertyAliasDialog : public KYRDialogTemplate<EditPropertyAliasWidget> {
    Q_OBJECT
public:
    explicit EditPropertyAliasDialog(QWidget* parent = nullptr);
    ClientUtils::PropertyAliasPtr getAlias() const;
    void setAlias(const ClientUtils::PropertyAliasPtr& alias);
};

/// An editable box over a list of names (tables, columns) whose typed text is resolved, when the
/// box loses the focus, to the first name that contains it.
class ReferencedValueComboBox : public QComboBox {
public:
    explicit ReferencedValueComboBox(QWidget* parent = nullptr, const QStringList& values = {});
    void setValueList(const boost::shared_ptr<std::vector<std::string>>& values);
    void setSelectedIndex(int index);
    int getSelectedIndex() const { return currentIndex(); }
    QString getValue() const;
    /// The names offered (those of the completer).
    QStringList valueList() const;

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    QCompleter* m_completer = nullptr;
};

}  // namespace KYR::ClientGUI
