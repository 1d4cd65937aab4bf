#pragma once
// A horizontal slider with any number of handles, each standing for a value on the display
// range; handles are picked and dragged with the mouse (the drag follows the cursor anywhere in
// the application until the button is released).

#include <QLabel>
#include <QPixmap>
#include <QSlider>

#include <vector>

class QMouseEvent;

namespace KYR::ClientGUI {

class MultiSlider;
class MultiSliderHandle;

/// Drags one handle while installed on the application: mouse moves move the handle, the first
/// button release ends the drag and removes the filter.
class SliderEventFilter : public QObject {
    Q_OBJECT
public:
    explicit SliderEventFilter(MultiSliderHandle* handle);
    ~SliderEventFilter() override;
    /// Installs the filter on the application (once).
    void start();
    /// Removes the filter from the application.
    void stop();
    bool isDragging() const { return m_installed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MultiSliderHandle* m_handle;
    bool m_installed = false;
};

class MultiSliderHandle : public QLabel {
    Q_OBJECT
public:
    MultiSliderHandle(MultiSlider* slider, int id);
    int id = 0;
    double value = 0;
    MultiSlider* slider = nullptr;
    SliderEventFilter dragFilter;

public slots:
    void setValue(double value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class MultiSlider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(double MinimumDisplay READ getMinimumDisplay WRITE setMinimumDisplay)
    Q_PROPERTY(double MaximumDisplay READ getMaximumDisplay WRITE setMaximumDisplay)
public:
    explicit MultiSlider(QWidget* parent = nullptr);
    ~MultiSlider() override;

    /// The value the cursor stands on, clamped to the display range outside the slider.
    double valueAt(int x) const;
    /// Places a handle by its value.
    void place(MultiSliderHandle& handle) const;

signals:
    void handleValueChanged(int handle, double value);
    void activeHandleChanged(int newHandleId, int oldHandleId);
    void handleOutOfVisbleRegion(int handle);

public slots:
    void mouseReleaseEvent(QMouseEvent* event) override;
    double getHandleValue(int handle) const;
    void setHandleValue(int handle, double value);
    const MultiSliderHandle* getHandle(int handleId) const;
    void updateHandleFromMouse(int handle);
    int addHandle();
    void dropHandle(int handleId = -1);
    size_t countHandles() const { return m_handles.size(); }
    void clearHandles();
    void setMinimumDisplay(double value);
    double getMinimumDisplay() const { return m_minimumDisplay; }
    void setMaximumDisplay(double value);
    double getMaximumDisplay() const { return m_maximumDisplay; }
    double getMaximumDisplayIncludingOffset() const;
    double getHandleOffset(double range = -1) const;
    double getPixelSpan(int pixels = 1, double range = -1) const;
    QPixmap getHandlePixmap() const { return m_handlePixmap; }
    void setHandlePixmap(QPixmap val);
    void adjustDisplay(bool animate = false, double* displayMin = nullptr, double* displayMax = nullptr);
    int getHighestHandle() const;
    int getLowestHandle() const;
    int getAncestorHandle(int handleId) const;
    void setActiveHandle(int handleId);
    int getActiveHandle() const;
    int getSuccessorHandle(int handleId) const;
    void incrementActiveHandle();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MultiSliderHandle& at(int handleId) const;
    void replaceAll();
    std::vector<MultiSliderHandle*> m_handles;
    MultiSliderHandle* m_activeHandle = nullptr;
    double m_maximumDisplay = 1000.0;
    double m_minimumDisplay = 0.0;
    QPixmap m_handlePixmap;
};

}  // namespace KYR::ClientGUI
