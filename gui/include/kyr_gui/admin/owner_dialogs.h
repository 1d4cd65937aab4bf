#pragma once
// Choosing an owner: the new owner of items about to change hands, or the owner and name of
// something new (a snapshot of a feature class, a saved query filter).

#include "kyr_gui/frame/kyr_dialog.h"

#include "kyr_api-3/records.h"

#include <QWidget>

#include <boost/shared_ptr.hpp>

#include <optional>
#include <string>
#include <utility>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace KYR::ClientGUI {

using OwnerAndName = std::pair<ClientUtils::Owner, std::string>;

class SelectNewOwnerWidget : public QWidget {
    Q_OBJECT
public:
    /// Offers `owners` in list order and lists `items` sorted, one a line.
    SelectNewOwnerWidget(QWidget* parent, ClientUtils::OwnerListPtr owners, QStringList items);
    /// The owner of the current row, or null.
    ClientUtils::OwnerPtr currentOwner() const;

    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* label_newOwner = nullptr;
    QComboBox* comboBox_newOwner = nullptr;
    QLabel* labelDescription = nullptr;
    QLabel* label_selectedObjects = nullptr;
    QPlainTextEdit* plainTextEdit_selectedObjects = nullptr;

private:
    ClientUtils::OwnerListPtr m_owners;
};

class SelectNewOwnerDialog : public KYRDialogTemplate<SelectNewOwnerWidget> {
    Q_OBJECT
public:
    SelectNewOwnerDialog(QWidget* parent, ClientUtils::OwnerListPtr owners, QStringList items);

signals:
    void newOwnerAccepted(KYR::ClientUtils::Owner owner);

public slots:
    void accept() override;
};

class SelectOwnerAndNameWidget : public QWidget {
    Q_OBJECT
public:
    /// The accessible owners, the main connection's user preselected.
    explicit SelectOwnerAndNameWidget(QWidget* parent);
    /// The accessible owners, the class's owner preselected and a free name proposed from the class.
    SelectOwnerAndNameWidget(QWidget* parent, const boost::shared_ptr<ClientUtils::FeatureClassDesc>& featureClass);
    /// The chosen owner and the name as typed; throws when no owner row is current.
    OwnerAndName getOwnerAndName() const;

    QFormLayout* formLayout = nullptr;
    QLabel* label_owner = nullptr;
    QComboBox* comboBox_owner = nullptr;
    QLabel* label_name = nullptr;
    QLineEdit* lineEdit_name = nullptr;

private:
    void setupUi();
    void selectOwnerNamed(const std::string& name);

    ClientUtils::OwnerListPtr m_owners;
};

class SelectOwnerAndNameDialog : public KYRDialogTemplate<SelectOwnerAndNameWidget> {
    Q_OBJECT
public:
    explicit SelectOwnerAndNameDialog(QWidget* parent = nullptr);
    SelectOwnerAndNameDialog(QWidget* parent, const boost::shared_ptr<ClientUtils::FeatureClassDesc>& featureClass);

    /// Runs the dialog (through the prompter); nothing when it is not accepted.
    static std::optional<OwnerAndName> getOwnerAndName(QWidget* parent);

signals:
    void ownerAndNameAccepted(KYR::ClientGUI::OwnerAndName ownerAndName);

public slots:
    /// Closes only with a name; an empty name keeps the dialog open.
    void accept() override;
};

}  // namespace KYR::ClientGUI
