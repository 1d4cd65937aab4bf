#pragma once
// The Section Image Designer: four categories (data, section type, section definition, output)
// that together build the requests of borehole, section and map images or shapefiles cut below a
// model-management node.

#include "kyr_gui/frame/kyr_dialog.h"

#include <kyr_api-3/section_records.h>

#include "ui_section_data.h"
#include "ui_section_definition.h"
#include "ui_section_designer.h"
#include "ui_section_output.h"
#include "ui_section_type.h"

#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QButtonGroup;
class QTreeWidgetItem;

namespace KYR::ClientGUI {

/// "(1) Data": the model-management key and how the cut is coloured. The controls are the members
/// of the form "widget_GetSliceParameterData" (section_data.ui).
class GetSliceParameterDataWidget : public QWidget, public Ui::widget_GetSliceParameterData {
    Q_OBJECT
public:
    explicit GetSliceParameterDataWidget(QWidget* parent = nullptr);
    ClientUtils::DiVaKey getDiVaKey() const;
    void setDiVaKey(const ClientUtils::DiVaKey& key);
    ClientUtils::PropertySelection getPropertySelection() const;
    bool isSimplexPropertyColored() const;

public slots:
    void TryUpdateViewFromDiVaKey();
    /// Runs the "Edit Colormaps" dialog over the client-wide colour-map model, then shows the
    /// edited list with the map chosen before still chosen where it remains.
    void ManageColorMaps();
    void ReceiveSimplexPropertyNameList();
    void setSimplexPropertyNames(QStringList namesList);

protected:
    ClientUtils::Id getColorMapId() const;

private:
    bool m_namesReceived = false;
};

/// "(2) Section Type": borehole, vertical section or horizontal map. The controls are the members
/// of the form "widget_GetSliceParameterSectionType" (section_type.ui).
class GetSliceParameterSectionTypeWidget : public QWidget, public Ui::widget_GetSliceParameterSectionType {
    Q_OBJECT
public:
    explicit GetSliceParameterSectionTypeWidget(QWidget* parent = nullptr);
    ~GetSliceParameterSectionTypeWidget() override;
    int getType() const;
    void setType(int type);

signals:
    void typeToggled(int sectionType);

private:
    std::unique_ptr<QButtonGroup> m_group;
};

/// "(3) Section Definition": where the cut goes, typed in or read from a geometry file. The
/// controls are the members of the form "widget_GetSliceParameterSectionDefintion"
/// (section_definition.ui).
class GetSliceParameterSectionDefintionWidget : public QWidget, public Ui::widget_GetSliceParameterSectionDefintion {
    Q_OBJECT
public:
    explicit GetSliceParameterSectionDefintionWidget(QWidget* parent = nullptr);

    std::string getIntersectionGeometry() const;
    std::vector<std::string> getIntersectionGeometries() const;
    std::vector<std::string> getTitles() const;
    std::string getGeometryType() const;
    Geometry::SRSPtr getSRS() const;
    float getMapDepth() const;
    float getMapWidth() const;
    float getStartDepth() const;
    float getEndDepth() const;
    float getDip() const;
    float getAzimut() const;
    ClientUtils::MapImageDirection::Direction getMapDirection() const;
    ClientUtils::DepthRange getZRange() const;
    ClientUtils::Distance getPointProjectionDistance() const;
    bool isBoreholeVertical() const;
    bool isStartDepthDefinied() const;
    bool isEndDepthDefinied() const;
    void clearFormular();

public slots:
    void setupBySectionType(int sectionType);
    void readIntersectionGeometryFile();
    void checkInputs();
    void inputRadiobuttonsChanged();

protected:
    ClientUtils::SurfacePoint getPoint() const;
    ClientUtils::SurfaceLine getLine() const;

private:
    int m_sectionType = -1;
    QStringList m_pointFilters, m_lineFilters;
    Geometry::SRSPtr m_fileSrs;
    std::vector<std::string> m_fileGeometries;
    std::vector<std::string> m_fileTitles;
};

/// "(4) Output Options": directory, format, templates, scale and shapefile options. The controls
/// are the members of the form "widget_GetSliceParameterOutput" (section_output.ui).
class GetSliceParameterOutputWidget : public QWidget, public Ui::widget_GetSliceParameterOutput {
    Q_OBJECT
public:
    enum OutputFormat : int { SVG = 0, PDF = 1, PNG = 2, SHP = 3 };
    explicit GetSliceParameterOutputWidget(QWidget* parent = nullptr);

