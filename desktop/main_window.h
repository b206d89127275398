// The window: a slider or a check box for every control of the control
// table (its label, range and slider scale), the output's level meters,
// Power, Default, and the presets menu (built-in and the user's, Save as…).
// Every change goes to the Instance, which runs it and saves it.
#pragma once
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <string>
#include <vector>

class Instance;
class QAbstractButton;
class QMenu;
class QSlider;
struct ControlInfo;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Instance& instance, QWidget* parent = nullptr);
    // A one-time note about a problem (the saved settings could not be used).
    void ShowProblem(const std::string& text);
    QMenu* presetsMenu() const { return presetsMenu_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct SliderRow {
        const ControlInfo* control;
        QSlider* slider;
        QLabel* value;
    };
    struct ToggleRow {
        const ControlInfo* control;
        QAbstractButton* box;
    };
    void BuildControls(QWidget* area);
    void RebuildPresetsMenu();
    void SaveAs();
    void Refresh();       // the widgets from the instance's record
    void RefreshState();  // the status line
    void UpdateMeters();

    Instance& instance_;
    std::vector<SliderRow> sliders_;
    std::vector<ToggleRow> toggles_;
    QPushButton* power_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* meters_[2] = {};
    int32_t meterLevels_[2] = {};
    QMenu* presetsMenu_ = nullptr;
    QTimer meterTimer_;
    bool refreshing_ = false;
};
