#pragma once
// The name, colour, transparency and locks of one feature: the panel that shows and edits them,
// and the dialog that loads them from the server and writes them back on Ok.

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/records.h"

#include "ui_object_properties.h"

#include <QColor>
#include <QDialog>
#include <QWidget>

#include <vector>

class QCloseEvent;
class QDialogButtonBox;
class QGridLayout;
class QScrollArea;

namespace KYR::ClientGUI {

class LockInfoWidget;

/// The controls are the members of the form "ObjectPropsWidget" (object_properties.ui).
class ObjectPropertiesWidget : public QWidget, public Ui::ObjectPropsWidget {
    Q_OBJECT
public:
    explicit ObjectPropertiesWidget(QWidget* parent = nullptr);

    /// The colour of the spin boxes, its alpha the opacity.
    QColor GetColor() const;
    QString GetObjectName() const;
    bool HaveInteractions() const { return m_interactions; }
    bool isLocked() const { return m_locked; }

    /// Takes the alpha of `color` as the transparency.
    void SetColor(const QColor& color);
    void SetObjectName(const QString& name);
    void clear();
    /// Name, colour, transparency and locks as stored; unreadable values get their fallbacks.
    void LoadObjectProperties(const ClientUtils::NetworkPtr& connection, const ClientUtils::FeatureDesc& feature);
    /// Name, colour and transparency of a geometry read from a file; a missing name becomes
    /// "Unnamed_" and three random characters, an unusable colour 204, 204, 204 and an unusable
    /// transparency 0. A null geometry raises `KYRRuntimeException`.
    void SetFromObjectProperties(const Geometry::ClientGeometry* geometry);
    /// Writes the shown values; false (after telling the user) when the server refuses them.
    bool UpdateObjectProperties(const ClientUtils::NetworkPtr& connection, const ClientUtils::FeatureDesc& feature);
    void setLockInfo(const ClientUtils::LockInfoListPtr& locks, const ClientUtils::NetworkPtr& connection,
                     const ClientUtils::NetworkPtr& adminConnection);
    void showIsLocked(bool locked);
    void setShownLockState(bool shown);
    void startIntialisation() { m_notify = false; }
    void intialisationFinished() {
        m_interactions = false;
        m_notify = true;
    }
    /// The lock widgets created so far, in creation order; those past the last lock shown are hidden.
    const std::vector<LockInfoWidget*>& lockWidgets() const { return m_lockWidgets; }

    /// Holds the lock widgets; made on the form's scroll area contents.
    QGridLayout* gridLayout_lockinfo = nullptr;

signals:
    void ValueChanged();
    void ObjNameChanged(QString objname);
    void LockStateChanged();

public slots:
    void ChangeColor();
    void BrowseColor();
    void BrowseMoreProperties();
    void EmitChange();

private:
    void signalChange();

    std::vector<LockInfoWidget*> m_lockWidgets;
    bool m_interactions = false;
    bool m_notify = true;
    bool m_locked = false;
};

/// Remembers whether its dialog may close; a close event is ignored while it may not.
class StateDependendCloseDialog {
public:
    StateDependendCloseDialog() = default;
    StateDependendCloseDialog(const StateDependendCloseDialog&) = default;
    StateDependendCloseDialog& operator=(const StateDependendCloseDialog&) = default;
    virtual ~StateDependendCloseDialog() = default;
    bool closeAllowed = true;

protected:
    virtual void closeEvent(QCloseEvent* event);
};

/// "Set objects properties": loads one feature's name and appearance and stores them on Ok;
/// a refused store keeps the dialog open with the edits.
class Dialog_ModifyObjectProperties : public QDialog, public StateDependendCloseDialog {
    Q_OBJECT
public:
    Dialog_ModifyObjectProperties(QWidget* parent, ClientUtils::NetworkPtr connection,
                                  const ClientUtils::FeatureDesc& feature);

    ObjectPropertiesWidget* content() const { return m_content; }

    QGridLayout* gridLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    void accept() override;
    void reject() override;

private:
    ObjectPropertiesWidget* m_content = nullptr;
    ClientUtils::NetworkPtr m_connection;
    const ClientUtils::FeatureDesc& m_feature;
};

}  // namespace KYR::ClientGUI
