#include "kyr_gui/feature_classes/object_properties.h"

#include "kyr_gui/frame/display.h"
#include "kyr_gui/feature_classes/lock_info_widget.h"
#include "kyr_gui/frame/prompter.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/helpers.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <boost/make_shared.hpp>

namespace KYR::ClientGUI {

using namespace KYR::ClientUtils;
using Utils::Console;
using Utils::Converter;
namespace ex = KYR::exceptions;

namespace {

int rounded(float value) { return int(Converter::roundf(value)); }

/// The float of a stored colour attribute; throws when it is missing, NULL or of another type.
float storedFloat(const Record& values, const char* name) {
    const auto found = values.find(name);
    if (found == values.end() || !found->second) throw ex::KYRNotFound(std::string("No value ") + name, 1);
    return found->second->getAs<float>();
}

}  // namespace

ObjectPropertiesWidget::ObjectPropertiesWidget(QWidget* parent) : QWidget(parent) {
    setupUi(this);
    // Each slider and its spin box follow each other; a slider's move is a colour change.
    const std::pair<QSlider*, QSpinBox*> pairs[] = {{slider_red, spnbx_red_absolut},
                                                    {slider_green, spnbx_green_absolut},
                                                    {slider_blue, spnbx_blue_absolut},
                                                    {slider_alpha, spnbx_alpha}};
    for (const auto& [slider, box] : pairs) {
        connect(slider, &QSlider::valueChanged, box, &QSpinBox::setValue);
        connect(box, qOverload<int>(&QSpinBox::valueChanged), slider, &QSlider::setValue);
        connect(slider, &QSlider::valueChanged, this, &ObjectPropertiesWidget::ChangeColor);
    }
    connect(btn_browser_color, &QToolButton::clicked, this, &ObjectPropertiesWidget::BrowseColor);
    gridLayout_lockinfo = new QGridLayout(scrollAreaWidgetContents);
    gridLayout_lockinfo->setObjectName(QStringLiteral("gridLayout_lockinfo"));
    scrlArea_lock_info->hide();
    connect(edt_oname, &QLineEdit::textChanged, this, &ObjectPropertiesWidget::EmitChange);
    connect(edt_oname, &QLineEdit::textChanged, this, &ObjectPropertiesWidget::ObjNameChanged);
}

void ObjectPropertiesWidget::signalChange() {
    if (!m_notify) return;
    m_interactions = true;
    emit ValueChanged();
}

QColor ObjectPropertiesWidget::GetColor() const {
    const float alpha = float(100 - spnbx_alpha->value()) / 100.0f * 255.0f;
    return QColor(spnbx_red_absolut->value(), spnbx_green_absolut->value(), spnbx_blue_absolut->value(),
                  rounded(alpha));
}

QString ObjectPropertiesWidget::GetObjectName() const { return edt_oname->text(); }

void ObjectPropertiesWidget::SetColor(const QColor& color) {
    spnbx_red_absolut->setValue(rounded(float(color.redF() * 255)));
    spnbx_green_absolut->setValue(rounded(float(color.greenF() * 255)));
    spnbx_blue_absolut->setValue(rounded(float(color.blueF() * 255)));
    spnbx_alpha->setValue(rounded(float(color.alphaF() * 100)));
    signalChange();
}

void ObjectPropertiesWidget::SetObjectName(const QString& name) {
    edt_oname->setText(name);
    signalChange();
}

void ObjectPropertiesWidget::clear() {
    m_notify = false;
    SetColor(QColor());
    edt_oname->clear();
    scrlArea_lock_info->hide();
    m_interactions = false;
    m_notify = true;
}

void ObjectPropertiesWidget::LoadObjectProperties(const NetworkPtr& connection, const FeatureDesc& feature) {
    if (!connection) throw ex::NoConnection("bad pointer!", 1);
    const RecordPtr values = connection->GetObjectPropertyValues(feature);
    const Record empty;
    const Record& stored = values ? *values : empty;
    try {
        const auto found = stored.find("oname");
        // A feature without a stored object name shows its own name.
        if ((found == stored.end() || !found->second || found->second->isNullValue()) && !feature.name.empty())
            edt_oname->setText(ToQString(feature.name));
        else if (found == stored.end() || !found->second)
            throw ex::KYRNotFound("No name", 1);
        else
            edt_oname->setText(ToQString(found->second->getAs<std::string>()));
    } catch (const std::exception&) {
        edt_oname->setText(QStringLiteral("Unnamed_") + ToQString(Converter::randomStrGen(3)));
    }
    try {
        const float red = storedFloat(stored, "color_red");
        const float green = storedFloat(stored, "color_green");
        const float blue = storedFloat(stored, "color_blue");
        if (red < 0 || green < 0 || blue < 0) {
            Console::SendWarning("get colors: Bad color value set!");
            throw ex::KYRInvalidArgument("Bad color value", 1);
        }
        spnbx_red_absolut->setValue(rounded(red * 255));
        spnbx_green_absolut->setValue(rounded(green * 255));
        spnbx_blue_absolut->setValue(rounded(blue * 255));
    } catch (const std::exception&) {
        spnbx_red_absolut->setValue(204);
        spnbx_green_absolut->setValue(204);
        spnbx_blue_absolut->setValue(204);
    }
    try {
        const float transparency = storedFloat(stored, "style_transparency");
        if (transparency < 0) {
            Console::SendWarning("get alpha: Bad transparency value set!");
            throw ex::KYRInvalidArgument("Bad transparency value", 1);
        }
        spnbx_alpha->setValue(rounded(transparency * 100));
    } catch (const std::exception&) {
        spnbx_alpha->setValue(0);
    }
    try {
        auto locks = makeList<LockInfo>();
        if (auto held = connection->GetLockInfo(feature.geometryId)) locks->push_back(held);
        setLockInfo(locks, connection, NetworkPtr());
    } catch (const std::exception& e) {
        Console::SendWarning(std::string("A problem occured while loading lock info: ") + e.what());
    }
    signalChange();
}

void ObjectPropertiesWidget::SetFromObjectProperties(const Geometry::ClientGeometry* geometry) {
    if (!geometry) throw ex::KYRRuntimeException("Parameter ClientGeometry* invalid pointer.", 1);
    const std::string& name = geometry->GetName();
    edt_oname->setText(name.empty() ? QStringLiteral("Unnamed_") + ToQString(Converter::randomStrGen(3)) : ToQString(name));
    const auto& color = geometry->GetColor();
    if (color.r < 0 || color.g < 0 || color.b < 0) {
        spnbx_red_absolut->setValue(204);
        spnbx_green_absolut->setValue(204);
        spnbx_blue_absolut->setValue(204);
    } else {
        spnbx_red_absolut->setValue(rounded(color.r * 255));
        spnbx_green_absolut->setValue(rounded(color.g * 255));
        spnbx_blue_absolut->setValue(rounded(color.b * 255));
    }
    spnbx_alpha->setValue(geometry->transparency < 0 ? 0 : rounded(geometry->transparency * 100));
    signalChange();
}

bool ObjectPropertiesWidget::UpdateObjectProperties(const NetworkPtr& connection, const FeatureDesc& feature) {
    if (!connection) throw ex::NoConnection("bad pointer.", 1);
    const std::string name = ToStdString(edt_oname->text());
    const QColor color = GetColor();
    const std::string table = feature.featureClass ? feature.featureClass->getFullName() : std::string();
    auto value = [&](const char* attribute, DataType type, bool notNull, boost::any v) {
        auto desc = boost::make_shared<TableAttributeDesc>(attribute, table, type, 1, notNull, "", -1, -1);
        return boost::make_shared<TableAttributeVal>(desc, std::move(v));
    };
    Record record;
    record["oname"] = value("oname", DataType::Text, true, name);
    record["color_red"] = value("color_red", DataType::Float, false, float(color.redF()));
    record["color_green"] = value("color_green", DataType::Float, false, float(color.greenF()));
    record["color_blue"] = value("color_blue", DataType::Float, false, float(color.blueF()));
    record["style_transparency"] = value("style_transparency", DataType::Float, false, float(1 - color.alphaF()));
    const std::string id = std::to_string(feature.geometryId);
    try {
        FeatureClassDesc featureClass = feature.featureClass ? *feature.featureClass : FeatureClassDesc();
        featureClass.id = feature.featureClassId;
        ObjectPropertyValues values;
        values[feature.geometryId] = record;
        connection->UpdateObjectPropertyValues(featureClass, values);
    } catch (const ex::KYRRuntimeException& e) {
        Console::SendError("Update object properties for geometry with id=" + id +
                           " failed. Detailed message: " + e.message);
        askUser(QMessageBox::Critical, this, tr("KYR Desktop"),
                tr("<b>Some entered values are invalid!</b> <br/><br/> Message: <br/> Error executing update on "
                   "geometry with id=") +
                    ToQString(id) + tr(". <br/><br/> Detailed message: <br/> ") + ToQString(e.message));
        return false;
    } catch (...) {
        Console::SendError("Update object properties for geometry with id=" + id + " failed. Unknown exception caught!");
        askUser(QMessageBox::Critical, this, tr("KYR Desktop"),
                tr("<b>Some entered values are invalid!</b> <br/><br/> Message: <br/> Error executing update on "
                   "geometry with id=") +
                    ToQString(id) + tr(". <br/><br/>  Unknown exception caught!"));
        return false;
    }
    return true;
}

void ObjectPropertiesWidget::setLockInfo(const LockInfoListPtr& locks, const NetworkPtr& connection,
                                         const NetworkPtr& adminConnection) {
    // One lock widget per lock, created on demand and reused; a reused one keeps the connections
    // it was created with.
    const std::size_t count = locks ? locks->size() : 0;
    scrlArea_lock_info->setVisible(count > 0);
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= m_lockWidgets.size()) {
            auto* lock = new LockInfoWidget(scrollAreaWidgetContents, connection, adminConnection);
            m_lockWidgets.push_back(lock);
            gridLayout_lockinfo->addWidget(lock, int(i), 0);
            connect(lock, &LockInfoWidget::LockStateChanged, this, &ObjectPropertiesWidget::LockStateChanged);
        }
        m_lockWidgets[i]->setLockInfo((*locks)[i]);
        m_lockWidgets[i]->show();
    }
    for (std::size_t i = count; i < m_lockWidgets.size(); ++i) m_lockWidgets[i]->hide();
}

