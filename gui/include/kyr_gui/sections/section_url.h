#pragma once
// The section URL assistant: turns a section request into the query URL of the web script that
// produces a cross-section, a map or a virtual borehole. Each parameter carries its value or a
// placeholder (#NAME#) that the calling web application fills in; nothing is sent from here.

#include "kyr_api-3/geometry_records.h"
#include "kyr_api-3/records.h"
#include "kyr_api-3/section_records.h"

#include "ui_section_url.h"

#include <QMap>
#include <QVariant>
#include <QWidget>

namespace KYR::ClientGUI {

/// The controls are the members of the form "widget_GenerateSectionUrl" (section_url.ui); the
/// parameter rows are made in the form's scroll area, on its layout `gridLayout`.
class GenerateSectionUrlWidget : public QWidget, public Ui::widget_GenerateSectionUrl {
    Q_OBJECT
public:
    explicit GenerateSectionUrlWidget(QWidget* parent = nullptr);

    void setIsShapeOutput(bool shapeOutput) { m_shapeOutput = shapeOutput; }
    void setBoreHoleImageParameter(const ClientUtils::BoreHoleImageParameters& parameters);
    void setMapImageParameters(const ClientUtils::MapImageParameters& parameters);
    void setSectionImageParameters(const ClientUtils::SectionImageParameters& parameters);
    void setOutputImageParameters(const ClientUtils::OutputImageParameters& parameters);
    void setOutputShapeParameters(const ClientUtils::OutputShapeParameters& parameters);
    void setDiVaKey(const ClientUtils::DiVaKey& key);
    void setSRS(boost::shared_ptr<Geometry::SRS> srs);

    void SetupForBoreholeGeneration();
    void SetupForMapGeneration();
    void SetupForSectionGeneration();

    /// The URL for the current rows; `KYRRuntimeException` without an address.
    QString getURL() const;

public slots:
    /// Shows the URL and copies it to the clipboard; a failure is reported in a message box.
    void generateURL();

protected:
    void addParameterWidget(const QString& pName, const QString& label, const QString& value,
                            const QString& placeHolder, const QString& toolTip, bool enabled, bool usePlaceHolder);
    void setupCommonInputParameter();
    void setupCommonOutputParameter();
    void setupShapeOutputParameter();
    void setupUIGridLayoutAndHeadings();
    static QString EncodePlus(QString text);
    static QString LabelString(QString value);

private:
    QLabel* getValueLabel(const QString& name) const;
    bool usePlaceHolder(const QString& name) const;
    QString getPlaceHolderValue(const QString& name) const;
    QVariant getValue(const QString& name, bool* placeHolder) const;
    static QVariant getValue(const QLabel* label);
    static void setValue(QLabel* label, const QString& value, bool displayOnly);
    void fill(const QString& name, const QString& value) { setValue(getValueLabel(name), value, false); }
    void fillIntersection(const ClientUtils::IntersectionGeometryParameters& parameters);

    QMap<QString, QLabel*> m_valueLabels;
    QMap<QString, QLineEdit*> m_placeHolders;
    bool m_shapeOutput = false;
};

}  // namespace KYR::ClientGUI
