// The settings window: one form, 480 pixels wide, of five sections — General (login item,
// notifications, update check, plan), Claude limits (the status-line hook), Cost
// Estimates (the model price editor), Data (sessions and the data folder) and About. It
// draws what `SettingsViewModel` reads and redraws whenever that changes.
#pragma once

#include <QWidget>

#include "VellumtideApp/settings/SettingsViewModel.hpp"

class QCheckBox;
class QPushButton;

namespace vt {

class CostPricesSection;
class ElidedLabel;
class FormSection;
class TextLabel;

class SettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int formWidth = 480;

    // The running application's login item and file manager.
    static SettingsActions desktopActions();

    SettingsView(AppState& state, UpdaterViewModel& updater, SettingsActions actions, QWidget* parent = nullptr);

    SettingsViewModel& model() { return model_; }
    CostPricesSection& prices() { return *prices_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    FormSection* general();
    FormSection* claudeLimits();
    FormSection* data();
    FormSection* about();
    void render();

    SettingsViewModel model_;
    QWidget* form_;  // the whole form, as high as its content; the window scrolls it
    QCheckBox* login_;
    QCheckBox* notifications_;
    QPushButton* checkForUpdates_;
    ElidedLabel* plan_;
    ElidedLabel* claudeStatus_;
    QPushButton* connectButton_;
    QPushButton* disconnectButton_;
    TextLabel* claudeError_;
    CostPricesSection* prices_;
    ElidedLabel* sessions_;
    TextLabel* folder_;
};

}  // namespace vt
