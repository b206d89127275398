/*
 * Builds the window from the control table and keeps it in step with the Instance in both
 * directions. Widget signals call the Instance's setters, and the Instance's settingsChanged and
 * stateChanged signals call Refresh and RefreshState. Those two write the widgets back under the
 * refreshing_ flag, so the writes are not sent to the instance again. Slider positions and control
 * values convert through the table's scale with PositionFor and ValueAt. A timer that runs only
 * while the window is shown pulls peaks from the processor every 50 ms into falling meters, and
 * the presets menu is rebuilt each time it opens.
 */
#include "desktop/main_window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "desktop/instance.h"
#include "settings/controls.h"
#include "settings/presets.h"

namespace {

constexpr int kMeterMilliseconds = 50;
// Peak hold: each update the shown level drops by 2048 unless a higher peak arrives, so from 32768
// it takes 16 updates of 50 ms, 800 ms.
constexpr int32_t kMeterFall = 2048;  // per update: full scale to silence in under a second

// The slider position that shows `value`: scaled, truncated toward zero and
// kept within the slider.
int PositionFor(const ControlInfo& control, float value) {
    const double position = std::trunc(static_cast<double>(value) * control.slider.positionsPerUnit);
    // Written as a negated >= so that a NaN value also lands on the minimum. Example: at 10
    // positions per unit, 2.37 gives 23.7, truncated to 23, and -0.55 gives -5.
    if (!(position >= control.slider.minimum)) return control.slider.minimum;
    if (position > control.slider.maximum) return control.slider.maximum;
    return static_cast<int>(position);
}

// The inverse scale, with no rounding: position 23 at 10 positions per unit is 2.3.
float ValueAt(const ControlInfo& control, int position) {
    return static_cast<float>(static_cast<double>(position) / control.slider.positionsPerUnit);
}

// Shows the value divided by the table's label divisor, to two decimals; for example, 1500 with
// divisor 1000 reads 1.50.
QString LabelFor(const ControlInfo& control, float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value) / control.slider.labelDivisor);
    return text;
}

}  // namespace