void ObjectPropertiesWidget::showIsLocked(bool locked) {
    m_locked = locked;
    scrlArea_lock_info->setVisible(locked);
}

void ObjectPropertiesWidget::setShownLockState(bool shown) { scrlArea_lock_info->setVisible(shown); }

void ObjectPropertiesWidget::ChangeColor() {
    const QColor color = GetColor();
    btn_browser_color->setStyleSheet(QStringLiteral("background-color: rgba(%1, %2, %3, %4);")
                                         .arg(color.red())
                                         .arg(color.green())
                                         .arg(color.blue())
                                         .arg(color.alpha()));
    signalChange();
}

void ObjectPropertiesWidget::BrowseColor() {
    ColorRequest request;
    request.parent = this;
    request.initial = GetColor();
    request.withAlpha = false;
    const auto chosen = Prompter::instance().color(request);
    if (!chosen || !chosen->isValid()) return;
    spnbx_red_absolut->setValue(chosen->red());
    spnbx_green_absolut->setValue(chosen->green());
    spnbx_blue_absolut->setValue(chosen->blue());
    signalChange();
}

void ObjectPropertiesWidget::BrowseMoreProperties() { Console::SendDebug("Well show me more properties!"); }

void ObjectPropertiesWidget::EmitChange() { signalChange(); }

