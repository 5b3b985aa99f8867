// The small green "Update" pill shown while a newer release is known. Pressing it
// starts a check, which offers the release page again.
#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

namespace vt {

class UpdaterViewModel;

class UpdateAvailablePill : public QAbstractButton {
    Q_OBJECT

public:
    explicit UpdateAvailablePill(UpdaterViewModel& updater, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Shows or hides the pill as the flag says, scaling up from 0.9 and fading in.
    void followFlag();
    QFont captionFont() const;

    UpdaterViewModel& updater_;
    QVariantAnimation reveal_;
    double shown_ = 0;  // 0: hidden, 1: fully shown
};

}  // namespace vt