MainWindow::MainWindow(Instance& instance, QWidget* parent) : QMainWindow(parent), instance_(instance) {
    setWindowTitle("Brimwell");
    setWindowIcon(QIcon::fromTheme("brimwell"));
    presetsMenu_ = menuBar()->addMenu("&Presets");
    presetsMenu_->setObjectName("presets");
    // Rebuilt on every opening, so user presets saved since the last opening are listed.
    connect(presetsMenu_, &QMenu::aboutToShow, this, &MainWindow::RebuildPresetsMenu);
    RebuildPresetsMenu();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* top = new QHBoxLayout();
    power_ = new QPushButton("Power", central);
    power_->setObjectName("power");
    power_->setCheckable(true);
    power_->setToolTip("Off: the sound passes through unchanged, delayed by the chain's latency");
    // refreshing_ keeps the check state set by Refresh from being sent back to the instance.
    connect(power_, &QPushButton::toggled, this, [this](bool on) {
        if (!refreshing_) instance_.SetPower(on);
    });
    auto* defaults = new QPushButton("Default", central);
    defaults->setObjectName("defaults");
    // Applies the built-in preset named defaults; any problem text it returns is not shown.
    connect(defaults, &QPushButton::clicked, this, [this] {
        std::string problem;
        instance_.ApplyPreset("defaults", &problem);
    });
    status_ = new QLabel(central);
    status_->setObjectName("status");
    top->addWidget(power_);
    top->addWidget(defaults);
    top->addWidget(status_, 1);
    layout->addLayout(top);

    auto* body = new QHBoxLayout();
    auto* area = new QWidget(central);
    BuildControls(area);
    body->addWidget(area, 1);
    // Two vertical meters, left then right, over 0..32768, the range UpdateMeters writes.
    for (int channel = 0; channel < 2; ++channel) {
        auto* meter = new QProgressBar(central);
        meter->setObjectName(channel == 0 ? "meter_l" : "meter_r");
        meter->setOrientation(Qt::Vertical);
        meter->setRange(0, 32768);
        meter->setTextVisible(false);
        meter->setToolTip(channel == 0 ? "Output level, left" : "Output level, right");
        meters_[channel] = meter;
        body->addWidget(meter);
    }
    layout->addLayout(body, 1);
    setCentralWidget(central);

    // From here on the instance drives the widgets; the two calls at the end fill them once with
    // the current state.
    connect(&instance_, &Instance::settingsChanged, this, &MainWindow::Refresh);
    connect(&instance_, &Instance::stateChanged, this, &MainWindow::RefreshState);
    connect(&instance_, &Instance::raiseRequested, this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
    connect(&meterTimer_, &QTimer::timeout, this, &MainWindow::UpdateMeters);
    Refresh();
    RefreshState();
}

void MainWindow::BuildControls(QWidget* area) {
    auto* grid = new QGridLayout(area);
    int row = 0;
    for (const ControlInfo& control : kControls) {
        // Controls without a symbol, and the enabled control, get no row here.
        if (control.symbol == nullptr || control.id == Control::enabled) continue;
        if (control.kind == ControlKind::toggle) {
            auto* box = new QCheckBox(control.label, area);
            box->setObjectName(control.symbol);
            if (control.comment != nullptr) box->setToolTip(control.comment);
            // The lambda keeps a reference to the table entry, not a copy, so the entry must
            // outlive the window.
            connect(box, &QCheckBox::toggled, this, [this, &control](bool on) {
                if (!refreshing_) instance_.SetControls({{&control, on ? 1.0f : 0.0f}});
            });
            // A check box spans all three columns; slider rows use the label, slider and value
            // columns.
            grid->addWidget(box, row++, 0, 1, 3);
            toggles_.push_back({&control, box});
            continue;
        }
        auto* label = new QLabel(control.label, area);
        auto* slider = new QSlider(Qt::Horizontal, area);
        slider->setObjectName(control.symbol);
        slider->setRange(control.slider.minimum, control.slider.maximum);
        slider->setMinimumWidth(240);
        if (control.comment != nullptr) slider->setToolTip(control.comment);
        auto* value = new QLabel(area);
        value->setMinimumWidth(60);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The chosen value is sanitised before it is labelled and sent. The label updates even
        // during Refresh; only the send is held back.
        connect(slider, &QSlider::valueChanged, this, [this, &control, value](int position) {
            const float chosen = SanitiseControlValue(control, ValueAt(control, position));
            value->setText(LabelFor(control, chosen));
            if (!refreshing_) instance_.SetControls({{&control, chosen}});
        });
        grid->addWidget(label, row, 0);
        grid->addWidget(slider, row, 1);
        grid->addWidget(value, row++, 2);
        sliders_.push_back({&control, slider, value});
    }
}

void MainWindow::RebuildPresetsMenu() {
    presetsMenu_->clear();
    // Each action is named preset: plus the preset's name; a failing ApplyPreset shows its
    // problem.
    auto add = [this](const QString& label, const std::string& name) {
        QAction* action = presetsMenu_->addAction(label);
        action->setObjectName(QString::fromStdString("preset:" + name));
        connect(action, &QAction::triggered, this, [this, name] {
            std::string problem;
            if (!instance_.ApplyPreset(name, &problem)) ShowProblem(problem);
        });
    };
    for (int i = 0; i < presetCount(); ++i) add(presets()[i].label, presets()[i].name);
    const std::vector<std::string> user = instance_.UserPresets();
    // The separator before user presets appears only when there are some.
    if (!user.empty()) presetsMenu_->addSeparator();
    for (const std::string& name : user) add(QString::fromStdString(name), name);
    presetsMenu_->addSeparator();
    QAction* saveAs = presetsMenu_->addAction("Save as…");
    saveAs->setObjectName("save-as");
    connect(saveAs, &QAction::triggered, this, &MainWindow::SaveAs);
}

void MainWindow::SaveAs() {
    bool ok = false;
    const QString name = QInputDialog::getText(this, "Save preset", "Name (letters, digits, - and _):",
                                               QLineEdit::Normal, QString(), &ok);
    // Cancel or an empty name saves nothing; any other check of the name is left to SavePresetAs.
    if (!ok || name.isEmpty()) return;
    std::string problem;
    if (!instance_.SavePresetAs(name.toStdString(), &problem)) ShowProblem(problem);
}

void MainWindow::ShowProblem(const std::string& text) {
    // Non-modal and deleted on close: show() returns at once, unlike exec(), so nothing waits on
    // the box.
    auto* box = new QMessageBox(QMessageBox::Warning, "Brimwell", QString::fromStdString(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void MainWindow::Refresh() {
    // Set while the widgets are written, so their change signals still update labels but send
    // nothing back.
    refreshing_ = true;
    power_->setChecked(instance_.powerOn());
    for (const SliderRow& row : sliders_) {
        const float value = instance_.value(row.control->id);
        row.slider->setValue(PositionFor(*row.control, value));
        row.value->setText(LabelFor(*row.control, value));
    }
    // A toggle shows as on for any value above zero.
    for (const ToggleRow& row : toggles_) row.box->setChecked(instance_.value(row.control->id) > 0.0f);
    refreshing_ = false;
}

void MainWindow::RefreshState() {
    // Priority: the pass-through reason first, then the known graph rate, then the waiting text
    // while the rate is still 0.
    if (!instance_.passThroughReason().empty())
        status_->setText(QString::fromStdString(instance_.passThroughReason()));
    else if (instance_.graphRate() > 0)
        status_->setText(QString("%1 Hz").arg(instance_.graphRate()));
    else
        status_->setText("waiting for PipeWire");
}

void MainWindow::UpdateMeters() {
    int32_t peaks[2];
    instance_.processor().TakePeaks(&peaks[0], &peaks[1]);
    for (int channel = 0; channel < 2; ++channel) {
        // Example: a shown level of 10000 with a new peak of 3000 gives 7952; a peak of 12000
        // instead shows 12000 at once.
        const int32_t fallen = meterLevels_[channel] > kMeterFall ? meterLevels_[channel] - kMeterFall : 0;
        meterLevels_[channel] = peaks[channel] > fallen ? peaks[channel] : fallen;
        meters_[channel]->setValue(meterLevels_[channel]);
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    meterTimer_.start(kMeterMilliseconds);  // only while shown: no timer when hidden
    QMainWindow::showEvent(event);
}

void MainWindow::hideEvent(QHideEvent* event) {
    // Stopped here, so the meters are not polled while the window is hidden.
    meterTimer_.stop();
    QMainWindow::hideEvent(event);
}