// ---- the dialog --------------------------------------------------------------------------------

void StateDependendCloseDialog::closeEvent(QCloseEvent* event) {
    if (closeAllowed) event->accept();
    else event->ignore();
}

Dialog_ModifyObjectProperties::Dialog_ModifyObjectProperties(QWidget* parent, NetworkPtr connection,
                                                             const FeatureDesc& feature)
    : QDialog(parent), m_connection(std::move(connection)), m_feature(feature) {
    closeAllowed = true;
    if (objectName().isEmpty()) setObjectName(QStringLiteral("DialogOneWidget"));
    resize(438, 350);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(true);
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(0, 0, 420, 299);
    scrollArea->setWidget(scrollAreaWidgetContents);
    gridLayout->addWidget(scrollArea, 0, 0);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    gridLayout->addWidget(buttonBox, 1, 0);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &Dialog_ModifyObjectProperties::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &Dialog_ModifyObjectProperties::reject);
    setWindowTitle(QCoreApplication::translate("Dialog_ModifyObjectPropertiesTitle", "Set objects properties"));
    m_content = new ObjectPropertiesWidget(this);
    m_content->LoadObjectProperties(m_connection, m_feature);
    scrollArea->setWidget(m_content);  // replaces (and deletes) the placeholder contents
    scrollAreaWidgetContents = m_content;
}

void Dialog_ModifyObjectProperties::accept() {
    if (m_content->UpdateObjectProperties(m_connection, m_feature)) {
        closeAllowed = true;
        QDialog::accept();
    } else {
        closeAllowed = false;
    }
}

void Dialog_ModifyObjectProperties::reject() {
    closeAllowed = true;
    QDialog::reject();
}

}  // namespace KYR::ClientGUI