    std::string getOutputPath() const;
    std::string getTemplateFileName() const;
    std::string getLegendTemplateFileName() const;
    std::string getAdditionalParameters() const;
    std::string getTitle() const;
    KYR::ImageType getOutputFormat() const;
    bool isShapeFormat() const;
    void setOutFormat(OutputFormat format);
    ClientUtils::ScaleParameter1D getImageScaleParameter1D() const;
    ClientUtils::ScaleParameter2D getImageScaleParameter2D() const;
    double getVerticalExaggeration() const;
    bool isInProfileCoordinates() const;
    void clearFormular();
    /// Without server rendering the template and parameter rows are disabled with a note, and no
    /// template or parameter file is required.
    void setServerRendering(bool serverRendering);
    bool isServerRendering() const { return m_serverRendering; }

public slots:
    void setupBySectionType(int sectionType);
    void setupByOutputFormat();

private:
    int currentFormat() const;
    bool m_serverRendering = true;
};

/// The content of the designer: the four categories in a tree of collapsible buttons. The tree and
/// the row below it are the members of the form "widget_GetSliceParameterWidget"
/// (section_designer.ui).
class GetSliceParameterWidget : public QWidget, public Ui::widget_GetSliceParameterWidget {
    Q_OBJECT
public:
    enum SectionType : int { Borehole = 0, Section = 1, Map = 2 };
    explicit GetSliceParameterWidget(QWidget* parent = nullptr);

    void setDiVaKey(const ClientUtils::DiVaKey& key);
    SectionType getSectionType() const;
    bool isShapeFormatSelected() const;
    bool getOpenGeneratedFiles() const;
    ClientUtils::BoreHoleImageParameters getBoreHoleImageParameters(std::vector<std::string>* geometries = nullptr,
                                                                    std::vector<std::string>* titles = nullptr) const;
    ClientUtils::SectionImageParameters getSectionImageParameters(std::vector<std::string>* geometries = nullptr,
                                                                  std::vector<std::string>* titles = nullptr) const;
    ClientUtils::MapImageParameters getMapImageParameters(std::vector<std::string>* geometries = nullptr,
                                                          std::vector<std::string>* titles = nullptr) const;
    ClientUtils::OutputImageParameters getOutputImageParameters() const;
    ClientUtils::OutputShapeParameters getOutputShapeParameters() const;
    void checkInputs();
    void readSettings();
    void writeSettings() const;

    GetSliceParameterDataWidget* dataWidget() const { return m_data; }
    GetSliceParameterSectionTypeWidget* sectionTypeWidget() const { return m_type; }
    GetSliceParameterSectionDefintionWidget* definitionWidget() const { return m_definition; }
    GetSliceParameterOutputWidget* outputWidget() const { return m_output; }

public slots:
    void clearFormular();
    void generateURL();

protected:
    void setupTreeWidget();

private:
    template <typename Record>
    Record assemble(std::vector<std::string>* geometries, std::vector<std::string>* titles) const;

    GetSliceParameterDataWidget* m_data = nullptr;
    GetSliceParameterSectionTypeWidget* m_type = nullptr;
    GetSliceParameterSectionDefintionWidget* m_definition = nullptr;
    GetSliceParameterOutputWidget* m_output = nullptr;
};

/// A category button: pressing it expands or collapses its tree item.
class QtCategoryButton : public QPushButton {
    Q_OBJECT
public:
    QtCategoryButton(const QString& text, QWidget* parent, QTreeWidgetItem* item);

public slots:
    void ButtonPressed();

private:
    QTreeWidgetItem* item;
};

/// The "Section Image Designer" dialog.
class GetSliceParameterDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit GetSliceParameterDialog(QWidget* parent = nullptr);
    Q_INVOKABLE GetSliceParameterWidget* getMainWidget() const { return m_content; }

public slots:
    void accept() override;
    void reject() override;

private:
    GetSliceParameterWidget* m_content = nullptr;
};

}  // namespace KYR::ClientGUI
